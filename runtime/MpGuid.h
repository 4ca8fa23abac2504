#pragma once

#include <cstdint>
#include <cstring>

// A 16-byte interface identifier in the usual GUID layout: one 32-bit, two 16-bit and eight 8-bit
// fields, the integers little-endian in memory. Two identifiers are equal only when all 16 bytes are.
struct MpGuid {
    uint32_t data1;
    uint16_t data2;
    uint16_t data3;
    uint8_t data4[8];
};
static_assert(sizeof(MpGuid) == 16);

inline bool operator==(const MpGuid& a, const MpGuid& b) noexcept { return std::memcmp(&a, &b, sizeof(MpGuid)) == 0; }

// {00000000-0000-C000-0000-000000000046}: answered by every object of the interface.
inline constexpr MpGuid IID_UNKNOWN{0x00000000, 0x0000, 0xC000, {0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};
