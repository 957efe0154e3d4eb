// The virtual services' deconfiguration and state changes.
#include "duza/fastpath/scpivs_requests.h"

#include "scpivs_support.h"

#include <initializer_list>
#include <string>

#include "duza/fastpath/fp_global_data.h"
#include "duza/fastpath/fp_main.h"
#include "duza/fastpath/fp_output.h"
#include "duza/mgmt/duza_events.h"
#include "duza/mgmt/scpitlv.h"
#include "duza/system/util/util_line.h"
#include "hw/api/c14sys.h"
#include "hw/api/c14_message.h"
#include "hw/api/c14_commands.h"
#include "loadmod/event.h"
#include "ose/arena.h"
#include "ose/bytes.h"
#include "utils/dbg.h"

namespace duza {
namespace {

using namespace scpivs;

constexpr uint16_t kTlvSkipAbort = 54;
constexpr uint32_t kActivate = 0;
constexpr uint32_t kDeactivate = 1;
constexpr uint32_t kSessKeyVsMask = 0xFFC00000;
constexpr uint32_t kShutdownDone = 0x912;
constexpr uint32_t kTcbAllocBytes = 20;

void answer(fp_GlobalData* gd, uint32_t status) { scpiframe_sendResponse(gd, SCPIFRAME_VS, status); }

// The event and trace of a removal, and the service's template given back.
void startRemoval(fp_GlobalData* gd, uint32_t vsID, const char* traceText) {
  loadmod::genevent(&duza_fp_vs_config, "deconfig", int(vsID));
  trace(traceText + std::to_string(vsID));
  scpitable_VirtualServiceEntry* vs = gd->tables.getVS(vsID);
  if (vs->tcbTemplate != nullptr) {
    scpivs_SendTCBDealloc(gd, vs->tcbTemplate->templateId);
    gd->tables.deallocateTcbTemplateEntry(vs->tcbTemplate);
    vs->tcbTemplate = nullptr;
  }
}

void scpivs_processDeconfigPeBlockInvalidateViResponse(C14Vi* vi, void* user, C14RespWrap* resp, void*) {
  auto* gd = static_cast<fp_GlobalData*>(user);
  if (!checkReturn(vi, resp, C14CmdCode::WRMEMR, "Write Memory")) return;
  scpiframe_StateMachine& context = gd->requestContexts[SCPIFRAME_VS];
  if (context.state != kScpivsDeconfigInvalidating) {
    fp::fp_errorLine(kModule, __LINE__, ("Unexpected state=" + std::to_string(context.state)).c_str());
    return;
  }
  releaseService(gd, context.entityId);
  answer(gd, 0);
}

// The old block (its address and policy offset, everything else 0) made
// invalid before the service goes.
void invalidateOldBlock(fp_GlobalData* gd, const uint8_t* oldBlock) {
  scpiPeBlockParams_t params{};
  for (uint32_t i = 0; i < 8; ++i) params.bytes[i] = oldBlock[i];
  scpiframe_StateMachine& context = gd->requestContexts[SCPIFRAME_VS];
  context.state = kScpivsDeconfigInvalidating;
  gd->tables.writePeBlock(params, true, context.peBlockWrite, scpivs_processDeconfigPeBlockInvalidateViResponse, gd,
                          gd);
}

void deconfigureOne(fp_GlobalData* gd, ose::SIGNAL* request, uint32_t vsID) {
  if (vsID > kScpiMaxVsId || gd->tables.getVS(vsID) == nullptr) {
    warn(__LINE__, "VS Deconfiguration of invalid VS: vsId=" + std::to_string(vsID));
    answer(gd, vsID > kScpiMaxVsId ? 4 : 2);
    return;
  }
  gd->requestContexts[SCPIFRAME_VS].entityId = vsID;
  startRemoval(gd, vsID, "Deconfig VS, vsId=");
  const uint8_t* oldBlock = tlvValue(request, kTlvOldPeBlock, 8);
  if (oldBlock != nullptr && C14Sys::chipPresent(C14ChipNum::DLE)) {
    invalidateOldBlock(gd, oldBlock);
    return;
  }
  releaseService(gd, vsID);
  answer(gd, 0);
}

void deconfigureAll(fp_GlobalData* gd) {
  for (uint32_t vsID = 0; vsID <= kScpiMaxVsId; ++vsID) {
    const scpitable_VirtualServiceEntry* vs = gd->tables.getVS(vsID);
    if (vs == nullptr || vs->configured == 0) continue;
    startRemoval(gd, vsID, "Deconfig(all) VS, vsId=");
    releaseService(gd, vsID);
  }
  answer(gd, 0);
}

void scpivs_processTcbSetStateViResponse(C14Vi* vi, void*, C14RespWrap* resp, void*) {
  checkReturn(vi, resp, C14CmdCode::ACCTCBR, "Access TCB");
}

void scpivs_processGlobAbortViResponse(C14Vi* vi, void* user, C14RespWrap* resp, void*);

// Aborts the sessions of service `vsID`, or with `all` every session.
void sendGlobAbort(fp_GlobalData* gd, uint32_t vsID, bool start, bool all = false) {
  const GlobCmd cmd = c14GlobAbort(C14ChipNum::TTE, start, all ? 0 : vsID << kSessKeyShift, all ? 0 : kSessKeyVsMask);
  gd->vi->cmdSendGuts(cmd.bytes, GlobCmd::kBytes, scpivs_processGlobAbortViResponse, gd, nullptr, 0, 0, nullptr);
}

void stateEvent(uint32_t vsID, const char* state) { loadmod::genevent(&duza_fp_vs_state, int(vsID), state); }
void stateTrace(uint32_t vsID, const char* what) { trace("Set state VS, vsId=" + std::to_string(vsID) + what); }

// Moves service `vsID` towards `action`; false while its sessions are being
// aborted. `status` becomes 4 for an unknown action.
bool moveState(fp_GlobalData* gd, uint32_t vsID, uint32_t action, bool skipAbort, uint32_t& status) {
  scpitable_VirtualServiceEntry* vs = gd->tables.getVS(vsID);
  if (vs->state > DEACTIVATING) {
    fp::fp_errorLine(kModule, __LINE__, "Unknown VS state");
    return true;
  }
  if (action == kActivate) {
    stateEvent(vsID, "Up");
    stateTrace(vsID, " ACTIVE");
    vs->state = ACTIVE;
    return true;
  }
  if (action != kDeactivate) {
    warn(__LINE__, "vsId unexpected set stat action");
    status = 4;
    return true;
  }
  if (vs->state == INACTIVE) {
    stateEvent(vsID, "Down");
    stateTrace(vsID, " INACTIVE (no change)");
    return true;
  }
  if (skipAbort || !gd->globAbort) {
    vs->state = INACTIVE;
    stateEvent(vsID, "Down");
    stateTrace(vsID, " INACTIVE (skip glob abort)");
    return true;
  }
  stateTrace(vsID, " DEACTIVATING");
  vs->state = DEACTIVATING;
  gd->pcm.disableVS(vsID);
  sendGlobAbort(gd, vsID, true);
  return false;
}

bool scpivs_ProcessStateChange(fp_GlobalData* gd, uint32_t vsID, uint32_t action, bool skipAbort, uint32_t& status) {
  const bool done = moveState(gd, vsID, action, skipAbort, status);
  debugDump(gd, vsID);
  return done;
}

// One service's template switched and its state moved; false while it waits.
bool changeState(fp_GlobalData* gd, uint32_t vsID, uint32_t action, bool skipAbort, uint32_t& status) {
  scpitable_VirtualServiceEntry* vs = gd->tables.getVS(vsID);
  if (vs->tcbTemplate != nullptr) {
    gd->tables.setStateTcbTemplate(vs->tcbTemplate, action == kActivate, scpivs_processTcbSetStateViResponse, gd->vi,
                                   gd);
  }
  // The TTE takes the service's connections while its template is valid.
  if (action == kActivate) listenFollow(*vs, vsID, gd->subscriber);
  if (action == kDeactivate) listenDrop(*vs);
  gd->requestContexts[SCPIFRAME_VS].entityId = vsID;
  if (scpivs_ProcessStateChange(gd, vsID, action, skipAbort, status)) return true;
  gd->requestContexts[SCPIFRAME_VS].state = kScpivsAwaitingAbort;
  return false;
}

// The services from `first` on, each configured one in turn; answers when
// none waits.
void walkAll(fp_GlobalData* gd, uint32_t first, uint32_t action) {
  uint32_t status = 0;
  for (uint32_t vsID = first; vsID <= kScpiMaxVsId; ++vsID) {
    const scpitable_VirtualServiceEntry* vs = gd->tables.getVS(vsID);
    if (vs == nullptr || vs->configured == 0) continue;
    if (!changeState(gd, vsID, action, false, status)) return;
  }
  answer(gd, status);
}

const uint8_t* stateAction(ose::SIGNAL* request) {
  const uint8_t* action = tlvValue(request, kScpiTlvStateAction, 4);
  if (action == nullptr) warn(__LINE__, "State Action Not Found");
  return action;
}

void setStateOne(fp_GlobalData* gd, ose::SIGNAL* request, uint32_t vsID) {
  if (vsID > kScpiMaxVsId || gd->tables.getVS(vsID) == nullptr) {
    warn(__LINE__, "VS Not Configured: vsId=" + std::to_string(vsID));
    answer(gd, vsID > kScpiMaxVsId ? 4 : 2);
    return;
  }
  const uint8_t* action = stateAction(request);
  if (action == nullptr) {
    answer(gd, 4);
    return;
  }
  uint32_t status = 0;
  if (changeState(gd, vsID, ose::get32(action, 0), tlvPresent(request, kTlvSkipAbort), status)) answer(gd, status);
}

// Every configured service, in rising id.
template <typename Action>
void forEachService(fp_GlobalData* gd, Action action) {
  for (uint32_t vsID = 0; vsID <= kScpiMaxVsId; ++vsID) {
    scpitable_VirtualServiceEntry* vs = gd->tables.getVS(vsID);
    if (vs != nullptr && vs->configured != 0) action(vs);
  }
}

// Every session gone: the services INACTIVE, the request back to its
// sender, and the context shut for good.
void finishShutdown(fp_GlobalData* gd) {
  trace("Set state ALL VSs, INACTIVE (shutdown)");
  forEachService(gd, [](scpitable_VirtualServiceEntry* vs) { vs->state = INACTIVE; });
  // Nothing is served any more: the engine contexts and the SSL record
  // buffers give their blocks back at the next upkeep.
  for (BlockMgr* manager : std::initializer_list<BlockMgr*>{&gd->fwdContexts, &gd->tlsContexts, &gd->sslBuffers})
    manager->setCapacity(0, 0);
  scpiframe_StateMachine& context = gd->requestContexts[SCPIFRAME_VS];
  ose::SIGNAL* done = context.inWork;
  context.inWork = nullptr;
  context.state = kScpivsShutDown;
  ose::put32(done, 0, kShutdownDone);
  ose::send(&done, ose::sender(&done));
}

void scpivs_processGlobAbortViResponse(C14Vi* vi, void* user, C14RespWrap* resp, void*) {
  auto* gd = static_cast<fp_GlobalData*>(user);
  scpiframe_StateMachine& context = gd->requestContexts[SCPIFRAME_VS];
  uint32_t header = 0;
  resp->word(C14RespWrap::kMsgOffset, header);
  if (context.state != kScpivsAwaitingAbort && context.state != kScpivsShutdownAborting) {
    vi->respRelease();
    fp::fp_errorLine(kModule, __LINE__, ("Unexpected state=" + std::to_string(context.state)).c_str());
    return;
  }
  if (!checkReturn(vi, resp, C14CmdCode::GLOBR, "Glob Command")) return;
  if (!c14GlobAllReleased(header)) {
    fp_setQuiesceWatchdogTimer(scpivs_processVirtualServiceQuiesceTimeout, gd);
    return;
  }
  fp_cancelQuiesceWatchdogTimer(gd);
  if (context.state == kScpivsShutdownAborting) {
    finishShutdown(gd);
    return;
  }
  const uint32_t vsID = context.entityId;
  gd->tables.getVS(vsID)->state = INACTIVE;
  stateEvent(vsID, "Down");
  stateTrace(vsID, " INACTIVE");
  debugDump(gd, vsID);
  context.state = kScpivsSettingState;
  if (tlvValue(context.inWork, kTlvVsId, 4) == nullptr) {
    walkAll(gd, vsID + 1, kDeactivate);
  } else {
    answer(gd, 0);
  }
}

}  // namespace

void scpivs_SendTCBDealloc(fp_GlobalData* gd, uint32_t templateId) {
  scpivs::sendTcbAllocSignal(gd, kTcbAllocRelease, templateId, gd->vi != nullptr ? gd->vi->viIndex : 0);
}

void scpivs_CertReleaseStream(fp_GlobalData* gd, scpitable_VirtualServiceEntry* vs) {
  if (vs == nullptr || vs->certStreamValid == 0) return;
  gd->sharedStream.freeChunk({vs->certStream.ssn, vs->certStream.nsn});
  vs->certStreamValid = 0;
}

namespace {

void deconfigure(fp_GlobalData* gd, ose::SIGNAL* sig) {
  if (const uint8_t* vsID = tlvValue(sig, kTlvVsId, 4)) {
    deconfigureOne(gd, sig, ose::get32(vsID, 0));
  } else if (tlvPresent(sig, kScpiTlvAllOfKind)) {
    deconfigureAll(gd);
  } else {
    warn(__LINE__, "VS Deconfiguration type unknown");
    answer(gd, 4);
  }
}

void setState(fp_GlobalData* gd, ose::SIGNAL* sig) {
  if (const uint8_t* vsID = tlvValue(sig, kTlvVsId, 4)) {
    setStateOne(gd, sig, ose::get32(vsID, 0));
  } else if (tlvPresent(sig, kScpiTlvAllOfKind)) {
    const uint8_t* action = stateAction(sig);
    if (action == nullptr) {
      answer(gd, 4);
    } else {
      walkAll(gd, 0, ose::get32(action, 0));
    }
  } else {
    warn(__LINE__, "VS set state type unknown");
    answer(gd, 4);
  }
}

void shutdown(fp_GlobalData* gd, ose::SIGNAL*) {
  gd->requestContexts[SCPIFRAME_VS].state = kScpivsShutdownStarting;
  forEachService(gd, [gd](scpitable_VirtualServiceEntry* vs) {
    if (vs->tcbTemplate != nullptr) {
      gd->tables.setStateTcbTemplate(vs->tcbTemplate, false, scpivs_processTcbSetStateViResponse, gd->vi, gd);
    }
    listenDrop(*vs);
    vs->state = DEACTIVATING;
  });
  trace("Set state ALL VSs, DEACTIVATING (shutdown)");
  sendGlobAbort(gd, 0, true, true);
  gd->requestContexts[SCPIFRAME_VS].state = kScpivsShutdownAborting;
}

}  // namespace

int scpivs_processOsmDeconfigureSignal(ose::SIGNAL* sig, uint32_t user) {
  return takeRequest(sig, user, SCPIFRAME_VS, kScpivsDeconfiguring, deconfigure);
}

int scpivs_processOsmSetStateSignal(ose::SIGNAL* sig, uint32_t user) {
  return takeRequest(sig, user, SCPIFRAME_VS, kScpivsSettingState, setState);
}

int scpivs_processShutdownRequest(ose::SIGNAL* sig, uint32_t user) {
  auto* gd = ose::arena::fromWord32<fp_GlobalData>(user);
  if (gd->scp == 0 || ose::sender(&sig) != gd->scp) {
    warn(__LINE__, "Shutdown request from unexpected sender 0x" + fp::fp_hex(ose::sender(&sig)) + ": dropped");
    return 0;
  }
  if (scpiframe_takeOwnRequest(gd, SCPIFRAME_VS, sig, kScpivsShutdownStarting) == scpiframe_Intake::inWork) {
    shutdown(gd, sig);
  }
  return 1;
}

void scpivs_processVirtualServiceQuiesceTimeout(fp_GlobalData* gd) {
  fp_cancelQuiesceWatchdogTimer(gd);
  const scpiframe_StateMachine& context = gd->requestContexts[SCPIFRAME_VS];
  if (context.state != kScpivsAwaitingAbort && context.state != kScpivsShutdownAborting) {
    fp::fp_errorLine(kModule, __LINE__, "Unexpected VS state in scpivs_processVirtualServiceQuiesceTimeout");
    return;
  }
  sendGlobAbort(gd, context.entityId, false, context.state == kScpivsShutdownAborting);
}

}  // namespace duza

