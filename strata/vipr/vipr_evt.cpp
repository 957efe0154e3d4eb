// The events of the IP layer.

#include "strata/vipr/vipr_evt.h"

namespace strata {
namespace {

using loadmod::evt_record;
using namespace layer_evt_args;

constexpr uint32_t id(uint32_t number) { return 0x2eu << 16 | number; }

}  // namespace

const loadmod::EventRecord vipr_evt_trace_msg = evt_record(id(0x00), 7, "%s", aText);
const loadmod::EventRecord vipr_evt_debug_msg = evt_record(id(0x01), 7, "%s", aText);
const loadmod::EventRecord vipr_evt_info_msg = evt_record(id(0x02), 6, "%s", aText);
const loadmod::EventRecord vipr_evt_bad_add_realm =
    evt_record(id(0x03), 4, "%s network processor api failed to add vRouter", aName);
const loadmod::EventRecord vipr_evt_bad_lcm =
    evt_record(id(0x07), 4, "%s dropping IP LCM 0x%x to invalid i/f 0x%0x from i/f 0x%0x", aNameThree);
const loadmod::EventRecord vipr_evt_unknown_lcm =
    evt_record(id(0x08), 4, "%s dropping unknown IP LCM 0x%x to i/f 0x%0x from i/f 0x%0x", aNameThree);
const loadmod::EventRecord vipr_evt_bad_protoreg_lcm =
    evt_record(id(0x09), 4, "%s dropping protocol registration msg to invalid i/f 0x%0x from i/f 0x%0x", aNameTwo);
const loadmod::EventRecord vipr_evt_bad_setpolrts_lcm =
    evt_record(id(0x0a), 4, "%s dropping set-policy-rts msg to invalid i/f 0x%0x from i/f 0x%0x", aNameTwo);
const loadmod::EventRecord vipr_evt_bad_rmpolrts_lcm =
    evt_record(id(0x0b), 4, "%s dropping rm-policy-rts msg to invalid i/f 0x%0x from i/f 0x%0x", aNameTwo);
const loadmod::EventRecord vipr_evt_bad_change_polrts_lcm =
    evt_record(id(0x0c), 4, "%s dropping change-policy-rts msg to invalid i/f 0x%0x from i/f 0x%0x", aNameTwo);
const loadmod::EventRecord vipr_evt_bad_arptimeout_lcm =
    evt_record(id(0x0d), 4, "%s dropping arp-timeout msg to invalid i/f 0x%0x", aNameNumber);
const loadmod::EventRecord vipr_evt_bad_add_if =
    evt_record(id(0x1e), 4, "%s network processor api failed to add interface 0x%x", aNameNumber);
const loadmod::EventRecord vipr_evt_bad_add_if_debug =
    evt_record(id(0x1f), 7, "%s network processor api failed to add interface 0x%x", aNameNumber);
const loadmod::EventRecord vipr_evt_bad_rm_if =
    evt_record(id(0x20), 4, "%s network processor api failed to remove interface 0x%x", aNameNumber);
const loadmod::EventRecord vipr_evt_bad_setpolrts_msg =
    evt_record(id(0x21), 4, "%s dropping set-policy-rts msg from invalid i/f 0x%0x", aNameNumber);
const loadmod::EventRecord vipr_evt_bad_rmpolrts_msg =
    evt_record(id(0x22), 4, "%s dropping remove-policy-rts msg from invalid i/f 0x%0x", aNameNumber);
const loadmod::EventRecord vipr_evt_bad_change_polrts_msg =
    evt_record(id(0x23), 4, "%s dropping change-policy-rts msg from invalid i/f 0x%0x", aNameNumber);
const loadmod::EventRecord vipr_evt_chgpolicy_id_not_present =
    evt_record(id(0x24), 4, "%s Change Policy with id 0x%08x:%08x not present", aNameTwo);
const loadmod::EventRecord vipr_evt_rmpolicy_id_not_present =
    evt_record(id(0x25), 4, "%s Remove Policy with id 0x%08x:%08x not present", aNameTwo);
const loadmod::EventRecord vipr_evt_ip_rule_hal_add_fail =
    evt_record(id(0x30), 4, "%s failed to add IP rule %d.%d.%d.%d priority %d to network processor", aNameFive);
const loadmod::EventRecord vipr_evt_ip_rule_hal_rm_fail =
    evt_record(id(0x31), 4, "%s failed to remove IP rule handle %d from network processor", aNameNumber);
const loadmod::EventRecord vipr_evt_bad_rqst_id =
    evt_record(id(0x32), 4, "%s interface stack connect returned invalid request id 0x%0x", aNameNumber);
const loadmod::EventRecord vipr_evt_bad_addnatrange_lcm =
    evt_record(id(0x4c), 4, "%s dropping add-nat-range msg to invalid i/f 0x%0x from i/f 0x%0x", aNameTwo);
const loadmod::EventRecord vipr_evt_bad_rmnatrange_lcm =
    evt_record(id(0x51), 4, "%s dropping rm-nat-range msg to invalid i/f 0x%0x from i/f 0x%0x", aNameTwo);
const loadmod::EventRecord vipr_evt_hal_add_if = evt_record(id(0x5f), 7, "%s halapi add_if 0x%x success", aNameNumber);
const loadmod::EventRecord vipr_evt_hal_rm_if = evt_record(id(0x60), 7, "%s halapi rm_if 0x%x success", aNameNumber);
const loadmod::EventRecord vipr_evt_ipifcfg_uninit =
    evt_record(id(0x61), 7, "%s state uninitialized: ipIfCfg not inited", aName);
const loadmod::EventRecord vipr_evt_down_no_addr = evt_record(id(0x62), 7, "%s IfState Down: no IP address set", aName);
const loadmod::EventRecord vipr_evt_cairn_cfg_init_tbl =
    evt_record(id(0x63), 7, "%s CAIRN IpIf Config inited table 0x%0x", aNameNumber);
const loadmod::EventRecord vipr_evt_cairn_cfg_replay =
    evt_record(id(0x64), 7, "%s querying CAIRN for IP If Config", aName);
const loadmod::EventRecord vipr_evt_no_loopback =
    evt_record(id(0x85), 4, "dropping IP message 0x%x to invalid loopback i/f 0x%0x from i/f 0x%0x", aThree);
const loadmod::EventRecord vipr_evt_halregif_failed = evt_record(id(0x88), 4, "%s hal register failed", aName);

namespace {

const loadmod::EventRecord* const kRecords[] = {
    &vipr_evt_trace_msg,
    &vipr_evt_debug_msg,
    &vipr_evt_info_msg,
    &vipr_evt_bad_add_realm,
    &vipr_evt_bad_lcm,
    &vipr_evt_unknown_lcm,
    &vipr_evt_bad_protoreg_lcm,
    &vipr_evt_bad_setpolrts_lcm,
    &vipr_evt_bad_rmpolrts_lcm,
    &vipr_evt_bad_change_polrts_lcm,
    &vipr_evt_bad_arptimeout_lcm,
    &vipr_evt_bad_add_if,
    &vipr_evt_bad_add_if_debug,
    &vipr_evt_bad_rm_if,
    &vipr_evt_bad_setpolrts_msg,
    &vipr_evt_bad_rmpolrts_msg,
    &vipr_evt_bad_change_polrts_msg,
    &vipr_evt_chgpolicy_id_not_present,
    &vipr_evt_rmpolicy_id_not_present,
    &vipr_evt_ip_rule_hal_add_fail,
    &vipr_evt_ip_rule_hal_rm_fail,
    &vipr_evt_bad_rqst_id,
    &vipr_evt_bad_addnatrange_lcm,
    &vipr_evt_bad_rmnatrange_lcm,
    &vipr_evt_hal_add_if,
    &vipr_evt_hal_rm_if,
    &vipr_evt_ipifcfg_uninit,
    &vipr_evt_down_no_addr,
    &vipr_evt_cairn_cfg_init_tbl,
    &vipr_evt_cairn_cfg_replay,
    &vipr_evt_no_loopback,
    &vipr_evt_halregif_failed,
    nullptr,
};
const loadmod::EventTable kEventTable(kRecords);

}  // namespace

const LayerTextEvents kViprTextEvents{&vipr_evt_info_msg, &vipr_evt_debug_msg, &vipr_evt_trace_msg};

}  // namespace strata
