#include "ModuleBody.h"

#include "ForkedChild.h"
#include "InterpreterExit.h"
#include "RenderBinding.h"
#include "RenderMutex.h"

#include <juce_events/juce_events.h>

#include <mutex>
#include <optional>
#include <stdexcept>

namespace oxbrook
{
namespace
{

// Created on first use, by the module body: its destruction at exit is then
// registered after that of JUCE's own static objects and so runs before them
// (shutting JUCE down uses the message queue's singletons). A holder at
// namespace scope here would be registered first and destroyed last.
std::optional<juce::ScopedJuceInitialiser_GUI>& juceInitialiser()
{
    static std::optional<juce::ScopedJuceInitialiser_GUI> holder;
    return holder;
}

} // namespace

void initModule(pybind11::module_& module)
{
    // The lock below would never be released (see giveUpRendersInForkedChildren).
    if (renderLockLost)
        throw std::runtime_error("oxbrook cannot start in a process forked during a render");

    {
        // The body runs again when an import finds no completed module under its
        // name (a failed import, or the file loaded under another name); emplacing
        // shuts the earlier JUCE down before starting it again, so this thread
        // becomes the message thread. The render lock keeps that from happening
        // under a render's plug-ins; the interpreter lock, held throughout, keeps
        // it from happening while render checks its thread before decoding.
        const std::scoped_lock lock(renderMutex);
        closeRendersAtExit();
        giveUpRendersInForkedChildren();
        juceInitialiser().emplace();
    }

    module.def("render", &renderEntry, pybind11::arg("payload"));
}

} // namespace oxbrook
