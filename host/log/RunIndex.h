#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace logdiff {

// The open runs of a comparison by the byte string their messages share. Nearly every MIDI message
// is 1 to 3 bytes: strings of up to 7 are packed into one word and found by open addressing, with
// no allocation and no comparison of strings; longer ones (system exclusive) go to a hash map.
class RunIndex {
public:
    static constexpr uint32_t None = UINT32_MAX;

    uint32_t find(std::string_view key) const noexcept {
        if (!packable(key)) {
            const auto found = longKeys.find(std::string(key));
            return found == longKeys.end() ? None : found->second;
        }
        if (slots.empty()) return None;
        const uint64_t packed = pack(key);
        for (std::size_t at = home(packed);; at = (at + 1) & mask()) {
            const Slot& slot = slots[at];
            if (slot.run == None) return None;
            if (slot.key == packed) return slot.run;
        }
    }

    // `key` must not be in the index.
    void insert(std::string_view key, uint32_t run) {
        if (!packable(key)) {
            longKeys.emplace(key, run);
            return;
        }
        if ((used + 1) * 2 > slots.size()) grow();
        place(pack(key), run);
        ++used;
    }

    void erase(std::string_view key) {
        if (!packable(key)) {
            longKeys.erase(std::string(key));
            return;
        }
        if (slots.empty()) return;
        const uint64_t packed = pack(key);
        std::size_t at = home(packed);
        while (slots[at].run != None && slots[at].key != packed)
            at = (at + 1) & mask();
        if (slots[at].run == None) return;
        // Moves back the entries after it that would no longer be found past the gap.
        for (std::size_t next = (at + 1) & mask(); slots[next].run != None; next = (next + 1) & mask()) {
            const std::size_t wanted = home(slots[next].key);
            const bool between = at <= next ? (at < wanted && wanted <= next) : (at < wanted || wanted <= next);
            if (between) continue;
            slots[at] = slots[next];
            at = next;
        }
        slots[at] = Slot{};
        --used;
    }

private:
    struct Slot {
        uint64_t key = 0;
        uint32_t run = None; // None: empty
    };

    static bool packable(std::string_view key) noexcept { return key.size() <= 7; }
    // The bytes in the low seven bytes, the length in the top one, so that no two strings meet.
    static uint64_t pack(std::string_view key) noexcept {
        // In a few loads of fixed size rather than a copy of a length known only when running, which
        // is a call: 4 to 7 bytes as two words of four that overlap, 1 to 3 as the first, middle and
        // last byte (which for fewer than three are the same bytes again).
        const std::size_t size = key.size();
        uint64_t packed = static_cast<uint64_t>(size) << 56;
        if (size >= 4) {
            uint32_t first = 0, last = 0;
            std::memcpy(&first, key.data(), 4);
            std::memcpy(&last, key.data() + size - 4, 4);
            return packed | first | static_cast<uint64_t>(last) << (8 * (size - 4));
        }
        if (size == 0) return packed; // an empty view may hold no address
        const auto byte = [&](std::size_t i) { return static_cast<uint64_t>(static_cast<unsigned char>(key[i])) << (8 * i); };
        return packed | byte(0) | byte(size / 2) | byte(size - 1);
    }
    std::size_t mask() const noexcept { return slots.size() - 1; }
    std::size_t home(uint64_t packed) const noexcept {
        return static_cast<std::size_t>((packed * 0x9E3779B97F4A7C15ull) >> shift);
    }
    void place(uint64_t packed, uint32_t run) noexcept {
        std::size_t at = home(packed);
        while (slots[at].run != None)
            at = (at + 1) & mask();
        slots[at] = {packed, run};
    }
    void grow() {
        std::vector<Slot> old = std::move(slots);
        const std::size_t size = old.empty() ? 64 : old.size() * 2;
        slots.assign(size, Slot{});
        shift = 64;
        for (std::size_t n = size; n > 1; n >>= 1)
            --shift;
        for (const Slot& slot : old)
            if (slot.run != None) place(slot.key, slot.run);
    }

    std::vector<Slot> slots; // a power of two of them, at most half in use
    std::size_t used = 0;
    int shift = 64;
    std::unordered_map<std::string, uint32_t> longKeys;
};

} // namespace logdiff
