// The driver's calls: each becomes one request to the module's driver.

#include "hw/np4gs3/npdd.h"

#include <cstring>
#include <initializer_list>

#include "hw/np4gs3/np_cls.h"
#include "hw/np4gs3/npdd_ts.h"
#include "ose/arena.h"
#include "ose/bytes.h"
#include "port_itfs.h"

namespace hw::np4gs3 {
namespace {

using C = np_component_t;

// The Ethernet header in front of every frame between host and NP: a data
// frame's ethertype is 0xD200.
constexpr uint32_t kEthertypeAt = 12;
constexpr uint16_t kDataEthertype = 0xD200;

// The length must reach past the ethertype, so a frame under 12 + 2 = 14 bytes is not a data
// frame. The length is read before any guard is looked at, so the caller must have checked `rbuf`
// first, as np_ts_receive does.
bool is_data_frame(uint8_t* rbuf) {
  return ose::get32(rbuf, np_rbuf::kLength) >= kEthertypeAt + 2 &&
         ose::get16(np_rbuf_payload(rbuf), kEthertypeAt) == kDataEthertype;
}

// Record sizes of the calls (README.md lays the records out).
constexpr uint32_t kAmsParms = 20, kAmsAging = 12, kMacEntry = 24, kClsHitRequest = 4, kCmsParms = 12,
                   kImsDescriptor = 8, kTrunkDescriptor = 84, kRouteEntry = 52, kIpKeyRecord = 12, kArpEntry = 36,
                   kFwdParm = 24, kIpCounter = 12, kGenericCounter = 8, kMidRequest = 8, kMidDelete = 4,
                   kMidPortEntry = 16, kTmsTable = 28, kMmsRecord = 12, kTmsEntry = 24, kTimer = 20, kTimerStart = 16,
                   kPmDescriptor = 20, kTemsAttribute = 20, kFlowQ = 44, kFlowQUpdate = 48, kPolicer = 28,
                   kTemsCounterRequest = 8, kFcRecord = 28, kDpt = 68, kTsItf = 12, kQvlan = 60, kQvlanDelete = 4,
                   kVmsCounterRequest = 18, kCommand1s = 24, kFrameHeader1s = 12;

// By NpddCall, in its order.
constexpr NpddCallInfo kCalls[] = {
    {"np_ams_configure_parms", C::AMS, kAmsParms, 22},
    {"np_ams_start_aging", C::AMS, kAmsAging, 23},
    {"np_ams_add_lrn_ucMACEntry", C::AMS, kMacEntry, 7},
    {"np_ams_update_lrn_ucMACEntry", C::AMS, kMacEntry, 8},
    {"np_ams_delete_lrn_ucMACEntry", C::AMS, kMacEntry, 9},
    {"np_ams_add_fwd_ucMACEntry", C::AMS, kMacEntry, 1},
    {"np_ams_update_fwd_ucMACEntry", C::AMS, kMacEntry, 2},
    {"np_ams_delete_fwd_ucMACEntry", C::AMS, kMacEntry, 3},
    {"np_ams_add_mcMACEntry", C::AMS, kMacEntry, 13},
    {"np_ams_update_mcMACEntry", C::AMS, kMacEntry, 14},
    {"np_ams_delete_mcMACEntry", C::AMS, kMacEntry, 15},
    {"np_cls_configureForwardingParms", C::CLS, 0, 112},
    {"np_cls_getRuleCntrIndex", C::CLS, 0, 0},
    {"np_cls_getRuleHitCount", C::CLS, kClsHitRequest, 114},
    {"np_cls_defineActionType", C::CLS, 0, 0},
    {"np_cls_updateFragmentHandling", C::CLS, 0, 0},
    {"np_cls_addStaticRule_ip", C::CLS, np_cls_rule_record::kSize, 0},
    {"np_cls_addStaticRule_ipExtended", C::CLS, np_cls_rule_record::kSize, 0},
    {"np_cls_addStaticRule_udp", C::CLS, np_cls_rule_record::kSize, 0},
    {"np_cls_addStaticRule_tcp", C::CLS, np_cls_rule_record::kSize, 0},
    {"np_cls_deleteStaticRule", C::CLS, 0, 0},
    {"np_cls_queryStaticStats", C::CLS, 0, 0},
    {"np_cls_search_StaticTable_ip", C::CLS, np_cls_packet_key::kSize, 0},
    {"np_cls_search_StaticTable_ipExtended", C::CLS, np_cls_packet_key::kSize, 0},
    {"np_cls_search_StaticTable_udp", C::CLS, np_cls_packet_key::kSize, 0},
    {"np_cls_search_StaticTable_tcp", C::CLS, np_cls_packet_key::kSize, 0},
    {"np_cls_selectStaticTable", C::CLS, np_cls_selection::kSize, 0},
    {"np_cls_download", C::CLS, 0, NP_CLS_ASYN_DOWNLOAD},
    {"np_cls_resetDownload", C::CLS, 0, NP_CLS_ASYN_RESET},
    {"np_cms_read_counter", C::CMS, kCmsParms, 97},
    {"np_cms_read_clear_counter", C::CMS, kCmsParms, 98},
    {"np_cms_alloc_counter_block", C::CMS, kMmsRecord, 96},
    {"np_ims_interface_create", C::IMS, kImsDescriptor, 0},
    {"np_ims_interface_register", C::IMS, 0, 0},
    {"np_ims_interface_deregister", C::IMS, 0, 0},
    {"np_ims_interface_delete", C::IMS, 0, 0},
    {"np_ims_interface_configure", C::IMS, 0, 2},
    {"np_ims_interface_enable", C::IMS, 0, 3},
    {"np_ims_interface_disable", C::IMS, 0, 4},
    {"np_ims_trunk_configure", C::IMS, kTrunkDescriptor, 8},
    {"np_ims_get_counter_block", C::IMS, 0, 96},
    {"np_ims_interfaceid_find", C::IMS, 0, 0},
    {"np_ipps_add_ucForwardingEntry", C::IPPS, kRouteEntry, 1},
    {"np_ipps_update_ucForwardingEntry", C::IPPS, kRouteEntry, 2},
    {"np_ipps_delete_ucForwardingEntry", C::IPPS, kIpKeyRecord, 3},
    {"np_ipps_query_ucForwardingEntry", C::IPPS, kIpKeyRecord, 4},
    {"np_ipps_add_arpEntry", C::IPPS, kArpEntry, 6},
    {"np_ipps_update_arpEntry", C::IPPS, kArpEntry, 7},
    {"np_ipps_delete_arpEntry", C::IPPS, kIpKeyRecord, 8},
    {"np_ipps_query_arpEntry", C::IPPS, kIpKeyRecord, 9},
    {"np_ipps_configure_forwardingParms", C::IPPS, kFwdParm, 11},
    {"np_ipps_query_counterValues", C::IPPS, kIpCounter, 13},
    {"np_ipps_query_genericCounterValues", C::IPPS, kGenericCounter, 22},
    {"np_mid_add_ingress_request", C::MID, kMidRequest, 1},
    {"np_mid_delete_ingress_request", C::MID, kMidDelete, 2},
    {"np_mid_add_egress_request", C::MID, kMidPortEntry, 3},
    {"np_mid_modify_egress_request", C::MID, kMidPortEntry, 4},
    {"np_mid_delete_egress_request", C::MID, kMidDelete, 5},
    {"np_mid_allocate_label_request", C::MID, 0, 0},
    {"np_mid_free_label_request", C::MID, 0, 0},
    {"np_tms_define_table", C::TMS, kTmsTable, 32},
    {"np_tms_alloc_free_list", C::TMS, kMmsRecord, 44},
    {"np_tms_add_an_entry", C::TMS, kTmsEntry, 45},
    {"np_tms_delete_an_entry", C::TMS, kTmsEntry, 46},
    {"np_tms_read_an_entry", C::TMS, kTmsEntry, 48},
    {"np_tims_define_timer", C::TIMS, kTimer, 129},
    {"np_tims_start_timer", C::TIMS, kTimerStart, 130},
    {"np_tims_config_hw_timer", C::TIMS, kMmsRecord, 128},
    {"np_mas_alloc_memory_block", C::MAS, kMmsRecord, 64},
    {"np_msg_send_to_ts", C::MSG, 0, 1},
    {"np_msg_fmt_guided_command_1s", C::MSG, kFrameHeader1s + kCommand1s, 1},
    {"np_pm_enable_observing_port", C::PM, 0, 2},
    {"np_pm_disable_observing_port", C::PM, 0, 3},
    {"np_pm_start_port_mirroring", C::PM, kPmDescriptor, 4},
    {"np_pm_stop_port_mirroring", C::PM, 0, 5},
    {"np_tems_attribute_configure", C::TEMS, kTemsAttribute, 30},
    {"np_tems_flowQ_configure", C::TEMS, kFlowQ, 1},
    {"np_tems_flowQ_update", C::TEMS, kFlowQUpdate, 2},
    {"np_tems_flowQ_queryCounters", C::TEMS, kTemsCounterRequest, 5},
    {"np_tems_policer_configure", C::TEMS, kPolicer, 10},
    {"np_tems_policer_update", C::TEMS, kPolicer, 11},
    {"np_tems_policer_queryCounters", C::TEMS, kTemsCounterRequest, 13},
    {"np_tems_fC_global_config", C::TEMS, kFcRecord, 20},
    {"np_tems_fC_ingress_freeQ_config", C::TEMS, kFcRecord, 22},
    {"np_tems_fC_egress_freeQ_config", C::TEMS, kFcRecord, 21},
    {"np_tems_fC_tnpQ_config", C::TEMS, kFcRecord, 23},
    {"np_tems_fC_tnpQ_queryCounters", C::TEMS, kTemsCounterRequest, 24},
    {"np_tems_fC_dpt_download", C::TEMS, kDpt, 25},
    {"np_ts_sndData_raw_itf", C::TS, kTsItf, 0},
    {"np_ts_receive", C::TS, 0, 0},
    {"np_vms_add_qvlan", C::VMS, kQvlan, 1},
    {"np_vms_delete_qvlan", C::VMS, kQvlanDelete, 5},
    {"np_vms_query_qvlan_counters", C::VMS, kVmsCounterRequest, 4},
    {"np_rcvCtrl_register", C::MSG, 0, 0},
    {"np_rcvCtrl_deregister", C::MSG, 0, 0},
    {"np_npms_proc_register", C::NPMS, NP_NPMS_PROC_BYTES, 0},
    {"np_npms_proc_deregister", C::NPMS, 0, 0},
    {"np_npms_proc_boot", C::NPMS, NP_NPMS_BOOT_BYTES, 0},
    {"np_npms_load_available", C::NPMS, 0, 0},
    {"np_npms_proc_enable", C::NPMS, NP_NPMS_ENABLE_BYTES, 0},
    {"np_npms_proc_disable", C::NPMS, 0, 0},
    {"np_npms_proc_status", C::NPMS, 0, 0},
    {"np_npms_poll_request", C::NPMS, 0, 0},
    {"np_diag_dmu_cfg", C::DIAG, NP_DIAG_DMU_CFG_BYTES, NP_DIAG_UPCALL_DMU_CFG},
    {"np_diag_start_wrap", C::DIAG, NP_DIAG_WRAP_PARAMS_BYTES, NP_DIAG_UPCALL_WRAP},
    {"np_dbgs_memory_view", C::DBGS, 0, NP_DBGS_UPCALL_VIEW},
    {"np_dbgs_memory_modify", C::DBGS, 0, NP_DBGS_UPCALL_MODIFY},
};
// npdd_call_info indexes the table by the enum's value. This catches a missing or extra row, but
// not two rows in the wrong order, so a new call needs its row at the same position as its
// enumerator.
static_assert(sizeof kCalls / sizeof kCalls[0] == kNpddCalls);

// The installed driver is borrowed: nothing here deletes it, so it must outlive its installation.
Npdd* g_driver = nullptr;
np_rbuf_release_fn g_release = nullptr;

// Every call ends up here, and without a driver it returns NP_RC_NOT_INITIALIZED. Requests point
// into the caller's memory and often into the stack frame of the function that built them, so
// those pointers hold only until the call returns.
uint32_t issue(NpddRequest& request) { return g_driver ? g_driver->call(request) : NP_RC_NOT_INITIALIZED; }

// A call of (header, count, records of the call's size).
uint32_t with_records(NpddCall call, const np_req_header_s& header, uint32_t count, const uint8_t* data) {
  // The byte count comes from the call's row in kCalls: 3 MAC entries of 24 bytes give 72. Null
  // data gives 0 bytes but leaves `count` as the caller passed it, so the driver can see a count
  // without records.
  NpddRequest r{call, npdd_call_info(call).component};
  r.header = &header;
  r.count = count;
  r.records = data;
  r.bytes = data ? count * npdd_call_info(call).recordBytes : 0;
  return issue(r);
}

// A call of (header, one record).
uint32_t with_record(NpddCall call, const np_req_header_s& header, const uint8_t* data) {
  // Null data becomes a count of 0, so the request still reaches the driver instead of being
  // refused here.
  return with_records(call, header, data ? 1 : 0, data);
}

// A call of (header) and further values.
uint32_t values(NpddCall call, const np_req_header_s* header, std::initializer_list<uint32_t> args) {
  // The values land in r.args in the order listed, the first in args[0], so the order at the call
  // site is part of the contract with the driver. `header` may be null for calls that carry none.
  NpddRequest r{call, npdd_call_info(call).component};
  r.header = header;
  uint32_t i = 0;
  for (uint32_t a : args) r.args[i++] = a;
  return issue(r);
}

uint32_t register_upcall(np_component_t component, void* user, np_rcvCtrl_upcall upcall, uint32_t* handle) {
  // Both pointers are needed: the upcall is what gets registered, and the driver returns the
  // registration's handle through `handle`. All components share the one call number, and the
  // request's component tells them apart.
  if (!upcall || !handle) return NP_RC_BADPARMS;
  NpddRequest r{NpddCall::rcvCtrl_register, component};
  r.user = user;
  r.upcall = upcall;
  r.out = handle;
  return issue(r);
}

// The payload's length, or false for a buffer that is not one.
bool frame_of(uint8_t* rbuf, uint8_t** payload, uint32_t* length) {
  *payload = np_rbuf_payload(rbuf);
  // np_rbuf_payload has tested the guards by this point, so the length is read only from a buffer
  // that passed. On failure `*length` is left unset, and the caller must not use it.
  if (!*payload) return false;
  *length = ose::get32(rbuf, np_rbuf::kLength);
  return true;
}

// Appends a guided command of `type` and `mode` whose operands are `bytes`
// bytes (written by `fill` at the given place, the rest of the last word
// zero); NP_RC_BADPARMS when the buffer is none or has no room.
template <class Fill>
uint32_t append_command(uint8_t* rbuf, uint8_t type, uint8_t mode, uint32_t bytes, Fill fill) {
  uint8_t* payload;
  uint32_t length;
  if (!frame_of(rbuf, &payload, &length)) return NP_RC_BADPARMS;
  // The count is in 32-bit words, one for the command's own header plus the operands rounded up. 5
  // operand bytes give 1 + 8 / 4 = 3 words, and none give 1.
  const uint32_t words = 1 + (bytes + 3) / 4;
  // np_rbuf_room counts from the start of the payload, not from the end of what is already in it,
  // so the current length has to be added before comparing.
  if (length + 4 * words > np_rbuf_room(rbuf)) return NP_RC_BADPARMS;
  uint8_t* at = payload + length;
  // Clearing the whole command first is what leaves zeros in the padding of the last word and in
  // any operand byte that `fill` skips.
  std::memset(at, 0, 4 * words);
  // The word count, header word included, sits in the upper 16 bits, the mode starts at bit 6 and
  // the type is in the bits below. Four words in mode 1 give 0x00040040 with the type or-ed in.
  ose::put32(at, 0, words << 16 | uint32_t(mode) << 6 | type);
  // The operands start behind the header word. `fill` runs before this function returns, so the
  // callers' lambdas can capture their locals by reference.
  fill(at + 4);
  // The new length takes in the command, so the next append starts right behind it. The refusals
  // above return before anything is written, which leaves the frame as it was.
  ose::put32(rbuf, np_rbuf::kLength, length + 4 * words);
  return NP_RC_SUCCESS;
}

// Operand sizes of the fixed commands, copied whole from the caller's block, which must be at
// least that long. With the header word they take 8, 10 and 9 words.
constexpr uint32_t kTreeWalkBytes = 28, kReadDirectBytes = 36, kReadIndirectBytes = 32;

}  // namespace

// There is no range check, so `call` must be one of the kNpddCalls enumerators.
const NpddCallInfo& npdd_call_info(NpddCall call) { return kCalls[uint32_t(call)]; }

// The previous driver is handed back so that the caller can restore or delete it. Installing null
// takes the driver out, and calls then return NP_RC_NOT_INITIALIZED.
Npdd* install_npdd(Npdd* driver) {
  Npdd* previous = g_driver;
  g_driver = driver;
  return previous;
}

// Without a driver the answer is false and `*sig` is left untouched, so the signal still belongs
// to the caller.
bool npdd_deliver(ose::SIGNAL** sig) { return g_driver && g_driver->deliver(sig); }

uint32_t npdd_deliver_ready() { return g_driver ? g_driver->deliverReady() : 0; }

// What `target` means depends on `destType`: a mask of NPs for NP_DEST_NP_MASK, otherwise the
// number of one NP. np_req_targets turns both forms into a mask.
np_req_header_s np_req_header(uint32_t userHandle, uint32_t correlator, uint8_t destType, uint16_t target,
                              uint16_t responseType) {
  np_req_header_s h;
  ose::put32(h.bytes, np_req_header_s::kUserHandle, userHandle);
  ose::put32(h.bytes, np_req_header_s::kCorrelator, correlator);
  ose::put8(h.bytes, np_req_header_s::kDestType, destType);
  ose::put16(h.bytes, np_req_header_s::kTarget, target);
  ose::put16(h.bytes, np_req_header_s::kResponseType, responseType);
  return h;
}

uint16_t np_req_targets(const np_req_header_s& header) {
  const uint16_t target = ose::get16(header.bytes, np_req_header_s::kTarget);
  if (ose::get8(header.bytes, np_req_header_s::kDestType) == NP_DEST_NP_MASK) return target;
  // NP 0 is the top bit of the mask, so target 3 gives 0x8000 >> 3 = 0x1000. A number above 15 has
  // no bit and gives an empty mask.
  return target > 15 ? 0 : uint16_t(0x8000u >> target);
}

void np_correlator_init(np_correlator_s* record, uint32_t value) { record->value = value; }

// This is the validity test for the buffer calls: null, or either guard word not matching, gives a
// null payload, which they turn into NP_RC_BADPARMS or a room of 0. The payload's address is kept
// in the buffer as a 32-bit word and has to be converted back to a pointer.
uint8_t* np_rbuf_payload(uint8_t* rbuf) {
  if (!rbuf || ose::get32(rbuf, np_rbuf::kGuard1) != np_rbuf::kGuard ||
      ose::get32(rbuf, np_rbuf::kGuard2) != np_rbuf::kGuard)
    return nullptr;
  return ose::fromWord32<uint8_t>(ose::get32(rbuf, np_rbuf::kPayload));
}

// The room runs from the start of the payload to the end of the xbuf, and bytes already in the
// frame count as room. With an xbuf of 2048 bytes and the payload 64 bytes into it, the room is
// 1984.
uint32_t np_rbuf_room(uint8_t* rbuf) {
  uint8_t* payload = np_rbuf_payload(rbuf);
  if (!payload) return 0;
  const uint8_t* xbuf = ose::fromWord32<uint8_t>(ose::get32(rbuf, np_rbuf::kXbuf));
  const uint8_t* end = xbuf + ose::get32(rbuf, np_rbuf::kXbufSize);
  // A payload at or past the end gives 0, since the subtraction would otherwise wrap to a huge
  // unsigned room.
  return payload < end ? uint32_t(end - payload) : 0;
}

void np_rbuf_set_release(np_rbuf_release_fn release) { g_release = release; }

// np_msg_send_to_ts and np_ts_receive call this on all their paths, also with a buffer they
// refused, so null has to be accepted. Until a release function is set, nothing happens.
void np_rbuf_release(uint8_t* rbuf) {
  if (rbuf && g_release) g_release(rbuf);
}

// Registrations.
#define HW_NP4GS3_RCV_CTRL(component, COMPONENT)                                                       \
  uint32_t np_##component##_rcvCtrl_register(void* user, np_rcvCtrl_upcall upcall, uint32_t* handle) { \
    return register_upcall(C::COMPONENT, user, upcall, handle);                                        \
  }
