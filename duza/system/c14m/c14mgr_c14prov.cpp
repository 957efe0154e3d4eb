// The C14 provisioning component and its table.
#include "duza/system/c14m/c14mgr_c14prov.h"

#include <cstring>

#include "cairn/embmgt/em_lib.h"
#include "duza/system/c14cfg.h"
#include "duza/system/c14m/c14lib.h"
#include "duza/system/c14m/c14m_evt.h"
#include "duza/system/c14m/c14m_signals.h"
#include "duza/system/c14m/c14mProc.h"
#include "duza/system/c14m/c14mgr.h"
#include "duza/system/c14m/c14mgr_errHnd.h"
#include "duza/system/c14m_debug.h"
#include "duza/system/c14viprov.h"
#include "duza/system/util/oasputil.h"
#include "duza/system/util/util_line.h"
#include "ose/bytes.h"
#include "quorlanHardware_schema.h"
#include "utils/dispatch.h"

namespace duza::c14m {

int32_t ProvisioningTable::s_debugLevel = 0;
ProvisioningTable* prov_p = nullptr;

// The table's one row: owned by the component, served from its values.
class OaSPC14ProvisioningTable : public OaSPC14ProvisioningBaseTable {
 public:
  using OaSPC14ProvisioningBaseTable::OaSPC14ProvisioningBaseTable;

 protected:
  cairn::cairn_err create_imp() override;
  cairn::cairn_err modify_imp() override;
  cairn::cairn_err remove_imp() override { return cairn::CAIRN_RESOURCE_IN_USE; }

