// The IP layer's event module: every record of the module, with its number,
// level and text, and argument descriptors that fit its format.
#include <gtest/gtest.h>

#include <cctype>
#include <map>
#include <string>
#include <vector>

#include "loadmod/event.h"
#include "strata/vipr/vipr_evt.h"
#include "strata/vipr/vipr_path_evt.h"

namespace strata::test {
namespace {

struct Expected {
  uint32_t number;
  uint32_t level;
  const char* format;
};

// The module's 134 records (0x82 to 0x84 are not used).
const Expected kRecords[] = {
    {0x00, 7, "%s"},
    {0x01, 7, "%s"},
    {0x02, 6, "%s"},
    {0x03, 4, "%s network processor api failed to add vRouter"},
    {0x04, 4, "%s network processor api failed initialization"},
    {0x05, 4, "sendPdu to %d.%d.%d.%d proto %d length %d failed - invalid IP info"},
    {0x06, 4, "dropping pkt to %d.%d.%d.%d - route entry has invalid interface"},
    {0x07, 4, "%s dropping IP LCM 0x%x to invalid i/f 0x%0x from i/f 0x%0x"},
    {0x08, 4, "%s dropping unknown IP LCM 0x%x to i/f 0x%0x from i/f 0x%0x"},
    {0x09, 4, "%s dropping protocol registration msg to invalid i/f 0x%0x from i/f 0x%0x"},
    {0x0a, 4, "%s dropping set-policy-rts msg to invalid i/f 0x%0x from i/f 0x%0x"},
    {0x0b, 4, "%s dropping rm-policy-rts msg to invalid i/f 0x%0x from i/f 0x%0x"},
    {0x0c, 4, "%s dropping change-policy-rts msg to invalid i/f 0x%0x from i/f 0x%0x"},
    {0x0d, 4, "%s dropping arp-timeout msg to invalid i/f 0x%0x"},
    {0x0e, 4, "%s failed to aggregate network processor IP stats"},
    {0x0f, 4, "%s failed to activate %s ACL %s"},
    {0x10, 4, "%s error deactivating %s ACL %s rule %d"},
    {0x11, 4, "%s ARP error %d.%d.%d.%d not local"},
    {0x12, 4, "%s ARP failed to send ARP request for %d.%d.%d.%d"},
    {0x13, 4, "%s ARP entry %d.%d.%d.%d failed to alloc timer"},
    {0x14, 4,
     "%s saw MAC address %02x.%02x.%02x.%02x.%02x.%02x from %d.%d.%d.%d which conflicts with our local MAC address on "
     "%s"},
    {0x15, 4, "%s saw IP address %d.%d.%d.%d which conflicts with our IP address on %s"},
    {0x16, 4, "%s ARP cache couldn't send ARP reply to %d.%d.%d.%d"},
    {0x17, 4,
     "%s received ARP reply with MAC address %02x.%02x.%02x.%02x.%02x.%02x from %d.%d.%d.%d which conflicts with MAC "
     "address on %s"},
    {0x18, 4, "dropping bad ICMP message type %d from %d.%d.%d.%d.  %s."},
    {0x19, 4, "ICMP echo reply failed - IP unable to send to %d.%d.%d.%d"},
    {0x1a, 4, "ICMP address mask reply failed - IP unable to send to %d.%d.%d.%d"},
    {0x1b, 4, "ICMP failed to send %d byte echo request to %d.%d.%d.%d"},
    {0x1c, 4, "failed to send ICMP error to %d.%d.%d.%d - unable to alloc PDU"},
    {0x1d, 4, "failed to send ICMP error type %d code %d to %d.%d.%d.%d"},
    {0x1e, 4, "%s network processor api failed to add interface 0x%x"},
    {0x1f, 7, "%s network processor api failed to add interface 0x%x"},
    {0x20, 4, "%s network processor api failed to remove interface 0x%x"},
    {0x21, 4, "%s dropping set-policy-rts msg from invalid i/f 0x%0x"},
    {0x22, 4, "%s dropping remove-policy-rts msg from invalid i/f 0x%0x"},
    {0x23, 4, "%s dropping change-policy-rts msg from invalid i/f 0x%0x"},
    {0x24, 4, "%s Change Policy with id 0x%08x:%08x not present"},
    {0x25, 4, "%s Remove Policy with id 0x%08x:%08x not present"},
    {0x26, 4, "%s failed to install auto policy %s"},
    {0x27, 4, "%s failed to add network processor policy route %d"},
    {0x28, 4, "%s failed to remove network processor policy route %d"},
    {0x29, 4, "failed to add network processor %s fwd entry %d.%d.%d.%d/%d rc %d"},
    {0x2a, 4, "failed to remove network processor fwd entry %d.%d.%d.%d/%d rc %d"},
    {0x2b, 4, "%s dropping protocol registration msg from invalid i/f 0x%0x"},
    {0x2c, 4, "%s IP uplink not in connected state (%d)"},
    {0x2d, 7, "%s IP uplink not in connected state (%d)"},
    {0x2e, 4, "%s failed to add %s ACL rule %s.%d to NP"},
    {0x2f, 4, "%s failed to remove %s ACL rule %s.%d from network processor"},
    {0x30, 4, "%s failed to add IP rule %d.%d.%d.%d priority %d to network processor"},
    {0x31, 4, "%s failed to remove IP rule handle %d from network processor"},
    {0x32, 4, "%s interface stack connect returned invalid request id 0x%0x"},
    {0x33, 7, "ACL %s created"},
    {0x34, 7, "ACL %s deleted"},
    {0x35, 7, "%s activated %s ACL %s"},
    {0x36, 7, "%s deactivated %s ACL %s"},
    {0x37, 7, "%s network processor added %s ACL rule %s.%d"},
    {0x38, 7, "%s network processor removed %s ACL rule %s.%d"},
    {0x39, 7, "%s ACL table created"},
    {0x3a, 7, "%s ACL table deleted"},
    {0x3b, 7, "%s failed to add network processor ARP entry %d.%d.%d.%d"},
    {0x3c, 7, "%s added network processor ARP entry %d.%d.%d.%d"},
    {0x3d, 7, "%s failed to remove network processor ARP entry %d.%d.%d.%d"},
    {0x3e, 7, "%s removed network processor ARP entry %d.%d.%d.%d"},
    {0x3f, 7, "%s ARP sending %d queued pkts to nexthop %d.%d.%d.%d"},
    {0x40, 7, "%s ARP cache unable to send %d queued pkts to nexthop %d.%d.%d.%d - interface <%s>"},
    {0x41, 7, "%s sending ARP request for %d.%d.%d.%d"},
    {0x42, 7, "%s ARP entry %d.%d.%d.%d timer %s: %d millisecs %d retries"},
    {0x43, 7, "%s ARP entry %d.%d.%d.%d timer cancelled"},
    {0x44, 7, "%s ARP entry %d.%d.%d.%d timeout: deleting"},
    {0x45, 7, "%s ARP entry %d.%d.%d.%d timeout: retrying request"},
    {0x46, 7, "%s ARP cache ignoring bad PDU"},
    {0x47, 7, "%s received ARP pkt with unknown operation %d"},
    {0x48, 7, "%s ARP learned HW addr for %d.%d.%d.%d"},
    {0x49, 7, "%s ARP received request from %d.%d.%d.%d. Sending reply"},
    {0x4a, 7, "%s ARP received reply from %d.%d.%d.%d"},
    {0x4b, 7,
     "%s application ARP add for %d.%d.%d.%d failed due to collision.  Process %s (0x%x) already owns it and Process "
     "%s (0x%x) wants ownership"},
    {0x4c, 4, "%s dropping add-nat-range msg to invalid i/f 0x%0x from i/f 0x%0x"},
    {0x4d, 4, "%s empty add-nat-range msg"},
    {0x4e, 4, "%s add-nat-range msg with duplicate id %d"},
    {0x4f, 4, "%s add-nat-range msg with start address %d.%d.%d.%d greater than end address %d.%d.%d.%d"},
    {0x50, 7, "%s successfully added NAT range id %d start %d.%d.%d.%d end %d.%d.%d.%d"},
    {0x51, 4, "%s dropping rm-nat-range msg to invalid i/f 0x%0x from i/f 0x%0x"},
    {0x52, 4, "%s empty rm-nat-range msg"},
    {0x53, 4, "%s rm-nat-range msg id %d not present"},
    {0x54, 7, "%s successfully removed NAT range id %d start %d.%d.%d.%d end %d.%d.%d.%d"},
    {0x55, 7, "%s rxd proto-reg msg from %s"},
    {0x56, 7, "%s send address add msg from  %s"},
    {0x57, 7, "%s send address remove msg from  %s"},
    {0x58, 6, "route to %d.%d.%d.%d/%d nexthop %d.%d.%d.%d active on %s"},
    {0x59, 6, "route to %d.%d.%d.%d/%d nexthop %d.%d.%d.%d inactive on %s"},
    {0x5a, 7, "added network processor %s fwd entry %d.%d.%d.%d/%d nexthop %d.%d.%d.%d"},
    {0x5b, 7, "removed network processor %s fwd entry %d.%d.%d.%d/%d"},
    {0x5c, 7, "Forwarding disabled filtered add network processor %s fwd entry %d.%d.%d.%d/%d nexthop %d.%d.%d.%d"},
    {0x5d, 7, "Forwarding disabled: filtered remove network processor %s fwd entry %d.%d.%d.%d/%d"},
    {0x5e, 7, "route table constructed"},
    {0x5f, 7, "%s halapi add_if 0x%x success"},
    {0x60, 7, "%s halapi rm_if 0x%x success"},
    {0x61, 7, "%s state uninitialized: ipIfCfg not inited"},
    {0x62, 7, "%s IfState Down: no IP address set"},
    {0x63, 7, "%s CAIRN IpIf Config inited table 0x%0x"},
    {0x64, 7, "%s querying CAIRN for IP If Config"},
    {0x65, 7, "%s dropping pkt; unknown L2 protocol %d"},
    {0x66, 7, "%s DROPPING IP pkt from %d.%d.%d.%d; IP version %d not supported"},
    {0x67, 7, "%s DROPPING IP pkt from %d.%d.%d.%d; IP header length %d not supported"},
    {0x68, 7, "%s DROPPING IP pkt from %d.%d.%d.%d; IP Option(s) not supported"},
    {0x69, 7, "%s DROPPING IP pkt from %d.%d.%d.%d; IP checksum invalid"},
    {0x6a, 7, "%s DROPPING IP pkt from %d.%d.%d.%d; IP source invalid"},
    {0x6b, 7, "%s DROPPING IP pkt from %d.%d.%d.%d to invalid %d.%d.%d.%d"},
    {0x6c, 7, "Forwarding Disabled DROPPING IP pkt from %d.%d.%d.%d to %d.%d.%d.%d"},
    {0x6d, 4, "%s ARP failed to send ARP request for %d.%d.%d.%d- interface not up"},
    {0x6e, 4, "INVALID fwd entry interface: DA %d.%d.%d.%d NH %d.%d.%d.%d i/f 0x%x"},
    {0x6f, 4, "SA can not be determined from Nexthop: dest %d.%d.%d.%d out %s nexthop %d.%d.%d.%d"},
    {0x70, 7, "%s added %s ACL rule %s.%d"},
    {0x71, 7, "%s removed %s ACL rule %s.%d"},
    {0x72, 4, "failed to remove IP rule handle %d from network processor"},
    {0x73, 4, "failed to update IP redirect traffic address with %d.%d.%d.%d"},
    {0x74, 7, "starting hal suspend of policy download"},
    {0x75, 7, "stopping hal suspend of policy download- hal policy table will now be updated"},
    {0x76, 4, "Unable to allocate interface response signal size %d"},
    {0x77, 4, "Unable to allocate address response signal size %d"},
    {0x78, 7, "HAL has started policy download for downloadId %d"},
    {0x79, 4, "unable to suspend or resume HAL policy download"},
    {0x7a, 4, "unable to query HAL policy stats"},
    {0x7b, 4, "error in policy get stats response"},
    {0x7c, 7, "policy query stats response indicates policy download completed successfully for id %d"},
    {0x7d, 4, "policy query stats response indicates policy download completed failed for id %d"},
    {0x7e, 7, "policy query stats response for id %d"},
    {0x7f, 7, "acl download timer expired- querying for policy stats"},
    {0x80, 4, "application ARP delete failed.  IP address %d.%d.%d.%d from application %s (pid 0x%x) return code %d"},
    {0x81, 4, "application ARP add failed.  IP address %d.%d.%d.%d from application %s (pid 0x%x)"},
    {0x85, 4, "dropping IP message 0x%x to invalid loopback i/f 0x%0x from i/f 0x%0x"},
    {0x86, 7, "Acl %s direction %s rule %d applied to interface %s"},
    {0x87, 7, "Acl %s direction %s default deny-all rule applied to interface %s"},
    {0x88, 4, "%s hal register failed"},
};

// The module's records as the load module lists them, by number.
std::map<uint32_t, const loadmod::EventRecord*> moduleRecords() {
  std::map<uint32_t, const loadmod::EventRecord*> found;
  for (const loadmod::EventTable* t = loadmod::EventTable::EventRecordList; t; t = t->next)
    for (const loadmod::EventRecord* const* r = t->records; *r; ++r)
      if ((*r)->id >> 16 == 0x2e) {
        EXPECT_EQ(found.count((*r)->id & 0xFFFF), 0u) << "listed twice: " << (*r)->format;
        found[(*r)->id & 0xFFFF] = *r;
      }
  return found;
}

// The kinds of the conversions of a format, in order: 's' a text, 'd' a
// number.
std::string conversions(const std::string& format) {
  std::string kinds;
  for (size_t i = 0; i < format.size(); ++i) {
    if (format[i] != '%') continue;
    size_t j = i + 1;
    while (j < format.size() && (std::isdigit(static_cast<unsigned char>(format[j])) || format[j] == '.')) ++j;
    if (j < format.size()) kinds += format[j] == 's' ? 's' : 'd';
    i = j;
  }
  return kinds;
}

TEST(ViprEvents, TheModuleHoldsEveryRecordWithItsNumberLevelAndText) {
  // Both units of the module are linked in.
  ASSERT_EQ(vipr_evt_bad_icmp.id, 0x2e0018u);
  ASSERT_EQ(vipr_evt_bad_proto.id, 0x2e0065u);
  const auto records = moduleRecords();
  EXPECT_EQ(records.size(), std::size(kRecords));
  for (const Expected& e : kRecords) {
    SCOPED_TRACE(e.format);
    auto it = records.find(e.number);
    ASSERT_NE(it, records.end()) << "record 0x" << std::hex << e.number;
    EXPECT_EQ(it->second->level, e.level);
    EXPECT_STREQ(it->second->format, e.format);
  }
}

TEST(ViprEvents, EachRecordDescribesTheArgumentsItsFormatPrints) {
  for (const auto& [number, record] : moduleRecords()) {
    SCOPED_TRACE(record->format);
    std::string kinds;
    for (uint32_t i = 0; i < record->nargs; ++i) {
      const loadmod::EventArg& a = record->args[i];
      ASSERT_TRUE(a.word & loadmod::EVT_ARG_PRINTED);
      const uint32_t kind = (a.word >> loadmod::EVT_ARG_KIND_SHIFT) & 3;
      kinds += kind == loadmod::EVT_KIND_STRING ? 's' : 'd';
      EXPECT_GE(a.word & loadmod::EVT_ARG_OFFSET_MASK, loadmod::EVT_HEADER_BYTES);
      EXPECT_LE((a.word & loadmod::EVT_ARG_OFFSET_MASK) + a.size, record->size);
      for (uint32_t j = 0; j < i; ++j) {
        const loadmod::EventArg& b = record->args[j];
        const uint32_t at = a.word & loadmod::EVT_ARG_OFFSET_MASK, bt = b.word & loadmod::EVT_ARG_OFFSET_MASK;
        EXPECT_TRUE(at + a.size <= bt || bt + b.size <= at) << "arguments " << j << " and " << i << " overlap";
      }
    }
    EXPECT_EQ(kinds, conversions(record->format));
  }
}

}  // namespace
}  // namespace strata::test
