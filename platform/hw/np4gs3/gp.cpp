// The GP host driver: the control block and rings in D6, the transmit
// path, and the doorbell's work with its slices of received data frames.

#include "hw/np4gs3/gp.h"

#include <algorithm>
#include <atomic>
#include <cstdio>

#include "ose/arena.h"
#include "ose/bytes.h"
#include "ose/ose.h"
#include "process_state.h"

namespace hw::np4gs3 {
namespace {

// Moves frames over seven rings shared with the NP, each run by a free-running head and tail
// count. GP_init keeps the configuration, GP_open lays out the rings and stocks the four receive
// buffer queues, and GP_write puts frames on the transmit ring. GP_interrupt then does the
// periodic work: it hands back finished transmits, passes received frames on and refills the
// buffer queues. GP_close returns what the rings still hold. Counts and entries that come from the
// NP are checked before they are used, and a non-null cb is what marks the driver open.
constexpr char kVariable[] = "GP_STATE";
constexpr ose::SIGSELECT kStateSig = 0x7E61;
constexpr uint32_t kDataSlice = 11;
constexpr uint32_t kAllocData = 1, kAllocCtrl = 2;

struct GpState {
  ose::SIGSELECT sigNo = 0;
  ose::PROCESS owner = 0;
  GP_config_s config{};
  bool initialized = false;
  uint8_t* cb = nullptr;  // null while closed
  uint32_t cbAddr = 0;
  gp_alloc_t alloc = nullptr;
  gp_free_t free = nullptr;
  gp_receive_t receive = nullptr;
  gp_xmit_complete_t xmitComplete = nullptr;
  gp_exception_t exception = nullptr;
  uint32_t options = 0, timeout = 0;
  // Trails the transmit tail: the NP advances the tail when it is done with an entry, and this
  // count follows once xmitComplete has been called for it. The slots from here up to the head are
  // still in use.
  uint32_t reaped = 0;  // xmit entries handed back
};

GpState* state() { return own_state<GpState>(kVariable); }

uint32_t queue_size(const GP_config_s& c, uint32_t q) {
  // The order must follow gp_queue_t, because the queue number is the index here.
  const uint16_t sizes[GP_QUEUES] = {c.xmit_qsize,   c.rba_sc_qsize, c.rba_lc_qsize, c.rba_sd_qsize,
                                     c.rba_ld_qsize, c.rcv_c_qsize,  c.rcv_d_qsize};
  return sizes[q];
}

// The receive buffer queues: their buffer size and allocation type.
uint32_t rba_bufsize(const GP_config_s& c, uint32_t q) {
  const uint16_t sizes[] = {c.sc_bufsize, c.lc_bufsize, c.sd_bufsize, c.ld_bufsize};
  // Valid only for GP_Q_RBA_SC to GP_Q_RBA_LD; for the transmit queue, number 0, the subtraction
  // would wrap and index far outside the array.
  return sizes[q - GP_Q_RBA_SC];
}

// The last queue, number 6, has its descriptor at 16 + 6 * 16 = 112, so it ends at 128, exactly
// where the rings begin.
uint8_t* desc(const GpState& gp, uint32_t q) { return gp.cb + GP_CB_QUEUES + q * GP_QUEUE_DESC; }
std::atomic_ref<uint32_t> head(const GpState& gp, uint32_t q) {
  return std::atomic_ref<uint32_t>(*reinterpret_cast<uint32_t*>(desc(gp, q) + 8));
}
std::atomic_ref<uint32_t> tail(const GpState& gp, uint32_t q) {
  return std::atomic_ref<uint32_t>(*reinterpret_cast<uint32_t*>(desc(gp, q) + 12));
}
uint8_t* entry(const GpState& gp, uint32_t q, uint32_t count) {
  // Counts are not reduced when stored, only here: in a ring of 8, count 13 is slot 5, 60 bytes
  // into the ring.
  return gp.cb + ose::get32(desc(gp, q), 0) + (count % queue_size(gp.config, q)) * GP_ENTRY;
}

struct Entry {
  uint32_t buffer, correlator, length;
};
Entry read_entry(const uint8_t* e) { return {ose::get32(e, 0), ose::get32(e, 4), ose::get32(e, 8)}; }
void write_entry(uint8_t* e, const Entry& v) {
  ose::put32(e, 0, v.buffer);
  ose::put32(e, 4, v.correlator);
  ose::put32(e, 8, v.length);
}

uint32_t mbx_read(const GpState& gp, uint32_t offset) {
  uint32_t value = 0;
  gp.config.mbxread(gp.config.mailbox_base + offset, &value);
  return value;
}
void mbx_write(const GpState& gp, uint32_t offset, uint32_t value) {
  gp.config.mbxwrite(gp.config.mailbox_base + offset, value);
}

// A producer's queue whose consumer count the NP wrote: it may not pass the
// producer, nor fall behind by more than the ring.
bool consumer_sane(uint32_t produced, uint32_t consumed, uint32_t entries, uint32_t floor) {
  // Both sides are measured from the floor in unsigned arithmetic, so a count that went backwards
  // turns into a huge number and fails. With floor 5 and produced 8, consumed 7 passes (2 <= 3),
  // while consumed 4 gives 0xFFFFFFFF and is refused.
  return consumed - floor <= produced - floor && produced - consumed <= entries;
}

void invalid_queue(GpState& gp, uint32_t q) {
  if (gp.exception) gp.exception(1, q);
}

void refill(GpState& gp) {
  for (uint32_t q = GP_Q_RBA_SC; q <= GP_Q_RBA_LD; ++q) {
    const uint32_t entries = queue_size(gp.config, q);
    const uint32_t produced = head(gp, q).load(std::memory_order_relaxed);
    const uint32_t consumed = tail(gp, q).load(std::memory_order_acquire);
    // The tail is the NP's to write; a value ahead of the head wraps the difference to a large
    // number, so this one test catches both directions.
    if (produced - consumed > entries) return invalid_queue(gp, q);
    uint32_t next = produced;
    for (; next - consumed < entries; ++next) {
      Entry e{0, 0, rba_bufsize(gp.config, q)};
      e.buffer = gp.alloc(e.length, &e.correlator, q >= GP_Q_RBA_SD ? kAllocData : kAllocCtrl);
      // An empty pool is no error: the entries written so far are still published below, and the
      // next refill tries again from there.
      if (!e.buffer) break;
      write_entry(entry(gp, q, next), e);
    }
    // One release store publishes the whole batch, so an NP that sees the new head also sees the
    // entries behind it.
    head(gp, q).store(next, std::memory_order_release);
  }
}

// The largest buffer the receive queues hand out.
uint32_t largest_rba(const GP_config_s& c) {
  uint32_t largest = 0;
  for (uint32_t q = GP_Q_RBA_SC; q <= GP_Q_RBA_LD; ++q) largest = std::max(largest, rba_bufsize(c, q));
  return largest;
}

// Takes at most `limit` entries of a receive queue: each frame is handed on
// (or, closing, its buffer given back); the count taken. An entry outside
// the window or longer than any receive buffer is dropped (exception 2),
// its buffer given back when it lies in the window (the pool checks that
// it is one of its own).
uint32_t take_received(GpState& gp, uint32_t q, uint32_t limit, bool closing) {
  const uint32_t consumed = tail(gp, q).load(std::memory_order_relaxed);
  const uint32_t produced = head(gp, q).load(std::memory_order_acquire);
  if (produced - consumed > queue_size(gp.config, q)) {
    invalid_queue(gp, q);
    return 0;
  }
  // Frame buffers lie between memory_base and the control block, so the block's own address is the
  // end of the window.
  const uint64_t windowEnd = gp.cbAddr, windowStart = gp.config.memory_base;
  uint32_t n = 0;
  for (; n < limit && consumed + n != produced; ++n) {
    const Entry e = read_entry(entry(gp, q, consumed + n));
    const bool inWindow = e.buffer >= windowStart && e.buffer < windowEnd;
    // The sum is taken in 64 bits so that a large length cannot wrap past the check. The entry
    // does not say which buffer queue the buffer came from, so the length is held against the
    // largest size of them all.
    const bool sound = inWindow && uint64_t(e.buffer) + e.length <= windowEnd && e.length <= largest_rba(gp.config);
    if (sound && !closing) {
      gp.receive(e.length, e.buffer, e.correlator, 0, 0);
    } else {
      // A sound entry gets here only while closing, and its buffer then goes back without an
      // exception.
      if (!sound && gp.exception) gp.exception(2, e.buffer);
      if (inWindow) gp.free(e.buffer, e.correlator);
    }
    // The tail moves entry by entry, after the callback, so the NP regains each slot as soon as
    // that frame is dealt with.
    tail(gp, q).store(consumed + n + 1, std::memory_order_release);
  }
  return n;
}

// Gives back the buffers a host-produced queue still holds.
void drain(GpState& gp, uint32_t q, bool transmit) {
  const uint32_t produced = head(gp, q).load(std::memory_order_relaxed);
  // Transmits start at the reaped count, not the NP's tail, so entries the NP has finished but
  // nobody has collected are handed back too. The buffer queues start at the tail, since buffers
  // before it have passed to the NP.
  uint32_t from = transmit ? gp.reaped : tail(gp, q).load(std::memory_order_acquire);
  if (produced - from > queue_size(gp.config, q)) return invalid_queue(gp, q);
  for (; from != produced; ++from) {
    const Entry e = read_entry(entry(gp, q, from));
    if (transmit)
      gp.xmitComplete(e.length, e.buffer, e.correlator, 1);
    else
      gp.free(e.buffer, e.correlator);
  }
  if (transmit) gp.reaped = produced;
}

}  // namespace

uint32_t GP_init(const GP_config_s* config, uint32_t* memoryNeeded) {
  if (!config || !config->mbxread || !config->mbxwrite) return GP_RC_BAD_CONFIG;
  uint32_t rings = 0;
  for (uint32_t q = 0; q < GP_QUEUES; ++q) {
    // A ring of no entries would make entry() divide by zero.
    if (!queue_size(*config, q)) return GP_RC_BAD_CONFIG;
    rings += queue_size(*config, q) * GP_ENTRY;
  }
  for (uint32_t q = GP_Q_RBA_SC; q <= GP_Q_RBA_LD; ++q)
    if (!rba_bufsize(*config, q) || rba_bufsize(*config, q) % 8) return GP_RC_BAD_CONFIG;
  GpState* gp = make_own_state<GpState>(kVariable, kStateSig);
  if (!gp) return GP_RC_NO_MEMORY;
  // The ring sizes are read from the configuration on every access, so it may not change while
  // rings laid out with the old sizes are in use. Once closed, a new GP_init is accepted.
  if (gp->cb) return GP_RC_BAD_CONFIG;  // open
  gp->config = *config;
  gp->initialized = true;
  // Seven queues of 16 entries need 128 + 7 * 16 * 12 = 1472 bytes.
  if (memoryNeeded) *memoryNeeded = GP_RINGS_OFFSET + rings;
  return GP_RC_OK;
}

uint32_t GP_open(uint32_t cbAddr, gp_alloc_t alloc, gp_free_t free, gp_receive_t receive,
                 gp_xmit_complete_t xmitComplete, gp_exception_t exception, uint32_t options, uint32_t timeout) {
  GpState* gp = state();
  if (!gp || !gp->initialized) return GP_RC_NOT_INIT;
  if (gp->cb || !alloc || !free || !receive || !xmitComplete) return GP_RC_BAD_CONFIG;
  // The alignment also serves the heads, tails and state word, which are accessed as atomic 32-bit
  // words at offsets that are multiples of 4.
  if (cbAddr < gp->config.memory_base || cbAddr % 8) return GP_RC_BAD_BUFFER;
  gp->cb = static_cast<uint8_t*>(ose::fromWord32(cbAddr));
  gp->cbAddr = cbAddr;
  gp->alloc = alloc;
  gp->free = free;
  gp->receive = receive;
  gp->xmitComplete = xmitComplete;
  gp->exception = exception;
  gp->options = options;
  gp->timeout = timeout;
  gp->reaped = 0;
  uint32_t ring = GP_RINGS_OFFSET;
  for (uint32_t q = 0; q < GP_QUEUES; ++q) {
    // The offset is relative to the block, and entry() reads it back from here, so it must be in
    // place before refill() writes the first entry.
    ose::put32(desc(*gp, q), 0, ring);
    ose::put32(desc(*gp, q), 4, queue_size(gp->config, q));
    head(*gp, q).store(0, std::memory_order_relaxed);
    tail(*gp, q).store(0, std::memory_order_relaxed);
    ring += queue_size(gp->config, q) * GP_ENTRY;
  }
  ose::put32(gp->cb, GP_CB_FATAL, 0);
  ose::put32(gp->cb, 0, GP_CB_MAGIC);
  // The buffers are queued before the NP learns of the block, so it finds receive buffers as soon
  // as the state says open.
  refill(*gp);
  mbx_write(*gp, GP_MBX_CONTROL_BLOCK, cbAddr);
  std::atomic_ref<uint32_t>(*reinterpret_cast<uint32_t*>(gp->cb + GP_CB_STATE))
      .store(GP_STATE_OPEN, std::memory_order_release);
  // The enable register is read first so that the other interrupt bits keep their setting.
  mbx_write(*gp, GP_MBX_INT_ENABLE, mbx_read(*gp, GP_MBX_INT_ENABLE) | GP_INT_E2H_DOORBELL);
  return GP_RC_OK;
}

uint32_t GP_write(uint32_t buffer, uint32_t correlator, uint32_t length) {
  GpState* gp = state();
  if (!gp || !gp->cb) return GP_RC_NOT_OPEN;
  if (buffer < gp->config.memory_base || uint64_t(buffer) + length > gp->cbAddr) return GP_RC_BAD_BUFFER;
  const uint32_t produced = head(*gp, GP_Q_XMIT).load(std::memory_order_relaxed);
  // Measured against the reaped count because the completion reads buffer and correlator back from
  // the slot, which must not be overwritten before then. In a ring of 4 with 10 reaped, a head of
  // 14 is full even if the NP has finished all four.
  if (produced - gp->reaped >= queue_size(gp->config, GP_Q_XMIT)) return GP_RC_QUEUE_FULL;
  write_entry(entry(*gp, GP_Q_XMIT, produced), {buffer, correlator, length});
  // The entry is complete before the head shows it, and the doorbell rings only after that.
  head(*gp, GP_Q_XMIT).store(produced + 1, std::memory_order_release);
  mbx_write(*gp, GP_MBX_H2E_DOORBELL, PPC_TRANSMIT_FRAME);
  return GP_RC_OK;
}

void GP_check_xmit_complete() {
  GpState* gp = state();
  if (!gp || !gp->cb) return;
  const uint32_t produced = head(*gp, GP_Q_XMIT).load(std::memory_order_relaxed);
  const uint32_t consumed = tail(*gp, GP_Q_XMIT).load(std::memory_order_acquire);
  if (!consumer_sane(produced, consumed, queue_size(gp->config, GP_Q_XMIT), gp->reaped))
    return invalid_queue(*gp, GP_Q_XMIT);
  // The acquire load of the tail comes first; the loop then catches up with that snapshot, and
  // later completions wait for the next call.
  for (; gp->reaped != consumed; ++gp->reaped) {
    const Entry e = read_entry(entry(*gp, GP_Q_XMIT, gp->reaped));
    gp->xmitComplete(e.length, e.buffer, e.correlator, 0);
  }
}

void GP_interrupt(uint32_t* more, uint32_t* doorbell) {
  GpState* gp = state();
  if (!gp || !gp->cb) {
    *more = 0;
    return;
  }
  // When the last call left more work, its doorbell word was already read and cleared, so the
  // registers are left alone and only the rings are looked at.
  if (*more == 0) {
    *doorbell = mbx_read(*gp, GP_MBX_E2H_DOORBELL);
    mbx_write(*gp, GP_MBX_E2H_DOORBELL, *doorbell);
    mbx_write(*gp, GP_MBX_INT_STATUS, GP_INT_E2H_DOORBELL);
  }
  // The fatal code in the control block decides, not the doorbell bit. It is copied out before
  // GP_close clears cb, and the exception is raised last, when the driver is already closed.
  if (const uint32_t fatal = ose::get32(gp->cb, GP_CB_FATAL)) {
    GP_close();
    *more = 0;
    if (gp->exception) gp->exception(0, fatal);
    return;
  }
  GP_check_xmit_complete();
  take_received(*gp, GP_Q_RCV_C, UINT32_MAX, false);
  // With 25 frames waiting, three calls take 11, 11 and 3, and leave *more at 1, 1 and 0. Exactly
  // 11 frames cost one further call that finds the ring empty.
  const uint32_t data = take_received(*gp, GP_Q_RCV_D, kDataSlice, false);
  refill(*gp);
  *more = data == kDataSlice ? 1 : 0;
  if (!*more) mbx_write(*gp, GP_MBX_INT_ENABLE, mbx_read(*gp, GP_MBX_INT_ENABLE) | GP_INT_E2H_DOORBELL);
}

uint32_t GP_close() {
  GpState* gp = state();
  if (!gp || !gp->cb) return GP_RC_NOT_OPEN;
  std::atomic_ref<uint32_t>(*reinterpret_cast<uint32_t*>(gp->cb + GP_CB_STATE))
      .store(GP_STATE_CLOSED, std::memory_order_release);
  // Transmits cut short here reach xmitComplete with errors set to 1, where normal completions
  // pass 0.
  drain(*gp, GP_Q_XMIT, true);
  for (uint32_t q = GP_Q_RBA_SC; q <= GP_Q_RBA_LD; ++q) drain(*gp, q, false);
  // Frames received and not yet taken go back as buffers.
  for (uint32_t q : {GP_Q_RCV_C, GP_Q_RCV_D}) take_received(*gp, q, UINT32_MAX, true);
  // Cleared last, since the drains reach the rings through it. The configuration and callbacks
  // stay, so GP_interrupt can still report its fatal error and GP_open can follow without another
  // GP_init.
  gp->cb = nullptr;
  return GP_RC_OK;
}

const char* GP_exception_data_text(uint32_t code) {
  switch (code) {
    case 1: return "GPH queues corrupted";
    case 2: return "GPH out of receive buffers";
    case 3: return "GPH transmit error";
    default: return "unknown GPH error";
  }
}

std::string gp_dump() {
  // Indexed by queue number, so the names must keep the order of gp_queue_t.
  static constexpr const char* kQueueNames[GP_QUEUES] = {"xmit",   "rba_sc", "rba_lc", "rba_sd",
                                                         "rba_ld", "rcv_c",  "rcv_d"};
  const GpState* gp = state();
  if (!gp || !gp->initialized) return "GP: not initialised in this process\n";
  // The ring lines below read through cb, so a closed driver has to stop here.
  if (!gp->cb) return "GP: closed\n";
  char line[96];
  std::snprintf(line, sizeof line, "GP: open, control block 0x%08X, %u transmits reaped\n", gp->cbAddr, gp->reaped);
  std::string text = line;
  for (uint32_t q = 0; q < GP_QUEUES; ++q) {
    std::snprintf(line, sizeof line, "  %-6s entries %4u head %10u tail %10u\n", kQueueNames[q],
                  ose::get32(desc(*gp, q), 4), head(*gp, q).load(std::memory_order_acquire),
                  tail(*gp, q).load(std::memory_order_acquire));
    text += line;
  }
  return text;
}

}  // namespace hw::np4gs3
