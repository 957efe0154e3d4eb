// The events of the IP layer.

#include "strata/vipr/vipr_evt.h"

namespace strata {
namespace {

using loadmod::evt_record;
using namespace layer_evt_args;

constexpr uint32_t id(uint32_t number) { return 0x2eu << 16 | number; }

// The argument areas by the conversions of the format, in order: S a name
// or text (32 bytes), N a 32-bit number; the numbers lie after the names.
constexpr loadmod::EventArg aN[] = {number(0, 0)};
constexpr loadmod::EventArg aS[] = {name(0)};
constexpr loadmod::EventArg aSN[] = {name(0), number(0)};
constexpr loadmod::EventArg aSS[] = {name(0), name(1)};
constexpr loadmod::EventArg aNNN[] = {number(0, 0), number(1, 0), number(2, 0)};
constexpr loadmod::EventArg aSNN[] = {name(0), number(0), number(1)};
constexpr loadmod::EventArg aSSS[] = {name(0), name(1), name(2)};
constexpr loadmod::EventArg aNNNN[] = {number(0, 0), number(1, 0), number(2, 0), number(3, 0)};
constexpr loadmod::EventArg aSNNN[] = {name(0), number(0), number(1), number(2)};
constexpr loadmod::EventArg aSSSN[] = {name(0), name(1), name(2), number(0, 3)};
constexpr loadmod::EventArg aNNNNN[] = {number(0, 0), number(1, 0), number(2, 0), number(3, 0), number(4, 0)};
constexpr loadmod::EventArg aSNNNN[] = {name(0), number(0), number(1), number(2), number(3)};
constexpr loadmod::EventArg aNNNNNN[] = {number(0, 0), number(1, 0), number(2, 0),
                                         number(3, 0), number(4, 0), number(5, 0)};
constexpr loadmod::EventArg aNNNNNS[] = {number(0), number(1), number(2), number(3), number(4), name(0)};
constexpr loadmod::EventArg aSNNNNN[] = {name(0), number(0), number(1), number(2), number(3), number(4)};
constexpr loadmod::EventArg aSNNNNS[] = {name(0), number(0, 2), number(1, 2), number(2, 2), number(3, 2), name(1)};
constexpr loadmod::EventArg aSNNNNNN[] = {name(0), number(0), number(1), number(2), number(3), number(4), number(5)};
constexpr loadmod::EventArg aSNNNNNS[] = {name(0),      number(0, 2), number(1, 2), number(2, 2),
                                          number(3, 2), number(4, 2), name(1)};
constexpr loadmod::EventArg aSNNNNSNN[] = {name(0),      number(0, 2), number(1, 2), number(2, 2),
                                           number(3, 2), name(1),      number(4, 2), number(5, 2)};
constexpr loadmod::EventArg aSNNNNNNNN[] = {name(0),   number(0), number(1), number(2), number(3),
                                            number(4), number(5), number(6), number(7)};
constexpr loadmod::EventArg aSNNNNSNSN[] = {name(0), number(0, 3), number(1, 3), number(2, 3), number(3, 3),
                                            name(1), number(4, 3), name(2),      number(5, 3)};
constexpr loadmod::EventArg aNNNNNNNNNS[] = {number(0), number(1), number(2), number(3), number(4),
                                             number(5), number(6), number(7), number(8), name(0)};
constexpr loadmod::EventArg aSNNNNNNNNN[] = {name(0),   number(0), number(1), number(2), number(3),
                                             number(4), number(5), number(6), number(7), number(8)};
constexpr loadmod::EventArg aSNNNNNNNNNNS[] = {name(0),      number(0, 2), number(1, 2), number(2, 2),
                                               number(3, 2), number(4, 2), number(5, 2), number(6, 2),
                                               number(7, 2), number(8, 2), number(9, 2), name(1)};
// Four octets, the application's name (100 bytes), its process id and, for
// a failed delete, the result.
constexpr uint32_t kOctetsEnd = kBase + 16;
constexpr loadmod::EventArg aAppArp[] = {
    loadmod::evt_arg(loadmod::EVT_KIND_INT, kBase, 4),
    loadmod::evt_arg(loadmod::EVT_KIND_INT, kBase + 4, 4),
    loadmod::evt_arg(loadmod::EVT_KIND_INT, kBase + 8, 4),
    loadmod::evt_arg(loadmod::EVT_KIND_INT, kBase + 12, 4),
    loadmod::evt_arg(loadmod::EVT_KIND_STRING, kOctetsEnd, 100),
    loadmod::evt_arg(loadmod::EVT_KIND_INT, kOctetsEnd + 100, 4),
};
constexpr loadmod::EventArg aAppArpResult[] = {
    aAppArp[0],
    aAppArp[1],
    aAppArp[2],
    aAppArp[3],
    aAppArp[4],
    aAppArp[5],
    loadmod::evt_arg(loadmod::EVT_KIND_INT, kOctetsEnd + 104, 4),
};

}  // namespace

const loadmod::EventRecord vipr_evt_trace_msg = evt_record(id(0x00), 7, "%s", aText);
const loadmod::EventRecord vipr_evt_debug_msg = evt_record(id(0x01), 7, "%s", aText);
const loadmod::EventRecord vipr_evt_info_msg = evt_record(id(0x02), 6, "%s", aText);
const loadmod::EventRecord vipr_evt_bad_add_realm =
    evt_record(id(0x03), 4, "%s network processor api failed to add vRouter", aS);
const loadmod::EventRecord vipr_evt_bad_halapi_init =
    evt_record(id(0x04), 4, "%s network processor api failed initialization", aS);
const loadmod::EventRecord vipr_evt_bad_route =
    evt_record(id(0x06), 4, "dropping pkt to %d.%d.%d.%d - route entry has invalid interface", aNNNN);
const loadmod::EventRecord vipr_evt_bad_lcm =
    evt_record(id(0x07), 4, "%s dropping IP LCM 0x%x to invalid i/f 0x%0x from i/f 0x%0x", aSNNN);
const loadmod::EventRecord vipr_evt_unknown_lcm =
    evt_record(id(0x08), 4, "%s dropping unknown IP LCM 0x%x to i/f 0x%0x from i/f 0x%0x", aSNNN);
const loadmod::EventRecord vipr_evt_bad_protoreg_lcm =
    evt_record(id(0x09), 4, "%s dropping protocol registration msg to invalid i/f 0x%0x from i/f 0x%0x", aSNN);
const loadmod::EventRecord vipr_evt_bad_setpolrts_lcm =
    evt_record(id(0x0a), 4, "%s dropping set-policy-rts msg to invalid i/f 0x%0x from i/f 0x%0x", aSNN);
const loadmod::EventRecord vipr_evt_bad_rmpolrts_lcm =
    evt_record(id(0x0b), 4, "%s dropping rm-policy-rts msg to invalid i/f 0x%0x from i/f 0x%0x", aSNN);
const loadmod::EventRecord vipr_evt_bad_change_polrts_lcm =
    evt_record(id(0x0c), 4, "%s dropping change-policy-rts msg to invalid i/f 0x%0x from i/f 0x%0x", aSNN);
const loadmod::EventRecord vipr_evt_bad_arptimeout_lcm =
    evt_record(id(0x0d), 4, "%s dropping arp-timeout msg to invalid i/f 0x%0x", aSN);
const loadmod::EventRecord vipr_evt_bad_hal_ipstats =
    evt_record(id(0x0e), 4, "%s failed to aggregate network processor IP stats", aS);
const loadmod::EventRecord vipr_evt_bad_acl_activate = evt_record(id(0x0f), 4, "%s failed to activate %s ACL %s", aSSS);
const loadmod::EventRecord vipr_evt_bad_acl_deactivate =
    evt_record(id(0x10), 4, "%s error deactivating %s ACL %s rule %d", aSSSN);
const loadmod::EventRecord vipr_evt_arp_not_local =
    evt_record(id(0x11), 4, "%s ARP error %d.%d.%d.%d not local", aSNNNN);
const loadmod::EventRecord vipr_evt_arp_rqst_failed =
    evt_record(id(0x12), 4, "%s ARP failed to send ARP request for %d.%d.%d.%d", aSNNNN);
const loadmod::EventRecord vipr_evt_arp_bad_timer_alloc =
    evt_record(id(0x13), 4, "%s ARP entry %d.%d.%d.%d failed to alloc timer", aSNNNN);
const loadmod::EventRecord vipr_evt_mac_addr_conflict =
    evt_record(id(0x14), 4,
               "%s saw MAC address %02x.%02x.%02x.%02x.%02x.%02x from %d.%d.%d.%d which conflicts with our local MAC "
               "address on %s",
               aSNNNNNNNNNNS);
const loadmod::EventRecord vipr_evt_ip_addr_conflict =
    evt_record(id(0x15), 4, "%s saw IP address %d.%d.%d.%d which conflicts with our IP address on %s", aSNNNNS);
const loadmod::EventRecord vipr_evt_arp_bad_reply =
    evt_record(id(0x16), 4, "%s ARP cache couldn't send ARP reply to %d.%d.%d.%d", aSNNNN);
const loadmod::EventRecord vipr_evt_rcvd_mac_addr_conflict =
    evt_record(id(0x17), 4,
               "%s received ARP reply with MAC address %02x.%02x.%02x.%02x.%02x.%02x from %d.%d.%d.%d which conflicts "
               "with MAC address on %s",
               aSNNNNNNNNNNS);
const loadmod::EventRecord vipr_evt_bad_icmp =
    evt_record(id(0x18), 4, "dropping bad ICMP message type %d from %d.%d.%d.%d.  %s.", aNNNNNS);
const loadmod::EventRecord vipr_evt_bad_icmp_echo_reply =
    evt_record(id(0x19), 4, "ICMP echo reply failed - IP unable to send to %d.%d.%d.%d", aNNNN);
const loadmod::EventRecord vipr_evt_bad_icmp_addr_mask_reply =
    evt_record(id(0x1a), 4, "ICMP address mask reply failed - IP unable to send to %d.%d.%d.%d", aNNNN);
const loadmod::EventRecord vipr_evt_bad_icmp_echo_send =
    evt_record(id(0x1b), 4, "ICMP failed to send %d byte echo request to %d.%d.%d.%d", aNNNNN);
const loadmod::EventRecord vipr_evt_bad_icmp_alloc =
    evt_record(id(0x1c), 4, "failed to send ICMP error to %d.%d.%d.%d - unable to alloc PDU", aNNNN);
const loadmod::EventRecord vipr_evt_bad_icmp_error =
    evt_record(id(0x1d), 4, "failed to send ICMP error type %d code %d to %d.%d.%d.%d", aNNNNNN);
const loadmod::EventRecord vipr_evt_bad_add_if =
    evt_record(id(0x1e), 4, "%s network processor api failed to add interface 0x%x", aSN);
const loadmod::EventRecord vipr_evt_bad_add_if_debug =
    evt_record(id(0x1f), 7, "%s network processor api failed to add interface 0x%x", aSN);
const loadmod::EventRecord vipr_evt_bad_rm_if =
    evt_record(id(0x20), 4, "%s network processor api failed to remove interface 0x%x", aSN);
const loadmod::EventRecord vipr_evt_bad_setpolrts_msg =
    evt_record(id(0x21), 4, "%s dropping set-policy-rts msg from invalid i/f 0x%0x", aSN);
const loadmod::EventRecord vipr_evt_bad_rmpolrts_msg =
    evt_record(id(0x22), 4, "%s dropping remove-policy-rts msg from invalid i/f 0x%0x", aSN);
const loadmod::EventRecord vipr_evt_bad_change_polrts_msg =
    evt_record(id(0x23), 4, "%s dropping change-policy-rts msg from invalid i/f 0x%0x", aSN);
const loadmod::EventRecord vipr_evt_chgpolicy_id_not_present =
    evt_record(id(0x24), 4, "%s Change Policy with id 0x%08x:%08x not present", aSNN);
const loadmod::EventRecord vipr_evt_rmpolicy_id_not_present =
    evt_record(id(0x25), 4, "%s Remove Policy with id 0x%08x:%08x not present", aSNN);
const loadmod::EventRecord vipr_evt_bad_auto_policy =
    evt_record(id(0x26), 4, "%s failed to install auto policy %s", aSS);
const loadmod::EventRecord vipr_evt_bad_policy_rt_add =
    evt_record(id(0x27), 4, "%s failed to add network processor policy route %d", aSN);
const loadmod::EventRecord vipr_evt_bad_policy_rt_rm =
    evt_record(id(0x28), 4, "%s failed to remove network processor policy route %d", aSN);
const loadmod::EventRecord vipr_evt_bad_hal_fwd_entry_add =
    evt_record(id(0x29), 4, "failed to add network processor %s fwd entry %d.%d.%d.%d/%d rc %d", aSNNNNNN);
const loadmod::EventRecord vipr_evt_bad_hal_fwd_entry_rm =
    evt_record(id(0x2a), 4, "failed to remove network processor fwd entry %d.%d.%d.%d/%d rc %d", aNNNNNN);
const loadmod::EventRecord vipr_evt_acl_rule_hal_add_fail =
    evt_record(id(0x2e), 4, "%s failed to add %s ACL rule %s.%d to NP", aSSSN);
const loadmod::EventRecord vipr_evt_acl_rule_hal_rm_fail =
    evt_record(id(0x2f), 4, "%s failed to remove %s ACL rule %s.%d from network processor", aSSSN);
const loadmod::EventRecord vipr_evt_ip_rule_hal_add_fail =
    evt_record(id(0x30), 4, "%s failed to add IP rule %d.%d.%d.%d priority %d to network processor", aSNNNNN);
const loadmod::EventRecord vipr_evt_ip_rule_hal_rm_fail =
    evt_record(id(0x31), 4, "%s failed to remove IP rule handle %d from network processor", aSN);
const loadmod::EventRecord vipr_evt_bad_rqst_id =
    evt_record(id(0x32), 4, "%s interface stack connect returned invalid request id 0x%0x", aSN);
const loadmod::EventRecord vipr_evt_acl_created = evt_record(id(0x33), 7, "ACL %s created", aS);
const loadmod::EventRecord vipr_evt_acl_deleted = evt_record(id(0x34), 7, "ACL %s deleted", aS);
const loadmod::EventRecord vipr_evt_acl_activated = evt_record(id(0x35), 7, "%s activated %s ACL %s", aSSS);
const loadmod::EventRecord vipr_evt_acl_deactivated = evt_record(id(0x36), 7, "%s deactivated %s ACL %s", aSSS);
const loadmod::EventRecord vipr_evt_acl_rule_hal_add =
    evt_record(id(0x37), 7, "%s network processor added %s ACL rule %s.%d", aSSSN);
const loadmod::EventRecord vipr_evt_acl_rule_hal_rm =
    evt_record(id(0x38), 7, "%s network processor removed %s ACL rule %s.%d", aSSSN);
const loadmod::EventRecord vipr_evt_acl_table_create = evt_record(id(0x39), 7, "%s ACL table created", aS);
const loadmod::EventRecord vipr_evt_acl_table_rm = evt_record(id(0x3a), 7, "%s ACL table deleted", aS);
const loadmod::EventRecord vipr_evt_arp_add_failed =
    evt_record(id(0x3b), 7, "%s failed to add network processor ARP entry %d.%d.%d.%d", aSNNNN);
const loadmod::EventRecord vipr_evt_arp_add =
    evt_record(id(0x3c), 7, "%s added network processor ARP entry %d.%d.%d.%d", aSNNNN);
const loadmod::EventRecord vipr_evt_arp_rm_failed =
    evt_record(id(0x3d), 7, "%s failed to remove network processor ARP entry %d.%d.%d.%d", aSNNNN);
const loadmod::EventRecord vipr_evt_arp_rm =
    evt_record(id(0x3e), 7, "%s removed network processor ARP entry %d.%d.%d.%d", aSNNNN);
const loadmod::EventRecord vipr_evt_arp_send_queued =
    evt_record(id(0x3f), 7, "%s ARP sending %d queued pkts to nexthop %d.%d.%d.%d", aSNNNNN);
const loadmod::EventRecord vipr_evt_arp_send_queued_failed = evt_record(
    id(0x40), 7, "%s ARP cache unable to send %d queued pkts to nexthop %d.%d.%d.%d - interface <%s>", aSNNNNNS);
const loadmod::EventRecord vipr_evt_arp_send_rqst =
    evt_record(id(0x41), 7, "%s sending ARP request for %d.%d.%d.%d", aSNNNN);
const loadmod::EventRecord vipr_evt_arp_timer =
    evt_record(id(0x42), 7, "%s ARP entry %d.%d.%d.%d timer %s: %d millisecs %d retries", aSNNNNSNN);
const loadmod::EventRecord vipr_evt_arp_timer_cancel =
    evt_record(id(0x43), 7, "%s ARP entry %d.%d.%d.%d timer cancelled", aSNNNN);
const loadmod::EventRecord vipr_evt_arp_timeout_delete =
    evt_record(id(0x44), 7, "%s ARP entry %d.%d.%d.%d timeout: deleting", aSNNNN);
const loadmod::EventRecord vipr_evt_arp_timeout_retry =
    evt_record(id(0x45), 7, "%s ARP entry %d.%d.%d.%d timeout: retrying request", aSNNNN);
const loadmod::EventRecord vipr_evt_arp_bad_pdu = evt_record(id(0x46), 7, "%s ARP cache ignoring bad PDU", aS);
const loadmod::EventRecord vipr_evt_arp_bad_oper =
    evt_record(id(0x47), 7, "%s received ARP pkt with unknown operation %d", aSN);
const loadmod::EventRecord vipr_evt_arp_learned_addr =
    evt_record(id(0x48), 7, "%s ARP learned HW addr for %d.%d.%d.%d", aSNNNN);
const loadmod::EventRecord vipr_evt_arp_rcv_rqst =
    evt_record(id(0x49), 7, "%s ARP received request from %d.%d.%d.%d. Sending reply", aSNNNN);
const loadmod::EventRecord vipr_evt_arp_rcv_rply =
    evt_record(id(0x4a), 7, "%s ARP received reply from %d.%d.%d.%d", aSNNNN);
const loadmod::EventRecord vipr_evt_arp_add_app_collision =
    evt_record(id(0x4b), 7,
               "%s application ARP add for %d.%d.%d.%d failed due to collision.  Process %s (0x%x) already owns it and "
               "Process %s (0x%x) wants ownership",
               aSNNNNSNSN);
const loadmod::EventRecord vipr_evt_bad_addnatrange_lcm =
    evt_record(id(0x4c), 4, "%s dropping add-nat-range msg to invalid i/f 0x%0x from i/f 0x%0x", aSNN);
const loadmod::EventRecord vipr_evt_empty_addnatrange_lcm = evt_record(id(0x4d), 4, "%s empty add-nat-range msg", aS);
const loadmod::EventRecord vipr_evt_addnatrange_id_already_present =
    evt_record(id(0x4e), 4, "%s add-nat-range msg with duplicate id %d", aSN);
const loadmod::EventRecord vipr_evt_addnatrange_start_greaterthan_end =
    evt_record(id(0x4f), 4, "%s add-nat-range msg with start address %d.%d.%d.%d greater than end address %d.%d.%d.%d",
               aSNNNNNNNN);
const loadmod::EventRecord vipr_evt_addnatrange_success =
    evt_record(id(0x50), 7, "%s successfully added NAT range id %d start %d.%d.%d.%d end %d.%d.%d.%d", aSNNNNNNNNN);
const loadmod::EventRecord vipr_evt_bad_rmnatrange_lcm =
    evt_record(id(0x51), 4, "%s dropping rm-nat-range msg to invalid i/f 0x%0x from i/f 0x%0x", aSNN);
const loadmod::EventRecord vipr_evt_empty_rmnatrange_lcm = evt_record(id(0x52), 4, "%s empty rm-nat-range msg", aS);
const loadmod::EventRecord vipr_evt_rmnatrange_id_not_present =
    evt_record(id(0x53), 4, "%s rm-nat-range msg id %d not present", aSN);
const loadmod::EventRecord vipr_evt_rmnatrange_success =
    evt_record(id(0x54), 7, "%s successfully removed NAT range id %d start %d.%d.%d.%d end %d.%d.%d.%d", aSNNNNNNNNN);
const loadmod::EventRecord vipr_evt_rt_active =
    evt_record(id(0x58), 6, "route to %d.%d.%d.%d/%d nexthop %d.%d.%d.%d active on %s", aNNNNNNNNNS);
const loadmod::EventRecord vipr_evt_rt_inactive =
    evt_record(id(0x59), 6, "route to %d.%d.%d.%d/%d nexthop %d.%d.%d.%d inactive on %s", aNNNNNNNNNS);
const loadmod::EventRecord vipr_evt_hal_fwd_entry_add =
    evt_record(id(0x5a), 7, "added network processor %s fwd entry %d.%d.%d.%d/%d nexthop %d.%d.%d.%d", aSNNNNNNNNN);
const loadmod::EventRecord vipr_evt_hal_fwd_entry_rm =
    evt_record(id(0x5b), 7, "removed network processor %s fwd entry %d.%d.%d.%d/%d", aSNNNNN);
const loadmod::EventRecord vipr_evt_hal_fwd_entry_add_filter = evt_record(
    id(0x5c), 7, "Forwarding disabled filtered add network processor %s fwd entry %d.%d.%d.%d/%d nexthop %d.%d.%d.%d",
    aSNNNNNNNNN);
const loadmod::EventRecord vipr_evt_hal_fwd_entry_rm_filter = evt_record(
    id(0x5d), 7, "Forwarding disabled: filtered remove network processor %s fwd entry %d.%d.%d.%d/%d", aSNNNNN);
const loadmod::EventRecord vipr_evt_rt_tbl = evt_record(id(0x5e), 7, "route table constructed");
const loadmod::EventRecord vipr_evt_hal_add_if = evt_record(id(0x5f), 7, "%s halapi add_if 0x%x success", aSN);
const loadmod::EventRecord vipr_evt_hal_rm_if = evt_record(id(0x60), 7, "%s halapi rm_if 0x%x success", aSN);
const loadmod::EventRecord vipr_evt_ipifcfg_uninit =
    evt_record(id(0x61), 7, "%s state uninitialized: ipIfCfg not inited", aS);
const loadmod::EventRecord vipr_evt_down_no_addr = evt_record(id(0x62), 7, "%s IfState Down: no IP address set", aS);
const loadmod::EventRecord vipr_evt_cairn_cfg_init_tbl =
    evt_record(id(0x63), 7, "%s CAIRN IpIf Config inited table 0x%0x", aSN);
const loadmod::EventRecord vipr_evt_cairn_cfg_replay =
    evt_record(id(0x64), 7, "%s querying CAIRN for IP If Config", aS);
const loadmod::EventRecord vipr_evt_arp_rqst_failed_if_down =
    evt_record(id(0x6d), 4, "%s ARP failed to send ARP request for %d.%d.%d.%d- interface not up", aSNNNN);
const loadmod::EventRecord vipr_evt_acl_rule_add = evt_record(id(0x70), 7, "%s added %s ACL rule %s.%d", aSSSN);
const loadmod::EventRecord vipr_evt_acl_rule_rm = evt_record(id(0x71), 7, "%s removed %s ACL rule %s.%d", aSSSN);
const loadmod::EventRecord vipr_evt_ip_rule_hal_rm_failed =
    evt_record(id(0x72), 4, "failed to remove IP rule handle %d from network processor", aN);
const loadmod::EventRecord vipr_evt_ip_redirect_traffic_update_failed =
    evt_record(id(0x73), 4, "failed to update IP redirect traffic address with %d.%d.%d.%d", aNNNN);
const loadmod::EventRecord vipr_evt_acl_start_download =
    evt_record(id(0x74), 7, "starting hal suspend of policy download");
const loadmod::EventRecord vipr_evt_acl_stop_download =
    evt_record(id(0x75), 7, "stopping hal suspend of policy download- hal policy table will now be updated");
const loadmod::EventRecord vipr_evt_if_resp_alloc_fail =
    evt_record(id(0x76), 4, "Unable to allocate interface response signal size %d", aN);
const loadmod::EventRecord vipr_evt_addr_resp_alloc_fail =
    evt_record(id(0x77), 4, "Unable to allocate address response signal size %d", aN);
const loadmod::EventRecord vipr_evt_download_rsp =
    evt_record(id(0x78), 7, "HAL has started policy download for downloadId %d", aN);
const loadmod::EventRecord vipr_evt_bad_download_rsp =
    evt_record(id(0x79), 4, "unable to suspend or resume HAL policy download");
const loadmod::EventRecord vipr_evt_bad_policy_get_stats = evt_record(id(0x7a), 4, "unable to query HAL policy stats");
const loadmod::EventRecord vipr_evt_bad_policy_get_stats_rsp =
    evt_record(id(0x7b), 4, "error in policy get stats response");
const loadmod::EventRecord vipr_evt_policy_download_done = evt_record(
    id(0x7c), 7, "policy query stats response indicates policy download completed successfully for id %d", aN);
const loadmod::EventRecord vipr_evt_policy_download_failed =
    evt_record(id(0x7d), 4, "policy query stats response indicates policy download completed failed for id %d", aN);
const loadmod::EventRecord vipr_evt_policy_query_stats_rsp =
    evt_record(id(0x7e), 7, "policy query stats response for id %d", aN);
const loadmod::EventRecord vipr_evt_acl_tmo =
    evt_record(id(0x7f), 7, "acl download timer expired- querying for policy stats");
const loadmod::EventRecord vipr_evt_app_arp_delete_failed = evt_record(
    id(0x80), 4, "application ARP delete failed.  IP address %d.%d.%d.%d from application %s (pid 0x%x) return code %d",
    aAppArpResult);
const loadmod::EventRecord vipr_evt_app_arp_add_failed = evt_record(
    id(0x81), 4, "application ARP add failed.  IP address %d.%d.%d.%d from application %s (pid 0x%x)", aAppArp);
const loadmod::EventRecord vipr_evt_no_loopback =
    evt_record(id(0x85), 4, "dropping IP message 0x%x to invalid loopback i/f 0x%0x from i/f 0x%0x", aNNN);
const loadmod::EventRecord vipr_evt_halregif_failed = evt_record(id(0x88), 4, "%s hal register failed", aS);

namespace {

const loadmod::EventRecord* const kRecords[] = {
    &vipr_evt_trace_msg,
    &vipr_evt_debug_msg,
    &vipr_evt_info_msg,
    &vipr_evt_bad_add_realm,
    &vipr_evt_bad_halapi_init,
    &vipr_evt_bad_route,
    &vipr_evt_bad_lcm,
    &vipr_evt_unknown_lcm,
    &vipr_evt_bad_protoreg_lcm,
    &vipr_evt_bad_setpolrts_lcm,
    &vipr_evt_bad_rmpolrts_lcm,
    &vipr_evt_bad_change_polrts_lcm,
    &vipr_evt_bad_arptimeout_lcm,
    &vipr_evt_bad_hal_ipstats,
    &vipr_evt_bad_acl_activate,
    &vipr_evt_bad_acl_deactivate,
    &vipr_evt_arp_not_local,
    &vipr_evt_arp_rqst_failed,
    &vipr_evt_arp_bad_timer_alloc,
    &vipr_evt_mac_addr_conflict,
    &vipr_evt_ip_addr_conflict,
    &vipr_evt_arp_bad_reply,
    &vipr_evt_rcvd_mac_addr_conflict,
    &vipr_evt_bad_icmp,
    &vipr_evt_bad_icmp_echo_reply,
    &vipr_evt_bad_icmp_addr_mask_reply,
    &vipr_evt_bad_icmp_echo_send,
    &vipr_evt_bad_icmp_alloc,
    &vipr_evt_bad_icmp_error,
    &vipr_evt_bad_add_if,
    &vipr_evt_bad_add_if_debug,
    &vipr_evt_bad_rm_if,
    &vipr_evt_bad_setpolrts_msg,
    &vipr_evt_bad_rmpolrts_msg,
    &vipr_evt_bad_change_polrts_msg,
    &vipr_evt_chgpolicy_id_not_present,
    &vipr_evt_rmpolicy_id_not_present,
    &vipr_evt_bad_auto_policy,
    &vipr_evt_bad_policy_rt_add,
    &vipr_evt_bad_policy_rt_rm,
    &vipr_evt_bad_hal_fwd_entry_add,
    &vipr_evt_bad_hal_fwd_entry_rm,
    &vipr_evt_acl_rule_hal_add_fail,
    &vipr_evt_acl_rule_hal_rm_fail,
    &vipr_evt_ip_rule_hal_add_fail,
    &vipr_evt_ip_rule_hal_rm_fail,
    &vipr_evt_bad_rqst_id,
    &vipr_evt_acl_created,
    &vipr_evt_acl_deleted,
    &vipr_evt_acl_activated,
    &vipr_evt_acl_deactivated,
    &vipr_evt_acl_rule_hal_add,
    &vipr_evt_acl_rule_hal_rm,
    &vipr_evt_acl_table_create,
    &vipr_evt_acl_table_rm,
    &vipr_evt_arp_add_failed,
    &vipr_evt_arp_add,
    &vipr_evt_arp_rm_failed,
    &vipr_evt_arp_rm,
    &vipr_evt_arp_send_queued,
    &vipr_evt_arp_send_queued_failed,
    &vipr_evt_arp_send_rqst,
    &vipr_evt_arp_timer,
    &vipr_evt_arp_timer_cancel,
    &vipr_evt_arp_timeout_delete,
    &vipr_evt_arp_timeout_retry,
    &vipr_evt_arp_bad_pdu,
    &vipr_evt_arp_bad_oper,
    &vipr_evt_arp_learned_addr,
    &vipr_evt_arp_rcv_rqst,
    &vipr_evt_arp_rcv_rply,
    &vipr_evt_arp_add_app_collision,
    &vipr_evt_bad_addnatrange_lcm,
    &vipr_evt_empty_addnatrange_lcm,
    &vipr_evt_addnatrange_id_already_present,
    &vipr_evt_addnatrange_start_greaterthan_end,
    &vipr_evt_addnatrange_success,
    &vipr_evt_bad_rmnatrange_lcm,
    &vipr_evt_empty_rmnatrange_lcm,
    &vipr_evt_rmnatrange_id_not_present,
    &vipr_evt_rmnatrange_success,
    &vipr_evt_rt_active,
    &vipr_evt_rt_inactive,
    &vipr_evt_hal_fwd_entry_add,
    &vipr_evt_hal_fwd_entry_rm,
    &vipr_evt_hal_fwd_entry_add_filter,
    &vipr_evt_hal_fwd_entry_rm_filter,
    &vipr_evt_rt_tbl,
    &vipr_evt_hal_add_if,
    &vipr_evt_hal_rm_if,
    &vipr_evt_ipifcfg_uninit,
    &vipr_evt_down_no_addr,
    &vipr_evt_cairn_cfg_init_tbl,
    &vipr_evt_cairn_cfg_replay,
    &vipr_evt_arp_rqst_failed_if_down,
    &vipr_evt_acl_rule_add,
    &vipr_evt_acl_rule_rm,
    &vipr_evt_ip_rule_hal_rm_failed,
    &vipr_evt_ip_redirect_traffic_update_failed,
    &vipr_evt_acl_start_download,
    &vipr_evt_acl_stop_download,
    &vipr_evt_if_resp_alloc_fail,
    &vipr_evt_addr_resp_alloc_fail,
    &vipr_evt_download_rsp,
    &vipr_evt_bad_download_rsp,
    &vipr_evt_bad_policy_get_stats,
    &vipr_evt_bad_policy_get_stats_rsp,
    &vipr_evt_policy_download_done,
    &vipr_evt_policy_download_failed,
    &vipr_evt_policy_query_stats_rsp,
    &vipr_evt_acl_tmo,
    &vipr_evt_app_arp_delete_failed,
    &vipr_evt_app_arp_add_failed,
    &vipr_evt_no_loopback,
    &vipr_evt_halregif_failed,
    nullptr,
};
const loadmod::EventTable kEventTable(kRecords);

}  // namespace

const LayerTextEvents kViprTextEvents{&vipr_evt_info_msg, &vipr_evt_debug_msg, &vipr_evt_trace_msg};

}  // namespace strata
