// Log messages: the framework log events and the receiver set.

#include "cairn/util/message.h"

#include <cstdarg>
#include <cstring>
#include <ostream>
#include <set>

#include "cairn/platform/ppc/mutex.h"
#include "loadmod/event.h"
#include "utils/fmt.h"

namespace cairn {

namespace {

using loadmod::EventArg;
using loadmod::EventRecord;

// The one argument of every log event: the text, 192 bytes with its
// terminator, right after the event header.
constexpr uint32_t kTextBytes = 192;
constexpr EventArg kText[] = {loadmod::evt_arg(loadmod::EVT_KIND_STRING, loadmod::EVT_HEADER_BYTES, kTextBytes)};
constexpr size_t kTextChars = kTextBytes - 1;

constexpr EventRecord log_event(uint32_t level) {
  return {0x003D0000 + level, loadmod::EVT_HEADER_BYTES + kTextBytes, 0, level, "%s", 1, kText};
}

// The receivers of the module, ordered by address. The processes of the
// module share the set; receiveMutex knows its holder (mutex.h).
std::set<const message::receiver*> receivers;
mutex_simple receiveMutex;

}  // namespace

const EventRecord cairn_mlog_evt_emerg = log_event(0);
const EventRecord cairn_mlog_evt_alert = log_event(1);
const EventRecord cairn_mlog_evt_crit = log_event(2);
const EventRecord cairn_mlog_evt_err = log_event(3);
const EventRecord cairn_mlog_evt_warning = log_event(4);
const EventRecord cairn_mlog_evt_notice = log_event(5);
const EventRecord cairn_mlog_evt_info = log_event(6);
const EventRecord cairn_mlog_evt_debug = log_event(7);

namespace {

const EventRecord* const kLogEvents[] = {
    &cairn_mlog_evt_emerg, &cairn_mlog_evt_alert,   &cairn_mlog_evt_crit,
    &cairn_mlog_evt_err,   &cairn_mlog_evt_warning, &cairn_mlog_evt_notice,
    &cairn_mlog_evt_info,  &cairn_mlog_evt_debug,   nullptr,
};
// The module's list of events holds them from static construction on, so
// their formats are registered with the logger like every other event's.
loadmod::EventTable logEventTable(kLogEvents);

const EventRecord* event_of(int level) {
  const auto l = static_cast<unsigned>(level);
  if (l <= 7) return kLogEvents[l];
  if (l == 8) return &cairn_mlog_evt_notice;
  if (l == 48) return &cairn_mlog_evt_info;
  return &cairn_mlog_evt_err;
}

}  // namespace

void message::log(int level, const std::string& text) { loadmod::genevent(event_of(level), text.c_str()); }

void message::log(int level, const char* text) {
  if (!text) text = "";
  log(level, std::string(text, strnlen(text, kTextChars)));
}

void message::listen(receiver& r) {
  receiveMutex.lock();
  receivers.insert(&r);
  receiveMutex.unlock();
}

void message::terminate(receiver& r) {
  receiveMutex.lock();
  receivers.erase(&r);
  receiveMutex.unlock();
}

bool message::isListening(const receiver* r) { return receivers.count(r) != 0; }

message_stream::message_stream(std::ostream& out, bool listening, int levelLimit)
    : receiver(listening, levelLimit), out_(out) {
  listen();
}

void message_stream::receiveMessage(int, const std::string& text) {
  out_ << text;
  if (text.empty() || text.back() != '\n') out_ << "\r\n";
}

void message_log(int level, const char* text) { message::log(level, text); }

void message_fmt(int level, const char* prefix, const char* format, ...) {
  constexpr size_t kLine = 1024;
  constexpr const char kSeparator[] = ": ";
  char line[kLine];
  size_t used = 0;
  if (prefix && *prefix) {
    used = strnlen(prefix, kLine - sizeof kSeparator);
    std::memcpy(line, prefix, used);
    std::memcpy(line + used, kSeparator, sizeof kSeparator - 1);
    used += sizeof kSeparator - 1;
  }
  line[used] = '\0';
  va_list args;
  va_start(args, format);
  utils::vsnprintf(line + used, kLine - used, format, args);  // a line that does not fit is cut
  va_end(args);
  message::log(level, line);
}

void message_errno(int level, const char* text, int errorNumber) {
  message::log(level, std::string(text ? text : "") + ": " + std::strerror(errorNumber));
}

void syslog(int, const char*, ...) {}

}  // namespace cairn
