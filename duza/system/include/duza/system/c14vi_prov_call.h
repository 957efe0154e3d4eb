// How a process reaches the VI provider: one face, two bindings. Inside
// the control point C14M (c14vi_prov_call_direct.cpp, library
// duza_system_provider) each call goes to C14ViProv with the calling
// process's id; in a forwarding process (c14vi_prov_call_signal.cpp,
// library duza_system_call) each hunts "C14M.<slot>" and sends the request
// signal (c14vi_signals.h): viNew waits for its answer and asks again while
// the provider says pending, registerMem waits for its answer, the others
// do not wait, deregisterMem sends nothing. A process links one of them.
#pragma once

#include <cstdint>

#include "duza/system/c14vi.h"

namespace duza {

class C14ViProvCall {
 public:
  static void providerOpen();
  static void viNew(uint32_t vinum, C14ChipNum chip, Subscr subscriber, bool flag, C14ViRecord** record);
  static void viCloseDrain(uint32_t vinum, uint8_t* drained);
  static void viCloseFinal(uint32_t vinum);
  static void registerMem(uint32_t vinum, const void* start, uint32_t length);
  static void deregisterMem(uint32_t vinum, const void* start, uint32_t length);
  // The callback crosses as a handle of this module's callback table, the
  // argument as its arena word (0 when it is not in the arena).
  static void eventSetCallback(uint32_t vinum, uint32_t code, C14RespCallback callback, void* user);

  // The binding as C14Vi takes it (c14ViSetProvider).
  static const C14ViProvider kBinding;
};

}  // namespace duza
