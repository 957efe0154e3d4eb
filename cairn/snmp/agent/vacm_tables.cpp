// The view-based access control tables' hooks.

#include "cairn/snmp/agent/vacm_tables.h"

#include <cstring>
#include <new>
#include <string>

#include "cairn/util/message.h"
#include "row_fields.h"
#include "snmp_agent_tables.h"

namespace cairn {

const char defaultViewName[] = "internet";
const char defaultReadonlyViewName[] = "internetreadonly";

namespace {

// Each table's fields.
constexpr unsigned kGroupStorage = 3;
constexpr unsigned kAccessPrefix = 1, kAccessMatch = 4, kAccessStorage = 8;
constexpr unsigned kViewName = 0, kViewType = 3, kViewStorage = 4;
constexpr unsigned kViewSpinLock = 0;
constexpr unsigned kContextName = 0;
constexpr uint32_t kExactMatch = 1, kIncluded = 1, kFirstSpinLock = 1;

bool is_default_view(const std::string& name) { return name == defaultViewName || name == defaultReadonlyViewName; }

cairn_err refuse(smdb_iterator& it, unsigned fx) {
  it.setInvalidField(fx);
  return CAIRN_INVALID_FIELD;
}

// Whether the row of a built-in view may be written: a modify and a remove
// never, a create while fewer than the default configuration's rows are
// stored.
bool default_view_change_refused(smdb_iterator::op_t op) {
  if (op != smdb_iterator::op_create) return true;
  const auto of_default_view = [](const smdb_row& r) {
    return r.haveField(kViewName) && is_default_view(field<std::string>(r, kViewName));
  };
  const unsigned limit = vacmViewTreeFamily_iterator::kDefaultViewRows - 1;
  return count_stored_rows(smdb_table__vacmViewTreeFamily, limit, of_default_view) > limit;
}

}  // namespace

cairn_err vacm_iterator::create_imp() {
  if (cairn_err r = notify_imp(op_create)) return r;
  return sig_iterator::create_imp();
}

cairn_err vacm_iterator::modify_imp() {
  if (cairn_err r = notify_imp(op_modify)) return r;
  return sig_iterator::modify_imp();
}

cairn_err vacm_iterator::remove_imp() {
  if (cairn_err r = notify_imp(op_remove)) return r;
  return sig_iterator::remove_imp();
}

void vacmSecurityToGroup_iterator::default_imp() {
  vacm_iterator::default_imp();
  default_permanent(row(), kGroupStorage);
}

cairn_err vacmSecurityToGroup_iterator::notify_imp(op_t) {
  return refuses_storage(*this, kGroupStorage) ? CAIRN_INVALID_FIELD : CAIRN_SUCCESS;
}

void vacmAccess_iterator::default_imp() {
  vacm_iterator::default_imp();
  if (!row().haveField(kAccessPrefix)) put(row(), kAccessPrefix, std::string());
  if (!row().haveField(kAccessMatch)) put(row(), kAccessMatch, kExactMatch);
  default_permanent(row(), kAccessStorage);
}

cairn_err vacmAccess_iterator::notify_imp(op_t) {
  if (refuses_storage(*this, kAccessStorage)) return CAIRN_INVALID_FIELD;
  if (row().haveField(kAccessPrefix) && !field<std::string>(row(), kAccessPrefix).empty())
    return refuse(*this, kAccessPrefix);
  uint32_t match = 0;
  if (given(row(), kAccessMatch, match) && match != kExactMatch) return refuse(*this, kAccessMatch);
  return CAIRN_SUCCESS;
}

void vacmViewTreeFamily_iterator::default_imp() {
  vacm_iterator::default_imp();
  if (!row().haveField(kViewType)) put(row(), kViewType, kIncluded);
  default_permanent(row(), kViewStorage);
}

cairn_err vacmViewTreeFamily_iterator::notify_imp(op_t op) {
  if (refuses_storage(*this, kViewStorage)) return CAIRN_INVALID_FIELD;
  if (!row().haveField(kViewName)) return CAIRN_SUCCESS;
  const std::string& view = field<std::string>(row(), kViewName);
  if (!is_default_view(view) || !default_view_change_refused(op)) return CAIRN_SUCCESS;
  message_fmt(3, view.c_str(), "%s", "is a default setting - can not create, modify or remove");
  return refuse(*this, kViewName);
}

void vacmMIBViews_iterator::default_imp() {
  vacm_iterator::default_imp();
  if (!row().haveField(kViewSpinLock)) put(row(), kViewSpinLock, kFirstSpinLock);
}

cairn_err vacmMIBViews_iterator::notify_imp(op_t op) {
  return op == op_modify ? spin_lock_change(*this, kViewSpinLock) : CAIRN_SUCCESS;
}

void vacmContext_CDB_iterator::default_imp() {
  vacm_iterator::default_imp();
  put(row(), kContextName, std::string());
}

cairn_err vacmContext_CDB_iterator::notify_imp(op_t) {
  const bool named = row().haveField(kContextName) && !field<std::string>(row(), kContextName).empty();
  return named ? CAIRN_CMD_FAILED : CAIRN_SUCCESS;
}

smdb_iterator* makeVacmSecurityToGroupIterator(cairn_env* env) {
  return new (std::nothrow) vacmSecurityToGroup_iterator(smdb_table__vacmSecurityToGroup, env);
}
smdb_iterator* makeVacmAccessIterator(cairn_env* env) {
  return new (std::nothrow) vacmAccess_iterator(smdb_table__vacmAccess, env);
}
smdb_iterator* makeVacmViewTreeFamilyIterator(cairn_env* env) {
  return new (std::nothrow) vacmViewTreeFamily_iterator(smdb_table__vacmViewTreeFamily, env);
}
smdb_iterator* makeVacmMibViewsIterator(cairn_env* env) {
  return new (std::nothrow) vacmMIBViews_iterator(smdb_table__vacmMIBViews, env);
}
smdb_iterator* makeVacmContextCdbIterator(cairn_env* env) {
  return new (std::nothrow) vacmContext_CDB_iterator(smdb_table__vacmContext_CDB, env);
}

}  // namespace cairn
