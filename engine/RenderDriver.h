#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

namespace oxbrook
{

/** Hands the bytes that JUCE's memory-block Base64 decoder makes of `stateText`
    to the plug-in. A text without a point decodes to nothing, and the plug-in
    is still called, with size 0. Callers skip an empty text themselves. */
void restoreState(juce::AudioProcessor& plugin, const juce::String& stateText);

/** The render's length: duration x sample rate truncated toward zero, or 0 when
    the product is not finite or does not fit in 64 bits. */
juce::int64 totalSamples(double duration, double sampleRate) noexcept;

} // namespace oxbrook
