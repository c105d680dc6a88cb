/*
 * Hosts a BenchJob with VST3 plug-ins. The constructor loads the instrument and every effect,
 * prepares them at the job's rate and the fixed block size, restores their saved states and points
 * them all at one shared play head. play then runs the block loop, and the destructor frees the
 * effects before the instrument. The host keeps only a reference to the job, so the job must
 * outlive it. Each effect is prepared twice, once while loading and again with its stereo input,
 * before its state is restored.
 */
#include "PlainHost.h"

#include <algorithm>
#include <stdexcept>

namespace oxbrook::bench
{
namespace
{

std::unique_ptr<juce::AudioPluginInstance> load(juce::AudioPluginFormatManager& formatManager,
                                                const juce::String& path, double sampleRate)
{
    juce::OwnedArray<juce::PluginDescription> types;
    // Only the first registered format is asked, which is the VST3 format the constructor adds,
    // and only the first type found is created.
    formatManager.getFormats()[0]->findAllTypesForFile(types, path);
    if (types.isEmpty())
        throw std::runtime_error("no plug-in in " + path.toStdString());

    juce::String error;
    auto plugin =
        formatManager.createPluginInstance(*types[0], sampleRate, PlainHost::blockSize, error);
    if (plugin == nullptr)
        throw std::runtime_error(path.toStdString() + ": " + error.toStdString());

    // As loaded for any role: its own main input, a stereo output, nothing else.
    if (plugin->getTotalNumOutputChannels() != 2)
        plugin->setChannelLayoutOfBus(false, 0, juce::AudioChannelSet::stereo());
    plugin->disableNonMainBuses();
    plugin->setRateAndBufferSizeDetails(sampleRate, PlainHost::blockSize);
    plugin->prepareToPlay(sampleRate, PlainHost::blockSize);
    return plugin;
}

// An effect then gets its stereo input back and is prepared a second time; the
// instance must be inactive for JUCE to pass the new layout on.
void prepareAsEffect(juce::AudioPluginInstance& effect, double sampleRate)
{
    effect.releaseResources();
    if (effect.getTotalNumInputChannels() != 2)
        effect.setChannelLayoutOfBus(true, 0, juce::AudioChannelSet::stereo());
    // When the stereo input was refused and the main input bus still has no channels, its default
    // layout is taken instead, so the effect keeps an input.
    if (effect.getBusCount(true) > 0 && effect.getMainBusNumInputChannels() == 0)
        effect.setChannelLayoutOfBus(true, 0, effect.getBus(true, 0)->getDefaultLayout());
    if (effect.getTotalNumOutputChannels() != 2)
        effect.setChannelLayoutOfBus(false, 0, juce::AudioChannelSet::stereo());
    effect.disableNonMainBuses();
    effect.setRateAndBufferSizeDetails(sampleRate, PlainHost::blockSize);
    effect.prepareToPlay(sampleRate, PlainHost::blockSize);
}

// As the module does: a plug-in with one output channel is heard on both sides.
void process(juce::AudioProcessor& plugin, juce::AudioBuffer<float>& samples,
             juce::MidiBuffer& midi)
{
    plugin.processBlock(samples, midi);
    if (plugin.getTotalNumOutputChannels() == 1)
        samples.copyFrom(1, 0, samples, 0, 0, PlainHost::blockSize);
}

void restoreState(juce::AudioProcessor& plugin, const juce::String& stateText)
{
    // Without a saved state the plug-in keeps its defaults; otherwise the text is decoded from
    // base64 and the bytes are handed over whole.
    if (stateText.isEmpty())
        return;
    juce::MemoryBlock state;
    state.fromBase64Encoding(stateText);
    plugin.setStateInformation(state.getData(), static_cast<int>(state.getSize()));
}

} // namespace

PlainHost::PlainHost(const BenchJob& benchJob)
    : job(benchJob), playHead(benchJob.bpm, benchJob.sampleRate)
{
    formatManager.addFormat(std::make_unique<juce::VST3PluginFormat>());

    instrument = load(formatManager, job.instrument.path, job.sampleRate);
    restoreState(*instrument, job.instrument.rawState);
    instrument->setPlayHead(&playHead);

    for (const auto& entry : job.effects)
    {
        auto& effect = *effects.emplace_back(load(formatManager, entry.path, job.sampleRate));
        prepareAsEffect(effect, job.sampleRate);
        restoreState(effect, entry.rawState);
        effect.setPlayHead(&playHead);
    }
}

PlainHost::~PlainHost()
{
    // The module's teardown order: effects first to last, then the instrument.
    for (auto& effect : effects)
        effect.reset();
    instrument.reset();
}

void PlainHost::play(juce::AudioBuffer<float>* capture)
{
    juce::AudioBuffer<float> samples(2, blockSize);
    juce::MidiBuffer instrumentMidi;
    juce::MidiBuffer effectsMidi;
    auto nextEvent = job.events.begin();

    // With 1000 samples the blocks are 512 and 488 long, yet each plug-in call below still gets
    // the full 512-sample buffer.
    for (juce::int64 blockStart = 0; blockStart < job.totalSamples; blockStart += blockSize)
    {
        const auto blockLength =
            static_cast<int>(std::min<juce::int64>(job.totalSamples - blockStart, blockSize));

        samples.clear();
        instrumentMidi.clear();
        // The events are sorted and lie inside the render, so a cursor that only moves forward
        // takes each one in the block holding it, at its offset from the block's start.
        for (; nextEvent != job.events.end() && nextEvent->sample < blockStart + blockLength;
             ++nextEvent)
            instrumentMidi.addEvent(nextEvent->message,
                                    static_cast<int>(nextEvent->sample - blockStart));
        process(*instrument, samples, instrumentMidi);

        effectsMidi.clear();
        for (auto& effect : effects)
            process(*effect, samples, effectsMidi);

        // Advanced after the plug-ins run, so during a block they see the position of its first
        // sample.
        playHead.position += blockLength;

        if (capture != nullptr)
            for (int channel = 0; channel < 2; ++channel)
                capture->copyFrom(channel, static_cast<int>(blockStart), samples, channel, 0,
                                  blockLength);
    }
}

} // namespace oxbrook::bench
