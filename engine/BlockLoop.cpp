#include "BlockLoop.h"

#include "EventSchedule.h"

#include <algorithm>

namespace oxbrook
{

bool renderBlocks(const RenderJob& job, juce::AudioPluginInstance& instrument,
                  const EffectList& effects, RenderPlayHead& playHead,
                  juce::AudioFormatWriter& writer, juce::int64 totalSamples,
                  juce::String& errorText)
{
    // Every plug-in call gets the full 512 samples, also in a shorter last block:
    // the plug-ins were prepared for that size.
    juce::AudioBuffer<float> samples(2, kBlockSize);
    EventSchedule schedule(job.midi, job.sample_rate, totalSamples);
    juce::MidiBuffer instrumentMidi;
    juce::MidiBuffer effectsMidi;

    for (juce::int64 blockStart = 0; blockStart < totalSamples;)
    {
        const auto blockLength =
            static_cast<int>(std::min<juce::int64>(totalSamples - blockStart, kBlockSize));

        samples.clear();
        instrumentMidi.clear();
        schedule.addBlockEvents(instrumentMidi, blockStart, blockLength);
        instrument.processBlock(samples, instrumentMidi);

        // The note events are the instrument's alone; the effects share one buffer,
        // so what one effect leaves there reaches the next within the block.
        effectsMidi.clear();
        for (const auto& effect : effects)
            effect->processBlock(samples, effectsMidi);

        // Advanced before the write, so a failed write leaves it at the block's end.
        playHead.position += blockLength;

        if (!writer.writeFromAudioSampleBuffer(samples, 0, blockLength))
        {
            errorText = "Failed writing audio at sample " + juce::String(blockStart);
            return false;
        }

        blockStart += blockLength;
    }

    return true;
}

} // namespace oxbrook
