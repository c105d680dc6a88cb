"""Random payloads, mostly valid, with faults of every kind mixed in, rendered one
after another in one worker process. Each call must end exactly as a model of the
decoding and the render predicts: None and a complete WAV file, or the exception
of the first fault in reading order, leaving on disk only what that fault allows."""

import collections
import copy
import decimal
import fractions
import math
import os
import shutil
from dataclasses import dataclass

import pytest
from hypothesis import event, given, settings
from hypothesis import strategies as st
from juce_state import host_state_text
from juce_text import juce_decode, juce_encode, state_size
from probe_reports import PROBE_DIR, probe_path
from render_worker import RETURNED, Outcome
from wav_file import read_wav

REQUIRED = "Required fields: plugin, output, duration (> 0)"
RATE_NOT_FINITE = "sample_rate must be a finite number"
TOO_LONG = "duration * sample_rate must be finite and below 2**63"
SYNTH = probe_path("ProbeSynth")
EFFECTS = [probe_path(name) for name in ("ProbeGain", "ProbeMono", "ProbeBuses", "ProbeSplit")]
MISSING = str(PROBE_DIR / "Missing.vst3")
OUTPUT = "out.wav"
# A render longer than this many frames only makes the suite slower.
MAX_FRAMES = 20000
# The WAV header holds the rate cut to a whole number, and the byte rate (6 bytes
# a frame), as 32-bit ints.
MAX_WAV_RATE = (2**31 - 1) // 6


# --- the model ---------------------------------------------------------------------------


class Refused(Exception):
    """A value that the binding's conversion refuses."""


def cast_error(value) -> str:
    return (
        f"Unable to cast Python instance of type {type(value)} to C++ type '?' "
        "(#define PYBIND11_DETAILED_ERROR_MESSAGES or compile in debug mode for details)"
    )


def incompatible(argument) -> str:
    return (
        "render(): incompatible function arguments. The following argument types are supported:\n"
        "    1. (payload: dict) -> None\n\n"
        f"Invoked with: {argument!r}"
    )


NOT_NUMBERS = (str, bytes, bytearray, list, tuple, dict, type(None))


def as_text(value) -> str:
    """The text juce::String holds for a value."""
    if isinstance(value, str):
        try:
            return juce_decode(value.encode())
        except UnicodeEncodeError:
            raise Refused(value) from None
    if isinstance(value, (bytes, bytearray)):
        return juce_decode(bytes(value))
    raise Refused(value)


def as_path(value, refusal: str) -> str:
    """A path's text; bytes that are not UTF-8 up to the first NUL are refused."""
    text = as_text(value)
    if isinstance(value, (bytes, bytearray)):
        try:
            bytes(value).split(b"\0")[0].decode()
        except UnicodeDecodeError:
            raise ValueError(refusal) from None
    return text


def as_number(value) -> float:
    if isinstance(value, NOT_NUMBERS):
        raise Refused(value)
    try:
        return float(value)
    except (OverflowError, ValueError, TypeError):
        raise Refused(value) from None


def as_integer(value) -> int:
    if isinstance(value, (float, *NOT_NUMBERS)):
        raise Refused(value)
    try:
        result = int(value)
    except (OverflowError, ValueError, TypeError):
        raise Refused(value) from None
    if not -(2**31) <= result < 2**31:
        raise Refused(value)
    return result


def as_list(value) -> list:
    return value if isinstance(value, list) else list(value)


def as_dict(value) -> dict:
    return value if isinstance(value, dict) else dict(value)


def contains(mapping: dict, key: str) -> bool:
    # The decoding looks in the dict's own table, past a subclass's __contains__.
    return dict.__contains__(mapping, key)


def has_entries(payload: dict, key: str) -> bool:
    return contains(payload, key) and payload[key] is not None


@dataclass
class Job:
    plugin: str
    output: str
    sample_rate: float
    frames: int
    raw_state: str
    fx_chain: list


