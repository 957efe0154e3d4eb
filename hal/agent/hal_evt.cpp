// The system events of the agent's load module.

#include "hal/agent/hal_evt.h"

namespace hal {
namespace {

using loadmod::evt_arg;
using loadmod::EVT_KIND_INT;
using loadmod::EVT_KIND_STRING;
using loadmod::evt_record;

// Arguments start right after the event's header, so every offset below is counted from here. The
// offsets describe the layout of the sent event, and the code that fills an event must use the
// same ones.
constexpr uint32_t kBase = loadmod::EVT_HEADER_BYTES;
constexpr uint32_t kNpTextBytes = 64, kFlagTextBytes = 16, kActionBytes = 32;

// A number takes four bytes, which is why neighbouring numbers below lie 4 apart.
constexpr loadmod::EventArg number(uint32_t at) { return evt_arg(EVT_KIND_INT, at, 4); }
// A text takes a field of fixed size however short it is, so the arguments after it keep constant
// offsets.
constexpr loadmod::EventArg text(uint32_t at, uint32_t bytes) { return evt_arg(EVT_KIND_STRING, at, bytes); }

constexpr loadmod::EventArg aText[] = {text(kBase, kHalEvtTextBytes)};
// A number, a name and a text, packed without gaps. The records for agent, device, fabric and
// similar events share this layout, so changing it affects them all.
constexpr loadmod::EventArg aAgentEvent[] = {number(kBase), text(kBase + 4, kHalEvtNameBytes),
                                             text(kBase + 4 + kHalEvtNameBytes, kHalEvtTextBytes)};
// NP, the report's text, its type twice, the fatal text, then the rest.
constexpr uint32_t kReportRest = kBase + 12 + kNpTextBytes + kFlagTextBytes;
// Counted from the base, the NP is at 0, the text at 4, the type at 68 and again at 72, the fatal
// text at 76, and the last two numbers at 92 and 96. The type is stored twice because the format
// prints it once in hexadecimal and once in decimal, each conversion taking an argument of its
// own.
constexpr loadmod::EventArg aHwReport[] = {number(kBase),
                                           text(kBase + 4, kNpTextBytes),
                                           number(kBase + 4 + kNpTextBytes),
                                           number(kBase + 8 + kNpTextBytes),
                                           text(kBase + 12 + kNpTextBytes, kFlagTextBytes),
                                           number(kReportRest),
                                           number(kReportRest + 4)};
// Has the same beginning as the hardware report, up to offset 92. Eight numbers follow from there
// to 120: the count, the length of the user data and six words of that data.
constexpr loadmod::EventArg aSwReport[] = {number(kBase),
                                           text(kBase + 4, kNpTextBytes),
                                           number(kBase + 4 + kNpTextBytes),
                                           number(kBase + 8 + kNpTextBytes),
                                           text(kBase + 12 + kNpTextBytes, kFlagTextBytes),
                                           number(kReportRest),
                                           number(kReportRest + 4),
                                           number(kReportRest + 8),
                                           number(kReportRest + 12),
                                           number(kReportRest + 16),
                                           number(kReportRest + 20),
                                           number(kReportRest + 24),
                                           number(kReportRest + 28)};
// Begins like the two reports, but the text at 76 is an action of 32 bytes instead of 16, so
// kReportRest does not apply to this layout.
constexpr loadmod::EventArg aRspMissing[] = {number(kBase), text(kBase + 4, kNpTextBytes),
                                             number(kBase + 4 + kNpTextBytes), number(kBase + 8 + kNpTextBytes),
                                             text(kBase + 12 + kNpTextBytes, kActionBytes)};
constexpr loadmod::EventArg aTwo[] = {number(kBase), number(kBase + 4)};
// Here the text comes first, so the number lies 32 bytes after the base.
constexpr loadmod::EventArg aSubsystem[] = {text(kBase, kActionBytes), number(kBase + kActionBytes)};

}  // namespace

// In each record the argument list must match the conversions of its format in number, order and
// kind, since a %s reads a text field and %u or %X a number. The ids run from 0 without gaps.
const loadmod::EventRecord hal_generic_info = evt_record(hal_event_id(0), 7, "Network processor event - %s", aText);
const loadmod::EventRecord hal_genhw_excpt_rpt = evt_record(
    hal_event_id(1), 4, "NP %u reports exception type: '%s' (0x%X)(%u), fatal: '%s', count: %u, violating thread=0x%X",
    aHwReport);
// Thirteen conversions draw on the thirteen entries of aSwReport. All six data words are printed
// whatever the length says, so the length tells a reader how much of them has meaning.
const loadmod::EventRecord hal_sw_excpt_rpt = evt_record(
    hal_event_id(2), 4,
    "NP %u reports software error: '%s' (0x%X)(%u), fatal: '%s', count: %u, userdata length(%d), userdata(0x%X, "
    "0x%X, 0x%X, 0x%X, 0x%X, 0x%X)",
    aSwReport);
// The first number is printed in hexadecimal, and the two after the object's text are padded to
// eight digits.
const loadmod::EventRecord hal_np_rsp_missing =
    evt_record(hal_event_id(3), 4,
               "Failed to get a response from NPs 0x%0X (object info: %s:0x%08X:0x%08X, action: %s)", aRspMissing);
const loadmod::EventRecord hal_gen_agent_event =
    evt_record(hal_event_id(4), 7, "Network processor event 0x%08X (%s): %s", aAgentEvent);
const loadmod::EventRecord hal_dmu_event =
    evt_record(hal_event_id(5), 7, "Network processor DMU event 0x%08X (%s): %s", aAgentEvent);
// Has the layout of hal_dmu_event but an id and a level argument of its own, 4 instead of 7, so a
// DMU going down can be told apart from other DMU events.
const loadmod::EventRecord hal_dmu_down =
    evt_record(hal_event_id(6), 4, "Network processor DMU down event 0x%08X (%s): %s", aAgentEvent);
const loadmod::EventRecord hal_net_event =
    evt_record(hal_event_id(7), 7, "Network processor net event 0x%08X (%s): %s", aAgentEvent);
const loadmod::EventRecord hal_agentState_event =
    evt_record(hal_event_id(8), 7, "HAL agent state event 0x%08X (%s): %s", aAgentEvent);
// Takes no arguments, so its format must not contain a conversion.
const loadmod::EventRecord hal_agentStateUp_event = evt_record(hal_event_id(9), 6, "Network processor operational");
const loadmod::EventRecord hal_deviceState_event =
    evt_record(hal_event_id(10), 7, "HAL device state event 0x%08X (%s): %s", aAgentEvent);
const loadmod::EventRecord hal_fabricDriverState_event =
    evt_record(hal_event_id(11), 7, "HAL fabric driver event 0x%08X (%s): %s", aAgentEvent);
const loadmod::EventRecord hal_fabricPortState_event =
    evt_record(hal_event_id(12), 7, "HAL fabric port event 0x%08X (%s): %s", aAgentEvent);
const loadmod::EventRecord hal_svcModState_event =
    evt_record(hal_event_id(13), 7, "HAL svcmod state event 0x%08X (%s): %s", aAgentEvent);
const loadmod::EventRecord hal_policyUpdateFailed_event =
    evt_record(hal_event_id(14), 4, "The Policy table was not successfully updated. ACLs may not be in effect.");
// The first number is the limit and the second the vSwitch, in the order in which the sentence
// names them.
const loadmod::EventRecord hal_subPolicyLimit_event =
    evt_record(hal_event_id(15), 4, "Policy limit of %u has been reached by vSwitch %u", aTwo);
// The subsystem's name shares the 32-byte size of the action texts. The error is printed in
// hexadecimal without a prefix, so code 16 appears as 10.
const loadmod::EventRecord hal_dispatch_reg_failed_event =
    evt_record(hal_event_id(16), 3, "Subsystem %s failed to register with the signal dispatcher. Error %x", aSubsystem);
const loadmod::EventRecord hal_profiler_init_failed_event =
    evt_record(hal_event_id(17), 3, "The HAL CPU profiler failed to initialize: %s", aText);

// Lists the records in the order of their ids, and the null entry marks the end in place of a
// count. A new event needs its record above and its address here, before the null.
const loadmod::EventRecord* const kHalEventRecords[] = {
    &hal_generic_info,
    &hal_genhw_excpt_rpt,
    &hal_sw_excpt_rpt,
    &hal_np_rsp_missing,
    &hal_gen_agent_event,
    &hal_dmu_event,
    &hal_dmu_down,
    &hal_net_event,
    &hal_agentState_event,
    &hal_agentStateUp_event,
    &hal_deviceState_event,
    &hal_fabricDriverState_event,
    &hal_fabricPortState_event,
    &hal_svcModState_event,
    &hal_policyUpdateFailed_event,
    &hal_subPolicyLimit_event,
    &hal_dispatch_reg_failed_event,
    &hal_profiler_init_failed_event,
    nullptr,
};

namespace {
// Defined after the records and their list, because objects in one source file are initialised
// from top to bottom and this one is built from that list.
const loadmod::EventTable kEventTable(kHalEventRecords);
}  // namespace

}  // namespace hal
