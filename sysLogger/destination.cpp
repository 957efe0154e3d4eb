// The destinations, the offering of a line to them, and host maintenance.

#include "sysLogger/destination.h"

#include <cstdio>
#include <cstring>
#include <string_view>
#include <new>

#include "kosInetApi/ksl.h"
#include "ose/bytes.h"
#include "sysLogger/defs.h"
#include "utils/dbg.h"
#include "utils/fmt.h"
#include "utils/text.h"

namespace sysLogger {

std::map<LoggerKey, SysLoggerDestination*> loggers;
int sock = -1;
uint32_t numSendErrors = 0;

SysLoggerMsgList* UDPLogger::savedMsgs = nullptr;
bool UDPLogger::mgmtIfcUp = false;

namespace {

constexpr size_t kRepeatLineBytes = 150;
// The heading's time: "Mon dd hh:mm:ss yyyy".
constexpr size_t kTimeChars = 20;

uint32_t now_seconds() {
  ose::TimePair now{};
  ose::rtc_get_time(&now);
  return now.seconds;
}

bool repeats(const SyslogMessage& line, const SyslogMessage& last) {
  return line.event_id == last.event_id && line.pid == last.pid &&
         std::strcmp(line.get_msg_text(), last.get_msg_text()) == 0;
}

// Whether a destination restricted to one card lets a line of the card at
// `address` through.
bool card_passes(uint32_t filter, uint32_t address) {
  return (filter >> 24) != 0 || ((filter ^ address) & 0xFFFFFF) == 0;
}

void write(SysLoggerDestination& d, const SyslogMessage& message, char* line) {
  SyslogMessage::set_priority(line, message.level, d.facility);
  if (!d.append(message, message.level, line, strnlen(line, SyslogMessage::kTextBytes))) ++numSendErrors;
}

}  // namespace

// ---------------------------------------------------------------------------
// Destinations

void SysLoggerDestination::configure(uint32_t facility_, uint32_t address_filter_, const char* profile_name,
                                     int32_t profile) {
  facility = facility_;
  address_filter = address_filter_;
  utils::strlcpy(filter_profile_name, profile_name ? profile_name : "", sizeof filter_profile_name);
  filter_profile = profile;
}

bool SysLoggerDestination::check_filter_profile(uint64_t mask) const {
  return event_filter_profile_set(mask, filter_profile);
}

UDPLogger::UDPLogger(uint32_t host, uint16_t port) {
  address[1] = kosInetApi::BSD_AF_INET;
  ose::put16(address, 2, port);
  ose::put32(address, 4, host);
}

bool UDPLogger::append(const SyslogMessage&, int32_t, const char* text, size_t length) {
  if (sock < 0 || !mgmtIfcUp) return true;
  return kosInetApi::ksl_sendto(sock, text, int(length), 0, address, sizeof address) != -1;
}

bool DbgprintfLogger::append(const SyslogMessage&, int32_t, const char* text, size_t length) {
  utils::dbgwrite(text, uint32_t(length));
  return true;
}

bool BoxLog::filter_checks(const SyslogMessage& message) {
  return message.level >= 0 && message.level <= kLevel;  // kNoLevel: no level to take
}

bool BoxLog::append(const SyslogMessage&, int32_t, const char* text, size_t length) {
  // The heading's time and version go: the box log has its own time.
  std::string_view line(text, length);
  const size_t process = line.find(' ', SyslogMessage::kHeadingOffset + kTimeChars + 1);
  if (process != std::string_view::npos) line.remove_prefix(process + 1);
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
  return std::fprintf(stderr, "[sysLogger] %.*s\n", int(line.size()), line.data()) > 0;
}

void start_box_log() {
  SysLoggerDestination*& d = loggers[LoggerKey{0, kBoxLogKey}];
  delete d;
  d = new (std::nothrow) BoxLog;
  if (!d) loggers.erase(LoggerKey{0, kBoxLogKey});
}

// ---------------------------------------------------------------------------
// Offering a line

void set_repeat_msg(const SyslogMessage& last, char* buffer, uint32_t count, uint32_t now) {
  size_t head = last.body_offset < kRepeatLineBytes - 1 ? last.body_offset : kRepeatLineBytes - 1;
  std::memcpy(buffer, last.text, head);
  buffer[head] = 0;
  utils::snprintf(buffer + head, kRepeatLineBytes - head, "Last message repeated %d times\n", count);
  if (head >= SyslogMessage::kHeadingOffset + kTimeChars) {
    char when[kTimeChars + 1];
    time_text(now, true, when);
    std::memcpy(buffer + SyslogMessage::kHeadingOffset, when, kTimeChars);
  }
}

void flush_dups(SysLoggerDestination& d, uint32_t now) {
  if (d.repeat_count <= 1) {
    write(d, d.last_message, d.last_message.text);
    return;
  }
  char line[kRepeatLineBytes];
  set_repeat_msg(d.last_message, line, d.repeat_count, now);
  write(d, d.last_message, line);
}

void SyslogMessage::send(uint32_t address, bool replay) {
  uint32_t now = now_seconds();
  bool backlog = UDPLogger::savedMsgs != nullptr;
  for (auto& [key, d] : loggers) {
    bool network = d->needsNetworkUp();
    if (replay && !network) continue;  // a replayed line is for the network only
    // While the backlog is kept, a live line reaches the network only when
    // it is replayed from there: its repeats are counted then, in the order
    // the lines go out.
    if (!replay && network && backlog) continue;
    if (!d->filter_checks(*this) || !card_passes(d->address_filter, address)) continue;
    if (repeats(*this, d->last_message)) {
      ++d->repeat_count;
      if (now > d->last_report + SysLoggerDestination::repeat_intervals[d->interval_index]) {
        flush_dups(*d, now);
        if (d->interval_index < SysLoggerDestination::MAX_INTERVAL) ++d->interval_index;
        d->repeat_count = 0;
        d->last_report = now;
      }
      continue;
    }
    if (d->repeat_count) flush_dups(*d, now);
    d->last_message = *this;
    d->repeat_count = 0;
    d->last_report = now;
    d->interval_index = 0;
    write(*d, *this, text);
  }
}

// ---------------------------------------------------------------------------
// Host maintenance

void sysLoggerUpdateLoghost(uint32_t address, uint32_t port, uint32_t facility, uint32_t address_filter,
                            const char* profile_name, int32_t profile) {
  bool console = address == kConsoleAddress;
  LoggerKey key = console ? LoggerKey{0, kConsoleKey} : LoggerKey{address, port & 0xFFFF};
  SysLoggerDestination*& d = loggers[key];
  if (!d) {
    if (console)
      d = new (std::nothrow) DbgprintfLogger;
    else
      d = new (std::nothrow) UDPLogger(address, uint16_t(port));
    if (!d) {
      loggers.erase(key);
      return;
    }
  }
  d->configure(facility, address_filter, profile_name, profile);
}

void sysLoggerDeleteLoghost(uint32_t address, uint32_t port) {
  // The console's own key only: a host's port of 0x10000 names that host.
  LoggerKey key = address == 0 && port == kConsoleKey ? LoggerKey{0, kConsoleKey} : LoggerKey{address, port & 0xFFFF};
  auto it = loggers.find(key);
  if (it == loggers.end()) return;
  SysLoggerDestination* d = it->second;
  loggers.erase(it);
  delete d;
}

void sysLoggerCleanupHosts() {
  auto all = std::move(loggers);
  loggers.clear();
  for (auto& [key, d] : all) delete d;
}

void listSysLoggers(int (*print)(const char*, ...)) {
  if (!print) print = utils::dbgprintf;
  int i = 0;
  for (const auto& [key, d] : loggers) {
    uint32_t a = key.first, f = d->address_filter;
    if (f >> 24)
      print("%d: [* * *] logs to %d.%d.%d.%d port %d\n", i, a >> 24, a >> 16 & 0xFF, a >> 8 & 0xFF, a & 0xFF,
            key.second);
    else
      print("%d: [%d %d %d] logs to %d.%d.%d.%d port %d\n", i, f >> 16 & 0xFF, f >> 8 & 0xFF, f & 0xFF, a >> 24,
            a >> 16 & 0xFF, a >> 8 & 0xFF, a & 0xFF, key.second);
    ++i;
  }
}

}  // namespace sysLogger
