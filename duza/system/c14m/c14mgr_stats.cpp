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

// Splits the statistics poll's reads into chunks, counts those in flight, and answers the counter
// tables from the totals TteTable keeps. A read's callback runs the block's completion function on
// the last chunk and then takes the read off the count; the accounting turns that count into the
// flag TteTable's tick waits for. The tables share a few templates that check the keys, find the
// group and call a fill function, so a get or next only picks its table's bounds and totals. They
// reach the totals through tte_p, which has to be set before a request arrives.
int32_t readsInFlight = 0;
// False until the accounting first runs, so a tick before that starts no reads.
bool lastStatPollCompleted = false;
// Counts the polls found unfinished in a row; a finished one sets it back to 0.
uint32_t accumIncompletePolls = 0;

// A length of two and a half chunks gives three reads, and only the third, where chunk equals
// remaining, carries the completion function. A length of 0 issues no read, so the function is not
// called at all.
void c14_readInChunks(Address address, void* destination, uint32_t length, StatPollCompletion completion) {
  auto* next = static_cast<uint8_t*>(destination);
  for (uint32_t remaining = length; remaining > 0;) {
    const uint32_t chunk = remaining < kStatPollChunkBytes ? remaining : kStatPollChunkBytes;
    // The completion function rides with the last read as its user word.
    void* user = chunk == remaining ? reinterpret_cast<void*>(completion) : nullptr;
    c14lib_ReadCb(C14ViProv::s_provVip, callBackC14StatPollRead, &address, next, chunk, user);
    // Each chunk counts by itself, so the poll is finished only when the callbacks of all its
    // chunks have come back.
    ++readsInFlight;
    address += chunk;  // a carry out of the low word goes into the high one
    next += chunk;
    remaining -= chunk;
  }
}

// When the lookup fails, *name keeps what it held, so callers go by the result and not by the
// string.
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
  // The completion function runs before the count drops, so the count reaches 0 only after the
  // block has been added to the totals. It stands for the whole block: the earlier chunks' data
  // has to be in place by then.
  if (user != nullptr) reinterpret_cast<StatPollCompletion>(user)();
  vi->respDestroy(response);
  --readsInFlight;
}

// Has to run before the next poll's reads go out, as those would be in flight and make a finished
// poll look unfinished. Three calls with reads outstanding leave accumIncompletePolls at 3; the
// first call with none sets it to 0.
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
  // The tables accept slice 0 only on a get, so a request that leaves the slice out passes as one
  // for slice 0.
  return r.isPresent(Row::engineIndex_fx) ? r.engineIndex : 0;
}
template <class Row>
uint32_t groupOf(const Row& r) {
  // A next request of the own slot without a group therefore goes on at group 1, as if group 0 had
  // just been answered.
  return r.isPresent(Row::groupId_fx) ? r.groupId : 0;
}

uint32_t sideOf(uint32_t group) { return group % 2 == 1 ? kRealService : kVirtualService; }

// The name of the vSwitch whose side `group` is; false without one.
bool groupVSwitchName(uint32_t emHandle, uint32_t group, std::string* name) {
  // Undoes vSwitchGroup: groups 5 and 6 both give vSwitch 3, as (5 + 1) / 2 and 6 / 2. Group 0
  // gives vSwitch 0.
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
  // Worked out from the open and drop totals at each request, unlike the plain copies around it.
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
  // A refusal returns before `fill` runs, so the row keeps the fields it came with.
  if (!valid || c14m_slotOf(r) != ownSlot()) return cairn::CAIRN_NO_ENTRY;
  fill();
  return cairn::CAIRN_SUCCESS;
}
template <class Row, class Fill>
cairn::cairn_err nextOwnRow(Row& r, bool valid, Fill fill) {
  // The slot must be strictly lower: the answer carries the own slot, so a next request made from
  // that answer is refused here and the walk ends.
  if (!valid || c14m_slotOf(r) >= ownSlot()) return cairn::CAIRN_NO_ENTRY;
  r.set_slot(ownSlot());
  fill();
  return cairn::CAIRN_SUCCESS;
}

