#pragma once

// The render engine's interface: the job record and the one entry point.
#include "RenderJob.h"

namespace oxbrook
{

/** Renders `job` into a stereo 24-bit WAV file at `job.output`. Returns false
    with a one-line reason in `errorText` when a step fails. Must be called on
    JUCE's message thread, which plug-in creation needs. Exceptions raised by
    JUCE or a plug-in pass through after the render's objects are released. */
bool renderToWav(const RenderJob& job, juce::String& errorText);

} // namespace oxbrook
