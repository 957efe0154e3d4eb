// The probes in the running box, measured: the default box with a vSwitch
// made through the real broker (by roster's box peer), a layer-4 service in
// it over a group of three real services on nginx-light servers of the
// test's own, checked by an HTTP profile every 2 s, timeout 1, retries 1 and
// count 1 (the agents' corral rows client makes them), probed in the realm
// of the vSwitch's default vRouter (the host's sockets: "realm.0.4.netns =
// no").
// One server is killed and started again, round after round: each kill ends
// in the master agent's write of the group's table without it (4535, traced
// in the card's debug ring, which a probe module copies to a file every
// 100 ms), each restart in the write with it again. The times from the kill
// to that write and from the restart to the next are printed, median and
// 95th percentile, a measurement and never a limit.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <regex>
#include <string>
#include <vector>

#include "box_fixture.h"
#include "default_box.h"
#include "hw/testing/free_port.h"

namespace {

using appmgr::test::BoxRun;
using appmgr::test::eventually;
using hw::testing::test_port;
using Clock = std::chrono::steady_clock;

// Twenty rounds take the case past 90 s (about 4 s a round after some 15 s
// of start): fifteen.
constexpr int kRounds = 15;

// nginx-light on 127.0.0.1:`port`, one process with a prefix and a
// configuration of its own, answering "/" with 200.
class Nginx {
 public:
  explicit Nginx(uint16_t port) : port_(port) {
    char pattern[] = "/tmp/shc-box-nginx-XXXXXX";
    dir_ = ::mkdtemp(pattern);
    std::string temps;
    for (const char* kind : {"client_body", "proxy", "fastcgi", "uwsgi", "scgi"})
      temps += std::string(kind) + "_temp_path " + dir_ + "/" + kind + "; ";
    std::ofstream(dir_ + "/nginx.conf") << "daemon off; master_process off; pid " << dir_ << "/nginx.pid;\n"
                                        << "events {}\nhttp { access_log off; " << temps
                                        << "\n  server { listen 127.0.0.1:" << port
                                        << "; location = / { return 200 \"ok\\n\"; } }\n}\n";
    pid_ = ::fork();
    if (pid_ == 0) {
      if (!std::freopen("/dev/null", "w", stdout) || !std::freopen("/dev/null", "w", stderr)) ::_exit(126);
      ::execl("/usr/sbin/nginx", "nginx", "-p", dir_.c_str(), "-e", (dir_ + "/error.log").c_str(), "-c",
              (dir_ + "/nginx.conf").c_str(), nullptr);
      ::_exit(127);
    }
  }
  ~Nginx() {
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
    std::error_code ignored;
    std::filesystem::remove_all(dir_, ignored);
  }
  Nginx(const Nginx&) = delete;
  Nginx& operator=(const Nginx&) = delete;
  // Whether it accepts connections within 30 s.
  bool serves() const {
    return eventually([&] { return hw::testing::tcp_listening(port_); }, 30);
  }
  uint16_t port() const { return port_; }

