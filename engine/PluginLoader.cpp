#include "PluginLoader.h"

#include "BlockSize.h"
#include "TruncatedModule.h"

namespace oxbrook
{
namespace
{

// Registers JUCE's VST3 format once per manager: a format already registered
// under the same name keeps its place and the new one is dropped.
void registerVst3Format(juce::AudioPluginFormatManager& formatManager)
{
    auto format = std::make_unique<juce::VST3PluginFormat>();
    for (auto* registered : formatManager.getFormats())
        if (registered->getName() == format->getName())
            return;
    formatManager.addFormat(std::move(format));
}

juce::OwnedArray<juce::PluginDescription> findTypes(juce::AudioPluginFormatManager& formatManager,
                                                    const juce::String& path)
{
    juce::OwnedArray<juce::PluginDescription> found;
    // Listing or creating a type loads the module, which a truncated one survives
    // only until the process touches its missing part: it counts as no plug-in.
    if (isTruncatedModule(path))
        return found;

    for (auto* format : formatManager.getFormats())
    {
        juce::OwnedArray<juce::PluginDescription> listed;
        format->findAllTypesForFile(listed, path);
        if (!listed.isEmpty())
        {
            found.addCopiesOf(listed);
            break;
        }
    }
    return found;
}

// The host takes two channels out of a plug-in. Its main input keeps the
// plug-in's own layout: JUCE hands a plug-in an input bus that was turned off
// as null channel pointers, which some plug-ins read anyway; a kept input gets
// the block's cleared samples instead. Totals over all buses decide, not the
// main bus; a refusal leaves the layout.
void layOutBuses(juce::AudioProcessor& plugin)
{
    if (plugin.getTotalNumOutputChannels() != 2)
        plugin.setChannelLayoutOfBus(false, 0, juce::AudioChannelSet::stereo());
    plugin.disableNonMainBuses();
}

} // namespace

std::unique_ptr<juce::AudioPluginInstance> loadPlugin(juce::AudioPluginFormatManager& formatManager,
                                                      const juce::String& path,
                                                      juce::String& errorText, double sampleRate)
{
    registerVst3Format(formatManager);

    const auto types = findTypes(formatManager, path);
    if (types.isEmpty())
    {
        errorText = "No plugin found at: " + path;
        return nullptr;
    }

    // Further types of the same module are ignored. On the message thread the
    // instance is created synchronously inside this call.
    auto instance =
        formatManager.createPluginInstance(*types[0], sampleRate, kBlockSize, errorText);
    if (instance == nullptr)
        return nullptr;

    layOutBuses(*instance);
    instance->setRateAndBufferSizeDetails(sampleRate, kBlockSize);
    instance->prepareToPlay(sampleRate, kBlockSize);
    return instance;
}

} // namespace oxbrook
