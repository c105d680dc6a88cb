import collections
import os
import sys
import threading
import types

import oxbrook
import pytest
from juce_state import host_state_text
from probe_reports import probe_path

MISSING_PLUGIN = "/nonexistent/Missing.vst3"
WRONG_THREAD = "render must be called on the thread that imported oxbrook"


def incompatible(invoked_with):
    return (
        "render(): incompatible function arguments. The following argument types are supported:\n"
        "    1. (payload: dict) -> None\n\n"
        f"Invoked with: {invoked_with}"
    )


def probe_payload(output):
    return {"plugin": probe_path("ProbeSynth"), "output": str(output), "duration": 0.05}


@pytest.mark.parametrize(
    ("args", "kwargs", "invoked_with"),
    [
        ((None,), {}, "None"),
        (([("plugin", "x")],), {}, "[('plugin', 'x')]"),
        ((types.MappingProxyType({}),), {}, "mappingproxy({})"),
        ((), {}, ""),
        (({}, {}), {}, "{}, {}"),
        ((), {"payloads": {}}, "kwargs: payloads={}"),
        (({},), {"payload": {}}, "{}; kwargs: payload={}"),
    ],
    ids=["None", "list of pairs", "mapping proxy", "no argument", "two arguments", "other keyword", "twice"],
)
def test_arguments_refused_by_binding(args, kwargs, invoked_with):
    with pytest.raises(TypeError) as excinfo:
        oxbrook.render(*args, **kwargs)
    assert str(excinfo.value) == incompatible(invoked_with)


@pytest.mark.parametrize(
    "call",
    [
        lambda payload: oxbrook.render(payload),
        lambda payload: oxbrook.render(payload=payload),
        lambda payload: oxbrook.render(collections.OrderedDict(payload)),
    ],
    ids=["positional", "keyword", "dict subclass"],
)
def test_render_returns_none_and_writes_the_file(call, output):
    assert call(probe_payload(output)) is None
    assert output.stat().st_size > 0


FAILURES = [
    ({"plugin": MISSING_PLUGIN}, f"No plugin found at: {MISSING_PLUGIN}"),
    (
        {"fx_chain": [{"plugin": probe_path("ProbeGain")}, {"plugin": MISSING_PLUGIN}]},
        f"FX[1] failed to load ({MISSING_PLUGIN}): No plugin found at: {MISSING_PLUGIN}",
    ),
    ({"output": "/nonexistent/out.wav"}, "Cannot write to: /nonexistent/out.wav"),
    # An exception thrown inside a plug-in passes through the engine.
    ({"raw_state": host_state_text(b"throw_at_block=1")}, "probe failure"),
    # Something that is no standard exception carries no text to pass on.
    ({"raw_state": host_state_text(b"throw_int_at_block=1")}, "Caught an unknown exception!"),
]


@pytest.mark.parametrize(
    ("changes", "message"),
    FAILURES,
    ids=["instrument", "effect", "output", "plug-in throws", "plug-in throws an int"],
)
def test_failed_render_raises_engine_text_and_next_call_renders(changes, message, output):
    with pytest.raises(RuntimeError) as excinfo:
        oxbrook.render(probe_payload(output) | changes)
    assert str(excinfo.value) == message
    assert excinfo.value.__cause__ is None

    # The mutex and the interpreter lock were given back: the same thread renders again.
    oxbrook.render(probe_payload(output))
    assert output.stat().st_size > 0


# Paths given as bytes that are not UTF-8: read leniently they would name another
# file, and different names the same one.
MALFORMED = {
    "lone continuation byte": b"\x80",
    "Latin-1 letter": b"\xe9",
    "overlong slash": b"\xc0\xaf",
    "truncated sequence": b"\xe2\x82",
}


