/*
 * Builds render jobs, effect entries and note events around the probe plug-ins, and runs
 * renderToWav while keeping its error text. It also reads back each probe instance's recorded call
 * log as call names, MIDI deliveries per block and plug-in names. preparedInstances first narrows
 * a ProbeReports collection to the instances that saw prepare; the other readers then work on
 * single ProbeReport values.
 */
#include "RenderTestSupport.h"

#include "RenderEngine.h"

#include <ostream>

namespace oxbrook::test
{

RenderJob probeJob(const juce::File& output, double sampleRate, double duration)
{
    RenderJob job;
    job.plugin = probePath("ProbeSynth");
    job.output = output.getFullPathName();
    job.sample_rate = sampleRate;
    job.duration = duration;
    return job;
}

FxEntry probeEffect(const juce::String& name, const std::string& componentState)
{
    // An empty componentState becomes an empty String and is never passed through probeStateText;
    // the empty String is how the entry carries no state.
    return {probePath(name),
            componentState.empty() ? juce::String() : probeStateText(componentState)};
}

MidiEvent noteOn(double time, int key, int velocity)
{
    // Always MIDI channel 1; the int velocity is cast straight to uint8.
    return {time, juce::MidiMessage::noteOn(1, key, static_cast<juce::uint8>(velocity))};
}

MidiEvent noteOff(double time, int key)
{
    return {time, juce::MidiMessage::noteOff(1, key, juce::uint8{0})};
}

RenderOutcome renderJob(const RenderJob& job)
{
    RenderOutcome outcome;
    // renderToWav fills errorText through the reference and returns success as a bool.
    outcome.result = renderToWav(job, outcome.errorText);
    return outcome;
}

std::ostream& operator<<(std::ostream& out, const Delivery& delivery)
{
    return out << "{block " << delivery.block << ", offset " << delivery.offset << ", \""
               << delivery.bytes << "\"}";
}

std::vector<Delivery> deliveries(const ProbeReport& report)
{
    std::vector<Delivery> found;
    // block counts every process call, including those with no midi array, so Delivery.block is
    // the index of the process call. Each midi entry is read as an [offset, bytes] pair.
    int block = 0;
    for (const auto* process : report.callsNamed("process"))
    {
        if (const auto* events = process->fields["midi"].getArray())
            for (const auto& event : *events)
                found.push_back(
                    {block, static_cast<int>(event[0]), event[1].toString().toStdString()});
        ++block;
    }
    return found;
}

std::vector<ProbeReport> preparedInstances(const ProbeReports& reports)
{
    std::vector<ProbeReport> prepared;
    for (auto& report : reports.reports())
        if (!report.callsNamed("prepare").empty())
            prepared.push_back(std::move(report));
    return prepared;
}

std::vector<std::string> renderCalls(const ProbeReport& report)
{
    std::vector<std::string> names;
    for (const auto& call : report.calls)
        if (call.call != "setNonRealtime" || static_cast<bool>(call.fields["value"]))
            names.push_back(call.call.toStdString());
    // Only trailing reset and release calls are stripped, any number of them in any mix. A reset
    // earlier in the log stays.
    while (!names.empty() && (names.back() == "reset" || names.back() == "release"))
        names.pop_back();
    return names;
}

std::vector<std::string> pluginNames(const std::vector<ProbeReport>& reports)
{
    std::vector<std::string> names;
    for (const auto& report : reports)
        names.push_back(report.plugin.toStdString());
    return names;
}

juce::MemoryBlock contentsOf(const juce::File& file)
{
    juce::MemoryBlock block;
    file.loadFileAsData(block);
    return block;
}

} // namespace oxbrook::test
