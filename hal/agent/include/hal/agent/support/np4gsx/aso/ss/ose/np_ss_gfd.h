// The debug dump of a guided frame (the control messages between the
// control processor and a network processor): its frame control header,
// its correlators, and one line per guided command, on the card's debug
// output.
//
// The walk ends at the End_Delimiter, or with an "Aborting GF Dump" line at
// a null frame, a correlator count outside 1-4, an undefined command type
// (above 56), a command of length 0, or a command that runs past the
// frame's `length` when the caller knows it.
#pragma once

#include <cstdint>

namespace hal {

inline constexpr uint32_t kGfLengthUnknown = UINT32_MAX;

// Dumps the frame of `length` bytes; 0.
int np_ss_dump_gf(const uint8_t* frame, uint32_t length = kGfLengthUnknown);

// Dumps an address word (bits 31-27 name the memory).
void np_ss_dump_Address(uint32_t word);

// The guided command types' names, by type (0-56).
inline constexpr uint32_t kGuidedCommandTypes = 57;
const char* np_ss_gc_name(uint32_t type);

}  // namespace hal