// The group of the requesting vSwitch s: 2 s for its virtual services, 2 s
// - 1 for its real services; -1 outside the totals' 0..255.
int32_t vSwitchGroup(uint32_t s, bool realServices) {
  // Signed, so that vSwitch 0 has -1 for its real services and is refused. vSwitch 3 gives 6 and
  // 5; vSwitch 128 gives 256, refused, for its virtual services but 255, the last group, for its
  // real ones.
  const int32_t g = realServices ? int32_t(2 * s) - 1 : int32_t(2 * s);
  return g >= 0 && g < int32_t(TteTable::kGroups) ? g : -1;
}

// The requesting vSwitch's row of the group of its virtual or its real
// services, filled by `fill`(group); get, or next from a lower slot.
template <class Row, class Fill>
cairn::cairn_err vSwitchRow(Row& r, bool realServices, bool next, Fill fill) {
  // A group of -1 makes `valid` false below, so the cast to unsigned in the lambda never sees it.
  const int32_t g = vSwitchGroup(r.getSubscriber(), realServices);
  const auto fillGroup = [&] { fill(uint32_t(g)); };
  return next ? nextOwnRow(r, g >= 0, fillGroup) : getOwnRow(r, g >= 0, fillGroup);
}

// A group's row of the card's TCP (`rows` 64) or SSL-record table (128),
// with its side and its vSwitch's name when it has one.
template <class Row, class Fill>
cairn::cairn_err getGroupRow(Row& r, uint32_t rows, Fill fill) {
  const uint32_t g = groupOf(r);
  // The bound on g also keeps it inside the arrays of totals, which the fill functions index
  // without a check of their own.
  if (c14m_slotOf(r) != ownSlot() || engineOf(r) != 0 || g >= rows) return cairn::CAIRN_NO_ENTRY;
  fill(g);
  r.set_type(sideOf(g));
  // A group whose vSwitch has no name is still answered here, only without the name; nextGroupRow
  // passes it over.
  if (std::string name; groupVSwitchName(tte_p->header.emHandle, g, &name)) r.set_vSwitch(name);
  return cairn::CAIRN_SUCCESS;
}

// The next group's row: from a lower slot group 0 (with its side and name
// only when `leadNamed`, as the SSL-record table gives it), then the groups
// whose vSwitch has a name, ascending.
template <class Row, class Fill>
cairn::cairn_err nextGroupRow(Row& r, uint32_t rows, bool leadNamed, Fill fill) {
  const uint32_t slot = c14m_slotOf(r);
  uint32_t g = 0;
  std::string name;
  // From a lower slot the request's slice and group do not count: the walk starts at group 0,
  // whether or not vSwitch 0 has a name.
  if (slot < ownSlot()) {
    if (leadNamed) {
      r.set_type(sideOf(0));
      if (groupVSwitchName(tte_p->header.emHandle, 0, &name)) r.set_vSwitch(name);
    }
  } else if (slot > ownSlot() || engineOf(r) > 0 || groupOf(r) >= rows) {
    // The group is checked before the + 1 below. That holds g to `rows` at most, so the largest
    // 32-bit group cannot wrap round to 0 and start the walk again.
    return cairn::CAIRN_NO_ENTRY;
  } else {
    // The test that ends the loop also leaves the name for the row. After group 2, with vSwitch 2
    // nameless and vSwitch 3 named, groups 3 and 4 are skipped and group 5 is the answer.
    for (g = groupOf(r) + 1; g < rows && !groupVSwitchName(tte_p->header.emHandle, g, &name); ++g) {
    }
    if (g == rows) return cairn::CAIRN_NO_ENTRY;
    r.set_type(sideOf(g));
    r.set_vSwitch(name);
  }
  // All three keys are written, since the walk's next request starts from them and this one may
  // have come with a lower slot or without a group.
  r.set_slot(ownSlot());
  r.set_engineIndex(0);
  r.set_groupId(g);
  fill(g);
  return cairn::CAIRN_SUCCESS;
}

}  // namespace

namespace {

void fillGlobal(GlobalCountersTable& r) {
  // Group 0 serves as the card's own entry: accumulateSyn adds the SYN-cookie counts to it and to
  // no other group.
  const GroupCounters__table& c = tte_p->groupCounters[0];
  // next_imp takes a request of any slice, so the row's slice is written here and not left as it
  // came.
  r.set_engineIndex(0);
  fillTcp(r, c);
  r.set_sndSynCookie(c.sndSynCookie);
  r.set_rcvSynCookie(c.rcvSynCookie);
  r.set_rcvSynCookieDrop(c.rcvSynCookieDrop);
}

}  // namespace

