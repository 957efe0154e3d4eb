// The layer process: environment, construction, the process loop, control
// dispatch and the services a layer finds by name.

#include "strata/layer/layer.h"

#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <tuple>
#include <utility>
#include <vector>

#include "alike.h"
#include "appmgr/signals/layermgr_signals.h"
#include "cairn/embmgt/em_lib.h"
#include "strata/layer/if_tables.h"
#include "strata/layer/layer_evt.h"
#include "strata/layer/layer_if.h"
#include "strata/layer/lcm.h"
#include "loadmod/runtime.h"
#include "ose/arena.h"
#include "utils/dbg.h"
#include "utils/dispatch.h"
#include "utils/ezns.h"
#include "utils/fmt.h"
#include "utils/platinfo.h"
#include "utils/proc.h"
#include "utils/text.h"

namespace strata {
namespace {

constexpr const char* kHalService = "ANVIL_L2L3";
constexpr const char* kEvtMgrService = "eventMgrService";
constexpr const char* kTandemService = "TANDEM_service";

// More periods than this due at once (two minutes of 100 ms ticks) tells of
// a loop that did not come back to its receive for too long.
constexpr uint32_t kMostPeriods = 1200;

// The layers of the module by the handle their name-service callbacks carry
// (a 32-bit user value cannot hold a pointer).
std::map<uint32_t, Layer*>& layersByHandle() {
  // As a function-local static the map is built on first use, so it exists whichever layer
  // registers first.
  static std::map<uint32_t, Layer*> layers;
  return layers;
}
// The constructor increments this before use, so the first layer gets handle 1. Numbers are not
// handed out again when a layer goes.
uint32_t gLastHandle = 0;

// Null for a handle whose layer has been destroyed. The callbacks below test for that, so a late
// name-service notice does nothing.
Layer* layerOf(uint32_t handle) {
  auto it = layersByHandle().find(handle);
  return it == layersByHandle().end() ? nullptr : it->second;
}

void halPublished(const char*, const char* path, uint32_t handle) {
  if (Layer* layer = layerOf(handle)) layer->l_subscribeHal(path);
}
void evtMgrPublished(const char*, const char* path, uint32_t handle) {
  if (Layer* layer = layerOf(handle)) layer->l_subscribeEvtMgr(path);
}
void tandemPublished(const char*, const char* path, uint32_t handle) {
  if (Layer* layer = layerOf(handle)) layer->l_subscribeTandem(path);
}
void tandemWithdrawn(const char*, const char*, uint32_t handle) {
  if (Layer* layer = layerOf(handle)) layer->l_tandemServiceRemoved();
}
// For services whose withdrawal needs no action here: the end of the HAL agent or event manager is
// noticed through the attach signal, in l_detach.
void ignored(const char*, const char*, uint32_t) {}

// Destroys the interfaces out of their map: their destructors have the layer
// read its maps.
void destroy(Layer::Interfaces& interfaces) {
  // After the swap the member map is already empty, so a destructor that has the layer walk its
  // maps meets no half-destroyed sibling.
  Layer::Interfaces gone;
  gone.swap(interfaces);
}

// A number-valued process variable of the caller; false when it is unset.
bool processNumber(const char* name, uint32_t& value) {
  char* text = ose::get_env(ose::current_process(), name);
  if (!text) return false;
  // Base 0 takes the usual prefixes: "0x10" reads as 16 and "010" as 8. A text that is no number
  // reads as 0 but still counts as set.
  value = uint32_t(std::strtoul(text, nullptr, 0));
  ose::free_buf(&text);
  return true;
}

// An unset variable reads as 0, and only the low 8 bits survive: "257" gives 1.
uint8_t processByte(const char* name) {
  uint32_t value = 0;
  processNumber(name, value);
  return uint8_t(value);
}

}  // namespace

// ---------------------------------------------------------------------------
// Environment and construction

bool Layer::l_getEnv(uint8_t& standalone, uint8_t& vSwitch, uint8_t& vRouter, uint8_t& slot) {
  // Results are stored as they are found, so after a false return some outputs are set and others
  // are untouched. The caller may use them only after true.
  vSwitch = processByte("VAZI_SUBSCRIBER");
  vRouter = processByte("VAZI_REALM");
  uint8_t* platform = utils::platGetInfo();
  if (!platform) return false;
  // Numbers slots from 1: platform slot 0 becomes 1. The value stands unless a layer manager is
  // named below, in which case SLOT replaces it.
  slot = uint8_t(utils::platGetSlot(platform) + 1);
  uint32_t layerMgr = 0;
  // LAYER_MGR set to 0 counts like an unset one; both lead to VAZI_STANDALONE, which must then be
  // present.
  if (processNumber("LAYER_MGR", layerMgr) && layerMgr != 0) {
    slot = processByte("SLOT");
    standalone = 0;
    return true;
  }
  char* text = loadmod::vazi_getenv("VAZI_STANDALONE");
  if (!text) return false;
  standalone = uint8_t(std::strtoul(text, nullptr, 10));
  ose::free_buf(&text);
  return true;
}

// `descr` must not be null, as its type forms the identity: an IP layer (type 4) of instance 3
// gets l_id 0x4003 and l_index 0x40030000. l_index is computed from l_id and members are
// initialised in declaration order, so l_id has to stay declared before l_index.
Layer::Layer(const LayerDescr* descr, uint16_t instance, uint8_t vSwitch, uint8_t vRouter,
             utils::Dispatcher* dispatcher, utils::EZNS* ezns)
    : l_id(makeLayerId(descr->ld_type, instance)),
      l_vs(vSwitch),
      l_vr(vRouter),
      l_descriptor(descr),
      l_index(makeIfIndex(l_id)),
      l_dispatcher(dispatcher),
      l_ezns(ezns),
      l_handle(++gLastHandle) {
  LayerDescr::ld_announce();
  // Must precede any name subscription, since the callbacks find the layer through this entry.
  layersByHandle()[l_handle] = this;
  if (std::unique_ptr<char[]> name = LayerDescr::ld_allocIfName(l_index)) l_name = name.get();
  char process[32];
  l_procName = utils::get_proc_name(0, process, sizeof process);
  std::unique_ptr<char[]> expected = LayerDescr::ld_allocLayerProcName(l_index);
  // A process name that differs from the expected one is only reported, and construction goes on.
  // VLAN layers are exempt from the comparison.
  if (descr->ld_type != kVlan && (!expected || l_procName != expected.get()))
    loadmod::genevent(&layer_evt_bad_procname, l_nameStr(), l_procName.c_str(), expected ? expected.get() : "");
  // A dispatcher passed in belongs to the caller; l_ownDispatcher records that this one was made
  // here. It has to exist before the name-service client below, which is built on it. Without
  // either one the process stops itself.
  if (!l_dispatcher) {
    l_ownDispatcher = utils::dispatch_Init(&l_dispatcher) == utils::DISPATCH_DONE;
    if (!l_ownDispatcher) ose::stop(ose::current_process());
  }
  if (!l_ezns) {
    l_ownEzns = utils::ezns_Init(&l_ezns, l_dispatcher) == utils::EZNS_DONE;
    if (!l_ownEzns) ose::stop(ose::current_process());
  }
  LOGEVT(6, "Layer %s CREATED, ifIndex 0x%x vSwitch %d vRouter %d process %s", l_nameStr(), l_index.word, l_vs, l_vr,
         l_procName.c_str());
}

Layer::~Layer() {
  // The state goes down while the interfaces still exist, and they go before the management
  // registration does. The handle is erased last; from then on name-service callbacks no longer
  // reach this object.
  l_updateState(kDown);
  destroy(l_dns);
  destroy(l_ups);
  l_deRegMgt();
  layersByHandle().erase(l_handle);
}

void Layer::LOGEVT(EvtPri priority, const char* format, ...) {
  va_list args;
  va_start(args, format);
  raiseText(priority, l_printLevel, l_pktTrace != 0, format, args);
  va_end(args);
}

// Installed by l_main as a plain function, so it has no layer at hand: it can print the error but
// touch no member.
ose::OSADDRESS Layer::l_errHand(bool userCalled, ose::OSERRCODE code, ose::OSERRCODE extra) {
  utils::dbgprintf("Layer Error Handler: userCalled %d code %d extra %d\n", userCalled ? 1 : 0, code, extra);
  return 0;
}

void Layer::l_sendCtl(ose::SIGNAL** sig, ose::OSBUFSIZE, ose::PROCESS pid) { ose::send(sig, pid); }

cairn::em_Lib* Layer::l_agent() const { return cairn::em_Lib::fromHandle(l_em); }

// ---------------------------------------------------------------------------
// Hunt and attach buffers

bool Layer::l_huntWith(const char* name, ose::SIGNAL** sig, ose::PROCESS* pid) {
  // The address is noted before the call because the buffer then passes to the OS. When it returns
  // as a signal, l_tookBack recognises it by that address.
  l_handedOut.insert(*sig);
  return ose::hunt(name, 0, pid, sig);
}

ose::OSATTREF Layer::l_attachWith(ose::PROCESS pid, ose::SIGNAL** sig) {
  l_handedOut.insert(*sig);
  return ose::attach(sig, pid);
}

// Works once per hand-out: the entry is removed with the answer, so a second signal at the same
// address is refused unless the buffer was handed out again.
bool Layer::l_tookBack(ose::SIGNAL* sig) { return l_handedOut.erase(sig) != 0; }

// ---------------------------------------------------------------------------
// The process loop

const ose::SIGSELECT Layer::kNotPackets[2] = {ose::SIGSELECT(-1), PduSig::kNumber};

// Between signals, `sum` is the part of the current period already used and `wait` the whole
// milliseconds left of it. `wait` has no initial value, so l_main sets it before the first
// receive.
struct Layer::Tick {
  double sum = 0;    // waited and handled since the last period, ms
  uint32_t wait;     // the next receive's time-out
  double start = 0;  // of the receive, ms
  double end = 0;
  double handling = 0;
};

// Sets up management and starts the service hunts, then serves signals until l_handleSignal
// returns false. The hunts do not block: their answers arrive later as signals in the same loop.
void Layer::l_main() {
  ose::create_error_handler(ose::current_process(), l_errHand, 200);
  if (ose::SIGNAL* hunt = LCM_hunt::make(l_index, LCM_hunt::kLayerMgr)) {
    if (!l_huntWith(appmgr::kLayerManagerName, &hunt, &l_layerMgrPid))
      LOGEVT(7, "%s hunting for LayerMgr", l_nameStr());
  }
  l_initMgt();
  l_initIfMgt();
  l_huntHal();
  l_huntEvtMgr();
  l_huntTandem();
  utils::dispatch_InitReceive(l_dispatcher, int32_t(l_pdusPerYield), int32_t(l_priorityQuota));
  // Without a tick period the receive has no time-out, and this loop never runs l_handleTmo.
  if (!l_tickPeriod) {
    for (;;) {
      ose::SIGNAL* sig = nullptr;
      utils::dispatch_receive(l_dispatcher, &sig, l_prioritySel, l_normalSel);
      if (sig && !l_handleSignal(&sig)) return;
    }
  }
  Tick tick;
  tick.wait = l_tickPeriod;
  for (;;) {
    ose::SIGNAL* sig = nullptr;
    tick.start = utils::get_systime_milliseconds();
    utils::dispatch_receive_w_tmo(l_dispatcher, &sig, tick.wait, l_prioritySel, l_normalSel);
    tick.end = utils::get_systime_milliseconds();
    if (!sig) {
      // Nothing was handled, so a value left from an earlier signal must not reach the report in
      // l_tick.
      tick.handling = 0;
      l_tick(tick, nullptr, 0, 2);
      continue;
    }
    // Number and address are taken now because the handler may free the buffer or pass it on.
    // Afterwards `received` is an address for the report only and must not be read through.
    const ose::SIGSELECT number = ose::get32(sig, 0);
    ose::SIGNAL* received = sig;
    if (!l_handleSignal(&sig)) return;
    tick.handling = utils::get_systime_milliseconds() - tick.end;
    const double total = (tick.end - tick.start) + tick.handling + tick.sum;
    // With a period of 100, a wait of 30 and handling of 5 give a total of 35, so the next receive
    // waits 65. The fraction is cut off: a total of 99.5 gives a wait of 0, and the next receive
    // just polls.
    if (total < l_tickPeriod) {
      tick.sum = total;
      tick.wait = uint32_t(l_tickPeriod - total);
    } else {
      l_tick(tick, received, number, 1);
    }
  }
}

// Runs l_handleTmo once per period of the handling time (after a signal)
// or of the wait (after a time-out), at least once, and starts a new
// period.
void Layer::l_tick(Tick& tick, ose::SIGNAL* sig, ose::SIGSELECT number, uint32_t instance) {
  // After a signal only the handling time counts: with a period of 100, handling of 350 ms makes 3
  // runs. The remainder is dropped, not carried into the next period.
  const double elapsed = instance == 1 ? tick.handling : tick.end - tick.start;
  uint32_t due = uint32_t(elapsed / l_tickPeriod);
  // The period can fill up without the measured part reaching it: 40 ms already summed plus 70 ms
  // of handling end a period of 100, but 70 / 100 is 0.
  if (due == 0) due = 1;
  uint32_t runs = due;
  // Beyond the limit the missed periods are not made up one by one: a single run stands for all of
  // them, and the report carries both counts.
  if (due > kMostPeriods) {
    runs = 1;
    char start[24], end[24];
    utils::double_to_str(tick.start, start);
    utils::double_to_str(tick.end, end);
    // Only the address goes into the report; the buffer may be gone by now.
    const uint32_t word = sig ? ose::toWord32(sig) : 0;
    // Signed, because it turns negative when the period was overrun.
    const int32_t left = int32_t(l_tickPeriod) - int32_t(tick.sum + (tick.end - tick.start) + tick.handling);
    // Packed once so that the event and the debug print get the same values. Their order and types
    // have to match the event's format.
    const auto args = std::make_tuple(instance, uint32_t(tick.sum), uint32_t(tick.end - tick.start), word, number,
                                      uint32_t(tick.handling), tick.wait, left, start, end, due, runs);
    std::apply([](auto... a) { loadmod::genevent(&layer_evt_time_running_too_high, a...); }, args);
    std::apply([](auto... a) { utils::dbgprintf(layer_evt_time_running_too_high.format, a...); }, args);
    utils::dbgprintf("\n");
  }
  for (uint32_t i = 0; i < runs; ++i) l_handleTmo();
  // Reset only here, since the report above still reads the old sum and wait.
  tick.sum = 0;
  tick.wait = l_tickPeriod;
}

// Offers the signal to the layer control first, then to the dispatcher, then to the packet and
// signal handlers. False, from kEnd alone, makes l_main return.
bool Layer::l_handleSignal(ose::SIGNAL** sig) {
  const int control = l_rxCtl(sig);
  if (control == kEnd) return false;
  if (control == kHandled) return true;
  // Read while the buffer is certainly still here; l_rxSig needs it for its reply.
  const ose::PROCESS sender = ose::sender(sig);
  uint8_t consumed = 0;
  if (utils::dispatch_DispatchSignal(l_dispatcher, *sig, &consumed) == utils::DISPATCH_DONE) {
    // The dispatcher knew the signal but left the buffer, so it is freed here and goes to no
    // further handler.
    if (!consumed) ose::free_buf(sig);
    return true;
  }
  // A handler that returns true has taken over the buffer; one that neither takes is freed.
  if (!l_rxPdu(sig) && !l_rxSig(sig, sender)) ose::free_buf(sig);
  return true;
}

// ---------------------------------------------------------------------------
// Control dispatch

int Layer::l_rxCtl(ose::SIGNAL** sig) {
  // Packets (0xd00) lie just below the control range and leave here as kNotControl with the buffer
  // untouched. From 0xd01 to 0xdff the buffer is always disposed of here.
  const ose::SIGSELECT number = ose::get32(*sig, 0);
  if (!LCM_SIGNAL::isControl(number)) return kNotControl;
  const ose::OSBUFSIZE size = ose::sigsize(sig);
  // Fields beyond the end of a short signal are not read; they show as 0 in the drop event.
  const uint32_t dest = size >= 12 ? ose::get32(*sig, LCM_SIGNAL::kDest) : 0;
  const uint32_t source = size >= LCM_SIGNAL::kSize ? ose::get32(*sig, LCM_SIGNAL::kSource) : 0;
  // Answers kHandled even though nothing was done, so that l_handleSignal does not offer the freed
  // buffer to anyone else.
  const auto drop = [&] {
    if (l_printLevel >= 4) loadmod::genevent(&layer_evt_bad_generic_lcm, l_nameStr(), number, dest, source);
    ose::free_buf(sig);
    return kHandled;
  };
  // A short signal is read no further; one for another layer not at all.
  if (size < LCM_SIGNAL::minimumSize(number) || LayerIfIndex{dest}.layerId() != l_id) return drop();
  const ose::PROCESS sender = ose::sender(sig);
  // Connect timers and deletion notices are the process's own.
  const bool own = sender == ose::current_process();
  // A handler returns non-zero when it has kept the buffer or sent it on. Returning 0 after doing
  // so would have it freed a second time below.
  int kept = 0;
  switch (number) {
    case LCM_hunt::kNumber:
      // The number alone does not prove a hunt answer: the buffer must be one this layer gave to
      // ose::hunt or ose::attach. Others are reported and freed.
      if (l_tookBack(*sig)) {
        kept = l_hunt(*sig, sender);
      } else {
        loadmod::genevent(&layer_evt_rcvd_bad_hunt, l_nameStr(), source, sender);
      }
      break;
    case LCM_detach::kNumber:
    case LCM_detach::kHalNumber:
      // A detach can end the whole process through l_handleHalDied, so it counts only in a buffer
      // handed out by l_attachWith or l_huntWith.
      if (!l_tookBack(*sig)) return drop();
      kept = l_detach(*sig, sender);
      break;
    case LCM_cairnInited::kNumber: kept = l_cairnInited(*sig, sender); break;
    case LCM_connRqst::kNumber: kept = l_connRqst(*sig, sender); break;
    case LCM_connResp::kNumber: kept = l_connResp(*sig, sender); break;
    case LCM_connTmo::kNumber:
      if (!own) return drop();
      kept = l_connTmo(*sig, sender);
      break;
    case LCM_disconnect::kNumber: kept = l_disconnect(*sig, sender); break;
    case LCM_getStatus::kNumber: kept = l_getStatus(*sig, sender); break;
    case LCM_linkState::kNumber: kept = l_rxLinkState(*sig, sender); break;
    case LCM_delIf::kNumber:
      if (!own) return drop();
      kept = l_rxDelIf(*sig, sender);
      break;
    case LCM_preShutdown::kNumber: kept = l_rxPreShutdown(*sig, sender); break;
    default:
      if (l_printLevel >= 4) loadmod::genevent(&layer_evt_unknown_generic_lcm, l_nameStr(), number);
  }
  if (kept)
    *sig = nullptr;
  else
    ose::free_buf(sig);
  return kHandled;
}

// Knows one number only. On false the buffer stays with the caller, which frees it.
bool Layer::l_rxSig(ose::SIGNAL** sig, ose::PROCESS sender) {
  if (ose::get32(*sig, 0) != rosterPreShutdownNotificationSig) return false;
  l_rxRosterPreShutdown(sig, sender, true);
  return true;
}

// Consumes the buffer either way: freed without `reply`, otherwise sent back as the
// acknowledgement. The flag is set first because l_peerEnded reads it to keep quiet about peers
// that end from now on.
void Layer::l_rxRosterPreShutdown(ose::SIGNAL** sig, ose::PROCESS sender, bool reply) {
  l_shuttingDown = 1;
  for (auto& [id, dn] : l_dns) {
    if (dn->lif_connState() != kConnected) continue;
    ose::SIGNAL* notice = LCM_preShutdown::make(dn->lif_peerIndex());
    // Without a buffer just this peer goes without notice; the others are still told.
    if (notice) l_sendCtl(&notice, LCM_preShutdown::kSize, dn->lif_peerPid());
  }
  if (!reply) {
    ose::free_buf(sig);
    return;
  }
  ose::put32(*sig, 0, rosterPreShutdownNotificationAck);
  ose::send(sig, sender);
}

int Layer::l_getStatus(ose::SIGNAL* sig, ose::PROCESS sender) {
  // l_rxCtl has already matched the upper half to this layer. For destination 0x40031005 the lower
  // half 0x1005 asks for the downlink with id 5.
  l_sendStatus(LCM_SIGNAL::dest(sig).ifId(), sender);
  return 0;
}

// ---------------------------------------------------------------------------
// Services

void Layer::l_huntHal() {
  if (!l_halWanted) return;
  l_halPid = 0;
  l_halRegistered = false;
  // A service name set beforehand is kept; the default fills in only an empty one.
  if (l_halService.empty()) l_halService = kHalService;
  // Publication leads through halPublished to l_subscribeHal, which hunts the path. The hunt
  // signal then returns to l_hunt, which attaches to the agent and calls l_initHal.
  utils::ezns_SubscribeName(l_ezns, l_halService.c_str(), halPublished, ignored, l_handle);
}

void Layer::l_subscribeHal(const char* path) {
  l_halPath = path;
  // No pid is asked for: the found process is known later as the sender of the returned hunt
  // signal.
  if (ose::SIGNAL* hunt = LCM_hunt::make(l_index, LCM_hunt::kHal)) l_huntWith(path, &hunt, nullptr);
}

void Layer::l_huntEvtMgr() {
  if (!l_evtMgrWanted) return;
  l_evtMgrPid = 0;
  utils::ezns_SubscribeName(l_ezns, kEvtMgrService, evtMgrPublished, ignored, l_handle);
}

void Layer::l_subscribeEvtMgr(const char* path) {
  if (ose::SIGNAL* hunt = LCM_hunt::make(l_index, LCM_hunt::kEvtMgr)) l_huntWith(path, &hunt, nullptr);
}

void Layer::l_huntTandem() {
  if (!l_tandemWanted) return;
  l_tandemPid = 0;
  utils::ezns_SubscribeName(l_ezns, kTandemService, tandemPublished, tandemWithdrawn, l_handle);
}

void Layer::l_subscribeTandem(const char* path) {
  // When the name is published again while the process is known, only the attached step is
  // repeated; a new hunt would end in a second attachment.
  if (l_tandemPid) {
    l_tandemAttached();
    return;
  }
  if (ose::SIGNAL* hunt = LCM_hunt::make(l_index, LCM_hunt::kTandem)) l_huntWith(path, &hunt, nullptr);
}

// The service `who` is `pid`: attached to, so that its end comes back.
void Layer::l_serviceFound(ose::PROCESS pid, uint32_t who, ose::OSATTREF* ref) {
  // Both numbers end in l_detach, which goes by the `who` word. Without a buffer `ref` stays as it
  // was and the end of the service will not be reported.
  const ose::SIGSELECT number = who == LCM_hunt::kHal ? LCM_detach::kHalNumber : LCM_detach::kNumber;
  if (ose::SIGNAL* detach = LCM_detach::make(number, l_index, who, pid)) *ref = l_attachWith(pid, &detach);
}

// `sender` is the process that was found, since a hunt signal comes back from it. The result is 0
// in all cases, so l_rxCtl frees the signal and lif_hunt must not keep it.
int Layer::l_hunt(ose::SIGNAL* sig, ose::PROCESS sender) {
  const LayerIfIndex dest = LCM_SIGNAL::dest(sig);
  const uint32_t who = ose::get32(sig, LCM_hunt::kWho);
  if (dest.ifId() != 0) {
    // An interface's peer was found.
    if (LayerIf* lif = l_findIf(dest.ifId()))
      lif->lif_hunt(sig, sender);
    else
      loadmod::genevent(&layer_evt_bad_hunt, l_nameStr(), dest.word, who);
  } else if (who == LCM_hunt::kHal) {
    LOGEVT(7, "%s found HAL Agent, pid %x", l_nameStr(), sender);
    l_halPid = sender;
    l_serviceFound(sender, who, &l_halAttach);
    l_initHal();
  } else if (who == LCM_hunt::kEvtMgr) {
    LOGEVT(7, "%s found evtMgr, pid %x", l_nameStr(), sender);
    l_evtMgrPid = sender;
    l_serviceFound(sender, who, &l_evtMgrAttach);
    l_evtMgrAttached();
  } else if (who == LCM_hunt::kTandem) {
    LOGEVT(7, "%s found tandem, pid %x", l_nameStr(), sender);
    l_tandemPid = sender;
    l_serviceFound(sender, who, &l_tandemAttach);
    l_tandemAttached();
  } else {
    loadmod::genevent(&layer_evt_rcvd_bad_hunt, l_nameStr(), who, sender);
  }
  return 0;
}

void Layer::l_initHal() {
  LOGEVT(7, "%s registering with HAL Agent", l_nameStr());
  l_halRegistered = true;
  l_updateState(l_selfTest());
}

// The layer does not outlive its HAL agent: the process kills itself, whereas the event manager
// and tandem are hunted anew.
void Layer::l_handleHalDied() { ose::kill_proc(ose::current_process()); }

int Layer::l_detach(ose::SIGNAL* sig, ose::PROCESS) {
  const uint32_t who = ose::get32(sig, LCM_detach::kWho);
  const ose::PROCESS pid = ose::get32(sig, LCM_detach::kPid);
  if (who == LCM_hunt::kHal) {
    // The attachment ended with the delivery of its signal, so the reference is cleared and must
    // not be used for a detach.
    l_halAttach = 0;
    loadmod::genevent(&layer_evt_rxd_hal_detach, l_nameStr(), l_halPid);
    l_handleHalDied();
  } else if (who == LCM_hunt::kEvtMgr) {
    l_evtMgrAttach = 0;
    loadmod::genevent(&layer_evt_rxd_evtmgr_detach, l_nameStr(), pid);
    l_evtMgrPid = 0;
    l_evtMgrDied();
    l_huntEvtMgr();
  } else if (who == LCM_hunt::kTandem) {
    l_tandemAttach = 0;
    loadmod::genevent(&layer_evt_rxd_tandem_detach, l_nameStr(), pid);
    // Has to be 0 before the new hunt: l_subscribeTandem takes a non-zero pid as still attached
    // and would not hunt.
    l_tandemPid = 0;
    l_tandemDied();
    l_huntTandem();
  } else {
    // Other `who` words carry a peer's LayerId in the upper half, such as 0x40030000 for IP
    // instance 3. Real layer types start at 1, so these cannot equal the HAL word 0x00FF0000.
    l_peerEnded(pid, who);
  }
  return 0;
}

// ---------------------------------------------------------------------------
// Peer layers' processes

void Layer::l_attach(LayerId peer, ose::PROCESS pid) {
  // One attachment serves all interfaces connected to a process, and the `who` word stays that of
  // the peer that came first. The layer's own process needs none.
  if (pid == ose::current_process() || l_attachments.count(pid)) return;
  ose::SIGNAL* detach = LCM_detach::make(LCM_detach::kNumber, l_index, LCM_hunt::peer(peer), pid);
  if (!detach) return;
  // Kept apart because l_attachWith gives the buffer away; l_unattach needs the address to strike
  // it from l_handedOut.
  ose::SIGNAL* buffer = detach;
  l_attachments[pid] = {l_attachWith(pid, &detach), buffer};
}

// Does nothing while any interface in either map still has a connection to `pid`, in whatever
// state short of disconnected. With `detach` false only the record is dropped.
void Layer::l_unattach(ose::PROCESS pid, bool detach) {
  auto it = l_attachments.find(pid);
  if (it == l_attachments.end()) return;
  for (const Interfaces* map : {&l_ups, &l_dns})
    for (auto& [id, lif] : *map)
      if (lif->lif_connState() != kDisconnected && lif->lif_peerPid() == pid) return;
  if (detach) {
    // The OS frees the buffer: it can no longer come back as this one.
    l_handedOut.erase(it->second.buffer);
    ose::detach(&it->second.ref);
  }
  l_attachments.erase(it);
}

void Layer::l_attach_erase(ose::PROCESS pid) { l_attachments.erase(pid); }

// The interfaces are collected before any is told, because lif_detach changes connections and
// `quiet` must be settled over all of them first.
void Layer::l_peerEnded(ose::PROCESS pid, uint32_t who) {
  // Each interface connected to the process, with whether one before it in
  // its map is connected there too, to a type whose layers share a process.
  std::vector<std::pair<LayerIf*, bool>> affected;
  bool quiet = l_shuttingDown != 0;
  for (const Interfaces* map : {&l_ups, &l_dns}) {
    // Starts afresh for each map: three uplinks to one process of a sharing type get false, true,
    // true, and the first downlink there gets false again.
    bool sharedBefore = false;
    for (auto& [id, lif] : *map) {
      if (lif->lif_connState() == kDisconnected || lif->lif_peerPid() != pid) continue;
      affected.emplace_back(lif.get(), sharedBefore);
      sharedBefore = sharedBefore || (lif->lif_peerDescr() && lif->lif_peerDescr()->ld_sharedProc);
      quiet = quiet || lif->lif_peerShuttingDown();
    }
  }
  // Raised once per ended process, not per interface, and left out when this layer or an affected
  // peer had announced its shutdown.
  if (!quiet) loadmod::genevent(&layer_evt_rxd_layer_detach, l_nameStr(), who);
  for (auto [lif, shared] : affected) lif->lif_detach(shared);
  // The attachment is spent, whichever interfaces let go of it.
  l_attach_erase(pid);
}

void Layer::l_connMapRow(LayerIfIndex peer, bool registered) {
  if (!l_ifConnMap) return;
  // Selects the row by this layer and the peer; the register or deregister call below acts on that
  // index, so it must be set first.
  l_ifConnMap->set_connIndex({l_index.word, peer.word});
  if (registered)
    l_ifConnMap->registerRows();
  else
    l_ifConnMap->deregisterRows();
}

// ---------------------------------------------------------------------------
// Interfaces

void Layer::l_removeDownlinks() { destroy(l_dns); }

LayerIfIndex Layer::l_parseIfName(const char* name) const {
  // The bare name means the loopback of this layer's own vRouter: for vRouter 2 the index is
  // 0xA0020000. All other names, null included, go to the general parser.
  if (name && std::strcmp(name, "loopback") == 0) return makeIfIndex(makeLayerId(kLoopback, l_vr));
  return LayerDescr::ld_parseIfName(name);
}

}  // namespace strata
