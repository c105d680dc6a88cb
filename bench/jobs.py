"""The render jobs the benchmarks time, as payloads for oxbrook.render."""

import json
import os
import pathlib

DEBIAN_VST3 = pathlib.Path("/usr/lib/vst3")
# Debian's own plug-ins whose output is the same on every run, so that every
# timing does the same work: an acid synth, a plate reverb and a second reverb.
INSTRUMENT = DEBIAN_VST3 / "Nekobi.vst3"
EFFECTS = [DEBIAN_VST3 / "DragonflyPlateReverb.vst3", DEBIAN_VST3 / "MaGigaverb.vst3"]
SAMPLE_RATE = 48000.0
BPM = 120.0


def probe(name: str) -> str:
    return str(pathlib.Path(os.environ["OXBROOK_PROBE_DIR"]) / f"{name}.vst3")


def notes(count: int, duration: float) -> list[dict]:
    """`count` note events, on and off in turn, evenly over the render and all at
    different times, so that any sort leaves them in one order."""
    pairs = count // 2
    step = duration / max(pairs, 1)
    line = [36, 48, 43, 39, 51, 36, 46, 41]
    midi = []
    for i in range(pairs):
        pitch = line[i % len(line)] + 12 * (i // 64 % 2)
        start = (i + 0.25) * step
        midi.append({"type": "note_on", "pitch": pitch, "vel": 90 + i % 3 * 15, "time": start})
        midi.append({"type": "note_off", "pitch": pitch, "vel": 0, "time": start + step / 2})
    return midi


def real_chain(duration: float, output: pathlib.Path, events: int | None = None) -> dict:
    """Debian's synth through two Debian reverbs: five notes a second, unless
    the number of events is given."""
    return {
        "plugin": str(INSTRUMENT),
        "output": str(output),
        "duration": duration,
        "bpm": BPM,
        "sample_rate": SAMPLE_RATE,
        "midi": notes(int(10 * duration) if events is None else events, duration),
        "fx_chain": [{"plugin": str(effect)} for effect in EFFECTS],
    }


def probe_synth(duration: float, events: int, output: pathlib.Path) -> dict:
    """The test instrument alone, whose own work per block is next to nothing."""
    return {
        "plugin": probe("ProbeSynth"),
        "output": str(output),
        "duration": duration,
        "bpm": BPM,
        "sample_rate": SAMPLE_RATE,
        "midi": notes(events, duration),
    }


def save(payload: dict, path: pathlib.Path) -> pathlib.Path:
    path.write_text(json.dumps(payload))
    return path


def real_plugins_missing() -> list[str]:
    return [str(p) for p in [INSTRUMENT, *EFFECTS] if not p.exists()]
