// The IP tables of the engines' factory: the redirect-traffic address, the
// MIB-II address table, the IP layer's part in the if_cfg rows of the VLANs
// and LAGs it is stacked on, and the vRouter's and vSwitch's provisioning
// rows it follows for their admin state.
#pragma once

#include <cstdint>
#include <memory>

#include "cairn/embmgt/em_table.h"
#include "strata/vipr/vipr_share.h"

namespace strata {

std::unique_ptr<RedirectTrafficTable> makeRedirectTrafficTable(Vipr& layer);
// The if_cfg client for the lower layers of one kind, at `subRealm`.
std::unique_ptr<if_cfgBaseTable> makeIfCfgClientTable(Vipr& layer, uint32_t subRealm);
// ipAddrMib, realmConfig or subscriberConfig; none for another table.
std::unique_ptr<cairn::em_Table> makeIpTable(Vipr& layer, ShareTable which, cairn::em_RegType_t type,
                                             uint32_t subRealm);

}  // namespace strata
