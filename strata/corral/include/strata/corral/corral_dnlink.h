// A downlink of the virtual-services layer: its connection to the IP layer
// of one vRouter of the vSwitch, over which the layer pushes the routes of
// its virtual addresses, the ARP entries of its hosts and its NAT and pool
// ranges. The framework stacks it on the Corral's request and owns it in the
// layer's downlink map; the vRouter is the instance of its peer.
#pragma once

#include <cstdint>

#include "ose/ose.h"
#include "strata/layer/layer_if.h"

namespace strata {

class Corral;

class CorralDnlink : public LayerIf {
 public:
  CorralDnlink(Corral& owner, uint16_t id);
  ~CorralDnlink() override;
  CorralDnlink(const CorralDnlink&) = delete;
  CorralDnlink& operator=(const CorralDnlink&) = delete;

  // The framework's change; up and down go on to the Corral, which sends
  // the vRouter's objects again on up.
  void lif_stateChanged() override;

  // The vRouter of the IP layer it is stacked on (0 while it has no peer).
  uint8_t vrouter() const { return uint8_t(lif_peerIndex().layerId() & 0xFFF); }

  Corral& corral;
};

// A control signal of `size` bytes over `dnlink`, zero after the header;
// none without a buffer.
ose::SIGNAL* ip_control(ose::SIGSELECT number, ose::OSBUFSIZE size, const CorralDnlink& dnlink);

}  // namespace strata
