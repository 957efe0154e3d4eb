// What the provisioning process asks of the element that starts, watches and
// stops the application process of one load record (a "Resource Allocation
// Element"). The process control that implements it comes with the
// application manager's protocol; the store and the handlers here know it
// only by this interface and by its key in the store.
#pragma once

#include <cstdint>

#include "ose/ose.h"

namespace roster {

// The states of an element as the handlers see them.
enum RaeState : uint32_t {
  RAE_APPMGR_HUNT = 1,  // waiting for the application manager
  RAE_STARTING = 2,
  RAE_REGISTERED = 3,   // its agent registers its tables
  RAE_CONFIGURING = 4,  // the broker replays them
  RAE_RUNNING = 5,
  RAE_STOPPING = 6,
};

class RAE {
 public:
  virtual ~RAE() = default;
  // The running process (0: none).
  virtual ose::PROCESS processId() const = 0;
  virtual RaeState state() const = 0;
  virtual void setState(RaeState state) = 0;
  virtual void startProcess() = 0;
  virtual void stopProcess() = 0;
  // The one-second tick.
  virtual void tick() = 0;
  // The application manager's answer to the create request; true when the
  // element kept the signal.
  virtual bool appMgrCreateComplete(ose::SIGNAL* answer) = 0;
};

}  // namespace roster
