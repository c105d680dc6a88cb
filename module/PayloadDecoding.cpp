#include "PayloadDecoding.h"

#include <pybind11/pybind11.h>

#include <cmath>
#include <stdexcept>
#include <string>

namespace oxbrook
{
namespace
{

// A str arrives as UTF-8, bytes and bytearray as they are; juce::String reads
// either as UTF-8 and ends the text at the first NUL.
juce::String toText(const pybind11::object& value)
{
    return juce::String(value.cast<std::string>());
}

double toNumber(const pybind11::object& value)
{
    return value.cast<double>();
}

int toInteger(const pybind11::object& value)
{
    return value.cast<int>();
}

// A list is walked in place; any other iterable becomes a new list.
pybind11::list toList(pybind11::object value)
{
    return pybind11::list(std::move(value));
}

// Anything but a dict goes through Python's dict(), so a list of pairs works.
pybind11::dict toDict(pybind11::object value)
{
    return pybind11::dict(std::move(value));
}

// None stands for an absent midi or fx_chain. The value is read again for use,
// as a dict subclass may answer each lookup differently.
bool isPresentAndNotNone(const pybind11::dict& payload, const char* key)
{
    return payload.contains(key) && !payload[key].is_none();
}

// Python code run by a lookup may shrink the list, so its size is read afresh
// for every entry.
template <typename DecodeEntry>
void forEachEntry(const pybind11::list& entries, DecodeEntry&& decodeEntry)
{
    for (size_t i = 0; i < entries.size(); ++i)
        decodeEntry(toDict(entries[i]));
}

// A note's keys as Python strings, made once per payload instead of once per
// lookup: a long note list spends most of its decoding time on lookups.
struct NoteKeys
{
    pybind11::str type{"type"}, pitch{"pitch"}, vel{"vel"}, time{"time"};
};

void appendNote(const pybind11::dict& entry, const NoteKeys& keys, std::vector<MidiEvent>& midi)
{
    // All four are read before the type is looked at, so an entry that would be
    // skipped still reports a missing or refused value.
    const auto type = entry[keys.type].cast<std::string>();
    const int pitch = toInteger(entry[keys.pitch]);
    const int vel = toInteger(entry[keys.vel]);
    const double time = toNumber(entry[keys.time]);

    // The velocity wraps modulo 256 here; JUCE then limits it to 127.
    const auto velocity = static_cast<juce::uint8>(vel);

    if (type == "note_on")
        midi.push_back({time, juce::MidiMessage::noteOn(1, pitch, velocity)});
    else if (type == "note_off")
        midi.push_back({time, juce::MidiMessage::noteOff(1, pitch, velocity)});
}

void appendEffect(const pybind11::dict& entry, std::vector<FxEntry>& fxChain)
{
    FxEntry effect;
    effect.plugin = toText(entry["plugin"]);

    if (entry.contains("raw_state"))
        effect.raw_state = toText(entry["raw_state"]);

    if (effect.plugin.isNotEmpty())
        fxChain.push_back(std::move(effect));
}

} // namespace

RenderJob parsePayload(const pybind11::dict& payload)
{
    RenderJob job;

    job.plugin = toText(payload["plugin"]);
    job.output = toText(payload["output"]);
    job.duration = toNumber(payload["duration"]);

    if (payload.contains("bpm"))
        job.bpm = toNumber(payload["bpm"]);

    if (payload.contains("sample_rate"))
        job.sample_rate = toNumber(payload["sample_rate"]);

    if (payload.contains("raw_state"))
        job.raw_state = toText(payload["raw_state"]);

    // Written so that a NaN duration fails too.
    if (job.plugin.isEmpty() || job.output.isEmpty() || !(job.duration > 0.0))
        throw std::invalid_argument("Required fields: plugin, output, duration (> 0)");

    if (job.bpm <= 0.0)
        job.bpm = kDefaultBpm;

    if (job.sample_rate <= 0.0)
        job.sample_rate = kDefaultSampleRate;

    // Every plug-in is prepared at this rate and the WAV header stores it as a
    // whole number, which a NaN or an infinity cannot become.
    if (!std::isfinite(job.sample_rate))
        throw std::invalid_argument("sample_rate must be a finite number");

    if (isPresentAndNotNone(payload, "midi"))
    {
        const NoteKeys keys;
        forEachEntry(toList(payload["midi"]),
                     [&](const pybind11::dict& entry) { appendNote(entry, keys, job.midi); });
        sortMidiEvents(job.midi);
    }

    if (isPresentAndNotNone(payload, "fx_chain"))
        forEachEntry(toList(payload["fx_chain"]),
                     [&job](const pybind11::dict& entry) { appendEffect(entry, job.fx_chain); });

    return job;
}

} // namespace oxbrook
