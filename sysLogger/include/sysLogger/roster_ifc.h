// The names of vSwitches and vRouters, as the logger learns them by
// following the provisioning tables "subscriberConfig" and "realmConfig" as
// an observer: every create, modify and remove of a row, and the replay of
// the stored rows at start. The event counts and the log lines show the
// names.
#pragma once

#include <cstdint>
#include <map>
#include <string>

#include "switchProvisioning_schema.h"

namespace sysLogger {

class EventSummary;

// A number's name: the row's named index (its index the number).
using NameMap = std::map<uint32_t, std::string>;

class subscriberConfigTable : public roster::subscriberConfigBaseTable {
 public:
  subscriberConfigTable(cairn::em_Lib* agent, EventSummary& summary);

  // The vSwitch's name, or null.
  const char* find(uint32_t vswitch) const;

 protected:
  cairn::cairn_err create_imp() override;
  cairn::cairn_err modify_imp() override { return create_imp(); }
  // Also drops the vSwitch's level summary.
  cairn::cairn_err remove_imp() override;

 private:
  NameMap names_;
  EventSummary& summary_;
};

class realmConfigTable : public roster::realmConfigBaseTable {
 public:
  // The name of vRouter 0 of a vSwitch other than 0: empty.
  static const char unspecified[];

  explicit realmConfigTable(cairn::em_Lib* agent);

  // The vRouter's name, or null.
  const char* find(uint32_t vrouter) const;
  // `unspecified` for vRouter 0 of a vSwitch other than 0, else find(vrouter).
  const char* find(uint32_t vswitch, uint32_t vrouter) const;

 protected:
  cairn::cairn_err create_imp() override;
  cairn::cairn_err modify_imp() override { return create_imp(); }
  cairn::cairn_err remove_imp() override;

 private:
  NameMap names_;
};

// The logger's copies; null until it creates them.
extern subscriberConfigTable* subscribers;
extern realmConfigTable* realms;

}  // namespace sysLogger
