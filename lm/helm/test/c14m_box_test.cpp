// The control point in the default box: each function card's monitor starts
// the slice's real C14M, which boots through its steps (the broker's
// tables, roster's bandwidth resources, the random service and the bulk
// SSL crypto service among its waits) and reports itself up to the monitor;
// the operator then lists both slices' status over Debian's telnet.
// A vSwitch the operator makes has its forwarding processes registered with
// the control points and its template row 0 listed in it, a new share
// resizes the managers of the card's forwarding process, and their end is
// scrubbed through each slice's SCRUB; the control points' events reach a
// syslog host the operator set over telnet (Debian's rsyslogd).
// The buffer manager's groups, as the operator lists and changes them over
// telnet: a share that would take the pool beyond 100 percent is refused, one
// within is taken, and the template pool's smaller group 0 is each vSwitch's
// templates' ceiling.
#include <gtest/gtest.h>
#include <signal.h>

#include <map>
#include <regex>
#include <string>

#include "box_fixture.h"
#include "default_box.h"
#include "hw/testing/free_port.h"
#include "syslog_peers.h"

namespace {

using appmgr::test::BoxRun;
using appmgr::test::eventually;
using appmgr::test::output_of;
using appmgr::test::read_text;

// What the session `mode` over telnet on `port` said: "OK\n" or its fault.
std::string session(const std::string& mode, uint16_t port, const std::string& word) {
  return output_of("KIOSK_TEST_DIR=" KIOSK_TEST_DIR " python3 " C14M_SESSION " " + mode + " " + std::to_string(port) +
                   " " + word);
}

// The operator's status listing of the box serving telnet on `port`, or
// what went wrong on the way.
std::string status_over_telnet(const BoxRun& box, uint16_t port) {
  const std::string out = (box.root() / "status.txt").string();
  const std::string said = session("status", port, out);
  return said == "OK\n" ? read_text(out) : said;
}

// The operator "op" of the box, made with its password before the CLI
// asks for it.
void make_operator(const BoxRun& box) {
  output_of("printf '%s\\n' 'op-secret-1' | ACCOUNT_PROGRAM=" ACCOUNT_PROGRAM " " ACCOUNT_SCRIPT " --root " +
            box.root().string() + " --create --stdin op systemAdmin");
}

// The listing's rows by module: the figures under their headers, which
// come in the listing's order for each module, or no row at all.
using Figures = std::map<std::string, unsigned long>;
std::map<int, Figures> modules_of(const std::string& listing) {
  static const char* const kHeaders[] = {"Wakeup Rcv", "Wakeup Snd", "PCI Int",        "VI Msgs TX", "VI Macro TX",
                                         "VI Msgs RX", "VI Msg Rcv", "VIINTE Msg Rcv", "VI Unknown", "VI New",
                                         "VI Created", "VI Rejects", "Timer Ticks"};
  std::string row = "Module +functionCard(\\d)\n";
  for (const char* header : kHeaders) row += std::string(header) + " +(\\d+)\n";
  std::map<int, Figures> modules;
  const std::regex pattern(row);
  for (std::sregex_iterator m(listing.begin(), listing.end(), pattern), end; m != end; ++m) {
    Figures& figures = modules[std::stoi((*m)[1])];
    for (size_t i = 0; i < std::size(kHeaders); ++i) figures[kHeaders[i]] = std::stoul((*m)[i + 2]);
  }
  return modules;
}

TEST(C14mBox, BothSlicesBootReportUpAndListTheirStatusOverTelnet) {
  const uint16_t port = hw::testing::test_port();
  BoxRun box(appmgr::test::default_box(port));
  const auto record = [&](int card) {
    return appmgr::test::read_text(box.root() / ("card" + std::to_string(card)) / "ram" / "lsm.log");
  };
  for (const int card : {1, 2}) {
    SCOPED_TRACE(card);
    ASSERT_TRUE(eventually([&] { return record(card).find(" is up\n") != std::string::npos; }, 60))
        << record(card) << box.box_log();
    const std::string routine = record(card);
    EXPECT_NE(routine.find("lsm card " + std::to_string(card) + ": C14M." + std::to_string(card) + " started"),
              std::string::npos)
        << routine;
    EXPECT_EQ(routine.find("fatal"), std::string::npos) << routine;
  }
  const std::string log = box.box_log();
  EXPECT_EQ(log.find("met a fatal error"), std::string::npos) << log;
  EXPECT_EQ(log.find("serviceEngineBandwidthResource"), std::string::npos) << "its registration found the table";
  EXPECT_EQ(log.find("are not in the broker"), std::string::npos) << "the monitor's wait for the tables ended";

  // The operator's listing over telnet: one row of each slice, whose tick
  // count goes on (the rows come from the running control points).
  make_operator(box);
  ASSERT_TRUE(eventually([&] { return hw::testing::tcp_listening(port); }, 180)) << box.box_log();
  const std::string first = status_over_telnet(box, port);
  const std::map<int, Figures> before = modules_of(first);
  ASSERT_EQ(before.size(), 2u) << first;
  EXPECT_TRUE(before.count(1) && before.count(2)) << first;
  std::string later;
  const auto ticked = [&] {
    later = status_over_telnet(box, port);
    const std::map<int, Figures> after = modules_of(later);
    if (after.size() != 2) return false;
    for (const auto& [slot, figures] : after)
      if (!before.count(slot) || figures.at("Timer Ticks") <= before.at(slot).at("Timer Ticks")) return false;
    return true;
  };
  EXPECT_TRUE(eventually(ticked, 60)) << first << "\nthen\n" << later;
  EXPECT_EQ(box.stop(30), 0);
}

// Each slice's control point boots its complex through the three phases:
// the DLE's own boot places its 128 MB and leaves what its regions do not
// take to the control point's pool; the TTE's lays out its memory for the
// slice's sessions, sets its TCB handler's buffers and connects the engine
// to the fabric; the SRP's takes what the CMP leaves of its memory, up to
// its top, for the slice's CCBs.
TEST(C14BootBox, BothSlicesBootTheirComplexAndTheTteIsConnectedToTheFabric) {
  const uint16_t port = hw::testing::test_port();
  BoxRun box(appmgr::test::default_box(port));
  // The card's debug output, where its control point's lines go.
  const auto debug_log = [&](int card) {
    return read_text(box.root() / ("card" + std::to_string(card)) / "ram" / "debug.log");
  };
  for (const int card : {1, 2}) {
    SCOPED_TRACE(card);
    ASSERT_TRUE(eventually([&] { return debug_log(card).find("* Boot Complete *") != std::string::npos; }, 120))
        << debug_log(card);
    const std::string log = debug_log(card);
    for (const char* line :
         {"Booting C14 Phase Complete phases=(Cmp)", "Booting C14 Phase Complete phases=(Mem)",
          "DLE Revision 0x219 (using SPE only)", "Completed DleDmc, memory=128MB, C14 numSessions=20k",
          "Initializing (1 * 256k) SCBs in DLE DRAM @0x2047000000+[0..0x1000000-1].",
          "Unused memory (for DuZA): 0x2040086000..0x2047000000 (111MB).", " Booting Tte",
          "Usable TCBs    = 20000 (excluding templates)",
          "TTE is now Connected to the Fabric, via TTE-NP (R_TteFabricState=0x3)", " Booting Srp (has CMP)",
          "Number of CCBs  = 256K", "CCB Memory      = 0x601e000000 - 0x6020000000  (32MB)",
          "SRP NMI Mask    = 0xc8be0400"})
      EXPECT_NE(log.find(line), std::string::npos) << line << "\n" << log;
    EXPECT_EQ(log.find("%Error"), std::string::npos) << log;
  }
  EXPECT_EQ(box.stop(30), 0);
}

TEST(C14ScrubBox, AVSwitchsForwardingProcessesRegisterAndTheirEndIsScrubbedThroughScrub) {
  if (!sysLogger::test::Rsyslogd::installed())
    GTEST_SKIP() << "rsyslogd is not installed (tools/setup installs Debian's rsyslog)";
  sysLogger::test::Rsyslogd rsyslogd;
  ASSERT_TRUE(rsyslogd.ready());
  const uint16_t port = hw::testing::test_port();
  BoxRun box(appmgr::test::default_box(port));
  make_operator(box);
  ASSERT_TRUE(eventually([&] { return hw::testing::tcp_listening(port); }, 180)) << box.box_log();
  ASSERT_EQ(session("syslog", port, std::to_string(rsyslogd.port())), "OK\n") << box.box_log();
  // The control point's events of `card` that hold `text`.
  const auto seen = [&](int card, const std::string& text) {
    size_t n = 0;
    for (const auto& datagram : rsyslogd.datagrams(text))
      n += datagram.raw.find(" QuorlanHw [" + std::to_string(card) + "/") != std::string::npos;
    return n;
  };
  const auto heard = [&] {
    std::string all;
    for (const auto& datagram : rsyslogd.datagrams("QuorlanHw")) all += datagram.raw + "\n";
    return all;
  };
  const std::string accepted = "Fast path tried to register, was accepted, vSwitch id=1.";
  const std::string scrubbed = "Scrub finished for vSwitch id=1.";
  const std::string reprovisioned = "Reprovision vSwitch id=1.";

  // The first vSwitch the operator makes is vSwitch 1, with a share of
  // each function card: each slice's control point accepts its forwarding
  // process.
  ASSERT_EQ(session("create", port, "t1"), "OK\n") << box.box_log();
  ASSERT_TRUE(eventually([&] { return seen(1, accepted) == 1 && seen(2, accepted) == 1; }, 60)) << heard();
  EXPECT_EQ(seen(1, "vSwitch id=0."), 0u) << heard();

  // The operator's new guaranteed minimum reaches card 1's control point.
  ASSERT_EQ(session("share", port, "t1:30"), "OK\n") << box.box_log();
  EXPECT_TRUE(eventually(
      [&] { return seen(1, "Modify vSwitch id=1, with guaranteed minimum percentage of 30 and absolute") == 1; }, 60))
      << heard();
  EXPECT_EQ(seen(2, "Modify vSwitch id=1"), 0u) << heard();
  // Its update (0x874) reaches the vSwitch's fast path on card 1, whose
  // managers take the share's capacities (a block for every two percent: 15
  // of at most 50), as the card's debug print tells; card 2's keep theirs.
  const auto debugPrint = [&](int card) {
    return read_text(box.root() / ("card" + std::to_string(card)) / "ram" / "debug.log");
  };
  const std::string resized = "OPE: about to setCapacity( 15, 50 );";
  EXPECT_TRUE(eventually([&] { return debugPrint(1).find(resized) != std::string::npos; }, 60)) << debugPrint(1);
  EXPECT_EQ(debugPrint(2).find(resized), std::string::npos) << debugPrint(2);

  // The vSwitch's template rows, shown in it: row 0 with the TCB's initial
  // values (its IP parameters' copy among them), entered into the database
  // once the slices replayed the vSwitch's saved rows.
  const std::string templates = (box.root() / "templates.txt").string();
  ASSERT_EQ(session("templates", port, "t1:" + templates), "OK\n") << box.box_log();
  const std::string listing = read_text(templates);
  EXPECT_TRUE(std::regex_search(listing, std::regex("Template Key +0\n"))) << listing;
  EXPECT_TRUE(std::regex_search(listing, std::regex("IpParametersCopy +88080384\n"))) << listing;

  // The slices' pools, and the vSwitch's classes in it: card 1's template
  // class of group 0 holds the new guaranteed minimum, 30 percent of the
  // 4096 templates in whole units of two.
  const std::string resources = (box.root() / "resources.txt").string();
  ASSERT_EQ(session("resources", port, "t1:" + resources), "OK\n") << box.box_log();
  const std::string shown = read_text(resources);
  EXPECT_TRUE(std::regex_search(shown, std::regex("type +TCBTemplates\nTotal +4096\n"))) << shown;
  EXPECT_TRUE(std::regex_search(shown, std::regex("functionCard1 +TCBTemplates +0 +1228 "))) << shown;

  // Card 1's conduit killed: its control point scrubs vSwitch 1 through
  // SCRUB, at SCRUB's answer provisions the kept vSwitch again, and accepts
  // the forwarding process of the conduit the box starts again; card 2's
  // goes on.
  const pid_t conduit = box.module_pid("conduit", 1);
  ASSERT_GT(conduit, 0);
  ::kill(conduit, SIGKILL);
  EXPECT_TRUE(eventually([&] { return seen(1, reprovisioned) == 1; }, 60)) << heard();
  EXPECT_EQ(seen(1, scrubbed), 1u) << heard();
  EXPECT_TRUE(eventually([&] { return seen(1, accepted) == 2; }, 90)) << heard();
  EXPECT_EQ(seen(2, scrubbed), 0u) << heard();

  // Its removal ends its forwarding processes, and is answered once roster
  // was told of each slice's scrub of it; then each slice removes it.
  EXPECT_EQ(session("delete", port, "t1"), "OK\n") << box.box_log();
  for (const int card : {1, 2}) {
    SCOPED_TRACE(card);
    EXPECT_EQ(seen(card, scrubbed), card == 1 ? 2u : 1u) << heard();
    EXPECT_TRUE(eventually([&] { return seen(card, "Remove vSwitch id=1.") == 1; }, 30)) << heard();
  }
  const std::string log = box.box_log();
  EXPECT_EQ(log.find("met a fatal error"), std::string::npos) << log;
  EXPECT_EQ(box.stop(30), 0);
}

TEST(BmTablesBox, TheOperatorChangesAGroupsShareOverTelnetAndAVSwitchsTemplatesFollow) {
  const uint16_t port = hw::testing::test_port();
  BoxRun box(appmgr::test::default_box(port));
  make_operator(box);
  ASSERT_TRUE(eventually([&] { return hw::testing::tcp_listening(port); }, 180)) << box.box_log();
  ASSERT_EQ(session("create", port, "t1"), "OK\n") << box.box_log();
  const std::string resources = (box.root() / "resources.txt").string();
  const auto classes = [&] {
    const std::string said = session("resources", port, "t1:" + resources);
    return said == "OK\n" ? read_text(resources) : said;
  };
  // vSwitch t1 may take every template of card 1 (its absolute maximum is
  // the whole share) while group 0 holds the pool.
  const std::regex wholePool("functionCard1 +TCBTemplates +0 +[0-9]+ +4096 ");
  const std::string before = classes();
  EXPECT_TRUE(std::regex_search(before, wholePool)) << before;

  const std::string listed = (box.root() / "groups.txt").string();
  ASSERT_EQ(session("groups", port, listed), "OK\n") << box.box_log();
  const std::string shown = read_text(listed);
  EXPECT_EQ(shown.substr(0, shown.find('\n')),
            "ERROR: modification failed: failed to set field \"percentPrivate\" to \"60\"")
      << "60 beside group 1's 50 is refused\n"
      << shown;
  EXPECT_TRUE(std::regex_search(shown, std::regex("functionCard1 +SMMPage +0 +30 "))) << shown;
  EXPECT_TRUE(std::regex_search(shown, std::regex("functionCard1 +SMMPage +1 +50 "))) << shown;
  // Group 0 of the template pool at half: half the 4096 templates, in
  // whole units of two; card 2's pool is untouched.
  EXPECT_TRUE(std::regex_search(shown, std::regex("functionCard1 +TCBTemplates +0 +50 +2048 "))) << shown;
  EXPECT_TRUE(std::regex_search(shown, std::regex("functionCard2 +TCBTemplates +0 +100 +4096 "))) << shown;
  EXPECT_TRUE(std::regex_search(shown, std::regex("functionCard2 +SMMPage +0 +50 "))) << shown;

  // The vSwitch's template class follows its smaller group.
  std::string after;
  EXPECT_TRUE(eventually(
      [&] {
        after = classes();
        return std::regex_search(after, std::regex("functionCard1 +TCBTemplates +0 +[0-9]+ +2048 "));
      },
      30))
      << after;
  const std::string log = box.box_log();
  EXPECT_EQ(log.find("met a fatal error"), std::string::npos) << log;
  // The slices stop with vSwitch t1 and their tables still registered:
  // helm's exit, after its kernel ended, withdraws none of them.
  EXPECT_EQ(box.stop(30), 0);
  EXPECT_EQ(box.stderr_text().find("outside a running kernel"), std::string::npos) << box.stderr_text();
}

// The slices' policy memory as the operator sees it over Debian's telnet:
// each slice's pool is what its DLE's boot leaves of the DLE's memory, 111
// MiB, 444 pages, all private. vSwitch pm with card 1's guaranteed minimum
// at 30 percent may have 64 pages there (30 x 444 + 1, at most 64): the
// forwarding process conduit starts for it asks card 1's control point for
// the default block, 1 MiB, and holds it, 4 pages of the pool (not
// necessarily at its start: the largest free block is not told). Card 1's conduit
// killed: the scrub of its vSwitch gives the block back (card 1's control
// point tells) and the conduit started again gets it again. Removed, the
// vSwitch gives its block back.
TEST(SBlockBox, AVSwitchsBlockComesFromItsSlicesControlPointAndItsScrubGivesItBack) {
  static constexpr char kTakenBack[] = "SBlockTable: subscriber 1 deleted or scrubbed: its block taken back";
  const uint16_t port = hw::testing::test_port();
  BoxRun box(appmgr::test::default_box(port));
  make_operator(box);
  ASSERT_TRUE(eventually([&] { return hw::testing::tcp_listening(port); }, 180)) << box.box_log();
  const std::string policy = (box.root() / "policy.txt").string();
  const auto shown = [&] {
    const std::string said = session("policy", port, "pm:" + policy);
    return said == "OK\n" ? read_text(policy) : said;
  };
  const auto pool = [](int card, const std::string& freePages) {
    return std::regex("Card +functionCard" + std::to_string(card) +
                      "\nShared Ratio +[^\n]+\nTotal Pages +444\nPrivate Pages +444\nShared Pages +0\nFree Pages +" +
                      freePages + "\nLargest Free Block Pages +[0-9]+\n");
  };
  const std::regex held("Card +functionCard1\nMaximum Pages +64\nAllocated Pages +4\n");

  ASSERT_EQ(session("create", port, "pm"), "OK\n") << box.box_log();
  ASSERT_EQ(session("share", port, "pm:30"), "OK\n") << box.box_log();
  std::string listing;
  // The block asked for before the share is of the limit then (1 page):
  // the conduit started again asks under the new one.
  const pid_t conduit = box.module_pid("conduit", 1);
  ASSERT_GT(conduit, 0);
  ::kill(conduit, SIGKILL);
  // Between the kill and the new request the scrub gives the old block
  // back: the pool is free again while the allocation still shows it, so
  // the listing is waited for with both.
  EXPECT_TRUE(eventually(
      [&] {
        listing = shown();
        return std::regex_search(listing, held) && std::regex_search(listing, pool(1, "440"));
      },
      120))
      << "the block takes 4 pages of card 1's pool\n"
      << listing << box.box_log();
  EXPECT_TRUE(std::regex_search(listing, pool(2, "44[04]"))) << listing;

  // Killed again: its scrub returns the block at once, as card 1's
  // control point tells, before the conduit started again asks for its own.
  const pid_t again = box.module_pid("conduit", 1);
  ASSERT_GT(again, 0);
  ASSERT_NE(again, conduit);
  const auto told = [&] {
    const std::string debug = read_text(box.root() / "card1" / "ram" / "debug.log");
    size_t n = 0;
    for (size_t at = debug.find(kTakenBack); at != std::string::npos; at = debug.find(kTakenBack, at + 1)) ++n;
    return n;
  };
  const size_t takenBefore = told();
  ::kill(again, SIGKILL);
  EXPECT_TRUE(eventually([&] { return told() == takenBefore + 1; }, 60))
      << read_text(box.root() / "card1" / "ram" / "debug.log");
  ASSERT_TRUE(eventually([&] { return box.module_pid("conduit", 1) > 0 && box.module_pid("conduit", 1) != again; }, 60))
      << box.box_log();
  EXPECT_TRUE(eventually(
      [&] {
        listing = shown();
        return std::regex_search(listing, held) && std::regex_search(listing, pool(1, "440"));
      },
      120))
      << listing << box.box_log();

  // The vSwitch removed: its block goes back to card 1's pool.
  ASSERT_EQ(session("delete", port, "pm"), "OK\n") << box.box_log();
  EXPECT_TRUE(eventually(
      [&] {
        const std::string said = session("policy", port, "-:" + policy);
        listing = said == "OK\n" ? read_text(policy) : said;
        return std::regex_search(listing, pool(1, "444"));
      },
      60))
      << listing;
  const std::string log = box.box_log();
  EXPECT_EQ(log.find("met a fatal error"), std::string::npos) << log;
  EXPECT_EQ(box.stop(30), 0);
  EXPECT_EQ(box.stderr_text().find("outside a running kernel"), std::string::npos) << box.stderr_text();
}

}  // namespace