 private:
  // Steps 2 to 4 of a create: the keys, the fields, then their values.
  cairn::cairn_err apply();
};

namespace {

duzaOstringstream& line(int at) { return utilLine(__FILE__, at, "", 0); }

bool tracing() { return ProvisioningTable::s_debugLevel >= 1; }

constexpr utils::dispatch_map_s kReplayDispatch[] = {
    {kC14mProvReplayDone, ProvisioningTable::c14mgr_c14Prov_Replay_Done},
};

// The hold-off's register value: microseconds in units of 2048 / 83.333 us,
// at least 1.
uint32_t holdoff_value(uint32_t microseconds) {
  const auto value = uint32_t(double(microseconds) * 83.333 / 2048.0);
  return value == 0 ? 1 : value;
}

void callBackSetPciInterruptHoldoff(C14Vi* vi, void*, C14RespWrap* response, void*) { vi->respDestroy(response); }

[[noreturn]] void embmgt_failed(const char* what, uint32_t result) {
  C14M_RAISE(c14m_unexpected_embmgt_error, what, result);
  C14MgrErrHandler::errSliceFatal();
}

}  // namespace

cairn::cairn_err OaSPC14ProvisioningTable::create_imp() {
  if (prov_p->rowCreated) return cairn::CAIRN_DUPLICATE_ENTRY;
  const cairn::cairn_err result = apply();
  if (result == cairn::CAIRN_SUCCESS) prov_p->rowCreated = true;
  return result;
}

cairn::cairn_err OaSPC14ProvisioningTable::modify_imp() { return apply(); }

cairn::cairn_err OaSPC14ProvisioningTable::apply() {
  ProvisioningTable& p = *prov_p;
  if (slot != p.slot || (isPresent(engineIndex_fx) && engineIndex != p.slice)) return cairn::CAIRN_NO_ENTRY;
  struct Check {
    unsigned fx;
    uint32_t value;
    bool (*valid)(uint32_t);
  };
  const Check checks[] = {
      {R_PciInterfaceCount_fx, R_PciInterfaceCount, ProvisioningTable::validPciInterfaceCount},
      {TcbTemplateMax_fx, TcbTemplateMax, ProvisioningTable::validTemplateMax},
      {StatPollPeriod_fx, StatPollPeriod, ProvisioningTable::validStatPollPeriod},
      {SmmPageSize_fx, SmmPageSize, ProvisioningTable::validSmmPageSize},
      {dleMaxHdrLen_fx, dleMaxHdrLen, ProvisioningTable::validDleMaxHdrLen},
  };
  bool invalid = false;
  for (const Check& c : checks) {
    if (isPresent(c.fx) && !c.valid(c.value)) {
      flagField(c.fx);
      invalid = true;
    }
  }
  if (invalid) return cairn::CAIRN_INVALID_FIELD;
  if (isPresent(R_PciInterfaceCount_fx)) p.setPciInterfaceCount(R_PciInterfaceCount);
  if (isPresent(TcbTemplateMax_fx)) p.TcbTemplateMax = TcbTemplateMax;
  if (isPresent(StatPollPeriod_fx)) p.setStatPollPeriod(StatPollPeriod);
  if (isPresent(SmmPageSize_fx)) p.SmmPageSize = SmmPageSize;
  if (isPresent(dleMaxHdrLen_fx)) p.setDleMaxHdrLen(dleMaxHdrLen);
  return cairn::CAIRN_SUCCESS;
}

void ProvisioningTable::phaseTransition(c14mgr_State s) {
  state = s;
  latchedDleMaxHdrLen = 0;
  switch (s) {
    case C14MGR_PRE_PHASE_1:
      c14m_readDebugKey("C14M_C14PROV_DEBUG", &s_debugLevel);
      prov_p = this;
      appInit(false);
      readConfig();
      break;
    case C14MGR_PHASE_1: {
      C14CfgSmm& smm = C14Cfg::c14.smm;
      uint32_t bytes = SmmPageSize * 1024;
      // The row allows 16 KB, which the SMM's two-bit page size cannot
      // hold: its largest page is booted, so that a stored row still brings
      // the slice up.
      if (bytes > kLargestSmmPage) {
        handleOut(line(__LINE__) << "SmmPageSize of " << oDec << SmmPageSize << "KB is larger than the SMM's pages of "
                                 << kLargestSmmPage / 1024 << "KB at most: its pages are " << kLargestSmmPage / 1024
                                 << "KB" << oEndl);
        bytes = kLargestSmmPage;
      }
      if (smm.pageSizeFixedInHw == 0) {
        smm.setPageSize(bytes);
      } else if (g_debug >= 0) {
        handleOut(line(__LINE__) << "Can't set pageSize to " << oDec << bytes
                                 << " for this chip; value is fixed in hardware to be " << smm.pageSize << oEndl);
      }
      break;
    }
    case C14MGR_PRE_PHASE_2:
      if (tracing()) handleOut(line(__LINE__) << "Set PCI holdoff interrupt duration." << oEndl);
      setPciInterfaceCount(R_PciInterfaceCount);
      if (tracing()) handleOut(line(__LINE__) << "Configure C14 Cfg with max tcb templates." << oEndl);
      C14Cfg::c14.tte.numTcbs = TcbTemplateMax;
      break;
    case C14MGR_PHASE_3: TcbTemplateMax = C14Cfg::c14.tte.numTcbs; break;
    case C14MGR_UP: setStatPollPeriod(StatPollPeriod); break;
    default: break;
  }
}

void ProvisioningTable::appInit(bool createRow) {
  slot = oasputil_GetSlotId();
  slice = oasputil_GetSliceId();
  TcbTemplateMax = kStartTcbTemplateMax;
  setPciInterfaceCount(kStartPciInterfaceCount);
  setStatPollPeriod(kStartStatPollPeriod);
  SmmPageSize = kStartSmmPageSize;
  setDleMaxHdrLen(kStartDleMaxHdrLen);
  rowCreated = createRow;
  if (!createRow) return;
  OaSPC14ProvisioningTable& row = *table;
  row.clearKeys();
  row.clearValues();
  row.set_slot(slot);
  row.set_engineIndex(slice);
  row.set_R_PciInterfaceCount(R_PciInterfaceCount);
  row.set_TcbTemplateMax(TcbTemplateMax);
  row.set_StatPollPeriod(StatPollPeriod);
  row.set_SmmPageSize(SmmPageSize);
  row.set_dleMaxHdrLen(dleMaxHdrLen);
  const cairn::cairn_err result = row.create(cairn::kDefaultSubRealm);
  if (result != cairn::CAIRN_SUCCESS) embmgt_failed("C14 OASPC14PROVISIONING_IDX row create failed", result);
}

void ProvisioningTable::readConfig() {
  if (tracing()) handleOut(line(__LINE__) << "Register for OaSPC14Provisioning table." << oEndl);
  table =
      new OaSPC14ProvisioningTable(cairn::em_Lib::fromHandle(header.emHandle), cairn::OWNER, cairn::kDefaultSubRealm);
  table->set_slot(slot);
  table->set_engineIndex(slice);
  cairn::cairn_err result = table->registerRows();
  if (result != cairn::CAIRN_SUCCESS) embmgt_failed("C14 OaSPC14Provisioning__register Registration Failed", result);
  if (tracing()) handleOut(line(__LINE__) << "Trigger replay for OaSPC14Provisioning table." << oEndl);
  ose::SIGNAL* done = ose::alloc(kC14mReplayDoneBytes, kC14mProvReplayDone);
  ose::put32(done, 4, 0);
  ose::put32(done, 8, CLOSURE_C14_PROV);
  table->set_slot(slot);
  result = table->replay(&done);
  if (result != cairn::CAIRN_SUCCESS) embmgt_failed("C14 OASPC14PROVISIONING_IDX Replay Trigger Failed.", result);
  uint32_t id = 0;
  const uint32_t registered = utils::dispatch_Register(header.dispatcher, kReplayDispatch, 1, &id, 0);
  if (registered != utils::DISPATCH_DONE) {
    C14M_RAISE(c14m_unexpected_dispatch_return, registered);
    C14MgrErrHandler::errSliceFatal();
  }
}

int ProvisioningTable::c14mgr_c14Prov_Replay_Done(ose::SIGNAL* sig, uint32_t) {
  if (ose::sender(&sig) != ose::current_process()) return c14mgr_refuse(sig, "the management agent's replay end");
  ProvisioningTable& p = *prov_p;
  if (tracing()) handleOut(line(__LINE__) << "OaSPC14Provisioning table replay completed." << oEndl);
  if (!p.rowCreated) p.appInit(true);
  p.header.closure(CLOSURE_C14_PROV);
  return 0;
}

void ProvisioningTable::setPciInterfaceCount(uint32_t microseconds) {
  R_PciInterfaceCount = microseconds;
  if (state < C14MGR_PRE_PHASE_2) return;
  const uint32_t value = holdoff_value(microseconds);
  if (tracing())
    handleOut(line(__LINE__) << "Setting the cmpIrqCtl register to " << oDec << value << " based upon " << microseconds
                             << " usecs" << oEndl);
  uint8_t word[4];
  ose::put32(word, 0, value);
  const Address at = kCmpIrqCtl;
  c14lib_WriteCopyCb(C14ViProv::s_provVip, callBackSetPciInterruptHoldoff, word, &at, sizeof word, nullptr);
}

void ProvisioningTable::setStatPollPeriod(uint32_t seconds) {
  StatPollPeriod = seconds;
  c14mgr_InitializePeriodicTimer(seconds);
}

uint32_t ProvisioningTable::dleMaxHdrLenInUse() {
  if (latchedDleMaxHdrLen == 0) latchedDleMaxHdrLen = dleMaxHdrLen;
  return latchedDleMaxHdrLen;
}

void ProvisioningTable::setDleMaxHdrLen(uint32_t bytes) {
  const uint32_t rounded = (bytes + 255) / 256 * 256;
  if (tracing()) handleOut(line(__LINE__) << "Setting payldLimit256B to be=" << oDec << rounded << " bytes" << oEndl);
  dleMaxHdrLen = rounded;
}

void ProvisioningTable::forget() { forgetTable(table); }

}  // namespace duza::c14m
