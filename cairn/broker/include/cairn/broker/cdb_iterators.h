// The classes of persistent tables and of the configuration commands, as the
// schema units of the broker's tables name them in every build.
//
// In the broker they hold and serve the stored rows. In a management
// application (the build of cairn_broker_mgmtapp) they hold nothing: the
// row operations of a persistent table are forwarded to the broker through
// a request iterator, and the operations that only the broker performs
// refuse with 36 "command failed" and the event 0x38000C.
#pragma once

#include "cairn/cdb/save_commands.h"
#include "cairn/cdb/smdb_cdb_iterator.h"
#include "cairn/smdb/smdb_iterator.h"

namespace cairn {

// The broker's iterator of the persistent tables of owners.
class sigcdb_iterator : public smdb_cdb_iterator {
 public:
  using smdb_cdb_iterator::smdb_cdb_iterator;
  // Asks the owners whose registration matches the row to accept the change
  // `op` held in the row, and on success tells the observers. The owners'
  // answers decide: the first one's code, unless it is 0 and a later one
  // differs; when they disagree, owners that accepted a create or a remove
  // are told to undo it. An owner's answer may adjust the row that is then
  // stored. A create that an owner has already (38) and a remove of a row it
  // has not (37) count as accepted. Without an owner: 0, or 48 with the
  // owner-required message for a table that needs one. 41 when no notice
  // can be built.
  cairn_err notify_imp(op_t op) override;
  // Asks the owners to externalize the row for the running configuration;
  // their row replaces the values. True when they answered 0 (the code is
  // the iterator's result).
  bool extern_imp(bool& flag) override;
  // Rows of owners are upgraded by their owners: 46.
  cairn_err upgrade_imp(op_t op, uint32_t version) override;
  cairn_err downgrade_imp(op_t op, uint32_t version) override;
};

}  // namespace cairn