// Each line defines one np_..._rcvCtrl_register function that differs from the others only in the
// component it passes to register_upcall. A component that needs a registration gets a line here;
// DBGS has the same function written out further down.
HW_NP4GS3_RCV_CTRL(ams, AMS)
HW_NP4GS3_RCV_CTRL(cls, CLS)
HW_NP4GS3_RCV_CTRL(diag, DIAG)
HW_NP4GS3_RCV_CTRL(ims, IMS)
HW_NP4GS3_RCV_CTRL(ipps, IPPS)
HW_NP4GS3_RCV_CTRL(mid, MID)
HW_NP4GS3_RCV_CTRL(mms, MMS)
HW_NP4GS3_RCV_CTRL(msg, MSG)
HW_NP4GS3_RCV_CTRL(pm, PM)
HW_NP4GS3_RCV_CTRL(tems, TEMS)
HW_NP4GS3_RCV_CTRL(vms, VMS)
#undef HW_NP4GS3_RCV_CTRL

uint32_t np_rcvCtrl_deregister(uint32_t handle) { return values(NpddCall::rcvCtrl_deregister, nullptr, {handle}); }

namespace {
// Processor management: a processor's handle and a block of the call's size.
uint32_t npms_block(NpddCall call, uint32_t handle, const uint8_t* block) {
  // The block's size is taken from kCalls, so `block` must have at least the recordBytes of the
  // call. The handle travels in args[0] and not in the block.
  if (!block) return NP_RC_BADPARMS;
  NpddRequest r{call, C::NPMS};
  r.args[0] = handle;
  r.count = 1;
  r.records = block;
  r.bytes = npdd_call_info(call).recordBytes;
  return issue(r);
}
}  // namespace

