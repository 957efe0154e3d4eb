// The control-point process C14M of a function-card slice: its entry and the
// process's services.
//
// The entry's arguments are the runtime's (argument 0 the name, 1 the start
// reason as a number, 2 and 3 the subscriber and realm), then the starter's
// texts: argument 4 "1" when the local system monitor started it. Fewer
// than five arguments make the slice fatal; started by the monitor, only
// start reason 0 goes on (1 and 2 are restarts, anything above unknown:
// each its event, then slice fatal).
#pragma once

#include <cstdint>

#include "duza/system/c14m/c14mgr.h"
#include "ose/ose.h"

namespace duza::c14m {

// The process's data.
struct c14mproc_GlobalData {
  utils::Dispatcher* signalDispatchHandle = nullptr;
  C14MgrFrameWork mainLoop;
  uint32_t emHandle = 0;
  utils::Application* appHandle = nullptr;
  utils::EZNS* eznsHandle = nullptr;
  ose::PROCESS rndPid = 0;  // the random service while it is registered
};

extern c14mproc_GlobalData c14mprocGlobalData;

// A configuration key's value (cfgUtil, 99 characters at most) parsed in
// `base` into *value: true when the key is present and its whole text a
// number of that base; a text that is none is said in a line and counts as
// absent.
bool c14m_readKey(const char* name, int base, int32_t* value);
// A trace level from its hexadecimal key: when present *level takes it and,
// when not negative, "C14M: Found cfgUtil, setting <key>=<level>" is written.
void c14m_readDebugKey(const char* name, int32_t* level);

// The process entry (LMPOC_c14m_Main); never returns.
void c14m_Main(int argc, char** argv);

// Forgets the process's data, so that the next C14M of the load module
// starts from its initial state (the module's end, and tests).
void c14m_reset();

}  // namespace duza::c14m
