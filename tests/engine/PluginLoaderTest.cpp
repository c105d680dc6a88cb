#include "PluginLoader.h"
#include "BlockSize.h"
#include "ProbeSupport.h"
#include "RenderTestSupport.h"
#include "ScopedVariable.h"
#include "ScopedWorkingDirectory.h"
#include "ThirdPartyLeaks.h"

#include <gtest/gtest.h>

#include <functional>
#include <numeric>
#include <stdexcept>

namespace oxbrook
{
namespace
{

using test::probePath;
using test::ProbeReports;

// Loads through a fresh manager, as one render does.
struct Loaded
{
    juce::AudioPluginFormatManager manager;
    juce::String errorText;
    std::unique_ptr<juce::AudioPluginInstance> instance;

    explicit Loaded(const juce::String& path, double sampleRate = 44100.0)
    {
        instance = loadPlugin(manager, path, errorText, sampleRate);
    }
};

// A scratch folder with the odd files the failure cases need.
class LoaderFolder
{
public:
    LoaderFolder()
    {
        scratch.file("Empty.vst3").createDirectory();
        scratch.file("Junk.vst3").replaceWithText("not a plug-in module at all");
        // A bundle whose name ends in capitals, a copy of a real one.
        juce::File(probePath("ProbeGain")).copyDirectoryTo(scratch.file("ProbeGain.VST3"));
    }

