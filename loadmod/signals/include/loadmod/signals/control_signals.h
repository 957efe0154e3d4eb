// The signals the control process of a load module serves for the libraries
// below the runtime.
#pragma once

#include "ose/ose.h"

namespace loadmod {

// The configuration-key cache fill, served by the control process (20 bytes;
// +16 the arena address of the key file's name). The reply is the same buffer
// under VAZI_CFG_FILL_REPLY, sent once the cache is filled.
inline constexpr ose::SIGSELECT VAZI_CFG_FILL = 0x1824;
inline constexpr ose::SIGSELECT VAZI_CFG_FILL_REPLY = 0x1825;

// The attach signal with which a requester watches the control process.
inline constexpr ose::SIGSELECT VAZI_CONTROL_DIED = 0x180E;

}  // namespace loadmod
