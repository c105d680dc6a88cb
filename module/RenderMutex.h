#pragma once

#include <mutex>

namespace oxbrook
{

/** Held for the whole of every render, and while the module body restarts JUCE,
    so that JUCE is never shut down under a render's plug-ins. Ready from load
    (constant-initialised) and never destroyed. */
extern std::mutex renderMutex;

/** Set by the interpreter's exit step: the process is about to shut JUCE down and
    unload the plug-ins' modules, so no render may start any more. Cleared when
    the module body runs in a new interpreter of the process. Guarded by
    renderMutex. */
extern bool rendersClosed;

} // namespace oxbrook
