// Layer: the base of every protocol layer. One object is one layer instance
// (an Ethernet port, a LAG, a VLAN, the IP layer of a vRouter, the socket
// layer, the loopback layer, the virtual-services layer): it owns its
// interfaces toward upper and lower layers (LayerIf), its state, its
// management rows and its connections to the services it needs (the layer
// manager, the HAL agent, the event manager, the redundancy service).
//
// Most layers run one object in one process, whose loop is l_main; a module
// process can host several, which share its dispatcher, name-service client
// and management agent, and calls them from its own loop. Subclasses change
// the base behaviour through the virtual operations and the fields l_main
// reads (the wanted flags of the services, the tick period, packets per
// yield). One object belongs to one process: nothing is locked.
//
// Control signals (strata/layer/lcm.h) go first to l_rxCtl. Hunt and attach
// signals are taken only as the buffers the layer itself handed to the OS
// (it keeps account of them until they come back), connect timers and
// deletion notices only from the layer's own process: another process's
// forgery is dropped with an event. Packets (PduSig) go to l_rxPdu; the
// process's receive prefers every other signal, within the dispatcher's
// quota, so control signals overtake queued packets.
//
// Stacking (l_stack, l_unstack) connects an interface of this layer to one
// of another layer, creating the interface when the layer type makes them on
// demand (l_newIf); the stackings are saved as if_stack_cfg rows and
// replayed at start.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "strata/layer/layer_descr.h"
#include "strata/layer/layer_types.h"
#include "ose/ose.h"

namespace cairn {
class em_Lib;
}
namespace utils {
class Dispatcher;
class EZNS;
}  // namespace utils

namespace strata {

class LayerIf;
class if_statTable;
class if_cfgTable;
class if_stack_cfgTable;
class if_stack_statusTable;
class if_stack_connectTable;
class if_stack_disconnectTable;
class if_stack_dnlinksTable;
class if_conn_mapTable;

// The completion of a connect that went on after its stacking call answered
// kStackPending: called once, with the interface, the outcome (a stacking
// result; kStackPending when the peer is still missing after the first
// connect timer) and the management request that asked for it.
using LifConnCallback = void (*)(LayerIf* lif, uint32_t result, ose::SIGNAL* request);

class Layer {
 public:
  using Interfaces = std::map<uint16_t, std::unique_ptr<LayerIf>>;  // by the 12-bit id

  // Results of l_rxCtl.
  static constexpr int kHandled = 0, kNotControl = 1, kEnd = 2;
  // "Unchanged" in l_setIfCfg.
  static constexpr int kKeep = -1;

  // The process's environment, for the process entries before they build
  // their layer: vSwitch and vRouter from the process variables
  // VAZI_SUBSCRIBER and VAZI_REALM, slot the platform's slot + 1. With the
  // process variable LAYER_MGR set (non-zero) the slot is the process
  // variable SLOT and standalone 0; otherwise standalone is the value of the
  // block's VAZI_STANDALONE. False without a platform record, and without
  // VAZI_STANDALONE when it is needed.
  static bool l_getEnv(uint8_t& standalone, uint8_t& vSwitch, uint8_t& vRouter, uint8_t& slot);

  // Builds the layer `instance` of the descriptor's type for (vSwitch,
  // vRouter). A null dispatcher makes one, a null name-service client one
  // on the dispatcher; when either cannot be made the process stops itself.
  // A process name other than the one the index calls for raises
  // layer_evt_bad_procname (not for vlan).
  Layer(const LayerDescr* descr, uint16_t instance, uint8_t vSwitch, uint8_t vRouter,
        utils::Dispatcher* dispatcher = nullptr, utils::EZNS* ezns = nullptr);
  // Down; deletes the downlinks, then the uplinks; withdraws the tables.
  virtual ~Layer();
  Layer(const Layer&) = delete;
  Layer& operator=(const Layer&) = delete;

  // The layer's debug text: priorities 6 and 7 pass when they do not
  // exceed the print level, 8 only with packet trace on; a passing text
  // becomes layer_evt_info_msg (6), layer_evt_debug_msg (7) or
  // layer_evt_trace_msg (8).
  void LOGEVT(EvtPri priority, const char* format, ...);

  // The process error handler: prints the error and leaves it to the OS.
  static ose::OSADDRESS l_errHand(bool userCalled, ose::OSERRCODE code, ose::OSERRCODE extra);

  // Sends a control signal to `pid`.
  void l_sendCtl(ose::SIGNAL** sig, ose::OSBUFSIZE size, ose::PROCESS pid);

  // --- The process loop

