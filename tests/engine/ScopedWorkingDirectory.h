#pragma once

#include <juce_core/juce_core.h>

namespace oxbrook::test
{

/** Makes a folder the process's working directory for its lifetime, then goes
    back to the earlier one, however the test leaves. */
class ScopedWorkingDirectory
{
public:
    explicit ScopedWorkingDirectory(const juce::File& folder);
    ~ScopedWorkingDirectory();

    ScopedWorkingDirectory(const ScopedWorkingDirectory&) = delete;
    ScopedWorkingDirectory& operator=(const ScopedWorkingDirectory&) = delete;

private:
    juce::File earlier;
};

} // namespace oxbrook::test
