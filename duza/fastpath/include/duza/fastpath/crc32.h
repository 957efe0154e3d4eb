// The CRC-32 of the forwarding support: the reflected IEEE 802.3 polynomial
// (0xEDB88320), with no inversion before or after, so that a CRC goes on
// from any start value. The virtual-services layer keys real-service names
// and persistence texts by it.
#pragma once

#include <array>
#include <cstdint>

namespace duza {

namespace detail {
constexpr std::array<uint32_t, 256> ccitt32_table() {
  std::array<uint32_t, 256> table{};
  for (uint32_t i = 0; i < 256; ++i) {
    uint32_t c = i;
    for (int bit = 0; bit < 8; ++bit) c = (c & 1) ? (c >> 1) ^ 0xEDB88320u : c >> 1;
    table[i] = c;
  }
  return table;
}
}  // namespace detail

// The step of the polynomial for each byte value.
inline constexpr std::array<uint32_t, 256> Ccitt32Table = detail::ccitt32_table();

// One step: `crc` after the byte `c`.
constexpr uint32_t charCRC32(uint32_t crc, uint8_t c) { return (crc >> 8) ^ Ccitt32Table[(crc ^ c) & 0xFF]; }

// `crc` after the `length` bytes at `data`; a length below 1 gives `crc`.
uint32_t blockCRC32(int32_t length, uint32_t crc, const uint8_t* data);

// The CRC of a NUL-terminated text from the start value 0 ("abc" gives
// 0xCA6598D0); 0 for a null text.
uint32_t stringCRC32(const char* text);

}  // namespace duza
