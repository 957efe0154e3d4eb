// The diagnostics service module (DIAG): the DMUs' diagnostic
// configuration (at NP start and on request), the wrap test and the ports'
// loopback tests, the NP's CAB registers read
// and written, the driver kit's trace settings, the extended power-on self
// test, and a dump of the NP's main CAB configuration registers into the
// agent's trace.
#pragma once

#include <cstdint>

#include "hal/agent/hw/np4gsx/npdmu.h"
#include "hal/agent/svcmod.h"
#include "hal/agent/utils/np4gsx/aso_object.h"
#include "hw/np4gs3/npdd.h"
#include "ose/ose.h"

namespace hal {

class NPPort;

// A wrap or port test in progress: the request it answers and, for an
// internal port loopback, the port under test, looped until the result
// comes. One at a time: its table holds the single key (0, 0).
class SvcMod_ASO_WrapTest_Object : public SvcMod_ASO_Query_Object {
 public:
  static constexpr const char* kType = "SvcMod_ASO_WrapTest_Object";
  using SvcMod_ASO_Query_Object::SvcMod_ASO_Query_Object;

  // Loops the port (duplex 1, then mode 1) and starts the driver's test
  // with the 256-byte pattern 0..255.
  bool asoQuery(np_mask_t npMask) override;
  // Unloops the port (duplex 0, then mode 0) and makes the reply: the
  // request's header, version and flags 0, the result record at +28.
  void queryResults(uint32_t length, const uint8_t* data) override;
  // A test that ends without its result (no completion, its NP gone)
  // unloops the port too.
  void queryDone(uint8_t completionCode) override;

  NPPort* port = nullptr;

 private:
  // Duplex and mode `on` (1 looped, 0 normal).
  void loopPort(uint8_t on);
  void unloopPort();
};
using SvcMod_ASO_WrapTest_Object_Table = SvcMod_ASO_Kind_Table<SvcMod_ASO_WrapTest_Object>;

class SvcMod_DIAG_NP : public SvcMod_NP {
 public:
  static constexpr uint32_t kDispatchEntries = 10;

  explicit SvcMod_DIAG_NP(AnvilNP* agent);
  ~SvcMod_DIAG_NP() override;

  int init() override;
  int cleanup() override;
  void addNp(np_mask_t npMask) override { wrapTests.addNp(npMask); }
  void removeNp(np_mask_t npMask) override { wrapTests.removeNp(npMask); }
  const utils::dispatch_map_s* getDispatchMap() const override;
  uint32_t getDispatchMapSize() const override { return kDispatchEntries; }

  // The diagnostic configuration of `dmu` (0, then its three configuration
  // words) to the agent's own NP, while the NP starts; a refusal is traced.
  void initDmuConfig(NPDMU* dmu);
  // Each CAB configuration register, read, into the agent's trace.
  void dumpCabConfig();

  bool handleDmuConfigSig(ose::SIGNAL** sig);
  bool handleWrapTestSig(ose::SIGNAL** sig);
  bool handlePortTestSig(ose::SIGNAL** sig);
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
  void wrapCompleted(const hw::np4gs3::np_upcall_s& upcall);
  // Starts a wrap or port test of the request (port: the port to loop, or
  // null); a test running already is refused, status 1, return code 0.
  void startWrapTest(ose::SIGNAL** sig, NPPort* port);

  SvcMod_ASO_WrapTest_Object_Table wrapTests;

  uint32_t m_diagHandle = 0;
  // The DMU-configuration request the driver took, answered by its upcall.
  ose::SIGNAL* m_dmuConfigSig = nullptr;
};

}  // namespace hal
