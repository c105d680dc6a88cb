/*
 * Turns a JSON payload file into a BenchJob. Numbers fall back to defaults when they are missing
 * or not positive. The top-level instrument and each fx_chain entry become plug-in entries, and
 * note_on/note_off items become channel-1 MIDI messages. Notes are sorted by time, placed on
 * samples by truncation, and only those inside the render are kept, so PlainHost can deliver them
 * with a forward cursor.
 */
#include "BenchJob.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>

namespace oxbrook::bench
{
namespace
{

// A missing key gives the fallback, and so does a value that is zero, negative or NaN, since each
// fails the > 0 test: a bpm of 0 yields 120.
double numberOr(const juce::var& payload, const char* key, double fallback)
{
    const auto& value = payload[key];
    const double number = value.isVoid() ? fallback : static_cast<double>(value);
    return number > 0.0 ? number : fallback;
}

BenchPlugin pluginOf(const juce::var& entry)
{
    return {entry["plugin"].toString(), entry["raw_state"].toString()};
}

} // namespace

BenchJob readBenchJob(const juce::File& file)
{
    const auto payload = juce::JSON::parse(file);
    if (!payload.isObject())
        throw std::runtime_error("not a JSON payload: " + file.getFullPathName().toStdString());

    BenchJob job;
    job.instrument = pluginOf(payload);
    job.bpm = numberOr(payload, "bpm", 120.0);
    job.sampleRate = numberOr(payload, "sample_rate", 44100.0);
    // Duration has no fallback, and the cast truncates: 2.5 s at 44100 Hz gives 110250 samples.
    job.totalSamples =
        static_cast<juce::int64>(static_cast<double>(payload["duration"]) * job.sampleRate);

    if (const auto* effects = payload["fx_chain"].getArray())
        for (const auto& entry : *effects)
            job.effects.push_back(pluginOf(entry));

    // The benchmarks' events have distinct times, so a stable sort gives the
    // order the module's own sort gives.
    std::vector<std::pair<double, juce::MidiMessage>> notes;
    if (const auto* midi = payload["midi"].getArray())
    {
        for (const auto& note : *midi)
        {
            const auto type = note["type"].toString();
            const int pitch = note["pitch"];
            const auto velocity = static_cast<juce::uint8>(static_cast<int>(note["vel"]));
            if (type == "note_on")
                notes.emplace_back(note["time"], juce::MidiMessage::noteOn(1, pitch, velocity));
            else if (type == "note_off")
                notes.emplace_back(note["time"], juce::MidiMessage::noteOff(1, pitch, velocity));
        }
    }
    std::stable_sort(notes.begin(), notes.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });

    for (const auto& [time, message] : notes)
    {
        // Truncation and the range test drop times before 0, at or after the end, and NaN, whose
        // comparisons all fail: 0.5 s at 44100 Hz lands on sample 22050.
        const double sample = std::trunc(time * job.sampleRate);
        if (sample >= 0.0 && sample < static_cast<double>(job.totalSamples))
            job.events.push_back({static_cast<juce::int64>(sample), message});
    }
    return job;
}

} // namespace oxbrook::bench
