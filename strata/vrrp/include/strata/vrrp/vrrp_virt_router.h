// One virtual router of RFC 3768 on one IP interface: its key (the lower
// layer and the VRID), virtual MAC, configured and actual priority,
// interval and the timing values derived from them, preempt mode, virtual
// addresses, protocol state and counters. The engine (VrrpImpl) owns it and
// runs its state table; the configuration tables create and change it.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "ose/ose.h"

namespace strata {

class VrrpImpl;

// The protocol states (VrrpFwdState is what the IP layer is told).
enum VrrpState : uint32_t { kVrrpInitialize = 0, kVrrpBackup = 1, kVrrpMaster = 2 };
enum VrrpFwdState : uint8_t { kVrrpNotActive = 0, kVrrpFwdBackup = 1, kVrrpFwdMaster = 2 };
// vrrpTruthValue and vrrpAdminState.
inline constexpr uint32_t kVrrpTrue = 1, kVrrpFalse = 2;
inline constexpr uint32_t kVrrpEnabled = 1, kVrrpDisabled = 2;

// The nine broken-down UTC fields of the up-time: second, minute, hour, day
// of month, month, years since 1900, weekday, day of year, daylight flag.
using VrrpUpTime = std::array<int32_t, 9>;

// The twelve counters, in the order the statistics table shows them.
struct VrrpRouterCounters {
  uint32_t timesMaster = 0, adsRcvd = 0, adIntErrors = 0, authFailures = 0, ipTtlErrors = 0, priZeroPktsRcvd = 0,
           priZeroPktsSent = 0, invalidTypePktsRcvd = 0, addrListErrors = 0, invalidAuthType = 0, authTypeMismatch = 0,
           pktLenErrors = 0;
};

class VrrpVirtRouter {
 public:
  static constexpr uint8_t macAddrPrefix[5] = {0x00, 0x00, 0x5E, 0x00, 0x01};

  // A router in initialize, disabled, its addresses sorted; the IP layer is
  // told it exists (state backup), so that it holds a record for the VRID.
  VrrpVirtRouter(VrrpImpl& owner, uint32_t ifIndex, uint8_t vrid, std::vector<uint32_t> addresses, uint32_t primaryIp,
                 uint8_t priority, uint16_t interval, uint32_t preempt, bool icmpEcho);
  VrrpVirtRouter(const VrrpVirtRouter&) = delete;
  VrrpVirtRouter& operator=(const VrrpVirtRouter&) = delete;

  // skewTime = (256000 - priority * 1000) >> 8 in 16 bits, masterDownInterval
  // = interval * 3000 + skewTime (ms): after a change of either.
  void setTiming(uint8_t priority, uint16_t interval);

  void getMacAddr(uint8_t* mac) const;
  bool ipAddrInList(uint32_t address) const;
  // The first address of the list, in list order, above `address`; 0 when
  // none.
  uint32_t findNextIpAddr(uint32_t address) const;
  // The configured priority, raised by tandemPreference (limited to 254)
  // while the redundancy service is master here.
  uint8_t getActualPriority() const;

  // Single adds keep the list sorted; a master hands the change to the IP
  // layer. addIpAddr's caller makes sure the address is new.
  void addIpAddr(uint32_t address);
  void removeIpAddr(uint32_t address);
  // Replaces the list, in the order given; a master hands only the
  // differences to the IP layer.
  void modifyIpAddresses(const std::vector<uint32_t>& next);

  // The interface's name for events, else its ifIndex in hexadecimal.
  std::string getIfName() const;

  const uint32_t ifIndex;
  const uint8_t vrid;
  uint8_t priority;
  std::vector<uint32_t> addresses;
  uint16_t interval;
  uint16_t skewTime = 0;
  uint32_t masterDownInterval = 0;
  uint32_t preempt;
  VrrpRouterCounters counters;
  VrrpUpTime upTime{};
  uint32_t primaryIp;
  uint32_t masterIp = 0;
  uint8_t virtualMac[6];
  VrrpImpl& owner;
  uint32_t state = kVrrpInitialize;
  uint32_t adminState = kVrrpDisabled;
  bool icmpEcho;
  // The one time-out that may run (master-down in backup, advertisement in
  // master).
  ose::OSTMOREF timer = 0;
};

}  // namespace strata
