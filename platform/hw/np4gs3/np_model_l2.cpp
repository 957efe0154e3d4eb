// The driver over the NP model, layer 2: multicast ids, VLANs, VLAN
// interfaces, trunks and the address tables, answered as the NPs would, and the
// NPs' unsolicited learn and age messages made AMS upcalls.

#include <cstring>
#include <unordered_map>

#include "hw/np4gs3/np_l2.h"
#include "hw/np4gs3/np_model.h"
#include "hw/np4gs3/np_model_driver.h"
#include "np_l2_state.h"
#include "ose/arena.h"
#include "ose/bytes.h"

namespace hw::np4gs3 {
namespace {

// MID requests: the ingress record {MID (32), member NPs (16 at 6)}, the
// delete record {MID}, the egress port entry {type 5, port at 4}; the
// answer {MID (32), completion code (8)}.
constexpr uint32_t kIngressBytes = 8, kIngressMembers = 6, kMidDeleteBytes = 4, kPortEntryBytes = 16,
                   kPortEntryPort = 4, kMidAnswerBytes = 5;
constexpr uint32_t kMidPorts = 96;
constexpr uint32_t kModifyAdd = 1, kModifyRemove = 2;

// VMS: the VLAN record (VLAN id at 2), the delete record, the counter
// request {0, counter index (32 at 4), type at 8, number at 9, interface
// handle (32 at 12)}; a completion record {code, 0, VLAN id (16)}; a
// counter answer of 44 bytes {code, counter index (32 at 4), type at 8,
// number at 9, valid at 11, the counters from 12}.
constexpr uint32_t kVlanIdAt = 2, kVlanDeleteBytes = 4, kCounterRequestBytes = 18, kCounterIndex = 4, kCounterType = 8,
                   kCounterNumber = 9, kCounterHandle = 12, kCounterAnswerBytes = 44, kCounterValid = 11;
constexpr uint16_t kVmsUpdateUpcall = 2, kVmsCounterUpcall = 4;
// The port counters an interface query reports: frames in, and out (the
// unicast, broadcast and multicast ones).
constexpr uint32_t kRxTotal = 14, kTxUnicast = 18;

// AMS: the entry {MAC, bridge at 6, VLAN id (16 at 8), flags (16 at 10),
// target (32 at 12), target type at 16, blade (16 at 18), port at 20};
// the completion record of 12 bytes {MAC, bridge, 0, VLAN id (16 at 8),
// code at 10}; the parameter record {type (16), value (32 at 12)} and its
// answer {type (16), code at 2}; the ageing record {age time in seconds (32),
// 0: the default}.
constexpr uint32_t kEntryBytes = 24, kEntryBridge = 6, kEntryVlan = 8, kEntryFlags = 10, kEntryTarget = 12,
                   kEntryCompletionBytes = 12, kEntryCode = 10;
constexpr uint16_t kEntryPermanent = 0x8000, kEntryStatic = 0x8000;
constexpr uint32_t kParmBytes = 20, kParmValue = 12, kParmTypes = 8, kAgingBytes = 12;
constexpr uint16_t kUnsolicitedUpcall = 0;

// A trunk interface's descriptor {4, 0, trunk id}; the trunk descriptor.
constexpr uint32_t kTrunkIdAt = 2, kTrunkHandle = 0, kTrunkCount = 4, kTrunkThresholds = 5, kTrunkMembersAt = 20;

// The purge: a guided frame whose Read_And_Branch command (type 21) runs
// action 152 on a tree (16 forwarding, 17 learn) with the operand {mode
// (4 bits at 28), VLAN id (12 at 16), id (16)} named by its arena address;
// answered {command type 0x55, code 24} on the message upcall.
constexpr uint32_t kFrameHeaderBytes = 4, kRabiType = 21, kRabiTree = 14, kRabiAction = 22, kRabiOperand = 24,
                   kRabiBytes = 28;
constexpr uint16_t kVlanSelect = 152;
constexpr uint32_t kPurgeVlan = 1, kPurgeTrunk = 2, kPurgePort = 3;
constexpr uint8_t kRabiAnswer = 0x55, kRabiDone = 24;
constexpr uint16_t kMsgUpcall = 1;
// A software action: its code (16), operand length (8 at 2) and a 32-bit
// operand (at 4); answered with the frame echoed.
constexpr uint32_t kSoftwareActionType = 2, kActionBytes = 8;
// A read of tree-search memory: its descriptor (np_msg_fmt_read_tsm_data_*,
// the direct one the longer).
constexpr uint32_t kReadDirectBytes = 36;

std::vector<uint8_t> mid_answer(uint32_t mid, uint8_t code) {
  std::vector<uint8_t> a(kMidAnswerBytes, 0);
  ose::put32(a.data(), 0, mid);
  a[4] = code;
  return a;
}

bool valid_label(uint32_t mid) { return mid >= 1 && mid <= NP_MID_LABELS; }

void set_port_bits(uint32_t* ports, const uint8_t* entries, uint32_t count, bool on) {
  for (uint32_t i = 0; i < count; ++i) {
    const uint32_t port = entries[kPortEntryBytes * i + kPortEntryPort];
    if (on)
      ports[port / 32] |= 1u << port % 32;
    else
      ports[port / 32] &= ~(1u << port % 32);
  }
}

L2MacTable& table_of(NpL2& l2, NpddCall call) {
  switch (call) {
    case NpddCall::ams_add_lrn_ucMACEntry:
    case NpddCall::ams_update_lrn_ucMACEntry:
    case NpddCall::ams_delete_lrn_ucMACEntry: return l2.lrn;
    case NpddCall::ams_add_fwd_ucMACEntry:
    case NpddCall::ams_update_fwd_ucMACEntry:
    case NpddCall::ams_delete_fwd_ucMACEntry: return l2.fwd;
    default: return l2.mc;
  }
}

enum class EntryOp { add, update, remove };
EntryOp op_of(NpddCall call) {
  switch (call) {
    case NpddCall::ams_add_lrn_ucMACEntry:
    case NpddCall::ams_add_fwd_ucMACEntry:
    case NpddCall::ams_add_mcMACEntry: return EntryOp::add;
    case NpddCall::ams_update_lrn_ucMACEntry:
    case NpddCall::ams_update_fwd_ucMACEntry:
    case NpddCall::ams_update_mcMACEntry: return EntryOp::update;
    default: return EntryOp::remove;
  }
}

// Removes the entries a purge selects from one table of the NP: those of
// the VLAN that are neither static nor permanent, of one port for a port
// purge, of one trunk for a trunk purge.
void purge_table(L2MacTable& table, uint32_t np, uint32_t operand) {
  const uint32_t mode = operand >> 28;
  const uint16_t vlan = uint16_t(operand >> 16 & 0x0FFF);
  const uint16_t id = uint16_t(operand);
  std::vector<L2Mac> chosen;
  for (const L2Mac& e : table.slots) {
    if (!e.used || e.vlan != vlan || e.flags & (kMacStatic | kMacToCp)) continue;
    const bool onTrunk = e.flags & kMacTrunk && e.trunk == id;
    const bool onPort = e.flags & kMacResolved && !(e.flags & kMacTrunk) && e.targetNp == np && e.targetPort == id;
    if (mode == kPurgeVlan || (mode == kPurgePort && onPort) || (mode == kPurgeTrunk && onTrunk)) chosen.push_back(e);
  }
  for (const L2Mac& e : chosen) l2_erase(table, e.vlan, e.mac);
}

using Bytes = std::vector<uint8_t>;
using Interfaces = std::unordered_map<uint32_t, NpModelDriver::PortInterface>;

// An egress add or modify on one NP: its completion code.
uint8_t write_egress(NpL2& l2, const NpddRequest& request) {
  const uint32_t mid = request.args[0];
  if (!valid_label(mid)) return NP_CC_MID_LABEL_OUT_OF_RANGE;
  L2Mid& m = l2.mids[mid];
  if (request.call == NpddCall::mid_add_egress_request) {
    m.egress = 1;
    std::memset(m.ports, 0, sizeof m.ports);
    set_port_bits(m.ports, request.records, request.count, true);
    return NP_CC_SUCCESS;
  }
  if (!m.egress) return NP_CC_MID_EGRESS_NOT_FOUND;
  const uint32_t operation = request.args[3];
  if (operation != kModifyAdd && operation != kModifyRemove) return NP_CC_MID_INVALID_COMMAND;
  set_port_bits(m.ports, request.records, request.count, operation == kModifyAdd);
  return NP_CC_SUCCESS;
}

// An ingress add or delete, or an egress delete, of one record on one NP.
uint8_t write_mid(NpDevice* device, NpddCall call, const uint8_t* record) {
  const uint32_t mid = ose::get32(record, 0);
  if (!valid_label(mid)) return NP_CC_MID_LABEL_OUT_OF_RANGE;
  L2Locked l2(device);
  L2Mid& m = l2->mids[mid];
  if (call == NpddCall::mid_add_ingress_request) {
    m.ingress = 1;
    m.memberNps = ose::get16(record, kIngressMembers);
  } else if (call == NpddCall::mid_delete_ingress_request) {
    m.ingress = 0;
    m.memberNps = 0;
  } else {
    m.egress = 0;
    std::memset(m.ports, 0, sizeof m.ports);
  }
  return NP_CC_SUCCESS;
}

bool vlan_held(NpDevice* device, uint16_t vlan) {
  return vlan < NP_L2_VLAN_IDS && L2Locked(device)->vlans[vlan].present;
}

// A VLAN added or deleted on one NP: its completion record.
Bytes write_vlan(NpDevice* device, bool add, const uint8_t* record) {
  const uint16_t vlan = ose::get16(record, kVlanIdAt);
  uint8_t code = NP_CC_SUCCESS;
  if (vlan >= NP_L2_VLAN_IDS) {
    code = NP_CC_BAD_PARM_VALUE;
  } else {
    l2_set_vlan(*L2Locked(device), vlan, add ? record : nullptr);
  }
  return {code, 0, uint8_t(vlan >> 8), uint8_t(vlan)};
}

// A counter request's answer on one NP: the VLAN's counter set at the
// request's index, or the interface's port counters.
Bytes counter_answer(NpDevice* device, uint32_t np, const Interfaces& interfaces, const uint8_t* q) {
  Bytes a(kCounterAnswerBytes, 0);
  const uint32_t index = ose::get32(q, kCounterIndex);
  ose::put32(a.data(), kCounterIndex, index);
  a[kCounterType] = q[kCounterType];
  a[kCounterNumber] = q[kCounterNumber];
  uint8_t code = NP_CC_SUCCESS;
  if (q[kCounterType] == 0) {
    const auto it = interfaces.find(ose::get32(q, kCounterHandle));
    if (it == interfaces.end() || it->second.vlan || it->second.np != np) {
      code = NP_CC_BAD_PARM_VALUE;
    } else {
      const std::vector<uint32_t> rx = np_port_counts(device, it->second.port, 1);
      const std::vector<uint32_t> tx = np_port_counts(device, it->second.port, 2);
      ose::put64(a.data(), 20, rx.empty() ? 0 : rx[kRxTotal]);
      ose::put64(a.data(), 28, tx.empty() ? 0 : uint64_t(tx[kTxUnicast]) + tx[kTxUnicast + 1] + tx[kTxUnicast + 2]);
    }
  } else if (index >= NP_L2_COUNTER_SETS) {
    code = NP_CC_BAD_PARM_VALUE;
  } else {
    const NpL2Counts c = np_l2_counts(device, index);
    ose::put32(a.data(), 16, c.in);
    ose::put32(a.data(), 24, c.out);
    ose::put32(a.data(), 32, c.discards);
  }
  a[0] = code;
  a[kCounterValid] = code == NP_CC_SUCCESS;
  return a;
}

// An AMS parameter: its answer {type, code}.
Bytes write_parm(NpL2& l2, const uint8_t* record) {
  const uint16_t parm = ose::get16(record, 0);
  uint8_t code = NP_CC_SUCCESS;
  if (parm < kParmTypes)
    l2.parms[parm] = ose::get32(record, kParmValue) + 1;
  else
    code = NP_CC_BAD_PARM_VALUE;
  return {uint8_t(parm >> 8), uint8_t(parm), code, 0};
}

// Where a forwarding entry sends its frames: the control point for a
// permanent one, else the trunk or the port of the interface it names.
void set_destination(L2Mac& e, uint16_t flags, const Interfaces& interfaces) {
  const auto it = interfaces.find(e.target);
  if (flags & kEntryPermanent) {
    e.flags |= kMacToCp;
  } else if (it != interfaces.end() && it->second.trunk) {
    e.flags |= kMacTrunk;
    e.trunk = it->second.trunkId;
  } else if (it != interfaces.end() && !it->second.vlan) {
    e.flags |= kMacResolved;
    e.targetNp = uint16_t(it->second.np);
    e.targetPort = it->second.port;
  }
}

// A MAC entry written into its table: its completion record.
Bytes write_entry(NpL2& l2, NpddCall call, const uint8_t* r, const Interfaces& interfaces) {
  const uint16_t vlan = ose::get16(r, kEntryVlan);
  L2MacTable& table = table_of(l2, call);
  const EntryOp op = op_of(call);
  uint8_t code = NP_CC_SUCCESS;
  L2Mac* e = nullptr;
  if (vlan >= NP_L2_VLAN_IDS)
    code = NP_CC_BAD_PARM_VALUE;
  else if (op == EntryOp::remove)
    l2_erase(table, vlan, r);  // removing what is not there leaves nothing
  else if (op == EntryOp::update && !(e = l2_find(table, vlan, r)))
    code = NP_CC_NO_ENTRY_TO_READ_OR_UPDATE;
  else if (!(e = l2_insert(table, vlan, r)))
    code = NP_CC_NO_LEAF_MEMORY;
  if (e) {
    const uint16_t flags = ose::get16(r, kEntryFlags);
    e->target = ose::get32(r, kEntryTarget);
    e->flags = 0;
    e->seenMs = l2_now_ms();
    if (&table == &l2.lrn && flags & kEntryStatic) e->flags |= kMacStatic;
    if (&table == &l2.mc) e->mid = uint16_t(e->target >> 16);
    if (&table == &l2.fwd) set_destination(*e, flags, interfaces);
  }
  Bytes done(kEntryCompletionBytes, 0);
  std::memcpy(done.data(), r, kEntryBridge + 1);
  ose::put16(done.data(), kEntryVlan, vlan);
  done[kEntryCode] = code;
  return done;
}

}  // namespace

bool NpModelDriver::isL2(NpddCall call) {
  switch (npdd_call_info(call).component) {
    case np_component_t::MID:
    case np_component_t::VMS:
    case np_component_t::AMS: return true;
    default: return call == NpddCall::msg_send_to_ts || call == NpddCall::ts_receive;
  }
}

uint32_t NpModelDriver::l2(const NpddRequest& request) {
  switch (request.call) {
    case NpddCall::mid_allocate_label_request:
    case NpddCall::mid_free_label_request: return midLabel(request);
    case NpddCall::msg_send_to_ts: return purge(request);
    case NpddCall::ts_receive: return unsolicited(request);
    default: break;
  }
  switch (npdd_call_info(request.call).component) {
    case np_component_t::MID: return mid(request);
    case np_component_t::VMS: return vms(request);
    default: return ams(request);
  }
}

uint32_t NpModelDriver::l2Targets(const NpddRequest& request, std::vector<uint32_t>* nps, uint32_t* handle,
                                  uint32_t* correlator) {
  if (!request.header || (request.count && !request.records)) return NP_RC_BADPARMS;
  const uint8_t* h = request.header->bytes;
  *handle = ose::get32(h, np_req_header_s::kUserHandle);
  *correlator = ose::get32(h, np_req_header_s::kCorrelator);
  if (!registrations_.count(*handle)) return NP_RC_USER_HANDLE_NOT_FOUND;
  const uint16_t targets = np_req_targets(*request.header);
  for (uint32_t np = 0; np < devices_.size() && np < 16; ++np)
    if (targets & 0x8000u >> np && devices_[np]) nps->push_back(np);
  return nps->empty() ? NP_RC_BADPARMS : NP_RC_SUCCESS;
}

uint32_t NpModelDriver::headerTargets(const NpddRequest& request, std::vector<uint32_t>* nps, uint32_t* handle,
                                      uint32_t* correlator) {
  NpddRequest targets = request;
  targets.count = 0;
  return l2Targets(targets, nps, handle, correlator);
}

void NpModelDriver::answerRecords(uint32_t handle, uint32_t np, uint16_t type, uint32_t correlator,
                                  std::vector<uint8_t> data, uint16_t count, uint8_t completion) {
  answer(handle, np, type, correlator, Answer(std::move(data), count, completion));
}

void NpModelDriver::setAgeTime(uint32_t np, uint32_t ms) {
  if (np < devices_.size() && devices_[np]) np_l2_set_age_ms(devices_[np], ms);
}

// ---------------------------------------------------------------------------
// Multicast ids

uint32_t NpModelDriver::midLabel(const NpddRequest& request) {
  if (!registrations_.count(request.args[0])) return NP_RC_USER_HANDLE_NOT_FOUND;
  if (!labelsReady_) {
    for (uint32_t label = 1; label <= NP_MID_LABELS; ++label) freeLabels_.insert(freeLabels_.end(), label);
    labelsReady_ = true;
  }
  if (request.call == NpddCall::mid_free_label_request) {
    const uint32_t label = request.args[1];
    if (!valid_label(label) || freeLabels_.count(label)) return NP_RC_BADPARMS;
    freeLabels_.insert(label);
    return NP_RC_SUCCESS;
  }
  if (freeLabels_.empty()) return NP_RC_MID_LABELS_DEPLETED;
  *request.out = *freeLabels_.begin();
  freeLabels_.erase(freeLabels_.begin());
  return NP_RC_SUCCESS;
}

uint32_t NpModelDriver::mid(const NpddRequest& request) {
  std::vector<uint32_t> nps;
  uint32_t handle = 0, correlator = 0;
  if (const uint32_t rc = l2Targets(request, &nps, &handle, &correlator)) return rc;
  const NpddCall call = request.call;
  const uint16_t type = npdd_call_info(call).upcallType;
  if (call == NpddCall::mid_add_egress_request || call == NpddCall::mid_modify_egress_request) {
    for (uint32_t i = 0; i < request.count; ++i)
      if (request.records[kPortEntryBytes * i + kPortEntryPort] >= kMidPorts) return NP_RC_BADPARMS;
    for (const uint32_t np : nps) {
      const uint8_t code = write_egress(*L2Locked(devices_[np]), request);
      answerRecords(handle, np, type, correlator, mid_answer(request.args[0], code), 1, code);
    }
    return NP_RC_SUCCESS;
  }
  const uint32_t recordBytes = call == NpddCall::mid_add_ingress_request ? kIngressBytes : kMidDeleteBytes;
  for (const uint32_t np : nps) {
    for (uint32_t i = 0; i < request.count; ++i) {
      const uint8_t* r = request.records + recordBytes * i;
      const uint8_t code = write_mid(devices_[np], call, r);
      answerRecords(handle, np, type, correlator, mid_answer(ose::get32(r, 0), code), 1, code);
    }
  }
  return NP_RC_SUCCESS;
}

// ---------------------------------------------------------------------------
// VLANs

uint32_t NpModelDriver::vms(const NpddRequest& request) {
  std::vector<uint32_t> nps;
  uint32_t handle = 0, correlator = 0;
  if (const uint32_t rc = l2Targets(request, &nps, &handle, &correlator)) return rc;
  const bool query = request.call == NpddCall::vms_query_qvlan_counters;
  const uint32_t recordBytes = query                                     ? kCounterRequestBytes
                               : request.call == NpddCall::vms_add_qvlan ? NP_L2_VLAN_RECORD_BYTES
                                                                         : kVlanDeleteBytes;
  for (const uint32_t np : nps) {
    Bytes data;
    uint8_t first = NP_CC_SUCCESS;
    // An add of VLANs the NP holds all already is answered as an update.
    bool held = request.call == NpddCall::vms_add_qvlan;
    for (uint32_t i = 0; i < request.count; ++i) {
      const uint8_t* r = request.records + recordBytes * i;
      held = held && vlan_held(devices_[np], ose::get16(r, kVlanIdAt));
      const Bytes answer = query ? counter_answer(devices_[np], np, interfaces_, r)
                                 : write_vlan(devices_[np], request.call == NpddCall::vms_add_qvlan, r);
      if (first == NP_CC_SUCCESS) first = answer[0];
      data.insert(data.end(), answer.begin(), answer.end());
    }
    const uint16_t type = query ? kVmsCounterUpcall : held ? kVmsUpdateUpcall : npdd_call_info(request.call).upcallType;
    answerRecords(handle, np, type, correlator, std::move(data), uint16_t(request.count), first);
  }
  return NP_RC_SUCCESS;
}

uint32_t NpModelDriver::vlanItfCreate(const NpddRequest& request) {
  const uint16_t vlan = ose::get16(request.records, kVlanIdAt);
  if (vlan >= NP_L2_VLAN_IDS) return NP_RC_BADPARMS;
  const uint32_t handle = nextHandle_++;
  PortInterface& itf = interfaces_[handle];
  itf.vlan = true;
  itf.vlanId = vlan;
  *request.out = handle;
  return NP_RC_SUCCESS;
}

uint32_t NpModelDriver::everyNpCompletion(PortInterface& itf, const NpddRequest& request) {
  if (request.call == NpddCall::ims_get_counter_block) return NP_RC_BADPARMS;
  std::vector<uint32_t> nps;
  uint32_t handle = 0, correlator = 0;
  if (const uint32_t rc = headerTargets(request, &nps, &handle, &correlator)) return rc;
  if (request.call == NpddCall::ims_interface_configure) {
    itf.batches.emplace_back(request.records, request.records + request.bytes);
    if (itf.vlan) configureVlan(request.args[0], itf, request.records, request.bytes, nps);
  } else if (request.call != NpddCall::ims_trunk_configure)
    itf.enabled = request.call == NpddCall::ims_interface_enable;
  if (itf.ifIndex == 0) return NP_RC_SUCCESS;  // completions name the registered ifIndex
  for (const uint32_t np : nps) {
    std::vector<uint8_t> data(8, 0);
    ose::put32(data.data(), 4, itf.ifIndex);
    answer(handle, np, npdd_call_info(request.call).upcallType, correlator, std::move(data));
  }
  return NP_RC_SUCCESS;
}

// ---------------------------------------------------------------------------
// Trunks

uint32_t NpModelDriver::trunkItfCreate(const NpddRequest& request) {
  const uint8_t trunk = request.records[kTrunkIdAt];
  if (trunk == 0 || trunk >= kTrunkIds - 1) return NP_RC_BADPARMS;
  const uint32_t handle = nextHandle_++;
  PortInterface& itf = interfaces_[handle];
  itf.trunk = true;
  itf.trunkId = trunk;
  *request.out = handle;
  return NP_RC_SUCCESS;
}

// The trunk descriptor {trunk interface handle (32), member count at 4, the
// thresholds of the first 15 members from 5, the members' interface
// handles (32 each) from 20}: every member a port interface, or nothing is
// written.
uint32_t NpModelDriver::trunkConfigure(const NpddRequest& request) {
  if (!request.records || request.count != 1) return NP_RC_BADPARMS;
  const uint8_t* d = request.records;
  auto it = interfaces_.find(ose::get32(d, kTrunkHandle));
  if (it == interfaces_.end() || !it->second.trunk) return NP_RC_BAD_HANDLE;
  L2Trunk t{};
  t.count = d[kTrunkCount];
  if (t.count > kTrunkMembers) return NP_RC_BADPARMS;
  for (uint32_t i = 0; i < t.count; ++i) {
    const auto member = interfaces_.find(ose::get32(d, kTrunkMembersAt + 4 * i));
    if (member == interfaces_.end() || member->second.vlan || member->second.trunk) return NP_RC_BADPARMS;
    t.memberNp[i] = uint16_t(member->second.np);
    t.memberPort[i] = member->second.port;
    t.thresholds[i] = i + 1 < kTrunkMembers ? d[kTrunkThresholds + i] : uint8_t(255);
  }
  std::vector<uint32_t> nps;
  uint32_t handle = 0, correlator = 0;
  if (const uint32_t rc = headerTargets(request, &nps, &handle, &correlator)) return rc;
  for (const uint32_t np : nps) l2_set_trunk(*L2Locked(devices_[np]), np, it->second.trunkId, t);
  return everyNpCompletion(it->second, request);
}

void NpModelDriver::trunkDelete(const PortInterface& itf) {
  for (uint32_t np = 0; np < devices_.size(); ++np)
    if (devices_[np]) l2_set_trunk(*L2Locked(devices_[np]), np, itf.trunkId, {});
}

// ---------------------------------------------------------------------------
// Addresses

uint32_t NpModelDriver::ams(const NpddRequest& request) {
  std::vector<uint32_t> nps;
  uint32_t handle = 0, correlator = 0;
  if (const uint32_t rc = l2Targets(request, &nps, &handle, &correlator)) return rc;
  const uint32_t recordBytes = request.call == NpddCall::ams_configure_parms ? kParmBytes
                               : request.call == NpddCall::ams_start_aging   ? kAgingBytes
                                                                             : kEntryBytes;
  for (const uint32_t np : nps) {
    L2Locked l2(devices_[np]);
    Bytes data;
    uint8_t first = NP_CC_SUCCESS;
    for (uint32_t i = 0; i < request.count; ++i) {
      const uint8_t* r = request.records + recordBytes * i;
      Bytes answer;
      uint8_t code = NP_CC_SUCCESS;
      if (request.call == NpddCall::ams_configure_parms) {
        answer = write_parm(*l2, r);
        code = answer[2];
      } else if (request.call == NpddCall::ams_start_aging) {
        l2->ageMs = ose::get32(r, 0) * 1000;
        answer = {code};
      } else {
        answer = write_entry(*l2, request.call, r, interfaces_);
        code = answer[kEntryCode];
      }
      if (first == NP_CC_SUCCESS) first = code;
      data.insert(data.end(), answer.begin(), answer.end());
    }
    answerRecords(handle, np, npdd_call_info(request.call).upcallType, correlator, std::move(data),
                  uint16_t(request.count), first);
  }
  return NP_RC_SUCCESS;
}

// A purge's guided frame: its Read_And_Branch command run on each NP of
// the request's target. A guided frame without one is not modelled.
// The layer-2 trees' leaves as the picocode lays them out: the leaf's
// identity (its slot + 1) in the first word, the MAC at 5, the VLAN in the
// 12 bits at 11, the flags (0x80 static in the learn tree, to the control
// point in the forwarding tree; 0x20 a trunk) above the target blade's
// high bits at 15, its low bit and the port at 16, the age in seconds at
// 21.
std::vector<std::vector<uint8_t>> NpModelDriver::l2Leaves(uint32_t np, uint16_t tree) const {
  std::vector<std::vector<uint8_t>> leaves;
  L2Locked l2(devices_[np]);
  const bool learned = tree == kLearnTree;
  const L2MacTable& table = learned ? l2->lrn : l2->fwd;
  const uint32_t now = l2_now_ms();
  for (uint32_t slot = 0; slot < kMacSlots; ++slot) {
    const L2Mac& e = table.slots[slot];
    if (!e.used) continue;
    std::vector<uint8_t> leaf(kLeafImageBytes, 0);
    ose::put32(leaf.data(), 0, (slot + 1) & 0x3FFFFF);
    std::memcpy(leaf.data() + 5, e.mac, 6);
    leaf[11] = uint8_t(e.vlan >> 4);
    leaf[12] = uint8_t(e.vlan << 4);
    const bool top = learned ? e.flags & kMacStatic : e.flags & kMacToCp;
    leaf[15] = uint8_t((top ? 0x80 : 0) | (e.flags & kMacTrunk ? 0x20 : 0) | (e.targetNp >> 1 & 0x1F));
    leaf[16] = uint8_t((e.targetNp & 1) << 7 | (e.targetPort & 0x7F));
    leaf[21] = uint8_t(std::min<uint32_t>((now - e.seenMs) / 1000, 255));
    leaves.push_back(std::move(leaf));
  }
  return leaves;
}

namespace {

// The commands of a guided frame the model takes, each at its operands.
struct FrameCommands {
  const uint8_t* readAndBranch = nullptr;
  const uint8_t* action = nullptr;
  const uint8_t* read = nullptr;
  bool indirect = false;
  const uint8_t* view = nullptr;
};

FrameCommands commands_of(const NpddRequest& request) {
  FrameCommands c;
  for (uint32_t at = kFrameHeaderBytes; request.records && at + 4 <= request.bytes;) {
    const uint32_t word = ose::get32(request.records, at);
    const uint32_t type = word & 0x3F, words = word >> 16 & 0x7FFF;
    const uint8_t* operands = request.records + at + 4;
    const uint32_t room = request.bytes - at - 4;
    if (type == kRabiType && kRabiBytes <= room) c.readAndBranch = operands;
    if (type == kSoftwareActionType && kActionBytes <= room) c.action = operands;
    if (type == NP_GC_READ_TSM_DATA && kReadDirectBytes <= room) {
      c.read = operands;
      c.indirect = word >> 6 & 1;
    }
    if (type == NP_GC_VIEW_LEAVES && NP_VIEW_LEAVES_BYTES <= room) c.view = operands;
    if (type == NP_GC_END_DELIMITER || words == 0) break;
    at += 4 * words;
  }
  return c;
}

}  // namespace

uint32_t NpModelDriver::purge(const NpddRequest& request) {
  const FrameCommands c = commands_of(request);
  if (c.action) return softwareAction(request, c.action);
  if (c.read) return tsmRead(request, c.read, c.indirect);
  if (c.view) return viewLeaves(request, c.view);
  const uint8_t* command = c.readAndBranch;
  if (!command || ose::get16(command, kRabiAction) != kVlanSelect) return NP_RC_NOT_READY;
  const uint16_t tree = ose::get16(command, kRabiTree);
  const uint32_t operandAddress = ose::get32(command, kRabiOperand);
  const void* operandAt = reinterpret_cast<const void*>(uintptr_t(operandAddress));
  if ((tree != kForwardingTree && tree != kLearnTree) || !ose::arena::contains(operandAt, 4)) return NP_RC_BADPARMS;
  const uint32_t operand = ose::get32(ose::fromWord32(operandAddress), 0);
  std::vector<uint32_t> nps;
  uint32_t handle = 0, correlator = 0;
  if (const uint32_t rc = headerTargets(request, &nps, &handle, &correlator)) return rc;
  for (const uint32_t np : nps) {
    {
      L2Locked l2(devices_[np]);
      purge_table(tree == kForwardingTree ? l2->fwd : l2->lrn, np, operand);
    }
    answerRecords(handle, np, kMsgUpcall, correlator, {kRabiAnswer, kRabiDone}, 1, kRabiDone);
  }
  return NP_RC_SUCCESS;
}

uint32_t NpModelDriver::softwareAction(const NpddRequest& request, const uint8_t* action) {
  std::vector<uint32_t> nps;
  uint32_t handle = 0, correlator = 0;
  if (const uint32_t rc = headerTargets(request, &nps, &handle, &correlator)) return rc;
  const std::vector<uint8_t> echo(request.records, request.records + request.bytes);
  for (const uint32_t np : nps) {
    nps_[np].softwareActions.push_back({ose::get16(action, 0), ose::get32(action, 4)});
    answerRecords(handle, np, kMsgUpcall, correlator, echo, 1, 0);
  }
  return NP_RC_SUCCESS;
}

// An unsolicited message that came up as a control frame: the AMS upcall
// of type 0 of this process's AMS registration, its record naming the
// interface the NP's port is registered under.
uint32_t NpModelDriver::unsolicited(const NpddRequest& request) {
  uint8_t* payload = np_rbuf_payload(request.rbuf);
  NpL2Message m;
  if (!payload || !np_l2_message_of(payload, ose::get32(request.rbuf, np_rbuf::kLength), &m)) return NP_RC_NOT_READY;
  if (m.np >= nps_.size()) return NP_RC_BADPARMS;
  const ose::PROCESS self = ose::current_process();
  uint32_t handle = 0;
  for (const auto& [h, reg] : registrations_)
    if (reg.component == np_component_t::AMS && reg.owner == self && (!handle || h < handle)) handle = h;
  if (!handle) return NP_RC_USER_HANDLE_NOT_FOUND;
  uint32_t context = 0;
  for (const auto& [h, itf] : interfaces_) {
    const bool source =
        m.trunk ? itf.trunk && itf.trunkId == m.trunk : !itf.vlan && !itf.trunk && itf.np == m.np && itf.port == m.port;
    if (source && itf.ifIndex) context = itf.ifIndex;
  }
  answerRecords(handle, m.np, kUnsolicitedUpcall, 0, np_l2_message_record(m, context), 1, NP_CC_SUCCESS);
  return NP_RC_SUCCESS;
}

}  // namespace hw::np4gs3
