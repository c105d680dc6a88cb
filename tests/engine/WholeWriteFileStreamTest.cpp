/*
 * Tests how WholeWriteFileStream opens and writes files. The open tests check that an existing
 * regular file is emptied, and that a path inside a missing folder, a directory, a symbolic link,
 * a dangling link or a FIFO gives nullptr without changing the folder's listing or a link's
 * target. The write test fills a 64k tmpfs mount until a write fails. It then checks that the file
 * keeps only whole successful writes, that overwriting existing bytes still works while appending
 * does not, and that discard empties the file for good.
 */
#include "WholeWriteFileStream.h"
#include "RenderTestSupport.h"
#include "ScopedMount.h"

#include <gtest/gtest.h>

#include <functional>
#include <sys/stat.h>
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

    // A successful open truncates the earlier file to zero bytes and starts at position 0.
    auto stream = WholeWriteFileStream::open(file);
    ASSERT_NE(stream, nullptr);
    EXPECT_EQ(stream->getPosition(), 0);
    EXPECT_EQ(file.getSize(), 0);

    // A missing parent folder is not created; the open just gives nullptr.
    EXPECT_EQ(WholeWriteFileStream::open(folder.file("none").getChildFile("out.wav")), nullptr);
    EXPECT_EQ(WholeWriteFileStream::open(folder.path()), nullptr);
}

// arrange builds whatever stands at path, using elsewhere as a link target where needed.
struct NotAFileCase
{
    const char* name;
    std::function<void(const juce::File& path, const juce::File& elsewhere)> arrange;
};

class OpensOnlyARegularFile : public testing::TestWithParam<NotAFileCase>
{
};

TEST_P(OpensOnlyARegularFile, LeavesEverythingElseAsItWas)
{
    const ScratchFolder folder;
    const auto path = folder.file("out.wav");
    const auto elsewhere = folder.file("elsewhere");
    GetParam().arrange(path, elsewhere);
    // Hidden entries are skipped and the names are sorted case-sensitively, so the before and
    // after listings compare regardless of directory order.
    const auto listing = [&]
    {
        juce::StringArray names;
        for (const auto& entry : juce::RangedDirectoryIterator(folder.path(), false, "*",
                                                               juce::File::findFilesAndDirectories |
                                                                   juce::File::ignoreHiddenFiles))
            names.add(entry.getFile().getFileName());
        names.sort(false);
        return names;
    };
    const auto namesBefore = listing();

    // A FIFO without a reader would block a plain open for ever.
    EXPECT_EQ(WholeWriteFileStream::open(path), nullptr);

    // The same names mean open neither replaced the link or FIFO with a file nor created a file at
    // a dangling link's target.
    EXPECT_EQ(listing(), namesBefore);
    // Only LinkToAFile creates elsewhere; its unchanged text shows the open did not follow the
    // link and truncate the target.
    if (elsewhere.existsAsFile())
    {
        EXPECT_EQ(elsewhere.loadFileAsString(), "left alone");
    }
}

INSTANTIATE_TEST_SUITE_P(
    Paths, OpensOnlyARegularFile,
    testing::Values(NotAFileCase{"LinkToAFile",
                                 [](const juce::File& path, const juce::File& elsewhere)
                                 {
                                     elsewhere.replaceWithText("left alone");
                                     // Creates a symbolic link at path that points to elsewhere.
                                     elsewhere.createSymbolicLink(path, false);
                                 }},
                    NotAFileCase{"DanglingLink",
                                 [](const juce::File& path, const juce::File& elsewhere)
                                 { elsewhere.createSymbolicLink(path, false); }},
                    NotAFileCase{"Fifo", [](const juce::File& path, const juce::File&)
                                 { ::mkfifo(path.getFullPathName().toRawUTF8(), 0644); }}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(WholeWriteFileStream, AFailedWriteLeavesNoPieceAndTheFileNeverGrowsAgain)
{
    const ScratchFolder folder;
    const auto disk = folder.file("small");
    ASSERT_TRUE(disk.createDirectory());
    const auto mount = ScopedMount::tmpfs(disk, "size=64k");
    // Mounting needs privileges the test run may lack; in that case the test is skipped rather
    // than failed.
    if (mount.notPermitted())
        GTEST_SKIP() << mount.failure();
    ASSERT_TRUE(mount.isMounted()) << mount.failure();

    const auto file = disk.getChildFile("out.wav");
    auto stream = WholeWriteFileStream::open(file);
    ASSERT_NE(stream, nullptr);

    // 3000 bytes do not divide the disk's pages: the failing write fits in part.
    const std::vector<char> block(3000, 'x');
    juce::int64 written = 0;
    // written counts only blocks whose write succeeded, so it leaves out the block that failed
    // part-way.
    while (stream->write(block.data(), block.size()))
        written += static_cast<juce::int64>(block.size());
    EXPECT_TRUE(stream->hasFailed());
    EXPECT_GT(written, 0);
    EXPECT_EQ(stream->getPosition(), written);
    // The file size equals written, so the bytes of the failed block that did fit on the disk were
    // not kept.
    EXPECT_EQ(file.getSize(), written);

    // A header rewritten in place still lands; nothing is appended any more, even
    // where the disk has room.
    ASSERT_TRUE(stream->setPosition(0));
    // Overwriting bytes that already exist still succeeds after the failure.
    EXPECT_TRUE(stream->write("RIFF", 4));
    ASSERT_TRUE(stream->setPosition(written));
    // Writing at the old end would grow the file, and this is refused from now on.
    EXPECT_FALSE(stream->write("x", 1));
    EXPECT_EQ(file.getSize(), written);
    // The first four bytes were replaced and the fifth is still an 'x' from the blocks.
    EXPECT_EQ(file.loadFileAsString().substring(0, 5), "RIFFx");

    stream->discard();
    EXPECT_EQ(file.getSize(), 0);
    ASSERT_TRUE(stream->setPosition(0));
    // After discard the file is empty, so even a write at 0 would grow it, and it is refused.
    EXPECT_FALSE(stream->write("RIFF", 4));
    EXPECT_EQ(file.getSize(), 0);
}

} // namespace
} // namespace oxbrook
