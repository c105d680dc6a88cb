/*
 * Holds a tmpfs or bind mount for as long as a ScopedMount lives. The private constructor mounts
 * and records any failure as a non-empty error string rather than throwing. isMounted is that
 * string being empty, so the destructor unmounts only what actually mounted.
 */
#include "ScopedMount.h"

#include <cerrno>
#include <cstring>
#include <sys/mount.h>
#include <utility>

namespace oxbrook::test
{

ScopedMount ScopedMount::tmpfs(const juce::File& folder, const char* options)
{
    return ScopedMount("tmpfs", folder, "tmpfs", 0, options);
}

ScopedMount ScopedMount::bind(const juce::File& source, const juce::File& target)
{
    return ScopedMount(source.getFullPathName().toRawUTF8(), target, nullptr, MS_BIND, nullptr);
}

ScopedMount::ScopedMount(const char* source, const juce::File& where, const char* type,
                         unsigned long flags, const char* options)
    : target(where.getFullPathName().toStdString())
{
    if (::mount(source, target.c_str(), type, flags, options) != 0)
    {
        // EPERM marks a lack of privilege, which notPermitted reports apart from other failures.
        deniedForPrivilege = errno == EPERM;
        error = "mount on " + target + " failed: " + std::strerror(errno);
    }
}

// The moved-from object gets a non-empty error, so its destructor treats it as unmounted and
// leaves the mount to the new owner.
ScopedMount::ScopedMount(ScopedMount&& other) noexcept
    : target(std::move(other.target)), error(std::exchange(other.error, "moved")),
      deniedForPrivilege(other.deniedForPrivilege)
{
}

ScopedMount::~ScopedMount()
{
    if (isMounted())
        ::umount2(target.c_str(), MNT_DETACH);
}

} // namespace oxbrook::test
