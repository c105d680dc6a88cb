/*
 * Checks whether the Linux shared object inside a VST3 bundle is a 64-bit ELF file shorter than
 * its own headers claim. It builds the path the way JUCE's hosting does and reads the ELF header.
 * It then reads each program header, reporting truncation when the header table or a PT_LOAD
 * segment's file range reaches past the file's length. A missing or unreadable file, or one that
 * is not 64-bit ELF, counts as not truncated.
 */
#include "TruncatedModule.h"

#include <elf.h>
#include <sys/utsname.h>

#include <cstring>

namespace oxbrook
{
namespace
{

// Where JUCE's VST3 hosting looks on Linux: Contents/<machine>-linux/<name>.so.
juce::File sharedObjectOf(const juce::String& path)
{
    utsname system{};
    // An empty File fails existsAsFile, so the check answers false.
    if (uname(&system) != 0)
        return {};
    const juce::File bundle(path);
    return bundle.getChildFile("Contents")
        .getChildFile(juce::String(system.machine) + "-linux")
        .getChildFile(bundle.getFileNameWithoutExtension() + ".so");
}

template <typename Record>
bool readAt(juce::FileInputStream& stream, juce::int64 position, Record& record)
{
    return stream.setPosition(position) &&
           stream.read(&record, sizeof(record)) == static_cast<int>(sizeof(record));
}

bool reachesPast(juce::uint64 offset, juce::uint64 size, juce::uint64 fileSize)
{
    // This form cannot overflow offset + size. For fileSize 1000, offset 900 and size 200, it
    // tests 200 > 100 and answers true.
    return offset > fileSize || size > fileSize - offset;
}

} // namespace

bool isTruncatedModule(const juce::String& path)
{
    const auto file = sharedObjectOf(path);
    if (!file.existsAsFile())
        return false;
    juce::FileInputStream stream(file);
    if (stream.failedToOpen())
        return false;

    // Anything but a 64-bit ELF file is left for the dynamic loader to refuse.
    Elf64_Ehdr header{};
    if (!readAt(stream, 0, header) || std::memcmp(header.e_ident, ELFMAG, SELFMAG) != 0 ||
        header.e_ident[EI_CLASS] != ELFCLASS64 || header.e_phentsize != sizeof(Elf64_Phdr))
        return false;

    const auto fileSize = static_cast<juce::uint64>(stream.getTotalLength());
    // e_phnum is widened before the multiplication, so the table's size cannot wrap.
    if (reachesPast(header.e_phoff, juce::uint64{header.e_phnum} * sizeof(Elf64_Phdr), fileSize))
        return true;

    for (juce::uint64 i = 0; i < header.e_phnum; ++i)
    {
        Elf64_Phdr segment{};
        // A header that cannot be read whole also means the file ends early.
        if (!readAt(stream, static_cast<juce::int64>(header.e_phoff + i * sizeof(Elf64_Phdr)),
                    segment))
            return true;
        if (segment.p_type == PT_LOAD && reachesPast(segment.p_offset, segment.p_filesz, fileSize))
            return true;
    }
    return false;
}

} // namespace oxbrook
