// The bulk SSL crypto service of a function card, as far as its control
// point needs it: once the card's crypto model is up, the process
// "sslBulkReady" publishes "SSLBulkProcessorReady" (with the system's
// namespace suffix) in the name server, and keeps it published across the
// server's restarts. It serves nothing; every signal but the name server's
// is freed.
#pragma once

#include <string>

#include "appmgr/signals/bulk_crypto_signals.h"
#include "ose/ose.h"

namespace appmgr {

// Creates and starts "sslBulkReady" in the caller's block (on its card).
ose::PROCESS start_bulk_crypto_ready(const std::string& nameSuffix);

}  // namespace appmgr
