// The forwarding process's binding of the virtual-interface provider: the
// provider runs in the slot's control point "C14M.<slot>", which this side
// reaches by signals (VI new, close-drain, close-final, set callback,
// register memory). Every call hunts the control point anew; none keeps
// state but the module's callback table.
#pragma once

#include <cstdint>

#include "duza/system/c14vi.h"

namespace duza {

class C14ViProvCall {
 public:
  static constexpr uint32_t kCallbackSlots = 64;

  static void providerOpen() {}
  // A new VI into *vi (null when none was obtained); retried with growing
  // waits while the provider fails or asks to try again.
  static void viNew(uint32_t viNumber, C14ChipNum chip, uint32_t subscriber, bool flag, C14Vi** vi);
  static void viCloseDrain(uint32_t viNumber, uint8_t* drained);
  static void viCloseFinal(uint32_t viNumber);
  static void registerMem(uint32_t viNumber, const void* start, uint32_t length);
  static void deregisterMem(uint32_t /*viNumber*/, const void* /*start*/, uint32_t /*length*/) {}
  static void eventSetCallback(uint32_t viNumber, uint32_t commandCode, C14RespCallback callback, void* user);

  // A callback travels as the handle of its slot in the module's table
  // (never as a code address); 0 when the table is full. The same callback
  // keeps its handle.
  static uint32_t callbackHandle(C14RespCallback callback);
  // The callback of `handle`; null for a handle the table does not hold.
  static C14RespCallback callbackOf(uint32_t handle);
};

}  // namespace duza
