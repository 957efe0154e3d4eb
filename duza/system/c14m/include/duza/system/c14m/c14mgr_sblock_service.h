// The block service of the policy-memory component (c14mgr_sblock.h), one
// allocation record per subscriber (vSwitch): a forwarding process asks for
// its subscriber's block of DLE memory (0x88e) and gives it back (0x890);
// each answer is its request renumbered, sent to the process that asked.
//
// A block is ready only once the DLE knows it: the subscriber's DLE memory
// register is written through the control point's own VI, then the first
// 160 KiB of the block are zeroed (the PE blocks and the front of the PR
// block area behind them), then the default PR block is written at the
// area's start, each step on the completion of the one before; the
// allocate answer leaves on the last completion. A free writes the register
// invalid and answers on its completion. A write the C14 answers with an
// error ends the chain: an allocation gives its block back, writes the
// register invalid and answers "no room" (4); a free answers 4.
//
// Block offsets are offsets in the DLE's policy-memory window (which shows
// DLE memory from its start); the register counts them in 256 KiB pages.
//
// The table attaches to each block's holder: a forwarding process that died
// holding its block (killed, or its module with it) never frees it, and the
// process started in its place asks for the subscriber's block again. A
// ready block whose holder died goes to the next process that asks for it,
// prepared afresh, rather than being refused as one not freed.
#pragma once

#include <array>
#include <bitset>
#include <cstdint>

#include "dle_spec_class_vregs.h"
#include "duza/system/c14vi.h"
#include "duza/system/sblock_partition.h"
#include "duza/system/util/address_allocator.h"
#include "ose/ose.h"

namespace duza::c14m {

class SBlockService {
 public:
  static constexpr uint32_t kUnit = 0x40000;  // blocks come in whole 256 KiB units
  static constexpr uint32_t kDefaultBytes = 0x100000;
  // The most a block spans: the register holds 64 pages.
  static constexpr uint32_t kMaxUnits = 64;
  // The DLE memory register of subscriber s (`R_DleMemSubscr`), two words:
  // valid (bit 31), the block's first page (bits 29-18) and its pages less
  // one (bits 17-12), where its PR block area starts in 4 KiB pages (bits
  // 11-0); the second word 0. All zero: no block.
  static constexpr Address kDleMemSubscr = 0x2034001000;
  static constexpr uint32_t kDleMemSubscrBytes = 8;
  static constexpr uint32_t kMemSubscrValid = 0x80000000;
  static constexpr uint32_t kShared1Base4k = 32;
  static uint32_t memSubscrWord(uint32_t start, uint32_t size);
  // The PE block array at the block's start, then the PR block area; the
  // zeroing reaches 32 KiB into the area.
  static constexpr uint32_t kPeBlocksBytes = kShared1Base4k * 4096;
  static constexpr uint32_t kZeroPieceBytes = 32768;
  static constexpr uint32_t kZeroPieces = 5;
  // The default PR block (`DlePrBlock`): the signature and nothing else,
  // unless the bring-up's default is configured in its place.
  static constexpr uint32_t kPrBlockBytes = 16;
  static constexpr uint32_t kPrBlockMagic = DleDefs32E::MAGIC_PRBLOCK;

  // sbFreeing: the register is being written invalid, the answer held (a
  // free, or an allocation whose chain failed).
  enum State : uint32_t { sbFree = 0, sbAllocating = 1, sbAllocated = 2, sbFreeing = 3 };
  enum AllocStatus : uint32_t { kAllocated = 0, kNotEnabled = 1, kNotFreed = 2, kNoMemory = 4 };
  enum FreeStatus : uint32_t { kFreed = 0, kNoBlock = 3, kFreeFailed = 4 };

  // Which subscribers the slice serves and their most units (the control
  // point's: the vSwitches the roster layer created, up to their pagesMax); whether the
  // DLE runs its bring-up programs ("useDle" 1: a default of 2 MiB, and the
  // PR block the owner gives, the bring-up's default); the DLE memory the
  // blocks come from (window offsets, multiples of the unit).
  struct Config {
    std::bitset<256> enabled;
    std::array<uint32_t, 256> maxUnits{};
    bool useDle = false;
    std::array<uint32_t, 4> prBlock{kPrBlockMagic, 0, 0, 0};
    uint32_t regionStart = 0;
    uint32_t regionBytes = 0;
  };

  // The attach signal of a block's holder, the table's own.
  static constexpr ose::SIGSELECT kHolderGone = 0x892;

