// The management tables of the layers' interfaces and stacking (the
// documents "ifTable.ktc" and "ifStack.ktc"): each hand-written class
// derives from its generated codec class and is bound to the layer, and to
// the interface for an interface's rows, whose objects answer the rows.
//
// Until their row operations are written, they answer as the agent's table
// base does (the fields cleared, 36 "command failed").
#pragma once

#include "layer_schema.h"

namespace strata {

class Layer;
class LayerIf;

template <class Codec>
class LayerTable : public Codec {
 public:
  LayerTable(cairn::em_Lib* agent, Layer& layer, LayerIf* lif) : Codec(agent), layer_(layer), lif_(lif) {}

 protected:
  cairn::cairn_err get_imp() override { return cairn::em_Table::get_imp(); }
  cairn::cairn_err next_imp() override { return cairn::em_Table::next_imp(); }
  cairn::cairn_err create_imp() override { return cairn::em_Table::create_imp(); }
  cairn::cairn_err modify_imp() override { return cairn::em_Table::modify_imp(); }
  cairn::cairn_err remove_imp() override { return cairn::em_Table::remove_imp(); }

  Layer& layer_;
  LayerIf* lif_;  // none for the layer's own rows
};

// ifTable.ktc
class if_statTable : public LayerTable<if_statBaseTable> {
  using LayerTable::LayerTable;
};
class if_cfgTable : public LayerTable<if_cfgBaseTable> {
  using LayerTable::LayerTable;
};
class ifRcvAddressTable : public LayerTable<ifRcvAddressBaseTable> {
  using LayerTable::LayerTable;
};
class if_conn_mapTable : public LayerTable<if_conn_mapBaseTable> {
  using LayerTable::LayerTable;
};

// ifStack.ktc
class if_stack_cfgTable : public LayerTable<if_stack_cfgBaseTable> {
  using LayerTable::LayerTable;
};
class if_stack_statusTable : public LayerTable<if_stack_statusBaseTable> {
  using LayerTable::LayerTable;
};
class if_stack_mapTable : public LayerTable<if_stack_mapBaseTable> {
  using LayerTable::LayerTable;
};
class if_stack_dnlinksTable : public LayerTable<if_stack_dnlinksBaseTable> {
  using LayerTable::LayerTable;
};
class if_stack_connectTable : public LayerTable<if_stack_connectBaseTable> {
  using LayerTable::LayerTable;
};
class if_stack_disconnectTable : public LayerTable<if_stack_disconnectBaseTable> {
  using LayerTable::LayerTable;
};

}  // namespace strata
