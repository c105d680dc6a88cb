#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <memory>

namespace oxbrook
{

/** Loads the first plug-in type of the VST3 module at `path` through
    `formatManager` (registering JUCE's VST3 format there once), lays out its
    buses and prepares it at `sampleRate` with blocks of kBlockSize. Returns
    none with the reason in `errorText` on failure; `errorText` is emptied on
    success. Must run on JUCE's message thread. */
std::unique_ptr<juce::AudioPluginInstance> loadPlugin(juce::AudioPluginFormatManager& formatManager,
                                                      const juce::String& path,
                                                      juce::String& errorText, double sampleRate);

} // namespace oxbrook
