#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

namespace oxbrook
{

/** The transport every plug-in of a render sees: playing since sample 0 at the
    job's tempo, in 4/4, never stopping, looping or recording. The block loop
    moves `position`; plug-ins cannot (the transport calls are the base's no-ops). */
class RenderPlayHead final : public juce::AudioPlayHead
{
public:
    RenderPlayHead(double tempo, double rate) noexcept : bpm(tempo), sampleRate(rate) {}

    juce::Optional<PositionInfo> getPosition() const override;

    const double bpm;
    const double sampleRate;
    juce::int64 position = 0;
};

} // namespace oxbrook
