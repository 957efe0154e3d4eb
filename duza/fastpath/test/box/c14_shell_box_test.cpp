// The C14 control point's counters and debug shell as the operator and the
// developer meet them in the running default box: curl's connections
// through the virtual service of vSwitch h1 on card 1's slice to nginx,
// then the operator's "switchServices quorlan statistics group" over
// Debian's telnet (lm/helm/test/box/c14m_session.py) counts them in the
// groups of h1's virtual services (2, the service's TCB statistics offset)
// and real services (1), and "... statistics summary" lists card 1's group
// 0, which none of them counts in;
// the control point's status, roster, buffer-manager, policy-memory,
// TCB-manager and C14-memory listings of the "c14shell_" commands, run
// through card 1's shell daemon, reach the box log.
#include <gtest/gtest.h>

#include <array>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "box/http_box.h"

namespace duza::http_box_test {
namespace {

class C14ShellBox : public HttpBox {
 protected:
  void SetUp() override {
    if (!duza::box_test::has("telnet")) GTEST_SKIP() << "telnet is not installed";
    ASSERT_NO_FATAL_FAILURE(HttpBox::SetUp());
    if (IsSkipped()) return;
    output_of("printf '%s\\n' 'op-secret-1' | ACCOUNT_PROGRAM=" ACCOUNT_PROGRAM " " ACCOUNT_SCRIPT " --root " +
              box_->root().string() + " --create --stdin op systemAdmin");
    ASSERT_TRUE(eventually([&] { return hw::testing::tcp_listening(telnet_); }, 120)) << why();
  }

  std::string modules() const override { return "port.telnet = " + std::to_string(telnet_) + "\n"; }

  // The listing `mode` of c14m_session.py over telnet (of `what`: "-" the
  // slices' alone), or what went wrong.
  std::string listing(const std::string& mode, const std::string& what = "-") {
    const std::string out = (root_.path() / (mode + ".txt")).string();
    const std::string said = output_of("KIOSK_TEST_DIR=" KIOSK_TEST_DIR " python3 " C14M_SESSION " " + mode + " " +
                                       std::to_string(telnet_) + " " + what + ":" + out);
    return said == "OK\n" ? read_text(out) : said;
  }

  // The figure `header` of card 1's group `group` of vSwitch h1 on side
  // `type` in the group listing (-1 without the row).
  static long long figure(const std::string& groups, int group, const std::string& type, const std::string& header) {
    const std::regex row("Card +functionCard1\nGroup Id +" + std::to_string(group) + "\nvSwitch +h1\nType +" + type +
                         "\n(?:[A-Za-z]+ +[0-9]+\n)*?" + header + " +([0-9]+)\n");
    std::smatch m;
    return std::regex_search(groups, m, row) ? std::stoll(m[1]) : -1;
  }

  // What the control point's shell command `command` printed into the box
  // log, through the line that holds `last` ("" without it).
  std::string c14shell(const std::string& command, const std::string& last) {
    const size_t from = box_->box_log().size();
    rows("shell " + command + "\n", 1);
    const std::string dump = box_->box_log_until(from, last);
    return dump.find(last) == std::string::npos ? "" : dump;
  }

