// The TCP and SSL-record counter totals.
#include "duza/system/c14m/c14mgr_tte.h"

#include <algorithm>
#include <cstring>

#include "duza/system/c14acc.h"
#include "duza/system/c14m/c14lib.h"
#include "duza/system/c14m/c14mProc.h"
#include "duza/system/c14m/c14mgr_errHnd.h"
#include "duza/system/c14m/c14mgr_stats.h"
#include "duza/system/c14viprov.h"
#include "duza/system/util/oasputil.h"
#include "duza/system/util/util_line.h"
#include "hw/api/boot/c14boot.h"
#include "loadmod/heap/heap.h"
#include "ose/bytes.h"

namespace duza::c14m {

// Keeps running 64-bit totals of the TCP, SSL-record and SYN-cookie counters, from which the
// counter tables answer. Each tick, once the previous poll is finished, has the C14 write its
// counters into the current blocks; the completion functions then compare these with the previous
// blocks, add the changes and keep the new reading. Memory and tables are prepared in pre-phase 1,
// and the blocks are registered for the C14 at up, before which no tick reads. The completion
// functions take no argument and find the component through tte_p.
int32_t TteTable::s_debugLevel = 0;
TteTable* tte_p = nullptr;

namespace {

duzaOstringstream& line(int at) { return utilLine(__FILE__, at, "", 0); }

using G = GroupCounters__table;
using W = TcbFastStats;

// The TTE words added to a total; the byte counts are copied.
struct TteAdd {
  RegField field;
  uint64_t G::*total;
};
// A counter missing from this list is not added by accumulateGroup: the two byte counts are copied
// there instead, and the SYN-cookie totals come from accumulateSyn.
constexpr TteAdd kTteAdds[] = {
    {W::ActiveOpens, &G::activeOpens},
    {W::ActiveDrops, &G::activeDrops},
    {W::PassiveOpens, &G::passiveOpens},
    {W::PassiveDrops, &G::passiveDrops},
    {W::ConnFailures, &G::connFailures},
    {W::RcvTotalSegs, &G::rcvTotalSegs},
    {W::RcvCtrl, &G::rcvCtrl},
    {W::RcvOOSegs, &G::rcvOOSegs},
    {W::RcvDrop, &G::rcvDrop},
    {W::RcvAfterWin, &G::rcvAfterWin},
    {W::RcvWinProbe, &G::rcvWinProbe},
    {W::RcvAckTooMuch, &G::rcvAckTooMuch},
    {W::RcvWinUpd, &G::rcvWinUpd},
    {W::RcvOrphanDrops, &G::rcvOrphanDrops},
    {W::SndTotalSegs, &G::sndTotalSegs},
    {W::SndCtrl, &G::sndCtrl},
    {W::SndRexmtSegs, &G::sndRexmtSegs},
    {W::SndRttSegs, &G::sndRttSegs},
    {W::SndRstSegs, &G::sndRstSegs},
    {W::SndDelAck, &G::sndDelAck},
    {W::RexmtTimeout, &G::rexmtTimeout},
    {W::PersistTimeout, &G::persistTimeout},
    {W::InActivityTimeout, &G::inActivityTimeout},
    {W::CngSynDiscard, &G::cngSynDiscard},
    {W::CngAccTimeOut, &G::cngAccTimeOut},
    {W::CngConnAborts, &G::cngConnAborts},
};

// The SYN-cookie totals of the three words, in their order.
constexpr uint64_t G::*kSynTotals[TteTable::kSynWords] = {&G::sndSynCookie, &G::rcvSynCookie, &G::rcvSynCookieDrop};

template <class Block>
uint64_t bytes64(const Block& block, uint32_t highWord) {
  // The high word comes first, and is widened before the shift so that its bits are not lost:
  // words 1 and 5 give 4294967301.
  return uint64_t(block.word(highWord)) << 32 | block.word(highWord + 1);
}

// Calls `changed`(g) for each of the first `count` groups whose block is
// not as the last poll left it in `previous`: only the groups read change,
// and one as it was adds nothing (its byte counts were copied then). The
// blocks are compared eight at once first: most groups stay as they were.
template <class Block, class Changed>
void forChangedBlocks(const Block* current, const Block* previous, uint32_t count, Changed changed) {
  // The compare of several blocks runs from the first one's bytes on into the next ones, which
  // works only if a block has nothing besides its bytes.
  static_assert(sizeof(Block) == Block::kBytes);
  constexpr uint32_t kStride = 8;
  for (uint32_t first = 0; first < count; first += kStride) {
    // The last stride may be short: a count of 20 is compared as 8, 8 and 4 blocks, so nothing
    // past `count` is touched.
    const uint32_t n = std::min(kStride, count - first);
    if (std::memcmp(current[first].bytes, previous[first].bytes, n * Block::kBytes) == 0) continue;
    for (uint32_t g = first; g < first + n; ++g)
      if (std::memcmp(current[g].bytes, previous[g].bytes, Block::kBytes) != 0) changed(g);
  }
}

// The blocks the reads fill: the TTE's, the SRP's and the SYN-cookie words
// in one piece of the module's heap.
constexpr uint32_t kCurrentTteBytes = TteTable::kGroups * TcbFastStats::kBytes;
// The sizes serve three times, for the parts' offsets in appInit, their registration at up and the
// clearing, and have to agree in all of them.
constexpr uint32_t kCurrentSrpBytes = TteTable::kGroups * SrpStats::kBytes;
constexpr uint32_t kCurrentSynBytes = 4 * TteTable::kSynWords;

}  // namespace

// The sum wraps as unsigned and its low 32 bits are read as signed, so more drops than opens show
// as 0 and not as a huge number: opens 10 and 5 with drops 12 and 6 give -3, answered as 0.
uint64_t GroupCounters__table::connsActive() const {
  const auto active = int32_t(uint32_t(activeOpens + passiveOpens - activeDrops - passiveDrops));
  return active > 0 ? uint64_t(active) : 0;
}

void TteTable::phaseTransition(c14mgr_State state) {
  // Kept for every state, since timerTick goes by it.
  header.state = state;
  switch (state) {
    case C14MGR_PRE_PHASE_1:
      s_debugLevel = 0;
      c14m_readDebugKey("C14M_TTE_DEBUG", &s_debugLevel);
      // Set before appInit, which makes the tables whose handlers go through this pointer.
      tte_p = this;
      appInit();
      break;
    case C14MGR_PRE_PHASE_2: {
      C14Acc acc(C14ViProv::s_provVip);
      C14Boot::c14.tte.setSynCookieSecret(&acc, synCookieSecret);
      header.closure(CLOSURE_TTE);
      break;
    }
    case C14MGR_UP:
      // The secret was handed to the C14 in pre-phase 2, so the copy here is cleared.
      synCookieSecret = 0;
      c14lib_RegisterMem(C14ViProv::s_provVip, currentGroup, kCurrentTteBytes);
      c14lib_RegisterMem(C14ViProv::s_provVip, currentSRPGroup, kCurrentSrpBytes);
      c14lib_RegisterMem(C14ViProv::s_provVip, currentSyn, kCurrentSynBytes);
      break;
    default: break;
  }
}

void TteTable::appInit() {
  header.slot = oasputil_GetSlotId();
  // Allocates only on the first run or after forget; otherwise the same memory is used again and
  // just reset below.
  if (groupCounters == nullptr) {
    groupCounters = new GroupCounters__table[kGroups];
    srpGroupCounters = new SRPGroupCounters__table[kGroups];
    previousGroup = new TcbFastStats[kGroups];
    previousSRPGroup = new SrpStats[kGroups];
    auto* current = static_cast<uint8_t*>(loadmod::malloc(kCurrentTteBytes + kCurrentSrpBytes + kCurrentSynBytes));
    currentGroup = reinterpret_cast<TcbFastStats*>(current);
    currentSRPGroup = reinterpret_cast<SrpStats*>(current + kCurrentTteBytes);
    currentSyn = current + kCurrentTteBytes + kCurrentSrpBytes;
  }
  std::fill_n(groupCounters, kGroups, GroupCounters__table{});
  std::fill_n(srpGroupCounters, kGroups, SRPGroupCounters__table{});
  // One call clears all three parts, as they lie in one piece that starts at currentGroup.
  std::memset(static_cast<void*>(currentGroup), 0, kCurrentTteBytes + kCurrentSrpBytes + kCurrentSynBytes);
  // With the previous blocks at zero, the first poll is measured against zero, and a group whose
  // counters are all zero counts as unchanged.
  std::fill_n(previousGroup, kGroups, TcbFastStats{});
  std::fill_n(previousSRPGroup, kGroups, SrpStats{});
  std::fill_n(previousSyn, kSynWords, 0u);
  tte_makeCounterTables(*this);
}

// Starts nothing while the last poll has reads outstanding, as new ones would write into blocks
// still waiting to be added.
void TteTable::timerTick() {
  // The blocks are the C14's to write once registered, at up; a tick of
  // phase 3 reads nothing.
  if (!lastStatPollCompleted || header.state != C14MGR_UP) return;
  c14_readInChunks(c14_address::R_TteStatFastCntrs, currentGroup, kTteGroupsRead * TcbFastStats::kBytes,
                   callBackC14ReadTteGroup);
  c14_readInChunks(c14_address::R_TteSndCookies, currentSyn, kCurrentSynBytes, callBackC14ReadSynCookieCounters);
  c14_readInChunks(c14_address::R_SrpStats, currentSRPGroup, kSrpGroupsRead * SrpStats::kBytes,
                   callBackC14ReadSrpGroup);
}

void TteTable::accumulateGroup() {
  if (s_debugLevel >= 1) handleOut(line(__LINE__) << "Accumulate Tte group counters" << oEndl);
  forChangedBlocks(currentGroup, previousGroup, kTteGroupsRead, [this](uint32_t g) {
    const TcbFastStats& current = currentGroup[g];
    const TcbFastStats& previous = previousGroup[g];
    GroupCounters__table& total = groupCounters[g];
    // The C14's byte counts are 64 bits wide already, so they replace the total; adding them would
    // count the same bytes at each poll.
    total.rcvBytes = bytes64(current, W::RcvByteHi.word);
    total.sndBytes = bytes64(current, W::SndByteHi.word);
    for (const TteAdd& add : kTteAdds)
      total.*add.total += counterChange(current.get(add.field), previous.get(add.field));
    // Saved last, after the changes are taken: a counter going from 100 to 130 adds 30 now, and
    // nothing at the next poll if it stays at 130.
    previousGroup[g] = current;
  });
}

void TteTable::accumulateSRPGroup() {
  if (s_debugLevel >= 1) handleOut(line(__LINE__) << "Accumulate Srp group counters" << oEndl);
  forChangedBlocks(currentSRPGroup, previousSRPGroup, kSrpGroupsRead, [this](uint32_t g) {
    const SrpStats& current = currentSRPGroup[g];
    const SrpStats& previous = previousSRPGroup[g];
    SRPGroupCounters__table& total = srpGroupCounters[g];
    const auto change = [&](RegField f) { return counterChange(current.get(f), previous.get(f)); };
    total.encRecords += change(SrpStats::EncRecords);
    total.encRecordsErr += change(SrpStats::EncErrRecords);
    total.decRecords += change(SrpStats::DecRecords);
    total.decRecordsErr += change(SrpStats::DecErrRecords);
    total.encBytes = bytes64(current, SrpStats::EncBytesHi.word);
    total.decBytes = bytes64(current, SrpStats::DecBytesHi.word);
    // The next poll measures from this reading; without the copy the same change would be added
    // again.
    previousSRPGroup[g] = current;
  });
}

void TteTable::accumulateSyn() {
  if (s_debugLevel >= 1) handleOut(line(__LINE__) << "Accumulate SYN cookie counters" << oEndl);
  for (uint32_t i = 0; i < kSynWords; ++i) {
    const uint32_t current = ose::get32(currentSyn, 4 * i);
    // The words belong to the whole card, so their changes go to group 0, where fillGlobal reads
    // them.
    groupCounters[0].*kSynTotals[i] += counterChange(current, previousSyn[i]);
    previousSyn[i] = current;
  }
}

void TteTable::forget() {
  // The tables go first, since they answer from the arrays deleted next.
  tte_forgetCounterTables(*this);
  delete[] groupCounters;
  delete[] srpGroupCounters;
  delete[] previousGroup;
  delete[] previousSRPGroup;
  // Null is also what makes a later appInit allocate everything again, the heap's block included.
  groupCounters = nullptr;
  srpGroupCounters = nullptr;
  previousGroup = nullptr;
  previousSRPGroup = nullptr;
  // The heap's block goes with the module.
  currentGroup = nullptr;
  currentSRPGroup = nullptr;
  currentSyn = nullptr;
}

// Each runs from the callback of its block's last chunk, so tte_p and the arrays must still be
// there while reads are in flight.
void callBackC14ReadTteGroup() { tte_p->accumulateGroup(); }
void callBackC14ReadSrpGroup() { tte_p->accumulateSRPGroup(); }
void callBackC14ReadSynCookieCounters() { tte_p->accumulateSyn(); }

}  // namespace duza::c14m
