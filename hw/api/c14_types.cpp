// The names of the C14 chips.
#include "hw/api/c14_types.h"

namespace duza {

const char* c14ChipAscii(C14ChipNum chip) {
  static const char* const kNames[] = {"DUZA", "CMP", "DLE", "TTE", "SMM", "SMM2", "SRP", "SPP", "RNP"};
  auto n = uint32_t(chip);
  return n < sizeof kNames / sizeof kNames[0] ? kNames[n] : "?E";
}

}  // namespace duza
