// LayerIf: one interface of a layer toward one peer layer, an uplink toward
// an upper layer or a downlink toward a lower one. It owns the connection to
// the peer's process (hunting it, the connect handshake, the disconnect,
// recovery when the peer's process ends), its state, which follows its owner
// and the link state its peer reports, the link state it sends, and, for a
// downlink, management rows of its own. Subclasses (Ethernet uplinks, LAG and
// VLAN downlinks, IP downlinks and uplinks, ...) change the base behaviour
// through the virtual operations. An interface runs in its owner's process
// only.
//
// Connections run upward from the bottom: a downlink is the initiator (it
// hunts the peer's process and asks it to connect, lif_stack), an uplink or
// the downlink of a peer-to-peer stacking the responder (lif_connRqst).
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "strata/layer/layer.h"
#include "strata/layer/layer_types.h"
#include "strata/layer/lcm.h"
#include "ose/ose.h"

namespace strata {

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
  // Down; layer_evt_if_delete at print level 6 or more; a pending connect
  // callback is told kStackNotHere; the connect timer cancelled; the rows
  // withdrawn. The peer is not told: who deletes a connected interface
  // unstacks it first.
  virtual ~LayerIf();
  LayerIf(const LayerIf&) = delete;
  LayerIf& operator=(const LayerIf&) = delete;

  // As Layer::LOGEVT, with the interface's print level and packet trace.
  void LOGEVT(EvtPri priority, const char* format, ...);

  // The peer's index (0 when disconnected), its lower half cleared when the
  // peer is an uplink: every uplink of a layer answers to the layer's index.
  LayerIfIndex lif_remIfIndex() const;
  // Whether a process of the peer's process name exists now.
  bool lif_remotePidPresent() const;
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
  // The interface's if_stat and ifRcvAddress rows: 0, or a management
  // result.
  virtual uint32_t lif_getIfStats(if_statTable& row);
  virtual uint32_t lif_getIfRcv(ifRcvAddressTable& row);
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
  // The peer's link state (0xd0b): taken by a connected downlink from its
  // peer only (its index and its process).
  virtual void lif_rxLinkState(ose::SIGNAL* notice, ose::PROCESS sender);

  // --- Connecting (the initiator)

  // Connects this downlink to the interface `peerIfId` of the layer
  // `peerId` (id 0: the one the peer allocates, or its fixed interface 1):
  // kStackDone when already connected or connecting to it; kStackPending
  // while the peer is hunted and the handshake runs (`callback` then tells
  // the outcome); otherwise a refusal: kStackNotDownlink, kStackNoDescr,
  // kStackBusy, kStackNoBuffer, or kStackNotHere when the peer's process
  // does not exist and no waiting is asked. It waits for an absent peer with
  // kLifWait in `flags`, while the owner is uninitialized, and for a
  // `request` that is a row the broker replays. `descr` is the peer's
  // descriptor (none: found by its type); of `flags` only kLifSave,
  // kLifCreated and kLifWait are taken.
  virtual uint32_t lif_stack(LayerId peerId, LayerIfId peerIfId, uint32_t flags, const LayerDescr* descr,
                             LifConnCallback callback, ose::SIGNAL* request);
  // The same toward interface `id` of direction `dir` of the layer of
  // `type` and `instance`, and toward the uplink of the Ethernet-type layer
  // at `slot` and `port`, without flags or callback.
  uint32_t lif_stack(LayerType type, uint16_t instance, LayerIfDir dir, uint16_t id);
  uint32_t lif_stack(LayerType type, uint8_t slot, uint8_t port);
  // The peer's process was found (the hunt signal 0xd01 came back from
  // `sender`): connects when this interface hunts that peer.
  virtual void lif_hunt(ose::SIGNAL* hunt, ose::PROCESS sender);
  // The answer to the connect request (0xd05), taken only from the peer
  // process while connecting.
  virtual void lif_connResp(ose::SIGNAL* resp, ose::PROCESS sender);
  // The connect timer (0xd06) expired: every 2 s while the peer is missing
  // or late; the first one saves the stack rows (when asked) and tells the
  // callback kStackPending.
  virtual void lif_connTmo();

  // --- Being connected (the responder)

  // A connect request (0xd04) the owner's stacking rules admitted: accepts
  // it (0) or refuses it (kStackNotDownlink for a requester of unknown type,
  // the owner type's code when already connected), and answers the
  // requester with the request's buffer (0xd05).
  virtual void lif_connRqst(ose::SIGNAL* req, ose::PROCESS sender);

  // --- Disconnecting

  // Disconnects (when connected or connecting): down, the peer told (unless
  // still hunting; with `remove` the peer deletes its interface), then
  // disconnected locally.
  virtual void lif_disconnect(bool remove);
  // The peer disconnects (0xd07): true when taken (only from the peer's
  // index and process).
  virtual bool lif_disconnect(ose::SIGNAL* notice, ose::PROCESS sender);
  // The peer's process ended: the initiator hunts the peer again (its name
  // reads "<detached>" meanwhile), the responder disconnects. `shared`: an
  // interface before this one is connected to the same process of a type
  // whose layers share one, and has let the owner know.
  virtual void lif_detach(bool shared);
  // The peer's vSwitch goes down (0xd0e): its end raises no event.
  virtual void lif_preShutdown() { lif_peerPreShutdown = 1; }
  // The connection was made or ended: the owner's connection-map row of it
  // (downlinks over uplinks, not in the corral layer), then the owner's
  // l_connStateChanged.
  virtual void lif_connStateChanged();

  // --- Stacking rows

