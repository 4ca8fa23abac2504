/*
 * Turns samples into numbered blocks and back by splitting a position into whole passes through
 * the size list plus a remainder, which the running sums built in the constructor resolve.
 */
#include "host/common/BlockCycle.h"

#include <algorithm>

BlockCycle::BlockCycle(std::vector<int32_t> list) : sizes(std::move(list)) {
    for (const int32_t size : sizes) {
        starts.push_back(cycle);
        cycle += size;
    }
}

text::BlockPlace BlockCycle::place(int64_t sample) const noexcept {
    const int64_t turn = text::floorDiv(sample, cycle);
    const int64_t within = sample - turn * cycle;
    // With sizes 3 and 5, sample -2 gives turn -1 and remainder 6; the last start not above 6 is
    // 3, so it is block -1, offset 3.
    const auto at = std::upper_bound(starts.begin(), starts.end(), within) - 1;
    const int64_t index = at - starts.begin();
    return {turn * static_cast<int64_t>(sizes.size()) + index, within - *at};
}

int64_t BlockCycle::start(int64_t block) const noexcept {
    const int64_t count = static_cast<int64_t>(sizes.size());
    const int64_t turn = text::floorDiv(block, count);
    int64_t at = 0;
    // A result beyond 64 bits saturates in the direction of the turn's sign.
    if (__builtin_mul_overflow(turn, cycle, &at) ||
        __builtin_add_overflow(at, starts[static_cast<std::size_t>(block - turn * count)], &at))
        return turn < 0 ? INT64_MIN : INT64_MAX;
    return at;
}

int32_t BlockCycle::size(int64_t block) const noexcept {
    const int64_t count = static_cast<int64_t>(sizes.size());
    return sizes[static_cast<std::size_t>(block - text::floorDiv(block, count) * count)];
}
