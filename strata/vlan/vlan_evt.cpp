// The events of the VLAN module, its VLAN layers and their members.

#include "strata/vlan/vlan_evt.h"

namespace strata {
namespace {

using loadmod::evt_record;
using namespace layer_evt_args;

constexpr uint32_t id(uint32_t number) { return 0x2fu << 16 | number; }

}  // namespace

const loadmod::EventRecord vlan_evt_trace_msg = evt_record(id(0), 7, "%s", aText);
const loadmod::EventRecord vlan_evt_debug_msg = evt_record(id(1), 7, "%s", aText);
const loadmod::EventRecord vlan_evt_info_msg = evt_record(id(2), 6, "%s", aText);
const loadmod::EventRecord vlan_evt_bad_hal_add = evt_record(id(3), 4, "network processor failed to add VLAN");
const loadmod::EventRecord vlan_evt_bad_add_if =
    evt_record(id(5), 4, "rxd network processor add i/f response for invalid i/f 0x%0x", aNumber);
const loadmod::EventRecord vlan_evt_bad_port_tmo =
    evt_record(id(6), 4, "rxd STP port timeout for invalid i/f 0x%0x", aNumber);
const loadmod::EventRecord vlan_evt_bad_stats_resp =
    evt_record(id(7), 4, "rxd network processor statistics response on invalid i/f 0x%0x", aNumber);
const loadmod::EventRecord vlan_evt_bad_hal_add_if =
    evt_record(id(8), 4, "%s network processor failed to add interface", aName);
const loadmod::EventRecord vlan_evt_if_no_resource =
    evt_record(id(13), 4, "%s unable to replay interfaces- no resources", aName);
const loadmod::EventRecord vlan_evt_no_resource =
    evt_record(id(14), 4, "unable to replay configuration - no resources");
const loadmod::EventRecord vlan_evt_bad_rqst_id =
    evt_record(id(21), 4, "%s interface stack connect returned invalid request id 0x%0x", aNameNumber);
const loadmod::EventRecord vlan_evt_cairn_vlan_cfg_reg = evt_record(id(23), 7, "registering with CAIRN for Vlan Cfg");
const loadmod::EventRecord vlan_evt_cairn_vlan_status_reg =
    evt_record(id(24), 7, "registering with CAIRN for Vlan Status");
const loadmod::EventRecord vlan_evt_cairn_vlan_stats_reg =
    evt_record(id(25), 7, "registering with CAIRN for Vlan Statistics");
const loadmod::EventRecord vlan_evt_cairn_vlan_staticmacs_reg =
    evt_record(id(26), 7, "registering with CAIRN for Vlan Static Macs");
const loadmod::EventRecord vlan_evt_cairn_vlan_addrs_reg =
    evt_record(id(27), 7, "registering with CAIRN for Vlan Addrs");
const loadmod::EventRecord vlan_evt_cairn_vlan_ifadd_reg =
    evt_record(id(28), 7, "registering with CAIRN for Vlan IfAdd");
const loadmod::EventRecord vlan_evt_cairn_vlan_addrflush_reg =
    evt_record(id(29), 7, "registering with CAIRN for Vlan AddressFlush");
const loadmod::EventRecord vlan_evt_cairn_vlan_replay =
    evt_record(id(30), 7, "querying CAIRN for VLAN config entry 0x%0x", aNumber);
const loadmod::EventRecord vlan_evt_cairn_cfg_init_tbl =
    evt_record(id(31), 7, "CAIRN VLAN Config inited table 0x%0x", aNumber);
const loadmod::EventRecord vlan_evt_uninit_state_hal = evt_record(id(32), 7, "State Uninitialized: HAL not inited");
const loadmod::EventRecord vlan_evt_uninit_state_vlancfg =
    evt_record(id(33), 7, "State Uninitialized: vlanCfg not inited");
const loadmod::EventRecord vlan_evt_uninit_state_hal_incomplete =
    evt_record(id(34), 7, "State Uninitialized: hal vlan add incomplete");
const loadmod::EventRecord vlan_evt_hal_vlan_add_success = evt_record(id(35), 7, "HAL VLAN Add succeeded");
const loadmod::EventRecord vlan_evt_stats_hal_bad_resp = evt_record(id(36), 7, "VLAN stats bad response from HAL");
const loadmod::EventRecord vlan_evt_ifcfg_not_inited =
    evt_record(id(37), 7, "%s State Uninitialized: vlanIfCfg not inited", aName);
const loadmod::EventRecord vlan_evt_addif_incomplete =
    evt_record(id(38), 7, "%s State Uninitialized: hal vlan add if incomplete", aName);
const loadmod::EventRecord vlan_evt_cairn_ifstats_reg =
    evt_record(id(39), 7, "%s registering with CAIRN for Vlan IfStats", aName);
const loadmod::EventRecord vlan_evt_cairn_ifconfig_reg =
    evt_record(id(40), 7, "%s registering with CAIRN for Vlan IfConfig", aName);
const loadmod::EventRecord vlan_evt_cairn_ifstatus_reg =
    evt_record(id(41), 7, "%s registering with CAIRN for Vlan IfStatus", aName);
const loadmod::EventRecord vlan_evt_cairn_vlanif_replay =
    evt_record(id(42), 7, "%s querying CAIRN for VLAN Interface Config entry 0x%0x", aNameNumber);
const loadmod::EventRecord vlan_evt_cairn_ifcfg_init_tbl =
    evt_record(id(43), 7, "%s CAIRN VLAN ifConfig inited table 0x%0x", aNameNumber);
const loadmod::EventRecord vlan_evt_pkt_sending =
    evt_record(id(44), 7, "%s sending pkt out %s via HAL, eth payload len %d", aTwoNamesNumber);
const loadmod::EventRecord vlan_evt_pkt_sent = evt_record(id(45), 7, "%s sent pkt out %s via HAL", aTwoNames);
const loadmod::EventRecord vlan_evt_ifstats_bad_resp =
    evt_record(id(46), 7, "%s VLAN interface stats bad response from HAL", aName);
const loadmod::EventRecord vlan_evt_addif = evt_record(id(47), 7, "%s hal add i/f succeeded", aName);

namespace {

const loadmod::EventRecord* const kRecords[] = {
    &vlan_evt_trace_msg,
    &vlan_evt_debug_msg,
    &vlan_evt_info_msg,
    &vlan_evt_bad_hal_add,
    &vlan_evt_bad_add_if,
    &vlan_evt_bad_port_tmo,
    &vlan_evt_bad_stats_resp,
    &vlan_evt_bad_hal_add_if,
    &vlan_evt_if_no_resource,
    &vlan_evt_no_resource,
    &vlan_evt_bad_rqst_id,
    &vlan_evt_cairn_vlan_cfg_reg,
    &vlan_evt_cairn_vlan_status_reg,
    &vlan_evt_cairn_vlan_stats_reg,
    &vlan_evt_cairn_vlan_staticmacs_reg,
    &vlan_evt_cairn_vlan_addrs_reg,
    &vlan_evt_cairn_vlan_ifadd_reg,
    &vlan_evt_cairn_vlan_addrflush_reg,
    &vlan_evt_cairn_vlan_replay,
    &vlan_evt_cairn_cfg_init_tbl,
    &vlan_evt_uninit_state_hal,
    &vlan_evt_uninit_state_vlancfg,
    &vlan_evt_uninit_state_hal_incomplete,
    &vlan_evt_hal_vlan_add_success,
    &vlan_evt_stats_hal_bad_resp,
    &vlan_evt_ifcfg_not_inited,
    &vlan_evt_addif_incomplete,
    &vlan_evt_cairn_ifstats_reg,
    &vlan_evt_cairn_ifconfig_reg,
    &vlan_evt_cairn_ifstatus_reg,
    &vlan_evt_cairn_vlanif_replay,
    &vlan_evt_cairn_ifcfg_init_tbl,
    &vlan_evt_pkt_sending,
    &vlan_evt_pkt_sent,
    &vlan_evt_ifstats_bad_resp,
    &vlan_evt_addif,
    nullptr,
};
const loadmod::EventTable kEventTable(kRecords);

}  // namespace

const LayerTextEvents kVlanTextEvents{&vlan_evt_info_msg, &vlan_evt_debug_msg, &vlan_evt_trace_msg};

}  // namespace strata
