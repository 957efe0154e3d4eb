// The port service module (ETH): the part of each agent that owns the
// physical ports of its NP as the protocol layers see them.
//
// It keeps the ifIndex table: every port the agent knows, its own (added
// by registration) and the other agents' (learnt from their port adverts,
// each with an interface of its own on this NP), with its interface
// handle, target blade and port, owning agent, MAC addresses and trunk. It
// publishes "ANVIL_PORT_NP:<NP>" while its NP is Enabled, answers the port
// requests of the protocol layers (4480 to 4498, 4505), keeps the agents'
// views of each other's ports in step (adverts 4608, forwarded settings
// 4609 and 4610), takes the driver's interface, port-mirroring and data
// upcalls, and polls its ports' links every 50 ms.
//
// The other modules translate ifIndexes through its lookups. Everything
// runs in the agent process, one event at a time. Traces go to SM_ETH.
#pragma once

#include <cstdint>
#include <map>

#include "hal/agent/svcmod.h"
#include "hal/agent/utils/np4gsx/aso_object.h"
#include "hal/agent/utils/np4gsx/aso_pm_objects.h"
#include "hw/np4gs3/npdd.h"
#include "ose/ose.h"

namespace hal {

class NPPort;
struct _np_timer_s;

// One port the agent knows. Every field is 0 when the entry is made.
struct IfIndexTableEntry {
  uint32_t ifHandle = 0;  // the port's interface on this NP
  uint16_t targetBlade = 0;
  uint32_t targetPort = 0;
  ose::PROCESS owner = 0;  // the agent process that owns the port
  hal_mac_addr_s portMac{};
  hal_mac_addr_s routerMac{};
  uint8_t trunkFlag = 0;
  uint8_t trunkId = 0;
};

class SvcMod_ETH_NP : public SvcMod_NP {
 public:
  static constexpr uint32_t kPollMs = 50, kDispatchEntries = 14;
  // A counter read that the driver never answers is answered after this.
  static constexpr ose::OSTIME kStatsWaitMs = 30000;
  static constexpr uint32_t kStatsTimeoutDetail = 209;
  // Later modules index bitmaps by these: adverts beyond them are refused.
  static constexpr uint16_t kMaxTargetBlade = 15;
  static constexpr uint32_t kMaxTargetPort = 95;

  explicit SvcMod_ETH_NP(AnvilNP* agent);
  ~SvcMod_ETH_NP() override;

  int init() override;
  int cleanup() override;
  const utils::dispatch_map_s* getDispatchMap() const override;
  uint32_t getDispatchMapSize() const override { return kDispatchEntries; }
  void localDeviceUp(uint32_t np) override;
  void localDeviceDown(uint32_t np) override;
  void remoteDeviceUp(ose::PROCESS pid, uint32_t np, agent_hw_type_t hwType) override;
  void remoteDeviceDown(ose::PROCESS pid, uint32_t np, agent_hw_type_t hwType) override;

  // The request handlers, each taking the signal over (true) or leaving it
  // to the receive loop (false).
  virtual bool handleIfQuerySig(ose::SIGNAL** sig);
  virtual bool handleIfRegSig(ose::SIGNAL** sig);
  virtual bool handleIfDeregSig(ose::SIGNAL** sig);
  virtual bool handleIfConfigSig(ose::SIGNAL** sig);
  virtual bool handleIfEnableSig(ose::SIGNAL** sig);
  virtual bool handleIfDisableSig(ose::SIGNAL** sig);
  virtual bool handleIfMediaChangeSig(ose::SIGNAL** sig);
  virtual bool handleIfQueryRxStatsSig(ose::SIGNAL** sig);
  virtual bool handleIfQueryTxStatsSig(ose::SIGNAL** sig);
  virtual bool handleIfQueryPortStateSig(ose::SIGNAL** sig);
  virtual bool handleIfDebugQuerySig(ose::SIGNAL** sig);
  virtual bool handlePortAdvertSig(ose::SIGNAL** sig);
  virtual bool handlePortConfigIPSig(ose::SIGNAL** sig);
  virtual bool handlePortConfigTrunkIdSig(ose::SIGNAL** sig);

  // --- The ifIndex table (HAL return codes; "not found" traced at ERR)

  IfIndexTableEntry* ifIndexTableGet(uint32_t ifIndex);
  // The existing entry, else a new all-zero one; null without memory.
  IfIndexTableEntry* ifIndexTableAdd(uint32_t ifIndex);
  // 0, or IFINDEX_TABLE_ENTRY_NOT_FOUND.
  uint32_t ifIndexTableRem(uint32_t ifIndex);
  // The walk in ascending order: *ifIndex 0 gives the first; at the end
  // *ifIndex becomes 0 (result 0); an ifIndex not in the table is
  // IFINDEX_TABLE_ENTRY_NOT_FOUND with nothing changed.
  uint32_t ifIndexTableGetNext(uint32_t* ifIndex, IfIndexTableEntry** entry);
  // The own port: PORT_INVALID_ID (not in the table, or no such port on the
  // NP) or IFINDEX_NOT_LOCAL (another agent's); *port null on failure.
  uint32_t ifIndexToNPPort(uint32_t ifIndex, NPPort** port);
  uint32_t ifIndexToIfHandle(uint32_t ifIndex, uint32_t* handle);
  uint32_t ifIndexToTbTp(uint32_t ifIndex, uint16_t* targetBlade, uint32_t* targetPort);
  // The first ifIndex in ascending order with that blade and port; 69 and
  // *ifIndex 0 when none.
  uint32_t tbTpToIfIndex(uint16_t targetBlade, uint32_t targetPort, uint32_t* ifIndex);
  uint32_t getTrunkId(uint32_t ifIndex, uint8_t* trunkFlag, uint8_t* trunkId);

