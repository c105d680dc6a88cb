#pragma once

// Building render jobs around the probe plug-ins and reading back what the
// instances saw, for the tests of the render driver and the block loop.

#include "ProbeSupport.h"
#include "RenderJob.h"
#include "ScratchFolder.h"

#include <ostream>
#include <string>
#include <vector>

namespace oxbrook::test
{

/** Shows a table row by its name instead of its bytes when a case fails; a
    test file brings it into its own namespace with a using-declaration. */
template <typename Case>
requires requires(const Case& c)
{
    c.name;
}
void PrintTo(const Case& c, std::ostream* out)
{
    *out << c.name;
}

/** A job for the probe synth alone, rendering `duration` seconds at `sampleRate`. */
RenderJob probeJob(const juce::File& output, double sampleRate, double duration);

/** An effect entry for a probe effect, with its component state (none when empty). */
FxEntry probeEffect(const juce::String& name, const std::string& componentState = {});

MidiEvent noteOn(double time, int key, int velocity = 100);
MidiEvent noteOff(double time, int key);

/** The outcome of renderToWav. */
struct RenderOutcome
{
    bool result = false;
    juce::String errorText;
};

RenderOutcome renderJob(const RenderJob& job);

/** The reports of the instances that were prepared, in order of destruction.
    JUCE's scan of a module creates and drops a short-lived instance of its own,
    which is left out. */
std::vector<ProbeReport> preparedInstances(const ProbeReports& reports);

/** The names of the calls the instance saw, without the reset and release that
    close JUCE's own teardown of it. Switching to real-time mode, which JUCE's
    plug-in side reports while it sets up, is left out; a switch to offline
    processing is kept. */
std::vector<std::string> renderCalls(const ProbeReport& report);

/** One MIDI event as a plug-in received it in its n-th processed block. */
struct Delivery
{
    int block;
    int offset;
    std::string bytes;

    bool operator==(const Delivery&) const = default;
};

std::ostream& operator<<(std::ostream& out, const Delivery& delivery);

/** Every MIDI event that the instance received, block by block. */
std::vector<Delivery> deliveries(const ProbeReport& report);

/** The instances' plug-in names, in the order of their reports (destruction). */
std::vector<std::string> pluginNames(const std::vector<ProbeReport>& reports);

/** The file's bytes, to compare before and after. */
juce::MemoryBlock contentsOf(const juce::File& file);

} // namespace oxbrook::test
