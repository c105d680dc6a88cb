#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

namespace oxbrook::bench
{

/** A transport playing since sample 0 in 4/4 at a fixed tempo: the values the
    module's play head reports, so the plug-ins do the same work under it. */
class PlainPlayHead final : public juce::AudioPlayHead
{
public:
    PlainPlayHead(double tempo, double rate) : bpm(tempo), sampleRate(rate) {}

    juce::Optional<PositionInfo> getPosition() const override
    {
        const double seconds = static_cast<double>(position) / sampleRate;

        PositionInfo info;
        info.setTimeInSamples(position);
        info.setTimeInSeconds(seconds);
        info.setPpqPosition((bpm / 60.0) * seconds);
        info.setBpm(bpm);
        info.setTimeSignature(TimeSignature{4, 4});
        info.setIsPlaying(true);
        return info;
    }

    juce::int64 position = 0;

private:
    double bpm;
    double sampleRate;
};

} // namespace oxbrook::bench
