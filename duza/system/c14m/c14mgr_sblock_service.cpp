// The policy-memory component's blocks: allocated from the pool in whole
// 256 KiB pages, made known to the DLE through the control point's VI,
// answered once the DLE is prepared.
#include "duza/system/c14m/c14mgr_sblock_service.h"

#include <algorithm>
#include <cstdio>

#include "duza/system/c14acc.h"
#include "duza/system/c14vi_signals.h"
#include "duza/system/c14viprov.h"
#include "duza/system/util/util_line.h"
#include "hw/api/c14_report.h"
#include "hw/api/c14_message.h"
#include "ose/bytes.h"

namespace duza::c14m {
namespace {

using namespace vi_signals;

constexpr uint32_t kPageBytes = 4096;
// The register's page fields.
constexpr uint32_t kBase256kShift = 18, kBase256kMask = 0xFFF;
constexpr uint32_t kRange256kShift = 12, kRange256kMask = 63;

void line(const char* text, unsigned value, unsigned sender) {
  char buffer[160];
  std::snprintf(buffer, sizeof buffer, "SBlockTable: %s (0x%x from pid %u)\n", text, value, sender);
  c14HandleOut(utilLine(__FILE__, __LINE__, "SBlockTable", 0) << buffer);
}

// Whether `pid` owns an open VI of subscriber s: the forwarding process of
// the subscriber on this slice, the only one that may ask for its block.
bool ownsViOf(ose::PROCESS pid, uint8_t s) {
  for (vinum_t vinum = 0; vinum < C14ViProv::kVis; ++vinum) {
    if (!C14ViProv::valid(vinum)) continue;
    const C14ViPVi& vi = C14ViProv::entry(vinum);
    if (vi.owner == pid && (vi.subscriber & 0xFF) == s) return true;
  }
  return false;
}

void fail(int at, const char* text) {
  c14HandleSliceError(utilLine(__FILE__, at, "SBlockTable", 0) << "%Error: " << text);
}

}  // namespace

uint32_t SBlockService::memSubscrWord(uint32_t start, uint32_t size) {
  return kMemSubscrValid | (start / kUnit & kBase256kMask) << kBase256kShift |
         ((size / kUnit - 1) & kRange256kMask) << kRange256kShift | kShared1Base4k;
}

SBlockService::SBlockService(C14Vi* vi, const Config& config)
    : vi_(vi), config_(config), region_(config.regionStart, config.regionBytes, kUnit, [](duzaOstringstream& text) {
        c14HandleSliceError(text);
      }) {
  for (uint32_t s = 0; s < entries_.size(); ++s)
    entries_[s] = SBlockAllocRecord{.owner = this, .subscriber = uint8_t(s)};
  refresh();
}

SBlockService::~SBlockService() {
  for (SBlockAllocRecord& e : entries_) {
    // The attaches are left to the process's end: the table goes with the
    // control point's module, after its kernel.
    if (e.held != nullptr) ose::free_buf(&e.held);
    delete e.block;
  }
}

bool SBlockService::serve(ose::SIGNAL** sig) {
  const ose::SIGSELECT number = ose::get32(*sig, 0);
  if (number == kHolderGone) {
    holderGone(sig);
    return true;
  }
  if (number != kAllocSBlock && number != kFreeSBlock) return false;
  const uint32_t bytes = number == kAllocSBlock ? kAllocSBlockBytes : kFreeSBlockBytes;
  if (ose::sigsize(sig) < bytes) {
    line("request shorter than its fields: dropped", number, unsigned(ose::sender(sig)));
  } else if (ose::get32(*sig, 4) != 1) {
    line("request of another version: dropped", number, unsigned(ose::sender(sig)));
  } else if (!ownsViOf(ose::sender(sig), ose::get8(*sig, 11))) {
    line("request from a process without a VI of the subscriber: dropped", number, unsigned(ose::sender(sig)));
  } else {
    number == kAllocSBlock ? sBlockAllocate(*sig) : sBlockFree(*sig);
    *sig = nullptr;
    return true;
  }
  ose::free_buf(sig);
  return true;
}

uint32_t SBlockService::takeOver(Holder holder) {
  uint32_t taken = 0;
  C14Acc acc(vi_);
  for (uint32_t s = 0; s < entries_.size(); ++s) {
    // Only a subscriber with a live holder can have a block to keep: a
    // fresh start reads no register.
    const ose::PROCESS sender = holder(uint8_t(s));
    if (sender == 0) continue;
    uint8_t reg[kDleMemSubscrBytes] = {};
    acc.read(kDleMemSubscr + kDleMemSubscrBytes * s, reg, sizeof reg);
    const uint32_t word = ose::get32(reg, 0);
    if ((word & kMemSubscrValid) == 0) continue;
    const uint32_t start = (word >> kBase256kShift & kBase256kMask) * kUnit;
    const uint32_t size = ((word >> kRange256kShift & kRange256kMask) + 1) * kUnit;
    AddressBlock* block = region_.allocate(size, start);
    if (block == nullptr) continue;
    SBlockAllocRecord& e = entries_[s];
    e.block = block;
    e.start = start;
    e.size = block->length;
    e.pages = e.size / kPageBytes;
    e.sender = sender;
    e.state = sbAllocated;
    watchHolder(uint8_t(s));
    ++taken;
  }
  refresh();
  return taken;
}

void SBlockService::refuse(ose::SIGNAL* sig, uint32_t statusOffset, uint32_t status, const char* why) {
  char text[128];
  std::snprintf(text, sizeof text, "subscriber %u: %s, status %u\n", unsigned(ose::get8(sig, 11)), why,
                unsigned(status));
  c14HandleSliceWarn(utilLine(__FILE__, __LINE__, "SBlockTable", 0) << "%Warning: " << text);
  ose::put32(sig, statusOffset, status);
  ose::send(&sig, ose::sender(&sig));
}

void SBlockService::sBlockAllocate(ose::SIGNAL* sig) {
  const uint32_t asked = ose::get32(sig, 16);  // read before the answer clears it
  ose::put32(sig, 0, kAllocSBlockAnswer);
  ose::put32(sig, 16, 0);
  const uint8_t s = ose::get8(sig, 11);
  SBlockAllocRecord& e = entries_[s];
  if (!config_.enabled[s]) return refuse(sig, 20, kNotEnabled, "not enabled on this slice");
  if (e.state == sbAllocated && e.holderGone) {
    char text[128];
    std::snprintf(text, sizeof text, "subscriber %u: the block of process 0x%x, which ended, goes to 0x%x\n",
                  unsigned(s), unsigned(e.sender), unsigned(ose::sender(&sig)));
    c14HandleSliceWarn(utilLine(__FILE__, __LINE__, "SBlockTable", 0) << "%Warning: " << text);
    region_.free(e.block);
    e = SBlockAllocRecord{.owner = this, .subscriber = s};
  }
  if (e.state != sbFree) return refuse(sig, 20, kNotFreed, "a block is already allocated");
  uint64_t bytes = asked != 0 ? asked : config_.useDle ? 2 * kDefaultBytes : kDefaultBytes;
  uint32_t units = uint32_t((bytes + kUnit - 1) / kUnit);
  const uint32_t most = std::min(config_.maxUnits[s], kMaxUnits);
  uint32_t spare = 0;
  if (units > most)
    units = most;
  else
    spare = most - units;
  AddressBlock* block = units == 0 ? nullptr : take(units, spare);
  if (block == nullptr) return refuse(sig, 20, kNoMemory, "no memory for the block");
  e.block = block;
  e.start = block->offset;
  e.size = block->length;
  e.pages = e.size / kPageBytes;
  e.sender = ose::sender(&sig);
  e.state = sbAllocating;
  e.askersWord = ose::get32(sig, 12);
  ose::put32(sig, 12, e.start);
  ose::put32(sig, 16, e.size);
  ose::put32(sig, 20, kAllocated);
  e.held = sig;
  ++heldAnswers_;
  e.step = 0;
  watchHolder(s);
  refresh();
  startStep(s);
}

void SBlockService::watchHolder(uint8_t s) {
  SBlockAllocRecord& e = entries_[s];
  ose::SIGNAL* gone = ose::alloc(8, kHolderGone);
  ose::put32(gone, 4, s);
  e.watchSignal = gone;
  e.holderGone = false;
  e.watch = ose::attach(&gone, e.sender);
}

void SBlockService::unwatchHolder(uint8_t s) {
  SBlockAllocRecord& e = entries_[s];
  if (e.watch != 0) ose::detach(&e.watch);
  e.watchSignal = nullptr;
}

// The holder's end, told by the attach of watchHolder: only that signal,
// from that holder, counts.
void SBlockService::holderGone(ose::SIGNAL** sig) {
  const uint32_t s = ose::sigsize(sig) >= 8 ? ose::get32(*sig, 4) : entries_.size();
  if (s >= entries_.size() || entries_[s].watchSignal != *sig || ose::sender(sig) != entries_[s].sender) {
    line("attach signal that is not the table's: dropped", kHolderGone, unsigned(ose::sender(sig)));
  } else {
    SBlockAllocRecord& e = entries_[s];
    e.watch = 0;
    e.watchSignal = nullptr;
    e.holderGone = true;
  }
  ose::free_buf(sig);
}

AddressBlock* SBlockService::take(uint32_t units, uint32_t spare) {
  if (spare != 0) {
    if (AddressBlock* room = region_.allocate((units + spare) * kUnit)) {
      // Room for the most this subscriber may grow to: keep its front.
      return region_.reallocate(room, units * kUnit);
    }
  }
  return region_.allocate(units * kUnit);
}

void SBlockService::sBlockFree(ose::SIGNAL* sig) {
  ose::put32(sig, 0, kFreeSBlockAnswer);
  const uint8_t s = ose::get8(sig, 11);
  SBlockAllocRecord& e = entries_[s];
  if (!config_.enabled[s]) return refuse(sig, 12, kNotEnabled, "not enabled on this slice");
  if (e.state != sbAllocated) return refuse(sig, 12, kNoBlock, "no block is allocated");
  if (ose::sender(&sig) != e.sender) {
    line("free from a process that does not hold the block: dropped", kFreeSBlock, unsigned(ose::sender(&sig)));
    ose::free_buf(&sig);
    return;
  }
  region_.free(e.block);
  unwatchHolder(s);
  e = SBlockAllocRecord{.state = sbFreeing, .sender = e.sender, .held = sig, .step = 3, .owner = this, .subscriber = s};
  ++heldAnswers_;
  ose::put32(sig, 12, kFreed);
  refresh();
  startStep(s);
}

void SBlockService::refresh() {
  freePages_ = region_.freememory() / kPageBytes;
  largestFree_ = region_.maxcontiguousmemory();
}

// Steps 0-2 prepare an allocated block (the register, the zeroing, the PR
// block); step 3 writes the register of a freed block invalid, step 4 that
// of an allocation whose chain failed.
void SBlockService::startStep(uint8_t s) {
  SBlockAllocRecord& e = entries_[s];
  const Address block = SBlockPartition::kPolicyWindow + e.start;
  switch (e.step) {
    case 0:
    case 3:
    case 4: {
      uint8_t reg[kDleMemSubscrBytes] = {};
      if (e.step == 0) ose::put32(reg, 0, memSubscrWord(e.start, e.size));
      e.pending = 1;
      write(s, C14CmdCode::WRMEMC, kDleMemSubscr + kDleMemSubscrBytes * s, reg, sizeof reg);
      return;
    }
    case 1:
      // Back to back: the count of answers still to come tells the last.
      e.pending = kZeroPieces;
      for (uint32_t piece = 0; piece < kZeroPieces; ++piece)
        write(s, C14CmdCode::WRMEMZC, block + piece * kZeroPieceBytes, nullptr, kZeroPieceBytes);
      return;
    case 2: {
      uint8_t pr[kPrBlockBytes];
      for (uint32_t word = 0; word < config_.prBlock.size(); ++word) ose::put32(pr, 4 * word, config_.prBlock[word]);
      e.pending = 1;
      write(s, C14CmdCode::WRMEMC, block + kPeBlocksBytes, pr, sizeof pr);
      return;
    }
  }
}

void SBlockService::write(uint8_t s, uint32_t code, Address address, const uint8_t* data, uint32_t bytes) {
  uint8_t msg[16];
  memCmd(msg, code, address, bytes, 0, false);
  const uint32_t dataBytes = code == C14CmdCode::WRMEMC ? bytes : 0;
  if (vi_->cmdSendGuts(msg, sizeof msg, completed, &entries_[s], data, dataBytes, 0, nullptr) != 0)
    fail(__LINE__, "DLE write for a policy-memory block not sent\n");
}

void SBlockService::completed(C14Vi* vi, void* user, C14RespWrap* resp, void*) {
  SBlockAllocRecord& e = *static_cast<SBlockAllocRecord*>(user);
  const uint32_t code = resp->returnCode();
  const uint32_t status = resp->status();
  vi->respRelease();
  if ((code != C14CmdCode::WRMEMR && code != C14CmdCode::WRMEMZR) || status != 0) {
    char text[128];
    std::snprintf(text, sizeof text, "subscriber %u: DLE write for its block failed: return %u status %u\n",
                  unsigned(e.subscriber), unsigned(code), unsigned(status));
    c14HandleSliceWarn(utilLine(__FILE__, __LINE__, "SBlockTable", 0) << "%Warning: " << text);
    e.failed = true;
  }
  if (e.pending == 0 || --e.pending != 0) return;
  e.owner->stepDone(e.subscriber);
}

void SBlockService::sBlockFreeForced(uint8_t s) {
  SBlockAllocRecord& e = entries_[s];
  if (e.state != sbAllocating && e.state != sbAllocated) return;
  char text[96];
  std::snprintf(text, sizeof text, "SBlockTable: subscriber %u deleted or scrubbed: its block taken back\n",
                unsigned(s));
  c14HandleOut(utilLine(__FILE__, __LINE__, "SBlockTable", 0) << text);
  region_.free(e.block);
  unwatchHolder(s);
  if (e.state == sbAllocated) {
    e = SBlockAllocRecord{.owner = this, .subscriber = s};
  } else {
    e.block = nullptr;
    e.cancelled = true;
    e.state = sbFreeing;
  }
  refresh();
}

void SBlockService::stepDone(uint8_t s) {
  SBlockAllocRecord& e = entries_[s];
  if (e.cancelled) {
    ose::put32(e.held, 12, e.askersWord);
    ose::put32(e.held, 16, 0);
    ose::put32(e.held, 20, kNotEnabled);
    ose::SIGNAL* answer = e.held;
    const ose::PROCESS to = e.sender;
    e = SBlockAllocRecord{.owner = this, .subscriber = s};
    --heldAnswers_;
    ose::send(&answer, to);
    return;
  }
  if (e.failed && e.step <= 2) return chainFailed(s);
  if (e.step == 0 || e.step == 1) {
    ++e.step;
    return startStep(s);
  }
  if (e.step == 2) e.state = sbAllocated;
  if (e.failed && e.step == 3) ose::put32(e.held, 12, kFreeFailed);
  ose::SIGNAL* answer = e.held;
  e.held = nullptr;
  --heldAnswers_;
  ose::send(&answer, e.sender);
  if (e.step >= 3) {
    e.state = sbFree;
    e.sender = 0;
  }
}

// The block goes back and the register is written invalid; the answer
// ("no room", no size) leaves on that write's answer, whatever it is.
void SBlockService::chainFailed(uint8_t s) {
  SBlockAllocRecord& e = entries_[s];
  ose::put32(e.held, 12, e.askersWord);
  ose::put32(e.held, 16, 0);
  ose::put32(e.held, 20, kNoMemory);
  region_.free(e.block);
  unwatchHolder(s);
  e = SBlockAllocRecord{
      .state = sbFreeing, .sender = e.sender, .held = e.held, .step = 4, .owner = this, .subscriber = s};
  refresh();
  startStep(s);
}

}  // namespace duza::c14m
