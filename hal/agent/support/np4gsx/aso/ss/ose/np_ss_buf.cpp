// The driver's buffers.

#include "hal/agent/support/np4gsx/aso/ss/ose/np_ss_buf.h"

#include <cstring>

#include "hal/agent/haltrace.h"
#include "hw/np4gs3/npdd.h"
#include "loadmod/heap/heap.h"
#include "ose/arena.h"
#include "ose/bytes.h"

namespace hal {
namespace {

using hw::np4gs3::np_rbuf;

// What a returned buffer's first guard word becomes.
constexpr uint32_t kReturnedGuard = 0xDEADBEAE;

}  // namespace

uint8_t* np_ss_get_Rbuf(uint32_t size) {
  auto* xbuf = static_cast<uint8_t*>(loadmod::malloc(size_t{size} + kXbufOverhead));
  if (!xbuf) return nullptr;
  ose::put32(xbuf, 0, kXbufGuard);
  uint8_t* rbuf = xbuf + 4;
  std::memset(rbuf, 0, np_rbuf::kHeaderBytes);
  ose::put32(rbuf, np_rbuf::kGuard1, np_rbuf::kGuard);
  ose::put32(rbuf, np_rbuf::kXbuf, ose::toWord32(xbuf));
  ose::put32(rbuf, np_rbuf::kXbufSize, size + kXbufOverhead);
  ose::put32(rbuf, np_rbuf::kPayload, ose::toWord32(rbuf + np_rbuf::kHeaderBytes));
  ose::put32(rbuf, np_rbuf::kGuard2, np_rbuf::kGuard);
  hw::np4gs3::np_rbuf_set_release(np_ss_ret_Rbuf);
  return rbuf;
}

void np_ss_ret_Rbuf(uint8_t* rbuf) {
  if (!rbuf) {
    HALTRACE(HAL_COMP_SUPPORT, HAL_LVL_ERR, "np_ss_ret_Rbuf of no buffer");
    return;
  }
  const uint32_t guard1 = ose::get32(rbuf, np_rbuf::kGuard1), guard2 = ose::get32(rbuf, np_rbuf::kGuard2);
  if (guard1 != np_rbuf::kGuard || guard2 != np_rbuf::kGuard) {
    HALTRACE(HAL_COMP_SUPPORT, HAL_LVL_ERR, "Bad RBUF magic data, 0x%08X/0x%08X", guard1, guard2);
    return;
  }
  ose::put32(rbuf, np_rbuf::kGuard1, kReturnedGuard);
  loadmod::free(rbuf - 4);
}

}  // namespace hal
