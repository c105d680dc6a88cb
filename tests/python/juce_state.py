"""State texts in the form JUCE's hosting reads: juce::MemoryBlock::toBase64Encoding."""

import struct

# JUCE's own 6-bit alphabet, not standard Base64's.
_ALPHABET = ".ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+"

# juce::AudioProcessor::copyXmlToBinary's marker ahead of the XML text.
_XML_MAGIC = 0x21324356


def juce_base64(data: bytes) -> str:
    """The byte count in decimal, a point, then the bits of `data` taken six at a
    time from the lowest bit of the first byte upwards."""
    bits = int.from_bytes(data, "little")
    count = (len(data) * 8 + 5) // 6
    return f"{len(data)}." + "".join(_ALPHABET[(bits >> (6 * i)) & 63] for i in range(count))


def host_state_text(component_state: bytes) -> str:
    """A raw_state that makes JUCE's VST3 hosting hand `component_state` to the
    plug-in unchanged: its own saved-state form, an XML element holding the
    component state, wrapped as copyXmlToBinary does."""
    xml = (
        '<?xml version="1.0" encoding="UTF-8"?><VST3PluginState><IComponent>'
        + juce_base64(component_state)
        + "</IComponent></VST3PluginState>"
    ).encode()
    return juce_base64(struct.pack("<II", _XML_MAGIC, len(xml)) + xml + b"\0")
