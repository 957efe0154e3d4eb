// The table layer of the OSM process: its start-up, the liaison with
// corral's virtual-services process, the publication of the process's own
// name, the slices coming and going, the clear of every entity and the
// purge, and the handlers of corral's add, delete and deactivate requests
// and of the closures that the slices' queues send the process.
#include "duza/mgmt/osmcairnsl.h"

#include <algorithm>
#include <cstring>

#include "cairn/embmgt/em.h"
#include "cairn/embmgt/em_lib.h"
#include "cairn/embmgt/em_table.h"
#include "duza/mgmt/osm_global_data.h"
#include "duza/mgmt/osm_output.h"
#include "duza/mgmt/osm_signals.h"
#include "duza/mgmt/osm_slice_info.h"
#include "duza/mgmt/osm_stats_tables.h"
#include "duza/mgmt/osmcairntable_pipp.h"
#include "duza/mgmt/osmcairntable_pp.h"
#include "duza/mgmt/osmcairntable_qp.h"
#include "duza/mgmt/osmcairntable_rs.h"
#include "duza/mgmt/osmcairntable_sg.h"
#include "duza/mgmt/osmcairntable_vs.h"
#include "duza/mgmt/scpitlv.h"
#include "duza/osmapi/osm_signals.h"
#include "duza/system/util/oasputil.h"
#include "duza/system/util/util_line.h"
#include "ose/arena.h"
#include "ose/bytes.h"
#include "utils/ezns.h"

