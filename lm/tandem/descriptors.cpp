// The process descriptions of tandem.

#include "loadmod/lmdef.h"
#include "tandem/tandem_agent.h"

namespace tandem_lm {

using loadmod::VAZI_ANCHOR_ADDRESS;

// The redundancy process, system-wide: "tandem:255.0".
VAZI_POCDEF(tandem_main, VAZI_ANCHOR_ADDRESS + 0x30, "tandem", "1.0", 0, tandem::tandem_main, 4096, 20, 0, 262144,
            loadmod::vazi_default_sigsizes, 524288, 0, "%p:%s.%r");

}  // namespace tandem_lm
