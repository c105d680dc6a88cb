#pragma once

#include <juce_core/juce_core.h>

#include <string>
#include <vector>

namespace oxbrook::test
{

/** A stereo 24-bit PCM WAV file as the engine writes it, read back chunk by
    chunk. Every departure from that form is listed in `faults`. */
struct WavFile
{
    std::vector<std::string> chunkIds;
    int sampleRate = 0;
    juce::int64 dataBytes = 0;
    /** Bytes after the RIFF chunk: none in a complete file; a write that failed
        part-way leaves the bytes it did manage there. */
    juce::int64 trailingBytes = 0;
    /** The samples as signed 24-bit values, channels interleaved. */
    std::vector<int> samples;
    std::vector<std::string> faults;

    juce::int64 frames() const { return static_cast<juce::int64>(samples.size() / 2); }
    int sample(juce::int64 frame, int channel) const
    {
        return samples[static_cast<size_t>(frame * 2 + channel)];
    }
};

/** Reads `file` and checks its structure: "RIFF"/"WAVE" with sizes that match
    the file, exactly the chunks "JUNK", "fmt " and "data" in that order, each
    within its parent, PCM with 2 channels of 24 bits and a consistent byte rate
    and frame size, and whole frames of data. */
WavFile readWav(const juce::File& file);

} // namespace oxbrook::test
