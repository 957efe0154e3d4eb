// The events of the SNMP module that the engine and the agent raise.

#include "cairn/snmp/snmp_events.h"

namespace cairn {
namespace {

using loadmod::EventArg;
using loadmod::EventRecord;

// The text of the debug event: 192 bytes with its terminator, right after
// the event header.
constexpr EventArg kText[] = {loadmod::evt_arg(loadmod::EVT_KIND_STRING, loadmod::EVT_HEADER_BYTES, 192)};
// One 4-byte integer directly behind the event header, for a format with a single conversion.
constexpr EventArg kNumber[] = {loadmod::evt_arg(loadmod::EVT_KIND_INT, loadmod::EVT_HEADER_BYTES, 4)};
// Three integers at offsets 0, 4 and 8 behind the event header. Their order must follow the
// conversions of the format that uses them.
constexpr EventArg kThreeNumbers[] = {loadmod::evt_arg(loadmod::EVT_KIND_INT, loadmod::EVT_HEADER_BYTES, 4),
                                      loadmod::evt_arg(loadmod::EVT_KIND_INT, loadmod::EVT_HEADER_BYTES + 4, 4),
                                      loadmod::evt_arg(loadmod::EVT_KIND_INT, loadmod::EVT_HEADER_BYTES + 8, 4)};

}  // namespace

// A record without an argument list needs a text without conversions, as no value could fill them.
const EventRecord snmpevt_ready = loadmod::evt_record(0x390000, 6, "Process ready - waiting for requests");
// The caller's text is the argument of "%s" and not the format, so a percent sign in it is not
// read as a conversion.
const EventRecord snmpevt_generic_debug = loadmod::evt_record(0x390001, 7, "%s", kText);
const EventRecord snmpevt_unknown_sig = loadmod::evt_record(0x390002, 3, "Unknown or unhandled signal 0x%X", kNumber);
// user_called, ecode and extra take the three entries of kThreeNumbers in turn.
const EventRecord snmpevt_error_handler = loadmod::evt_record(
    0x390006, 3, "SNMP error handler called - user_called %d, ecode 0x%X, extra 0x%X", kThreeNumbers);
const EventRecord snmpevt_improperly_cfg_user =
    loadmod::evt_record(0x390007, 3, "SNMP user improperly configured - SNMP request packet dropped");
const EventRecord snmpevt_v3_context_ignored = loadmod::evt_record(0x390008, 3, "SNMPv3 context has been ignored");
const EventRecord snmpevt_auth_fail =
    loadmod::evt_record(0x39000a, 4, "Authentication failure. Packet could not be properly authenticated");
const EventRecord snmpevt_memory_pool = loadmod::evt_record(0x39000b, 3, "Reached internal memory allocation limit");
const EventRecord snmpevt_signal_pool = loadmod::evt_record(0x39000c, 3, "Reached internal signal allocation limit");

namespace {

// The null pointer closes the list, so a new record goes before it. A record defined above but not
// listed here does not reach kTable.
const EventRecord* const kRecords[] = {&snmpevt_ready,
                                       &snmpevt_generic_debug,
                                       &snmpevt_unknown_sig,
                                       &snmpevt_error_handler,
                                       &snmpevt_improperly_cfg_user,
                                       &snmpevt_v3_context_ignored,
                                       &snmpevt_auth_fail,
                                       &snmpevt_memory_pool,
                                       &snmpevt_signal_pool,
                                       nullptr};
// The list and the records it points to have static storage, so the addresses stay valid until the
// program ends.
const loadmod::EventTable kTable(kRecords);

}  // namespace

}  // namespace cairn
