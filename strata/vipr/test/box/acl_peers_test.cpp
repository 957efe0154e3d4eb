// The management port with and without an access list against Linux's own
// tools: the vRouter lab over the management port (192.0.2.1/24) on a TAP
// with the realm's socket layer or an inbound list that permits ICMP
// echoes only, and ping and hping3 from its peer 192.0.2.2.
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "lab_peers.h"

namespace {

using strata::box_test::LabPeers;
using strata::box_test::output;

// The value of `field` in a row line of the lab ("field=value ..."), "" when
// absent.
std::string valueOf(const std::vector<std::string>& lines, const std::string& field) {
  for (const std::string& line : lines) {
    std::istringstream words(line);
    for (std::string w; words >> w;)
      if (w.rfind(field + "=", 0) == 0) return w.substr(field.size() + 1);
  }
  return "";
}

class AclPeers : public LabPeers {};

TEST_F(AclPeers, WithoutAListTheRealmsStackResetsTheSyns) {
  ASSERT_FALSE(start(true, true).empty()) << "the lab's interface came up";
  const std::string syn = output(in() + "hping3 -S -p 80 -c 3 -i u200000 192.0.2.1 2>&1");
  EXPECT_NE(syn.find("3 packets transmitted, 3 packets received"), std::string::npos) << syn;
  EXPECT_NE(syn.find("sport=80 flags=RA"), std::string::npos) << "a reset answers each SYN: " << syn;
}

TEST_F(AclPeers, AListThatPermitsEchoesAnswersPingAndDropsTheSyns) {
  const std::string mac = start(true);
  ASSERT_FALSE(mac.empty()) << "the lab's interface came up";
  // The interface raises the events of each packet the list decides.
  const std::string ipIf = valueOf(lab->ask("get ipIfStatus loLayer=ethMgmt.1"), "ipIfIndex");
  ASSERT_FALSE(ipIf.empty());
  ASSERT_EQ(lab->ask("modify if_cfg ifIndex=" + ipIf + " eventFilter=7").back(), "result 0");
  ASSERT_EQ(lab->ask("ip_acl_rule_cfg IpAclName=mgmt IpAclRuleIndex=10 IpAclRuleAction=2 IpAclRuleProto=1 "
                     "IpAclRuleIcmpType=6")
                .back(),
            "result 0");
  ASSERT_EQ(lab->ask("ip_if_acl_cfg IpInterface=ethMgmt.1 IpIfAclDir=1 IpIfAclName=mgmt").back(), "result 0");
  const std::string ping = output(in() + "ping -c 3 -i 0.2 -W 2 192.0.2.1 2>&1");
  EXPECT_NE(ping.find("3 received"), std::string::npos) << ping;
  const std::string syn = output(in() + "hping3 -S -p 80 -c 3 -i u200000 192.0.2.1 2>&1");
  EXPECT_NE(syn.find("3 packets transmitted, 0 packets received"), std::string::npos) << syn;
  const std::vector<std::string> events = lab->ask("events");
  ASSERT_EQ(events.size(), 1u);
  EXPECT_NE(events[0].find(" 0x2e0087=3"), std::string::npos) << "the implicit rule denied the SYNs: " << events[0];
  EXPECT_NE(events[0].find(" 0x2e0086=3"), std::string::npos) << "rule 10 let the echoes in: " << events[0];
  const std::vector<std::string> rule = lab->ask("get ip_acl_rule_status IpAclName=mgmt IpAclRuleIndex=10");
  ASSERT_EQ(rule.size(), 1u);
  EXPECT_NE(rule[0].find("IpAclRuleSummary=mgmt.10 permit icmp any any echo "), std::string::npos) << rule[0];
  EXPECT_EQ(valueOf(rule, "IpAclRuleHits"), "3");
  const std::vector<std::string> binding = lab->ask("get ip_if_acl_status IpInterface=ethMgmt.1 IpIfAclDir=1");
  EXPECT_EQ(valueOf(binding, "IpIfAclState"), "1") << "active";
  EXPECT_EQ(valueOf(binding, "IpIfAclHits"), "3");
}

}  // namespace
