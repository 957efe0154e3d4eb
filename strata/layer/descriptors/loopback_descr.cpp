// The loopback layer type: one per vRouter, inside its IP layer's process.

#include "strata/layer/layer_descr.h"

namespace strata {
namespace {

const LayerType loopbackAllowedUplinks[] = {kIp, LayerType(0)};
const LayerType loopbackAllowedDnlinks[] = {LayerType(0)};

class LoopbackDescr : public LayerDescr {
 public:
  LoopbackDescr()
      : LayerDescr(kLoopback, "loopback", kLinkClass, false, false, false, loopbackAllowedUplinks,
                   loopbackAllowedDnlinks, nullptr, "") {}

 protected:
  void ld_created() const override { LOGEVT(7, "Loopback Layer Descriptor created"); }
};

LoopbackDescr glbLoopbackDescr;

}  // namespace
}  // namespace strata
