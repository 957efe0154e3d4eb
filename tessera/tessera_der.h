// A bounded reader of DER for the few structures the key manager takes
// apart itself: each step reads one element of the bytes left and never
// past them.
#pragma once

#include <cstddef>
#include <cstdint>

namespace tessera {

inline constexpr uint8_t kDerInteger = 0x02, kDerOctetString = 0x04, kDerSequence = 0x30;

struct DerReader {
  const uint8_t* at = nullptr;
  size_t left = 0;

  // The next element when its tag is `tag` (any tag when 0): its contents
  // into *contents, and the reader past it. False, with nothing taken, when
  // the bytes left begin with no such element in the definite form.
  bool take(uint8_t tag, DerReader* contents = nullptr) {
    if (left < 2 || (tag != 0 && at[0] != tag)) return false;
    size_t header = 2, length = at[1];
    if (length & 0x80) {
      const size_t digits = length & 0x7f;
      if (digits == 0 || digits > 4 || left < 2 + digits) return false;
      length = 0;
      for (size_t i = 0; i < digits; ++i) length = length << 8 | at[2 + i];
      header += digits;
    }
    if (length > left - header) return false;
    if (contents) *contents = DerReader{at + header, length};
    at += header + length;
    left -= header + length;
    return true;
  }
};

}  // namespace tessera
