#include "RenderMutex.h"

namespace oxbrook
{

// Constant-initialised, with trivial destructors: no code runs for them at load
// or at exit.
constinit std::mutex renderMutex;
constinit bool rendersClosed = false;
constinit bool renderLockLost = false;

} // namespace oxbrook
