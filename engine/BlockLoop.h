#pragma once

#include "EffectList.h"
#include "RenderJob.h"
#include "RenderPlayHead.h"

#include <juce_audio_formats/juce_audio_formats.h>
#include <juce_audio_processors/juce_audio_processors.h>

namespace oxbrook
{

/** Plays the job's events through the instrument and the effects block by
    block, advancing the play head and appending each block to `writer`.
    Returns false with "Failed writing audio at sample N" when a write fails. */
bool renderBlocks(const RenderJob& job, juce::AudioPluginInstance& instrument,
                  const EffectList& effects, RenderPlayHead& playHead,
                  juce::AudioFormatWriter& writer, juce::int64 totalSamples,
                  juce::String& errorText);

} // namespace oxbrook
