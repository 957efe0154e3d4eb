// The TTE's TCBs: a connection's TCB taken from the TCB handler as the TTE
// opens its session (its id the TCB's), carrying the subscriber and the
// connection's addresses while it lives, and given back as it closes; and
// what a subscriber's glob does to them.
#include <algorithm>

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
constexpr uint64_t kCfg = 0x0, kFailCnt = 0x8, kGrandLimit = 0xc, kGrandUse = 0x18, kPeakUse = 0x1c;
constexpr uint64_t kClassUse = 0xc0000;
constexpr uint32_t kInUseMask = 0xFFFFFF;
constexpr uint32_t kClassSubscribers = 63;  // the class words' 252 entries, four a subscriber

uint8_t* handler_word(C14Model* model, uint64_t handler, uint64_t offset) {
  return c14_register(model, handler + offset, 4);
}
uint32_t word_of(C14Model* model, uint64_t handler, uint64_t offset) {
  return ose::get32(handler_word(model, handler, offset), 0);
}

uint64_t tcb_address(uint32_t id, uint32_t word) { return kTteMemory + uint64_t(kTcbBytes) * id + 4 * word; }

void put_tcb_word(C14Model* model, uint32_t id, uint32_t word, uint32_t value) {
  uint8_t bytes[4];
  ose::put32(bytes, 0, value);
  c14_write_paged_memory(model, tcb_address(id, word), bytes, 4);
}

void put_addresses(C14Model* model, const DleSession& ses) {
  const DleSessionInfo& info = ses.info;
  uint8_t bytes[12];
  ose::put32(bytes, 0, info.localAddress);
  ose::put32(bytes, 4, info.remoteAddress);
  ose::put32(bytes, 8, uint32_t(info.localPort) << 16 | info.remotePort);
  c14_write_paged_memory(model, tcb_address(info.session, kAddressWord), bytes, sizeof bytes);
}

// The end of the TCBs in TTE memory: where the output queues begin (0
// before the boot laid them out: no TCB is walked).
uint64_t tcbs_end(C14Model* model) {
  const uint32_t oq = ose::get32(c14_register(model, kTteOqCfg, 4), 0) & 0xFFC00000u;
  return oq == 0 ? kTteMemory : kTteMemory + oq;
}

// One buffer of the subscriber's first class and of the grand use, taken
// (`by` 1) or given back (`by` -1); a count never goes below 0.
void count_use(C14Model* model, uint64_t handler, uint32_t subscriber, int by) {
  const auto move = [by](uint8_t* at) {
    const uint32_t word = ose::get32(at, 0);
    const uint32_t use = word & kInUseMask;
    if (by < 0 && use == 0) return use;
    const uint32_t moved = (use + uint32_t(by)) & kInUseMask;
    ose::put32(at, 0, (word & ~kInUseMask) | moved);
    return moved;
  };
  if (subscriber < kClassSubscribers) move(c14_register(model, handler + kClassUse + 16 * subscriber, 4));
  const uint32_t grand = move(handler_word(model, handler, kGrandUse));
  uint8_t* peak = handler_word(model, handler, kPeakUse);
  if (grand > (ose::get32(peak, 0) & kInUseMask)) ose::put32(peak, 0, grand);
}

}  // namespace

uint32_t tcbs_handed(C14Model* model) {
  const uint32_t cfg = word_of(model, kTcbHandler, kCfg);
  if ((cfg & 1) == 0) return 0;
  const uint32_t buffers = (word_of(model, kTcbHandler, kGrandLimit) & 0xFFFF) << ((cfg >> 4) & 0xF);
  return std::min(buffers, kSessionMask);
}

bool tcb_free(C14Model* model) {
  const uint32_t handed = tcbs_handed(model);
  if (handed == 0 || (word_of(model, kTcbHandler, kGrandUse) & kInUseMask) < handed) return true;
  uint8_t* failures = handler_word(model, kTcbHandler, kFailCnt);
  const uint32_t word = ose::get32(failures, 0);
  if ((word & 0xFFFF) != 0xFFFF) ose::put32(failures, 0, word + 1);
  return false;
}

void take_tcb(C14Model* model, DleSession& ses) {
  ses.tcbHeld = false;
  if (tcbs_handed(model) == 0) return;
  ses.tcbHeld = true;
  count_use(model, kTcbHandler, ses.info.subscriber, 1);
  const uint32_t state = ses.tcp == Tcp::open ? kEstablished : ses.listenOnly ? kListen : kSynSent;
  put_tcb_word(model, ses.info.session, kStateWord, state << kConnStateShift);
  put_tcb_word(model, ses.info.session, kTqWord, kTqSubscrValid | (ses.info.subscriber & 0xFF));
  put_addresses(model, ses);
}

void tcb_established(C14Model* model, const DleSession& ses) {
  if (!ses.tcbHeld) return;
  put_tcb_word(model, ses.info.session, kStateWord, kEstablished << kConnStateShift);
  put_addresses(model, ses);
}

void give_tcb(C14Model* model, DleSession& ses) {
  if (!ses.tcbHeld) return;
  ses.tcbHeld = false;
  count_use(model, kTcbHandler, ses.info.subscriber, -1);
  const uint32_t id = ses.info.session;
  c14_write_paged_memory(model, tcb_address(id, kStateWord), nullptr, 4);
  c14_write_paged_memory(model, tcb_address(id, kTqWord), nullptr, 4);
  c14_write_paged_memory(model, tcb_address(id, kAddressWord), nullptr, 12);
}

void take_class_use(C14Model* model, uint64_t handler, uint32_t subscriber, uint32_t most) {
  if (subscriber >= kClassSubscribers) return;
  uint8_t* classes = c14_register(model, handler + kClassUse + 16 * subscriber, 16);
  uint32_t taken = 0;
  for (uint32_t c = 0; c < 4 && taken < most; ++c) {
    const uint32_t word = ose::get32(classes, 4 * c);
    const uint32_t n = std::min(word & kInUseMask, most - taken);
    ose::put32(classes, 4 * c, word - n);
    taken += n;
  }
  uint8_t* grand = handler_word(model, handler, kGrandUse);
  const uint32_t word = ose::get32(grand, 0);
  ose::put32(grand, 0, word - std::min(word & kInUseMask, taken));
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
