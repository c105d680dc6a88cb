#pragma once

#include "RenderJob.h"

#include <pybind11/pytypes.h>

namespace oxbrook
{

/** Decodes the payload of `render` into a render job, reading its keys in a fixed
    order so that a payload with several faults always raises the same error:
    KeyError for a missing key, RuntimeError for a value of the wrong type,
    ValueError for a path that is not UTF-8, when plugin, output or duration fail
    their check, when sample_rate is not finite or the length in samples does not
    fit in 64 bits. Nothing is loaded, locked or written. Needs the interpreter
    lock. */
RenderJob parsePayload(const pybind11::dict& payload);

} // namespace oxbrook
