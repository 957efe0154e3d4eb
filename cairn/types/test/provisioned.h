// A provisioned appliance in the tests' configuration database of the
// broker:
//   vSwitches  system (number 0), tenant1 (1), vs1 (2)
//   vRouters   system:management (1), tenant1:default (2), tenant1:web (3),
//              vs1:default (4), vs1:vr2 (5), vs1:vr0 (0)
//   VLANs      blue (10), sales (20), 12 (30)
//   LAGs       uplink (index 1), core (2)
// Each vSwitch and vRouter has the named index of its number, and the
// vRouters the description "<name> of <vSwitch>".
#pragma once

#include <functional>

namespace cairn::test {

void provision();

// Runs `body` in a process of a fresh kernel over an empty configuration
// database of the broker, or with `provisioned` over the appliance above.
void with_store(const std::function<void()>& body, bool provisioned = false);

}  // namespace cairn::test
