#pragma once

#include <mutex>

namespace oxbrook
{

/** Held for the whole of every render, and while the module body restarts JUCE,
    so that JUCE is never shut down under a render's plug-ins. Ready from load
    (constant-initialised) and never destroyed. */
extern std::mutex renderMutex;

} // namespace oxbrook
