// The layer-2 address requests of the HAL client (halapi.h tells their
// common shape; tag 1234, or the caller's for the queries).
#pragma once

#include <cstdint>

#include "hal/agent/hal_signals.h"
#include "ose/ose.h"

namespace hal {

// 0x12a0, 0x12a2, 0x12a8, 0x12aa: unicast and multicast entries added and
// removed, `count` entries copied from `entries` (a unicast add sets the
// static flag of every copy to 1; the caller's array stays unchanged). The
// realm is not sent. Wait for the reply. A count whose signal the caller's
// pool cannot hold, or entries null with a count, give 1 and send nothing.
uint32_t halapi_umac_add_req(uint32_t realm, uint16_t count, const hal_l2am_mac_entry_s* entries, ose::PROCESS pid,
                             ose::SIGSELECT abortSig, uint8_t* abortFlag);
uint32_t halapi_umac_remove_req(uint32_t realm, uint16_t count, const hal_l2am_mac_entry_s* entries, ose::PROCESS pid,
                                ose::SIGSELECT abortSig, uint8_t* abortFlag);
uint32_t halapi_mmac_add_req(uint32_t realm, uint16_t count, const hal_l2am_mac_entry_s* entries, ose::PROCESS pid,
                             ose::SIGSELECT abortSig, uint8_t* abortFlag);
uint32_t halapi_mmac_remove_req(uint32_t realm, uint16_t count, const hal_l2am_mac_entry_s* entries, ose::PROCESS pid,
                                ose::SIGSELECT abortSig, uint8_t* abortFlag);

// 0x12a4, 0x12ac: the first entry, the entry after `key`, or `key` itself
// (tag: the caller's); the realm is not sent. Never waits: the reply reaches
// the main loop with `context` unchanged. A null key gives 1, nothing sent.
uint32_t halapi_umac_query_req(uint32_t realm, uint8_t first, uint8_t next, const hal_l2am_mac_entry_s* key,
                               uint32_t tag, ose::PROCESS pid, uint32_t context);
uint32_t halapi_mmac_query_req(uint32_t realm, uint8_t first, uint8_t next, const hal_l2am_mac_entry_s* key,
                               uint32_t tag, ose::PROCESS pid, uint32_t context);

// 0x12a6: the learned entries of a VLAN on a port or LAG. Waits.
uint32_t halapi_umac_purge_req(uint32_t vlanId, uint32_t ifIndex, ose::PROCESS pid, ose::SIGSELECT abortSig,
                               uint8_t* abortFlag);

// 0x12ae, 0x12b0: the caller becomes, and stops being, the listener of the
// bridge's BPDUs; the realm is not sent. Wait.
uint32_t halapi_bridge_add_req(uint32_t realm, uint32_t bridgeIfIndex, ose::PROCESS pid, ose::SIGSELECT abortSig,
                               uint8_t* abortFlag);
uint32_t halapi_bridge_remove_req(uint32_t realm, uint32_t bridgeIfIndex, ose::PROCESS pid, ose::SIGSELECT abortSig,
                                  uint8_t* abortFlag);

// 0x12bd: layer-2 packet credit returned to the agent; never answered.
uint32_t halapi_l2am_send_credit(uint32_t credit, ose::PROCESS pid);

}  // namespace hal
