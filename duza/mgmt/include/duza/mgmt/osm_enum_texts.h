// The texts of the enumerations that the subscriber manager shares with the
// virtual-services layer and the forwarding fast path, for the entries'
// printouts, and the trace setting that every entry and slice record
// carries. Each text function returns a constant text, never null: a value
// outside its table gives the table's unknown text.
#pragma once

#include <cstdint>

namespace duza {

const char* osm_adminStateToString(uint32_t value);       // osmAdminState_t
const char* osm_appSvcTypeToString(uint32_t value);       // osmAppSvcType_t
const char* tls_protoToString(uint32_t value);            // tlsProto_t
const char* tls_suiteToString(uint32_t value);            // tlsCipherSuite_t
const char* osm_reqPolicyActionToString(uint32_t value);  // osmReqPolicyAction_t
const char* osm_sorryActionTypeToString(uint32_t value);  // osmSorryActionType_t
const char* osm_stickyTypeToString(uint32_t value);       // osmStickyType_t
const char* osm_ppActionToString(uint32_t value);         // osmPpAction_t
const char* osm_fulcrumTypeToString(uint32_t value);      // osmFulcrumType_t

// The trace level of `g_debug` and of every object whose trace flag is set.
inline constexpr uint32_t kOsmTraceOn = 999;

// The trace setting of one object: the owners' constructors clear the flag
// and set the level from it (999 when set, else 0).
struct osmtrace_ObjDebug {
  uint8_t flag = 0;
  uint32_t level = 0;

  // Stores the level; the flag stays.
  void debug(uint32_t newLevel) { level = newLevel; }
};

}  // namespace duza