template <>
cairn::cairn_err GlobalCountersTable::get_imp() {
  return getOwnRow(*this, engineOf(*this) == 0, [this] { fillGlobal(*this); });
}
template <>
cairn::cairn_err GlobalCountersTable::next_imp() {
  // The slice is not tested, unlike in get_imp: a lower slot puts the request before this card's
  // row whatever slice it names.
  return nextOwnRow(*this, true, [this] { fillGlobal(*this); });
}

template <>
cairn::cairn_err GroupCountersTable::get_imp() {
  return getGroupRow(*this, kTteGroupRows, [this](uint32_t g) { fillTcp(*this, tte_p->groupCounters[g]); });
}
template <>
cairn::cairn_err GroupCountersTable::next_imp() {
  // With `leadNamed` false, a walk gives group 0 without side and name, while a get of group 0
  // gives its side and, when there is one, the name.
  return nextGroupRow(*this, kTteGroupRows, false, [this](uint32_t g) { fillTcp(*this, tte_p->groupCounters[g]); });
}

template <>
cairn::cairn_err VS_GroupCountersTable::get_imp() {
  // The group comes from the requesting vSwitch and not from a key: vSwitch 4 reads group 8 here
  // and group 7 through RS_GroupCountersTable.
  return vSwitchRow(*this, false, false, [this](uint32_t g) { fillTcp(*this, tte_p->groupCounters[g]); });
}
template <>
cairn::cairn_err VS_GroupCountersTable::next_imp() {
  return vSwitchRow(*this, false, true, [this](uint32_t g) { fillTcp(*this, tte_p->groupCounters[g]); });
}
template <>
cairn::cairn_err RS_GroupCountersTable::get_imp() {
  return vSwitchRow(*this, true, false, [this](uint32_t g) { fillTcp(*this, tte_p->groupCounters[g]); });
}
template <>
cairn::cairn_err RS_GroupCountersTable::next_imp() {
  return vSwitchRow(*this, true, true, [this](uint32_t g) { fillTcp(*this, tte_p->groupCounters[g]); });
}

template <>
cairn::cairn_err SRPGroupCountersTable::get_imp() {
  return getGroupRow(*this, kSrpGroupRows, [this](uint32_t g) { fillSrp(*this, tte_p->srpGroupCounters[g]); });
}
template <>
cairn::cairn_err SRPGroupCountersTable::next_imp() {
  return nextGroupRow(*this, kSrpGroupRows, true, [this](uint32_t g) { fillSrp(*this, tte_p->srpGroupCounters[g]); });
}

template <>
cairn::cairn_err VS_SRP_StatsTable::get_imp() {
  // The SSL-record totals are numbered by the same groups as the TCP ones, so vSwitchRow serves
  // both kinds.
  return vSwitchRow(*this, false, false, [this](uint32_t g) { fillSrp(*this, tte_p->srpGroupCounters[g]); });
}
template <>
cairn::cairn_err VS_SRP_StatsTable::next_imp() {
  return vSwitchRow(*this, false, true, [this](uint32_t g) { fillSrp(*this, tte_p->srpGroupCounters[g]); });
}
template <>
cairn::cairn_err RS_SRP_StatsTable::get_imp() {
  return vSwitchRow(*this, true, false, [this](uint32_t g) { fillSrp(*this, tte_p->srpGroupCounters[g]); });
}
template <>
cairn::cairn_err RS_SRP_StatsTable::next_imp() {
  return vSwitchRow(*this, true, true, [this](uint32_t g) { fillSrp(*this, tte_p->srpGroupCounters[g]); });
}

namespace {

// Makes one table of `tte`, its debug line first.
template <class Table>
Table* makeTable(const TteTable& tte, const char* debugLine, uint32_t subRealm, bool withEngine, const char* failure) {
  if (TteTable::s_debugLevel >= 1) handleOut(utilLine(__FILE__, __LINE__, "", 0) << debugLine << oEndl);
  // The tables made for every vSwitch pass no slice; their get and next check only the slot and
  // the vSwitch.
  return c14m_makeTable<Table>(tte.header.emHandle, subRealm, tte.header.slot, withEngine ? &tte.header.slice : nullptr,
                               failure);
}

}  // namespace

// appInit calls this last: the tables are made with header.slot and answer from the totals, so
// both have to be ready.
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

// Has to run before the totals are deleted, because the tables' get and next read them through
// tte_p.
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
