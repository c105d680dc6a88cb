#pragma once

#include <juce_core/juce_core.h>

#include <memory>

namespace oxbrook
{

/** The output file's stream, unbuffered, written from its first byte. A write
    lands whole or not at all: one that fails part-way (the disk fills up, the
    file size limit is reached) is cut off again. A failure does not stop later
    writes in place, so the WAV writer can still rewrite its header to count
    exactly the blocks that the file holds; but from then on the file never
    grows again. JUCE's own file stream leaves the piece of a failed write
    behind and refuses every write after a failure, the header's included. */
class WholeWriteFileStream final : public juce::OutputStream
{
public:
    /** Opens the regular file `file` for writing, emptied, or creates it (0644
        less the umask); none when it cannot be opened or is anything else: a
        symbolic link is not followed, and a FIFO or device is neither waited
        for nor emptied. */
    static std::unique_ptr<WholeWriteFileStream> open(const juce::File& file);

    /** Takes over an open file descriptor, positioned at the file's start. */
    explicit WholeWriteFileStream(int fileDescriptor) noexcept;
    ~WholeWriteFileStream() override;

    WholeWriteFileStream(const WholeWriteFileStream&) = delete;
    WholeWriteFileStream& operator=(const WholeWriteFileStream&) = delete;

    void flush() override {}
    bool setPosition(juce::int64 newPosition) override;
    juce::int64 getPosition() override { return position; }
    bool write(const void* data, size_t numBytes) override;

    /** True once a write has failed. */
    bool hasFailed() const noexcept { return failed; }

    /** Empties the file for good: later writes are refused. */
    void discard();

    /** Closes the file, reporting whether that succeeded (some file systems
        report a failed write only here); later writes are refused. */
    bool close();

private:
    int fileDescriptor;
    juce::int64 position = 0;
    juce::int64 length = 0;
    bool failed = false;
};

} // namespace oxbrook
