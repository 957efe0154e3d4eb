// The link-aggregation layer type.

#include "strata/layer/layer_descr.h"

namespace strata {
namespace {

const LayerType ethLagAllowedUplinks[] = {kIp, kVlan, LayerType(0)};
const LayerType ethLagAllowedDnlinks[] = {kEth, LayerType(0)};

class EthLagDescr : public LayerDescr {
 public:
  EthLagDescr()
      : LayerDescr(kLag, "lag", kLinkClass, false, true, true, ethLagAllowedUplinks, ethLagAllowedDnlinks, nullptr,
                   "The Ethernet Logical Aggregation Group (LAG) aggregates a set of physical Ethernet ports into a "
                   "single Ethernet datalink layer. Ethernet LAG downlinks connect to Ethernet layers. Ethernet LAG "
                   "uplinks connect up to VIPRs and VLANs similar to Ethernets.") {}

 protected:
  void ld_created() const override { LOGEVT(7, "Eth Layer Descriptor created"); }
};

EthLagDescr glbEthLagDescr;

}  // namespace
}  // namespace strata
