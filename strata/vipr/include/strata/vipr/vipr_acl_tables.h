// The owners of the seven tables of the access-list document ("acl.ktc"):
// the lists, their rules and bindings, and the status of each. Each serves
// its rows from the access lists of the IP layer it belongs to (an
// interface is named by its lower layer's index); an owner whose layer has
// no access lists answers every request 37. A change that needs the agent
// keeps its request (result 3) until the layer's download ends.
#pragma once

#include <cstdint>
#include <memory>

#include "cairn/embmgt/em_table.h"
#include "strata/vipr/vipr_share.h"

namespace strata {

class AclTblImpl;

// The messages of the tables, by their number in the document.
struct AclRuleMsg {
  static constexpr uint8_t TOO_MANY_ACL_RULES = 1, PROTO_NO_MODIFY = 2, DOWNLOAD_IN_PROGRESS = 3, HAL_FAILURE = 4,
                           RULE_MASKED = 5, RULE_MASKS = 6, INVALID_NEXT_HOP_INVALID_ADDRESS = 7,
                           INVALID_NEXT_HOP_DOES_NOT_APPLY = 8;
};
struct AclListMsg {
  static constexpr uint8_t TOO_MANY_ACLS = 1, DOWNLOAD_IN_PROGRESS = 2, HAL_FAILURE = 3;
};
struct AclBindingMsg {
  static constexpr uint8_t ERR_ACL_SET = 1, ERR_ACL_MGMT = 2, ERR_BAD_INTF = 3, ERR_ACL_NO_IF = 4,
                           DOWNLOAD_IN_PROGRESS = 5, HAL_FAILURE = 6;
};
// The longest description a list or a rule takes.
inline constexpr size_t kAclDescrLimit = 64;

// A codec bound to the IP layer it belongs to.
template <class Codec>
class AclTable : public Codec {
 public:
  AclTable(Vipr& layer, cairn::em_RegType_t type, uint32_t subRealm);

  // Takes over the request being served (none outside one): the agent
  // neither answers nor frees it.
  ose::SIGNAL* takeRequest() {
    ose::SIGNAL* request = this->currentRequest_;
    this->currentRequest_ = nullptr;
    return request;
  }
  // Whether the request being served replays a stored row.
  bool replayed() const;
  // The signal number of the request being served (0 outside one).
  ose::SIGSELECT operation() const;

 protected:
  // The layer's access lists: none when the layer has none.
  AclTblImpl* lists() const;

  // The agent's default answers of what the table does not serve.
  // NOLINTBEGIN(bugprone-parent-virtual-call)
  cairn::cairn_err get_imp() override { return cairn::em_Table::get_imp(); }
  cairn::cairn_err next_imp() override { return cairn::em_Table::next_imp(); }
  cairn::cairn_err create_imp() override { return cairn::em_Table::create_imp(); }
  cairn::cairn_err modify_imp() override { return cairn::em_Table::modify_imp(); }
  cairn::cairn_err remove_imp() override { return cairn::em_Table::remove_imp(); }
  // NOLINTEND(bugprone-parent-virtual-call)

  Vipr& layer_;
};

class ip_acl_rule_cfgTable : public AclTable<ip_acl_rule_cfgBaseTable> {
 public:
  using AclTable::AclTable;

 protected:
  cairn::cairn_err create_imp() override;
  cairn::cairn_err modify_imp() override;
  cairn::cairn_err remove_imp() override;
};

class ip_acl_rule_statusTable : public AclTable<ip_acl_rule_statusBaseTable> {
 public:
  using AclTable::AclTable;

 protected:
  cairn::cairn_err get_imp() override;
  cairn::cairn_err next_imp() override;
};

class ip_acl_cfgTable : public AclTable<ip_acl_cfgBaseTable> {
 public:
  using AclTable::AclTable;

 protected:
  cairn::cairn_err create_imp() override;
  cairn::cairn_err modify_imp() override;
  cairn::cairn_err remove_imp() override;
};

class ip_acl_statusTable : public AclTable<ip_acl_statusBaseTable> {
 public:
  using AclTable::AclTable;

 protected:
  cairn::cairn_err get_imp() override;
  cairn::cairn_err next_imp() override;
};

class ip_if_acl_cfgTable : public AclTable<ip_if_acl_cfgBaseTable> {
 public:
  using AclTable::AclTable;

 protected:
  cairn::cairn_err create_imp() override;
  cairn::cairn_err modify_imp() override;
  cairn::cairn_err remove_imp() override;
};

class ip_if_acl_statusTable : public AclTable<ip_if_acl_statusBaseTable> {
 public:
  using AclTable::AclTable;

 protected:
  cairn::cairn_err get_imp() override;
  cairn::cairn_err next_imp() override;
};

class ip_if_acl_rule_statusTable : public AclTable<ip_if_acl_rule_statusBaseTable> {
 public:
  using AclTable::AclTable;

 protected:
  cairn::cairn_err get_imp() override;
  cairn::cairn_err next_imp() override;
};

// The owner of `which` (one of the seven access-list tables) for `layer`;
// none for another table.
std::unique_ptr<cairn::em_Table> makeAclTable(Vipr& layer, ShareTable which, cairn::em_RegType_t type,
                                              uint32_t subRealm);

}  // namespace strata
