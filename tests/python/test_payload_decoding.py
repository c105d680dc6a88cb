import collections
import gc
import math
import sys

import oxbrook
import pytest
from decoding_view import parse_payload

REQUIRED = "Required fields: plugin, output, duration (> 0)"
RATE_NOT_FINITE = "sample_rate must be a finite number"
TOO_LONG = "duration * sample_rate must be finite and below 2**63"
inf = math.inf
nan = math.nan

VALID = {"plugin": "/plugins/Synth.vst3", "output": "/renders/out.wav", "duration": 1.0}
MISSING = object()


def payload(**changes):
    """VALID with the given keys set; MISSING removes a key."""
    result = dict(VALID)
    for key, value in changes.items():
        if value is MISSING:
            del result[key]
        else:
            result[key] = value
    return result


def note(type="note_on", pitch=60, vel=100, time=0.5):
    """A note entry; MISSING leaves a key out."""
    entry = {"type": type, "pitch": pitch, "vel": vel, "time": time}
    return {key: value for key, value in entry.items() if value is not MISSING}


def cast_error(value):
    return (
        f"Unable to cast Python instance of type {type(value)} to C++ type '?' "
        "(#define PYBIND11_DETAILED_ERROR_MESSAGES or compile in debug mode for details)"
    )


class RaisesInFloat:
    """A number whose conversion raises even an interrupt: the caster swallows it."""

    def __float__(self):
        raise KeyboardInterrupt


RAISES_IN_FLOAT = RaisesInFloat()


def failing_entries():
    yield note()
    raise ZeroDivisionError("from the caller's iterator")


