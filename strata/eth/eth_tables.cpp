// The table objects of the Ethernet module and its ports.

#include "strata/eth/eth_tables.h"

#include <algorithm>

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

// ---------------------------------------------------------------------------
// The ports' tables

cairn::cairn_err portConfigOperTable::query(bool next) {
  if (!port_.ownRow(ifindex, next)) return cairn::CAIRN_NO_ENTRY;
  const bool tested = port_.loopback() || (!port_.halPid() && port_.module().board() == EthBoard::kSimulator);
  if (port_.loopback())
    port_.loopLinkTesting(*this);
  else if (tested)
    port_.zodLinkTesting(*this);
  port_.fillInPortConfigOper(*this);
  return tested ? cairn::CAIRN_SUCCESS : port_.statsQuery(EthStatsReq::kPortState, *this, request());
}

cairn::cairn_err dot3PortConfigTable::modify_imp() { return port_.modifyPortConfig(*this); }

cairn::cairn_err dot3PortConfigTable::remove_imp() {
  return port_.ownRow(ifIndex, false) ? cairn::CAIRN_RESOURCE_IN_USE : cairn::CAIRN_NO_ENTRY;
}

cairn::cairn_err PortRtrMACConfigTable::modify_imp() { return port_.modifyRtrMac(*this); }

cairn::cairn_err PortRtrMACConfigTable::remove_imp() {
  return port_.ownRow(ifIndex, false) ? cairn::CAIRN_RESOURCE_IN_USE : cairn::CAIRN_NO_ENTRY;
}

namespace {

// The messages of portBandwidthResource.
constexpr uint8_t kMsgGreaterThanZero = 1, kMsgMaxBandwidth = 2, kMsgMaxBurst = 3;

}  // namespace

cairn::cairn_err portBandwidthResourceTable::check(const bandwidthResource_t& r) {
  const auto refuse = [this](uint8_t text, unsigned fx) {
    message(text);
    flagField(fx);
    return cairn::CAIRN_INVALID_FIELD;
  };
  if (r.allocation == 0) return refuse(kMsgGreaterThanZero, bandwidthAllocation_fx);
  if (r.maximum < r.allocation) return refuse(kMsgMaxBandwidth, bandwidthMaximum_fx);
  if (r.burst == 0) return refuse(kMsgGreaterThanZero, burstSize_fx);
  if (r.maxBurst < r.burst) return refuse(kMsgMaxBurst, burstSizeMaximum_fx);
  return cairn::CAIRN_SUCCESS;
}

cairn::cairn_err portBandwidthResourceTable::create_imp() {
  if (!port_.ownRow(ifIndex, false)) return cairn::CAIRN_NO_ENTRY;
  const uint8_t vSwitch = getSubscriber();
  if (port_.findBandwidthResource(vSwitch)) return cairn::CAIRN_DUPLICATE_ENTRY;
  const auto given = [this](unsigned fx, uint32_t value) { return isPresent(fx) ? value : 0u; };
  bandwidthResource_t resource;
  resource.vSwitch = vSwitch;
  resource.allocation = given(bandwidthAllocation_fx, bandwidthAllocation);
  resource.maximum = given(bandwidthMaximum_fx, bandwidthMaximum);
  resource.burst = given(burstSize_fx, burstSize);
  resource.maxBurst = given(burstSizeMaximum_fx, burstSizeMaximum);
  if (const cairn::cairn_err refused = check(resource)) return refused;
  // Only the port makes its resources; their rows say so while replayed.
  resource.autoGenerated = given(autoGenerated_fx, autoGenerated) == 1 && !port_.bandwidthReplayed() ? 1 : 0;
  if (!isPresent(autoGenerated_fx)) set_autoGenerated(0);
  port_.addBandwidthResource(resource);
  return cairn::CAIRN_SUCCESS;
}

