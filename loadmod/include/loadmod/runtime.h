// The runtime's globals and signals that the shared libraries of a load
// module rely on. The runtime's main and control processes set the globals as
// the module starts.
#pragma once

#include "ose/ose.h"

namespace loadmod {

// The control process of the load module; 0 until the control process runs,
// so the libraries can tell that the module is still starting.
extern ose::PROCESS vazi_pid;

// The configuration-key cache fill, served by the control process (20 bytes;
// +16 the arena address of the key file's name). The reply is the same buffer
// under VAZI_CFG_FILL_REPLY, sent once the cache is filled.
inline constexpr ose::SIGSELECT VAZI_CFG_FILL = 0x1824;
inline constexpr ose::SIGSELECT VAZI_CFG_FILL_REPLY = 0x1825;

// The attach signal with which a requester watches the control process.
inline constexpr ose::SIGSELECT VAZI_CONTROL_DIED = 0x180E;

}  // namespace loadmod
