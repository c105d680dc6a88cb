/*
 * Switches the process working directory to a folder for the object's lifetime, then restores the
 * directory captured at construction.
 */
#include "ScopedWorkingDirectory.h"

namespace oxbrook::test
{

ScopedWorkingDirectory::ScopedWorkingDirectory(const juce::File& folder)
    : earlier(juce::File::getCurrentWorkingDirectory())
{
    folder.setAsCurrentWorkingDirectory();
}

ScopedWorkingDirectory::~ScopedWorkingDirectory()
{
    earlier.setAsCurrentWorkingDirectory();
}

} // namespace oxbrook::test