  // Writes (or with `clear` removes) the if_stack_cfg row (this interface,
  // lo) through the broker: 0; kStackBadSave (layer_evt_bad_stack_save)
  // when saving a downlink of id 0, which names no interface.
  uint32_t lif_saveIfStack(LayerIfIndex lo, bool clear);
  // Unstacks this downlink from the peer interface `peerIfId` of layer
  // `peerId`: disconnects (the peer deletes its interface with `remove`) and
  // with `save` clears this interface's row: 0, kStackNotDownlink,
  // kStackNotPeer, kStackPeerIsDownlink.
  uint32_t lif_unstack(LayerId peerId, LayerIfId peerIfId, bool save, bool remove);

  // --- Packets (the packet signal of layer/lcm.h)

  // A new packet of `length` payload bytes after `room` bytes of header
  // room, sent from this interface; none when it cannot be had.
  ose::SIGNAL* lif_allocPdu(uint16_t length, uint16_t room);
  // A packet for this interface: true when it was taken (the base always
  // takes it: handed to the owner, or freed).
  virtual bool lif_rxPdu(ose::SIGNAL** pdu);
  // Whether the interface takes `pdu`: from its peer (or the HAL agent)
  // while testing or up; a refused packet is freed.
  virtual bool lif_rxPduCheck(ose::SIGNAL** pdu);
  // Sends `pdu` to the peer when this interface or the peer's link is up:
  // true (the packet is gone), else false (the packet untouched).
  virtual bool lif_txPdu(ose::SIGNAL** pdu);

  LayerIfId lif_id() const { return lif_ifId; }
  LayerIfDir lif_dir() const { return dirOf(lif_ifId); }
  LayerIfIndex lif_ifIndex() const { return lif_index; }
  LayerIfState lif_getState() const { return lif_state; }
  uint8_t lif_admin() const { return lif_adminMode; }
  const char* lif_nameStr() const { return lif_name.c_str(); }
  LayerConnState lif_connState() const { return lif_conn; }
  ose::PROCESS lif_peerPid() const { return lif_remPid; }
  LayerIfIndex lif_peerIndex() const { return lif_remIndex; }
  const char* lif_peerName() const { return lif_remName.c_str(); }
  const LayerDescr* lif_peerDescr() const { return lif_remDescr; }
  LayerIfState lif_peerLinkState() const { return lif_remLinkState; }
  uint32_t lif_getMtu() const { return lif_mtu; }
  int32_t lif_getPrintLevel() const { return lif_printLevel; }
  uint8_t lif_packetTrace() const { return lif_pktTrace; }
  uint8_t lif_linkUpDownTrap() const { return lif_linkTrap; }
  bool lif_ifStackCfgDone() const { return lif_ifStackCfgInited; }
  bool lif_peerShuttingDown() const { return lif_peerPreShutdown != 0; }
  if_stack_cfgTable* lif_stackCfgTable() const { return lif_ifStackCfg.get(); }
  if_stack_connectTable* lif_stackConnectTable() const { return lif_ifStackConnect.get(); }

 protected:
  bool lif_peerIsDownlink() const { return dirOf(lif_remIndex.ifId()) == kDownlink; }
  bool lif_peerIsUplink() const { return dirOf(lif_remIndex.ifId()) == kUplink; }
  // The name of the process that serves the peer (a VLAN peer's module is
  // found by the owner's vSwitch and vRouter).
  std::unique_ptr<char[]> lif_remProcName() const;
  // The peer layer `peerId` was found in `pid`: asks it to connect.
  void lif_connect(LayerId peerId, ose::PROCESS pid);
  // Disconnected here, whatever the peer knows: the owner's attachment
  // released, the connect timer cancelled, a pending callback told
  // kStackNotHere, and the connection forgotten.
  void lif_setDisconnected();
  void lif_setConnTmo(ose::OSTIME ms);
  void lif_canConnTmo();
  // Calls a pending callback once with `result` and forgets it.
  void lif_complete(uint32_t result);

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
  std::vector<std::pair<LayerIfIndex, bool>> lif_heldStackRows;  // (lower, cleared), written once it is
  std::unique_ptr<if_statTable> lif_ifStat;
  std::unique_ptr<if_cfgTable> lif_ifCfg;
  std::unique_ptr<if_stack_cfgTable> lif_ifStackCfg;
  std::unique_ptr<if_stack_statusTable> lif_ifStackStatus;
  std::unique_ptr<if_stack_mapTable> lif_ifStackMap;
  std::unique_ptr<if_stack_connectTable> lif_ifStackConnect;
  std::unique_ptr<if_stack_disconnectTable> lif_ifStackDisconnect;
  std::unique_ptr<ifRcvAddressTable> lif_ifRcvAddress;

  // The connection.
  LayerConnState lif_conn = kDisconnected;
  ose::PROCESS lif_remPid = 0;
  const LayerDescr* lif_remDescr = nullptr;
  LayerIfIndex lif_remIndex;
  LayerIfState lif_remLinkState = kDown;
  std::string lif_remName = "<disconnected>";
  uint8_t lif_remVSwitch = 0;
  LifConnCallback lif_callback = nullptr;
  ose::SIGNAL* lif_callbackRequest = nullptr;
  ose::OSTMOREF lif_connTimer = 0;
  uint32_t lif_connFlags = 0;  // LifConnFlags

  uint8_t lif_huntingReported = 0;  // the first connect timer has expired
  uint8_t lif_peerPreShutdown = 0;
  uint8_t lif_replaysOutstanding = 0;
};

}  // namespace strata
