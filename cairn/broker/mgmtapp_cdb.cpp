// The management applications' copies of the persistent-table classes and
// of the configuration commands: the row operations go to the broker, the
// broker's own operations refuse.

#include <string>

#include "cairn/broker/events/broker_events.h"
#include "cairn/broker/cdb_iterators.h"
#include "cairn/broker/sig_iterator.h"
#include "cairn/smdb/smdb_row.h"
#include "cairn/smdb/smdb_table.h"

namespace cairn {
namespace {

constexpr char kCopyOf[] = "Management applications copy of ";

// An operation that only the broker performs was called: the event, and
// 36 "command failed".
cairn_err refuse(const char* what, const char* detail) {
  loadmod::genevent(&cairn_evt_unexpected_err, what, detail);
  return CAIRN_CMD_FAILED;
}

}  // namespace

// Nothing is stored here: the table is no store's.
smdb_cdb_table::smdb_cdb_table(smdb_table& table, smdb_cdb*, const alt_key_tables* altKeys, factory makeIterator)
    : table_(table), store_(nullptr), altKeys_(altKeys), factory_(makeIterator) {}

smdb_cdb_table::~smdb_cdb_table() = default;

smdb_cdb_iterator::smdb_cdb_iterator(smdb_table& table, cairn_env* env, smdb_cdb_table* rows)
    : smdb_iterator(table, env), rows_(rows) {}

smdb_cdb_iterator::~smdb_cdb_iterator() = default;

namespace {

// The operation on a request iterator of the same table and environment,
// over a copy of the row; the row takes the answer's fields on success.
cairn_err forward(smdb_iterator& it, cairn_err (sig_iterator::*op)()) {
  sig_iterator request(it.table(), it.env());
  request.row() = it.row();
  const cairn_err result = (request.*op)();
  if (result == CAIRN_SUCCESS) it.row() = request.row();
  it.setMessageText(request.message());
  return result;
}

}  // namespace

cairn_err smdb_cdb_iterator::get_imp() { return forward(*this, &sig_iterator::get_imp); }

cairn_err smdb_cdb_iterator::next_imp() {
  return nKeys() ? forward(*this, &sig_iterator::next_imp) : smdb_iterator::next_imp();
}

cairn_err smdb_cdb_iterator::nextseq_imp() { return next_imp(); }
cairn_err smdb_cdb_iterator::create_imp() { return forward(*this, &sig_iterator::create_imp); }
cairn_err smdb_cdb_iterator::modify_imp() { return forward(*this, &sig_iterator::modify_imp); }
cairn_err smdb_cdb_iterator::remove_imp() { return forward(*this, &sig_iterator::remove_imp); }

cairn_err smdb_cdb_iterator::replay() {
  while (next()) forward(*this, &sig_iterator::modify_imp);
  return result();
}

cairn_err smdb_cdb_iterator::notify_imp(op_t) {
  return refuse("Management applications copy of smdb_cdb_iterator::notify_imp() got called for table",
                table().getDisplayName());
}

cairn_err smdb_cdb_iterator::upgrade_imp(op_t, uint32_t) {
  return refuse("Management applications copy of smdb_cdb_iterator::upgrade_imp() got called for table",
                table().getDisplayName());
}

// The same event as the upgrade's.
cairn_err smdb_cdb_iterator::downgrade_imp(op_t op, uint32_t version) {
  return smdb_cdb_iterator::upgrade_imp(op, version);
}

void smdb_cdb_iterator::copyKeyFields(const smdb_row&) {
  refuse("Management applications copy of smdb_cdb_iterator::copyKeyFields() got called for table",
         table().getDisplayName());
}

cairn_err sigcdb_iterator::notify_imp(op_t) { return CAIRN_SUCCESS; }
bool sigcdb_iterator::extern_imp(bool&) { return true; }
cairn_err sigcdb_iterator::upgrade_imp(op_t, uint32_t) { return CAIRN_SUCCESS; }
cairn_err sigcdb_iterator::downgrade_imp(op_t, uint32_t) { return CAIRN_SUCCESS; }

cairn_err cdb_save_cmd_iterator::create_imp() {
  return refuse(kCopyOf, "cdb_save_cmd_iterator::create_imp() got called");
}

cairn_err cdb_remove_cmd_iterator::create_imp() {
  return refuse(kCopyOf, "cdb_remove_cmd_iterator::create_imp() got called");
}

cairn_err cdbjournal_iterator::notify_imp(op_t) {
  return refuse(kCopyOf, "cdbjournal_iterator::notify_imp() got called");
}

// The event formats two texts; this operation has one.
cairn_err cdbjournal_dyn_iterator::get_imp() {
  return refuse("Management applications copy of cdbjournal_dyn_iterator::get_imp() got called", "");
}

}  // namespace cairn
