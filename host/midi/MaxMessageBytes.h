#pragma once

#include <cstddef>

namespace midi {

// The longest message the reader yields or the writer takes: a system exclusive, continuation packets
// and all, or an escape packet. Keeps a damaged or hostile length from claiming unbounded memory.
inline constexpr std::size_t MaxMessageBytes = 16 * 1024 * 1024;

} // namespace midi
