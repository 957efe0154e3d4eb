// EthMod: the Ethernet module, the process "eth.<n>" of strata (layer type
// 8, one per slot). It creates one port layer (Eth) per physical port of
// the board inside its own process, gives the ports their MAC addresses,
// finds the HAL agent of each network processor by its port service and
// registers the ports there, routes control signals and agent replies to
// the ports, keeps the port mirrors (one per network processor) and serves
// the system-wide Ethernet tables; it observes the vSwitch and system VLAN
// tables.
//
// Agent signals (the port query's reply, registration requests, media and
// link notices, replies) are taken only from the agent found for the
// processor; the hunt and attach signals only as the module's own buffers.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <string>

#include "strata/eth/eth_mac.h"
#include "strata/layer/layer.h"

namespace cairn {
class em_Table;
}

namespace strata {

class Eth;
template <class Codec>
class EthTable;
class PortMirrorAvailableBaseTable;
class PortMirrorStatusBaseTable;
class PortMirrorConfigTable;
class PortCopyConfigTable;
class dataSourceCapsTable;
class subscriberConfigTable;
class systemPortBandwidthDynamicTable;
class systemVlanTable;

// The boards, by platform type.
enum class EthBoard { kTrelis, kVorn, kDulvex, kSimulator, kUnknown };

class EthMod : public Layer {
 public:
  static constexpr int kMaxNps = 3;
  using Ports = std::map<uint16_t, std::unique_ptr<Eth>>;  // by port number

  // One port mirror per network processor.
  struct Mirror {
    uint32_t mirrored = 0;   // the mirrored port's ifIndex
    uint32_t observer = 0;   // the observer port's ifIndex
    uint32_t direction = 3;  // 1 in, 2 out, 3 both
    uint8_t enabled = 0;
  };

  // The layer of slot `slot` for (vSwitch, vRouter); reads the platform,
  // chooses the base MAC and starts looking for the board's agents.
  EthMod(uint8_t slot, uint8_t vSwitch, uint8_t vRouter);
  // Every port down and deleted, then the layer.
  ~EthMod() override;

  // As Layer::LOGEVT, raised as the Ethernet events.
  void LOGEVT(EvtPri priority, const char* format, ...);

  void l_initMgt() override;
  LayerState l_selfTest() override { return kUp; }
  int l_rxCtl(ose::SIGNAL** sig) override;
  int l_hunt(ose::SIGNAL* sig, ose::PROCESS sender) override;
  int l_cairnInited(ose::SIGNAL* sig, ose::PROCESS sender) override;

  // --- Ports

  void createEthPorts();
  // The port numbered bits 16-23 of `index`, or none.
  Eth* findEthPort(LayerIfIndex index) const;
  Eth* findEthPort(uint16_t port) const;
  // The network processor of port `port` (ethPortToNP).
  int ethPortToNP(uint16_t port) const;
  // A system VLAN `name` was created (vid) or removed (4095).
  void setPortVlan(const char* name, uint32_t vid);
  void createSubscribersBandwidthResource(uint8_t vSwitch);
  void removeSubscribersBandwidthResource(uint8_t vSwitch);

  // --- Port mirrors, one per network processor (results: cairn_err codes)

  // Creates (`create`) or changes the mirror of the row's port: 35 with the
  // table's message and field for a port that cannot be mirrored or observe
  // so, 38 for a second mirror of a port, 37 for a missing entry or port.
  // `force` skips the check of 10 Mb/s ports and the shortcut for an
  // unchanged row.
  uint32_t setPortMirror(PortMirrorConfigTable& row, bool create, bool force);
  // Removes the mirror of the row's port (37 without one).
  uint32_t delPortMirror(PortMirrorConfigTable& row);
  // The observer `port` was configured: the mirror it observes for a port
  // of a lower index is applied again.
  void reapplyMirror(const Eth& port);
  // The status of the mirror of the row's port (37 without one): up while
  // enabled, both ports up and neither at 10 Mb/s; and the key of the mirror
  // of the next processor that holds one (37 after the last).
  uint32_t getPortMirror(PortMirrorStatusBaseTable& row);
  uint32_t nextPortMirror(PortMirrorStatusBaseTable& row);
  // The ports still available for mirroring, as text.
  uint32_t getPortMirrorSummary(PortMirrorAvailableBaseTable& row);

