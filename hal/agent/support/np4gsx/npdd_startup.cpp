// Stand-ins of the driver's start-up calls.

#include "hal/agent/support/np4gsx/npdd_startup.h"

#include "hal/agent/support/np4gsx/aso/npdd/ts/np_ts.h"
#include "hw/np4gs3/npdd_ts.h"
#include "loadmod/runtime.h"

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

uint32_t np_init_primary(const np_init_s& record) {
  g_stand_in.npdd = record;
  if (g_stand_in.npddResult) return g_stand_in.npddResult;
  hw::np4gs3::np_ts_init(record.tsTraceFormat);
  if (const uint32_t rc = hw::np4gs3::np_ts_set_data_receive(np_ts_rcv_data)) return rc;
  return hw::np4gs3::np_ts_set_raw_itf_send(np_ts_snd_raw_itf);
}

}  // namespace hal
