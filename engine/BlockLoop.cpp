#include "BlockLoop.h"

#include "BlockSize.h"
#include "EventSchedule.h"

#include <algorithm>

namespace oxbrook
{
namespace
{

// JUCE's hosting takes one buffer channel for each channel of a plug-in's active
// buses, inputs and outputs alike, so the buffer covers the widest plug-in; a
// plug-in that kept a layout wider than stereo would otherwise be handed
// pointers past the buffer's channels.
int channelsNeeded(const juce::AudioProcessor& instrument, const EffectList& effects)
{
    const auto widest = [](const juce::AudioProcessor& plugin)
    { return std::max(plugin.getTotalNumInputChannels(), plugin.getTotalNumOutputChannels()); };

    auto channels = std::max(2, widest(instrument));
    for (const auto& effect : effects)
        channels = std::max(channels, widest(*effect));
    return channels;
}

// A plug-in that keeps one output channel (one that refuses a stereo output) is
// heard on both sides: JUCE's hosting leaves channel 1 cleared after it, which
// would silence the right channel for every later effect and the file.
void processOnBothSides(juce::AudioProcessor& plugin, juce::AudioBuffer<float>& samples,
                        juce::MidiBuffer& midi)
{
    plugin.processBlock(samples, midi);
    if (plugin.getTotalNumOutputChannels() == 1)
        samples.copyFrom(1, 0, samples, 0, 0, kBlockSize);
}

} // namespace

bool renderBlocks(const RenderJob& job, juce::AudioPluginInstance& instrument,
                  const EffectList& effects, RenderPlayHead& playHead,
                  juce::AudioFormatWriter& writer, juce::int64 totalSamples,
                  juce::String& errorText)
{
    // Every plug-in call gets the full 512 samples, also in a shorter last block:
    // the plug-ins were prepared for that size. Channels 0 and 1 go to the file.
    juce::AudioBuffer<float> samples(channelsNeeded(instrument, effects), kBlockSize);
    // A view of the buffer's first two channels, the file's, however wide it is.
    const juce::AudioBuffer<float> fileChannels(samples.getArrayOfWritePointers(), 2, kBlockSize);
    EventSchedule schedule(job.midi, job.sample_rate, totalSamples);
    juce::MidiBuffer instrumentMidi;
    juce::MidiBuffer effectsMidi;

    for (juce::int64 blockStart = 0; blockStart < totalSamples;)
    {
        const auto blockLength =
            static_cast<int>(std::min<juce::int64>(totalSamples - blockStart, kBlockSize));

        // Also the silence that an instrument with an audio input hears.
        samples.clear();
        instrumentMidi.clear();
        schedule.addBlockEvents(instrumentMidi, blockStart, blockLength);
        processOnBothSides(instrument, samples, instrumentMidi);

        // The note events are the instrument's alone; the effects share one buffer,
        // so what one effect leaves there reaches the next within the block.
        effectsMidi.clear();
        for (const auto& effect : effects)
            processOnBothSides(*effect, samples, effectsMidi);

        // Advanced before the write, so a failed write leaves it at the block's end.
        playHead.position += blockLength;

        if (!writer.writeFromAudioSampleBuffer(fileChannels, 0, blockLength))
        {
            errorText = "Failed writing audio at sample " + juce::String(blockStart);
            return false;
        }

        blockStart += blockLength;
    }

    return true;
}

} // namespace oxbrook
