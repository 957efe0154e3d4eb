// The event list of the RMON alarm monitor.

#include "monitor/vigil_events.h"

namespace monitor {

namespace {

using loadmod::evt_arg;
using loadmod::EVT_HEADER_BYTES;
using loadmod::EVT_KIND_INT;
using loadmod::EVT_KIND_STRING;
using loadmod::evt_record;

constexpr uint32_t kSourceBytes = 128, kDebugTextBytes = 200;
constexpr loadmod::EventArg kDebugArgs[] = {
    evt_arg(EVT_KIND_STRING, EVT_HEADER_BYTES, kSourceBytes),
    evt_arg(EVT_KIND_INT, EVT_HEADER_BYTES + kSourceBytes, 4),
    evt_arg(EVT_KIND_STRING, EVT_HEADER_BYTES + kSourceBytes + 4, kDebugTextBytes),
};
constexpr loadmod::EventArg kHandlerArgs[] = {
    evt_arg(EVT_KIND_INT, EVT_HEADER_BYTES, 1),
    evt_arg(EVT_KIND_INT, EVT_HEADER_BYTES + 1, 4),
    evt_arg(EVT_KIND_INT, EVT_HEADER_BYTES + 5, 4),
};
constexpr uint32_t kTableNameBytes = 64;
constexpr loadmod::EventArg kRegistrationArgs[] = {
    evt_arg(EVT_KIND_STRING, EVT_HEADER_BYTES, kTableNameBytes),
    evt_arg(EVT_KIND_INT, EVT_HEADER_BYTES + kTableNameBytes, 4),
};
constexpr loadmod::EventArg kNumberArgs[] = {evt_arg(EVT_KIND_INT, EVT_HEADER_BYTES, 4)};

constexpr uint32_t kDirectionAt = EVT_HEADER_BYTES;
constexpr uint32_t kIndexAt = kDirectionAt + kAlarmShortText;
constexpr uint32_t kCommandAt = kIndexAt + 4;
constexpr uint32_t kLastValueAt = kCommandAt + kAlarmCommandText;
constexpr uint32_t kThresholdAt = kLastValueAt + kAlarmShortText;
constexpr uint32_t kExceededAt = kThresholdAt + kAlarmShortText;
constexpr uint32_t kIntervalAt = kExceededAt + 4;
constexpr loadmod::EventArg kAlarmArgs[] = {
    evt_arg(EVT_KIND_STRING, kDirectionAt, kAlarmShortText),
    evt_arg(EVT_KIND_INT, kIndexAt, 4),
    evt_arg(EVT_KIND_STRING, kCommandAt, kAlarmCommandText),
    evt_arg(EVT_KIND_STRING, kLastValueAt, kAlarmShortText),
    evt_arg(EVT_KIND_STRING, kThresholdAt, kAlarmShortText),
    evt_arg(EVT_KIND_INT, kExceededAt, 4),
    evt_arg(EVT_KIND_INT, kIntervalAt, 4),
};
constexpr char kAlarmFormat[] =
    "VIGIL-ALARM: %s threshold triggered for alarm: %u command: %s, Last Value: %s, Threshold: %s, Exceeded: %u "
    "time(s) in last %u seconds";

const loadmod::EventRecord kAlarmEmergency = evt_record(0x61000f, 0, kAlarmFormat, kAlarmArgs);
const loadmod::EventRecord kAlarmAlert = evt_record(0x610010, 1, kAlarmFormat, kAlarmArgs);
const loadmod::EventRecord kAlarmCritical = evt_record(0x610011, 2, kAlarmFormat, kAlarmArgs);
const loadmod::EventRecord kAlarmError = evt_record(0x610012, 3, kAlarmFormat, kAlarmArgs);
const loadmod::EventRecord kAlarmWarning = evt_record(0x610013, 4, kAlarmFormat, kAlarmArgs);
const loadmod::EventRecord kAlarmNotice = evt_record(0x610014, 5, kAlarmFormat, kAlarmArgs);
const loadmod::EventRecord kAlarmInformational = evt_record(0x610015, 6, kAlarmFormat, kAlarmArgs);
const loadmod::EventRecord kAlarmDebug = evt_record(0x610016, 7, kAlarmFormat, kAlarmArgs);

}  // namespace

const loadmod::EventRecord vigil_evt_debug = evt_record(0x610000, 7, "%s:%d: %s", kDebugArgs);
const loadmod::EventRecord vigil_evt_started = evt_record(0x610001, 6, "VIGIL alarm application started");
const loadmod::EventRecord vigil_evt_poll_started = evt_record(0x610002, 6, "VIGIL alarm poller task started");
const loadmod::EventRecord vigil_evt_poll_process_attach =
    evt_record(0x610003, 7, "VIGIL alarm poller attach signal received.  Constructing a new poller.");
const loadmod::EventRecord vigil_evt_memory_pool = evt_record(0x610004, 3, "Reached internal memory limitation");
const loadmod::EventRecord vigil_evt_no_poll_process =
    evt_record(0x610005, 3, "Could not start poll process. VIGIL process restarting.");
const loadmod::EventRecord vigil_evt_failed_registration =
    evt_record(0x610006, 3, "Registration failure, VIGIL process restarting.");
const loadmod::EventRecord vigil_evt_no_attach_sig =
    evt_record(0x610007, 3, "Could not attach to poll process, VIGIL process restarting.");
const loadmod::EventRecord vigil_evt_failed_construct_app_db =
    evt_record(0x610008, 3, "Could not construct internal application DB, VIGIL process restarting.");
const loadmod::EventRecord vigil_evt_error_handler = evt_record(
    0x610009, 3, "Internal error handler called in main VIGIL task: %d, ecode 0x%x, extra 0x%x", kHandlerArgs);
const loadmod::EventRecord vigil_evt_registration_failure =
    evt_record(0x61000a, 3, "Internal error on configuration registration %s - error: %d", kRegistrationArgs);
const loadmod::EventRecord vigil_evt_poll_error_handler = evt_record(
    0x61000b, 3, "Internal error handler called in VIGIL poll task: %d, ecode 0x%x, extra 0x%x", kHandlerArgs);
const loadmod::EventRecord vigil_evt_ezns_init_err =
    evt_record(0x61000c, 2, "Cannot initialize name server, status = 0x%x", kNumberArgs);
const loadmod::EventRecord vigil_evt_dispatch_reg_err =
    evt_record(0x61000d, 2, "Cannot register signals with dispatcher, status = 0x%x", kNumberArgs);
const loadmod::EventRecord vigil_evt_unhandled_signal =
    evt_record(0x61000e, 3, "Unknown or unhandled signal (0x%x)", kNumberArgs);
const loadmod::EventRecord* const vigil_evt_alarm_triggered[8] = {&kAlarmEmergency,     &kAlarmAlert,   &kAlarmCritical,
                                                                  &kAlarmError,         &kAlarmWarning, &kAlarmNotice,
                                                                  &kAlarmInformational, &kAlarmDebug};

namespace {

// The module's list, in the order of the ids, which the logger is given at
// start.
const loadmod::EventRecord* const kEventRecords[] = {&vigil_evt_debug,
                                                     &vigil_evt_started,
                                                     &vigil_evt_poll_started,
                                                     &vigil_evt_poll_process_attach,
                                                     &vigil_evt_memory_pool,
                                                     &vigil_evt_no_poll_process,
                                                     &vigil_evt_failed_registration,
                                                     &vigil_evt_no_attach_sig,
                                                     &vigil_evt_failed_construct_app_db,
                                                     &vigil_evt_error_handler,
                                                     &vigil_evt_registration_failure,
                                                     &vigil_evt_poll_error_handler,
                                                     &vigil_evt_ezns_init_err,
                                                     &vigil_evt_dispatch_reg_err,
                                                     &vigil_evt_unhandled_signal,
                                                     &kAlarmEmergency,
                                                     &kAlarmAlert,
                                                     &kAlarmCritical,
                                                     &kAlarmError,
                                                     &kAlarmWarning,
                                                     &kAlarmNotice,
                                                     &kAlarmInformational,
                                                     &kAlarmDebug,
                                                     nullptr};
const loadmod::EventTable kEvents(kEventRecords);

}  // namespace

std::string cut_for_event(const std::string& text, size_t width) {
  if (width == 0) return {};
  if (text.size() < width) return text;
  size_t end = width - 1;
  // Back over the continuation bytes of a character the cut would split.
  while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
  return text.substr(0, end);
}

void vigil_debug(const char* file, int line, const std::string& text) {
  loadmod::genevent(&vigil_evt_debug, file, line, cut_for_event(text, kDebugTextBytes).c_str());
}

}  // namespace monitor
