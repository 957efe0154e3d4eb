// The values every unit of the C14 access layer shares.
#pragma once

#include <cstdint>

namespace duza {

// A C14 address of 40 bits: bits 39-36 name the chip that owns it, except
// that high byte 0 with a low word from 0x80000000 is the CMP's (the PCI
// window).
using Address = uint64_t;

// A subscriber (vSwitch) number: 0 to 253; in the CMP page table 254 marks
// a host page that several subscribers share.
using Subscr = uint32_t;

// The chips of the C14 complex, as the command word's bits 31 to 28 name them.
enum class C14ChipNum : uint32_t { DUZA = 0, CMP = 1, DLE = 2, TTE = 3, SMM = 4, SMM2 = 5, SRP = 6, SPP = 7, RNP = 8 };

// The chip's name ("?E" for a number no chip has).
const char* c14ChipAscii(C14ChipNum chip);

}  // namespace duza
