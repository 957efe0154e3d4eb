// The statistics poll's reads, and the counter tables of the TCP and
// SSL-record totals.
#include "duza/system/c14m/c14mgr_stats.h"

#include <string>

#include "cairn/embmgt/em.h"
#include "cairn/embmgt/em_lib.h"
#include "duza/system/c14m/c14lib.h"
#include "duza/system/c14m/c14m_evt.h"
#include "duza/system/c14m/c14mgr_errHnd.h"
#include "duza/system/c14m/c14mgr_tte.h"
#include "duza/system/c14viprov.h"
#include "duza/system/util/util_line.h"
#include "quorlanCounters_schema.h"
#include "srpCounters_schema.h"

namespace duza::c14m {

int32_t readsInFlight = 0;
bool lastStatPollCompleted = false;
uint32_t accumIncompletePolls = 0;

void c14_readInChunks(Address address, void* destination, uint32_t length, StatPollCompletion completion) {
  auto* next = static_cast<uint8_t*>(destination);
  for (uint32_t remaining = length; remaining > 0;) {
    const uint32_t chunk = remaining < kStatPollChunkBytes ? remaining : kStatPollChunkBytes;
    // The completion function rides with the last read as its user word.
    void* user = chunk == remaining ? reinterpret_cast<void*>(completion) : nullptr;
    c14lib_ReadCb(C14ViProv::s_provVip, callBackC14StatPollRead, &address, next, chunk, user);
    ++readsInFlight;
    address += chunk;  // a carry out of the low word goes into the high one
    next += chunk;
    remaining -= chunk;
  }
}

bool c14m_vSwitchName(uint32_t emHandle, uint32_t vSwitch, std::string* name) {
  char found[64] = {};
  if (cairn::em_resolveIndex(cairn::em_getBrokerPid(emHandle), "subscriberConfig", vSwitch, 0, found) !=
      cairn::CAIRN_SUCCESS)
    return false;
  *name = found;
  return true;
}

void callBackC14StatPollRead(C14Vi* vi, void* user, C14RespWrap* response, void* /*userHandle*/) {
  if (readsInFlight <= 0) {
    handleSliceError(utilLine(__FILE__, __LINE__, "", 0) << "%Error: "
                                                         << "Stat poll read callback, but inflight already 0!"
                                                         << " in flight count=" << oHex << readsInFlight << oEndl);
  }
  if (user != nullptr) reinterpret_cast<StatPollCompletion>(user)();
  vi->respDestroy(response);
  --readsInFlight;
}

void c14mgr_statPollAccounting() {
  lastStatPollCompleted = readsInFlight == 0;
  accumIncompletePolls = lastStatPollCompleted ? 0 : accumIncompletePolls + 1;
}

}  // namespace duza::c14m

// ---------------------------------------------------------------------------
// The counter tables, answered from the totals of TteTable.

