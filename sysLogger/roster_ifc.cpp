// The logger's copies of the vSwitch and vRouter names.

#include "sysLogger/roster_ifc.h"

#include "cairn/embmgt/signals/cairn_err.h"
#include "sysLogger/event_counter.h"

namespace sysLogger {

// Two observer tables mirror the broker's rows into maps from number to name, for vSwitches and
// vRouters. A created row is stored by create_imp() and a removed one erased by remove_imp(), each
// working on the table's current row member. Both pointers are null until the tables are
// registered.
subscriberConfigTable* subscribers = nullptr;
realmConfigTable* realms = nullptr;

namespace {

// Every vSwitch: the observer follows the rows of all.
constexpr uint32_t kAnyVSwitch = 0xFE00;

// A repeated index overwrites the old name. A missing name becomes "", so that lookup() returns
// null only for an unknown number.
void store(NameMap& names, const cairn::cairn_NamedIndex_t& row) { names[row.index] = row.name() ? row.name() : ""; }

// The pointer belongs to the map's string, so it must not be kept past a change or removal of that
// row.
const char* lookup(const NameMap& names, uint32_t number) {
  auto it = names.find(number);
  return it != names.end() ? it->second.c_str() : nullptr;
}

}  // namespace

subscriberConfigTable::subscriberConfigTable(cairn::em_Lib* agent, EventSummary& summary)
    : subscriberConfigBaseTable(agent, cairn::OBSERVER, kAnyVSwitch), summary_(summary) {}

const char* subscriberConfigTable::find(uint32_t vswitch) const { return lookup(names_, vswitch); }

cairn::cairn_err subscriberConfigTable::create_imp() {
  store(names_, subscriberName);
  return cairn::CAIRN_SUCCESS;
}

cairn::cairn_err subscriberConfigTable::remove_imp() {
  auto it = names_.find(subscriberName.index);
  // Only a vSwitch known here is taken out of the summary.
  if (it == names_.end()) return cairn::CAIRN_SUCCESS;
  summary_.remove_vswitch(uint8_t(subscriberName.index));
  names_.erase(it);
  return cairn::CAIRN_SUCCESS;
}

const char realmConfigTable::unspecified[] = "";

realmConfigTable::realmConfigTable(cairn::em_Lib* agent) : realmConfigBaseTable(agent, cairn::OBSERVER, kAnyVSwitch) {}

const char* realmConfigTable::find(uint32_t vrouter) const { return lookup(names_, vrouter); }

const char* realmConfigTable::find(uint32_t vswitch, uint32_t vrouter) const {
  // vRouter 0 within a vSwitch counts as unspecified: (5, 0) gives "", while (0, 0) and (5, 7)
  // look up 0 and 7.
  return vswitch != 0 && vrouter == 0 ? unspecified : find(vrouter);
}

cairn::cairn_err realmConfigTable::create_imp() {
  store(names_, realmName);
  return cairn::CAIRN_SUCCESS;
}

cairn::cairn_err realmConfigTable::remove_imp() {
  names_.erase(realmName.index);
  return cairn::CAIRN_SUCCESS;
}

}  // namespace sysLogger
