// The driver's event logging: each component of the driver (and the host's
// system services, component 26) registers its name, its event table and the
// long descriptions of its events; a component's trace looks an event's
// level bits and format up here. The transport services (TS, component 2)
// have their own table built in.
//
// The registrations are the module's: every agent process registers the same
// static tables, so a second registration replaces the first with equal
// content.
#pragma once

#include <cstdint>

namespace hw::np4gs3 {

inline constexpr uint32_t NP_ELS_COMPONENTS = 32;

// The level bits of an event.
inline constexpr uint16_t NP_ELS_LEVEL_ERROR = 0x0001, NP_ELS_LEVEL_INFO = 0x0020;

// One event of a component's table.
struct np_els_event_s {
  uint32_t event;
  uint16_t level;
  uint16_t unused;
  const char* format;
  uint32_t unused2;
};
// The long description of an event (`one` is 1; `number` counts from 1).
struct np_els_long_desc_s {
  uint32_t one;
  uint32_t number;
  const char* text;
};

// Each returns NP_RC_SUCCESS, or NP_RC_BADPARMS for a component of 32 or
// more, a null name or table. The tables are kept by address: they must
// outlive the module (static tables).
uint32_t np_els_set_component_ext(uint32_t component, const char* name);
uint32_t np_els_set_event_ext(uint32_t component, const np_els_event_s* table, uint32_t count);
uint32_t np_els_set_long_desc_ext(uint32_t component, const np_els_long_desc_s* table, uint32_t count);

// The level bits of a registered event, 0 for one that is not.
uint16_t np_els_get_level(uint32_t component, uint32_t event);
// The format of a registered event ("" for one that is not); the variant
// is 1 (the short form) in every caller.
const char* np_els_get_format(uint32_t component, uint32_t event, uint32_t variant);

// What a component registered: its name ("" for none), its events' count,
// the long description numbered `number` ("" for none).
const char* np_els_get_component_name(uint32_t component);
uint32_t np_els_get_event_count(uint32_t component);
const char* np_els_get_long_desc(uint32_t component, uint32_t number);

}  // namespace hw::np4gs3
