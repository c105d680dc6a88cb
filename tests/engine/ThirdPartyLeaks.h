#pragma once

// Some of Debian's plug-ins (those built with DPF) never release the host
// context JUCE gives each instance, so every instance leaves a few hundred
// bytes behind in the plug-in's own reference counting. Tests of third-party
// plug-ins hold an IgnoreThirdPartyLeaks while they host them, so the leak
// checker keeps watching our code and the probe plug-ins but not those.

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/lsan_interface.h>

namespace oxbrook::test
{
using IgnoreThirdPartyLeaks = __lsan::ScopedDisabler;
} // namespace oxbrook::test
#else
namespace oxbrook::test
{
// Does nothing; user-provided so that holding one is not an unused variable.
struct IgnoreThirdPartyLeaks
{
    IgnoreThirdPartyLeaks() {}
    ~IgnoreThirdPartyLeaks() {}
};
} // namespace oxbrook::test
#endif
