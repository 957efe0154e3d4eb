// The metadata watcher of the CLI service's process: the table commands of
// the components this load module does not carry, built from the broker's
// metadata (cairn/ami/metadata_client.h).
#pragma once

#include "utils/dispatch.h"

namespace cli {

// Registers the watcher's handlers with the service's dispatcher (before
// the management agent's, so that the broker's notifications of the
// metadata tables reach the watcher and the requests the broker passes on
// to the process's own tables reach the agent) and hunts the broker
// without waiting. Once the broker runs, the watcher greets it, registers
// and builds the commands its metadata already holds; when that broker ends
// (its attach signal 0xA17), the next one is hunted and the watcher starts
// again. The main loop applies the queued notifications after each signal
// (cairn::metaDataProcessUpdates).
void watch_metadata(utils::Dispatcher* dispatcher);

// Whether the watcher builds the commands of the broker's metadata for the
// first time: from a start that finds the broker running, or from the
// broker's first appearance, to the build's end. A login waits for it, so
// that the operator's first line meets the commands of every table the box
// had when its CLI started. Once built, the box log tells it ("[cli] has the
// commands of the box's tables").
bool first_build_running();

}  // namespace cli
