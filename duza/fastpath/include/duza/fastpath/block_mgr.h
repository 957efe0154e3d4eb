// Block managers: pools of fixed-size buffers carved out of blocks, each
// block one region of the memory service, optionally registered for DMA on
// the fast path's VI. A manager keeps a guaranteed minimum of blocks and
// takes more on demand up to its maximum; a block above the minimum that
// stays entirely free for 0.1 s goes back.
#pragma once

#include <cstdint>

#include "duza/fastpath/fp_print.h"
#include "duza/system/c14vi.h"
#include "ose/ose.h"

namespace duza {

struct blkctl;

// The header in front of each buffer's payload.
struct bufctl {
  bufctl* next;
  bufctl* prev;
  blkctl* block;
  uint8_t reserved[4];
};

// The head of a block's region, followed by its buffers.
struct blkctl {
  blkctl* next_p;
  blkctl* prev_p;
  uint32_t bufSize;
  uint32_t numBufs;
  bufctl* flist_p;
  uint32_t udata1;  // 1: above the guaranteed minimum
  uint32_t udata2;  // the VI registration's handle
  uint32_t numInUse;
  uint64_t freeTime;  // time base when it last became entirely free
  uint8_t reserved[8];
};

// The bytes of a block's region: always at least one byte of slack, a whole
// page when the block fits pages exactly.
uint32_t bufblk_regionSize(uint32_t bufSize, uint32_t numBufs);
blkctl* bufblk_allocBlock(uint32_t bufSize, uint32_t numBufs, uint32_t udata1, uint32_t udata2, const char* name,
                          bool global, bool cacheable);
void bufblk_freeBlock(blkctl* block);
void* bufblk_allocBuf(blkctl* block);
void bufblk_freeBuf(blkctl* block, void* payload);

class BlockMgr {
 public:
  static constexpr uint32_t kNameBytes = 80;
  static constexpr uint64_t kIdleTicks = 3300000;  // 0.1 s of the time base

  // The lists by class and fill state.
  enum List { GM_FULL, GM_VARIABLE, GM_EMPTY, NG_FULL, NG_VARIABLE, NG_EMPTY, LISTS };

  BlockMgr() = default;
  BlockMgr(const BlockMgr&) = delete;
  BlockMgr& operator=(const BlockMgr&) = delete;
  virtual ~BlockMgr();

  // Once; a second call is warned and changes nothing.
  void initialize(uint32_t size, uint32_t perBlock, const char* text, bool isGlobal, bool isCacheable, C14Vi* viToUse);
  void setCapacity(uint32_t min, uint32_t max);
  void* allocBuf();
  void freeBuf(void* payload);
  void maintenance();
  // The figures and, when detailed, every block of the six lists, through
  // `print` (the debug shell's printer).
  virtual void dump(fp_PrintFn print, bool detailed) const;

  // Whether `payload` is a buffer of this manager that is handed out.
  bool ownsInUse(const void* payload) const;
  // Whether `payload` is a buffer of one of this manager's blocks.
  bool ownsBuffer(const void* payload) const;
  uint32_t listLength(List list) const;

  uint8_t initialized = 0;
  uint8_t global = 0;
  uint8_t cacheable = 0;
  C14Vi* vi = nullptr;
  blkctl* lists[LISTS] = {};
  uint32_t minBlocks = 0;
  uint32_t maxBlocks = 0;
  uint32_t blockCount = 0;
  uint32_t blockPeak = 0;
  uint32_t bufSize = 0;
  uint32_t bufsPerBlock = 0;
  uint32_t bufsInUse = 0;
  uint32_t bufPeak = 0;
  uint8_t quiesce = 0;
  char name[kNameBytes] = "generic";

 private:
  const blkctl* blockOf(const void* payload) const;
  blkctl* newBlock(uint32_t udata1, List list);
  void release(blkctl* block, List list);
  void listmove(List to, List from, blkctl* block);
  void* takeFrom(blkctl* block, List from, bool guaranteed);
  void addGuaranteed(uint32_t count);
  uint32_t convert(List from, List to, uint32_t udata1, uint32_t d);

  mutable const blkctl* lastFound_ = nullptr;  // blockOf's last answer, a block of the lists
};

// Receive buffers posted to a C14 engine as GETOBJC commands (GOCs), whose
// answers (GORs) go to `callback` with `callbackUser` (the fast path's global
// data, as every callback of the fast path gets it) and the handle
// `userData`; at most maxGocsInFlight at a time.
class GORBlkMgr : public BlockMgr {
 public:
  GORBlkMgr(uint32_t engine, void* userData, C14RespCallback callback)
      : engine(engine & 0xF), userData(userData), callback(callback) {}

  void setGOCCapacity(uint32_t min, uint32_t max, int32_t maxGocs);
  // Posts a new buffer; 1 when none was posted.
  int refreshGocNewBuf();
  void sendGoc(void* buffer);
  // One GOC less in flight.
  void reclaimBuf();
  // The GOCs short of the limit posted while guaranteed buffers are free:
  // those that found no buffer when the capacity changed (its blocks not
  // to be had then) go once the maintenance has made the blocks.
  void refillGocs();

  int32_t maxGocsInFlight = 0;
  int32_t gocsInFlight = 0;
  uint32_t engine;
  void* userData;
  C14RespCallback callback;
  void* callbackUser = nullptr;
};

// The DLE's object buffers behind a gate: while it is open a consumed buffer
// is posted again, while it is closed it is freed. Their GORs go to
// `callback` with `callbackUser` (the fast path's global data) and handle 0.
class DleGorBlkMgr : public BlockMgr {
 public:
  void init(uint32_t size, uint32_t bufs, const char* text, C14Vi* viToUse, C14RespCallback gorCallback);
  void refreshGoc(void* buffer);
  void openGate();
  void closeGate();
  void sendGoc(void* buffer);
  // Adds the gate's figures.
  void dump(fp_PrintFn print, bool detailed) const override;

  C14RespCallback callback = nullptr;
  void* callbackUser = nullptr;
  uint32_t gorBufs = 0;
  uint8_t gateOpen = 0;
  uint32_t gateOpens = 0;
  uint32_t gateCloses = 0;
  uint64_t openTicks = 0;
  uint64_t closeTicks = 0;
  uint64_t lastChange = 0;

 private:
  void setGate(bool open);
};

// The transform buffers, which close the DLE's gate once the free ones are
// down to the number of DLE buffers.
class XFormBlkMgr : public BlockMgr {
 public:
  void init(uint32_t size, uint32_t bufs, const char* text, C14Vi* viToUse, DleGorBlkMgr* dleManager);
  void* getXFormBuf();
  void freeXFormBuf(void* buffer);

  uint32_t freeCount = 0;
  DleGorBlkMgr* dle = nullptr;
};

// The dispatch handler of the developer hooks 0x916-0x919 on the test block
// manager (only from a process of the module): initialize (buffer bytes,
// buffers a block), capacity (min, max), allocate (the buffer's address into
// the first field, 0 for none), free (a buffer of the manager in use). Each
// is answered with the request itself.
int fp_testBlkMgrSignal(ose::SIGNAL* sig, uint32_t user);

}  // namespace duza
