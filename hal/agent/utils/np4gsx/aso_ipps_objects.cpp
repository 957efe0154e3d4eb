// The IP forwarding kinds: routes, ARP entries and forwarding parameters.

#include "hal/agent/utils/np4gsx/aso_ipps_objects.h"

#include "hal/agent/anvil_np.h"
#include "hal/agent/haltrace.h"
#include "hal/agent/utils/np4gsx/aso_request.h"
#include "hal/agent/utils/np4gsx/aso_text.h"
#include "ose/bytes.h"

#define VIPR_TRACE(level, ...) HALTRACE(HAL_COMP_SM_VIPR, level, __VA_ARGS__)
#define IP_FMT "%u.%u.%u.%u"
#define IP_ARGS(a) (a) >> 24, (a) >> 16 & 0xFF, (a) >> 8 & 0xFF, (a)&0xFF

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
      outHandle = f & kLongHandle ? m_outItfHandle : f & kShortHandle ? m_outItfHandle >> 16 : m_outItfHandle;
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

}  // namespace hal
