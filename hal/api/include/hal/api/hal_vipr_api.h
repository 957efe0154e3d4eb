// The IP requests of the HAL client (halapi.h tells their common shape).
#pragma once

#include <cstdint>

#include "hal/agent/hal_signals.h"
#include "ose/ose.h"

namespace hal {

// 0x1154: the realm's forwarding context, for the IP layer's ifIndex, with
// its initial packet credit; the agent watches the caller (tag 1234).
uint32_t halapi_vipr_add_realm(uint8_t subscriber, uint32_t realm, uint32_t ipIfIndex, uint32_t credit,
                               ose::PROCESS pid);
// 0x1156 (tag 1234).
uint32_t halapi_vipr_rm_realm(uint32_t realm, ose::PROCESS pid);

// 0x1140: an IP interface over the lower layer's ifIndex (tag: the IP
// interface id).
uint32_t halapi_vipr_add_if(uint32_t realm, uint32_t ifIndex, uint32_t reserved, uint32_t mtu, uint8_t encapsulation,
                            uint32_t ipIfId, ose::PROCESS pid);
// 0x1142 (tag 1234).
uint32_t halapi_vipr_rm_if(uint32_t realm, uint32_t ifIndex, ose::PROCESS pid);

// 0x1144, 0x1146: one forwarding entry added (copied, its flag byte
// cleared) or removed (tag: the caller's). Wait. A null entry gives 1,
// nothing sent.
uint32_t halapi_vipr_add_fwd(uint32_t realm, const hal_vipr_fwd_entry_add_s* entry, ose::PROCESS pid, uint32_t tag,
                             ose::SIGSELECT abortSig, uint8_t* abortFlag);
uint32_t halapi_vipr_rm_fwd(uint32_t realm, const hal_vipr_fwd_entry_rm_s* entry, ose::PROCESS pid, uint32_t tag,
                            ose::SIGSELECT abortSig, uint8_t* abortFlag);

// 0x1148: a route lookup (tag 1234; any non-zero flag is sent as 1). With
// `reply` null it returns 0 once sent and the reply reaches the main loop;
// otherwise it waits, and on success stores the reply in *reply, which the
// caller reads (HalViprFwdQueryReq::kNextHop, kIfIndex) and frees.
uint32_t halapi_vipr_query_fwd(uint32_t realm, uint32_t address, uint16_t prefixLength, ose::SIGNAL** reply,
                               uint8_t flag, ose::PROCESS pid, ose::SIGSELECT abortSig, uint8_t* abortFlag);

// 0x114a, 0x114c: one ARP record (16 bytes) added, or one removal record (8
// bytes) removed, the caller's bytes copied (tag 1234). Wait. A null record
// gives 1, nothing sent.
uint32_t halapi_vipr_add_arp(uint32_t realm, const uint8_t* record, ose::PROCESS pid, ose::SIGSELECT abortSig,
                             uint8_t* abortFlag);
uint32_t halapi_vipr_rm_arp(uint32_t realm, const uint8_t* record, ose::PROCESS pid, ose::SIGSELECT abortSig,
                            uint8_t* abortFlag);

// 0x1150, 0x1152: the realm's and an interface's IP counters (tag: the
// caller's).
uint32_t halapi_vipr_get_ip_global_stats(uint32_t realm, uint8_t flag, uint32_t tag, ose::PROCESS pid);
uint32_t halapi_vipr_get_intf_stats(uint32_t ifIndex, uint8_t flag, uint32_t tag, ose::PROCESS pid);

// 0x1158: an interface's VRRP state for a VRID (non-zero active, 0 standby;
// tag 1234). Waits.
uint32_t halapi_vrid_update_state(uint32_t realm, uint32_t ifIndex, uint8_t vrid, uint8_t state, ose::PROCESS pid,
                                  ose::SIGSELECT abortSig, uint8_t* abortFlag);

// Hands the caller's packet signal to the agent unchanged (clearing
// *packet). With pid 0 it returns 1 and the caller still owns the packet.
uint32_t halapi_vipr_send_packet(ose::SIGNAL** packet, ose::PROCESS pid);

// 0x115d: IP packet credit of the realm returned to the agent (tag 1234);
// never answered.
uint32_t halapi_vipr_send_credit(uint32_t realm, uint32_t credit, ose::PROCESS pid);

}  // namespace hal