cairn::cairn_err portBandwidthResourceTable::modify_imp() {
  if (!port_.ownRow(ifIndex, false)) return cairn::CAIRN_NO_ENTRY;
  bandwidthResource_t* existing = port_.findBandwidthResource(getSubscriber());
  if (!existing) return cairn::CAIRN_NO_ENTRY;
  const auto given = [this](unsigned fx, uint32_t value, uint32_t current) { return isPresent(fx) ? value : current; };
  bandwidthResource_t resource = *existing;
  resource.allocation = given(bandwidthAllocation_fx, bandwidthAllocation, existing->allocation);
  resource.maximum = given(bandwidthMaximum_fx, bandwidthMaximum, existing->maximum);
  resource.burst = given(burstSize_fx, burstSize, existing->burst);
  resource.maxBurst = given(burstSizeMaximum_fx, burstSizeMaximum, existing->maxBurst);
  if (const cairn::cairn_err refused = check(resource)) return refused;
  existing->autoGenerated = resource.autoGenerated = 0;
  set_autoGenerated(0);
  if (resource.allocation == existing->allocation && resource.maximum == existing->maximum &&
      resource.burst == existing->burst && resource.maxBurst == existing->maxBurst)
    return cairn::CAIRN_SUCCESS;
  port_.addBandwidthResource(resource);
  return cairn::CAIRN_SUCCESS;
}

cairn::cairn_err portBandwidthResourceTable::remove_imp() {
  if (!port_.ownRow(ifIndex, false)) return cairn::CAIRN_NO_ENTRY;
  const uint8_t vSwitch = getSubscriber();
  if (!port_.findBandwidthResource(vSwitch)) return cairn::CAIRN_NO_ENTRY;
  port_.rmBandwidthResource(vSwitch, true);
  return cairn::CAIRN_SUCCESS;
}

cairn::cairn_err portBandwidthDynamicTable::query(bool next) {
  if (!port_.ownRow(ifIndex, false)) return cairn::CAIRN_NO_ENTRY;
  const uint8_t vSwitch = getSubscriber();
  const bandwidthResource_t* resource =
      next ? port_.findBandwidthResourceNext(vSwitch) : port_.findBandwidthResource(vSwitch);
  if (!resource) return cairn::CAIRN_NO_ENTRY;
  return port_.statsQuery(EthStatsReq::kTmStats, *this, request(), resource->vSwitch);
}

// ---------------------------------------------------------------------------
// The module's tables

systemPortBandwidthDynamicTable::systemPortBandwidthDynamicTable(cairn::em_Lib* agent, EthMod& module)
    : EthTable(agent, cairn::OWNER, 0xFE00), module_(module) {}

cairn::cairn_err systemPortBandwidthDynamicTable::query(bool next) {
  Eth* port = module_.findEthPort(LayerIfIndex{ifIndex});
  if (!port || port->l_ifIndex().word != ifIndex) return cairn::CAIRN_NO_ENTRY;
  const uint8_t vSwitch = uint8_t(subscriberID & 0xFF);
  const bandwidthResource_t* resource =
      next ? port->findBandwidthResourceNext(vSwitch) : port->findBandwidthResource(vSwitch);
  if (!resource) return cairn::CAIRN_NO_ENTRY;
  set_subscriberID(resource->vSwitch);
  set_ifIndex(port->l_ifIndex().word);
  return port->statsQuery(EthStatsReq::kSysTmStats, *this, request(), resource->vSwitch);
}

PortCopyConfigTable::PortCopyConfigTable(cairn::em_Lib* agent, EthMod& module)
    : EthTable(agent, cairn::OWNER, 0xFF00), module_(module) {}

namespace {

constexpr uint32_t kCopyBoth = 3;

}  // namespace

cairn::cairn_err PortCopyConfigTable::get_imp() {
  for (const auto& mirror : module_.mirrors()) {
    if (!mirror || mirror->mirrored != ifindex || mirror->observer != observerPort) continue;
    set_portCopyDestDropEvents(0);
    set_portMirrorDir(mirror->direction);
    return cairn::CAIRN_SUCCESS;
  }
  return cairn::CAIRN_NO_ENTRY;
}

cairn::cairn_err PortCopyConfigTable::next_imp() {
  const EthMod::Mirror* found = nullptr;
  for (const auto& mirror : module_.mirrors())
    if (mirror && mirror->mirrored > ifindex && (!found || mirror->mirrored < found->mirrored)) found = mirror.get();
  if (!found) return cairn::CAIRN_NO_ENTRY;
  set_ifindex(found->mirrored);
  set_observerPort(found->observer);
  set_portCopyDestDropEvents(0);
  set_portMirrorDir(found->direction);
  return cairn::CAIRN_SUCCESS;
}

