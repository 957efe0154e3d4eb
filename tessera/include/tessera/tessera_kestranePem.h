// The internal private-key export format: a key encrypted under the
// operator's password and, for keys generated on an appliance, under the
// export key that appliances which exchange keys share.
#pragma once

#include "tessera/tessera_types.h"

namespace tessera {

// Loads the export key at start: 0, or non-zero when it cannot be had.
tessera_rc tessera_loadExportKey(bool insecure);

}  // namespace tessera