  // Installs the error handler, hunts the layer manager, registers and
  // replays the tables, hunts the services and receives for ever (l_rxCtl,
  // then the dispatcher, then l_rxSig); returns when l_rxCtl says kEnd.
  // With a tick period it calls l_handleTmo once per elapsed period.
  virtual void l_main();
  // A tick period has elapsed (hook).
  virtual void l_handleTmo() {}

  // A control signal (0xd01 to 0xdff): kHandled (the signal is consumed),
  // kNotControl, or kEnd.
  virtual int l_rxCtl(ose::SIGNAL** sig);
  // Any signal that neither l_rxCtl nor a dispatcher handler took: true
  // when taken (the base takes the pre-shutdown notice).
  virtual bool l_rxSig(ose::SIGNAL** sig, ose::PROCESS sender);

  // --- Services. The handlers of the control variants return non-zero
  // when they kept the signal.

  void l_huntHal();
  // The HAL agent's name was published at `path`: hunts it.
  virtual void l_subscribeHal(const char* path);
  // Found: registered (subclasses register with the agent, then call this).
  virtual void l_initHal();
  // The agent ended: the base ends the process, which its creator restarts.
  virtual void l_handleHalDied();
  void l_huntEvtMgr();
  void l_subscribeEvtMgr(const char* path);
  virtual void l_evtMgrAttached() {}
  // Forgets the event manager.
  virtual void l_evtMgrDied() {}
  void l_huntTandem();
  void l_subscribeTandem(const char* path);
  virtual void l_tandemAttached() {}
  virtual void l_tandemDied() {}
  virtual void l_tandemServiceRemoved() {}

  virtual int l_hunt(ose::SIGNAL* sig, ose::PROCESS sender);
  virtual int l_detach(ose::SIGNAL* sig, ose::PROCESS sender);
  virtual int l_cairnInited(ose::SIGNAL* sig, ose::PROCESS sender);
  virtual int l_getStatus(ose::SIGNAL* sig, ose::PROCESS sender);
  // A connect request (0xd04): the stacking rules, the interface asked for
  // (made when needed), whose answer it is; a refusal is answered here. The
  // request's buffer is the answer: always kept.
  virtual int l_connRqst(ose::SIGNAL* sig, ose::PROCESS sender);
  // The handshake's and the peers' notices, handed to the interface
  // addressed (0xd05, 0xd06, 0xd07, 0xd0b, 0xd0c, 0xd0e).
  virtual int l_connResp(ose::SIGNAL* sig, ose::PROCESS sender);
  virtual int l_connTmo(ose::SIGNAL* sig, ose::PROCESS sender);
  virtual int l_disconnect(ose::SIGNAL* sig, ose::PROCESS sender);
  virtual int l_rxLinkState(ose::SIGNAL* sig, ose::PROCESS sender);
  int l_rxDelIf(ose::SIGNAL* sig, ose::PROCESS sender);
  int l_rxPreShutdown(ose::SIGNAL* sig, ose::PROCESS sender);

  // Marks the layer shutting down, tells the peer of every connected
  // downlink (0xd0e) and, with `reply`, sends the notice back to `sender`
  // renumbered rosterPreShutdownNotificationAck.
  void l_rxRosterPreShutdown(ose::SIGNAL** sig, ose::PROCESS sender, bool reply);

  // --- Management rows and state

  // Makes the agent when there is none, creates the table objects,
  // registers their rows and asks for the replays of if_cfg and
  // if_stack_cfg, each completed by an LCM_cairnInited.
  virtual void l_initMgt();
  // Removes the saved rows of the layer, deletes the table objects and
  // releases the agent, the name-service client and the dispatcher the
  // layer made.
  virtual void l_deRegMgt();
  // lif_initMgt of every downlink, then of every uplink.
  virtual void l_initIfMgt();
  // Every downlink's stack rows are replayed (hook).
  virtual void l_postDnlinksStackCfg() {}
  // The layer's own if_stat row: 0, or a management result.
  virtual uint32_t l_getIfStats(if_statTable& row);
  // Sets the configuration of an interface (lif_setIfCfg) or of the layer
  // (lif none): each value but kKeep (alias: null) is applied; `save`
  // writes the row.
  void l_setIfCfg(LayerIf* lif, int mode, int linkTrap, int promisc, const char* alias, int evtFilt, int pktTrace,
                  int pdusPerYield, bool save, int mtu);
  // Writes the layer's if_cfg row through the broker.
  void l_saveIfCfg();

