// The nine components of the control point as they stand until each is
// built: a header, and a phaseTransition that reports the closures of the
// component at the state in which the component reports them, and a
// timerTick that does nothing. Both write a trace line from the framework's
// level 1 on (the fan-out's order shows in the debug print).
//
// The framework's own closures of pre-phase 1 (device access, the bulk
// crypto and random services) are reported as pre-phase 1 starts.
//
// A test of the gates holds the closures back (s_holdClosures) and reports
// them itself.
#pragma once

#include <cstdint>

#include "duza/system/c14m/c14mgr_component.h"
#include "ose/ose.h"

namespace duza::c14m {

struct C14mStandIns {
  // While set, no stand-in reports a closure.
  static bool s_holdClosures;
};

// The framework's own closures of pre-phase 1 (12, 17, 18), reported at once.
void c14mgr_standInFrameworkClosures();

// One component as it stands: `Name` in its trace lines; `Track` whether
// the header keeps the state last handed to it.
class StandInComponent {
 public:
  C14MgrComponentHeader header;

  void phaseTransition(c14mgr_State state);
  void timerTick();

 protected:
  StandInComponent(const char* name, bool track) : name_(name), track_(track) {}

 private:
  const char* name_;
  bool track_;
};

class BmTable : public StandInComponent {
 public:
  BmTable() : StandInComponent("BmTable", true) {}
};
class SBlockTable : public StandInComponent {
 public:
  SBlockTable() : StandInComponent("SBlockTable", true) {}
};
class SmmPageLimitTable : public StandInComponent {
 public:
  SmmPageLimitTable() : StandInComponent("SmmPageLimitTable", false) {}
};
class ProvisioningTable : public StandInComponent {
 public:
  ProvisioningTable() : StandInComponent("ProvisioningTable", false) {}
};
class C14StatusTable : public StandInComponent {
 public:
  C14StatusTable() : StandInComponent("C14StatusTable", false) {}
};
class C14MgrRosterLayer : public StandInComponent {
 public:
  C14MgrRosterLayer() : StandInComponent("C14MgrRosterLayer", false) {}
};
class TteTable : public StandInComponent {
 public:
  TteTable() : StandInComponent("TteTable", true) {}
};
class CngMgmt : public StandInComponent {
 public:
  CngMgmt() : StandInComponent("CngMgmt", true) {}
};
class VipaMgr : public StandInComponent {
 public:
  VipaMgr() : StandInComponent("VipaMgr", false) {}
  // The fallback for a signal no map handles: none of VipaMgr's yet (0).
  static int vipa_NonCallbackSigProcess(ose::SIGNAL* sig);
};

}  // namespace duza::c14m
