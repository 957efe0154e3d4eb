// The register models of the C14 engines not generated yet: the SRP's
// counter block; and the addresses of the engines' statistics registers.
// The TTE's connection control block `Tcb` and counter block
// `TcbFastStats` and the DLE's 32-byte PE block `DlePeBlock` the fast path
// writes are generated ("tte_spec_class_vregs.h", "dle_private_class_vregs.h",
// included here for their users). Each
// model keeps the bytes as the engine holds them (big-endian words), so a
// whole model goes out by DMA as it is; fields are named runs of bits inside
// one word (`RegField`).
#pragma once

#include <cstdint>

#include "hw/api/vregs.h"
#include "dle_private_class_vregs.h"
#include "tte_spec_class_vregs.h"

namespace duza {

template <uint32_t Words>
class RegisterModel {
 public:
  static constexpr uint32_t kWords = Words;
  static constexpr uint32_t kBytes = Words * 4;

  void fieldsZero() {
    for (uint8_t& byte : bytes) byte = 0;
  }
  uint32_t word(uint32_t index) const {
    const uint8_t* p = bytes + 4 * index;
    return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3];
  }
  void setWord(uint32_t index, uint32_t value) {
    uint8_t* p = bytes + 4 * index;
    p[0] = uint8_t(value >> 24);
    p[1] = uint8_t(value >> 16);
    p[2] = uint8_t(value >> 8);
    p[3] = uint8_t(value);
  }
  // The value is cut to the field's width; the word's other bits stay.
  void set(RegField field, uint32_t value) {
    const uint32_t mask = field.mask();
    setWord(field.word, (word(field.word) & ~mask) | ((value << field.low) & mask));
  }
  uint32_t get(RegField field) const { return (word(field.word) & field.mask()) >> field.low; }
  // Every bit of the field set: the form of a mask image.
  void setAll(RegField field) { setWord(field.word, word(field.word) | field.mask()); }

  uint8_t bytes[kBytes] = {};
};

// The SRP's counter block of one SSL statistics group (8 words).
struct SrpStats : RegisterModel<8> {
  enum Word : uint32_t {
    EncRecords,
    EncBytesHi,
    EncBytesLo,
    EncErrRecords,
    DecRecords,
    DecBytesHi,
    DecBytesLo,
    DecErrRecords,
  };
};

// The engines' statistics registers (40-bit C14 addresses): the TTE's
// counter blocks of groups 0..127 (group g at + 128 g), its three SYN-cookie
// counters (sent, validated, failed) and secret, its congestion levels
// (vSwitch n's word at + 4 n), and the SRP's counter blocks of groups 0..127
// (group g at + 32 g). Apart from the register classes of these names.
namespace c14_address {
inline constexpr uint64_t R_TteStatFastCntrs = 0x3F44410000;
inline constexpr uint64_t R_TteSndCookies = 0x3F44500030;
inline constexpr uint64_t R_TteRcvCookies = 0x3F44500034;
inline constexpr uint64_t R_TteRcvCookieDrops = 0x3F44500038;
inline constexpr uint64_t R_TteSynCookie = 0x3F44500064;
inline constexpr uint64_t R_TteCngMgmt = 0x3F44501000;
inline constexpr uint64_t R_SrpStats = 0x6F01004000;
}  // namespace c14_address

}  // namespace duza
