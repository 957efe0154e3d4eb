// The event records of health-check control and their list.
#include "fulcrum/shc_events.h"

namespace fulcrum {
namespace {

using loadmod::EventArg;
using loadmod::EventRecord;
using loadmod::evt_arg;
using loadmod::EVT_HEADER_BYTES;
using loadmod::EVT_KIND_INT;
using loadmod::EVT_KIND_STRING;

constexpr uint32_t kBase = EVT_HEADER_BYTES;

constexpr EventArg kNumber[] = {evt_arg(EVT_KIND_INT, kBase, 4)};
constexpr EventArg kText[] = {evt_arg(EVT_KIND_STRING, kBase, kShcEvtTextBytes)};
constexpr EventArg kProbeNumber[] = {evt_arg(EVT_KIND_STRING, kBase, kShcEvtProbeNameBytes),
                                     evt_arg(EVT_KIND_INT, kBase + kShcEvtProbeNameBytes, 4)};
constexpr EventArg kTextNumber[] = {evt_arg(EVT_KIND_STRING, kBase, kShcEvtTextBytes),
                                    evt_arg(EVT_KIND_INT, kBase + kShcEvtTextBytes, 4)};
constexpr EventArg kService[] = {evt_arg(EVT_KIND_STRING, kBase, kShcEvtServiceNameBytes)};
constexpr EventArg kServiceCause[] = {
    evt_arg(EVT_KIND_STRING, kBase, kShcEvtServiceNameBytes),
    evt_arg(EVT_KIND_STRING, kBase + kShcEvtServiceNameBytes, kShcEvtServiceNameBytes)};

// Record `index` of the module; the event's data area is rounded up to a
// multiple of 8 bytes.
template <size_t N>
constexpr EventRecord record(uint32_t index, uint32_t level, const char* format, const EventArg (&args)[N]) {
  EventRecord r = loadmod::evt_record(0x2bu << 16 | index, level, format, args);
  r.size = (r.size + 7) & ~7u;
  return r;
}

}  // namespace

const EventRecord fulcrumEvtRec_RealmMasterStarted =
    record(0, 7, "FULCRUM Realm Master started for vSwitch %d", kNumber);
const EventRecord fulcrumEvtRec_RealmMasterDebug = record(1, 7, "%s", kText);
const EventRecord fulcrumEvtRec_DatabaseStarted = record(2, 7, "FULCRUM Database started for vSwitch %d", kNumber);
const EventRecord fulcrumEvtRec_ProbeStarted = record(3, 7, "FULCRUM %s Probe started for vSwitch %d", kProbeNumber);
const EventRecord fulcrumEvtRec_DatabaseDebug = record(4, 7, "%s", kText);
const EventRecord fulcrumEvtRec_ProbeDebug = record(5, 7, "%s", kText);
const EventRecord fulcrumEvtRec_FulcrumWarning = record(6, 7, "%s%d", kTextNumber);
const EventRecord fulcrumEvtRec_Database_Svc_Unavail = record(7, 5, "Real service %s has gone down", kService);
const EventRecord fulcrumEvtRec_Database_Svc_Avail = record(8, 5, "Real service %s has come up", kService);
const EventRecord fulcrumEvtRec_Database_Svc_Dying =
    record(9, 6, "Real service %s has transitioned from 'up' to 'dying' state", kService);
const EventRecord fulcrumEvtRec_Database_Svc_NotDying =
    record(10, 6, "Real service %s has transitioned from 'dying' back to 'up' state", kService);
const EventRecord fulcrumEvtRec_Database_Svc_IlshcDisabled =
    record(11, 5, "Real service %s inline health check reported a failure ", kService);
const EventRecord fulcrumEvtRec_Database_Svc_IlshcCleared =
    record(12, 5, "Real service %s inline health check failure has been cleared", kService);
const EventRecord fulcrumEvtRec_Database_Svc_RS_Activated =
    record(13, 6, "Standby Real service %s has been activated %s", kServiceCause);
const EventRecord fulcrumEvtRec_Database_Svc_RS_DeActivated =
    record(14, 6, "Standby Real service %s has been de-activated %s", kServiceCause);

namespace {

const EventRecord* const kRecords[] = {
    &fulcrumEvtRec_RealmMasterStarted,
    &fulcrumEvtRec_RealmMasterDebug,
    &fulcrumEvtRec_DatabaseStarted,
    &fulcrumEvtRec_ProbeStarted,
    &fulcrumEvtRec_DatabaseDebug,
    &fulcrumEvtRec_ProbeDebug,
    &fulcrumEvtRec_FulcrumWarning,
    &fulcrumEvtRec_Database_Svc_Unavail,
    &fulcrumEvtRec_Database_Svc_Avail,
    &fulcrumEvtRec_Database_Svc_Dying,
    &fulcrumEvtRec_Database_Svc_NotDying,
    &fulcrumEvtRec_Database_Svc_IlshcDisabled,
    &fulcrumEvtRec_Database_Svc_IlshcCleared,
    &fulcrumEvtRec_Database_Svc_RS_Activated,
    &fulcrumEvtRec_Database_Svc_RS_DeActivated,
    nullptr,
};

// Linked at the head of the runtime's list as the module starts.
const loadmod::EventTable kEventTable(kRecords);

}  // namespace
}  // namespace fulcrum
