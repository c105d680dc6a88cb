/*
 * Parses a WAV file read whole into memory and records every way it departs from the engine's
 * stereo 24-bit PCM layout as a text fault, rather than stopping at the first. readWav walks the
 * RIFF chunks from offset 12 and passes the bodies of "fmt " and "data" to readFormat and
 * readData. Those two fill the WavFile fields and add faults through expectField. ByteReader reads
 * little-endian fields at absolute offsets, so every caller must bound its offsets by the block's
 * length first.
 */
#include "WavFile.h"

namespace oxbrook::test
{
namespace
{

// Keeps a pointer into the MemoryBlock without copying it, so the block has to outlive the reader.
class ByteReader
{
public:
    explicit ByteReader(const juce::MemoryBlock& block)
        : bytes(static_cast<const juce::uint8*>(block.getData())), size(block.getSize())
    {
    }

    size_t length() const { return size; }

    // Reads the four-character chunk id at the given offset.
    std::string text(size_t at) const
    {
        return std::string(reinterpret_cast<const char*>(bytes + at), 4);
    }

    juce::uint32 u32(size_t at) const { return juce::ByteOrder::littleEndianInt(bytes + at); }

    juce::uint16 u16(size_t at) const { return juce::ByteOrder::littleEndianShort(bytes + at); }

    int s24(size_t at) const { return juce::ByteOrder::littleEndian24Bit(bytes + at); }

private:
    const juce::uint8* bytes;
    size_t size;
};

template <typename Value>
void expectField(WavFile& wav, const char* name, Value actual, Value expected)
{
    // The fault reads, for example, "channels is 1, not 2"; 16-bit values are promoted when passed
    // to std::to_string.
    if (actual != expected)
        wav.faults.push_back(std::string(name) + " is " + std::to_string(actual) + ", not " +
                             std::to_string(expected));
}

// The offsets follow the fmt chunk layout: format tag at 0, channels at 2, sample rate at 4, byte
// rate at 8, frame size at 12, bits per sample at 14.
void readFormat(WavFile& wav, const ByteReader& in, size_t at, juce::uint32 size)
{
    expectField(wav, "fmt size", size, juce::uint32{16});
    // A body shorter than 16 bytes is reported only by the size check, and none of its fields are
    // read. A longer body is reported as a fault but is still parsed.
    if (size < 16)
        return;
    const auto channels = in.u16(at + 2);
    const auto bits = in.u16(at + 14);
    wav.sampleRate = static_cast<int>(in.u32(at + 4));
    expectField(wav, "format tag", in.u16(at), juce::uint16{1});
    expectField(wav, "channels", channels, juce::uint16{2});
    expectField(wav, "bits per sample", bits, juce::uint16{24});
    expectField(wav, "frame size", in.u16(at + 12), juce::uint16{6});
    // Each frame holds 2 channels of 3 bytes, so 6 bytes; at 48000 Hz the expected byte rate is
    // 288000.
    expectField(wav, "byte rate", in.u32(at + 8), static_cast<juce::uint32>(wav.sampleRate) * 6);
}

void readData(WavFile& wav, const ByteReader& in, size_t at, juce::uint32 size)
{
    wav.dataBytes = size;
    // A body of 9 bytes, for instance, is reported here but still read below.
    if (size % 6 != 0)
        wav.faults.push_back("data size " + std::to_string(size) + " is not whole frames");
    // Every complete 3-byte sample is read: 9 bytes give three samples, and frames() then rounds
    // down to one frame.
    for (size_t offset = 0; offset + 3 <= size; offset += 3)
        wav.samples.push_back(in.s24(at + offset));
}

} // namespace

WavFile readWav(const juce::File& file)
{
    WavFile wav;
    juce::MemoryBlock block;
    // The 12 bytes are the RIFF id, the RIFF size and the WAVE id, which are read next.
    if (!file.loadFileAsData(block) || block.getSize() < 12)
    {
        wav.faults.push_back("not a readable file of at least 12 bytes");
        return wav;
    }

    const ByteReader in(block);
    // A wrong header is only reported; the sizes are still checked.
    if (in.text(0) != "RIFF" || in.text(8) != "WAVE")
        wav.faults.push_back("no RIFF/WAVE header");

    // The RIFF size counts the bytes after its own 8-byte id and size field, so a size of 36 ends
    // the chunk at offset 44.
    const auto riffEnd = static_cast<size_t>(in.u32(4)) + 8;
    // Returning here keeps every later read inside the block.
    if (riffEnd > in.length())
    {
        wav.faults.push_back("RIFF size " + std::to_string(riffEnd - 8) + " runs past the file");
        return wav;
    }
    wav.trailingBytes = static_cast<juce::int64>(in.length() - riffEnd);

    for (size_t at = 12; at < riffEnd;)
    {
        // Each chunk header needs 8 bytes: the id and the size.
        if (at + 8 > riffEnd)
        {
            wav.faults.push_back("a chunk header runs past the RIFF chunk");
            break;
        }
        const auto id = in.text(at);
        const auto size = in.u32(at + 4);
        const auto body = at + 8;
        // A chunk with an odd size is followed by one pad byte; a 5-byte body starting at 20 puts
        // the next chunk at 26.
        const auto next = body + size + (size & 1);
        // Checking this before the body is read keeps readFormat and readData inside the RIFF
        // chunk, and therefore inside the block.
        if (next > riffEnd)
        {
            wav.faults.push_back("chunk \"" + id + "\" runs past the RIFF chunk");
            break;
        }
        // Only chunks that fit are listed. Extra, repeated or reordered chunks all fail the
        // comparison below.
        wav.chunkIds.push_back(id);
        if (id == "fmt ")
            readFormat(wav, in, body, size);
        else if (id == "data")
            readData(wav, in, body, size);
        at = next;
    }

    if (wav.chunkIds != std::vector<std::string>{"JUNK", "fmt ", "data"})
        wav.faults.push_back("chunks are not JUNK, fmt , data");
    return wav;
}

} // namespace oxbrook::test
