// The spanning-tree views over their base tables, served from memory: each
// VLAN by name joined to its bridge's rows by the VLAN's id, each member
// joined to its VLAN by name and to its port's rows by that id and the
// member's port; the bases' defaults where a row is missing, and the writes
// that reach the configuration tables.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cairn/smdb/smdb_iterator.h"
#include "cairn/smdb/smdb_row.h"
#include "memory_store.h"
#include "runtime_fixture.h"
#include "stp_views_tables.h"

namespace strata::test {
namespace {

using cairn::refp;
using cairn::smdb_iterator;
using cairn::test::memory_store;
using loadmod::test::in_module;

// A row as its field texts, "-" for an absent field.
std::string textOf(const smdb_iterator& it) {
  std::string text;
  for (unsigned fx = 0; fx < it.table().nFields(); ++fx) {
    if (fx) text += " ";
    text += it.row().haveField(fx) ? it.row().toString(fx) : "-";
  }
  return text;
}

std::vector<std::string> walk(cairn::smdb_table& view) {
  refp<smdb_iterator> it = view.makeIterator(nullptr);
  std::vector<std::string> rows;
  while (it->next()) rows.push_back(textOf(*it));
  return rows;
}

// VLAN "red" (id 7) with its bridge's rows, VLAN "blue" (id 8) without, and
// a member of each.
struct Stores {
  memory_store vlans{smdb_table__vlanId}, members{smdb_table__vlanIfCfg}, bridgeConfig{smdb_table__VLANStpConfig},
      bridgeOper{smdb_table__VLANStpOper}, portConfig{smdb_table__VLANStpInterfaceConfig},
      portOper{smdb_table__VLANStpInterfaceOper};
  Stores() {
    memory_store::journal.clear();
    vlans.put({"red", "7"});
    vlans.put({"blue", "8"});
    bridgeConfig.put({"7", "enabled", "4096", "6", "1", "4"});
    bridgeOper.put({"7", "250", "3", "", "18", "", "6", "1", "1", "4"});
    members.put({"red", "eth.1.5", "enabled"});
    members.put({"blue", "eth.1.6", "disabled"});
    portConfig.put({"7", "eth.1.5", "16", "enabled", "19", "enabled", "disabled", "enabled"});
    portOper.put({"7", "eth.1.5", "forwarding", "", "0", "", "", "2"});
    // Rows of another VLAN and port, which no member shows.
    portConfig.put({"8", "eth.1.5", "32", "disabled", "", "disabled", "enabled", "disabled"});
    portOper.put({"8", "eth.1.5", "blocking", "", "0", "", "", "9"});
  }
};

TEST(StpViews, EachVlanByNameWithItsBridgesRowsOrTheirDefaults) {
  in_module([] {
    Stores s;
    EXPECT_EQ(walk(smdb_table__VLANStp_view),
              (std::vector<std::string>{"blue disabled 32768 - - - - - - - - - 20 2 15",
                                        "red enabled 4096 250 3 - 18 - 6 1 1 4 6 1 4"}));
  });
}

TEST(StpViews, EachMemberWithItsPortsRowsOfItsVlan) {
  in_module([] {
    Stores s;
    EXPECT_EQ(walk(smdb_table__VLANStpInterface_view),
              (std::vector<std::string>{"blue eth.1.6 128 - enabled disabled - - - - - - disabled disabled",
                                        "red eth.1.5 16 forwarding enabled enabled 19 - 0 - - 2 disabled enabled"}));
  });
}

TEST(StpViews, AModifyReachesTheConfigurationRowOfTheVlansId) {
  in_module([] {
    Stores s;
    refp<smdb_iterator> bridge = smdb_table__VLANStp_view.makeIterator(nullptr);
    ASSERT_TRUE(bridge->row().fromString(0, "red"));
    ASSERT_TRUE(bridge->row().fromString(2, "8192"));
    ASSERT_TRUE(bridge->modify()) << bridge->result();
    refp<smdb_iterator> member = smdb_table__VLANStpInterface_view.makeIterator(nullptr);
    ASSERT_TRUE(member->row().fromString(0, "red"));
    ASSERT_TRUE(member->row().fromString(1, "eth.1.5"));
    ASSERT_TRUE(member->row().fromString(6, "100"));
    ASSERT_TRUE(member->modify()) << member->result();
    EXPECT_EQ(memory_store::journal,
              (std::vector<std::string>{"VLANStpConfig modify_imp vlanId=7 priority=8192",
                                        "VLANStpInterfaceConfig modify_imp vlanId=7 port=eth.1.5 pathcost=100"}));
  });
}

}  // namespace
}  // namespace strata::test
