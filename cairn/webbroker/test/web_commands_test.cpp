// The web commands' lookups over commands of the test's on the tables of
// test/schema/web_commands_test.ktc: the command and view a request's "cmd"
// and "show" name, the transient command of a table without one, and the
// type-based views, positions and graphs of a view.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cairn/httpd/httpcmd_arg.h"
#include "cairn/smdb/smdb_table.h"
#include "cairn/webbroker/web_common.h"
#include "wc_test_tables.h"

namespace cairn {
namespace {

using namespace cairn::test::wc;

// Each byte is the number of a field in the command's table, in the order in which the view shows
// them. Field 1 is in the verbose list twice on purpose: the test of positions needs a field with
// more than one.
const uint8_t kRuleDefault[] = {3}, kRuleVerbose[] = {3, 0, 1, 2, 1};
// The number after the name is the length of the field list and has to be kept in step with the
// array by hand. A view with a null name is its command's default.
const httpcmd_show ruleDefault{nullptr, 1, kRuleDefault, nullptr, nullptr};
const httpcmd_show ruleVerbose{"verbose", 5, kRuleVerbose, nullptr, nullptr};
// The name is as long as the search lets a view's name be. A longer last word is cut to 31
// characters, so this view is also found by a word that goes on after "01234".
const httpcmd_show ruleLong{"abcdefghijklmnopqrstuvwxyz01234", 1, kRuleDefault, nullptr, nullptr};  // 31
const httpcmd_show* const ruleViews[] = {&ruleDefault, &ruleVerbose, &ruleLong};
// Commands take their views from the front of a list by count, so one registered with a count of 1
// on this list has the default view only and knows no "verbose".
const httpcmd_show* const vlanViews[] = {&ruleDefault, &ruleVerbose};

const uint8_t kKeysOnly[] = {0, 0}, kCounters[] = {0, 1}, kMtu[] = {2}, kErrors[] = {0, 3};
// These views belong to no registered command. They are handed straight to the functions under
// test, and keysOnly also serves as a marker for a pointer that was not set.
const httpcmd_show keysOnly{nullptr, 2, kKeysOnly, nullptr, nullptr}, counters{nullptr, 2, kCounters, nullptr, nullptr},
    mtu{nullptr, 1, kMtu, nullptr, nullptr}, errors{nullptr, 2, kErrors, nullptr, nullptr};

// The braces set all other members to zero, so the command allows no create, modify or delete. The
// name and the views are kept as pointers, and what they point to must outlive the command.
httpcmd_arg command(smdb_table* table, const char* name, uint8_t nviews, const httpcmd_show* const* views) {
  httpcmd_arg made{};
  made.table = table;
  made.name = name;
  made.nviews = nviews;
  made.views = views;
  return made;
}

// A command of as many characters as the search's command part may have.
const std::string kLongest(127, 'x');

void register_commands() {
  // Static because the registry is given the addresses of these elements, which must stay valid
  // after the function returns.
  static httpcmd_arg commands[] = {
      command(&smdb_table__wcRule, "vSwitch vRouter ip accessList rule", 3, ruleViews),
      command(&smdb_table__wcRule, "vSwitch vRouter vlan", 2, vlanViews),
      command(&smdb_table__wcRule, "vSwitch vRouter vlan interface", 1, vlanViews),
      command(&smdb_table__wcRule, "a b", 1, vlanViews),
      command(&smdb_table__wcRule, "a b verbose", 1, vlanViews),
      command(&smdb_table__wcReset, "switchServices reset", 0, nullptr),
      command(&smdb_table__wcPlain, "switchServices plain", 0, nullptr),
      command(&smdb_table__wcRule, kLongest.c_str(), 1, vlanViews),
  };
  // The initializer of a local static runs once, so several tests can call this function and each
  // command is still added a single time. The loop takes references, since the address of a copy
  // would be dangling after its turn.
  static const bool registered = [] {
    for (const httpcmd_arg& c : commands) httpcmd::add(c.name, &c);
    return true;
  }();
  (void)registered;
}

TEST(WebCommandLookup, CmdAndShowNameTheCommandAndItsView) {
  register_commands();
  // A view that none of the commands has, so a pointer left alone can be told from one that was
  // set to null.
  const httpcmd_show* const unset = &keysOnly;
  struct Case {
    const char* cmd;
    const char* show;
    bool found;
    bool commandSet;
    const httpcmd_show* view;
  };
  // The command must match in full and in case: a shorter path or VSWITCH finds nothing. An
  // unknown view fails but still reports its command. "switchServices reset", an action, is found
  // with a null view whatever "show" says, while "switchServices plain", also without views, is
  // not found.
  const Case cases[] = {
      {"vSwitch vRouter ip accessList rule", "verbose", true, true, &ruleVerbose},
      {"vSwitch vRouter ip accessList rule", "", true, true, &ruleDefault},
      {"vSwitch vRouter ip accessList rule", "brief", false, true, unset},
      {"vSwitch vRouter ip accessList rule", "(null)", false, true, unset},  // the default has no name
      {"vSwitch vRouter ip accessList", "", false, false, unset},
      {"VSWITCH vRouter vlan", "", false, false, unset},
      {"switchServices reset", "", true, true, nullptr},
      {"switchServices reset", "verbose", true, true, nullptr},
      {"switchServices plain", "", false, true, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.cmd) + " / " + c.show);
    const httpcmd_arg* found = nullptr;
    const httpcmd_show* view = unset;
    EXPECT_EQ(WebCommon::LookupHttpCommand(c.cmd, c.show, &found, &view), c.found);
    EXPECT_EQ(found != nullptr, c.commandSet);
    // Where the command is known but its view isn't, the view pointer is left unchecked, so the
    // last column of those cases has no effect.
    if (c.found || !c.commandSet) {
      EXPECT_EQ(view, c.view);
    }
  }
}

TEST(WebCommandLookup, ASearchPrefersTheWholeTextAndSplitsOffTheLastWord) {
  register_commands();
  const std::string longCommand(128, 'x');
  struct Case {
    std::string text;
    bool found;
    const char* command;
    const httpcmd_show* view;
  };
  // The whole text is tried first, so "a b verbose" is that command with its default view and not
  // "a b" with its verbose one. Only then is the last word split off as the view's name. The
  // command part may hold up to 127 characters. In the last case "vSwitch vRouter vlan" has 20 and
  // the padding 108, which makes 128, so nothing is found although the words are right.
  const Case cases[] = {
      {"vSwitch vRouter vlan verbose", true, "vSwitch vRouter vlan", &ruleVerbose},
      {"vSwitch vRouter vlan", true, "vSwitch vRouter vlan", &ruleDefault},
      {"vSwitch vRouter vlan interface", true, "vSwitch vRouter vlan interface", &ruleDefault},
      {"a b verbose", true, "a b verbose", &ruleDefault},
      {"unknown", false, nullptr, nullptr},
      {"vSwitch vRouter vlan brief", false, "vSwitch vRouter vlan", nullptr},
      {"vSwitch vRouter ip accessList rule abcdefghijklmnopqrstuvwxyz0123456789", true,
       "vSwitch vRouter ip accessList rule", &ruleLong},
      {"switchServices reset verbose", true, "switchServices reset", nullptr},
      {kLongest + " verbose", false, kLongest.c_str(), nullptr},
      {kLongest, true, kLongest.c_str(), &ruleDefault},
      {longCommand + " verbose", false, nullptr, nullptr},  // never cut to the 127 registered
      {"vSwitch vRouter vlan" + std::string(108, ' ') + " verbose", false, nullptr, nullptr},  // 128 before the blank
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const httpcmd_arg* found = nullptr;
    const httpcmd_show* view = nullptr;
    EXPECT_EQ(WebCommon::SearchHttpCommand(c.text.c_str(), &found, &view), c.found);
    if (c.command) {
      // Asserted, as the next line follows the pointer.
      ASSERT_NE(found, nullptr);
      EXPECT_STREQ(found->name, c.command);
    } else {
      EXPECT_EQ(found, nullptr);
    }
    if (c.found) {
      EXPECT_EQ(view, c.view);
    }
  }
}

TEST(WebCommandLookup, ATransientCommandShowsEveryFieldOrNoneForAnAction) {
  const httpcmd_arg* made = nullptr;
  const httpcmd_show* view = nullptr;
  // The command and its view are made for the caller, who has to give both back with
  // FreeHttpCommand before using the pointers again.
  ASSERT_TRUE(WebCommon::MakeHttpCommand(&made, &view, "wcRule"));
  ASSERT_NE(made, nullptr);
  EXPECT_EQ(made->table, &smdb_table__wcRule);
  EXPECT_STREQ(made->name, "wcRule");
  EXPECT_STREQ(made->mode, "raw");
  EXPECT_EQ(made->nviews, 1);
  EXPECT_FALSE(made->allowCreate || made->allowModify || made->allowDelete || made->hidden);
  EXPECT_EQ(made->emptyMessage, nullptr);
  ASSERT_NE(view, nullptr);
  EXPECT_EQ(made->views[0], view);
  EXPECT_STREQ(view->name, "show");
  EXPECT_EQ(std::vector<uint8_t>(view->fields, view->fields + view->nfields), (std::vector<uint8_t>{0, 1, 2, 3}));
  EXPECT_EQ(view->headings, nullptr);
  EXPECT_EQ(view->suppress, nullptr);
  WebCommon::FreeHttpCommand(&made, &view);
  EXPECT_EQ(made, nullptr);
  EXPECT_EQ(view, nullptr);

  // An action still gets a list of one view, but the entry is null, so code that goes through the
  // views of a transient command must allow for that.
  ASSERT_TRUE(WebCommon::MakeHttpCommand(&made, &view, "wcReset"));
  EXPECT_EQ(made->nviews, 1);
  EXPECT_EQ(made->views[0], nullptr);
  EXPECT_EQ(view, nullptr);
  WebCommon::FreeHttpCommand(&made, &view);

  // Both pointers start out as something other than null, to show that a failed call clears them.
  // The cast one is only ever compared and never followed.
  made = reinterpret_cast<const httpcmd_arg*>(&keysOnly);
  view = &keysOnly;
  EXPECT_FALSE(WebCommon::MakeHttpCommand(&made, &view, "wcNoSuchTable"));
  EXPECT_EQ(made, nullptr);
  EXPECT_EQ(view, nullptr);

  smdb_table* table = nullptr;
  EXPECT_TRUE(WebCommon::LookupSmdbTable("wcPorts", &table));
  EXPECT_EQ(table, &smdb_table__wcPorts);
  EXPECT_TRUE(WebCommon::LookupSmdbTable(smdb_table__wcPlain.id(), &table));
  EXPECT_EQ(table, &smdb_table__wcPlain);
  // The second argument may be null when the caller only wants to know whether the table exists.
  EXPECT_TRUE(WebCommon::LookupSmdbTable("wcRule", nullptr));
  EXPECT_FALSE(WebCommon::LookupSmdbTable("wcNoSuchTable", &table));
  EXPECT_FALSE(WebCommon::LookupSmdbTable(0xFFFFu, &table));
}

TEST(WebCommandLookup, TypeBasedViewsAndTheirSelector) {
  struct Case {
    smdb_table* table;
    const char* value;
    smdb_table* view;
  };
  // The value has to match a type in full: neither FTP nor FTPLBX finds the FTPLB view. Without a
  // match the table's "(default)" view is taken, as for igmp on wcRule, and where there is none
  // the table itself comes back, as it does for wcPorts, which has no views by type.
  const Case cases[] = {
      {&smdb_table__wcVsView, "FTPLB", &smdb_table__wcVsFtplb},
      {&smdb_table__wcVsView, "HTTP", &smdb_table__wcVsHttp},
      {&smdb_table__wcVsView, "FTP", &smdb_table__wcVsView},  // only a prefix of FTPLB, no "(default)"
      {&smdb_table__wcVsView, "FTPLBX", &smdb_table__wcVsView},
      {&smdb_table__wcRule, "tcp", &smdb_table__wcRuleTcp},
      {&smdb_table__wcRule, "igmp", &smdb_table__wcRuleIp},
      {&smdb_table__wcRule, "(default)", &smdb_table__wcRuleIp},
      {&smdb_table__wcPorts, "tcp", &smdb_table__wcPorts},
  };
  for (const Case& c : cases) EXPECT_EQ(WebCommon::findTvView(c.table, c.value), c.view) << c.value;

  // getTvIndex answers only for the table that has the views by type. getTvIndexView also accepts
  // such a view and then gives the selector of its base, 2 for wcRuleTcp, but not for each view:
  // wcRuleIp has none. Callers have to allow for kNoField.
  EXPECT_EQ(WebCommon::getTvIndex(&smdb_table__wcRule), 2u);
  EXPECT_EQ(WebCommon::getTvIndexView(&smdb_table__wcRule), 2u);
  EXPECT_EQ(WebCommon::getTvIndex(&smdb_table__wcVsView), 1u);
  EXPECT_EQ(WebCommon::getTvIndexView(&smdb_table__wcRuleTcp), 2u) << "its base's selector";
  EXPECT_EQ(WebCommon::getTvIndex(&smdb_table__wcRuleTcp), WebCommon::kNoField);
  EXPECT_EQ(WebCommon::getTvIndexView(&smdb_table__wcRuleIp), WebCommon::kNoField);
  EXPECT_EQ(WebCommon::getTvIndexView(&smdb_table__wcPorts), WebCommon::kNoField);
  EXPECT_EQ(WebCommon::getTvIndexView(&smdb_table__wcReset), WebCommon::kNoField);

  // By display name: "protocol" is wcRule's field 2; the vector is appended to.
  std::vector<int> map = {9};
  WebCommon::makeTvFieldMapping(&smdb_table__wcRule, &smdb_table__wcRuleTcp, map);
  EXPECT_EQ(map, (std::vector<int>{9, 0, 1, 2}));
  map.clear();
  // A field without a namesake gets a 0 and isn't left out, so the map keeps one entry for each
  // field. A 0 alone is therefore no proof of a match with field 0.
  WebCommon::makeTvFieldMapping(&smdb_table__wcVsView, &smdb_table__wcVsFtplb, map);
  EXPECT_EQ(map, (std::vector<int>{0, 0, 2})) << "ftpDataPort is not in the view";
  map.clear();
  WebCommon::makeTvFieldMapping(&smdb_table__wcPorts, &smdb_table__wcRuleTcp, map);
  EXPECT_TRUE(map.empty()) << "no selector";
}

TEST(WebCommandLookup, PositionsGraphsAndClearedCounters) {
  // ruleVerbose shows the fields 3, 0, 1, 2, 1. Field 1 stands at positions 2 and 4 and the first
  // counts, field 3 is at 0, and field 4 isn't shown.
  EXPECT_EQ(WebCommon::FieldIDX2ShowFieldIDX(&ruleVerbose, 1), 2u) << "the first of two";
  EXPECT_EQ(WebCommon::FieldIDX2ShowFieldIDX(&ruleVerbose, 3), 0u);
  EXPECT_EQ(WebCommon::FieldIDX2ShowFieldIDX(&ruleVerbose, 4), WebCommon::kNoField);

  const httpcmd_arg ports = command(&smdb_table__wcPorts, "ports", 0, nullptr);
  const httpcmd_arg plain = command(&smdb_table__wcPlain, "plain", 0, nullptr);
  const httpcmd_arg rules = command(&smdb_table__wcRule, "rules", 0, nullptr);
  const httpcmd_arg services = command(&smdb_table__wcVsView, "services", 0, nullptr);
  const httpcmd_arg ruleView = command(&smdb_table__wcRuleTcp, "tcp rules", 0, nullptr);
  struct Case {
    const httpcmd_arg* command;
    const httpcmd_show* view;
    bool graphable, clearable;
  };
  // On wcPorts a view with field 1 can be graphed and cleared, and one with field 3 can only be
  // cleared; fields 0 and 2 add neither. The table counts as well as the view: the same counters
  // view gives nothing on wcPlain.
  const Case cases[] = {
      {&ports, &counters, true, true}, {&ports, &keysOnly, false, false}, {&ports, &mtu, false, false},
      {&ports, &errors, false, true},  {&plain, &counters, false, false}, {&rules, &ruleVerbose, false, false},
      {&services, &mtu, false, false}, {&ruleView, &mtu, false, false},
  };
  for (const Case& c : cases) {
    // These views have no names, so the trace tells them apart by their number of fields.
    SCOPED_TRACE(std::string(c.command->name) + " view of " + std::to_string(c.view->nfields));
    EXPECT_EQ(WebCommon::showIsGraphable(c.command, c.view), c.graphable);
    EXPECT_EQ(WebCommon::showIsClearable(c.command, c.view), c.clearable);
  }
}

}  // namespace
}  // namespace cairn
