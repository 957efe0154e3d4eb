// The navigation menus of "/cgi/menu": the menu trees of each level from a
// registry of web commands of the test's (MenuTree), the vSwitch, vRouter
// and table lists over roster's views kept in memory (MenuLists), and the
// requests' numbers, profiles and acts (MenuRequests). Every document is
// also parsed by lxml's XML parser.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "cairn/httpd/httpcmd_arg.h"
#include "cairn/smdb/cairn_env.h"
#include "cairn/smdb/smdb_table.h"
#include "cairn/webbroker/menu_api.h"
#include "memory_store.h"
#include "menu_roster_tables.h"
#include "menu_test_tables.h"
#include "page_request.h"
#include "runtime_fixture.h"

namespace cairn {
namespace {

using namespace cairn::test::menu;
using namespace cairn::test::menu_roster;
using test::answer;
using test::ask;
using test::memory_store;
using test::Page;

// The request tests also use it to tell XML documents, which must parse, from the error pages,
// which need not.
constexpr char kDeclaration[] = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";

// The registry of the tests, registered once for the process: commands of
// each level, keyed, single-row and action tables, views (one a debug
// view), debug paths, a command never listed, one without views, commands
// that are prefixes of others, and a command reached also as another's
// view. `lists`: also the commands of the vSwitch and vRouter lists.
void register_commands(bool lists = true) {
  // All of these are static because the commands point at them for the rest of the process. The
  // view without a name has to come first in each set, where it stands for the command's plain
  // link.
  static const httpcmd_show plain{nullptr, 0, nullptr, nullptr, nullptr},
      verbose{"verbose", 0, nullptr, nullptr, nullptr}, debug{"debug", 0, nullptr, nullptr, nullptr},
      detail{"detail", 0, nullptr, nullptr, nullptr}, statistics{"statistics", 0, nullptr, nullptr, nullptr};
  static const httpcmd_show* const one[] = {&plain};
  static const httpcmd_show* const withVerbose[] = {&plain, &verbose};
  static const httpcmd_show* const withDetailAndDebug[] = {&plain, &detail, &debug};
  static const httpcmd_show* const withStatisticsAndVerbose[] = {&plain, &statistics, &verbose};
  // The first number of an entry is its count of views and must match the length of the array at
  // its end; the last number is the hidden flag. "ping" has no views yet is listed because its
  // table is an action, whereas "switchServices noViews" has none and a table that is not, and so
  // stays out.
  static httpcmd_arg commands[] = {
      {&smdb_table__menuUser, "debug cdbjournal", nullptr, 1, 0, 0, 0, 0, nullptr, one},
      {&smdb_table__menuSave, "ping", nullptr, 0, 0, 0, 0, 0, nullptr, nullptr},
      {&smdb_table__menuUser, "reports", nullptr, 1, 0, 0, 0, 0, nullptr, one},
      {&smdb_table__menuUser, "switchServices hidden", nullptr, 1, 0, 0, 0, 1, nullptr, one},
      {&smdb_table__menuHttpd, "switchServices httpd", nullptr, 1, 0, 0, 0, 0, nullptr, one},
      {&smdb_table__menuSave, "switchServices httpd debug saveCfg", nullptr, 0, 0, 0, 0, 0, nullptr, nullptr},
      {&smdb_table__menuUser, "switchServices noViews", nullptr, 0, 0, 0, 0, 0, nullptr, nullptr},
      {&smdb_table__menuUser, "switchServices snmp", nullptr, 2, 0, 0, 0, 0, nullptr, withVerbose},
      {&smdb_table__menuUser, "switchServices snmp community", nullptr, 1, 0, 0, 0, 0, nullptr, one},
      {&smdb_table__menuUser, "switchServices snmp verbose", nullptr, 1, 0, 0, 0, 0, nullptr, one},
      {&smdb_table__menuUser, "switchServices userAdministration user", nullptr, 3, 0, 0, 0, 0, nullptr,
       withDetailAndDebug},
      {&smdb_table__menuService, "vSwitch loadBalance virtualService", nullptr, 1, 0, 0, 0, 0, nullptr, one},
      {&smdb_table__menuSummary, "vSwitch loadBalance debug www lbSummary", nullptr, 1, 0, 0, 0, 0, nullptr, one},
      {&smdb_table__menuSummary, "vSwitch summary", nullptr, 1, 0, 0, 0, 0, nullptr, one},
      {&smdb_table__menuIp, "vSwitch vRouter ip", nullptr, 3, 0, 0, 0, 0, nullptr, withStatisticsAndVerbose},
      {&smdb_table__menuVlan, "vSwitch vRouter ip arp", nullptr, 1, 0, 0, 0, 0, nullptr, one},
      {&smdb_table__menuVlan, "vSwitch vRouter vlan", nullptr, 1, 0, 0, 0, 0, nullptr, one},
  };
  // Kept apart from the others so that a test can register everything but these two and see what
  // the lists answer without them.
  static httpcmd_arg listCommands[] = {
      {&smdb_table__subscribersView, "switchServices vSwitches", nullptr, 1, 0, 0, 0, 0, nullptr, one},
      {&smdb_table__subscriberRealmsView, "vSwitch vRouters", nullptr, 1, 0, 0, 0, 0, nullptr, one},
  };
  // The initialiser of a static runs once, so the ordinary commands are added by the first call
  // only, whichever test makes it.
  static const bool registered = [] {
    for (const httpcmd_arg& command : commands) httpcmd::add(command.name, &command);
    return true;
  }();
  (void)registered;
  // Outside the static initialiser, because the first call of the process may have been one that
  // left these commands out.
  if (lists)
    for (const httpcmd_arg& command : listCommands) httpcmd::add(command.name, &command);
}

// What lxml's XML parser reads of a document: a line per element in
// document order, its tag and its attributes text and href ("menuItem
// Ping -"); nullopt when the parser refuses the document.
std::optional<std::vector<std::string>> parse_xml(const std::string& document) {
  // An array and not a pointer to a literal, as mkstemp writes the chosen name over the six X's.
  char path[] = "/tmp/menu_test_XXXXXX";
  const int fd = mkstemp(path);
  if (fd < 0) return std::nullopt;
  close(fd);
  // The unnamed stream is destroyed at the end of this statement, which flushes and closes the
  // file before the parser opens it.
  std::ofstream(path, std::ios::binary) << document;
  // The document travels in the file and only the file's name in the command, so quotes and
  // ampersands in the document never meet the shell. Python ends with a non-zero status when lxml
  // raises an error, and the message itself is dropped.
  const std::string command = std::string(
                                  "/usr/bin/python3 -c 'import sys; from lxml import etree\n"
                                  "for e in etree.parse(sys.argv[1]).getroot().iter():\n"
                                  "    print(e.tag, e.get(\"text\", \"-\"), e.get(\"href\", \"-\"))' ") +
                              path + " 2>/dev/null";
  FILE* parser = popen(command.c_str(), "r");
  std::string out;
  char buffer[4096];
  // Reads up to the end of the output before pclose waits for the child, which could otherwise
  // block on a full pipe. If popen failed, the loop is not entered and the status below becomes
  // -1.
  for (size_t n; parser && (n = std::fread(buffer, 1, sizeof buffer, parser)) > 0;) out.append(buffer, n);
  const int status = parser ? pclose(parser) : -1;
  std::remove(path);
  // A refused document, a missing interpreter and a missing lxml all end here, so a failed parse
  // in every test at once points to the machine rather than to the menus.
  if (status != 0) return std::nullopt;
  std::vector<std::string> lines;
  std::istringstream in(out);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// The ASSERT leaves only this helper, not the test that called it, so a loop over cases goes on
// after a page without text. The last check asks whether the parser accepted the document, not
// what it read.
void expect_document(const Page& page, const std::string& document) {
  EXPECT_EQ(page.kind, kResponsePage);
  ASSERT_TRUE(page.text);
  EXPECT_EQ(*page.text, document);
  EXPECT_TRUE(parse_xml(*page.text)) << *page.text;
}

// Must stay above the menus that append it: they are built at start-up in the order of their
// definition, and one defined earlier would read an unconstructed string. It holds no sid;
// with_sid adds it.
const std::string kTools =
    "<menuItem text=\"Tools\" space=\"5\">\n"
    "<menuItem text=\"Switch View\" href=\"/cgi/xml?act=box-swf\" target=\"_blank\"/>\n"
    "</menuItem>\n";

// Puts the sid at the end of every link: href="/cgi/action?cmd=ping" with S1 ends in
// "cmd=ping&amp;sid=S1". Command links carry the sid before vs and vr, so this fits only documents
// whose command links have neither. A dollar sign in the sid would be read as part of the
// replacement pattern.
std::string with_sid(const std::string& document, const std::string& sid) {
  return std::regex_replace(document, std::regex("(href|dynamicNodes)=\"([^\"]*)\""), "$1=\"$2&amp;sid=" + sid + "\"");
}

TEST(MenuTree, OnlyTheWordDebugMakesAPathADebugPath) {
  // "a debugx debug" is expected to be false although its last word is debug: the first " debug"
  // is followed by an "x", and that settles it. The capitals in "A DEBUG" and "Debug cdbjournal"
  // make no difference.
  const std::pair<const char*, bool> cases[] = {
      {"debug", true},   {"debug x", true},   {"a debug", true},   {"a debug b", true},
      {"A DEBUG", true}, {"debugger", false}, {"a debugx", false}, {"a debugx debug", false},
      {"", false},       {"xdebug", false},   {"a b", false},      {"Debug cdbjournal", true},
  };
  for (const auto& [path, debug] : cases) EXPECT_EQ(MenuApi::isMenuDebug(path), debug) << path;
}

TEST(MenuTree, EachLevelsFilterTakesThePathsOfItsLevelThatTheUserMayUse) {
  using Filter = MenuApi::MenuFilter;
  struct Case {
    Filter filter;
    const char* path;
    const char* profile;
    uint8_t vSwitch;
    bool taken;
  };
  // The bare "vSwitch" belongs to none of the filters it is tried on, and "vSwitch vRouters" is
  // refused by the vSwitch filter just like the paths below "vSwitch vRouter", because the two
  // start with the same letters.
  const Case cases[] = {
      {MenuApi::MenuSystemCallback, "switchServices snmp", "systemAdmin", 0, true},
      {MenuApi::MenuSystemCallback, "vSwitch loadBalance x", "systemAdmin", 3, false},
      {MenuApi::MenuSystemCallback, "vSwitch", "systemAdmin", 0, false},
      {MenuApi::MenuSubscriberCallback, "vSwitch summary", "systemAdmin", 3, true},
      {MenuApi::MenuSubscriberCallback, "vSwitch vRouter x", "systemAdmin", 3, false},
      {MenuApi::MenuSubscriberCallback, "vSwitch vRouters", "systemAdmin", 3, false},
      {MenuApi::MenuSubscriberCallback, "vSwitch", "systemAdmin", 3, false},
      {MenuApi::MenuSubscriberCallback, "switchServices snmp", "systemAdmin", 3, false},
      // A path of access level 1: the load-balancing paths in vSwitch 0.
      {MenuApi::MenuSubscriberCallback, "vSwitch loadBalance virtualService", "systemAdmin", 0, false},
      {MenuApi::MenuSubscriberCallback, "vSwitch loadBalance virtualService", "systemAdmin", 3, true},
      {MenuApi::MenuSubscriberCallback, "vSwitch loadBalance virtualService", "vSwitchOperator", 3, true},
      {MenuApi::MenuSystemCallback, "switchServices snmp", "vSwitchAdmin", 3, false},
      {MenuApi::MenuRealmCallback, "vSwitch vRouter x", "systemOperator", 3, true},
      {MenuApi::MenuRealmCallback, "vSwitch vRouter", "systemAdmin", 3, false},
      {MenuApi::MenuRealmCallback, "vSwitch summary", "systemAdmin", 3, false},
  };
  for (const Case& c : cases) {
    // A new environment for each case, so that no profile or vSwitch carries over from the case
    // before.
    refp<cairn_env> env = new cairn_env(false, CAIRN_APP_HTTP);
    env->set_profile("ann", "http", "password", "10.1.1.1", c.profile);
    // The vSwitch sits in the second byte, above the vRouter: 3 becomes 0x300, and 0 leaves the
    // word zero, which is what makes the load-balancing path refused.
    env->subRealm = uint32_t(c.vSwitch) << 8;
    EXPECT_EQ(c.filter(c.path, env), c.taken) << c.path << " " << c.profile << " vSwitch " << int(c.vSwitch);
  }
}

TEST(MenuTree, ACommandDirectlyBelowTheLevelIsAFolderHoldingItsOwnLeafFirst) {
  // The tree is filled by findMenu alone, without the registry, so this test needs no commands.
  // The items are read only after all four paths are in, hence a returned pointer has to survive
  // later insertions.
  MenuApi::MenuTree tree;
  const MenuApi::menuItem* vlan = MenuApi::findMenu(&tree, "vSwitch vRouter vlan", 2, false);
  // The last argument drops the " list" suffix: this leaf is called "ip", while the one of vlan,
  // with false, is called "vlan list".
  const MenuApi::menuItem* ip = MenuApi::findMenu(&tree, "vSwitch vRouter ip", 2, true);
  const MenuApi::menuItem* arp = MenuApi::findMenu(&tree, "vSwitch vRouter ip arp", 2, false);
  const MenuApi::menuItem* deep = MenuApi::findMenu(&tree, "switchServices LoadBalance Deeper", 0, false);
  EXPECT_EQ(vlan->text, "vlan list");
  EXPECT_EQ(ip->text, "ip");
  EXPECT_EQ(arp->text, "arp");
  ASSERT_TRUE(tree.find("Vlan"));
  // The key has a "0" in front that the text lacks. It sorts the leaf ahead of children whose keys
  // start with a letter.
  EXPECT_EQ(tree.find("Vlan")->children.begin()->key(), "0vlan list");
  ASSERT_TRUE(tree.find("Ip"));
  EXPECT_EQ(tree.find("Ip")->children.begin()->key(), "0ip") << "written before arp";
  // Two children, the own leaf "0ip" and "arp": the longer path went into the folder that the
  // shorter one had made.
  EXPECT_EQ(tree.find("Ip")->children.size(), 2u);
  ASSERT_TRUE(tree.find("SwitchServices")) << "a capital at the level's first shown word only";
  // The path said "LoadBalance"; below the first shown word the first letter is lowered, and the
  // rest of the word is kept as it is.
  EXPECT_TRUE(tree.find("SwitchServices")->children.find("loadBalance"));
  EXPECT_EQ(deep->text, "deeper");
  // The same path must give the same address, as several commands and views may reach one item and
  // each sets its link there.
  EXPECT_EQ(MenuApi::findMenu(&tree, "vSwitch vRouter vlan", 2, false), vlan) << "found again, not made again";
  EXPECT_STREQ(MenuApi::virtString(1), "vSwitch");
  // A number beyond the known levels gets a fixed text instead of reading past the names.
  EXPECT_STREQ(MenuApi::virtString(7), "unknown");
}

// The system menu with debug off, links without sid.
const std::string kSystemMenu =
    std::string(kDeclaration) +
    "<menu context=\"System\">\n"
    "<menuItem text=\"vSwitch\" dynamicNodes=\"/cgi/menu?act=c-vs\" href=\"/cgi/action?cmd=vSwitch\"/>\n"
    "<menuItem text=\"Ping\" space=\"5\">\n"
    "<menuItem text=\"ping\" href=\"/cgi/action?cmd=ping\"/>\n"
    "</menuItem>\n"
    "<menuItem text=\"Reports\">\n"
    "<menuItem text=\"reports list\" href=\"/cgi/action?cmd=reports\"/>\n"
    "</menuItem>\n"
    "<menuItem text=\"SwitchServices\">\n"
    "<menuItem text=\"httpd\" href=\"/cgi/action?cmd=switchServices+httpd\"/>\n"
    "<menuItem text=\"vSwitches\" href=\"/cgi/action?cmd=switchServices+vSwitches\"/>\n"
    "<menuItem text=\"snmp\" href=\"/cgi/action?cmd=switchServices+snmp\">\n"
    "<menuItem text=\"community\" href=\"/cgi/action?cmd=switchServices+snmp+community\"/>\n"
    // Reached by the view verbose of snmp first, then by the command.
    "<menuItem text=\"verbose\" href=\"/cgi/action?cmd=switchServices+snmp+verbose\"/>\n"
    "</menuItem>\n"
    "<menuItem text=\"userAdministration\">\n"
    "<menuItem text=\"user\" href=\"/cgi/action?cmd=switchServices+userAdministration+user\">\n"
    "<menuItem text=\"detail\" href=\"/cgi/action?cmd=switchServices+userAdministration+user&amp;show=detail\"/>\n"
    "</menuItem>\n"
    "</menuItem>\n"
    "</menuItem>\n" +
    kTools + "</menu>\n";

// The first folder in key order carries the space, here "LoadBalance". The debug command below
// loadBalance is missing because debug is off, and "vSwitch vRouters" because the filter refuses
// it. "summary" has no " list" suffix, unlike "reports list" of the system menu.
const std::string kVSwitchMenu =
    std::string(kDeclaration) +
    "<menu context=\"vSwitch\">\n"
    "<menuItem text=\"vRouter\" dynamicNodes=\"/cgi/menu?act=c-vr&amp;vs=3\" "
    "href=\"/cgi/action?cmd=vSwitch+vRouter&amp;vs=3\"/>\n"
    "<menuItem text=\"LoadBalance\" space=\"5\">\n"
    "<menuItem text=\"virtualService\" href=\"/cgi/action?cmd=vSwitch+loadBalance+virtualService&amp;vs=3\"/>\n"
    "</menuItem>\n"
    "<menuItem text=\"Summary\">\n"
    "<menuItem text=\"summary\" href=\"/cgi/action?cmd=vSwitch+summary&amp;vs=3\"/>\n"
    "</menuItem>\n" +
    kTools + "</menu>\n";

// The views of "ip" stand beside its own leaf in the folder "Ip", not below that leaf, since their
// paths are "vSwitch vRouter ip statistics" and "vSwitch vRouter ip verbose". The order is that of
// the keys: "0ip", "arp", "statistics", "verbose".
const std::string kVRouterMenu =
    std::string(kDeclaration) +
    "<menu context=\"vRouter\">\n"
    "<menuItem text=\"Ip\">\n"
    "<menuItem text=\"ip\" href=\"/cgi/action?cmd=vSwitch+vRouter+ip&amp;vs=2&amp;vr=5\"/>\n"
    "<menuItem text=\"arp\" href=\"/cgi/action?cmd=vSwitch+vRouter+ip+arp&amp;vs=2&amp;vr=5\"/>\n"
    "<menuItem text=\"statistics\" "
    "href=\"/cgi/action?cmd=vSwitch+vRouter+ip&amp;show=statistics&amp;vs=2&amp;vr=5\"/>\n"
    "<menuItem text=\"verbose\" href=\"/cgi/action?cmd=vSwitch+vRouter+ip&amp;show=verbose&amp;vs=2&amp;vr=5\"/>\n"
    "</menuItem>\n"
    "<menuItem text=\"Vlan\">\n"
    "<menuItem text=\"vlan list\" href=\"/cgi/action?cmd=vSwitch+vRouter+vlan&amp;vs=2&amp;vr=5\"/>\n"
    "</menuItem>\n" +
    kTools + "</menu>\n";

TEST(MenuTree, EachLevelsMenuInTheOrderOfItsFixedItemsFoldersAndLeaves) {
  register_commands();
  struct Case {
    const char* name;
    const char* query;
    const char* profile;
    uint32_t sessionVSwitch;
    std::string document;
  };
  // A vSwitch user sees the same items under another context name. The case below then cuts the
  // text off at the Tools folder and closes the menu by hand.
  const std::string tenantMenu =
      std::regex_replace(kVSwitchMenu, std::regex("<menu context=\"vSwitch\">"), "<menu context=\"System\">");
  // Two cases send a vs that must not show up: the system menu ignores vs=4 in its links, and the
  // vSwitchAdmin of vSwitch 3 who asks for vs=9 gets the menu of 3.
  const Case cases[] = {
      {"system menu", "act=nav-sys", "systemAdmin", 0, kSystemMenu},
      {"system menu with sid, links without vs", "act=nav-sys&sid=S1&vs=4", "systemOperator", 0,
       with_sid(kSystemMenu, "S1")},
      {"vSwitch menu", "act=nav-vs&vs=3", "systemAdmin", 0, kVSwitchMenu},
      {"a vSwitch user's: System, no Tools", "act=nav-vs&vs=9", "vSwitchAdmin", 3,
       tenantMenu.substr(0, tenantMenu.find(kTools)) + "</menu>\n"},
      // No vs: vSwitch 0, where the load-balancing paths are refused, and
      // the level item's vs empty.
      {"vSwitch menu without vs", "act=nav-vs&sid=S", "systemAdmin", 0,
       std::string(kDeclaration) +
           "<menu context=\"vSwitch\">\n"
           "<menuItem text=\"vRouter\" dynamicNodes=\"/cgi/menu?act=c-vr&amp;vs=&amp;sid=S\" "
           "href=\"/cgi/action?cmd=vSwitch+vRouter&amp;vs=&amp;sid=S\"/>\n"
           "<menuItem text=\"Summary\" space=\"5\">\n"
           "<menuItem text=\"summary\" href=\"/cgi/action?cmd=vSwitch+summary&amp;sid=S\"/>\n"
           "</menuItem>\n" +
           with_sid(kTools, "S") + "</menu>\n"},
      {"vRouter menu: no level item, no space on the first folder", "act=nav-vr&vs=2&vr=5", "systemAdmin", 0,
       kVRouterMenu},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    expect_document(ask(MenuApi::ProcessRequest, c.query, c.profile, c.sessionVSwitch), c.document);
  }
}

TEST(MenuTree, DebugListsTheDebugPathsAndViewsAndTheTableListsEntryLast) {
  register_commands();
  const Page system = ask(MenuApi::ProcessRequest, "act=nav-sys&debug=1&sid=S");
  ASSERT_TRUE(system.text);
  EXPECT_TRUE(parse_xml(*system.text));
  // With debug on, "Debug" sorts before "Ping" and takes over the space of the first folder. The
  // "debug" item below httpd has no href, as it is only a step on the way to saveCfg and no
  // command has that path. In the third text the debug view is an item of its own with
  // "show=debug".
  for (const char* item : {
           "<menuItem text=\"Debug\" space=\"5\">\n<menuItem text=\"cdbjournal\" "
           "href=\"/cgi/action?cmd=debug+cdbjournal&amp;sid=S\"/>\n</menuItem>\n<menuItem text=\"Ping\">",
           "<menuItem text=\"httpd\" href=\"/cgi/action?cmd=switchServices+httpd&amp;sid=S\">\n"
           "<menuItem text=\"debug\">\n<menuItem text=\"saveCfg\" "
           "href=\"/cgi/action?cmd=switchServices+httpd+debug+saveCfg&amp;sid=S\"/>\n</menuItem>\n</menuItem>\n",
           "<menuItem text=\"debug\" href=\"/cgi/action?cmd=switchServices+userAdministration+user&amp;show=debug"
           "&amp;sid=S\"/>\n<menuItem text=\"detail\"",
       })
    EXPECT_NE(system.text->find(item), std::string::npos) << item << "\n" << *system.text;
  // The closing tag in front belongs to the Tools folder, so this also fixes the order: the
  // registry's items, Tools, then the table list's entry.
  EXPECT_TRUE(system.text->ends_with(
      "</menuItem>\n<menuItem text=\"CAIRN\" dynamicNodes=\"/cgi/menu?act=t-sys&amp;sid=S\" space=\"20\"/>\n</menu>\n"))
      << *system.text;
  // debug=7 serves as well as 1. In the second link the sid comes after vs and vr, unlike in the
  // links of commands.
  const std::pair<const char*, const char*> levels[] = {
      {"act=nav-vs&vs=3&debug=1", "dynamicNodes=\"/cgi/menu?act=t-vs&amp;vs=3\" space=\"20\""},
      {"act=nav-vr&vs=2&vr=5&debug=7&sid=S", "dynamicNodes=\"/cgi/menu?act=t-vr&amp;vs=2&amp;vr=5&amp;sid=S\""},
  };
  for (const auto& [query, nodes] : levels) {
    const Page page = ask(MenuApi::ProcessRequest, query);
    ASSERT_TRUE(page.text);
    EXPECT_NE(page.text->find(std::string("<menuItem text=\"CAIRN\" ") + nodes), std::string::npos) << *page.text;
  }
  const Page vSwitch = ask(MenuApi::ProcessRequest, "act=nav-vs&vs=3&debug=1");
  ASSERT_TRUE(vSwitch.text);
  // Here the word debug stands in the middle of the path, and the item is listed only because
  // debug is on.
  EXPECT_NE(vSwitch.text->find("cmd=vSwitch+loadBalance+debug+www+lbSummary&amp;vs=3"), std::string::npos);
  // Off: no debug path or view, no entry; a vSwitch user never has it on.
  const std::pair<const char*, const char*> off[] = {{"act=nav-sys", "systemAdmin"},
                                                     {"act=nav-sys&debug=0", "systemAdmin"},
                                                     {"act=nav-sys&debug=x", "systemOperator"},
                                                     {"act=nav-vs&vs=3", "systemAdmin"},
                                                     {"act=nav-vs&debug=1", "vSwitchAdmin"}};
  for (const auto& [query, profile] : off) {
    // Session vSwitch 3 is passed for the system profiles as well; for the vSwitchAdmin it is the
    // one whose menu is made, with debug=1 having no effect.
    const Page page = ask(MenuApi::ProcessRequest, query, profile, 3);
    ASSERT_TRUE(page.text);
    // Looking for the lower-case word is enough even for the folder "Debug", because the link of
    // the command in it would hold "cmd=debug".
    EXPECT_EQ(page.text->find("debug"), std::string::npos) << query << "\n" << *page.text;
    EXPECT_EQ(page.text->find("CAIRN"), std::string::npos) << query;
  }
}

// Roster's tables of the vSwitches and of the vRouters, over which its two
// views read, kept in memory; every iterator made meanwhile has its
// environment's context word and profile noted.
struct ListRows {
  // Holds the rows for one request and, while it lives, replaces the function that makes
  // iterators. Only one may live at a time: a second would save the replacement as the inner
  // function, which would then call itself without end.
  memory_store vSwitches{smdb_table__subscriberConfig}, vSwitchStates{smdb_table__subscriberStatistics},
      vRouters{smdb_table__realmConfig}, vRouterStates{smdb_table__realmStatistics};
  // Static, so that a test can still read it when the rows are gone; the next ListRows empties it.
  static inline std::vector<std::pair<uint32_t, std::string>> contexts;

  ListRows() {
    contexts.clear();
    // Saved before the replacement goes in, as the replacement passes each call on to it. It is
    // kept in a static member because a lambda that is to become a plain function pointer cannot
    // capture anything.
    inner_ = smdb_table::defaultMakeIterator;
    smdb_table::defaultMakeIterator = [](cairn_env* env, smdb_table& table) {
      // An iterator made without an environment is noted as 0xFFFFFFFF with an empty profile, a
      // pair that none of the expected contexts equals, so it fails the checks instead of
      // crashing.
      contexts.emplace_back(env ? env->subRealm : 0xFFFFFFFF, env ? env->profile : "");
      return inner_(env, table);
    };
  }
  // Runs before the stores are destroyed, so the original function is back in place by the time
  // the rows go away.
  ~ListRows() { smdb_table::defaultMakeIterator = inner_; }

 private:
  static inline smdb_iterator* (*inner_)(cairn_env*, smdb_table&) = nullptr;
};

// The answer to `query` with the vSwitches and vRouters `fill` stores.
Page ask_lists(const std::string& query, const std::function<void(ListRows&)>& fill,
               const char* profile = "systemAdmin", uint32_t sessionVSwitch = 0) {
  // Starts out as a server error without text, so that a callback that was never run cannot pass
  // for an answer.
  Page page{std::nullopt, kResponseServerError};
  EXPECT_EQ(loadmod::test::in_module([&] {
              ListRows rows;
              // The rows must exist and be filled before the request is answered, and they go away
              // at the end of the callback. The page outlives them and so holds the only result.
              fill(rows);
              page = answer(MenuApi::ProcessRequest, query, profile, sessionVSwitch);
            }),
            0);
  return page;
}

TEST(MenuLists, TheVSwitchListHasAnItemPerVSwitchWithItsMenuAndRowLinks) {
  register_commands();
  // Each row is a name and its number as text. The names are in order here, and the expected lists
  // show them in that order too.
  const auto vSwitches = [](ListRows& rows) {
    rows.vSwitches.put({"bank", "4"});
    rows.vSwitches.put({"nonum", ""});  // without its number: left out
    rows.vSwitches.put({"shop", "3"});
  };
  const Page page = ask_lists("act=c-vs&sid=S", vSwitches);
  // Each row has two links: menu_xml opens the menu of that vSwitch, href shows the row in the
  // list command, with the row's name as rid at the very end. Unlike in the menus' command links,
  // vs stands before the sid.
  expect_document(page, std::string(kDeclaration) +
                            "<menu context=\"vSwitch\">\n"
                            "<menuItem text=\"bank\" menu_xml=\"/cgi/menu?act=nav-vs&amp;vs=4&amp;sid=S\" "
                            "href=\"/cgi/action?cmd=switchServices+vSwitches&amp;vs=4&amp;sid=S&amp;rid=bank\"/>\n"
                            "<menuItem text=\"shop\" menu_xml=\"/cgi/menu?act=nav-vs&amp;vs=3&amp;sid=S\" "
                            "href=\"/cgi/action?cmd=switchServices+vSwitches&amp;vs=3&amp;sid=S&amp;rid=shop\"/>\n"
                            "</menu>\n");
  // Without this the loop below would pass on an empty record. Both must come before the next
  // ask_lists, whose ListRows clears what was noted.
  ASSERT_FALSE(ListRows::contexts.empty());
  for (const auto& context : ListRows::contexts)
    EXPECT_EQ(context, std::make_pair(0u, std::string("systemAdmin"))) << "vSwitch 0, the user's profile";
  // No rows still give a complete document with an empty menu, not the failure document.
  const Page none = ask_lists("act=c-vs", [](ListRows&) {});
  expect_document(none, std::string(kDeclaration) + "<menu context=\"vSwitch\">\n</menu>\n");
  // The query decodes to a quote, a blank, "a=", an ampersand and a less-than sign. The blank
  // stays as it is, and the three special characters must come out escaped for the attribute to
  // hold.
  const Page hostileSid = ask_lists("act=c-vs&sid=%22+a%3D%26%3C", vSwitches);
  ASSERT_TRUE(hostileSid.text);
  EXPECT_NE(hostileSid.text->find("vs=4&amp;sid=&quot; a=&amp;&lt;\""), std::string::npos) << *hostileSid.text;
  EXPECT_TRUE(parse_xml(*hostileSid.text)) << *hostileSid.text;
}

TEST(MenuLists, TheVRouterListIsOfTheNamedVSwitchAndAVSwitchUsersOwn) {
  register_commands();
  const auto vRouters = [](ListRows& rows) {
    rows.vRouters.put({"back", "7"});
    rows.vRouters.put({"front", "2"});
  };
  // One expected text serves all three cases, since each of them ends up in vSwitch 3, by the
  // query or by the session.
  const std::string list = std::string(kDeclaration) +
                           "<menu context=\"vRouter\">\n"
                           "<menuItem text=\"back\" menu_xml=\"/cgi/menu?act=nav-vr&amp;vs=3&amp;vr=7\" "
                           "href=\"/cgi/action?cmd=vSwitch+vRouters&amp;vs=3&amp;vr=7&amp;rid=back\"/>\n"
                           "<menuItem text=\"front\" menu_xml=\"/cgi/menu?act=nav-vr&amp;vs=3&amp;vr=2\" "
                           "href=\"/cgi/action?cmd=vSwitch+vRouters&amp;vs=3&amp;vr=2&amp;rid=front\"/>\n"
                           "</menu>\n";
  struct Case {
    const char* query;
    const char* profile;
    uint32_t sessionVSwitch;
  };
  // The vSwitchAdmin names vSwitch 7 and still gets the list of 3, the operator names none at all,
  // and the capitals of "C-VR" are accepted.
  for (const Case& c : {Case{"act=c-vr&vs=3", "systemOperator", 0}, Case{"act=c-vr&vs=7", "vSwitchAdmin", 3},
                        Case{"act=C-VR", "vSwitchOperator", 3}}) {
    SCOPED_TRACE(c.query + std::string(" ") + c.profile);
    expect_document(ask_lists(c.query, vRouters, c.profile, c.sessionVSwitch), list);
    ASSERT_FALSE(ListRows::contexts.empty());
    for (const auto& [context, profile] : ListRows::contexts) {
      // For the system operator the word is 0x00000300, for the two vSwitch users 0x03000300: the
      // session's vSwitch is in the top byte, the one being read in the second.
      EXPECT_EQ(context, (c.sessionVSwitch << 24) | 3u << 8) << "read in vSwitch 3";
      EXPECT_EQ(profile, c.profile);
    }
  }
}

TEST(MenuLists, TheTableListsHoldTheLevelsAndTheAnyAllTablesInNameOrder) {
  register_commands();
  struct Case {
    const char* query;
    const char* eventsLink;  // the Any/All table's
    const char* listed;      // a table of the level
    const char* notListed;   // one of another level
  };
  // The system list drops the vs=4 of its query, the vSwitch list keeps it and the vRouter list
  // adds vr. The sid, where there is one, comes before both.
  const Case cases[] = {
      {"act=t-sys&debug=1&vs=4&sid=S", "/cgi/action?cmd=menuEvents&amp;act=raw&amp;sid=S", "menuUser", "menuService"},
      {"act=t-vs&debug=1&vs=4", "/cgi/action?cmd=menuEvents&amp;act=raw&amp;vs=4", "menuService", "menuVlan"},
      {"act=t-vr&debug=1&vs=4&vr=2&sid=S", "/cgi/action?cmd=menuEvents&amp;act=raw&amp;sid=S&amp;vs=4&amp;vr=2",
       "menuVlan", "menuUser"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.query);
    const Page page = ask(MenuApi::ProcessRequest, c.query, "systemOperator");
    EXPECT_EQ(page.kind, kResponsePage);
    ASSERT_TRUE(page.text);
    EXPECT_TRUE(page.text->starts_with(std::string(kDeclaration) + "<menu context=\"dbgTables\">\n")) << *page.text;
    EXPECT_TRUE(page.text->ends_with("/>\n</menu>\n"));
    EXPECT_NE(page.text->find(std::string("<menuItem text=\"menuEvents\" href=\"") + c.eventsLink + "\"/>\n"),
              std::string::npos)
        << *page.text;
    const auto elements = parse_xml(*page.text);
    ASSERT_TRUE(elements) << *page.text;
    std::vector<std::string> names;
    // Starts at 1 to skip the line of the menu element itself. A line reads "menuItem menuUser
    // /cgi/...": the name begins at 9, after the eight letters and a blank, and ends at the next
    // blank, so this relies on names without blanks.
    for (size_t i = 1; i < elements->size(); ++i)
      names.push_back((*elements)[i].substr(9, (*elements)[i].find(' ', 9) - 9));
    EXPECT_TRUE(std::is_sorted(names.begin(), names.end()));
    EXPECT_NE(std::find(names.begin(), names.end(), c.listed), names.end());
    EXPECT_EQ(std::find(names.begin(), names.end(), c.notListed), names.end());
  }
}

TEST(MenuLists, AnUnregisteredListCommandGetsTheFailureDocument) {
  // The registry is shared by the whole process and this test takes nothing out of it, so once
  // another test has added the list commands the case cannot be set up any more.
  if (httpcmd::lookup("switchServices vSwitches"))
    GTEST_SKIP() << "an earlier test of this process registered the list commands (ctest runs each test alone)";
  register_commands(false);
  // Both lists answer with the same XML document when their command is not found, and not with an
  // empty page.
  for (const char* query : {"act=c-vs", "act=c-vr&vs=2"})
    expect_document(ask(MenuApi::ProcessRequest, query),
                    std::string(kDeclaration) + "<response>\n    <result>Failed</result>\n</response>\n");
}

TEST(MenuRequests, TheActTheProfileAndTheNumbersChooseTheDocument) {
  register_commands();
  struct Case {
    const char* query;
    const char* profile;
    uint32_t sessionVSwitch;
    HttpResponse kind;
    // Three outcomes are kept apart: a text to look for, an answer that is there but empty, and no
    // answer at all, as for an empty sid or an empty act.
    std::optional<std::string> holds;  // a text the answer holds ("": it is empty); nullopt: no answer
  };
  const std::string tables = std::string(kDeclaration) + "<menu context=\"dbgTables\">\n";
  // The numbers are read with different strictness: vs=12x is refused as a whole, while debug=1x
  // counts as 1. 4294967295 is the largest vSwitch taken and 4294967296, one more than 32 bits
  // hold, is an error, even for a vSwitch user whose own number would be used anyway. With both
  // numbers bad, the vSwitch is the one reported.
  const Case cases[] = {
      {"act=NAV-VS&vs=3", "systemAdmin", 0, kResponsePage, "act=c-vr&amp;vs=3\""},
      {"act=nav-sys", "vSwitchOperator", 3, kResponsePage,
       "<menu context=\"System\">\n<menuItem text=\"vRouter\" "
       "dynamicNodes=\"/cgi/menu?act=c-vr&amp;vs=3\""},
      {"act=nav-vs&vs=7", "vSwitchOperator", 3, kResponsePage, "act=c-vr&amp;vs=3\""},
      {"act=c-vs", "vSwitchOperator", 3, kResponseNoPage, ""},
      {"act=t-sys", "systemOperator", 0, kResponseNoPage, ""},
      {"act=t-sys&debug=1", "systemOperator", 0, kResponsePage, tables},
      {"act=t-sys&debug=0", "systemOperator", 0, kResponseNoPage, ""},
      {"act=t-sys&debug=x", "systemOperator", 0, kResponseNoPage, ""},
      {"act=t-sys&debug=+1", "systemOperator", 0, kResponsePage, tables},
      {"act=t-sys&debug=1x", "systemOperator", 0, kResponsePage, tables},
      {"act=t-vs&debug=1", "vSwitchAdmin", 3, kResponseNoPage, ""},
      {"act=nav-vs&vs=12x", "systemAdmin", 0, kResponsePage,
       "<P>Error: Invalid vSwitch</P>\n<P>act=nav-vs&amp;vs=12x</P>"},
      {"act=nav-vs&vs=4294967296", "systemAdmin", 0, kResponsePage, "Invalid vSwitch"},
      {"act=nav-vs&vs=4294967296", "vSwitchOperator", 3, kResponsePage, "Invalid vSwitch"},
      {"act=nav-vs&vs=4294967295", "systemAdmin", 0, kResponsePage, "act=c-vr&amp;vs=4294967295\""},
      {"act=nav-vr&vs=x&vr=y", "systemAdmin", 0, kResponsePage, "Invalid vSwitch"},
      {"act=nav-vr&vr=1x", "systemAdmin", 0, kResponsePage, "Invalid vRouter"},
      {"vs=1", "systemAdmin", 0, kResponseNoPage, ""},
      {"act=other", "systemAdmin", 0, kResponseNoPage, ""},
      {"act=nav-sys&sid=", "systemAdmin", 0, kResponseNoPage, std::nullopt},
      {"act=", "systemAdmin", 0, kResponseNoPage, std::nullopt},
      {"act=nav-sys&sid=%22%3E%3Cx+a%3D%26", "systemAdmin", 0, kResponsePage, "sid=&quot;&gt;&lt;x a=&amp;\""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.query + std::string(" ") + c.profile);
    const Page page = ask(MenuApi::ProcessRequest, c.query, c.profile, c.sessionVSwitch);
    EXPECT_EQ(page.kind, c.kind);
    // An ASSERT, because the lines below read the text without asking again whether there is one.
    ASSERT_EQ(page.text.has_value(), c.holds.has_value());
    if (!c.holds) continue;
    // An empty text needs its own comparison: searching for it would succeed in any page.
    if (c.holds->empty())
      EXPECT_EQ(*page.text, "");
    else
      EXPECT_NE(page.text->find(*c.holds), std::string::npos) << *page.text;
    if (page.text->starts_with(kDeclaration)) {
      EXPECT_TRUE(parse_xml(*page.text)) << *page.text;
    }
  }
}

TEST(MenuRequests, HostileQueriesGetAnErrorPageNoPageOrADocumentAndAVSwitchUserOnlyItsOwn) {
  register_commands();
  std::string everyOctet = "act=nav-vs&sid=";
  // Writes every octet but zero as a percent code: 31 becomes "%1F". The one-letter string comes
  // first so that the plus signs join text and do not add a number to a pointer.
  for (int c = 1; c < 256; ++c)
    everyOctet += "%" + std::string(1, "0123456789ABCDEF"[c / 16]) + "0123456789ABCDEF"[c % 16];
  // Signs, hexadecimal and octal looks, blanks, repeated names, numbers beyond 64 bits and very
  // long values. The outcome of each is left open; what is checked is that it is one of the
  // permitted kinds.
  const std::vector<std::string> queries = {
      "act=nav-vs&vs=-3",
      "act=nav-vs&vs=+3&vr=-0",
      "act=nav-vr&vs=0x10&vr=010",
      "act=nav-vs&vs=%203",
      "act=nav-vr&vs=3&vr=99999999999999999999",
      "act=nav-vs&vs=1&vs=2&act=nav-vr",
      "act=" + std::string(10000, 'N'),
      "act=NaV-vR&vs=2&vr=1&sid=" + std::string(70000, 'z'),
      "act=c-vr&vs=9&sid=%22%3E%3C",
      "act=t-vr&debug=1&vs=8&vr=8",
      "act=nav-sys&debug=99999999999999999999",
      std::string(5000, '&'),
      everyOctet,
      "act=nav-vs&sid=%E9%FF%C3",
  };
  for (const char* profile : {"systemAdmin", "vSwitchOperator"}) {
    for (const std::string& query : queries) {
      SCOPED_TRACE(std::string(profile) + " " + query.substr(0, 80));
      const Page page = ask_lists(
          query,
          [](ListRows& rows) {
            rows.vRouters.put({"front", "2"});
          },
          profile, 3);
      // When there is no text, the answer must say so by its kind; a server error would fail here.
      if (!page.text) {
        EXPECT_EQ(page.kind, kResponseNoPage);
        continue;
      }
      const bool xml = page.text->starts_with(kDeclaration);
      // XML 1.0 has no place for most control characters, even escaped, and a lone E9 octet is not
      // valid UTF-8. The parser may refuse documents with such a sid, so they are left out of the
      // parse check only.
      const bool forbidden = query.find("%0") != std::string::npos || query.find("%1") != std::string::npos ||
                             query.find("%E9") != std::string::npos || query == everyOctet;
      if (xml && !forbidden) {
        EXPECT_TRUE(parse_xml(*page.text)) << *page.text;
      }
      if (std::string(profile) == "vSwitchOperator" && xml) {
        std::smatch other;
        // Finds any "vs=" not followed by 3 and then an ampersand or the closing quote:
        // "vs=3&amp;" passes, "vs=9" and "vs=30" are caught. The page is cut in the message
        // because one of the sids is 70000 letters long.
        EXPECT_FALSE(std::regex_search(*page.text, other, std::regex("vs=(?!3[&\"])"))) << other.str() << "\n"
                                                                                        << page.text->substr(0, 2000);
      }
    }
  }
}

}  // namespace
}  // namespace cairn
