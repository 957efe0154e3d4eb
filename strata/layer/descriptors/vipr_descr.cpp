// The IP layer type.

#include "strata/layer/layer_descr.h"

namespace strata {
namespace {

const LayerType viprAllowedUplinks[] = {kSock, kIpsec, LayerType(0)};
const LayerType viprAllowedDnlinks[] = {kCorral, kIp, kVlan, kLag, kEth, kEthMgmt, kLoopback, LayerType(0)};

class ViprDescr : public LayerDescr {
 public:
  ViprDescr()
      : LayerDescr(kIp, "ip", kNetworkClass, false, false, true, viprAllowedUplinks, viprAllowedDnlinks, nullptr,
                   "The Virtual IP Router layer supports IP layer protocols and layer 3 forwarding. Uplink Interfaces "
                   "to upper layer protocols are fixed. Downlink interfaces can be created and connected to vlans, "
                   "Ethernets, etc.") {}

 protected:
  void ld_created() const override { LOGEVT(7, "VIPR Layer Descriptor created"); }
};

ViprDescr glbViprDescr;

}  // namespace
}  // namespace strata
