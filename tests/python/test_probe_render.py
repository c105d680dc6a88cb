"""Renders through the probe plug-ins, which report what the host did to them."""

import math

import oxbrook
import pytest
from juce_state import host_state_text
from probe_reports import calls, number, probe_path
from wav_file import int24, read_wav


def render(output, **payload):
    oxbrook.render({"plugin": probe_path("ProbeSynth"), "output": str(output)} | payload)


def note_on(time, pitch=60, vel=127):
    return {"type": "note_on", "pitch": pitch, "vel": vel, "time": time}


def test_samples_and_timing(output):
    rate = 48000
    duration = 1500 / rate
    total = int(duration * rate)
    times = [0.0, 1000.7 / rate, 0.0213, (total - 1) / rate]
    outside = [-1.0, total / rate, 1600 / rate, math.nan, math.inf]
    midi = [note_on(t) for t in times + outside]
    midi.append({"type": "note_off", "pitch": 60, "vel": 64, "time": 0.001})

    render(
        output,
        duration=duration,
        sample_rate=rate,
        midi=midi,
        fx_chain=[
            {"plugin": probe_path("ProbeGain"), "raw_state": host_state_text(b"gain=0.5")},
            {"plugin": probe_path("ProbeGain"), "raw_state": host_state_text(b"add=0.25")},
        ],
    )

    wav = read_wav(output)
    assert (wav.sample_rate, wav.channels, wav.bits, len(wav.frames)) == (rate, 2, 24, total)
    struck = {int(t * rate) for t in times}
    expected = [(int24(0.75),) * 2 if i in struck else (int24(0.25),) * 2 for i in range(total)]
    assert wav.frames == expected


@pytest.mark.parametrize(
    ("changes", "rate", "bpm"),
    [
        ({}, "44100", "120"),
        ({"sample_rate": 48000, "bpm": 90}, "48000", "90"),
        ({"sample_rate": 22050.5, "bpm": 97.25}, "22050.5", "97.25"),
        ({"sample_rate": 0, "bpm": 0}, "44100", "120"),
        ({"sample_rate": -1.0, "bpm": -math.inf}, "44100", "120"),
        ({"bpm": math.inf}, "44100", "inf"),
        ({"bpm": math.nan}, "44100", "nan"),
    ],
    ids=["defaults", "given", "fractions", "zero", "negative", "infinite tempo", "NaN tempo"],
)
def test_rate_and_tempo_that_plugins_see(changes, rate, bpm, output, reports):
    render(output, duration=0.02, fx_chain=[{"plugin": probe_path("ProbeGain")}], **changes)

    for report in reports.instances():
        assert {c["sampleRate"] for c in calls(report, "prepare")} == {rate}
        positions = [c["position"] for c in calls(report, "process")]
        assert [p["bpm"] for p in positions] == [bpm] * len(positions)
        assert [p["samples"] for p in positions] == [512 * i for i in range(len(positions))]


def test_notes_reach_the_instrument_as_decoded(output, reports):
    rate = 44100
    first, second = 0.5 / rate, 1.0 / rate
    late_on, late_off = 599 / rate, 600 / rate
    midi = [
        note_on(first, pitch=128, vel=300),
        note_on(second, pitch=-1, vel=-1),
        {"type": "note_off", "pitch": 60, "vel": 64, "time": late_off},
        note_on(late_on, pitch=True, vel=True),
        {"type": "aftertouch", "pitch": 60, "vel": 64, "time": 0.0},
    ]
    render(output, duration=0.02, midi=midi)

    def offset(time):
        return int(time * rate) % 512

    processed = calls(reports.instance("ProbeSynth"), "process")
    assert [c["midi"] for c in processed] == [
        [[offset(first), "90 00 2c"], [offset(second), "90 7f 7f"]],
        [[offset(late_on), "90 01 01"], [offset(late_off), "80 3c 40"]],
    ]


def test_states_reach_their_plugins(output, reports):
    synth_state = b"unknown=\x00\xff\nalso=1"
    effect_states = [b"gain=1", b"add=0\n\x01\x02"]
    render(
        output,
        duration=0.02,
        raw_state=host_state_text(synth_state),
        fx_chain=[
            {"plugin": probe_path("ProbeGain"), "raw_state": host_state_text(effect_states[0])},
            {"plugin": probe_path("ProbeGain")},
            {"plugin": probe_path("ProbeGain"), "raw_state": host_state_text(effect_states[1])},
        ],
    )

    # Effects are destroyed first to last, then the instrument.
    given = [[c["hex"] for c in calls(report, "setState")] for report in reports.instances()]
    assert given == [[effect_states[0].hex()], [], [effect_states[1].hex()], [synth_state.hex()]]
