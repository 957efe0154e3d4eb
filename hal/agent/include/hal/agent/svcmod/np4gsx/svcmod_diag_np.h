// The diagnostics service module (DIAG): the DMUs' diagnostic
// configuration (at NP start and on request), the NP's CAB registers read
// and written, the driver kit's trace settings, the extended power-on self
// test, and a dump of the NP's main CAB configuration registers into the
// agent's trace.
#pragma once

#include <cstdint>

#include "hal/agent/hw/np4gsx/npdmu.h"
#include "hal/agent/svcmod.h"
#include "hw/np4gs3/npdd.h"
#include "ose/ose.h"

namespace hal {

class SvcMod_DIAG_NP : public SvcMod_NP {
 public:
  static constexpr uint32_t kDispatchEntries = 10;

  explicit SvcMod_DIAG_NP(AnvilNP* agent);
  ~SvcMod_DIAG_NP() override;

  int init() override;
  int cleanup() override;
  const utils::dispatch_map_s* getDispatchMap() const override;
  uint32_t getDispatchMapSize() const override { return kDispatchEntries; }

  // The diagnostic configuration of `dmu` (0, then its three configuration
  // words) to the agent's own NP, while the NP starts; a refusal is traced.
  void initDmuConfig(NPDMU* dmu);
  // Each CAB configuration register, read, into the agent's trace.
  void dumpCabConfig();

  bool handleDmuConfigSig(ose::SIGNAL** sig);
  bool handleWrapTestSig(ose::SIGNAL** sig);
  bool handleCancelSig(ose::SIGNAL** sig);
  bool handleCabReadSig(ose::SIGNAL** sig);
  bool handleCabWriteSig(ose::SIGNAL** sig);
  bool handleCabMaskedWriteSig(ose::SIGNAL** sig);
  bool handleTraceComponentSig(ose::SIGNAL** sig);
  bool handleTraceTsFormatSig(ose::SIGNAL** sig);
  bool handleEpostSig(ose::SIGNAL** sig);

  uint32_t diag_upcall(const hw::np4gs3::np_upcall_s& upcall);

 private:
  // The DMU configuration through the driver: its result.
  uint32_t configureDmu(uint32_t dmu, const uint8_t* config);
  void dmuConfigured(const hw::np4gs3::np_upcall_s& upcall);

  uint32_t m_diagHandle = 0;
  // The DMU-configuration request the driver took, answered by its upcall.
  ose::SIGNAL* m_dmuConfigSig = nullptr;
};

}  // namespace hal
