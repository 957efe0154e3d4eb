// The debug shell's "corral pico" menu: the counter names it prints and the
// walk of counter sets, against a scripted agent and the virtual-service
// module of the NP model.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "hal/agent/hal_signals.h"
#include "hal/agent/shell/pico_counters.h"
#include "ose/bytes.h"
#include "shell_fixture.h"

namespace hal::test {
namespace {

using HalPicoQuery = ScriptedShellTest;
using Pico = HalCorralPicoQueryReq;

TEST(HalPicoQueryNames, TheNamedSlotsFitTheirColumnAndTheTellingOnesAreDescribed) {
  uint32_t named = 0;
  size_t longest = 0;
  for (const auto& set : counterString)
    for (const pico_counter_s& c : set) {
      named += c.name[0] != '\0';
      longest = std::max(longest, std::string(c.name).size());
    }
  EXPECT_EQ(named, 374u);
  EXPECT_EQ(longest, 37u);
  const struct {
    uint32_t set, index;
    const char *name, *description;
  } telling[] = {
      {0, 0, "L2_ENQUEUES_GTQ", "L2 learn frames queued to the GTH thread"},
      {7, 0, "L4_RCV_PKT_FROM_CLIENT", "L4FULCRUM frames matching an L4FULCRUM VS policy on the ingress media module"},
      {8, 4, "SYN_RESOURCE_DISCARD", "TTEFULCRUM frames discarded by the egress TTE-NP due to lack of resources"},
      {8, 5, "TCP_SYN_RATE_COUNT", "Number of TCP SYN/!ACKs rate limited by the egress TTE-NP"},
      {13, 0, "RCV_IN_DNAT", "Frames received from an inward DNAT subnet"},
      {35, 15, "FREE LIST 15+ DEQUEUES", ""},
      {27, 2, "END OF RING & NO FLOW ENTRY", ""},
      {6, 8, "L4_VR_READ_MID_KO", ""},
      {7, 14, "", ""},
      {22, 0, "", ""},
  };
  for (const auto& t : telling) {
    SCOPED_TRACE(t.name);
    EXPECT_STREQ(counterString[t.set][t.index].name, t.name);
    if (t.description[0]) {
      EXPECT_STREQ(counterString[t.set][t.index].description, t.description);
    }
  }
}

// A counter line as the shell prints it.
std::string counter_line(bool verbose, uint32_t set, uint32_t index, uint32_t nps, uint32_t value) {
  const pico_counter_s& c = counterString[set][index];
  char line[256];
  if (verbose)
    std::snprintf(line, sizeof line, "[%03u:%03u:%04X] %40s: %-10u %s\n", set, index, nps, c.name, value,
                  c.description);
  else
    std::snprintf(line, sizeof line, "[%03u:%03u:%04X] %40s: %-10u\n", set, index, nps, c.name, value);
  return line;
}

const std::string kHeading =
    "[set:idx:NPs ]                    Picocode Counter Name: Value     \n"
    "[---:---:----] ----------------------------------------: ----------\n";
const std::string kVerboseHeading =
    "[set:idx:NPs ]                    Picocode Counter Name: Value      Description\n"
    "[---:---:----] ----------------------------------------: ---------- -----------\n";

// Each set's counter 0 holds set + 1, counter 3 a count past 32 bits and
// counter 5 one whose low half is 0 (printed as 0, but not zero); the
// others are zero. The NPs that answered: 0x5.
void answer_counters(ose::SIGNAL* reply) {
  const uint32_t set = ose::get8(reply, Pico::kBlock);
  ose::put16(reply, 32, 0x5);
  ose::put32(reply, Pico::kCounters + 4, set + 1);
  ose::put32(reply, Pico::kCounters + 8 * 3, 1);
  ose::put32(reply, Pico::kCounters + 8 * 3 + 4, 7);
  ose::put32(reply, Pico::kCounters + 8 * 5, 2);
}

TEST_F(HalPicoQuery, EachFormOfTheQueryAsksItsSetsAndPrintsItsCounters) {
  // What no words print: each set's three non-zero counters.
  const auto nonZero = [](bool verbose, uint32_t set) {
    return counter_line(verbose, set, 0, 5, set + 1) + counter_line(verbose, set, 3, 5, 7) +
           counter_line(verbose, set, 5, 5, 0);
  };
  std::string all = kHeading;
  for (uint32_t set = 0; set < 36; ++set) all += nonZero(false, set);
  std::string seven = kHeading;
  for (uint32_t i = 0; i < 16; ++i) seven += counter_line(false, 7, i, 5, i == 0 ? 8 : i == 3 ? 7 : 0);
  const std::string verbose = kVerboseHeading + nonZero(true, 7);
  const struct {
    const char* line;
    std::vector<uint32_t> sets;  // none: all 36
    uint16_t npMask;
    std::string out;  // empty: only its lines counted
    long lines;
  } cases[] = {
      {"corral pico query", {}, 0xFFFF, all, 2 + 36 * 3},
      {"corral pico query all", {}, 0xFFFF, all, 2 + 36 * 3},
      {"corral pico query 7", {7}, 0xFFFF, seven, 2 + 16},
      {"corral pico query 7 3 1 0", {7}, 0x3, verbose, 2 + 3},
      {"corral pico query 7 3 1", {7}, 0x3, "", 2 + 16},
      {"corral pico query all ffff 0 1", {}, 0xFFFF, "", 2 + 36 * 16},
  };
  runScripted([&] {
    answers[Pico::kNumber] = answer_counters;
    for (const auto& c : cases) {
      SCOPED_TRACE(c.line);
      agent->got.clear();
      const std::string out = hal(c.line);
      if (!c.out.empty()) {
        EXPECT_EQ(out, c.out);
      }
      EXPECT_EQ(std::count(out.begin(), out.end(), '\n'), c.lines) << out;
      const auto sent = got(Pico::kNumber);
      std::vector<uint32_t> sets = c.sets;
      if (sets.empty())
        for (uint32_t s = 0; s < 36; ++s) sets.push_back(s);
      ASSERT_EQ(sent.size(), sets.size());
      for (size_t i = 0; i < sent.size(); ++i) {
        ASSERT_EQ(sent[i].size(), size_t{Pico::kSize});
        EXPECT_EQ(sent[i][Pico::kBlock], sets[i]);
        EXPECT_EQ(ose::get16(sent[i].data(), Pico::kNpMask), c.npMask);
        EXPECT_EQ(ose::get32(sent[i].data(), HalHeader::kTag), 0u);
      }
    }
  });
}

TEST_F(HalPicoQuery, ABadSetAFailureAndATimeOutMidWalk) {
  runScripted([&] {
    for (const char* set : {"36", "abc", "7x", "-1"}) {
      SCOPED_TRACE(set);
      EXPECT_EQ(hal(std::string("corral pico query ") + set),
                std::string("hal: Invalid param ") + set + ". Valid options are <0-35, all>\n");
    }
    EXPECT_TRUE(agent->got.empty());
    answers[Pico::kNumber] = [](ose::SIGNAL* reply) { ose::put8(reply, HalHeader::kStatus, 4); };
    EXPECT_EQ(hal("corral pico query 7"), kHeading + "pico query failed: rc = 4\n");
    answers.erase(Pico::kNumber);
    // Sets 0 to 2 answer; set 3 is kept.
    builders[Pico::kNumber] = [](ose::SIGNAL* request) -> ose::SIGNAL* {
      if (ose::get8(request, Pico::kBlock) >= 3) return nullptr;
      ose::SIGNAL* reply = new_reply(request, Pico::kSize);
      ose::put8(reply, Pico::kBlock, ose::get8(request, Pico::kBlock));
      answer_counters(reply);
      return reply;
    };
    agent->got.clear();
    std::string upToThree = kHeading;
    for (uint32_t set = 0; set < 3; ++set)
      upToThree += counter_line(false, set, 0, 5, set + 1) + counter_line(false, set, 3, 5, 7) +
                   counter_line(false, set, 5, 5, 0);
    EXPECT_EQ(hal("corral pico query"), upToThree + "pico query failed: receive timeout\n");
    EXPECT_EQ(got(Pico::kNumber).size(), 4u);
    // A reply too short for the counters is no counter line.
    builders[Pico::kNumber] = [](ose::SIGNAL* request) { return new_reply(request, 100); };
    EXPECT_EQ(hal("corral pico query 7"), kHeading + "pico query failed: reply of 100 bytes\n");
  });
}

// On the agent of NP 2: the module asks the picocode for set 7 and answers
// for NP 2 (its bit of the mask, most significant first) with its counters,
// none counted yet.
TEST_F(HalPicoQuery, SetSevenOnTheModel) {
  runShellOnAgent([&] {
    const std::string out = hal("corral pico query 7");
    EXPECT_EQ(out.rfind(kHeading, 0), 0u) << out;
    EXPECT_EQ(std::count(out.begin(), out.end(), '\n'), 2 + 16) << out;
    EXPECT_NE(out.find("[007:015:2000]                                         : 0         \n"), std::string::npos)
        << out;
    EXPECT_NE(out.find("[007:000:2000]                   L4_RCV_PKT_FROM_CLIENT: 0         \n"), std::string::npos)
        << out;
  });
}

}  // namespace
}  // namespace hal::test
