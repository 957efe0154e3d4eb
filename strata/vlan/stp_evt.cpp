// The events of the VLANs' spanning tree.

#include "strata/vlan/stp_evt.h"

#include <array>

#include "strata/layer/layer_evt.h"

namespace strata {
namespace {

using loadmod::EventArg;
using loadmod::EventRecord;

constexpr uint32_t kBase = loadmod::EVT_HEADER_BYTES;

// The argument areas of a kinds text: 's' a name, 'd' a 32-bit number, one
// after the other.
template <size_t N>
constexpr std::array<EventArg, N> layout(const char (&kinds)[N + 1]) {
  std::array<EventArg, N> args{};
  uint32_t off = kBase;
  for (size_t i = 0; i < N; ++i) {
    const bool name = kinds[i] == 's';
    args[i] =
        loadmod::evt_arg(name ? loadmod::EVT_KIND_STRING : loadmod::EVT_KIND_INT, off, name ? kLayerEvtNameBytes : 4);
    off += args[i].size;
  }
  return args;
}

template <size_t N>
constexpr EventRecord record(uint32_t number, uint32_t level, const char* format, const std::array<EventArg, N>& args) {
  const uint32_t end = N ? (args[N - 1].word & loadmod::EVT_ARG_OFFSET_MASK) + args[N - 1].size : kBase;
  return {0x2fu << 16 | number, (end + 3) & ~3u, 0, level, format, uint32_t(N), N ? args.data() : nullptr};
}

constexpr std::array<EventArg, 0> kNone{};
constexpr auto kS = layout<1>("s");
constexpr auto kD = layout<1>("d");
constexpr auto kSS = layout<2>("ss");
constexpr auto kSD = layout<2>("sd");
constexpr auto kSDD = layout<3>("sdd");
constexpr auto kSSD = layout<3>("ssd");
constexpr auto kSSS = layout<3>("sss");
constexpr auto kSSSD = layout<4>("sssd");
constexpr auto kSDS = layout<3>("sds");
constexpr auto kDS = layout<2>("ds");
constexpr auto kDDS = layout<3>("dds");
constexpr auto kDSDS = layout<4>("dsds");
constexpr auto kSDDDD = layout<5>("sdddd");
constexpr auto k8D = layout<8>("dddddddd");
constexpr auto kS8D = layout<9>("sdddddddd");
constexpr auto kS16D = layout<17>("sdddddddddddddddd");

#define ID8 "%02x:%02x:%02x:%02x:%02x:%02x:%02x:%02x"

}  // namespace

const EventRecord vlan_evt_stp_if_timer_start = record(9, 7, "%s STP %s timer %s: %d secs", kSSSD);
const EventRecord vlan_evt_stp_timer_start = record(10, 7, "STP %s timer %s: %d secs", kSSD);
const EventRecord vlan_evt_stp_if_timer_stop = record(11, 7, "%s STP %s timer STOP", kSS);
const EventRecord vlan_evt_stp_timer_stop = record(12, 7, "STP %s timer STOP", kS);
const EventRecord vlan_evt_stp_no_resource = record(15, 4, "STP unable to replay configuration - no resources", kNone);
const EventRecord vlan_evt_stp_if_no_resource =
    record(16, 4, "%s STP unable to replay interface configuration - no resources", kS);
const EventRecord vlan_evt_stp_timer_no_resource = record(17, 4, "STP unable to start timer %s - no resources", kS);
const EventRecord vlan_evt_stp_if_timer_no_resource =
    record(18, 4, "%s STP unable to start timer %s - no resources", kSS);
const EventRecord vlan_evt_stp_cbpdu_no_send = record(19, 4, "%s STP unable to send configuration BPDU", kS);
const EventRecord vlan_evt_stp_tbpdu_no_send = record(20, 4, "STP unable to send topology change BPDU", kNone);
const EventRecord vlan_evt_cairn_stp_replay = record(48, 7, "querying CAIRN for STP config entry 0x%0x", kD);
const EventRecord vlan_evt_stp_enabled = record(49, 7, "STP enabled", kNone);
const EventRecord vlan_evt_stp_disabled = record(50, 7, "STP disabled", kNone);
const EventRecord vlan_evt_stp_fwd = record(51, 7, "STP selection for (%s) port %d (%s) makes it forwarding", kSDS);
const EventRecord vlan_evt_stp_port_block = record(52, 7, "STP port %d (%s) is going into blocking state", kDS);
const EventRecord vlan_evt_stp_update_bridgeid = record(53, 7, "STP updateBridgeId setting designated root " ID8, k8D);
const EventRecord vlan_evt_stp_root = record(54, 5, "STP making ourself the root", kNone);
const EventRecord vlan_evt_stp_new_root_port = record(55, 7, "STP root port changed from %d to %d (%s)", kDDS);
const EventRecord vlan_evt_stp_root_port_change = record(56, 7, "STP root port changed from %d (%s) to %d (%s)", kDSDS);
const EventRecord vlan_evt_stp_top_change = record(57, 7, "STP topology change has been detected", kNone);
const EventRecord vlan_evt_stp_bad_maxage = record(58, 7, "STP received illegal max age %x in config BPDU", kD);
const EventRecord vlan_evt_stp_bad_hello_time = record(59, 7, "STP received illegal hello time %x in config BPDU", kD);
const EventRecord vlan_evt_stp_bad_fwd_delay =
    record(60, 7, "STP received illegal forward delay %x in config BPDU", kD);
const EventRecord vlan_evt_stp_top_change_ack = record(61, 7, "STP topology change has been acknowledged", kNone);
const EventRecord vlan_evt_stp_hello_timer_expired = record(62, 7, "STP hello timer expired", kNone);
const EventRecord vlan_evt_stp_tcn_timer_expired = record(63, 7, "STP tcn timer expired", kNone);
const EventRecord vlan_evt_stp_tc_timer_expired = record(64, 7, "STP topology change timer expired", kNone);
const EventRecord vlan_evt_cairn_stp_port_replay =
    record(65, 7, "%s querying CAIRN for STP port config entry 0x%0x", kSD);
const EventRecord vlan_evt_stp_port_enabled = record(66, 7, "%s STP port enabled", kS);
const EventRecord vlan_evt_stp_port_disabled = record(67, 7, "%s STP port disabled", kS);
const EventRecord vlan_evt_stp_hold_timer_expired = record(68, 7, "%s STP hold timer expired", kS);
const EventRecord vlan_evt_stp_fwd_delay_timer_expired = record(69, 7, "%s STP forward delay timer expired", kS);
const EventRecord vlan_evt_stp_msg_age_timer_expired = record(70, 7, "%s STP message age timer expired", kS);
const EventRecord vlan_evt_stp_state_change = record(71, 7, "%s STP state changing from %s to %s", kSSS);
const EventRecord vlan_evt_stp_send_config_bpdu = record(72, 7, "%s STP sending configuration BPDU rootID " ID8, kS8D);
const EventRecord vlan_evt_stp_send_tcn_bpdu = record(73, 7, "%s STP sending tcn BPDU", kS);
const EventRecord vlan_evt_stp_rcv_config_bpdu_rootid =
    record(74, 7, "%s STP rcved config BPDU new rootID " ID8 " current designated root " ID8, kS16D);
const EventRecord vlan_evt_stp_rcv_config_bpdu_cost =
    record(75, 7, "%s STP rcved config BPDU new cost %d current designated cost %d", kSDD);
const EventRecord vlan_evt_stp_rcv_config_bpdu_bridgeid1 =
    record(76, 7, "%s STP rcved config BPDU new bridgeId " ID8 " current designated bridge " ID8, kS16D);
const EventRecord vlan_evt_stp_rcv_config_bpdu_bridgeid2 =
    record(77, 7, "%s STP rcved config BPDU new bridgeId " ID8 " current bridgeId " ID8, kS16D);
const EventRecord vlan_evt_stp_rcv_config_bpdu_port = record(
    78, 7, "%s STP rcved config BPDU new port priority %d port %d current port priority %d current designated port %d",
    kSDDDD);
const EventRecord vlan_evt_stp_better_bpdu = record(79, 7, "%s STP configuration BPDU info better", kS);
const EventRecord vlan_evt_stp_better_root_bridge = record(80, 7, "%s STP better root bridge than us seen", kS);
const EventRecord vlan_evt_stp_rcv_tcn_bpdu = record(81, 7, "%s STP received tcn BPDU", kS);
const EventRecord vlan_evt_stp_bad_prot_id = record(82, 7, "%s STP received invalid bpdu protocol id %0x", kSD);
const EventRecord vlan_evt_stp_bad_ver = record(83, 7, "%s STP received invalid bpdu version id %0x", kSD);
const EventRecord vlan_evt_stp_bad_cbpdu_flags = record(84, 7, "%s STP received invalid config bpdu flags %0x", kSD);
const EventRecord vlan_evt_stp_bad_bpdu_type = record(85, 7, "%s STP received invalid bpdu type %0x", kSD);
const EventRecord vlan_evt_stp_root_inconsistent = record(
    87, 5, "%s STP root BPDU guard prevents port from becoming root port - state changed to root-inconsistent", kS);
const EventRecord vlan_evt_stp_root_consistent =
    record(88, 5, "%s STP root BPDU guard no longer receiving superior BPDUs - state no longer root-inconsistent", kS);
const EventRecord vlan_evt_stp_bpdu_guard =
    record(89, 5, "%s STP BPDU portFast guard prevents port from becoming root port - state changed to errDisable", kS);
const EventRecord vlan_evt_stp_addr_flush =
    record(90, 6, "STP dynamic addresses flushed because topology change in progress", kNone);
const EventRecord vlan_evt_stp_new_bridge_id =
    record(92, 4, "deletion of port requires recalculation of STP bridge ID", kNone);
const EventRecord vlan_evt_stp_lag_loopback = record(93, 4, "port %s in loopback- setting state to blocking", kS);
const EventRecord vlan_evt_stp_lag_bad_config =
    record(94, 4, "port %s receiving BPDUs from multiple STP ports- setting state to blocking", kS);

namespace {

const EventRecord* const kRecords[] = {
    &vlan_evt_stp_if_timer_start,
    &vlan_evt_stp_timer_start,
    &vlan_evt_stp_if_timer_stop,
    &vlan_evt_stp_timer_stop,
    &vlan_evt_stp_no_resource,
    &vlan_evt_stp_if_no_resource,
    &vlan_evt_stp_timer_no_resource,
    &vlan_evt_stp_if_timer_no_resource,
    &vlan_evt_stp_cbpdu_no_send,
    &vlan_evt_stp_tbpdu_no_send,
    &vlan_evt_cairn_stp_replay,
    &vlan_evt_stp_enabled,
    &vlan_evt_stp_disabled,
    &vlan_evt_stp_fwd,
    &vlan_evt_stp_port_block,
    &vlan_evt_stp_update_bridgeid,
    &vlan_evt_stp_root,
    &vlan_evt_stp_new_root_port,
    &vlan_evt_stp_root_port_change,
    &vlan_evt_stp_top_change,
    &vlan_evt_stp_bad_maxage,
    &vlan_evt_stp_bad_hello_time,
    &vlan_evt_stp_bad_fwd_delay,
    &vlan_evt_stp_top_change_ack,
    &vlan_evt_stp_hello_timer_expired,
    &vlan_evt_stp_tcn_timer_expired,
    &vlan_evt_stp_tc_timer_expired,
    &vlan_evt_cairn_stp_port_replay,
    &vlan_evt_stp_port_enabled,
    &vlan_evt_stp_port_disabled,
    &vlan_evt_stp_hold_timer_expired,
    &vlan_evt_stp_fwd_delay_timer_expired,
    &vlan_evt_stp_msg_age_timer_expired,
    &vlan_evt_stp_state_change,
    &vlan_evt_stp_send_config_bpdu,
    &vlan_evt_stp_send_tcn_bpdu,
    &vlan_evt_stp_rcv_config_bpdu_rootid,
    &vlan_evt_stp_rcv_config_bpdu_cost,
    &vlan_evt_stp_rcv_config_bpdu_bridgeid1,
    &vlan_evt_stp_rcv_config_bpdu_bridgeid2,
    &vlan_evt_stp_rcv_config_bpdu_port,
    &vlan_evt_stp_better_bpdu,
    &vlan_evt_stp_better_root_bridge,
    &vlan_evt_stp_rcv_tcn_bpdu,
    &vlan_evt_stp_bad_prot_id,
    &vlan_evt_stp_bad_ver,
    &vlan_evt_stp_bad_cbpdu_flags,
    &vlan_evt_stp_bad_bpdu_type,
    &vlan_evt_stp_root_inconsistent,
    &vlan_evt_stp_root_consistent,
    &vlan_evt_stp_bpdu_guard,
    &vlan_evt_stp_addr_flush,
    &vlan_evt_stp_new_bridge_id,
    &vlan_evt_stp_lag_loopback,
    &vlan_evt_stp_lag_bad_config,
    nullptr,
};
const loadmod::EventTable kEventTable(kRecords);

}  // namespace

}  // namespace strata