def decode(payload: dict) -> Job:
    """Reads the payload in the decoding's order; raises what render raises."""
    plugin = as_path(payload["plugin"], "plugin is not valid UTF-8")
    output = as_path(payload["output"], "output is not valid UTF-8")
    duration = as_number(payload["duration"])
    if contains(payload, "bpm"):
        as_number(payload["bpm"])
    rate = as_number(payload["sample_rate"]) if contains(payload, "sample_rate") else 44100.0
    raw_state = as_text(payload["raw_state"]) if contains(payload, "raw_state") else ""
    if not plugin or not output or not duration > 0:
        raise ValueError(REQUIRED)
    rate = 44100.0 if rate <= 0 else rate
    if not math.isfinite(rate):
        raise ValueError(RATE_NOT_FINITE)
    product = duration * rate
    if not product < 2.0**63:
        raise ValueError(TOO_LONG)

    if has_entries(payload, "midi"):
        for entry in as_list(payload["midi"]):
            entry = as_dict(entry)
            as_text(entry["type"])
            as_integer(entry["pitch"])
            as_integer(entry["vel"])
            as_number(entry["time"])

    fx_chain = []
    if has_entries(payload, "fx_chain"):
        for entry in as_list(payload["fx_chain"]):
            entry = as_dict(entry)
            effect = as_path(entry["plugin"], f"FX[{len(fx_chain)}] plugin is not valid UTF-8")
            state = as_text(entry["raw_state"]) if contains(entry, "raw_state") else ""
            if effect:
                fx_chain.append((effect, state))

    return Job(plugin, output, rate, int(product), raw_state, fx_chain)


def failed(message: str) -> Outcome:
    return Outcome.raised(RuntimeError, message)


def state_fails(state: str) -> bool:
    size = state_size(state)
    return size is not None and size < 0


OUT_OF_MEMORY = Outcome.raised(MemoryError, "std::bad_alloc")


def run(job: Job):
    """The render's outcome and what it leaves at the output path: None (nothing),
    "empty" (a file of 0 bytes) or "wav"."""
    if job.plugin != SYNTH:
        return failed(f"No plugin found at: {job.plugin}"), None
    if job.raw_state and state_fails(job.raw_state):
        return OUT_OF_MEMORY, None
    for index, (effect, state) in enumerate(job.fx_chain):
        if effect not in EFFECTS:
            reason = f"No plugin found at: {effect}"
            return failed(f"FX[{index}] failed to load ({effect}): {reason}"), None
        if state and state_fails(state):
            return OUT_OF_MEMORY, None
    # A trailing separator is dropped; any other names a missing folder.
    if "/" in job.output.rstrip("/"):
        return failed(f"Cannot write to: {job.output}"), None
    if not 1 <= math.trunc(job.sample_rate) <= MAX_WAV_RATE:
        return failed(f"Cannot create WAV writer for: {job.output}"), "empty"
    return RETURNED, "wav"


def expected_render(payload):
    """The outcome of render(payload), the job it decodes to and what it leaves."""
    if not isinstance(payload, dict):
        return Outcome.raised(TypeError, incompatible(payload)), None, None
    try:
        # Item lookups of a defaultdict add keys; the worker has its own copy.
        job = decode(copy.deepcopy(payload))
    except Refused as refused:
        return Outcome.raised(RuntimeError, cast_error(refused.args[0])), None, None
    except (KeyError, TypeError, ValueError) as error:
        return Outcome.raised(type(error), str(error)), None, None
    outcome, left = run(job)
    return outcome, job, left


# --- the payloads --------------------------------------------------------------------------


def mostly(valid, other, odds=12):
    """`valid`, and `other` once in `odds` draws; shrinks towards `valid`."""
    return st.integers(1, odds).flatmap(lambda k: valid if k < odds else other)


