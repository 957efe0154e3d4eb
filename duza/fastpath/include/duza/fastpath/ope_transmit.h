// Sending an evaluated object on: keep the object's streams for a retry
// (Phase 1, unless the send may free them), send the transformed header
// block and the object to the target session (Phase 2), and have the DLE
// scan the source session for its next object (Phase 3), then report to the
// HTTP engine (Context::finalize).
#pragma once

namespace duza {
class C14Vi;
}

namespace ObjectProcessing {
class Context;
}

namespace ObjectTransmit {

void Start(duza::C14Vi* vi, ObjectProcessing::Context* context);

}  // namespace ObjectTransmit
