// A device without a chip or fabric link, for the tests of the device's
// parts: its state and exception events only.
#pragma once

#include "hal/agent/hw/haldevice.h"

namespace hal::testing {

struct BareDevice : HALDevice {
  void init() override {}
  void cleanup() override {}
  void reset() override {}
  void boot() override {}
  void open() override {}
  void close() override {}
  void enable() override {}
  void disable() override {}
};

}  // namespace hal::testing
