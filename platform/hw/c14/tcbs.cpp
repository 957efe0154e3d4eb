// The TTE's TCBs: a connection's TCB taken from the TCB handler as the TTE
// opens its session (its id the TCB's), carrying the subscriber and the
// connection's addresses while it lives, and given back as it closes; and
// what a subscriber's glob does to them.
#include <algorithm>
#include <cstring>

#include "model_state.h"
#include "ose/bytes.h"

namespace hw::c14::model {
namespace {

constexpr uint32_t kTcbBytes = 256;
// Word 0: ConnState 29..24. Word 7: TqSubscr 7..0, TqSubscrValid 8.
// Words 37 to 39: IpSrcAddr, IpDestAddr, TcpSrcPort 31..16 and
// TcpDestPort 15..0; the source is the engine's own end.
constexpr uint32_t kStateWord = 0;
constexpr uint32_t kConnStateShift = 24;
constexpr uint32_t kTqWord = 7;
constexpr uint32_t kTqSubscrValid = 1u << 8;
constexpr uint32_t kAddressWord = 37;
constexpr uint32_t kListen = 1, kSynSent = 2, kEstablished = 4;

constexpr uint64_t kTteOqCfg = 0x3F4450004C;  // baseAdrs 31..22: the output queues follow the TCBs
constexpr uint64_t kTcbHandler = kBufferHandlers[0];
// The handler's words: R_BhLCfg (Enable 0, Scale 7..4), R_BhLFailCnt,
// R_BhLGrandLimit (NumBuffers 15..0, in units of 2^Scale), R_BhLGrandUse,
// R_BhLPeakUse and the classes' R_BhHClassUse, four a subscriber.
constexpr uint64_t kCfg = 0x0, kFailCnt = 0x8, kGrandLimit = 0xc, kGrandUse = kHandlerGrandUse, kPeakUse = 0x1c;
constexpr uint32_t kInUseMask = kHandlerUseMask;

// The handler's registers at +0 to +0x20 (one window of the model's).
uint8_t* handler_registers(C14Model* model, uint64_t handler) { return c14_register(model, handler, 0x20); }
uint8_t* class_words(C14Model* model, uint64_t handler, uint32_t subscriber) {
  return c14_register(model, handler + kHandlerClassUse + 16 * subscriber, 16);
}

// The TCB's bytes in TTE memory, its page made when it was not (null when
// the model's pages ran out).
uint8_t* tcb_bytes(C14Model* model, uint32_t id) {
  const uint64_t at = kTteMemory + uint64_t(kTcbBytes) * id;
  if (uint8_t* bytes = paged_bytes(model, at)) return bytes;
  const uint8_t nonzero[4] = {0, 0, 0, 1};
  c14_write_paged_memory(model, at, nonzero, sizeof nonzero);
  return paged_bytes(model, at);
}

void put_addresses(uint8_t* tcb, const DleSessionInfo& info) {
  ose::put32(tcb, 4 * kAddressWord, info.localAddress);
  ose::put32(tcb, 4 * kAddressWord + 4, info.remoteAddress);
  ose::put32(tcb, 4 * kAddressWord + 8, uint32_t(info.localPort) << 16 | info.remotePort);
}

// The end of the TCBs in TTE memory: where the output queues begin (0
// before the boot laid them out: no TCB is walked).
uint64_t tcbs_end(C14Model* model) {
  const uint32_t oq = ose::get32(c14_register(model, kTteOqCfg, 4), 0) & 0xFFC00000u;
  return oq == 0 ? kTteMemory : kTteMemory + oq;
}

// One TCB of the subscriber's first class and of the grand use, taken
// (`by` 1) or given back (`by` -1); the peak use follows.
void count_use(C14Model* model, uint8_t* registers, uint32_t subscriber, int by) {
  if (subscriber < kHandlerClassSubscribers) move_handler_use(class_words(model, kTcbHandler, subscriber), by);
  const uint32_t grand = move_handler_use(registers + kGrandUse, by);
  if (grand > (ose::get32(registers, kPeakUse) & kInUseMask)) ose::put32(registers, kPeakUse, grand);
}

uint32_t handed(const uint8_t* registers) {
  const uint32_t cfg = ose::get32(registers, kCfg);
  if ((cfg & 1) == 0) return 0;
  const uint32_t buffers = (ose::get32(registers, kGrandLimit) & 0xFFFF) << ((cfg >> 4) & 0xF);
  return std::min(buffers, kSessionMask);
}

}  // namespace

uint32_t move_handler_use(uint8_t* at, int by) {
  const uint32_t word = ose::get32(at, 0);
  const uint32_t use = word & kInUseMask;
  if (by < 0 && use == 0) return 0;
  const uint32_t moved = (use + uint32_t(by)) & kInUseMask;
  ose::put32(at, 0, (word & ~kInUseMask) | moved);
  return moved;
}

uint32_t tcbs_handed(C14Model* model) { return handed(handler_registers(model, kTcbHandler)); }

bool tcb_free(C14Model* model) {
  uint8_t* registers = handler_registers(model, kTcbHandler);
  const uint32_t n = handed(registers);
  if (n == 0 || (ose::get32(registers, kGrandUse) & kInUseMask) < n) return true;
  const uint32_t failures = ose::get32(registers, kFailCnt);
  if ((failures & 0xFFFF) != 0xFFFF) ose::put32(registers, kFailCnt, failures + 1);
  return false;
}

void take_tcb(C14Model* model, DleSession& ses) {
  uint8_t* registers = handler_registers(model, kTcbHandler);
  ses.tcbHeld = handed(registers) != 0;
  if (!ses.tcbHeld) return;
  count_use(model, registers, ses.info.subscriber, 1);
  uint8_t* tcb = tcb_bytes(model, ses.info.session);
  if (tcb == nullptr) return;
  const uint32_t state = ses.tcp == Tcp::open ? kEstablished : ses.listenOnly ? kListen : kSynSent;
  ose::put32(tcb, 4 * kStateWord, state << kConnStateShift);
  ose::put32(tcb, 4 * kTqWord, kTqSubscrValid | (ses.info.subscriber & 0xFF));
  put_addresses(tcb, ses.info);
}

void tcb_established(C14Model* model, const DleSession& ses) {
  if (!ses.tcbHeld) return;
  uint8_t* tcb = paged_bytes(model, kTteMemory + uint64_t(kTcbBytes) * ses.info.session);
  if (tcb == nullptr) return;
  ose::put32(tcb, 4 * kStateWord, kEstablished << kConnStateShift);
  put_addresses(tcb, ses.info);
}

void give_tcb(C14Model* model, DleSession& ses) {
  if (!ses.tcbHeld) return;
  ses.tcbHeld = false;
  count_use(model, handler_registers(model, kTcbHandler), ses.info.subscriber, -1);
  uint8_t* tcb = paged_bytes(model, kTteMemory + uint64_t(kTcbBytes) * ses.info.session);
  if (tcb == nullptr) return;
  ose::put32(tcb, 4 * kStateWord, 0);
  ose::put32(tcb, 4 * kTqWord, 0);
  std::memset(tcb + 4 * kAddressWord, 0, 12);
}

void take_class_use(C14Model* model, uint64_t handler, uint32_t subscriber, uint32_t most) {
  if (subscriber >= kHandlerClassSubscribers) return;
  uint8_t* classes = class_words(model, handler, subscriber);
  uint32_t taken = 0;
  for (uint32_t c = 0; c < 4 && taken < most; ++c) {
    const uint32_t word = ose::get32(classes, 4 * c);
    const uint32_t n = std::min(word & kInUseMask, most - taken);
    ose::put32(classes, 4 * c, word - n);
    taken += n;
  }
  uint8_t* registers = handler_registers(model, handler);
  const uint32_t word = ose::get32(registers, kGrandUse);
  ose::put32(registers, kGrandUse, word - std::min(word & kInUseMask, taken));
}

void release_tcbs(C14Model* model, uint32_t subscriber) {
  const uint64_t end = tcbs_end(model);
  for (uint64_t page = kTteMemory; page < end; page += kPageBytes) {
    if (!paged_page_made(model, page)) continue;
    for (uint64_t tcb = page; tcb < std::min(end, page + kPageBytes); tcb += kTcbBytes) {
      uint8_t tq[4];
      c14_read_paged_memory(model, tcb + 4 * kTqWord, tq, 4);
      const uint32_t word = ose::get32(tq, 0);
      if ((word & kTqSubscrValid) == 0 || (word & 0xFF) != subscriber) continue;
      ose::put32(tq, 0, word & ~kTqSubscrValid);
      c14_write_paged_memory(model, tcb + 4 * kTqWord, tq, 4);
    }
  }
  // Its connections, ending now, hold no TCB any more: their close gives
  // none back a second time.
  for_each_session(model, [subscriber](DleSession& ses) {
    if (ses.info.subscriber == subscriber) ses.tcbHeld = false;
  });
  take_class_use(model, kTcbHandler, subscriber, ~0u);
}

}  // namespace hw::c14::model
