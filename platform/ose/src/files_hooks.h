// What the kernel tells the file library.
#pragma once

#include "ose/kernel.h"

namespace ose::detail {

// The kernel starts: the volumes lie under config.root.
void files_start(const KernelConfig& config);

// The kernel ends: every descriptor, stream and device is dropped.
void files_stop();

// A process ended (killed, or its entry returned): its descriptors, streams
// and working directory are dropped. No exit handler runs and no status is
// reported: that is exit's work.
void files_process_ended(PROCESS pid);

}  // namespace ose::detail
