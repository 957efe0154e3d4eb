// The template rows' fields against the TCB's.
#include "duza/system/c14m/tcbTemplateTable.h"

#include <cstring>
#include <vector>

#include "duza/system/c14m/c14m_evt.h"
#include "duza/system/c14m/c14mgr_errHnd.h"
#include "duza/system/c14m/tcbMgr.h"
#include "duza/system/c14m/tcbSubMgr.h"
#include "duza/system/util/util_line.h"

namespace duza::c14m {
namespace {

using B = TCB_TemplateBaseTable;

enum Kind { kValue, kFlag, kExpRetr };

// A row field of the same name as a TCB field; flags are bools of the
// codec, the others 32-bit values.
struct RowField {
  const char* name;
  unsigned fx;
  Kind kind;
  bool B::*flag;
  uint32_t B::*value;
};

// In the TCB's field order; the TCB's XmtCwLim256, DoubleImmediate and
// SynRtoTimeout have no row field.
constexpr RowField kRowFields[] = {
    {"AckMemDoneTag", B::AckMemDoneTag_fx, kValue, nullptr, &B::AckMemDoneTag},
    {"RfcTsRecentAge", B::RfcTsRecentAge_fx, kValue, nullptr, &B::RfcTsRecentAge},
    {"AutoCmd", B::AutoCmd_fx, kValue, nullptr, &B::AutoCmd},
    {"ReXmtFin", B::ReXmtFin_fx, kFlag, &B::ReXmtFin, nullptr},
    {"ReXmtRst", B::ReXmtRst_fx, kFlag, &B::ReXmtRst, nullptr},
    {"RcvRst", B::RcvRst_fx, kFlag, &B::RcvRst, nullptr},
    {"RcvSynFrame", B::RcvSynFrame_fx, kFlag, &B::RcvSynFrame, nullptr},
    {"RcvSyn", B::RcvSyn_fx, kFlag, &B::RcvSyn, nullptr},
    {"FlgRcvScale", B::FlgRcvScale_fx, kFlag, &B::FlgRcvScale, nullptr},
    {"FlgRcvTstmp", B::FlgRcvTstmp_fx, kFlag, &B::FlgRcvTstmp, nullptr},
    {"FlgReqScale", B::FlgReqScale_fx, kFlag, &B::FlgReqScale, nullptr},
    {"FlgReqTstmp", B::FlgReqTstmp_fx, kFlag, &B::FlgReqTstmp, nullptr},
    {"RfcSndScale", B::RfcSndScale_fx, kValue, nullptr, &B::RfcSndScale},
    {"RfcRcvScale", B::RfcRcvScale_fx, kValue, nullptr, &B::RfcRcvScale},
    {"RfcSndScaleRq", B::RfcSndScaleRq_fx, kValue, nullptr, &B::RfcSndScaleRq},
    {"RfcRcvScaleRq", B::RfcRcvScaleRq_fx, kValue, nullptr, &B::RfcRcvScaleRq},
    {"ShpTokens", B::ShpTokens_fx, kValue, nullptr, &B::ShpTokens},
    {"ShpNextTime", B::ShpNextTime_fx, kValue, nullptr, &B::ShpNextTime},
    {"ShpLimit", B::ShpLimit_fx, kValue, nullptr, &B::ShpLimit},
    {"ShpByteInterval", B::ShpByteInterval_fx, kValue, nullptr, &B::ShpByteInterval},
    {"ShpBurst", B::ShpBurst_fx, kValue, nullptr, &B::ShpBurst},
    {"RcvFsn2", B::RcvFsn2_fx, kValue, nullptr, &B::RcvFsn2},
    {"XmtMaxSndWnd", B::XmtMaxSndWnd_fx, kValue, nullptr, &B::XmtMaxSndWnd},
    {"XmtSndSsthresh", B::XmtSndSsthresh_fx, kValue, nullptr, &B::XmtSndSsthresh},
    {"RcvFsn3", B::RcvFsn3_fx, kValue, nullptr, &B::RcvFsn3},
    {"RcvUsn3", B::RcvUsn3_fx, kValue, nullptr, &B::RcvUsn3},
    {"XmtSndwlTwo", B::XmtSndwlTwo_fx, kValue, nullptr, &B::XmtSndwlTwo},
    {"XmtSndwlOne", B::XmtSndwlOne_fx, kValue, nullptr, &B::XmtSndwlOne},
    {"Pd2Flags", B::Pd2Flags_fx, kValue, nullptr, &B::Pd2Flags},
    {"Pd2TailStreamId", B::Pd2TailStreamId_fx, kValue, nullptr, &B::Pd2TailStreamId},
    {"Pd2TailNsn", B::Pd2TailNsn_fx, kValue, nullptr, &B::Pd2TailNsn},
    {"OqPd2", B::OqPd2_fx, kValue, nullptr, &B::OqPd2},
    {"Pd2TailSsn", B::Pd2TailSsn_fx, kValue, nullptr, &B::Pd2TailSsn},
    {"Pd1Flags", B::Pd1Flags_fx, kValue, nullptr, &B::Pd1Flags},
    {"Pd1TailStreamId", B::Pd1TailStreamId_fx, kValue, nullptr, &B::Pd1TailStreamId},
    {"Pd1TailNsn", B::Pd1TailNsn_fx, kValue, nullptr, &B::Pd1TailNsn},
    {"OqPd1", B::OqPd1_fx, kValue, nullptr, &B::OqPd1},
    {"Pd1TailSsn", B::Pd1TailSsn_fx, kValue, nullptr, &B::Pd1TailSsn},
    {"TcpSrcPort", B::TcpSrcPort_fx, kValue, nullptr, &B::TcpSrcPort},
    {"TcpDestPort", B::TcpDestPort_fx, kValue, nullptr, &B::TcpDestPort},
    {"IpDestAddr", B::IpDestAddr_fx, kValue, nullptr, &B::IpDestAddr},
    {"IpSrcAddr", B::IpSrcAddr_fx, kValue, nullptr, &B::IpSrcAddr},
    {"IpParameters", B::IpParameters_fx, kValue, nullptr, &B::IpParameters},
    {"IpHdrLength", B::IpHdrLength_fx, kValue, nullptr, &B::IpHdrLength},
    {"IpTtl", B::IpTtl_fx, kValue, nullptr, &B::IpTtl},
    {"IpTos", B::IpTos_fx, kValue, nullptr, &B::IpTos},
    {"IpOptTemp", B::IpOptTemp_fx, kValue, nullptr, &B::IpOptTemp},
    {"NnPeHandle", B::NnPeHandle_fx, kValue, nullptr, &B::NnPeHandle},
    {"NnHandle", B::NnHandle_fx, kValue, nullptr, &B::NnHandle},
    {"XmtSndMax", B::XmtSndMax_fx, kValue, nullptr, &B::XmtSndMax},
    {"XmtIsn", B::XmtIsn_fx, kValue, nullptr, &B::XmtIsn},
    {"OqAckMemDone", B::OqAckMemDone_fx, kFlag, &B::OqAckMemDone, nullptr},
    {"OqPdCount", B::OqPdCount_fx, kValue, nullptr, &B::OqPdCount},
    {"OqHeadPtr", B::OqHeadPtr_fx, kValue, nullptr, &B::OqHeadPtr},
    {"OqTailPtr", B::OqTailPtr_fx, kValue, nullptr, &B::OqTailPtr},
    {"XmtRetryLimit", B::XmtRetryLimit_fx, kValue, nullptr, &B::XmtRetryLimit},
    {"EstRetryLimit", B::EstRetryLimit_fx, kValue, nullptr, &B::EstRetryLimit},
    {"Pd0AutoFree", B::Pd0AutoFree_fx, kFlag, &B::Pd0AutoFree, nullptr},
    {"Pd0Flags", B::Pd0Flags_fx, kValue, nullptr, &B::Pd0Flags},
    {"Pd0AutoDecUse", B::Pd0AutoDecUse_fx, kFlag, &B::Pd0AutoDecUse, nullptr},
    {"Pd0LastNsn", B::Pd0LastNsn_fx, kFlag, &B::Pd0LastNsn, nullptr},
    {"Pd0Empty", B::Pd0Empty_fx, kFlag, &B::Pd0Empty, nullptr},
    {"Pd0AckMemDone", B::Pd0AckMemDone_fx, kFlag, &B::Pd0AckMemDone, nullptr},
    {"Pd0Proxy", B::Pd0Proxy_fx, kFlag, &B::Pd0Proxy, nullptr},
    {"Pd0StreamId", B::Pd0StreamId_fx, kValue, nullptr, &B::Pd0StreamId},
    {"Pd0Nsn", B::Pd0Nsn_fx, kValue, nullptr, &B::Pd0Nsn},
    {"OqPd0", B::OqPd0_fx, kValue, nullptr, &B::OqPd0},
    {"Pd0Ssn", B::Pd0Ssn_fx, kValue, nullptr, &B::Pd0Ssn},
    {"OqTotalBytes", B::OqTotalBytes_fx, kValue, nullptr, &B::OqTotalBytes},
    {"XmtSndNxt", B::XmtSndNxt_fx, kValue, nullptr, &B::XmtSndNxt},
    {"XmtSndUnack", B::XmtSndUnack_fx, kValue, nullptr, &B::XmtSndUnack},
    {"AutoTrgtChip", B::AutoTrgtChip_fx, kValue, nullptr, &B::AutoTrgtChip},
    {"AutoTrgtSessionId", B::AutoTrgtSessionId_fx, kValue, nullptr, &B::AutoTrgtSessionId},
    {"AutoAckMemDone", B::AutoAckMemDone_fx, kFlag, &B::AutoAckMemDone, nullptr},
    {"AutoAckOnAsDone", B::AutoAckOnAsDone_fx, kFlag, &B::AutoAckOnAsDone, nullptr},
    {"AutoDecUse", B::AutoDecUse_fx, kFlag, &B::AutoDecUse, nullptr},
    {"AutoFree", B::AutoFree_fx, kFlag, &B::AutoFree, nullptr},
    {"AutoEsnValid", B::AutoEsnValid_fx, kFlag, &B::AutoEsnValid, nullptr},
    {"AutoEsnLast", B::AutoEsnLast_fx, kFlag, &B::AutoEsnLast, nullptr},
    {"AutoPendingAckTag", B::AutoPendingAckTag_fx, kValue, nullptr, &B::AutoPendingAckTag},
    {"IpParametersCopy", B::IpParametersCopy_fx, kValue, nullptr, &B::IpParametersCopy},
    {"AutoNsn", B::AutoNsn_fx, kValue, nullptr, &B::AutoNsn},
    {"NnPeHandleCopy", B::NnPeHandleCopy_fx, kValue, nullptr, &B::NnPeHandleCopy},
    {"AutoSsn", B::AutoSsn_fx, kValue, nullptr, &B::AutoSsn},
    {"SmmUseCnt", B::SmmUseCnt_fx, kValue, nullptr, &B::SmmUseCnt},
    {"SmmStreamId", B::SmmStreamId_fx, kValue, nullptr, &B::SmmStreamId},
    {"RcvMss", B::RcvMss_fx, kValue, nullptr, &B::RcvMss},
    {"XmtMss", B::XmtMss_fx, kValue, nullptr, &B::XmtMss},
    {"RcvIsn", B::RcvIsn_fx, kValue, nullptr, &B::RcvIsn},
    {"XmtSsThresh", B::XmtSsThresh_fx, kValue, nullptr, &B::XmtSsThresh},
    {"RcvOrphanValid", B::RcvOrphanValid_fx, kValue, nullptr, &B::RcvOrphanValid},
    {"Orph1Valid", B::Orph1Valid_fx, kFlag, &B::Orph1Valid, nullptr},
    {"RcvWnd", B::RcvWnd_fx, kValue, nullptr, &B::RcvWnd},
    {"IpTupleHash", B::IpTupleHash_fx, kValue, nullptr, &B::IpTupleHash},
    {"XmtWnd", B::XmtWnd_fx, kValue, nullptr, &B::XmtWnd},
    {"XmtCwnd", B::XmtCwnd_fx, kValue, nullptr, &B::XmtCwnd},
    {"RcvLimit", B::RcvLimit_fx, kFlag, &B::RcvLimit, nullptr},
    {"RcvWndDisabled", B::RcvWndDisabled_fx, kFlag, &B::RcvWndDisabled, nullptr},
    {"RcvLog2Multiply", B::RcvLog2Multiply_fx, kValue, nullptr, &B::RcvLog2Multiply},
    {"XmtSsDisabled", B::XmtSsDisabled_fx, kFlag, &B::XmtSsDisabled, nullptr},
    {"RcvAdvWnd", B::RcvAdvWnd_fx, kValue, nullptr, &B::RcvAdvWnd},
    {"RcvSnMax", B::RcvSnMax_fx, kValue, nullptr, &B::RcvSnMax},
    {"RcvUsn2", B::RcvUsn2_fx, kValue, nullptr, &B::RcvUsn2},
    {"RcvFsn1", B::RcvFsn1_fx, kValue, nullptr, &B::RcvFsn1},
    {"RcvUsn1", B::RcvUsn1_fx, kValue, nullptr, &B::RcvUsn1},
    {"RcvFsn0", B::RcvFsn0_fx, kValue, nullptr, &B::RcvFsn0},
    {"RcvUsn0", B::RcvUsn0_fx, kValue, nullptr, &B::RcvUsn0},
    {"PendingFin", B::PendingFin_fx, kFlag, &B::PendingFin, nullptr},
    {"EnableHttpMode", B::EnableHttpMode_fx, kFlag, &B::EnableHttpMode, nullptr},
    {"StreamIdAllocated", B::StreamIdAllocated_fx, kFlag, &B::StreamIdAllocated, nullptr},
    {"BhSubGrp", B::BhSubGrp_fx, kValue, nullptr, &B::BhSubGrp},
    {"HttpGetPiggyBack", B::HttpGetPiggyBack_fx, kFlag, &B::HttpGetPiggyBack, nullptr},
    {"RcvFin", B::RcvFin_fx, kFlag, &B::RcvFin, nullptr},
    {"PeInitialized", B::PeInitialized_fx, kFlag, &B::PeInitialized, nullptr},
    {"DidntSplitStream", B::DidntSplitStream_fx, kFlag, &B::DidntSplitStream, nullptr},
    {"SessAutoDecUse", B::SessAutoDecUse_fx, kFlag, &B::SessAutoDecUse, nullptr},
    {"NpFlowSegSent", B::NpFlowSegSent_fx, kFlag, &B::NpFlowSegSent, nullptr},
    {"PendingAck", B::PendingAck_fx, kFlag, &B::PendingAck, nullptr},
    {"TcbOutputQ", B::TcbOutputQ_fx, kValue, nullptr, &B::TcbOutputQ},
    {"ListenOnly", B::ListenOnly_fx, kFlag, &B::ListenOnly, nullptr},
    {"PersistAutoStart", B::PersistAutoStart_fx, kFlag, &B::PersistAutoStart, nullptr},
    {"WrStrmAbtPend", B::WrStrmAbtPend_fx, kFlag, &B::WrStrmAbtPend, nullptr},
    {"NpFlowInstalled", B::NpFlowInstalled_fx, kFlag, &B::NpFlowInstalled, nullptr},
    {"FlgSetDF", B::FlgSetDF_fx, kFlag, &B::FlgSetDF, nullptr},
    {"FlgDisableNagle", B::FlgDisableNagle_fx, kFlag, &B::FlgDisableNagle, nullptr},
    {"XmtTcpPush", B::XmtTcpPush_fx, kFlag, &B::XmtTcpPush, nullptr},
    {"NnSubscrValid", B::NnSubscrValid_fx, kFlag, &B::NnSubscrValid, nullptr},
    {"NnSubscr", B::NnSubscr_fx, kValue, nullptr, &B::NnSubscr},
    {"WmucNsn", B::WmucNsn_fx, kValue, nullptr, &B::WmucNsn},
    {"PendingAckTag", B::PendingAckTag_fx, kValue, nullptr, &B::PendingAckTag},
    {"WmucPendingAckTag", B::WmucPendingAckTag_fx, kValue, nullptr, &B::WmucPendingAckTag},
    {"XmtRTT", B::XmtRTT_fx, kValue, nullptr, &B::XmtRTT},
    {"EstShortTimeout", B::EstShortTimeout_fx, kExpRetr, nullptr, &B::EstShortTimeout},
    {"ShortTimeLog2", B::ShortTimeLog2_fx, kValue, nullptr, &B::ShortTimeLog2},
    {"LongTimeLog2", B::LongTimeLog2_fx, kValue, nullptr, &B::LongTimeLog2},
    {"RxIgnoreExcess", B::RxIgnoreExcess_fx, kFlag, &B::RxIgnoreExcess, nullptr},
    {"RxUseLongTime", B::RxUseLongTime_fx, kFlag, &B::RxUseLongTime, nullptr},
    {"RxTimeStamp", B::RxTimeStamp_fx, kValue, nullptr, &B::RxTimeStamp},
    {"RxmtCount", B::RxmtCount_fx, kValue, nullptr, &B::RxmtCount},
    {"InitParseWithData", B::InitParseWithData_fx, kFlag, &B::InitParseWithData, nullptr},
    {"NnPriority", B::NnPriority_fx, kValue, nullptr, &B::NnPriority},
    {"NnRealm", B::NnRealm_fx, kValue, nullptr, &B::NnRealm},
    {"NnObjDest", B::NnObjDest_fx, kValue, nullptr, &B::NnObjDest},
    {"NnPe", B::NnPe_fx, kValue, nullptr, &B::NnPe},
    {"TcbStatOffset", B::TcbStatOffset_fx, kValue, nullptr, &B::TcbStatOffset},
    {"SessKey", B::SessKey_fx, kValue, nullptr, &B::SessKey},
    {"PersistStamp", B::PersistStamp_fx, kValue, nullptr, &B::PersistStamp},
    {"RxmtStamp", B::RxmtStamp_fx, kValue, nullptr, &B::RxmtStamp},
    {"RtoExpired", B::RtoExpired_fx, kFlag, &B::RtoExpired, nullptr},
    {"ReXmtArmed", B::ReXmtArmed_fx, kFlag, &B::ReXmtArmed, nullptr},
    {"ConnState", B::ConnState_fx, kValue, nullptr, &B::ConnState},
    {"DfaState", B::DfaState_fx, kValue, nullptr, &B::DfaState},
    {"SessFlags", B::SessFlags_fx, kValue, nullptr, &B::SessFlags},
    {"SessRelease", B::SessRelease_fx, kFlag, &B::SessRelease, nullptr},
    {"SessAbort", B::SessAbort_fx, kFlag, &B::SessAbort, nullptr},
    {"SessRst", B::SessRst_fx, kFlag, &B::SessRst, nullptr},
    {"SessFin", B::SessFin_fx, kFlag, &B::SessFin, nullptr},
    {"RcvDupAcks", B::RcvDupAcks_fx, kValue, nullptr, &B::RcvDupAcks},
    {"PersistExpired", B::PersistExpired_fx, kFlag, &B::PersistExpired, nullptr},
    {"RcvSegsNotAcked", B::RcvSegsNotAcked_fx, kValue, nullptr, &B::RcvSegsNotAcked},
    {"DelAckEnabled", B::DelAckEnabled_fx, kFlag, &B::DelAckEnabled, nullptr},
    {"RcvSegNotAcked", B::RcvSegNotAcked_fx, kFlag, &B::RcvSegNotAcked, nullptr},
    {"XmtEmpty", B::XmtEmpty_fx, kFlag, &B::XmtEmpty, nullptr},
    {"ImmediateAck", B::ImmediateAck_fx, kFlag, &B::ImmediateAck, nullptr},
    {"WmucFlags", B::WmucFlags_fx, kValue, nullptr, &B::WmucFlags},
    {"WmucPending", B::WmucPending_fx, kFlag, &B::WmucPending, nullptr},
    {"WmucEos", B::WmucEos_fx, kFlag, &B::WmucEos, nullptr},
    {"WmucSpStream", B::WmucSpStream_fx, kFlag, &B::WmucSpStream, nullptr},
    {"XmtWndClosed", B::XmtWndClosed_fx, kFlag, &B::XmtWndClosed, nullptr},
    {"AutoPending", B::AutoPending_fx, kFlag, &B::AutoPending, nullptr},
    {"AutoEndSession", B::AutoEndSession_fx, kFlag, &B::AutoEndSession, nullptr},
    {"OqHasData", B::OqHasData_fx, kFlag, &B::OqHasData, nullptr},
    {"OqActive", B::OqActive_fx, kFlag, &B::OqActive, nullptr},
};

// Each row field with the TCB field of its name, in the TCB's order.
struct Mapped {
  const RowField* row;
  RegField field;
};
duzaOstringstream& line(int at) { return utilLine(__FILE__, at, "", 0) << oHex; }

void trace(int at, const char* text) {
  if (TcbMgr::s_debugLevel >= 5) handleOut(line(at) << text << oEndl);
}

// The image printed field by field after `text`.
void traceImage(int at, const char* text, const Tcb& tcb) {
  if (TcbMgr::s_debugLevel < 5) return;
  handleOut(line(at) << text << tcb.dump("\n\t") << oEndl);
}

// Whether a column is the TCB field: of its name, or a column "Nn..." of
// the layer-7 engine's field the TCB names "Tq...".
bool columnOf(const char* column, const char* field) {
  if (std::strncmp(column, "Nn", 2) == 0 && std::strncmp(field, "Tq", 2) == 0)
    return std::strcmp(column + 2, field + 2) == 0;
  return std::strcmp(column, field) == 0;
}

const std::vector<Mapped>& mapping() {
  static const std::vector<Mapped> mapped = [] {
    std::vector<Mapped> out;
    for (const RowField& row : kRowFields) {
      for (const VregsField& field : Tcb::fieldList()) {
        if (columnOf(row.name, field.name)) out.push_back({&row, field.bits()});
      }
    }
    return out;
  }();
  return mapped;
}

}  // namespace

int TCB_TemplateTable::validateRow(Tcb* tcb) const {
  for (const Mapped& m : mapping()) {
    const RowField& row = *m.row;
    if (!isPresent(row.fx)) continue;
    uint32_t value = 0;
    switch (row.kind) {
      case kFlag: value = this->*row.flag ? 1 : 0; break;
      case kExpRetr: value = this->*row.value != 0 ? 1 : 0; break;
      case kValue: value = this->*row.value; break;
    }
    tcb->set(m.field, value);
  }
  return 0;
}

void TCB_TemplateTable::setAllFields(const Tcb& tcb) {
  for (const Mapped& m : mapping()) {
    const RowField& row = *m.row;
    const uint32_t value = tcb.get(m.field);
    if (row.kind == kFlag) {
      this->*row.flag = value != 0;
    } else {
      this->*row.value = value;
    }
    setPresent(row.fx);
  }
}

::cairn::cairn_err TCB_TemplateTable::create_imp() {
  trace(__LINE__, "TCB_TemplateTable::create_imp");
  TemplateRow* row = owner_->lookupTemplateTableByKey(templateKey);
  // Until the database holds a row 0 the vSwitch's row 0 is the built-in
  // one: a saved row 0 the replay brings is written over it, so that the
  // operator's values outlive a restart.
  const bool builtIn = row != nullptr && templateKey == 0 && !owner_->defaultCreated && row->pending == 0;
  if (row != nullptr && !builtIn) return ::cairn::CAIRN_DUPLICATE_ENTRY;
  Tcb image = builtIn ? row->tcb : TcbSubMgr::resetTcb();
  validateRow(&image);
  if (builtIn)
    row->tcb = image;
  else
    owner_->appendRow(templateKey, image);
  if (templateKey == 0) owner_->defaultCreated = true;
  return ::cairn::CAIRN_SUCCESS;
}

::cairn::cairn_err TCB_TemplateTable::modify_imp() {
  trace(__LINE__, "TCB_TemplateTable::modify_imp");
  TemplateRow* row = owner_->lookupTemplateTableByKey(templateKey);
  if (row == nullptr) return ::cairn::CAIRN_NO_ENTRY;
  if (row->pending != 0) return ::cairn::CAIRN_RESOURCE_IN_USE;
  traceImage(__LINE__, "tcb iv for key before mod, tcb=", row->tcb);
  if (row->useCount != 0)
    C14M_RAISE(c14m_internal_app_error, "TCB_TemplateTable::modify_imp Modifying template that is in use.");
  Tcb image = row->tcb;
  validateRow(&image);
  row->tcb = image;
  traceImage(__LINE__, "tcb iv for key after mod, tcb=", row->tcb);
  return ::cairn::CAIRN_SUCCESS;
}

::cairn::cairn_err TCB_TemplateTable::remove_imp() {
  trace(__LINE__, "TCB_TemplateTable::remove_imp");
  TemplateRow* row = owner_->lookupTemplateTableByKey(templateKey);
  if (row == nullptr) return ::cairn::CAIRN_NO_ENTRY;
  if (row->pending != 0) return ::cairn::CAIRN_RESOURCE_IN_USE;
  if (row->useCount != 0)
    C14M_RAISE(c14m_internal_app_error, "TCB_TemplateTable::remove_imp Removing template that is in use.");
  owner_->removeRow(row);
  if (templateKey == 0) owner_->defaultCreated = false;
  return ::cairn::CAIRN_SUCCESS;
}

}  // namespace duza::c14m
