#pragma once

#include <juce_core/juce_core.h>

#include <optional>
#include <string>

namespace oxbrook::test
{

/** Sets an environment variable for its lifetime, then restores the earlier
    value, or removes it when it had none. */
class ScopedVariable
{
public:
    ScopedVariable(const char* name, const juce::String& value);
    ~ScopedVariable();

    ScopedVariable(const ScopedVariable&) = delete;
    ScopedVariable& operator=(const ScopedVariable&) = delete;

private:
    const char* name;
    std::optional<std::string> earlier;
};

} // namespace oxbrook::test
