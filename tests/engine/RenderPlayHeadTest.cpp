/*
 * Checks what RenderPlayHead reports to a hosted plug-in. A table of cases fixes the exact seconds
 * and PPQ expected for a sample position, tempo and rate. Separate tests cover the rounding of the
 * last bit, infinite and NaN tempos, and transport requests from a plug-in, which must leave the
 * position untouched. Each test sets the public position field directly and then reads
 * getPosition.
 */
#include "RenderPlayHead.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace oxbrook
{
namespace
{

// One row of the table: the inputs (tempo, rate and sample position) and the exact seconds and PPQ
// expected back. The name only labels the case.
struct PositionCase
{
    const char* name;
    double bpm;
    double sampleRate;
    juce::int64 position;
    double seconds;
    double ppq;
};

class PlayHeadPosition : public testing::TestWithParam<PositionCase>
{
};

TEST_P(PlayHeadPosition, reportsTimeTempoAndMetre)
{
    const auto& c = GetParam();
    RenderPlayHead head(c.bpm, c.sampleRate);
    head.position = c.position;

    const auto info = head.getPosition();
    ASSERT_TRUE(info.hasValue());
    EXPECT_EQ(info->getTimeInSamples(), juce::Optional<juce::int64>(c.position));
    ASSERT_TRUE(info->getTimeInSeconds().hasValue());
    ASSERT_TRUE(info->getPpqPosition().hasValue());
    // Bit-exact: the order of operations is part of the result.
    EXPECT_EQ(*info->getTimeInSeconds(), c.seconds);
    EXPECT_EQ(*info->getPpqPosition(), c.ppq);
    EXPECT_EQ(info->getBpm(), juce::Optional<double>(c.bpm));
    const auto metre = info->getTimeSignature();
    ASSERT_TRUE(metre.hasValue());
    EXPECT_EQ(metre->numerator, 4);
    EXPECT_EQ(metre->denominator, 4);
    EXPECT_TRUE(info->getIsPlaying());

    // Everything else stays absent or false, at every position.
    EXPECT_FALSE(info->getIsRecording());
    EXPECT_FALSE(info->getIsLooping());
    EXPECT_FALSE(info->getLoopPoints().hasValue());
    EXPECT_FALSE(info->getFrameRate().hasValue());
    EXPECT_FALSE(info->getPpqPositionOfLastBarStart().hasValue());
    EXPECT_FALSE(info->getEditOriginTime().hasValue());
    EXPECT_FALSE(info->getHostTimeNs().hasValue());
    EXPECT_FALSE(info->getBarCount().hasValue());
}

// Trace of oneSecond: 44100 samples at 44100 Hz is 1.0 s, and at 120 bpm that is 2.0 quarter
// notes. The secondBlock expectations are spelled as expressions rather than rounded literals, so
// the expected doubles match bit for bit.
INSTANTIATE_TEST_SUITE_P(Cases, PlayHeadPosition,
                         testing::Values(PositionCase{"start", 120.0, 44100.0, 0, 0.0, 0.0},
                                         PositionCase{"oneSecond", 120.0, 44100.0, 44100, 1.0, 2.0},
                                         // 1.5 x the nearest double to 0.91875, not 1.378125.
                                         PositionCase{"lastBitOrder", 90.0, 48000.0, 44100, 0.91875,
                                                      1.3781249999999998},
                                         PositionCase{"secondBlock", 120.0, 44100.0, 512,
                                                      512.0 / 44100.0, 2.0 * (512.0 / 44100.0)}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(RenderPlayHead, lastBitCaseDiffersFromOtherGroupings)
{
    RenderPlayHead head(90.0, 48000.0);
    head.position = 44100;
    EXPECT_NE(*head.getPosition()->getPpqPosition(), 1.378125);
}

// The tempo is passed through as given. With an infinite bpm, PPQ at position 0 is inf × 0, which
// is NaN, and at position 100 it becomes inf. A NaN tempo makes both the tempo and the PPQ NaN.
TEST(RenderPlayHead, tempoIsReportedUnchangedAndFollowsIeeeRules)
{
    const double inf = std::numeric_limits<double>::infinity();
    RenderPlayHead infinite(inf, 44100.0);
    EXPECT_EQ(*infinite.getPosition()->getBpm(), inf);
    EXPECT_TRUE(std::isnan(*infinite.getPosition()->getPpqPosition())); // inf x 0
    infinite.position = 100;
    EXPECT_EQ(*infinite.getPosition()->getPpqPosition(), inf);

    RenderPlayHead notANumber(std::nan(""), 44100.0);
    EXPECT_TRUE(std::isnan(*notANumber.getPosition()->getBpm()));
    EXPECT_TRUE(std::isnan(*notANumber.getPosition()->getPpqPosition()));
}

// The plug-in holds only the juce::AudioPlayHead interface. After play, record and rewind requests
// through it, position, playing and recording must read back exactly as before.
TEST(RenderPlayHead, pluginsCannotMoveTheTransport)
{
    RenderPlayHead head(120.0, 44100.0);
    head.position = 1000;
    juce::AudioPlayHead& seenByPlugin = head;

    EXPECT_FALSE(seenByPlugin.canControlTransport());
    seenByPlugin.transportPlay(false);
    seenByPlugin.transportRecord(true);
    seenByPlugin.transportRewind();

    EXPECT_EQ(head.position, 1000);
    EXPECT_TRUE(head.getPosition()->getIsPlaying());
    EXPECT_FALSE(head.getPosition()->getIsRecording());
    EXPECT_EQ(*head.getPosition()->getTimeInSamples(), 1000);
}

} // namespace
} // namespace oxbrook
