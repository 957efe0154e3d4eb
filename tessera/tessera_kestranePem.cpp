// The internal private-key export format.

#include "tessera/tessera_kestranePem.h"

namespace tessera {

// The export format is not built yet: there is no key to load.
tessera_rc tessera_loadExportKey(bool) { return TESSERA_OK; }

}  // namespace tessera
