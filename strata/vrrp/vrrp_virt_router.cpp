// The virtual router.

#include "strata/vrrp/vrrp_virt_router.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "cairn/types/ifname/ifname.h"
#include "strata/vrrp/vrrp.h"

namespace strata {

VrrpVirtRouter::VrrpVirtRouter(VrrpImpl& owner_, uint32_t ifIndex_, uint8_t vrid_, std::vector<uint32_t> addresses_,
                               uint32_t primaryIp_, uint8_t priority_, uint16_t interval_, uint32_t preempt_,
                               bool icmpEcho_)
    : ifIndex(ifIndex_),
      vrid(vrid_),
      priority(priority_),
      addresses(std::move(addresses_)),
      interval(interval_),
      preempt(preempt_),
      primaryIp(primaryIp_),
      owner(owner_),
      icmpEcho(icmpEcho_) {
  setTiming(priority_, interval_);
  std::sort(addresses.begin(), addresses.end());
  std::memcpy(virtualMac, macAddrPrefix, sizeof macAddrPrefix);
  virtualMac[5] = vrid;
  owner.notifyIpLayer(*this, kVrrpFwdBackup);
}

void VrrpVirtRouter::setTiming(uint8_t priority_, uint16_t interval_) {
  priority = priority_;
  interval = interval_;
  skewTime = uint16_t((256000u - uint32_t(priority) * 1000u) >> 8);
  masterDownInterval = uint32_t(interval) * 3000u + skewTime;
}

void VrrpVirtRouter::getMacAddr(uint8_t* mac) const { std::memcpy(mac, virtualMac, sizeof virtualMac); }

bool VrrpVirtRouter::ipAddrInList(uint32_t address) const {
  return std::find(addresses.begin(), addresses.end(), address) != addresses.end();
}

uint32_t VrrpVirtRouter::findNextIpAddr(uint32_t address) const {
  for (uint32_t a : addresses)
    if (a > address) return a;
  return 0;
}

uint8_t VrrpVirtRouter::getActualPriority() const {
  if (owner.monitor.tandemState != kTandemMaster) return priority;
  return uint8_t(std::min<uint32_t>(uint32_t(priority) + owner.monitor.tandemPreference, 254));
}

void VrrpVirtRouter::addIpAddr(uint32_t address) {
  addresses.push_back(address);
  std::sort(addresses.begin(), addresses.end());
  if (state == kVrrpMaster) owner.ipAddressUpdate(*this, {address}, {});
}

void VrrpVirtRouter::removeIpAddr(uint32_t address) {
  std::erase(addresses, address);
  if (state == kVrrpMaster) owner.ipAddressUpdate(*this, {}, {address});
}

void VrrpVirtRouter::modifyIpAddresses(const std::vector<uint32_t>& next) {
  const auto absentFrom = [](const std::vector<uint32_t>& from, const std::vector<uint32_t>& list) {
    std::vector<uint32_t> out;
    for (uint32_t a : from)
      if (std::find(list.begin(), list.end(), a) == list.end()) out.push_back(a);
    return out;
  };
  const std::vector<uint32_t> removed = absentFrom(addresses, next);
  const std::vector<uint32_t> added = absentFrom(next, addresses);
  addresses = next;
  if (state == kVrrpMaster && (!added.empty() || !removed.empty())) owner.ipAddressUpdate(*this, added, removed);
}

std::string VrrpVirtRouter::getIfName() const {
  if (std::unique_ptr<char[]> name = cairn::allocIfName(cairn::LayerIfIndex{ifIndex})) return name.get();
  char hex[12];
  std::snprintf(hex, sizeof hex, "%x", ifIndex);
  return hex;
}

}  // namespace strata
