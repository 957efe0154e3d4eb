// The VLAN requests of the HAL client (halapi.h tells their common shape;
// tag: the VLAN ifIndex, or the caller's for the member counters). None
// waits.
//
// In fake mode every function returns the result of its fake counterpart
// instead, which needs no destination: it sends the calling process the
// reply (request + 1, status 0) with the fields the request would carry, and
// gives 1 only for want of a buffer. The fake member counters are invented,
// growing with every query.
#pragma once

#include <cstdint>

#include "ose/ose.h"

namespace hal {

// The fake member counters, module-wide, from 0.
extern uint32_t fake_vlan_txFrames, fake_vlan_rxFrames, fake_vlan_rxDiscards, fake_vlan_mtuExceeded;

// 0x1160: a VLAN of the subscriber and realm with its id, learning and
// bridge mode.
uint32_t halapi_vlan_add_req(uint8_t subscriber, uint32_t realm, uint32_t vlanIfIndex, uint32_t vlanId,
                             uint8_t learning, uint8_t bridgeMode, ose::PROCESS pid);
// 0x1162.
uint32_t halapi_vlan_rm_req(uint32_t vlanIfIndex, ose::PROCESS pid);
// 0x1164: a member port, mapped to the VLAN's downlink interface.
uint32_t halapi_vlan_add_if_req(uint32_t vlanIfIndex, uint32_t portIfIndex, uint32_t dnlinkIfIndex, uint8_t untagged,
                                uint8_t groupFilter, ose::PROCESS pid);
// 0x1166.
uint32_t halapi_vlan_rm_if_req(uint32_t vlanIfIndex, uint32_t portIfIndex, ose::PROCESS pid);
// 0x1168: a member's learn and forward bits.
uint32_t halapi_vlan_set_if_req(uint32_t vlanIfIndex, uint32_t portIfIndex, uint8_t learn, uint8_t forward,
                                ose::PROCESS pid);
// 0x116a: a member's counters (tag: the caller's).
uint32_t halapi_vlan_query_if(uint8_t perMember, uint8_t queryFlag, uint32_t vlanIfIndex, uint32_t portIfIndex,
                              uint32_t tag, ose::PROCESS pid);

// The fake counterparts: replies 0x1161 (bridge mode not set), 0x1163,
// 0x1165 (downlink ifIndex not set), 0x1167, 0x1169 and 0x116b (invented
// counters: the MTU-exceeded discards only with perMember 0; the query flag
// not copied). Bytes not set are 0.
uint8_t halapi_fake_vlan_add_req(uint8_t subscriber, uint32_t realm, uint32_t vlanIfIndex, uint32_t vlanId,
                                 uint8_t learning);
uint8_t halapi_fake_vlan_rm_req(uint32_t vlanIfIndex);
uint8_t halapi_fake_vlan_add_if_req(uint32_t vlanIfIndex, uint32_t portIfIndex, uint8_t untagged, uint8_t groupFilter);
uint8_t halapi_fake_vlan_rm_if_req(uint32_t vlanIfIndex, uint32_t portIfIndex);
uint8_t halapi_fake_vlan_set_if_req(uint32_t vlanIfIndex, uint32_t portIfIndex, uint8_t learn, uint8_t forward);
uint8_t halapi_fake_vlan_query_if(uint8_t perMember, uint8_t queryFlag, uint32_t vlanIfIndex, uint32_t portIfIndex,
                                  uint32_t tag);

}  // namespace hal
