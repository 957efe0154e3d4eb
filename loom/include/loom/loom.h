// The FPGA image list service: the process "loom" of the loom module.
#pragma once

#include <cstdint>

#include "loadmod/event.h"
#include "ose/ose.h"

namespace loom {

// The process: raises flevt_started, copies the store into the box arena
// (so that the reply's addresses are valid in every module), sets up its
// dispatcher with the list request and serves it for ever. When the
// dispatcher cannot be set up it raises flevt_dispatch_error, writes the
// reason to the debug print, waits a second and kills itself.
void loom_main(int argc, char** argv);

// The dispatcher's handler of LOOM_GET_LIST_SIG: sends the list of images to
// the requester. Leaves the request to the main loop (returns 0).
int handle_loom_get_list_sig(ose::SIGNAL* sig, uint32_t user);

// Events of module 0x59.
extern const loadmod::EventRecord flevt_started;         // none
extern const loadmod::EventRecord flevt_dispatch_error;  // the dispatcher's status

}  // namespace loom
