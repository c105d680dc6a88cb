#pragma once

#include "WholeWriteFileStream.h"

#include <juce_audio_formats/juce_audio_formats.h>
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

/** After the last block: has `writer` rewrite its header and closes `stream`, the
    stream it writes to. Returns false with "Failed writing audio at sample " +
    `writtenSamples` when that rewrite or the close fails. */
bool completeWavFile(juce::AudioFormatWriter& writer, WholeWriteFileStream& stream,
                     juce::int64 writtenSamples, juce::String& errorText);

} // namespace oxbrook
