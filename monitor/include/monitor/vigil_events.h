// The events of the RMON alarm monitor (event module 0x61), one list for
// the monitor process and its poller, in the order of their ids.
#pragma once

#include <string>

#include "loadmod/event.h"

namespace monitor {

extern const loadmod::EventRecord vigil_evt_debug;  // source name, line, text
extern const loadmod::EventRecord vigil_evt_started;
extern const loadmod::EventRecord vigil_evt_poll_started;  // declared, not raised
extern const loadmod::EventRecord vigil_evt_poll_process_attach;
extern const loadmod::EventRecord vigil_evt_memory_pool;
extern const loadmod::EventRecord vigil_evt_no_poll_process;
extern const loadmod::EventRecord vigil_evt_failed_registration;
extern const loadmod::EventRecord vigil_evt_no_attach_sig;
extern const loadmod::EventRecord vigil_evt_failed_construct_app_db;
extern const loadmod::EventRecord vigil_evt_error_handler;         // fatal, code, extra
extern const loadmod::EventRecord vigil_evt_registration_failure;  // table name, code
extern const loadmod::EventRecord vigil_evt_poll_error_handler;    // fatal, code, extra
extern const loadmod::EventRecord vigil_evt_ezns_init_err;         // declared, not raised
extern const loadmod::EventRecord vigil_evt_dispatch_reg_err;      // status
extern const loadmod::EventRecord vigil_evt_unhandled_signal;      // signal number
// The alarm events of the levels 0 (emergency) to 7 (debug): direction,
// alarm index, command, last value, threshold, crossings, alarm interval.
extern const loadmod::EventRecord* const vigil_evt_alarm_triggered[8];

// The widths of the alarm events' texts in their records (a text is cut
// one byte shorter, for its NUL).
inline constexpr size_t kAlarmShortText = 15, kAlarmCommandText = 100;

// `text` cut to fit a record's text of `width` bytes: at most width - 1
// bytes, never inside a UTF-8 character.
std::string cut_for_event(const std::string& text, size_t width);

// vigil_evt_debug with the source position of the call.
void vigil_debug(const char* file, int line, const std::string& text);
#define VIGIL_DEBUG(text) ::monitor::vigil_debug(__FILE__, __LINE__, (text))

}  // namespace monitor
