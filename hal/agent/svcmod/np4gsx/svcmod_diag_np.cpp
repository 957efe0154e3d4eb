// The diagnostics service module: DMU configuration, the wrap and port
// tests, CAB registers, the driver kit's trace settings, the extended self
// test and the CAB dump.

#include "hal/agent/svcmod/np4gsx/svcmod_diag_np.h"

#include <algorithm>
#include <cstring>

#include "hal/agent/anvil_np.h"
#include "hal/agent/anvil_rc.h"
#include "hal/agent/hal_signals.h"
#include "hal/agent/haltrace.h"
#include "hal/agent/hw/np4gsx/npport/npport.h"
#include "hal/agent/support/np4gsx/aso/ss/ose/np_ss.h"
#include "hal/agent/utils/np4gsx/aso_text.h"
#include "hw/np4gs3/cab.h"
#include "hw/np4gs3/npdd_ts.h"
#include "ose/arena.h"
#include "ose/bytes.h"

namespace hal {
namespace npdd = hw::np4gs3;

namespace {

// Serves diagnostic requests that arrive as signals and turns them into calls on the NP driver
// kit. The dispatch map picks a handler by signal number. CAB, trace and self-test requests are
// answered before their handler returns, while an accepted DMU configuration or wrap test keeps
// its request signal until the driver reports back through diag_upcall. Both of these share the
// registration handle m_diagHandle, which init or an earlier configureDmu obtains and cleanup
// gives back. Wrap tests also need init to have copied that handle into wrapTests before one is
// started.
#define DIAG_TRACE(level, ...) HALTRACE(HAL_COMP_SM_DIAG, level, __VA_ARGS__)

using Dmu = HalDiagDmuConfigReq;
using Cab = HalDiagCabReq;
using Trace = HalDiagTraceReq;
using Wrap = HalDiagWrapReq;
// Returned by init and cleanup when the driver refuses the registration or its removal; the
// driver's own code appears only in the trace.
constexpr uint32_t kDiagRegisterFailed = 49, kDiagDeregisterFailed = 63;
// The NP's init flags: initdasl, epost and dram.
constexpr uint32_t kInitDasl = 0x1, kEpostAndDram = 0x14;

// The driver calls a plain function, so the object travels as the user pointer. The cast is valid
// because the pointer registered is the this of a SvcMod_DIAG_NP; registering a base-class pointer
// instead would break it. A null user is ignored and answered with 0.
uint32_t svcmod_diag_upcall(void* user, const npdd::np_upcall_s& upcall) {
  return user ? static_cast<SvcMod_DIAG_NP*>(user)->diag_upcall(upcall) : 0;
}

// The handler is a template argument, so each row gets its own svcmod_dispatch instantiation and
// the map can hold ordinary function pointers instead of member pointers.
template <bool (SvcMod_DIAG_NP::*handler)(ose::SIGNAL**)>
constexpr utils::dispatch_map_s entry(ose::SIGSELECT number) {
  return {number, svcmod_dispatch<SvcMod_DIAG_NP, handler>};
}

using M = SvcMod_DIAG_NP;
// The array length comes from the class, so a new row needs kDispatchEntries raised with it. Too
// many rows fail to compile, while too few leave zero-filled entries at the end.
const utils::dispatch_map_s svcmod_diag_dispatch_map[SvcMod_DIAG_NP::kDispatchEntries] = {
    entry<&M::handleDmuConfigSig>(Dmu::kNumber),
    entry<&M::handleWrapTestSig>(HalDiagWrapReq::kStart),
    entry<&M::handleCancelSig>(kHalDiagCancel),
    entry<&M::handleCabReadSig>(Cab::kRead),
    entry<&M::handleCabWriteSig>(Cab::kWrite),
    entry<&M::handleCabMaskedWriteSig>(Cab::kMaskedWrite),
    entry<&M::handleTraceComponentSig>(Trace::kComponent),
    entry<&M::handleTraceTsFormatSig>(Trace::kTsFormat),
    entry<&M::handlePortTestSig>(HalDiagWrapReq::kPortTest),
    entry<&M::handleEpostSig>(kHalDiagEpost),
};

struct CabRegister {
  uint32_t address;
  const char* name;
};
// Read only by dumpCabConfig, in this order; the CAB read and write handlers do not check
// addresses against it. An address may be listed under two names, as 0xA0004020 and 0xA0004040
// are, and is then read and traced once for each name.
const CabRegister kCabConfigRegisters[] = {
    {0xA0000110, "DASL Configuration Register"},
    {0xA0000120, "Mem Configuration and Size Reg"},
    {0xA0000140, "Target Port Data Store Map Reg"},
    {0xA0000180, "Up Target Port Data Store Reg"},
    {0xA0000210, "DASL start Command Reg"},
    {0xA0000220, "Phase Locked Loop Lock Failure Reg"},
    {0xA0000240, "Software Restart Control Reg"},
    {0xA0000410, "TB Mode Reg"},
    {0xA0000411, "TB Mode Reg offset 1 (toggle mode)"},
    {0xA0000810, "Grant Restart Delay Reg"},
    {0xA0001010, "BCB Free Que Threshold 0 Reg"},
    {0xA0001020, "BCB Free Que Threshold 1 Reg"},
    {0xA0001040, "BCB Free Que Threshold 2 Reg"},
    {0xA0001080, "BCB Free Que Threshold GC Reg"},
    {0xA0001400, "Discard Flow QCB"},
    {0xA0001800, "Down SDM Stack Threshold Reg"},
    {0xA0002010, "Free Que Extended Stack Threshold 0 Reg"},
    {0xA0002020, "Free Que Extended Stack Threshold 1 Reg"},
    {0xA0002040, "Free Que Extended Stack Threshold 2 Reg"},
    {0xA0002100, "Free Que Extended Stack Max Size Reg"},
    {0xA0002200, "Frame Cntrl Block FQ Size"},
    {0xA0002400, "DRAM Control Parameters"},
    {0xA0004020, "SW Defined Reg A"},
    {0xA0004020, "LAN Control Point Address Reg"},
    {0xA0004040, "SW Defined Reg B"},
    {0xA0004040, "OP Status for ECMP"},
    {0xA0004041, "SW Defined Reg C"},
    {0xA0004080, "My Target Blade Reg"},
    {0xA0004100, "Local Target Blade Vector Reg"},
    {0xA0004200, "Local MC Target Blade Max"},
    {0xA0008020, "Thread (CLP)  Enable"},
    {0xA0008100, "Initialization COmmand Reg"},
    {0xA0008200, "Initialization Done Status Reg"},
    {0xA0008400, "Software Interrupt Command Reg"},
    {0xA0008800, "Boot Override Control Reg"},
    {0xA0010010, "DMU_A Configuration"},
    {0xA0010020, "DMU_B Configuration"},
    {0xA0010040, "DMU_C Configuration"},
    {0xA0010080, "DMU_D Configuration"},
    {0xA0011000, "Ethernet Encapsulation Type for Control"},
    {0xA0012000, "Ethernet Encapsulation Type for Data"},
    {0xA0014000, "Ignore CRC Control Reg"},
    {0xA0020010, "Resource Lock A reg"},
    {0xA0020020, "Resource Lock B reg"},
    {0xA0024000, "QD Accuracy"},
    {0xA0020100, "HW assist to pad short frames - A"},
    {0xA0020200, "HW assist to pad short frames - B"},
    {0xA0020400, "HW assist to pad short frames - C"},
    {0xA0020800, "HW assist to pad short frames - D"},
    {0xA0040020, "Network Processor Ready Reg"},
    {0xA0040100, "POS Control Register DMU A"},
    {0xA0040200, "POS Control Register DMU B"},
    {0xA0040400, "POS Control Register DMU C"},
    {0xA0040800, "POS Control Register DMU D"},
    {0xA0080020, "Probe Master Control Reg"},
    {0xA0080040, "Up Data Store Probe Control Reg"},
    {0xA0080080, "PMM Probe Control Reg"},
    {0xA0080100, "Up EDS Probe Control Reg"},
    {0xA0080200, "Up SDM Probe Control Reg"},
    {0xA0080400, "RPC Probe Control Reg"},
    {0xA0080800, "SMP Probe COntrol Reg"},
    {0xA0081000, "Control Mem Probe Control Reg"},
    {0xA0082000, "Down Data Store Probe Control Reg"},
    {0xA0088000, "Down EDS Probe Control Reg"},
    {0xA0100010, "Down SDM Probe Control Reg"},
    {0xA0100020, "Configuration Reg Probe Control Reg"},
    {0x08100000, "Auto Negotiation DMU A"},
    {0x08110000, "Auto Negotiation DMU B"},
    {0x08120000, "Auto Negotiation DMU C"},
    {0x08130000, "Auto Negotiation DMU D"},
    {0xA0100040, "DASL_A Probe Control Reg"},
    {0xA0100080, "Probe Start Condition"},
    {0xA0100100, "Probe Mask Condition"},
    {0xA0100200, "Probe Delay Condition"},
    {0xA0100400, "Probe Stop Condition Reg"},
    {0xA0100800, "Probe Stop Mask Reg"},
    {0xA0101000, "Probe Stop Delay Reg"},
    {0xA0102000, "Probe Freeze All Delay Reg"},
    {0xA0104000, "Probe Freeze RPC Delay Reg"},
    {0xA0108000, "Probe DRAM Recording Address Count"},
    {0xA0110000, "Probe Record Mask Reg"},
    {0xA0120000, "Ingress Port Header Config"},
    {0xA0140000, "Egress Port Header Config"},
    {0xA0180000, "DASL_B Probe Control Reg"},
    {0xA0084000, "PowerPC Probe Control Reg"},
    {0xA0200020, "I_FLOW Probe Control Reg"},
    {0xA0200800, "E_FLOW Probe Control Reg"},
    {0xA0201000, "Scheduler Probe Control Reg"},
    {0xA0200010, "SIF Probe Control Reg"},
    {0xA0200040, "Probe DRAM Record Start Address"},
    {0xA0200080, "Probe DRAM Record End Address"},
    {0xA0200100, "Ingress Port Header FHE"},
    {0xA0200200, "Egress Port Header FHE"},
    {0xA8000000, "Primary DASL Instruction Mem"},
    {0xA8200000, "Primary DASL User Cells Transmited"},
    {0xA8800000, "Primary DASL SDC Debug Address Reg"},
    {0xA8900000, "Primary DASL SDC Debug Data Reg"},
    {0xA8A00000, "Primary DASL SDC Debug Control Reg"},
    {0xA8B00000, "Primary DASL SDC Debug Command Status Reg"},
    {0xA8C00000, "Primary DASL SDC Debug Status Reg"},
    {0xA9000000, "Alternate DASL Instruction MEM"},
    {0xA9200000, "Alternate DASL User Cells Transmited"},
    {0xA9800000, "Alternate DASL SDC Debug Address Reg"},
    {0xA9900000, "ALternate DASL SDC Debug Data Reg"},
    {0xA9A00000, "Alternate DASL SDC Debug Control Reg"},
    {0xA9B00000, "Alternate DASL SDC Debug Command Status Reg"},
    {0xA9C00000, "Alternate DASL SDC Debug Status"},
};

// The answers of a refused test: not in diagnostics mode; a test running.
constexpr uint32_t kNotInDiagnostics = 2, kTestRunning = 0;
// Wrap and port tests share this single key, so they exclude each other, and wrapCompleted can
// find the running test without any identification from the driver.
constexpr aso_object_key_t kWrapTestKey{0, 0};
// The pattern's place in its buffer, behind the signal number.
constexpr uint32_t kPatternOffset = 4;

}  // namespace

// ---------------------------------------------------------------------------
// The wrap-test object

bool SvcMod_ASO_WrapTest_Object::asoQuery(np_mask_t npMask) {
  // Starts the test on the driver and returns true if it was accepted; the results come later
  // through wrapCompleted. startWrapTest must have filled in requestSig, and port if a loop is
  // wanted, before the query begins.
  DIAG_TRACE(HAL_LVL_DEBUG, "SvcMod_DIAG_NP: starting wrap test");
  if (!requestSig) {
    DIAG_TRACE(HAL_LVL_ERR, "SvcMod_DIAG_NP: WrapTest add without m_sig!!");
    return false;
  }
  // The loop has to be in place before the driver starts sending. It is taken back by unloopPort,
  // from queryResults or queryDone.
  if (port) loopPort(1);
  // The driver reads the pattern during the call only; its address, in
  // the arena, goes into the block as the driver kit's word.
  ose::SIGNAL* patternSig = ose::alloc(kPatternOffset + npdd::NP_DIAG_WRAP_PATTERN_BYTES, 0);
  uint8_t* pattern = reinterpret_cast<uint8_t*>(patternSig) + kPatternOffset;
  // A counting pattern that repeats after 256 bytes: index 5 holds 5, index 255 holds 255, and an
  // index of 256 would hold 0 again.
  for (uint32_t i = 0; i < npdd::NP_DIAG_WRAP_PATTERN_BYTES; ++i) pattern[i] = uint8_t(i);
  // The parameter block is used in place inside the request signal, so the pattern address written
  // next overwrites that word of the request. The reply is unaffected, as it copies only header
  // bytes from the request.
  auto* params = reinterpret_cast<uint8_t*>(requestSig) + Wrap::kParams;
  ose::put32(params, HalWrapParams::kPatt, ose::toWord32(pattern));
  // The request header names one NP by number, so the mask is searched for the first NP it
  // contains. The mask must not be empty, or the search ends at 16; startWrapTest passes the bit
  // of its own NP.
  uint32_t np = 0;
  while (np < 16 && !(npMask & np_bit(np))) ++np;
  // The correlator sent here returns in the upcall, and wrapCompleted hands it to queryUpcall with
  // the results.
  const auto header = npdd::np_req_header(table->userHandle, correlator, npdd::NP_DEST_ONE_NP, uint16_t(np));
  const uint32_t rc = npdd::np_diag_start_wrap(header, params, pattern);
  ose::free_buf(&patternSig);
  if (rc) DIAG_TRACE(HAL_LVL_ERR, "SvcMod_DIAG_NP: np_diag_start_wrap: rc = 0x%08X (%s)", rc, asoRcToText(rc));
  // Only the start is judged here: true means that the driver took the request, not that the wrap
  // test passed.
  return rc == 0;
}

// Each setting recorded and applied: a port of an NP booted for its tests
// is never enabled, so the recording alone would not reach its PHY.
void SvcMod_ASO_WrapTest_Object::loopPort(uint8_t on) {
  // The same value sets duplex and mode, 1 from asoQuery and 0 from unloopPort. The imp calls take
  // no argument, so each must follow the set call whose value it applies.
  port->setDuplex(on);
  port->impDuplex();
  port->setMode(on);
  port->impMode();
}

// May be called more than once. Clearing port makes the second call do nothing, which matters
// because both queryResults and queryDone call it.
void SvcMod_ASO_WrapTest_Object::unloopPort() {
  if (!port) return;
  loopPort(0);
  port = nullptr;
}

// Covers a test that ends without results, whose port would otherwise stay looped. The port is
// released before the base class finishes the query, while this object's fields are still in use.
void SvcMod_ASO_WrapTest_Object::queryDone(uint8_t completionCode) {
  unloopPort();
  SvcMod_ASO_Query_Object::queryDone(completionCode);
}

void SvcMod_ASO_WrapTest_Object::queryResults(uint32_t length, const uint8_t* data) {
  unloopPort();
  // The reply is built once: without a request there is no header to copy, and a second set of
  // results must not replace, and so leak, the reply already allocated.
  if (!requestSig || replySig) return;
  // The reply carries the same signal number as the request and has a fixed size, whatever length
  // the driver reports.
  replySig = ose::alloc(Wrap::kReplySize, ose::get32(requestSig, HalHeader::kNumber));
  auto* reply = reinterpret_cast<uint8_t*>(replySig);
  // Clearing everything behind the signal number means that results shorter than kResultBytes
  // leave zeros after them, not old buffer contents.
  std::memset(reply + 4, 0, Wrap::kReplySize - 4);
  // The rest of the request's header is copied so that the reply can be matched to it. Version and
  // flags are then cleared, so this copy must come before those two writes.
  std::memcpy(reply + 4, reinterpret_cast<const uint8_t*>(requestSig) + 4, HalHeader::kSize - 4);
  ose::put32(reply, HalHeader::kVersion, 0);
  ose::put8(reply, HalHeader::kFlags, 0);
  // Results longer than the reply's field are cut off at kResultBytes, which keeps the copy inside
  // the signal.
  std::memcpy(reply + Wrap::kResult, data, std::min<uint32_t>(length, Wrap::kResultBytes));
}

SvcMod_DIAG_NP::SvcMod_DIAG_NP(AnvilNP* agent) : SvcMod_NP(svcmod_id_t::DIAG, agent) {}

SvcMod_DIAG_NP::~SvcMod_DIAG_NP() {
  // A request still waiting for its DMU upcall is owned by this object, so it is freed here,
  // without an answer.
  if (m_dmuConfigSig) ose::free_buf(&m_dmuConfigSig);
}

const utils::dispatch_map_s* SvcMod_DIAG_NP::getDispatchMap() const { return svcmod_diag_dispatch_map; }

int SvcMod_DIAG_NP::init() {
  // The handle may already exist, because configureDmu registers on first use. Registering again
  // would overwrite it and lose the earlier registration.
  if (!m_diagHandle) {
    if (const uint32_t rc = npdd::np_diag_rcvCtrl_register(this, svcmod_diag_upcall, &m_diagHandle)) {
      DIAG_TRACE(HAL_LVL_ERR, "SvcMod_DIAG_NP::init(): np_diag_rcvCtrl_register error: rc = 0x%08X (%s)", rc,
                 asoRcToText(rc));
      return kDiagRegisterFailed;
    }
  }
  // asoQuery takes the user handle from the table, so this must be set before the first wrap test
  // is started.
  wrapTests.userHandle = m_diagHandle;
  addNp(np_bit(npAgent->np.getMyTB()));
  return SvcMod_NP::init();
}

int SvcMod_DIAG_NP::cleanup() {
  if (m_diagHandle) {
    // On failure the handle is kept and the base cleanup is not reached, so a later cleanup call
    // tries the deregistration again. Clearing it after success lets init register afresh.
    if (const uint32_t rc = npdd::np_rcvCtrl_deregister(m_diagHandle)) {
      DIAG_TRACE(HAL_LVL_ERR, "SvcMod_DIAG_NP::cleanup(): np_diag_rcvCtrl_deregister error: rc = 0x%08X (%s)", rc,
                 asoRcToText(rc));
      return kDiagDeregisterFailed;
    }
    m_diagHandle = 0;
  }
  return SvcMod_NP::cleanup();
}

// ---------------------------------------------------------------------------
// DMU configuration

uint32_t SvcMod_DIAG_NP::configureDmu(uint32_t dmu, const uint8_t* config) {
  // Taken early in the NP's start, before init: the registration comes
  // with the first use.
  if (!m_diagHandle && npdd::np_diag_rcvCtrl_register(this, svcmod_diag_upcall, &m_diagHandle) != 0)
    return npdd::NP_RC_USER_HANDLE_NOT_FOUND;
  // The request goes to this NP alone, with correlator 0. Its upcall is therefore recognised by
  // type, not by correlator.
  const auto header = npdd::np_req_header(m_diagHandle, 0, npdd::NP_DEST_ONE_NP, npAgent->np.getMyTB());
  const uint32_t rc = npdd::np_diag_dmu_cfg(header, uint8_t(dmu), config);
  if (rc) DIAG_TRACE(HAL_LVL_ERR, "SvcMod_DIAG_NP: np_diag_dmu_cfg error: rc = 0x%08X (%s)", rc, asoRcToText(rc));
  // Zero means that the driver accepted the request; whether the DMU was really configured is
  // known only in dmuConfigured.
  return rc;
}

// The start-up path, with no request signal behind it. A refusal is traced by configureDmu, and
// nothing is returned to the caller.
void SvcMod_DIAG_NP::initDmuConfig(NPDMU* dmu) {
  uint8_t config[npdd::NP_DIAG_DMU_CFG_BYTES] = {};
  // Word k lies at byte 4 * k, so words 1 to 3 fill offsets 4, 8 and 12, while bytes 0 to 3 keep
  // the zero from the initializer.
  for (uint32_t k = 1; k <= 3; ++k) ose::put32(config, 4 * k, dmu->adminConfig(k));
  configureDmu(uint32_t(dmu->getId()), config);
}

// Both checks come before any field is read, and a false from either ends the handler without
// touching the signal again. True is returned on each path, since refusals are dealt with here
// too.
bool SvcMod_DIAG_NP::handleDmuConfigSig(ose::SIGNAL** sig) {
  if (!fromOwnModule(sig, HAL_COMP_SM_DIAG, "SvcMod_DIAG_NP: DMU configuration")) return true;
  if (!acceptRequest(sig, Dmu::kSize, HAL_COMP_SM_DIAG)) return true;
  // One kept at a time: its answer comes with the driver's upcall.
  if (m_dmuConfigSig) {
    returnToSender(sig, HalHeader::kStatusFailed, 0, 0);
    return true;
  }
  uint8_t config[npdd::NP_DIAG_DMU_CFG_BYTES];
  std::memcpy(config, reinterpret_cast<const uint8_t*>(*sig) + Dmu::kConfig, sizeof config);
  // A refusal by the driver brings no upcall to wait for, so the request is answered at once and
  // m_dmuConfigSig stays free for the next one.
  if (configureDmu(ose::get32(*sig, Dmu::kDmu), config) != 0) {
    returnToSender(sig, HalHeader::kStatusFailed, Dmu::kFailed, 0);
    return true;
  }
  // Ownership moves to the member, and clearing *sig leaves the caller no pointer to free or send.
  // dmuConfigured or the destructor disposes of the signal.
  m_dmuConfigSig = *sig;
  *sig = nullptr;
  return true;
}

void SvcMod_DIAG_NP::dmuConfigured(const npdd::np_upcall_s& upcall) {
  const bool ok = upcall.completion == npdd::NP_CC_SUCCESS;
  if (ok)
    DIAG_TRACE(HAL_LVL_DEBUG, "DIAG upcall: DMU cfg result OK");
  else
    DIAG_TRACE(HAL_LVL_ERR,
               "DIAG upcall: NP_DIAG_UT_DMU_CFG failure completion code 0x%08X (%s), return code 0x%08X (%s)",
               upcall.completion, asoCcToText(upcall.completion), 0u, asoRcToText(0));
  if (!m_dmuConfigSig) return;  // the NP's own start
  // The member is emptied before the answer is sent, which opens the slot for the next
  // configuration request.
  ose::SIGNAL* sig = m_dmuConfigSig;
  m_dmuConfigSig = nullptr;
  if (ok)
    returnToSender(&sig, HalHeader::kStatusOk, 0, 0);
  else
    returnToSender(&sig, HalHeader::kStatusFailed, Dmu::kFailed, upcall.completion);
}

// The single entry for what the driver reports under m_diagHandle. The driver gets 0 for each
// type, including an unknown one, which is only traced.
uint32_t SvcMod_DIAG_NP::diag_upcall(const npdd::np_upcall_s& upcall) {
  DIAG_TRACE(HAL_LVL_DEBUG, "diag_upcall: sourceNp: %u (mask 0x%0X)", upcall.sourceNp, np_bit(upcall.sourceNp));
  switch (upcall.type) {
    case npdd::NP_DIAG_UPCALL_DMU_CFG: dmuConfigured(upcall); break;
    case npdd::NP_DIAG_UPCALL_WRAP: wrapCompleted(upcall); break;
    default: DIAG_TRACE(HAL_LVL_ERR, "DIAG upcall: Unanticipated upcall type 0x%x", upcall.type); break;
  }
  return 0;
}

// ---------------------------------------------------------------------------
// The wrap and port tests

bool SvcMod_DIAG_NP::handleWrapTestSig(ose::SIGNAL** sig) {
  if (!fromOwnModule(sig, HAL_COMP_SM_DIAG, "SvcMod_DIAG_NP: wrap test")) return true;
  if (!acceptRequest(sig, Wrap::kSize, HAL_COMP_SM_DIAG)) return true;
  // With no port given, asoQuery changes no duplex or mode setting and the test runs on the link
  // as it stands.
  startWrapTest(sig, nullptr);
  return true;
}

bool SvcMod_DIAG_NP::handlePortTestSig(ose::SIGNAL** sig) {
  constexpr uint8_t kInternal = 0;
  if (!fromOwnModule(sig, HAL_COMP_SM_DIAG, "SvcMod_DIAG_NP: port test")) return true;
  if (!acceptRequest(sig, Wrap::kPortTestSize, HAL_COMP_SM_DIAG)) return true;
  // A port test can change a port's duplex and mode, so it is refused unless the NP was booted
  // with the diagnostics option.
  if (!(npAgent->np.bootOptions() & anvil_plat_config_s::kBootDiagTest)) {
    DIAG_TRACE(HAL_LVL_ERR, "SvcMod_DIAG_NP: handlePortTestReqSig but not in ACTIVE_DIAGS");
    returnToSender(sig, HalHeader::kStatusFailed, kNotInDiagnostics, 0);
    return true;
  }
  // Only an internal loopback, value 0, needs the port object, chosen by the transmit number in
  // the parameters. For other values port stays null and the PHY settings are left alone.
  NPPort* port = ose::get8(*sig, Wrap::kLoopback) == kInternal
                     ? npAgent->np.getPort(ose::get8(*sig, Wrap::kParams + HalWrapParams::kTx))
                     : nullptr;
  startWrapTest(sig, port);
  return true;
}

void SvcMod_DIAG_NP::startWrapTest(ose::SIGNAL** sig, NPPort* port) {
  // A null result means that no new test can be added. The request is then answered here, still
  // owned by the caller's pointer.
  auto* test = wrapTests.add(kWrapTestKey);
  if (!test) {
    DIAG_TRACE(HAL_LVL_ERR, "SvcMod_DIAG_NP: addObject failed");
    returnToSender(sig, HalHeader::kStatusFailed, kTestRunning, 0);
    return;
  }
  // Both fields must be set before query, because asoQuery gives up without requestSig and loops
  // the port only if it is already known. From here the test object holds the request.
  test->port = port;
  test->requestSig = *sig;
  *sig = nullptr;
  test->query(np_bit(npAgent->np.getMyTB()));
}

void SvcMod_DIAG_NP::wrapCompleted(const npdd::np_upcall_s& upcall) {
  DIAG_TRACE(HAL_LVL_DEBUG, "DIAG upcall: Wrap test completed");
  // If the test object is already gone, the upcall is dropped, as there is no request left to
  // answer.
  if (auto* test = wrapTests.find(kWrapTestKey))
    test->queryUpcall(np_bit(upcall.sourceNp), upcall.correlator, npdd::NP_CC_SUCCESS, upcall.bytes, upcall.data);
}

bool SvcMod_DIAG_NP::handleCancelSig(ose::SIGNAL** sig) {
  // The signal is consumed here and no reply is sent, so the sender must not wait for one.
  ose::free_buf(sig);
  return true;
}

// ---------------------------------------------------------------------------
// CAB registers

bool SvcMod_DIAG_NP::handleCabReadSig(ose::SIGNAL** sig) {
  // Unlike the two write handlers, a read makes no fromOwnModule check first.
  if (!acceptRequest(sig, Cab::kSize, HAL_COMP_SM_DIAG, true, false)) return true;
  const uint32_t address = ose::get32(*sig, Cab::kAddress);
  uint32_t value = 0;
  if (const uint32_t rc = npdd::cab_read(address, &value)) {
    DIAG_TRACE(HAL_LVL_ERR, "CAB read of address 0x%08X failed", address);
    returnToSender(sig, HalHeader::kStatusFailed, rc, 0);
    return true;
  }
  DIAG_TRACE(HAL_LVL_DEBUG, "CAB read of address 0x%08X ok, data: 0x%08X", address, value);
  // The request itself goes back as the reply, so the value is stored in its data field before
  // returnToSender takes the signal.
  ose::put32(*sig, Cab::kData, value);
  returnToSender(sig, HalHeader::kStatusOk, 0, 0);
  return true;
}

bool SvcMod_DIAG_NP::handleCabWriteSig(ose::SIGNAL** sig) {
  if (!fromOwnModule(sig, HAL_COMP_SM_DIAG, "SvcMod_DIAG_NP: CAB write")) return true;
  if (!acceptRequest(sig, Cab::kSize, HAL_COMP_SM_DIAG, true, false)) return true;
  const uint32_t address = ose::get32(*sig, Cab::kAddress), value = ose::get32(*sig, Cab::kData);
  // A nonzero driver code means failure and is passed to the sender in the reply, as in the read
  // and masked-write handlers.
  if (const uint32_t rc = npdd::cab_write(address, value)) {
    DIAG_TRACE(HAL_LVL_ERR, "CAB write of address 0x%08X failed, data: 0x%08X", address, value);
    returnToSender(sig, HalHeader::kStatusFailed, rc, 0);
    return true;
  }
  DIAG_TRACE(HAL_LVL_DEBUG, "CAB write of address 0x%08X ok, data: 0x%08X", address, value);
  returnToSender(sig, HalHeader::kStatusOk, 0, 0);
  return true;
}

bool SvcMod_DIAG_NP::handleCabMaskedWriteSig(ose::SIGNAL** sig) {
  if (!fromOwnModule(sig, HAL_COMP_SM_DIAG, "SvcMod_DIAG_NP: CAB masked write")) return true;
  if (!acceptRequest(sig, Cab::kSize, HAL_COMP_SM_DIAG, true, false)) return true;
  const uint32_t address = ose::get32(*sig, Cab::kAddress), value = ose::get32(*sig, Cab::kData),
                 mask = ose::get32(*sig, Cab::kMask);
  // Address, data and mask are handed on as received; combining them with the register is left to
  // the driver.
  if (const uint32_t rc = npdd::cab_masked_write(address, value, mask)) {
    DIAG_TRACE(HAL_LVL_ERR, "CAB masked-write of address 0x%08X failed, data: 0x%08X, mask: 0x%08X", address, value,
               mask);
    returnToSender(sig, HalHeader::kStatusFailed, rc, 0);
    return true;
  }
  DIAG_TRACE(HAL_LVL_DEBUG, "CAB masked-write of address 0x%08X ok, data: 0x%08X, mask: 0x%08X", address, value, mask);
  returnToSender(sig, HalHeader::kStatusOk, 0, 0);
  return true;
}

// Output goes to the trace only. A register that cannot be read is traced as an error and the loop
// goes on, so one failure does not hide the registers after it.
void SvcMod_DIAG_NP::dumpCabConfig() {
  for (const CabRegister& r : kCabConfigRegisters) {
    uint32_t value = 0;
    if (npdd::cab_read(r.address, &value) == 0)
      DIAG_TRACE(HAL_LVL_DEBUG, "CAB register 0x%08X (%s) data: 0x%08X", r.address, r.name, value);
    else
      DIAG_TRACE(HAL_LVL_ERR, "CAB read of address 0x%08X (%s) failed", r.address, r.name);
  }
}

// ---------------------------------------------------------------------------
// Trace settings and the self test

bool SvcMod_DIAG_NP::handleTraceComponentSig(ose::SIGNAL** sig) {
  if (!fromOwnModule(sig, HAL_COMP_SM_DIAG, "SvcMod_DIAG_NP: trace component filter")) return true;
  if (!acceptRequest(sig, Trace::kSize, HAL_COMP_SM_DIAG, true, false)) return true;
  // The whole 32-bit word becomes the filter. No result is looked at, so an accepted request is
  // answered with OK.
  np_ss_mgr_set_comp_filter(ose::get32(*sig, Trace::kValue));
  returnToSender(sig, HalHeader::kStatusOk, 0, 0);
  return true;
}

bool SvcMod_DIAG_NP::handleTraceTsFormatSig(ose::SIGNAL** sig) {
  if (!fromOwnModule(sig, HAL_COMP_SM_DIAG, "SvcMod_DIAG_NP: trace format")) return true;
  if (!acceptRequest(sig, Trace::kSize, HAL_COMP_SM_DIAG, true, false)) return true;
  // Only the low byte of the value is used: 0x00000102 sets format 2.
  npdd::np_ts_set_trace_format(uint8_t(ose::get32(*sig, Trace::kValue)));
  returnToSender(sig, HalHeader::kStatusOk, 0, 0);
  return true;
}

bool SvcMod_DIAG_NP::handleEpostSig(ose::SIGNAL** sig) {
  if (!fromOwnModule(sig, HAL_COMP_SM_DIAG, "SvcMod_DIAG_NP: EPOST")) return true;
  if (!acceptRequest(sig, HalHeader::kSize, HAL_COMP_SM_DIAG, true, false)) return true;
  NP& np = npAgent->np;
  // The order matters: the NP is disabled before its options change, and the options must be in
  // place before boot is called.
  np.disable();
  // Clears the DASL bit, adds the self-test and memory bits and keeps the others: 0x03 becomes
  // 0x02, then 0x16. The changed options are not put back here afterwards.
  np.setBootOptions((np.bootOptions() & ~kInitDasl) | kEpostAndDram);
  np.boot();
  // The OK says only that the restart sequence was carried out; it holds no result of the self
  // test.
  returnToSender(sig, HalHeader::kStatusOk, 0, 0);
  return true;
}

}  // namespace hal
