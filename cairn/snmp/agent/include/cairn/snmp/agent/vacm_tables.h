// The view-based access control tables of RFC 3415 (schema/vacm.ktc). The
// broker keeps their rows and the agent registers as no owner: each
// iterator runs its own change hook before it sends a create, modify or
// remove (the agent's SNMP sets and its own writes), and a refusal stops
// the write there.
//
//   vacmSecurityToGroup   security names to groups
//   vacmAccess            a group's views; the default (empty) context
//                         only, matched exactly
//   vacmViewTreeFamily    the views' subtrees; the built-in views
//                         "internet" and "internetreadonly" cannot change
//   vacmMIBViews          the views' spin lock
//   vacmContext_CDB       the contexts: the empty one only
//
// Every row is permanent: a create without a storage type stores 4, any
// other given is refused with 35 on the field.
#pragma once

#include <cstdint>

#include "cairn/broker/sig_iterator.h"

namespace cairn {

// The built-in views, created with the system's default configuration.
extern const char defaultViewName[];          // "internet"
extern const char defaultReadonlyViewName[];  // "internetreadonly"

// A VACM table's iterator: its change hook, then the broker.
class vacm_iterator : public sig_iterator {
 public:
  using sig_iterator::sig_iterator;
  cairn_err create_imp() override;
  cairn_err modify_imp() override;
  cairn_err remove_imp() override;
};

// A group's row: permanent.
class vacmSecurityToGroup_iterator final : public vacm_iterator {
 public:
  using vacm_iterator::vacm_iterator;
  void default_imp() override;
  cairn_err notify_imp(op_t op) override;
};

// A create gets the empty context prefix and exact matching; a change
// giving another storage type, a non-empty prefix or prefix matching is
// refused with 35 on that field (in that order).
class vacmAccess_iterator final : public vacm_iterator {
 public:
  using vacm_iterator::vacm_iterator;
  void default_imp() override;
  cairn_err notify_imp(op_t op) override;
};

// A create gets an included view. A modify or remove of a built-in view's
// row, or a create of one while seven are stored, is refused with 35 on
// viewname and logs "<view>: is a default setting - can not create, modify
// or remove"; other views' rows are not limited.
class vacmViewTreeFamily_iterator final : public vacm_iterator {
 public:
  using vacm_iterator::vacm_iterator;
  void default_imp() override;
  cairn_err notify_imp(op_t op) override;

  // The built-in views' rows that the default configuration creates.
  static constexpr unsigned kDefaultViewRows = 7;
};

// A create gets the spin lock 1. A modify is a test and increment of
// RFC 3415's vacmViewSpinLock: giving the stored value stores it plus one
// (0 after 2147483647), any other value is refused with 35.
class vacmMIBViews_iterator final : public vacm_iterator {
 public:
  using vacm_iterator::vacm_iterator;
  void default_imp() override;
  cairn_err notify_imp(op_t op) override;
};

// A create stores the empty name whatever it gave; a change of a row with
// another name is refused with 36.
class vacmContext_CDB_iterator final : public vacm_iterator {
 public:
  using vacm_iterator::vacm_iterator;
  void default_imp() override;
  cairn_err notify_imp(op_t op) override;
};

}  // namespace cairn