namespace duza {
namespace {

constexpr char kCorralName[] = "corral";
constexpr ose::OSBUFSIZE kCorralWatchSize = 12;
constexpr ose::OSBUFSIZE kPresenceSize = 8;
constexpr osmcairntable_ItemKind kPurgeClosure = {OI_CLPG, 88, 64};

osm_GlobalData& global(uint32_t user) { return *ose::fromWord32<osm_GlobalData>(user); }

uint16_t closureEpoch(const osm_GlobalData& g) { return uint16_t(g.corralContacts); }

// A line on the debug console, written only at a debug level of 1 or more.
template <class Fill>
void debugLine(const osm_GlobalData& g, int line, Fill fill) {
  if (g_debug < 1) return;
  fill(utilLine(__FILE__, line, "", g.subscriber) << oDec);
  oOut << oEndl;
  handleOut(oOut);
}

void fatalEzns(uint32_t result, const char* what) {
  if (result == utils::EZNS_DONE) return;
  OSM_RAISE(duza_osm_unexpected_ezns_return, what, result);
  osmErrHandler::errOsmFatal();
}

void internalFatal(const char* text) {
  OSM_RAISE(duza_osm_unexpected_internal_app_error, text);
  osmErrHandler::errOsmFatal();
}

// A buffer for the hunt or the attach on corral.
ose::SIGNAL* corralBuffer(ose::SIGSELECT number, uint32_t sequence) {
  ose::SIGNAL* sig = ose::alloc(kCorralWatchSize, number);
  ose::put32(sig, 4, 0);
  ose::put32(sig, 8, sequence);
  return sig;
}

// Logs a signal that the process did not hand out; the main loop frees it.
bool notOwn(ose::SIGNAL* sig) {
  osm_syslogLine(2, __FILE__, __LINE__) << oHex << "Signal 0x" << ose::get32(sig, 0) << " from 0x" << ose::sender(&sig)
                                        << " is no hunt or attach of this process, dropped";
  handleSyslogOut(2, oOut);
  OSM_RAISE(duza_osm_unexpected_signal, ose::get32(sig, 0));
  return false;
}

// Whether `sig` is one of the process's own hunt buffers, then forgotten.
bool ownHunt(osm_GlobalData& g, ose::SIGNAL* sig) {
  const auto at = std::find(g.corralHunts.begin(), g.corralHunts.end(), sig);
  if (at == g.corralHunts.end()) return notOwn(sig);
  g.corralHunts.erase(at);
  return true;
}

// Whether `sig` is the buffer of the attach on corral, then forgotten.
bool ownWatch(osm_GlobalData& g, ose::SIGNAL* sig) {
  if (sig == nullptr || sig != g.corralWatch) return notOwn(sig);
  g.corralWatch = nullptr;
  return true;
}

void corralNameAdded(const char* /*name*/, const char* path, uint32_t user) {
  osm_GlobalData& g = global(user);
  debugLine(g, __LINE__, [](duzaOstringstream& out) { out << "CORRAL name added"; });
  if (g.corralPid != 0) {
    // A cancelled attach's buffer never comes back.
    ose::detach(&g.corralAttach);
    g.corralAttach = 0;
    g.corralWatch = nullptr;
    g.corralPid = 0;
  }
  ose::SIGNAL* alive = corralBuffer(OO_VAAL, ++g.corralHuntSequence);
  g.corralHunts.push_back(alive);
  ose::hunt(path, 0, nullptr, &alive);
}

void corralNameDeleted(const char* /*name*/, const char* /*path*/, uint32_t user) {
  debugLine(global(user), __LINE__, [](duzaOstringstream& out) { out << "CORRAL name deleted"; });
}

template <class Table>
cairn::em_Table* statsTable(osm_GlobalData& g) {
  return new Table(cairn::em_Lib::fromHandle(g.agent), &g.tables, g.subscriber);
}

// Makes and registers the eight statistics tables, in their order; a
// refused registration is fatal.
void registerStatsTables(osm_GlobalData& g) {
  struct Table {
    cairn::em_Table* (*make)(osm_GlobalData&);
    const char* failure;
  };
  const Table made[osm_GlobalData::kStatsTables] = {
      {statsTable<VS_L5_StatsTable>, "VS L5 Stats Table Registration Failed"},
      {statsTable<QP_L5_StatsTable>, "QP L5 Stats Table Registration Failed"},
      {statsTable<PP_L5_StatsTable>, "PP L5 Stats Table Registration Failed"},
      {statsTable<SG_L5_StatsTable>, "SG L5 Stats Table Registration Failed"},
      {statsTable<SG_L5_Summary_StatsTable>, "SG L5 Summary Stats Table Registration Failed"},
      {statsTable<RS_L5_StatsTable>, "RS L5 Stats Table Registration Failed"},
      {statsTable<VS_SSL_StatsTable>, "VS SSL Stats Table Registration Failed"},
      {statsTable<RS_SSL_StatsTable>, "RS SSL Stats Table Registration Failed"},
  };
  for (size_t i = 0; i < osm_GlobalData::kStatsTables; ++i) {
    // Without an agent (em_Init found no memory) no table can be had.
    if (g.agent != 0) g.statsTables[i] = made[i].make(g);
    const cairn::cairn_err result =
        g.statsTables[i] != nullptr ? g.statsTables[i]->registerRows() : cairn::CAIRN_RESOURCE_LIMIT;
    if (result == cairn::CAIRN_SUCCESS) continue;
    OSM_RAISE(duza_osm_unexpected_embmgt_error, made[i].failure, result);
    osmErrHandler::errOsmFatal();
  }
}

// The purge's closure item on one slice.
void queuePurgeClosure(osm_GlobalData& g, osmscpisl_SliceInfo& slice) {
  ++g.purgeCount;
  osmcairntable_WorkItem item(kPurgeClosure, "PURGE closure", slice);
  item.add16(kOsmTlvClosureEpoch, closureEpoch(g));
  item.queue();
}

// The request handlers of one kind: its map, its entry class, its
// operations and its debug texts.
template <class E>
struct Kind {
  void (E::*add)(ose::SIGNAL**);
  bool (E::*del)(ose::SIGNAL**);
  void (E::*deactivate)(ose::SIGNAL**);
  bool (E::*closure)(ose::SIGNAL**);
  const char* created;        // "Created VS entry vsId="
  const char* erasedDelete;   // "Erased VS entry (delete) vsId="
  const char* erasedClosure;  // "Erased VS entry (closure) vsId="
};

using Vs = osmcairntable_VirtualServiceEntry;
using Qp = osmcairntable_RequestPolicyEntry;
using Pp = osmcairntable_ResponsePolicyEntry;
using Sg = osmcairntable_ServiceGroupEntry;
using Rs = osmcairntable_RealServiceEntry;

const Kind<Vs> kVs = {&Vs::virtSvcAdd,
                      &Vs::virtSvcDelete,
                      &Vs::virtSvcDeactivate,
                      &Vs::virtSvcClosure,
                      "Created VS entry vsId=",
                      "Erased VS entry (delete) vsId=",
                      "Erased VS entry (closure) vsId="};
const Kind<Qp> kQp = {&Qp::requestPolicyAdd,
                      &Qp::requestPolicyDelete,
                      &Qp::requestPolicyDeactivate,
                      &Qp::requestPolicyClosure,
                      "Created QP entry qpId=",
                      "Erased QP entry (delete) qpId=",
                      "Erased QP entry (closure) qpId="};
const Kind<Pp> kPp = {&Pp::responsePolicyAdd,           &Pp::responsePolicyDelete, &Pp::responsePolicyDeactivate,
                      &Pp::responsePolicyClosure,       "Created PP entry ppId=",  "Erased PP entry (delete) ppId=",
                      "Erased PP entry (closure) ppId="};
const Kind<Sg> kSg = {&Sg::svcGrpAdd,
                      &Sg::svcGrpDelete,
                      &Sg::svcGrpDeactivate,
                      &Sg::svcGrpClosure,
                      "Created SG entry sgId=",
                      "Erased SG entry (delete) sgId=",
                      "Erased SG entry (closure) sgId="};
const Kind<Rs> kRs = {&Rs::realSvcAdd,
                      &Rs::realSvcDelete,
                      &Rs::realSvcDeactivate,
                      &Rs::realSvcClosure,
                      "Created RS entry rsId=",
                      "Erased RS entry (delete) rsId=",
                      "Erased RS entry (closure) rsId="};

// The id of a request: 32 bits at byte 8, a real service's 16.
template <class E>
uint32_t requestId(ose::SIGNAL* sig) {
  return std::is_same_v<E, Rs> ? ose::get16(sig, 8) : ose::get32(sig, 8);
}

template <class E, class M>
int handleAdd(M& map, const Kind<E>& kind, ose::SIGNAL* sig, uint32_t user) {
  osm_GlobalData& g = global(user);
  const uint32_t id = requestId<E>(sig);
  auto* entry = static_cast<E*>(map.find(id));
  if (entry == nullptr) {
    entry = map.template add<E>(id);
    entry->initTableEntryData(&sig, &g.slices, &g.tables, g.subscriber, closureEpoch(g));
    entry->trace.flag = (g.debugBits & 4) != 0 ? 1 : 0;
    entry->trace.debug(entry->trace.flag != 0 ? kOsmTraceOn : 0);
    debugLine(g, __LINE__,
              [&](duzaOstringstream& out) { out << kind.created << id << " size=" << unsigned(sizeof(E)); });
  }
  (entry->*kind.add)(&sig);
  return sig == nullptr ? 1 : 0;
}

// Delete (`closure` false) or closure (true): the entry is erased when its
// operation says so.
template <class E, class M>
int handleEnd(M& map, const Kind<E>& kind, ose::SIGNAL* sig, uint32_t user, bool closure) {
  osm_GlobalData& g = global(user);
  const uint32_t id = closure ? ose::get32(sig, kOoClosureId) : requestId<E>(sig);
  auto* entry = static_cast<E*>(map.find(id));
  if (entry == nullptr) return 0;
  if ((entry->*(closure ? kind.closure : kind.del))(&sig)) {
    map.erase(id);
    debugLine(g, __LINE__,
              [&](duzaOstringstream& out) { out << (closure ? kind.erasedClosure : kind.erasedDelete) << id; });
  }
  return sig == nullptr ? 1 : 0;
}

template <class E, class M>
int handleDeactivate(M& map, const Kind<E>& kind, ose::SIGNAL* sig) {
  auto* entry = static_cast<E*>(map.find(requestId<E>(sig)));
  if (entry != nullptr) (entry->*kind.deactivate)(&sig);
  return sig == nullptr ? 1 : 0;
}

// A closure signal shorter than its layout cannot be read.
bool closureReadable(ose::SIGNAL* sig) {
  if (ose::sigsize(&sig) >= kOoClosureSize) return true;
  osm_syslogLine(1, __FILE__, __LINE__) << oHex << "Closure 0x" << ose::get32(sig, 0) << " of " << oDec
                                        << unsigned(ose::sigsize(&sig)) << " bytes, dropped";
  handleSyslogOut(1, oOut);
  return false;
}

// Every entry of a map: its held request freed unanswered, its delete run
// without a request, the entry gone.
template <class E, class M>
void clearMap(M& map, bool (E::*del)(ose::SIGNAL**)) {
  while (!map.empty()) {
    const uint32_t id = map.begin()->id;
    auto* entry = static_cast<E*>(map.begin()->entry.get());
    osmcairntable_common::freeRequest(&entry->heldRequest);
    (entry->*del)(nullptr);
    map.erase(id);
  }
}

template <class E, class M>
void markNotConfigured(M& map, const osm_sliceId& slice) {
  for (const auto& s : map) static_cast<E*>(s.entry.get())->markSliceNotConfigured(slice);
}

// Every pool: its parked requests freed unanswered, its addresses taken
// from every slice, the entry gone.
void clearPools(osmcairntable_Map<osmcairntable_proxyIpPoolEntry>& pools) {
  while (!pools.empty()) {
    const uint32_t id = pools.begin()->id;
    osmcairntable_proxyIpPoolEntry& pool = *pools.begin()->entry;
    for (ose::SIGNAL*& request : pool.parkedRequests) osmcairntable_common::freeRequest(&request);
    pool.parkedRequests.clear();
    pool.deleteAllRanges();
    pools.erase(id);
  }
}

// A range request naming more ranges than its buffer holds cannot be
// corral's; it is dropped unanswered.
bool rangeCountFits(ose::SIGNAL* sig) {
  const uint32_t count = ose::get32(sig, kOaPoolRanges);
  if (count <= osmProxyIpPoolRanges_t::kMaxRanges) return true;
  osm_syslogLine(1, __FILE__, __LINE__) << oHex << "Range request 0x" << ose::get32(sig, 0) << oDec
                                        << " for pippId=" << ose::get32(sig, kOaPoolId) << " with " << count
                                        << " ranges, dropped";
  handleSyslogOut(1, oOut);
  return false;
}

// The statistics reports of the slices: which tags each accepts, its
// record, where the record goes, and the line of an index without entry.
constexpr uint16_t kStatsHeaderTag = 1024;
constexpr uint32_t kStatsHeaderBytes = 8;
constexpr ose::OSBUFSIZE kStatsAckSize = 12;

struct StatsKind {
  uint16_t recordTag;
  uint32_t recordBytes;
  bool header;          // the report carries the 1024 header
  const char* missing;  // "VS Entry not found when servicing stats vsId="
  // Hands the record to its entry; false when the index has none.
  bool (*apply)(osmcairntable_t& tables, const uint8_t* record, uint32_t slot, uint32_t engineIndex);
};

// `n` words of a record from word `first`, in host order.
template <class T, size_t N>
void readWords(const uint8_t* record, size_t first, T (&out)[N]) {
  for (size_t i = 0; i < N; ++i) out[i] = ose::get32(record, 4 * (first + i));
}

template <class Record>
Record readRecord(const uint8_t* record) {
  static_assert(sizeof(Record) % 4 == 0);
  uint32_t words[sizeof(Record) / 4];
  readWords(record, 0, words);
  Record out;
  std::memcpy(&out, words, sizeof out);
  return out;
}

bool applyVs(osmcairntable_t& t, const uint8_t* record, uint32_t slot, uint32_t engine) {
  Vs* vs = t.virtualServices.find(ose::get32(record, 0));
  if (vs == nullptr) return false;
  scpiVsBasicStats_t basic;
  scpiVsSslStats_t ssl;
  readWords(record, 1, basic.words);
  readWords(record, 8, ssl.words);
  vs->updateBasicStats(&basic, slot, engine);
  vs->updateSSLStats(&ssl, slot, engine);
  return true;
}

bool applyRs(osmcairntable_t& t, const uint8_t* record, uint32_t slot, uint32_t engine) {
  auto* rs = static_cast<Rs*>(t.realServices.find(ose::get32(record, 0)));
  if (rs == nullptr) return false;
  scpiRsBasicStats_t basic;
  scpiRsSslStats_t ssl;
  readWords(record, 1, basic.words);
  readWords(record, 10, ssl.words);
  rs->updateBasicStats(&basic, slot, engine);
  rs->updateSSLStats(&ssl, slot, engine);
  return true;
}

// A kind whose whole record goes to one update.
template <class E, class Record, auto Map>
bool applyWhole(osmcairntable_t& t, const uint8_t* record, uint32_t slot, uint32_t engine) {
  auto* entry = static_cast<E*>((t.*Map).find(ose::get32(record, 0)));
  if (entry == nullptr) return false;
  const Record stats = readRecord<Record>(record);
  entry->updateStats(&stats, slot, engine);
  return true;
}

bool applyPipp(osmcairntable_t& t, const uint8_t* record, uint32_t slot, uint32_t engine) {
  osmcairntable_proxyIpPoolEntry* pool = t.proxyIpPools.find(ose::get32(record, 0));
  if (pool == nullptr) return false;
  pool->updateStats(readRecord<osmPippStats_t>(record), slot, engine);
  return true;
}

const StatsKind kVsStats = {1025, 48, true, "VS Entry not found when servicing stats vsId=", applyVs};
const StatsKind kQpStats = {1026, 20, false, "QP Entry not found when servicing stats qpId=",
                            applyWhole<Qp, scpiQpBasicStats_t, &osmcairntable_t::requestPolicies>};
const StatsKind kSgStats = {1027, 8, false, "SG Entry not found when servicing stats sgId=",
                            applyWhole<Sg, scpiSgBasicStats_t, &osmcairntable_t::serviceGroups>};
const StatsKind kRsStats = {1028, 56, false, "RS Entry not found when servicing stats rsId=", applyRs};
const StatsKind kPippStats = {1029, 32, true, "PIPP Entry not found when servicing stats pool =", applyPipp};
const StatsKind kPpStats = {1030, 16, false, "PP Entry not found when servicing stats ppId=",
                            applyWhole<Pp, scpiPpBasicStats_t, &osmcairntable_t::responsePolicies>};

// A report moves the slice's window on only while its credit is low.
void acknowledge(ose::SIGNAL* report, const uint8_t* header) {
  if (ose::get32(header, 4) > 2) return;
  ose::SIGNAL* ack = ose::alloc(kStatsAckSize, OS_STAK);
  ose::put32(ack, 4, 0);
  ose::put32(ack, 8, ose::get32(header, 0));
  ose::send(&ack, ose::sender(&report));
}

void shortRecord(uint16_t tag, uint16_t length) {
  osm_syslogLine(1, __FILE__, __LINE__) << oDec << "Statistics TLV tag=" << unsigned(tag) << " of " << unsigned(length)
                                        << " bytes, skipped";
  handleSyslogOut(1, oOut);
}

// Only the fast path of the slice that words 2 and 3 name reports for it.
bool fromItsSlice(const osm_GlobalData& g, ose::SIGNAL* sig, const osm_sliceId& slice) {
  if (g.slices.getSlice(slice, ose::sender(&sig)) != nullptr) return true;
  osm_syslogLine(2, __FILE__, __LINE__) << oHex << "Statistics 0x" << ose::get32(sig, 0) << " from 0x"
                                        << ose::sender(&sig) << oDec << " for slot " << slice.slot << " engine "
                                        << slice.engineIndex << " of another process, dropped";
  handleSyslogOut(2, oOut);
  OSM_RAISE(duza_osm_unexpected_signal, ose::get32(sig, 0));
  return false;
}

int handleStats(const StatsKind& kind, ose::SIGNAL* sig, uint32_t user) {
  osm_GlobalData& g = global(user);
  const osm_sliceId slice{ose::get32(sig, kScpiSlot), ose::get32(sig, kScpiEngineIndex)};
  if (!fromItsSlice(g, sig, slice)) return 0;
  const auto* msg = reinterpret_cast<const uint8_t*>(sig);
  const uint32_t bytes = ose::sigsize(&sig);
  const uint8_t* entry = nullptr;
  const uint8_t* value = nullptr;
  while (scpitlv_GetNextTLV(msg, bytes, entry, &entry, &value) == SCPITLV_OK) {
    const uint16_t tag = scpitlv_Tag(entry);
    const uint16_t length = scpitlv_Length(entry);
    const bool header = kind.header && tag == kStatsHeaderTag;
    if (!header && tag != kind.recordTag) {
      OSM_RAISE(duza_osm_unexpected_tlv, unsigned(tag));
      osmErrHandler::errOsmFatal();
      return 0;
    }
    if (length < (header ? kStatsHeaderBytes : kind.recordBytes)) {
      shortRecord(tag, length);
      continue;
    }
    if (header) {
      acknowledge(sig, value);
    } else if (!kind.apply(g.tables, value, slice.slot, slice.engineIndex)) {
      debugLine(g, __LINE__, [&](duzaOstringstream& out) { out << kind.missing << ose::get32(value, 0); });
    }
  }
  return 0;
}

}  // namespace

void osmcairnsl_ClearCorralConfiguration(osm_GlobalData* g, bool purge) {
  clearMap<Vs>(g->tables.virtualServices, &Vs::virtSvcDelete);
  clearMap<Qp>(g->tables.requestPolicies, &Qp::requestPolicyDelete);
  clearMap<Sg>(g->tables.serviceGroups, &Sg::svcGrpDelete);
  clearMap<Pp>(g->tables.responsePolicies, &Pp::responsePolicyDelete);
  clearMap<Rs>(g->tables.realServices, &Rs::realSvcDelete);
  clearPools(g->tables.proxyIpPools);
  if (!purge) return;
  std::map<osm_sliceId, osm_sliceId> ids;
  g->slices.getSliceList(ids);
  for (const auto& [id, same] : ids) {
    if (osmscpisl_SliceInfo* slice = g->slices.getSlice(id)) queuePurgeClosure(*g, *slice);
  }
}

void osmcairnsl_Initialize(osm_GlobalData* g) {
  registerStatsTables(*g);
  ose::SIGNAL* done = ose::alloc(kOoReplaySize, OO_SRPL);
  cairn::em_replayTables(g->agent, &done);
  if (done != nullptr) ose::free_buf(&done);
  char name[32];
  oasputil_formNSName_sub(name, sizeof name, kCorralName, g->subscriber);
  fatalEzns(utils::ezns_SubscribeName(g->nameService, name, corralNameAdded, corralNameDeleted, ose::toWord32(g)),
            "While subscribing for CORRAL");
  g->corralPid = 0;
  g->corralHuntSequence = 0;
}

void osmcairnsl_AttemptOSMNameRegistration(osm_GlobalData* g) {
  if (g->replayComplete == 0 || g->corralSeen == 0) return;
  char name[32];
  oasputil_formNSName_sub(name, sizeof name, kOsmName, g->subscriber);
  fatalEzns(utils::ezns_RegisterName(g->nameService, name), "While registering OSM");
}

int osmcairnsl_HandleCORRALAlive(ose::SIGNAL* sig, uint32_t user) {
  osm_GlobalData& g = global(user);
  if (!ownHunt(g, sig)) return 0;
  if (ose::get32(sig, 8) != g.corralHuntSequence) {
    debugLine(g, __LINE__, [](duzaOstringstream& out) { out << "Old CORRAL alive"; });
    return 0;
  }
  g.corralPid = ose::sender(&sig);
  ose::SIGNAL* dead = corralBuffer(OO_VADE, g.corralHuntSequence);
  g.corralWatch = dead;
  g.corralAttach = ose::attach(&dead, g.corralPid);
  ose::SIGNAL* presence = ose::alloc(kPresenceSize, OA_PRST);
  ose::put32(presence, 4, 1);
  ose::send(&presence, g.corralPid);
  loadmod::genevent(&duza_osm_corral_alive);
  osmcairnsl_ClearCorralConfiguration(&g, false);
  ++g.corralContacts;
  if (g.corralSeen == 0) {
    g.corralSeen = 1;
    osmcairnsl_AttemptOSMNameRegistration(&g);
  }
  return 0;
}

int osmcairnsl_HandleCORRALDead(ose::SIGNAL* sig, uint32_t user) {
  osm_GlobalData& g = global(user);
  if (!ownWatch(g, sig)) return 0;
  if (ose::get32(sig, 8) != g.corralHuntSequence) {
    debugLine(g, __LINE__, [](duzaOstringstream& out) { out << "Old CORRAL dead"; });
    return 0;
  }
  g.corralPid = 0;
  g.corralAttach = 0;
  if (g.shuttingDown == 0) OSM_RAISE(duza_osm_corral_dead);
  return 0;
}

int osmcairnsl_HandlePurge(ose::SIGNAL* sig, uint32_t user) {
  osm_GlobalData& g = global(user);
  osmcairnsl_ClearCorralConfiguration(&g, true);
  // A purge that comes while one is held takes its place; the earlier one
  // is no longer answered.
  if (g.purgeRequest != nullptr) ose::free_buf(&g.purgeRequest);
  if (g.purgeCount == 0) {
    // No slice owes a closure: the purge is done now.
    ose::put32(sig, 0, osm_completion(OA_PURG));
    ose::send(&sig, ose::sender(&sig));
    return 1;
  }
  g.purgeRequest = sig;
  return 1;
}

int osmcairnsl_HandlePurgeClosure(ose::SIGNAL* /*sig*/, uint32_t user) {
  osm_GlobalData& g = global(user);
  if (g.purgeCount == 0) {
    internalFatal("Closure count 0 in PURGE closure handler");
    return 0;
  }
  if (--g.purgeCount != 0) return 0;
  if (g.purgeRequest == nullptr) {
    internalFatal("Signal pointer NULL in PURGE closure handler");
    return 0;
  }
  ose::put32(g.purgeRequest, 0, osm_completion(OA_PURG));
  ose::send(&g.purgeRequest, ose::sender(&g.purgeRequest));
  return 0;
}

void osmcairnsl_SlicePresent(const osm_sliceId& id, osm_GlobalData* g) {
  // The pools' addresses first, then every virtual service with what lies
  // below it.
  for (const auto& s : g->tables.proxyIpPools) s.entry->addAllRangesToSlice(id);
  for (const auto& s : g->tables.virtualServices) s.entry->pushDownSliceCfg(id);
}

void osmcairnsl_SliceRemoved(const osm_sliceId& id, osm_GlobalData* g) {
  markNotConfigured<Vs>(g->tables.virtualServices, id);
  markNotConfigured<Qp>(g->tables.requestPolicies, id);
  markNotConfigured<Sg>(g->tables.serviceGroups, id);
  markNotConfigured<Pp>(g->tables.responsePolicies, id);
  markNotConfigured<Rs>(g->tables.realServices, id);
}

int osmcairnsl_HandleVSAdd(ose::SIGNAL* sig, uint32_t user) {
  return handleAdd(global(user).tables.virtualServices, kVs, sig, user);
}
int osmcairnsl_HandleQPAdd(ose::SIGNAL* sig, uint32_t user) {
  return handleAdd(global(user).tables.requestPolicies, kQp, sig, user);
}
int osmcairnsl_HandlePPAdd(ose::SIGNAL* sig, uint32_t user) {
  return handleAdd(global(user).tables.responsePolicies, kPp, sig, user);
}
int osmcairnsl_HandleSGAdd(ose::SIGNAL* sig, uint32_t user) {
  return handleAdd(global(user).tables.serviceGroups, kSg, sig, user);
}
int osmcairnsl_HandleRSAdd(ose::SIGNAL* sig, uint32_t user) {
  return handleAdd(global(user).tables.realServices, kRs, sig, user);
}

int osmcairnsl_HandleVSDelete(ose::SIGNAL* sig, uint32_t user) {
  return handleEnd(global(user).tables.virtualServices, kVs, sig, user, false);
}
int osmcairnsl_HandleQPDelete(ose::SIGNAL* sig, uint32_t user) {
  return handleEnd(global(user).tables.requestPolicies, kQp, sig, user, false);
}
int osmcairnsl_HandlePPDelete(ose::SIGNAL* sig, uint32_t user) {
  return handleEnd(global(user).tables.responsePolicies, kPp, sig, user, false);
}
int osmcairnsl_HandleSGDelete(ose::SIGNAL* sig, uint32_t user) {
  return handleEnd(global(user).tables.serviceGroups, kSg, sig, user, false);
}
int osmcairnsl_HandleRSDelete(ose::SIGNAL* sig, uint32_t user) {
  return handleEnd(global(user).tables.realServices, kRs, sig, user, false);
}

int osmcairnsl_HandleVSDeactivate(ose::SIGNAL* sig, uint32_t user) {
  return handleDeactivate(global(user).tables.virtualServices, kVs, sig);
}
int osmcairnsl_HandleQPDeactivate(ose::SIGNAL* sig, uint32_t user) {
  return handleDeactivate(global(user).tables.requestPolicies, kQp, sig);
}
int osmcairnsl_HandlePPDeactivate(ose::SIGNAL* sig, uint32_t user) {
  return handleDeactivate(global(user).tables.responsePolicies, kPp, sig);
}
int osmcairnsl_HandleSGDeactivate(ose::SIGNAL* sig, uint32_t user) {
  return handleDeactivate(global(user).tables.serviceGroups, kSg, sig);
}
int osmcairnsl_HandleRSDeactivate(ose::SIGNAL* sig, uint32_t user) {
  return handleDeactivate(global(user).tables.realServices, kRs, sig);
}

int osmcairnsl_HandleVSClosure(ose::SIGNAL* sig, uint32_t user) {
  return closureReadable(sig) ? handleEnd(global(user).tables.virtualServices, kVs, sig, user, true) : 0;
}
int osmcairnsl_HandleQPClosure(ose::SIGNAL* sig, uint32_t user) {
  return closureReadable(sig) ? handleEnd(global(user).tables.requestPolicies, kQp, sig, user, true) : 0;
}
int osmcairnsl_HandlePPClosure(ose::SIGNAL* sig, uint32_t user) {
  return closureReadable(sig) ? handleEnd(global(user).tables.responsePolicies, kPp, sig, user, true) : 0;
}
int osmcairnsl_HandleSGClosure(ose::SIGNAL* sig, uint32_t user) {
  return closureReadable(sig) ? handleEnd(global(user).tables.serviceGroups, kSg, sig, user, true) : 0;
}
int osmcairnsl_HandleRSClosure(ose::SIGNAL* sig, uint32_t user) {
  return closureReadable(sig) ? handleEnd(global(user).tables.realServices, kRs, sig, user, true) : 0;
}

int osmcairnsl_HandleVSStats(ose::SIGNAL* sig, uint32_t user) { return handleStats(kVsStats, sig, user); }
int osmcairnsl_HandleQPStats(ose::SIGNAL* sig, uint32_t user) { return handleStats(kQpStats, sig, user); }
int osmcairnsl_HandlePPStats(ose::SIGNAL* sig, uint32_t user) { return handleStats(kPpStats, sig, user); }
int osmcairnsl_HandleSGStats(ose::SIGNAL* sig, uint32_t user) { return handleStats(kSgStats, sig, user); }
int osmcairnsl_HandleRSStats(ose::SIGNAL* sig, uint32_t user) { return handleStats(kRsStats, sig, user); }
int osmcairnsl_HandlePIPPStats(ose::SIGNAL* sig, uint32_t user) { return handleStats(kPippStats, sig, user); }

int osmcairnsl_HandlePIPPRangesAdd(ose::SIGNAL* sig, uint32_t user) {
  osm_GlobalData& g = global(user);
  if (!rangeCountFits(sig)) return 0;
  const uint32_t id = ose::get32(sig, kOaPoolId);
  osmcairntable_proxyIpPoolEntry* pool = g.tables.proxyIpPools.find(id);
  if (pool == nullptr) {
    pool = g.tables.proxyIpPools.add(id);
    pool->initTableEntryData(&sig, &g.slices, &g.tables, g.subscriber, closureEpoch(g));
    pool->trace.flag = (g.debugBits & 4) != 0 ? 1 : 0;
    pool->trace.debug(pool->trace.flag != 0 ? kOsmTraceOn : 0);
    debugLine(g, __LINE__, [&](duzaOstringstream& out) {
      out << "Created PIPP entry pippId=" << id << " size=" << unsigned(sizeof(osmcairntable_proxyIpPoolEntry));
    });
  }
  pool->proxyIpPoolRangesAdd(&sig);
  return sig == nullptr ? 1 : 0;
}

int osmcairnsl_HandlePIPPRangesDelete(ose::SIGNAL* sig, uint32_t user) {
  osm_GlobalData& g = global(user);
  if (!rangeCountFits(sig)) return 0;
  const uint32_t id = ose::get32(sig, kOaPoolId);
  osmcairntable_proxyIpPoolEntry* pool = g.tables.proxyIpPools.find(id);
  if (pool == nullptr) {
    OSM_RAISE(duza_osm_range_delete_proxy_ip_pool_not_found, id);
    return 0;
  }
  pool->proxyIpPoolRangesDelete(&sig);
  return sig == nullptr ? 1 : 0;
}

int osmcairnsl_HandlePIPPRangesQuery(ose::SIGNAL* sig, uint32_t user) {
  osm_GlobalData& g = global(user);
  const uint32_t id = ose::get32(sig, kOaPoolId);
  uint32_t words[kOaPoolAnswerWords] = {};
  if (const osmcairntable_proxyIpPoolEntry* pool = g.tables.proxyIpPools.find(id))
    pool->queryAnswer(words);
  else
    OSM_RAISE(duza_osm_range_query_proxy_ip_pool_not_found, id);
  for (size_t i = 0; i < kOaPoolAnswerWords; ++i) ose::put32(sig, kOaPoolAnswer + 4 * i, words[i]);
  ose::send(&sig, ose::sender(&sig));
  return 1;
}

int osmcairnsl_HandlePIPPClosure(ose::SIGNAL* sig, uint32_t user) {
  if (!closureReadable(sig)) return 0;
  osmcairntable_proxyIpPoolEntry* pool = global(user).tables.proxyIpPools.find(ose::get32(sig, kOoClosureId));
  if (pool != nullptr) pool->proxyIpPoolClosure(sig);
  return 0;
}

}  // namespace duza
