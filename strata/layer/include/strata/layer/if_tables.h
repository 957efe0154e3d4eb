// The management tables of the layers' interfaces and stacking (the
// documents "ifTable.ktc" and "ifStack.ktc"): each hand-written class
// derives from its generated codec class and is bound to the layer, and to
// the interface for an interface's rows, and answers the rows from the
// layer's and the interfaces' objects. The operations a document's table
// does not serve keep the agent's answer (the fields cleared, 36 "command
// failed").
//
// A stacking that completes later holds its request and answers through the
// interface's if_stack_cfg or if_stack_connect object once it is done.
#pragma once

#include "layer_schema.h"

namespace strata {

class Layer;
class LayerIf;

template <class Codec>
class LayerTable : public Codec {
 public:
  LayerTable(cairn::em_Lib* agent, Layer& layer, LayerIf* lif) : Codec(agent), layer_(layer), lif_(lif) {}

  // The request being served (null outside one), for a layer that answers
  // it later: it takes it and sets this to null.
  ose::SIGNAL*& request() { return this->currentRequest_; }

 protected:
  // Takes over the request being served: the agent neither answers nor
  // frees it, the table answers it later (sendResponse).
  ose::SIGNAL* takeRequest() {
    ose::SIGNAL* request = this->currentRequest_;
    this->currentRequest_ = nullptr;
    return request;
  }

  Layer& layer_;
  LayerIf* lif_;  // none for the layer's own rows
};

// ifTable.ktc

class if_statTable : public LayerTable<if_statBaseTable> {
 public:
  using LayerTable::LayerTable;

 protected:
  cairn::cairn_err get_imp() override;
  cairn::cairn_err next_imp() override;
};

class if_cfgTable : public LayerTable<if_cfgBaseTable> {
 public:
  using LayerTable::LayerTable;

 protected:
  // A created row is applied as a modification.
  cairn::cairn_err create_imp() override { return modify_imp(); }
  cairn::cairn_err modify_imp() override;
  // Resets the interface or layer (enabled, traps on, promiscuous mode off,
  // packet trace on, event filter 6, MTU 1500) and writes no row.
  cairn::cairn_err remove_imp() override;
};

class ifRcvAddressTable : public LayerTable<ifRcvAddressBaseTable> {
 public:
  using LayerTable::LayerTable;

 protected:
  cairn::cairn_err get_imp() override;
  cairn::cairn_err next_imp() override;
};

class if_conn_mapTable : public LayerTable<if_conn_mapBaseTable> {
 public:
  using LayerTable::LayerTable;

 protected:
  cairn::cairn_err get_imp() override;
  cairn::cairn_err next_imp() override;

 private:
  // The interface that carries the connection to `peer` (the first one to
  // an IP layer when the layer is an IP layer too).
  LayerIf* carrier(uint32_t peer) const;
};

// ifStack.ktc

class if_stack_cfgTable : public LayerTable<if_stack_cfgBaseTable> {
 public:
  using LayerTable::LayerTable;

 protected:
  // Stacks the row's pair without saving it (the row is stored already).
  cairn::cairn_err create_imp() override;
  cairn::cairn_err remove_imp() override;
};

class if_stack_statusTable : public LayerTable<if_stack_statusBaseTable> {
 public:
  using LayerTable::LayerTable;

 protected:
  cairn::cairn_err get_imp() override;
  cairn::cairn_err next_imp() override;

 private:
  void fill(LayerIf* lif);
};

class if_stack_mapTable : public LayerTable<if_stack_mapBaseTable> {
 public:
  using LayerTable::LayerTable;

 protected:
  cairn::cairn_err get_imp() override;
  cairn::cairn_err next_imp() override;

 private:
  void fill(const LayerIf& lif);
};

class if_stack_dnlinksTable : public LayerTable<if_stack_dnlinksBaseTable> {
 public:
  using LayerTable::LayerTable;

 protected:
  cairn::cairn_err get_imp() override;
  cairn::cairn_err next_imp() override;
};

class if_stack_connectTable : public LayerTable<if_stack_connectBaseTable> {
 public:
  using LayerTable::LayerTable;

 protected:
  // Stacks by names, saving the rows once connected.
  cairn::cairn_err create_imp() override;
};

class if_stack_disconnectTable : public LayerTable<if_stack_disconnectBaseTable> {
 public:
  using LayerTable::LayerTable;

 protected:
  // Unstacks by names (no lower name: the higher interface's peer), removing
  // the saved row.
  cairn::cairn_err create_imp() override;
};

}  // namespace strata
