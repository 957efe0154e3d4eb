// The log file, its flush timer and its shell commands.

#include "sysLogger/persistent_log.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "loadmod/event.h"
#include "ose/bytes.h"
#include "ose/files.h"
#include "sysLogger/syslogger.h"
#include "utils/cfgutil.h"
#include "utils/dbg.h"
#include "utils/fmt.h"
#include "utils/kalloc.h"
#include "utils/proc.h"
#include "utils/text.h"

namespace sysLogger {

// Writes log lines to a file, at once or in batches. While the log is starting it only queues
// lines; set_state then filters and writes that queue, or drops it. Later, append queues lines
// above level 2 while a flush interval is set, and the timer, a flush request or a more urgent
// line has the queue written. The file is opened for one line or one batch and closed again. The
// shell commands leave queue and file alone: they send signals to the logger's process, whose
// handlers do the work.
PersistentLog* persistent_log = nullptr;

void init_persistent_log() {
  persistent_log = new PersistentLog("", PersistentLog::kDefaultSize, PersistentLog::kFileLevel);
}

namespace {

constexpr uint32_t kOwnModule = 0x10000;  // the logger's events
constexpr int kCommandFailed = 20;
constexpr int32_t kLongestIntervalSeconds = 2147483;  // its milliseconds fit in 32 bits

// The name becomes the last part of a path under kDirectory, so it may not lead elsewhere. An
// empty name passes; set_log_name takes it as switching the log off.
bool acceptable(const char* name) {
  return strnlen(name, PersistentLog::kNameChars + 1) <= PersistentLog::kNameChars && !std::strchr(name, '/') &&
         std::strcmp(name, ".") != 0 && std::strcmp(name, "..") != 0;
}

size_t text_length(const SyslogMessage& message) { return strnlen(message.text, SyslogMessage::kTextBytes); }

}  // namespace

PersistentLog::PersistentLog(const char* name, uint32_t size, int32_t level) : level_(level), size_limit_(size) {
  utils::strlcpy(filter_profile_name, kDefaultProfile, sizeof filter_profile_name);
  // A name that is not acceptable leaves the path empty, and initComplete then disables the log.
  if (name && *name && acceptable(name)) utils::snprintf(path_, sizeof path_, "%s/%s", kDirectory, name);
  auto configured = int32_t(utils::cfgUtilGetFieldLong(nullptr, "SYSLOG_FLUSH_INTERVAL", kDefaultInterval));
  set_flush_interval(configured < 0 ? kDefaultInterval : configured);
  loggers[LoggerKey{0, kLogFileKey}] = this;
}

PersistentLog::~PersistentLog() {
  // The queue is written while the path and state still stand. The entry in `loggers` goes only if
  // it is still this object, so a successor's stays.
  stop_timer();
  write_queue();
  close_log();
  auto it = loggers.find(LoggerKey{0, kLogFileKey});
  if (it != loggers.end() && it->second == this) loggers.erase(it);
}

// The logger's own events are kept out because a failed write raises one, which would cause the
// next write. While starting, the filter profile is not asked; set_state checks the queued lines
// against it later.
bool PersistentLog::filter_checks(const SyslogMessage& message) {
  return state_ != kDisabled && message.level <= level_ && (message.event_id & 0xFFFF0000) != kOwnModule &&
         (state_ == kStarting || check_filter_profile(message.mask));
}

bool PersistentLog::append(const SyslogMessage& message, int32_t level, const char*, size_t) {
  // Lines beyond kStartingLines are dropped, but still reported as taken.
  if (state_ == kStarting && queue_.size() >= kStartingLines) return true;
  if (state_ == kStarting || (level > 2 && interval_ != 0)) {
    queue_.push_back(message);
    SyslogMessage::set_priority(queue_.back().text, message.level, facility);
    return true;
  }
  // The queued lines are older, so they go to the file before this one.
  write_queue();
  write_entry(message, true);
  return true;
}

// Only forgets the descriptor and the timer, with no close or cancel: they went with the dead
// process.
void PersistentLog::abandon() {
  fd_ = -1;
  timer_ = 0;
  timer_signal_ = nullptr;
  queue_.clear();
}

void PersistentLog::initComplete() { set_state(path_[0] ? kEnabled : kDisabled); }

bool PersistentLog::set_log_name(const char* name) {
  if (!name) name = "";
  // A refused name leaves the current file and state as they were.
  if (!acceptable(name)) return false;
  if (!*name) {
    close_log();
    path_[0] = 0;
    set_state(kDisabled);
    return true;
  }
  close_log();
  utils::snprintf(path_, sizeof path_, "%s/%s", kDirectory, name);
  // While starting, only the path changes; initComplete enables the log later. Lines still queued
  // go to the new file.
  if (state_ != kStarting) set_state(kEnabled);
  return true;
}

void PersistentLog::set_log_size(uint32_t bytes) {
  size_limit_ = bytes;
  // The size of the file as it is: a closed file is opened to learn it.
  bool was_open = fd_ >= 0;
  if (!was_open && path_[0] && !open_log()) return;
  // With 0 further bytes, this rolls the file over only if it already exceeds the new limit.
  rollover_check(0);
  if (!was_open) close_log();
}

void PersistentLog::set_flush_interval(int32_t ms) {
  stop_timer();
  interval_ = ms;
  // Written now because an interval of 0 arms no timer, which would leave these lines waiting.
  // While starting, write_queue leaves them queued.
  write_queue();
  start_timer();
}

void PersistentLog::flush_timer_expired() {
  // The timer fires once. Unless timer_ is cleared, start_timer takes it as still armed and does
  // nothing.
  timer_ = 0;
  timer_signal_ = nullptr;
  write_queue();
  start_timer();
}

void PersistentLog::write_queue() {
  if (queue_.empty() || state_ == kStarting) return;
  bool opened = fd_ < 0;
  // If the file cannot be opened, the queue is kept for the next flush.
  if (opened && !open_log()) return;
  for (const SyslogMessage& message : queue_) write_entry(message, false);
  queue_.clear();
  if (opened) close_log();
}

void PersistentLog::write_entry(const SyslogMessage& message, bool open_and_close) {
  if (open_and_close && !open_log()) return;
  size_t length = text_length(message);
  // Must precede the write, so that a line that would pass the limit starts the new file.
  rollover_check(uint32_t(length));
  ssize_t written = fd_ >= 0 ? ose::write(fd_, message.text, length) : -1;
  // Catches a failed write (-1) and a short one alike; the rest of a short line is not retried.
  if (written < ssize_t(length)) loadmod::genevent(&slmgr_persistent_file_write_error, path_, errno);
  if (open_and_close)
    close_log();
  else if (written > 0)
    size_ += uint32_t(written);
}

bool PersistentLog::open_log() {
  close_log();
  ose::mkdir(kDirectory);
  fd_ = ose::open(path_, ose::EFS_O_RDWR | ose::EFS_O_APPEND | ose::EFS_O_CREAT, 0644);
  if (fd_ < 0) {
    loadmod::genevent(&slmgr_persistent_file_open_error, path_, errno);
    return false;
  }
  // Appends go to the end; the size is where the end is.
  off_t end = ose::lseek(fd_, 0, SEEK_END);
  size_ = end > 0 ? uint32_t(end) : 0;
  return true;
}

void PersistentLog::close_log() {
  if (fd_ >= 0) ose::close(fd_);
  fd_ = -1;
}

void PersistentLog::rollover_check(uint32_t bytes) {
  // Added in 64 bits so that the sum cannot wrap. With a limit of 1000 and 900 bytes in the file,
  // a line of 100 still fits and one of 101 rolls over.
  if (uint64_t(size_) + bytes <= size_limit_) return;
  // Closed first, as an open descriptor would follow the renamed file. One old file is kept,
  // replacing the one before. The new file is left open, and the callers close it where needed.
  close_log();
  char old[sizeof path_ + 4];
  utils::snprintf(old, sizeof old, "%s.old", path_);
  ose::unlink(old);
  ose::rename(path_, old);
  open_log();
}

void PersistentLog::start_timer() {
  if (timer_ || interval_ == 0) return;
  ose::SIGNAL* sig = utils::kalloc(4, SL_FLUSH_TIMER);
  if (!sig) return;
  // Noted before the request, which takes the buffer over through `sig`; the handler recognises
  // the time-out by it.
  timer_signal_ = sig;
  timer_ = ose::request_tmo(ose::OSTIME(interval_), &sig);
}

void PersistentLog::stop_timer() {
  if (!timer_) return;
  // A time-out not yet sent hands its buffer back, and it must be freed here.
  ose::SIGNAL* unsent = ose::cancel_tmo(&timer_);
  if (unsent) ose::free_buf(&unsent);
  timer_ = 0;
  timer_signal_ = nullptr;
}

void PersistentLog::set_state(State state) {
  State old = state_;
  // Set before the queue is written, because write_queue does nothing while the state is
  // kStarting.
  state_ = state;
  if (old == kStarting && state == kEnabled) {
    std::erase_if(queue_, [this](const SyslogMessage& m) { return !check_filter_profile(m.mask); });
    write_queue();
  }
  if (old == kStarting && state == kDisabled) queue_.clear();
  if (state == kEnabled)
    start_timer();
  else
    stop_timer();
}

// ---------------------------------------------------------------------------
// The logger's handlers

int handle_sl_flush_timer_sig(ose::SIGNAL* sig, uint32_t) {
  // Only the time-out the log is waiting for: one that was on its way as
  // the timer was stopped is late, and another process's has no say.
  if (persistent_log && persistent_log->is_timer(sig)) persistent_log->flush_timer_expired();
  return 0;
}

int handle_sl_flush_log_sig(ose::SIGNAL*, uint32_t) {
  if (persistent_log) persistent_log->write_queue();
  return 0;
}

int handle_syslogger_set_flush_interval_sig(ose::SIGNAL* sig, uint32_t) {
  if (ose::sigsize(&sig) < kIntervalOffSeconds + 4) return 0;
  auto seconds = int32_t(ose::get32(sig, kIntervalOffSeconds));
  // The limit keeps the product below in range: 2147483 s is 2147483000 ms, while one second more
  // would pass 2147483647.
  if (seconds < 0 || seconds > kLongestIntervalSeconds) {
    utils::dbgprintf("sysLogger: flush interval %d refused\n", seconds);
    return 0;
  }
  if (persistent_log) persistent_log->set_flush_interval(seconds * 1000);
  return 0;
}

// ---------------------------------------------------------------------------
// The shell commands

namespace {

bool logger_found() {
  if (syslogger_pid && persistent_log) return true;
  utils::fdprintf(2, "Cannot locate sysLogger process\n");
  return false;
}

void send_to_logger(ose::SIGSELECT number, int32_t seconds) {
  ose::SIGNAL* sig = ose::alloc(kFlushRequestBytes, number);
  // Clears what follows the 4-byte signal number, so no stale bytes are sent.
  std::memset(reinterpret_cast<uint8_t*>(sig) + 4, 0, kFlushRequestBytes - 4);
  ose::put32(sig, kIntervalOffSeconds, uint32_t(seconds));
  ose::send(&sig, syslogger_pid);
}

}  // namespace

int syslog_flush_cmd(int, char**) {
  if (!logger_found()) return kCommandFailed;
  send_to_logger(SL_FLUSH_LOG, 0);
  return 0;
}

int syslog_flush_interval_cmd(int argc, char** argv) {
  if (!logger_found()) return kCommandFailed;
  int32_t n;
  if (argc > 1) {
    char* rest = nullptr;
    long seconds = std::strtol(argv[1], &rest, 10);
    // Refuses text without digits, trailing characters and values out of range; strtol's clamped
    // result for a huge number also lies above the limit.
    if (rest == argv[1] || *rest || seconds < 0 || seconds > kLongestIntervalSeconds) {
      utils::fdprintf(2, "Usage: syslog_flush_interval {interval_in_seconds}\n");
      return kCommandFailed;
    }
    // The requested value is printed, not read back, as the logger may not have handled the signal
    // yet.
    n = int32_t(seconds);
    send_to_logger(SL_SET_FLUSH_INTERVAL, n);
  } else {
    n = persistent_log->flush_interval() / 1000;
  }
  utils::fdprintf(1, "Current flush interval is %d second%s%s\n", n, n == 1 ? "" : "s",
                  n == 0 ? " (immediate writes)" : "");
  return 0;
}

namespace {
utils::KosCommand kSyslogFlush("syslog_flush", "syslog_flush", "Flush persistent syslog buffer", syslog_flush_cmd);
utils::KosCommand kSyslogFlushInterval("syslog_flush_interval", "syslog_flush_interval {interval_in_seconds}",
                                       "Set persistent syslog buffer flush interval", syslog_flush_interval_cmd);
}  // namespace

}  // namespace sysLogger
