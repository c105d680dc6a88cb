#include "WholeWriteFileStream.h"
#include "RenderTestSupport.h"
#include "ScopedMount.h"

#include <gtest/gtest.h>

#include <vector>

namespace oxbrook
{
namespace
{

using test::ScopedMount;
using test::ScratchFolder;

TEST(WholeWriteFileStream, OpensEmptiedOrNotAtAll)
{
    const ScratchFolder folder;
    const auto file = folder.file("out.wav");
    ASSERT_TRUE(file.replaceWithText("an earlier file"));

    auto stream = WholeWriteFileStream::open(file);
    ASSERT_NE(stream, nullptr);
    EXPECT_EQ(stream->getPosition(), 0);
    EXPECT_EQ(file.getSize(), 0);

    EXPECT_EQ(WholeWriteFileStream::open(folder.file("none").getChildFile("out.wav")), nullptr);
    EXPECT_EQ(WholeWriteFileStream::open(folder.path()), nullptr);
}

TEST(WholeWriteFileStream, AFailedWriteLeavesNoPieceAndTheFileNeverGrowsAgain)
{
    const ScratchFolder folder;
    const auto disk = folder.file("small");
    ASSERT_TRUE(disk.createDirectory());
    const auto mount = ScopedMount::tmpfs(disk, "size=64k");
    if (mount.notPermitted())
        GTEST_SKIP() << mount.failure();
    ASSERT_TRUE(mount.isMounted()) << mount.failure();

    const auto file = disk.getChildFile("out.wav");
    auto stream = WholeWriteFileStream::open(file);
    ASSERT_NE(stream, nullptr);

    // 3000 bytes do not divide the disk's pages: the failing write fits in part.
    const std::vector<char> block(3000, 'x');
    juce::int64 written = 0;
    while (stream->write(block.data(), block.size()))
        written += static_cast<juce::int64>(block.size());
    EXPECT_TRUE(stream->hasFailed());
    EXPECT_GT(written, 0);
    EXPECT_EQ(stream->getPosition(), written);
    EXPECT_EQ(file.getSize(), written);

    // A header rewritten in place still lands; nothing is appended any more, even
    // where the disk has room.
    ASSERT_TRUE(stream->setPosition(0));
    EXPECT_TRUE(stream->write("RIFF", 4));
    ASSERT_TRUE(stream->setPosition(written));
    EXPECT_FALSE(stream->write("x", 1));
    EXPECT_EQ(file.getSize(), written);
    EXPECT_EQ(file.loadFileAsString().substring(0, 5), "RIFFx");

    stream->discard();
    EXPECT_EQ(file.getSize(), 0);
    ASSERT_TRUE(stream->setPosition(0));
    EXPECT_FALSE(stream->write("RIFF", 4));
    EXPECT_EQ(file.getSize(), 0);
}

} // namespace
} // namespace oxbrook
