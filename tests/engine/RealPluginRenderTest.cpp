// Renders through third-party plug-ins that Debian ships, to catch what the
// probe plug-ins cannot: real VST3 modules with their own bus and state handling.

#include "RenderTestSupport.h"
#include "ThirdPartyLeaks.h"
#include "WavFile.h"

#include <gtest/gtest.h>

namespace oxbrook::test
{
namespace
{

using test::PrintTo;

struct ChainCase
{
    const char* name;
    const char* instrument;
    std::vector<const char*> effects;
};

// The case's instrument and effects, with their own states, at 44.1 kHz.
RenderJob chainJob(const ChainCase& c, const juce::File& output, double duration)
{
    auto job = probeJob(output, 44100.0, duration);
    job.plugin = c.instrument;
    for (const auto* effect : c.effects)
        job.fx_chain.push_back({effect, {}});
    return job;
}

class RealPluginRenderTest : public testing::TestWithParam<ChainCase>
{
};

TEST_P(RealPluginRenderTest, InstrumentThroughTwoEffects)
{
    const IgnoreThirdPartyLeaks ignoreTheirLeaks;
    const auto& c = GetParam();
    const ScratchFolder folder;
    auto job = chainJob(c, folder.file("out.wav"), 1.5);
    for (const int key : {48, 55, 60})
    {
        job.midi.push_back(noteOn(0.1, key));
        job.midi.push_back(noteOff(0.9, key));
    }
    sortMidiEvents(job.midi);

    const auto outcome = renderJob(job);
    ASSERT_TRUE(outcome.result) << outcome.errorText;

    const auto wav = readWav(folder.file("out.wav"));
    EXPECT_EQ(wav.faults, std::vector<std::string>{});
    EXPECT_EQ(wav.trailingBytes, 0);
    EXPECT_EQ(wav.sampleRate, 44100);
    EXPECT_EQ(wav.frames(), 66150);

    int peak = 0;
    for (const auto value : wav.samples)
        peak = std::max(peak, std::abs(value));
    EXPECT_GT(peak, 1000) << "the render is silent";
}

INSTANTIATE_TEST_SUITE_P(
    Debian, RealPluginRenderTest,
    testing::Values(
        ChainCase{"NekobiDragonflyGigaverb",
                  "/usr/lib/vst3/Nekobi.vst3",
                  {"/usr/lib/vst3/DragonflyRoomReverb.vst3", "/usr/lib/vst3/MaGigaverb.vst3"}},
        // Steinberg's again reads its input without checking that it is
        // there: it needs the stereo input the effect is given.
        ChainCase{"NekobiAgainDragonflyPlate",
                  "/usr/lib/vst3/Nekobi.vst3",
                  {"/usr/lib/vst3/again.vst3", "/usr/lib/vst3/DragonflyPlateReverb.vst3"}},
        // MaFreeverb takes only a mono input: it refuses the stereo one and
        // must not be left with the input the loader turned off.
        ChainCase{"NekobiMaFreeverbDragonflyHall",
                  "/usr/lib/vst3/Nekobi.vst3",
                  {"/usr/lib/vst3/MaFreeverb.vst3", "/usr/lib/vst3/DragonflyHallReverb.vst3"}}),
    [](const auto& info) { return std::string(info.param.name); });

// These plug-ins keep a one-channel output; the file has them on both sides.
class MonoOutputTest : public testing::TestWithParam<ChainCase>
{
};

TEST_P(MonoOutputTest, RightChannelEqualsTheLeft)
{
    const IgnoreThirdPartyLeaks ignoreTheirLeaks;
    const auto& c = GetParam();
    const ScratchFolder folder;
    auto job = chainJob(c, folder.file("out.wav"), 0.5);
    job.midi = {noteOn(0.05, 57), noteOff(0.3, 57)};

    const auto outcome = renderJob(job);
    ASSERT_TRUE(outcome.result) << outcome.errorText;

    const auto wav = readWav(folder.file("out.wav"));
    EXPECT_EQ(wav.faults, std::vector<std::string>{});
    ASSERT_EQ(wav.frames(), 22050);
    int peak = 0;
    for (juce::int64 frame = 0; frame < wav.frames(); ++frame)
    {
        ASSERT_EQ(wav.sample(frame, 1), wav.sample(frame, 0)) << "frame " << frame;
        peak = std::max(peak, std::abs(wav.sample(frame, 0)));
    }
    EXPECT_GT(peak, 1000) << "the render is silent";
}

INSTANTIATE_TEST_SUITE_P(
    Debian, MonoOutputTest,
    testing::Values(ChainCase{"Nekobi", "/usr/lib/vst3/Nekobi.vst3", {}},
                    ChainCase{"Kars", "/usr/lib/vst3/Kars.vst3", {}},
                    // A stereo synthesizer into a reverb that keeps one output.
                    ChainCase{"NoteExpressionSynthMaFreeverb",
                              "/usr/lib/vst3/note-expression-synth.vst3",
                              {"/usr/lib/vst3/MaFreeverb.vst3"}}),
    [](const auto& info) { return std::string(info.param.name); });

} // namespace
} // namespace oxbrook::test