uint32_t np_npms_proc_register(void* user, np_rcvCtrl_upcall upcall, uint32_t* handle, const uint8_t* proc) {
  // This registration carries a processor record along with the upcall, which register_upcall has
  // no place for, so the request is built here. The new handle comes back through `handle`.
  if (!upcall || !handle || !proc) return NP_RC_BADPARMS;
  NpddRequest r{NpddCall::npms_proc_register, C::NPMS};
  r.user = user;
  r.upcall = upcall;
  r.out = handle;
  r.count = 1;
  r.records = proc;
  r.bytes = NP_NPMS_PROC_BYTES;
  return issue(r);
}

uint32_t np_npms_proc_deregister(uint32_t handle) { return values(NpddCall::npms_proc_deregister, nullptr, {handle}); }
uint32_t np_npms_proc_boot(uint32_t handle, const uint8_t* boot) {
  return npms_block(NpddCall::npms_proc_boot, handle, boot);
}

uint32_t np_npms_load_available(uint32_t handle, uint8_t imageType, uint32_t size, const uint8_t* image) {
  // An image has no fixed record size, and its row in kCalls says 0, so the size comes from the
  // caller. It is passed both as args[2] and as the byte count, and an empty image is refused.
  if (!image || !size) return NP_RC_BADPARMS;
  NpddRequest r{NpddCall::npms_load_available, C::NPMS};
  r.args[0] = handle;
  r.args[1] = imageType;
  r.args[2] = size;
  r.records = image;
  r.bytes = size;
  return issue(r);
}

