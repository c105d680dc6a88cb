#include "ModuleBody.h"

#include "RenderBinding.h"
#include "RenderMutex.h"

#include <juce_events/juce_events.h>

#include <mutex>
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
    {
        // The body runs again when an import finds no completed module under its
        // name (a failed import, or the file loaded under another name); emplacing
        // shuts the earlier JUCE down before starting it again, so this thread
        // becomes the message thread. The render lock keeps that from happening
        // under a render's plug-ins; the interpreter lock, held throughout, keeps
        // it from happening while render checks its thread before decoding.
        const std::scoped_lock lock(renderMutex);
        juceInitialiser.emplace();
    }

    module.def("render", &renderEntry, pybind11::arg("payload"));
}

} // namespace oxbrook