  struct SBlockAllocRecord {
    uint32_t start = 0;
    uint32_t size = 0;
    uint32_t pages = 0;  // 4 KiB pages of the block
    State state = sbFree;
    ose::PROCESS sender = 0;
    ose::OSATTREF watch = 0;             // the attach to the holder, while it lives
    ose::SIGNAL* watchSignal = nullptr;  // its signal, to know it when it comes back
    bool holderGone = false;
    ose::SIGNAL* held = nullptr;  // the answer waiting for the DLE
    uint32_t askersWord = 0;      // the request's word at +12, which a refusal leaves as it was
    AddressBlock* block = nullptr;
    uint32_t pending = 0;  // returns the current step still waits for
    uint32_t step = 0;
    bool failed = false;     // a write of the chain was answered with an error
    bool cancelled = false;  // forced free while preparing: the block is gone
    SBlockService* owner = nullptr;
    uint8_t subscriber = 0;
  };

  SBlockService(C14Vi* vi, const Config& config);
  ~SBlockService();
  SBlockService(const SBlockService&) = delete;
  SBlockService& operator=(const SBlockService&) = delete;

  // A control point started again on the slice: the blocks the DLE's
  // memory registers still show are taken again, ready, held by
  // `holder(subscriber)` (the live process that holds the subscriber's
  // VIs, which only a provisioned subscriber has: its limit may come later,
  // as the roster layer's replay does); a block without a holder, or one
  // outside the region or overlapping another, is left free (its register
  // is rewritten at the next allocation). Reads the register of each
  // subscriber with a holder through the VI; the number taken.
  using Holder = ose::PROCESS (*)(uint8_t subscriber);
  uint32_t takeOver(Holder holder);

  // Serves a 0x88e or 0x890 (and takes it), or the attach signal of a
  // holder's death; false for any other signal, which stays the caller's. A
  // request too short for its fields or of another version, one from a
  // process that owns no open VI of the subscriber it names (the
  // provider's VI table), or an attach signal that is not the table's, is
  // freed with a line.
  bool serve(ose::SIGNAL** sig);

  // The subscriber deleted or scrubbed: its block goes back to the region
  // at once, with no DLE write and no answer. An allocation still being
  // prepared ends without touching the block: its held answer goes out
  // with status 1 (not provisioned), no size and the request's word at +12
  // as it came, after the step's last return.
  void sBlockFreeForced(uint8_t subscriber);

  // From now on subscriber s is served up to `maxUnits` (0: not served).
  // A block already handed out keeps its size.
  void setLimit(uint8_t subscriber, uint32_t maxUnits) {
    config_.enabled[subscriber] = maxUnits != 0;
    config_.maxUnits[subscriber] = maxUnits;
  }

  const SBlockAllocRecord& entry(uint8_t subscriber) const { return entries_[subscriber]; }
  // Whether an answer waits for the DLE: the VI's returns are to be served.
  bool waiting() const { return heldAnswers_ != 0; }
  // The region's free pages and its largest free block, in bytes.
  uint32_t freePages() const { return freePages_; }
  uint32_t largestFree() const { return largestFree_; }

 private:
  void sBlockAllocate(ose::SIGNAL* sig);
  // Watches the holder of subscriber s's block; forgets the watch.
  void watchHolder(uint8_t subscriber);
  void unwatchHolder(uint8_t subscriber);
  void holderGone(ose::SIGNAL** sig);
  void sBlockFree(ose::SIGNAL* sig);
  // Takes the block for `units` (and `spare` more when they fit, given back
  // at once), or null.
  AddressBlock* take(uint32_t units, uint32_t spare);
  void refresh();
  // The DLE writes of a step; each completion counts down, the last starts
  // the next step or sends the held answer.
  void startStep(uint8_t subscriber);
  void write(uint8_t subscriber, uint32_t code, Address address, const uint8_t* data, uint32_t bytes);
  static void completed(C14Vi* vi, void* user, C14RespWrap* resp, void* userHandle);
  // The last answer of a step: the next step, or the held answer.
  void stepDone(uint8_t subscriber);
  // A chain whose write failed: what the block and the answer become.
  void chainFailed(uint8_t subscriber);
  void refuse(ose::SIGNAL* sig, uint32_t statusOffset, uint32_t status, const char* why);

  C14Vi* vi_;
  Config config_;
  AddressAllocator region_;
  std::array<SBlockAllocRecord, 256> entries_{};
  uint32_t freePages_ = 0;
  uint32_t largestFree_ = 0;
  // Entries whose answer is held: C14M asks after every signal it takes.
  uint32_t heldAnswers_ = 0;
};

}  // namespace duza::c14m
