// The events of the IP layer's packet paths.

#include "strata/vipr/vipr_path_evt.h"

#include "strata/layer/layer_evt.h"

namespace strata {
namespace {

using layer_evt_args::name;
using layer_evt_args::number;
using loadmod::evt_record;

constexpr uint32_t id(uint32_t n) { return 0x2eu << 16 | n; }

constexpr loadmod::EventArg aName4[] = {name(0), number(0), number(1), number(2), number(3)};
constexpr loadmod::EventArg aName5[] = {name(0), number(0), number(1), number(2), number(3), number(4)};
constexpr loadmod::EventArg aName8[] = {name(0),   number(0), number(1), number(2), number(3),
                                        number(4), number(5), number(6), number(7)};
constexpr loadmod::EventArg aEight[] = {number(0, 0), number(1, 0), number(2, 0), number(3, 0),
                                        number(4, 0), number(5, 0), number(6, 0), number(7, 0)};
constexpr loadmod::EventArg aSix[] = {number(0, 0), number(1, 0), number(2, 0),
                                      number(3, 0), number(4, 0), number(5, 0)};
constexpr loadmod::EventArg aNine[] = {number(0, 0), number(1, 0), number(2, 0), number(3, 0), number(4, 0),
                                       number(5, 0), number(6, 0), number(7, 0), number(8, 0)};
constexpr loadmod::EventArg aFourNameFour[] = {number(0), number(1), number(2), number(3), name(0),
                                               number(4), number(5), number(6), number(7)};
constexpr loadmod::EventArg aRule[] = {name(0), name(1), number(0, 3), name(2)};
constexpr loadmod::EventArg aThreeNames[] = {name(0), name(1), name(2)};

}  // namespace

const loadmod::EventRecord vipr_evt_bad_proto =
    evt_record(id(0x65), 7, "%s dropping pkt; unknown L2 protocol %d", layer_evt_args::aNameNumber);
const loadmod::EventRecord vipr_evt_bad_ver =
    evt_record(id(0x66), 7, "%s DROPPING IP pkt from %d.%d.%d.%d; IP version %d not supported", aName5);
const loadmod::EventRecord vipr_evt_bad_hdrlen =
    evt_record(id(0x67), 7, "%s DROPPING IP pkt from %d.%d.%d.%d; IP header length %d not supported", aName5);
const loadmod::EventRecord vipr_evt_bad_opts =
    evt_record(id(0x68), 7, "%s DROPPING IP pkt from %d.%d.%d.%d; IP Option(s) not supported", aName4);
const loadmod::EventRecord vipr_evt_bad_cksum =
    evt_record(id(0x69), 7, "%s DROPPING IP pkt from %d.%d.%d.%d; IP checksum invalid", aName4);
const loadmod::EventRecord vipr_evt_bad_src =
    evt_record(id(0x6a), 7, "%s DROPPING IP pkt from %d.%d.%d.%d; IP source invalid", aName4);
const loadmod::EventRecord vipr_evt_bad_dst =
    evt_record(id(0x6b), 7, "%s DROPPING IP pkt from %d.%d.%d.%d to invalid %d.%d.%d.%d", aName8);
const loadmod::EventRecord vipr_evt_forwarding_filter =
    evt_record(id(0x6c), 7, "Forwarding Disabled DROPPING IP pkt from %d.%d.%d.%d to %d.%d.%d.%d", aEight);
const loadmod::EventRecord vipr_evt_acl_rule_applied =
    evt_record(id(0x86), 7, "Acl %s direction %s rule %d applied to interface %s", aRule);
const loadmod::EventRecord vipr_evt_acl_default_rule_applied =
    evt_record(id(0x87), 7, "Acl %s direction %s default deny-all rule applied to interface %s", aThreeNames);

const loadmod::EventRecord vipr_evt_rcvd_bad_protoreg_lcm = evt_record(
    id(0x2b), 4, "%s dropping protocol registration msg from invalid i/f 0x%0x", layer_evt_args::aNameNumber);
const loadmod::EventRecord vipr_evt_uplink_not_connected =
    evt_record(id(0x2c), 4, "%s IP uplink not in connected state (%d)", layer_evt_args::aNameNumber);
const loadmod::EventRecord vipr_evt_uplink_not_connected_debug =
    evt_record(id(0x2d), 7, "%s IP uplink not in connected state (%d)", layer_evt_args::aNameNumber);
const loadmod::EventRecord vipr_evt_uplink_rcv_protoreg =
    evt_record(id(0x55), 7, "%s rxd proto-reg msg from %s", layer_evt_args::aTwoNames);
const loadmod::EventRecord vipr_evt_uplink_add_addr =
    evt_record(id(0x56), 7, "%s send address add msg from  %s", layer_evt_args::aTwoNames);
const loadmod::EventRecord vipr_evt_uplink_rm_addr =
    evt_record(id(0x57), 7, "%s send address remove msg from  %s", layer_evt_args::aTwoNames);

const loadmod::EventRecord vipr_evt_bad_sendpdu =
    evt_record(id(0x05), 4, "sendPdu to %d.%d.%d.%d proto %d length %d failed - invalid IP info", aSix);
const loadmod::EventRecord vipr_evt_invalid_fwd_entry =
    evt_record(id(0x6e), 4, "INVALID fwd entry interface: DA %d.%d.%d.%d NH %d.%d.%d.%d i/f 0x%x", aNine);
const loadmod::EventRecord vipr_evt_can_not_determine_sa_from_nh = evt_record(
    id(0x6f), 4, "SA can not be determined from Nexthop: dest %d.%d.%d.%d out %s nexthop %d.%d.%d.%d", aFourNameFour);

namespace {

const loadmod::EventRecord* const kRecords[] = {
    &vipr_evt_bad_proto,
    &vipr_evt_bad_ver,
    &vipr_evt_bad_hdrlen,
    &vipr_evt_bad_opts,
    &vipr_evt_bad_cksum,
    &vipr_evt_bad_src,
    &vipr_evt_bad_dst,
    &vipr_evt_forwarding_filter,
    &vipr_evt_acl_rule_applied,
    &vipr_evt_acl_default_rule_applied,
    &vipr_evt_rcvd_bad_protoreg_lcm,
    &vipr_evt_uplink_not_connected,
    &vipr_evt_uplink_not_connected_debug,
    &vipr_evt_uplink_rcv_protoreg,
    &vipr_evt_uplink_add_addr,
    &vipr_evt_uplink_rm_addr,
    &vipr_evt_bad_sendpdu,
    &vipr_evt_invalid_fwd_entry,
    &vipr_evt_can_not_determine_sa_from_nh,
    nullptr,
};
const loadmod::EventTable kEventTable(kRecords);

}  // namespace
}  // namespace strata
