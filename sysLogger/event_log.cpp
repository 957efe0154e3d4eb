// The RAM event log: its records, its budget, its dump and the BIOS entry
// behind the dump.

#include "sysLogger/event_log.h"

#include <cstring>

#include "appmgr/signals/bios_signals.h"
#include "loadmod/heap/heap.h"
#include "ose/bytes.h"
#include "ose/services.h"
#include "utils/dbg.h"
#include "utils/dump.h"
#include "utils/fmt.h"
#include "utils/kalloc.h"
#include "utils/proc.h"
#include "utils/text.h"

namespace sysLogger {

EventLog* eventLog = nullptr;

namespace {

constexpr int kAllocationAttempts = 21;
constexpr ose::OSTIME kProxyRetry = 100;
constexpr ose::SIGSELECT kProxyGone = 0x20A;  // the attach signal on the BIOS proxy
constexpr size_t kDumpLineBytes = SyslogMessage::kTextBytes + 128;

// The largest power of two not above n, within [2, 65536]: record numbers
// wrap at 65536, and a slot is a number AND (capacity - 1).
uint32_t slots_for(uint32_t n) {
  uint32_t slots = EventLog::kFewestSlots;
  while (slots < EventLog::kLastSeq && slots * 2 <= n) slots *= 2;
  return slots;
}

uint32_t reservation(size_t bytes) {
  return uint32_t((bytes + EventLog::kTextUnit - 1) / EventLog::kTextUnit * EventLog::kTextUnit);
}

void strip_newlines(char* text) {
  size_t n = std::strlen(text);
  while (n && text[n - 1] == '\n') text[--n] = 0;
}

// Waits for the BIOS proxy of the card, hunting it every 100 ms: its id.
ose::PROCESS find_bios_proxy() {
  for (;;) {
    ose::PROCESS proxy = 0;
    if (ose::hunt(appmgr::kBiosProxyName, 0, &proxy, nullptr)) return proxy;
    ose::delay(kProxyRetry);
  }
}

[[noreturn]] void end_self() {
  ose::delay(1000);
  ose::kill_proc(ose::current_process());
  for (;;) {
  }
}

}  // namespace

uint32_t next_seq(uint32_t seq, int step) {
  if (step > 0) return seq >= EventLog::kLastSeq ? 1 : seq + 1;
  return seq <= 1 ? EventLog::kLastSeq : seq - 1;
}

EventLog::EventLog(uint32_t capacity, uint32_t budget)
    : capacity_(slots_for(capacity)), budget_(budget), free_budget_(budget) {
  utils::strlcpy(filter_profile_name, kDefaultProfile, sizeof filter_profile_name);
  records_ = static_cast<EventLogRecord*>(loadmod::calloc(capacity_, sizeof(EventLogRecord)));
  if (records_) oldest_ = next_ = 1;
  loggers[LoggerKey{0, kEventLogKey}] = this;
}

EventLog::~EventLog() {
  loadmod::free(records_);
  auto it = loggers.find(LoggerKey{0, kEventLogKey});
  if (it != loggers.end() && it->second == this) loggers.erase(it);
}

void EventLog::register_dump() {
  uint32_t handle = ose::bios_install(
      kBiosEntry, [](ose::OSADDRESS argument, ose::OSADDRESS, ose::OSADDRESS, ose::OSADDRESS) -> ose::OSADDRESS {
        return eventLog_biosCallHandler(argument);
      });
  for (;;) {
    ose::PROCESS proxy = find_bios_proxy();
    ose::SIGNAL* gone = ose::alloc(4, kProxyGone);
    ose::OSATTREF attached = ose::attach(&gone, proxy);
    ose::SIGNAL* request = ose::alloc(appmgr::kBiosInstallBytes, appmgr::BIOS_PROXY_INSTALL);
    std::memset(reinterpret_cast<uint8_t*>(request) + 4, 0, appmgr::kBiosInstallBytes - 4);
    ose::put32(request, appmgr::kBiosOffHandle, handle);
    ose::put32(request, appmgr::kBiosOffOne, 1);
    ose::put_text(request, appmgr::kBiosOffName, appmgr::kBiosNameBytes, kBiosEntry);
    ose::send(&request, proxy);
    // A proxy that dies before it answers is looked for again.
    static const ose::SIGSELECT kAnswer[] = {2, appmgr::BIOS_PROXY_INSTALL_REPLY, kProxyGone};
    ose::SIGNAL* answer = ose::receive_from(ose::OS_NO_TIMEOUT, kAnswer, proxy);
    if (ose::get32(answer, 0) == kProxyGone) {
      ose::free_buf(&answer);
      continue;
    }
    ose::detach(&attached);
    uint32_t status = ose::sigsize(&answer) >= 8 ? ose::get32(answer, appmgr::kBiosOffStatus) : 1;
    ose::free_buf(&answer);
    if (status == 0) return;
    utils::dbgprintf("sysLogger: Cannot locate BIOS proxy, BIOS error 0x%x - fatal\n", status);
    end_self();
  }
}

bool EventLog::append(const SyslogMessage& message, int32_t level, const char* text, size_t) {
  if (!enabled || !records_) return true;
  const char* line = text ? text : message.get_msg_text();
  size_t n = strnlen(line, SyslogMessage::kTextBytes) + 1;
  uint32_t r = reservation(n);
  if (free_budget_ < r) purge(r - free_budget_);
  // A text larger than what the emptied log can hold is not stored: the
  // budget would otherwise be overdrawn.
  if (free_budget_ < r) return true;
  char* copy = nullptr;
  for (int attempt = 0; attempt < kAllocationAttempts && !copy; ++attempt) {
    copy = static_cast<char*>(loadmod::malloc(r));
    if (copy) break;
    purge(kTextUnit);
    ose::set_pri(ose::get_pri(ose::current_process()));
  }
  if (!copy) return true;
  EventLogRecord& record = records_[next_];
  record.seq = next_seq_;
  next_seq_ = sysLogger::next_seq(next_seq_, 1);
  record.allocation = uint16_t(r);
  record.time = message.time;
  record.level = level == kNoLevel ? 3 : level;
  record.event_id = message.event_id;
  record.card = uint8_t(message.card);
  record.pid = message.pid;
  record.subscriber = message.subscriber;
  free_budget_ -= r;
  std::memcpy(copy, line, n - 1);
  copy[n - 1] = 0;
  strip_newlines(copy);
  record.text = copy;
  next_ = (next_ + 1) & mask();
  if (next_ == oldest_) purge_old();
  return true;
}

void EventLog::purge(uint32_t amount) {
  uint32_t left = amount ? amount : budget_ - free_budget_;
  while (left > 0) {
    uint32_t given = purge_old();
    if (!given) return;
    left -= given < left ? given : left;
  }
}

uint32_t EventLog::purge_old() {
  EventLogRecord& record = records_[oldest_];
  if (!record.text) return 0;
  uint32_t given = record.allocation;
  free_budget_ += given;
  loadmod::free(record.text);
  record.text = nullptr;
  oldest_ = (oldest_ + 1) & mask();
  return given;
}

void EventLog::count_event(int32_t level) {
  if (level >= 0 && level < int32_t(kLevels)) ++counts_[level];
}

uint32_t EventLog::get_event_count(int32_t level) const {
  return level >= 0 && level < int32_t(kLevels) ? counts_[level] : 0;
}

void EventLog::reset_event_counts() { std::memset(counts_, 0, sizeof counts_); }

const EventLogRecord* EventLog::slot_of(uint32_t seq) const {
  const EventLogRecord& record = records_[seq & mask()];
  return record.text ? &record : nullptr;
}

uint32_t EventLog::oldest() const { return records_[oldest_].text ? records_[oldest_].seq : 0; }

int EventLog::dump() {
  int opened = utils::dumpOpenSection(kDumpSection);
  utils::dumpClearSection(kDumpSection);
  if (opened) return opened;
  uint32_t room = 0;
  utils::dumpGetSectionSize(kDumpSection, &room);
  bool was_enabled = enabled;
  enabled = false;
  int written = 0;
  uint32_t first = newest();
  uint32_t seq = first;
  do {
    const EventLogRecord* record = slot_of(seq);
    if (record) {
      if (record->seq != seq) break;
      char when[21];
      time_text(record->time, true, when);
      char line[kDumpLineBytes];
      // The record keeps the card as a number, the address's high half: in
      // hexadecimal it reads as the card text of a live line.
      int n = utils::snprintf(line, sizeof line, "<%d> %s [%x/%x] [%s]: %s", record->level, when, record->card,
                              record->pid, LogLevelPrint(record->level), record->text);
      uint32_t length = uint32_t(n > 0 ? n : strnlen(line, sizeof line));
      if (length > room) break;
      written = utils::dumpWriteSection(kDumpSection, length, line);
      if (written) break;
      room -= length;
    }
    seq = sysLogger::next_seq(seq, -1);
  } while (seq != first);
  int closed = utils::dumpCloseSection(kDumpSection);
  enabled = was_enabled;
  return written ? written : closed;
}

ose::OSADDRESS eventLog_biosCallHandler(ose::OSADDRESS argument) {
  if (argument != 0 || !eventLog) return 1;
  return ose::OSADDRESS(eventLog->dump());
}

int syslog_dump_test(int, char**) {
  uint32_t entry = ose::bios_open(EventLog::kBiosEntry);
  if (!entry) {
    utils::fdprintf(1, "Cannot locate sysLogger BIOS\n");
    return 20;
  }
  utils::fdprintf(1, "Dumping sysLogger trace...\n");
  int status = int(ose::bios_call(entry, 0));
  utils::fdprintf(1, "sysLogger trace dump complete, status = %d\n", status);
  return 0;
}

namespace {
utils::KosCommand kDumpSyslog("dump_syslog", "dump_syslog", "SysLog trace dump testing", syslog_dump_test);
}  // namespace

}  // namespace sysLogger