    juce::String path(const char* name) const { return scratch.file(name).getFullPathName(); }

private:
    test::ScratchFolder scratch;
};

struct MissingCase
{
    const char* name;
    std::function<juce::String(const LoaderFolder&)> path;
};

class LoaderFindsNothing : public testing::TestWithParam<MissingCase>
{
};

TEST_P(LoaderFindsNothing, reportsThePathExactlyAsPassed)
{
    const LoaderFolder scratch;
    const auto path = GetParam().path(scratch);

    Loaded loaded(path);

    EXPECT_EQ(loaded.instance, nullptr);
    EXPECT_EQ(loaded.errorText, "No plugin found at: " + path);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, LoaderFindsNothing,
    testing::Values(
        MissingCase{"doesNotExist",
                    [](auto&) { return juce::String("/nonexistent/Missing.vst3"); }},
        MissingCase{"notEndingInVst3", [](auto&)
                    { return probePath("ProbeGain") + "/Contents/x86_64-linux/ProbeGain.so"; }},
        MissingCase{"trailingSlash", [](auto&) { return probePath("ProbeGain") + "/"; }},
        MissingCase{"emptyBundleFolder",
                    [](const LoaderFolder& s) { return s.path("Empty.vst3"); }},
        MissingCase{"fileWithoutModule", [](const LoaderFolder& s) { return s.path("Junk.vst3"); }},
        MissingCase{"emptyPath", [](auto&) { return juce::String(); }}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(PluginLoader, doesNotExpandATildeToTheHomeFolder)
{
    // The home folder holds a probe, so an expanded path would load it.
    const test::ScratchFolder home;
    juce::File(probePath("ProbeGain")).copyDirectoryTo(home.file("ProbeGain.vst3"));
    const test::ScopedVariable homeVariable("HOME", home.path().getFullPathName());
    ASSERT_EQ(juce::File("~/ProbeGain.vst3"), home.file("ProbeGain.vst3"));

    Loaded loaded("~/ProbeGain.vst3");

    EXPECT_EQ(loaded.instance, nullptr);
    EXPECT_EQ(loaded.errorText, "No plugin found at: ~/ProbeGain.vst3");
}

TEST(PluginLoader, takesARelativePathFromTheWorkingDirectory)
{
    const test::ScratchFolder folder;
    juce::File(probePath("ProbeGain")).copyDirectoryTo(folder.file("in/ProbeGain.vst3"));
    const test::ScopedWorkingDirectory workingDirectory(folder.file("in"));

    for (const auto* path : {"ProbeGain.vst3", "./ProbeGain.vst3", "../in/ProbeGain.vst3"})
    {
        Loaded loaded(path);
        ASSERT_NE(loaded.instance, nullptr) << path << ": " << loaded.errorText;
        EXPECT_EQ(loaded.instance->getName(), "ProbeGain");
    }
    Loaded missing("in/ProbeGain.vst3");
    EXPECT_EQ(missing.errorText, "No plugin found at: in/ProbeGain.vst3");
}

TEST(PluginLoader, acceptsTheEndingInAnyLetterCase)
{
    const LoaderFolder scratch;
    Loaded loaded(scratch.path("ProbeGain.VST3"));
    ASSERT_NE(loaded.instance, nullptr) << loaded.errorText;
    EXPECT_EQ(loaded.instance->getName(), "ProbeGain");
}

TEST(PluginLoader, registersOneVst3FormatPerManager)
{
    juce::AudioPluginFormatManager manager;
    juce::String errorText;
    std::vector<std::unique_ptr<juce::AudioPluginInstance>> instances;
    for (const auto* name : {"ProbeSynth", "Missing", "ProbeGain", "ProbeGain"})
        instances.push_back(loadPlugin(manager, probePath(name), errorText, 44100.0));

    ASSERT_EQ(manager.getNumFormats(), 1);
    EXPECT_EQ(manager.getFormat(0)->getName(), "VST3");
    EXPECT_NE(instances[0], nullptr);
    EXPECT_EQ(instances[1], nullptr);
    EXPECT_NE(instances[3], nullptr);
}

TEST(PluginLoader, successEmptiesAnEarlierErrorText)
{
    juce::AudioPluginFormatManager manager;
    juce::String errorText = "left over";

    EXPECT_EQ(loadPlugin(manager, "/nonexistent/A.vst3", errorText, 44100.0), nullptr);
    EXPECT_EQ(errorText, "No plugin found at: /nonexistent/A.vst3");

    EXPECT_NE(loadPlugin(manager, probePath("ProbeSynth"), errorText, 44100.0), nullptr);
    EXPECT_TRUE(errorText.isEmpty()) << errorText;
}

TEST(PluginLoader, loadsTheFirstTypeOfAModuleWithSeveral)
{
    const juce::String path = "/usr/lib/vst3/mda-vst3.vst3";
    juce::VST3PluginFormat format;
    juce::OwnedArray<juce::PluginDescription> types;
    format.findAllTypesForFile(types, path);
    ASSERT_GT(types.size(), 1);

    Loaded loaded(path);
    ASSERT_NE(loaded.instance, nullptr) << loaded.errorText;
    EXPECT_EQ(loaded.instance->getPluginDescription().uniqueId, types[0]->uniqueId);
    EXPECT_EQ(loaded.instance->getName(), types[0]->name);
}

// JUCE's VST3 hosting also makes a short-lived instance while it lists a
// module's types; the instance the loader returned is the one prepared.
const test::ProbeReport& preparedInstance(const std::vector<test::ProbeReport>& all)
{
    const test::ProbeReport* found = nullptr;
    for (const auto& report : all)
    {
        if (report.callsNamed("prepare").empty())
            continue;
        EXPECT_EQ(found, nullptr) << "more than one instance was prepared";
        found = &report;
    }
    if (found == nullptr)
        throw std::runtime_error("no probe instance was prepared");
    return *found;
}

std::vector<int> counts(const juce::var& list)
{
    std::vector<int> result;
    for (const auto& v : *list.getArray())
        result.push_back(static_cast<int>(v));
    return result;
}

struct LayoutCase
{
    const char* plugin;
    std::vector<int> inputs;  // every input bus at preparation, 0 = disabled
    std::vector<int> outputs; // every output bus at preparation
};

class LoaderBusRules : public testing::TestWithParam<LayoutCase>
{
};

TEST_P(LoaderBusRules, layOutBusesByChannelTotals)
{
    const auto& c = GetParam();
    ProbeReports reports;
    {
        Loaded loaded(probePath(c.plugin));
        ASSERT_NE(loaded.instance, nullptr) << loaded.errorText;
        // The host's own view agrees with what the plug-in saw.
        EXPECT_EQ(loaded.instance->getTotalNumOutputChannels(),
                  std::accumulate(c.outputs.begin(), c.outputs.end(), 0));
        EXPECT_EQ(loaded.instance->getTotalNumInputChannels(),
                  std::accumulate(c.inputs.begin(), c.inputs.end(), 0));
    }

    const auto all = reports.reports();
    const auto prepares = preparedInstance(all).callsNamed("prepare");
    EXPECT_EQ(counts(prepares.back()->fields["inputs"]), c.inputs);
    EXPECT_EQ(counts(prepares.back()->fields["outputs"]), c.outputs);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, LoaderBusRules,
    testing::Values(
        // No input; stereo out is kept as it is.
        LayoutCase{"ProbeSynth", {}, {2}},
        // The main input keeps the plug-in's own layout, stereo output kept.
        LayoutCase{"ProbeGain", {2}, {2}},
        // A mono output totals 1, so stereo is asked for and accepted.
        LayoutCase{"ProbeMono", {1}, {2}},
        // Main input kept, the side-chain input and the aux output disabled.
        LayoutCase{"ProbeBuses", {2, 0}, {2, 0}},
        // Mono main plus mono aux total 2: the main bus stays mono, the aux goes.
        LayoutCase{"ProbeSplit", {}, {1, 0}},
        // Refuses the stereo output, and is prepared and returned all the same.
        LayoutCase{"ProbeQuad", {4}, {4}}),
    [](const auto& info) { return std::string(info.param.plugin); });

TEST(PluginLoader, preparesAtTheGivenRateWithBlocksOf512AndNothingElse)
{
    for (const double rate : {44100.0, 48000.0, 12345.678})
    {
        ProbeReports reports;
        {
            Loaded loaded(probePath("ProbeGain"), rate);
            ASSERT_NE(loaded.instance, nullptr) << loaded.errorText;
            EXPECT_EQ(loaded.instance->getSampleRate(), rate);
            EXPECT_EQ(loaded.instance->getBlockSize(), kBlockSize);
            EXPECT_FALSE(loaded.instance->isNonRealtime());
        }
        const auto all = reports.reports();
        const auto& probe = preparedInstance(all);
        for (const auto* prepare : probe.callsNamed("prepare"))
        {
            EXPECT_EQ(test::reportDouble(prepare->fields["sampleRate"]), rate);
            EXPECT_EQ(static_cast<int>(prepare->fields["blockSize"]), 512);
        }
        // JUCE's plug-in side reports the real-time mode it is put in when
        // processing is set up; it must never be switched to offline.
        for (const auto* mode : probe.callsNamed("setNonRealtime"))
            EXPECT_FALSE(static_cast<bool>(mode->fields["value"]));
        EXPECT_TRUE(probe.callsNamed("setState").empty());
        EXPECT_TRUE(probe.callsNamed("process").empty());
    }
}

struct RealPlugin
{
    const char* path;
    bool isInstrument;
    int mainInputs; // the plug-in's own main input layout, kept
};

class LoaderRealPlugins : public testing::TestWithParam<RealPlugin>
{
};

TEST_P(LoaderRealPlugins, loadPrepareAndProcess)
{
    const test::IgnoreThirdPartyLeaks ignoreTheirLeaks;
    const auto& c = GetParam();
    Loaded loaded(c.path, 48000.0);
    ASSERT_NE(loaded.instance, nullptr) << loaded.errorText;
    auto& plugin = *loaded.instance;
    EXPECT_EQ(plugin.getPluginDescription().isInstrument, c.isInstrument);
    EXPECT_EQ(plugin.getSampleRate(), 48000.0);
    EXPECT_EQ(plugin.getBlockSize(), kBlockSize);
    EXPECT_EQ(plugin.getMainBusNumInputChannels(), c.mainInputs);
    EXPECT_GE(plugin.getMainBusNumOutputChannels(), 1);

    // Any of them can serve as the instrument: Steinberg's again reads its input
    // without checking that it is there, and gets a cleared one.
    juce::AudioBuffer<float> buffer(2, kBlockSize);
    buffer.clear();
    juce::MidiBuffer midi;
    midi.addEvent(juce::MidiMessage::noteOn(1, 60, juce::uint8{100}), 0);
    plugin.processBlock(buffer, midi);
}

INSTANTIATE_TEST_SUITE_P(Debian, LoaderRealPlugins,
                         testing::Values(RealPlugin{"/usr/lib/vst3/Nekobi.vst3", true, 0},
                                         RealPlugin{"/usr/lib/vst3/DragonflyRoomReverb.vst3", false,
                                                    2},
                                         RealPlugin{"/usr/lib/vst3/again.vst3", false, 2}),
                         [](const auto& info)
                         {
                             return juce::File(info.param.path)
                                 .getFileNameWithoutExtension()
                                 .removeCharacters("-")
                                 .toStdString();
                         });

} // namespace
} // namespace oxbrook
