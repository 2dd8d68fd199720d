#pragma once
// Checked conversions of numbers that come from outside (stored files, JSON):
// a value that does not fit is unusable, never undefined behaviour.
#include <QtGlobal>
#include <cmath>
#include <optional>

namespace platform {

// The real truncated toward zero; no value for NaN, infinities and reals
// beyond the 64-bit range.
inline std::optional<qint64> toInt64(double d)
{
    // 2^63 is exactly representable; every finite double below it, and not
    // below -2^63, converts.
    constexpr double limit = 9223372036854775808.0;
    if (!std::isfinite(d) || d >= limit || d < -limit) return std::nullopt;
    return static_cast<qint64>(d);
}

} // namespace platform
