// The signal dispatch of the virtual-services process: its dispatchers in
// their order, the replies it handles itself, then the framework's.

#include "hal/api/hal_corral_api.h"
#include "ose/arena.h"
#include "ose/bytes.h"
#include "strata/corral/corral.h"
#include "strata/corral/corral_evt.h"
#include "utils/dispatch.h"

namespace strata {

namespace {

Corral& corral_of(uint32_t user) { return *ose::fromWord32<Corral>(user); }

// The notices of the management agent, which runs in this process: taken
// from nobody else. Left to the others (0): the framework frees them.
int handle_corral_cairn_init_complete(ose::SIGNAL* sig, uint32_t user) {
  Corral& corral = corral_of(user);
  if (ose::sender(&sig) == ose::current_process()) {
    corral.handleCairnInitComplete();
  } else {
    corral.LOGEVT(7, "Init complete notice from 0x%x ignored", unsigned(ose::sender(&sig)));
  }
  return 0;
}

// The tick comes from the time-out server with this process as its sender.
int handle_corral_timer_tick(ose::SIGNAL* sig, uint32_t user) {
  Corral& corral = corral_of(user);
  if (ose::sender(&sig) != ose::current_process() || !corral.tickRunning) {
    corral.LOGEVT(7, "Tick from 0x%x ignored", unsigned(ose::sender(&sig)));
    return 0;
  }
  corral.handleTimerTick();
  return 0;
}

// Consumed whatever it did: the buffer went back, or was freed.
int handle_ShutdownRequest(ose::SIGNAL* sig, uint32_t user) {
  corral_of(user).handleShutdownRequest(&sig);
  return 1;
}

const utils::dispatch_map_s kCairnEntries[] = {{kCorralInitComplete, handle_corral_cairn_init_complete}};
const utils::dispatch_map_s kTickEntries[] = {{kCorralTimerTick, handle_corral_timer_tick}};
const utils::dispatch_map_s kAppMgrEntries[] = {{kCorralShutdownRequest, handle_ShutdownRequest}};

// A dispatcher with `entries`, called with the Corral (which lives in the
// arena, on its process's stack).
template <size_t N>
utils::Dispatcher* make_dispatcher(const utils::dispatch_map_s (&entries)[N], Corral* corral) {
  utils::Dispatcher* d = nullptr;
  uint32_t id = 0;
  if (utils::dispatch_Init(&d) != utils::DISPATCH_DONE) return nullptr;
  utils::dispatch_Register(d, entries, N, &id, ose::toWord32(corral));
  return d;
}

// The application manager's process, 0 when it is not there.
ose::PROCESS app_manager() {
  ose::PROCESS pid = 0;
  return ose::hunt("appMgr", 0, &pid, nullptr) ? pid : 0;
}

}  // namespace

void Corral::corralCairnCommInit() { cairnDispatch = make_dispatcher(kCairnEntries, this); }

void Corral::corralAppMgrInit() { appMgrDispatch = make_dispatcher(kAppMgrEntries, this); }

void Corral::corralTickInit() { babelDispatch = make_dispatcher(kTickEntries, this); }

void Corral::handleCairnInitComplete() {
  cairnInitComplete = 1;
  LOGEVT(7, "CAIRN Init Complete");
}

void Corral::handleShutdownRequest(ose::SIGNAL** sig) {
  const ose::PROCESS from = ose::sender(sig);
  if (from == 0 || from != app_manager()) {
    LOGEVT(7, "Shutdown request from 0x%x ignored", unsigned(from));
    ose::free_buf(sig);
    return;
  }
  LOGEVT(7, "Shutdown request");
  LOGEVT(7, "Shutdown complete sending response to appMgr");
  ose::put32(*sig, 0, kCorralShutdownAnswer);
  ose::send(sig, from);
}

void Corral::l_initHal() { hal::halapi_corral_register(l_vSwitch(), l_halPid); }

void Corral::l_handleHalDied() {
  purgeWtdQueue();
  LOGEVT(7, "CORRAL Hal attached");
  l_halRegistered = false;
  l_updateState(kDown);
}

void Corral::handleHalRegisterReply(ose::SIGNAL* sig) {
  if (ose::get8(sig, 12) != 0) {
    loadmod::genevent(&corral_evt_bad_hal_reg, l_nameStr(), unsigned(l_vSwitch()));
    return;
  }
  LOGEVT(7, "HAL registration complete, replaying config to Hal");
  l_halRegistered = true;
  l_updateState(kUp);
}

bool Corral::handleReply(ose::SIGNAL* sig) {
  switch (ose::get32(sig, 0)) {
    case kHalCorralRegisterReply:
      if (ose::sender(&sig) != l_halPid || l_halPid == 0 || ose::sigsize(&sig) < 32) {
        LOGEVT(7, "HAL registration reply from 0x%x ignored", unsigned(ose::sender(&sig)));
        return true;
      }
      handleHalRegisterReply(sig);
      return true;
    case kTandemRedirectAddressesResp: tandemHandleRedirectAddrResp(sig); return true;
    default: return false;
  }
}

int Corral::l_rxCtl(ose::SIGNAL** sig) {
  for (utils::Dispatcher* d :
       {cairnDispatch, osmDispatch, shcDispatch, tesseraDispatch, babelDispatch, appMgrDispatch, tandemDispatch}) {
    uint8_t consumed = 0;
    if (!d || utils::dispatch_DispatchSignal(d, *sig, &consumed) != utils::DISPATCH_DONE || !consumed) continue;
    // The shutdown entry sent the buffer back or freed it itself.
    if (d != appMgrDispatch) ose::free_buf(sig);
    *sig = nullptr;
    return kHandled;
  }
  if (!handleReply(*sig)) return Layer::l_rxCtl(sig);
  checkEntityPendingQueue();
  ose::free_buf(sig);
  return kHandled;
}

}  // namespace strata
