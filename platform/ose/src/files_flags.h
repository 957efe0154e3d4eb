// Translation of the platform's open flags and stream modes.
#pragma once

#include "ose/files.h"

namespace ose::detail {

// The access bits of the platform's open flags.
inline constexpr int kAccessMask = EFS_O_RDWR;
inline bool can_read(int efs_flags) { return (efs_flags & EFS_O_RDONLY) != 0; }
inline bool can_write(int efs_flags) { return (efs_flags & EFS_O_WRONLY) != 0; }

// The Linux open flags for the platform's flags `efs_flags`, or -1 when they
// are not valid (access mode 0, or a bit the platform does not define).
int linux_open_flags(int efs_flags);

// The platform's open flags for a stream mode ("r", "w", "a", "r+", "w+",
// "a+", each with an optional "b" after its letter), or -1 for any other.
int stream_open_flags(const char* mode);

}  // namespace ose::detail
