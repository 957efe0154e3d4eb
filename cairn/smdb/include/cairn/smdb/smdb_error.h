// The texts of the management result codes, and the write lock-out that
// can refuse every configuration write of a load module.
//
// The codes themselves (cairn_err) are the management protocol's
// (embmgt/cairn_err.h): iterators leave them, owners answer with them, the
// front ends print these texts.
#pragma once

#include "cairn/embmgt/signals/cairn_err.h"

namespace cairn {

class mutex_recursive;

class smdb_error {
 public:
  static constexpr unsigned max_smdb_error_code = 50;

  // The text of `code`; invalid_code_str for a code beyond the table or one
  // without a text (7 to 31).
  static const char* text(cairn_err code);

  static const char* const invalid_code_str;
  static const char* const errorStrings_[max_smdb_error_code];
};

// Lock-out requests nest: `on` adds one, `off` takes one away but never
// below 0; the new count. While the count is above 0, iterator writes of a
// request with an environment fail with 43 "writes are disabled" (action
// tables excepted). Both run under cairn_global_mutex.
int setWriteLockout(bool on);
int getWriteLockout();

// The configuration database's recursive mutexes for its device and its
// persistence work.
extern mutex_recursive* cairn_cdb_device_mutex;
extern mutex_recursive* cairn_persistence_mutex;

}  // namespace cairn
