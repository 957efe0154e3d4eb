// The RAM event log: the logger's in-memory list of its most recent lines,
// one destination of `loggers` (key (0, 0x20000)) and the store behind the
// event list tables (event_tables.h). It also counts the events that reach
// the logger per level.
//
// The log holds at most capacity - 1 records within a budget of text bytes;
// each record reserves its text in units of 256 bytes, and the oldest records
// go first when a slot or budget is needed. Records are numbered 1..65536
// (then 1 again); a record lives in the slot of its number AND (capacity - 1),
// so the lists find it by its number without a search.
//
// On a BIOS call of the platform (the entry "sysLogger", for instance when
// the board collects a crash dump) the log writes itself, newest first, into
// section 6 of the dump disk.
//
// Only the logger process changes the log; the dump clears `enabled` while it
// runs, so that nothing is added meanwhile.
#pragma once

#include <cstddef>
#include <cstdint>

#include "ose/ose.h"
#include "sysLogger/destination.h"

namespace sysLogger {

struct EventLogRecord {
  uint32_t seq;         // the record's number: the lists' `id`
  uint16_t allocation;  // bytes reserved for the text, a multiple of 256
  uint32_t time;        // seconds
  int32_t level;        // 0-7
  uint32_t event_id;
  uint8_t card;  // the event's platform address, shifted right by 16
  uint32_t pid;  // the raiser
  char* text;    // on the module heap, without trailing newlines; null: an empty slot
  uint8_t subscriber;
};

class EventLog : public SysLoggerDestination {
 public:
  static constexpr uint32_t kTextUnit = 256;
  static constexpr uint32_t kLastSeq = 65536;
  static constexpr uint32_t kDumpSection = 6;
  static constexpr uint32_t kLevels = 8;
  static constexpr uint32_t kFewestSlots = 2;
  static constexpr char kDefaultProfile[] = "defaultLog";
  static constexpr char kBiosEntry[] = "sysLogger";

  // A log of `capacity` slots (rounded down to a power of two, at least 2)
  // within `budget` text bytes, entered into `loggers`. Without memory for
  // the slots it has no storage (has_storage) and must not be used.
  EventLog(uint32_t capacity, uint32_t budget);
  // Frees the slots and leaves `loggers`.
  ~EventLog() override;

  // The log's filter profile passes the line's destination mask.
  bool filter_checks(const SyslogMessage& message) override { return check_filter_profile(message.mask); }
  // Stores the line (`text`, or the message's body when null) as the newest
  // record; a line that cannot be stored is dropped. Always true.
  bool append(const SyslogMessage& message, int32_t level, const char* text, size_t length) override;

  bool has_storage() const { return records_ != nullptr; }
  void abandon() override { records_ = nullptr; }

  // Installs the dump handler under "sysLogger" in the module's BIOS registry
  // and announces it to the card's BIOS proxy, waiting until the proxy exists
  // (hunting every 100 ms). A refusal ends the calling process: the debug
  // line, 1000 ms, then it kills itself.
  void register_dump();

  // Drops the oldest records until `amount` bytes are given back (0: all
  // that is reserved), or until the oldest slot is empty.
  void purge(uint32_t amount);
  // Drops the oldest record: the bytes given back, 0 when its slot is empty.
  uint32_t purge_old();

  void count_event(int32_t level);
  uint32_t get_event_count(int32_t level) const;
  void reset_event_counts();

  // Writes the records, newest first, into dump section 6: 0, or the dump
  // disk's error.
  int dump();

  // The record in the slot of number `seq`; null when the slot is empty.
  const EventLogRecord* slot_of(uint32_t seq) const;
  // The number of the newest record (65536 before the first), and of the
  // record at the oldest index (0 when that slot is empty).
  uint32_t newest() const { return next_seq_ == 1 ? kLastSeq : next_seq_ - 1; }
  uint32_t oldest() const;

  uint32_t capacity() const { return capacity_; }
  uint32_t budget() const { return budget_; }
  uint32_t free_budget() const { return free_budget_; }
  uint32_t next_seq() const { return next_seq_; }

  bool enabled = true;

 private:
  uint32_t mask() const { return capacity_ - 1; }

  EventLogRecord* records_ = nullptr;
  uint32_t oldest_ = 0;
  uint32_t next_ = 0;
  uint32_t capacity_;
  uint32_t budget_;
  uint32_t free_budget_;
  uint32_t next_seq_ = 1;
  uint32_t counts_[kLevels] = {};
};

// The logger's log; null until the logger creates it.
extern EventLog* eventLog;

// The BIOS call "sysLogger": 1 for an argument other than 0 or without a
// log; otherwise the dump's result.
ose::OSADDRESS eventLog_biosCallHandler(ose::OSADDRESS argument);

// The shell command "dump_syslog".
int syslog_dump_test(int argc, char** argv);

// Number `seq` advanced by `step` (+1 or -1) in 1..65536.
uint32_t next_seq(uint32_t seq, int step);

}  // namespace sysLogger
