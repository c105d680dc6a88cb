#include "EventSchedule.h"

#include "SampleIndex.h"

#include <algorithm>

namespace oxbrook
{

EventSchedule::EventSchedule(const std::vector<MidiEvent>& events, double sampleRate,
                             juce::int64 totalSamples)
{
    entries.reserve(events.size());

    for (const auto& event : events)
    {
        const auto index = toSampleIndex(event.time * sampleRate);
        if (index.has_value() && *index >= 0 && *index < totalSamples)
            entries.push_back({*index, &event.message});
    }

    // The list is normally in time order already; a NaN time can leave it partly
    // unsorted. A stable sort keeps list order among events on the same sample.
    const auto byIndex = [](const Entry& a, const Entry& b) { return a.index < b.index; };
    if (!std::is_sorted(entries.begin(), entries.end(), byIndex))
        std::stable_sort(entries.begin(), entries.end(), byIndex);
}

void EventSchedule::addBlockEvents(juce::MidiBuffer& buffer, juce::int64 blockStart,
                                   int blockLength)
{
    const auto blockEnd = blockStart + blockLength;

    for (; next < entries.size() && entries[next].index < blockEnd; ++next)
    {
        const auto& entry = entries[next];
        jassert(entry.index >= blockStart);
        buffer.addEvent(entry.message->getRawData(), entry.message->getRawDataSize(),
                        static_cast<int>(entry.index - blockStart));
    }
}

} // namespace oxbrook
