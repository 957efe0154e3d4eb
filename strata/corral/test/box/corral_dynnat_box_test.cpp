// A dynamic NAT entry of corral in the running box: the default box with
// its real agents over the NP model and the test module cdnat_rows, which
// makes the vSwitch "d1" through the real broker and in it the entry "out"
// (10.9.9.9) with its host range 10.1.1.0/24. corral sends the entry to the
// IP layer of its NAT vRouter and to the master agent, which writes its
// control blocks, its one-address table and its rules into each NP: the
// test module reads them from each NP's memory in the arena, and the
// entry's counters through the broker, which the agent sums over the NPs.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <string>
#include <vector>

#include "box_fixture.h"
#include "default_box.h"

namespace {

using appmgr::test::BoxRun;
using appmgr::test::eventually;
using appmgr::test::read_text;

// The profile lines of a test module on the box's first card.
std::string card0Module(const std::string& name, const std::string& arena, const std::string& program) {
  const std::string key = "module." + name + ".";
  return key + "cards = 0\n" + key + "arena = " + arena + "\n" + key + "program = " + program + "\n";
}

class CorralDynNatBox : public testing::Test {
 protected:
  std::string rows() const { return box.volume_file(0, "dnat_rows.log"); }
  std::string why() const { return rows() + read_text(box.root() / "card0" / "ram" / "appMgr.log") + box.stderr_text(); }
  // The module's answer to the next step, `command`: its line after the
  // step's number, "" when none came within 60 s.
  std::string answer(const std::string& command) {
    const int n = ++steps_;
    const std::filesystem::path step = box.root() / "card0" / "ftl0" / ("dnat." + std::to_string(n));
    std::ofstream(step.string() + ".part") << command << "\n";
    std::filesystem::rename(step.string() + ".part", step);
    const std::string head = "\n" + std::to_string(n);
    std::string line;
    eventually(
        [&] {
          const std::string text = rows();
          const size_t at = text.find(head);
          if (at == std::string::npos) return false;
          const size_t from = at + head.size();
          line = text.substr(from, text.find('\n', from) - from);
          return true;
        },
        60);
    return line;
  }

  BoxRun box{appmgr::test::default_box() + card0Module("cdnat_rows", "8M", CDNAT_ROWS_PROGRAM)};

 private:
  int steps_ = 0;
};

TEST_F(CorralDynNatBox, TheEntrysControlBlocksTableAndRulesAreInEveryNpAndItsCountersAreSummed) {
  ASSERT_TRUE(eventually([&] { return rows().find("range ") != std::string::npos; }, 180)) << why();
  std::smatch before;
  const std::string made = rows();
  ASSERT_TRUE(std::regex_search(made, before, std::regex("created 0\nrules ([0-9]+) ([0-9]+)\nentry 0\nrange 0\n")))
      << why();
  EXPECT_NE(read_text(box.root() / "card0" / "ram" / "appMgr.log").find("create corral at 1.0 "), std::string::npos)
      << why();

  // Each NP of the card holds the entry's outer control block (type 5, of
  // vSwitch 1), the inner one of its host range (type 4: the NAT address,
  // the outer block, the table), the table with the NAT address and the
  // NP's share of its ports, and the rules of both blocks beside those it
  // held before.
  const std::regex np(
      " np([0-9]+) rules ([0-9]+) out ([0-9]+)/1 in ([0-9]+)/0x0A090909/([0-9]+)/([0-9]+) table 0x0A090909/([0-9]+)-([0-9]+)");
  // The rules follow with the agent's next classifier download.
  std::string memory;
  std::vector<std::smatch> nps;
  const auto heldByBoth = [&] {
    memory = answer("np");
    nps.assign(std::sregex_iterator(memory.begin(), memory.end(), np), std::sregex_iterator());
    if (nps.size() != 2) return false;
    for (size_t i : {0, 1})
      if (std::stoul(nps[i][2].str()) < std::stoul(before[i + 1].str()) + 2) return false;
    return true;
  };
  ASSERT_TRUE(eventually(heldByBoth, 90)) << "the blocks, the table and both rules: " << memory << "\n" << why();
  const std::smatch &first = nps[0], &second = nps[1];
  EXPECT_EQ(first[1].str(), "2") << memory;
  EXPECT_EQ(second[1].str(), "3") << memory;
  for (const std::smatch& m : nps) {
    EXPECT_EQ(m[5].str(), m[3].str()) << "the inner block names the outer one: " << memory;
    EXPECT_LE(std::stoul(m[7].str()), std::stoul(m[8].str())) << memory;
    // One entry, one address: the same blocks and table in each NP.
    EXPECT_EQ(m[3].str(), first[3].str()) << memory;
    EXPECT_EQ(m[4].str(), first[4].str()) << memory;
    EXPECT_EQ(m[6].str(), first[6].str()) << memory;
  }
  // The NPs share the address's ports: NP 2 the lower half, NP 3 the rest.
  EXPECT_LT(std::stoul(first[8].str()), std::stoul(second[7].str())) << memory;

  // The entry's counters, which the agent reads from both NPs and sums:
  // all four, none counted in the model.
  std::string stats;
  EXPECT_TRUE(eventually([&] { return (stats = answer("stats")) == " [out 0 0 0 0]"; }, 60)) << stats << "\n" << why();
  EXPECT_EQ(box.stop(30), 0) << box.stderr_text();
}

}  // namespace
