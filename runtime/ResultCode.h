#pragma once

#include <cstdint>

// Result codes of every operation on the binary interface, in both directions.
inline constexpr int32_t ResultOk = 0;
inline constexpr int32_t ResultFailed = -1;
inline constexpr int32_t ResultUnsupported = -2;
