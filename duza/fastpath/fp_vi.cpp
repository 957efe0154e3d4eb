// The fast path's side of the virtual-interface provider.
#include "duza/fastpath/fp_vi.h"

#include "duza/fastpath/fp_global_data.h"
#include "duza/fastpath/fp_output.h"
#include "duza/fastpath/fp_provisioning.h"
#include "duza/fastpath/fpframe.h"
#include "duza/system/c14vi_prov_call.h"
#include "hw/api/c14sys.h"
#include "ose/bytes.h"
#include "utils/cfgutil.h"
#include "utils/dbg.h"

namespace duza {
namespace {

constexpr char kFp[] = "fp";
constexpr ose::SIGSELECT kMemStatusReport = 0x875;

}  // namespace

void fp_InitializeVi(fp_GlobalData* gd) {
  fp::fp_installC14ReportHandlers();
  // The fast path is a forwarding process: its provider is the slot's
  // control point, reached by signals.
  c14ViSetProvider(&C14ViProvCall::kBinding);
  gd->vi = C14Vi::open(C14ChipNum::DUZA, gd->subscriber, false);
  if (gd->vi == nullptr) {
    fp::fp_errorLine(kFp, __LINE__, "Could not open VI");
    ose::kill_proc(ose::current_process());
    return;
  }
  // The returns wake the loop straight from the command processor, not
  // through the provider's interrupt and its signal.
  gd->viWake = C14Sys::viWakeDescriptor(gd->vi->viIndex);
  gd->vi->eventSetAllCallbacks(fpframe_unknownEvtDefaultHandler, gd);
  gd->vi->eventSetCallback(C14CmdCode::INITPARSC, fpframe_initParserCmdDefaultHandler, gd);
  gd->vi->eventSetCallback(C14CmdCode::SESSE, fpframe_sessionEvtDefaultHandler, gd);
  gd->vi->eventSetCallback(C14CmdCode::WMUR, fpframe_wakeMeUpReturnDefaultHandler, gd);
  gd->vi->eventSetCallback(C14CmdCode::SESC, fpframe_sessionCmdHandler, gd);
  const uint32_t level = utils::cfgUtilGetFieldLong(nullptr, "FPTRACE_VI_DEBUG_LEVEL", 0);
  if (level != 0) utils::dbgprintf("FP: Found cfgUtil, setting C14Vi::debug( %d )\n", int(level));
  gd->vi->debugLevel = level;
}

void fp_registerViRegions(fp_GlobalData* gd) {
  gd->vi->registerMem(gd->hism.respArea, kFpHismRegionBytes);
  // The DLE reads the PE-block and TCB-template writes from the groups' and
  // services' contexts by DMA: the whole context, not its first 32 bytes,
  // which end before those buffers.
  gd->vi->registerMem(&gd->requestContexts[SCPIFRAME_SG], sizeof(scpiframe_StateMachine));
  gd->vi->registerMem(&gd->requestContexts[SCPIFRAME_VS], sizeof(scpiframe_StateMachine));
  // And each policy-program chunk from its staging buffer.
  gd->vi->registerMem(gd->policyChunkStaging, sizeof gd->policyChunkStaging);
}

void fp_updateMemStatus(fp_GlobalData* gd, uint32_t subscriberStatus, uint32_t sliceStatus) {
  if (subscriberStatus != gd->subGMinMemStatus) {
    ose::SIGNAL* report = ose::alloc_or_null(8, kMemStatusReport);
    if (report == nullptr) {
      fp::fp_warnLine(kFp, __LINE__, "Unable to allocate signal to tell C14M that gmin status has changed");
    } else {
      ose::put32(report, 4, subscriberStatus);
      ose::send(&report, gd->c14m);
    }
  }
  gd->subGMinMemStatus = subscriberStatus;
  gd->sliceMemStatus = sliceStatus;
  gd->blockMgrQuiesce = sliceStatus == 1 || subscriberStatus == 1;
  BlockMgr* managers[kFpCapacityManagers];
  const uint32_t count = fp_capacityManagers(gd, managers);
  for (uint32_t i = 0; i < count; ++i) managers[i]->quiesce = gd->blockMgrQuiesce ? 1 : 0;
}

}  // namespace duza
