// The TCP and SSL-record counter totals of the card's engines: every
// statistics tick the TTE's counter blocks of groups 0..63 (8192 bytes in
// four reads), its three SYN-cookie counters (12 bytes, one read) and the
// SRP's blocks of groups 0..127 (4096 bytes, two reads) are read, unless
// some poll read of the previous tick is still in flight; each completed
// read adds what changed since the previous one to running totals per group
// (the absolute difference of two 32-bit readings; the byte counts are the
// engines' 64-bit values as read). The totals are never reset while the
// process runs. The component also writes the TTE's SYN-cookie secret at
// pre-phase 2 (closure 13), and owns the seven tables that answer from the
// totals (c14mgr_stats.cpp): GlobalCounters, GroupCounters,
// VS_GroupCounters, RS_GroupCounters ("Quorlan-Counters") and
// SRPGroupCounters, VS_SRP_Stats, RS_SRP_Stats ("Srp-Counters").
//
// Group g is the client side (virtual services) of vSwitch g / 2 when g is
// even, the server side (real services) of vSwitch (g + 1) / 2 when odd.
#pragma once

#include <cstdint>

#include "duza/system/c14m/c14mgr_component.h"
#include "hw/api/c14_stat_registers.h"
#include "srp_spec_class_vregs.h"
#include "tte_spec_class_vregs.h"

namespace duza::c14m {

class GlobalCountersBaseTable;
class GroupCountersBaseTable;
class VS_GroupCountersBaseTable;
class RS_GroupCountersBaseTable;
class SRPGroupCountersBaseTable;
class VS_SRP_StatsBaseTable;
class RS_SRP_StatsBaseTable;
using GlobalCountersTable = ReadOnlyTable<GlobalCountersBaseTable>;
using GroupCountersTable = ReadOnlyTable<GroupCountersBaseTable>;
using VS_GroupCountersTable = ReadOnlyTable<VS_GroupCountersBaseTable>;
using RS_GroupCountersTable = ReadOnlyTable<RS_GroupCountersBaseTable>;
using SRPGroupCountersTable = ReadOnlyTable<SRPGroupCountersBaseTable>;
using VS_SRP_StatsTable = ReadOnlyTable<VS_SRP_StatsBaseTable>;
using RS_SRP_StatsTable = ReadOnlyTable<RS_SRP_StatsBaseTable>;

// The TCP totals of one group (the counter fields of a GroupCounters row);
// the SYN-cookie totals are group 0's, card-wide.
struct GroupCounters__table {
  uint64_t activeOpens, activeDrops, passiveOpens, passiveDrops, connFailures, rcvTotalSegs, rcvCtrl, rcvOOSegs,
      rcvBytes, rcvDrop, rcvAfterWin, rcvWinProbe, rcvAckTooMuch, rcvWinUpd, sndTotalSegs, sndCtrl, sndRexmtSegs,
      sndRttSegs, sndBytes, sndRstSegs, sndDelAck, rexmtTimeout, persistTimeout, inActivityTimeout, rcvOrphanDrops,
      cngSynDiscard, cngAccTimeOut, cngConnAborts, sndSynCookie, rcvSynCookie, rcvSynCookieDrop;

  // activeOpens + passiveOpens - activeDrops - passiveDrops as a signed
  // 32-bit number, 0 when that is not above 0.
  uint64_t connsActive() const;
};

// The SSL-record totals of one group: the record counts wrap at 2^32.
struct SRPGroupCounters__table {
  uint32_t encRecords, encRecordsErr, decRecords, decRecordsErr;
  uint64_t encBytes, decBytes;
};

class TteTable {
 public:
  static constexpr uint32_t kGroups = 256;
  static constexpr uint32_t kTteGroupsRead = 64;   // of the TTE's 128 blocks
  static constexpr uint32_t kSrpGroupsRead = 128;  // all of the SRP's
  static constexpr uint32_t kSynWords = 3;
  static int32_t s_debugLevel;  // C14M_TTE_DEBUG

  void phaseTransition(c14mgr_State state);
  void timerTick();
  void appInit();

  // The changes of every group added to the totals, then the current blocks
  // kept as the previous ones.
  void accumulateGroup();
  void accumulateSRPGroup();
  void accumulateSyn();

  uint64_t getActiveOpens(unsigned group) const { return groupCounters[group].activeOpens; }
  uint64_t getActiveDrops(unsigned group) const { return groupCounters[group].activeDrops; }
  uint64_t getPassiveOpens(unsigned group) const { return groupCounters[group].passiveOpens; }
  uint64_t getPassiveDrops(unsigned group) const { return groupCounters[group].passiveDrops; }

  // The tables' objects and the blocks let go of (the process is gone).
  void forget();

  C14MgrComponentHeader header;
  GlobalCountersTable* globalCountersTable_p = nullptr;
  GroupCountersTable* groupCountersTable_p = nullptr;
  VS_GroupCountersTable* vsGroupStatsTable_p = nullptr;
  RS_GroupCountersTable* rsGroupStatsTable_p = nullptr;
  SRPGroupCountersTable* srpGroupCountersTable_p = nullptr;
  VS_SRP_StatsTable* vsSrpStatsTable_p = nullptr;
  RS_SRP_StatsTable* rsSrpStatsTable_p = nullptr;
  // The totals and the previous poll's blocks, kGroups of each, made at
  // the first pre-phase 1 (the control point's global data stays small
  // enough to be made anew on a process's stack).
  GroupCounters__table* groupCounters = nullptr;
  SRPGroupCounters__table* srpGroupCounters = nullptr;
  // The blocks the reads fill: DMA memory of the provider's VI, one block
  // of the module's heap (kGroups of each; the groups beyond those read stay
  // 0), the three SYN-cookie words behind them.
  TcbFastStats* currentGroup = nullptr;
  SrpStats* currentSRPGroup = nullptr;
  uint8_t* currentSyn = nullptr;
  // The TTE's SYN-cookie secret, from the random service at pre-phase 1;
  // 0 once the slice is up.
  uint32_t synCookieSecret = 0;
  TcbFastStats* previousGroup = nullptr;
  SrpStats* previousSRPGroup = nullptr;
  uint32_t previousSyn[kSynWords] = {};
};

// The one component, for the read completions and the tables.
extern TteTable* tte_p;

// The completions of the three reads.
void callBackC14ReadTteGroup();
void callBackC14ReadSrpGroup();
void callBackC14ReadSynCookieCounters();

// The change of a counter between two readings: their absolute difference.
inline uint32_t counterChange(uint32_t current, uint32_t previous) {
  return current > previous ? current - previous : previous - current;
}

// The seven tables (c14mgr_stats.cpp): made and registered in this order,
// a registration refused raising c14m_unexpected_embmgt_error and ending
// the slice; and let go of.
void tte_makeCounterTables(TteTable& tte);
void tte_forgetCounterTables(TteTable& tte);

}  // namespace duza::c14m
