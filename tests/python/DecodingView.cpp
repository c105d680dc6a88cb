// A test-only extension, decoding_view, that shows the tests what the payload
// decoding produced and how JUCE writes a memory block as text, neither of which
// the oxbrook module itself exposes.

#include "PayloadDecoding.h"

#include <pybind11/pybind11.h>

#include <string>

namespace
{

namespace py = pybind11;

py::str toPython(const juce::String& text)
{
    return py::str(text.toStdString());
}

// Every field of the job under its payload name; each event as (time, message
// bytes), each effect as (plugin, raw_state).
py::dict decodedJob(const py::dict& payload)
{
    const auto job = oxbrook::parsePayload(payload);

    py::list midi;
    for (const auto& event : job.midi)
    {
        const auto* bytes = reinterpret_cast<const char*>(event.message.getRawData());
        midi.append(py::make_tuple(
            event.time,
            py::bytes(bytes, static_cast<size_t>(event.message.getRawDataSize())),
            event.message.getTimeStamp()));
    }

    py::list fxChain;
    for (const auto& effect : job.fx_chain)
        fxChain.append(py::make_tuple(toPython(effect.plugin), toPython(effect.raw_state)));

    py::dict result;
    result["plugin"] = toPython(job.plugin);
    result["raw_state"] = toPython(job.raw_state);
    result["bpm"] = job.bpm;
    result["sample_rate"] = job.sample_rate;
    result["duration"] = job.duration;
    result["output"] = toPython(job.output);
    result["midi"] = midi;
    result["fx_chain"] = fxChain;
    return result;
}

py::str base64Text(const py::bytes& data)
{
    const auto bytes = static_cast<std::string>(data);
    return toPython(juce::MemoryBlock(bytes.data(), bytes.size()).toBase64Encoding());
}

} // namespace

PYBIND11_MODULE(decoding_view, module)
{
    module.def("parse_payload", &decodedJob, py::arg("payload"));
    module.def("juce_base64", &base64Text, py::arg("data"));
}
