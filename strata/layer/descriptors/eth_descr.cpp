// The Ethernet port layer type.

#include "strata/layer/layer_descr.h"

namespace strata {
namespace {

const LayerType ethAllowedUplinks[] = {kIp, kVlan, kLag, LayerType(0)};
const LayerType ethAllowedDnlinks[] = {LayerType(0)};

class EthDescr : public LayerDescr {
 public:
  EthDescr()
      : LayerDescr(kEth, "eth", kLinkClass, true, true, false, ethAllowedUplinks, ethAllowedDnlinks, nullptr,
                   "The Ethernet layer respresents an Ethernet datalink and port. Ethernet layers are named 'eth.x.y' "
                   "where x is the slot number of the Ethernet module and y is the physical port number. Ethernets "
                   "can uplink into forwarding layers such as VLANs and VIPRs.") {}

 protected:
  void ld_created() const override { LOGEVT(7, "Eth Layer Descriptor created"); }
};

EthDescr glbEthDescr;

}  // namespace
}  // namespace strata
