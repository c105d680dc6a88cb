"""Saved-state texts that are malformed, random or ask for impossible sizes, given
to the probe plug-ins and to Debian's plug-ins: each render completes or raises
MemoryError, never crashes, and leaves the process fit for the next render."""

import pathlib

import pytest
from hypothesis import given, settings
from hypothesis import strategies as st
from juce_state import host_state_text
from juce_text import juce_decode, state_size
from probe_payload import synth_payload
from probe_reports import ProbeReports, calls, probe_path
from render_worker import RETURNED, Outcome
from wav_file import read_wav

OUT_OF_MEMORY = Outcome.raised(MemoryError, "std::bad_alloc")
FRAMES = 1500
EARLIER = b"an earlier file"
DEBIAN = pathlib.Path("/usr/lib/vst3")

def payload(output, role="instrument", state="", plugin=None):
    """A short render whose instrument, or whose one effect, gets `state`."""
    if role == "instrument":
        instrument = plugin or probe_path("ProbeSynth")
        return synth_payload(output, FRAMES, plugin=instrument, raw_state=state)
    effect = {"plugin": plugin or probe_path("ProbeGain"), "raw_state": state}
    return synth_payload(output, FRAMES, fx_chain=[effect])


@pytest.fixture(scope="module")
def scratch(tmp_path_factory):
    return tmp_path_factory.mktemp("states")


def render_on(worker, output, outcome):
    """After `outcome`, a failed render left the earlier file alone and the worker
    still renders; a render left a complete file."""
    if outcome == OUT_OF_MEMORY:
        assert output.read_bytes() == EARLIER
        assert worker.render(payload(output)) == RETURNED
    assert len(read_wav(output).frames) == FRAMES


# The count before the point is read as C's atoi reads it, cut to a 32-bit int; a
# negative count is an allocation of nearly 2^64 bytes.
SIZES = [
    ("-1.", OUT_OF_MEMORY),
    (" \t-5.AAAA", OUT_OF_MEMORY),
    ("2147483648.", OUT_OF_MEMORY),
    ("3000000000.", OUT_OF_MEMORY),
    ("99999999999999999999.", OUT_OF_MEMORY),
    ("4294967296.", RETURNED),
    ("-99999999999999999999.", RETURNED),
    ("-0.", RETURNED),
    ("100000000.", RETURNED),
    ("+7.xyz", RETURNED),
    ("12abc.", RETURNED),
    ("abc", RETURNED),
    (".", RETURNED),
    ("-1", RETURNED),
]


@pytest.mark.parametrize("role", ["instrument", "effect"])
@pytest.mark.parametrize(("state", "expected"), SIZES, ids=[s for s, _ in SIZES])
def test_state_size(state, expected, role, render_worker, tmp_path):
    output = tmp_path / "out.wav"
    output.write_bytes(EARLIER)
    outcome = render_worker.render(payload(output, role, state))
    assert outcome == expected
    render_on(render_worker, output, outcome)


def wanted_size(text) -> bool:
    """Leaves out texts whose count asks for more than 16 MB: they render, but slowly."""
    data = text.encode() if isinstance(text, str) else text
    size = state_size(juce_decode(data))
    return size is None or size <= 2**24


@settings(max_examples=150)
@given(
    state=st.one_of(st.text(max_size=24), st.binary(max_size=24)).filter(wanted_size),
    role=st.sampled_from(["instrument", "effect"]),
)
def test_random_state_text(state, role, render_worker, scratch):
    output = scratch / "random.wav"
    output.write_bytes(EARLIER)
    data = state.encode() if isinstance(state, str) else state
    size = state_size(juce_decode(data))
    outcome = render_worker.render(payload(output, role, state))
    assert outcome == (OUT_OF_MEMORY if size is not None and size < 0 else RETURNED)
    render_on(render_worker, output, outcome)


@settings(max_examples=60)
@given(component=st.binary(max_size=300), role=st.sampled_from(["instrument", "effect"]))
def test_random_component_state_reaches_the_probe_unchanged(
    component, role, render_worker, scratch
):
    report = scratch / "reports.jsonl"
    report.unlink(missing_ok=True)
    output = scratch / "component.wav"
    outcome = render_worker.render(
        payload(output, role, host_state_text(component)),
        env={"OXBROOK_PROBE_REPORT": str(report)},
    )
    assert outcome == RETURNED
    plugin = "ProbeSynth" if role == "instrument" else "ProbeGain"
    given_states = [c["hex"] for c in calls(ProbeReports(report).instance(plugin), "setState")]
    # JUCE's hosting drops an empty component state before the plug-in.
    assert given_states == ([component.hex()] if component else [])
    assert len(read_wav(output).frames) == FRAMES


REAL_PLUGINS = [("instrument", name) for name in ["Nekobi", "Kars", "note-expression-synth"]] + [
    ("effect", name)
    for name in ["DragonflyRoomReverb", "3BandEQ", "MaFreeverb", "again", "adelay", "mda-vst3"]
]


@pytest.mark.parametrize(("role", "name"), REAL_PLUGINS, ids=[n for _, n in REAL_PLUGINS])
@settings(max_examples=8)
@given(component=st.binary(max_size=600))
def test_random_component_state_to_debian_plugin(role, name, component, render_worker, scratch):
    plugin = DEBIAN / f"{name}.vst3"
    if not plugin.exists():
        pytest.skip(f"{plugin} is not installed")
    output = scratch / f"{name}.wav"
    outcome = render_worker.render(payload(output, role, host_state_text(component), str(plugin)))
    assert outcome == RETURNED
    assert len(read_wav(output).frames) == FRAMES
