// The device driver of the NP4GS3 network processors, as the agent calls
// it: the calls that write the NPs' tables and read them back, each NP's
// answer delivered later as an upcall, and the calls' codes.
//
// Every call runs in the calling agent process and returns at once with a
// return code (NP_RC_SUCCESS when the driver took the request). A request
// that names NPs (its request header's target) is answered by one upcall per
// NP of the target, through the upcall that the header's user handle was
// registered with, in the process that made the call, from its receive loop:
// never during a call, never during another upcall. An NP that does not
// answer gives no upcall. README.md lists, per call, its records and the
// upcall that follows.
//
// Behind the calls is the driver installed in the module (install_npdd):
// the model of the box's NPs, or a test's fake. Without one every call
// answers NP_RC_NOT_INITIALIZED and nothing follows.
#pragma once

#include <cstdint>

#include "hw/np4gs3/npdd_codes.h"

namespace ose {
struct SIGNAL;
}  // namespace ose

namespace hw::np4gs3 {

// The driver's components (their numbers in the driver's event logging).
enum class np_component_t : uint8_t {
  MSG = 1,
  TS = 2,
  DBGS = 3,
  DIAG = 6,
  PM = 7,
  TEMS = 8,
  MMS = 9,
  TMS = 10,
  MAS = 11,
  CMS = 12,
  TIMS = 13,
  AMS = 15,
  CLS = 16,
  IMS = 17,
  IPPS = 18,
  MID = 19,
  VMS = 21,
  NPMS = 22,
};

// ---------------------------------------------------------------------------
// Requests

// The 16 bytes that lead every request (big-endian), passed by address: the
// driver copies them during the call.
struct np_req_header_s {
  static constexpr uint32_t kSize = 16;
  static constexpr uint32_t kUserHandle = 0, kCorrelator = 4, kDestType = 8, kTarget = 10, kResponseType = 12;
  uint8_t bytes[kSize] = {};
};

// Destination types: one NP (the target is its number), or the NPs of a
// mask (NP n is the bit 0x8000 >> n).
inline constexpr uint8_t NP_DEST_ONE_NP = 0, NP_DEST_NP_MASK = 1;
inline constexpr uint16_t NP_RESPONSE_UPCALL = 1;

np_req_header_s np_req_header(uint32_t userHandle, uint32_t correlator, uint8_t destType, uint16_t target,
                              uint16_t responseType = NP_RESPONSE_UPCALL);
// The mask of NPs a header targets (one NP's bit for NP_DEST_ONE_NP; no bit
// for an NP above 15).
uint16_t np_req_targets(const np_req_header_s& header);

// The message components' request block has the request header's layout;
// its correlator comes from a correlator record.
using np_msg_req_s = np_req_header_s;
struct np_correlator_s {
  uint32_t value = 0;
};
void np_correlator_init(np_correlator_s* record, uint32_t value);

// ---------------------------------------------------------------------------
// Upcalls

// One NP's answer to one request. `data` holds `bytes` bytes of the
// component's answer records (README.md), valid during the upcall only.
struct np_upcall_s {
  uint32_t correlator = 0;  // the request's, echoed
  uint16_t type = 0;        // what was answered (README.md, by call)
  uint16_t sourceNp = 0;    // the NP's number
  uint8_t completion = 0;   // the NP's completion code (NP_CC_*)
  uint16_t count = 0;       // records in the data
  uint16_t expected = 0;    // records the request asked for
  const uint8_t* data = nullptr;
  uint32_t bytes = 0;
};

// A component's upcall, called with the user value given at registration;
// its result is ignored.
using np_rcvCtrl_upcall = uint32_t (*)(void* user, const np_upcall_s& upcall);

// Registers the calling process for a component's upcalls: *handle becomes
// the user handle its requests carry. NP_RC_BADPARMS for a null upcall or
// handle pointer.
uint32_t np_ams_rcvCtrl_register(void* user, np_rcvCtrl_upcall upcall, uint32_t* handle);
uint32_t np_cls_rcvCtrl_register(void* user, np_rcvCtrl_upcall upcall, uint32_t* handle);
uint32_t np_diag_rcvCtrl_register(void* user, np_rcvCtrl_upcall upcall, uint32_t* handle);
uint32_t np_ims_rcvCtrl_register(void* user, np_rcvCtrl_upcall upcall, uint32_t* handle);
uint32_t np_ipps_rcvCtrl_register(void* user, np_rcvCtrl_upcall upcall, uint32_t* handle);
uint32_t np_mid_rcvCtrl_register(void* user, np_rcvCtrl_upcall upcall, uint32_t* handle);
uint32_t np_mms_rcvCtrl_register(void* user, np_rcvCtrl_upcall upcall, uint32_t* handle);
uint32_t np_msg_rcvCtrl_register(void* user, np_rcvCtrl_upcall upcall, uint32_t* handle);
uint32_t np_pm_rcvCtrl_register(void* user, np_rcvCtrl_upcall upcall, uint32_t* handle);
uint32_t np_tems_rcvCtrl_register(void* user, np_rcvCtrl_upcall upcall, uint32_t* handle);
uint32_t np_vms_rcvCtrl_register(void* user, np_rcvCtrl_upcall upcall, uint32_t* handle);
// Ends a registration: no upcall follows through it, also for requests
// still unanswered. NP_RC_USER_HANDLE_NOT_FOUND for an unknown handle.
uint32_t np_rcvCtrl_deregister(uint32_t handle);

// A frame an NP sent up on an interface: the interface's registered ifIndex,
// the driver's buffer (the caller's during the call), the frame's header
// type, component and reason, and the 20 bytes of redirection data.
using np_data_upcall = uint32_t (*)(void* user, uint32_t ifIndex, uint8_t* rbuf, uint8_t headerType, uint8_t component,
                                    uint8_t reason, const uint8_t* redirection);

// ---------------------------------------------------------------------------
// The driver's buffer (np_my_Rbuf_s): built by the host's system services
// inside a block of their own, in the box arena, big-endian. The message
// calls write their frame at the payload address and set its length.
struct np_rbuf {
  static constexpr uint32_t kGuard1 = 0, kXbuf = 4, kXbufSize = 8, kPayload = 12, kLength = 16, kRelease = 20,
                            kClass = 24, kGuard2 = 28, kWork = 32, kHeaderBytes = 68;
  static constexpr uint32_t kGuard = 0xDEADBEAD;
};
// The payload of a buffer (its payload address), null for a buffer whose
// guard words are not intact.
uint8_t* np_rbuf_payload(uint8_t* rbuf);
// The room behind the payload address: the Xbuf's end minus the payload.
uint32_t np_rbuf_room(uint8_t* rbuf);
// The driver gives the buffers it is done with back through the host's
// routine (a code address has no room in the buffer's 32-bit field), which
// the host's system services install before they hand out a buffer.
using np_rbuf_release_fn = void (*)(uint8_t* rbuf);
void np_rbuf_set_release(np_rbuf_release_fn release);
void np_rbuf_release(uint8_t* rbuf);

// ---------------------------------------------------------------------------
// The calls. `header` is the request header; a record count is followed by
// that many records of the call's size (README.md). Each returns an NP_RC_*.

// AMS: layer-2 addresses.
uint32_t np_ams_configure_parms(const np_req_header_s& header, uint32_t count, const uint8_t* parms);
uint32_t np_ams_start_aging(const np_req_header_s& header, uint32_t count, const uint8_t* aging);
uint32_t np_ams_add_lrn_ucMACEntry(const np_req_header_s& header, uint32_t count, const uint8_t* entries);
uint32_t np_ams_update_lrn_ucMACEntry(const np_req_header_s& header, uint32_t count, const uint8_t* entries);
uint32_t np_ams_delete_lrn_ucMACEntry(const np_req_header_s& header, uint32_t count, const uint8_t* entries);
uint32_t np_ams_add_fwd_ucMACEntry(const np_req_header_s& header, uint32_t count, const uint8_t* entries);
uint32_t np_ams_update_fwd_ucMACEntry(const np_req_header_s& header, uint32_t count, const uint8_t* entries);
uint32_t np_ams_delete_fwd_ucMACEntry(const np_req_header_s& header, uint32_t count, const uint8_t* entries);
uint32_t np_ams_add_mcMACEntry(const np_req_header_s& header, uint32_t count, const uint8_t* entries);
uint32_t np_ams_update_mcMACEntry(const np_req_header_s& header, uint32_t count, const uint8_t* entries);
uint32_t np_ams_delete_mcMACEntry(const np_req_header_s& header, uint32_t count, const uint8_t* entries);

// CLS: the classifier. The driver keeps each registration's software
// table of static rules (np_cls.h lays out the rule key, description,
// action and packet key); a download sends the whole table to the NPs of
// its header. The calls without a header answer at once (no upcall).
uint32_t np_cls_configureForwardingParms(const np_req_header_s& header);
uint32_t np_cls_getRuleCntrIndex(uint32_t ruleId, uint16_t* counterIndex);
uint32_t np_cls_getRuleHitCount(const np_req_header_s& header, uint32_t count, const uint8_t* requests);
// Ends the classifier registration (np_rcvCtrl_deregister).
uint32_t np_cls_deregister(uint32_t handle);
// The action-type number of an action class (1 access lists, 6 redirects).
uint32_t np_cls_defineActionType(uint32_t handle, uint8_t actionClass, uint8_t* actionType);
uint32_t np_cls_updateFragmentHandling(uint32_t handle, uint8_t mode);
// A static rule into the software table: category, the 32-byte rule key,
// the description of its kind, the 20-byte action, priority, counter index
// (0xFFFF: none) and the rule's handle out. NP_RC_BADPARMS for a null block.
uint32_t np_cls_addStaticRule_ip(uint32_t handle, uint8_t category, const uint8_t* key, const uint8_t* description,
                                 const uint8_t* action, uint16_t priority, uint16_t counter, uint32_t flags,
                                 uint32_t* ruleHandle);
uint32_t np_cls_addStaticRule_ipExtended(uint32_t handle, uint8_t category, const uint8_t* key,
                                         const uint8_t* description, const uint8_t* action, uint16_t priority,
                                         uint16_t counter, uint32_t flags, uint32_t* ruleHandle);
uint32_t np_cls_addStaticRule_udp(uint32_t handle, uint8_t category, const uint8_t* key, const uint8_t* description,
                                  const uint8_t* action, uint16_t priority, uint16_t counter, uint32_t flags,
                                  uint32_t* ruleHandle);
uint32_t np_cls_addStaticRule_tcp(uint32_t handle, uint8_t category, const uint8_t* key, const uint8_t* description,
                                  const uint8_t* action, uint16_t priority, uint16_t counter, uint32_t flags,
                                  uint32_t* ruleHandle);
// NP_RC_BADPARMS for a handle the table does not hold.
uint32_t np_cls_deleteStaticRule(uint32_t handle, uint32_t ruleHandle);
// The fourteen 32-bit statistics of the software table (56 bytes out).
uint32_t np_cls_queryStaticStats(uint32_t handle, uint8_t* stats);
// The rules a packet key (24 bytes) matches, best priority first: the
// result block (capacity entries) gets the count (32) and the entries
// from 4.
uint32_t np_cls_search_StaticTable_ip(uint32_t handle, const uint8_t* packetKey, uint32_t capacity, uint8_t* results);
uint32_t np_cls_search_StaticTable_ipExtended(uint32_t handle, const uint8_t* packetKey, uint32_t capacity,
                                              uint8_t* results);
uint32_t np_cls_search_StaticTable_udp(uint32_t handle, const uint8_t* packetKey, uint32_t capacity, uint8_t* results);
uint32_t np_cls_search_StaticTable_tcp(uint32_t handle, const uint8_t* packetKey, uint32_t capacity, uint8_t* results);
// The 4-byte selection {category mask, low realm, high realm, operation
// (1: delete)}: every rule whose category lies in the range is deleted.
uint32_t np_cls_selectStaticTable(uint32_t handle, const uint8_t* selection);
// The software table to the NPs of the header (upcall 116 each); a reset
// of an unanswered download (upcall 136 each).
uint32_t np_cls_download(const np_req_header_s& header);
uint32_t np_cls_resetDownload(const np_req_header_s& header);

// CMS: counters (answered through the MMS upcall).
// DBGS: the debug services, views and changes of an NP's memories by
// memory id and 24-bit address (README "Debug services"). A view of
// `length` bytes is answered by NP_DBGS_UPCALL_VIEW with the units read (8
// bytes each: the count, the data), a change (the `length` bytes of
// `data`, read during the call) by NP_DBGS_UPCALL_MODIFY; an NP reports a
// picocode exception by NP_DBGS_UPCALL_EXCEPTION (data: the type (8), the
// thread mask (32 at 4), the breakpoint address (32 at 8)).
inline constexpr uint16_t NP_DBGS_UPCALL_VIEW = 14, NP_DBGS_UPCALL_MODIFY = 15, NP_DBGS_UPCALL_EXCEPTION = 20;
inline constexpr uint32_t NP_DBGS_UNIT_BYTES = 8, NP_DBGS_ADDRESS_MASK = 0xFFFFFF;
// The memories' ids.
inline constexpr uint32_t NP_DBGS_MEM_U_DS = 1, NP_DBGS_MEM_D_DS0 = 2, NP_DBGS_MEM_D_DS1 = 4, NP_DBGS_MEM_H0 = 8,
                          NP_DBGS_MEM_H1 = 16, NP_DBGS_MEM_H2 = 32, NP_DBGS_MEM_H3 = 64, NP_DBGS_MEM_Z0 = 256,
                          NP_DBGS_MEM_D0 = 512, NP_DBGS_MEM_D1 = 1024, NP_DBGS_MEM_D2 = 2048, NP_DBGS_MEM_D3 = 4096,
                          NP_DBGS_MEM_D4 = 8192, NP_DBGS_MEM_D6 = 32768, NP_DBGS_MEM_REGS = 0x40000;
uint32_t np_dbgs_rcvCtrl_register(void* user, np_rcvCtrl_upcall upcall, uint32_t* handle);
uint32_t np_dbgs_memory_view(const np_req_header_s& header, uint32_t memory, uint32_t address, uint32_t length);
uint32_t np_dbgs_memory_modify(const np_req_header_s& header, uint32_t memory, uint32_t address, uint32_t length,
                               const uint8_t* data);

uint32_t np_cms_read_counter(const np_req_header_s& header, const uint8_t* parms);
uint32_t np_cms_read_clear_counter(const np_req_header_s& header, const uint8_t* parms);
uint32_t np_cms_alloc_counter_block(const np_req_header_s& header, const uint8_t* record);

// IMS: interfaces. create, register, deregister and delete answer at once.
uint32_t np_ims_interface_create(const uint8_t* descriptor, uint32_t* handle);
uint32_t np_ims_interface_register(uint32_t handle, np_data_upcall upcall, uint32_t ifIndex);
uint32_t np_ims_interface_deregister(uint32_t handle);
uint32_t np_ims_interface_delete(uint32_t handle);
// `list` holds `count` items, each {u16 type, u16 length (the whole item),
// value}.
uint32_t np_ims_interface_configure(uint32_t handle, uint32_t count, const uint8_t* list,
                                    const np_req_header_s& header);
uint32_t np_ims_interface_enable(uint32_t handle, const np_req_header_s& header);
uint32_t np_ims_interface_disable(uint32_t handle, const np_req_header_s& header);
uint32_t np_ims_trunk_configure(const np_req_header_s& header, uint32_t count, const uint8_t* descriptors);
uint32_t np_ims_get_counter_block(uint32_t handle, const np_req_header_s& header, uint32_t selector);
// The 8-byte id (the descriptor it was created with) of an interface,
// answered at once.
uint32_t np_ims_interfaceid_find(uint32_t handle, uint8_t* interfaceId);

// IPPS: IP forwarding.
uint32_t np_ipps_add_ucForwardingEntry(const np_req_header_s& header, uint32_t count, const uint8_t* entries);
uint32_t np_ipps_update_ucForwardingEntry(const np_req_header_s& header, uint32_t count, const uint8_t* entries);
uint32_t np_ipps_delete_ucForwardingEntry(const np_req_header_s& header, uint32_t count, const uint8_t* records);
uint32_t np_ipps_query_ucForwardingEntry(const np_req_header_s& header, uint32_t count, const uint8_t* records);
uint32_t np_ipps_add_arpEntry(const np_req_header_s& header, uint32_t count, const uint8_t* entries);
uint32_t np_ipps_update_arpEntry(const np_req_header_s& header, uint32_t count, const uint8_t* entries);
uint32_t np_ipps_delete_arpEntry(const np_req_header_s& header, uint32_t count, const uint8_t* records);
uint32_t np_ipps_query_arpEntry(const np_req_header_s& header, uint32_t count, const uint8_t* records);
uint32_t np_ipps_configure_forwardingParms(const np_req_header_s& header, uint32_t count, const uint8_t* records);
uint32_t np_ipps_query_counterValues(const np_req_header_s& header, uint32_t count, const uint8_t* records);
uint32_t np_ipps_query_genericCounterValues(const np_req_header_s& header, uint32_t count, const uint8_t* records);

// MID: multicast ids. The egress calls take the MID, two words of the
// driver (0 and 1500), for modify the operation (1 add, 2 remove), and the
// port entries.
uint32_t np_mid_add_ingress_request(const np_req_header_s& header, uint32_t count, const uint8_t* requests);
uint32_t np_mid_delete_ingress_request(const np_req_header_s& header, uint32_t count, const uint8_t* requests);
uint32_t np_mid_add_egress_request(const np_req_header_s& header, uint32_t mid, uint32_t reserved, uint32_t size,
                                   uint32_t count, const uint8_t* entries);
uint32_t np_mid_modify_egress_request(const np_req_header_s& header, uint32_t mid, uint32_t reserved, uint32_t size,
                                      uint32_t operation, uint32_t count, const uint8_t* entries);
uint32_t np_mid_delete_egress_request(const np_req_header_s& header, uint32_t count, const uint8_t* requests);
// The MID labels of the driver's pool, answered at once: a free one in
// *mid (NP_RC_MID_LABELS_DEPLETED when none is left; the second value is
// 0), and one given back.
uint32_t np_mid_allocate_label_request(uint32_t userHandle, uint32_t reserved, uint32_t* mid);
uint32_t np_mid_free_label_request(uint32_t userHandle, uint32_t mid);

// MMS and its parts: trees, free lists, timers, memory blocks (answered
// through the MMS upcall).
uint32_t np_tms_define_table(const np_req_header_s& header, const uint8_t* record);
uint32_t np_tms_alloc_free_list(const np_req_header_s& header, const uint8_t* record);
uint32_t np_tms_add_an_entry(const np_req_header_s& header, const uint8_t* entry);
uint32_t np_tms_delete_an_entry(const np_req_header_s& header, const uint8_t* entry);
uint32_t np_tms_read_an_entry(const np_req_header_s& header, const uint8_t* entry);
uint32_t np_tims_define_timer(const np_req_header_s& header, const uint8_t* record);
uint32_t np_tims_start_timer(const np_req_header_s& header, const uint8_t* record);
uint32_t np_tims_config_hw_timer(const np_req_header_s& header, const uint8_t* record);
uint32_t np_mas_alloc_memory_block(const np_req_header_s& header, const uint8_t* record);

// MSG: guided frames. The frame calls write into a driver's buffer;
// send_to_ts takes the buffer in every case (it gives it back when done).
// guided_command_1s sends one tree-search-memory command: the data its
// command block names (a 32-bit arena address at +20) is read during the
// call.
uint32_t np_msg_setup_guided_frame(uint8_t* rbuf, uint8_t b0, uint8_t b1, uint8_t b2, uint8_t b3);
uint32_t np_msg_fmt_software_action_indirect(uint8_t* rbuf, uint16_t actionCode, uint8_t length,
                                             const uint8_t* operand);
uint32_t np_msg_fmt_read_and_branch_indirect(uint8_t* rbuf, const uint8_t* command);
uint32_t np_msg_fmt_read_tsm_data_direct(uint8_t* rbuf, const uint8_t* descriptor);
uint32_t np_msg_fmt_read_tsm_data_indirect(uint8_t* rbuf, const uint8_t* descriptor);
// View_Leaves (a 12-byte descriptor of 32-bit words: tree id (its low
// byte), leaf width, leaf count): each NP answers with the leaves that
// follow the last it showed of that tree, from the first again after the
// last; the answer {20, completion code, leaf bytes (16 at 2), count (16 at
// 4), 2 bytes 0, the leaves from 8}.
uint32_t np_msg_fmt_view_leaves(uint8_t* rbuf, const uint8_t* descriptor);
inline constexpr uint32_t NP_VIEW_LEAVES_BYTES = 12;
uint32_t np_msg_send_to_ts(uint8_t* rbuf, const np_msg_req_s& request);
uint32_t np_msg_fmt_guided_command_1s(const np_msg_req_s& request, const uint8_t* frameHeader, const uint8_t* command);

// PM: port mirroring.
uint32_t np_pm_enable_observing_port(const np_req_header_s& header, uint8_t port);
uint32_t np_pm_disable_observing_port(const np_req_header_s& header, uint8_t port);
uint32_t np_pm_start_port_mirroring(const np_req_header_s& header, const uint8_t* descriptor);
uint32_t np_pm_stop_port_mirroring(const np_req_header_s& header);

// TEMS: the traffic manager.
uint32_t np_tems_attribute_configure(const np_req_header_s& header, uint32_t count, const uint8_t* attributes);
uint32_t np_tems_flowQ_configure(const np_req_header_s& header, uint32_t count, const uint8_t* records);
uint32_t np_tems_flowQ_update(const np_req_header_s& header, uint32_t count, const uint8_t* records);
uint32_t np_tems_flowQ_queryCounters(const np_req_header_s& header, uint32_t count, const uint8_t* requests);
uint32_t np_tems_policer_configure(const np_req_header_s& header, uint32_t count, const uint8_t* records);
uint32_t np_tems_policer_update(const np_req_header_s& header, uint32_t count, const uint8_t* records);
uint32_t np_tems_policer_queryCounters(const np_req_header_s& header, uint32_t count, const uint8_t* requests);
uint32_t np_tems_fC_global_config(const np_req_header_s& header, const uint8_t* record);
uint32_t np_tems_fC_ingress_freeQ_config(const np_req_header_s& header, const uint8_t* record);
uint32_t np_tems_fC_egress_freeQ_config(const np_req_header_s& header, const uint8_t* record);
uint32_t np_tems_fC_tnpQ_config(const np_req_header_s& header, uint32_t count, const uint8_t* records);
uint32_t np_tems_fC_tnpQ_queryCounters(const np_req_header_s& header, uint32_t count, const uint8_t* requests);
uint32_t np_tems_fC_dpt_download(const np_req_header_s& header, uint32_t direction, uint32_t count,
                                 const uint8_t* records);

// TS: frames out of an interface. The buffer is the driver's on success,
// the caller's again on failure.
uint32_t np_ts_sndData_raw_itf(uint8_t* rbuf, const uint8_t* itf);
// TS: a frame the physical transport received from the NP. The driver
// reads it during the call (the room behind its payload in args[0]); the
// buffer is given back when the call returns, whatever it answers.
uint32_t np_ts_receive(uint8_t* rbuf);

// VMS: VLANs.
uint32_t np_vms_add_qvlan(const np_req_header_s& header, uint32_t count, const uint8_t* records);
uint32_t np_vms_delete_qvlan(const np_req_header_s& header, uint32_t count, const uint8_t* records);
uint32_t np_vms_query_qvlan_counters(const np_req_header_s& header, uint32_t count, const uint8_t* requests);

// ---------------------------------------------------------------------------
// NPMS: processor management. A process registers one NP (the registration
// block names it) and gets the handle of its processor; the NP's answers
// come through the registration's upcall (np_upcall_s, no completion code):
// type 1 an image is needed (data byte 0 its type), 2 an exception report
// (the 56-byte indication), 3 a state notification (data byte 0 the state).

inline constexpr uint16_t NP_NPMS_UPCALL_LOAD_IMAGE = 1, NP_NPMS_UPCALL_EXCEPTION = 2, NP_NPMS_UPCALL_STATE = 3;
inline constexpr uint8_t NP_NPMS_NOT_ACTIVE = 0, NP_NPMS_ACTIVE = 1, NP_NPMS_ACTIVE_DIAGS = 2,
                         NP_NPMS_STATE_BOOT_COMPLETE = 3;
inline constexpr uint8_t NP_IMAGE_NO_LONGER_NEEDED = 0, NP_IMAGE_BOOT = 1, NP_IMAGE_DASL = 2, NP_IMAGE_OPERATIONAL = 3;
// The blocks' sizes: registration (target blade (16), CP attachment (8),
// CP port (8 at 3), largest frame (16 at 4), response time-out (32 at 16)),
// enable (mode (8): 3 operational, 1 diagnostics; time-out (32 at 4)), boot
// (128 bytes, the driver reads 0-119), the exception indication and status.
inline constexpr uint32_t NP_NPMS_PROC_BYTES = 24, NP_NPMS_ENABLE_BYTES = 8, NP_NPMS_BOOT_BYTES = 128,
                          NP_NPMS_EXCEPTION_BYTES = 56, NP_NPMS_STATUS_BYTES = 8;
// The NPMS state (8 at 0) and the images loaded since the boot (16 at 2).
struct np_npms_proc_status_s {
  uint8_t bytes[NP_NPMS_STATUS_BYTES] = {};
};

// NP_RC_BADPARMS for a null upcall, handle or block; NP_RC_NPMS_INVALID_STATE
// for a call the processor's state does not allow (boot before the NP is
// registered, enable before it booted, a load nobody asked for).
uint32_t np_npms_proc_register(void* user, np_rcvCtrl_upcall upcall, uint32_t* handle, const uint8_t* proc);
uint32_t np_npms_proc_deregister(uint32_t handle);
uint32_t np_npms_proc_boot(uint32_t handle, const uint8_t* boot);
uint32_t np_npms_load_available(uint32_t handle, uint8_t imageType, uint32_t size, const uint8_t* image);
uint32_t np_npms_proc_enable(uint32_t handle, const uint8_t* enable);
uint32_t np_npms_proc_disable(uint32_t handle);
uint32_t np_npms_proc_status(uint32_t handle, np_npms_proc_status_s* status);
uint32_t np_npms_poll_request(uint32_t handle);

// DIAG: a DMU's configuration {0, config 1, 2, 3} (four 32-bit words)
// written by the diagnostics; answered through the DIAG upcall (type
// NP_DIAG_UPCALL_DMU_CFG, data: configured (8), the DMU id (8 at 1)). A
// wrap test's completion is upcall NP_DIAG_UPCALL_WRAP.
inline constexpr uint16_t NP_DIAG_UPCALL_DMU_CFG = 0, NP_DIAG_UPCALL_WRAP = 1;
inline constexpr uint32_t NP_DIAG_DMU_CFG_BYTES = 16;
uint32_t np_diag_dmu_cfg(const np_req_header_s& header, uint8_t dmuId, const uint8_t* config);
// DIAG: a wrap test on the NP's ports, sending frames of the pattern's
// bytes out of the tx port and awaiting them on the rx port: the 28-byte
// parameter block (dmu (8): 1 a wrap inside the DMU; tx and rx ports (8 at
// 1, 2); stop on the first error (8 at 6); frame sizes from, to and by (16
// at 12, 14, 16); loops (16 at 22), big-endian) and the 256-byte pattern
// the frames carry; answered through the DIAG upcall (NP_DIAG_UPCALL_WRAP,
// data: the 248-byte result record: passed (8), return code (32 at 4),
// completion code (8 at 8; 2 a frame not back in time, 4 one back
// corrupt), loop count, frame size and corrupted offset (16 at 12, 14,
// 16), expected and actual byte (8 at 18, 19), port frames lost and in
// error (32 at 20, 28)).
inline constexpr uint32_t NP_DIAG_WRAP_PARAMS_BYTES = 28, NP_DIAG_WRAP_PATTERN_BYTES = 256,
                          NP_DIAG_WRAP_RESULT_BYTES = 248;
uint32_t np_diag_start_wrap(const np_req_header_s& header, const uint8_t* params, const uint8_t* pattern);

// ---------------------------------------------------------------------------
// The driver behind the calls

enum class NpddCall : uint16_t {
  ams_configure_parms,
  ams_start_aging,
  ams_add_lrn_ucMACEntry,
  ams_update_lrn_ucMACEntry,
  ams_delete_lrn_ucMACEntry,
  ams_add_fwd_ucMACEntry,
  ams_update_fwd_ucMACEntry,
  ams_delete_fwd_ucMACEntry,
  ams_add_mcMACEntry,
  ams_update_mcMACEntry,
  ams_delete_mcMACEntry,
  cls_configureForwardingParms,
  cls_getRuleCntrIndex,
  cls_getRuleHitCount,
  cls_defineActionType,
  cls_updateFragmentHandling,
  cls_addStaticRule_ip,
  cls_addStaticRule_ipExtended,
  cls_addStaticRule_udp,
  cls_addStaticRule_tcp,
  cls_deleteStaticRule,
  cls_queryStaticStats,
  cls_search_StaticTable_ip,
  cls_search_StaticTable_ipExtended,
  cls_search_StaticTable_udp,
  cls_search_StaticTable_tcp,
  cls_selectStaticTable,
  cls_download,
  cls_resetDownload,
  cms_read_counter,
  cms_read_clear_counter,
  cms_alloc_counter_block,
  ims_interface_create,
  ims_interface_register,
  ims_interface_deregister,
  ims_interface_delete,
  ims_interface_configure,
  ims_interface_enable,
  ims_interface_disable,
  ims_trunk_configure,
  ims_get_counter_block,
  ims_interfaceid_find,
  ipps_add_ucForwardingEntry,
  ipps_update_ucForwardingEntry,
  ipps_delete_ucForwardingEntry,
  ipps_query_ucForwardingEntry,
  ipps_add_arpEntry,
  ipps_update_arpEntry,
  ipps_delete_arpEntry,
  ipps_query_arpEntry,
  ipps_configure_forwardingParms,
  ipps_query_counterValues,
  ipps_query_genericCounterValues,
  mid_add_ingress_request,
  mid_delete_ingress_request,
  mid_add_egress_request,
  mid_modify_egress_request,
  mid_delete_egress_request,
  mid_allocate_label_request,
  mid_free_label_request,
  tms_define_table,
  tms_alloc_free_list,
  tms_add_an_entry,
  tms_delete_an_entry,
  tms_read_an_entry,
  tims_define_timer,
  tims_start_timer,
  tims_config_hw_timer,
  mas_alloc_memory_block,
  msg_send_to_ts,
  msg_fmt_guided_command_1s,
  pm_enable_observing_port,
  pm_disable_observing_port,
  pm_start_port_mirroring,
  pm_stop_port_mirroring,
  tems_attribute_configure,
  tems_flowQ_configure,
  tems_flowQ_update,
  tems_flowQ_queryCounters,
  tems_policer_configure,
  tems_policer_update,
  tems_policer_queryCounters,
  tems_fC_global_config,
  tems_fC_ingress_freeQ_config,
  tems_fC_egress_freeQ_config,
  tems_fC_tnpQ_config,
  tems_fC_tnpQ_queryCounters,
  tems_fC_dpt_download,
  ts_sndData_raw_itf,
  ts_receive,
  vms_add_qvlan,
  vms_delete_qvlan,
  vms_query_qvlan_counters,
  rcvCtrl_register,
  rcvCtrl_deregister,
  npms_proc_register,
  npms_proc_deregister,
  npms_proc_boot,
  npms_load_available,
  npms_proc_enable,
  npms_proc_disable,
  npms_proc_status,
  npms_poll_request,
  diag_dmu_cfg,
  diag_start_wrap,
  dbgs_memory_view,
  dbgs_memory_modify,
};
inline constexpr uint32_t kNpddCalls = uint32_t(NpddCall::dbgs_memory_modify) + 1;

// What the calls have in common, by call: its name ("np_..."), component,
// the size of one record (0: none, or sized by the call's other values),
// and the upcall type of each NP's answer (0: none follows). The classifier's
// forwarding parameters are answered twice per NP, with types 112 and 113.
struct NpddCallInfo {
  const char* name;
  np_component_t component;
  uint32_t recordBytes;
  uint16_t upcallType;
};
const NpddCallInfo& npdd_call_info(NpddCall call);

// One call, as the driver receives it. Only the fields the call has are set.
struct NpddRequest {
  NpddCall call;
  np_component_t component;  // for rcvCtrl_register
  const np_req_header_s* header = nullptr;
  uint32_t count = 0;  // records, items or entries
  const uint8_t* records = nullptr;
  uint32_t bytes = 0;              // of the records (of the frame, for msg_send_to_ts)
  uint32_t args[4] = {};           // the call's further values, in its order
  uint8_t* rbuf = nullptr;         // msg_send_to_ts, ts_sndData_raw_itf, ts_receive
  uint32_t* out = nullptr;         // the handle or index a call answers with
  uint8_t* outBlock = nullptr;     // npms_proc_status: the status block; ims_interfaceid_find: the id
  const uint8_t* block = nullptr;  // diag_start_wrap: the pattern
  void* user = nullptr;            // rcvCtrl_register, ims_interface_register
  np_rcvCtrl_upcall upcall = nullptr;
  np_data_upcall dataUpcall = nullptr;
};

// The signal a driver may send the calling process to make an upcall from
// its receive loop later; the process hands it to npdd_deliver.
inline constexpr uint32_t NPDD_DELIVERY_SIG = 0x7E64;

// The driver: takes each call and answers it.
class Npdd {
 public:
  virtual ~Npdd() = default;
  virtual uint32_t call(const NpddRequest& request) = 0;
  // Takes an NPDD_DELIVERY_SIG (freed) and makes the upcall it names:
  // false when the driver makes none of its own (the signal is left).
  virtual bool deliver(ose::SIGNAL** sig) { return sig && false; }
  // Makes the upcalls of the answers the driver has ready for the calling
  // process, oldest first; the number made. A receive loop calls it before
  // each receive, so that an answer the driver gave during a call needs no
  // signal; a driver that sends NPDD_DELIVERY_SIG for every answer makes
  // none here.
  virtual uint32_t deliverReady() { return 0; }
};

// Installs the module's driver (null: none); returns the previous one.
Npdd* install_npdd(Npdd* driver);
// The installed driver's deliver; false without one.
bool npdd_deliver(ose::SIGNAL** sig);
// The installed driver's deliverReady; 0 without one.
uint32_t npdd_deliver_ready();

// Guided frames as the message calls build them in a buffer's payload: the
// four header bytes, then guided commands (a 32-bit word: length in words
// at bits 30-16, the completion code at 15-8, the command's type at 5-0;
// then its operands), then an End_Delimiter (type 0, length 1) that
// send_to_ts appends.
inline constexpr uint8_t NP_GC_END_DELIMITER = 0, NP_GC_SOFTWARE_ACTION = 2, NP_GC_READ_TSM_DATA = 15,
                         NP_GC_VIEW_LEAVES = 20, NP_GC_READ_AND_BRANCH = 21;

}  // namespace hw::np4gs3
