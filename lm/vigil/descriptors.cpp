// The process of the load module vigil: the RMON alarm monitor, which
// starts its poller itself.

#include "loadmod/lmdef.h"
#include "monitor/rmon_main.h"

namespace vigil {
namespace {

using loadmod::VAZI_ANCHOR_ADDRESS;

void rmon_entry(int argc, char** argv) { monitor::rmon_main(argc, argv); }

}  // namespace

VAZI_POCDEF(rmon_main, VAZI_ANCHOR_ADDRESS + 0x30, "vigil", "1.0", 0, rmon_entry, 32768, 20, 0, 20480,
            loadmod::vazi_default_sigsizes, 0x80000, 0, "%p:%s.%r");

}  // namespace vigil
