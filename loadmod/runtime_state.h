// What each part of the runtime keeps for its load module, forgotten when
// the module starts afresh (loadmod::reset_module_state).
#pragma once

namespace loadmod {

void forget_event_state();
void forget_lmdef_state();

}  // namespace loadmod