  // --- Port state between agents

  // Applies a port's IP-interface settings on its owner: here for an own
  // port, else forwarded (4609).
  uint32_t configIP(uint32_t ifIndex, uint8_t enable, uint32_t mtu, uint8_t encapsulation, uint32_t realm,
                    uint8_t subscriber, uint16_t ingressContext, uint32_t vrrpActiveMask);
  // The same for the trunk membership (4610); an own port's change is
  // advertised.
  uint32_t configTrunkId(uint32_t ifIndex, uint8_t trunkFlag, uint8_t trunkId);
  // The port's advert to every peer; nothing without a buffer.
  void sendPortAddAdvert(NPPort* port);
  void sendPortRmAdvert(uint32_t ifIndex);

  // The port-mirroring items of a configuration request (4486) for `port`:
  // 0, or a failure without a port code (traced), kItemFailed.
  static constexpr uint32_t kItemFailed = 0xFFFFFFFF;
  uint32_t configObserving(NPPort& port, uint32_t ifIndex, bool enable);
  uint32_t configMirrored(NPPort& port, uint32_t ifIndex, const ose::SIGNAL* sig);

  // --- The driver's upcalls and the link poller

  uint32_t ims_upcall(const hw::np4gs3::np_upcall_s& upcall);
  uint32_t pm_upcall(const hw::np4gs3::np_upcall_s& upcall);
  // A redirected frame: to the IP or the layer-2 address module by its
  // component (the caller keeps the buffer).
  uint32_t ifDataUpcall(uint32_t ifIndex, uint8_t* rbuf, uint8_t headerType, uint8_t component, uint8_t reason,
                        const uint8_t* redirection);
  uint32_t startLinkPoller();
  void pollerTimeout(_np_timer_s* timer);
  // A statistics request whose counters never came: answered failed.
  void statsTimeout(_np_timer_s* timer);

  const std::map<uint32_t, IfIndexTableEntry*>& ifIndexTable() const { return ifIndexTable_; }
  bool serviceRegistered() const { return serviceRegistered_ != 0; }
  uint32_t waitingStats() const { return uint32_t(waitingStats_.size()); }
  ASO_PM_Observing_Port_Object_Table* observingPorts() const { return observing_; }
  ASO_PM_Mirrored_Port_Object_Table* mirroredPorts() const { return mirrored_; }
  uint32_t imsHandle() const { return imsHandle_; }
  bool linkPollerRunning() const;

 private:
  // A statistics request waiting for its counters, by its handle (the
  // driver's correlator).
  struct WaitingStats {
    ose::SIGNAL* request;
    _np_timer_s* timer;  // its time-out
  };

  void registerService();
  void deregisterService();
  // The common steps of a request: the reply number (unless `reply` is
  // false: a notice), the version and the size; false when it was answered
  // (a short notice is freed).
  bool accepted(ose::SIGNAL** sig, ose::OSBUFSIZE size, bool reply = true);
  // The own port of the ifIndex at `at`; null when the request was
  // answered with the lookup's code and the ifIndex.
  NPPort* requestPort(ose::SIGNAL** sig, size_t at);
  // The NP's port of an own entry; null (traced) when the NP has none.
  NPPort* portOf(const IfIndexTableEntry& entry);
  bool enableOrDisable(ose::SIGNAL** sig, bool enable);
  // The own process owns the entry.
  bool ownEntry(const IfIndexTableEntry& entry) const { return entry.owner == creator; }
  // Each kind of counter-read request.
  bool queryStats(ose::SIGNAL** sig, bool receive);
  void answerStats(uint32_t handle, uint8_t completion, const uint8_t* data, uint32_t length);
  void addAdvertisedPort(uint32_t ifIndex, const IfIndexTableEntry& advertised);
  void removeAdvertisedPort(uint32_t ifIndex, ose::PROCESS from);
  // The entry of a peer's interface dropped: its interface deleted, then
  // the entry.
  bool dropPeerEntry(uint32_t ifIndex, IfIndexTableEntry& entry);

  uint32_t imsHandle_ = 0;
  uint32_t noIfDataHandle_ = 0;
  uint32_t pmHandle_ = 0;
  std::map<uint32_t, IfIndexTableEntry*> ifIndexTable_;
  _np_timer_s* linkPollTimer_ = nullptr;
  uint8_t serviceRegistered_ = 0;
  char serviceName_[32] = {};
  ASO_PM_Observing_Port_Object_Table* observing_;
  ASO_PM_Mirrored_Port_Object_Table* mirrored_;
  std::map<uint32_t, WaitingStats> waitingStats_;
  uint32_t nextStatsHandle_ = 1;
};

// The data upcall of the registered interfaces (the NPs' frames of a port,
// by its ifIndex) and of frames on no interface: to the process's module.
uint32_t svcmod_eth_if_data_upcall(void* user, uint32_t ifIndex, uint8_t* rbuf, uint8_t headerType, uint8_t component,
                                   uint8_t reason, const uint8_t* redirection);
uint32_t svcmod_eth_no_if_data_upcall(void* user, uint32_t ifIndex, uint8_t* rbuf, uint8_t headerType,
                                      uint8_t component, uint8_t reason, const uint8_t* redirection);

// The process's port service module (set by its constructor, cleared by its
// destructor): what the plain-function upcalls reach. Null in a process
// that has none.
SvcMod_ETH_NP* pGMod();

}  // namespace hal
