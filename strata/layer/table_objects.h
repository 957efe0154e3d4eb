// Making the table objects of a layer and of its interfaces, and asking for
// their replays.
#pragma once

#include <memory>

#include "embmgt/em_table.h"
#include "layer/layer.h"

namespace strata {

// A table object on the layer's agent, bound to the layer and `lif`.
template <class T>
std::unique_ptr<T> makeTable(Layer& layer, LayerIf* lif) {
  return std::make_unique<T>(layer.l_agent(), layer, lif);
}

// Asks for the replay of the stored rows that match the table's keys; the
// agent completes it with an LCM_cairnInited of `index` and the table's
// handle (the replay goes without when no buffer can be had).
void replayWithNotice(cairn::em_Table& table, LayerIfIndex index);

}  // namespace strata
