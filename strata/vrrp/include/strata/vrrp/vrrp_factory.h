// The factory of the IP layer's engines with VRRP: the engines' factory of
// the IP layer, whose makeVrrp gives each layer a VRRP engine bound to it.
// The load module installs it (viprInstallShare) before its processes
// start.
#pragma once

#include "strata/vipr/vipr_engines.h"

namespace strata {

class VrrpEngineFactory : public ViprEngineFactory {
 public:
  std::unique_ptr<Vrrp> makeVrrp(Vipr& layer) override;
};

// The module's one factory.
VrrpEngineFactory& vrrpEngineFactory();

}  // namespace strata
