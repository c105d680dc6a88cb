#include "InterpreterExit.h"

#include "RenderMutex.h"

#include <Python.h>

#include <mutex>
#include <stdexcept>

namespace oxbrook
{
namespace
{

// Whether the current interpreter's finalisation will call closeRenders. Python
// forgets its exit functions once it has called them. Guarded by renderMutex.
bool exitStepRegistered = false;

// Called by Python at the very end of its finalisation, when no thread can run
// Python code any more; the process's exit handlers come after it. A daemon
// thread may still be rendering (it released the interpreter lock): waiting here
// lets its file be completed and its plug-ins be destroyed first. A thread that
// takes the lock afterwards finds renders closed.
void closeRenders()
{
    // In a child forked during a render no render runs, and the lock it copied
    // would never be released.
    if (renderLockLost)
        return;
    const std::scoped_lock lock(renderMutex);
    rendersClosed = true;
    exitStepRegistered = false;
}

} // namespace

void closeRendersAtExit()
{
    // Py_AtExit's functions run after those of the atexit module, once the
    // interpreter is finalised: no thread can run Python code then, so nothing
    // can call render or run this body again while the exit step waits.
    if (!exitStepRegistered && Py_AtExit(&closeRenders) != 0)
        throw std::runtime_error("Cannot register the exit step that waits for a running render");
    exitStepRegistered = true;
    rendersClosed = false;
}

} // namespace oxbrook