uint32_t np_npms_proc_enable(uint32_t handle, const uint8_t* enable) {
  return npms_block(NpddCall::npms_proc_enable, handle, enable);
}
uint32_t np_npms_proc_disable(uint32_t handle) { return values(NpddCall::npms_proc_disable, nullptr, {handle}); }

uint32_t np_npms_proc_status(uint32_t handle, np_npms_proc_status_s* status) {
  if (!status) return NP_RC_BADPARMS;
  NpddRequest r{NpddCall::npms_proc_status, C::NPMS};
  r.args[0] = handle;
  // The driver writes straight into the caller's structure, with no copy in between, so the return
  // code decides whether its contents mean anything.
  r.outBlock = status->bytes;
  return issue(r);
}

uint32_t np_npms_poll_request(uint32_t handle) { return values(NpddCall::npms_poll_request, nullptr, {handle}); }

uint32_t np_diag_dmu_cfg(const np_req_header_s& header, uint8_t dmuId, const uint8_t* config) {
  // The configuration is a fixed block of NP_DIAG_DMU_CFG_BYTES, and the caller's buffer must be
  // that long because no length is passed in.
  if (!config) return NP_RC_BADPARMS;
  NpddRequest r{NpddCall::diag_dmu_cfg, C::DIAG};
  r.header = &header;
  r.args[0] = dmuId;
  r.count = 1;
  r.records = config;
  r.bytes = NP_DIAG_DMU_CFG_BYTES;
  return issue(r);
}

uint32_t np_diag_start_wrap(const np_req_header_s& header, const uint8_t* params, const uint8_t* pattern) {
  if (!params || !pattern) return NP_RC_BADPARMS;
  NpddRequest r{NpddCall::diag_start_wrap, C::DIAG};
  r.header = &header;
  r.count = 1;
  r.records = params;
  r.bytes = NP_DIAG_WRAP_PARAMS_BYTES;
  // The pattern travels in a field of its own. The byte count above covers the parameters alone,
  // so the driver gets no length for the pattern from this request.
  r.block = pattern;
  return issue(r);
}

uint32_t np_dbgs_rcvCtrl_register(void* user, np_rcvCtrl_upcall upcall, uint32_t* handle) {
  return register_upcall(C::DBGS, user, upcall, handle);
}

uint32_t np_dbgs_memory_view(const np_req_header_s& header, uint32_t memory, uint32_t address, uint32_t length) {
  return values(NpddCall::dbgs_memory_view, &header, {memory, address, length});
}

