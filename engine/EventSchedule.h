#pragma once

#include "RenderJob.h"

#include <vector>

namespace oxbrook
{

/** The job's note events in delivery order. Each event's sample index is
    computed once; events that can never be delivered (not finite, before sample
    0, at the end or later) are dropped, and the rest are ordered by index,
    keeping list order within a sample, so that blocks are filled by a cursor
    instead of a scan of the whole list. */
class EventSchedule
{
public:
    EventSchedule(const std::vector<MidiEvent>& events, double sampleRate,
                  juce::int64 totalSamples);

    /** Adds the events of [blockStart, blockStart + blockLength) at their offsets
        within the block. Blocks must be asked for in order, without gaps. */
    void addBlockEvents(juce::MidiBuffer& buffer, juce::int64 blockStart, int blockLength);

private:
    struct Entry
    {
        juce::int64 index;
        const juce::MidiMessage* message;
    };

    std::vector<Entry> entries;
    size_t next = 0;
};

} // namespace oxbrook
