/*
 * Helps the C++ tests drive the probe plug-ins. It builds bundle paths from the folder given at
 * compile time and wraps raw component bytes in the state text the host restores. It also parses
 * the JSON-lines report file that ProbeReports owns and names in an environment variable for its
 * lifetime. reports() turns each line into a ProbeReport, and callsNamed then picks that report's
 * calls by name.
 */
#include "ProbeSupport.h"

#include <cstdlib>
#include <gtest/gtest.h>

#ifndef OXBROOK_PROBE_DIR
#error "OXBROOK_PROBE_DIR must name the folder of the probe plug-ins"
#endif

namespace oxbrook::test
{

juce::String probePath(const juce::String& name)
{
    // A missing probe still yields a path; whether the bundle exists is left to whoever loads it.
    return juce::String(OXBROOK_PROBE_DIR) + "/" + name + ".vst3";
}

juce::String probeStateText(const std::string& componentState)
{
    // The form juce::AudioProcessor::getStateInformation of a hosted VST3
    // plug-in writes: the component's bytes in an XML element, wrapped in binary.
    const juce::MemoryBlock component(componentState.data(), componentState.size());
    juce::XmlElement state("VST3PluginState");
    state.createNewChildElement("IComponent")->addTextElement(component.toBase64Encoding());
    juce::MemoryBlock wrapped;
    juce::AudioProcessor::copyXmlToBinary(state, wrapped);
    // toBase64Encoding writes JUCE's own text form: the byte count, a point, then the characters.
    // This is the form the restore side decodes.
    return wrapped.toBase64Encoding();
}

std::vector<const ProbeCall*> ProbeReport::callsNamed(const juce::String& name) const
{
    // The pointers point into this report's calls and stay valid only while that vector is neither
    // changed nor destroyed.
    std::vector<const ProbeCall*> found;
    for (const auto& c : calls)
        if (c.call == name)
            found.push_back(&c);
    return found;
}

double reportDouble(const juce::var& value)
{
    // strtod parses the var's text form; text that is not a number gives 0.
    return std::strtod(value.toString().toRawUTF8(), nullptr);
}

std::vector<ProbeReport> ProbeReports::reports() const
{
    std::vector<ProbeReport> result;
    juce::StringArray lines;
    file.readLines(lines);
    for (const auto& line : lines)
    {
        if (line.isEmpty())
            continue;
        const auto parsed = juce::JSON::parse(line);
        // A line that is not an object is a non-fatal failure, so the loop goes on and every later
        // report is still read.
        EXPECT_TRUE(parsed.isObject()) << line;
        ProbeReport report{parsed["plugin"].toString(), {}};
        // A report without a "calls" array keeps an empty call list.
        if (const auto* calls = parsed["calls"].getArray())
            for (const auto& c : *calls)
                report.calls.push_back({c["call"].toString(), c});
        result.push_back(std::move(report));
    }
    return result;
}

} // namespace oxbrook::test