  // The state the layer should be in.
  virtual LayerState l_selfTest();
  // Moves toward `wanted` by the transitions of the state machine.
  void l_updateState(LayerState wanted);
  // The state changed: traps, uplinks, the status to the layer manager.
  virtual void l_stateChanged();
  // Sends the layer status to `pid`, or to the layer manager when 0
  // (nothing when that is unknown too), with the record of interface `id`
  // when it exists.
  virtual void l_sendStatus(LayerIfId id, ose::PROCESS pid);

  // --- Interfaces (Interfaces maps, ordered by id; indexes compare as
  // unsigned numbers)

  // An interface of the layer's type for `id` (the base makes none: types
  // that create interfaces on demand override it).
  virtual std::unique_ptr<LayerIf> l_newIf(LayerIfId id);
  // The interface of `id`, made when needed: an existing one of a non-zero
  // id; else, when the layer type makes interfaces of that direction on
  // demand, a new one at the id, or for id 0 at the first id from 1 to 4095
  // that has none or a disconnected one (which is deleted with its rows).
  // Its rows are registered. None when it cannot be had.
  virtual LayerIf* l_addIf(LayerIfId id);
  // Deletes the interface: 0; kStackNoSuchIf when there is none;
  // kStackFixedIf when the layer type does not make that direction on
  // demand.
  virtual uint32_t l_rmIf(LayerIfId id);
  // Deletes every downlink.
  void l_removeDownlinks();

  // The uplink or downlink of `id`, by its direction bits; none otherwise.
  LayerIf* l_findIf(LayerIfId id) const;
  // False when `index` is not this layer's; else true, with the interface
  // it names in `lif` (none for the layer itself), exactly when there is
  // one.
  bool l_findIf(LayerIfIndex index, LayerIf*& lif) const;
  LayerIf* l_findIf(LayerIfIndex index) const;
  // The downlink of that interface name.
  LayerIf* l_findIf(const char* name) const;
  // The downlink connected to `peer` (as lif_remIfIndex reads it).
  virtual LayerIf* l_findIfConn(LayerIfIndex peer) const;
  // After `index`: true with no interface below this layer's index (the
  // layer itself comes next), false above this layer; else true with the
  // downlink of the next greater id, false when there is none.
  bool l_nextIf(LayerIfIndex index, LayerIf*& lif) const;
  // The next downlink after the larger of `index` and the layer's own
  // index, or none.
  LayerIf* l_nextIf(LayerIfIndex index) const;
  // The downlink whose peer (lif_remIfIndex) is the smallest above `peer`.
  LayerIf* l_nextIfConn(LayerIfIndex peer) const;
  // How many interfaces of `dir` (kBothDirections: all) there are, in
  // `state`, in `conn`.
  uint32_t l_numIfs(LayerIfDir dir) const;
  uint32_t l_numIfs(LayerIfDir dir, LayerIfState state) const;
  uint32_t l_numIfs(LayerIfDir dir, LayerConnState conn) const;
  // Whether (hi, lo) is a stacking of this layer (a downlink over its peer,
  // or the layer over one of its interfaces, or over 0 when it has no
  // downlinks), with the interface that carries it.
  bool l_stacked(LayerIfIndex hi, LayerIfIndex lo, LayerIf*& lif) const;
  // The stacking after (hi, lo): the layer over each downlink by id (over 0
  // without downlinks), then each downlink over its peer; an index below
  // the layer's starts at the first. False after the last.
  bool l_nextStacked(LayerIfIndex& hi, LayerIfIndex& lo, LayerIf*& lif) const;
  // Whether the first downlink connected to the IP layer of `index` is
  // connected to another interface of it than `index`.
  bool l_viprIntMatch(const LayerIfIndex& index) const;
  // "loopback" is this vRouter's loopback layer; any other name as
  // ld_parseIfName reads it.
  LayerIfIndex l_parseIfName(const char* name) const;

  // --- Stacking (the results: StackResult)

