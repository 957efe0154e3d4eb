// The trap destinations (schema/trap.ktc `notifications`): where the
// operator's traps go, one row a destination. Notifications are sent from
// the agent's target tables, not from these rows: the owner hook keeps the
// two in step before the broker stores a change.
//
//   every destination  one snmpTargetAddr row named after its index, its
//                      address the destination's 4 octets and port (high
//                      octet first)
//   same parameters    one snmpTargetParams row shared by every destination
//                      sending with one model, level and user ("p<n>" when
//                      made here)
//   every destination  the tag of the first snmpNotify row of type trap
//                      ("n<n>" when made here)
//
// At most 15 destinations; the stored ones replayed at start are taken
// whatever their number, and their target rows kept.
#pragma once

#include <cstdint>
#include <string>

#include "cairn/broker/sig_iterator.h"

namespace cairn {

class notifications_iterator final : public sig_iterator {
 public:
  using sig_iterator::sig_iterator;
  cairn_err notify_imp(op_t op) override;

  static constexpr unsigned MaximumNumberOfDestinations = 15;

  // The message and security models and the security level a destination
  // sends with (snmpTargetParams' values).
  struct Parameters {
    uint32_t mpModel = 0, securityModel = 0, securityLevel = 0;
  };

 private:
  cairn_err create_action();
  cairn_err modify_action();
  cairn_err remove_action();

  // The parameters of `user` at `version`; false when no such community
  // (SNMPv1, SNMPv2c) or saved USM user (SNMPv3) exists.
  bool get_parameters(const std::string& user, uint32_t version, Parameters& out) const;
  // The target row's params: the first parameters row with the same values
  // and user, else a new one.
  cairn_err initialize_params(smdb_iterator& target, const std::string& user, uint32_t version);
  // The target row's tag list: the first trap notify row's tag, else a new
  // row's.
  cairn_err initialize_taglist(smdb_iterator& target);
  // Every snmpTargetParams row that no snmpTargetAddr row names is removed.
  void remove_orphan_params();

  // The result of a refused write of `other`, with its message.
  cairn_err refused(const smdb_iterator& other, unsigned message);
};

}  // namespace cairn
