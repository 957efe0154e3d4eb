// The block layer and the block manager.
#include "duza/fastpath/block_mgr.h"

#include <cstring>
#include <string>

#include "duza/fastpath/fp_output.h"
#include "hw/api/c14_message.h"
#include "ose/arena.h"
#include "ose/ose.h"
#include "utils/mms.h"
#include "utils/platinfo.h"

namespace duza {
namespace {

constexpr uint32_t kPage = 4096;
constexpr uint32_t kGlobalFlag = utils::MMS_FLAG_2, kUncachedFlag = utils::MMS_FLAG_4;

bufctl* header_of(void* payload) { return reinterpret_cast<bufctl*>(static_cast<uint8_t*>(payload) - sizeof(bufctl)); }
const bufctl* header_of(const void* payload) {
  return reinterpret_cast<const bufctl*>(static_cast<const uint8_t*>(payload) - sizeof(bufctl));
}

void blk_insert(blkctl*& head, blkctl* block) {
  block->prev_p = nullptr;
  block->next_p = head;
  if (head != nullptr) head->prev_p = block;
  head = block;
}

void blk_remove(blkctl*& head, blkctl* block) {
  if (block->prev_p != nullptr) block->prev_p->next_p = block->next_p;
  if (block->next_p != nullptr) block->next_p->prev_p = block->prev_p;
  if (head == block) head = block->next_p;
  block->next_p = block->prev_p = nullptr;
}

// The buffer layer's pop and push, of internal linkage so that the
// managers' allocBuf and freeBuf inline them: the library is built
// position-independent, where a call of the public names is never inlined.
void* pop_buf(blkctl* block) {
  bufctl* buf = block->flist_p;
  if (buf == nullptr) return nullptr;
  block->flist_p = buf->next;
  if (buf->next != nullptr) buf->next->prev = nullptr;
  buf->next = buf->prev = nullptr;
  ++block->numInUse;
  return buf + 1;
}

void push_buf(blkctl* block, void* payload) {
  bufctl* buf = header_of(payload);
  buf->prev = nullptr;
  buf->next = block->flist_p;
  if (block->flist_p != nullptr) block->flist_p->prev = buf;
  block->flist_p = buf;
  --block->numInUse;
}

}  // namespace

uint32_t bufblk_regionSize(uint32_t bufSize, uint32_t numBufs) {
  const uint64_t bytes = uint64_t(sizeof(bufctl) + bufSize) * numBufs + sizeof(blkctl);
  return uint32_t(bytes / kPage * kPage + kPage);
}

blkctl* bufblk_allocBlock(uint32_t bufSize, uint32_t numBufs, uint32_t udata1, uint32_t udata2, const char* name,
                          bool global, bool cacheable) {
  if (numBufs == 0) return nullptr;  // no empty regions
  const uint32_t flags = (global ? kGlobalFlag : 0) | (cacheable ? 0 : kUncachedFlag);
  void* region =
      utils::allocateMmsMemory(bufblk_regionSize(bufSize, numBufs), nullptr, name, ose::current_process(), flags);
  if (region == nullptr) return nullptr;
  auto* block = static_cast<blkctl*>(region);
  *block = {nullptr, nullptr, bufSize, numBufs, nullptr, udata1, udata2, 0, 0, {}};
  auto* bytes = reinterpret_cast<uint8_t*>(block + 1);
  bufctl* last = nullptr;
  for (uint32_t i = 0; i < numBufs; ++i, bytes += sizeof(bufctl) + bufSize) {
    auto* buf = reinterpret_cast<bufctl*>(bytes);
    *buf = {nullptr, last, block, {}};
    if (last != nullptr) last->next = buf;
    if (block->flist_p == nullptr) block->flist_p = buf;
    last = buf;
  }
  return block;
}

void bufblk_freeBlock(blkctl* block) {
  utils::freeMmsMemory(block, ose::current_process());
  ose::set_pri(ose::get_pri(ose::current_process()));
}

void* bufblk_allocBuf(blkctl* block) { return pop_buf(block); }

void bufblk_freeBuf(blkctl* block, void* payload) { push_buf(block, payload); }

BlockMgr::~BlockMgr() {
  for (uint32_t list = 0; list < LISTS; ++list) {
    while (lists[list] != nullptr) release(lists[list], List(list));
  }
}

void BlockMgr::initialize(uint32_t size, uint32_t perBlock, const char* text, bool isGlobal, bool isCacheable,
                          C14Vi* viToUse) {
  if (initialized != 0) {
    fp::fp_warnLine("BlockMgr", __LINE__, "Attempting to initialize BlockMgr more than once");
    return;
  }
  bufSize = size;
  bufsPerBlock = perBlock;
  if (text != nullptr) {
    std::strncpy(name, text, kNameBytes - 1);
    name[kNameBytes - 1] = '\0';
  }
  global = isGlobal ? 1 : 0;
  cacheable = isCacheable ? 1 : 0;
  vi = viToUse;
  initialized = 1;
}

blkctl* BlockMgr::newBlock(uint32_t udata1, List list) {
  blkctl* block = bufblk_allocBlock(bufSize, bufsPerBlock, udata1, 0, name, global != 0, cacheable != 0);
  if (block == nullptr) return nullptr;
  if (vi != nullptr) block->udata2 = vi->registerMem(block, bufblk_regionSize(bufSize, bufsPerBlock));
  blk_insert(lists[list], block);
  if (++blockCount > blockPeak) blockPeak = blockCount;
  return block;
}

void BlockMgr::release(blkctl* block, List list) {
  if (lastFound_ == block) lastFound_ = nullptr;
  blk_remove(lists[list], block);
  bufblk_freeBlock(block);
  --blockCount;
}

void BlockMgr::listmove(List to, List from, blkctl* block) {
  blk_remove(lists[from], block);
  blk_insert(lists[to], block);
}

// A buffer of `block` (on `from`), the block moved to its list by fill.
inline void* BlockMgr::takeFrom(blkctl* block, List from, bool guaranteed) {
  void* payload = pop_buf(block);
  const List variable = guaranteed ? GM_VARIABLE : NG_VARIABLE, empty = guaranteed ? GM_EMPTY : NG_EMPTY;
  const List to = block->flist_p == nullptr ? empty : variable;
  if (to != from) listmove(to, from, block);
  return payload;
}

void* BlockMgr::allocBuf() {
  void* payload = nullptr;
  if (lists[GM_VARIABLE] != nullptr) {
    payload = takeFrom(lists[GM_VARIABLE], GM_VARIABLE, true);
  } else if (lists[GM_FULL] != nullptr) {
    payload = takeFrom(lists[GM_FULL], GM_FULL, true);
  } else if (quiesce == 0 && blockCount <= maxBlocks) {
    if (lists[NG_VARIABLE] != nullptr) {
      payload = takeFrom(lists[NG_VARIABLE], NG_VARIABLE, false);
    } else if (lists[NG_FULL] != nullptr || (blockCount < maxBlocks && newBlock(1, NG_FULL) != nullptr)) {
      payload = takeFrom(lists[NG_FULL], NG_FULL, false);
    }
  }
  if (payload == nullptr) return nullptr;
  if (++bufsInUse > bufPeak) bufPeak = bufsInUse;
  return payload;
}

void BlockMgr::freeBuf(void* payload) {
  blkctl* block = header_of(payload)->block;
  const bool guaranteed = block->udata1 == 0;
  --bufsInUse;
  if (block->flist_p == nullptr) {
    listmove(guaranteed ? GM_VARIABLE : NG_VARIABLE, guaranteed ? GM_EMPTY : NG_EMPTY, block);
  }
  push_buf(block, payload);
  if (block->numInUse != 0) return;
  block->freeTime = utils::gettbr();
  if (guaranteed) {
    listmove(GM_FULL, GM_VARIABLE, block);
  } else if (blockCount > maxBlocks) {
    release(block, NG_VARIABLE);
  } else {
    listmove(NG_FULL, NG_VARIABLE, block);
  }
}

namespace {

const char* truth(uint8_t flag) { return flag != 0 ? "true" : "false"; }

}  // namespace

void BlockMgr::dump(fp_PrintFn print, bool detailed) const {
  static const char* const kTitles[LISTS] = {"GM Full List:\n", "GM Variable List:\n", "GM Empty List:\n",
                                             "NG Full List:\n", "NG Variable List:\n", "NG Empty List:\n"};
  print("Block Manager Info for \"%s\"\n", name);
  print("BufSize=%u, NumBufsPerBlock=%u\n", bufSize, bufsPerBlock);
  print("Buf Usage=%u, Buf Peak=%u\n", bufsInUse, bufPeak);
  print("Min=%u, Max=%u, Block Usage=%u, Block Peak=%u, Quiesce=%s, Global=%s, Cacheable=%s\n", minBlocks, maxBlocks,
        blockCount, blockPeak, truth(quiesce), truth(global), truth(cacheable));
  if (!detailed) return;
  for (uint32_t list = 0; list < LISTS; ++list) {
    print("%s--\n", kTitles[list]);
    for (const blkctl* b = lists[list]; b != nullptr; b = b->next_p) {
      print("  addr=0x%08x, prev_p=0x%08x, next_p=0x%08x\n", ose::toWord32(b), ose::toWord32(b->prev_p),
            ose::toWord32(b->next_p));
      print("  bufSize=%u, numBufs=%u\n", b->bufSize, b->numBufs);
      print("  flist_p=0x%08x, udata1=0x%08x, udata2=0x%08x, numInUse=%u\n\n", ose::toWord32(b->flist_p), b->udata1,
            b->udata2, b->numInUse);
    }
    print("--\n");
  }
}

void BlockMgr::addGuaranteed(uint32_t count) {
  for (uint32_t i = 0; i < count; ++i) newBlock(0, GM_FULL);
}

// Turns up to `d` blocks of `from` into the other class (on `to`); the
// blocks still to turn.
uint32_t BlockMgr::convert(List from, List to, uint32_t udata1, uint32_t d) {
  for (; d > 0 && lists[from] != nullptr; --d) {
    blkctl* block = lists[from];
    block->udata1 = udata1;
    listmove(to, from, block);
  }
  return d;
}

void BlockMgr::setCapacity(uint32_t min, uint32_t max) {
  if (initialized != 0 && min > minBlocks) {
    uint32_t d = min - minBlocks;
    d = convert(NG_EMPTY, GM_EMPTY, 0, d);
    d = convert(NG_VARIABLE, GM_VARIABLE, 0, d);
    d = convert(NG_FULL, GM_FULL, 0, d);
    addGuaranteed(d);
  } else if (initialized != 0 && min < minBlocks) {
    uint32_t d = minBlocks - min;
    for (; d > 0 && lists[GM_FULL] != nullptr; --d) release(lists[GM_FULL], GM_FULL);
    d = convert(GM_VARIABLE, NG_VARIABLE, 1, d);
    convert(GM_EMPTY, NG_EMPTY, 1, d);
  }
  minBlocks = min;
  maxBlocks = max;
}

void BlockMgr::maintenance() {
  if (initialized == 0) return;
  while (lists[NG_FULL] != nullptr && blockCount > maxBlocks) release(lists[NG_FULL], NG_FULL);
  const uint64_t now = utils::gettbr();
  for (blkctl* block = lists[NG_FULL]; block != nullptr;) {
    blkctl* next = block->next_p;
    if (now - block->freeTime > kIdleTicks) release(block, NG_FULL);
    block = next;
  }
  if (blockCount < minBlocks) addGuaranteed(minBlocks - blockCount);
}

namespace {

bool holds_buffer(const blkctl* b, const uint8_t* p) {
  const auto* first = reinterpret_cast<const uint8_t*>(b + 1) + sizeof(bufctl);
  const uint64_t stride = sizeof(bufctl) + b->bufSize;
  return p >= first && uint64_t(p - first) < stride * b->numBufs && uint64_t(p - first) % stride == 0;
}

}  // namespace

// The fast path asks this of every handle a return brings, most often a
// buffer of the block it found last; else the blocks with buffers in use
// are looked at first, the entirely free ones (the guaranteed minimum, most
// of a quiet manager's) last.
const blkctl* BlockMgr::blockOf(const void* payload) const {
  static constexpr List kInUseFirst[LISTS] = {GM_VARIABLE, GM_EMPTY, NG_VARIABLE, NG_EMPTY, GM_FULL, NG_FULL};
  const auto* p = static_cast<const uint8_t*>(payload);
  if (lastFound_ != nullptr && holds_buffer(lastFound_, p)) return lastFound_;
  for (const List list : kInUseFirst) {
    for (const blkctl* b = lists[list]; b != nullptr; b = b->next_p) {
      if (!holds_buffer(b, p)) continue;
      lastFound_ = b;
      return b;
    }
  }
  return nullptr;
}

bool BlockMgr::ownsBuffer(const void* payload) const { return blockOf(payload) != nullptr; }

// Told by the buffer's own links, not by a walk of the free list: the
// fast path asks this of every handle a return brings, and a block's free
// list holds thousands. A buffer handed out is on no list (its links were
// cleared); a free one has a neighbour there, or is the list's only entry.
bool BlockMgr::ownsInUse(const void* payload) const {
  const blkctl* b = blockOf(payload);
  if (b == nullptr) return false;
  const bufctl* buf = header_of(payload);
  return buf->next == nullptr && buf->prev == nullptr && b->flist_p != buf;
}

uint32_t BlockMgr::listLength(List list) const {
  uint32_t n = 0;
  for (const blkctl* b = lists[list]; b != nullptr; b = b->next_p) ++n;
  return n;
}

namespace {

constexpr uint32_t kDleChip = 2;

// A GETOBJC of `buffer` (the DMA target of `bytes`) to `chip` on `vi`. The
// buffer goes as the return's DMA, so the engine learns where it lies and
// how far it may write.
void post_goc(C14Vi* vi, uint32_t chip, void* buffer, uint32_t bytes, C14RespCallback callback, void* user,
              void* userHandle) {
  const auto cmd = c14Command<GetObjectCmd>(chip);
  vi->cmdSendGuts(cmd.bytes, GetObjectCmd::kBytes, callback, user, buffer, bytes, C14Vi::kRDma, userHandle);
}

}  // namespace

void GORBlkMgr::sendGoc(void* buffer) { post_goc(vi, engine, buffer, bufSize, callback, callbackUser, userData); }

int GORBlkMgr::refreshGocNewBuf() {
  if (gocsInFlight > maxGocsInFlight) {
    reclaimBuf();
    return 1;
  }
  void* buffer = allocBuf();
  if (buffer == nullptr) {
    fp::fp_warnLine("GORBlkMgr", __LINE__,
                    ("Unable to get GOC buffer!: gocsInFlight=" + std::to_string(gocsInFlight)).c_str());
    return 1;
  }
  sendGoc(buffer);
  return 0;
}

void GORBlkMgr::setGOCCapacity(uint32_t min, uint32_t max, int32_t maxGocs) {
  maxGocsInFlight = maxGocs;
  setCapacity(min, max);
  while (gocsInFlight < maxGocsInFlight) {
    if (refreshGocNewBuf() != 0) {
      fp::fp_warnLine("GORBlkMgr", __LINE__,
                      ("Unable to load all GOCS! maxGocsInFlight=" + std::to_string(maxGocsInFlight)).c_str());
      return;
    }
    ++gocsInFlight;
  }
}

void GORBlkMgr::refillGocs() {
  while (gocsInFlight < maxGocsInFlight && (lists[GM_VARIABLE] != nullptr || lists[GM_FULL] != nullptr) &&
         refreshGocNewBuf() == 0)
    ++gocsInFlight;
}

void GORBlkMgr::reclaimBuf() {
  if (--gocsInFlight >= 0) return;
  gocsInFlight = 0;
  fp::fp_errorLine("GORBlkMgr", __LINE__, "gocsInFlight count went negative!");
}

void DleGorBlkMgr::sendGoc(void* buffer) { post_goc(vi, kDleChip, buffer, bufSize, callback, callbackUser, nullptr); }

// Each time is the accumulated ticks with the running period of the state
// the gate is in, divided by 1000.
void DleGorBlkMgr::dump(fp_PrintFn print, bool detailed) const {
  BlockMgr::dump(print, detailed);
  const uint64_t running = utils::gettbr() - lastChange;
  print("Gate Opens: %u\n", gateOpens);
  print("Gate Closes: %u\n", gateCloses);
  print("Gate Open Time: %u (ms)\n", unsigned((openTicks + (gateOpen != 0 ? running : 0)) / 1000));
  print("Gate Close Time: %u (ms)\n", unsigned((closeTicks + (gateOpen == 0 ? running : 0)) / 1000));
}

void DleGorBlkMgr::init(uint32_t size, uint32_t bufs, const char* text, C14Vi* viToUse, C14RespCallback gorCallback) {
  callback = gorCallback;
  gorBufs = bufs;
  gateOpens = gateCloses = 0;
  gateOpen = 1;
  openTicks = closeTicks = lastChange = 0;
  initialize(size, bufs, text, true, true, viToUse);
  setCapacity(1, 1);
  openGate();
}

// The gate set to `open`; the time of the state that ends is added to its
// total once that state has been entered.
void DleGorBlkMgr::setGate(bool open) {
  const uint64_t now = utils::gettbr();
  if (open && gateCloses != 0) closeTicks += now - lastChange;
  if (!open && gateOpens != 0) openTicks += now - lastChange;
  lastChange = now;
  gateOpen = open ? 1 : 0;
  ++(open ? gateOpens : gateCloses);
}

void DleGorBlkMgr::openGate() {
  setGate(true);
  while (void* buffer = allocBuf()) sendGoc(buffer);
}

void DleGorBlkMgr::closeGate() { setGate(false); }

void DleGorBlkMgr::refreshGoc(void* buffer) {
  if (gateOpen != 0) {
    sendGoc(buffer);
  } else {
    freeBuf(buffer);
  }
}

void XFormBlkMgr::init(uint32_t size, uint32_t bufs, const char* text, C14Vi* viToUse, DleGorBlkMgr* dleManager) {
  dle = dleManager;
  freeCount = bufs;
  initialize(size, bufs, text, true, false, viToUse);
  setCapacity(1, 1);
}

void* XFormBlkMgr::getXFormBuf() {
  const uint32_t before = freeCount--;
  void* buffer = allocBuf();
  if (before == dle->gorBufs) dle->closeGate();
  return buffer;
}

void XFormBlkMgr::freeXFormBuf(void* buffer) {
  if (++freeCount == dle->gorBufs) dle->openGate();
  freeBuf(buffer);
}

}  // namespace duza
