#pragma once

#include <juce_core/juce_core.h>

namespace oxbrook::test
{

/** A fresh folder under the system's temporary folder, removed with its
    contents (links are removed, not followed) when the object goes. Safe
    against the other test processes that CTest runs at the same time. */
class ScratchFolder
{
public:
    ScratchFolder();
    ~ScratchFolder();
    ScratchFolder(const ScratchFolder&) = delete;
    ScratchFolder& operator=(const ScratchFolder&) = delete;

    juce::File file(const juce::String& name) const { return folder.getChildFile(name); }
    const juce::File& path() const { return folder; }

private:
    juce::File folder;
};

} // namespace oxbrook::test
