// The virtual-services layer type in strata: known so that the IP layer can
// check the stacking requests of the corral load module's layer.

#include "strata/layer/layer_descr.h"

namespace strata {

void corral_main(int argc, char** argv);  // corralDummy.cpp

namespace {

const LayerType corralAllowedUplinks[] = {LayerType(0)};
const LayerType corralAllowedDnlinks[] = {kIp, LayerType(0)};

class CorralDescr : public LayerDescr {
 public:
  CorralDescr()
      : LayerDescr(kCorral, "corral", kNetworkClass, false, false, true, corralAllowedUplinks, corralAllowedDnlinks,
                   corral_main,
                   "The CORRAL layer implements load balancing and network address translation. Inbound traffic to "
                   "a public 'virtual' service is load balanced to a set of private 'real' services.") {}

 protected:
  void ld_created() const override { LOGEVT(7, "CORRAL Layer Descriptor created"); }
};

CorralDescr glbCorralDescr;

}  // namespace
}  // namespace strata
