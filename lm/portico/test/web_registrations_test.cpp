// The web commands of the web server's load module, as its registration
// units put them into the registry: every line of
// tools/schemagen/test/web_commands.txt without the mark "pending" by name,
// table, rights, views and empty-table message; the views the declarations
// spell out field by field; the listing in name order; and the rule that a
// name registered twice keeps its first command.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "board/board_bios.h"
#include "board/debug_ring.h"
#include "cairn/httpd/httpcmd_arg.h"
#include "cairn/smdb/cairntype.h"
#include "cairn/smdb/smdb_table.h"
#include "cairn/smdb/view_props.h"
#include "cairn/webbroker/web_common.h"
#include "ose/arena.h"
#include "ose/test_kernel.h"
#include "runtime_fixture.h"

namespace cairn {
namespace {

// One row of the command list, with the cells in the order they have on the line. The flag pending
// is true only when the seventh cell is exactly that word.
struct Listed {
  std::string unit, command, table, rights, views, empty;
  bool pending;
};

// std::getline reports no piece after a final separator, so that case is added by hand: "a\nb\n"
// gives "a", "b" and "". An empty text gives no parts at all. Both the list reader and the listing
// test at the end depend on this.
std::vector<std::string> split(const std::string& text, char separator) {
  std::vector<std::string> parts;
  std::stringstream in(text);
  for (std::string part; std::getline(in, part, separator);) parts.push_back(part);
  if (!text.empty() && text.back() == separator) parts.emplace_back();
  return parts;
}

// A list that cannot be opened yields an empty vector rather than an error here; the caller's
// check on the number of rows is what reports it.
std::vector<Listed> listed() {
  std::ifstream in(WEB_COMMANDS_LIST);
  std::vector<Listed> out;
  for (std::string line; std::getline(in, line);) {
    if (line.empty() || line[0] == '#') continue;
    std::vector<std::string> cells = split(line, '\t');
    // Pads a line that ends early with empty cells, so that reading cells up to index 6 is in
    // bounds. A line without a seventh cell therefore counts as not pending.
    cells.resize(7);
    out.push_back({cells[0], cells[1], cells[2], cells[3], cells[4], cells[5], cells[6] == "pending"});
  }
  return out;
}

// The rights column of a command: "-" or add, modify and delete joined by "/".
std::string rights_of(const httpcmd_arg& command) {
  std::vector<std::string> rights;
  if (command.allowCreate) rights.emplace_back("add");
  if (command.allowModify) rights.emplace_back("modify");
  if (command.allowDelete) rights.emplace_back("delete");
  std::string text;
  // The separator goes in front of every right but the first, so a command that allows create and
  // delete but not modify gives "add/delete". The result must match the list's cell character for
  // character, which makes the order of the three tests above part of the format.
  for (const std::string& right : rights) text += (text.empty() ? "" : "/") + right;
  return text.empty() ? "-" : text;
}

// The views column: default, quoted names, "(s)" after a view that leaves
// positions out; none for an action's command.
std::string views_of(const httpcmd_arg& command) {
  if (command.nviews == 0) return "none";
  std::string text;
  for (unsigned v = 0; v < command.nviews; ++v) {
    // A view with a null name is written as default, without quotes. Two views, the first unnamed
    // and the second named verbose with a suppress array, give: default, "verbose" (s). The mark
    // depends on the array being present, not on its contents.
    const httpcmd_show& view = *command.views[v];
    text += v ? ", " : "";
    text += view.name ? std::string("\"") + view.name + "\"" : "default";
    if (view.suppress) text += " (s)";
  }
  return text;
}

// Each row is looked up by name, the found command is turned back into the list's text form by
// rights_of and views_of, and the two are compared. After that every view is checked by its fields
// and by the ways of reaching it by name.
TEST(WebRegistrations, EveryBuiltCommandOfTheListIsRegisteredAsListed) {
  const std::vector<Listed> commands = listed();
  // The total includes the pending rows, so adding or removing any row of the list means changing
  // this number.
  ASSERT_EQ(commands.size(), 280u);
  size_t checked = 0;
  for (const Listed& c : commands) {
    if (c.pending) continue;
    SCOPED_TRACE(c.unit + ": " + c.command);
    ++checked;
    const httpcmd_arg* command = nullptr;
    const httpcmd_show* view = nullptr;
    // An empty view name asks for the command's default view. The assertion ends the whole test at
    // the first row that is not found, because the lines below dereference the command.
    ASSERT_TRUE(WebCommon::LookupHttpCommand(c.command.c_str(), "", &command, &view));
    EXPECT_STREQ(command->name, c.command.c_str());
    EXPECT_STREQ(command->table->getName(), c.table.c_str());
    EXPECT_EQ(rights_of(*command), c.rights);
    EXPECT_EQ(views_of(*command), c.views);
    // A command without a message and one with an empty message both match an empty cell.
    EXPECT_EQ(command->emptyMessage ? command->emptyMessage : "", c.empty);
    EXPECT_EQ(command->mode, nullptr);
    EXPECT_FALSE(command->hidden);
    // The default view is the first in the array, compared by address; a command without views
    // must yield a null view.
    EXPECT_EQ(view, command->nviews ? command->views[0] : nullptr);
    // Holds in both directions: an action's command has no views, and a command on any other table
    // has at least one.
    EXPECT_EQ(command->nviews == 0, command->table->isAction());
    for (unsigned v = 0; v < command->nviews; ++v) {
      const httpcmd_show& shown = *command->views[v];
      ASSERT_NE(shown.headings, nullptr);
      // A view stores field numbers of the command's table, so each must lie below the table's
      // field count to be usable as an index.
      for (uint32_t p = 0; p < shown.nfields; ++p) EXPECT_LT(shown.fields[p], command->table->nFields());
      // The first view was already reached through the empty name above, and its name may be null,
      // so only the later ones are looked up by name.
      if (v == 0) continue;
      const httpcmd_show* named = nullptr;
      EXPECT_TRUE(WebCommon::LookupHttpCommand(c.command.c_str(), shown.name, &command, &named));
      EXPECT_EQ(named, &shown);
      const std::string spelled = c.command + " " + shown.name;
      // A command name followed by a view name can itself be the name of another command, as
      // "vSwitch vRouter vlan interface" is beside "vSwitch vRouter vlan". The search for the
      // joined text is expected to reach the view only where no command owns that text.
      if (!httpcmd::lookup(spelled)) {
        EXPECT_TRUE(WebCommon::SearchHttpCommand(spelled.c_str(), &command, &named));
        EXPECT_EQ(named, &shown);
      }
    }
  }
  // Keeps the test from passing with nearly nothing checked, as it would if most rows were marked
  // pending.
  EXPECT_GE(checked, 150u) << "the units of the tables in the tree";
}

// What one position of a view should hold. A null heading means that the heading is not compared.
struct Position {
  const char* field;
  const char* heading;
  bool suppressed;
};

// Compares a view with the expected positions in order; a null name stands for the default view. A
// failed assertion returns from this helper only, so the calling test goes on with its next view.
void expect_view(const char* command, const char* name, const std::vector<Position>& positions) {
  SCOPED_TRACE(std::string(command) + " / " + (name ? name : "default"));
  const httpcmd_arg* found = nullptr;
  const httpcmd_show* view = nullptr;
  ASSERT_TRUE(WebCommon::LookupHttpCommand(command, name ? name : "", &found, &view));
  // Must stop here on a mismatch, since the loop indexes the view's arrays by the expected
  // positions. Suppressed positions count towards the size too.
  ASSERT_EQ(view->nfields, positions.size());
  for (size_t p = 0; p < positions.size(); ++p) {
    // The position gives a field number and the table turns that number into a name, whereas
    // headings and suppress are indexed by the position itself.
    EXPECT_STREQ(found->table->getFieldName(view->fields[p]), positions[p].field) << p;
    if (positions[p].heading) {
      EXPECT_STREQ(view->headings[p], positions[p].heading) << p;
    }
    // A view without a suppress array shows all its positions.
    EXPECT_EQ(view->suppress && view->suppress[p], positions[p].suppressed) << p;
  }
}

TEST(WebRegistrations, TheDeclaredViewsFieldByFieldAndHeadingByHeading) {
  const std::vector<Position> vlan = {
      {"vlanName", "Vlan Name", false},          {"vlanId", "Vlan ID", false},
      {"adminStatus", "Admin[br]Status", false}, {"operStatus", "Oper[br]Status", false},
      {"learning", "Learning", false},           {"bridgeModeLoadBalancing", "BridgeMode[br]LoadBalancing", false}};
  expect_view("vSwitch vRouter vlan", nullptr, vlan);
  // The verbose view starts with the default view's six positions, headings included, and adds
  // seven whose headings are left unchecked, thirteen in all.
  std::vector<Position> verbose = vlan;
  for (const char* field :
       {"vlanIfIndex", "ifindexNum", "linkUpDownTrap", "eventFilter", "packetTrace", "lastChange", "alias"})
    verbose.push_back({field, nullptr, false});
  expect_view("vSwitch vRouter vlan", "verbose", verbose);

  expect_view("switchServices httpd sessions", nullptr,
              {{"userName", "User Name", false},
               {"sessionId", "Session ID", false},
               {"ipAddress", "IP Address", false},
               {"startTime", "Start Time", false},
               {"timeout", "Time Remaining (sec)", false},
               {"sessionType", "Type", false}});

  expect_view("vSwitch vRouter ip accessList rule", nullptr, {{"IpAclRuleSummary", "Summary", false}});
  std::vector<Position> rule = {{"IpAclRuleSummary", nullptr, false}, {"IpAclName", nullptr, false},
                                {"IpAclRuleIndex", nullptr, false},   {"IpAclRuleActionNextHop", nullptr, true},
                                {"IpAclRuleAction", nullptr, false},  {"IpAclRuleProto", nullptr, false}};
  // These fourteen positions are present but suppressed. With the six before them and the
  // description after them the view has 21 positions, 15 of them suppressed.
  for (const char* field : {"IpAclRuleSrcAddrs", "IpAclRuleDstAddrs", "IpAclRulePayloadByte1Value",
                            "IpAclRulePayloadByte1Mask", "IpAclRulePayloadByte2Value", "IpAclRulePayloadByte2Mask",
                            "IpAclRuleIcmpType", "IpAclRuleUdpSrcPort", "IpAclRuleUdpDstPort", "IpAclRuleTcpSrcPort",
                            "IpAclRuleTcpDstPort", "IpAclRuleSrcPorts", "IpAclRuleDstPorts", "IpAclRuleTcpEstablished"})
    rule.push_back({field, nullptr, true});
  rule.push_back({"IpAclRuleDescr", nullptr, false});
  expect_view("vSwitch vRouter ip accessList rule", "verbose", rule);

  // All 25 positions of this view are suppressed, yet each still has its field and heading. Field
  // names are compared with case, so the mixed spellings such as IPaddress and ipAddressRange must
  // stay as they are.
  const std::vector<Position> service = {{"name", "Name", true},
                                         {"appServiceType", "Service Type", true},
                                         {"IPaddress", "IP Address", true},
                                         {"ipAddressRange", "IP Address Range", true},
                                         {"protocol", "Protocol", true},
                                         {"port", "Port", true},
                                         {"requestPolicyList", "Request Policy List", true},
                                         {"requestTransformList", "Request Transform List", true},
                                         {"serviceGroupName", "Service Group", true},
                                         {"description", "Description", true},
                                         {"adminState", "Admin State", true},
                                         {"disableDelay", "Disable Delay", true},
                                         {"vrouter", "vRouter", true},
                                         {"persistType", "Persist Type", true},
                                         {"srcAddressPersistMask", "Source Address Persist Mask", true},
                                         {"clientSrcIPRange", "Client Source IP Address Range", true},
                                         {"synRateLimit", "SYN Rate Limit", true},
                                         {"ftpDataPortRange", "FTP Data Port Range", true},
                                         {"OperStatus", "Oper Status", true},
                                         {"OperMessage", "Oper Message", true},
                                         {"vsGroup", "Vs Group", true},
                                         {"functionCard", "Function Card", true},
                                         {"tandemRedirectAddress", "TANDEM Redirect Address", true},
                                         {"totalRealServices", "Total Real Services", true},
                                         {"activeRealServices", "Active Real Services", true}};
  expect_view("vSwitch loadBalance virtualService", nullptr, service);

  // Names that differ only in a trailing word are two commands.
  const httpcmd_arg* vlanCommand = httpcmd::lookup("vSwitch vRouter vlan");
  const httpcmd_arg* interfaceCommand = httpcmd::lookup("vSwitch vRouter vlan interface");
  ASSERT_NE(vlanCommand, nullptr);
  ASSERT_NE(interfaceCommand, nullptr);
  EXPECT_NE(vlanCommand, interfaceCommand);
  EXPECT_STRNE(vlanCommand->table->getName(), interfaceCommand->table->getName());
}

// The views the switch view's feeds read, as the web server's module knows
// them: each field's name and type, and the base and base field it shows.
struct ViewField {
  const char* name;
  const char* type;  // its type's label (an enumeration's: its choices)
  const char* base;
  const char* baseField;
};

// Follows each field of the view through the view's maps to its base table and base field, then
// compares names, types and labels. The fields must be listed in the view's own order.
void expect_view_fields(const char* viewName, const std::vector<ViewField>& fields, unsigned keys) {
  SCOPED_TRACE(viewName);
  const smdb_table* view = smdb_table::lookupTableByName(viewName);
  ASSERT_NE(view, nullptr);
  EXPECT_TRUE(view->isView());
  EXPECT_EQ(view->nKeys(), keys);
  ASSERT_EQ(view->nFields(), fields.size());
  // The cast is unchecked and relies on the table being a view, whose extension holds its
  // view_props.
  const auto* props = static_cast<const view_props*>(view->props->extension);
  ASSERT_NE(props, nullptr);
  for (unsigned fx = 0; fx < fields.size(); ++fx) {
    SCOPED_TRACE(fields[fx].name);
    EXPECT_STREQ(view->getFieldName(fx), fields[fx].name);
    // Without a table map every field comes from base table 0; with one, the map picks the base
    // for each field. In www_boxView_mirror the first four fields lead to PortMirrorConfig and the
    // fifth to PortMirrorStatus.
    const smdb_table* base = props->base_tables[props->table_map ? props->table_map[fx] : 0];
    ASSERT_NE(base, nullptr);
    EXPECT_STREQ(base->getName(), fields[fx].base);
    EXPECT_STREQ(base->getFieldName(props->field_map[fx]), fields[fx].baseField);
    EXPECT_STREQ(view->getFieldType(fx)->name(), base->getFieldType(props->field_map[fx])->name())
        << "a view's field has its base field's type";
    EXPECT_STREQ(view->getFieldType(fx)->label(), fields[fx].type);
    // The label "list" and the table's own list flag must agree for every field; among the views
    // below only downlinks has it.
    EXPECT_EQ(view->fieldIsList(fx) != 0, std::string_view(fields[fx].type) == "list");
  }
}

TEST(BoxViewFeeds, TheViewsOfTheSwitchViewInTheWebServer) {
  expect_view_fields("www_boxView_info",
                     {{"ifindex", "IfName", "portConfigOper", "ifindex"},
                      {"portType", "gigEthernet|fastEthernet|copperGig", "portConfigOper", "portType"},
                      {"linkStatus", "linkFail|linkPass", "portConfigOper", "linkStatus"}},
                     1);
  expect_view_fields("www_boxView_ports",
                     {{"ifindex", "IfName", "portConfigOper", "ifindex"},
                      {"portType", "gigEthernet|fastEthernet|copperGig", "portConfigOper", "portType"},
                      {"portMac", "Mac Address", "portConfigOper", "portMac"},
                      {"aNegStatus", "complete|inProgress|disabled", "portConfigOper", "aNegStatus"},
                      {"operStatus", "down|up", "portConfigOper", "operStatus"}},
                     1);
  expect_view_fields("www_boxView_ethmgmt",
                     {{"ifIndex", "IfName", "ethMgmtOper", "ifIndex"},
                      {"linkStatus", "linkFail|linkPass", "ethMgmtOper", "linkStatus"}},
                     0);
  expect_view_fields("www_boxView_mirror",
                     {{"ifindex", "IfName", "PortMirrorConfig", "ifindex"},
                      {"observerPort", "IfName", "PortMirrorConfig", "observerPort"},
                      {"mode", "enabled|disabled", "PortMirrorConfig", "mode"},
                      {"portMirrorDir", "in|out|both", "PortMirrorConfig", "portMirrorDir"},
                      {"operStatus", "down|up", "PortMirrorStatus", "operStatus"}},
                     1);
  // Eight fields drawn from six base tables. The label of operStatus here has five choices
  // beginning with up, unlike the "down|up" of the port views, and the order of the choices is
  // part of the comparison.
  expect_view_fields("www_boxView_lag",
                     {{"lagName", "NamedIndex", "lagId", "lagName"},
                      {"lagIfIndex", "IfName", "lagStatus", "lagIfIndex"},
                      {"adminStatus", "enabled|disabled", "if_cfg", "adminStatus"},
                      {"operStatus", "up|down|testing|unknown|dormant", "if_stat", "operStatus"},
                      {"portMac", "Mac Address", "lagStatus", "portMac"},
                      {"jumboFrames", "enabled|disabled", "lagCfg", "jumboFrames"},
                      {"floodPort", "IfName", "lagStatus", "floodPort"},
                      {"downlinks", "list", "if_stack_dnlinks", "downlinks"}},
                     1);
  expect_view_fields("www_boxView_ipaddress",
                     {{"loLayer", "IfName", "ipIfAddr", "loLayer"},
                      {"ipAddr", "IP Address", "ipIfAddr", "ipAddr"},
                      {"netMask", "IP Address", "ipIfAddr", "netMask"}},
                     2);
}

// The printed listing is compared with a walk through the registry, then a second command is added
// under a name already taken.
TEST(WebRegistrations, TheListingIsInByteOrderAndTheFirstRegistrationStays) {
  loadmod::test::in_module([] {
    ose::test::TempDir dumps;
    constexpr size_t kBytes = 64 * 1024;
    const uint32_t ring = board::debug_ring_format(ose::arena::alloc_pages(kBytes), kBytes);
    // Has to come before the print, because the listing is read back out of this ring.
    board::install_board_bios(ring, dumps.path());
    httpcmd::print();
    const std::vector<std::string> printed = split(board::debug_ring_text(ring), '\n');
    std::vector<std::string> walked;
    // The empty string sorts before every name, so the walk starts at the first command; each name
    // then asks for the one after it until null ends the loop.
    for (const httpcmd_arg* c = httpcmd::next(""); c; c = httpcmd::next(c->name)) walked.emplace_back(c->name);
    walked.emplace_back();  // the last line feed
    EXPECT_EQ(printed, walked);
    // Leaves out the empty string appended above, which would sort first. Strings compare by byte,
    // so capitals precede small letters: "vSwitch" comes before "vlan".
    EXPECT_TRUE(std::is_sorted(walked.begin(), walked.end() - 1));
    EXPECT_GE(walked.size(), 150u);
  });

  const httpcmd_arg* first = httpcmd::lookup("switchServices httpd sessions");
  ASSERT_NE(first, nullptr);
  // A copy has the same name and contents but another address, which lets the last check tell the
  // two apart. Being static, it outlives the test, so a pointer to it held by the registry would
  // stay valid.
  static const httpcmd_arg second = *first;
  httpcmd::add(second.name, &second);
  EXPECT_EQ(httpcmd::lookup("switchServices httpd sessions"), first);
}

}  // namespace
}  // namespace cairn
