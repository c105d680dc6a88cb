#pragma once

#include <juce_core/juce_core.h>

#include <string>

namespace oxbrook::test
{

/** A mount that lasts as long as the object. The tests run as root in a private
    mount namespace, so mounting there leaves nothing behind on the host. */
class ScopedMount
{
public:
    /** A tmpfs of the given size option ("size=64k") on `folder`. */
    static ScopedMount tmpfs(const juce::File& folder, const char* options);

    /** `source` bind-mounted over `target`, which must exist. */
    static ScopedMount bind(const juce::File& source, const juce::File& target);

    ScopedMount(ScopedMount&& other) noexcept;
    ScopedMount& operator=(ScopedMount&&) = delete;
    ~ScopedMount();

    bool isMounted() const { return error.empty(); }
    /** Why the mount failed; empty when it succeeded. */
    const std::string& failure() const { return error; }
    /** True when the failure was a lack of privilege rather than a fault. */
    bool notPermitted() const { return deniedForPrivilege; }

private:
    ScopedMount(const char* source, const juce::File& target, const char* type, unsigned long flags,
                const char* options);

    std::string target;
    std::string error;
    bool deniedForPrivilege = false;
};

} // namespace oxbrook::test
