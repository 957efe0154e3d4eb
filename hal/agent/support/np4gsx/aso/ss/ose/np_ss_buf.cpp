// The driver's buffers.

#include "hal/agent/support/np4gsx/aso/ss/ose/np_ss_buf.h"

#include <cstring>

#include "hal/agent/haltrace.h"
#include "hal/agent/support/np4gsx/aso/ss/ose/np_ss.h"
#include "hw/np4gs3/npdd.h"
#include "np_ss_internal.h"
#include "ose/arena.h"
#include "ose/bytes.h"

namespace hal {
namespace {

using hw::np4gs3::np_rbuf;

// Traces a null buffer or one whose guard words are broken; true for a
// buffer that is intact.
bool intact(const uint8_t* rbuf) {
  // Tested first because the guard words are read through the pointer.
  if (!rbuf) {
    HALTRACE(HAL_COMP_UTIL, HAL_LVL_ERR, "Null Rbuf!!");
    return false;
  }
  const uint32_t guard1 = ose::get32(rbuf, np_rbuf::kGuard1), guard2 = ose::get32(rbuf, np_rbuf::kGuard2);
  if (guard1 == np_rbuf::kGuard && guard2 == np_rbuf::kGuard) return true;
  HALTRACE(HAL_COMP_UTIL, HAL_LVL_ERR,
           "Bad RBUF magic data, magic1 is 0x%08X, should be 0x%08X; magic2 is 0x%08X, should be 0x%08X", guard1,
           np_rbuf::kGuard, guard2, np_rbuf::kGuard);
  return false;
}

// Points the payload back to the first byte behind the header and sets the length to 0. The
// payload bytes themselves are not cleared.
void reset_payload(uint8_t* rbuf) {
  ose::put32(rbuf, np_rbuf::kPayload, ose::toWord32(rbuf + np_rbuf::kHeaderBytes));
  ose::put32(rbuf, np_rbuf::kLength, 0);
}

}  // namespace

// The size counts the guard word, which takes the first four bytes of the block, so it must be at
// least 4.
uint8_t* np_ss_mgr_get_Xbuf(uint32_t size) {
  auto* xbuf = static_cast<uint8_t*>(np_ss_malloc_shared(size, "np_mgr_ss_get_Xbuf"));
  if (xbuf) ose::put32(xbuf, 0, kXbufGuard);
  return xbuf;
}

void np_ss_mgr_ret_Xbuf(uint8_t* xbuf) {
  // Only a block that still starts with the guard word goes back to the heap. Anything else is
  // reported and not freed, a null as address 0.
  if (xbuf && ose::get32(xbuf, 0) == kXbufGuard)
    np_ss_free_shared(xbuf, "np_ss_mgr_ret_Xbuf");
  else
    NP_SS_EVENT(np_ss_gd(), NP_SS_EVT_XBUF_CORRUPTED, xbuf ? ose::toWord32(xbuf) : 0u);
}

uint8_t* np_ss_get_Rbuf(uint32_t size) {
  const uint32_t bytes = size + kXbufOverhead;
  uint8_t* xbuf = np_ss_mgr_get_Xbuf(bytes);
  if (!xbuf) {
    NP_SS_EVENT(np_ss_gd(), NP_SS_EVT_NO_XBUF, bytes);
    return nullptr;
  }
  // The buffer starts behind the block's guard word, so this pointer must never be freed directly;
  // np_ss_ret_Rbuf finds the block again.
  uint8_t* rbuf = xbuf + 4;
  // Clears the fields ahead of the work area only; the work area and the payload keep whatever the
  // heap left there. It has to come before the header fields are written.
  std::memset(rbuf, 0, np_rbuf::kWork);
  ose::put32(rbuf, np_rbuf::kGuard1, np_rbuf::kGuard);
  ose::put32(rbuf, np_rbuf::kXbuf, ose::toWord32(xbuf));
  ose::put32(rbuf, np_rbuf::kXbufSize, bytes);
  reset_payload(rbuf);
  ose::put32(rbuf, np_rbuf::kGuard2, np_rbuf::kGuard);
  hw::np4gs3::np_rbuf_set_release(np_ss_ret_Rbuf);
  return rbuf;
}

void np_ss_ret_Rbuf(uint8_t* rbuf) {
  if (!intact(rbuf)) return;
  // Both guards are spoilt before the block is freed, so a second return of the same buffer fails
  // the check in intact as long as the memory has not been reused.
  ose::put32(rbuf, np_rbuf::kGuard1, np_rbuf::kGuard + 1);
  ose::put32(rbuf, np_rbuf::kGuard2, np_rbuf::kGuard + 1);
  // The block's address comes from the header, where np_ss_get_Rbuf stored it.
  np_ss_mgr_ret_Xbuf(ose::fromWord32<uint8_t>(ose::get32(rbuf, np_rbuf::kXbuf)));
}

void np_ss_reset_Rbuf(uint8_t* rbuf) {
  // Traced when broken, reset all the same.
  intact(rbuf);
  if (rbuf) reset_payload(rbuf);
}

}  // namespace hal
