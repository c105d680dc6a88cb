// The Python module `oxbrook`: one function, render(payload: dict) -> None.

#include "ModuleBody.h"

// Multi-phase import with pybind11's version check and module cache. JUCE's
// message thread and every plug-in are process-wide, so the module cannot be
// shared between interpreters; it declares nothing about running without the
// interpreter lock.
PYBIND11_MODULE(oxbrook, module, pybind11::multiple_interpreters::not_supported())
{
    oxbrook::initModule(module);
}