  const uint16_t telnet_ = hw::testing::test_port();
};

TEST_F(C14ShellBox, TheGroupCountersCountTheServicesConnectionsAndTheShellsListingsReachTheBoxLog) {
  ASSERT_NO_FATAL_FAILURE(serve("roundRobin"));
  // The figures once the poll has taken serve's own requests: two listings
  // a poll or more apart agree.
  std::string before;
  ASSERT_TRUE(eventually(
      [&] {
        const long long first = figure(listing("statistics"), 2, "VirtualService", "PassiveOpens");
        before = listing("statistics");
        return first > 0 && figure(before, 2, "VirtualService", "PassiveOpens") == first;
      },
      90))
      << before;
  const long long accepted = figure(before, 2, "VirtualService", "PassiveOpens");
  const long long opened = figure(before, 1, "RealService", "ActiveOpens");
  ASSERT_GT(opened, 0) << before;
  constexpr int kConnections = 6;
  for (int i = 0; i < kConnections; ++i) EXPECT_EQ(curl({"/"}).body().rfind("back end ", 0), 0u) << i;
  // The listing reads its rows one by one: a poll that ends between the
  // real services' row and the virtual services' shows the clients'
  // connections without the back ends'. Two listings in a row agree once
  // no poll came between.
  const auto counted = [](const std::string& groups) {
    return std::array{figure(groups, 2, "VirtualService", "PassiveOpens"),
                      figure(groups, 1, "RealService", "ActiveOpens"), figure(groups, 2, "VirtualService", "RcvBytes")};
  };
  std::string after;
  EXPECT_TRUE(eventually(
      [&] {
        const std::string first = listing("statistics");
        after = listing("statistics");
        return counted(after)[0] >= accepted + kConnections && counted(first) == counted(after);
      },
      90))
      << before << "\n---\n"
      << after;
  EXPECT_EQ(figure(after, 2, "VirtualService", "PassiveOpens"), accepted + kConnections)
      << "each curl one client connection\n"
      << after;
  const long long openedAfter = figure(after, 1, "RealService", "ActiveOpens");
  EXPECT_GT(openedAfter, opened) << after;
  EXPECT_LE(openedAfter, opened + kConnections) << "at most one back-end connection each\n" << after;
  EXPECT_GT(figure(after, 2, "VirtualService", "RcvBytes"), figure(before, 2, "VirtualService", "RcvBytes")) << after;

  const std::string summary = listing("summary");
  // Group 0 alone: h1's connections count in its own groups.
  EXPECT_NE(summary.find("Card              functionCard1\nConnsActive       0\nActiveOpens       0\n"),
            std::string::npos)
      << summary;

  struct Listing {
    const char* command;
    const char* last;
  };
  const Listing listings[] = {
      {"c14shell_showStat", ">> DuZA C14M - Status"},
      {"c14shell_showRoster", "Sum all gMin          : 10"},
      {"c14shell_showBm 4", "no prov.    = 1"},
      {"c14shell_showSBlock", "no prov.    = 1"},
      {"c14shell_showTcbMgrStat", "No. provisioned      : "},
      {"c14shell_readC14 0x3F44410100 1", "Word count     : 1"},
  };
  for (const Listing& l : listings) {
    SCOPED_TRACE(l.command);
    EXPECT_NE(c14shell(l.command, l.last), "") << box_->box_log();
  }
}

// A group's private share set over Debian's telnet is the limit the
// model's buffer handler holds: card 1's TCB handler, whose 20,000 TCBs
// the TTE's boot gave it, holds group 1's limit at +0x2fff4 (read through
// card 1's shell daemon); "switchServices quorlan debug resources group
// functionCard1 TCPControlBlocks 1 percentPrivate 25" makes it a quarter of
// them, 5,000, which the groups' listing shows too.
using BmTablesBox = C14ShellBox;

TEST_F(BmTablesBox, AGroupsShareSetOverTelnetIsTheLimitTheModelsTcbHandlerHolds) {
  const auto groupOneLimit = [&] {
    const std::string dump = c14shell("c14shell_readC14 0x3F4412FFF0 4", "[0x3f4412fff0]");
    std::smatch m;
    static const std::regex limits("\\[0x3f4412fff0\\] ([0-9a-f]{8}) ([0-9a-f]{8}) ");
    return std::regex_search(dump, m, limits) ? std::stol(m[2], nullptr, 16) : -1L;
  };
  const long before = groupOneLimit();
  EXPECT_GT(before, 0) << box_->box_log();
  EXPECT_NE(before, 5000) << "not yet a quarter";

  const std::string listed = listing("group", "functionCard1,TCPControlBlocks,1,25");
  EXPECT_TRUE(std::regex_search(listed, std::regex("functionCard1 +TCPControlBlocks +1 +25 +5000 "))) << listed;
  long after = -1;
  EXPECT_TRUE(eventually(
      [&] {
        after = groupOneLimit();
        return after == 5000;
      },
      30))
      << after << "\n"
      << box_->box_log();
}

// The bring-up's scrubs on card 1 at level 1 (card 1's cfgUtil): their
// steps, warnings and errors, not every command and return of the VI.
class C14ScrubBox : public C14ShellBox {
 protected:
  fs::path boxRoot() override { return rootWithCard1Config("C14M_BOOT_DEBUG_SCRUB \"1\"\n"); }
  // Card 1's debug print, where the bring-up's lines in the control
  // point's processes go.
  std::string debugPrint() const { return read_text(box_->root() / "card1" / "ram" / "debug.log"); }
  // What card 1's debug print holds after its first `from` bytes, once it
  // holds `mark` or `seconds` have passed.
  std::string debugPrintUntil(size_t from, const char* mark, int seconds) const {
    std::string since;
    eventually(
        [&] {
          since = debugPrint().substr(from);
          return since.find(mark) != std::string::npos;
        },
        seconds);
    return since;
  }

