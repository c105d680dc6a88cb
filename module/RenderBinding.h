#pragma once

#include <pybind11/pytypes.h>

namespace oxbrook
{

/** The body of `render(payload: dict) -> None`: decodes the payload, then renders
    it with the interpreter lock released, one render at a time in the process.
    A failed render raises RuntimeError with the engine's reason as its text.
    Refuses calls from any thread but the one that imported the module, and in a
    child forked during a render. */
void renderEntry(const pybind11::dict& payload);

} // namespace oxbrook
