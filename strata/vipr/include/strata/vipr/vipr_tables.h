// The IP layer's table objects (the document "ip.ktc"): each hand-written
// class derives from its generated codec class and holds its IP layer,
// whose operations do the work. The operations a table does not serve yet
// keep the agent's answer (the fields cleared, 36 "command failed").
#pragma once

#include "ip_schema.h"

namespace strata {

class Vipr;

// A codec bound to the IP layer, with the agent's default operations.
template <class Codec>
class ViprTable : public Codec {
 public:
  ViprTable(Vipr& layer, cairn::em_Lib* agent, cairn::em_RegType_t type, uint32_t subRealm)
      : Codec(agent, type, subRealm), layer_(layer) {}

  // Takes over the request being served: the agent neither answers nor
  // frees it; the IP layer answers it later.
  ose::SIGNAL* takeRequest() {
    ose::SIGNAL* request = this->currentRequest_;
    this->currentRequest_ = nullptr;
    return request;
  }
  ose::SIGNAL* request() const { return this->currentRequest_; }

 protected:
  // The codec makes the operations it serves pure; the agent's own default
  // is the answer until the layer serves them.
  // NOLINTBEGIN(bugprone-parent-virtual-call)
  cairn::cairn_err get_imp() override { return cairn::em_Table::get_imp(); }
  cairn::cairn_err next_imp() override { return cairn::em_Table::next_imp(); }
  cairn::cairn_err create_imp() override { return cairn::em_Table::create_imp(); }
  cairn::cairn_err modify_imp() override { return cairn::em_Table::modify_imp(); }
  cairn::cairn_err remove_imp() override { return cairn::em_Table::remove_imp(); }
  // NOLINTEND(bugprone-parent-virtual-call)

  Vipr& layer_;
};

// A table whose request the IP layer may keep while an interface is
// stacked for it.
class ViprPendingTable {
 public:
  virtual cairn::em_Table& table() = 0;
  virtual ose::SIGNAL* peekRequest() const = 0;
  virtual ose::SIGNAL* takeRequest() = 0;
  // Message numbers of the questions and refusals that both tables carry.
  virtual uint8_t messageOf(int which) const = 0;
  enum Message { kMgmtOnlyMgmt, kOwnVRouter, kConfirmCreate, kLowerFirst };

 protected:
  ~ViprPendingTable() = default;
};

template <class Codec>
class ViprPendingTableOf : public ViprTable<Codec>, public ViprPendingTable {
 public:
  using ViprTable<Codec>::ViprTable;
  cairn::em_Table& table() override { return *this; }
  ose::SIGNAL* peekRequest() const override { return this->request(); }
  ose::SIGNAL* takeRequest() override { return ViprTable<Codec>::takeRequest(); }
};

// The IP configuration and status. The counter reads wait for the agent's
// statistics (result 3) and are answered when they come.
class ipCfgTable : public ViprTable<ipCfgBaseTable> {
 public:
  using ViprTable::ViprTable;

 protected:
  cairn::cairn_err create_imp() override;
  cairn::cairn_err modify_imp() override;
};
class ipStatusTable : public ViprTable<ipStatusBaseTable> {
 public:
  using ViprTable::ViprTable;

 protected:
  cairn::cairn_err get_imp() override;
};
class ipCtrsTable : public ViprTable<ipCtrsBaseTable> {
 public:
  using ViprTable::ViprTable;

 protected:
  cairn::cairn_err get_imp() override;
};
class ipDosAttackCtrsTable : public ViprTable<ipDosAttackCtrsBaseTable> {
 public:
  using ViprTable::ViprTable;

 protected:
  cairn::cairn_err get_imp() override;
};

// The IP interfaces: a row is the IP layer stacked on `loLayer`.
class ipIfAddTable : public ViprPendingTableOf<ipIfAddBaseTable> {
 public:
  using ViprPendingTableOf::ViprPendingTableOf;
  uint8_t messageOf(int which) const override;
  // The management result of a finished stacking: 0 connected (or still in
  // progress), 37 nothing there, else 35 with the message of the reason.
  cairn::cairn_err stackConnectResp(uint32_t result);
  // Applies the row in the fields as a create of this process's own.
  cairn::cairn_err apply() { return create_imp(); }

 protected:
  cairn::cairn_err create_imp() override;
  cairn::cairn_err remove_imp() override;
};

// The interfaces' configuration rows: registered and replayed by each
// interface; operators neither create nor remove them.
class ipIfCfgTable : public ViprTable<ipIfCfgBaseTable> {
 public:
  using ViprTable::ViprTable;

 protected:
  cairn::cairn_err create_imp() override { return cairn::CAIRN_CMD_FAILED; }
  cairn::cairn_err remove_imp() override { return cairn::CAIRN_CMD_FAILED; }
};

class ipIfStatusTable : public ViprTable<ipIfStatusBaseTable> {
 public:
  using ViprTable::ViprTable;

 protected:
  cairn::cairn_err get_imp() override;
  cairn::cairn_err next_imp() override;
};

class ipIfAddrTable : public ViprPendingTableOf<ipIfAddrBaseTable> {
 public:
  using ViprPendingTableOf::ViprPendingTableOf;
  uint8_t messageOf(int which) const override;

 protected:
  cairn::cairn_err create_imp() override;
  cairn::cairn_err modify_imp() override;
  cairn::cairn_err remove_imp() override;
};

// Resolves the vRouter's name through the broker (a modify of the key);
// every operation it serves does nothing.
class ipResolverTable : public ViprTable<ipResolverBaseTable> {
 public:
  using ViprTable::ViprTable;

 protected:
  cairn::cairn_err get_imp() override { return cairn::CAIRN_SUCCESS; }
  cairn::cairn_err create_imp() override { return cairn::CAIRN_SUCCESS; }
  cairn::cairn_err remove_imp() override { return cairn::CAIRN_SUCCESS; }
  cairn::cairn_err modify_imp() override { return cairn::CAIRN_SUCCESS; }
};

}  // namespace strata
