// Forgetting what the library learnt about its load module.

#include "utils/module_reset.h"

#include "library_state.h"
#include "utils/cfgutil.h"

namespace utils {

void reset_module_state() {
  forget_kalloc_state();
  forget_debug_state();
  forget_dump_state();
  forget_mms_state();
  forget_pool_state();
  forget_platform_state();
  cfgUtilInit();
}

}  // namespace utils
