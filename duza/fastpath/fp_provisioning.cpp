#include "duza/fastpath/fp_provisioning.h"

#include <algorithm>
#include <cstdio>
#include <string>

#include "duza/fastpath/fp_global_data.h"
#include "duza/fastpath/fp_main.h"
#include "duza/fastpath/fp_output.h"
#include "duza/fastpath/fp_proc.h"
#include "duza/fastpath/fp_vi.h"
#include "duza/fastpath/fpframe.h"
#include "hw/api/c14sys.h"
#include "duza/mgmt/duza_events.h"
#include "ose/arena.h"
#include "ose/bytes.h"
#include "utils/dbg.h"

namespace duza {

namespace {

fp_ProvisioningUpdate read_update(ose::SIGNAL* sig) {
  fp_ProvisioningUpdate u;
  u.sliceMemStatus = ose::get32(sig, 4);
  u.gmin = ose::get32(sig, 8);
  u.amax = ose::get32(sig, 12);
  u.baseRunInterval = ose::get32(sig, 16);
  u.baseTotalClnt = ose::get32(sig, 20);
  u.baseTotalSvr = ose::get32(sig, 24);
  u.baseTotalSsl = ose::get32(sig, 28);
  u.dleMaxHdrLen = ose::get32(sig, 32);
  return u;
}

constexpr uint32_t kSslBufferBytes = 3072;
constexpr uint32_t kDleGorBuffers = 30;
constexpr uint32_t kXformBuffers = 300;
constexpr uint32_t kSrpGorBufferBytes = 1024;
constexpr uint32_t kSrpGorBuffers = 800;
constexpr int32_t kSrpGocsInFlight = 30;

// A manager's name: its kind and the fast path's process id.
std::string manager_name(const char* kind) {
  char name[BlockMgr::kNameBytes];
  std::snprintf(name, sizeof name, "%s@%x", kind, unsigned(ose::current_process()));
  return name;
}

// Each block holds one fiftieth of the provisioned total of its object.
void set_up_block_managers(fp_GlobalData* gd, const fp_ProvisioningUpdate& u) {
  gd->fwdContexts.init(gd, u.baseTotalClnt / 50, manager_name("fwd_ctx_blk").c_str());
  gd->tlsContexts.init(gd, 2 * u.baseTotalSsl / 50, manager_name("tls_ctx_blk").c_str());
  gd->sslBuffers.initialize(kSslBufferBytes, 2 * u.baseTotalSsl / 50, manager_name("ssl_blk").c_str(), true, true,
                            gd->vi);
  // The HTTP engine's server sessions, one a provisioned server connection.
  gd->httpSessions.init(u.baseTotalSvr / 50, manager_name("http_act_sess_blk").c_str());
  if (C14Sys::chipPresent(C14ChipNum::DLE)) {
    const uint32_t bytes = gd->settings.gorBufferBytes;
    gd->dleGorBuffers.callbackUser = gd;
    gd->dleGorBuffers.init(bytes, kDleGorBuffers, manager_name("gor_blk_dle").c_str(), gd->vi, fpframe_duzaGorHandler);
    gd->xformBuffers.init(bytes, kXformBuffers, manager_name("xform_blk").c_str(), gd->vi, &gd->dleGorBuffers);
    gd->ope.evaluationContexts.initialize(OPE::kEvaluationContextBytes, 2 * (u.baseTotalClnt + u.baseTotalSvr) / 100,
                                          manager_name("op_ctx_blk").c_str(), false, true, nullptr);
  }
  if (C14Sys::chipPresent(C14ChipNum::SRP)) {
    gd->srpGorBuffers.callback = fpframe_sppGorHandler;
    gd->srpGorBuffers.callbackUser = gd;
    gd->srpGorBuffers.initialize(kSrpGorBufferBytes, kSrpGorBuffers, manager_name("gor_blk_srp").c_str(), true, true,
                                 gd->vi);
  }
}

void size_block_managers(fp_GlobalData* gd, const fp_ProvisioningUpdate& u, const fp_ProvisioningFigures& f) {
  gd->fwdContexts.setCapacity(f.minBlocks, f.maxBlocks);
  gd->tlsContexts.setCapacity(f.minBlocks, f.maxBlocks);
  gd->sslBuffers.setCapacity(2, 4);
  utils::dbgprintf("OPE: about to setCapacity( %d, %d );\n", int(f.minBlocks), int(f.maxBlocks));
  gd->ope.evaluationContexts.setCapacity(f.minBlocks, f.maxBlocks);
  if (gd->httpSessions.initialized != 0) gd->httpSessions.setCapacity(f.minBlocks, f.maxBlocks);
  gd->ope.dleMaxHdrLen = u.dleMaxHdrLen;
  if (gd->srpGorBuffers.initialized != 0) gd->srpGorBuffers.setGOCCapacity(f.minBlocks, f.maxBlocks, kSrpGocsInFlight);
}

}  // namespace

uint32_t fp_capacityManagers(fp_GlobalData* gd, BlockMgr* out[kFpCapacityManagers]) {
  uint32_t count = 0;
  if (!gd->blockMgrsSetUp) return 0;
  out[count++] = &gd->fwdContexts;
  out[count++] = &gd->tlsContexts;
  if (gd->srpGorBuffers.initialized != 0) out[count++] = &gd->srpGorBuffers;
  out[count++] = &gd->sslBuffers;
  if (gd->ope.evaluationContexts.initialized != 0) out[count++] = &gd->ope.evaluationContexts;
  if (gd->httpSessions.initialized != 0) out[count++] = &gd->httpSessions;
  return count;
}

uint32_t fp_subscriberMemStatus(fp_GlobalData* gd) {
  BlockMgr* managers[kFpCapacityManagers];
  const uint32_t count = fp_capacityManagers(gd, managers);
  return std::any_of(managers, managers + count, [](const BlockMgr* m) { return m->blockCount < m->minBlocks; }) ? 1
                                                                                                                 : 0;
}

void fp_blockMgrMaintenance(fp_GlobalData* gd) {
  BlockMgr* managers[kFpCapacityManagers];
  const uint32_t count = fp_capacityManagers(gd, managers);
  if (count == 0) return;
  for (uint32_t i = 0; i < count; ++i) managers[i]->maintenance();
  if (gd->srpGorBuffers.initialized != 0) gd->srpGorBuffers.refillGocs();
  fp_updateMemStatus(gd, fp_subscriberMemStatus(gd), gd->sliceMemStatus);
}

fp_ProvisioningFigures fp_provisioningFigures(const fp_ProvisioningUpdate& update, uint32_t platformType) {
  fp_ProvisioningFigures f;
  if (platformType == 3 || platformType == 4) {
    f.gmin = 1;
    f.amax = 1;
    f.runQuantum = update.baseRunInterval / 100;
  } else {
    f.gmin = std::min(update.gmin, 100u);
    f.amax = std::clamp(update.amax, f.gmin, 100u);
    f.runQuantum = uint32_t(uint64_t(update.baseRunInterval) * f.gmin / 100);
  }
  f.minBlocks = (f.gmin + 1) / 2;
  f.maxBlocks = (f.amax + 1) / 2;
  f.runSlice = std::max(f.runQuantum / 8, 1u);
  return f;
}

uint32_t fp_gorBufferBytes(uint32_t current, uint32_t dleMaxHdrLen, uint32_t useDle) {
  if (useDle == 1 && dleMaxHdrLen <= current) return current;
  return dleMaxHdrLen;
}

int fp_UpdateProvisioning(ose::SIGNAL* sig, uint32_t user) {
  fp_GlobalData* gd = ose::arena::fromWord32<fp_GlobalData>(user);
  const ose::PROCESS from = ose::sender(&sig);
  if (from == 0 || from != gd->c14m || ose::sigsize(&sig) < kFpProvisioningBytes) {
    fp::fp_warnLine(
        "fp", __LINE__,
        ("Provisioning update from unexpected sender 0x" + fp::fp_hex(from) + " or too short: dropped").c_str());
    return 0;
  }
  const fp_ProvisioningUpdate update = read_update(sig);
  if (!gd->blockMgrsSetUp) set_up_block_managers(gd, update);
  const fp_ProvisioningFigures f = fp_provisioningFigures(update, fp_PlatformType(nullptr));
  loadmod::genevent(&duza_fp_provisioning_update, int(f.runQuantum), int(f.gmin), int(f.amax));
  size_block_managers(gd, update, f);
  gd->runSlice = f.runSlice;
  gd->settings.gorBufferBytes =
      fp_gorBufferBytes(gd->settings.gorBufferBytes, update.dleMaxHdrLen, gd->settings.useDle);
  gd->blockMgrsSetUp = true;
  fp_updateMemStatus(gd, fp_subscriberMemStatus(gd), update.sliceMemStatus);
  return 0;
}

}  // namespace duza
