#include "RenderJob.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>
#include <numeric>
#include <random>

namespace oxbrook
{
namespace
{

constexpr double inf = std::numeric_limits<double>::infinity();
constexpr double nan = std::numeric_limits<double>::quiet_NaN();

// Key, velocity and channel together carry 18 bits of the payload index.
constexpr size_t kIndexableEvents = size_t{1} << 18;

// Events that carry their payload index, so the order can be read back. The key
// alone is the index for lists of up to 128 events.
std::vector<MidiEvent> eventsAt(const std::vector<double>& times)
{
    if (times.size() > kIndexableEvents)
        ADD_FAILURE() << times.size() << " events cannot all carry their index";
    std::vector<MidiEvent> events;
    for (size_t i = 0; i < times.size(); ++i)
        events.push_back(
            {times[i], juce::MidiMessage::noteOn(1 + static_cast<int>((i >> 14) & 15),
                                                 static_cast<int>(i & 127),
                                                 static_cast<juce::uint8>((i >> 7) & 127))});
    return events;
}

std::vector<int> indices(const std::vector<MidiEvent>& events)
{
    std::vector<int> order;
    for (const auto& e : events)
        order.push_back(e.message.getNoteNumber() | e.message.getVelocity() << 7 |
                        (e.message.getChannel() - 1) << 14);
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

bool earlierTime(const MidiEvent& a, const MidiEvent& b)
{
    return a.time < b.time;
}

// Passes when sortMidiEvents leaves the events in the order that std::sort
// leaves them when it compares times alone: libstdc++'s introsort takes the
// same steps, so it is an independent account of where equal times end.
testing::AssertionResult endsAsStdSort(const std::vector<double>& times)
{
    auto ours = eventsAt(times);
    sortMidiEvents(ours);
    auto reference = eventsAt(times);
    std::sort(reference.begin(), reference.end(), earlierTime);

    const auto got = indices(ours), expected = indices(reference);
    const auto [g, e] = std::mismatch(got.begin(), got.end(), expected.begin(), expected.end());
    if (g == got.end() && e == expected.end())
        return testing::AssertionSuccess();
    return testing::AssertionFailure()
           << "first difference at position " << (g - got.begin()) << " of " << times.size()
           << ": event " << (g == got.end() ? -1 : *g) << " where std::sort has event "
           << (e == expected.end() ? -1 : *e);
}

// Inputs in which most events share their time with many others.
struct TieShape
{
    const char* name;
    std::function<double(size_t i, size_t n, std::mt19937& random)> time;
};

double pick(std::initializer_list<double> pool, std::mt19937& random)
{
    std::uniform_int_distribution<size_t> index(0, pool.size() - 1);
    return pool.begin()[index(random)];
}

TEST(SortMidiEvents, equalTimesEndAsStdSortLeavesThem)
{
    const TieShape shapes[] = {
        {"one time", [](size_t, size_t, std::mt19937&) { return 2.0; }},
        {"signed zeros",
         [](size_t, size_t, std::mt19937& r) {
             return pick({0.0, -0.0}, r);
         }},
        {"two times",
         [](size_t, size_t, std::mt19937& r) {
             return pick({0.5, 0.0}, r);
         }},
        {"seven times",
         [](size_t, size_t, std::mt19937& r) {
             return pick({inf, 0.5, -1.0, 0.0, -inf, 0.25, -0.0}, r);
         }},
        {"descending steps",
         [](size_t i, size_t n, std::mt19937&) { return static_cast<double>((n - i) / 4); }},
        // Large organ pipes also send ranges into the heap stage.
        {"organ pipe steps", [](size_t i, size_t n, std::mt19937&)
         { return static_cast<double>(std::min(i, n - i) / 4); }},
    };

    std::vector<size_t> lengths(301);
    std::iota(lengths.begin(), lengths.end(), size_t{0});
    lengths.insert(lengths.end(), {511, 512, 1000, 4097, 20000}); // 20000 needs the channel bits

    std::mt19937 random(17);
    for (const auto& shape : shapes)
        for (size_t n : lengths)
        {
            std::vector<double> times(n);
            for (size_t i = 0; i < n; ++i)
                times[i] = shape.time(i, n, random);
            const auto same = endsAsStdSort(times);
            EXPECT_TRUE(same) << shape.name << ", " << n << " events";
            if (!same)
                break; // the shortest failing length of a shape is the one to read
        }
}

// McIlroy's "killer adversary" run against std::sort: every element starts as
// "gas", above all others; when two gas elements meet, one freezes to the next
// solid value, chosen so that the pivot candidate stays small. Returns the
// times it ends up assigning, which drive the partitions into their worst case.
std::vector<double> adversaryTimes(size_t n)
{
    const size_t gas = n;
    std::vector<size_t> value(n, gas);
    size_t nextSolid = 0, candidate = 0;

    std::vector<size_t> items(n);
    std::iota(items.begin(), items.end(), size_t{0});
    std::sort(items.begin(), items.end(),
              [&](size_t x, size_t y)
              {
                  if (value[x] == gas && value[y] == gas)
                      value[x == candidate ? x : y] = nextSolid++;
                  if (value[x] == gas)
                      candidate = x;
                  else if (value[y] == gas)
                      candidate = y;
                  return value[x] < value[y];
              });
    return {value.begin(), value.end()};
}

// Of std::sort's stages only the heap stage compares an element of the list
// with the value it is sifting, held outside the list as the second operand.
bool stdSortReachesHeapStage(const std::vector<double>& times)
{
    auto events = eventsAt(times);
    const MidiEvent *first = events.data(), *last = first + events.size();
    bool reached = false;
    std::sort(events.begin(), events.end(),
              [&](const MidiEvent& a, const MidiEvent& b)
              {
                  reached |= std::less<const MidiEvent*>{}(&b, first) ||
                             !std::less<const MidiEvent*>{}(&b, last);
                  return a.time < b.time;
              });
    return reached;
}

TEST(SortMidiEvents, inputsThatExhaustTheDepthBudgetEndAsStdSortLeavesThem)
{
    for (size_t n : {64u, 100u, 257u, 1000u, 4097u, 20000u})
    {
        const auto adversary = adversaryTimes(n);
        // Halved, the adversary's times fall into pairs of equal times that
        // still defeat the pivot, so ties reach the heap stage too.
        auto halved = adversary;
        for (auto& t : halved)
            t = std::floor(t / 2);

        const std::pair<const char*, const std::vector<double>*> inputs[] = {
            {"adversary", &adversary}, {"halved", &halved}};
        for (const auto& [name, times] : inputs)
        {
            ASSERT_TRUE(stdSortReachesHeapStage(*times)) << name << ", " << n << " events";
            EXPECT_TRUE(endsAsStdSort(*times)) << name << ", " << n << " events";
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
