// The block loop: which events reach which block and offset, what the effects
// receive, and the play head every plug-in sees.

#include "BlockLoop.h"
#include "PluginLoader.h"
#include "RenderTestSupport.h"
#include "WavFile.h"

#include <gtest/gtest.h>
#include <limits>

namespace oxbrook::test
{
namespace
{

using test::PrintTo;

constexpr double inf = std::numeric_limits<double>::infinity();
constexpr double nan = std::numeric_limits<double>::quiet_NaN();

struct TimingCase
{
    const char* name;
    double sampleRate;
    double duration;
    std::vector<MidiEvent> events; // in list order, as the job holds them
    std::vector<Delivery> expected;
};

class EventTimingTest : public testing::TestWithParam<TimingCase>
{
};

TEST_P(EventTimingTest, DeliveredAtTheirSampleInListOrder)
{
    const auto& c = GetParam();
    const ScratchFolder folder;
    const ProbeReports reports;
    auto job = probeJob(folder.file("out.wav"), c.sampleRate, c.duration);
    job.midi = c.events;
    const auto outcome = renderJob(job);
    ASSERT_TRUE(outcome.result) << outcome.errorText;

    const auto instances = preparedInstances(reports);
    ASSERT_EQ(instances.size(), 1u);
    EXPECT_EQ(deliveries(instances[0]), c.expected);
}

const auto on60 = "90 3c 64";
const auto on61 = "90 3d 64";
const auto on62 = "90 3e 64";
const auto off60 = "80 3c 00";

INSTANTIATE_TEST_SUITE_P(
    Events, EventTimingTest,
    testing::Values(
        TimingCase{"AtZero", 44100.0, 0.1, {noteOn(0.0, 60)}, {{0, 0, on60}}},
        // 1.0007 x 1000 = 1000.7: sample 1000, the second block's offset 488.
        TimingCase{"FractionalProduct", 1000.0, 2.0, {noteOn(1.0007, 60)}, {{1, 488, on60}}},
        // -0.00001 x 44100 = -0.441 truncates to sample 0.
        TimingCase{"JustBeforeZero", 44100.0, 0.1, {noteOn(-0.00001, 60)}, {{0, 0, on60}}},
        TimingCase{"BlockEdges",
                   1000.0,
                   2.0,
                   {noteOn(0.511, 60), noteOn(0.512, 61), noteOn(1.0235, 62)},
                   {{0, 511, on60}, {1, 0, on61}, {1, 511, on62}}},
        // 600 samples: the last block covers 512 to 1023, but only 512 to 599 count.
        TimingCase{"NeverDelivered",
                   1000.0,
                   0.6,
                   {noteOn(-inf, 60), noteOn(-1.0, 60), noteOn(-0.0011, 60), noteOn(0.5995, 61),
                    noteOn(0.6, 60), noteOn(0.7, 60), noteOn(1e300, 60), noteOn(inf, 60),
                    noteOn(nan, 60)},
                   {{1, 87, on61}}},
        TimingCase{"SameTimeInListOrder",
                   1000.0,
                   0.6,
                   {noteOff(0.25, 60), noteOn(0.25, 60), noteOn(0.25, 61)},
                   {{0, 250, off60}, {0, 250, on60}, {0, 250, on61}}},
        // A NaN time can leave the list partly unsorted; each event still lands on
        // its own sample, and events on one sample keep list order.
        TimingCase{
            "UnsortedAroundNaN",
            1000.0,
            0.6,
            {noteOn(0.3, 62), noteOn(nan, 60), noteOn(0.1, 60), noteOn(0.1, 61), noteOn(0.0, 62)},
            {{0, 0, on62}, {0, 100, on60}, {0, 100, on61}, {0, 300, on62}}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(BlockLoop, EffectsShareTheirOwnMidiBufferWithinABlock)
{
    const ScratchFolder folder;
    const ProbeReports reports;
    auto job = probeJob(folder.file("out.wav"), 1000.0, 1.2);
    // The instrument's own output events stay with it.
    job.raw_state = probeStateText("emit=5:60");
    job.midi = {noteOn(0.0, 62)};
    job.fx_chain = {probeEffect("ProbeGain", "emit=3:61"), probeEffect("ProbeGain")};
    ASSERT_TRUE(renderJob(job).result);

    const auto instances = preparedInstances(reports);
    ASSERT_EQ(instances.size(), 3u);
    EXPECT_EQ(deliveries(instances[2]), (std::vector<Delivery>{{0, 0, on62}}));
    // The first effect starts every block with an empty buffer; what it adds is
    // what the second receives.
    EXPECT_EQ(deliveries(instances[0]), std::vector<Delivery>{});
    EXPECT_EQ(deliveries(instances[1]),
              (std::vector<Delivery>{{0, 3, on61}, {1, 3, on61}, {2, 3, on61}}));
}

TEST(BlockLoop, EveryPluginSeesTheBlockStartOnThePlayHead)
{
    const ScratchFolder folder;
    const ProbeReports reports;
    auto job = probeJob(folder.file("out.wav"), 48000.0, 1300.0 / 48000.0);
    job.bpm = 90.0;
    job.fx_chain = {probeEffect("ProbeGain"), probeEffect("ProbeMono")};
    ASSERT_TRUE(renderJob(job).result);

    const auto instances = preparedInstances(reports);
    ASSERT_EQ(instances.size(), 3u);
    for (const auto& instance : instances)
    {
        std::vector<int> starts;
        for (const auto* process : instance.callsNamed("process"))
        {
            const auto& position = process->fields["position"];
            ASSERT_TRUE(position.isObject()) << instance.plugin << ": no play head";
            starts.push_back(static_cast<int>(position["samples"]));
            EXPECT_EQ(reportDouble(position["bpm"]), 90.0);
            EXPECT_TRUE(static_cast<bool>(position["playing"]));
        }
        EXPECT_EQ(starts, (std::vector<int>{0, 512, 1024})) << instance.plugin;
    }
}

// --- plug-ins that are not stereo ---------------------------------------------------

struct WidthCase
{
    const char* name;
    const char* instrument;
    std::string instrumentState;
    std::vector<std::pair<const char*, std::string>> effects; // probe name, state
    int left;                                                 // every frame's value
    int right;
};

class ChannelWidthTest : public testing::TestWithParam<WidthCase>
{
};

TEST_P(ChannelWidthTest, TheFileGetsTheFirstTwoChannels)
{
    const auto& c = GetParam();
    const ScratchFolder folder;
    const ProbeReports reports;
    auto job = probeJob(folder.file("out.wav"), 1000.0, 0.6);
    job.plugin = probePath(c.instrument);
    if (!c.instrumentState.empty())
        job.raw_state = probeStateText(c.instrumentState);
    for (const auto& [name, state] : c.effects)
        job.fx_chain.push_back(probeEffect(name, state));

    const auto outcome = renderJob(job);
    ASSERT_TRUE(outcome.result) << outcome.errorText;

    const auto wav = readWav(folder.file("out.wav"));
    ASSERT_EQ(wav.faults, std::vector<std::string>{});
    ASSERT_EQ(wav.frames(), 600);
    for (juce::int64 frame = 0; frame < wav.frames(); ++frame)
    {
        ASSERT_EQ(wav.sample(frame, 0), c.left) << "frame " << frame;
        ASSERT_EQ(wav.sample(frame, 1), c.right) << "frame " << frame;
    }

    // The wide probe really ran with its four channels.
    for (const auto& instance : preparedInstances(reports))
    {
        if (instance.plugin != "ProbeQuad")
            continue;
        for (const auto* process : instance.callsNamed("process"))
            EXPECT_EQ(static_cast<int>(process->fields["channels"]), 4);
    }
}

// Each channel i of the quad probe is filled with (i + 1) / 8; in 24 bits,
// 1/8 is 1048576, 1/4 is 2097152 and 1/2 is 4194304.
const std::string fillQuad = "fill=0.125,0.25,0.375,0.5";
const std::string fillTwo = "fill=0.25,0.5";

INSTANTIATE_TEST_SUITE_P(
    Layouts, ChannelWidthTest,
    testing::Values(
        WidthCase{"QuadInstrument", "ProbeQuad", fillQuad, {}, 1048576, 2097152},
        WidthCase{"QuadInstrumentIntoStereoEffect",
                  "ProbeQuad",
                  fillQuad,
                  {{"ProbeGain", "gain=2"}},
                  2097152,
                  4194304},
        WidthCase{"QuadEffect", "ProbeSynth", {}, {{"ProbeQuad", fillQuad}}, 1048576, 2097152},
        WidthCase{"QuadEffectIntoStereoEffect",
                  "ProbeSynth",
                  {},
                  {{"ProbeQuad", fillQuad}, {"ProbeGain", "gain=2"}},
                  2097152,
                  4194304},
        // A mono instrument is heard on both sides, by the file and the effects.
        WidthCase{"MonoInstrument", "ProbeSplit", "add=0.25", {}, 2097152, 2097152},
        WidthCase{"MonoInstrumentIntoStereoEffect",
                  "ProbeSplit",
                  "add=0.25",
                  {{"ProbeGain", "gain=0.5"}},
                  1048576,
                  1048576},
        // A mono effect hears the left channel (1/4, not the right's 1/2) and is
        // heard on both sides, by the file and the effects after it.
        WidthCase{"StereoSourceOfTwoValues", "ProbeSynth", fillTwo, {}, 2097152, 4194304},
        WidthCase{
            "MonoEffect", "ProbeSynth", fillTwo, {{"ProbeMonoOnly", "gain=0.5"}}, 1048576, 1048576},
        WidthCase{"MonoEffectIntoStereoEffect",
                  "ProbeSynth",
                  fillTwo,
                  {{"ProbeMonoOnly", "gain=0.5"}, {"ProbeGain", "gain=2"}},
                  2097152,
                  2097152}),
    [](const auto& info) { return std::string(info.param.name); });

/** A writer that records, for each block it is given, the block's length and
    where the play head stood, and refuses the block numbered `failingWrite`. */
class RecordingWriter final : public juce::AudioFormatWriter
{
public:
    struct Write
    {
        int samples;
        juce::int64 playHeadPosition;

        bool operator==(const Write&) const = default;
    };

    RecordingWriter(const RenderPlayHead& head, int failingWriteIndex)
        : AudioFormatWriter(nullptr, "Recording", 44100.0, 2u, 24u), playHead(head),
          failingWrite(failingWriteIndex)
    {
    }

    bool write(const int**, int numSamples) override
    {
        writes.push_back({numSamples, playHead.position});
        return static_cast<int>(writes.size()) - 1 != failingWrite;
    }

    std::vector<Write> writes;

private:
    const RenderPlayHead& playHead;
    int failingWrite;
};

void PrintTo(const RecordingWriter::Write& w, std::ostream* out)
{
    *out << "{" << w.samples << " samples, play head at " << w.playHeadPosition << "}";
}

struct LoopCase
{
    const char* name;
    juce::int64 totalSamples;
    int failingWrite; // -1: none
    std::vector<RecordingWriter::Write> writes;
    juce::String errorText;
};

class BlockLoopWriteTest : public testing::TestWithParam<LoopCase>
{
};

TEST_P(BlockLoopWriteTest, AdvancesThePlayHeadThenWritesTheBlocksLength)
{
    const auto& c = GetParam();
    const ProbeReports reports;
    RenderJob job;
    {
        juce::AudioPluginFormatManager formatManager;
        juce::String errorText;
        const auto instrument =
            loadPlugin(formatManager, probePath("ProbeSynth"), errorText, job.sample_rate);
        ASSERT_NE(instrument, nullptr) << errorText;
        RenderPlayHead playHead(job.bpm, job.sample_rate);
        RecordingWriter writer(playHead, c.failingWrite);

        EXPECT_EQ(renderBlocks(job, *instrument, {}, playHead, writer, c.totalSamples, errorText),
                  c.errorText.isEmpty());
        EXPECT_EQ(errorText, c.errorText);
        EXPECT_EQ(writer.writes, c.writes);
        // After the last block, or the failing one, the play head stands at its end.
        EXPECT_EQ(playHead.position, c.writes.empty() ? 0 : c.writes.back().playHeadPosition);
    }
    const auto instances = preparedInstances(reports);
    ASSERT_EQ(instances.size(), 1u);
    EXPECT_EQ(instances[0].callsNamed("process").size(), c.writes.size());
}

INSTANTIATE_TEST_SUITE_P(
    Lengths, BlockLoopWriteTest,
    testing::Values(
        LoopCase{"NoSamples", 0, -1, {}, {}}, LoopCase{"NegativeLength", -5, -1, {}, {}},
        LoopCase{"OneSample", 1, -1, {{1, 1}}, {}}, LoopCase{"OneBlock", 512, -1, {{512, 512}}, {}},
        LoopCase{"OneBlockAndOneSample", 513, -1, {{512, 512}, {1, 513}}, {}},
        LoopCase{"SecondWriteFails",
                 513,
                 1,
                 {{512, 512}, {1, 513}},
                 "Failed writing audio at sample 512"},
        LoopCase{"FirstWriteFails", 1300, 0, {{512, 512}}, "Failed writing audio at sample 0"}),
    [](const auto& info) { return std::string(info.param.name); });

} // namespace
} // namespace oxbrook::test
