// Dispatch maps of processes that receive events.
//
// The dispatcher offers an event signal (0x505) to the handlers registered
// for its event id first, and to those of 0x505 only when the id has none.
// An event whose id equals another signal number of the map would so reach
// that number's handler: `only` keeps the handler to its own signal and hands
// such an event to the process's event handler instead.
#pragma once

#include "evtMgr/evtmgr_signals.h"
#include "ose/bytes.h"
#include "utils/dispatch.h"

namespace evtMgr {

template <ose::SIGSELECT kNumber, utils::dispatch_handler kHandler, utils::dispatch_handler kEventHandler>
int only(ose::SIGNAL* sig, uint32_t user) {
  ose::SIGSELECT number = ose::get32(sig, 0);
  if (number == kNumber) return kHandler(sig, user);
  return number == EVT_MGR_EVENT ? kEventHandler(sig, user) : 0;
}

}  // namespace evtMgr