every_character = st.characters(exclude_categories=())
# Malformed UTF-8: an encoded surrogate, a byte that never starts a character, an
# overlong "/", a cut sequence, a character beyond U+10FFFF.
malformed = st.sampled_from(
    [b"\xed\xa0\x80", b"\xff", b"\xc0\xaf", b"\xe2\x82", b"\xf4\x90\x80\x80"]
)
byte_texts = st.lists(st.one_of(st.binary(max_size=4), malformed), max_size=4).map(b"".join)
texts = st.one_of(
    st.text(every_character, max_size=12),
    byte_texts,
    byte_texts.map(bytearray),
)
scalars = st.one_of(
    st.none(),
    st.booleans(),
    st.integers(),
    st.integers(min_value=2**1100),
    st.floats(),
    st.fractions(),
    st.decimals(),
    texts,
)
anything = st.recursive(
    scalars,
    lambda inner: st.one_of(
        st.lists(inner, max_size=3),
        st.tuples(inner, inner),
        st.dictionaries(st.text(max_size=4), inner, max_size=3),
    ),
    max_leaves=6,
)
not_texts = anything.filter(lambda value: not isinstance(value, (str, bytes, bytearray)))


def spelled(path: str):
    """A path as str, bytes or bytearray, sometimes followed by a NUL and more."""
    tails = st.one_of(st.just(""), st.text(every_character, max_size=6).map(lambda t: "\0" + t))

    def spell(kind, tail):
        text = path + tail
        return text if kind is str else kind(text.encode("utf-8", "surrogatepass"))

    return st.builds(spell, st.sampled_from([str, bytes, bytearray]), tails)


def plain_name(name) -> bool:
    return name not in (".", "..", b".", b"..") and name[:1] not in ("~", b"~")


# Output names stay inside the worker's folder: no "/", no "." or "..", no "~".
names = st.one_of(
    st.text(st.characters(exclude_characters="/\0"), min_size=1, max_size=12),
    byte_texts.filter(lambda b: b and b"/" not in b and b"\0" not in b),
).filter(plain_name)
outputs = mostly(
    spelled(OUTPUT),
    st.one_of(
        spelled("missing/" + OUTPUT),
        byte_texts.map(lambda b: b"missing/" + b),
        names,
        st.just(""),
        st.just("\0" + OUTPUT),
        not_texts,
    ),
    odds=6,
)


rates = mostly(
    st.sampled_from(
        [44100, 48000.0, 22050, 8000.0, 1, 44100.5, MAX_WAV_RATE, MAX_WAV_RATE + 0.5]
        + [MAX_WAV_RATE + 1, 2**31, 1e12]
    ),
    st.one_of(
        st.integers(-(10**6), 2 * MAX_WAV_RATE),
        st.floats(),
        st.sampled_from(
            [decimal.Decimal("NaN"), decimal.Decimal("-Infinity"), fractions.Fraction(96000, 2)]
        ),
        st.integers(min_value=2**1100),
        st.one_of(st.none(), texts, st.lists(st.integers(), max_size=2)),
    ),
    odds=4,
)
durations = mostly(st.floats(0.0, 0.1), st.one_of(st.floats(), st.integers(), anything), odds=6)


def small_state(text) -> bool:
    """A state text whose count asks for no more than a megabyte."""
    size = state_size(as_text(text))
    return size is None or size <= 2**20


state_counts = st.one_of(
    st.integers(0, 64).map(str),
    st.integers(-(2**40), -1).map(str),
    st.sampled_from(
        ["4294967296", "99999999999999999999", "-99999999999999999999", "3000000000", "+7"]
    ),
)
state_texts = st.one_of(
    st.just(""),
    st.builds(
        lambda space, count, rest: f"{space}{count}.{rest}",
        st.sampled_from(["", " ", "\t"]),
        state_counts,
        st.text(every_character, max_size=12),
    ),
    st.binary(max_size=32).map(host_state_text),
    st.one_of(st.text(max_size=12), st.binary(max_size=12)).filter(small_state),
)


