// The management-target and notification tables of RFC 3413
// (schema/snmpTarget.ktc), owned by the agent process: the broker keeps the
// rows and asks these hooks before it stores a change.
//
//   snmpTargetAddr  the target addresses: UDP only, at most 20 counted
//                   before a create
//   snmpTargetParams, snmpNotify, snmpNotifyFilterProfile, snmpNotifyFilter
//                   the parameter sets, notification entries, filter
//                   profiles and filters
//   snmpTargetObjects_persistent
//                   stored: the target MIB's spin lock
//   snmpTargetObjects
//                   the spin lock over it (test and increment) and the
//                   engine's unavailable and unknown context counters
//
// Every row is permanent: a create without a storage type stores 4, and
// any other storage type given is refused with 35 on the field.
#pragma once

#include <cstdint>

#include "cairn/broker/sig_iterator.h"
#include "cairn/smdb/smdb_iterator.h"
#include "cairn/types/oid.h"

namespace cairn {

// snmpUDPDomain, 1.3.6.1.6.1.1: the one transport domain of the targets.
extern const Oid snmpUDPDomainOid;

// A stored table of permanent rows whose hook checks nothing else.
class permanent_rows_iterator : public sig_iterator {
 public:
  permanent_rows_iterator(smdb_table& table, cairn_env* env, unsigned storageField)
      : sig_iterator(table, env), storageField_(storageField) {}
  void default_imp() override;
  cairn_err notify_imp(op_t op) override;

 private:
  const unsigned storageField_;
};

// A create without a domain gets snmpUDPDomain. A change giving another
// domain is refused with 35 on tdomain; a create while more than
// MaximumNumberOfTargets rows are stored with 41, nothing stored (so the
// table holds at most 21: the row being created is not yet counted).
class snmpTargetAddr_iterator final : public permanent_rows_iterator {
 public:
  snmpTargetAddr_iterator(smdb_table& table, cairn_env* env);
  void default_imp() override;
  cairn_err notify_imp(op_t op) override;

  static constexpr unsigned MaximumNumberOfTargets = 20;
};

// Takes a modify and a create; a remove is refused (36): the lock's row
// stays.
class snmpTargetObjects_persistent_iterator final : public sig_iterator {
 public:
  using sig_iterator::sig_iterator;
  cairn_err notify_imp(op_t op) override;
};

// Reads the stored spin lock and the engine's counters 11 (unavailable)
// and 10 (unknown contexts); 0 even when the stored row cannot be read.
// A modify giving the stored spin lock stores it plus one (0 after
// 2147483647) and answers what the broker answered; any other value is
// refused with 35, nothing stored.
class snmpTargetObjects_iterator final : public smdb_iterator {
 public:
  using smdb_iterator::smdb_iterator;
  cairn_err get_imp() override;
  cairn_err next_imp() override;
  cairn_err modify_imp() override;
};

}  // namespace cairn
