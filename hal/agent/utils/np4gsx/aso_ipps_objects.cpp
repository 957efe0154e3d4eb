// The IP forwarding kinds: routes, ARP entries and forwarding parameters.

#include "hal/agent/utils/np4gsx/aso_ipps_objects.h"

#include <iterator>

#include "hal/agent/anvil_np.h"
#include "hal/agent/haltrace.h"
#include "hal/agent/utils/np4gsx/aso_request.h"
#include "hal/agent/utils/np4gsx/aso_text.h"
#include "ose/bytes.h"

#define VIPR_TRACE(level, ...) HALTRACE(HAL_COMP_SM_VIPR, level, __VA_ARGS__)

namespace hal {
namespace {

namespace npdd = hw::np4gs3;

using RecordCall = uint32_t (*)(const npdd::np_req_header_s&, uint32_t, const uint8_t*);

// One request of `count` records; a refusal is traced with rcText.
bool send_records(const SvcMod_ASO_Object& object, np_mask_t npMask, RecordCall call, uint32_t count,
                  const uint8_t* records, const char* rcText) {
  const uint32_t rc = call(asoRequestHeader(object, npMask), count, records);
  if (rc == npdd::NP_RC_SUCCESS) return true;
  VIPR_TRACE(HAL_LVL_ERR, rcText, rc, asoRcToText(rc));
  return false;
}

// Route entry offsets.
constexpr uint32_t kRealm = 0, kPrefixLength = 4, kAddress = 8, kNoCounterFlag = 16, kCounterIndex = 20, kWeight1 = 24,
                   kWeight2 = 25, kOutHandle = 32, kNextHop = 36, kContext = 40, kActionFlags = 42, kTargetType = 44,
                   kTargetBlade = 46, kTargetPort = 48;
constexpr uint8_t kTargetPort64 = 64;

uint32_t prefix_mask(uint32_t length) { return length == 0 ? 0 : length >= 32 ? 0xFFFFFFFF : ~0u << (32 - length); }

ose::SIGNAL* reply_of(const SvcMod_ASO_Query_Object& q, ose::OSBUFSIZE bytes, const char* noneText) {
  return asoReplyOf(q, bytes, noneText, HAL_COMP_SM_VIPR);
}

bool answer_holds(const SvcMod_ASO_Query_Object& q, uint32_t length, uint32_t bytes) {
  return asoAnswerHolds(q, length, bytes, HAL_COMP_SM_VIPR);
}

template <class Table>
void purge_table(Table& table) {
  table.visit([](SvcMod_ASO_Object* o, void*) { static_cast<SvcMod_ASO_Persistent_Object*>(o)->remove(kAllNps); },
              nullptr);
}

}  // namespace

// ---------------------------------------------------------------------------
// Routes

void SvcMod_ASO_Fwd_Object::fill(Request what, uint8_t* entry) const {
  ose::put16(entry, kRealm, m_realm);
  ose::put16(entry, kPrefixLength, uint16_t(prefixLength()));
  ose::put32(entry, kAddress, address());
  ose::put8(entry, kNoCounterFlag, m_counterIndex == kNoCounter ? 1 : 0);
  if (m_counterIndex != kNoCounter) ose::put32(entry, kCounterIndex, m_counterIndex);
  ose::put8(entry, kWeight1, 100);
  ose::put8(entry, kWeight2, 100);
  ose::put16(entry, kContext, m_context);
  ose::put16(entry, kActionFlags, m_actionFlags);

  const NP& np = static_cast<const SvcMod_ASO_Fwd_Object_Table*>(table)->agent->np;
  uint32_t nextHop = m_nextHop;
  uint32_t outHandle = m_outItfHandle;
  auto target = [&](uint16_t blade, uint8_t port) {
    ose::put8(entry, kTargetType, 1);
    ose::put16(entry, kTargetBlade, blade);
    ose::put8(entry, kTargetPort, port);
    outHandle = 0;
  };
  const uint16_t f = m_actionFlags;
  if (what == Request::Add) {
    if (f & kToCpPort) target(np.getMyTB(), np.getCpPort());
    if (f & kToPort64) {
      target(np.getMyTB(), kTargetPort64);
    } else if (f & kTargetBladePort) {
      target(uint16_t(m_outItfHandle), m_targetPort);
      nextHop = m_ipInterface & 0xFFF;
    } else {
      // A control-point target keeps its blade and port beside the handle.
      outHandle = f & kLongHandle ? m_outItfHandle : f & kShortHandle ? m_pcbIndex : m_outItfHandle;
    }
  } else if (f & kToCpPort) {
    target(np.getMyTB(), np.getCpPort());
  } else if (f & kTargetBladePort) {
    target(uint16_t(m_outItfHandle), m_targetPort);
  }
  ose::put32(entry, kOutHandle, outHandle);
  ose::put32(entry, kNextHop, nextHop);
}

bool SvcMod_ASO_Fwd_Object::write(Request what, np_mask_t npMask) {
  const uint32_t a = address();
  VIPR_TRACE(HAL_LVL_DEBUG,
             what == Request::Add ? "fwd asoAdd realm: %u, route: " IP_FMT
                                    "/%u, ipInterface: 0x%0X, outItfHandle: 0x%0X, ActionFlags: 0x%0X"
                                  : "fwd asoModify realm: %u, route: " IP_FMT
                                    "/%u, ipInterface: 0x%0X, outItfHandle: 0x%0X, ActionFlags: 0x%0X",
             m_realm, IP_ARGS(a), prefixLength(), m_ipInterface, m_outItfHandle, m_actionFlags);
  uint8_t entry[kEntryBytes] = {};
  fill(what, entry);
  return what == Request::Add ? send_records(*this, npMask, npdd::np_ipps_add_ucForwardingEntry, 1, entry,
                                             "np_ipps_add_ucForwardingEntry failed, rc: 0x%X (%s)")
                              : send_records(*this, npMask, npdd::np_ipps_update_ucForwardingEntry, 1, entry,
                                             "np_ipps_update_ucForwardingEntry failed, rc: 0x%X (%s)");
}

bool SvcMod_ASO_Fwd_Object::asoAdd(np_mask_t npMask) { return write(Request::Add, npMask); }
bool SvcMod_ASO_Fwd_Object::asoModify(np_mask_t npMask) { return write(Request::Modify, npMask); }

bool SvcMod_ASO_Fwd_Object::asoRemove(np_mask_t npMask) {
  const uint32_t a = address();
  VIPR_TRACE(HAL_LVL_DEBUG, "fwd asoRemove " IP_FMT "/%u", IP_ARGS(a), prefixLength());
  uint8_t record[kRemoveBytes] = {};
  ose::put16(record, 0, uint16_t(prefixLength()));
  ose::put32(record, 4, a);
  ose::put8(record, 8, uint8_t(m_realm));
  return send_records(*this, npMask, npdd::np_ipps_delete_ucForwardingEntry, 1, record,
                      "np_ipps_delete_ucForwardingEntry failed, rc: 0x%X (%s)");
}

void SvcMod_ASO_Fwd_Object_Table::purge() { purge_table(*this); }

SvcMod_ASO_Fwd_Object* SvcMod_ASO_Fwd_Object_Table::findLpm(uint32_t host) {
  SvcMod_ASO_Fwd_Object* best = nullptr;
  for (const auto& [key, object] : objects) {
    auto* route = static_cast<SvcMod_ASO_Fwd_Object*>(object);
    const uint32_t length = route->prefixLength();
    if (length >= 32 || (host & prefix_mask(length)) != route->address()) continue;
    if (!best || length > best->prefixLength()) best = route;
  }
  if (best)
    VIPR_TRACE(HAL_LVL_DEBUG, "LPM found " IP_FMT "/%u for host " IP_FMT, IP_ARGS(best->address()),
               best->prefixLength(), IP_ARGS(host));
  else
    VIPR_TRACE(HAL_LVL_DEBUG, "LPM no route found for host " IP_FMT, IP_ARGS(host));
  return best;
}

// ---------------------------------------------------------------------------
// ARP entries

bool SvcMod_ASO_Arp_Object::asoAdd(np_mask_t npMask) {
  const uint32_t a = ose::get32(m_entry, kAddress);
  VIPR_TRACE(HAL_LVL_DEBUG, "arp asoAdd " IP_FMT ", itf: %u", IP_ARGS(a), ose::get32(m_entry, kInterface));
  return send_records(*this, npMask, npdd::np_ipps_add_arpEntry, 1, m_entry,
                      "np_ipps_add_arpEntry failed, rc: 0x%X (%s)");
}

bool SvcMod_ASO_Arp_Object::asoModify(np_mask_t npMask) {
  const uint32_t a = ose::get32(m_entry, kAddress);
  VIPR_TRACE(HAL_LVL_DEBUG, "arp asoModify " IP_FMT ", itf: %u", IP_ARGS(a), ose::get32(m_entry, kInterface));
  return send_records(*this, npMask, npdd::np_ipps_update_arpEntry, 1, m_entry,
                      "np_ipps_update_arpEntry failed, rc: 0x%X (%s)");
}

bool SvcMod_ASO_Arp_Object::asoRemove(np_mask_t npMask) {
  const uint32_t a = ose::get32(m_entry, kAddress);
  VIPR_TRACE(HAL_LVL_DEBUG, "arp asoRemove realm %u, " IP_FMT " itf:%u", ose::get16(m_entry, kRealm), IP_ARGS(a),
             ose::get32(m_entry, kInterface));
  // The remove record is the block's first three fields.
  return send_records(*this, npMask, npdd::np_ipps_delete_arpEntry, 1, m_entry,
                      "np_ipps_delete_arpEntry failed, rc: 0x%X (%s)");
}

void SvcMod_ASO_Arp_Object_Table::purge() { purge_table(*this); }

// ---------------------------------------------------------------------------
// Forwarding parameters

bool SvcMod_ASO_FwdParms_Object::asoAdd(np_mask_t npMask) {
  if (m_request.empty()) {
    VIPR_TRACE(HAL_LVL_ERR, "add without m_request!!");
    return false;
  }
  if (m_request.size() < size_t(m_count) * kRecordBytes) {
    VIPR_TRACE(HAL_LVL_ERR, "m_request holds %u bytes for %u records", uint32_t(m_request.size()), m_count);
    return false;
  }
  VIPR_TRACE(HAL_LVL_DEBUG, "asoAdd");
  return send_records(*this, npMask, npdd::np_ipps_configure_forwardingParms, m_count, m_request.data(),
                      "np_ipps_config_forwardingParms, rc: 0x%X (%s)");
}

// ---------------------------------------------------------------------------
// Queries

namespace {

// The route answer.
constexpr uint32_t kAnswerPrefixLength = 8, kAnswerAddress = 12, kAnswerNoCounter = 20, kAnswerCounterIndex = 24,
                   kAnswerOutField = 32, kAnswerNextHop = 36, kAnswerContext = 40, kAnswerFlags = 42,
                   kRouteAnswerBytes = 44;
// The 4425 reply and its request.
constexpr uint32_t kReqRealm = 28, kReqCountersWanted = 32, kReplyAddress = 48, kReplyPrefixLength = 52,
                   kReplyNextHop = 56, kReplyInterface = 60, kReplyOutField = 64, kReplyCounter = 72;
// The generic counter answer: the value's high and low words.
constexpr uint32_t kCounterHigh = 12, kCounterLow = 16, kCounterAnswerBytes = 20;

}  // namespace

bool SvcMod_ASO_EntryCounterQuery_Object::asoQuery(np_mask_t npMask) {
  uint8_t record[8] = {};
  ose::put32(record, 0, key.first);
  ose::put8(record, 4, m_clear);
  ose::put8(record, 5, m_counterType);
  return send_records(*this, npMask, npdd::np_ipps_query_genericCounterValues, 1, record,
                      "np_ipps_query_genericCounterValues, rc: 0x%X (%s)");
}

void SvcMod_ASO_EntryCounterQuery_Object::queryResults(uint32_t length, const uint8_t* data) {
  ose::SIGNAL* reply =
      reply_of(*this, SvcMod_ASO_FwdQuery_Object::kReplyBytes, "Query Fwd Entry, no response buffer!!!");
  if (!reply || !answer_holds(*this, length, kCounterAnswerBytes)) return;
  asoAdd64(reply, kReplyCounter, ose::get32(data, kCounterLow), ose::get32(data, kCounterHigh));
}

bool SvcMod_ASO_FwdQuery_Object::asoQuery(np_mask_t npMask) {
  VIPR_TRACE(HAL_LVL_DEBUG, "fwd query ip: " IP_FMT "/%u", IP_ARGS(m_address), m_prefixLength);
  uint8_t record[12] = {};
  ose::put16(record, 0, m_prefixLength);
  ose::put32(record, 4, m_address);
  ose::put8(record, 8, m_realm);
  return send_records(*this, npMask, npdd::np_ipps_query_ucForwardingEntry, 1, record,
                      "np_ipps_query_ucForwardingEntry, rc: 0x%X (%s)");
}

void SvcMod_ASO_FwdQuery_Object::queryResults(uint32_t length, const uint8_t* data) {
  ose::SIGNAL* reply = reply_of(*this, kReplyBytes, "Query Fwd Entry, no response buffer!!!");
  if (!reply || !answer_holds(*this, length, kRouteAnswerBytes)) return;
  SvcMod_VIPR_NP* module = static_cast<SvcMod_ASO_FwdQuery_Object_Table*>(table)->module;
  const uint32_t realm = ose::get32(reply, kReqRealm);
  const uint32_t address = ose::get32(data, kAnswerAddress);
  const uint16_t prefixLength = ose::get16(data, kAnswerPrefixLength);
  ose::put32(reply, kReplyAddress, address);
  ose::put16(reply, kReplyPrefixLength, prefixLength);
  ose::put64(reply, kReplyCounter, 0);

  uint32_t nextHop = ose::get32(data, kAnswerNextHop);
  if (ose::get16(data, kAnswerFlags) & SvcMod_ASO_Fwd_Object::kTargetBladePort) {
    const SvcMod_ASO_Fwd_Object* route = module->findFwdObject(realm, address, prefixLength);
    if (!route)
      VIPR_TRACE(HAL_LVL_ERR, "Unable to determine NHIP for IRR Route, realm: %u, " IP_FMT "/%u", realm,
                 IP_ARGS(address), prefixLength);
    nextHop = route ? route->m_nextHop : 0;
  }
  ose::put32(reply, kReplyNextHop, nextHop);
  const SvcMod_VIPR_If_Entry* interface = module->findIfEntryFromContext(realm, ose::get16(data, kAnswerContext));
  ose::put32(reply, kReplyInterface, interface ? interface->m_viprIfId : 0);
  ose::put32(reply, kReplyOutField, ose::get32(data, kAnswerOutField));
  m_noCounter = ose::get32(data, kAnswerNoCounter);
  m_counterIndex = ose::get32(data, kAnswerCounterIndex);
}

void SvcMod_ASO_FwdQuery_Object::queryDone(uint8_t completionCode) {
  ose::SIGNAL* request = requestSig;
  const bool countersWanted =
      request && ose::sigsize(&request) > kReqCountersWanted && ose::get8(request, kReqCountersWanted) != 0;
  if (completionCode != 0 || !countersWanted || m_noCounter != 0 || !m_entryCounterTable) {
    SvcMod_ASO_Query_Object::queryDone(completionCode);
    return;
  }
  aso_object_key_t counterKey;
  setKey(counterKey, m_counterIndex, 0);
  SvcMod_ASO_EntryCounterQuery_Object* counter = m_entryCounterTable->add(counterKey);
  if (!counter) {
    VIPR_TRACE(HAL_LVL_ERR, "addObject failed??");
    SvcMod_ASO_Query_Object::queryDone(completionCode);
    return;
  }
  counter->requestSig = requestSig;
  counter->replySig = replySig;
  requestSig = replySig = nullptr;
  counter->query(kAllNps);
  // The counter's read answers the request.
  table->rmObject(key);
}

bool SvcMod_ASO_ArpQuery_Object::asoQuery(np_mask_t npMask) {
  VIPR_TRACE(HAL_LVL_DEBUG, "realm: %u, ip: " IP_FMT ", if: 0x%0X", m_realm, IP_ARGS(m_address), m_interface);
  uint8_t record[12] = {};
  ose::put16(record, 0, m_realm);
  ose::put32(record, 4, m_interface);
  ose::put32(record, 8, m_address);
  return send_records(*this, npMask, npdd::np_ipps_query_arpEntry, 1, record, "np_ipps_query_arpEntry, rc: 0x%X (%s)");
}

void SvcMod_ASO_ArpQuery_Object::queryResults(uint32_t length, const uint8_t* data) {
  constexpr uint32_t kAnswerMac = 9, kReplyMac = 44, kMacBytes = 6;
  ose::SIGNAL* reply = reply_of(*this, kReplyMac + kMacBytes, "ARP query with no resp buffer!!!");
  if (!reply || !answer_holds(*this, length, kAnswerMac + kMacBytes)) return;
  auto* to = reinterpret_cast<uint8_t*>(reply);
  for (uint32_t i = 0; i < kMacBytes; ++i) to[kReplyMac + i] = data[kAnswerMac + i];
}

namespace {

constexpr uint16_t kGlobalCounters[] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 13, 10, 11, 12, 256, 257, 1280, 1281};
constexpr uint16_t kInterfaceCounters[] = {512, 513, 1792, 1793, 1794, 1795, 1796, 1797, 1798, 1799};
constexpr uint32_t kStatsReplyBytes = 120;
constexpr uint32_t kReqScope = 28, kReqSelector = 32;

// Where a counter goes in the reply: its offset and whether it adds the
// whole value (else the low word); false for an unknown id.
struct Field {
  uint32_t offset;
  bool wide;
};
bool global_field(uint16_t id, Field& f) {
  if (id <= 11)
    f = {id * 4u + 40, false};
  else if (id == 12)
    f = {92, false};
  else if (id == 13)
    f = {88, false};
  else if (id == 256 || id == 257)
    f = {96u + (id - 256u) * 4, false};
  else if (id == 1280 || id == 1281)
    f = {104u + (id - 1280u) * 8, true};
  else
    return false;
  return true;
}
bool interface_field(uint16_t id, Field& f) {
  if (id == 512 || id == 513)
    f = {40u + (id - 512u) * 8, true};
  else if (id >= 1792 && id <= 1799)
    f = {56u + (id - 1792u) * 8, true};
  else
    return false;
  return true;
}

}  // namespace

