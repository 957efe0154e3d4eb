// corral's address translations and proxy-IP pools in the running box: the
// default box with its real agents over the NP model and the test module
// cnat_rows, which makes the vSwitch "d1" through the real broker and in it
// the rows the test asks for, and reads what each NP holds in its memory in
// the arena. A dynamic NAT entry "out" (10.9.9.9) with its host range
// 10.1.1.0/24: corral sends it to the IP layer of its NAT vRouter and to
// the master agent, which writes its control blocks, its one-address table
// and its rules into each NP; its counters come through the broker, summed
// by the agent over the NPs. A static NAT entry and a layer-4 pool: the
// agent's control block and tables in each NP, the IP layer's host routes
// of their addresses, and a changed NAT range in their place.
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

class NatRowsBox : public testing::Test {
 protected:
  std::string rows() const { return box.volume_file(0, "nat_rows.log"); }
  std::string why() const {
    return rows() + read_text(box.root() / "card0" / "ram" / "appMgr.log") + box.stderr_text();
  }
  // The module's answer to the next step, `command`: its line after the
  // step's number, "" when none came within 60 s.
  std::string answer(const std::string& command) {
    const int n = ++steps_;
    const std::filesystem::path step = box.root() / "card0" / "ftl0" / ("nat." + std::to_string(n));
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

  BoxRun box{appmgr::test::default_box() + card0Module("cnat_rows", "8M", CNAT_ROWS_PROGRAM)};

 private:
  int steps_ = 0;
};

class CorralDynNatBox : public NatRowsBox {};
class CorralNatPoolBox : public NatRowsBox {};

TEST_F(CorralDynNatBox, TheEntrysControlBlocksTableAndRulesAreInEveryNpAndItsCountersAreSummed) {
  ASSERT_TRUE(eventually([&] { return rows().find("rules ") != std::string::npos; }, 180)) << why();
  std::smatch before;
  const std::string made = rows();
  ASSERT_TRUE(std::regex_search(made, before, std::regex("created 0\nrules ([0-9]+) ([0-9]+)\n"))) << why();
  EXPECT_EQ(answer("dnat"), " 0 0") << why();
  EXPECT_NE(read_text(box.root() / "card0" / "ram" / "appMgr.log").find("create corral at 1.0 "), std::string::npos)
      << why();

  // Each NP of the card holds the entry's outer control block (type 5, of
  // vSwitch 1), the inner one of its host range (type 4: the NAT address,
  // the outer block, the table), the table with the NAT address and the
  // NP's share of its ports, and the rules of both blocks beside those it
  // held before.
  const std::regex np(
      " np([0-9]+) rules ([0-9]+) out ([0-9]+)/1 in ([0-9]+)/0x0A090909/([0-9]+)/([0-9]+) pip "
      "0x0A090909/([0-9]+)-([0-9]+)");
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

// The NPs' parts of a "np" answer, by target blade: " np2 ..." and " np3 ...".
std::vector<std::string> npParts(const std::string& memory) {
  std::vector<std::string> parts;
  for (size_t at = memory.find(" np"); at != std::string::npos;) {
    const size_t next = memory.find(" np", at + 1);
    parts.push_back(memory.substr(at, next == std::string::npos ? std::string::npos : next - at));
    at = next;
  }
  return parts;
}

// Whether both NPs of the card hold each of `held` and none of `gone`.
bool bothNpsHold(const std::string& memory, const std::vector<std::string>& held,
                 const std::vector<std::string>& gone = {}) {
  const std::vector<std::string> parts = npParts(memory);
  if (parts.size() != 2 || parts[0].rfind(" np2 ", 0) != 0 || parts[1].rfind(" np3 ", 0) != 0) return false;
  for (const std::string& part : parts) {
    for (const std::string& h : held)
      if (!std::regex_search(part, std::regex(h))) return false;
    for (const std::string& g : gone)
      if (std::regex_search(part, std::regex(g))) return false;
  }
  return true;
}

TEST_F(CorralNatPoolBox, AStaticNatAndAPoolReachTheAgentsAndTheIpLayerAndAChangedRangeTakesThePlaceOfTheOld) {
  ASSERT_TRUE(eventually([&] { return rows().find("rules ") != std::string::npos; }, 180)) << why();
  // The static NAT of the hosts 10.1.1.10-10.1.1.11 as 20.0.0.10-20.0.0.11
  // and the layer-4 pool 30.0.0.1-30.0.0.4: the agent's two control blocks
  // of the entry (type 6: out of the hosts' range into the NAT range, and
  // back), the pool's addresses in a proxy-IP table with each NP's share
  // of their ports, and the IP layer's host routes of the NAT and pool
  // addresses in the vRouter's realm, in each NP.
  EXPECT_EQ(answer("snat 20.0.0.10-20.0.0.11"), " 0") << why();
  EXPECT_EQ(answer("pool"), " 0") << why();
  const std::string realm = "/([0-9]+)";
  const std::vector<std::string> pool = {" pip 0x1E000001/", " pip 0x1E000002/",         " pip 0x1E000003/",
                                         " pip 0x1E000004/", " route 0x1E000001/[0-9]+", " route 0x1E000004/[0-9]+"};
  std::vector<std::string> first = pool;
  for (const char* held : {" snat [0-9]+/0x0A01010A-0x0A01010B/0x1400000A-0x1400000B",
                           " snat [0-9]+/0x1400000A-0x1400000B/0x0A01010A-0x0A01010B", " route 0x1400000A/[0-9]+",
                           " route 0x1400000B/[0-9]+"})
    first.push_back(held);
  std::string memory;
  EXPECT_TRUE(eventually([&] { return bothNpsHold(memory = answer("np"), first); }, 60)) << memory << "\n" << why();
  const std::vector<std::string> parts = npParts(memory);
  ASSERT_EQ(parts.size(), 2u) << memory;
  EXPECT_NE(parts[0].find("pip 0x1E000001/1025-22527"), std::string::npos) << "NP 2 the lower ports: " << memory;
  EXPECT_NE(parts[1].find("pip 0x1E000001/22528-44030"), std::string::npos) << "NP 3 the rest: " << memory;
  // The NAT and pool routes in one realm, the vRouter's.
  std::smatch nat, pip;
  ASSERT_TRUE(std::regex_search(parts[0], nat, std::regex(" route 0x1400000A" + realm))) << memory;
  ASSERT_TRUE(std::regex_search(parts[0], pip, std::regex(" route 0x1E000001" + realm))) << memory;
  EXPECT_EQ(nat[1].str(), pip[1].str()) << memory;

  // The NAT range changed: the entry is deleted in the agent and the IP
  // layer and added again, its blocks and routes now of 20.0.0.20-20.0.0.21
  // alone; the pool stays.
  EXPECT_EQ(answer("snat 20.0.0.20-20.0.0.21"), " 0") << why();
  std::vector<std::string> changed = pool;
  for (const char* held : {" snat [0-9]+/0x0A01010A-0x0A01010B/0x14000014-0x14000015",
                           " snat [0-9]+/0x14000014-0x14000015/0x0A01010A-0x0A01010B", " route 0x14000014/[0-9]+",
                           " route 0x14000015/[0-9]+"})
    changed.push_back(held);
  EXPECT_TRUE(eventually(
      [&] {
        return bothNpsHold(memory = answer("np"), changed,
                           {"0x1400000A", "0x1400000B", " route 0x1400000A/", " route 0x1400000B/"});
      },
      60))
      << memory << "\n"
      << why();
  EXPECT_EQ(box.stop(30), 0) << box.stderr_text();
}

}  // namespace
