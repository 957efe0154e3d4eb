// The built-in access rules entered at the broker's start, into a stand-in
// of the command interpreter's access-control table "aclview" that keeps
// the rows created in it, in their order. (A program of its own: the first
// broker of a program runs the start-up modules.)
#include <gtest/gtest.h>

#include <iterator>
#include <string>
#include <vector>

#include "broker_fixture.h"
#include "cairn/smdb/smdb_enum.h"
#include "cairn/smdb/smdb_iterator.h"
#include "cairn/smdb/smdb_row.h"
#include "cairn/smdb/smdb_table.h"
#include "cairn/smdb/type_objects.h"

namespace cairn::test {
namespace {

// The rows created, as "profile|path|kind|access".
std::vector<std::string> g_created;

const enum_strings_map kKinds[] = {{"command\0", 0, 1}, {"directory\0", 0, 2}};
smdb_enum kKindType(kKinds, std::size(kKinds), "command|directory", "aclTestCmddirtype");
const enum_strings_map kModes[] = {{"none\0", 0, 1}, {"readonly\0", 0, 2}, {"modifyonly\0", 0, 3}, {"all\0", 0, 4}};
smdb_enum kModeType(kModes, std::size(kModes), "none|readonly|modifyonly|all", "aclTestAccess");

class kept_rows final : public smdb_iterator {
 public:
  using smdb_iterator::smdb_iterator;

 protected:
  cairn_err create_imp() override {
    g_created.push_back(row().toString(0) + "|" + row().toString(1) + "|" + row().toString(2) + "|" +
                        row().toString(3));
    return CAIRN_SUCCESS;
  }
};

constexpr uint32_t kKey = FIELD_CREATABLE | FIELD_REQUIRED;
const field_properties kFields[] = {
    {kKey, "profilename", nullptr, "", &smdb_type_paddedKeyText_instance, nullptr, nullptr},
    {kKey, "cmddirname", nullptr, "", &smdb_type_text_instance, nullptr, nullptr},
    {kKey, "cmddirtype", nullptr, "", &kKindType, nullptr, nullptr},
    {FIELD_CREATABLE, "access", nullptr, "", &kModeType, nullptr, nullptr},
    {FIELD_CREATABLE, "query", nullptr, "", &smdb_type_text_instance, nullptr, nullptr},
};
extern smdb_table kAclview;
table_properties kAclviewRecord = {
    {3, 2, 0, 0}, 0xC0080400, 0,       0,
    "aclview",    "",         kFields, [](cairn_env* env) -> smdb_iterator* { return new kept_rows(kAclview, env); },
    nullptr,      nullptr,    nullptr, nullptr,
    nullptr};
smdb_table kAclview(kAclviewRecord);

class DefaultRules : public BrokerTest {};

TEST_F(DefaultRules, TheBrokersStartEntersTheRulesOfTheFiveProfilesInTheirOrder) {
  run([&] {
    startBroker();
    const std::vector<std::string> expected = {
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
    };
    EXPECT_EQ(g_created, expected);
  });
}

}  // namespace
}  // namespace cairn::test
