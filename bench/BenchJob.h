#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

#include <vector>

namespace oxbrook::bench
{

struct BenchPlugin
{
    juce::String path;
    juce::String rawState;
};

/** A note event already placed on its sample. */
struct BenchEvent
{
    juce::int64 sample;
    juce::MidiMessage message;
};

/** The render a payload describes, read from the same JSON file that the Python
    side hands to oxbrook.render, so both render exactly one job. */
struct BenchJob
{
    BenchPlugin instrument;
    std::vector<BenchPlugin> effects;
    double bpm = 120.0;
    double sampleRate = 44100.0;
    juce::int64 totalSamples = 0;
    /** Only the events inside the render, in time order (payload order on ties). */
    std::vector<BenchEvent> events;
};

/** Reads a payload written as JSON; throws std::runtime_error when it is not one. */
BenchJob readBenchJob(const juce::File& file);

} // namespace oxbrook::bench
