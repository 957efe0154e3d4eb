// The socket layer type.

#include "strata/layer/layer_descr.h"

namespace strata {
namespace {

const LayerType sockAllowedUplinks[] = {LayerType(0)};
const LayerType sockAllowedDnlinks[] = {kIp, LayerType(0)};

class SockDescr : public LayerDescr {
 public:
  SockDescr()
      : LayerDescr(kSock, "sock", kSocketClass, false, false, false, sockAllowedUplinks, sockAllowedDnlinks, nullptr,
                   "The Socket layer supports unreliable UDP datagram transport and reliable TCP stream transport for "
                   "applications which need to communicate over the network.") {}

 protected:
  void ld_created() const override { LOGEVT(7, "Sock Layer Descriptor created"); }
};

SockDescr glbSockDescr;

}  // namespace
}  // namespace strata
