#include "ForkedChild.h"

#include "RenderMutex.h"

#include <pthread.h>

#include <system_error>

namespace oxbrook
{
namespace
{

// Handlers stay registered for the life of the process. Guarded by renderMutex.
bool childHandlerRegistered = false;

// Runs in the child of every fork (os.fork and C's fork alike) while the child has
// only the forking thread. A lock held at the fork stays held in the child, by a
// thread that is not there: the render it guarded can never end in this process.
void noteLostRenderLock()
{
    if (renderMutex.try_lock())
        renderMutex.unlock();
    else
        renderLockLost = true;
}

} // namespace

void giveUpRendersInForkedChildren()
{
    if (childHandlerRegistered)
        return;
    // No handler before the fork: the parent must not wait for a render to fork.
    if (const int error = pthread_atfork(nullptr, nullptr, &noteLostRenderLock); error != 0)
        throw std::system_error(error, std::generic_category(),
                                "Cannot register the handler for forked processes");
    childHandlerRegistered = true;
}

} // namespace oxbrook
