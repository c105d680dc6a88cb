"""A strict reader of the WAV files that JUCE's WAV writer produces."""

import struct
from dataclasses import dataclass


@dataclass
class WavFile:
    sample_rate: int
    channels: int
    bits: int
    frames: list[tuple[int, ...]]


def read_wav(path) -> WavFile:
    """Reads a PCM file laid out as RIFF/WAVE, "JUNK", "fmt ", "data" and nothing
    else, with every size consistent; returns its samples as signed integers."""
    with open(path, "rb") as file:
        data = file.read()
    riff, riff_size, wave = struct.unpack_from("<4sI4s", data, 0)
    assert (riff, wave) == (b"RIFF", b"WAVE")
    assert riff_size == len(data) - 8

    chunks = []
    offset = 12
    while offset < len(data):
        chunk_id, size = struct.unpack_from("<4sI", data, offset)
        chunks.append((chunk_id, data[offset + 8 : offset + 8 + size]))
        offset += 8 + size + (size & 1)
    assert offset == len(data)
    assert [chunk_id for chunk_id, _ in chunks] == [b"JUNK", b"fmt ", b"data"]

    fmt = chunks[1][1]
    tag, channels, rate, byte_rate, block_align, bits = struct.unpack_from("<HHIIHH", fmt, 0)
    assert tag in (1, 0xFFFE)  # PCM, plainly or as WAVE_FORMAT_EXTENSIBLE
    width = bits // 8
    assert block_align == channels * width
    assert byte_rate == rate * block_align

    samples = chunks[2][1]
    assert len(samples) % block_align == 0
    values = [
        int.from_bytes(samples[i : i + width], "little", signed=True)
        for i in range(0, len(samples), width)
    ]
    frames = [tuple(values[i : i + channels]) for i in range(0, len(values), channels)]
    return WavFile(rate, channels, bits, frames)


def int24(value: float) -> int:
    """The 24-bit sample that JUCE's writer stores for a float sample."""
    if value <= -1.0:
        full = -(2**31)
    elif value >= 1.0:
        full = 2**31 - 1
    else:
        full = round(value * 2147483647.0)
    return full >> 8
