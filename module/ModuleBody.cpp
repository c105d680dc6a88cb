#include "ModuleBody.h"

#include "RenderBinding.h"

#include <juce_events/juce_events.h>

#include <optional>

namespace oxbrook
{
namespace
{

// Filled by the module body only; emptied at process exit, which shuts JUCE's
// GUI and message system down. Nothing builds it at load time.
std::optional<juce::ScopedJuceInitialiser_GUI> juceInitialiser;

} // namespace

void initModule(pybind11::module_& module)
{
    // The body runs again only when an import found no completed module, e.g.
    // after a failed one; emplacing shuts the earlier JUCE down before starting
    // it again, so this thread becomes the message thread in either case.
    juceInitialiser.emplace();

    module.def("render", &renderEntry, pybind11::arg("payload"));
}

} // namespace oxbrook