  // Connects the interface `hi` of this layer (no interface part: a new
  // downlink) to the layer or interface `lo`, or (lo names this layer) has
  // the layer take its interface lo. kStackPending: `callback` tells the
  // outcome later. With `save` the two rows are written once connected (or
  // after the first connect timer while the peer is missing). On return hi
  // holds the interface used.
  uint32_t l_stack(LayerIfIndex& hi, LayerIfIndex& lo, bool waitForPeer, bool save, LifConnCallback callback,
                   ose::SIGNAL* request);
  // The same by interface names (kStackBadHigherName, kStackBadLowerName);
  // a higher name without interface part is a new downlink.
  uint32_t l_stack(const char* hi, const char* lo, bool waitForPeer, bool save, LifConnCallback callback,
                   ose::SIGNAL* request);
  // A new downlink over the layer of `type` and `instance`: the downlink
  // when connected or connecting, else none.
  LayerIf* l_stack(LayerType type, uint16_t instance, bool waitForPeer, bool save, LifConnCallback callback,
                   ose::SIGNAL* request);
  // Undoes the stacking (hi, lo) (kStackNotHere when it is none): a
  // downlink disconnects from its peer (`remove`: the peer deletes its
  // interface), the layer deletes its interface lo; `save` clears the row.
  uint32_t l_unstack(LayerIfIndex& hi, LayerIfIndex& lo, bool save, bool remove);
  // The same by names, with `remove`; no lower name: the higher
  // interface's peer. An invalid or foreign higher name is kStackNotHere.
  uint32_t l_unstack(const char* hi, const char* lo, bool save);
  // Writes (or with `clear` removes) the if_stack_cfg row (the layer, lo).
  uint32_t l_saveIfStack(LayerIfIndex lo, bool clear);
  // An interface connected or disconnected (hook).
  virtual void l_connStateChanged(LayerIf*) {}

  // --- Connections to peer layers' processes: one OS attachment per peer
  // process, shared by the interfaces connected to it

  // Attaches to `pid` (the process of layer `peer`), unless it is the own
  // process or attached already.
  virtual void l_attach(LayerId peer, ose::PROCESS pid);
  // Forgets the attachment to `pid` (cancelled with `detach`) once no
  // interface is connected to it any more.
  virtual void l_unattach(ose::PROCESS pid, bool detach);
  // Forgets it at once, uncancelled: its end has been reported.
  virtual void l_attach_erase(ose::PROCESS pid);
  // The connection map's row of one connection: registered while it lasts.
  void l_connMapRow(LayerIfIndex peer, bool registered);

  // --- Packets (the packet signal of layer/lcm.h)

  // A new packet of `length` payload bytes after `room` bytes of zeroed
  // header room, from this layer, its guard word written; none when no
  // buffer can be had or 56 + room + length exceeds 16 bits.
  ose::SIGNAL* l_allocPdu(uint16_t length, uint16_t room);
  // A copy of `pdu` up to its guard word, which is written again; none
  // without a packet, without a buffer, or when its end offset lies outside
  // it.
  ose::SIGNAL* l_cpyPdu(ose::SIGNAL* pdu);
  // Fills the process's pool with `count` packet buffers of 1595 bytes.
  void l_allocatePdus(uint32_t count);
  // A received signal: false when it is not a packet; a packet is taken
  // (true): handed to the interface it is addressed to, or freed.
  virtual bool l_rxPdu(ose::SIGNAL** pdu);
  // A packet from a lower (upper) layer on `lif`: the base sends it on
  // through the first uplink (downlink) that takes it, or frees it. True
  // when taken.
  virtual bool l_rxDnlinkPdu(LayerIf* lif, ose::SIGNAL** pdu);
  virtual bool l_rxUplinkPdu(LayerIf* lif, ose::SIGNAL** pdu);

  // --- What the layer is

  LayerId l_layerId() const { return l_id; }
  LayerIfIndex l_ifIndex() const { return l_index; }
  const LayerDescr* l_descr() const { return l_descriptor; }
  const char* l_nameStr() const { return l_name.c_str(); }
  uint8_t l_vSwitch() const { return l_vs; }
  uint8_t l_vRouter() const { return l_vr; }
  LayerState l_getState() const { return l_state; }
  uint8_t l_admin() const { return l_adminMode; }
  int32_t l_getPrintLevel() const { return l_printLevel; }
  uint8_t l_packetTrace() const { return l_pktTrace; }
  bool l_isShuttingDown() const { return l_shuttingDown != 0; }
  uint32_t l_emHandle() const { return l_em; }
  cairn::em_Lib* l_agent() const;
  const Interfaces& l_uplinks() const { return l_ups; }
  const Interfaces& l_dnlinks() const { return l_dns; }

  // Hunts `name` with `sig` (relinquished), attaches to `pid` with `sig`,
  // for the layer and its interfaces; the layer keeps account of the buffer
  // until it comes back.
  bool l_huntWith(const char* name, ose::SIGNAL** sig, ose::PROCESS* pid);
  ose::OSATTREF l_attachWith(ose::PROCESS pid, ose::SIGNAL** sig);

 protected:
  // Whether `sig` is a hunt or attach buffer the layer handed out (it no
  // longer keeps account of it then).
  bool l_tookBack(ose::SIGNAL* sig);
  // Answers a connect request that the layer refuses with `result`.
  void l_sendConnResp(ose::SIGNAL* req, ose::PROCESS sender, uint32_t result);
  // Whether a packet signal of `bytes` is no larger than the process's
  // pool gives (a larger one would be a fatal error).
  bool l_pduFits(uint32_t bytes);

