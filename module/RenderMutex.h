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

/** Set in a child forked while another thread held renderMutex: that thread does
    not exist in the child, so the lock is never released there, and whatever
    would take it must give up instead. Written only by the fork's child handler,
    while the child has one thread; never cleared. */
extern bool renderLockLost;

} // namespace oxbrook
