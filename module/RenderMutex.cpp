#include "RenderMutex.h"

namespace oxbrook
{

// Constant-initialised, with a trivial destructor: no code runs for it at load
// or at exit.
constinit std::mutex renderMutex;

} // namespace oxbrook
