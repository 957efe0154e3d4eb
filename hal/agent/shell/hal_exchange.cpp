// The request and reply of the talking leaves.

#include "hal/agent/hal_signals.h"
#include "hal/agent/shell/hal_shell.h"
#include "loadmod/runtime.h"
#include "ose/bytes.h"
#include "utils/dbg.h"
#include "utils/kalloc.h"

namespace hal {
namespace {

constexpr uint32_t kRequestNumberMask = 0xFFFFFF;
// The number of the shell's last request, shared by every shell process of
// the module.
uint32_t g_lastRequest = 0;
const loadmod::ModuleStateForgetter forget_requests([] { g_lastRequest = 0; });

uint32_t request_number(ose::SIGNAL* sig) {
  return uint32_t(ose::get8(sig, HalHeader::kSequence)) << 16 | ose::get16(sig, HalHeader::kSequence + 1);
}

}  // namespace

ose::SIGNAL* hal_request(ose::SIGSELECT number, ose::OSBUFSIZE size) {
  ose::SIGNAL* sig = utils::bkalloc(size, number);
  if (!sig) return nullptr;
  g_lastRequest = (g_lastRequest + 1) & kRequestNumberMask;
  ose::put8(sig, HalHeader::kSequence, uint8_t(g_lastRequest >> 16));
  ose::put16(sig, HalHeader::kSequence + 1, uint16_t(g_lastRequest));
  return sig;
}

ose::SIGNAL* hal_exchange(ose::SIGNAL** request, ose::OSTIME wait) { return hal_exchange_with(hal_pid, request, wait); }

ose::SIGNAL* hal_exchange_with(ose::PROCESS agent, ose::SIGNAL** request, ose::OSTIME wait) {
  const ose::SIGSELECT replies[] = {1, ose::get32(*request, HalHeader::kNumber) + 1};
  const uint32_t number = request_number(*request);
  ose::send(request, agent);
  const ose::OSTICK start = ose::get_ticks();
  for (;;) {
    const ose::OSTICK waited = ose::get_ticks() - start;
    ose::SIGNAL* reply = waited < wait ? ose::receive_w_tmo(wait - waited, replies) : nullptr;
    if (!reply) return nullptr;
    const ose::PROCESS sender = ose::sender(&reply);
    if (sender == agent && ose::sigsize(&reply) >= HalHeader::kSize && request_number(reply) == number) return reply;
    utils::dbgprintf("hal: reply 0x%X from 0x%08X is not the answer to request %u of 0x%08X: freed\n", replies[1],
                     unsigned(sender), number, unsigned(agent));
    ose::free_buf(&reply);
  }
}

}  // namespace hal
