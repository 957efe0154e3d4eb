// The C14 status component, its table and the C14 word access.
#include "duza/system/c14m/c14mgr_c14status.h"

#include <cstdio>

#include "cairn/embmgt/em_lib.h"
#include "duza/system/c14m/c14lib.h"
#include "duza/system/c14m/c14m_evt.h"
#include "duza/system/c14m/c14m_signals.h"
#include "duza/system/c14m/c14mProc.h"
#include "duza/system/c14m/c14mgr.h"
#include "duza/system/c14m/c14mgr_errHnd.h"
#include "duza/system/c14viprov.h"
#include "duza/system/util/oasputil.h"
#include "duza/system/util/util_line.h"
#include "hw/api/c14sys.h"
#include "loadmod/heap/heap.h"
#include "ose/bytes.h"
#include "quorlanHardware_schema.h"
#include "utils/dbg.h"
#include "utils/dispatch.h"
#include "utils/platinfo.h"

namespace duza::c14m {

int32_t C14StatusTable::s_debugLevel = 0;
C14StatusTable* c14stat_p = nullptr;
uint8_t* c14ReadBuffer = nullptr;
bool c14ReadBufferInUse = false;

// The table's one row, served from the counters.
class DUZAStatusTable : public DUZAStatusBaseTable {
 public:
  using DUZAStatusBaseTable::DUZAStatusBaseTable;

 protected:
  cairn::cairn_err get_imp() override;
  cairn::cairn_err next_imp() override;