namespace duza::c14m {

namespace {

constexpr uint32_t kTteGroupRows = 64;   // GroupCounters: the groups read
constexpr uint32_t kSrpGroupRows = 128;  // SRPGroupCounters
constexpr uint32_t kVirtualService = 1;  // tteGroupCounterType, srpGroupCounterType
constexpr uint32_t kRealService = 2;

uint32_t ownSlot() { return tte_p->header.slot; }

// A request's key as it came: an absent field counts as 0.
template <class Row>
uint32_t engineOf(const Row& r) {
  return r.isPresent(Row::engineIndex_fx) ? r.engineIndex : 0;
}
template <class Row>
uint32_t groupOf(const Row& r) {
  return r.isPresent(Row::groupId_fx) ? r.groupId : 0;
}

uint32_t sideOf(uint32_t group) { return group % 2 == 1 ? kRealService : kVirtualService; }

// The name of the vSwitch whose side `group` is; false without one.
bool groupVSwitchName(uint32_t emHandle, uint32_t group, std::string* name) {
  return c14m_vSwitchName(emHandle, uint16_t(group % 2 == 1 ? (group + 1) / 2 : group / 2), name);
}

// Every TCP counter but the card's SYN-cookie ones.
template <class Row>
void fillTcp(Row& r, const GroupCounters__table& c) {
  r.set_activeOpens(c.activeOpens);
  r.set_activeDrops(c.activeDrops);
  r.set_passiveOpens(c.passiveOpens);
  r.set_passiveDrops(c.passiveDrops);
  r.set_connFailures(c.connFailures);
  r.set_rcvTotalSegs(c.rcvTotalSegs);
  r.set_rcvCtrl(c.rcvCtrl);
  r.set_rcvOOSegs(c.rcvOOSegs);
  r.set_rcvBytes(c.rcvBytes);
  r.set_rcvDrop(c.rcvDrop);
  r.set_rcvAfterWin(c.rcvAfterWin);
  r.set_rcvWinProbe(c.rcvWinProbe);
  r.set_rcvAckTooMuch(c.rcvAckTooMuch);
  r.set_rcvWinUpd(c.rcvWinUpd);
  r.set_sndTotalSegs(c.sndTotalSegs);
  r.set_sndCtrl(c.sndCtrl);
  r.set_sndRexmtSegs(c.sndRexmtSegs);
  r.set_sndRttSegs(c.sndRttSegs);
  r.set_sndBytes(c.sndBytes);
  r.set_sndRstSegs(c.sndRstSegs);
  r.set_sndDelAck(c.sndDelAck);
  r.set_rexmtTimeout(c.rexmtTimeout);
  r.set_persistTimeout(c.persistTimeout);
  r.set_inActivityTimeout(c.inActivityTimeout);
  r.set_connsActive(c.connsActive());
  r.set_rcvOrphanDrops(c.rcvOrphanDrops);
  r.set_cngSynDiscard(c.cngSynDiscard);
  r.set_cngAccTimeOut(c.cngAccTimeOut);
  r.set_cngConnAborts(c.cngConnAborts);
}

template <class Row>
void fillSrp(Row& r, const SRPGroupCounters__table& c) {
  r.set_encRecords(c.encRecords);
  r.set_encBytes(c.encBytes);
  r.set_encRecordsErr(c.encRecordsErr);
  r.set_decRecords(c.decRecords);
  r.set_decBytes(c.decBytes);
  r.set_decRecordsErr(c.decRecordsErr);
}

// The one row of this card (of a summary, or of the requesting vSwitch):
// get of the own slot, next from a lower one.
template <class Row, class Fill>
cairn::cairn_err getOwnRow(Row& r, bool valid, Fill fill) {
  if (!valid || c14m_slotOf(r) != ownSlot()) return cairn::CAIRN_NO_ENTRY;
  fill();
  return cairn::CAIRN_SUCCESS;
}
template <class Row, class Fill>
cairn::cairn_err nextOwnRow(Row& r, bool valid, Fill fill) {
  if (!valid || c14m_slotOf(r) >= ownSlot()) return cairn::CAIRN_NO_ENTRY;
  r.set_slot(ownSlot());
  fill();
  return cairn::CAIRN_SUCCESS;
}

// The group of the requesting vSwitch s: 2 s for its virtual services, 2 s
// - 1 for its real services; -1 outside the totals' 0..255.
int32_t vSwitchGroup(uint32_t s, bool realServices) {
  const int32_t g = realServices ? int32_t(2 * s) - 1 : int32_t(2 * s);
  return g >= 0 && g < int32_t(TteTable::kGroups) ? g : -1;
}

}  // namespace

// The tables' get and next (create, modify and remove: em_Table's 36).
class GlobalCountersTable : public GlobalCountersBaseTable {
 public:
  using GlobalCountersBaseTable::GlobalCountersBaseTable;

 protected:
  cairn::cairn_err get_imp() override;
  cairn::cairn_err next_imp() override;
};
class GroupCountersTable : public GroupCountersBaseTable {
 public:
  using GroupCountersBaseTable::GroupCountersBaseTable;

 protected:
  cairn::cairn_err get_imp() override;
  cairn::cairn_err next_imp() override;
};
class VS_GroupCountersTable : public VS_GroupCountersBaseTable {
 public:
  using VS_GroupCountersBaseTable::VS_GroupCountersBaseTable;

 protected:
  cairn::cairn_err get_imp() override;
  cairn::cairn_err next_imp() override;
};
class RS_GroupCountersTable : public RS_GroupCountersBaseTable {
 public:
  using RS_GroupCountersBaseTable::RS_GroupCountersBaseTable;

 protected:
  cairn::cairn_err get_imp() override;
  cairn::cairn_err next_imp() override;
};
class SRPGroupCountersTable : public SRPGroupCountersBaseTable {
 public:
  using SRPGroupCountersBaseTable::SRPGroupCountersBaseTable;

 protected:
  cairn::cairn_err get_imp() override;
  cairn::cairn_err next_imp() override;
};
class VS_SRP_StatsTable : public VS_SRP_StatsBaseTable {
 public:
  using VS_SRP_StatsBaseTable::VS_SRP_StatsBaseTable;

