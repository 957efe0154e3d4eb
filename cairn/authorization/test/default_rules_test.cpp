// The built-in access-list entries made at the broker's start, through the
// view "aclview" over a command tree that holds their paths. (A program of
// its own: the first broker of a program runs the start-up modules.)
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "acl_test_tables.h"
#include "ami_testing.h"
#include "broker_fixture.h"
#include "cairn/smdb/smdb_iterator.h"
#include "cairn/smdb/smdb_row.h"
#include "profile_tables.h"

namespace cairn::test {
namespace {

class DefaultRules : public BrokerTest {
 protected:
  DefaultRules() {
    for (const char* path :
         {"vSwitch", "vSwitch vRouter", "vSwitch vRouter ping", "vSwitch vRouter traceroute",
          "debug aclhack actions cdb_save_cmd", "vSwitch debug aclhack actions save",
          "vSwitch resource serviceBandwidth", "vSwitch loadBalance service", "vSwitch tessera export"})
      tree.add(path, "", true, amicmd::smdbmodify, &smdb_table__aclTestRows);
    // A table of its own: the commands of one table in one directory share
    // their entries.
    tree.add("vSwitch resource portBandwidth", "", true, amicmd::smdbmodify, &smdb_table__aclTestOther);
  }
  test_tree tree;
};

TEST_F(DefaultRules, TheBrokersStartEntersTheEntriesOfTheFiveProfiles) {
  run([&] {
    startBroker();
    // The built-in list, and the DEFAULT entries the first entry of a
    // profile without one adds.
    std::vector<std::string> expected = {
        "systemAdmin|DEFAULT|directory|all",
        "systemOperator|DEFAULT|directory|readonly",
        "systemOperator|vSwitch vRouter ping|command|all",
        "systemOperator|vSwitch vRouter traceroute|command|all",
        "systemOperator|debug aclhack actions|directory|all",
        "systemOperator|vSwitch debug aclhack actions|directory|all",
        "systemOperator|debug aclhack actions cdb_save_cmd|command|none",
        "vSwitchAdmin|vSwitch|directory|all",
        "vSwitchAdmin|vSwitch|command|readonly",
        "vSwitchAdmin|vSwitch resource portBandwidth|command|readonly",
        "vSwitchAdmin|vSwitch resource serviceBandwidth|command|readonly",
        "vSwitchAdmin|debug aclhack actions cdb_save_cmd|command|all",
        "vSwitchOperator|vSwitch|directory|readonly",
        "vSwitchOperator|vSwitch|command|readonly",
        "vSwitchOperator|vSwitch vRouter ping|command|all",
        "vSwitchOperator|vSwitch vRouter traceroute|command|all",
        "vSwitchOperator|vSwitch debug aclhack actions|directory|all",
        "redundancy|vSwitch|command|readonly",
        "redundancy|vSwitch loadBalance|directory|readonly",
        "redundancy|vSwitch resource serviceBandwidth|command|readonly",
        "redundancy|vSwitch tessera|directory|readonly",
        "redundancy|vSwitch tessera export|command|all",
        "redundancy|vSwitch vRouter|command|readonly",
        "vSwitchAdmin|DEFAULT|directory|none",
        "vSwitchOperator|DEFAULT|directory|none",
        "redundancy|DEFAULT|directory|none",
    };
    std::vector<std::string> stored;
    refp<smdb_iterator> acl = smdb_table__acl.makeIterator(nullptr);
    while (acl->next()) {
      const smdb_row& r = acl->row();
      stored.push_back(r.toString(0) + "|" + r.toString(1) + "|" + r.toString(2) + "|" + r.toString(3));
    }
    std::sort(expected.begin(), expected.end());
    std::sort(stored.begin(), stored.end());
    EXPECT_EQ(stored, expected);
  });
}

}  // namespace
}  // namespace cairn::test
