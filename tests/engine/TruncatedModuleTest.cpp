/*
 * Tests isTruncatedModule against altered copies of the ProbeSynth bundle. Each case copies the
 * bundle into a scratch folder as Copy.vst3, renames its shared object to Copy.so, applies the
 * case's change and compares the answer with the expected flag. A ModuleCase pairs the test-name
 * suffix with that change and that flag. The cases run from an untouched module through cuts at
 * different lengths to a non-ELF file and a missing shared object. A separate test covers paths
 * that name no bundle at all.
 */
#include "TruncatedModule.h"
#include "ProbeSupport.h"
#include "RenderTestSupport.h"

#include <gtest/gtest.h>

#include <functional>

namespace oxbrook
{
namespace
{

using test::PrintTo;
using test::ScratchFolder;

juce::File sharedObjectOf(const juce::File& bundle)
{
    // The search is recursive and takes the first *.so found. When the bundle holds none, JUCE's
    // getFirst yields a default juce::File, so a later load or replace on it fails.
    return bundle.findChildFiles(juce::File::findFiles, true, "*.so").getFirst();
}

// Keeps the first `count` bytes of the bundle's shared object.
std::function<void(const juce::File&)> cutTo(juce::int64 count)
{
    // The count is captured by value, so the returned function can be stored in a ModuleCase and
    // run later. An ASSERT_TRUE that fails here returns only from this lambda: it marks the test
    // failed, but the test body still goes on to its final check.
    return [count](const juce::File& bundle)
    {
        juce::MemoryBlock data;
        ASSERT_TRUE(sharedObjectOf(bundle).loadFileAsData(data));
        // For a count below the file's size this keeps only the leading count bytes, which are
        // then written back over the whole file.
        data.setSize(static_cast<size_t>(count));
        ASSERT_TRUE(sharedObjectOf(bundle).replaceWithData(data.getData(), data.getSize()));
    };
}

// One parameter of the suite: name becomes the test's suffix, change alters the copied bundle in
// place, and truncated is the expected result of isTruncatedModule.
struct ModuleCase
{
    const char* name;
    std::function<void(const juce::File& bundle)> change;
    bool truncated;
};

class TruncatedModuleTest : public testing::TestWithParam<ModuleCase>
{
};

TEST_P(TruncatedModuleTest, ComparesTheLoadableSegmentsWithTheFileSize)
{
    const ScratchFolder folder;
    const auto bundle = folder.file("Copy.vst3");
    ASSERT_TRUE(juce::File(test::probePath("ProbeSynth")).copyDirectoryTo(bundle));
    // The rename has to come before the change, because each change looks the shared object up
    // again by searching the bundle.
    ASSERT_TRUE(
        sharedObjectOf(bundle).moveFileTo(sharedObjectOf(bundle).getSiblingFile("Copy.so")));
    GetParam().change(bundle);

    EXPECT_EQ(isTruncatedModule(bundle.getFullPathName()), GetParam().truncated);
}

INSTANTIATE_TEST_SUITE_P(
    Modules, TruncatedModuleTest,
    testing::Values(ModuleCase{"Whole", [](const juce::File&) {}, false},
                    ModuleCase{"CutToHalf",
                               [](const juce::File& bundle)
                               { cutTo(sharedObjectOf(bundle).getSize() / 2)(bundle); },
                               true},
                    // The program headers themselves are missing.
                    ModuleCase{"CutAfterTheElfHeader", cutTo(64), true},
                    // Too short to be an ELF file: left for the dynamic loader to refuse.
                    ModuleCase{"CutInsideTheElfHeader", cutTo(10), false},
                    ModuleCase{"NotElf",
                               [](const juce::File& bundle)
                               { sharedObjectOf(bundle).replaceWithText("no shared object"); },
                               false},
                    ModuleCase{"NoSharedObject",
                               [](const juce::File& bundle)
                               { sharedObjectOf(bundle).deleteFile(); },
                               false}),
    [](const auto& info) { return std::string(info.param.name); });

// A missing bundle and an empty path both answer false rather than counting as truncated.
TEST(TruncatedModule, APathWithoutABundleIsNotTruncated)
{
    EXPECT_FALSE(isTruncatedModule("/nonexistent/Missing.vst3"));
    EXPECT_FALSE(isTruncatedModule(""));
}

} // namespace
} // namespace oxbrook