def spelled_entry(fields):
    """An entry as a dict (or a subclass) or as pairs, sometimes without one of
    its keys or with more."""

    @st.composite
    def entry(draw):
        values = draw(fields)
        if values and draw(st.integers(0, 29)) == 0:
            del values[draw(st.sampled_from(sorted(values)))]
        values |= draw(
            mostly(st.just({}), st.dictionaries(st.text(max_size=6), anything, max_size=2), odds=3)
        )
        form = draw(st.sampled_from(["dict", "pairs", "tuple", "ordered", "default"]))
        if form in ("pairs", "tuple"):
            pairs = list(values.items())
            return pairs if form == "pairs" else tuple(pairs)
        if form == "ordered":
            return collections.OrderedDict(values)
        return collections.defaultdict(str, values) if form == "default" else values

    return mostly(entry(), anything)


notes = spelled_entry(
    st.fixed_dictionaries(
        {
            "type": mostly(
                st.sampled_from(["note_on", "note_off", b"note_on", bytearray(b"note_off")]),
                st.one_of(st.sampled_from(["note_on\0", "Note_on", " note_off"]), texts, anything),
            ),
            "pitch": mostly(st.integers(0, 127), st.one_of(st.integers(), anything)),
            "vel": mostly(st.integers(0, 127), st.one_of(st.integers(), anything)),
            "time": mostly(st.floats(0.0, 0.1), st.one_of(st.floats(), st.integers(), anything)),
        }
    )
)
effects = spelled_entry(
    st.fixed_dictionaries(
        {
            "plugin": mostly(
                st.sampled_from(EFFECTS).flatmap(spelled),
                st.one_of(st.just(""), spelled(MISSING), texts, anything),
            )
        },
        optional={"raw_state": mostly(state_texts, anything)},
    )
)


def entry_lists(entries):
    lists = st.lists(entries, max_size=4)
    return mostly(st.one_of(lists, lists.map(tuple)), st.one_of(st.none(), anything))


FIELDS = {
    "plugin": mostly(
        spelled(SYNTH),
        st.one_of(
            spelled(MISSING), byte_texts.map(lambda b: b"/nonexistent/" + b), texts, anything
        ),
    ),
    "output": outputs,
    "duration": durations,
}
OPTIONAL_FIELDS = {
    "bpm": mostly(st.floats(), anything),
    "sample_rate": rates,
    "raw_state": mostly(state_texts, anything),
    "midi": entry_lists(notes),
    "fx_chain": entry_lists(effects),
}


def bounded(payload: dict) -> dict:
    """Shortens a duration that would render more than MAX_FRAMES frames."""
    try:
        duration = as_number(payload.get("duration"))
        rate = as_number(payload["sample_rate"]) if "sample_rate" in payload else 44100.0
    except Refused:
        return payload
    rate = 44100.0 if rate <= 0 else rate
    if math.isfinite(rate) and MAX_FRAMES < duration * rate < 2.0**63:
        payload["duration"] = MAX_FRAMES / 2 / rate
    return payload


@st.composite
def payloads(draw):
    if draw(st.integers(0, 39)) == 0:
        pairs = st.lists(st.tuples(st.text(max_size=6), anything), max_size=2)
        return draw(st.one_of(st.none(), pairs))
    payload = {}
    for key, values in FIELDS.items():
        if draw(st.integers(0, 39)) > 0:
            payload[key] = draw(values)
    for key, values in OPTIONAL_FIELDS.items():
        if draw(st.booleans()):
            payload[key] = draw(values)
    payload |= draw(
        mostly(st.just({}), st.dictionaries(st.text(max_size=6), anything, max_size=2), odds=3)
    )
    payload = bounded(payload)
    form = draw(st.sampled_from(["dict", "ordered", "default"]))
    if form == "ordered":
        return collections.OrderedDict(payload)
    return collections.defaultdict(str, payload) if form == "default" else payload


# --- the test ------------------------------------------------------------------------------


@pytest.fixture(scope="module")
def scratch(tmp_path_factory):
    return tmp_path_factory.mktemp("renders") / "folder"


def check_left_on_disk(folder, job: Job, left):
    names = os.listdir(os.fsencode(folder))
    if left is None:
        assert names == []
        return
    name = juce_encode(job.output.rstrip("/"))
    assert names == [name]
    path = folder / os.fsdecode(name)
    if left == "empty":
        assert path.stat().st_size == 0
    else:
        wav = read_wav(path)
        assert (wav.sample_rate, wav.channels, wav.bits) == (int(job.sample_rate), 2, 24)
        assert len(wav.frames) == job.frames


