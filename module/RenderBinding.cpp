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

// JUCE reads an encoded surrogate in malformed bytes (a path given as bytes) as a
// character, but Python refuses it in an exception's text and would raise
// UnicodeDecodeError in place of the failure: it reads as U+FFFD instead.
std::string withoutSurrogates(const juce::String& text)
{
    juce::String message;
    message.preallocateBytes(text.getNumBytesAsUTF8());
    for (auto character = text.getCharPointer(); !character.isEmpty();)
    {
        const auto c = character.getAndAdvance();
        message += (c >= 0xd800 && c < 0xe000) ? static_cast<juce::juce_wchar>(0xfffd) : c;
    }
    return message.toStdString();
}

} // namespace

void renderEntry(const pybind11::dict& payload)
{
    // Plug-ins can only be created on JUCE's message thread, the importing one,
    // and nothing runs its message loop: from any other thread the render would
    // wait for ever.
    if (!juce::MessageManager::existsAndIsCurrentThread())
        throw std::runtime_error(wrongThread);

    const RenderJob job = parsePayload(payload);

    // Released before the mutex is requested and taken back after it is freed, so
    // a waiting caller never blocks other Python threads and the two locks cannot
    // deadlock.
    const pybind11::gil_scoped_release releasedInterpreterLock;
    const std::scoped_lock lock(renderMutex);

    // Python code run by the decoding may have loaded the module again under
    // another name on some other thread, which restarted JUCE there. Under the
    // lock JUCE cannot restart, so this answer holds for the whole render.
    if (!juce::MessageManager::existsAndIsCurrentThread())
        throw std::runtime_error(wrongThread);

    juce::String errorText;

    if (!renderToWav(job, errorText))
        throw std::runtime_error(withoutSurrogates(errorText));
}

} // namespace oxbrook
