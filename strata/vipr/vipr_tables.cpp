// The IP layer's table objects: each hands its row to the IP layer.

#include "strata/vipr/vipr_tables.h"

#include "strata/layer/layer_types.h"
#include "strata/vipr/vipr.h"

namespace strata {

// ---------------------------------------------------------------------------
// ipIfAdd

uint8_t ipIfAddTable::messageOf(int which) const {
  static constexpr uint8_t kMessages[] = {9, 13, 12, 11};
  return kMessages[which];
}

cairn::cairn_err ipIfAddTable::create_imp() {
  if (!layer_.l_findIfConn({loLayer})) return cairn::cairn_err(layer_.vipr_addIf(loLayer, std::nullopt, *this));
  if (if_cfgBaseTable* client = layer_.ifCfgClient(LayerType(LayerIfIndex{loLayer}.layerType()))) {
    client->clearKeys();
    client->clearValues();
    client->set_ifIndex(loLayer);
    client->registerRows();
  }
  return cairn::CAIRN_DUPLICATE_ENTRY;
}

cairn::cairn_err ipIfAddTable::remove_imp() { return cairn::cairn_err(layer_.vipr_rmIf(loLayer, false)); }

cairn::cairn_err ipIfAddTable::stackConnectResp(uint32_t result) {
  if (result == kStackDone || stackClass(result) == 1) return cairn::CAIRN_SUCCESS;
  if (stackClass(result) == 2 && stackReason(result) == 0) return cairn::CAIRN_NO_ENTRY;
  static const std::pair<uint32_t, uint8_t> kMessages[] = {{5, 1},  {7, 2},  {9, 3},  {10, 7},
                                                           {11, 4}, {12, 5}, {13, 6}, {14, 18}};
  for (auto [code, number] : kMessages)
    if (stackReason(result) == code) message(number);
  flagField(loLayer_fx);
  return cairn::CAIRN_INVALID_FIELD;
}

// ---------------------------------------------------------------------------
// ipIfStatus

cairn::cairn_err ipIfStatusTable::get_imp() {
  auto* lif = static_cast<ViprDnlink*>(layer_.l_findIfConn({loLayer}));
  if (!lif) return cairn::CAIRN_NO_ENTRY;
  return cairn::cairn_err(lif->vdl_getStatus(*this));
}

cairn::cairn_err ipIfStatusTable::next_imp() {
  auto* lif = static_cast<ViprDnlink*>(layer_.l_nextIfConn({loLayer}));
  if (!lif) return cairn::CAIRN_NO_ENTRY;
  return cairn::cairn_err(lif->vdl_getStatus(*this));
}

// ---------------------------------------------------------------------------
// ipIfAddr

uint8_t ipIfAddrTable::messageOf(int which) const {
  static constexpr uint8_t kMessages[] = {8, 9, 10, 11};
  return kMessages[which];
}

cairn::cairn_err ipIfAddrTable::create_imp() { return cairn::cairn_err(layer_.vipr_addIfAddr(*this)); }

cairn::cairn_err ipIfAddrTable::modify_imp() { return cairn::cairn_err(layer_.vipr_setIfAddr(*this)); }

cairn::cairn_err ipIfAddrTable::remove_imp() {
  switch (stackClass(layer_.vipr_rmIfAddr(ipAddr))) {
    case 0: return cairn::CAIRN_SUCCESS;
    case 2: return cairn::CAIRN_NO_ENTRY;
    case 3: return cairn::CAIRN_DUPLICATE_ENTRY;
    default: return cairn::CAIRN_INVALID_FIELD;
  }
}

}  // namespace strata
