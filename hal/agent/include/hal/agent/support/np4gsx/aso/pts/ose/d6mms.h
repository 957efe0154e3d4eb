// The D6 memory manager: the start of an NP's D6 window, which the agent
// and the NP share, cut into three pools of fixed-size buffers (small,
// large, huge). The GP host driver keeps its queues behind them and takes
// its buffers through d6mms_alloc and d6mms_free; the PCI transport
// allocates and frees directly.
//
// Each pool keeps a stack of its free buffers (in ascending address order
// after d6mms_init, so the highest goes out first) and a reserve that DATA
// requests may not take. Addresses are 32-bit host addresses; the manager
// never touches the buffers themselves. The state (`d6_cb`) is each agent
// process's own; everything runs in that process's receive loop, unlocked.
#pragma once

#include <cstdint>

namespace hal {

// The buffer types of a request: DATA keeps out of the reserves, any other
// value (CTRL) may take them.
inline constexpr uint32_t D6MMS_BUF_DATA = 1, D6MMS_BUF_CTRL = 2;
// The correlators: the pool a buffer came from, needed to free it.
inline constexpr uint32_t D6MMS_SMALL = 1, D6MMS_LARGE = 2, D6MMS_HUGE = 3;
// Written into the slot above a stack's top.
inline constexpr uint32_t D6MMS_STACK_END = 0x2BAD4F00;
// The control block's alignment behind the pools.
inline constexpr uint32_t D6MMS_CB_ALIGN = 128;

// One pool. The stack has count + 1 slots, the free buffers in 0 .. top - 1;
// `isFree` has a bit per buffer (set while it is on the stack), so that a
// release of a free buffer is refused instead of pushed twice.
struct d6_pool_s {
  uint32_t start = 0, size = 0, count = 0;
  uint32_t* stack = nullptr;
  uint8_t* isFree = nullptr;
  uint32_t top = 0, out = 0, watermark = 0;
};

struct d6_cb_s {
  uint32_t d6Start = 0;
  uint32_t cbAddr = 0;
  d6_pool_s pools[3];  // small, large, huge: by correlator - 1
};

// Lays the pools out from `d6Start`: small, large behind it, huge behind
// that; each size rounded up to a multiple of 8 in place; the control-block
// address (the first 128-byte boundary behind the huge pool) stored
// through `cbAddr`. 0; -1 when the start is not a multiple of 8 (nothing
// changed); -2 when the heap has no room for a stack. A second call
// replaces the first's pools.
int32_t d6mms_init(uint32_t d6Start, uint32_t hugeCount, uint32_t largeCount, uint32_t smallCount, uint32_t* hugeSize,
                   uint32_t* largeSize, uint32_t* smallSize, uint32_t hugeWatermark, uint32_t largeWatermark,
                   uint32_t smallWatermark, uint32_t* cbAddr);
// A buffer of the smallest pool whose size holds `length` (no other pool is
// tried), its correlator stored: 0 when the length is above the huge size,
// the pool is empty, or a DATA request would leave no more than the
// watermark free.
uint32_t d6mms_alloc(uint32_t length, uint32_t* correlator, uint32_t type);
// Puts a buffer back on its pool's stack. 0 is ignored; a wrong correlator,
// an address outside the pool or off a buffer boundary, and a buffer that
// is already free are traced and ignored.
void d6mms_free(uint32_t address, uint32_t correlator);

uint32_t d6mms_smallsize();
uint32_t d6mms_largesize();
uint32_t d6mms_hugesize();
uint32_t d6mms_getd6base();

// The calling process's pools, null before its first d6mms_init.
const d6_cb_s* d6mms_cb();

}  // namespace hal
