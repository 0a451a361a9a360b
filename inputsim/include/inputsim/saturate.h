// Whole amounts for the posting layer from real ones that may be anything a peer sent.
#pragma once

#include <cmath>
#include <cstdint>
#include <limits>

namespace inputsim {

// Truncates towards zero and clamps to the 32-bit range; NaN is 0.
inline std::int32_t saturate_to_i32(double v) {
    if (std::isnan(v)) return 0;
    const double t = std::trunc(v);
    if (t <= static_cast<double>(std::numeric_limits<std::int32_t>::min()))
        return std::numeric_limits<std::int32_t>::min();
    if (t >= static_cast<double>(std::numeric_limits<std::int32_t>::max()))
        return std::numeric_limits<std::int32_t>::max();
    return static_cast<std::int32_t>(t);
}

}  // namespace inputsim
