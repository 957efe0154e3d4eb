// Named indexes in a management application: names resolved to indexes and
// indexes to names by row requests to the (fake) broker, choices and web
// controls from the broker's rows, the padded byte form, the forms the
// applications never use, and the authorization profile read through the
// broker.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "agent_fixture.h"
#include "broker_iterator.h"
#include "provisioning.h"
#include "cairn/smdb/cairn_env.h"
#include "cairn/smdb/smdb_row.h"
#include "cairn/smdb/smdb_table.h"
#include "cairn/types/NamedIndex.h"
#include "cairn/types/authprofile.h"
#include "cairn/types/index2name_map.h"
#include "cairn/smdb/type_objects.h"
#include "value_fixture.h"

namespace cairn {
namespace {

using test::hex;
using test::SG_Table;

// Tables of a closed list: the rules of filter profiles name event modules.
smdb_type_NamedIndex_class module_key("NamedIndexeventModule", nullptr, 0, 0xFFFFFFFE);
smdb_type_NamedIndex_class module_fk("NamedIndexfk_eventModule", "eventModule", 0, 0xFFFFFFFE);
constexpr uint32_t kKey = FIELD_CREATABLE | FIELD_PERSISTENT | FIELD_REQUIRED;
const uint8_t stored[] = {0};
const field_properties module_fields[] = {{kKey, "module", nullptr, "", &module_key, nullptr, nullptr}};
const field_properties rule_fields[] = {
    {kKey, "rule", nullptr, "", &smdb_type_keyText_instance, nullptr, nullptr},
    {FIELD_CREATABLE | FIELD_REQUIRED, "module", nullptr, "", &module_fk, nullptr, nullptr},
};
table_properties module_record{{1, 0, 0, 0},
                               TABLE_CREATABLE | TABLE_BIT19,
                               0,
                               0,
                               "eventModule",
                               "",
                               module_fields,
                               nullptr,
                               stored,
                               nullptr,
                               nullptr,
                               nullptr,
                               nullptr};
table_properties rule_record{{1, 1, 0, 0},
                             TABLE_CREATABLE | TABLE_BIT19,
                             0,
                             0,
                             "filterProfileRule",
                             "",
                             rule_fields,
                             nullptr,
                             stored,
                             nullptr,
                             nullptr,
                             nullptr,
                             nullptr};
smdb_table eventModule(module_record);
smdb_table filterProfileRule(rule_record);

// A view of the service groups, keyed by the group it shows.
struct view_tables {
  smdb_table* const* tables;
};
smdb_table* const group_view_bases[] = {&SG_Table, nullptr};
const view_tables group_view_description{group_view_bases};
const field_properties group_view_fields[] = {
    {kKey, "group", nullptr, "", &test::fk_SG_Table__NamedIndex_instance, nullptr, nullptr}};
table_properties group_view_record{{1, 0, 0, 0},
                                   uint32_t(KIND_VIEW) << TABLE_KIND_SHIFT | TABLE_BIT19,
                                   0,
                                   0,
                                   "groupView",
                                   "",
                                   group_view_fields,
                                   nullptr,
                                   nullptr,
                                   nullptr,
                                   nullptr,
                                   &group_view_description,
                                   nullptr};
smdb_table groupView(group_view_record);

constexpr uint32_t kVRouter = 1u << 8 | 3;

ose::PROCESS broker_pid = 0;

smdb_iterator* through_broker(cairn_env* env, smdb_table& table) {
  return new test::broker_iterator(table, env, broker_pid);
}

class MgmtNamedIndex : public test::AgentTest {
 protected:
  // Runs `body` with the broker serving the service groups, index2name_map,
  // the profiles and the event modules, all stored by the broker.
  void serve(const std::function<void()>& body) {
    run([&] {
      test::FakeTable& groups = broker.declare("SG_Table", 1, true);
      groups.id = SG_Table.id();
      groups.named = groups.byName = true;
      groups.low = 1;
      groups.high = 512;
      broker.declare("index2name_map", 2, true).id = smdb_table__index2name_map.id();
      broker.declare("profile", 2, true).id = test::profileTable.id();
      test::FakeTable& modules = broker.declare("eventModule", 1, true);
      modules.id = eventModule.id();
      modules.named = modules.byName = true;
      modules.high = 100;
      broker.start();
      broker_pid = broker.pid();
      smdb_table::defaultMakeIterator = through_broker;
      body();
      smdb_table::defaultMakeIterator = nullptr;
    });
  }

