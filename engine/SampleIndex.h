#pragma once

#include <juce_core/juce_core.h>

#include <optional>

namespace oxbrook
{

/** Truncates a sample position (seconds x rate) toward zero. None when the
    product is not finite or its truncation does not fit in 64 bits. */
inline std::optional<juce::int64> toSampleIndex(double product) noexcept
{
    // -2^63 and 2^63 are exact doubles, and no double lies between -2^63 - 1 and
    // -2^63, so this range is exactly the products whose truncation fits.
    constexpr double limit = 9223372036854775808.0;
    if (!(product >= -limit && product < limit))
        return std::nullopt;
    return static_cast<juce::int64>(product);
}

} // namespace oxbrook
