// The spanning-tree tables.

#include "strata/vlan/stp_tables.h"

#include "strata/vlan/stp_bridge.h"
#include "strata/vlan/stp_port.h"
#include "strata/vlan/vlan.h"
#include "utils/dbg.h"

namespace strata {
namespace {

using cairn::cairn_err;

// All four table constructors here pass this same sub-realm to their base, so the tables register
// alike.
constexpr uint32_t kOwnSubRealm = 0xFF00;

// Copies the eight bytes, so the vector handed to a setter does not depend on the bridge or port
// keeping its id unchanged.
std::vector<uint8_t> bytesOf(const BridgeId& id) { return {id.bytes(), id.bytes() + 8}; }

}  // namespace

// ---------------------------------------------------------------------------
// VLANStpOper

VLANStpOperTable::VLANStpOperTable(cairn::em_Lib* agent, SpanningTreeBridge& bridge)
    : VLANStpOperBaseTable(agent, cairn::OWNER, kOwnSubRealm), bridge_(bridge) {}

// The bridge resolves the key itself: a nonzero return from getVlanStp means the row does not
// exist, and no field has been set by then. The status starts zeroed and is read once, so all
// fields of one answer come from the same call.
cairn_err VLANStpOperTable::get_imp() {
  utils::dbgprintf("VLANStpOperTable::get_imp vlan %u\n", vlanId);
  StpBridgeStatus status{};
  if (bridge_.getVlanStp(vlanId, &status) != 0) return cairn::CAIRN_NO_ENTRY;
  set_timesincetopologychange(status.timeSinceTopologyChange);
  set_topchanges(status.topChanges);
  set_designatedroot(bytesOf(status.designatedRoot));
  set_rootcost(status.rootCost);
  set_rootport(status.rootPort);
  set_maxage(status.maxAge);
  set_hellotime(status.helloTime);
  set_holdtime(status.holdTime);
  set_forwarddelay(status.forwardDelay);
  return cairn::CAIRN_SUCCESS;
}

// Ends every walk at once, whatever the key; rows of this table are reached only by a get that
// names the VLAN.
cairn_err VLANStpOperTable::next_imp() {
  utils::dbgprintf("VLANStpOperTable::next_imp\n");
  return cairn::CAIRN_NO_ENTRY;
}

// ---------------------------------------------------------------------------
// VLANStpConfig

VLANStpConfigTable::VLANStpConfigTable(cairn::em_Lib* agent, SpanningTreeBridge& bridge)
    : VLANStpConfigBaseTable(agent, cairn::OWNER, kOwnSubRealm), bridge_(bridge) {}

// A create is a modify that also records that a configuration row arrived. The flag is set before
// the checks, so it stays set even when modify_imp refuses the row.
cairn_err VLANStpConfigTable::create_imp() {
  bridge_.configRowSeen = true;
  return modify_imp();
}

// Checks the timers first and hands the fields over last, so a refused request leaves the bridge
// as it was. A refusal sets a message number, flags the field to blame and returns
// CAIRN_INVALID_FIELD.
cairn_err VLANStpConfigTable::modify_imp() {
  utils::dbgprintf("VLANStpConfigTable::modify_imp vlan %u\n", vlanId);
  // The table serves a single bridge, so a row for another VLAN must be turned away before any of
  // its fields is looked at.
  if (vlanId != bridge_.getVlanId()) return cairn::CAIRN_NO_ENTRY;
  auto refuse = [this](uint8_t msg, unsigned field) {
    message(msg);
    flagField(field);
    return cairn::CAIRN_INVALID_FIELD;
  };
  constexpr uint8_t kMaxAgeForwardDelay = 1, kMaxAgeHelloTime = 2;
  // The three timers constrain one another: 2 * hello + 2 <= max age <= 2 * forward delay - 2. A
  // new max age is tested against the values that will hold after this request, taken from the row
  // where present and from the bridge otherwise. With forward delay 15 and hello 2, max ages 6 to
  // 28 pass; 29 fails the first check (31 > 30) and 5 fails the second (5 < 6).
  if (isPresent(bridgemaxage_fx)) {
    const uint32_t f = isPresent(bridgeforwarddelay_fx) ? bridgeforwarddelay : bridge_.bridgeForwardDelay;
    const uint32_t h = isPresent(bridgehellotime_fx) ? bridgehellotime : bridge_.bridgeHelloTime;
    // The 2 is added on the left rather than subtracted on the right because the values are
    // unsigned: with a forward delay of 0, 2 * f - 2 would wrap to a huge limit and accept
    // everything.
    if (bridgemaxage + 2 > 2 * f) return refuse(kMaxAgeForwardDelay, bridgemaxage_fx);
    if (bridgemaxage < 2 * h + 2) return refuse(kMaxAgeHelloTime, bridgemaxage_fx);
  } else {
    // Without a new max age, the bridge's current one is the fixed side and the blame falls on the
    // field that did change. With max age 20, a forward delay of 11 passes (22 > 22 is false) and
    // 10 is refused.
    if (isPresent(bridgeforwarddelay_fx) && bridge_.bridgeMaxAge + 2 > 2 * bridgeforwarddelay)
      return refuse(kMaxAgeForwardDelay, bridgeforwarddelay_fx);
    if (isPresent(bridgehellotime_fx) && bridge_.bridgeMaxAge < 2 * bridgehellotime + 2)
      return refuse(kMaxAgeHelloTime, bridgehellotime_fx);
  }
  // Only fields present in the request get a value; the rest stay empty optionals, which lets
  // setVlanStp tell "not given" from a given 0.
  StpBridgeConfig row;
  auto take = [this](unsigned fx, uint32_t value, std::optional<uint32_t>& into) {
    if (isPresent(fx)) into = value;
  };
  take(adminState_fx, adminState, row.adminState);
  take(priority_fx, priority, row.priority);
  take(bridgemaxage_fx, bridgemaxage, row.bridgeMaxAge);
  take(bridgehellotime_fx, bridgehellotime, row.bridgeHelloTime);
  take(bridgeforwarddelay_fx, bridgeforwarddelay, row.bridgeForwardDelay);
  // The bridge's own return code becomes the answer to the request, so a failure there reaches the
  // requester unchanged.
  return cairn_err(bridge_.setVlanStp(row));
}

// ---------------------------------------------------------------------------
// VLANStpInterfaceOper

VLANStpInterfaceOperTable::VLANStpInterfaceOperTable(cairn::em_Lib* agent, SpanningTreePort& port)
    : VLANStpInterfaceOperBaseTable(agent, cairn::OWNER, kOwnSubRealm), port_(port) {}

// Reads straight from the port object and compares no key, so it cannot fail; next_imp relies on
// that.
cairn_err VLANStpInterfaceOperTable::get_imp() {
  set_state(port_.portState());
  set_designatedroot(bytesOf(port_.designatedRoot));
  set_designatedcost(port_.designatedCost);
  set_designatedbridge(bytesOf(port_.designatedBridge));
  // The port identifier goes out high byte first: 0x8005 becomes the bytes 0x80, 0x05.
  set_designatedport({uint8_t(port_.designatedPort >> 8), uint8_t(port_.designatedPort)});
  set_forwardtransitions(port_.forwardTransitions);
  return cairn::CAIRN_SUCCESS;
}

// The table has one row, that of its port. The keys are filled in from the port's member before
// get_imp adds the remaining fields, so the answer names the row it describes.
cairn_err VLANStpInterfaceOperTable::next_imp() {
  set_port(port_.member().port().word);
  set_vlanId(port_.member().vlan().vlanId());
  return get_imp();
}

// ---------------------------------------------------------------------------
// VLANStpInterfaceConfig

VLANStpInterfaceConfigTable::VLANStpInterfaceConfigTable(cairn::em_Lib* agent, SpanningTreePort& port)
    : VLANStpInterfaceConfigBaseTable(agent, cairn::OWNER, kOwnSubRealm), port_(port) {}

void VLANStpInterfaceConfigTable::setKeys() {
  set_vlanId(port_.member().vlan().vlanId());
  set_port(port_.member().port().word);
}

// creating_ is true only while modify_imp runs, which is how that method knows it may store a
// default path cost. It must be cleared again, or later modifies would store one too.
// forwardForDisabledBridge runs whatever the result, so a refused row still gets it.
cairn_err VLANStpInterfaceConfigTable::create_imp() {
  port_.configRowSeen = true;
  creating_ = true;
  const cairn_err result = modify_imp();
  creating_ = false;
  port_.forwardForDisabledBridge();
  return result;
}

// One case per field of the port's spanning-tree configuration.
// NOLINTNEXTLINE(readability-function-cognitive-complexity)
cairn_err VLANStpInterfaceConfigTable::modify_imp() {
  SpanningTreePort& p = port_;
  auto refuse = [this](uint8_t msg, unsigned field) {
    message(msg);
    flagField(field);
    return cairn::CAIRN_INVALID_FIELD;
  };
  constexpr uint8_t kGuardNeedsPortFast = 1, kGuardBeforePortFast = 2, kPortFastStillActive = 3;
  // The values that will hold after the request: the row's where present, the port's otherwise.
  // Checking these rather than the old ones lets one request switch BPDU guard and PortFast on, or
  // off, together.
  const bool newGuard = isPresent(bpduguard_fx) ? bpduguard != 0 : p.bpduGuard;
  const bool newFast = isPresent(portfast_fx) ? portfast != 0 : p.portFast;
  bool guardChanged = false, fastChanged = false;
  // Guard may be on only while PortFast is on. Turning guard on for a port without PortFast is
  // refused here, and turning PortFast off under an active guard is refused below. Both checks
  // come before the first assignment, so a refusal changes nothing.
  if (isPresent(bpduguard_fx) && (bpduguard != 0) != p.bpduGuard) {
    if (newGuard && !newFast) return refuse(kGuardNeedsPortFast, bpduguard_fx);
    guardChanged = true;
  }
  if (isPresent(portfast_fx) && (portfast != 0) != p.portFast) {
    if (!newFast && newGuard) return refuse(kGuardBeforePortFast, portfast_fx);
    fastChanged = true;
  }
  // From here each field is compared with the port and stored only if it differs; repeating a row
  // therefore triggers none of the calls below.
  const bool priorityChanged = isPresent(priority_fx) && priority != p.portPriority;
  if (priorityChanged) p.portPriority = priority;
  const bool adminChanged = isPresent(adminState_fx) && (adminState != 0) != p.adminState;
  if (adminChanged) p.adminState = adminState != 0;
  const bool costChanged = isPresent(pathcost_fx) && pathcost != p.pathCost;
  if (costChanged) p.pathCost = pathcost;
  // A created row without a cost gets the one the link set.
  const bool storeCost = !isPresent(pathcost_fx) && !p.pathCostConfigured && p.pathCost != 0 && creating_;
  const bool rootGuardChanged = isPresent(rootguard_fx) && (rootguard != 0) != p.rootGuard;
  if (rootGuardChanged) p.rootGuard = rootguard != 0;
  if (fastChanged) p.portFast = newFast;
  if (guardChanged) p.bpduGuard = newGuard;
  // A notice, not a refusal: guard was switched off alone and PortFast remains on. The request
  // still succeeds.
  if (guardChanged && !newGuard && !fastChanged && p.portFast) message(kPortFastStillActive);
  // The calls start only after every field is stored, so each one sees the complete new
  // configuration rather than a mix of old and new.
  if (priorityChanged) p.setPortPriority();
  if (costChanged) p.setPathCost();
  if (fastChanged) p.setPortFast();
  if (rootGuardChanged) p.setRootGuard();
  if (guardChanged) p.setBpduGuard();
  // The administrative state comes after the other settings, so a port being enabled starts with
  // its new priority, cost and guards.
  if (adminChanged) {
    if (p.adminState)
      p.enableInterface();
    else
      p.disableInterface();
  }
  if (storeCost) p.storePathCost();
  return cairn::CAIRN_SUCCESS;
}

}  // namespace strata
