// The command-line placements of the provisioning document, as the
// generator writes them: the commands stand at their paths,
// the vSwitch views join the vSwitch rows with their states, and the
// tables' own placements show their rows.

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "cairn/ami/amicmd.h"
#include "cairn/ami/amicmd_smdb.h"
#include "cairn/ami/amidir.h"
#include "rosterCli_tables.h"
#include "table_session.h"

namespace roster::cli_test {
namespace {

using cairn::amicmd;
using cairn::amidir;
using cairn::test::memory_store;
using cairn::test::run_lines;
using cairn::test::session_run;

TEST(RosterCli, TheCommandsStandAtTheirPaths) {
  struct Case {
    const char* path;
    bool present;
  } cases[] = {
      {"disp vSwitch", true},
      {"vSwitch new", true},
      {"vSwitch", true},
      {"delete vSwitch", true},
      {"switchServices disp vSwitches", true},
      {"switchServices vSwitches new", false},  // a view of reading only
      {"switchServices debug disp loadRecords", true},
      {"switchServices disp vRouters", true},
      {"vSwitch disp vRouter", true},
      {"vSwitch vRouter new", true},
      {"vSwitch delete vRouter", true},
      {"vSwitch disp vRouters", true},
      {"vSwitch resource disp portBandwidth", true},
      {"vSwitch resource portBandwidth new", true},
      {"vSwitch resource disp serviceBandwidth", true},
      {"vSwitch resource serviceBandwidth new", true},
      {"switchServices resource disp portBandwidth", true},
      {"switchServices resource disp serviceBandwidth", true},
      {"switchServices debug disp vlanList", true},
      {"switchServices debug delete vlanList", true},
  };
  for (const Case& c : cases) EXPECT_EQ(amidir::findCommandByFullPath(c.path) != nullptr, c.present) << c.path;
  // The web pages' list of vRouters is not offered on the command line.
  auto visible = [](const char* path) {
    const amicmd* show = amidir::findCommandByFullPath(path);
    return show && show->showArg() && (show->showArg()->flags & cairn::amicmd_visible);
  };
  EXPECT_FALSE(visible("vSwitch disp vRouters"));
  EXPECT_TRUE(visible("switchServices disp vSwitches"));
}

// The lines over the vSwitches "system" and "t1" of both vSwitch views
// (their commands read a view through the broker, which joins its rows).
session_run shown(const std::vector<std::string>& lines) {
  const std::vector<std::vector<std::string>> rows = {{"system", "0", "System vSwitch", "enabled", "up"},
                                                      {"t1", "1", "", "disabled", ""}};
  std::unique_ptr<memory_store> config;
  cairn::test::store_setup setup;
  setup.rows = rows;
  setup.prepare = [&](memory_store&, cairn::ami&) {
    config = std::make_unique<memory_store>(smdb_table__subscriberView);
    for (const auto& row : rows) config->put(row);
  };
  setup.after = [&](cairn::ami&) { config.reset(); };
  return run_lines(smdb_table__subscribersView, setup, lines);
}

TEST(RosterCli, TheVSwitchViewsShowTheirColumnsAndLists) {
  const session_run run = shown({"show switchServices vSwitches", "show vSwitch system"});
  for (const auto& line : run.lines) EXPECT_EQ(line.state, cairn::amicmd::done) << run.shown;
  // Across in the placement's widths; the list aligns its titles two
  // beyond the longest.
  EXPECT_NE(run.shown.find("ID   Name             Description                      Admin State Oper State\r\n"
                           "---- ---------------- -------------------------------- ----------- ----------\r\n"
                           "0    system           System vSwitch                   enabled     up\r\n"
                           "1    t1               N/A                              disabled    N/A\r\n"),
            std::string::npos)
      << run.shown;
  EXPECT_NE(run.shown.find("ID           0\r\nName         system\r\nDescription  System vSwitch\r\n"
                           "Admin State  enabled\r\nOper State   up\r\n"),
            std::string::npos)
      << run.shown;
}

}  // namespace
}  // namespace roster::cli_test
