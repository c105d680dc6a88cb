#pragma once

#include <juce_core/juce_core.h>

namespace oxbrook
{

/** True when the shared object that JUCE's VST3 hosting would load from the bundle
    at `path` is an ELF file cut short: its program headers or a loadable segment
    reach past its end. The dynamic loader maps such a file without complaint, and
    the process dies of SIGBUS when it touches the missing part. */
bool isTruncatedModule(const juce::String& path);

} // namespace oxbrook
