// The render driver: the file it writes, the plug-ins it loads and prepares,
// the states it restores, every way out and what each leaves on disk.

#include "RenderDriver.h"
#include "RenderEngine.h"
#include "RenderTestSupport.h"
#include "ScopedMount.h"
#include "ScopedWorkingDirectory.h"
#include "WavFile.h"

#include <cerrno>
#include <cmath>
#include <cstring>
#include <fcntl.h>
#include <functional>
#include <gtest/gtest.h>
#include <limits>
#include <sys/mman.h>
#include <unistd.h>

namespace oxbrook::test
{
namespace
{

using test::PrintTo;

// These non-finite values feed the totalSamples and file-length cases where the product is not a
// finite number.
constexpr double inf = std::numeric_limits<double>::infinity();
constexpr double nan = std::numeric_limits<double>::quiet_NaN();

std::string hexOf(const std::string& bytes)
{
    // A group size of 0 puts no separators between the bytes, so the text can be compared whole
    // against a probe's "hex" field.
    return juce::String::toHexString(bytes.data(), static_cast<int>(bytes.size()), 0).toStdString();
}

std::vector<std::string> faultsOf(const WavFile& wav)
{
    // Counting trailing bytes as a fault lets one comparison with an empty list catch both a
    // malformed file and leftover bytes.
    auto faults = wav.faults;
    if (wav.trailingBytes != 0)
        faults.push_back(std::to_string(wav.trailingBytes) + " bytes after the RIFF chunk");
    return faults;
}

// --- totalSamples --------------------------------------------------------------

struct TotalSamplesCase
{
    const char* name;
    double duration;
    double sampleRate;
    juce::int64 expected;
};

class TotalSamplesTest : public testing::TestWithParam<TotalSamplesCase>
{
};

TEST_P(TotalSamplesTest, TruncatesTheProductOrGivesZero)
{
    const auto& c = GetParam();
    EXPECT_EQ(totalSamples(c.duration, c.sampleRate), c.expected);
}

// Traced cases: 4 × 44100 = 176400, and 1.9999 × 1 truncates to 1. 0.00001 × 44100 = 0.441 gives
// 0. A non-finite or over-large product gives 0. 9223372036854775808.0 is 2^63, which does not fit
// juce::int64. 9223372036854774784 is 2^63 − 1024, the largest double below it, so it comes back
// unchanged.
INSTANTIATE_TEST_SUITE_P(Products, TotalSamplesTest,
                         testing::Values(TotalSamplesCase{"FourSeconds", 4.0, 44100.0, 176400},
                                         TotalSamplesCase{"TruncatedTowardZero", 1.9999, 1.0, 1},
                                         TotalSamplesCase{"BelowOneSample", 0.00001, 44100.0, 0},
                                         TotalSamplesCase{"InfiniteDuration", inf, 44100.0, 0},
                                         TotalSamplesCase{"InfiniteRate", 1.0, inf, 0},
                                         TotalSamplesCase{"NotANumber", 1.0, nan, 0},
                                         TotalSamplesCase{"FarTooLong", 1e300, 44100.0, 0},
                                         TotalSamplesCase{"TwoToThe63", 9223372036854775808.0, 1.0,
                                                          0},
                                         TotalSamplesCase{"LargestThatFits", 9223372036854774784.0,
                                                          1.0, 9223372036854774784LL}),
                         [](const auto& info) { return std::string(info.param.name); });

// --- the file --------------------------------------------------------------------

struct FileCase
{
    const char* name;
    double sampleRate;
    double duration;
    juce::int64 frames;
    int headerRate;
};

class WavOutputTest : public testing::TestWithParam<FileCase>
{
};

TEST_P(WavOutputTest, HeaderLengthAndBlocks)
{
    const auto& c = GetParam();
    const ScratchFolder folder;
    // The reports object must exist before the render, because the variable it sets has to be in
    // place when the probe instances are created.
    const ProbeReports reports;
    auto job = probeJob(folder.file("out.wav"), c.sampleRate, c.duration);
    job.fx_chain.push_back(probeEffect("ProbeGain"));

    const auto outcome = renderJob(job);
    ASSERT_TRUE(outcome.result) << outcome.errorText;
    EXPECT_EQ(outcome.errorText, "");

    const auto wav = readWav(folder.file("out.wav"));
    EXPECT_EQ(faultsOf(wav), std::vector<std::string>{});
    EXPECT_EQ(wav.sampleRate, c.headerRate);
    // Six bytes per frame: two channels of three-byte, 24-bit samples.
    EXPECT_EQ(wav.dataBytes, c.frames * 6);

    // Every block, the last one included, is processed at the full 512 samples.
    const auto blocks = static_cast<size_t>((c.frames + 511) / 512);
    // (frames + 511) / 512 rounds up: 513 frames give 2 blocks, 512 give 1, and 0 give none. The
    // two instances are the instrument and the one ProbeGain.
    const auto instances = preparedInstances(reports);
    ASSERT_EQ(instances.size(), 2u);
    for (const auto& instance : instances)
    {
        const auto processed = instance.callsNamed("process");
        EXPECT_EQ(processed.size(), blocks) << instance.plugin;
        for (const auto* call : processed)
        {
            EXPECT_EQ(static_cast<int>(call->fields["samples"]), 512);
            EXPECT_EQ(static_cast<int>(call->fields["channels"]), 2);
        }
    }
}

// OneSample: 1024 × (1/1024) = 1 frame. OneBlockAndOneSample: 1026 × 0.5 = 513 frames, so 2
// blocks. RateCutToWholeNumber: 44100.75 × 0.1 = 4410.075 gives 4410 frames, while the header
// records only 44100.
INSTANTIATE_TEST_SUITE_P(Lengths, WavOutputTest,
                         testing::Values(FileCase{"NoSamples", 44100.0, 0.00001, 0, 44100},
                                         FileCase{"InfiniteDuration", 44100.0, inf, 0, 44100},
                                         FileCase{"OneSample", 1024.0, 1.0 / 1024.0, 1, 1024},
                                         FileCase{"OneBlock", 1024.0, 0.5, 512, 1024},
                                         FileCase{"OneBlockAndOneSample", 1026.0, 0.5, 513, 1026},
                                         FileCase{"RateCutToWholeNumber", 44100.75, 0.1, 4410,
                                                  44100}),
                         [](const auto& info) { return std::string(info.param.name); });

// --- sample values -----------------------------------------------------------------

struct ValueCase
{
    const char* name;
    std::vector<std::string> effectStates; // one ProbeGain per entry, in chain order
    int velocity;                          // of one note at frame 100; 0 for none
    int atNote;
    int elsewhere;
};

class SampleValueTest : public testing::TestWithParam<ValueCase>
{
};

TEST_P(SampleValueTest, ExactTwentyFourBitValues)
{
    const auto& c = GetParam();
    const ScratchFolder folder;
    // 1000 Hz for 0.6 s gives 600 frames, so a note at 0.1 s falls exactly on frame 100.
    auto job = probeJob(folder.file("out.wav"), 1000.0, 0.6);
    // With velocity 0 no note is sent, so every frame shows only what the effects add.
    if (c.velocity > 0)
        job.midi.push_back(noteOn(0.1, 60, c.velocity));
    for (const auto& state : c.effectStates)
        job.fx_chain.push_back(probeEffect("ProbeGain", state));

    const auto outcome = renderJob(job);
    ASSERT_TRUE(outcome.result) << outcome.errorText;

    const auto wav = readWav(folder.file("out.wav"));
    ASSERT_EQ(faultsOf(wav), std::vector<std::string>{});
    // The loop checks every frame against the two values: the probe instrument is expected to
    // sound only at the note's frame.
    ASSERT_EQ(wav.frames(), 600);
    for (juce::int64 frame = 0; frame < wav.frames(); ++frame)
        for (int channel = 0; channel < 2; ++channel)
            ASSERT_EQ(wav.sample(frame, channel), frame == 100 ? c.atNote : c.elsewhere)
                << "frame " << frame << ", channel " << channel;
}

// The expected values match the level times 8388607, rounded. HalfGain: 0.5 gives 4194303.5, which
// rounds to 4194304. GainThenAdd: the note gives 0.75 → 6291455 and elsewhere 0.25 → 2097152.
// AddThenGain: 0.625 → 5242879 and 0.125 → 1048576. Levels beyond the range stop at 8388607 and
// −8388608.
INSTANTIATE_TEST_SUITE_P(
    Values, SampleValueTest,
    testing::Values(ValueCase{"InstrumentAlone", {}, 127, 8388607, 0},
                    ValueCase{"HalfGain", {"gain=0.5"}, 127, 4194304, 0},
                    ValueCase{"ClippedHigh", {"add=1.5"}, 0, 8388607, 8388607},
                    ValueCase{"ClippedLow", {"add=-3.0"}, 0, -8388608, -8388608},
                    // (1 x 0.5) + 0.25 against (1 + 0.25) x 0.5: the chain's order shows.
                    ValueCase{"GainThenAdd", {"gain=0.5", "add=0.25"}, 127, 6291455, 2097152},
                    ValueCase{"AddThenGain", {"add=0.25", "gain=0.5"}, 127, 5242879, 1048576}),
    [](const auto& info) { return std::string(info.param.name); });

// --- effects' buses and preparation ----------------------------------------------------

struct BusCase
{
    // Each string in prepares is a JSON array with one channel count per bus, e.g. "[2, 0]" for a
    // stereo main bus and an empty second bus.
    const char* name; // the probe effect
    // Inputs and outputs per bus at each preparation the plug-in saw.
    std::vector<std::pair<std::string, std::string>> prepares;
};

class EffectPreparationTest : public testing::TestWithParam<BusCase>
{
};

TEST_P(EffectPreparationTest, StereoMainBusesAndASecondPreparation)
{
    const auto& c = GetParam();
    const ScratchFolder folder;
    const ProbeReports reports;
    // 48000 × 0.01 = 480 frames, which fit in one block.
    auto job = probeJob(folder.file("out.wav"), 48000.0, 0.01);
    job.fx_chain.push_back(probeEffect(c.name));
    ASSERT_TRUE(renderJob(job).result);

    const auto instances = preparedInstances(reports);
    // The effect comes first and the instrument second, because reports follow destruction order
    // and effects are destroyed before the instrument.
    ASSERT_EQ(pluginNames(instances), (std::vector<std::string>{c.name, "ProbeSynth"}));

    const auto json = [](const juce::var& v)
    { return juce::JSON::toString(v, true).toStdString(); };
    std::vector<std::pair<std::string, std::string>> seen;
    for (const auto* prepare : instances[0].callsNamed("prepare"))
    {
        seen.emplace_back(json(prepare->fields["inputs"]), json(prepare->fields["outputs"]));
        EXPECT_EQ(reportDouble(prepare->fields["sampleRate"]), 48000.0);
        EXPECT_EQ(static_cast<int>(prepare->fields["blockSize"]), 512);
    }
    EXPECT_EQ(seen, c.prepares);

    // The instrument is prepared once, by the loader. The effect is deactivated
    // (JUCE's plug-in side resets and releases it) so that its new layout and
    // second preparation take effect. Nothing is switched to offline processing.
    EXPECT_EQ(renderCalls(instances[1]), (std::vector<std::string>{"prepare", "process"}));
    EXPECT_EQ(renderCalls(instances[0]),
              (std::vector<std::string>{"prepare", "reset", "release", "prepare", "process"}));
}

// ProbeMono's first preparation shows a mono input and its second a stereo one: the driver widens
// the input before preparing it again.
INSTANTIATE_TEST_SUITE_P(
    Layouts, EffectPreparationTest,
    testing::Values(BusCase{"ProbeGain", {{"[2]", "[2]"}, {"[2]", "[2]"}}},
                    BusCase{"ProbeMono", {{"[1]", "[2]"}, {"[2]", "[2]"}}},
                    BusCase{"ProbeBuses", {{"[2, 0]", "[2, 0]"}, {"[2, 0]", "[2, 0]"}}},
                    // No input bus to widen and a main output that must stay mono.
                    BusCase{"ProbeSplit", {{"[]", "[1, 0]"}, {"[]", "[1, 0]"}}},
                    // Refuses stereo on both sides and keeps its four channels.
                    BusCase{"ProbeQuad", {{"[4]", "[4]"}, {"[4]", "[4]"}}}),
    [](const auto& info) { return std::string(info.param.name); });

// --- saved states ------------------------------------------------------------------

TEST(RenderStates, EachPluginGetsItsOwnBytesAfterItsPreparation)
{
    const ScratchFolder folder;
    const ProbeReports reports;
    // The count 21 takes the literal's 20 characters plus its terminating zero byte. The state
    // therefore holds a 0x01, a 0xff and a final zero, all of which must arrive unchanged.
    const std::string instrumentState("gain=1\nkeep \x01\xff these", 21);
    auto job = probeJob(folder.file("out.wav"), 44100.0, 0.001);
    job.raw_state = probeStateText(instrumentState);
    job.fx_chain = {probeEffect("ProbeGain", "add=0"), probeEffect("ProbeMono")};
    ASSERT_TRUE(renderJob(job).result);

    const auto instances = preparedInstances(reports);
    ASSERT_EQ(pluginNames(instances),
              (std::vector<std::string>{"ProbeGain", "ProbeMono", "ProbeSynth"}));
    // at(0) throws, failing the test, when the instance received no setState.
    const auto stateHex = [](const ProbeReport& r)
    { return r.callsNamed("setState").at(0)->fields["hex"].toString().toStdString(); };

    // instances[2] is ProbeSynth, in the order the names check fixed. Its state comes only after
    // its single preparation.
    EXPECT_EQ(renderCalls(instances[2]),
              (std::vector<std::string>{"prepare", "setState", "process"}));
    EXPECT_EQ(stateHex(instances[2]), hexOf(instrumentState));
    EXPECT_EQ(renderCalls(instances[0]),
              (std::vector<std::string>{"prepare", "reset", "release", "prepare", "setState",
                                        "process"}));
    EXPECT_EQ(stateHex(instances[0]), hexOf("add=0"));
    // An empty state text means no call at all.
    EXPECT_EQ(renderCalls(instances[1]),
              (std::vector<std::string>{"prepare", "reset", "release", "prepare", "process"}));
}

/** Records what setStateInformation receives, as a host-side plug-in sees it. */
class StateRecorder final : public juce::AudioProcessor
{
public:
    // One entry is kept per call, so the comparison also proves there was exactly one call.
    std::vector<std::vector<juce::uint8>> received;

