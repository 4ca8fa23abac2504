#pragma once

#include "runtime/Realtime.h"

#include <array>
#include <cstdint>

// How long the cycles' callbacks took, gathered without allocating: a histogram made up front that
// is exact below 128 ns and within 1/64 above (up to about 18 minutes; longer times share the last
// bucket), beside the worst time, which is kept exactly.
class CallbackTimes {
public:
    // [processing thread]
    void record(uint64_t nanoseconds) noexcept NOTEWARDEN_NONBLOCKING;

    // Read once the callbacks have stopped. [main thread]
    uint64_t count() const noexcept { return recorded; }
    uint64_t worst() const noexcept { return longest; }
    // The middle time (the lower middle of an even count), as the middle of its bucket; 0 when
    // nothing was recorded.
    uint64_t median() const noexcept;

private:
    static constexpr int Exact = 128;        // times below this have a bucket each
    static constexpr int PerPowerOfTwo = 64; // buckets between two powers of two above it
    static constexpr int LargestPower = 40;  // 2^40 ns: the last bucket's power
    static constexpr int Buckets = Exact + (LargestPower - 6) * PerPowerOfTwo;

    static int bucketOf(uint64_t nanoseconds) noexcept NOTEWARDEN_NONBLOCKING;
    static uint64_t middleOf(int bucket) noexcept;

    std::array<uint64_t, Buckets> buckets{};
    uint64_t recorded = 0;
    uint64_t longest = 0;
};
