#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

#include <vector>

namespace oxbrook
{

inline constexpr double kDefaultBpm = 120.0;
inline constexpr double kDefaultSampleRate = 44100.0;

/** One note event: its time in seconds from the start of the render, exactly as
    decoded (negative, infinite and NaN included), and a three-byte note message.
    The message's own time stamp stays 0 and is never read. */
struct MidiEvent
{
    double time = 0.0;
    juce::MidiMessage message;
};

/** One effect of the chain. An empty raw_state means that no state is restored. */
struct FxEntry
{
    juce::String plugin;
    juce::String raw_state;
};

/** The decoded render request. It holds no Python object, so the engine can
    read it without the interpreter lock; the engine never changes it. */
struct RenderJob
{
    RenderJob() = default;
    RenderJob(const RenderJob&) = delete;
    RenderJob& operator=(const RenderJob&) = delete;
    // Only so the decoder can return it by value; the move is elided in practice.
    RenderJob(RenderJob&&) = default;
    RenderJob& operator=(RenderJob&&) = delete;

    juce::String plugin;
    juce::String raw_state;
    double bpm = kDefaultBpm;
    double sample_rate = kDefaultSampleRate;
    double duration = 4.0;
    juce::String output;
    std::vector<MidiEvent> midi;
    std::vector<FxEntry> fx_chain;
};

/** Puts the events into ascending time order in place: an introsort whose exact
    steps fix the order of equal times (payload order for up to 16 events). It
    compares times with < only, so a NaN time leaves the list partly unsorted
    but every event is kept. Allocates nothing and never throws. */
void sortMidiEvents(std::vector<MidiEvent>& events) noexcept;

} // namespace oxbrook