    void setStateInformation(const void* data, int size) override
    {
        const auto* bytes = static_cast<const juce::uint8*>(data);
        // Size 0 gives an empty entry, which the "NoPoint" and "CountOnly" cases expect.
        received.emplace_back(bytes, bytes + size);
    }

    void getStateInformation(juce::MemoryBlock&) override {}
    const juce::String getName() const override { return "StateRecorder"; }
    void prepareToPlay(double, int) override {}
    void releaseResources() override {}
    void processBlock(juce::AudioBuffer<float>&, juce::MidiBuffer&) override {}
    double getTailLengthSeconds() const override { return 0.0; }
    bool acceptsMidi() const override { return false; }
    bool producesMidi() const override { return false; }
    juce::AudioProcessorEditor* createEditor() override { return nullptr; }
    bool hasEditor() const override { return false; }
    int getNumPrograms() override { return 1; }
    int getCurrentProgram() override { return 0; }
    void setCurrentProgram(int) override {}
    const juce::String getProgramName(int) override { return {}; }
    void changeProgramName(int, const juce::String&) override {}
};

struct StateCase
{
    const char* name;
    juce::String text;
    std::vector<juce::uint8> bytes;
};

class RestoreStateTest : public testing::TestWithParam<StateCase>
{
};

TEST_P(RestoreStateTest, HandsOverExactlyTheDecodedBytes)
{
    StateRecorder plugin;
    // restoreState decodes the text and must call setStateInformation exactly once, even when
    // nothing decodes.
    restoreState(plugin, GetParam().text);
    EXPECT_EQ(plugin.received, std::vector<std::vector<juce::uint8>>{GetParam().bytes});
}

juce::String encoded(const std::vector<juce::uint8>& bytes)
{
    // The encoding is in the count-point-characters form that restoreState reads back.
    return juce::MemoryBlock(bytes.data(), bytes.size()).toBase64Encoding();
}

INSTANTIATE_TEST_SUITE_P(
    Texts, RestoreStateTest,
    testing::Values(StateCase{"RoundTrip",
                              encoded({0x00, 0xff, 0x10, 'a', 0x80}),
                              {0x00, 0xff, 0x10, 'a', 0x80}},
                    // Without a point nothing decodes, and the call still comes, with size 0.
                    StateCase{"NoPoint", "abcdef", {}}, StateCase{"CountOnly", "0.", {}},
                    // Bytes the text does not fill stay zero.
                    StateCase{"CountWithoutCharacters", "3.", {0, 0, 0}}),
    [](const auto& info) { return std::string(info.param.name); });

// --- ways out: messages, teardown order, the output path ---------------------------------

struct WayOutCase
{
    const char* name;
    // arrange changes the job, and may use the scratch folder, before the render.
    std::function<void(RenderJob&, const ScratchFolder&)> arrange;
    // Called after arrange so it can read the changed paths. An empty result means success is
    // expected.
    std::function<juce::String(const RenderJob&)> expectedError;
    // These are the probe names in the order their reports appear, i.e. their destruction order.
    // The list is empty when no instance was ever created.
    std::vector<std::string> destroyed;
    bool outputUntouched;
};

class WayOutTest : public testing::TestWithParam<WayOutCase>
{
};

TEST_P(WayOutTest, MessageTeardownOrderAndDisk)
{
    const auto& c = GetParam();
    const ScratchFolder folder;
    const auto output = folder.file("out.wav");
    // Known earlier contents let the test see whether a failing render left the output path alone.
    ASSERT_TRUE(output.replaceWithText("an earlier file"));
    const auto before = contentsOf(output);

    const ProbeReports reports;
    auto job = probeJob(output, 1000.0, 1.2);
    job.fx_chain = {probeEffect("ProbeGain"), probeEffect("ProbeMono")};
    c.arrange(job, folder);

    const auto outcome = renderJob(job);
    const auto expected = c.expectedError(job);
    // Success and failure are decided only by whether an error text is expected.
    EXPECT_EQ(outcome.result, expected.isEmpty());
    EXPECT_EQ(outcome.errorText, expected);
    // Effects go first to last, after the output objects and before the instrument.
    EXPECT_EQ(pluginNames(preparedInstances(reports)), c.destroyed);
    if (c.outputUntouched)
    {
        EXPECT_EQ(contentsOf(output), before);
    }
}

juce::String notFound(const juce::String& path)
{
    // This is the loader's message for a missing bundle. The effect case wraps it with the index
    // and path.
    return "No plugin found at: " + path;
}

// SecondEffectNotFound leaves only the first effect and the instrument to destroy.
// OutputFolderMissing still reports all three probes, so every plug-in is loaded before the output
// is found unwritable.
INSTANTIATE_TEST_SUITE_P(
    Renders, WayOutTest,
    testing::Values(WayOutCase{"Success",
                               [](RenderJob&, const ScratchFolder&) {},
                               [](const RenderJob&) { return juce::String(); },
                               {"ProbeGain", "ProbeMono", "ProbeSynth"},
                               false},
                    WayOutCase{"InstrumentNotFound",
                               [](RenderJob& job, const ScratchFolder& f)
                               { job.plugin = f.file("Missing.vst3").getFullPathName(); },
                               [](const RenderJob& job) { return notFound(job.plugin); },
                               {},
                               true},
                    WayOutCase{"SecondEffectNotFound",
                               [](RenderJob& job, const ScratchFolder& f) {
                                   // fx_chain[1] is ProbeMono, so only ProbeGain has been loaded
                                   // before the failure.
                                   job.fx_chain[1].plugin =
                                       f.file("Missing.vst3").getFullPathName();
                               },
                               [](const RenderJob& job)
                               {
                                   const auto& path = job.fx_chain[1].plugin;
                                   return "FX[1] failed to load (" + path + "): " + notFound(path);
                               },
                               {"ProbeGain", "ProbeSynth"},
                               true},
                    WayOutCase{"OutputFolderMissing",
                               [](RenderJob& job, const ScratchFolder& f)
                               { job.output = f.file("none").getFullPathName() + "/out.wav"; },
                               [](const RenderJob& job)
                               { return "Cannot write to: " + job.output; },
                               {"ProbeGain", "ProbeMono", "ProbeSynth"},
                               true}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(RenderFailures, AnExceptionPassesOutAfterTheUsualTeardown)
{
    const ScratchFolder folder;
    const ProbeReports reports;
    // 1000 × 3.0 = 3000 frames, i.e. six blocks, if the render ran through.
    auto job = probeJob(folder.file("out.wav"), 1000.0, 3.0);
    job.fx_chain = {probeEffect("ProbeGain", "add=0.25"),
                    probeEffect("ProbeMono", "throw_at_block=2")};

    juce::String errorText;
    try
    {
        // renderToWav is called directly, not through renderJob, so the exception reaches this
        // catch.
        renderToWav(job, errorText);
        FAIL() << "no exception";
    }
    catch (const std::runtime_error& e)
    {
        EXPECT_STREQ(e.what(), "probe failure");
    }
    // The exception, not a message, carries the failure, so errorText stays empty.
    EXPECT_EQ(errorText, "");
    EXPECT_EQ(pluginNames(preparedInstances(reports)),
              (std::vector<std::string>{"ProbeGain", "ProbeMono", "ProbeSynth"}));

    // The writer was destroyed on the way out and completed the two blocks written.
    const auto wav = readWav(folder.file("out.wav"));
    EXPECT_EQ(faultsOf(wav), std::vector<std::string>{});
    // 1024 = 2 × 512: the two blocks completed before the throwing block reach the file.
    EXPECT_EQ(wav.frames(), 1024);
}

struct PathCase
{
    const char* name;
    std::function<void(const juce::File& output, const juce::File& elsewhere)> arrange;
    // replaced says whether the render must succeed and leave a fresh file at the path.
    bool replaced; // else: "Cannot write to: " and the path keeps what it held
};

class OutputPathTest : public testing::TestWithParam<PathCase>
{
};

TEST_P(OutputPathTest, WhatIsAtThePath)
{
    const ScratchFolder folder;
    const auto output = folder.file("out.wav");
    const auto elsewhere = folder.file("elsewhere");
    // Every case must leave this file's text unchanged, including the symbolic link case where the
    // link points at it.
    ASSERT_TRUE(elsewhere.replaceWithText("left alone"));
    GetParam().arrange(output, elsewhere);

    auto job = probeJob(output, 1000.0, 0.6);
    // A note at time 0 makes the first frame non-silent.
    job.midi.push_back(noteOn(0.0, 60, 127));
    const auto outcome = renderJob(job);

    EXPECT_EQ(elsewhere.loadFileAsString(), "left alone");
    if (GetParam().replaced)
    {
        ASSERT_TRUE(outcome.result) << outcome.errorText;
        // A symbolic link at the path is replaced by a regular file, not followed.
        EXPECT_FALSE(output.isSymbolicLink());
        EXPECT_TRUE(output.existsAsFile());
        // A longer file left underneath would show up here as trailing bytes in the faults.
        const auto wav = readWav(output);
        EXPECT_EQ(faultsOf(wav), std::vector<std::string>{});
        EXPECT_EQ(wav.frames(), 600);
    }
    else
    {
        EXPECT_FALSE(outcome.result);
        EXPECT_EQ(outcome.errorText, "Cannot write to: " + job.output);
        // A directory with contents is left in place, together with the file inside it.
        EXPECT_TRUE(output.isDirectory());
        EXPECT_TRUE(output.getChildFile("inside").existsAsFile());
    }
}

// LongerFile puts 100000 bytes at the path, far more than the 600 frames × 6 = 3600 bytes of the
// new file.
INSTANTIATE_TEST_SUITE_P(
    Paths, OutputPathTest,
    testing::Values(PathCase{"LongerFile",
                             [](const juce::File& output, const juce::File&)
                             { output.replaceWithText(juce::String::repeatedString("x", 100000)); },
                             true},
                    PathCase{"SymbolicLink",
                             [](const juce::File& output, const juce::File& elsewhere)
                             { elsewhere.createSymbolicLink(output, false); },
                             true},
                    PathCase{"EmptyDirectory",
                             [](const juce::File& output, const juce::File&)
                             { output.createDirectory(); },
                             true},
                    PathCase{"NonEmptyDirectory",
                             [](const juce::File& output, const juce::File&)
                             {
                                 // The file inside makes the directory non-empty, which the
                                 // expectation makes a "Cannot write to:" failure.
                                 output.createDirectory();
                                 output.getChildFile("inside").replaceWithText("kept");
                             },
                             false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(RenderDisk, AFileThatSurvivesTheRemovalIsWrittenFromItsStart)
{
    const ScratchFolder folder;
    const auto output = folder.file("out.wav");
    const auto underneath = folder.file("underneath.wav");
    ASSERT_TRUE(output.replaceWithText("placeholder"));
    // 10000 × "old bytes " gives 100000 bytes, far more than the 3600-byte render, so any old tail
    // would show as trailing bytes.
    ASSERT_TRUE(underneath.replaceWithText(juce::String::repeatedString("old bytes ", 10000)));
    // A mount point cannot be unlinked, but the file mounted there opens for writing.
    const auto mount = ScopedMount::bind(underneath, output);
    // A mount can need privileges the test runner lacks, so the test is skipped rather than
    // failed.
    if (mount.notPermitted())
        GTEST_SKIP() << mount.failure();
    ASSERT_TRUE(mount.isMounted()) << mount.failure();

    const auto outcome = renderJob(probeJob(output, 1000.0, 0.6));
    ASSERT_TRUE(outcome.result) << outcome.errorText;
    const auto wav = readWav(output);
    EXPECT_EQ(faultsOf(wav), std::vector<std::string>{});
    EXPECT_EQ(wav.frames(), 600);
}

TEST(RenderDisk, AFailedWriteLeavesTheBlocksBeforeIt)
{
    const ScratchFolder folder;
    const auto disk = folder.file("small");
    ASSERT_TRUE(disk.createDirectory());
    // 64 KiB cannot hold 44100 × 2 = 88200 frames × 6 bytes = 529200 bytes, so a write fails
    // partway through.
    const auto mount = ScopedMount::tmpfs(disk, "size=64k");
    if (mount.notPermitted())
        GTEST_SKIP() << mount.failure();
    ASSERT_TRUE(mount.isMounted()) << mount.failure();

    const ProbeReports reports;
    auto job = probeJob(disk.getChildFile("out.wav"), 44100.0, 2.0);
    job.fx_chain.push_back(probeEffect("ProbeGain", "add=0.25"));
    const auto outcome = renderJob(job);
    EXPECT_FALSE(outcome.result);

    // The header counts exactly the blocks before the failing one, and all of them
    // are in the file.
    const auto wav = readWav(disk.getChildFile("out.wav"));
    EXPECT_EQ(wav.faults, std::vector<std::string>{});
    const auto failedAt = wav.frames();
    EXPECT_GT(failedAt, 0);
    // Writes fail only whole blocks at a time, so the frames counted are a multiple of 512.
    EXPECT_EQ(failedAt % 512, 0);
    EXPECT_EQ(outcome.errorText, "Failed writing audio at sample " + juce::String(failedAt));
    for (juce::int64 frame = 0; frame < failedAt; ++frame)
        ASSERT_EQ(wav.sample(frame, 1), 2097152) << "frame " << frame;

    // The failing block was processed; none after it.
    for (const auto& instance : preparedInstances(reports))
        EXPECT_EQ(static_cast<juce::int64>(instance.callsNamed("process").size()),
                  failedAt / 512 + 1)
            << instance.plugin;
}

// --- completing the file ---------------------------------------------------------------

struct CompletionCase
{
    const char* name;
    // When true, the file is sealed against writes after the samples are in, so only the header
    // rewrite meets the refusal.
    bool headerRewriteFails;
};

class CompleteWavFileTest : public testing::TestWithParam<CompletionCase>
{
};

TEST_P(CompleteWavFileTest, TheHeaderRewriteDecides)
{
    // A file in memory whose writes can be refused from some point on, as a full
    // copy-on-write disk refuses even a rewrite in place.
    const int fileDescriptor = ::memfd_create("out.wav", MFD_CLOEXEC | MFD_ALLOW_SEALING);
    ASSERT_GE(fileDescriptor, 0) << std::strerror(errno);
    // The /proc path lets readWav open the in-memory file by name.
    const juce::File file("/proc/self/fd/" + juce::String(fileDescriptor));

    // The stream owns a duplicate descriptor, so the test's own descriptor stays open for sealing
    // and closing.
    auto owned = std::make_unique<WholeWriteFileStream>(::dup(fileDescriptor));
    // The reference keeps the stream reachable for completeWavFile after its ownership moves to
    // the writer.
    auto& stream = *owned;
    std::unique_ptr<juce::OutputStream> output = std::move(owned);
    juce::WavAudioFormat format;
    auto writer = format.createWriterFor(output, juce::AudioFormatWriterOptions{}
                                                     .withSampleRate(1000.0)
                                                     .withNumChannels(2)
                                                     .withBitsPerSample(24));
    ASSERT_NE(writer, nullptr);

    juce::AudioBuffer<float> samples(2, 1000);
    samples.clear();
    // 1000 cleared frames × 6 bytes = 6000 bytes of data, all written before any seal.
    ASSERT_TRUE(writer->writeFromAudioSampleBuffer(samples, 0, 1000));
    if (GetParam().headerRewriteFails)
    {
        ASSERT_EQ(::fcntl(fileDescriptor, F_ADD_SEALS, F_SEAL_WRITE), 0) << std::strerror(errno);
    }

    juce::String errorText;
    const auto completed = completeWavFile(*writer, stream, 1000, errorText);

    const auto wav = readWav(file);
    if (GetParam().headerRewriteFails)
    {
        EXPECT_FALSE(completed);
        EXPECT_EQ(errorText, "Failed writing audio at sample 1000");
        // What stays is the header as the writer made it, counting no samples,
        // and every sample after it.
        EXPECT_EQ(wav.dataBytes, 0);
        // The 6000 trailing bytes are exactly the 1000 frames written.
        EXPECT_EQ(wav.trailingBytes, 6000);
    }
    else
    {
        EXPECT_TRUE(completed);
        EXPECT_EQ(errorText, "");
        EXPECT_EQ(faultsOf(wav), std::vector<std::string>{});
        EXPECT_EQ(wav.frames(), 1000);
    }
    // The writer, and the duplicate descriptor its stream owns, go before the test's descriptor is
    // closed.
    writer.reset();
    ::close(fileDescriptor);
}

INSTANTIATE_TEST_SUITE_P(Rewrites, CompleteWavFileTest,
                         testing::Values(CompletionCase{"Succeeds", false},
                                         CompletionCase{"Fails", true}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(RenderDisk, ARelativeOutputIsTakenFromTheWorkingDirectory)
{
    const ScratchFolder folder;
    ASSERT_TRUE(folder.file("in").createDirectory());
    const ScopedWorkingDirectory workingDirectory(folder.file("in"));

    // The file given here is discarded: job.output is replaced with a relative path next.
    auto job = probeJob(folder.file("unused"), 1000.0, 0.6);
    // From folder/in, "../out.wav" resolves to folder/out.wav, which the test then reads.
    job.output = "../out.wav";
    const auto outcome = renderJob(job);

    ASSERT_TRUE(outcome.result) << outcome.errorText;
    EXPECT_EQ(readWav(folder.file("out.wav")).frames(), 600);
}

} // namespace
} // namespace oxbrook::test