bool SvcMod_ASO_CounterQuery_Object::global() const {
  ose::SIGNAL* request = requestSig;
  return request && ose::get32(request, 0) == kGlobalStatsReply;
}

bool SvcMod_ASO_CounterQuery_Object::asoQuery(np_mask_t npMask) {
  ose::SIGNAL* request = requestSig;
  if (!request || ose::sigsize(&request) <= kReqSelector) {
    VIPR_TRACE(HAL_LVL_ERR, "IP Stats query with no resp buffer!!!");
    return false;
  }
  const bool all = global();
  VIPR_TRACE(HAL_LVL_DEBUG, all ? "global stats query" : "intf stats query");
  const uint16_t* ids = all ? kGlobalCounters : kInterfaceCounters;
  const uint32_t count = all ? std::size(kGlobalCounters) : std::size(kInterfaceCounters);
  uint8_t records[std::size(kGlobalCounters) * kRecordBytes] = {};
  for (uint32_t i = 0; i < count; ++i) {
    uint8_t* r = records + i * kRecordBytes;
    ose::put16(r, 0, ids[i]);
    ose::put32(r, 4, all ? ose::get32(request, kReqScope) : m_context);
    ose::put8(r, 8, ose::get8(request, kReqSelector));
  }
  return send_records(*this, npMask, npdd::np_ipps_query_counterValues, count, records,
                      "np_ipps_query_counterValues, rc: 0x%X (%s)");
}

void SvcMod_ASO_CounterQuery_Object::queryResults(uint32_t length, const uint8_t* data) {
  ose::SIGNAL* reply = reply_of(*this, kStatsReplyBytes, "IP Stats query with no resp buffer!!!");
  if (!reply) return;
  const bool all = global();
  // Only whole records are read.
  for (uint32_t at = 0; at + kAnswerBytes <= length; at += kAnswerBytes) {
    const uint8_t* r = data + at;
    if (ose::get8(r, 0) != 0) continue;
    const uint16_t id = ose::get16(r, 2);
    Field f;
    if (!(all ? global_field(id, f) : interface_field(id, f))) {
      VIPR_TRACE(HAL_LVL_ERR, all ? "unknown global counter id =%u" : "unknown intf counter id: %u", id);
      continue;
    }
    const uint32_t high = ose::get32(r, 12), low = ose::get32(r, 16);
    if (f.wide)
      asoAdd64(reply, f.offset, low, high);
    else
      ose::put32(reply, f.offset, ose::get32(reply, f.offset) + low);
  }
}

}  // namespace hal
