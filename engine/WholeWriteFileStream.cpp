#include "WholeWriteFileStream.h"

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

namespace oxbrook
{
namespace
{

// Called once a write has failed; a file that cannot be cut keeps the piece.
void cutTo(int fileDescriptor, juce::int64 length)
{
    [[maybe_unused]] const auto result = ::ftruncate(fileDescriptor, static_cast<off_t>(length));
}

} // namespace

std::unique_ptr<WholeWriteFileStream> WholeWriteFileStream::open(const juce::File& file)
{
    // Whatever survived the removal of the path stays as it is unless it is a
    // regular file: a link's target is not written through, and opening a FIFO
    // without a reader fails at once instead of waiting for one.
    const auto fileDescriptor =
        ::open(file.getFullPathName().toRawUTF8(),
               O_WRONLY | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0644);
    if (fileDescriptor < 0)
        return nullptr;

    auto stream = std::make_unique<WholeWriteFileStream>(fileDescriptor);
    struct stat status;
    if (::fstat(fileDescriptor, &status) != 0 || !S_ISREG(status.st_mode) ||
        ::ftruncate(fileDescriptor, 0) != 0 ||
        ::fcntl(fileDescriptor, F_SETFL, ::fcntl(fileDescriptor, F_GETFL) & ~O_NONBLOCK) != 0)
        return nullptr;
    return stream;
}

WholeWriteFileStream::WholeWriteFileStream(int descriptor) noexcept : fileDescriptor(descriptor) {}

WholeWriteFileStream::~WholeWriteFileStream()
{
    if (fileDescriptor >= 0)
        ::close(fileDescriptor);
}

bool WholeWriteFileStream::setPosition(juce::int64 newPosition)
{
    if (newPosition < 0)
        return false;
    position = newPosition;
    return true;
}

bool WholeWriteFileStream::write(const void* data, size_t numBytes)
{
    const auto end = position + static_cast<juce::int64>(numBytes);
    if (fileDescriptor < 0 || (failed && end > length))
        return false;

    const auto* bytes = static_cast<const char*>(data);
    for (size_t done = 0; done < numBytes;)
    {
        const auto result = ::pwrite(fileDescriptor, bytes + done, numBytes - done,
                                     static_cast<off_t>(position) + static_cast<off_t>(done));
        if (result < 0 && errno == EINTR)
            continue;
        if (result <= 0)
        {
            // Bytes written in place cannot be restored, but those appended go again.
            failed = true;
            cutTo(fileDescriptor, length);
            return false;
        }
        done += static_cast<size_t>(result);
    }

    position = end;
    length = std::max(length, end);
    return true;
}

void WholeWriteFileStream::discard()
{
    failed = true;
    length = 0;
    cutTo(fileDescriptor, 0);
}

bool WholeWriteFileStream::close()
{
    // The descriptor is gone after close() even when it reports a failure.
    return ::close(std::exchange(fileDescriptor, -1)) == 0;
}

} // namespace oxbrook