def malformed_in(place, bad, folder):
    """A render of the probe synth (through an effect) whose path at `place`
    holds the bytes `bad`."""
    synth, gain = os.fsencode(probe_path("ProbeSynth")), os.fsencode(probe_path("ProbeGain"))
    payload = {
        "plugin": synth,
        "output": os.fsencode(folder / "out.wav"),
        "duration": 0.05,
        "fx_chain": [{"plugin": gain}, {"plugin": gain}],
    }
    if place == "plugin":
        payload["plugin"] = synth.replace(b"Synth", b"Synth" + bad)
    elif place == "output":
        payload["output"] = os.fsencode(folder) + b"/out" + bad + b".wav"
    else:
        payload["fx_chain"][1]["plugin"] = bytearray(gain.replace(b"Gain", b"Gain" + bad))
    return payload


@pytest.mark.parametrize(
    ("place", "message"),
    [
        ("plugin", "plugin is not valid UTF-8"),
        ("output", "output is not valid UTF-8"),
        ("effect", "FX[1] plugin is not valid UTF-8"),
    ],
)
@pytest.mark.parametrize("bad", MALFORMED.values(), ids=MALFORMED.keys())
def test_path_bytes_that_are_not_utf8_are_refused(place, message, bad, tmp_path):
    with pytest.raises(ValueError) as excinfo:
        oxbrook.render(malformed_in(place, bad, tmp_path))
    assert str(excinfo.value) == message
    assert os.listdir(tmp_path) == []


def test_path_bytes_in_utf8_name_exactly_that_file(tmp_path):
    name = "Größe ♪ \U0001f3b9.wav"
    oxbrook.render(probe_payload(tmp_path) | {"output": os.fsencode(tmp_path / name)})
    assert os.listdir(tmp_path) == [name]


@pytest.mark.parametrize(
    ("changes", "error"),
    [({}, None), ({"duration": 0}, ValueError), ({"plugin": MISSING_PLUGIN}, RuntimeError)],
    ids=["rendered", "payload error", "render failed"],
)
def test_call_gives_back_its_reference_to_the_payload(changes, error, output):
    payload = probe_payload(output) | changes
    before = sys.getrefcount(payload)
    if error is None:
        oxbrook.render(payload)
    else:
        with pytest.raises(error):
            oxbrook.render(payload)
    assert sys.getrefcount(payload) == before


def test_other_threads_run_during_render(output):
    """The render writes its file block by block; a thread that sees the file
    part-written ran while render was still working."""
    sizes = []
    rendered = threading.Event()

    def watch():
        while not rendered.is_set():
            if output.exists():
                sizes.append(output.stat().st_size)

    watcher = threading.Thread(target=watch)
    watcher.start()
    try:
        oxbrook.render(probe_payload(output) | {"duration": 120.0})
    finally:
        rendered.set()
        watcher.join()

    final_size = output.stat().st_size
    assert any(0 < size < final_size for size in sizes)


CALL_FROM_OTHER_THREAD = """
import threading, oxbrook
from probe_reports import probe_path

def call():
    try:
        oxbrook.render({payload})
        print("rendered")
    except Exception as error:
        print(type(error).__name__, error, sep=": ")

worker = threading.Thread(target=call)
worker.start()
worker.join()
"""


@pytest.mark.parametrize(
    ("payload", "expected"),
    [
        (
            '{"plugin": probe_path("ProbeSynth"), "output": "out.wav", "duration": 0.05}',
            f"RuntimeError: {WRONG_THREAD}",
        ),
        # The thread is checked before the payload is read...
        ("{}", f"RuntimeError: {WRONG_THREAD}"),
        # ...and after the argument's type.
        ("None", f"TypeError: {incompatible('None')}"),
    ],
    ids=["valid", "bad payload", "not a dict"],
)
def test_call_from_other_thread_refused_at_once(payload, expected, run_isolated, tmp_path):
    result = run_isolated(CALL_FROM_OTHER_THREAD.replace("{payload}", payload))
    assert (result.returncode, result.stdout.strip()) == (0, expected), result.stderr
    assert not (tmp_path / "out.wav").exists()
