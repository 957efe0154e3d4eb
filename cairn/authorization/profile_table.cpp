// The checks of the stored rights before the broker changes them.

#include <string>

#include "cairn/authorization/aclview.h"
#include "cairn/broker/broker.h"
#include "cairn/broker/checks.h"
#include "cairn/smdb/smdb_row.h"
#include "cairn/types/rowquery.h"
#include "cairn/util/message.h"
#include "profile_iterator.h"
#include "profile_tables.h"

namespace cairn {
namespace {

enum : unsigned { kProfileName = 0, kTableName = 1, kAccess = 2, kQuery = 3, kQueryAccess = 4 };

constexpr char kSystemAdmin[] = "systemAdmin";
constexpr char kDefaultRow[] = "DEFAULT";
constexpr int kRefusal = 8;
constexpr int kWarning = 4;

const std::string& query_text(const smdb_row& r) {
  return r.haveField(kQuery) ? static_cast<const rowquery*>(r.value(kQuery))->text() : rowquery::nullquery.text();
}
std::string text_of(const smdb_row& r, unsigned fx) { return r.haveField(fx) ? r.toString(fx) : std::string(); }

// The broker re-derives the rights from the stored access lists at its
// start.
const bool acl_start_set = (
    aclview_initialize = [](smdb_iterator& view) { static_cast<aclview_iterator&>(view).initialize(); }, true);

}  // namespace

void profile_iterator::default_imp() {
  smdb_row& r = row();
  for (unsigned fx : {kAccess, kQueryAccess}) {
    if (r.haveField(fx)) continue;
    *static_cast<int32_t*>(r.value(fx)) = none;
    r.markField(fx);
  }
  if (!r.haveField(kQuery)) {
    *static_cast<rowquery*>(r.value(kQuery)) = rowquery::nullquery;
    r.markField(kQuery);
  }
}

cairn_err profile_iterator::notify_imp(op_t op) {
  switch (op) {
    case op_modify: return modify_imp_();
    case op_create: return create_imp_();
    case op_remove: return remove_imp_();
    default: return CAIRN_CMD_FAILED;
  }
}

cairn_err profile_iterator::create_imp_() {
  const smdb_row& r = row();
  if (text_of(r, kProfileName) == kSystemAdmin) {
    const bool fullDefault = text_of(r, kTableName) == kDefaultRow && r.haveField(kAccess) &&
                             *static_cast<const int32_t*>(r.value(kAccess)) == all && query_text(r).empty();
    return fullDefault ? CAIRN_SUCCESS : CAIRN_RESOURCE_IN_USE;
  }
  return queryChecks();
}

cairn_err profile_iterator::modify_imp_() {
  if (text_of(row(), kProfileName) == kSystemAdmin) return create_imp_();
  return row().haveField(kQuery) ? queryChecks() : CAIRN_SUCCESS;
}

cairn_err profile_iterator::remove_imp_() {
  return text_of(row(), kProfileName) == kSystemAdmin ? CAIRN_RESOURCE_IN_USE : CAIRN_SUCCESS;
}

cairn_err profile_iterator::queryChecks() {
  const smdb_row& r = row();
  const std::string& query = query_text(r);
  if (query.empty()) return CAIRN_SUCCESS;
  const std::string table = text_of(r, kTableName);
  if (table == kDefaultRow) {
    message::log(kRefusal, "Cannot define row access for the DEFAULT entry");
    return CAIRN_CMD_FAILED;
  }
  rowquery parsed(query);
  if (!parsed.parse(broker_table(table.c_str())))
    message::log(kWarning,
                 "Invalid query:" + query + " for profilename:" + text_of(r, kProfileName) + " tablename:" + table);
  return CAIRN_SUCCESS;
}

}  // namespace cairn