uint32_t np_dbgs_memory_modify(const np_req_header_s& header, uint32_t memory, uint32_t address, uint32_t length,
                               const uint8_t* data) {
  // Null data is accepted when the length is 0, as there is nothing to read then.
  if (!data && length) return NP_RC_BADPARMS;
  NpddRequest r{NpddCall::dbgs_memory_modify, C::DBGS};
  r.header = &header;
  r.args[0] = memory;
  r.args[1] = address;
  r.args[2] = length;
  // The data counts as one record of `length` bytes. The same length is also in args[2], next to
  // the memory and the address it applies to.
  r.count = 1;
  r.records = data;
  r.bytes = length;
  return issue(r);
}

// The calls of (header, records): `data` names the parameter as the header
// does, so it stands bare.
// NOLINTBEGIN(bugprone-macro-parentheses)
#define HW_NP4GS3_RECORDS(fn, data)                                                      \
  uint32_t np_##fn(const np_req_header_s& header, uint32_t count, const uint8_t* data) { \
    return with_records(NpddCall::fn, header, count, data);                              \
  }
// The form for exactly one record. `fn` names both the function and its NpddCall enumerator, so
// the two must be spelled alike, and the record's size comes from that enumerator's row in kCalls.
#define HW_NP4GS3_RECORD(fn, data)                                       \
  uint32_t np_##fn(const np_req_header_s& header, const uint8_t* data) { \
    return with_record(NpddCall::fn, header, data);                      \
  }
// NOLINTEND(bugprone-macro-parentheses)

// AMS.
HW_NP4GS3_RECORDS(ams_configure_parms, parms)
HW_NP4GS3_RECORDS(ams_start_aging, aging)
HW_NP4GS3_RECORDS(ams_add_lrn_ucMACEntry, entries)
HW_NP4GS3_RECORDS(ams_update_lrn_ucMACEntry, entries)
HW_NP4GS3_RECORDS(ams_delete_lrn_ucMACEntry, entries)
HW_NP4GS3_RECORDS(ams_add_fwd_ucMACEntry, entries)
HW_NP4GS3_RECORDS(ams_update_fwd_ucMACEntry, entries)
HW_NP4GS3_RECORDS(ams_delete_fwd_ucMACEntry, entries)
HW_NP4GS3_RECORDS(ams_add_mcMACEntry, entries)
HW_NP4GS3_RECORDS(ams_update_mcMACEntry, entries)
HW_NP4GS3_RECORDS(ams_delete_mcMACEntry, entries)

// CLS and CMS.
uint32_t np_cls_configureForwardingParms(const np_req_header_s& header) {
  return values(NpddCall::cls_configureForwardingParms, &header, {});
}
uint32_t np_cls_getRuleCntrIndex(uint32_t ruleId, uint16_t* counterIndex) {
  if (!counterIndex) return NP_RC_BADPARMS;
  // The driver returns its result through a 32-bit pointer while the caller's variable has 16
  // bits, so a local takes it first. It is copied on success only, and a failed call leaves
  // `*counterIndex` as it was.
  uint32_t index = 0;
  NpddRequest r{NpddCall::cls_getRuleCntrIndex, C::CLS};
  r.args[0] = ruleId;
  r.out = &index;
  const uint32_t rc = issue(r);
  if (rc == NP_RC_SUCCESS) *counterIndex = uint16_t(index);
  return rc;
}
// The request records are 4 bytes each, so 10 of them make a request of 40 bytes.
HW_NP4GS3_RECORDS(cls_getRuleHitCount, requests)
uint32_t np_cls_deregister(uint32_t handle) { return np_rcvCtrl_deregister(handle); }

uint32_t np_cls_defineActionType(uint32_t handle, uint8_t actionClass, uint8_t* actionType) {
  if (!actionType) return NP_RC_BADPARMS;
  // A 32-bit local is needed here too, because `actionType` points to a single byte that a 32-bit
  // write would overrun. On failure the caller's byte keeps its old value.
  uint32_t type = 0;
  NpddRequest r{NpddCall::cls_defineActionType, C::CLS};
  r.args[0] = handle;
  r.args[1] = actionClass;
  r.out = &type;
  const uint32_t rc = issue(r);
  if (rc == NP_RC_SUCCESS) *actionType = uint8_t(type);
  return rc;
}

uint32_t np_cls_updateFragmentHandling(uint32_t handle, uint8_t mode) {
  return values(NpddCall::cls_updateFragmentHandling, nullptr, {handle, mode});
}

namespace {
// Common to the four kinds of static rule, which differ only in the call number. Key, description,
// action and flags are packed into one record, while the handle, category, priority and counter go
// as separate values.
uint32_t add_static_rule(NpddCall call, uint32_t handle, uint8_t category, const uint8_t* key,
                         const uint8_t* description, const uint8_t* action, uint16_t priority, uint16_t counter,
                         uint32_t flags, uint32_t* ruleHandle) {
  if (!key || !description || !action || !ruleHandle) return NP_RC_BADPARMS;
  using R = np_cls_rule_record;
  uint8_t record[R::kSize];
  // The key is copied at its full size whatever the kind of rule, so an ip rule must also pass a
  // complete np_cls_rule_key. The description and action likewise have to be full blocks.
  std::memcpy(record + R::kKey, key, np_cls_rule_key::kSize);
  std::memcpy(record + R::kDescription, description, np_cls_description::kSize);
  std::memcpy(record + R::kAction, action, np_cls_action::kSize);
  ose::put32(record, R::kFlags, flags);
  NpddRequest r{call, C::CLS};
  r.args[0] = handle;
  r.args[1] = category;
  r.args[2] = priority;
  r.args[3] = counter;
  r.count = 1;
  // The record is a local array, so the driver has to copy what it wants to keep before the call
  // returns.
  r.records = record;
  r.bytes = R::kSize;
  r.out = ruleHandle;
  return issue(r);
}

// Common to the four kinds of search. `capacity` is passed on unchecked and `results` is written
// by the driver, so the caller must provide a buffer that holds as many results as it announces.
uint32_t search_static_table(NpddCall call, uint32_t handle, const uint8_t* packetKey, uint32_t capacity,
                             uint8_t* results) {
  if (!packetKey || !results) return NP_RC_BADPARMS;
  NpddRequest r{call, C::CLS};
  r.args[0] = handle;
  r.args[1] = capacity;
  r.count = 1;
  r.records = packetKey;
  r.bytes = np_cls_packet_key::kSize;
  r.outBlock = results;
  return issue(r);
}
}  // namespace

