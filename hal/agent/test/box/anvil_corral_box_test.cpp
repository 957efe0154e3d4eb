// The agents' virtual-service module in the running box: the default box,
// whose master agent (NP 2) alone registers "ANVIL_CORRAL" and owns the NP
// ring; a vSwitch made through the real broker (by roster's box peer) gets
// its corral from roster, which registers the vSwitch with the master
// (4512), and the health checker's results process of the vSwitch,
// whose name "shcDatabase.<vSwitch>" the master follows as the one process
// besides corral from which it takes target-table writes (4534). A layer-4
// service made in the vSwitch through the broker reaches the master, and the
// results process writes its group's target table, whose bins name real
// services the agent now holds; the group's TCP probe, in the realm of the
// vSwitch's default vRouter (the host's sockets), reaches the real services
// on real HTTP servers of the test's own, and one of them ended is reported
// down. A layer-5 service's table is written from
// the service engines' entries that the subscriber manager (played by the
// management application) hands the results process: its bins are written
// whole, to both NPs of the card, with its servers' PCBs rebuilt from them,
// and read back from the master and from the memory of each NP. A probe
// module copies the card's debug ring, where the agents trace, to a file.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <regex>
#include <string>

#include "box_fixture.h"
#include "default_box.h"
#include "fatal_report.h"
#include "hw/testing/free_port.h"
#include "hw/testing/http_server.h"
#include "rows_client_steps.h"
#include "test_modules.h"

