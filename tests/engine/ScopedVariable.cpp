/*
 * Sets an environment variable in the constructor, then restores its earlier value, or unsets it,
 * in the destructor.
 */
#include "ScopedVariable.h"

#include <cstdlib>

namespace oxbrook::test
{

ScopedVariable::ScopedVariable(const char* variableName, const juce::String& value)
    : name(variableName)
{
    if (const char* old = std::getenv(name))
        earlier = old;
    ::setenv(name, value.toRawUTF8(), 1);
}

ScopedVariable::~ScopedVariable()
{
    if (earlier)
        ::setenv(name, earlier->c_str(), 1);
    else
        ::unsetenv(name);
}

} // namespace oxbrook::test
