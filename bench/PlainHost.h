#pragma once

#include "BenchJob.h"
#include "PlainPlayHead.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <memory>
#include <vector>

namespace oxbrook::bench
{

/** The least a host must do to render a job, written out plainly: the module's
    plug-in loading, bus layouts, preparations and play head, and its block loop
    without the file. What the module spends beyond this is its own cost. */
class PlainHost
{
public:
    static constexpr int blockSize = 512;

    /** Loads and prepares the job's plug-ins; throws std::runtime_error when one
        does not load. */
    explicit PlainHost(const BenchJob& job);
    ~PlainHost();

    PlainHost(const PlainHost&) = delete;
    PlainHost& operator=(const PlainHost&) = delete;

    /** Plays the whole job once. With `capture` (2 channels of the job's length),
        the part of every block that the module would write is copied into it. */
    void play(juce::AudioBuffer<float>* capture);

private:
    const BenchJob& job;
    juce::AudioPluginFormatManager formatManager;
    // Every plug-in points at it, so it outlives them.
    PlainPlayHead playHead;
    std::unique_ptr<juce::AudioPluginInstance> instrument;
    std::vector<std::unique_ptr<juce::AudioPluginInstance>> effects;
};

} // namespace oxbrook::bench
