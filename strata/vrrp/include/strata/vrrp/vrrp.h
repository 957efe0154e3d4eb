// VRRP version 2 (RFC 3768) of one IP layer: the engine that holds the
// layer's virtual routers by (lower layer, VRID), runs their state table
// (VrrpStt), sends and checks advertisements (IP protocol 112 to
// 224.0.0.18), runs their master-down and advertisement timers on the OS
// time-out server, and tells the IP layer which routers forward and which
// virtual addresses they own. It runs in the IP layer's process, one signal
// at a time, and reaches the layer through its VrrpHost.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <utility>
#include <vector>

#include "strata/vipr/vipr_share.h"
#include "strata/vrrp/tandem_monitor.h"
#include "strata/vrrp/vrrp_virt_router.h"

namespace strata {

class VrrpHost;

// The timer signal the time-out server sends back: 16 bytes, the number,
// the router's ifIndex, its VRID, the timer kind.
inline constexpr ose::SIGSELECT kVrrpTmoSig = 0x4000;
inline constexpr size_t kVrrpTmoSize = 16, kVrrpTmoIfIndex = 4, kVrrpTmoVrid = 8, kVrrpTmoKind = 12;
enum VrrpTimerKind : uint32_t { kMasterDownTimer = 0, kAdvertTimer = 1 };

// The state table's events.
enum VrrpEvent : uint32_t { kVrrpShutdown = 0, kVrrpStartup = 1, kVrrpBecomeMaster = 2, kVrrpBecomeBackup = 3 };

// The advertisement: Ethernet, IPv4 and VRRP headers.
namespace vrrp_pdu {
inline constexpr uint16_t kRoom = 40;
inline constexpr size_t kEthBytes = 14, kIpBytes = 20, kVrrpFixed = 8, kAuthBytes = 8;
inline constexpr uint8_t kProtocol = 112, kTtl = 255, kVersion = 2, kAdvertisement = 1;
inline constexpr uint32_t kGroup = 0xE0000012;  // 224.0.0.18
inline constexpr uint8_t kGroupMac[6] = {0x01, 0x00, 0x5E, 0x00, 0x00, 0x12};
// The VRRP fields.
inline constexpr size_t kVerType = 0, kVrid = 1, kPriority = 2, kCount = 3, kAuthType = 4, kInterval = 5, kChecksum = 6,
                        kAddresses = 8;
// The IP layer chooses the outgoing interface by the source address.
inline constexpr uint32_t kBySourceSubnet = 0x01000000;
// The bytes of the VRRP message of `count` addresses.
constexpr size_t messageBytes(size_t count) { return kVrrpFixed + 4 * count + kAuthBytes; }
}  // namespace vrrp_pdu

// The management tables of an engine, as far as the engine calls them.
class VrrpTables {
 public:
  virtual ~VrrpTables() = default;
  // Removes the stored configuration row of a router whose interface went.
  virtual void removeConfigRow(uint32_t ifIndex, uint8_t vrid) = 0;
};

class VrrpImpl : public Vrrp {
 public:
  using Key = std::pair<uint32_t, uint8_t>;  // (ifIndex, vrid)

  // vrrp_create: no routers, the monitor in its first state, traps
  // disabled, the counters 0.
  explicit VrrpImpl(VrrpHost& host);
  ~VrrpImpl() override;
  static std::unique_ptr<VrrpImpl> createInstance(VrrpHost& host) { return std::make_unique<VrrpImpl>(host); }

  // --- The entries the IP layer calls

  void vrrp_initialize(uint32_t agentHandle) override;
  // 0x0502, 0x0504, 0x0505 from the event manager, 0x3c17 from the tandem
  // service, 0x4000 from the layer's own time-outs: true when kept. A
  // signal from another process, or too short, is logged and left to the
  // caller to free.
  bool vrrp_handleSignal(ose::SIGNAL** sig) override;
  void vrrp_handleEvtMgrAttached() override { monitor.vmeEvtMgrAttached(); }
  void vrrp_handleEvtMgrDied() override { monitor.vmeEvtMgrDied(); }
  void vrrp_handleTandemAttached() override { monitor.vmeTandemAttached(); }
  void vrrp_handleTandemDied() override { monitor.vmeTandemDied(); }
  void vrrp_handleIfUp(uint32_t lower) override { handleIfUp(lower); }
  void vrrp_handleIfDown(uint32_t lower) override { handleIfDown(lower); }
  void vrrp_handleIfDeleted(uint32_t lower) override { handleIfDeleted(lower); }
  // An advertisement that arrived over `lower`: always consumed (freed).
  bool vrrp_rxPdu(ose::SIGNAL** pdu, uint32_t lower) override;

