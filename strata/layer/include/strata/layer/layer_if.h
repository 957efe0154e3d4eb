// LayerIf: one interface of a layer toward one peer layer, an uplink toward
// an upper layer or a downlink toward a lower one. Its state follows its
// owner and the link state its peer reports; a downlink keeps management
// rows of its own. Subclasses (Ethernet uplinks, LAG and VLAN downlinks, IP
// downlinks and uplinks, ...) change the base behaviour through the virtual
// operations. An interface runs in its owner's process only.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "strata/layer/layer_types.h"
#include "strata/layer/lcm.h"
#include "ose/ose.h"

namespace strata {

class Layer;
class LayerDescr;
class if_statTable;
class if_cfgTable;
class if_stack_cfgTable;
class if_stack_statusTable;
class if_stack_mapTable;
class if_stack_connectTable;
class if_stack_disconnectTable;
class ifRcvAddressTable;

class LayerIf {
 public:
  // Raises layer_evt_if_create at print level 6 or more. Its rows are
  // registered later, by lif_initMgt.
  LayerIf(Layer& owner, LayerIfDir dir, uint16_t id);
  // Down; layer_evt_if_delete at print level 6 or more; the rows withdrawn.
  virtual ~LayerIf();
  LayerIf(const LayerIf&) = delete;
  LayerIf& operator=(const LayerIf&) = delete;

  // As Layer::LOGEVT, with the interface's print level and packet trace.
  void LOGEVT(EvtPri priority, const char* format, ...);

  // The peer's index (0 when disconnected), its lower half cleared when the
  // peer is an uplink: every uplink of a layer answers to the layer's index.
  LayerIfIndex lif_remIfIndex() const;
  // The record of the layer status (peer fields 0, 0 and link state down
  // without a peer process).
  LayerIfStatus lif_getStatus() const;

  // --- Management rows (downlinks only: an uplink keeps none)

  // Creates the table objects, registers their rows and asks for the
  // replays of if_cfg and if_stack_cfg, each completed by an
  // LCM_cairnInited of the interface.
  virtual void lif_initMgt();
  // Removes the saved if_cfg row and deletes the table objects.
  virtual void lif_deRegMgt();
  // A replay of the interface's table `handle` completed.
  virtual void lif_cairnInited(uint32_t handle);
  // Applies each value but Layer::kKeep (promisc and alias are ignored);
  // `save` writes the row.
  virtual void lif_setIfCfg(int mode, int linkTrap, int promisc, const char* alias, int evtFilt, int pktTrace,
                            bool save, int mtu);
  void lif_saveIfCfg();

  // --- State

  // The state the interface should be in.
  virtual LayerIfState lif_selfTest();
  // Moves toward `wanted` as Layer::l_updateState does; a downlink whose
  // peer is a downlink tells the peer its state first when it enters
  // testing from another state than up.
  void lif_updateState(LayerIfState wanted);
  // The state changed: traps, the owner's state, the peer's.
  virtual void lif_stateChanged();
  // Sends the interface's link state to its peer (only while connected).
  virtual void lif_sendLinkState();

  LayerIfId lif_id() const { return lif_ifId; }
  LayerIfDir lif_dir() const { return dirOf(lif_ifId); }
  LayerIfIndex lif_ifIndex() const { return lif_index; }
  LayerIfState lif_getState() const { return lif_state; }
  const char* lif_nameStr() const { return lif_name.c_str(); }
  LayerConnState lif_connState() const { return lif_conn; }
  bool lif_ifStackCfgDone() const { return lif_ifStackCfgInited; }

 protected:
  bool lif_peerIsDownlink() const { return dirOf(lif_remIndex.ifId()) == kDownlink; }

  Layer& lif_owner;
  LayerIfId lif_ifId;
  uint8_t lif_adminMode = 1;
  LayerIfState lif_state = kUninitialized;
  LayerIfState lif_prevState = kUninitialized;
  std::string lif_name;
  ose::OSTICK lif_lastChange = 0;
  int32_t lif_printLevel;
  uint8_t lif_pktTrace;
  uint8_t lif_linkTrap = 0;
  uint32_t lif_mtu = 1500;
  uint32_t lif_speed = 0;  // Mbps
  // The datalink address the peer reports, one the base does not use, and
  // the address reported for IP use.
  LcmMac lif_mac1, lif_mac2, lif_mac3;
  LayerIfIndex lif_index;
  bool lif_ifCfgInited = false;
  bool lif_ifStackCfgInited = false;
  std::unique_ptr<if_statTable> lif_ifStat;
  std::unique_ptr<if_cfgTable> lif_ifCfg;
  std::unique_ptr<if_stack_cfgTable> lif_ifStackCfg;
  std::unique_ptr<if_stack_statusTable> lif_ifStackStatus;
  std::unique_ptr<if_stack_mapTable> lif_ifStackMap;
  std::unique_ptr<if_stack_connectTable> lif_ifStackConnect;
  std::unique_ptr<if_stack_disconnectTable> lif_ifStackDisconnect;
  std::unique_ptr<ifRcvAddressTable> lif_ifRcvAddress;

  // The connection (set by the connect handshake).
  LayerConnState lif_conn = kDisconnected;
  ose::PROCESS lif_remPid = 0;
  const LayerDescr* lif_remDescr = nullptr;
  LayerIfIndex lif_remIndex;
  LayerIfState lif_remLinkState = kDown;
  std::string lif_remName = "<disconnected>";
  uint8_t lif_remVSwitch = 0;

  uint8_t lif_replaysOutstanding = 0;
};

}  // namespace strata
