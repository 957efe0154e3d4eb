// The policy compiler of one vSwitch, the process "babel.<vSwitch>" in the
// module of its virtual-services layer "corral.<vSwitch>": the compile
// requests of the layer's services and groups, the lints of its object
// rules, the installed notices, and the program chunks the forwarding
// slices fetch. It works in "/ram/babel.<vSwitch>/".
#pragma once

#include <cstdint>
#include <functional>
#include <memory>

#include "strata/babel/process/babel_source.h"

namespace strata::babel {

struct BabelProcessOptions {
  uint16_t vSwitch = 0;
  // The records behind the layer handle of a compile request (the layer's
  // object as its handle table holds it).
  std::function<std::unique_ptr<BabelRecords>(void* layer)> records;
};

// The process's body: registers its name, finds the layer, serves for ever.
void babel_serve(const BabelProcessOptions& options);

// The process entry of the load module: the vSwitch from its start
// ("VAZI_SUBSCRIBER"); every compiler of the module holds one semaphore
// through each compilation (the compiler core's state is the module's).
void babel_main(int argc, char** argv);

// The records of corral's layer object.
std::unique_ptr<BabelRecords> babel_corralRecords(void* layer);

// The program class of a compile's base handle (bits 8-11): a service's or
// a group's programs, in one of two generations.
uint32_t babel_baseHandle(uint16_t index, bool group, int generation);

}  // namespace strata::babel
