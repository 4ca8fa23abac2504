/*
 * Sorts durations into buckets whose width doubles with each power of two, so recording costs a
 * few shifts and two counters instead of a stored sample. bucketOf and middleOf mirror each other
 * and must change together, since median walks the counts in ascending time and turns an index
 * back into nanoseconds.
 */
#include "host/live/CallbackTimes.h"

#include <bit>

int CallbackTimes::bucketOf(uint64_t nanoseconds) noexcept NOTEWARDEN_NONBLOCKING {
    if (nanoseconds < Exact) return static_cast<int>(nanoseconds);
    const int power = std::bit_width(nanoseconds) - 1; // 7 and up
    if (power > LargestPower) return Buckets - 1;
    const int shift = power - 6;
    // For 1000 ns, power is 9 and shift 3, so the mantissa is 125 and the bucket 317, which holds
    // 1000 to 1007; middleOf(317) gives 1004.
    const auto mantissa = static_cast<int>(nanoseconds >> shift); // 64 to 127
    return Exact + (shift - 1) * PerPowerOfTwo + (mantissa - PerPowerOfTwo);
}

uint64_t CallbackTimes::middleOf(int bucket) noexcept {
    if (bucket < Exact) return static_cast<uint64_t>(bucket);
    const int shift = (bucket - Exact) / PerPowerOfTwo + 1;
    const auto mantissa = static_cast<uint64_t>((bucket - Exact) % PerPowerOfTwo + PerPowerOfTwo);
    return (mantissa << shift) + (uint64_t{1} << (shift - 1));
}

void CallbackTimes::record(uint64_t nanoseconds) noexcept NOTEWARDEN_NONBLOCKING {
    ++buckets[static_cast<std::size_t>(bucketOf(nanoseconds))];
    ++recorded;
    if (nanoseconds > longest) longest = nanoseconds;
}

uint64_t CallbackTimes::median() const noexcept {
    if (recorded == 0) return 0;
    // Of 4 records the 2nd is wanted, of 5 the 3rd.
    const uint64_t wanted = (recorded + 1) / 2;
    uint64_t seen = 0;
    for (int bucket = 0; bucket < Buckets; ++bucket) {
        seen += buckets[static_cast<std::size_t>(bucket)];
        if (seen >= wanted) return middleOf(bucket);
    }
    return longest;
}
