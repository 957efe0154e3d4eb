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
// (it keeps account of them until they come back): another process's
// forgery is dropped with an event.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <string>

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

  // Marks the layer shutting down and, with `reply`, sends the notice back
  // to `sender` renumbered rosterPreShutdownNotificationAck.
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
  // The layer's own if_stat row.
  virtual void l_getIfStats(if_statTable& row);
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

  // --- Interfaces

  // The uplink or downlink of `id`, by its direction bits; none otherwise.
  LayerIf* l_findIf(LayerIfId id) const;
  // Deletes every downlink.
  void l_removeDownlinks();
  // "loopback" is this vRouter's loopback layer; any other name as
  // ld_parseIfName reads it.
  LayerIfIndex l_parseIfName(const char* name) const;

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
  uint32_t l_emHandle() const { return l_em; }
  cairn::em_Lib* l_agent() const;
  const Interfaces& l_uplinks() const { return l_ups; }
  const Interfaces& l_dnlinks() const { return l_dns; }

 protected:
  // Hunts `name` with `sig` (relinquished), attaches to `pid` with `sig`;
  // the layer keeps account of the buffer until it comes back.
  bool l_huntWith(const char* name, ose::SIGNAL** sig, ose::PROCESS* pid);
  ose::OSATTREF l_attachWith(ose::PROCESS pid, ose::SIGNAL** sig);
  // Whether `sig` is a hunt or attach buffer the layer handed out (it no
  // longer keeps account of it then).
  bool l_tookBack(ose::SIGNAL* sig);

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
  LayerIfIndex l_index;
  ose::PROCESS l_layerMgrPid = 0;  // known only when it existed at the layer's start

  utils::Dispatcher* l_dispatcher = nullptr;
  uint32_t l_em = 0;  // the management agent's handle
  utils::EZNS* l_ezns = nullptr;
  // What the layer made itself and releases again.
  bool l_ownDispatcher = false, l_ownEzns = false, l_ownAgent = false;

  bool l_ifCfgInited = false;
  bool l_ifStackCfgInited = false;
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

 private:
  struct Tick;

  // Hands a received signal on (l_rxCtl, the dispatcher, l_rxSig); false
  // when the loop ends.
  bool l_handleSignal(ose::SIGNAL** sig);
  // Runs l_handleTmo for the periods that elapsed (instance 1 after a
  // signal, 2 after a time-out).
  void l_tick(Tick& tick, ose::SIGNAL* sig, ose::SIGSELECT number, uint32_t instance);
  void l_serviceFound(ose::PROCESS pid, uint32_t who, ose::OSATTREF* ref);

  std::set<ose::SIGNAL*> l_handedOut;  // hunt and attach buffers not yet back
  uint32_t l_handle;                   // the layer's in the name-service callbacks
};

}  // namespace strata