# Each payload holds a fault, or several: the first one in reading order wins.
FAULTS = [
    ("empty", {}, KeyError, "plugin"),
    (
        "missing plugin before everything",
        {"output": "", "duration": -1, "bpm": "fast", "midi": 5},
        KeyError,
        "plugin",
    ),
    ("missing output", payload(output=MISSING), KeyError, "output"),
    ("missing duration", payload(duration=MISSING), KeyError, "duration"),
    ("plugin converted before output is read", {"plugin": 5}, RuntimeError, cast_error(5)),
    ("plugin's bytes checked before output is read", {"plugin": b"/p\xe9"}, ValueError, "plugin is not valid UTF-8"),
    (
        "output's bytes checked before the required check",
        payload(plugin="", output=bytearray(b"/r/\xe9.wav")),
        ValueError,
        "output is not valid UTF-8",
    ),
    ("bpm before required check", payload(plugin="", bpm="120"), RuntimeError, cast_error("120")),
    (
        "sample_rate before required check",
        payload(duration=0, sample_rate=None),
        RuntimeError,
        cast_error(None),
    ),
    ("raw_state before required check", payload(output="", raw_state=5), RuntimeError, cast_error(5)),
    ("required check", payload(plugin="", bpm=90), ValueError, REQUIRED),
    ("required check before midi", payload(plugin="", midi=5), ValueError, REQUIRED),
    ("required check before finite rate", payload(output="", sample_rate=nan), ValueError, REQUIRED),
    ("plugin None", payload(plugin=None), RuntimeError, cast_error(None)),
    ("plugin lone surrogate", payload(plugin="\ud800"), RuntimeError, cast_error("\ud800")),
    ("plugin empty", payload(plugin=""), ValueError, REQUIRED),
    ("plugin empty bytes", payload(plugin=b""), ValueError, REQUIRED),
    ("plugin NUL first", payload(plugin="\0/plugins/Synth.vst3"), ValueError, REQUIRED),
    ("output None", payload(output=None), RuntimeError, cast_error(None)),
    ("output empty", payload(output=""), ValueError, REQUIRED),
    ("duration text", payload(duration="1.0"), RuntimeError, cast_error("1.0")),
    ("duration too large for a double", payload(duration=10**400), RuntimeError, cast_error(10**400)),
    (
        "duration's __float__ raises",
        payload(duration=RAISES_IN_FLOAT),
        RuntimeError,
        cast_error(RAISES_IN_FLOAT),
    ),
    ("duration 0", payload(duration=0), ValueError, REQUIRED),
    ("duration -0.0", payload(duration=-0.0), ValueError, REQUIRED),
    ("duration -1", payload(duration=-1), ValueError, REQUIRED),
    ("duration NaN", payload(duration=nan), ValueError, REQUIRED),
    ("bpm None", payload(bpm=None), RuntimeError, cast_error(None)),
    ("raw_state None", payload(raw_state=None), RuntimeError, cast_error(None)),
    ("sample_rate NaN", payload(sample_rate=nan), ValueError, RATE_NOT_FINITE),
    ("sample_rate infinite", payload(sample_rate=inf), ValueError, RATE_NOT_FINITE),
    ("finite rate before length", payload(duration=inf, sample_rate=nan), ValueError, RATE_NOT_FINITE),
    ("duration infinite", payload(duration=inf), ValueError, TOO_LONG),
    ("length beyond 64 bits", payload(duration=2.5e14), ValueError, TOO_LONG),
    ("length at the default rate", payload(duration=1e15, sample_rate=-1), ValueError, TOO_LONG),
    ("length before midi", payload(duration=1e300, midi=5), ValueError, TOO_LONG),
    ("midi int", payload(midi=5), TypeError, "'int' object is not iterable"),
    (
        "midi text",
        payload(midi="ab"),
        ValueError,
        "dictionary update sequence element #0 has length 1; 2 is required",
    ),
    ("midi entry int", payload(midi=[5]), TypeError, "'int' object is not iterable"),
    ("note without type", payload(midi=[note(type=MISSING)]), KeyError, "type"),
    ("note without pitch", payload(midi=[note(pitch=MISSING)]), KeyError, "pitch"),
    ("note without vel", payload(midi=[note(vel=MISSING)]), KeyError, "vel"),
    ("skipped note without time", payload(midi=[note(type="other", time=MISSING)]), KeyError, "time"),
    ("note type int", payload(midi=[note(type=1)]), RuntimeError, cast_error(1)),
    ("skipped note pitch float", payload(midi=[note(type="x", pitch=60.0)]), RuntimeError, cast_error(60.0)),
    ("pitch beyond 32 bits", payload(midi=[note(pitch=2**31)]), RuntimeError, cast_error(2**31)),
    ("vel text", payload(midi=[note(vel="100")]), RuntimeError, cast_error("100")),
    ("time text", payload(midi=[note(time="0")]), RuntimeError, cast_error("0")),
    ("later entry", payload(midi=[note(), note(time=None)]), RuntimeError, cast_error(None)),
    ("iterator raises", payload(midi=failing_entries()), ZeroDivisionError, "from the caller's iterator"),
    ("fx_chain int", payload(fx_chain=7), TypeError, "'int' object is not iterable"),
    (
        "fx_chain text",
        payload(fx_chain="ab"),
        ValueError,
        "dictionary update sequence element #0 has length 1; 2 is required",
    ),
    ("effect without plugin", payload(fx_chain=[{"raw_state": ""}]), KeyError, "plugin"),
    ("effect plugin None", payload(fx_chain=[{"plugin": None}]), RuntimeError, cast_error(None)),
    (
        "effect numbered among the kept ones",
        payload(fx_chain=[{"plugin": "/a.vst3"}, {"plugin": ""}, {"plugin": b"/\xc0\xaf.vst3"}]),
        ValueError,
        "FX[1] plugin is not valid UTF-8",
    ),
    (
        "dropped effect's raw_state",
        payload(fx_chain=[{"plugin": "", "raw_state": 5}]),
        RuntimeError,
        cast_error(5),
    ),
]


@pytest.mark.parametrize(
    ("payload", "error", "message"),
    [row[1:] for row in FAULTS],
    ids=[row[0] for row in FAULTS],
)
def test_fault_raises_before_any_render(payload, error, message):
    before = repr(payload)
    with pytest.raises(error) as excinfo:
        oxbrook.render(payload)

    text = excinfo.value.args[0] if error is KeyError else str(excinfo.value)
    assert text == message
    assert excinfo.value.__cause__ is None
    assert repr(payload) == before


