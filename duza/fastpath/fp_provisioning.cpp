#include "duza/fastpath/fp_provisioning.h"

#include <algorithm>

#include "duza/fastpath/fp_global_data.h"
#include "duza/fastpath/fp_output.h"
#include "duza/fastpath/fp_proc.h"
#include "duza/fastpath/fp_vi.h"
#include "duza/mgmt/duza_events.h"
#include "ose/arena.h"
#include "ose/bytes.h"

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

}  // namespace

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
  const fp_ProvisioningFigures f = fp_provisioningFigures(update, fp_PlatformType(nullptr));
  loadmod::genevent(&duza_fp_provisioning_update, int(f.runQuantum), int(f.gmin), int(f.amax));
  gd->runSlice = f.runSlice;
  gd->settings.gorBufferBytes =
      fp_gorBufferBytes(gd->settings.gorBufferBytes, update.dleMaxHdrLen, gd->settings.useDle);
  fp_updateMemStatus(gd, gd->subGMinMemStatus, update.sliceMemStatus);
  return 0;
}

}  // namespace duza