 private:
  void fill();
};

namespace {

duzaOstringstream& line(int at) { return utilLine(__FILE__, at, "", 0); }

constexpr utils::dispatch_map_s kStatusDispatch[] = {
    {kC14mReadRequest, C14StatusTable::c14Read},
    {kC14mPokeRequest, C14StatusTable::c14Poke},
};

// Whether `sig` comes from a process of the own load module (the debug
// shell's commands run in helm); else a line, and false.
bool from_own_module(ose::SIGNAL* sig) {
  if (ose::slot_of(ose::sender(&sig)) == ose::slot_of(ose::current_process())) return true;
  handleOut(line(__LINE__) << "Signal 0x" << oHex << ose::get32(sig, 0) << " from pid 0x" << ose::sender(&sig)
                           << " is not of C14M's load module: freed" << oEndl);
  return false;
}

Address request_address(ose::SIGNAL* sig) {
  return Address(ose::get32(sig, kC14mOffAddrHigh) & 0xFF) << 32 | ose::get32(sig, kC14mOffAddrLow);
}

// The reply of `sig` with `status`, back to its sender.
void answer(ose::SIGNAL* sig, uint32_t status) {
  ose::put32(sig, kC14mOffStatus, status);
  ose::send(&sig, ose::sender(&sig));
}

}  // namespace

cairn::cairn_err DUZAStatusTable::get_imp() {
  const C14StatusTable& c = *c14stat_p;
  if (slot != c.slot || (isPresent(engineIndex_fx) && engineIndex != c.slice)) return cairn::CAIRN_NO_ENTRY;
  fill();
  return cairn::CAIRN_SUCCESS;
}

cairn::cairn_err DUZAStatusTable::next_imp() {
  const C14StatusTable& c = *c14stat_p;
  const bool before =
      !isPresent(slot_fx) || slot < c.slot || (slot == c.slot && isPresent(engineIndex_fx) && engineIndex < c.slice);
  if (!before) return cairn::CAIRN_NO_ENTRY;
  fill();
  return cairn::CAIRN_SUCCESS;
}

void DUZAStatusTable::fill() {
  const C14StatusTable& c = *c14stat_p;
  const C14EvtCounters& n = gC14MgrData.evtCounters;
  set_slot(c.slot);
  set_engineIndex(c.slice);
  set_vipaWakeupRcvd(n.vipaWakeupRcvd);
  set_vipaWakeupSent(n.vipaWakeupSent);
  set_viPciInterrupts(n.viPciInterrupts);
  set_viUnknownEvents(n.viUnknownEvents);
  set_viNewRequests(n.viNewRequests);
  set_viNewSuccess(n.viNewSuccess);
  set_viNewFailures(n.viNewFailures);
  set_timerTicks(n.timerTicks);
  set_viMessagesRcvd(n.viMessagesProcessed);
  set_viIntMsgRcvd(n.viIntMsgRcvd);
  const C14Vi* provider = C14ViProv::s_provVip;
  set_viMessagesSent(provider != nullptr ? provider->msgsSent : 0);
  set_viMacroMsgsSent(provider != nullptr ? provider->macrosSent : 0);
  set_viResponsesRcvd(provider != nullptr ? provider->respsReceived : 0);
}

void C14StatusTable::phaseTransition(c14mgr_State state) {
  switch (state) {
    case C14MGR_PRE_PHASE_1:
      s_debugLevel = 0;
      c14m_readDebugKey("C14M_C14STATUS_DEBUG", &s_debugLevel);
      c14stat_p = this;
      readConfig();
      appInit();
      header.closure(CLOSURE_C14_STATUS);
      break;
    case C14MGR_UP: {
      if (c14ReadBuffer == nullptr) c14ReadBuffer = static_cast<uint8_t*>(loadmod::malloc(kReadBufferBytes));
      C14ViProv::s_provVip->registerMem(c14ReadBuffer, kReadBufferBytes);
      uint32_t id = 0;
      const uint32_t result = utils::dispatch_Register(header.dispatcher, kStatusDispatch, 2, &id, 0);
      if (result != utils::DISPATCH_DONE) {
        C14M_RAISE(c14m_unexpected_dispatch_return, result);
        C14MgrErrHandler::errSliceFatal();
      }
      break;
    }
    default: break;
  }
}

void C14StatusTable::readConfig() {
  if (s_debugLevel >= 1) handleOut(line(__LINE__) << "Register for DUZAStatus table." << oEndl);
  table = new DUZAStatusTable(cairn::em_Lib::fromHandle(header.emHandle), cairn::OWNER, cairn::kDefaultSubRealm);
  table->set_slot(oasputil_GetSlotId());
  table->set_engineIndex(oasputil_GetSliceId());
  const cairn::cairn_err result = table->registerRows();
  if (result != cairn::CAIRN_SUCCESS) {
    C14M_RAISE(c14m_unexpected_embmgt_error, "C14 DUZAStatus__register Registration Failed", result);
    C14MgrErrHandler::errSliceFatal();
  }
}

void C14StatusTable::appInit() {
  slot = oasputil_GetSlotId();
  slice = oasputil_GetSliceId();
}

const char* C14StatusTable::goodness(uint8_t byte) { return (byte & 0x7) == 0x7 ? "OK" : "SCREWED"; }

void C14StatusTable::timerTick() {
  const uint32_t type = utils::platGetPlatType(utils::platGetInfoWait());
  if (type != 8 && type != 11) return;
  uint8_t c14 = 0;
  C14Sys::directRead(kC14Status, &c14, 1);
  if (c14 != '?') utils::dbgprintf("C14 0x%08x = 0x%04x\n", unsigned(kC14Status), unsigned(c14));
  struct Engine {
    const char* format;
    uint32_t address;
  };
  static constexpr Engine kEngines[] = {
      {"TTE 0x%08x = 0x%04x  %s\n", kTteStatus},
      {"DLE 0x%08x = 0x%04x  %s\n", kDleStatus},
      {"SMM 0x%08x = 0x%04x  %s\n", kSmmStatus},
      {"SRP 0x%08x = 0x%04x  %s\n", kSrpStatus},
  };
  for (const Engine& e : kEngines) {
    uint8_t byte = 0;
    C14Sys::directRead(e.address, &byte, 1);
    if ((byte & 0x7) != 0x7) utils::dbgprintf(e.format, unsigned(e.address), unsigned(byte), goodness(byte));
  }
}

int C14StatusTable::c14Read(ose::SIGNAL* sig, uint32_t) {
  if (!from_own_module(sig)) return 0;
  ose::put32(sig, 0, kC14mReadReply);
  const uint32_t count = ose::sigsize(&sig) >= kC14mReadHeaderBytes ? ose::get32(sig, kC14mOffCount) : 0;
  if (count == 0 || count > kC14mReadMaxWords || ose::sigsize(&sig) < kC14mReadHeaderBytes + 4 * count) {
    if (ose::sigsize(&sig) < kC14mReadHeaderBytes) {
      handleOut(line(__LINE__) << "C14 read request from pid 0x" << oHex << ose::sender(&sig)
                               << " shorter than its layout: freed" << oEndl);
      return 0;
    }
    answer(sig, kC14mReadRefused);
    return 1;
  }
  if (c14ReadBufferInUse) {
    answer(sig, kC14mReadBusy);
    return 1;
  }
  c14ReadBufferInUse = true;
  const Address at = request_address(sig);
  c14lib_ReadCb(C14ViProv::s_provVip, callbackC14ReadShellHandler, &at, c14ReadBuffer, 4 * count, sig);
  return 1;
}

void C14StatusTable::callbackC14ReadShellHandler(C14Vi* vi, void* user, C14RespWrap* response, void*) {
  auto* sig = static_cast<ose::SIGNAL*>(user);
  const uint32_t count = ose::get32(sig, kC14mOffCount);
  std::memcpy(reinterpret_cast<uint8_t*>(sig) + kC14mOffWords, c14ReadBuffer, 4 * count);
  // Free before the answer goes: a requester that asks again as soon as it
  // has its words is not answered busy.
  c14ReadBufferInUse = false;
  answer(sig, kC14mReadDone);
  vi->respDestroy(response);
}

int C14StatusTable::c14Poke(ose::SIGNAL* sig, uint32_t) {
  if (!from_own_module(sig)) return 0;
  if (ose::sigsize(&sig) < kC14mPokeBytes) {
    handleOut(line(__LINE__) << "C14 write request from pid 0x" << oHex << ose::sender(&sig)
                             << " shorter than its layout: freed" << oEndl);
    return 0;
  }
  ose::put32(sig, 0, kC14mPokeReply);
  const Address at = request_address(sig);
  c14lib_WriteCopyCb(C14ViProv::s_provVip, callbackC14PokeShellHandler,
                     reinterpret_cast<const uint8_t*>(sig) + kC14mOffWord, &at, 4, sig);
  return 1;
}

void C14StatusTable::callbackC14PokeShellHandler(C14Vi* vi, void* user, C14RespWrap* response, void*) {
  answer(static_cast<ose::SIGNAL*>(user), kC14mReadDone);
  vi->respDestroy(response);
}

void C14StatusTable::forget() { forgetTable(table); }

}  // namespace duza::c14m
