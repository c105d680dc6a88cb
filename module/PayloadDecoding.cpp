#include "PayloadDecoding.h"

#include "SampleIndex.h"

#include <pybind11/pybind11.h>

#include <cmath>
#include <stdexcept>
#include <string>
#include <string_view>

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

// A path is taken as the bytes given, up to the first NUL. Malformed UTF-8 would
// be read leniently, each bad byte becoming U+FFFD: the render would write a file
// the caller never named, and different names would collide. The interpreter's
// own strict decoder judges the bytes, so exactly what bytes.decode() refuses is
// refused.
juce::String toPath(const pybind11::object& value, const std::string& refusal)
{
    const auto bytes = value.cast<std::string>();
    const std::string_view text(bytes.c_str());
    const auto decoded = pybind11::reinterpret_steal<pybind11::object>(
        PyUnicode_DecodeUTF8(text.data(), static_cast<Py_ssize_t>(text.size()), "strict"));
    if (!decoded)
    {
        // Anything else, memory running out say, goes to Python as it is.
        if (!PyErr_ExceptionMatches(PyExc_UnicodeDecodeError))
            throw pybind11::error_already_set();
        PyErr_Clear();
        throw std::invalid_argument(refusal);
    }
    return juce::String(bytes);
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
    // Numbered as the chain's load errors number it.
    effect.plugin = toPath(entry["plugin"],
                           "FX[" + std::to_string(fxChain.size()) + "] plugin is not valid UTF-8");

    if (entry.contains("raw_state"))
        effect.raw_state = toText(entry["raw_state"]);

    if (effect.plugin.isNotEmpty())
        fxChain.push_back(std::move(effect));
}

} // namespace

RenderJob parsePayload(const pybind11::dict& payload)
{
    RenderJob job;

    job.plugin = toPath(payload["plugin"], "plugin is not valid UTF-8");
    job.output = toPath(payload["output"], "output is not valid UTF-8");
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

    // A length in samples that no 64-bit count holds would render nothing and
    // report success.
    if (!toSampleIndex(job.duration * job.sample_rate))
        throw std::invalid_argument("duration * sample_rate must be finite and below 2**63");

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