  // --- Agents

  void ethHuntHal();
  void ethHuntSimHal();
  // The name service published `published` for the subscription `subscribed`.
  void ethSubscribeHal(const char* subscribed, const char* published);

  // --- What the ports and the tests read

  uint8_t slot() const { return m_slot; }
  uint8_t numPorts() const { return m_numPorts; }
  uint8_t numNps() const { return m_numNps; }
  uint32_t platformType() const { return m_platType; }
  EthBoard board() const;
  const EthMac& baseMac() const { return m_baseMac; }
  bool mirrorReplayed() const { return m_mirrorReplayed; }
  const Ports& ports() const { return m_ports; }
  ose::PROCESS halPid(int np) const { return m_hal[np].pid; }
  const std::string& halService(int np) const { return m_hal[np].service; }
  const std::string& halName(int np) const { return m_hal[np].name; }
  const std::array<std::unique_ptr<Mirror>, kMaxNps>& mirrors() const { return m_mirrors; }
  std::map<ose::PROCESS, Attachment>& attachments() { return l_attachments; }
  // The module's handle in the name-service callbacks.
  uint32_t handle() const { return m_handle; }
  subscriberConfigTable* subscriberConfig() const { return m_subscriberConfig.get(); }
  // The mirror table object (none on the simulator).
  PortMirrorConfigTable* portMirrorConfig() const { return m_portMirrorConfig.get(); }

 private:
  struct Hal {
    std::string service;  // the port service subscribed to
    std::string name;     // the agent's name as published
    ose::PROCESS pid = 0;
  };

  void createPorts(const uint16_t* numbers, size_t count, uint32_t portType);
  void createTrelisEthPorts();
  void createVornEthPorts();
  void createDulvexEthPorts();
  void createSimPorts();

  void halQueryRequest(ose::SIGNAL* sig, ose::PROCESS sender);
  void ethHalAttach(ose::SIGNAL* sig);
  void halQueryResponse(ose::SIGNAL* sig, int np);
  // Gives entry k of the reply to port `numbers[k]`, registering it.
  void registerEntries(ose::SIGNAL* sig, int np, const uint16_t* numbers, size_t count);
  void halRegRequest(ose::SIGNAL* sig, ose::PROCESS sender);
  void halMediaChange(ose::SIGNAL* sig);
  // The processor whose agent is `pid`, or -1.
  int npOfAgent(ose::PROCESS pid) const;
  // Agent replies and notices: 0 handled, 1 not the agent's.
  int rxHal(ose::SIGNAL** sig);
  void lcmToPort(ose::SIGNAL** sig, int& result);

  uint8_t m_slot;
  uint8_t m_numPorts = 0;
  uint8_t m_numNps = 0;
  uint32_t m_platType = 0;
  std::array<Hal, kMaxNps> m_hal;
  std::array<std::unique_ptr<Mirror>, kMaxNps> m_mirrors;
  bool m_mirrorReplayed = false;
  EthMac m_baseMac;
  Ports m_ports;
  uint32_t m_handle;
  std::set<ose::SIGNAL*> m_ownBuffers;  // hunt and attach signals handed to the OS

  std::unique_ptr<systemPortBandwidthDynamicTable> m_systemPortBandwidthDynamic;
  std::unique_ptr<subscriberConfigTable> m_subscriberConfig;
  std::unique_ptr<systemVlanTable> m_systemVlan;
  std::unique_ptr<PortMirrorConfigTable> m_portMirrorConfig;
  std::unique_ptr<cairn::em_Table> m_portMirrorStatus;
  std::unique_ptr<PortCopyConfigTable> m_portCopyConfig;
  std::unique_ptr<dataSourceCapsTable> m_dataSourceCaps;
  std::unique_ptr<cairn::em_Table> m_portMirrorAvailable;
  std::string m_mirrorSummary;  // the text getPortMirrorSummary gave last
};

// The process entry of "eth": the module of the process's slot, its loop.
void ethMod_main(int argc, char** argv);

}  // namespace strata
