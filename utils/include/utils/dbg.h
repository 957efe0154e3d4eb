// Debug print: text appended to the card's debug ring.
//
// The ring is memory of the board layer in the arena, shared by every module
// of the card; the BIOS entry "new_dbgprintf" tells where it is. Writing
// costs no signal, no wait and no allocation, so it may be called on any
// path; when the ring is full the oldest whole lines give way.
//
// The ring (absolute arena addresses, big-endian words):
//   +0  enabled byte        +12 write position   +16 read position (oldest text)
//   +20 wrap threshold      +24 end of the text at the last wrap
//   +28 hard end            +32 the text
// A ring lies at an address that is 4 past a multiple of 8, so that the write
// and read positions form one 8-byte word: writers of every module of the card
// reserve their space with one atomic exchange of it.
#pragma once

#include <cstdint>

namespace utils {

// Formats into the ring. Lines of up to 1024 characters are appended whole,
// never mixed with another writer's text. Returns the number of characters
// formatted (also when the ring is disabled and stores nothing), or -1 when
// the card has no ring.
int dbgprintf(const char* format, ...);

// Appends `length` raw bytes; returns the number taken (cut at the ring's hard
// end; 0 when the ring is disabled), or -1 when the card has no ring.
int dbgwrite(const void* data, uint32_t length);

// Lets text into the ring when `on` is above 0, keeps it out otherwise;
// returns the previous enabled byte (0 when there is no ring).
int dbgprintf_enable(int on);

// Do nothing and return 0: linked in place of the real functions to silence a
// component's debug output.
int dbgprintf_stub(...);
int dbgprintf_enable_stub(...);

// What dbgwrite does once it knows the ring: appends to the ring at `ring`.
// Safe against writers in other threads and Linux processes: each reserves
// its bytes whole. (A writer stalled between its reservation and its copy
// for as long as the others take to fill the whole ring finds its text
// overwritten: the ring is sized so that this does not happen.) Returns the
// number of bytes taken; 0 when the ring is disabled, data is null or length
// is 0.
uint32_t dbgRingAppend(uint8_t* ring, const void* data, uint32_t length);

}  // namespace utils
