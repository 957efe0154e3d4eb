// The C14 platform layer as the forwarding processes see it: which chips
// the board carries, and the capture trigger that freezes the C14 trace
// buffers.
//
// The board's C14 layer installs its implementation once per module; until
// one is installed no chip is present and the trigger fires nothing.
#pragma once

#include "duza/system/c14vi.h"

namespace duza {

class C14Sys {
 public:
  class Platform {
   public:
    virtual ~Platform() = default;
    virtual bool chipPresent(C14ChipNum chip) = 0;
    virtual void capTrigger() = 0;
  };

  // Whether `chip` is fitted on the board.
  static bool chipPresent(C14ChipNum chip);
  // Fires the capture trigger, so the trace buffers keep what led up to it.
  static void capTrigger();

  // Makes `platform` (or none) the module's C14 layer; returns the previous one.
  static Platform* install(Platform* platform);
};

}  // namespace duza
