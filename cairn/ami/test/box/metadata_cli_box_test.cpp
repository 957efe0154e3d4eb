// The CLI's table commands built from the broker's metadata, in a running
// box beside the real broker and roster: a module that carries no schema
// document builds them with the watcher (at start and from the
// notifications that follow), a module compiled with the provisioning
// document has the generator's; both show roster's vSwitches and vRouters
// through the broker, which joins the views' rows, with the same text.
// The web kind's builders then make web commands in the first module, and
// the SNMP kind's learn the broker's table ids in the second; the
// watcher's log counts the broker's answers to its registrations. A third
// module then brings a document of a table no other module has: both
// kinds hear of it from the broker.
#include <signal.h>

#include <gtest/gtest.h>

#include <regex>
#include <string>

#include "box_fixture.h"

namespace {

using appmgr::test::BoxRun;
using appmgr::test::eventually;
using appmgr::test::ProgramLink;

std::string profile(const ProgramLink& late) {
  return "system.name = box\n"
         "card.0.kind = management\n"
         "module.appMgr.cards = 0\n"
         "module.appMgr.arena = 32M\n"
         "module.bedrock.cards = 0\n"
         "module.bedrock.start = evtMgr; sysLogger; CDBJournal\n"
         "module.cairn.cards = 0\n"
         "module.cairn.start = CAIRNBroker\n"
         "module.roster.cards = 0\n"
         "module.roster.start = roster\n"
         "module.mcliw.cards = 0\n"
         "module.mcliw.arena = 32M\n"
         "module.mcliw.program = " MCLIW_PROGRAM
         "\n"
         "module.mclic.cards = 0\n"
         "module.mclic.arena = 32M\n"
         "module.mclic.program = " MCLIC_PROGRAM
         "\n"
         "module.mclil.cards = 0\n"
         "module.mclil.program = " +
         late.path().string() + "\n";
}

// A list layout's lines with each run of blanks as one and without the
// empty lines: a list built from metadata aligns its titles one blank
// beyond the longest and ends each row with an empty line, the compiled
// one aligns them two beyond and separates rows.
std::string words(const std::string& text) {
  return std::regex_replace(std::regex_replace(text, std::regex(" +"), " "), std::regex("(\r\n)+"), "\r\n");
}

TEST(MetadataCliBox, CommandsBuiltFromTheBrokersMetadataShowWhatTheCompiledOnesShow) {
  ProgramLink late("mclil", MCLIL_BARE_PROGRAM);
  BoxRun box(profile(late));
  auto log = [&] { return box.volume_file(0, "mcli.log"); };
  ASSERT_TRUE(eventually(
      [&] {
        const std::string text = log();
        return text.find("snmp subscriberConfig") != std::string::npos || text.find("not built") != std::string::npos;
      },
      300))
      << log() << box.box_log();
  // Each side's lines: shown (state 5), the fourth of an empty table (28).
  auto ran = [](const std::string& side) {
    std::string text;
    int n = 0;
    for (int state : {5, 5, 5, 28, 5, 5})
      text += side + " " + std::to_string(n++) + ": " + std::to_string(state) + "\n";
    return text + side + " shown\n";
  };
  // After its lines the watcher's module starts the web kind: web commands
  // of two families, the broker's id of the vSwitches' table (the table is
  // built from the broker's rows). The compiled module then starts the SNMP
  // kind, which learns that id for its own table.
  const std::string text = log();
  std::smatch id;
  ASSERT_TRUE(std::regex_search(text, id, std::regex("web subscriberConfig: ([0-9]+)\n"))) << text;
  EXPECT_NE(id[1], "0");
  const std::string web =
      "web switchServices vSwitches: subscribersView flags 0000 views 1 ID\\n\\r----|Name\\n\\r----------------|"
      "Description\\n\\r--------------------------------|Admin State\\n\\r-----------|Oper State\\n\\r----------\n"
      "web vSwitch resource portBandwidth: portBandWidthView flags E000 views 1 Port\\n\\r----------|Bandwidth\\n\\r"
      "----------|Maximum\\n\\r----------|Burst\\n\\r----------|Maximum Burst\\n\\r-------------|Discarded\\n\\r"
      "----------|Forwarded\\n\\r----------|Auto\\n\\r----------\n"
      "web subscriberConfig: " +
      id[1].str() + "\n";
  ASSERT_EQ(text, "watcher built\nwatcher new: 5\n" + ran("watcher") + web + ran("compiled") +
                      "snmp subscriberConfig: " + id[1].str() + " (was 0)\n")
      << box.volume_file(0, "mcli.debug") << box.volume_file(0, "watcher.new");
  // The broker answered each of the watcher's registrations, at the CLI
  // kind's start and at the web kind's.
  const std::string debug = box.volume_file(0, "mcli.debug");
  for (const char* table : {"commandprops", "tableproperties", "typebasedview"}) {
    const std::string answered = std::string("MetaDataApi: registration for ") + table + " answered.\n";
    size_t count = 0;
    for (size_t at = debug.find(answered); at != std::string::npos; at = debug.find(answered, at + 1)) ++count;
    EXPECT_EQ(count, 2u) << table;
  }
  // A document that a module brings once both applications run: the
  // module starts again from the program that carries it. The web kind
  // builds its table from the broker's notification; the SNMP kind, whose
  // module was compiled with it, learns the broker's id of it.
  late.point_at(MCLIL_DOCUMENTED_PROGRAM);
  const pid_t first = box.module_pid("mclil");
  ASSERT_GT(first, 0) << box.box_log();
  ASSERT_EQ(::kill(first, SIGKILL), 0);
  // The id each module logs for the late table ("" before it does).
  auto late_id = [&](const char* kind) {
    std::smatch found;
    const std::string now = log();
    return std::regex_search(now, found, std::regex(std::string("\n") + kind + " mcliLate: ([0-9]+)\n"))
               ? found[1].str()
               : std::string();
  };
  ASSERT_TRUE(eventually([&] { return !late_id("web").empty() && !late_id("snmp").empty(); }, 200))
      << log() << box.volume_file(0, "mcli.debug") << box.box_log();
  const std::string webId = late_id("web");
  EXPECT_EQ(webId, late_id("snmp"));
  EXPECT_NE(webId, "0");
  EXPECT_NE(webId, id[1].str());
  auto shown = [&](const char* side, int line) {
    return box.volume_file(0, std::string(side) + "." + std::to_string(line));
  };
  // The vSwitches across, the vSwitch in a list, the vRouters across, the
  // function cards' shares (none: the table's text).
  const std::string vSwitches = shown("compiled", 0);
  EXPECT_NE(vSwitches.find("ID   Name             Description                      Admin State Oper State\r\n"
                           "---- ---------------- -------------------------------- ----------- ----------\r\n"
                           "0    system           System vSwitch                   enabled     "),
            std::string::npos)
      << vSwitches;
  EXPECT_EQ(shown("watcher", 0), vSwitches) << box.volume_file(0, "settling");
  EXPECT_NE(shown("compiled", 1).find("Name         system\r\n"), std::string::npos) << shown("compiled", 1);
  EXPECT_EQ(words(shown("watcher", 1)), words(shown("compiled", 1))) << shown("watcher", 1) << shown("compiled", 1);
  const std::string vRouters = shown("compiled", 2);
  EXPECT_NE(vRouters.find("management"), std::string::npos) << vRouters;
  EXPECT_EQ(shown("watcher", 2), vRouters);
  EXPECT_NE(shown("compiled", 3).find("No vSwitch service bandwidth defined"), std::string::npos)
      << shown("compiled", 3);
  EXPECT_EQ(shown("watcher", 3), shown("compiled", 3));
  // The port's bandwidth the watcher's built command made, keyed by an
  // interface: the vSwitch's view and the view across every vSwitch.
  const std::string ports = shown("compiled", 4);
  EXPECT_NE(ports.find("Port"), std::string::npos) << ports;
  EXPECT_NE(ports.find("eth.1.2"), std::string::npos) << ports;
  EXPECT_EQ(shown("watcher", 4), ports);
  const std::string allPorts = shown("compiled", 5);
  EXPECT_NE(allPorts.find("system     eth.1.2    10         20         100        200"), std::string::npos) << allPorts;
  EXPECT_EQ(shown("watcher", 5), allPorts);
  EXPECT_EQ(box.stop(), 0);
}

}  // namespace
