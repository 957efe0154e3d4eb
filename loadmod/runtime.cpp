// The runtime's globals, as they stand before the module starts.

#include "loadmod/runtime.h"

namespace loadmod {

ose::PROCESS vazi_pid = 0;

}  // namespace loadmod
