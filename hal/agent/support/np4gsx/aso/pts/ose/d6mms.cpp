// The D6 memory manager: three pools of fixed-size buffers at the start of
// an NP's D6 window, each with its stack of free buffers.

#include "hal/agent/support/np4gsx/aso/pts/ose/d6mms.h"

#include <new>

#include "hal/agent/support/np4gsx/aso/ss/ose/np_ss.h"
#include "ose/ose.h"

namespace hal {
namespace {

// The process variable that names a process's pools.
constexpr char kStateVariable[] = "D6_CB";
constexpr char kCaller[] = "d6mms_init";
// In the order of the pools array. A correlator is this index plus one, so 1 means small and 3
// huge.
constexpr const char* kPoolName[3] = {"small", "large", "huge"};

// The pools with their process and its system services' state, kept so
// that a request looks up no more than its pools.
struct OwnedCb {
  // Compared with the running process on each lookup, which is how own_state recognises a copied
  // variable.
  ose::PROCESS owner = 0;
  // Read by D6_TRACE to test the debug gates without fetching the state again.
  const np_ss_gd_s* ss = nullptr;
  d6_cb_s cb;
};

OwnedCb* own_state() {
  auto* state = reinterpret_cast<OwnedCb*>(ose::get_envp(ose::current_process(), kStateVariable));
  // A process that copied another's variables has no pools of its own.
  return state && state->owner == ose::current_process() ? state : nullptr;
}

// A second init in the same process gets the existing block back, so pointers from d6mms_cb remain
// valid.
d6_cb_s* make_cb() {
  if (OwnedCb* state = own_state()) return &state->cb;
  void* memory = np_ss_malloc(sizeof(OwnedCb), kCaller);
  if (!memory) return nullptr;
  // The memory is raw, so the object is constructed in place; this gives the members their
  // defaults before any of them is read.
  auto* state = new (memory) OwnedCb();
  state->owner = ose::current_process();
  state->ss = np_ss_gd();
  ose::set_envp(state->owner, kStateVariable, reinterpret_cast<ose::OSADDRESS>(state));
  return &state->cb;
}

}  // namespace

// A debug line of a request, formatted only when it passes the gates.
#define D6_TRACE(state, ...)                                                                                     \
  do {                                                                                                           \
    if (!(state) || np_ss_debug_passes((state)->ss, NP_PTS_COMPONENT)) SS_TDEBUG(NP_PTS_COMPONENT, __VA_ARGS__); \
  } while (0)

namespace {

// The next multiple of 8: 13 becomes 16, and 16 stays 16.
uint32_t round8(uint32_t size) { return (size + 7) & ~7u; }

// One past the last buffer, computed in 64 bits so that a pool reaching the top of the 32-bit
// range doesn't wrap.
uint64_t pool_end(const d6_pool_s& pool) { return uint64_t(pool.start) + uint64_t(pool.count) * pool.size; }

// One bit a buffer: index 10 is bit 2 of byte 1.
bool is_free(const d6_pool_s& pool, uint32_t index) { return pool.isFree[index / 8] & (1u << (index % 8)); }
void mark(d6_pool_s& pool, uint32_t index, bool free) {
  if (free)
    pool.isFree[index / 8] |= uint8_t(1u << (index % 8));
  else
    pool.isFree[index / 8] &= uint8_t(~(1u << (index % 8)));
}

// The stack and the free bits of a pool, in one block.
bool make_stack(d6_pool_s& pool) {
  // One word more than there are buffers, so that the end marker fits behind a full stack. Ten
  // buffers take 44 bytes of stack and 2 of free bits.
  const uint32_t stackBytes = (pool.count + 1) * 4;
  auto* block = static_cast<uint8_t*>(np_ss_malloc(stackBytes + (pool.count + 7) / 8, kCaller));
  if (!block) return false;
  pool.stack = reinterpret_cast<uint32_t*>(block);
  pool.isFree = block + stackBytes;
  // Addresses ascend and are taken from the top, so the highest goes out first. With start 0x1000,
  // size 64 and three buffers, the first request gets 0x1080.
  for (uint32_t i = 0; i < pool.count; ++i) pool.stack[i] = pool.start + i * pool.size;
  pool.stack[pool.count] = D6MMS_STACK_END;
  // Also sets the spare bits of the last byte; no buffer index reaches them.
  for (uint32_t i = 0; i < (pool.count + 7) / 8; ++i) pool.isFree[i] = 0xFF;
  // The number of free buffers, and at the same time the slot the next freed address goes into.
  pool.top = pool.count;
  return true;
}

void drop_stack(d6_pool_s& pool) {
  // Frees the free bits too, as they lie in the same block. The null stack left behind marks the
  // pool as unusable for d6mms_alloc and d6mms_free.
  if (pool.stack) np_ss_free(pool.stack, kCaller);
  pool.stack = nullptr;
  pool.isFree = nullptr;
}

}  // namespace

// Returns 0, -1 for a misaligned start or -2 when memory runs out. The three sizes are read and
// written back rounded up, so the caller must go on with the new values.
int32_t d6mms_init(uint32_t d6Start, uint32_t hugeCount, uint32_t largeCount, uint32_t smallCount, uint32_t* hugeSize,
                   uint32_t* largeSize, uint32_t* smallSize, uint32_t hugeWatermark, uint32_t largeWatermark,
                   uint32_t smallWatermark, uint32_t* cbAddr) {
  // With an aligned start and sizes that are multiples of 8, every buffer is aligned as well.
  if (d6Start % 8) {
    SS_TDEBUG(NP_PTS_COMPONENT, "d6mms_init: d6 memory is not on 8 byte boundary");
    return -1;
  }
  d6_cb_s* cb = make_cb();
  if (!cb) {
    SS_TDEBUG(NP_PTS_COMPONENT, "d6mms_init: np_ss_malloc failed for the pools' control block");
    return -2;
  }
  // Needed on a repeated init: the pools are overwritten below, and the pointers to their old
  // stacks would be lost.
  for (d6_pool_s& pool : cb->pools) drop_stack(pool);
  *smallSize = round8(*smallSize);
  *largeSize = round8(*largeSize);
  *hugeSize = round8(*hugeSize);
  // From small to huge, the reverse of the parameter order; d6mms_alloc counts on this when it
  // searches upwards.
  const uint32_t sizes[3] = {*smallSize, *largeSize, *hugeSize};
  const uint32_t counts[3] = {smallCount, largeCount, hugeCount};
  const uint32_t watermarks[3] = {smallWatermark, largeWatermark, hugeWatermark};
  cb->d6Start = d6Start;
  uint64_t next = d6Start;
  // Lays the pools end to end. From start 0, 100 small buffers of 64 bytes put the large pool at
  // 6400.
  for (int p = 0; p < 3; ++p) {
    cb->pools[p] = {.start = uint32_t(next), .size = sizes[p], .count = counts[p], .watermark = watermarks[p]};
    next = pool_end(cb->pools[p]);
  }
  // Rounds up to the next aligned address behind the huge pool. The mask works only if the
  // alignment is a power of two.
  cb->cbAddr = uint32_t((next + D6MMS_CB_ALIGN - 1) & ~uint64_t(D6MMS_CB_ALIGN - 1));
  *cbAddr = cb->cbAddr;
  for (int p = 0; p < 3; ++p) {
    if (make_stack(cb->pools[p])) continue;
    SS_TDEBUG(NP_PTS_COMPONENT, "d6mms_init: np_ss_malloc failed for %s buf stack", kPoolName[p]);
    // One failure drops all three stacks, so no request is served from a partly built set. The
    // sizes and the address have been written back by then.
    for (d6_pool_s& pool : cb->pools) drop_stack(pool);
    return -2;
  }
  const d6_pool_s &s = cb->pools[0], &l = cb->pools[1], &h = cb->pools[2];
  SS_TDEBUG(NP_PTS_COMPONENT,
            "d6mms_init: D6 mem init complete:\n(sbcnt/sbs: %u/%u, lbcnt/lbs: %u/%u, hbcnt/hbs: %u/%u, d6_start: "
            "0x%08X sb_start: 0x%08X, lb_start: 0x%08X, hb_start: 0x%08X, cb_addr 0x%08X)",
            s.count, s.size, l.count, l.size, h.count, h.size, d6Start, s.start, l.start, h.start, cb->cbAddr);
  return 0;
}

// Returns 0 for any refusal. The correlator is written only on success and has to be given back to
// d6mms_free with the address.
uint32_t d6mms_alloc(uint32_t length, uint32_t* correlator, uint32_t type) {
  OwnedCb* state = own_state();
  D6_TRACE(state, "d6mms_alloc: request for buflen (%u), buftype (%s)", length,
           type == D6MMS_BUF_DATA ? "DATA" : "CTRL");
  // Takes the first pool whose buffers are long enough: with sizes 64 and 512, a length of 65 goes
  // to the large pool. If that pool is exhausted the request fails; a larger one isn't tried.
  int p = 0;
  while (state && p < 3 && length > state->cb.pools[p].size) ++p;
  // Also covers a process without pools and pools whose stacks were dropped.
  if (!state || p == 3 || !state->cb.pools[p].stack) {
    D6_TRACE(state, "d6mms_alloc: request too large");
    return 0;
  }
  d6_pool_s& pool = state->cb.pools[p];
  // Holds the last buffers back from data requests. With 10 buffers and a watermark of 2, data is
  // refused once 8 are out, while control requests can still take the other 2.
  if (type == D6MMS_BUF_DATA && pool.count - pool.out <= pool.watermark) {
    D6_TRACE(state, "d6mms_alloc (%s): watermark hit (%u)", kPoolName[p], pool.watermark);
    return 0;
  }
  if (pool.top == 0) {
    D6_TRACE(state, "d6mms_alloc (%s): no bufs available", kPoolName[p]);
    return 0;
  }
  const uint32_t address = pool.stack[--pool.top];
  pool.stack[pool.top + 1] = D6MMS_STACK_END;
  mark(pool, (address - pool.start) / pool.size, false);
  ++pool.out;
  D6_TRACE(state, "d6mms_alloc (%s): allocation successful (addr = 0x%08X num_out = %u)", kPoolName[p], address,
           pool.out);
  *correlator = uint32_t(p + 1);
  return address;
}

void d6mms_free(uint32_t address, uint32_t correlator) {
  OwnedCb* state = own_state();
  D6_TRACE(state, "d6mms_free: free request on 0x%08X (%s)", address, correlator == 1 ? "S" : "L");
  // 0 is what a refused d6mms_alloc returns, so freeing it is quietly accepted.
  if (address == 0) return;
  // Checked before the correlator serves as an array index.
  if (correlator < D6MMS_SMALL || correlator > D6MMS_HUGE || !state || !state->cb.pools[correlator - 1].stack) {
    D6_TRACE(state, "d6mms_free: invalid correlator %u (neither large nor small)", correlator);
    return;
  }
  d6_pool_s& pool = state->cb.pools[correlator - 1];
  const char* name = kPoolName[correlator - 1];
  // Accepts only the first address of a buffer: with start 0x1000 and size 64, 0x1040 passes and
  // 0x1044 doesn't. An empty pool ends where it starts, so the range test fails before the
  // division by its size.
  if (address < pool.start || address >= pool_end(pool) || (address - pool.start) % pool.size) {
    D6_TRACE(state, "d6mms_free (%s): buf pointer sanity check failed", name);
    return;
  }
  const uint32_t index = (address - pool.start) / pool.size;
  // Without this a buffer freed twice would be on the stack twice and go to two callers, and the
  // stack could outgrow its block.
  if (is_free(pool, index)) {
    D6_TRACE(state, "d6mms_free (%s): buffer 0x%08X is already free (num_out %u)", name, address, pool.out);
    return;
  }
  mark(pool, index, true);
  // The buffer freed last is the next to be handed out.
  pool.stack[pool.top++] = address;
  pool.stack[pool.top] = D6MMS_STACK_END;
  --pool.out;
  D6_TRACE(state, "d6mms_free (%s): buffer successfully freed (num_out %u)", name, pool.out);
}

// The size after rounding, or 0 in a process without pools; the same goes for the two below.
uint32_t d6mms_smallsize() { return d6mms_cb() ? d6mms_cb()->pools[0].size : 0; }
uint32_t d6mms_largesize() { return d6mms_cb() ? d6mms_cb()->pools[1].size : 0; }
uint32_t d6mms_hugesize() { return d6mms_cb() ? d6mms_cb()->pools[2].size : 0; }
uint32_t d6mms_getd6base() { return d6mms_cb() ? d6mms_cb()->d6Start : 0; }

// Null unless the calling process made the pools itself. After an init that ran out of stack
// memory it is still set, with pools that serve no request.
const d6_cb_s* d6mms_cb() {
  const OwnedCb* state = own_state();
  return state ? &state->cb : nullptr;
}

}  // namespace hal