 private:
  uint16_t port_;
  std::string dir_;
  pid_t pid_ = -1;
};

// Test module `name` on the box's first card, with its arena and program.
std::string card0Module(const std::string& name, const std::string& arena, const std::string& program) {
  const std::string key = "module." + name + ".";
  return key + "cards = 0\n" + key + "arena = " + arena + "\n" + key + "program = " + program + "\n";
}

// A trace of the master agent (NP 2) from the virtual-service module.
std::string masterTrace(const std::string& message) {
  return "HAL\\[02\\]: Comp: SM_CORRAL, Lvl: DEBUG, File: [a-z_.]+, Line: [0-9]+, Func: [a-zA-Z_]+\n\"" + message +
         "\"";
}
std::regex masterTraced(const std::string& message) { return std::regex(masterTrace(message)); }

// The master agent's last write of `table` in the ring: its number of bins
// (0 when none: the ring may have wrapped, so the last write is what
// counts), and which of the card's NPs (bit n for NP n) answered its
// table-store write with success since.
struct LastWrite {
  int bins = 0;
  unsigned answered = 0;
};
LastWrite lastWrite(const std::string& ring, const std::string& table) {
  static const std::regex write =
      masterTraced("sub: 1, ttID: ([0-9]+), lbt: 1, ttSize: ([0-9]+), entries: [0-9]+, firstEntry: 0");
  static const std::regex answer(masterTrace("msg_upcall: upcall_type: 1 sourceNp: ([0-9]) \\(mask 0x[0-9A-F]+\\)") +
                                 "\n" + masterTrace("cmd_type 0x50, cc: 0x0 \\(NP_CC_SUCCESS\\)"));
  LastWrite last;
  size_t after = std::string::npos;
  for (auto it = std::sregex_iterator(ring.begin(), ring.end(), write); it != std::sregex_iterator(); ++it)
    if ((*it)[1].str() == table) {
      last.bins = std::stoi((*it)[2].str());
      after = size_t(it->position() + it->length());
    }
  if (after == std::string::npos) return last;
  for (auto it = std::sregex_iterator(ring.begin() + long(after), ring.end(), answer); it != std::sregex_iterator();
       ++it)
    last.answered |= 1u << std::stoi((*it)[1].str());
  return last;
}
// Both NPs of the first card, 2 and 3.
constexpr unsigned kBothNps = 0xC;

double seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

// The nearest-rank percentile `p` of `samples`.
double percentile(std::vector<double> samples, double p) {
  std::sort(samples.begin(), samples.end());
  const size_t rank = size_t(std::max(1.0, std::ceil(p / 100 * double(samples.size()))));
  return samples[rank - 1];
}

void print(const char* what, const std::vector<double>& samples) {
  std::printf("%s over %zu rounds: median %.2f s, p95 %.2f s (min %.2f, max %.2f)\n", what, samples.size(),
              percentile(samples, 50), percentile(samples, 95), *std::min_element(samples.begin(), samples.end()),
              *std::max_element(samples.begin(), samples.end()));
}

TEST(ShcProbeBox, AKilledServerLeavesTheAgentsTableAndComesBack) {
  if (::access("/usr/sbin/nginx", X_OK) != 0) GTEST_SKIP() << "nginx-light is not installed (tools/setup installs it)";
  std::unique_ptr<Nginx> servers[3];
  for (auto& server : servers) {
    server = std::make_unique<Nginx>(test_port());
    ASSERT_TRUE(server->serves()) << "nginx did not start on " << server->port();
  }
  BoxRun box(appmgr::test::default_box() + "realm.0.4.netns = no\n" +
             card0Module("anvil_probe", "8M", ANVIL_PROBE_PROGRAM) +
             card0Module("rbox_peer", "16M", RBOX_PEER_PROGRAM) +
             card0Module("corral_rows_client", "8M", CORRAL_ROWS_CLIENT_PROGRAM));
  const auto ring = [&] { return box.volume_file(0, "ring.txt"); };
  const auto rosterLog = [&] { return box.volume_file(0, "roster.log"); };
  const auto rows = [&] { return box.volume_file(0, "corral_rows.log"); };

  ASSERT_TRUE(eventually([&] { return rosterLog().find("ran ") != std::string::npos; }, 90)) << rosterLog();
  std::ofstream(box.root() / "card0" / "ftl0" / "create") << "t1\n";
  ASSERT_TRUE(eventually([&] { return rosterLog().find("created 0 id 1\n") != std::string::npos; }, 120))
      << rosterLog();
  const std::filesystem::path services = box.root() / "card0" / "ftl0" / "services";
  std::ofstream(services.string() + ".part")
      << "127.0.0.1 " << servers[0]->port() << " " << servers[1]->port() << " " << servers[2]->port() << " HTTP\n";
  std::filesystem::rename(services.string() + ".part", services);
  ASSERT_TRUE(eventually([&] { return rows().find("service 0\n") != std::string::npos; }, 120)) << rows();

  // The layer-4 table, written first with the group's three servers.
  const std::regex firstWrite = masterTraced("sub: 1, ttID: ([0-9]+), lbt: 1, ttSize: 3, entries: 3, firstEntry: 0");
  std::string table;
  ASSERT_TRUE(eventually(
      [&] {
        std::smatch line;
        const std::string text = ring();
        if (std::regex_search(text, line, firstWrite)) table = line[1].str();
        return !table.empty();
      },
      60))
      << ring() << box.stderr_text();

  // The time from `since` until the last write has `bins` (when it did:
  // the ring is copied every 100 ms) and until both NPs answered it.
  const auto timeWrite = [&](Clock::time_point since, int bins, std::vector<double>& toWrite,
                             std::vector<double>& toNps) {
    if (!eventually([&] { return lastWrite(ring(), table).bins == bins; }, 30)) return false;
    toWrite.push_back(seconds(Clock::now() - since));
    if (!eventually([&] { return lastWrite(ring(), table).answered == kBothNps; }, 10)) return false;
    toNps.push_back(seconds(Clock::now() - since));
    return true;
  };
  std::vector<double> toDown, toDownNps, toUp, toUpNps;
  for (int round = 0; round < kRounds; ++round) {
    auto& server = servers[round % 3];
    const uint16_t port = server->port();
    server.reset();
    ASSERT_TRUE(timeWrite(Clock::now(), 2, toDown, toDownNps)) << "round " << round << ": " << ring();

    server = std::make_unique<Nginx>(port);
    ASSERT_TRUE(server->serves()) << "round " << round << ": the server did not start again on " << port;
    ASSERT_TRUE(timeWrite(Clock::now(), 3, toUp, toUpNps)) << "round " << round << ": " << ring();
  }
  print("kill to the master agent's write without the server (4535)", toDown);
  print("kill to both NPs' answers to that table write", toDownNps);
  print("restart to the write with the server again", toUp);
  print("restart to both NPs' answers to it", toUpNps);
  EXPECT_EQ(box.stop(), 0) << box.stderr_text();
}

}  // namespace
