// The texts of the agent's enumerations.

#include "hal/agent/agent_types.h"

#include <cstddef>

namespace hal {
namespace {

// The text of `value` in a table of consecutive values from 0.
template <size_t N>
const char* text_of(const char* const (&texts)[N], uint32_t value) {
  // N is deduced from the table, so the bound follows when a text is added. The value is unsigned,
  // so a negative one turns large and also reads "Unknown". This matters for types taken unchecked
  // from a peer's advert.
  return value < N ? texts[value] : "Unknown";
}

}  // namespace

const char* str_agent_plat_type(agent_plat_type_t type) {
  // Position 0 is itself "Unknown", so the text does not tell 0 from a value out of range: 5 gives
  // "Dulvex", 6 gives "Unknown" again.
  static const char* const kTexts[] = {"Unknown", "SimTrelis", "Trelis", "Koval", "Vorn", "Dulvex"};
  return text_of(kTexts, uint32_t(type));
}

const char* str_agent_hw_type(agent_hw_type_t type) {
  static const char* const kTexts[] = {"NP4GS3"};
  return text_of(kTexts, uint32_t(type));
}

const char* str_agent_state(agent_state_t state) {
  static const char* const kTexts[] = {"Genesis", "Initialized", "Disabled", "Enabled"};
  return text_of(kTexts, uint32_t(state));
}

const char* str_exception_level(exception_level_t level) {
  static const char* const kTexts[] = {"Warn", "Fatal"};
  return text_of(kTexts, uint32_t(level));
}

const char* str_device_state(device_state_t state) {
  static const char* const kTexts[] = {"Genesis", "Initialized", "Reset",    "Booted",
                                       "Closed",  "Opened",      "Disabled", "Enabled"};
  return text_of(kTexts, uint32_t(state));
}

const char* str_fabric_driver_state(fabric_driver_state_t state) {
  static const char* const kTexts[] = {"Down", "Up"};
  return text_of(kTexts, uint32_t(state));
}

const char* str_fabric_port_state(fabric_port_state_t state) {
  // Borrows the driver's texts through the number, so both enumerations have to give down and up
  // the same values.
  return str_fabric_driver_state(fabric_driver_state_t(uint32_t(state)));
}

const char* str_npdmu_id(npdmu_id_t id) {
  static const char* const kTexts[] = {"DMU_A", "DMU_B", "DMU_C", "DMU_D"};
  return text_of(kTexts, uint32_t(id));
}

const char* str_npdmu_state(npdmu_state_t state) {
  // Down is 1 here but 0 for the fabric driver, so the two tables cannot be shared.
  static const char* const kTexts[] = {"Genesis", "Down", "Up"};
  return text_of(kTexts, uint32_t(state));
}

const char* str_svcmod_id(svcmod_id_t id) {
  // The position is the module's id: a new module needs its text at the matching place, or the ids
  // after it print wrong names.
  static const char* const kTexts[] = {"DIAG",   "DBG", "ETH", "L2AM", "LAG",  "MID",
                                       "POLICY", "TM",  "TS",  "VIPR", "VLAN", "CORRAL"};
  return text_of(kTexts, uint32_t(id));
}

const char* str_svcmod_state(svcmod_state_t state) {
  static const char* const kTexts[] = {"Genesis", "Down", "Up"};
  return text_of(kTexts, uint32_t(state));
}

}  // namespace hal
