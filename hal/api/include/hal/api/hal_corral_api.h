// The virtual-services requests of the HAL client (the CORRAL service of
// the agent): one function per request, none of which waits. Each reply
// (request + 1) reaches the caller's main loop; the statistics replies are
// matched there to the management request that asked.
//
// Every request carries version 0, flags 0, the client tag 1234 (the pool
// query: the pool's id) and the vSwitch `subscriber` at +28; records are
// copied whole. Results: 0 sent; 1 not sent: the agent `pid` is 0 while fake
// mode is off, a record or subnet array that the function reads is null, the
// request would not fit a buffer of the caller's pool, or no buffer can be
// had; the target-table writers give 5 for a null entry array. The arrays of
// the group add, the pool requests and the redundancy-group add are read
// for their `count` elements, unchecked.
//
// In fake mode (halapi.h: fake_out_hal_agent) the agent is not asked: the
// request comes back to the caller itself as its reply, status 0, the
// payload as sent; the group add and the queries are answered by their fake
// builders below.
#pragma once

#include <cstdint>

#include "hal/agent/hal_signals.h"
#include "ose/ose.h"

namespace hal {

// Whether fake mode is on.
bool halapi_corral_fake_out();

// 0x11a0: the vSwitch registers, asking the agent to watch it (+29 1);
// 0x11a2 deregisters it.
uint32_t halapi_corral_register(uint8_t subscriber, ose::PROCESS pid);
uint32_t halapi_corral_deregister(uint8_t subscriber, ose::PROCESS pid);

// 0x11a4: a virtual service, its redundancy group sent as 0 and its
// client-hash parameter as 0x40 whatever `vs` holds; the reply's +228 is
// its handle.
uint32_t halapi_corral_add_vs(uint8_t subscriber, const hal_virtual_service_s* vs, ose::PROCESS pid);
// 0x11a8, 0x11aa (force non-zero: at once; 0: quiesce), 0x11ac.
uint32_t halapi_corral_enable_vs(uint8_t subscriber, uint32_t vsId, ose::PROCESS pid);
uint32_t halapi_corral_disable_vs(uint8_t subscriber, uint32_t vsId, uint8_t force, ose::PROCESS pid);
uint32_t halapi_corral_delete_vs(uint8_t subscriber, uint32_t vsId, ose::PROCESS pid);
// 0x11a6: the service's counters (query type 0).
uint32_t halapi_corral_query_vs(uint8_t subscriber, uint32_t vsId, ose::PROCESS pid);

// 0x11ae: a service group of virtual service `vsId` with `count` real
// services, each record's redundancy group cleared; `last` is 1 when these
// are the group's last real services. The reply holds each record's handle.
uint32_t halapi_corral_add_sg(uint8_t subscriber, uint32_t sgId, uint32_t vsId, uint8_t byteA, uint8_t serviceType,
                              uint32_t count, const hal_real_service_s* records, ose::PROCESS pid, uint8_t last);
// 0x11b0.
uint32_t halapi_corral_delete_sg(uint8_t subscriber, uint32_t sgId, ose::PROCESS pid);

// 0x11d6, 0x11d8 (force as for the virtual service); `ignored` is not sent.
uint32_t halapi_corral_enable_rs(uint8_t subscriber, uint32_t rsId, uint32_t ignored, ose::PROCESS pid);
uint32_t halapi_corral_disable_rs(uint8_t subscriber, uint32_t rsId, uint32_t ignored, uint8_t force, ose::PROCESS pid);
// 0x11da: one real service (count 1).
uint32_t halapi_corral_delete_rs(uint8_t subscriber, uint32_t rsId, ose::PROCESS pid);
// 0x11b2: its counters (query type 0).
uint32_t halapi_corral_query_rs(uint8_t subscriber, uint32_t rsId, ose::PROCESS pid);

// 0x11b6: a target table of `count` entries of type `type` (the health
// checker's: 1 for a layer-4 group's server selection); 5 for null entries.
uint32_t halapi_write_rs_target_table(uint8_t subscriber, uint32_t tableId, uint8_t type, uint32_t count,
                                      const hal_RSInfo_s* entries, ose::PROCESS pid);
uint32_t halapi_write_tte_target_table(uint8_t subscriber, uint32_t tableId, uint8_t type, uint32_t count,
                                       const hal_TTEInfo_s* entries, ose::PROCESS pid);

// 0x11ca: a static NAT entry; 0x11cc, 0x11ce, 0x11d0 enable, disable and
// delete it; 0x11d2 its counters.
uint32_t halapi_corral_add_snat(uint8_t subscriber, uint32_t id, const hal_static_nat_s* entry, ose::PROCESS pid);
uint32_t halapi_corral_enable_snat(uint8_t subscriber, uint32_t id, ose::PROCESS pid);
uint32_t halapi_corral_disable_snat(uint8_t subscriber, uint32_t id, ose::PROCESS pid);
uint32_t halapi_corral_delete_snat(uint8_t subscriber, uint32_t id, ose::PROCESS pid);
uint32_t halapi_corral_query_snat(uint8_t subscriber, uint32_t id, ose::PROCESS pid);

// 0x11c0: a dynamic NAT entry (its redundancy group sent as 0) with `count`
// host subnets; 0x11c2, 0x11c4, 0x11c6 enable, disable and delete it;
// 0x11c8 its counters.
uint32_t halapi_corral_add_dnat(uint8_t subscriber, const hal_dynamic_nat_s* entry, uint32_t count,
                                const hal_dnat_subnet_s* subnets, ose::PROCESS pid);
uint32_t halapi_corral_enable_dnat(uint8_t subscriber, uint32_t id, ose::PROCESS pid);
uint32_t halapi_corral_disable_dnat(uint8_t subscriber, uint32_t id, ose::PROCESS pid);
uint32_t halapi_corral_delete_dnat(uint8_t subscriber, uint32_t id, ose::PROCESS pid);
uint32_t halapi_corral_query_dnat(uint8_t subscriber, uint32_t id, ose::PROCESS pid);

// 0x11dc, 0x11de: `count` ranges join or leave a proxy-IP pool (the add
// puts the count first, the delete the pool); 0x11e2 the pool's counters.
uint32_t halapi_corral_pip_add(uint8_t subscriber, uint32_t poolId, uint32_t count, const hal_pip_range_s* ranges,
                               ose::PROCESS pid);
uint32_t halapi_corral_pip_delete(uint8_t subscriber, uint32_t poolId, uint32_t count, const hal_pip_range_s* ranges,
                                  ose::PROCESS pid);
uint32_t halapi_corral_query_pip(uint8_t subscriber, uint32_t poolId, ose::PROCESS pid);

// 0x11e4: a redundancy group of `count` entries in `mode`; 0x11e6 removes it.
uint32_t halapi_corral_rg_add(uint8_t subscriber, uint32_t rgId, uint8_t mode, uint32_t count,
                              const hal_rg_entry_s* entries, ose::PROCESS pid);
uint32_t halapi_corral_rg_delete(uint8_t subscriber, uint32_t rgId, ose::PROCESS pid);

// --- The fake agent of fake mode: replies built in the caller's process and
// sent to it, status 0. Results as above.

// 0x11af: the group add as sent, every record's handle 0xBEEFDEAD.
uint32_t halapi_fake_corral_add_sg(uint8_t subscriber, uint32_t sgId, uint32_t vsId, uint8_t byteA, uint8_t serviceType,
                                   uint32_t count, const hal_real_service_s* records, uint8_t last);
// 0x11d5 of 52 + 132 n bytes: the continuation of a group add (the layout of
// 0x11d4: virtual service, group, count, last flag, records), every
// record's handle 0xBEEFDEAD.
uint32_t halapi_fake_corral_add_rs(uint8_t subscriber, uint32_t vsId, uint32_t sgId, uint32_t count,
                                   const hal_real_service_s* records, uint8_t last);

// The queries' replies: the id at +32 (and where the reply carries a copy of
// the record, in the record; the dynamic NAT entry's also at +40), query
// type 0, and counters that grow with
// each query: from the low 16 bits of the tick count, a = its low and b its
// high byte are added to the kind's sums of a and b and a^2 and b^2 to its
// sums of squares, sent as four 64-bit counters. The virtual service has
// 1234 and 5678 as its sessions, the real service 2468 and 1357, the static
// NAT entry 0xDEADBEEF in both words; the dynamic NAT entry's four session
// counters grow by 200, 150, 2 and 1 per query; the pool's reply, its id in
// the tag, carries no counters.
uint32_t halapi_fake_corral_query_vs(uint8_t subscriber, uint32_t vsId);
uint32_t halapi_fake_corral_query_rs(uint8_t subscriber, uint32_t rsId);
uint32_t halapi_fake_corral_query_snat(uint8_t subscriber, uint32_t id);
uint32_t halapi_fake_corral_query_dnat(uint8_t subscriber, uint32_t id);
uint32_t halapi_fake_corral_query_pip(uint8_t subscriber, uint32_t poolId);

// The handle the fake replies give every real service.
inline constexpr uint32_t HALAPI_FAKE_RS_HANDLE = 0xBEEFDEAD;

// Forgets the fake counters (halapi_reset_module_state).
void halapi_corral_reset_fake_counters();

}  // namespace hal
