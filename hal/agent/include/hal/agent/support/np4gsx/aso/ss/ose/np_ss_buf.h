// The driver's buffers, as the system services hand them out: a buffer of
// the driver (hw::np4gs3::np_rbuf) inside a block of its own on the module
// heap (in the box arena), the block led by the guard word 0xDEADBEEF.
#pragma once

#include <cstdint>

namespace hal {

inline constexpr uint32_t kXbufGuard = 0xDEADBEEF;
// The block around a buffer of n payload bytes: n + kXbufOverhead bytes.
inline constexpr uint32_t kXbufOverhead = 72;

// A buffer for `size` payload bytes (payload at +68, length 0), or null
// when the heap has no room. The driver gives the buffers it takes back
// through np_ss_ret_Rbuf.
uint8_t* np_ss_get_Rbuf(uint32_t size);
// Frees an unused buffer; null, or one whose guard words are not intact, is
// traced and left alone.
void np_ss_ret_Rbuf(uint8_t* rbuf);

}  // namespace hal
