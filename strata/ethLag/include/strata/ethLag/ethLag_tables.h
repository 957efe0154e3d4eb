// The table objects of a LAG (the document "ethLag.ktc"), each derived from
// its generated codec class and bound to its EthLag. Every operation but the
// observed systemVlan's first checks that the row names this LAG (37 "entry
// doesn't exist" otherwise); the operations a table does not serve keep the
// agent's answer (36 "command failed").
#pragma once

#include "ethLag_schema.h"
#include "switchProvisioning_schema.h"

namespace strata {

class EthLag;

template <class Codec>
class LagTable : public Codec {
 public:
  LagTable(cairn::em_Lib* agent, cairn::em_RegType_t type, EthLag& lag)
      : Codec(agent, type, kSystemSubRealm), lag_(lag) {}

  // The system-wide sub-realm of every LAG row.
  static constexpr uint32_t kSystemSubRealm = 0xFF00;

 protected:
  // Whether the row's lagName is this LAG's.
  bool owned() const;

  EthLag& lag_;
};

class lagIdTable : public LagTable<lagIdBaseTable> {
 public:
  using LagTable::LagTable;
  static constexpr uint8_t kStackedUnderVlan = 4, kStackedUnderIp = 5;

 protected:
  cairn::cairn_err create_imp() override { return cairn::CAIRN_SUCCESS; }
  cairn::cairn_err modify_imp() override { return cairn::CAIRN_SUCCESS; }
  cairn::cairn_err remove_imp() override;
};

class lagCfgTable : public LagTable<lagCfgBaseTable> {
 public:
  using LagTable::LagTable;

 protected:
  cairn::cairn_err create_imp() override;
  cairn::cairn_err modify_imp() override { return create_imp(); }
  cairn::cairn_err remove_imp() override;
};

class lagStatusTable : public LagTable<lagStatusBaseTable> {
 public:
  using LagTable::LagTable;

 protected:
  cairn::cairn_err get_imp() override;
  cairn::cairn_err next_imp() override { return get_imp(); }
};

class lagIfCfgTable : public LagTable<lagIfCfgBaseTable> {
 public:
  using LagTable::LagTable;

 protected:
  cairn::cairn_err create_imp() override { return modify_imp(); }
  cairn::cairn_err modify_imp() override;
  // A row goes only with its member: 36 for a member, 37 otherwise.
  cairn::cairn_err remove_imp() override;
};

class lagIfStatusTable : public LagTable<lagIfStatusBaseTable> {
 public:
  using LagTable::LagTable;

 protected:
  cairn::cairn_err get_imp() override;
  cairn::cairn_err next_imp() override;
};

class lagAddPortTable : public LagTable<lagAddPortBaseTable> {
 public:
  using LagTable::LagTable;
  static constexpr uint8_t kAddIf = 2, kConnDisallowed = 3, kHiAlreadyConnected = 4, kLoInLag = 5, kLoInVlan = 6,
                           kLoInVipr = 7, kLoConnected = 8, kTooManyPorts = 10, kLoMirrorObserver = 11;

  // Maps a stack connection result to a management code and the message and
  // flag of the table's answer (set on this object).
  uint32_t stackConnectResp(uint32_t result);
  // Takes the request being served from the agent (it answers it later).
  ose::SIGNAL* takeRequest();
  // Gives it back: the agent answers it as the operation's result says.
  void giveBack(ose::SIGNAL* request) { currentRequest_ = request; }
  // Answers a taken request with `code`; a code other than 0 carries the
  // message and flag of stackConnectResp(`result`).
  void answer(ose::SIGNAL** request, uint32_t code, uint32_t result);

 protected:
  cairn::cairn_err create_imp() override;
  cairn::cairn_err remove_imp() override;
};

// The system VLANs, observed: the default VLAN's id.
class lagSystemVlanTable : public LagTable<roster::systemVlanBaseTable> {
 public:
  using LagTable::LagTable;

 protected:
  cairn::cairn_err create_imp() override;
  cairn::cairn_err modify_imp() override { return cairn::CAIRN_SUCCESS; }
  cairn::cairn_err remove_imp() override;
};

}  // namespace strata