def test_defaults():
    assert parse_payload(VALID) == {
        "plugin": "/plugins/Synth.vst3",
        "raw_state": "",
        "bpm": 120.0,
        "sample_rate": 44100.0,
        "duration": 1.0,
        "output": "/renders/out.wav",
        "midi": [],
        "fx_chain": [],
    }


class Text(str):
    pass


FIELDS = [
    ("bpm", 0, 120.0),
    ("bpm", -3, 120.0),
    ("bpm", -inf, 120.0),
    ("bpm", nan, nan),
    ("bpm", inf, inf),
    ("bpm", 90, 90.0),
    ("sample_rate", 0, 44100.0),
    ("sample_rate", -inf, 44100.0),
    ("sample_rate", 48000, 48000.0),
    ("sample_rate", 22050.5, 22050.5),
    ("duration", True, 1.0),
    ("duration", 2.0**63 / 44100 / 2, 2.0**63 / 44100 / 2),
    ("sample_rate", 2**53 + 1, 2.0**53),
    ("plugin", "a\0b", "a"),
    ("plugin", b"/plugins/Synth.vst3", "/plugins/Synth.vst3"),
    ("plugin", bytearray(b"/p.vst3"), "/p.vst3"),
    ("plugin", Text("/p.vst3"), "/p.vst3"),
    ("plugin", "/plug-ins/Größe.vst3", "/plug-ins/Größe.vst3"),
    ("plugin", "/plug-ins/Größe.vst3".encode(), "/plug-ins/Größe.vst3"),
    ("output", b"/r/x.wav\0tail", "/r/x.wav"),
    ("output", b"/r/x.wav\0\xff", "/r/x.wav"),
    ("raw_state", b"1.\xe9", "1.\ufffd"),
    ("raw_state", "12.abc", "12.abc"),
    ("raw_state", b"3.x\0y", "3.x"),
]


@pytest.mark.parametrize(("key", "value", "expected"), FIELDS)
def test_field(key, value, expected):
    decoded = parse_payload(payload(**{key: value}))[key]
    if isinstance(expected, float) and math.isnan(expected):
        assert math.isnan(decoded)
    else:
        assert decoded == expected


def python_reads(data: bytes) -> bool:
    try:
        data.decode()
        return True
    except UnicodeDecodeError:
        return False


# Every pair of bytes but NUL, and every lead byte of a longer sequence with second
# bytes across and around the continuation range, whole and cut short.
SEQUENCES = [bytes([a, b]) for a in range(1, 256) for b in range(1, 256)] + [
    bytes([lead, second, 0x80, 0x80])[:length]
    for lead in range(0xC0, 0x100)
    for second in range(0x70, 0xD0)
    for length in (3, 4)
]


def test_path_bytes_refused_exactly_where_python_reads_no_utf8():
    refused = set()
    for data in SEQUENCES:
        try:
            parse_payload(payload(plugin=b"/" + data))
        except ValueError:
            refused.add(data)
    assert refused == {data for data in SEQUENCES if not python_reads(data)}


@pytest.mark.parametrize(
    "path",
    ["/plugins/Synthé-ünïcode.vst3".encode(), b"/plugins/Synth\xe9-latin-1.vst3"],
    ids=["valid UTF-8", "not UTF-8"],
)
def test_path_check_keeps_no_python_object(path):
    """The strict decoder's result, or its UnicodeDecodeError, is released on
    either path: a thousand checks leave no block of memory behind."""

    def decode():
        try:
            parse_payload(payload(plugin=path))
        except ValueError:
            pass

    decode()
    gc.collect()
    before = sys.getallocatedblocks()
    for _ in range(1000):
        decode()
    gc.collect()
    assert sys.getallocatedblocks() - before < 100


NOTE_ON = 0x90
NOTE_OFF = 0x80

