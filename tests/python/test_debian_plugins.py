"""Renders through third-party plug-ins from Debian's packages."""

import pathlib

import pytest
from wav_file import read_wav

VST3 = pathlib.Path("/usr/lib/vst3")
INSTRUMENT = VST3 / "Nekobi.vst3"
EFFECTS = [VST3 / "DragonflyRoomReverb.vst3", VST3 / "3BandEQ.vst3"]
TEMPO_SYNCED = VST3 / "sync-delay.vst3"

pytestmark = pytest.mark.skipif(
    not all(p.exists() for p in [INSTRUMENT, *EFFECTS]),
    reason="needs dpf-plugins-vst3 and dragonfly-reverb-vst3",
)

# Runs in its own process: a third-party plug-in that crashes or hangs fails
# the test instead of the whole run.
RENDER = """
import oxbrook
phrase = [(45, 0.0), (52, 0.25), (57, 0.5), (60, 0.75), (64, 1.0)]
midi = [{{"type": "note_on", "pitch": p, "vel": 100, "time": t}} for p, t in phrase]
midi += [{{"type": "note_off", "pitch": p, "vel": 0, "time": t + 0.2}} for p, t in phrase]
oxbrook.render({{
    "plugin": {instrument!r},
    "output": "out.wav",
    "duration": {duration!r},
    "sample_rate": {rate!r},
    "bpm": float({bpm!r}),
    "midi": midi,
    "fx_chain": [{{"plugin": p}} for p in {effects!r}],
}})
"""


def render(run_isolated, effects, rate, bpm, duration=1.5, instrument=INSTRUMENT):
    result = run_isolated(
        RENDER.format(
            instrument=str(instrument),
            effects=[str(e) for e in effects],
            duration=duration,
            rate=rate,
            bpm=bpm,
        )
    )
    assert result.returncode == 0, result.stderr
    return result


@pytest.mark.parametrize(
    ("rate", "bpm"),
    [(44100, "120"), (48000, "97.5"), (44100, "nan"), (44100, "inf")],
    ids=["44100", "48000", "NaN tempo", "infinite tempo"],
)
def test_instrument_through_two_effects(rate, bpm, run_isolated, tmp_path):
    render(run_isolated, EFFECTS, rate, bpm)

    wav = read_wav(tmp_path / "out.wav")
    assert (wav.sample_rate, wav.channels, wav.bits) == (rate, 2, 24)
    assert len(wav.frames) == int(1.5 * rate)
    loudest = max(abs(sample) for frame in wav.frames for sample in frame)
    assert loudest > 2**23 // 1000  # above -60 dBFS


@pytest.mark.skipif(not TEMPO_SYNCED.exists(), reason="needs vst3sdk-plugins")
@pytest.mark.parametrize("bpm", ["nan", "inf", "1e-300"])
def test_tempo_synced_effect_survives_any_tempo(bpm, run_isolated, tmp_path):
    """A tempo that is not a number, infinite or tiny reaches a delay whose length
    follows the tempo."""
    render(run_isolated, [TEMPO_SYNCED], 44100, bpm)
    assert len(read_wav(tmp_path / "out.wav").frames) == int(1.5 * 44100)


# Steinberg's examples read their input bus without checking that it is there;
# as the instrument they get a silent one.
READING_THEIR_INPUT = [VST3 / "again.vst3", VST3 / "adelay.vst3", VST3 / "mda-vst3.vst3"]


@pytest.mark.skipif(
    not all(p.exists() for p in READING_THEIR_INPUT), reason="needs vst3sdk-plugins"
)
@pytest.mark.parametrize("effect", READING_THEIR_INPUT, ids=lambda p: p.stem)
def test_effect_as_the_instrument_renders_silence(effect, run_isolated, tmp_path):
    render(run_isolated, [], 44100, "120", instrument=effect)

    wav = read_wav(tmp_path / "out.wav")
    assert (wav.sample_rate, wav.channels, wav.bits) == (44100, 2, 24)
    assert len(wav.frames) == int(1.5 * 44100)
    assert set(wav.frames) == {(0, 0)}