  // The TCBs card 1's TCB handler counts for subscribers 0 to 3 (the sums
  // of their four classes' R_BhHClassUse, read through card 1's shell
  // daemon); empty when the dump did not come.
  std::vector<uint32_t> tcbsInUse() {
    const size_t from = box_->box_log().size();
    rows("shell c14shell_readC14 0x3F441C0000 16\n", 1);
    static const std::regex dump(
        R"(\[0x3f441c0000\] ((?:[0-9a-f]{8} ){8})\n[^\n]*\[0x3f441c0020\] ((?:[0-9a-f]{8} ){8}))");
    std::vector<uint32_t> use;
    eventually(
        [&] {
          const std::string log = box_->box_log().substr(from);
          const size_t counted = log.find("Word count     : 16\n");
          if (counted == std::string::npos) return false;
          if (log.find("   * (all zero)", counted) != std::string::npos) {
            use.assign(4, 0);
            return true;
          }
          std::smatch m;
          if (!std::regex_search(log, m, dump)) return false;
          std::istringstream words(m[1].str() + m[2].str());
          use.assign(4, 0);
          uint32_t word = 0;
          for (int i = 0; i < 16 && words >> std::hex >> word; ++i) use[i / 4] += word & 0xFFFFFF;
          return true;
        },
        30);
    return use;
  }
};

// Once curl's connections through vSwitch h1's virtual service closed, the
// epilog the developer runs through card 1's shell daemon ("c14shell_epilog",
// on a VI of its own) goes over every engine of the slice and finds no TCB
// or CCB left open, no buffer a scrub would have to warn of, and no error.

TEST_F(C14ScrubBox, AfterTheClientsClosedTheEpilogFindsNoTcbOrCcbLeftOpen) {
  ASSERT_NO_FATAL_FAILURE(serve("roundRobin"));
  for (int i = 0; i < 4; ++i) EXPECT_EQ(curl({"/"}).body().rfind("back end ", 0), 0u) << i;
  // Every engine's memory and tables are read, which takes longer than a
  // listing.
  const size_t from = debugPrint().size();
  rows("shell c14shell_epilog\n", 1);
  const std::string epilog = debugPrintUntil(from, "* Epilog Complete ", 240);
  EXPECT_NE(epilog.find("* Epilog Complete "), std::string::npos) << epilog;
  for (const char* step :
       {" Epilog Tte\n", " **** Stat Counters : 0x3f44410000\n", " Epilog DLE (debug=", " Epilog Srp\n"})
    EXPECT_NE(epilog.find(step), std::string::npos) << step << "\n" << epilog;
  for (const char* finding : {"[Epilog Tte] SessId=", ") is open on subscr ", "buffers still outstanding", "%Error"})
    EXPECT_EQ(epilog.find(finding), std::string::npos) << finding << "\n" << epilog;
  // The slice goes on serving.
  EXPECT_EQ(curl({"/"}).body().rfind("back end ", 0), 0u) << why();
}

// A second vSwitch, h2, with its own service (port 81) on card 1's slice:
// its removal ends its forwarding processes, and the slice's control point
// scrubs it out of every engine (the card's debug print). A slow download
// through h2's service holds TCBs of h2 (s02) as the removal comes, while
// one through h1's is under way; the scrub ends h2's download and takes
// its TCBs back, finds none of its TCBs, CCBs, streams or sessions left in
// the engines (no engine warns of any, none errs), while h1's client gets
// its whole answer and h1's service answers after it.
TEST_F(C14ScrubBox, AVSwitchsScrubLeavesNoneOfItsConnectionsWhileTheOthersGoOn) {
  ASSERT_NO_FATAL_FAILURE(serve("roundRobin"));
  ServiceRows second;
  second.vSwitch = "h2";
  second.service = "web2";
  second.port = 81;
  ASSERT_NO_FATAL_FAILURE(rows("vswitch h2\n" + second.text()));
  const std::string first = service_;
  service_ = first + ":81";
  EXPECT_TRUE(eventually([&] { return curl({"/"}).body().rfind("back end ", 0) == 0; }, 60))
      << curl({"/"}).out << why();
  for (int i = 0; i < 4; ++i) EXPECT_EQ(curl({"/"}).body().rfind("back end ", 0), 0u) << i;
  service_ = first;
  for (int i = 0; i < 4; ++i) EXPECT_EQ(curl({"/"}).body().rfind("back end ", 0), 0u) << i;

  // h2's slow download: a client with a small receive buffer that reads a
  // KiB every 50 ms (the rest waits in the box's socket), then tells how
  // many bytes came and how the connection ended.
  const std::string cutStatus = (root_.path() / "cut.status").string();
  Child cut(net_.in_client({"python3", "-c",
                            "import socket, sys, time\n"
                            "s = socket.socket()\n"
                            "s.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 4096)\n"
                            "s.connect((sys.argv[1], 81))\n"
                            "s.sendall(b'GET /big HTTP/1.1\\r\\nHost: web2\\r\\n\\r\\n')\n"
                            "got, end, until = 0, 'timeout', time.time() + 120\n"
                            "try:\n"
                            "  while time.time() < until:\n"
                            "    b = s.recv(1024)\n"
                            "    if not b:\n"
                            "      end = 'closed'\n"
                            "      break\n"
                            "    got += len(b)\n"
                            "    print(got, flush=True)\n"
                            "    time.sleep(0.05)\n"
                            "except ConnectionResetError:\n"
                            "  end = 'reset'\n"
                            "print(end, got, flush=True)\n",
                            dotted(kVip)}),
            cutStatus);
  ASSERT_TRUE(eventually([&] { return read_text(cutStatus).find('\n') != std::string::npos; }, 30))
      << read_text(cutStatus);
  // h1's, under way while h2 is scrubbed.
  const std::string downloaded = (root_.path() / "big.out").string();
  Child download(net_.in_client({"curl", "-sS", "-m", "120", "--limit-rate", "100k", "-o", downloaded, "-w",
                                 "%{http_code} %{size_download}\n", service_ + "/big"}),
                 (root_.path() / "big.status").string());
  ASSERT_TRUE(eventually([&] { return fs::exists(downloaded) && fs::file_size(downloaded) > 0; }, 30))
      << read_text(root_.path() / "big.status");
  const std::vector<uint32_t> held = tcbsInUse();
  EXPECT_FALSE(cut.exited()) << read_text(cutStatus);
  ASSERT_EQ(held.size(), 4u) << box_->box_log();
  // (Not h1's: its curl may have its whole answer in its socket's buffer
  // already, the box's connections closed.)
  EXPECT_GE(held[2], 1u) << "h2's client's connection holds one";

  const size_t from = debugPrint().size();
  rows("vswitch h2 remove\n");
  const std::string scrub = debugPrintUntil(from, "* Scrub Complete s02 ", 120);
  EXPECT_NE(scrub.find("* Scrub Complete s02 "), std::string::npos) << scrub.substr(0, 20000);
  for (const char* step : {" TTE scrubAbort(s02)", " TTE scrubDone(s02)", "* Scrub s02"})
    EXPECT_NE(scrub.find(step), std::string::npos) << step << "\n" << scrub.substr(0, 20000);
  // The control point's lines (its bring-up's), not the forwarding
  // processes' of h2 that end meanwhile.
  std::string controlPoint;
  for (const std::string& line : linesOf(scrub))
    if (line.find("] CMs00:") != std::string::npos) controlPoint += line + "\n";
  for (const char* finding : {"%Warning", "%Error"})
    EXPECT_EQ(controlPoint.find(finding), std::string::npos) << finding << "\n" << controlPoint;
  EXPECT_EQ(controlPoint.find("s01"), std::string::npos) << "h1 is not scrubbed\n" << controlPoint;
  const std::vector<uint32_t> left = tcbsInUse();
  ASSERT_EQ(left.size(), 4u) << box_->box_log();
  EXPECT_EQ(left[2], 0u) << "the scrub took h2's TCBs back";
  EXPECT_TRUE(eventually([&] { return cut.exited(); }, 30)) << "the scrub ended h2's download";
  const std::vector<std::string> cutLines = linesOf(read_text(cutStatus));
  ASSERT_FALSE(cutLines.empty());
  EXPECT_EQ(cutLines.back().rfind("reset ", 0), 0u) << cutLines.back();

  EXPECT_TRUE(eventually([&] { return download.exited(); }, 120)) << read_text(root_.path() / "big.status");
  EXPECT_EQ(read_text(root_.path() / "big.status"), "200 " + std::to_string(kBigBody) + "\n");
  EXPECT_EQ(read_text(downloaded), backEnds_[0]->bigBody());
  EXPECT_EQ(curl({"/"}).body().rfind("back end ", 0), 0u) << why();
}

}  // namespace
}  // namespace duza::http_box_test