# (entry, expected event as (time, message bytes), or None when the entry is skipped)
NOTES = [
    (note(), (0.5, bytes([NOTE_ON, 0x3C, 0x64]))),
    (note(type="note_off"), (0.5, bytes([NOTE_OFF, 0x3C, 0x64]))),
    (list(note().items()), (0.5, bytes([NOTE_ON, 0x3C, 0x64]))),
    (tuple(note(type="note_off").items()), (0.5, bytes([NOTE_OFF, 0x3C, 0x64]))),
    (note(type=b"note_on"), (0.5, bytes([NOTE_ON, 0x3C, 0x64]))),
    (note(type=bytearray(b"note_off")), (0.5, bytes([NOTE_OFF, 0x3C, 0x64]))),
    (note(type="Note_on"), None),
    (note(type=" note_on"), None),
    (note(type="note_off "), None),
    (note(type="note_on\0"), None),
    (note(type=""), None),
    (note(type="note"), None),
    (note(pitch=True), (0.5, bytes([NOTE_ON, 1, 0x64]))),
    (note(pitch=127), (0.5, bytes([NOTE_ON, 127, 0x64]))),
    (note(pitch=128), (0.5, bytes([NOTE_ON, 0, 0x64]))),
    (note(pitch=-1), (0.5, bytes([NOTE_ON, 127, 0x64]))),
    (note(vel=0), (0.5, bytes([NOTE_ON, 0x3C, 0]))),
    (note(vel=127), (0.5, bytes([NOTE_ON, 0x3C, 127]))),
    (note(vel=128), (0.5, bytes([NOTE_ON, 0x3C, 127]))),
    (note(vel=255), (0.5, bytes([NOTE_ON, 0x3C, 127]))),
    (note(vel=-1), (0.5, bytes([NOTE_ON, 0x3C, 127]))),
    (note(vel=256), (0.5, bytes([NOTE_ON, 0x3C, 0]))),
    (note(vel=300), (0.5, bytes([NOTE_ON, 0x3C, 44]))),
    (note(type="note_off", vel=300), (0.5, bytes([NOTE_OFF, 0x3C, 44]))),
    (note(time=-1.0), (-1.0, bytes([NOTE_ON, 0x3C, 0x64]))),
    (note(time=True), (1.0, bytes([NOTE_ON, 0x3C, 0x64]))),
    (note(time=3), (3.0, bytes([NOTE_ON, 0x3C, 0x64]))),
    (note(time=-inf), (-inf, bytes([NOTE_ON, 0x3C, 0x64]))),
]


@pytest.mark.parametrize(("entry", "expected"), NOTES, ids=repr)
def test_note_entry(entry, expected):
    midi = parse_payload(payload(midi=[entry]))["midi"]
    if expected is None:
        assert midi == []
    else:
        # The message's own time stamp stays 0: only the event's time counts.
        assert midi == [(*expected, 0.0)]


def test_note_time_nan_is_kept():
    ((time, message, _),) = parse_payload(payload(midi=[note(time=nan)]))["midi"]
    assert math.isnan(time) and message == bytes([NOTE_ON, 0x3C, 0x64])


def pitches(midi):
    return [message[1] for _, message, _ in midi]


def test_notes_sorted_by_time_keeping_payload_order_of_equal_times():
    entries = [note(pitch=1, time=1.0), note(pitch=2, time=0.5), note(pitch=3, time=1.0)]
    entries += [note(pitch=4, time=-1.0), note(pitch=5, time=0.0)]
    assert pitches(parse_payload(payload(midi=entries))["midi"]) == [4, 5, 2, 1, 3]


def generated_notes():
    yield note(pitch=1)
    yield note(pitch=2)


class NoteList(list):
    pass


@pytest.mark.parametrize(
    ("midi", "expected"),
    [
        (None, []),
        ([], []),
        ((), []),
        ((note(pitch=1), note(pitch=2)), [1, 2]),
        (generated_notes(), [1, 2]),
        (NoteList([note(pitch=1), note(pitch=2)]), [1, 2]),
        ({"type": 0}, None),  # a dict iterates over its keys: "type" is not a pair
    ],
    ids=["None", "list", "tuple", "tuple of entries", "generator", "list subclass", "dict"],
)
def test_midi_containers(midi, expected):
    if expected is None:
        with pytest.raises(ValueError):
            parse_payload(payload(midi=midi))
    else:
        assert pitches(parse_payload(payload(midi=midi))["midi"]) == expected


