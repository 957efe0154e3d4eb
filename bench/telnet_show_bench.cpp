// A one-row show over telnet, prompt to prompt ("show switchServices
// software version": the session's get through the broker to the CLI's
// process, which owns the table), beside a bare TCP echo of the same
// command bytes through the same socket layer (a module of the box on the
// socket service of realm 0, as telnetd's sessions are) and beside a bare
// Linux TCP echo of the same bytes on loopback (one process, blocking
// reads), interleaved in blocks within one run of a real box; min / median /
// max of each and of the ratios, and the machine's load at the start.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "hw/testing/free_port.h"
#include "spread.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using bench::load_average;
using bench::spread;
using bench::Spread;
using hw::testing::test_port;

constexpr int kRounds = 9;
constexpr int kPerBlock = 200;
constexpr char kCommand[] = "show switchServices software version\r\n";
constexpr char kPrompt[] = "\r\nveyco> ";
constexpr char kPassword[] = "bench-secret-1";

// A connection to the loopback port, tried until `seconds` pass; -1 then.
int connect_to(uint16_t port, int seconds) {
  const auto until = Clock::now() + std::chrono::seconds(seconds);
  while (Clock::now() < until) {
    const int s = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) {
      int on = 1;
      ::setsockopt(s, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
      return s;
    }
    ::close(s);
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
  }
  return -1;
}

// Reads until `marker` came; false when the connection ends first.
bool read_until(int s, const std::string& marker) {
  std::string seen;
  char buffer[4096];
  while (seen.find(marker) == std::string::npos) {
    const ssize_t n = ::recv(s, buffer, sizeof buffer, 0);
    if (n <= 0) return false;
    seen.append(buffer, size_t(n));
    if (seen.size() > 2 * marker.size() + 8192) seen.erase(0, seen.size() - marker.size());
  }
  return true;
}

bool send_text(int s, const std::string& text) {
  return ::send(s, text.data(), text.size(), 0) == ssize_t(text.size());
}

// Microseconds per show, prompt to prompt; -1 when the session fails.
double shows(int s, int count) {
  const auto t0 = Clock::now();
  for (int i = 0; i < count; ++i)
    if (!send_text(s, kCommand) || !read_until(s, kPrompt)) return -1;
  return std::chrono::duration<double, std::micro>(Clock::now() - t0).count() / count;
}

// Microseconds per echo of the command's bytes; -1 when it fails.
double echoes(int s, int count) {
  const std::string command = kCommand;
  const auto t0 = Clock::now();
  for (int i = 0; i < count; ++i) {
    if (!send_text(s, command)) return -1;
    for (size_t got = 0; got < command.size();) {
      char buffer[256];
      const ssize_t n = ::recv(s, buffer, sizeof buffer, 0);
      if (n <= 0) return -1;
      got += size_t(n);
    }
  }
  return std::chrono::duration<double, std::micro>(Clock::now() - t0).count() / count;
}

