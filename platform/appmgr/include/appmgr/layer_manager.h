// The layer manager "layerMgr" of a card: every protocol layer of the card
// finds it as it starts and sends it its status (appmgr/signals/layermgr_signals.h)
// on each change of its state. It keeps the last status of each layer by
// the layer's interface index and answers nothing; a layer's first status
// and each change of its state or admin mode make one line of the box log.
// The OS shell command "layerMgr" lists what the layer manager of the
// caller's card keeps, one line per layer in index order.
#pragma once

#include <functional>
#include <string>

#include "ose/ose.h"

namespace appmgr {

struct LayerManagerHooks {
  // A line for the box's log (default: standard error).
  std::function<void(const std::string& line)> log;
};

// Creates and starts "layerMgr" in the caller's block (on its card), and
// registers the shell command. Returns its id.
ose::PROCESS start_layer_manager(LayerManagerHooks hooks = {});

}  // namespace appmgr
