// The debug shell's "l2am" and "mid" menus: each leaf's words, its request
// and what it prints, against a scripted agent and the layer-2 modules of
// the NP model.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "hal/agent/hal_signals.h"
#include "ose/bytes.h"
#include "shell_fixture.h"

namespace hal::test {
namespace {

using HalL2amMenus = ScriptedShellTest;
using Bytes = std::vector<uint8_t>;
using Addr = HalL2AmAddrReq;
using Query = HalL2AmQueryReq;
using Entry = hal_l2am_mac_entry_s;

// This offset counts from the start of the signal, header included.
constexpr size_t kEntry = Addr::kEntries;

// Compares the whole body behind the header with one built by hand, so a stray byte in a field the
// leaf should leave zero fails the test too.
TEST_F(HalL2amMenus, AddressLeavesSendOneEntryEach) {
  // VLANs and MIDs are typed in decimal, interfaces and MAC bytes in hex. The type defaults to 1
  // when left out. A MID takes the upper half of the interface word: 300 becomes 0x012C0000.
  const struct {
    const char* line;
    ose::SIGSELECT number;
    uint32_t ifIndex, type;
    std::string out;
  } cases[] = {
      {"adduc 10 0:1:2:3:4:5 8010", Addr::kUcAdd, 0x8010, 1, "UC MAC add succeeded\n"},
      {"adduc 10 0:1:2:3:4:5 8010 0", Addr::kUcAdd, 0x8010, 0, "UC MAC add succeeded\n"},
      {"addlrn 10 0:1:2:3:4:5", Addr::kLrnAdd, 0, 1, "UC MAC LRN add succeeded\n"},
      {"addlrn 10 0:1:2:3:4:5 2", Addr::kLrnAdd, 0, 2, "UC MAC LRN add succeeded\n"},
      {"addmc 10 0:1:2:3:4:5 300", Addr::kMcAdd, 300u << 16, 0, "MC MAC add succeeded\n"},
      {"rmuc 10 0:1:2:3:4:5", Addr::kUcRm, 0, 0, "UC MAC rm succeeded\n"},
      {"rmlrn 10 0:1:2:3:4:5", Addr::kLrnRm, 0, 0, "UC MAC LRN rm succeeded\n"},
      {"rmmc 10 0:1:2:3:4:5:6:7", Addr::kMcRm, 0, 0, "MC MAC rm succeeded\n"},  // six bytes only
  };
  runScripted([&] {
    // An empty handler sends the reply back with its status untouched, which the leaves take as
    // success.
    for (const auto& c : cases) answers[c.number] = [](ose::SIGNAL*) {};
    for (const auto& c : cases) {
      SCOPED_TRACE(c.line);
      EXPECT_EQ(hal(std::string("l2am ") + c.line), c.out);
      // Some numbers occur in two cases, so the latest signal is the one this line caused.
      const Bytes sig = got(c.number).back();
      // The size must hold before the header is subtracted and offsets are used below, hence the
      // fatal check.
      ASSERT_EQ(sig.size(), size_t{Addr::size(1)});
      EXPECT_EQ(ose::get32(sig.data(), HalHeader::kTag), 1234u);
      Bytes expected(sig.size() - HalHeader::kSize, 0);
      // Takes offsets within the signal and shifts them, because `expected` starts behind the
      // header.
      const auto put = [&](size_t at, uint32_t v) { ose::put32(expected.data(), at - HalHeader::kSize, v); };
      ose::put16(expected.data(), Addr::kCount - HalHeader::kSize, 1);
      // The MAC opens the entry, and byte i of 0:1:2:3:4:5 is i itself.
      for (uint8_t i = 0; i < 6; ++i) expected[kEntry + i - HalHeader::kSize] = i;
      put(kEntry + Entry::kVlanId, 10);
      put(kEntry + Entry::kIfIndex, c.ifIndex);
      put(kEntry + Entry::kStatic, c.type);
      EXPECT_EQ(Bytes(sig.begin() + HalHeader::kSize, sig.end()), expected);
    }
  });
}

TEST_F(HalL2amMenus, QueriesShowTheEntryFound) {
  runScripted([&] {
    answers[Query::kUc] = [](ose::SIGNAL* reply) {
      ose::put32(reply, Query::kEntry + Entry::kIfIndex, 0x8010);
      // Type 3 lies past the three named ones (0 dynamic, 1 static, 2 permanent), so the leaf
      // prints Unknown.
      ose::put32(reply, Query::kEntry + Entry::kStatic, 3);
    };
    // Writing 16 bits at the interface word's offset fills its upper half, where the leaf looks
    // for the MID.
    answers[Query::kMc] = [](ose::SIGNAL* reply) { ose::put16(reply, Query::kEntry + Entry::kIfIndex, 300); };
    EXPECT_EQ(hal("l2am queryuc 10 0:1:2:3:4:a5"),
              "VLAN: 10, MAC: 00:01:02:03:04:a5, Interface: 0x00008010, Type: Unknown\n");
    const Bytes sent = got(Query::kUc).back();
    EXPECT_EQ(sent[Query::kFirst], 0);
    EXPECT_EQ(sent[Query::kNext], 0) << "exactly that entry";
    EXPECT_EQ(hal("l2am querymc 10 1:0:5e:0:0:1"), "Vlan:10 MAC: 01:00:5e:00:00:01  MID:300\n");
    answers[Query::kUc] = [](ose::SIGNAL* reply) { ose::put8(reply, HalHeader::kStatus, 1); };
    EXPECT_EQ(hal("l2am queryuc 10 0:1:2:3:4:5"), "UC MAC query failed: rc = 1\n");
    // The leaf's own name is not counted as a parameter, so this line has one where VLAN and MAC
    // are needed.
    EXPECT_EQ(hal("l2am queryuc 10"), "hal: Invalid number of params 1.\n");
  });
}

// A scripted table plays the agent: each reply carries an entry whose MAC the next request sends
// back as the cursor. The walk ends at the first failed reply, and that failure is printed only if
// no entry came before it.
TEST_F(HalL2amMenus, AWalkListsEachEntryFromTheLastAndTellsOnlyAnEmptyTable) {
  runScripted([&] {
    // The cursor is the MAC's last byte; the numbers span their widths
    // (a MID is the interface word's top 16 bits).
    constexpr uint32_t kVlans[] = {0, 4095, 4294967295u}, kIfIndexes[] = {0x00008010, 0x0A0B8011, 0xFFFF8012};
    // The handler holds these by reference, so the test can grow the table and restart the count
    // between commands.
    uint32_t entries = 0, asked = 0;
    const auto table = [&](ose::SIGNAL* reply) {
      ++asked;
      const bool first = ose::get8(reply, Query::kFirst);
      // The reply still holds the request's entry when the handler sees it. With three entries the
      // requests carry first, then :01, :02 and :03; the last gives 3 >= 3 and is refused.
      const uint32_t after = first ? 0 : ose::get8(reply, Query::kEntry + Entry::kMac + 5);
      // This also keeps the index inside the three-element arrays, so `entries` must not exceed 3.
      if (after >= entries) {
        ose::put8(reply, HalHeader::kStatus, 1);
        return;
      }
      ose::put32(reply, Query::kEntry + Entry::kVlanId, kVlans[after]);
      ose::put8(reply, Query::kEntry + Entry::kMac + 5, uint8_t(after + 1));
      ose::put32(reply, Query::kEntry + Entry::kIfIndex, kIfIndexes[after]);
      // The position doubles as the type, so the three rows show Dynamic, Static and Permanent in
      // turn.
      ose::put32(reply, Query::kEntry + Entry::kStatic, after);
    };
    answers[Query::kUc] = table;
    answers[Query::kMc] = table;
    EXPECT_EQ(hal("l2am dumpuc"), "Vlan \tMAC \t\t\tInterface\tType\nUC MAC query failed: rc = 1\n");
    entries = 3;
    asked = 0;
    EXPECT_EQ(
        hal("l2am dumpuc"),
        "Vlan \tMAC \t\t\tInterface\tType\n0 \t00:00:00:00:00:01 \t0x00008010\tDynamic\n"
        "4095 \t00:00:00:00:00:02 \t0x0A0B8011\tStatic\n4294967295 \t00:00:00:00:00:03 \t0xFFFF8012\tPermanent\n");
    EXPECT_EQ(asked, 4u) << "one request after the other, the last finding none";
    const auto sent = got(Query::kUc);
    // Counted from the end, because the walk over the empty table sent a request of its own
    // earlier. The fourth from the end opens this walk, and only it sets kFirst.
    EXPECT_EQ(sent[sent.size() - 4][Query::kFirst], 1);
    EXPECT_EQ(sent[sent.size() - 3][Query::kFirst], 0);
    EXPECT_EQ(sent.back()[Query::kNext], 1);
    // The same interface words now show only their upper halves: 0x0000 is 0, 0x0A0B is 2571 and
    // 0xFFFF is 65535.
    EXPECT_EQ(hal("l2am dumpmc"),
              "Vlan \tMAC \t\t\tMID\n0 \t00:00:00:00:00:01  \t0\n4095 \t00:00:00:00:00:02  \t2571\n"
              "4294967295 \t00:00:00:00:00:03  \t65535\n");
    // With no handler left the request gets no reply, which the leaf reports as a timeout rather
    // than a status.
    answers.clear();
    EXPECT_EQ(hal("l2am dumpmc"), "Vlan \tMAC \t\t\tMID\nMC MAC query failed: receive timeout\n");
  });
}

TEST_F(HalL2amMenus, PurgeAndMulticastIdLeaves) {
  runScripted([&] {
    using P = HalL2AmUcPurgeReq;
    using Mid = HalMidReq;
    answers[P::kNumber] = [](ose::SIGNAL*) {};
    // The interface is optional and goes out as 0 when left out; the VLAN is required.
    EXPECT_EQ(hal("l2am purgeuc 10"), "UC MAC purge for vlan 10, if 0x00000000 succeeded\n");
    EXPECT_EQ(hal("l2am purgeuc 10 8010"), "UC MAC purge for vlan 10, if 0x00008010 succeeded\n");
    EXPECT_EQ(ose::get32(got(P::kNumber).back().data(), P::kIfIndex), 0x8010u);
    answers[P::kNumber] = [](ose::SIGNAL* reply) { ose::put8(reply, HalHeader::kStatus, 1); };
    EXPECT_EQ(hal("l2am purgeuc 10 8010"), "UC MAC purge for vlan 10, if 0x00008010 failed: rc = 1\n");
    // Removing the handler turns the refusal just tested into silence.
    answers.erase(P::kNumber);
    EXPECT_EQ(hal("l2am purgeuc 10 8010"), "UC MAC purge for vlan 10, if 0x00008010 failed: receive timeout\n");
    EXPECT_EQ(hal("l2am purgeuc"), "hal: Invalid number of params 0.\n");

    answers[Mid::kAlloc] = [](ose::SIGNAL* reply) { ose::put32(reply, Mid::kMid, 77); };
    answers[Mid::kFree] = [](ose::SIGNAL*) {};
    answers[Mid::kAddPort] = [](ose::SIGNAL*) {};
    answers[Mid::kRmPort] = [](ose::SIGNAL*) {};
    EXPECT_EQ(hal("mid alloc"), "MID alloc succeeded: mid = 77\n");
    EXPECT_EQ(hal("mid free 5"), "MID free succeeded: mid = 5\n");
    EXPECT_EQ(hal("mid add 5 8010"), "MID add ports: sending request to HAL MID Agent\nMID add ports succeeded\n");
    EXPECT_EQ(hal("mid rm 5 8010"), "MID rm ports: sending request to HAL MID Agent\nMID rm ports succeeded\n");
    const Bytes rm = got(Mid::kRmPort).back();
    // Port requests are longer than the alloc and free ones, as they add the interface behind the
    // MID.
    EXPECT_EQ(rm.size(), size_t{Mid::kPortSize});
    EXPECT_EQ(ose::get32(rm.data(), Mid::kMid), 5u);
    EXPECT_EQ(ose::get32(rm.data(), Mid::kIfIndex), 0x8010u);
    EXPECT_EQ(got(Mid::kFree).back().size(), size_t{Mid::kSize});
    EXPECT_EQ(hal("mid rm 5"), "hal: Invalid number of params 1.\n");
    // Still only the one request from before: a line with too few parameters is refused before
    // anything is sent.
    EXPECT_EQ(got(Mid::kRmPort).size(), 1u);
    answers[Mid::kFree] = [](ose::SIGNAL* reply) { ose::put8(reply, HalHeader::kStatus, 1); };
    EXPECT_EQ(hal("mid free 5"), "MID free failed: rc = 1\n");
  });
}

// On the agent of NP 2 on the model: a static entry added on a port is
// listed by the walk, and a MID allocated and freed.
TEST_F(HalL2amMenus, AnEntryAddedOnTheModelIsListed) {
  runShellOnAgent([&] {
    // The port is registered first, so that the address entry names an interface the agent knows.
    EXPECT_EQ(hal("eth reg 1 80000200"), "reg interface succeeded\n");
    EXPECT_EQ(hal("l2am adduc 10 0:1:2:3:4:5 80000200"), "UC MAC add succeeded\n");
    EXPECT_EQ(hal("l2am dumpuc"), "Vlan \tMAC \t\t\tInterface\tType\n10 \t00:01:02:03:04:05 \t0x80000200\tStatic\n");
    const std::string mid = hal("mid alloc");
    // The agent picks the number, so only the prefix is fixed. The check is fatal because the
    // substr below relies on it.
    ASSERT_EQ(mid.rfind("MID alloc succeeded: mid = ", 0), 0u) << mid;
    // The prefix is 27 characters long and the line ends in a newline: for a MID of 77 the output
    // has 30 characters, and 30 - 28 leaves the two digits.
    const std::string number = mid.substr(27, mid.size() - 28);
    EXPECT_EQ(hal("mid free " + number), "MID free succeeded: mid = " + number + "\n");
  });
}

}  // namespace
}  // namespace hal::test