// A child process that accepts one connection on a loopback port and
// echoes what comes until it ends: the port, 0 when none could be had.
uint16_t start_linux_echo(pid_t* child) {
  const int listener = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof a;
  if (::bind(listener, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(listener, 1) != 0 ||
      ::getsockname(listener, reinterpret_cast<sockaddr*>(&a), &length) != 0)
    return 0;
  *child = fork();
  if (*child == 0) {
    const int s = ::accept(listener, nullptr, nullptr);
    int on = 1;
    ::setsockopt(s, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    char buffer[4096];
    for (ssize_t n; (n = ::recv(s, buffer, sizeof buffer, 0)) > 0;)
      if (::send(s, buffer, size_t(n), 0) != n) break;
    _exit(0);
  }
  ::close(listener);
  return ntohs(a.sin_port);
}

std::string profile(uint16_t telnet, uint16_t echo) {
  const uint16_t eth = test_port(), peer = test_port();
  return "system.name = bench\nsystem.platform = 3\ncard.0.kind = management\ncard.0.nps = 0\n"
         "card.0.mac = 02:00:5e:00:00:10\ncard.0.ip = 10.0.0.1\ncard.0.mask = 255.255.255.0\n"
         "module.appMgr.cards = 0\nmodule.bedrock.cards = 0\n"
         "module.bedrock.start = evtMgr; sysLogger; CDBJournal\nmodule.cairn.cards = 0\n"
         "module.cairn.start = CAIRNBroker\nmodule.kiosk.cards = 0\nmodule.kiosk.start = cli; auth; telnetd\n"
         "module.anvil.cards = 0\nmodule.anvil.program = " FAKE_ANVIL_PROGRAM
         "\nmodule.strata.cards = 0\nmodule.strata.start = ethMgmt; ip at 0.0; sock at 0.0\n"
         "module.bench_tcp_echo.cards = 0\nmodule.bench_tcp_echo.program = " TCP_ECHO_PROGRAM
         "\nrealm.0.0.netns = no\nport.telnet = " +
         std::to_string(telnet) + "\nport.benchEcho = " + std::to_string(echo) +
         "\nport.ethMgmt = " + std::to_string(eth) + "\nport.ethMgmt_peer = " + std::to_string(peer) + "\n";
}

int run(const fs::path& dir) {
  std::printf("load average at the start: %s\n", load_average().c_str());
  std::fflush(stdout);  // before the forks, which would write it again
  pid_t linux_echo = -1;
  const uint16_t linux_port = start_linux_echo(&linux_echo);
  if (linux_port == 0) return std::fprintf(stderr, "no loopback echo\n"), 1;
  const uint16_t telnet = test_port(), echo = test_port();
  std::ofstream(dir / "profile") << profile(telnet, echo);
  const std::string account = std::string("printf '%s\\n' '") + kPassword + "' | " ACCOUNT_PROGRAM " --root " +
                              (dir / "root").string() + " --create --stdin op systemAdmin >/dev/null";
  if (std::system(account.c_str()) != 0) return std::fprintf(stderr, "no account\n"), 1;
  const pid_t box = fork();
  if (box == 0) {
    freopen("/dev/null", "w", stdout);
    freopen("/dev/null", "w", stderr);
    execl(APPLIANCE_PROGRAM, APPLIANCE_PROGRAM, "--profile", (dir / "profile").c_str(), "--root",
          (dir / "root").c_str(), nullptr);
    _exit(127);
  }
  int status = 1;
  const int session = connect_to(telnet, 120), bare = connect_to(echo, 60), plain = connect_to(linux_port, 10);
  if (session < 0 || bare < 0 || plain < 0 || !read_until(session, "username: ") || !send_text(session, "op\r\n") ||
      !read_until(session, "password: ") || !send_text(session, std::string(kPassword) + "\r\n") ||
      !read_until(session, kPrompt)) {
    std::fprintf(stderr, "no session: telnet %d, echo %d\n", session, bare);
  } else {
    shows(session, kPerBlock / 10);  // warm both up
    echoes(bare, kPerBlock / 10);
    echoes(plain, kPerBlock / 10);
    std::vector<double> show, tcp, linux_tcp, ratio, linux_ratio;
    for (int round = 0; round < kRounds; ++round) {
      // Alternate which goes first, so that neither always meets the
      // other's wake.
      double s = 0, e = 0, l = 0;
      if (round % 2) {
        e = echoes(bare, kPerBlock);
        l = echoes(plain, kPerBlock);
        s = shows(session, kPerBlock);
      } else {
        s = shows(session, kPerBlock);
        l = echoes(plain, kPerBlock);
        e = echoes(bare, kPerBlock);
      }
      if (s < 0 || e < 0 || l < 0) break;
      show.push_back(s);
      tcp.push_back(e);
      linux_tcp.push_back(l);
      ratio.push_back(s / e);
      linux_ratio.push_back(s / l);
    }
    if (show.size() == size_t(kRounds)) {
      const Spread a = spread(show), b = spread(tcp), c = spread(linux_tcp), r = spread(ratio), q = spread(linux_ratio);
      std::printf("%d rounds of %d, microseconds per round trip, min / median / max\n", kRounds, kPerBlock);
      std::printf("one-row show over telnet, prompt to prompt: %8.1f %8.1f %8.1f\n", a.min, a.median, a.max);
      std::printf("bare TCP echo of the command, same layer:   %8.1f %8.1f %8.1f\n", b.min, b.median, b.max);
      std::printf("bare Linux TCP echo on loopback:            %8.1f %8.1f %8.1f\n", c.min, c.median, c.max);
      std::printf("ratio to the echo on the same layer:        %8.2f %8.2f %8.2f\n", r.min, r.median, r.max);
      std::printf("ratio to the bare Linux echo:               %8.2f %8.2f %8.2f\n", q.min, q.median, q.max);
      status = 0;
    } else {
      std::fprintf(stderr, "a round failed\n");
    }
  }
  if (session >= 0) ::close(session);
  if (bare >= 0) ::close(bare);
  if (plain >= 0) ::close(plain);
  ::kill(linux_echo, SIGKILL);
  waitpid(linux_echo, nullptr, 0);
  ::kill(box, SIGTERM);
  waitpid(box, nullptr, 0);
  return status;
}

}  // namespace

int main() {
  char pattern[] = "/tmp/telnet-bench-XXXXXX";
  const fs::path dir = ::mkdtemp(pattern);
  const int status = run(dir);
  std::error_code ec;
  fs::remove_all(dir, ec);
  return status;
}
