// The driver's event logging: the registered components and their tables.

#include "hw/np4gs3/npdd_els.h"

#include "hw/np4gs3/npdd_codes.h"
#include "hw/np4gs3/npdd_ts.h"

namespace hw::np4gs3 {
namespace {

// The transport services' own events.
const np_els_event_s kTsEvents[] = {
    {NP_TS_EVT_INV_ETHTYPE, NP_ELS_LEVEL_ERROR, 0, "Inv ethtyp 0x%04X", 0},
    {NP_TS_EVT_INV_SUBTYPE, NP_ELS_LEVEL_ERROR, 0, "Rcv Inv subtyp 0x%02X (ethtyp 0x%04X)", 0},
    {NP_TS_EVT_PROC_FAILS, NP_ELS_LEVEL_ERROR, 0, "Cd proc %s fails %d in %s", 0},
    {NP_TS_EVT_NOT_INIT, NP_ELS_LEVEL_ERROR, 0, "TS not init for '%s'", 0},
};

// A component's registration holds pointers to the caller's name and tables, not copies, so these
// must outlive every later lookup. A slot nobody has filled keeps its nulls and zero counts, which
// the getters turn into an empty string, level 0 or count 0.
struct Component {
  const char* name = nullptr;
  const np_els_event_s* events = nullptr;
  uint32_t eventCount = 0;
  const np_els_long_desc_s* longDescs = nullptr;
  uint32_t longDescCount = 0;
};

// The table is built on the first call, and the lambda fills the "ts" slot once at that moment.
// The setters come through here too, so a later registration for NP_TS_COMPONENT replaces the
// built-in events and is not overwritten by them.
Component* components() {
  static Component table[NP_ELS_COMPONENTS] = {};
  static const bool tsBuiltIn = [] {
    table[NP_TS_COMPONENT] = {"ts", kTsEvents, sizeof kTsEvents / sizeof kTsEvents[0], nullptr, 0};
    return true;
  }();
  (void)tsBuiltIn;
  return table;
}

const np_els_event_s* find_event(uint32_t component, uint32_t event) {
  if (component >= NP_ELS_COMPONENTS) return nullptr;
  const Component& c = components()[component];
  // A count of 0 ends the scan before a null table could be read. If an event number occurs twice,
  // the first entry wins.
  for (uint32_t i = 0; i < c.eventCount; ++i)
    if (c.events[i].event == event) return &c.events[i];
  return nullptr;
}

}  // namespace

uint32_t np_els_set_component_ext(uint32_t component, const char* name) {
  if (component >= NP_ELS_COMPONENTS || !name) return NP_RC_BADPARMS;
  components()[component].name = name;
  return NP_RC_SUCCESS;
}

// The table must be non-null even when count is 0. Such a call empties the component's events.
uint32_t np_els_set_event_ext(uint32_t component, const np_els_event_s* table, uint32_t count) {
  if (component >= NP_ELS_COMPONENTS || !table) return NP_RC_BADPARMS;
  components()[component].events = table;
  components()[component].eventCount = count;
  return NP_RC_SUCCESS;
}

uint32_t np_els_set_long_desc_ext(uint32_t component, const np_els_long_desc_s* table, uint32_t count) {
  if (component >= NP_ELS_COMPONENTS || !table) return NP_RC_BADPARMS;
  components()[component].longDescs = table;
  components()[component].longDescCount = count;
  return NP_RC_SUCCESS;
}

// Level 0 also stands for an unknown component or event, so a caller cannot tell the two apart
// here.
uint16_t np_els_get_level(uint32_t component, uint32_t event) {
  const np_els_event_s* e = find_event(component, event);
  return e ? e->level : 0;
}

const char* np_els_get_format(uint32_t component, uint32_t event, uint32_t) {
  const np_els_event_s* e = find_event(component, event);
  return e && e->format ? e->format : "";
}

const char* np_els_get_component_name(uint32_t component) {
  if (component >= NP_ELS_COMPONENTS) return "";
  const char* name = components()[component].name;
  return name ? name : "";
}

uint32_t np_els_get_event_count(uint32_t component) {
  return component < NP_ELS_COMPONENTS ? components()[component].eventCount : 0;
}

const char* np_els_get_long_desc(uint32_t component, uint32_t number) {
  if (component >= NP_ELS_COMPONENTS) return "";
  const Component& c = components()[component];
  // An entry whose text is null is passed over, so a later entry with the same number can still
  // answer.
  for (uint32_t i = 0; i < c.longDescCount; ++i)
    if (c.longDescs[i].number == number && c.longDescs[i].text) return c.longDescs[i].text;
  return "";
}

}  // namespace hw::np4gs3