cairn::cairn_err PortCopyConfigTable::create_imp() {
  for (const auto& mirror : module_.mirrors())
    if (mirror && mirror->mirrored == ifindex && mirror->observer != observerPort) return cairn::CAIRN_INVALID_FIELD;
  // The copied port must be up; an observer met before it must be enabled
  // with link.
  for (const auto& [number, port] : module_.ports()) {
    const uint32_t index = port->l_ifIndex().word;
    if (index == ifindex) {
      if (port->l_getState() != kUp) return cairn::CAIRN_INVALID_FIELD;
      break;
    }
    if (index == observerPort && !(port->l_admin() && port->linkIsUp())) return cairn::CAIRN_INVALID_FIELD;
  }
  return modify_imp(true);
}

cairn::cairn_err PortCopyConfigTable::modify_imp() { return modify_imp(false); }

cairn::cairn_err PortCopyConfigTable::modify_imp(bool create) {
  PortMirrorConfigTable* mirror = module_.portMirrorConfig();
  if (!mirror) return cairn::CAIRN_CMD_FAILED;
  mirror->clearValues();
  mirror->set_ifindex(ifindex);
  mirror->set_observerPort(observerPort);
  mirror->set_portMirrorDir(isPresent(portMirrorDir_fx) ? portMirrorDir : kCopyBoth);
  return module_.setPortMirror(*mirror, create, false);
}

cairn::cairn_err PortCopyConfigTable::remove_imp() {
  PortMirrorConfigTable* mirror = module_.portMirrorConfig();
  if (!mirror) return cairn::CAIRN_CMD_FAILED;
  mirror->clearValues();
  mirror->set_ifindex(ifindex);
  return module_.delPortMirror(*mirror);
}

namespace {

// A port as an SMON data source: ifIndex of IF-MIB, then the port's.
const std::vector<uint32_t> kIfIndexColumn = {1, 3, 6, 1, 2, 1, 2, 2, 1, 1};
constexpr uint8_t kRmonCaps = 0x00;
// RFC 2613: copySourcePort, copyDestPort, copySrcTxTraffic,
// copySrcRxTraffic, copyErrFrames, copyUnalteredFrames, copyAllGoodFrames.
constexpr uint8_t kCopyCaps = 0xF7;

}  // namespace

dataSourceCapsTable::dataSourceCapsTable(cairn::em_Lib* agent, EthMod& module)
    : EthTable(agent, cairn::OWNER, 0xFF00), module_(module) {}

cairn::cairn_err dataSourceCapsTable::get_imp() {
  const std::vector<uint32_t>& object = dataSourceCapsObject;
  if (object.size() != kIfIndexColumn.size() + 1 ||
      !std::equal(kIfIndexColumn.begin(), kIfIndexColumn.end(), object.begin()))
    return cairn::CAIRN_NO_ENTRY;
  for (const auto& [number, port] : module_.ports()) {
    if (port->l_ifIndex().word != object.back()) continue;
    set_dataSourceRmonCaps({kRmonCaps});
    set_dataSourceCopyCaps({kCopyCaps});
    set_dataSourceCapsIfIndex(object.back());
    return cairn::CAIRN_SUCCESS;
  }
  return cairn::CAIRN_NO_ENTRY;
}

cairn::cairn_err dataSourceCapsTable::next_imp() {
  const std::vector<uint32_t>& object = dataSourceCapsObject;
  const size_t common = std::min(object.size(), kIfIndexColumn.size());
  const auto differ = std::mismatch(object.begin(), object.begin() + long(common), kIfIndexColumn.begin());
  uint32_t after = 0;  // the walk starts before the first port
  if (differ.first != object.begin() + long(common)) {
    if (*differ.first > *differ.second) return cairn::CAIRN_NO_ENTRY;
  } else if (object.size() > kIfIndexColumn.size()) {
    after = object[kIfIndexColumn.size()];
  }
  for (const auto& [number, port] : module_.ports()) {
    const uint32_t index = port->l_ifIndex().word;
    if (index <= after) continue;
    std::vector<uint32_t> key = kIfIndexColumn;
    key.push_back(index);
    set_dataSourceCapsObject(key);
    return get_imp();
  }
  return cairn::CAIRN_NO_ENTRY;
}

}  // namespace strata