namespace {

using appmgr::test::BoxRun;
using appmgr::test::eventually;
using hw::testing::HttpServer;
using hw::testing::test_port;

// A trace line of the agent of NP `np` (a regular expression) from the
// virtual-service module at `level`, of `message` (a regular expression).
std::string corralTrace(const std::string& np, const std::string& level, const std::string& message) {
  const std::string head = "HAL\\[0" + np + "\\]: Comp: SM_CORRAL, Lvl: " + level + ", ";
  return head + "File: [a-z_.]+, Line: [0-9]+, Func: [a-zA-Z_]+\n\"" + message + "\"";
}
std::regex corralTraced(const std::string& np, const std::string& level, const std::string& message) {
  return std::regex(corralTrace(np, level, message));
}
std::regex corralTraced(int np, const std::string& level, const std::string& message) {
  return corralTraced(std::to_string(np), level, message);
}

size_t count(const std::string& text, const std::regex& line) {
  return size_t(std::distance(std::sregex_iterator(text.begin(), text.end(), line), std::sregex_iterator()));
}

bool holds(const std::string& text, const std::regex& line) { return std::regex_search(text, line); }

// What follows the last line of `text` that matches `line` (empty when none
// does).
std::string sinceLast(const std::string& text, const std::regex& line) {
  size_t after = text.size();
  for (auto it = std::sregex_iterator(text.begin(), text.end(), line); it != std::sregex_iterator(); ++it)
    after = size_t(it->position() + it->length());
  return text.substr(after);
}

// The NPs (their numbers, in order) whose answers to a table-store write
// the master traced in `text`.
std::string answeringNps(const std::string& text) {
  static const std::regex answer(
      corralTrace("2", "DEBUG", "msg_upcall: upcall_type: 1 sourceNp: ([0-9]) \\(mask 0x[0-9A-F]+\\)") + "\n" +
      corralTrace("2", "DEBUG", "cmd_type 0x50, cc: 0x0 \\(NP_CC_SUCCESS\\)"));
  std::string nps;
  for (auto it = std::sregex_iterator(text.begin(), text.end(), answer); it != std::sregex_iterator(); ++it)
    if (nps.find((*it)[1].str()) == std::string::npos) nps += (*it)[1].str();
  std::sort(nps.begin(), nps.end());
  return nps;
}

// The probe count of `rs` in a "stats" answer of the rows client, -1 when
// the answer shows it not in `status`.
int probeCount(const std::string& answer, const std::string& rs, const std::string& status) {
  std::smatch row;
  if (!std::regex_search(answer, row, std::regex("\\[" + rs + " " + status + " ([0-9]+)\\]"))) return -1;
  return std::stoi(row[1].str());
}

TEST(AnvilCorralBox, TheMasterServesTheCorralOfAVSwitchMadeThroughTheBrokerAndFollowsItsResultsProcess) {
  // The group's three real services, on HTTP servers of the test's own.
  HttpServer servers[] = {HttpServer(test_port()), HttpServer(test_port()), HttpServer(test_port())};
  for (const HttpServer& server : servers)
    ASSERT_TRUE(server.serves()) << "python3's http.server did not start: " << server.requests();
  const auto port = [&](int i) { return std::to_string(servers[i].port()); };
  // The peer plays the vSwitch's subscriber manager and the engines of its
  // slices: the function cards run no forwarding process of their own.
  BoxRun box(appmgr::test::without_keys(appmgr::test::default_box(), {"module.conduit.cards"}) +
             "realm.0.4.netns = no\n" + hal::test::probe_module() +
             hal::test::card0_module("rbox_peer", "16M", RBOX_PEER_PROGRAM) +
             hal::test::card0_module("corral_rows_client", "8M", CORRAL_ROWS_CLIENT_PROGRAM));
  const auto ring = [&] { return box.volume_file(0, "ring.txt"); };
  const auto rosterLog = [&] { return box.volume_file(0, "roster.log"); };

  // Only the master publishes the service.
  const std::regex published2 = corralTraced(2, "DEBUG", "Registered ANVIL_CORRAL service on Name Server");
  ASSERT_TRUE(eventually([&] { return holds(ring(), published2); }, 120)) << ring() << box.stderr_text();
  // Its ring's entry 1 holds both NPs (bit n for NP n), written once both
  // agents are up.
  const std::regex ringOfBoth =
      corralTraced(2, "DEBUG", "asoAdd NP Ring table entry: 1, npmask\\(lsb = np0\\): 0x000C");
  EXPECT_TRUE(eventually([&] { return holds(ring(), ringOfBoth); }, 60)) << ring();
  EXPECT_FALSE(holds(ring(), corralTraced(3, "DEBUG", "Registered ANVIL_CORRAL service on Name Server"))) << ring();

  // roster's peer makes the vSwitch "t1" through the broker once it has
  // found roster's tables; roster starts its corral, which registers with
  // the master, and its results process, whose name the master follows.
  ASSERT_TRUE(eventually([&] { return rosterLog().find("ran ") != std::string::npos; }, 90)) << rosterLog();
  std::ofstream(box.root() / "card0" / "ftl0" / "create") << "t1\n";
  ASSERT_TRUE(eventually([&] { return rosterLog().find("created ") != std::string::npos; }, 120)) << rosterLog();
  EXPECT_NE(rosterLog().find("created 0 id 1\n"), std::string::npos) << rosterLog();
  const std::regex registered = corralTraced(2, "DEBUG", "registered sub: 1");
  ASSERT_TRUE(eventually([&] { return holds(ring(), registered); }, 90)) << ring() << box.stderr_text();
  const std::regex followed = corralTraced(2, "DEBUG", "shcDatabase\\.1(-box)? held by 0x[0-9A-F]{8}");
  EXPECT_TRUE(eventually([&] { return holds(ring(), followed); }, 90)) << ring();
  // One corral, registered once; the other agent is asked nothing.
  const std::string text = ring();
  EXPECT_EQ(std::distance(std::sregex_iterator(text.begin(), text.end(), registered), std::sregex_iterator()), 1)
      << text;
  EXPECT_FALSE(holds(text, corralTraced(3, "DEBUG", "registered sub: [0-9]+"))) << text;
  EXPECT_FALSE(holds(text, corralTraced(3, "DEBUG", "asoAdd NP Ring table entry: .*"))) << "no ring: " << text;
  EXPECT_FALSE(holds(text, corralTraced(2, "ERR", "two corrals registering the same subscriber.*"))) << text;

  // A layer-4 service over a group of three real services of weight 1
  // made in the vSwitch: corral sends it and the group to the master, which
  // adds them, and the results process writes the group's target table,
  // whose bins name the real services the agent now holds.
  const std::filesystem::path services = box.root() / "card0" / "ftl0" / "services";
  std::ofstream(services.string() + ".part") << "127.0.0.1 " << port(0) << " " << port(1) << " " << port(2) << "\n";
  std::filesystem::rename(services.string() + ".part", services);
  const auto rows = [&] { return box.volume_file(0, "corral_rows.log"); };
  ASSERT_TRUE(eventually([&] { return rows().find("service ") != std::string::npos; }, 120)) << rows();
  // The layer-5 service's rows may follow already.
  const std::string layer4Rows = "profile 0\nhost 0\nrs 0\nrs 0\nrs 0\ngroup 0\nservice 0\n";
  EXPECT_EQ(rows().substr(0, layer4Rows.size()), layer4Rows);
  const std::regex added = corralTraced(2, "DEBUG", "added vs [0-9]+, sub: 1");
  EXPECT_TRUE(eventually([&] { return holds(ring(), added); }, 60)) << ring();
  // The group's three bins, one for each of its real services, sharing the
  // hash space evenly.
  const std::regex written =
      corralTraced(2, "DEBUG", "sub: 1, ttID: ([0-9]+), lbt: 1, ttSize: 3, entries: 3, firstEntry: 0");
  std::smatch writtenLine;
  std::string layer4Table;
  EXPECT_TRUE(eventually(
      [&] {
        const std::string lines = ring();
        if (std::regex_search(lines, writtenLine, written)) layer4Table = writtenLine[1].str();
        return !layer4Table.empty();
      },
      60))
      << ring();
  for (const char* rs : {"rs1", "rs2", "rs3"})
    EXPECT_TRUE(holds(ring(), corralTraced(2, "DEBUG", std::string(" rsName: ") + rs))) << rs << ": " << ring();
  for (const char* bin : {"entry 0 - rsID: [0-9]+, sgId: [0-9]+, lower: 0x0, upper: 0x5554",
                          "entry 1 - rsID: [0-9]+, sgId: [0-9]+, lower: 0x5555, upper: 0xAAA9",
                          "entry 2 - rsID: [0-9]+, sgId: [0-9]+, lower: 0xAAAA, upper: 0xFFFF"})
    EXPECT_TRUE(holds(ring(), corralTraced(2, "DEBUG", std::string("L4FULCRUM ") + bin))) << bin << ": " << ring();
  EXPECT_FALSE(holds(ring(), corralTraced(2, "ERR", "Could not find rs [0-9]+"))) << ring();

  // The layer-5 service over its own group, on the vSwitch's share of
  // function card 1: its table's bins are the engines' entries as the
  // results process forwards them, each with its session handle and blade.
  ASSERT_TRUE(eventually([&] { return rows().find("service5 ") != std::string::npos; }, 120)) << rows();
  EXPECT_EQ(rows().substr(rows().find("engine ")), "engine 0\nrs5 0\nrs5 0\ngroup5 0\nservice5 0\n");
  // Its table is the one added besides the layer-4 service's.
  const std::regex addedVs = corralTraced(2, "DEBUG", "added vs ([0-9]+), sub: 1");
  std::string table;
  EXPECT_TRUE(eventually(
      [&] {
        const std::string lines = ring();
        for (auto it = std::sregex_iterator(lines.begin(), lines.end(), addedVs); it != std::sregex_iterator(); ++it)
          if ((*it)[1].str() != layer4Table) table = (*it)[1].str();
        return !table.empty();
      },
      60))
      << ring();
  for (const char* rs : {"rs4", "rs5"})
    EXPECT_TRUE(eventually([&] { return holds(ring(), corralTraced(2, "DEBUG", std::string(" rsName: ") + rs)); }, 30))
        << rs << ": " << ring();
  hal::test::RowsClientSteps steps(box, "corral_rows.log");
  ASSERT_EQ(steps.answer(table), "1 tte " + table) << rows();
  const std::regex writtenL5 =
      corralTraced(2, "DEBUG", "sub: 1, ttID: " + table + ", lbt: [0-9]+, ttSize: 2, entries: 2, firstEntry: 0");
  EXPECT_TRUE(eventually([&] { return holds(ring(), writtenL5); }, 60)) << ring();
  for (const char* bin : {"tte tt entry 0 - tb: 1, lower: 0x0000, upper: 0x7FFE, nsh: 0x5E550001",
                          "tte tt entry 1 - tb: 1, lower: 0x7FFF, upper: 0xFFFF, nsh: 0x5E550002"})
    EXPECT_TRUE(eventually([&] { return holds(ring(), corralTraced(2, "DEBUG", bin)); }, 30)) << bin << ": " << ring();
  // The write goes to both NPs of the card, and so do its two servers'
  // PCBs, rebuilt from the new bins: each NP answers the table-store writes.
  const std::regex serverPcb = corralTraced(2, "DEBUG", "asoAdd PCB for pcb: [0-9]+, pcbType: 3, nps: 0x3000");
  EXPECT_TRUE(eventually([&] { return count(sinceLast(ring(), writtenL5), serverPcb) >= 2; }, 30)) << ring();
  EXPECT_TRUE(eventually([&] { return answeringNps(sinceLast(ring(), writtenL5)) == "23"; }, 30)) << ring();

  // The layer-4 table read back from the master (4592): its three bins,
  // each naming its server's port, in the first block's 16 records.
  EXPECT_EQ(steps.answer(layer4Table),
            "2 0 3 16 0-21844:" + port(0) + " 21845-43689:" + port(1) + " 43690-65535:" + port(2))
      << rows();
  // The layer-5 table read back: the engines' two bins, each with its
  // session handle and blade.
  EXPECT_EQ(steps.answer(table), "3 0 2 16 0-32766:0x5E550001/1 32767-65535:0x5E550002/1") << rows();
  // And where the picocode finds them: in the target-table memory of each
  // NP of the card, from the first entry of the table's block, as the
  // rows client reads the model's NPs.
  const std::regex layer5Block =
      corralTraced(2, "DEBUG", "asoAdd TT blockIndex: 0x([0-9A-F]+), number of entries: [0-9]+");
  std::smatch block;
  const std::string sinceL5 = sinceLast(ring(), writtenL5);
  ASSERT_TRUE(std::regex_search(sinceL5, block, layer5Block)) << ring();
  const std::string bins = " 0-32766:0x5E550001/1 32767-65535:0x5E550002/1";
  EXPECT_EQ(steps.answer("memory " + std::to_string(std::stoul(block[1].str(), nullptr, 16) * 16)),
            "4 np2" + bins + " np3" + bins)
      << rows();

  // The third server ended: the probe reports its real service down, and
  // the results process writes the table once more, its two bins sharing
  // the hash space between the other two.
  const std::regex anyWrite = corralTraced(2, "DEBUG", "sub: 1, ttID: " + layer4Table + ", lbt: 1, .*");
  const std::regex writtenTwo =
      corralTraced(2, "DEBUG", "sub: 1, ttID: " + layer4Table + ", lbt: 1, ttSize: 2, entries: 2, firstEntry: 0");
  const size_t writesUp = count(ring(), anyWrite);
  servers[2].stop();
  EXPECT_TRUE(eventually([&] { return holds(ring(), writtenTwo); }, 60)) << ring();
  for (const char* bin : {"entry 0 - rsID: [0-9]+, sgId: [0-9]+, lower: 0x0, upper: 0x7FFF",
                          "entry 1 - rsID: [0-9]+, sgId: [0-9]+, lower: 0x8000, upper: 0xFFFF"})
    EXPECT_TRUE(holds(ring(), corralTraced(2, "DEBUG", std::string("L4FULCRUM ") + bin))) << bin << ": " << ring();
  EXPECT_EQ(count(ring(), anyWrite), writesUp + 1) << "one push: " << ring();
  EXPECT_EQ(steps.answer(layer4Table).substr(1), " 0 2 16 0-32767:" + port(0) + " 32768-65535:" + port(1)) << rows();
  // The same state reported twice more writes nothing.
  int downAt = -1;
  EXPECT_TRUE(eventually([&] { return (downAt = probeCount(steps.answer("stats"), "rs3", "DOWN")) >= 0; }, 30))
      << rows();
  EXPECT_TRUE(eventually([&] { return probeCount(steps.answer("stats"), "rs3", "DOWN") >= downAt + 2; }, 30)) << rows();
  EXPECT_EQ(count(ring(), anyWrite), writesUp + 1) << "nothing written again: " << ring();

  // The master ended by a fatal report on its NP and come up again: corral
  // registers with it again and replays its services, and the results
  // process, told of the agent's end, writes the layer-4 table again, its
  // state unchanged.
  const std::regex anyRegistered = corralTraced("[23]", "DEBUG", "registered sub: 1");
  const std::regex anyWritten =
      corralTraced("[23]", "DEBUG", "sub: 1, ttID: " + layer4Table + ", lbt: 1, ttSize: 2, entries: 2, firstEntry: 0");
  const std::regex anyAdded = corralTraced("[23]", "DEBUG", "added vs [0-9]+, sub: 1");
  const size_t writes = count(ring(), anyWritten);
  hal::test::post_fatal_report(box, 0);
  EXPECT_TRUE(eventually([&] { return count(ring(), anyRegistered) == 2; }, 120)) << ring() << box.stderr_text();
  EXPECT_TRUE(eventually([&] { return count(ring(), anyAdded) >= 4; }, 60)) << "both services again: " << ring();
  EXPECT_TRUE(eventually([&] { return count(ring(), anyWritten) > writes; }, 60)) << ring();
  EXPECT_EQ(box.stop(), 0) << box.stderr_text();
}

}  // namespace
