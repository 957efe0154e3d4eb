// The management-port layer type.

#include "strata/layer/layer_descr.h"

namespace strata {
namespace {

const LayerType ethMgmtAllowedUplinks[] = {kIp, LayerType(0)};
const LayerType ethMgmtAllowedDnlinks[] = {LayerType(0)};

class EthMgmtDescr : public LayerDescr {
 public:
  EthMgmtDescr()
      : LayerDescr(kEthMgmt, "ethMgmt", kLinkClass, false, false, false, ethMgmtAllowedUplinks, ethMgmtAllowedDnlinks,
                   nullptr,
                   "The Ethernet Management layer respresents an out-of-band Ethernet datalink and port. The Ethernet "
                   "management port is restricted to the System Mgt Realm") {}

 protected:
  void ld_created() const override { LOGEVT(7, "EthManagement Layer Descriptor created"); }
};

EthMgmtDescr glbEthMgmtDescr;

}  // namespace
}  // namespace strata