@settings(max_examples=600)
@given(payload=payloads())
def test_random_payload_ends_as_documented(payload, render_worker, scratch):
    shutil.rmtree(scratch, ignore_errors=True)
    scratch.mkdir()
    expected, job, left = expected_render(payload)

    outcome = render_worker.render(payload, cwd=scratch)

    event(f"{outcome.kind} {outcome.error} {outcome.message[:25]}")
    assert outcome == expected
    check_left_on_disk(scratch, job, left)


def first_too_long(rate: float) -> float:
    """The shortest duration whose length in samples at `rate` reaches 2**63."""
    duration = 2.0**63 / rate
    while duration * rate >= 2.0**63:
        duration = math.nextafter(duration, 0)
    while duration * rate < 2.0**63:
        duration = math.nextafter(duration, math.inf)
    return duration


# Faults that this fuzzing found, and the edges of the rules they led to, kept as
# fixed cases.
FOUND = [
    (
        "encoded surrogate in a path that names no plug-in",
        {"plugin": b"/nonexistent/\xed\xa0\x80.vst3"},
        Outcome.raised(ValueError, "plugin is not valid UTF-8"),
    ),
    (
        "encoded surrogate in an output folder that does not exist",
        {"output": b"missing/\xed\xb0\x80/out.wav"},
        Outcome.raised(ValueError, "output is not valid UTF-8"),
    ),
    (
        "rate too high for the WAV header",
        {"sample_rate": MAX_WAV_RATE + 1},
        Outcome.raised(RuntimeError, "Cannot create WAV writer for: out.wav"),
    ),
    (
        "highest rate the WAV header holds",
        {"sample_rate": MAX_WAV_RATE, "duration": 1000 / MAX_WAV_RATE},
        RETURNED,
    ),
    (
        "rate whose whole number is the highest the WAV header holds",
        {"sample_rate": MAX_WAV_RATE + 0.75, "duration": 1000 / MAX_WAV_RATE},
        RETURNED,
    ),
    (
        "rate below 1 Hz, which the WAV header would hold as 0",
        {"sample_rate": 0.5, "duration": 2000.0},
        Outcome.raised(RuntimeError, "Cannot create WAV writer for: out.wav"),
    ),
    (
        "lowest rate the WAV header holds",
        {"sample_rate": 1.0, "duration": 1000.0},
        RETURNED,
    ),
    (
        "fractional rate: the header holds 44100 and a byte rate of 264600",
        {"sample_rate": 44100.5, "duration": 0.01},
        RETURNED,
    ),
    ("infinite duration", {"duration": math.inf}, Outcome.raised(ValueError, TOO_LONG)),
    ("duration far too long", {"duration": 1e300}, Outcome.raised(ValueError, TOO_LONG)),
    (
        "shortest duration too long at 44.1 kHz",
        {"duration": first_too_long(44100.0)},
        Outcome.raised(ValueError, TOO_LONG),
    ),
    (
        # Decoded, so the render goes on to look for the plug-in.
        "longest duration at 44.1 kHz",
        {"duration": math.nextafter(first_too_long(44100.0), 0), "plugin": MISSING},
        failed(f"No plugin found at: {MISSING}"),
    ),
]


@pytest.mark.parametrize(("changes", "outcome"), [f[1:] for f in FOUND], ids=[f[0] for f in FOUND])
def test_found_by_fuzzing(changes, outcome, render_worker, scratch):
    shutil.rmtree(scratch, ignore_errors=True)
    scratch.mkdir()
    payload = {"plugin": SYNTH, "output": OUTPUT, "duration": 0.01} | changes
    expected, job, left = expected_render(payload)
    assert expected == outcome

    assert render_worker.render(payload, cwd=scratch) == outcome
    check_left_on_disk(scratch, job, left)
