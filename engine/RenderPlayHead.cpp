#include "RenderPlayHead.h"

namespace oxbrook
{

juce::Optional<juce::AudioPlayHead::PositionInfo> RenderPlayHead::getPosition() const
{
    const double seconds = static_cast<double>(position) / sampleRate;
    // This order of operations is part of the result: other groupings differ in
    // the last bit for many positions.
    const double quarterNotes = (bpm / 60.0) * seconds;

    PositionInfo info;
    info.setTimeInSamples(position);
    info.setTimeInSeconds(seconds);
    info.setPpqPosition(quarterNotes);
    info.setBpm(bpm);
    info.setTimeSignature(TimeSignature{4, 4});
    info.setIsPlaying(true);
    return info;
}

} // namespace oxbrook
