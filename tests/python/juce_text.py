"""How juce::String reads the bytes it is given, for predicting what a text
becomes inside the engine."""

import re

_FIRST_CHARACTER = [0x80, 0x800, 0x10000, 0x110000]


def juce_decode(data: bytes) -> str:
    """The characters juce::String makes of UTF-8 bytes: up to the first NUL, each
    malformed sequence one U+FFFD, encoded surrogates kept as they are."""
    chars = []
    i = 0
    while i < len(data) and data[i] != 0:
        lead = data[i]
        if lead < 0x80:
            chars.append(chr(lead))
            i += 1
            continue
        extra = 0
        bit = 0x40
        while lead & bit and bit > 0x8:
            extra += 1
            bit >>= 1
        if extra == 0:
            chars.append("\ufffd")
            i += 1
            continue
        value = lead & (0x7F >> extra)
        for k in range(1, extra + 1):
            following = data[i + k] if i + k < len(data) else 0
            if following & 0xC0 != 0x80:
                chars.append("\ufffd")
                i += k
                break
            value = (value << 6) | (following & 0x3F)
        else:
            fits = _FIRST_CHARACTER[extra - 1] <= value < _FIRST_CHARACTER[extra]
            chars.append(chr(value) if fits else "\ufffd")
            i += 1 + extra
    return "".join(chars)


def juce_encode(text: str) -> bytes:
    """The bytes juce::String writes for its characters, surrogates included."""
    return text.encode("utf-8", "surrogatepass")


def juce_int_value(text: str) -> int:
    """juce::String::getIntValue: C's atoi as glibc does it, strtol's result
    (saturated to 64 bits) cut to a 32-bit int."""
    found = re.match(r"[ \t\n\v\f\r]*([+-]?[0-9]+)", text)
    if found is None:
        return 0
    value = max(-(2**63), min(int(found.group(1)), 2**63 - 1)) & 0xFFFFFFFF
    return value - 2**32 if value >= 2**31 else value


def state_size(state: str) -> int | None:
    """The byte count that juce::MemoryBlock::fromBase64Encoding reads from a
    state text, or None when the text has no point and nothing is decoded."""
    count, point, _ = state.partition(".")
    return juce_int_value(count) if point else None
