// The bulk SSL crypto service of a function card: the name it publishes in
// the name server (with the system's namespace suffix) once it is ready;
// the card's control point waits for it before its first boot phase.
#pragma once

namespace appmgr {

inline constexpr char kSslBulkProcessorReady[] = "SSLBulkProcessorReady";

}  // namespace appmgr
