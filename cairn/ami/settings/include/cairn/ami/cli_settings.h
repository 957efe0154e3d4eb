// The CLI settings tables: "amicfg", a window on the live settings of the
// session that asks (page length, automatic log-out, echo, prompt, line
// width, history length, the level of the events shown), found through the
// calling process's variable "AMI_POINTER"; the stored defaults
// "amicfgdefault" that every new session applies; and their views.
//
// Linking the library installs the session's reading of the defaults
// (ami::readCliDefaults).
#pragma once

#include "cairn/smdb/smdb_iterator.h"

namespace cairn {

class ami;
class smdb_row;

class amicfg_iterator final : public smdb_iterator {
 public:
  explicit amicfg_iterator(cairn_env* env);

  // The session's settings, each present; an empty row in a process
  // without a session. 0.
  cairn_err get_imp() override;
  // Applies the fields present, in the order prompt, line width, log-out,
  // its message, rows, echo, history, event level, each at once: 35 on
  // lineWrap outside 79..135, the fields before it applied. Nothing in a
  // process without a session. 0 otherwise.
  cairn_err modify_imp() override;
};

// Applies a row of "amicfgdefault" (read before) to `session`: log-out and
// its message, rows, echo, prompt, history, the process's audit of CLI
// changes, and the event level none. 0.
cairn_err setDefault_imp(ami& session, const smdb_row& defaults);

smdb_iterator* makeAmicfgIterator(cairn_env* env);

}  // namespace cairn