#define HW_NP4GS3_CLS_KIND(kind)                                                                                     \
  uint32_t np_cls_addStaticRule_##kind(uint32_t handle, uint8_t category, const uint8_t* key,                        \
                                       const uint8_t* description, const uint8_t* action, uint16_t priority,         \
                                       uint16_t counter, uint32_t flags, uint32_t* ruleHandle) {                     \
    return add_static_rule(NpddCall::cls_addStaticRule_##kind, handle, category, key, description, action, priority, \
                           counter, flags, ruleHandle);                                                              \
  }                                                                                                                  \
  uint32_t np_cls_search_StaticTable_##kind(uint32_t handle, const uint8_t* packetKey, uint32_t capacity,            \
                                            uint8_t* results) {                                                      \
    return search_static_table(NpddCall::cls_search_StaticTable_##kind, handle, packetKey, capacity, results);       \
  }
// Each line defines the add and the search function of one kind, which keeps both tied to the call
// numbers of the same kind. A further kind needs both enumerators and their rows in kCalls.
HW_NP4GS3_CLS_KIND(ip)
HW_NP4GS3_CLS_KIND(ipExtended)
HW_NP4GS3_CLS_KIND(udp)
HW_NP4GS3_CLS_KIND(tcp)
#undef HW_NP4GS3_CLS_KIND

uint32_t np_cls_deleteStaticRule(uint32_t handle, uint32_t ruleHandle) {
  return values(NpddCall::cls_deleteStaticRule, nullptr, {handle, ruleHandle});
}

uint32_t np_cls_queryStaticStats(uint32_t handle, uint8_t* stats) {
  // The driver fills `stats` directly. No size goes with it, so the buffer must hold the full
  // statistics block.
  if (!stats) return NP_RC_BADPARMS;
  NpddRequest r{NpddCall::cls_queryStaticStats, C::CLS};
  r.args[0] = handle;
  r.outBlock = stats;
  return issue(r);
}

uint32_t np_cls_selectStaticTable(uint32_t handle, const uint8_t* selection) {
  if (!selection) return NP_RC_BADPARMS;
  NpddRequest r{NpddCall::cls_selectStaticTable, C::CLS};
  r.args[0] = handle;
  r.count = 1;
  r.records = selection;
  // The selection is one block of np_cls_selection::kSize bytes, and a shorter buffer would be
  // read past its end.
  r.bytes = np_cls_selection::kSize;
  return issue(r);
}

uint32_t np_cls_download(const np_req_header_s& header) { return values(NpddCall::cls_download, &header, {}); }
uint32_t np_cls_resetDownload(const np_req_header_s& header) {
  return values(NpddCall::cls_resetDownload, &header, {});
}
HW_NP4GS3_RECORD(cms_read_counter, parms)
HW_NP4GS3_RECORD(cms_read_clear_counter, parms)
HW_NP4GS3_RECORD(cms_alloc_counter_block, record)

// IMS.
uint32_t np_ims_interface_create(const uint8_t* descriptor, uint32_t* handle) {
  // An interface exists in two places, the driver and the host's port_itf records, and the
  // interface calls here keep the two in step: the driver goes first, and the host follows if it
  // succeeded.
  if (!descriptor || !handle) return NP_RC_BADPARMS;
  NpddRequest r{NpddCall::ims_interface_create, C::IMS};
  r.count = 1;
  r.records = descriptor;
  r.bytes = kImsDescriptor;
  r.out = handle;
  const uint32_t rc = issue(r);
  // This returns in two cases: the driver refused, and then the host is not told, or both sides
  // have the interface.
  if (rc != NP_RC_SUCCESS || port_itf_created(descriptor, *handle)) return rc;
  // The host could not record the interface, so the driver's copy is deleted again rather than
  // left without a partner. `*handle` still holds the deleted handle, so callers must go by the
  // return code.
  values(NpddCall::ims_interface_delete, nullptr, {*handle});
  return NP_RC_NO_MEMORY;
}
uint32_t np_ims_interface_register(uint32_t handle, np_data_upcall upcall, uint32_t ifIndex) {
  NpddRequest r{NpddCall::ims_interface_register, C::IMS};
  r.args[0] = handle;
  r.args[1] = ifIndex;
  r.dataUpcall = upcall;
  const uint32_t rc = issue(r);
  // The host learns of the upcall only once the driver has accepted it, so a refused registration
  // leaves the host's earlier upcall in place.
  if (rc == NP_RC_SUCCESS) port_itf_registered(handle, upcall, ifIndex);
  return rc;
}
uint32_t np_ims_interface_deregister(uint32_t handle) {
  const uint32_t rc = values(NpddCall::ims_interface_deregister, nullptr, {handle});
  // A null upcall with index 0 clears the host's registration. The interface itself stays until
  // np_ims_interface_delete.
  if (rc == NP_RC_SUCCESS) port_itf_registered(handle, nullptr, 0);
  return rc;
}
uint32_t np_ims_interface_delete(uint32_t handle) {
  const uint32_t rc = values(NpddCall::ims_interface_delete, nullptr, {handle});
  // If the driver refuses the delete, the host keeps its record, since the interface still exists
  // there.
  if (rc == NP_RC_SUCCESS) port_itf_deleted(handle);
  return rc;
}
uint32_t np_ims_interface_configure(uint32_t handle, uint32_t count, const uint8_t* list,
                                    const np_req_header_s& header) {
  // The list's length: its items' lengths (each at least its own 4 bytes).
  uint32_t bytes = 0;
  // The items vary in size, so the total is found by walking them. Each has its own length at
  // offset 2: items of 4 and 12 bytes move `bytes` from 0 to 4 to 16. The walk trusts `count`, so
  // the list must really hold that many items. A null list skips the loop and goes out as 0 items
  // and 0 bytes.
  for (uint32_t i = 0; list && i < count; ++i) {
    const uint16_t length = ose::get16(list, bytes + 2);
    // A length below 4 would not cover the item's own header, and a length of 0 would read the
    // same item again on the next turn. The whole list is refused before anything is sent.
    if (length < 4) return NP_RC_BADPARMS;
    bytes += length;
  }
  NpddRequest r{NpddCall::ims_interface_configure, C::IMS};
  r.header = &header;
  r.count = list ? count : 0;
  r.records = list;
  r.bytes = bytes;
  r.args[0] = handle;
  return issue(r);
}
uint32_t np_ims_interface_enable(uint32_t handle, const np_req_header_s& header) {
  return values(NpddCall::ims_interface_enable, &header, {handle});
}
uint32_t np_ims_interface_disable(uint32_t handle, const np_req_header_s& header) {
  return values(NpddCall::ims_interface_disable, &header, {handle});
}
HW_NP4GS3_RECORDS(ims_trunk_configure, descriptors)
uint32_t np_ims_get_counter_block(uint32_t handle, const np_req_header_s& header, uint32_t selector) {
  return values(NpddCall::ims_get_counter_block, &header, {handle, selector});
}
uint32_t np_ims_interfaceid_find(uint32_t handle, uint8_t* interfaceId) {
  if (!interfaceId) return NP_RC_BADPARMS;
  NpddRequest r{NpddCall::ims_interfaceid_find, C::IMS};
  r.args[0] = handle;
  // The driver writes the id into the caller's bytes, so `interfaceId` must have room for a whole
  // one.
  r.outBlock = interfaceId;
  return issue(r);
}

// IPPS.
HW_NP4GS3_RECORDS(ipps_add_ucForwardingEntry, entries)
HW_NP4GS3_RECORDS(ipps_update_ucForwardingEntry, entries)
HW_NP4GS3_RECORDS(ipps_delete_ucForwardingEntry, records)
HW_NP4GS3_RECORDS(ipps_query_ucForwardingEntry, records)
HW_NP4GS3_RECORDS(ipps_add_arpEntry, entries)
HW_NP4GS3_RECORDS(ipps_update_arpEntry, entries)
HW_NP4GS3_RECORDS(ipps_delete_arpEntry, records)
HW_NP4GS3_RECORDS(ipps_query_arpEntry, records)
HW_NP4GS3_RECORDS(ipps_configure_forwardingParms, records)
HW_NP4GS3_RECORDS(ipps_query_counterValues, records)
HW_NP4GS3_RECORDS(ipps_query_genericCounterValues, records)

// MID.
HW_NP4GS3_RECORDS(mid_add_ingress_request, requests)
HW_NP4GS3_RECORDS(mid_delete_ingress_request, requests)
HW_NP4GS3_RECORDS(mid_delete_egress_request, requests)
uint32_t np_mid_allocate_label_request(uint32_t userHandle, uint32_t reserved, uint32_t* mid) {
  // The label comes back through `mid`, so a null pointer is refused before the driver can
  // allocate one that nobody would learn of.
  if (!mid) return NP_RC_BADPARMS;
  NpddRequest r{NpddCall::mid_allocate_label_request, C::MID};
  r.args[0] = userHandle, r.args[1] = reserved;
  r.out = mid;
  return issue(r);
}
uint32_t np_mid_free_label_request(uint32_t userHandle, uint32_t mid) {
  return values(NpddCall::mid_free_label_request, nullptr, {userHandle, mid});
}
uint32_t np_mid_add_egress_request(const np_req_header_s& header, uint32_t mid, uint32_t reserved, uint32_t size,
                                   uint32_t count, const uint8_t* entries) {
  NpddRequest r{NpddCall::mid_add_egress_request, C::MID};
  r.header = &header;
  r.count = count;
  r.records = entries;
  // Three values go along with the records, which with_records cannot carry, so the request is
  // built by hand with the same size rule: 2 port entries of 16 bytes give 32, and null gives 0.
  r.bytes = entries ? count * kMidPortEntry : 0;
  r.args[0] = mid, r.args[1] = reserved, r.args[2] = size;
  return issue(r);
}
uint32_t np_mid_modify_egress_request(const np_req_header_s& header, uint32_t mid, uint32_t reserved, uint32_t size,
                                      uint32_t operation, uint32_t count, const uint8_t* entries) {
  NpddRequest r{NpddCall::mid_modify_egress_request, C::MID};
  r.header = &header;
  r.count = count;
  r.records = entries;
  r.bytes = entries ? count * kMidPortEntry : 0;
  // The first three values stand as in the add request, with the operation added as args[3].
  r.args[0] = mid, r.args[1] = reserved, r.args[2] = size, r.args[3] = operation;
  return issue(r);
}

// MMS and its parts.
HW_NP4GS3_RECORD(tms_define_table, record)
HW_NP4GS3_RECORD(tms_alloc_free_list, record)
HW_NP4GS3_RECORD(tms_add_an_entry, entry)
HW_NP4GS3_RECORD(tms_delete_an_entry, entry)
HW_NP4GS3_RECORD(tms_read_an_entry, entry)
HW_NP4GS3_RECORD(tims_define_timer, record)
HW_NP4GS3_RECORD(tims_start_timer, record)
HW_NP4GS3_RECORD(tims_config_hw_timer, record)
HW_NP4GS3_RECORD(mas_alloc_memory_block, record)

// MSG.
uint32_t np_msg_setup_guided_frame(uint8_t* rbuf, uint8_t b0, uint8_t b1, uint8_t b2, uint8_t b3) {
  // This starts a guided frame and has to come before the np_msg_fmt calls that take an rbuf. They
  // append at the current length, and np_msg_send_to_ts closes the frame and sends it.
  uint8_t* payload = np_rbuf_payload(rbuf);
  if (!payload || np_rbuf_room(rbuf) < 4) return NP_RC_BADPARMS;
  const uint8_t header[] = {b0, b1, b2, b3};
  std::memcpy(payload, header, sizeof header);
  // The length is set to 4 and not added to, so whatever the buffer held before is dropped.
  ose::put32(rbuf, np_rbuf::kLength, sizeof header);
  return NP_RC_SUCCESS;
}
uint32_t np_msg_fmt_software_action_indirect(uint8_t* rbuf, uint16_t actionCode, uint8_t length,
                                             const uint8_t* operand) {
  // An action without operands is allowed, and `operand` may then be null.
  if (length && !operand) return NP_RC_BADPARMS;
  // The operands are the action code in 2 bytes, the length in 1, a byte left at zero, and then
  // the data. A length of 5 makes 9 bytes, so 1 + 3 = 4 words, of which the last 3 bytes are zero
  // padding.
  return append_command(rbuf, NP_GC_SOFTWARE_ACTION, 1, 4u + length, [&](uint8_t* at) {
    ose::put16(at, 0, actionCode);
    ose::put8(at, 2, length);
    if (length) std::memcpy(at + 4, operand, length);
  });
}
uint32_t np_msg_fmt_read_and_branch_indirect(uint8_t* rbuf, const uint8_t* command) {
  if (!command) return NP_RC_BADPARMS;
  // The caller's block already has the layout of the command and is copied unchanged. Its 28 bytes
  // fill whole words, so there is no padding.
  return append_command(rbuf, NP_GC_READ_AND_BRANCH, 1, kTreeWalkBytes,
                        [&](uint8_t* at) { std::memcpy(at, command, kTreeWalkBytes); });
}
uint32_t np_msg_fmt_read_tsm_data_direct(uint8_t* rbuf, const uint8_t* descriptor) {
  if (!descriptor) return NP_RC_BADPARMS;
  // The direct form is told apart by mode 0, and its operands are 36 bytes against the 32 of the
  // indirect form. A descriptor of one form must not be passed to the other.
  return append_command(rbuf, NP_GC_READ_TSM_DATA, 0, kReadDirectBytes,
                        [&](uint8_t* at) { std::memcpy(at, descriptor, kReadDirectBytes); });
}
uint32_t np_msg_fmt_read_tsm_data_indirect(uint8_t* rbuf, const uint8_t* descriptor) {
  if (!descriptor) return NP_RC_BADPARMS;
  return append_command(rbuf, NP_GC_READ_TSM_DATA, 1, kReadIndirectBytes,
                        [&](uint8_t* at) { std::memcpy(at, descriptor, kReadIndirectBytes); });
}
uint32_t np_msg_fmt_view_leaves(uint8_t* rbuf, const uint8_t* descriptor) {
  if (!descriptor) return NP_RC_BADPARMS;
  return append_command(rbuf, NP_GC_VIEW_LEAVES, 1, NP_VIEW_LEAVES_BYTES,
                        [&](uint8_t* at) { std::memcpy(at, descriptor, NP_VIEW_LEAVES_BYTES); });
}
uint32_t np_msg_send_to_ts(uint8_t* rbuf, const np_msg_req_s& request) {
  // The end delimiter has no operands, so it is a single header word and the fill has nothing to
  // do. It still needs 4 free bytes: a frame that fills its buffer completely is refused here and
  // not sent.
  uint32_t rc = append_command(rbuf, NP_GC_END_DELIMITER, 0, 0, [](uint8_t*) {});
  if (rc == NP_RC_SUCCESS) {
    NpddRequest r{NpddCall::msg_send_to_ts, C::MSG};
    r.header = &request;
    r.rbuf = rbuf;
    r.records = np_rbuf_payload(rbuf);
    // The length is read after the delimiter was appended, so the request includes it. Reading it
    // earlier would send the frame 4 bytes short.
    r.bytes = ose::get32(rbuf, np_rbuf::kLength);
    rc = issue(r);
  }
  // The buffer is released whether the frame was sent or refused. The caller gives it up by
  // calling and must not use or release it again, not even after an error.
  np_rbuf_release(rbuf);
  return rc;
}
uint32_t np_msg_fmt_guided_command_1s(const np_msg_req_s& request, const uint8_t* frameHeader, const uint8_t* command) {
  if (!frameHeader || !command) return NP_RC_BADPARMS;
  // The two blocks are joined into one record of 12 + 24 = 36 bytes. with_record takes the size
  // from kCalls, whose row is the same sum, so the array and the row must change together.
  uint8_t block[kFrameHeader1s + kCommand1s];
  std::memcpy(block, frameHeader, kFrameHeader1s);
  std::memcpy(block + kFrameHeader1s, command, kCommand1s);
  return with_record(NpddCall::msg_fmt_guided_command_1s, request, block);
}

// PM.
uint32_t np_pm_enable_observing_port(const np_req_header_s& header, uint8_t port) {
  // The port number is widened to 32 bits and becomes args[0]. There is no range check at this
  // level.
  return values(NpddCall::pm_enable_observing_port, &header, {port});
}
uint32_t np_pm_disable_observing_port(const np_req_header_s& header, uint8_t port) {
  return values(NpddCall::pm_disable_observing_port, &header, {port});
}
HW_NP4GS3_RECORD(pm_start_port_mirroring, descriptor)
uint32_t np_pm_stop_port_mirroring(const np_req_header_s& header) {
  return values(NpddCall::pm_stop_port_mirroring, &header, {});
}

// TEMS.
HW_NP4GS3_RECORDS(tems_attribute_configure, attributes)
HW_NP4GS3_RECORDS(tems_flowQ_configure, records)
HW_NP4GS3_RECORDS(tems_flowQ_update, records)
HW_NP4GS3_RECORDS(tems_flowQ_queryCounters, requests)
HW_NP4GS3_RECORDS(tems_policer_configure, records)
HW_NP4GS3_RECORDS(tems_policer_update, records)
HW_NP4GS3_RECORDS(tems_policer_queryCounters, requests)
HW_NP4GS3_RECORD(tems_fC_global_config, record)
HW_NP4GS3_RECORD(tems_fC_ingress_freeQ_config, record)
HW_NP4GS3_RECORD(tems_fC_egress_freeQ_config, record)
HW_NP4GS3_RECORDS(tems_fC_tnpQ_config, records)
HW_NP4GS3_RECORDS(tems_fC_tnpQ_queryCounters, requests)
uint32_t np_tems_fC_dpt_download(const np_req_header_s& header, uint32_t direction, uint32_t count,
                                 const uint8_t* records) {
  NpddRequest r{NpddCall::tems_fC_dpt_download, C::TEMS};
  r.header = &header;
  r.count = count;
  r.records = records;
  // Each record is 68 bytes, so 4 of them give 272. The direction applies to the whole request and
  // goes in args[0].
  r.bytes = records ? count * kDpt : 0;
  r.args[0] = direction;
  return issue(r);
}

// TS.
uint32_t np_ts_sndData_raw_itf(uint8_t* rbuf, const uint8_t* itf) {
  // Unlike np_msg_send_to_ts, this function does not release `rbuf` itself, neither on a refusal
  // nor after sending.
  if (!np_rbuf_payload(rbuf) || !itf) return NP_RC_BADPARMS;
  // A host sender, when there is one, takes the frame and its result is returned as is. The driver
  // does not see the frame then.
  if (const auto host = raw_itf_send()) return host(rbuf, itf);
  NpddRequest r{NpddCall::ts_sndData_raw_itf, C::TS};
  r.rbuf = rbuf;
  r.count = 1;
  r.records = itf;
  r.bytes = kTsItf;
  return issue(r);
}

uint32_t np_ts_receive(uint8_t* rbuf) {
  // This is the result for a buffer that fails the guard test, which reaches neither receiver and
  // is still passed to the release below.
  uint32_t rc = NP_RC_BADPARMS;
  if (np_rbuf_payload(rbuf)) {
    const np_ts_data_receive_fn host = np_ts_data_receive();
    // A data frame goes to the host's receiver once that is both set and initialized. Everything
    // else goes to the driver: guided frames, frames under 14 bytes, and data frames that arrive
    // too early. The buffer's guards were tested above, which is_data_frame relies on.
    if (host && np_ts_data_initialized() && is_data_frame(rbuf)) {
      rc = host(rbuf);
    } else {
      NpddRequest r{NpddCall::ts_receive, C::TS};
      r.rbuf = rbuf;
      // The driver is told how many bytes the buffer offers from the start of the payload; the
      // frame's actual length stays in `rbuf`.
      r.args[0] = np_rbuf_room(rbuf);
      rc = issue(r);
    }
  }
  // All paths meet here, so the buffer is released once whichever receiver had it, and the caller
  // must not touch it afterwards.
  np_rbuf_release(rbuf);
  return rc;
}

// VMS.
HW_NP4GS3_RECORDS(vms_add_qvlan, records)
HW_NP4GS3_RECORDS(vms_delete_qvlan, records)
HW_NP4GS3_RECORDS(vms_query_qvlan_counters, requests)

#undef HW_NP4GS3_RECORDS
#undef HW_NP4GS3_RECORD

}  // namespace hw::np4gs3
