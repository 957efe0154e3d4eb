// The NP model's register windows: the mailbox, the CAB access registers
// and register file, the waits on the interrupt line and the H2E doorbell.

#include "hw/np4gs3/np_model.h"

#include <sys/mman.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>

#include "hw/np4gs3/cab.h"
#include "hw/np4gs3/np_l2.h"
#include "np_model_state.h"
#include "ose/arena.h"
#include "ose/futex.h"
#include "ose/robust_lock.h"

namespace hw::np4gs3 {
namespace {

// Plays the chip's side of an NP's register windows, which lie in arena memory. A bus address is
// turned back into its device by device_at, and the offset within the page then selects what a
// read or write does. Doorbells, interrupt words, port counters, carriers and mirroring are atomic
// words in the window, and the two waits sleep on futexes there; the CAB registers are a searched
// list under cabLock. NpModel::create builds each window and ends with np_reset, which puts the
// registers and tables back to their start values.
constexpr uint32_t kPageMask = 0xFFF;

// The device whose register page at `pageOffset` from its CAB base holds
// `address`; null when none does.
NpDevice* device_at(uint32_t address, uint32_t pageOffset) {
  const uintptr_t page = address & ~kPageMask;
  // An address below the offset would wrap the subtraction into a pointer near the top of the
  // address space.
  if (page < pageOffset) return nullptr;
  auto* np = reinterpret_cast<NpDevice*>(page - pageOffset);
  // The arena check has to stand before the magic: the next line reads the window, and an
  // arbitrary bus address may be unmapped memory.
  if (!ose::arena::contains(np, NP_D6_OFFSET)) return nullptr;
  // The magic is set by NpModel::create and cleared by its destructor, so the address of a device
  // that is gone finds nothing.
  return state(np)->magic == kDeviceMagic ? np : nullptr;
}

// The CAB registers the NP decodes, at their reset values: the chip's
// version, the RES bus, the switch-over control, the semaphore error
// registers, the DMUs' control blocks, init and init-done, and the
// Gigabit register blocks.
std::vector<std::pair<uint32_t, uint32_t>> reset_registers() {
  // The list comes to 8 + 32 + 16 + 12 = 68 registers. np_reset copies them without a bound check,
  // so NP_CAB_REGISTERS has to leave room for every register added here.
  std::vector<std::pair<uint32_t, uint32_t>> registers{{0x200008F0, 0x131}, {0xA0000480, 0}, {0xA0000880, 0},
                                                       {0xA0000881, 0},     {0xA0000110, 0}, {0x25C04000, 0},
                                                       {0xA0008100, 0},     {0xA0008200, 0}};
  // The registers stand 16 addresses apart: the last is 0x25C03000 + 16 * 31 = 0x25C031F0.
  for (uint32_t thread = 0; thread < 32; ++thread) registers.emplace_back(0x25C03000 + 16 * thread, 0);
  for (uint32_t dmu : {0xA0010010u, 0xA0010020u, 0xA0010040u, 0xA0010080u})
    for (uint32_t word = 0; word < 4; ++word) registers.emplace_back(dmu + word, 0);
  for (uint32_t n = 0; n < 4; ++n)
    for (uint32_t reg : {0x00u, 0x10u, 0x20u}) registers.emplace_back(0x08100000 + n * 0x10000 + reg, 0);
  return registers;
}

// A linear search, null for an address not defined. Callers hold cabLock for as long as they use
// the result, since a reset rewrites the entries in place.
CabRegister* find_cab(NpState* s, uint32_t address) {
  for (uint32_t i = 0; i < s->cabCount; ++i)
    if (s->cab[i].address == address) return &s->cab[i];
  return nullptr;
}

// A DMU's init bit written to the init register starts its initialisation,
// which the model completes at once: its done bit in the init-done register.
constexpr uint32_t kDmuInit = 0xA0008100, kDmuInitDone = 0xA0008200, kDmuInitBit = 0x10000000, kDmuDoneBit = 0x08000000;
// The shifts bind tighter than the &, so for DMU 2 the init bit 0x40000000 sets the done bit
// 0x20000000. Done bits are only added here; they go when the done register is itself written or
// the NP is reset.
void init_dmus(NpState* s, const CabRegister& written) {
  if (written.address != kDmuInit) return;
  CabRegister* done = find_cab(s, kDmuInitDone);
  for (uint32_t dmu = 0; dmu < 4; ++dmu)
    if (done && written.value & kDmuInitBit << dmu) done->value |= kDmuDoneBit << dmu;
}

std::chrono::steady_clock::time_point deadline_in(uint32_t ms) {
  return std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
}

}  // namespace

uint8_t* window(const NpDevice* np) { return reinterpret_cast<uint8_t*>(const_cast<NpDevice*>(np)); }
NpState* state(const NpDevice* np) { return reinterpret_cast<NpState*>(window(np) + kStateOffset); }
// The offset counts bytes and has to be a multiple of 4, as an atomic_ref needs its word aligned.
std::atomic_ref<uint32_t> word(const NpDevice* np, uint32_t offset) {
  return std::atomic_ref<uint32_t>(*reinterpret_cast<uint32_t*>(window(np) + offset));
}
std::atomic_ref<uint32_t> mailbox(const NpDevice* np, uint32_t offset) { return word(np, NP_MAILBOX_OFFSET + offset); }

// Each register has its own way of taking a write. An address of no device, or an offset not
// listed here, is dropped.
void np_mbx_write(uint32_t address, uint32_t value) {
  NpDevice* np = device_at(address, NP_MAILBOX_OFFSET);
  if (!np) return;
  switch (const uint32_t offset = address & kPageMask) {
    case GP_MBX_INT_STATUS:
    // Writing a 1 clears that bit: a status of 5 written with 4 becomes 1. A driver can so
    // acknowledge what it saw without losing a bit raised meanwhile.
    case GP_MBX_E2H_DOORBELL: mailbox(np, offset).fetch_and(~value); break;
    case GP_MBX_INT_ENABLE:
      // The mask is stored before irqWord moves. A waiter reads irqWord before it tests the line,
      // so it either sees the new mask or finds the word changed and does not sleep.
      mailbox(np, offset).store(value);
      // Enabling may raise the line.
      std::atomic_ref(state(np)->irqWord).fetch_add(1);
      ose::futex_wake_all(&state(np)->irqWord);
      break;
    case GP_MBX_H2E_DOORBELL:
      // Rings add up in the word until np_wait_h2e_doorbell takes them all. The waiter sleeps on
      // this very word, so no separate counter is needed.
      mailbox(np, offset).fetch_or(value);
      ose::futex_wake_all(reinterpret_cast<uint32_t*>(window(np) + NP_MAILBOX_OFFSET + offset));
      break;
    case GP_MBX_CONTROL_BLOCK: mailbox(np, offset).store(value); break;
    default: break;
  }
}

void np_mbx_read(uint32_t address, uint32_t* value) {
  const NpDevice* np = device_at(address, NP_MAILBOX_OFFSET);
  const uint32_t offset = address & kPageMask;
  // The same five offsets as np_mbx_write takes; a register added to one belongs in the other.
  // Anything else reads as all ones.
  const bool decoded = offset == GP_MBX_INT_STATUS || offset == GP_MBX_INT_ENABLE || offset == GP_MBX_E2H_DOORBELL ||
                       offset == GP_MBX_H2E_DOORBELL || offset == GP_MBX_CONTROL_BLOCK;
  *value = np && decoded ? mailbox(np, offset).load() : 0xFFFFFFFF;
}

void np_cab_bus_write(uint32_t address, uint32_t value) {
  NpDevice* np = device_at(address, 0);
  if (!np) return;
  NpState* s = state(np);
  // The lock covers one bus access. Selecting a register and moving its data are two, so callers
  // that share an NP have to keep the pair together themselves.
  ose::RobustLocked held(&s->cabLock);
  const uint32_t offset = address & kPageMask;
  if (offset == CAB_ADDRESS) {
    word(np, CAB_ADDRESS).store(value);
    // The address is kept even when no register has it. The status then says so, a data write is
    // dropped and a data read gives 0.
    word(np, CAB_STATUS).store(find_cab(s, value) ? 0 : CAB_STATUS_NO_REGISTER);
  } else if (offset == CAB_DATA) {
    if (CabRegister* reg = find_cab(s, word(np, CAB_ADDRESS).load())) {
      reg->value = value;
      // Runs after the store because it tests the value just written.
      init_dmus(s, *reg);
    }
  }
}

void np_cab_bus_read(uint32_t address, uint32_t* value) {
  NpDevice* np = device_at(address, 0);
  const uint32_t offset = address & kPageMask;
  if (!np || (offset != CAB_ADDRESS && offset != CAB_DATA && offset != CAB_STATUS)) {
    *value = 0xFFFFFFFF;
    return;
  }
  NpState* s = state(np);
  ose::RobustLocked held(&s->cabLock);
  if (offset != CAB_DATA) {
    *value = word(np, offset).load();
    return;
  }
  const CabRegister* reg = find_cab(s, word(np, CAB_ADDRESS).load());
  *value = reg ? reg->value : 0;
}

uint32_t np_cab_base(const NpDevice* np) { return ose::toWord32(window(np)); }
uint32_t np_mailbox_base(const NpDevice* np) { return ose::toWord32(window(np) + NP_MAILBOX_OFFSET); }
uint32_t np_d6_base(const NpDevice* np) { return ose::toWord32(window(np) + NP_D6_OFFSET); }

// Each group of tables is emptied under its own lock, one after another, so a reader may meet an
// NP that is partly reset. The target blade is not cleared here: create sets it before its call.
void np_reset(NpDevice* np) {
  NpState* s = state(np);
  {
    ose::RobustLocked held(&s->cabLock);
    for (uint32_t offset : {CAB_ADDRESS, CAB_DATA, CAB_STATUS}) word(np, offset).store(0);
    s->cabCount = 0;
    for (const auto& [address, value] : reset_registers()) s->cab[s->cabCount++] = {address, value};
  }
  for (uint32_t offset = 0; offset < 0x100; offset += 4) mailbox(np, offset).store(0);
  {
    // Transmit lock first, then receive, as in np_counters; taking them the other way round in one
    // place could deadlock.
    ose::RobustLocked tx(&s->txLock);
    ose::RobustLocked rx(&s->rxLock);
    s->counters = {};
  }
  for (auto& port : s->portRx)
    for (uint32_t& counter : port) std::atomic_ref<uint32_t>(counter).store(0);
  for (auto& port : s->portTx)
    for (uint32_t& counter : port) std::atomic_ref<uint32_t>(counter).store(0);
  for (uint32_t& word : s->carrier) std::atomic_ref<uint32_t>(word).store(0);
  for (uint32_t& word : s->loopback) std::atomic_ref<uint32_t>(word).store(0);
  np_set_observing_port(np, false, 0);
  np_set_mirroring(np, {});
  {
    ose::RobustLocked ipps(&s->ippsLock);
    // MADV_REMOVE frees the pages' backing store, and they read as zeros afterwards. This empties
    // the classifier's table too, whose zero count means no rules.
    madvise(window(np) + NP_D6_OFFSET, NP_D6_BYTES + kIppsBytes + kClsBytes, MADV_REMOVE);
  }
  {
    ose::RobustLocked tsm(&s->tsmLock);
    madvise(window(np) + kTsmOffset, kTsmBytes, MADV_REMOVE);
  }
  if (s->l2) np_l2_reset(np);
}

// Sets a register or adds it, and fails only when a new one finds the list full. Unlike a write
// over the bus it never starts a DMU's initialisation.
bool np_cab_define(NpDevice* np, uint32_t address, uint32_t value) {
  NpState* s = state(np);
  ose::RobustLocked held(&s->cabLock);
  if (CabRegister* reg = find_cab(s, address)) {
    reg->value = value;
    return true;
  }
  if (s->cabCount == NP_CAB_REGISTERS) return false;
  s->cab[s->cabCount++] = {address, value};
  return true;
}

bool np_cab_value(const NpDevice* np, uint32_t address, uint32_t* value) {
  NpState* s = state(np);
  ose::RobustLocked held(&s->cabLock);
  const CabRegister* reg = find_cab(s, address);
  if (reg) *value = reg->value;
  return reg != nullptr;
}

// The doorbell and status bits go in before irqWord moves and the wake is sent, so that a woken
// waiter finds the line's cause in place.
void np_ring_e2h(NpDevice* np, uint32_t bits) {
  mailbox(np, GP_MBX_E2H_DOORBELL).fetch_or(bits);
  mailbox(np, GP_MBX_INT_STATUS).fetch_or(GP_INT_E2H_DOORBELL);
  std::atomic_ref(state(np)->irqWord).fetch_add(1);
  ose::futex_wake_all(&state(np)->irqWord);
}

bool np_interrupt_asserted(const NpDevice* np) {
  return mailbox(np, GP_MBX_INT_STATUS).load() & mailbox(np, GP_MBX_INT_ENABLE).load() & GP_INT_E2H_DOORBELL;
}

bool np_wait_interrupt(NpDevice* np, uint32_t timeout_ms) {
  const auto deadline = deadline_in(timeout_ms);
  for (;;) {
    // Sampled before the line is tested: a ring between the test and the wait changes irqWord, and
    // the futex wait compares it with this value instead of sleeping through the ring.
    const uint32_t seen = std::atomic_ref(state(np)->irqWord).load();
    if (np_interrupt_asserted(np)) return true;
    if (!ose::futex_wait(&state(np)->irqWord, seen, deadline)) return false;
  }
}

uint32_t np_wait_h2e_doorbell(NpDevice* np, uint32_t timeout_ms) {
  const auto deadline = deadline_in(timeout_ms);
  auto* doorbell = reinterpret_cast<uint32_t*>(window(np) + NP_MAILBOX_OFFSET + GP_MBX_H2E_DOORBELL);
  for (;;) {
    // The exchange takes all bits at once, so a ring arriving just after it stays for the next
    // call. A return of 0 means that the wait ended without a ring.
    if (const uint32_t bits = std::atomic_ref(*doorbell).exchange(0)) return bits;
    if (!ose::futex_wait(doorbell, 0, deadline)) return 0;
  }
}

NpCounters np_counters(const NpDevice* np) {
  NpState* s = state(np);
  ose::RobustLocked tx(&s->txLock);
  ose::RobustLocked rx(&s->rxLock);
  return s->counters;
}

std::unique_ptr<NpModel> NpModel::create(uint32_t count) {
  std::unique_ptr<NpModel> model(new NpModel);
  for (uint32_t n = 0; n < count; ++n) {
    auto* np = static_cast<NpDevice*>(ose::arena::alloc_pages(kWindowBytes));
    if (!np) return nullptr;
    std::memset(window(np), 0, NP_D6_OFFSET);
    NpState* s = state(np);
    for (pthread_mutex_t* lock : {&s->cabLock, &s->txLock, &s->rxLock, &s->ippsLock, &s->tsmLock})
      ose::init_robust_lock(lock);
    s->magic = kDeviceMagic;
    // Entered before the steps that can fail: returning null destroys the model, whose destructor
    // then gives this window back as well.
    model->devices_.push_back(np);
    np_set_target_blade(np, uint16_t(n));
    if (!np_l2_create(np)) return nullptr;
    np_reset(np);
  }
  return model;
}

NpModel::~NpModel() {
  for (NpDevice* np : devices_) {
    if (state(np)->l2) np_l2_release(np);
    // Cleared before the pages go, so that device_at stops finding the NP first.
    state(np)->magic = 0;
    madvise(window(np), kWindowBytes, MADV_REMOVE);
    ose::arena::free_pages(np, kWindowBytes);
  }
}

// ---------------------------------------------------------------------------
// Port counters

namespace {

// Where a frame counts in a block: its size class (the six from the first,
// short and long frames apart), cast and octets; only the receive block
// counts totals.
struct CounterPlaces {
  uint32_t shortFrames, firstClass, longFrames, unicast, broadcast, multicast, octets;
};
constexpr CounterPlaces kRxPlaces{0, 2, 8, 11, 12, 13, 18}, kTxPlaces{0, 2, 8, 18, 19, 20, 21};
constexpr uint32_t kRxTotal = 14;
constexpr uint32_t kFcsBytes = 4;
constexpr uint32_t kClassLimits[] = {64, 127, 255, 511, 1023, 1518};

}  // namespace

void np_count_port_frame(NpDevice* np, uint8_t port, bool received, const uint8_t* frame, uint32_t length) {
  // The first six bytes are the destination address, which the cast test below reads.
  if (port >= NP_PORT_COUNTED || length < 6) return;
  NpState* s = state(np);
  uint32_t* counters = received ? s->portRx[port] : s->portTx[port];
  const CounterPlaces& at = received ? kRxPlaces : kTxPlaces;
  const auto bump = [&](uint32_t index, uint32_t by = 1) {
    std::atomic_ref<uint32_t>(counters[index]).fetch_add(by, std::memory_order_relaxed);
  };
  const uint32_t wire = length + kFcsBytes;
  // Finds the first limit not below the size on the wire. A 60-byte frame is 64 with its FCS and
  // counts in the first class (index 2); 61 bytes make 65 and go to the next; 1515 make 1519, past
  // the last limit, and count as long.
  const uint32_t* limit = std::lower_bound(std::begin(kClassLimits), std::end(kClassLimits), wire);
  if (wire < kClassLimits[0])
    bump(at.shortFrames);
  else
    bump(limit == std::end(kClassLimits) ? at.longFrames : at.firstClass + uint32_t(limit - kClassLimits));
  const bool broadcast = std::all_of(frame, frame + 6, [](uint8_t b) { return b == 0xFF; });
  // Broadcast is tested first because its address has the multicast bit set too.
  bump(broadcast ? at.broadcast : frame[0] & 1 ? at.multicast : at.unicast);
  bump(at.octets, wire);
  if (received) bump(kRxTotal);
}

std::vector<uint32_t> np_port_counts(const NpDevice* np, uint8_t port, uint32_t block) {
  // Blocks 1 and 3 give the receive counters, 2 and 4 the transmit ones. An empty result marks a
  // port or block that does not exist.
  if (port >= NP_PORT_COUNTED || block < 1 || block > 4) return {};
  NpState* s = state(np);
  const bool received = block % 2 == 1;
  uint32_t* counters = received ? s->portRx[port] : s->portTx[port];
  std::vector<uint32_t> words(received ? NP_PORT_RX_COUNTERS : NP_PORT_TX_COUNTERS);
  for (size_t i = 0; i < words.size(); ++i)
    words[i] = std::atomic_ref<uint32_t>(counters[i]).load(std::memory_order_relaxed);
  return words;
}

// ---------------------------------------------------------------------------
// Carriers and loopbacks

namespace {

// Bit `port` of a port bitmap of the NP's state.
void set_port_bit(uint32_t* bitmap, uint8_t port, bool on) {
  if (port >= NP_PORT_COUNTED) return;
  std::atomic_ref<uint32_t> word(bitmap[port / 32]);
  if (on)
    word.fetch_or(1u << port % 32, std::memory_order_release);
  else
    word.fetch_and(~(1u << port % 32), std::memory_order_release);
}
bool port_bit(uint32_t* bitmap, uint8_t port) {
  if (port >= NP_PORT_COUNTED) return false;
  // Port 37, for example, is bit 5 of word 1. The shift binds tighter than the &.
  return std::atomic_ref<uint32_t>(bitmap[port / 32]).load(std::memory_order_acquire) >> port % 32 & 1;
}

}  // namespace

void np_set_port_carrier(NpDevice* np, uint8_t port, bool up) { set_port_bit(state(np)->carrier, port, up); }
bool np_port_carrier(const NpDevice* np, uint8_t port) { return port_bit(state(np)->carrier, port); }

void np_set_port_loopback(NpDevice* np, uint8_t port, bool on) { set_port_bit(state(np)->loopback, port, on); }
bool np_port_loopback(const NpDevice* np, uint8_t port) { return port_bit(state(np)->loopback, port); }

namespace {
std::atomic_ref<uint32_t> at(uint32_t& word) { return std::atomic_ref<uint32_t>(word); }
constexpr uint32_t kMirrorIn = 1, kMirrorOut = 2;
}  // namespace

// ---------------------------------------------------------------------------
// Target blades

void np_set_target_blade(NpDevice* np, uint16_t blade) {
  at(state(np)->targetBlade).store(blade, std::memory_order_release);
}

uint16_t np_target_blade(const NpDevice* np) {
  return uint16_t(at(state(np)->targetBlade).load(std::memory_order_acquire));
}

// ---------------------------------------------------------------------------
// Port mirroring

void np_set_observing_port(NpDevice* np, bool enabled, uint8_t port) {
  // Stored as port + 1 so that a zeroed word means none; np_observing_port takes the 1 off again
  // and gives -1 for none.
  at(state(np)->observing).store(enabled ? port + 1u : 0u, std::memory_order_release);
}

int np_observing_port(const NpDevice* np) { return int(at(state(np)->observing).load(std::memory_order_acquire)) - 1; }

// The port goes last: a copy is made only once the rest is in place.
void np_set_mirroring(NpDevice* np, const NpMirroring& m) {
  NpState* s = state(np);
  // Switched off first, so that a reader starting during the change sees no mirroring rather than
  // a mix of old and new settings.
  at(s->mirrored).store(0, std::memory_order_release);
  at(s->mirrorDirections).store((m.in ? kMirrorIn : 0) | (m.out ? kMirrorOut : 0));
  at(s->mirrorToNpCab).store(m.toNpCab);
  at(s->mirrorToPort).store(m.toPort);
  if (m.active) at(s->mirrored).store(m.port + 1u, std::memory_order_release);
}

NpMirroring np_mirroring(const NpDevice* np) {
  NpState* s = state(np);
  const uint32_t mirrored = at(s->mirrored).load(std::memory_order_acquire);
  if (!mirrored) return {};
  const uint32_t directions = at(s->mirrorDirections).load();
  return {true,
          uint8_t(mirrored - 1),
          (directions & kMirrorIn) != 0,
          (directions & kMirrorOut) != 0,
          at(s->mirrorToNpCab).load(),
          uint8_t(at(s->mirrorToPort).load())};
}

}  // namespace hw::np4gs3
