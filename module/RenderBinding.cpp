#include "RenderBinding.h"

#include "PayloadDecoding.h"
#include "RenderEngine.h"
#include "RenderMutex.h"

#include <juce_events/juce_events.h>
#include <pybind11/pybind11.h>

#include <mutex>
#include <stdexcept>
#include <string>

namespace oxbrook
{
namespace
{

const char* const wrongThread = "render must be called on the thread that imported oxbrook";
const char* const exiting = "render cannot start while the interpreter exits";
const char* const forkedDuringRender = "render cannot run in a process forked during a render";

} // namespace

void renderEntry(const pybind11::dict& payload)
{
    // Plug-ins can only be created on JUCE's message thread, the importing one,
    // and nothing runs its message loop: from any other thread the render would
    // wait for ever.
    if (!juce::MessageManager::existsAndIsCurrentThread())
        throw std::runtime_error(wrongThread);

    // In a child forked during a render the lock stays held for ever. The test
    // above refuses the child's threads only while none of them bears the
    // identity of the rendering thread that is gone (thread identities are reused).
    if (renderLockLost)
        throw std::runtime_error(forkedDuringRender);

    const RenderJob job = parsePayload(payload);

    // Released before the mutex is requested and taken back after it is freed, so
    // a waiting caller never blocks other Python threads and the two locks cannot
    // deadlock.
    const pybind11::gil_scoped_release releasedInterpreterLock;
    const std::scoped_lock lock(renderMutex);

    // Only a thread that waited for the lock while the interpreter exited finds
    // this, and it never runs Python again; the process is shutting JUCE down
    // meanwhile, so nothing of JUCE is touched.
    if (rendersClosed)
        throw std::runtime_error(exiting);

    // Python code run by the decoding may have loaded the module again under
    // another name on some other thread, which restarted JUCE there. Under the
    // lock JUCE cannot restart, so this answer holds for the whole render.
    if (!juce::MessageManager::existsAndIsCurrentThread())
        throw std::runtime_error(wrongThread);

    juce::String errorText;

    if (!renderToWav(job, errorText))
        throw std::runtime_error(errorText.toStdString());
}

} // namespace oxbrook