class ShrinksList(dict):
    """A note entry whose lookups empty the list that holds it."""

    def __init__(self, entries, **fields):
        super().__init__(fields)
        self.entries = entries

    def __getitem__(self, key):
        self.entries.clear()
        return super().__getitem__(key)


def test_list_changed_while_walked_ends_the_walk():
    entries = []
    entries += [ShrinksList(entries, **note(pitch=1)), note(pitch=2), note(pitch=3)]
    assert pitches(parse_payload(payload(midi=entries))["midi"]) == [1]


@pytest.mark.parametrize(
    ("fx_chain", "expected"),
    [
        (None, []),
        ([], []),
        ([{"plugin": ""}], []),
        ([{"plugin": "", "raw_state": "3.abc"}], []),
        ([{"plugin": "\0/a.vst3"}], []),
        ([{"plugin": "/a.vst3"}], [("/a.vst3", "")]),
        ([{"plugin": "/a.vst3\0x", "raw_state": b"4.s\0t"}], [("/a.vst3", "4.s")]),
        ([[("plugin", "/a.vst3"), ("raw_state", "1.x")]], [("/a.vst3", "1.x")]),
        (
            ({"plugin": "/a.vst3", "raw_state": "1.a"}, {"plugin": ""}, {"plugin": "/b.vst3"}),
            [("/a.vst3", "1.a"), ("/b.vst3", "")],
        ),
        ((entry for entry in [{"plugin": "/b.vst3"}, {"plugin": "/a.vst3"}]), [("/b.vst3", ""), ("/a.vst3", "")]),
    ],
    ids=[
        "None",
        "empty",
        "empty plugin dropped",
        "dropped with its state",
        "NUL first dropped",
        "no state",
        "NUL cut",
        "list of pairs",
        "order kept",
        "generator",
    ],
)
def test_fx_chain(fx_chain, expected):
    assert parse_payload(payload(fx_chain=fx_chain))["fx_chain"] == expected


class Defaults(dict):
    """Answers a missing key: item access consults this, the presence test of an
    optional key does not."""

    def __missing__(self, key):
        return {"duration": 2.5, "bpm": 90.0, "time": 0.25, "raw_state": "1.x"}[key]


@pytest.mark.parametrize(
    "make",
    [dict, collections.OrderedDict, lambda items: collections.defaultdict(int, items), Defaults],
    ids=["dict", "OrderedDict", "defaultdict", "__missing__"],
)
def test_dict_subclass_payload(make):
    decoded = parse_payload(make(VALID))
    assert (decoded["duration"], decoded["bpm"], decoded["raw_state"]) == (1.0, 120.0, "")


class ClaimsBpm(dict):
    """Says it holds bpm, which it lacks."""

    def __contains__(self, key):
        return key == "bpm" or super().__contains__(key)


class DeniesBpm(dict):
    """Says it lacks bpm, which it holds."""

    def __contains__(self, key):
        return key != "bpm" and super().__contains__(key)


class AnswersOtherBpm(dict):
    """Holds one bpm and answers another."""

    def __getitem__(self, key):
        return 150.0 if key == "bpm" else super().__getitem__(key)


# Presence is tested in the dict's own table, values are read through the
# subclass's item lookup.
@pytest.mark.parametrize(
    ("make", "changes", "expected"),
    [(ClaimsBpm, {}, 120.0), (DeniesBpm, {"bpm": 90.0}, 90.0), (AnswersOtherBpm, {"bpm": 90.0}, 150.0)],
    ids=["__contains__ claims a key", "__contains__ denies a key", "__getitem__ answers"],
)
def test_dict_subclass_lookups(make, changes, expected):
    assert parse_payload(make(payload(**changes)))["bpm"] == expected


def test_missing_required_keys_answered_by_missing():
    decoded = parse_payload(
        Defaults(plugin="/p.vst3", output="/o.wav", midi=[Defaults(type="note_on", pitch=60, vel=1)])
    )
    assert (decoded["duration"], decoded["bpm"], decoded["raw_state"]) == (2.5, 120.0, "")
    assert decoded["midi"] == [(0.25, bytes([NOTE_ON, 60, 1]), 0.0)]
