import random

import pytest
from decoding_view import juce_base64 as juce_encoder
from juce_state import juce_base64

# Lengths around every phase of the 6-bit grouping, and every bit pattern of a byte.
CASES = [
    b"",
    b"\x00",
    b"\xff",
    b"\x01\x02",
    b"abc",
    b"gain=0.5\n",
    bytes(range(256)),
    bytes(random.Random(7).randrange(256) for _ in range(1001)),
]


@pytest.mark.parametrize("data", CASES, ids=lambda data: f"{len(data)}-bytes")
def test_matches_juce_memory_block_encoding(data):
    assert juce_base64(data) == juce_encoder(data)
