// The table objects the Ethernet module observes.

#include "strata/eth/eth_tables.h"

#include "cairn/embmgt/signals/cairn_signals.h"
#include "strata/eth/eth_mod.h"
#include "strata/eth/eth_signals.h"

namespace strata {

subscriberConfigTable::subscriberConfigTable(cairn::em_Lib* agent, EthMod& module)
    : EthTable(agent, cairn::OBSERVER, 0xFE00), module_(module) {}

cairn::cairn_err subscriberConfigTable::create_imp() {
  if (isPresent(subscriberID_fx) && subscriberID != 0)
    module_.createSubscribersBandwidthResource(uint8_t(subscriberID));
  return cairn::CAIRN_SUCCESS;
}

cairn::cairn_err subscriberConfigTable::remove_imp() {
  if (isPresent(subscriberID_fx) && subscriberID != 0)
    module_.removeSubscribersBandwidthResource(uint8_t(subscriberID));
  return cairn::CAIRN_SUCCESS;
}

systemVlanTable::systemVlanTable(cairn::em_Lib* agent, EthMod& module)
    : EthTable(agent, cairn::OBSERVER, 0xFF00), module_(module) {}

cairn::cairn_err systemVlanTable::create_imp() {
  module_.setPortVlan(vlanName.name(), vlanId & 0xFFFF);
  return cairn::CAIRN_SUCCESS;
}

cairn::cairn_err systemVlanTable::remove_imp() {
  module_.setPortVlan(vlanName.name(), EthConfig::kNoVlan);
  return cairn::CAIRN_SUCCESS;
}

PortMirrorConfigTable::PortMirrorConfigTable(cairn::em_Lib* agent, EthMod& module)
    : EthTable(agent, cairn::OWNER, 0xFF00), module_(module) {}

bool PortMirrorConfigTable::replaying() const {
  return currentRequest_ && (ose::get16(currentRequest_, cairn::kFlags) & cairn::CAIRN_FLAG_REPLAYED);
}

cairn::cairn_err PortMirrorConfigTable::create_imp() { return module_.setPortMirror(*this, true, false); }
cairn::cairn_err PortMirrorConfigTable::modify_imp() { return module_.setPortMirror(*this, false, false); }
cairn::cairn_err PortMirrorConfigTable::remove_imp() { return module_.delPortMirror(*this); }

PortMirrorStatusTable::PortMirrorStatusTable(cairn::em_Lib* agent, EthMod& module)
    : EthTable(agent, cairn::OWNER, 0xFF00), module_(module) {}

cairn::cairn_err PortMirrorStatusTable::get_imp() { return module_.getPortMirror(*this); }
cairn::cairn_err PortMirrorStatusTable::next_imp() { return module_.nextPortMirror(*this); }

PortMirrorAvailableTable::PortMirrorAvailableTable(cairn::em_Lib* agent, EthMod& module)
    : EthTable(agent, cairn::OWNER, 0xFF00), module_(module) {}

cairn::cairn_err PortMirrorAvailableTable::get_imp() { return module_.getPortMirrorSummary(*this); }

}  // namespace strata
