// The runtime's globals, as they stand before the module starts.

#include "loadmod/runtime.h"

#include "module_state.h"

namespace loadmod {

ose::PROCESS dedido_pid = 0;
ose::PROCESS vazi_pid = 0;
char vazi_name[16] = "";
ose::PROCESS main_bid = 0;
bool vazi_coldstart = true;

char* vazi_getenv(const char* key) {
  ose::PROCESS self = ose::current_process();
  char* value = ose::get_env(ose::get_bid(self), key);
  if (!value && dedido_pid) value = ose::get_env(ose::get_bid(dedido_pid), key);
  return value;
}

void reset_module_state() {
  dedido_pid = vazi_pid = main_bid = 0;
  vazi_name[0] = 0;
  vazi_coldstart = true;
  forget_event_state();
  forget_lmdef_state();
}

}  // namespace loadmod
