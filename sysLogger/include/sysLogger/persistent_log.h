// The log file: the destination (key (0, 0x30000)) that keeps the urgent
// lines on the flash volume, so that they survive a restart.
//
// Only lines up to ERROR (3) are written. EMERGENCY, ALERT and CRITICAL lines
// are written at once, each opening and closing the file; ERROR lines wait
// in a queue that a flush timer writes every interval (0: every line at
// once). A line that would take the file past its size rolls it over: the
// file becomes its ".old" copy (replacing an older one) and the line starts a
// new file. The logger's own events (module 1) never reach the file, so a
// broken file does not feed itself.
//
// The files live in "/ftl0/log/" (made when missing): a name is one file
// name there, never a path, so that the log cannot overwrite or roll away
// another file of the volume.
//
// The logger makes the object as it starts (init_persistent_log), and the
// event configuration (event_tables.h) sets its name, size and filter
// profile. Until the configuration's replay ends the log is starting: the
// first kStartingLines lines it may take wait in the queue, whatever their
// level, as neither the file nor the profile is known yet (the tables wait
// for the schema parser, up to 20 s, and a loaded box raises its first
// errors meanwhile). At the replay's end the lines the profile passes are
// written, or all are dropped when the configuration names no file. Only
// the logger process changes the object; the shell commands "syslog_flush"
// and "syslog_flush_interval" send the logger signals and read the interval
// directly.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>

#include "ose/ose.h"
#include "sysLogger/destination.h"

namespace sysLogger {

class PersistentLog : public SysLoggerDestination {
 public:
  static constexpr char kDirectory[] = "/ftl0/log";
  static constexpr size_t kNameChars = 64;
  static constexpr int32_t kFileLevel = 3;  // ERROR
  static constexpr uint32_t kDefaultSize = 65536;
  static constexpr int32_t kDefaultInterval = 10000;  // ms, without "SYSLOG_FLUSH_INTERVAL"
  static constexpr char kDefaultProfile[] = "defaultFile";
  static constexpr size_t kStartingLines = 64;  // lines of about 4 KB

  enum State : uint32_t { kDisabled = 0, kStarting = 1, kEnabled = 2 };

  // The file of `name` (empty: none), rolling over past `size` bytes, taking
  // lines up to `level`; the interval from "SYSLOG_FLUSH_INTERVAL"; entered
  // into `loggers`.
  PersistentLog(const char* name, uint32_t size, int32_t level);
  // Stops the timer, writes the queue and leaves `loggers`.
  ~PersistentLog() override;

  // Lines up to the level, not the logger's own, passing the profile (any
  // profile while starting).
  bool filter_checks(const SyslogMessage& message) override;
  // Queues the line while starting, or an ERROR line (with an interval);
  // else writes the queue and then the line. Always true: what cannot be
  // written is reported by an event.
  bool append(const SyslogMessage& message, int32_t level, const char* text, size_t length) override;

  // The event configuration's replay ended: enabled with a name (the queued
  // lines the profile passes written), else disabled.
  void initComplete();
  // A new file name: refused (false, nothing changed) when longer than 64
  // characters, with a '/', or "." or ".."; empty disables the file; a
  // name enables it, but a starting log waits for the replay's end.
  bool set_log_name(const char* name);
  // A new size limit; a file already past it rolls over at once.
  void set_log_size(uint32_t bytes);
  // A new flush interval in ms (0: every line at once); writes the queue.
  void set_flush_interval(int32_t ms);

  // The flush timer expired.
  void flush_timer_expired();
  // Writes and empties the queue (kept when the file cannot be opened, and
  // while starting).
  void write_queue();

  const char* path() const { return path_; }
  int32_t flush_interval() const { return interval_; }
  State state() const { return state_; }
  bool timer_running() const { return timer_ != 0; }
  // Whether `sig` is the time-out the running timer will send.
  bool is_timer(const ose::SIGNAL* sig) const { return timer_ && sig == timer_signal_; }
  size_t queued() const { return queue_.size(); }

  // The lines still queued are dropped with the rest.
  void abandon() override;
  uint32_t size_limit() const { return size_limit_; }

 private:
  bool open_log();
  void close_log();
  void write_entry(const SyslogMessage& message, bool open_and_close);
  void rollover_check(uint32_t bytes);
  void start_timer();
  void stop_timer();
  void set_state(State state);

  char path_[sizeof kDirectory + 1 + kNameChars] = "";
  int32_t level_;
  uint32_t size_limit_;
  uint32_t size_ = 0;
  State state_ = kStarting;
  int fd_ = -1;
  std::deque<SyslogMessage> queue_;
  int32_t interval_ = 0;
  ose::OSTMOREF timer_ = 0;
  const ose::SIGNAL* timer_signal_ = nullptr;  // compared, never used
};

// The log file; null until the logger starts (or, without the logger, the
// event configuration is made).
extern PersistentLog* persistent_log;
// Makes this life's log file, starting, with no name yet.
void init_persistent_log();

// The logger's signals of the log file: the flush timer, a flush request
// (12 bytes) and a new interval (12 bytes: +8 seconds, signed).
inline constexpr ose::SIGSELECT SL_FLUSH_TIMER = 0x206;
inline constexpr ose::SIGSELECT SL_FLUSH_LOG = 0x207;
inline constexpr ose::SIGSELECT SL_SET_FLUSH_INTERVAL = 0x382;
inline constexpr ose::OSBUFSIZE kFlushRequestBytes = 12;
inline constexpr uint32_t kIntervalOffSeconds = 8;

// The handlers of those signals in the logger's map.
int handle_sl_flush_timer_sig(ose::SIGNAL* sig, uint32_t user);
int handle_sl_flush_log_sig(ose::SIGNAL* sig, uint32_t user);
int handle_syslogger_set_flush_interval_sig(ose::SIGNAL* sig, uint32_t user);

// The shell commands "syslog_flush" and "syslog_flush_interval".
int syslog_flush_cmd(int argc, char** argv);
int syslog_flush_interval_cmd(int argc, char** argv);

}  // namespace sysLogger