 protected:
  cairn::cairn_err get_imp() override;
  cairn::cairn_err next_imp() override;
};
class RS_SRP_StatsTable : public RS_SRP_StatsBaseTable {
 public:
  using RS_SRP_StatsBaseTable::RS_SRP_StatsBaseTable;

 protected:
  cairn::cairn_err get_imp() override;
  cairn::cairn_err next_imp() override;
};

namespace {

void fillGlobal(GlobalCountersTable& r) {
  const GroupCounters__table& c = tte_p->groupCounters[0];
  r.set_engineIndex(0);
  fillTcp(r, c);
  r.set_sndSynCookie(c.sndSynCookie);
  r.set_rcvSynCookie(c.rcvSynCookie);
  r.set_rcvSynCookieDrop(c.rcvSynCookieDrop);
}

}  // namespace

cairn::cairn_err GlobalCountersTable::get_imp() {
  return getOwnRow(*this, engineOf(*this) == 0, [this] { fillGlobal(*this); });
}
cairn::cairn_err GlobalCountersTable::next_imp() {
  return nextOwnRow(*this, true, [this] { fillGlobal(*this); });
}

cairn::cairn_err GroupCountersTable::get_imp() {
  const uint32_t g = groupOf(*this);
  if (c14m_slotOf(*this) != ownSlot() || engineOf(*this) != 0 || g >= kTteGroupRows) return cairn::CAIRN_NO_ENTRY;
  fillTcp(*this, tte_p->groupCounters[g]);
  set_type(sideOf(g));
  if (std::string name; groupVSwitchName(tte_p->header.emHandle, g, &name)) set_vSwitch(name);
  return cairn::CAIRN_SUCCESS;
}

cairn::cairn_err GroupCountersTable::next_imp() {
  const uint32_t slot = c14m_slotOf(*this);
  uint32_t g = 0;
  if (slot < ownSlot()) {
    // Group 0 leads, with neither its side nor its name.
  } else if (slot > ownSlot() || engineOf(*this) > 0 || groupOf(*this) >= kTteGroupRows) {
    return cairn::CAIRN_NO_ENTRY;
  } else {
    std::string name;
    for (g = groupOf(*this) + 1; g < kTteGroupRows && !groupVSwitchName(tte_p->header.emHandle, g, &name); ++g) {
    }
    if (g == kTteGroupRows) return cairn::CAIRN_NO_ENTRY;
    set_type(sideOf(g));
    set_vSwitch(name);
  }
  set_slot(ownSlot());
  set_engineIndex(0);
  set_groupId(g);
  fillTcp(*this, tte_p->groupCounters[g]);
  return cairn::CAIRN_SUCCESS;
}

cairn::cairn_err VS_GroupCountersTable::get_imp() {
  const int32_t g = vSwitchGroup(getSubscriber(), false);
  return getOwnRow(*this, g >= 0, [&] { fillTcp(*this, tte_p->groupCounters[g]); });
}
cairn::cairn_err VS_GroupCountersTable::next_imp() {
  const int32_t g = vSwitchGroup(getSubscriber(), false);
  return nextOwnRow(*this, g >= 0, [&] { fillTcp(*this, tte_p->groupCounters[g]); });
}
cairn::cairn_err RS_GroupCountersTable::get_imp() {
  const int32_t g = vSwitchGroup(getSubscriber(), true);
  return getOwnRow(*this, g >= 0, [&] { fillTcp(*this, tte_p->groupCounters[g]); });
}
cairn::cairn_err RS_GroupCountersTable::next_imp() {
  const int32_t g = vSwitchGroup(getSubscriber(), true);
  return nextOwnRow(*this, g >= 0, [&] { fillTcp(*this, tte_p->groupCounters[g]); });
}

cairn::cairn_err SRPGroupCountersTable::get_imp() {
  const uint32_t g = groupOf(*this);
  if (c14m_slotOf(*this) != ownSlot() || engineOf(*this) != 0 || g >= kSrpGroupRows) return cairn::CAIRN_NO_ENTRY;
  fillSrp(*this, tte_p->srpGroupCounters[g]);
  set_type(sideOf(g));
  if (std::string name; groupVSwitchName(tte_p->header.emHandle, g, &name)) set_vSwitch(name);
  return cairn::CAIRN_SUCCESS;
}

cairn::cairn_err SRPGroupCountersTable::next_imp() {
  const uint32_t slot = c14m_slotOf(*this);
  uint32_t g = 0;
  std::string name;
  if (slot < ownSlot()) {
    // Group 0 leads, with its vSwitch's name when it has one.
    if (groupVSwitchName(tte_p->header.emHandle, 0, &name)) set_vSwitch(name);
  } else if (slot > ownSlot() || engineOf(*this) > 0 || groupOf(*this) >= kSrpGroupRows) {
    return cairn::CAIRN_NO_ENTRY;
  } else {
    for (g = groupOf(*this) + 1; g < kSrpGroupRows && !groupVSwitchName(tte_p->header.emHandle, g, &name); ++g) {
    }
    if (g == kSrpGroupRows) return cairn::CAIRN_NO_ENTRY;
    set_vSwitch(name);
  }
  set_slot(ownSlot());
  set_engineIndex(0);
  set_groupId(g);
  set_type(sideOf(g));
  fillSrp(*this, tte_p->srpGroupCounters[g]);
  return cairn::CAIRN_SUCCESS;
}

cairn::cairn_err VS_SRP_StatsTable::get_imp() {
  const int32_t g = vSwitchGroup(getSubscriber(), false);
  return getOwnRow(*this, g >= 0, [&] { fillSrp(*this, tte_p->srpGroupCounters[g]); });
}
cairn::cairn_err VS_SRP_StatsTable::next_imp() {
  const int32_t g = vSwitchGroup(getSubscriber(), false);
  return nextOwnRow(*this, g >= 0, [&] { fillSrp(*this, tte_p->srpGroupCounters[g]); });
}
cairn::cairn_err RS_SRP_StatsTable::get_imp() {
  const int32_t g = vSwitchGroup(getSubscriber(), true);
  return getOwnRow(*this, g >= 0, [&] { fillSrp(*this, tte_p->srpGroupCounters[g]); });
}
cairn::cairn_err RS_SRP_StatsTable::next_imp() {
  const int32_t g = vSwitchGroup(getSubscriber(), true);
  return nextOwnRow(*this, g >= 0, [&] { fillSrp(*this, tte_p->srpGroupCounters[g]); });
}

namespace {

// Makes one table of `tte`, its debug line first.
template <class Table>
Table* makeTable(const TteTable& tte, const char* debugLine, uint32_t subRealm, bool withEngine, const char* failure) {
  if (TteTable::s_debugLevel >= 1) handleOut(utilLine(__FILE__, __LINE__, "", 0) << debugLine << oEndl);
  return c14m_makeTable<Table>(tte.header.emHandle, subRealm, tte.header.slot, withEngine ? &tte.header.slice : nullptr,
                               failure);
}

}  // namespace

void tte_makeCounterTables(TteTable& t) {
  using cairn::kDefaultSubRealm;
  t.globalCountersTable_p =
      makeTable<GlobalCountersTable>(t, "Register for tte GlobalCounters table.", kDefaultSubRealm, true,
                                     "C14 GlobalCountersTable__register Registration Failed");
  t.groupCountersTable_p =
      makeTable<GroupCountersTable>(t, "Register for tte GroupCounters table.", kDefaultSubRealm, true,
                                    "C14 groupCountersTable_p__register Registration Failed");
  t.vsGroupStatsTable_p =
      makeTable<VS_GroupCountersTable>(t, "Register for tte VS_GroupCountersTable.", kEveryVSwitch, false,
                                       "C14 vsGroupStatsTable_p__register Registration Failed");
  t.rsGroupStatsTable_p =
      makeTable<RS_GroupCountersTable>(t, "Register for tte RS_GroupCountersTable.", kEveryVSwitch, false,
                                       "C14 rsGroupStatsTable_p__register Registration Failed");
  t.srpGroupCountersTable_p =
      makeTable<SRPGroupCountersTable>(t, "Register for tte SRPGroupCounters table.", kDefaultSubRealm, true,
                                       "C14 srpGroupCountersTable_p__register Registration Failed");
  t.vsSrpStatsTable_p = makeTable<VS_SRP_StatsTable>(t, "Register for tte VS_SRP_StatsTable.", kEveryVSwitch, false,
                                                     "C14 vsSrpStatsTable_p__register Registration Failed");
  t.rsSrpStatsTable_p = makeTable<RS_SRP_StatsTable>(t, "Register for tte RS_SRP_StatsTable.", kEveryVSwitch, false,
                                                     "C14 rsSrpStatsTable_p__register Registration Failed");
}

void tte_forgetCounterTables(TteTable& t) {
  forgetTable(t.globalCountersTable_p);
  forgetTable(t.groupCountersTable_p);
  forgetTable(t.vsGroupStatsTable_p);
  forgetTable(t.rsGroupStatsTable_p);
  forgetTable(t.srpGroupCountersTable_p);
  forgetTable(t.vsSrpStatsTable_p);
  forgetTable(t.rsSrpStatsTable_p);
}

}  // namespace duza::c14m
