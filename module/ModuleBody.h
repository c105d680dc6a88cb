#pragma once

#include <pybind11/pybind11.h>

namespace oxbrook
{

/** Starts JUCE's message system with the calling thread as its message thread,
    shutting down any earlier start first (after a running render has ended),
    and defines `render` on `module`. */
void initModule(pybind11::module_& module);

} // namespace oxbrook
