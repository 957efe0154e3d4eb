// Result texts and the write lock-out.

#include "cairn/smdb/smdb_error.h"

#include "cairn/platform/ppc/mutex.h"

namespace cairn {

const char* const smdb_error::invalid_code_str = "invalid smdb_error code";

const char* const smdb_error::errorStrings_[max_smdb_error_code] = {
    "success",
    "confirmation needed",
    "pushing message",
    "Pending Response",
    "Application will send messages",
    "Application will send messages, followed by a response",
    "Application is busy, try again",
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr,  // 7..16
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr,  // 17..26
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr,  // 27..31
    "invalid signal version",
    "table doesn't exist",
    "invalid table version",
    "invalid field",
    "command failed",
    "entry doesn't exist",
    "duplicate entry",
    "entries matching query don't exist",
    "not authorized for that command",
    "resource limit exceeded",
    "resource in use",
    "writes are disabled",
    "application not responding",
    "application not initialized",
    "Error, but continue processing query",
    "Control C Pressed",
    "application is currently unavailable",
    "CAIRN Broker exited",
};

const char* smdb_error::text(cairn_err code) {
  if (code >= max_smdb_error_code || !errorStrings_[code]) return invalid_code_str;
  return errorStrings_[code];
}

namespace {

int writeLockoutCount = 0;

mutex_recursive cdb_device_mutex;
mutex_recursive persistence_mutex;

}  // namespace

mutex_recursive* cairn_cdb_device_mutex = &cdb_device_mutex;
mutex_recursive* cairn_persistence_mutex = &persistence_mutex;

int setWriteLockout(bool on) {
  cairn_global_mutex->lock();
  if (on)
    ++writeLockoutCount;
  else if (writeLockoutCount > 0)
    --writeLockoutCount;
  const int count = writeLockoutCount;
  cairn_global_mutex->unlock();
  return count;
}

int getWriteLockout() {
  cairn_global_mutex->lock();
  const int count = writeLockoutCount;
  cairn_global_mutex->unlock();
  return count;
}

}  // namespace cairn
