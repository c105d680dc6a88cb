#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <memory>
#include <vector>

namespace oxbrook
{

/** The render's effects, in chain order. */
using EffectList = std::vector<std::unique_ptr<juce::AudioPluginInstance>>;

} // namespace oxbrook
