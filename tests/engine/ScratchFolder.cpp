#include "ScratchFolder.h"

#include <cstdlib>
#include <stdexcept>
#include <vector>

namespace oxbrook::test
{

namespace
{

// mkdtemp picks and creates the name in one step: CTest runs the tests as
// parallel processes, and a name that is only checked first can be taken twice.
juce::File makeUniqueFolder()
{
    const auto pattern = juce::File::getSpecialLocation(juce::File::tempDirectory)
                             .getChildFile("oxbrook-test-XXXXXX")
                             .getFullPathName()
                             .toStdString();
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back('\0');
    if (::mkdtemp(name.data()) == nullptr)
        throw std::runtime_error("cannot create a scratch folder");
    return juce::File(juce::String(name.data()));
}

} // namespace

ScratchFolder::ScratchFolder() : folder(makeUniqueFolder()) {}

ScratchFolder::~ScratchFolder()
{
    folder.deleteRecursively(false);
}

} // namespace oxbrook::test
