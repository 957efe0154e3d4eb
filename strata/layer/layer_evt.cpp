// The events of the protocol layer framework.

#include "strata/layer/layer_evt.h"

#include <array>
#include <cstddef>

#include "alike.h"
#include "utils/fmt.h"

namespace strata {
namespace {

using loadmod::EventArg;
using loadmod::EventRecord;

// The kinds of arguments: a layer or interface name, a 32-bit number, a
// debug text, a short text (a state, a direction, a time).
enum Kind { kName, kNumber, kText, kShort };

constexpr uint32_t width(Kind k) {
  switch (k) {
    case kName: return kLayerEvtNameBytes;
    case kText: return kLayerEvtTextBytes;
    case kShort: return 24;
    default: return 4;
  }
}

constexpr uint32_t align4(uint32_t n) { return (n + 3) & ~3u; }

// The arguments one after the other behind the header, each on a 4-byte
// offset.
template <size_t N>
constexpr std::array<EventArg, N> layout(const Kind (&kinds)[N]) {
  std::array<EventArg, N> args{};
  uint32_t offset = loadmod::EVT_HEADER_BYTES;
  for (size_t i = 0; i < N; ++i) {
    loadmod::EventArgKind kind = kinds[i] == kNumber ? loadmod::EVT_KIND_INT : loadmod::EVT_KIND_STRING;
    args[i] = loadmod::evt_arg(kind, offset, width(kinds[i]));
    offset += align4(width(kinds[i]));
  }
  return args;
}

template <size_t N>
constexpr EventRecord record(uint32_t id, uint32_t level, const char* format, const std::array<EventArg, N>& args) {
  const EventArg& last = args[N - 1];
  return {id,         align4((last.word & loadmod::EVT_ARG_OFFSET_MASK) + last.size), 0, level, format, uint32_t(N),
          args.data()};
}

constexpr Kind kT[] = {kText};
constexpr Kind kN[] = {kName};
constexpr Kind kNI[] = {kName, kNumber};
constexpr Kind kNII[] = {kName, kNumber, kNumber};
constexpr Kind kNIII[] = {kName, kNumber, kNumber, kNumber};
constexpr Kind kNNN[] = {kName, kName, kName};
constexpr Kind kNINI[] = {kName, kNumber, kName, kNumber};
constexpr Kind kNNI[] = {kName, kName, kNumber};
constexpr Kind kNSI[] = {kName, kShort, kNumber};
constexpr Kind kNSII[] = {kName, kShort, kNumber, kNumber};
constexpr Kind kTimeRunning[] = {kNumber, kNumber, kNumber, kNumber, kNumber, kNumber,
                                 kNumber, kNumber, kShort,  kShort,  kNumber, kNumber};

constexpr auto aT = layout(kT);
constexpr auto aN = layout(kN);
constexpr auto aNI = layout(kNI);
constexpr auto aNII = layout(kNII);
constexpr auto aNIII = layout(kNIII);
constexpr auto aNNN = layout(kNNN);
constexpr auto aNINI = layout(kNINI);
constexpr auto aNNI = layout(kNNI);
constexpr auto aNSI = layout(kNSI);
constexpr auto aNSII = layout(kNSII);
constexpr auto aTimeRunning = layout(kTimeRunning);

}  // namespace

const EventRecord layer_evt_trace_msg = record(0x2d0000, 7, "%s", aT);
const EventRecord layer_evt_debug_msg = record(0x2d0001, 7, "%s", aT);
const EventRecord layer_evt_info_msg = record(0x2d0002, 6, "%s", aT);
const EventRecord layer_evt_bad_procname = record(0x2d0003, 4, "Layer %s has inconsistent process names: %s %s", aNNN);
const EventRecord layer_evt_bad_generic_lcm =
    record(0x2d0004, 4, "%s dropping generic LCM 0x%x to invalid i/f 0x%x from i/f 0x%0x", aNIII);
const EventRecord layer_evt_unknown_generic_lcm = record(0x2d0005, 4, "%s rxd dropping unknown generic LCM 0x%x", aNI);
const EventRecord layer_evt_bad_hunt = record(0x2d0006, 4, "%s dropping hunt on invalid i/f 0x%x from i/f 0x%0x", aNII);
const EventRecord layer_evt_rcvd_bad_hunt =
    record(0x2d0007, 4, "%s rxd unexpected LCM_hunt for target 0x%x process 0x%0x", aNII);
const EventRecord layer_evt_bad_if_cairninit =
    record(0x2d0008, 4, "Layer %s rxd cairn-inited on invalid i/f 0x%0x", aNI);
const EventRecord layer_evt_failed_connect =
    record(0x2d0009, 4, "%s connect from i/f 0x%0x failed: invalid local i/f 0x%0x", aNII);
const EventRecord layer_evt_reject_connect = record(0x2d000a, 4, "%s rejected connect from upper i/f 0x%0x", aNI);
const EventRecord layer_evt_reject_disconnect =
    record(0x2d000b, 4, "%s rejected disconnect msg from i/f 0x%0x; invalid local i/f 0x%0x", aNII);
const EventRecord layer_evt_ignore_connect =
    record(0x2d000c, 4, "%s ignoring connect-timeout msg from i/f 0x%0x; invalid local i/f 0x%0x", aNII);
const EventRecord layer_evt_rxd_detach = record(0x2d000d, 4, "%s rxd detach for LayerMgr PID 0x%0x", aNI);
const EventRecord layer_evt_rxd_hal_detach =
    record(0x2d000e, 4, "%s rxd detach for network processor agent PID 0x%0x", aNI);
const EventRecord layer_evt_rxd_layer_detach = record(0x2d000f, 4, "%s rxd detach for layer 0x%0x", aNI);
const EventRecord layer_evt_invalid_linkstate = record(0x2d0010, 4, "%s rxd linkState for invalid i/f 0x%0x", aNI);
const EventRecord layer_evt_invalid_delete_if =
    record(0x2d0011, 4, "%s rxd delete-if message for invalid i/f 0x%0x", aNI);
const EventRecord layer_evt_failed_delete_if = record(0x2d0012, 4, "%s rxd delete-if message failed on i/f 0x%0x", aNI);
const EventRecord layer_evt_pdu_from_unknown =
    record(0x2d0013, 4, "%s received PDU from unknown remote interface 0x%x - connected to %s (0x%x)", aNINI);
const EventRecord layer_evt_reject_if_connect_unknown =
    record(0x2d0014, 4, "%s rejected connect request from unknown i/f 0x%0x", aNI);
const EventRecord layer_evt_reject_if_connect_already =
    record(0x2d0015, 7, "%s rejected connect request from i/f 0x%0x - already connected", aNI);
const EventRecord layer_evt_invalid_ifconnected =
    record(0x2d0016, 4, "%s rxd invalid if-connected msf from i/f 0x%0x pid 0x%0x", aNII);
const EventRecord layer_evt_if_reject_disconnect =
    record(0x2d0017, 4, "LayerIf %s rejected disconnect to %s from invalid remote i/f 0x%0x", aNNI);
const EventRecord layer_evt_ignore_linkstate =
    record(0x2d0018, 4, "%s ignoring linkState <%s> from invalid i/f 0x%0x", aNSI);
const EventRecord layer_evt_connect_timedout_hunting =
    record(0x2d0019, 4, "%s connect to %s not successful after %d seconds- still trying", aNNI);
const EventRecord layer_evt_connect_timedout_hunting_debug =
    record(0x2d001a, 7, "%s connect to %s not successful after %d seconds- still trying", aNNI);
const EventRecord layer_evt_if_create = record(0x2d001b, 6, "LayerIf %s %s %d created, ifIndex 0x%x", aNSII);
const EventRecord layer_evt_if_delete = record(0x2d001c, 6, "LayerIf %s deleting", aN);
const EventRecord layer_evt_cairn_ifstats =
    record(0x2d001d, 7, "%s registering with CAIRN for IfStats ifIndex 0x%x", aNI);
const EventRecord layer_evt_cairn_ifconfig =
    record(0x2d001e, 7, "%s registering with CAIRN for IfConfig ifIndex 0x%x", aNI);
const EventRecord layer_evt_cairn_ifstackconfig =
    record(0x2d001f, 7, "%s registering with CAIRN for IfStackConfig ifIndex 0x%x", aNI);
const EventRecord layer_evt_cairn_ifstackstatus =
    record(0x2d0020, 7, "%s registering with CAIRN for IfStackStatus ifIndex 0x%x", aNI);
const EventRecord layer_evt_cairn_ifstackmap =
    record(0x2d0021, 7, "%s registering with CAIRN for IfStackMap ifIndex 0x%x", aNI);
const EventRecord layer_evt_cairn_ifstackconnect =
    record(0x2d0022, 7, "%s registering with CAIRN for IfStackConnAction", aN);
const EventRecord layer_evt_cairn_ifstackdisconnect =
    record(0x2d0023, 7, "%s registering with CAIRN for IfStackDisconnAction", aN);
const EventRecord layer_evt_cairn_ifconfig_replay =
    record(0x2d0024, 7, "%s querying CAIRN for IfConfig entry 0x%0x", aNI);
const EventRecord layer_evt_cairn_ifstack_replay =
    record(0x2d0025, 7, "%s querying CAIRN for IfStack entry 0x%0x", aNI);
const EventRecord layer_evt_ifstate_uninited = record(0x2d0026, 7, "%s IfState Uninited: IfTbl not configured", aN);
const EventRecord layer_evt_rxd_evtmgr_detach = record(0x2d0027, 4, "%s rxd detach for event manager PID 0x%0x", aNI);
const EventRecord layer_evt_rxd_tandem_detach = record(0x2d0028, 4, "%s rxd detach for TANDEM PID 0x%0x", aNI);
const EventRecord layer_evt_bad_stack_save =
    record(0x2d0029, 6, "%s attempting to save invalid stack cfg- remIf 0x%0x", aNI);
const EventRecord layer_evt_time_running_too_high =
    record(0x2d002a, 3,
           "incrVal is greater than 120 seconds (instance %d).  timeRunning %d, timeWait %d, sig 0x%x, sigNo 0x%x, "
           "delta %d, l_recvTmo %d, timeLeft %d, start %s, end %s, incVal %d, i %d.",
           aTimeRunning);

namespace {

const EventRecord* const kRecords[] = {
    &layer_evt_trace_msg,
    &layer_evt_debug_msg,
    &layer_evt_info_msg,
    &layer_evt_bad_procname,
    &layer_evt_bad_generic_lcm,
    &layer_evt_unknown_generic_lcm,
    &layer_evt_bad_hunt,
    &layer_evt_rcvd_bad_hunt,
    &layer_evt_bad_if_cairninit,
    &layer_evt_failed_connect,
    &layer_evt_reject_connect,
    &layer_evt_reject_disconnect,
    &layer_evt_ignore_connect,
    &layer_evt_rxd_detach,
    &layer_evt_rxd_hal_detach,
    &layer_evt_rxd_layer_detach,
    &layer_evt_invalid_linkstate,
    &layer_evt_invalid_delete_if,
    &layer_evt_failed_delete_if,
    &layer_evt_pdu_from_unknown,
    &layer_evt_reject_if_connect_unknown,
    &layer_evt_reject_if_connect_already,
    &layer_evt_invalid_ifconnected,
    &layer_evt_if_reject_disconnect,
    &layer_evt_ignore_linkstate,
    &layer_evt_connect_timedout_hunting,
    &layer_evt_connect_timedout_hunting_debug,
    &layer_evt_if_create,
    &layer_evt_if_delete,
    &layer_evt_cairn_ifstats,
    &layer_evt_cairn_ifconfig,
    &layer_evt_cairn_ifstackconfig,
    &layer_evt_cairn_ifstackstatus,
    &layer_evt_cairn_ifstackmap,
    &layer_evt_cairn_ifstackconnect,
    &layer_evt_cairn_ifstackdisconnect,
    &layer_evt_cairn_ifconfig_replay,
    &layer_evt_cairn_ifstack_replay,
    &layer_evt_ifstate_uninited,
    &layer_evt_rxd_evtmgr_detach,
    &layer_evt_rxd_tandem_detach,
    &layer_evt_bad_stack_save,
    &layer_evt_time_running_too_high,
    nullptr,
};
const loadmod::EventTable kEventTable(kRecords);

}  // namespace

void raiseText(const LayerTextEvents& events, EvtPri priority, int32_t printLevel, bool packetTrace, const char* format,
               va_list args) {
  const bool passes = priority == 8 ? packetTrace : priority <= printLevel;
  const EventRecord* record = priority == 6   ? events.info
                              : priority == 7 ? events.debug
                              : priority == 8 ? events.trace
                                              : nullptr;
  if (!passes || !record) return;
  char text[kLayerEvtTextBytes];
  utils::vsnprintf(text, sizeof text, format, args);
  loadmod::genevent(record, text);
}

void raiseText(EvtPri priority, int32_t printLevel, bool packetTrace, const char* format, va_list args) {
  static const LayerTextEvents layerTexts{&layer_evt_info_msg, &layer_evt_debug_msg, &layer_evt_trace_msg};
  raiseText(layerTexts, priority, printLevel, packetTrace, format, args);
}

}  // namespace strata
