#pragma once

// What the C++ tests need to drive the probe plug-ins (tests/plugins/README.md):
// where they are, how to give them a state, and how to read their reports.

#include "ScopedVariable.h"
#include "ScratchFolder.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <string>
#include <vector>

namespace oxbrook::test
{

/** The bundle path of a probe plug-in, e.g. probePath("ProbeGain"). */
juce::String probePath(const juce::String& name);

/** A host-side state text (for RenderJob::raw_state or FxEntry::raw_state) that
    makes JUCE's VST3 hosting hand `componentState` to the plug-in unchanged. */
juce::String probeStateText(const std::string& componentState);

/** One recorded call of a probe instance, as written in its report. */
struct ProbeCall
{
    juce::String call;
    juce::var fields;
};

/** One probe instance's report. */
struct ProbeReport
{
    juce::String plugin;
    std::vector<ProbeCall> calls;

    std::vector<const ProbeCall*> callsNamed(const juce::String& name) const;
};

/** Reads a report number (written as "%.17g" text) back bit-exact. */
double reportDouble(const juce::var& value);

/** Sets OXBROOK_PROBE_REPORT to a file in a fresh folder for its lifetime, so every
    probe instance created meanwhile reports there; reports() reads them in order
    of the instances' destruction. */
class ProbeReports
{
public:
    std::vector<ProbeReport> reports() const;

private:
    ScratchFolder folder;
    juce::File file = folder.file("reports.jsonl");
    ScopedVariable reportVariable{"OXBROOK_PROBE_REPORT", file.getFullPathName()};
};

} // namespace oxbrook::test
