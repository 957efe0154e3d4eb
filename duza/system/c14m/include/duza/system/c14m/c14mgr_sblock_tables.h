// The policy memory's tables (the "Policy-Memory" document), owned by the
// policy-memory component SBlockTable (c14mgr_sblock.h) of C14M; every
// operation not given here answers 36.
#pragma once

#include "policyMemory_schema.h"

namespace duza::c14m {

// The card's shared ratio (0.0 to 1.0; NaN and the infinities 35): one row,
// accepted once (a second create 38); it is never removed (42). The pool is
// split by the ratio held at state 4.
class PolicyMemoryResourceConfigTable : public PolicyMemoryResourceConfigBaseTable {
 public:
  using PolicyMemoryResourceConfigBaseTable::PolicyMemoryResourceConfigBaseTable;

 protected:
  cairn::cairn_err create_imp() override;
  cairn::cairn_err modify_imp() override { return apply(); }
  cairn::cairn_err remove_imp() override { return cairn::CAIRN_RESOURCE_IN_USE; }

 private:
  cairn::cairn_err apply();
};

// The pool's pages: the slice's one row.
class PolicyMemoryResourceStatisticsTable : public PolicyMemoryResourceStatisticsBaseTable {
 public:
  using PolicyMemoryResourceStatisticsBaseTable::PolicyMemoryResourceStatisticsBaseTable;

 protected:
  cairn::cairn_err get_imp() override;
  cairn::cairn_err next_imp() override;

 private:
  void fill();
};

// A vSwitch's most pages (1 to 64): a row makes it the vSwitch's limit from
// the next allocation on, in place of the one its guaranteed minimum
// derives; a second create 38; a remove takes the row from the saved
// configuration only.
class PolicyMemorySubResourceConfigTable : public PolicyMemorySubResourceConfigBaseTable {
 public:
  using PolicyMemorySubResourceConfigBaseTable::PolicyMemorySubResourceConfigBaseTable;

 protected:
  cairn::cairn_err create_imp() override;
  cairn::cairn_err modify_imp() override;
  cairn::cairn_err remove_imp() override;

 private:
  cairn::cairn_err apply();
};

// The pages of a vSwitch's block: a get only for a vSwitch the roster layer
// created on the slice, a next for any.
class PolicyMemorySubResourceStatisticsTable : public PolicyMemorySubResourceStatisticsBaseTable {
 public:
  using PolicyMemorySubResourceStatisticsBaseTable::PolicyMemorySubResourceStatisticsBaseTable;

 protected:
  cairn::cairn_err get_imp() override;
  cairn::cairn_err next_imp() override;

 private:
  void fill();
};

}  // namespace duza::c14m
