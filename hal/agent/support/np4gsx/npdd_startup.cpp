// Stand-ins of the driver's start-up calls.

#include "hal/agent/support/np4gsx/npdd_startup.h"

#include "hal/agent/support/np4gsx/aso/ss/ose/np_ss_tim.h"
#include "loadmod/runtime.h"
#include "utils/dispatch.h"

namespace hal {
namespace {

NpddStandIn g_stand_in;
const loadmod::ModuleStateForgetter forget_stand_in([] { g_stand_in = NpddStandIn{}; });

}  // namespace

NpddStandIn& npdd_stand_in() { return g_stand_in; }

uint32_t np_els_init() {
  ++g_stand_in.calls;
  return g_stand_in.elsResult;
}

uint32_t np_ss_init_primary(const np_ss_init_s& record) {
  g_stand_in.ss = record;
  if (g_stand_in.ssResult) return g_stand_in.ssResult;
  // The timers are the system services' own already.
  uint32_t registration = 0;
  if (utils::dispatch_Register(record.dispatcher, ss_dispatch_map, 1, &registration, 0) != utils::DISPATCH_DONE)
    return NP_SS_TIMER_REG_FAILED;
  return 0;
}

uint32_t np_init_primary(const np_init_s& record) {
  g_stand_in.npdd = record;
  return g_stand_in.npddResult;
}

}  // namespace hal
