// Binding: fake mode and finding the agent.

#include "hal/api/halapi.h"

#include <cstdlib>

#include "hal/api/hal_corral_api.h"
#include "hal/api/hal_vlan_api.h"
#include "request.h"
#include "utils/cfgutil.h"
#include "utils/dbg.h"
#include "utils/kalloc.h"

namespace hal {

ose::PROCESS hal_pid = 0;
uint8_t fake_out_hal_agent = 0;

namespace {

constexpr char kFakeKey[] = "FAKE_OUT_HAL";

// The low byte of FAKE_OUT_HAL (a number of any base, at most 7 characters)
// into *value; false when the key is absent.
bool read_fake_key(uint8_t* value) {
  char text[8] = {};
  uint32_t length = sizeof text;
  if (utils::cfgUtilGetField(nullptr, kFakeKey, text, &length) != utils::CFG_UTIL_SUCCESS) return false;
  *value = uint8_t(std::strtoul(text, nullptr, 0));
  return true;
}

}  // namespace

uint32_t halapi_init(ose::PROCESS* agent) {
  if (agent) *agent = 0;
  read_fake_key(&fake_out_hal_agent);
  if (fake_out_hal_agent) {
    utils::dbgprintf("halapi_init: Faking out HAL AGENT\n");
    return 0;
  }
  utils::dbgprintf("halapi_init: Expecting real HAL AGENT\n");
  if (!halapi_hunt_for_hal()) return 1;
  if (agent) *agent = hal_pid;
  return 0;
}

uint8_t halapi_test_fake() {
  uint8_t value = 0;
  return read_fake_key(&value) ? value : 0;
}

uint32_t halapi_hunt_for_hal() {
  if (hal_pid) return 1;
  for (const char* name : kHalAgentNames) {
    if (halapi_name_hunt_for_hal(name, &hal_pid)) break;
  }
  if (!hal_pid) return 0;
  ose::SIGNAL* watch = utils::kalloc(4, HALAPI_ATTACH_SIG);
  if (!watch) return 0;
  ose::attach(&watch, hal_pid);
  return 1;
}

uint32_t halapi_name_hunt_for_hal(const char* name, ose::PROCESS* pid) {
  ose::PROCESS found = 0;
  const bool exists = name && ose::hunt(name, 0, &found, nullptr);
  if (pid) *pid = exists ? found : 0;
  return exists ? 1 : 0;
}

void halapi_reset_module_state() {
  hal_pid = 0;
  fake_out_hal_agent = 0;
  fake_vlan_txFrames = fake_vlan_rxFrames = fake_vlan_rxDiscards = fake_vlan_mtuExceeded = 0;
  halapi_corral_reset_fake_counters();
  request::reset_sequence();
}

}  // namespace hal
