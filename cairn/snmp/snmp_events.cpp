// The events of the SNMP module that the engine raises.

#include "cairn/snmp/snmp_events.h"

namespace cairn {
namespace {

using loadmod::EventArg;
using loadmod::EventRecord;

// The text of the debug event: 192 bytes with its terminator, right after
// the event header.
constexpr EventArg kText[] = {loadmod::evt_arg(loadmod::EVT_KIND_STRING, loadmod::EVT_HEADER_BYTES, 192)};

}  // namespace

const EventRecord snmpevt_generic_debug = loadmod::evt_record(0x390001, 7, "%s", kText);
const EventRecord snmpevt_improperly_cfg_user =
    loadmod::evt_record(0x390007, 3, "SNMP user improperly configured - SNMP request packet dropped");
const EventRecord snmpevt_v3_context_ignored = loadmod::evt_record(0x390008, 3, "SNMPv3 context has been ignored");
const EventRecord snmpevt_auth_fail =
    loadmod::evt_record(0x39000a, 4, "Authentication failure. Packet could not be properly authenticated");

namespace {

const EventRecord* const kRecords[] = {&snmpevt_generic_debug, &snmpevt_improperly_cfg_user,
                                       &snmpevt_v3_context_ignored, &snmpevt_auth_fail, nullptr};
const loadmod::EventTable kTable(kRecords);

}  // namespace

}  // namespace cairn
