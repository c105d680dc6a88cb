"""A short render through the probe synth, for the fault tests."""

from probe_reports import probe_path

RATE = 44100


def synth_payload(output, frames: int, **changes) -> dict:
    """`frames` frames at 44100 Hz through ProbeSynth, one note at the start."""
    return {
        "plugin": probe_path("ProbeSynth"),
        "output": str(output),
        "duration": frames / RATE,
        "sample_rate": RATE,
        "midi": [{"type": "note_on", "pitch": 60, "vel": 100, "time": 0.0}],
    } | changes
