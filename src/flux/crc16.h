// CRC-CCITT as the floppy controllers compute it over address marks, IDs
// and data: polynomial 0x1021, most significant bit first, preset 0xFFFF
// (in MFM the three 0xA1 sync bytes count). A field followed by its own
// CRC, high byte first, leaves 0.
#pragma once
#include <cstddef>
#include <cstdint>

namespace flux {

constexpr uint16_t kCrcPreset = 0xFFFF;

uint16_t Crc16(uint16_t crc, const uint8_t* data, size_t n);
inline uint16_t Crc16Byte(uint16_t crc, uint8_t b) { return Crc16(crc, &b, 1); }

}  // namespace flux
