// The process description of tessera.

#include "loadmod/lmdef.h"
#include "tessera/tessera.h"

namespace tessera {
namespace {

using loadmod::VAZI_ANCHOR_ADDRESS;

// Passes the process's arguments on unchanged to tessera_main; the descriptor below names this
// wrapper, not that function, as its entry.
void tessera_process(int argc, char** argv) { tessera_main(argc, argv); }

}  // namespace

VAZI_POCDEF(tessera_main, VAZI_ANCHOR_ADDRESS + 0x30, "tessera", "1.0", 0, tessera_process, 20480, 20, 0, 870400,
            loadmod::vazi_default_sigsizes, 0x18000, 0, "%p:%s.%r");

}  // namespace tessera
