#include "RenderJob.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <random>

namespace oxbrook
{
namespace
{

constexpr double inf = std::numeric_limits<double>::infinity();
constexpr double nan = std::numeric_limits<double>::quiet_NaN();

// Events whose key number is their payload index, so the order can be read back.
std::vector<MidiEvent> eventsAt(const std::vector<double>& times)
{
    std::vector<MidiEvent> events;
    for (size_t i = 0; i < times.size(); ++i)
        events.push_back(
            {times[i], juce::MidiMessage::noteOn(1, static_cast<int>(i), juce::uint8{100})});
    return events;
}

std::vector<int> indices(const std::vector<MidiEvent>& events)
{
    std::vector<int> order;
    for (const auto& e : events)
        order.push_back(e.message.getNoteNumber());
    return order;
}

std::vector<int> sortedIndices(const std::vector<double>& times)
{
    auto events = eventsAt(times);
    sortMidiEvents(events);
    return indices(events);
}

struct SortCase
{
    const char* name;
    std::vector<double> times;
    std::vector<int> expected;
};

class SortOrder : public testing::TestWithParam<SortCase>
{
};

TEST_P(SortOrder, leavesTheOrderOfTheSteps)
{
    EXPECT_EQ(sortedIndices(GetParam().times), GetParam().expected);
}

std::vector<int> identity(int n)
{
    std::vector<int> v(static_cast<size_t>(n));
    for (int i = 0; i < n; ++i)
        v[static_cast<size_t>(i)] = i;
    return v;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SortOrder,
    testing::Values(SortCase{"empty", {}, {}}, SortCase{"one", {3.0}, {0}},
                    SortCase{"equalTimesKeepPayloadOrder", {1.0, 0.5, 1.0}, {1, 0, 2}},
                    SortCase{"sixteenEqualTimes", std::vector<double>(16, 2.0), identity(16)},
                    SortCase{"seventeenEqualTimes",
                             std::vector<double>(17, 2.0),
                             {8, 16, 15, 14, 13, 12, 11, 10, 9, 0, 7, 6, 5, 4, 3, 2, 1}},
                    SortCase{"eighteenEqualTimes",
                             std::vector<double>(18, 2.0),
                             {9, 17, 16, 15, 14, 13, 12, 11, 10, 0, 8, 7, 6, 5, 4, 3, 2, 1}},
                    SortCase{"negativeBeforeZero", {0.0, -1.0}, {1, 0}},
                    SortCase{"infinitiesAtTheEnds", {inf, 5.0, -inf, -1e300}, {2, 3, 1, 0}},
                    SortCase{"negativeZeroEqualsZero", {0.0, -0.0, 0.0, -0.0}, {0, 1, 2, 3}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(SortMidiEvents, longListsEndAscending)
{
    std::mt19937 random(7);
    std::uniform_real_distribution<double> time(-10.0, 10.0);
    for (size_t n : {17u, 100u, 1000u, 20000u})
    {
        std::vector<double> times(n);
        for (auto& t : times)
            t = std::floor(time(random) * 4.0) / 4.0; // many equal times
        auto events = eventsAt(times);
        sortMidiEvents(events);
        EXPECT_TRUE(std::is_sorted(events.begin(), events.end(),
                                   [](const auto& a, const auto& b) { return a.time < b.time; }))
            << n;
    }
}

TEST(SortMidiEvents, inputsThatDefeatThePivotStillSort)
{
    // Organ-pipe and descending inputs drive the partition to its depth limit
    // and into the heap sort.
    for (int n : {64, 1000, 4097})
    {
        std::vector<double> pipe, descending;
        for (int i = 0; i < n; ++i)
        {
            pipe.push_back(i < n / 2 ? i : n - i);
            descending.push_back(n - i);
        }
        for (const auto& times : {pipe, descending})
        {
            auto events = eventsAt(times);
            sortMidiEvents(events);
            auto sorted = times;
            std::sort(sorted.begin(), sorted.end());
            for (size_t i = 0; i < sorted.size(); ++i)
                ASSERT_EQ(events[i].time, sorted[i]);
        }
    }
}

TEST(SortMidiEvents, nanTimesKeepEveryEvent)
{
    std::mt19937 random(11);
    std::uniform_int_distribution<int> pick(0, 9);
    for (size_t n : {5u, 17u, 64u, 3000u})
    {
        for (int round = 0; round < 20; ++round)
        {
            std::vector<double> times(n);
            for (auto& t : times)
                t = pick(random) == 0 ? nan : pick(random) * 0.5;
            auto events = eventsAt(times);
            sortMidiEvents(events);
            // Keys are indices mod 128; compare multisets of (time bits, key).
            std::vector<std::pair<int, int>> before, after;
            for (size_t i = 0; i < n; ++i)
                before.emplace_back(std::isnan(times[i]) ? -1 : static_cast<int>(times[i] * 2),
                                    static_cast<int>(i % 128));
            for (const auto& e : events)
                after.emplace_back(std::isnan(e.time) ? -1 : static_cast<int>(e.time * 2),
                                   e.message.getNoteNumber());
            std::sort(before.begin(), before.end());
            std::sort(after.begin(), after.end());
            ASSERT_EQ(before, after) << n;
        }
    }
}

TEST(SortMidiEvents, messagesTravelWithTheirTimes)
{
    std::vector<MidiEvent> events{{1.0, juce::MidiMessage::noteOff(1, 60, juce::uint8{10})},
                                  {0.5, juce::MidiMessage::noteOn(1, 61, juce::uint8{20})}};
    sortMidiEvents(events);
    EXPECT_EQ(events[0].time, 0.5);
    EXPECT_TRUE(events[0].message.isNoteOn());
    EXPECT_EQ(events[0].message.getNoteNumber(), 61);
    EXPECT_TRUE(events[1].message.isNoteOff());
    EXPECT_EQ(events[1].message.getVelocity(), 10);
}

TEST(RenderJob, startsWithTheDefaults)
{
    const RenderJob job;
    EXPECT_EQ(job.bpm, 120.0);
    EXPECT_EQ(job.sample_rate, 44100.0);
    EXPECT_TRUE(job.plugin.isEmpty());
    EXPECT_TRUE(job.raw_state.isEmpty());
    EXPECT_TRUE(job.output.isEmpty());
    EXPECT_TRUE(job.midi.empty());
    EXPECT_TRUE(job.fx_chain.empty());
}

} // namespace
} // namespace oxbrook