namespace duza::scpivs {

const uint8_t* tlvValue(ose::SIGNAL* request, uint16_t tag, uint16_t bytes) {
  uint16_t length = 0;
  const uint8_t* value = nullptr;
  const auto* msg = reinterpret_cast<const uint8_t*>(request);
  if (scpitlv_GetTLV(msg, ose::sigsize(&request), tag, &length, &value) != SCPITLV_OK) return nullptr;
  return length >= bytes ? value : nullptr;
}

int takeRequest(ose::SIGNAL* sig, uint32_t user, scpiframe_Kind kind, uint32_t firstState,
                void (*work)(fp_GlobalData*, ose::SIGNAL*)) {
  auto* gd = ose::arena::fromWord32<fp_GlobalData>(user);
  switch (scpiframe_takeRequest(gd, kind, sig, firstState)) {
    case scpiframe_Intake::dropped: return 0;
    case scpiframe_Intake::queued: return 1;
    case scpiframe_Intake::inWork: break;
  }
  work(gd, sig);
  return 1;
}

bool tlvPresent(ose::SIGNAL* request, uint16_t tag) {
  const auto* msg = reinterpret_cast<const uint8_t*>(request);
  return scpitlv_GetTLV(msg, ose::sigsize(&request), tag, nullptr, nullptr) == SCPITLV_OK;
}

void trace(const std::string& text) {
  fp::fp_beginReport();
  utilLine(__FILE__, __LINE__, nullptr, 0) << text.c_str();
  oEndl(oOut);
  fp::handleOut(oOut);
}

bool dumpsEntries(const fp_GlobalData* gd) { return (gd->debugBits & kScpiframeDebugBit) != 0; }

void debugDump(fp_GlobalData* gd, uint32_t vsID) {
  if (!dumpsEntries(gd) || gd->tables.getVS(vsID) == nullptr) return;
  gd->tables.dumpVSEntry(vsID, utils::dbgprintf, true);
}

void warn(int line, const std::string& text, const char* module) { fp::fp_warnLine(module, line, text.c_str()); }
void fatal(int line, const std::string& text, const char* module) { fp::fp_errorLine(module, line, text.c_str()); }

bool checkReturn(C14Vi* vi, C14RespWrap* resp, uint32_t code, const char* command, const char* module) {
  const uint32_t returned = resp->returnCode();
  const uint32_t status = resp->status();
  vi->respRelease();
  if (returned != code) {
    fatal(__LINE__, std::string("Unexpected Response Status to VI ") + command, module);
    return false;
  }
  if (status != 0) {
    fatal(__LINE__, std::string("Bad Response Status to VI ") + command, module);
    return false;
  }
  return true;
}

bool readTcbAllocAnswer(ose::SIGNAL** sig, TcbAllocAnswer& answer, const char* module) {
  constexpr uint32_t kAnswerBytes = 28;
  if (ose::sigsize(sig) < kAnswerBytes) {
    warn(__LINE__, "TCB template answer too short: dropped", module);
    return false;
  }
  answer = {ose::get32(*sig, 8), ose::get32(*sig, 16), ose::get32(*sig, 20), ose::get32(*sig, 24)};
  return true;
}

void sendTcbAllocSignal(fp_GlobalData* gd, uint32_t number, uint32_t word3, uint32_t word4, uint32_t side) {
  if (gd->c14m == 0) {
    warn(__LINE__, "No control point for the TCB template signal 0x" + fp::fp_hex(number));
    return;
  }
  ose::SIGNAL* sig = ose::alloc(kTcbAllocBytes, number);
  ose::put32(sig, 4, 1);
  ose::put32(sig, 8, side);
  ose::put32(sig, 12, word3);
  ose::put32(sig, 16, word4);
  ose::send(&sig, gd->c14m);
}

}  // namespace duza::scpivs