  Interfaces l_ups;
  Interfaces l_dns;
  LayerId l_id;
  uint8_t l_vs;
  uint8_t l_vr;
  uint8_t l_realmUp = 1;  // cleared by subclasses while their vRouter is down
  const LayerDescr* l_descriptor;
  std::string l_name;      // the interface name of the layer's own index
  std::string l_procName;  // the OS name of the process
  uint8_t l_adminMode = 1;
  LayerState l_state = kUninitialized;
  LayerState l_prevState = kUninitialized;
  ose::OSTICK l_lastChange = 0;
  int32_t l_printLevel = 6;  // the if_cfg eventFilter
  uint8_t l_pktTrace = 0;
  uint8_t l_linkTrap = 0;
  uint32_t l_pdusPerYield = 10;
  uint8_t l_shuttingDown = 0;
  uint32_t l_tickPeriod = 0;  // ms; 0: no tick
  uint32_t l_priorityQuota = 0;
  // The loop's receive selections, read at every receive: the priority list
  // (by default every signal but packets) and the normal list (null: any
  // signal). A module may narrow both for a while.
  static const ose::SIGSELECT kNotPackets[2];
  const ose::SIGSELECT* l_prioritySel = kNotPackets;
  const ose::SIGSELECT* l_normalSel = nullptr;
  LayerIfIndex l_index;
  ose::PROCESS l_layerMgrPid = 0;  // known only when it existed at the layer's start

  utils::Dispatcher* l_dispatcher = nullptr;
  uint32_t l_em = 0;  // the management agent's handle
  utils::EZNS* l_ezns = nullptr;
  // What the layer made itself and releases again.
  bool l_ownDispatcher = false, l_ownEzns = false, l_ownAgent = false;

  bool l_ifCfgInited = false;
  bool l_ifStackCfgInited = false;
  std::vector<std::pair<LayerIfIndex, bool>> l_heldStackRows;  // (lower, cleared), written once it is
  std::unique_ptr<if_statTable> l_ifStat;
  std::unique_ptr<if_cfgTable> l_ifCfg;
  std::unique_ptr<if_stack_cfgTable> l_ifStackCfg;
  std::unique_ptr<if_stack_statusTable> l_ifStackStatus;
  std::unique_ptr<if_stack_connectTable> l_ifStackConnect;
  std::unique_ptr<if_stack_disconnectTable> l_ifStackDisconnect;
  std::unique_ptr<if_stack_dnlinksTable> l_ifStackDnlinks;
  std::unique_ptr<if_conn_mapTable> l_ifConnMap;
  uint8_t l_staleNotices = 0;  // table notices still due for deleted interfaces

  uint8_t l_halWanted = 0;
  ose::PROCESS l_halPid = 0;
  ose::OSATTREF l_halAttach = 0;
  bool l_halRegistered = false;
  std::string l_halPath;
  std::string l_halService;  // "ANVIL_L2L3", made once
  uint8_t l_evtMgrWanted = 0;
  ose::PROCESS l_evtMgrPid = 0;
  ose::OSATTREF l_evtMgrAttach = 0;
  uint8_t l_tandemWanted = 0;
  ose::PROCESS l_tandemPid = 0;
  ose::OSATTREF l_tandemAttach = 0;

  // The OS attachments to peer layers' processes, with their buffers.
  struct Attachment {
    ose::OSATTREF ref;
    ose::SIGNAL* buffer;
  };
  std::map<ose::PROCESS, Attachment> l_attachments;

 private:
  struct Tick;

  // Hands a received signal on (l_rxCtl, the dispatcher, l_rxSig); false
  // when the loop ends.
  bool l_handleSignal(ose::SIGNAL** sig);
  // Runs l_handleTmo for the periods that elapsed (instance 1 after a
  // signal, 2 after a time-out).
  void l_tick(Tick& tick, ose::SIGNAL* sig, ose::SIGSELECT number, uint32_t instance);
  void l_serviceFound(ose::PROCESS pid, uint32_t who, ose::OSATTREF* ref);
  // The process `pid` of the peer layer `who` ended: each interface
  // connected to it hears of it (lif_detach), and its attachment is
  // forgotten.
  void l_peerEnded(ose::PROCESS pid, uint32_t who);

  std::set<ose::SIGNAL*> l_handedOut;  // hunt and attach buffers not yet back
  ose::OSBUFSIZE l_largestSignal = 0;  // of the process's pool, once asked
  uint32_t l_handle;                   // the layer's in the name-service callbacks
};

}  // namespace strata
