// The VLAN requests and their fake counterparts.

#include "hal/api/hal_vlan_api.h"

#include "hal/agent/hal_signals.h"
#include "hal/api/halapi.h"
#include "ose/bytes.h"
#include "request.h"
#include "utils/kalloc.h"

namespace hal {

uint32_t fake_vlan_txFrames = 0, fake_vlan_rxFrames = 0, fake_vlan_rxDiscards = 0, fake_vlan_mtuExceeded = 0;

namespace {

// The reply a fake counterpart sends for request `number`: zeroed, numbered
// request + 1, status 0, with the tag; null without a buffer.
ose::SIGNAL* fake_reply(ose::SIGSELECT number, ose::OSBUFSIZE size, uint32_t tag) {
  ose::SIGNAL* sig = utils::bkalloc(size, number + 1);
  if (sig) ose::put32(sig, HalHeader::kTag, tag);
  return sig;
}

uint8_t send_to_caller(ose::SIGNAL** sig) {
  ose::send(sig, ose::current_process());
  return 0;
}

// The fields a request and its fake reply share.
void put_vlan(ose::SIGNAL* sig, uint8_t subscriber, uint32_t realm, uint32_t vlanIfIndex, uint32_t vlanId,
              uint8_t learning) {
  ose::put8(sig, HalVlanAddReq::kSubscriber, subscriber);
  ose::put32(sig, HalVlanAddReq::kRealm, realm);
  ose::put32(sig, HalVlanAddReq::kVlanIfIndex, vlanIfIndex);
  ose::put32(sig, HalVlanAddReq::kVlanId, vlanId);
  ose::put8(sig, HalVlanAddReq::kLearning, learning);
}

void put_member(ose::SIGNAL* sig, uint32_t vlanIfIndex, uint32_t portIfIndex) {
  static_assert(HalVlanAddIfReq::kVlanIfIndex == HalVlanRmIfReq::kVlanIfIndex &&
                HalVlanAddIfReq::kPortIfIndex == HalVlanRmIfReq::kPortIfIndex &&
                HalVlanSetIfReq::kVlanIfIndex == HalVlanRmIfReq::kVlanIfIndex &&
                HalVlanSetIfReq::kPortIfIndex == HalVlanRmIfReq::kPortIfIndex);
  ose::put32(sig, HalVlanRmIfReq::kVlanIfIndex, vlanIfIndex);
  ose::put32(sig, HalVlanRmIfReq::kPortIfIndex, portIfIndex);
}

void put_add_member(ose::SIGNAL* sig, uint32_t vlanIfIndex, uint32_t portIfIndex, uint8_t untagged,
                    uint8_t groupFilter) {
  put_member(sig, vlanIfIndex, portIfIndex);
  ose::put8(sig, HalVlanAddIfReq::kUntagged, untagged);
  ose::put8(sig, HalVlanAddIfReq::kGroupFilter, groupFilter);
}

void put_member_state(ose::SIGNAL* sig, uint32_t vlanIfIndex, uint32_t portIfIndex, uint8_t learn, uint8_t forward) {
  put_member(sig, vlanIfIndex, portIfIndex);
  ose::put8(sig, HalVlanSetIfReq::kLearn, learn);
  ose::put8(sig, HalVlanSetIfReq::kForward, forward);
}

void put_query(ose::SIGNAL* sig, uint8_t perMember, uint32_t vlanIfIndex, uint32_t portIfIndex) {
  ose::put8(sig, HalVlanQueryIfReq::kPerMember, perMember);
  ose::put32(sig, HalVlanQueryIfReq::kVlanIfIndex, vlanIfIndex);
  ose::put32(sig, HalVlanQueryIfReq::kPortIfIndex, portIfIndex);
}

// A 64-bit counter of the fake reply: high word 0, the counter low.
void put_counter(ose::SIGNAL* sig, size_t off, uint32_t counter) { ose::put64(sig, off, counter); }

}  // namespace

uint32_t halapi_vlan_add_req(uint8_t subscriber, uint32_t realm, uint32_t vlanIfIndex, uint32_t vlanId,
                             uint8_t learning, uint8_t bridgeMode, ose::PROCESS pid) {
  if (fake_out_hal_agent) return halapi_fake_vlan_add_req(subscriber, realm, vlanIfIndex, vlanId, learning);
  ose::SIGNAL* sig = request::make(HalVlanAddReq::kNumber, HalVlanAddReq::kSize, vlanIfIndex, pid);
  if (!sig) return 1;
  put_vlan(sig, subscriber, realm, vlanIfIndex, vlanId, learning);
  ose::put8(sig, HalVlanAddReq::kBridgeMode, bridgeMode);
  return request::send(&sig, pid);
}

uint32_t halapi_vlan_rm_req(uint32_t vlanIfIndex, ose::PROCESS pid) {
  if (fake_out_hal_agent) return halapi_fake_vlan_rm_req(vlanIfIndex);
  return request::send_word(HalVlanRmReq::kNumber, HalVlanRmReq::kSize, vlanIfIndex, HalVlanRmReq::kVlanIfIndex,
                            vlanIfIndex, pid);
}

uint32_t halapi_vlan_add_if_req(uint32_t vlanIfIndex, uint32_t portIfIndex, uint32_t dnlinkIfIndex, uint8_t untagged,
                                uint8_t groupFilter, ose::PROCESS pid) {
  if (fake_out_hal_agent) return halapi_fake_vlan_add_if_req(vlanIfIndex, portIfIndex, untagged, groupFilter);
  ose::SIGNAL* sig = request::make(HalVlanAddIfReq::kNumber, HalVlanAddIfReq::kSize, vlanIfIndex, pid);
  if (!sig) return 1;
  put_add_member(sig, vlanIfIndex, portIfIndex, untagged, groupFilter);
  ose::put32(sig, HalVlanAddIfReq::kDnlinkIfIndex, dnlinkIfIndex);
  return request::send(&sig, pid);
}

uint32_t halapi_vlan_rm_if_req(uint32_t vlanIfIndex, uint32_t portIfIndex, ose::PROCESS pid) {
  if (fake_out_hal_agent) return halapi_fake_vlan_rm_if_req(vlanIfIndex, portIfIndex);
  ose::SIGNAL* sig = request::make(HalVlanRmIfReq::kNumber, HalVlanRmIfReq::kSize, vlanIfIndex, pid);
  if (!sig) return 1;
  put_member(sig, vlanIfIndex, portIfIndex);
  return request::send(&sig, pid);
}

uint32_t halapi_vlan_set_if_req(uint32_t vlanIfIndex, uint32_t portIfIndex, uint8_t learn, uint8_t forward,
                                ose::PROCESS pid) {
  if (fake_out_hal_agent) return halapi_fake_vlan_set_if_req(vlanIfIndex, portIfIndex, learn, forward);
  ose::SIGNAL* sig = request::make(HalVlanSetIfReq::kNumber, HalVlanSetIfReq::kSize, vlanIfIndex, pid);
  if (!sig) return 1;
  put_member_state(sig, vlanIfIndex, portIfIndex, learn, forward);
  return request::send(&sig, pid);
}

uint32_t halapi_vlan_query_if(uint8_t perMember, uint8_t queryFlag, uint32_t vlanIfIndex, uint32_t portIfIndex,
                              uint32_t tag, ose::PROCESS pid) {
  if (fake_out_hal_agent) return halapi_fake_vlan_query_if(perMember, queryFlag, vlanIfIndex, portIfIndex, tag);
  ose::SIGNAL* sig = request::make(HalVlanQueryIfReq::kNumber, HalVlanQueryIfReq::kSize, tag, pid);
  if (!sig) return 1;
  put_query(sig, perMember, vlanIfIndex, portIfIndex);
  ose::put8(sig, HalVlanQueryIfReq::kQueryFlag, queryFlag);
  return request::send(&sig, pid);
}

uint8_t halapi_fake_vlan_add_req(uint8_t subscriber, uint32_t realm, uint32_t vlanIfIndex, uint32_t vlanId,
                                 uint8_t learning) {
  ose::SIGNAL* sig = fake_reply(HalVlanAddReq::kNumber, HalVlanAddReq::kSize, vlanIfIndex);
  if (!sig) return 1;
  put_vlan(sig, subscriber, realm, vlanIfIndex, vlanId, learning);
  return send_to_caller(&sig);
}

uint8_t halapi_fake_vlan_rm_req(uint32_t vlanIfIndex) {
  ose::SIGNAL* sig = fake_reply(HalVlanRmReq::kNumber, HalVlanRmReq::kSize, vlanIfIndex);
  if (!sig) return 1;
  ose::put32(sig, HalVlanRmReq::kVlanIfIndex, vlanIfIndex);
  return send_to_caller(&sig);
}

uint8_t halapi_fake_vlan_add_if_req(uint32_t vlanIfIndex, uint32_t portIfIndex, uint8_t untagged, uint8_t groupFilter) {
  ose::SIGNAL* sig = fake_reply(HalVlanAddIfReq::kNumber, HalVlanAddIfReq::kSize, vlanIfIndex);
  if (!sig) return 1;
  put_add_member(sig, vlanIfIndex, portIfIndex, untagged, groupFilter);
  return send_to_caller(&sig);
}

uint8_t halapi_fake_vlan_rm_if_req(uint32_t vlanIfIndex, uint32_t portIfIndex) {
  ose::SIGNAL* sig = fake_reply(HalVlanRmIfReq::kNumber, HalVlanRmIfReq::kSize, vlanIfIndex);
  if (!sig) return 1;
  put_member(sig, vlanIfIndex, portIfIndex);
  return send_to_caller(&sig);
}

uint8_t halapi_fake_vlan_set_if_req(uint32_t vlanIfIndex, uint32_t portIfIndex, uint8_t learn, uint8_t forward) {
  ose::SIGNAL* sig = fake_reply(HalVlanSetIfReq::kNumber, HalVlanSetIfReq::kSize, vlanIfIndex);
  if (!sig) return 1;
  put_member_state(sig, vlanIfIndex, portIfIndex, learn, forward);
  return send_to_caller(&sig);
}

uint8_t halapi_fake_vlan_query_if(uint8_t perMember, uint8_t, uint32_t vlanIfIndex, uint32_t portIfIndex,
                                  uint32_t tag) {
  ose::SIGNAL* sig = fake_reply(HalVlanQueryIfReq::kNumber, HalVlanQueryIfReq::kSize, tag);
  if (!sig) return 1;
  const uint32_t t = ose::get_ticks() & 0xFFFF;
  fake_vlan_txFrames += t & 0xFF;
  fake_vlan_rxFrames += t >> 8;
  fake_vlan_rxDiscards += 7;
  put_query(sig, perMember, vlanIfIndex, portIfIndex);
  put_counter(sig, HalVlanQueryIfSig::kRxFrames, fake_vlan_rxFrames);
  put_counter(sig, HalVlanQueryIfSig::kTxFrames, fake_vlan_txFrames);
  put_counter(sig, HalVlanQueryIfSig::kRxDiscards, fake_vlan_rxDiscards);
  if (perMember == 0) {
    fake_vlan_mtuExceeded += 27;
    put_counter(sig, HalVlanQueryIfSig::kMtuExceeded, fake_vlan_mtuExceeded);
  }
  return send_to_caller(&sig);
}

}  // namespace hal