  // --- Routers

  bool findInterface(uint32_t ifIndex) const;
  VrrpVirtRouter* findVirtualRouter(uint32_t ifIndex, uint8_t vrid) const;
  // The first router whose key is above (ifIndex, vrid); (0, 0) gives the
  // first.
  VrrpVirtRouter* findNextVirtualRouter(uint32_t ifIndex, uint8_t vrid) const;
  // Inserts the router under its key; false (the router is dropped) when the
  // key is taken.
  bool addVirtualRouter(std::unique_ptr<VrrpVirtRouter> router);
  // Destroys a stopped router; nothing when absent.
  void deleteVirtualRouter(uint32_t ifIndex, uint8_t vrid);
  void startVirtualRouter(VrrpVirtRouter& router);
  void stopVirtualRouter(VrrpVirtRouter& router);
  void stopVirtualRouter(uint32_t ifIndex, uint8_t vrid);

  bool primaryIpOk(uint32_t address, uint32_t ifIndex) const;
  // False when an address of the list is one of the interface's own.
  bool virtualRouterIpsOk(uint32_t ifIndex, const std::vector<uint32_t>& addresses) const;
  // The first address of the interface outside the router's list, 0 when
  // none.
  uint32_t choosePrimaryIp(const VrrpVirtRouter& router) const;
  // The configured primary address, else the chosen one.
  uint32_t primaryOf(const VrrpVirtRouter& router) const;
  void notifyIpLayer(const VrrpVirtRouter& router, VrrpFwdState state);
  void ipAddressUpdate(const VrrpVirtRouter& router, const std::vector<uint32_t>& added,
                       const std::vector<uint32_t>& removed);
  // Builds and sends one advertisement (priority 0 with `zeroPriority`);
  // nothing without a packet buffer.
  void sendAdvertisement(const VrrpVirtRouter& router, bool zeroPriority);

  // Runs the state table's cell of (the router's state, `event`).
  void executeTransition(VrrpVirtRouter& router, VrrpEvent event);

  void handleIfUp(uint32_t ifIndex);
  void handleIfDown(uint32_t ifIndex);
  void handleIfDeleted(uint32_t ifIndex);

  VrrpHost& host() const { return v_host; }

  const std::map<Key, std::unique_ptr<VrrpVirtRouter>>& routers() const { return v_routers; }

  TandemMonitor monitor;
  uint32_t trapsEnabled = kVrrpDisabled;
  uint32_t versionErrors = 0, checksumErrors = 0, vridErrors = 0;

 private:
  friend struct VrrpStt;

  // The checks of a received advertisement in their order; the router of
  // its key when it passes.
  VrrpVirtRouter* advertisementOk(ose::SIGNAL* pdu, uint32_t ifIndex);
  // The discard event with its reason.
  void discard(const VrrpVirtRouter& router, const char* reason) const;
  void handleAdvertisement(VrrpVirtRouter& router, ose::SIGNAL* pdu);
  bool handleTimeout(ose::SIGNAL** sig);
  void handleMasterDownTimer(ose::SIGNAL* sig);
  bool handleAdIntervalTimer(ose::SIGNAL** sig);

  // Restarts the router's timer of `kind` for `ms`: the running one's
  // signal reused, else a new one; false when no signal can be had.
  bool restartTimer(VrrpVirtRouter& router, VrrpTimerKind kind, uint32_t ms);
  // Arms `sig` as the router's timer of `kind`.
  void armTimer(VrrpVirtRouter& router, ose::SIGNAL** sig, VrrpTimerKind kind, uint32_t ms);
  static void cancelTimer(VrrpVirtRouter& router);

  // The actions of the state table.
  void initAction(VrrpVirtRouter& router);
  void backupDown(VrrpVirtRouter& router);
  void masterDown(VrrpVirtRouter& router);
  void becomingMaster(VrrpVirtRouter& router);
  void masterToBackup(VrrpVirtRouter& router);

  VrrpHost& v_host;
  std::map<Key, std::unique_ptr<VrrpVirtRouter>> v_routers;
  std::unique_ptr<VrrpTables> v_tables;
};

}  // namespace strata
