// The broker's iterator of the stored rights "profile": the checks of a
// row before the store changes it.
#pragma once

#include "profile_cdb.h"

namespace cairn {

class profile_iterator final : public profile_base_iterator {
 public:
  using profile_base_iterator::profile_base_iterator;

  // Absent fields of a row being created: access none, the empty query,
  // query access none.
  void default_imp() override;
  // create_imp_, modify_imp_ or remove_imp_ for the operation; 36 for
  // another one.
  cairn_err notify_imp(op_t op) override;

 private:
  // "systemAdmin" keeps only (systemAdmin, "DEFAULT", all, no query): 42
  // for any other row of it. A DEFAULT row with a query: 36. A query that
  // does not parse over its table is accepted with a warning.
  cairn_err create_imp_();
  // The same for "systemAdmin"; for another profile the query checks when
  // the row carries one.
  cairn_err modify_imp_();
  // 42 for "systemAdmin".
  cairn_err remove_imp_();
  // The DEFAULT and query checks of a row of another profile.
  cairn_err queryChecks();
};

}  // namespace cairn
