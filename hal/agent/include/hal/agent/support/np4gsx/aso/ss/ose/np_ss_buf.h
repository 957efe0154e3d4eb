// The driver's buffers, as the system services hand them out: a buffer of
// the driver (hw::np4gs3::np_rbuf) inside a raw block of its own (an Xbuf)
// on the module heap (in the box arena), the block led by the guard word
// 0xDEADBEEF.
#pragma once

#include <cstdint>

namespace hal {

inline constexpr uint32_t kXbufGuard = 0xDEADBEEF;
// The block around a buffer of n payload bytes: n + kXbufOverhead bytes.
inline constexpr uint32_t kXbufOverhead = 72;

// A raw block of `size` bytes led by the guard word, or null when the heap
// has no room.
uint8_t* np_ss_mgr_get_Xbuf(uint32_t size);
// Frees a block whose guard word is intact; another raises event 15.
void np_ss_mgr_ret_Xbuf(uint8_t* xbuf);

// A buffer for `size` payload bytes (payload at +68, length 0), or null
// with event 16 when the heap has no room. The driver gives the buffers it
// takes back through np_ss_ret_Rbuf.
uint8_t* np_ss_get_Rbuf(uint32_t size);
// Frees a buffer: its guard words are incremented (so a second return
// fails the check) and its block freed. Null is traced "Null Rbuf!!"; a
// buffer whose guard words are not intact is traced "Bad RBUF magic data,
// ..." and left alone.
void np_ss_ret_Rbuf(uint8_t* rbuf);
// Points the payload back at +68 with length 0, after the same checks (a
// buffer with broken guard words is traced and reset all the same).
void np_ss_reset_Rbuf(uint8_t* rbuf);

}  // namespace hal