  // Creates a row through the broker; the index its key got.
  uint32_t create(smdb_table& table, const std::vector<std::string>& fields, uint32_t context = kVRouter) {
    refp<cairn_env> env = new cairn_env(false, CAIRN_APP_INTERNAL);
    env->subRealm = context;
    refp<smdb_iterator> it = table.makeIterator(env.get());
    for (unsigned fx = 0; fx < fields.size(); ++fx) EXPECT_TRUE(it->row().fromString(fx, fields[fx]));
    EXPECT_TRUE(it->create()) << table.getName() << " " << fields[0] << ": " << it->getErrorText(false);
    return smdb_type_NamedIndex_class::rowIndex(it->row());
  }

  // Service groups web1, web2 and web3 with their index2name_map entries,
  // as the broker keeps them.
  void groups() {
    for (const char* name : {"web1", "web2", "web3"}) {
      const uint32_t index = create(SG_Table, {name});
      create(smdb_table__index2name_map, {std::to_string(SG_Table.id()), std::to_string(index), name}, 3);
    }
  }
};

// A row of the real services in vRouter 3; its field 1 names a group.
struct GroupField {
  GroupField() : env(new cairn_env(false, CAIRN_APP_INTERNAL)) {
    env->subRealm = kVRouter;
    it = test::Real_Svc_Table.makeIterator(env.get());
  }
  NamedIndex& value() { return smdb_type_NamedIndex_class::valueOf(storage()); }
  void* storage() { return it->row().value(1); }
  refp<cairn_env> env;
  refp<smdb_iterator> it;
};

auto& group_type = test::fk_SG_Table__NamedIndex_instance;

TEST_F(MgmtNamedIndex, NameToIndexAndBackThroughTheBroker) {
  serve([&] {
    groups();
    GroupField f;
    ASSERT_TRUE(f.it->row().fromString(1, "web2"));
    EXPECT_TRUE(group_type.lookupIndex(f.storage(), *f.it));
    EXPECT_EQ(f.value().index(), 2u);

    f.value() = NamedIndex();
    f.value().setIndex(3);
    EXPECT_TRUE(group_type.lookupName(f.storage(), *f.it));
    EXPECT_STREQ(f.value().name(), "web3");
    EXPECT_EQ(f.value().index(), 3u);

    f.value().setIndex(9);
    EXPECT_FALSE(group_type.lookupName(f.storage(), *f.it));
    ASSERT_TRUE(f.it->row().fromString(1, "nosuch"));
    EXPECT_FALSE(group_type.lookupIndex(f.storage(), *f.it));
    EXPECT_EQ(f.value().index(), NamedIndex::kNoIndex);

    // The applications never assign or release.
    EXPECT_FALSE(group_type.assignIndex(f.storage(), *f.it));
    EXPECT_FALSE(group_type.unassignIndex(f.storage(), *f.it));
  });
}

TEST_F(MgmtNamedIndex, ABrokerThatDoesNotAnswerLeavesTheValue) {
  serve([&] {
    groups();
    broker.kill();
    GroupField f;
    ASSERT_TRUE(f.it->row().fromString(1, "web2"));
    const auto before = ose::get_ticks();
    EXPECT_FALSE(group_type.lookupIndex(f.storage(), *f.it));
    EXPECT_GE(ose::get_ticks() - before, 5000u);
    EXPECT_EQ(f.value().index(), NamedIndex::kNoIndex);
    f.value().setIndex(1);
    EXPECT_FALSE(group_type.lookupName(f.storage(), *f.it));
    EXPECT_STREQ(f.value().name(), "web2");
  });
}

TEST_F(MgmtNamedIndex, AValueWithoutContextIsLogged) {
  serve([&] {
    refp<smdb_iterator> bare = test::Real_Svc_Table.makeIterator(nullptr);
    ASSERT_TRUE(bare->row().fromString(1, "web1"));
    EXPECT_FALSE(group_type.lookupIndex(bare->row().value(1), *bare));
    test::settle();
    ASSERT_FALSE(seenEvents.empty());
    EXPECT_EQ(seenEvents.back().id, 0x3D0007u);
    EXPECT_EQ(seenEvents.back().text, "Failed setting up correct cairn_env in NamedIndex lookup: Real_Svc_Table");
  });
}

TEST_F(MgmtNamedIndex, ChoicesAreTheBaseTablesRows) {
  serve([&] {
    groups();
    GroupField f;
    struct Case {
      const smdb_type_NamedIndex_class& type;
      const char* prefix;
      std::vector<std::string> choices;
    };
    const Case cases[] = {
        {group_type, "", {"web1", "web2", "web3"}},
        {group_type, "web1", {"web2", "web3"}},  // the rows after the one the prefix names
        {group_type, "w", {"web1", "web2", "web3"}},
        {test::SG_Table__NamedIndexOrNone_instance, "", {"none", "web1", "web2", "web3"}},
    };
    for (const Case& c : cases) {
      std::vector<std::string> choices, helps;
      EXPECT_TRUE(c.type.haveChoices(c.prefix, choices, helps, f.it.get(), 1, token::completion)) << c.prefix;
      EXPECT_EQ(choices, c.choices) << c.prefix;
      EXPECT_EQ(helps, std::vector<std::string>(c.choices.size())) << c.prefix;
    }
    std::vector<std::string> choices{"x"}, helps{"x"};
    EXPECT_FALSE(group_type.haveChoices("", choices, helps, f.it.get(), 1, token::none));
    EXPECT_TRUE(choices.empty());
    EXPECT_FALSE(group_type.haveChoices("", choices, helps, nullptr, 1, token::help));
  });
}

// The web control of field fx of `table` in vRouter 3.
std::string control(smdb_table& table, unsigned fx, const char* value) {
  refp<cairn_env> env = new cairn_env(false, CAIRN_APP_INTERNAL);
  env->subRealm = kVRouter;
  refp<smdb_iterator> it = table.makeIterator(env.get());
  std::ostringstream os;
  table.getBaseType(fx)->htmlControl(fx, it.get(), os, "f", value, nullptr);
  return os.str();
}

bool has(const std::string& html, const std::string& part) { return html.find(part) != std::string::npos; }

TEST_F(MgmtNamedIndex, WebControls) {
  serve([&] {
    // A closed list without rows: a hidden empty value and no choices.
    std::string html = control(filterProfileRule, 1, nullptr);
    EXPECT_TRUE(has(html, "type=\"hidden\"")) << html;
    EXPECT_TRUE(has(html, "No choices")) << html;
    EXPECT_TRUE(has(html, "disabled")) << html;

    create(eventModule, {"mod1"}, 0);
    // A closed list: the choices alone, or with the current value that is
    // none of them kept as "<unknown>".
    html = control(filterProfileRule, 1, "mod1");
    EXPECT_TRUE(has(html, "mod1")) << html;
    EXPECT_FALSE(has(html, "&lt;")) << html;
    html = control(filterProfileRule, 1, "gone");
    EXPECT_TRUE(has(html, "&lt;unknown&gt;")) << html;
    EXPECT_TRUE(has(html, "gone")) << html;

    groups();
    // A list open to free entry.
    html = control(test::Real_Svc_Table, 1, nullptr);
    EXPECT_TRUE(has(html, "&lt;text&gt;")) << html;
    for (const char* name : {"web1", "web2", "web3"}) EXPECT_TRUE(has(html, name)) << html;
    // The key of a view of the groups takes text.
    html = control(groupView, 0, nullptr);
    EXPECT_TRUE(has(html, "type=\"text\"")) << html;
    EXPECT_TRUE(has(html, "size=\"20\"")) << html;
    EXPECT_FALSE(has(html, "web1")) << html;
  });
}

TEST(MgmtNamedIndexType, ClosedListsAndViews) {
  EXPECT_FALSE(module_fk.isExtended(filterProfileRule, 1));
  EXPECT_TRUE(module_fk.isExtended(test::Real_Svc_Table, 1));
  EXPECT_TRUE(group_type.isExtended(filterProfileRule, 1));
  EXPECT_TRUE(test::SG_Table__NamedIndex_instance.isExtended(filterProfileRule, 1));
  EXPECT_EQ(isViewDerrivedFromTable(groupView, "SG_Table"), 1);
  EXPECT_EQ(isViewDerrivedFromTable(groupView, "Real_Svc_Table"), 0);
  EXPECT_EQ(isViewDerrivedFromTable(SG_Table, "SG_Table"), 0);
}

TEST(MgmtNamedIndexType, TextAndByteForms) {
  EXPECT_EQ(ose::test::in_kernel([] {
              for (const char* text : {".web", "a.b.c", "Az09-_.@/:"})
                EXPECT_TRUE(test::Value(group_type, text).parsed()) << text;
              for (const char* text : {"a..b", "..", "a b"})
                EXPECT_FALSE(test::Value(group_type, text).parsed()) << text;

              auto& padded = test::fk_SG_Table__paddedNamedIndex_instance;
              test::Value ab(padded, "ab");
              test::Bytes blanks(64, ' ');
              blanks[0] = 'a';
              blanks[1] = 'b';
              EXPECT_EQ(ab.bytes(), blanks);
              const std::string full(64, 'f');
              test::Value wide(padded, full);
              EXPECT_EQ(wide.bytes(), test::Bytes(full.begin(), full.end()));
              EXPECT_TRUE(ab.fromBytes(test::Bytes{'c', 'd', ' ', ' '}));
              EXPECT_EQ(ab.text(), "cd");
              test::Value plain(group_type, "ab");
              EXPECT_EQ(plain.bytes(), hex("6162"));

              // The saved configuration is the broker's: no form here.
              EXPECT_EQ(plain.cdb(), test::Bytes());
              EXPECT_FALSE(plain.fromCDB(hex("00000001 6100")));
              // Signals carry the value as it stands, unresolved.
              EXPECT_EQ(plain.signal(), hex("FFFFFFFF 6162 00"));
              EXPECT_TRUE(plain.fromSignal(hex("00000009 00")));
              EXPECT_EQ(plain.text(), "");
              EXPECT_EQ(plain.signal(), hex("00000009 00"));
            }),
            0);
}

TEST_F(MgmtNamedIndex, ProfilesThroughTheBroker) {
  serve([&] {
    for (const char* row : {"a t1", "a t2", "b t1", "systemAdmin t1"}) {
      const std::string text(row);
      const size_t blank = text.find(' ');
      create(test::profileTable, {text.substr(0, blank), text.substr(blank + 1), "4"}, 0);
    }
    test::Value v(smdb_type_authprofile_instance);
    EXPECT_TRUE(v.parse("systemAdmin"));
    EXPECT_FALSE(v.parse("SystemAdmin"));
    EXPECT_FALSE(v.parse("c"));
    EXPECT_EQ(v.text(), "systemAdmin");
    std::vector<std::string> choices, helps;
    EXPECT_TRUE(smdb_type_authprofile_instance.haveChoices("", choices, helps, nullptr, 0, token::completion));
    EXPECT_EQ(choices, (std::vector<std::string>{"a", "b", "systemAdmin"}));
  });
}

}  // namespace
}  // namespace cairn
