// Sockets through the socket service of a running box, beside the same
// loops on plain Linux sockets, interleaved in one run: connections per
// second (socket, connect, send one byte, receive it echoed, close) and
// bytes per second over one connection (64 KiB sends). The client of the
// box runs in another module than the service (kslbox_sock, of the
// service's box test); its peers and the plain loops run where the realm's
// sockets are: in the realm's namespace when run as root.

#include <fcntl.h>
#include <netinet/in.h>
#include <sched.h>
#include <signal.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "spread.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr int kConnections = 1000;
constexpr uint32_t kMiB = 256;
constexpr int kChunk = 64 * 1024;
constexpr int kRounds = 9;

std::string slurp(const fs::path& p) {
  std::ifstream in(p);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// Enters the realm's namespace (the calling thread only); "host": stays.
void enter(const std::string& netns) {
  if (netns == "host") return;
  const int fd = ::open(netns.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0 || ::setns(fd, CLONE_NEWNET) != 0) std::perror("setns");
  if (fd >= 0) ::close(fd);
}

sockaddr_in loopback(uint16_t port) {
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return a;
}

int listener(uint16_t* port) {
  const int l = ::socket(AF_INET, SOCK_STREAM, 0);
  const int one = 1;
  ::setsockopt(l, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in a = loopback(0);
  if (::bind(l, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(l, 1024) != 0) std::perror("listener");
  socklen_t length = sizeof a;
  ::getsockname(l, reinterpret_cast<sockaddr*>(&a), &length);
  *port = ntohs(a.sin_port);
  return l;
}

// An echo server on one epoll: what comes goes back.
[[noreturn]] void echo_server(int l) {
  const int ep = epoll_create1(0);
  epoll_event ev{};
  ev.events = EPOLLIN;
  ev.data.fd = l;
  epoll_ctl(ep, EPOLL_CTL_ADD, l, &ev);
  char buffer[4096];
  for (;;) {
    epoll_event ready[64];
    const int n = epoll_wait(ep, ready, 64, -1);
    for (int i = 0; i < n; ++i) {
      const int fd = ready[i].data.fd;
      if (fd == l) {
        const int c = ::accept4(l, nullptr, nullptr, SOCK_CLOEXEC);
        ev.data.fd = c;
        epoll_ctl(ep, EPOLL_CTL_ADD, c, &ev);
        continue;
      }
      const ssize_t got = ::read(fd, buffer, sizeof buffer);
      if (got <= 0 || ::write(fd, buffer, size_t(got)) != got) ::close(fd);
    }
  }
}

// A sink: each connection's bytes are read and dropped.
[[noreturn]] void sink_server(int l) {
  for (;;) {
    const int c = ::accept(l, nullptr, nullptr);
    std::thread([c] {
      std::vector<char> buffer(1 << 20);
      while (::read(c, buffer.data(), buffer.size()) > 0) {
      }
      ::close(c);
    }).detach();
  }
}

double plain_connections(uint16_t port) {
  const sockaddr_in to = loopback(port);
  const auto t0 = Clock::now();
  for (int i = 0; i < kConnections; ++i) {
    const int s = ::socket(AF_INET, SOCK_STREAM, 0);
    char c = 'x';
    if (::connect(s, reinterpret_cast<const sockaddr*>(&to), sizeof to) != 0 || ::send(s, &c, 1, 0) != 1 ||
        ::recv(s, &c, 1, 0) != 1)
      return -1;
    ::close(s);
  }
  return std::chrono::duration<double>(Clock::now() - t0).count();
}

double plain_bytes(uint16_t port) {
  const sockaddr_in to = loopback(port);
  const int s = ::socket(AF_INET, SOCK_STREAM, 0);
  if (::connect(s, reinterpret_cast<const sockaddr*>(&to), sizeof to) != 0) return -1;
  std::vector<char> chunk(kChunk, 'b');
  const uint64_t total = uint64_t(kMiB) << 20;
  const auto t0 = Clock::now();
  for (uint64_t sent = 0; sent < total;) {
    const ssize_t n = ::send(s, chunk.data(), chunk.size(), 0);
    if (n <= 0) return -1;
    sent += uint64_t(n);
  }
  ::close(s);
  return std::chrono::duration<double>(Clock::now() - t0).count();
}

// Runs `f` on a thread in the realm's namespace.
double in_realm(const std::string& netns, const std::function<double()>& f) {
  double result = -1;
  std::thread([&] {
    enter(netns);
    result = f();
  }).join();
  return result;
}

// The box's client runs one command; its seconds.
double through_box(const fs::path& volume, int round, const std::string& command) {
  std::ofstream(volume / "bench_cmd.tmp") << round << " " << command << "\n";
  fs::rename(volume / "bench_cmd.tmp", volume / "bench_cmd");
  for (int i = 0; i < 60000; ++i) {
    std::istringstream in(slurp(volume / "bench_result"));
    int r = -1;
    double seconds = -1;
    if (in >> r >> seconds && r == round) return seconds;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return -1;
}

// Per second from seconds: `amount` divided by each.
std::vector<double> rates(const std::vector<double>& seconds, double amount) {
  std::vector<double> out;
  for (double s : seconds) out.push_back(s > 0 ? amount / s : 0);
  return out;
}

// The rates of both roads, and their ratio round by round (each round ran
// the two one after the other).
void print(const char* what, const char* unit, const std::vector<double>& plain, const std::vector<double>& box) {
  std::vector<double> ratios;
  for (size_t i = 0; i < plain.size(); ++i) ratios.push_back(box[i] > 0 ? plain[i] / box[i] : 0);
  const bench::Spread p = bench::spread(plain), b = bench::spread(box), r = bench::spread(ratios);
  std::printf("%-30s plain Linux:    min %9.1f median %9.1f max %9.1f %s\n", what, p.min, p.median, p.max, unit);
  std::printf("%-30s socket service: min %9.1f median %9.1f max %9.1f %s\n", "", b.min, b.median, b.max, unit);
  std::printf("%-30s ratio plain / service, per round: min %.2f median %.2f max %.2f\n", "", r.min, r.median, r.max);
}

}  // namespace

int main() {
  char pattern[] = "/tmp/socket-bench-XXXXXX";
  const fs::path dir = mkdtemp(pattern);
  std::ofstream(dir / "profile") << "system.name = bench\ncard.0.kind = management\n"
                                    "module.kslbox_sock.cards = 0\nmodule.kslbox_sock.program = " KSLBOX_SOCK
                                    "\nmodule.bench_ksl_client.cards = 0\nmodule.bench_ksl_client.program = " KSL_CLIENT
                                    "\n";
  const pid_t box = fork();
  if (box == 0) {
    execl(APPLIANCE_PROGRAM, APPLIANCE_PROGRAM, "--profile", (dir / "profile").c_str(), "--root",
          (dir / "root").c_str(), nullptr);
    _exit(127);
  }
  const fs::path volume = dir / "root" / "card0" / "ftl0";
  std::string netns;
  for (int i = 0; i < 600 && netns.empty(); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    netns = slurp(volume / "realm_netns");
  }
  int status = 1;
  if (!netns.empty()) {
    uint16_t echo = 0, sink = 0;
    int echo_listener = -1, sink_listener = -1;
    std::thread([&] {
      enter(netns);
      echo_listener = listener(&echo);
      sink_listener = listener(&sink);
    }).join();
    std::thread(echo_server, echo_listener).detach();
    std::thread(sink_server, sink_listener).detach();
    std::printf("load average at the start: %s\n", bench::load_average().c_str());
    std::vector<double> plain_conn, box_conn, plain_byte, box_byte;
    int round = 0;
    through_box(volume, round++, "conn " + std::to_string(echo) + " 100");  // warm-up: the proxy is made
    for (int r = 0; r < kRounds; ++r) {
      plain_conn.push_back(in_realm(netns, [&] { return plain_connections(echo); }));
      box_conn.push_back(
          through_box(volume, round++, "conn " + std::to_string(echo) + " " + std::to_string(kConnections)));
      plain_byte.push_back(in_realm(netns, [&] { return plain_bytes(sink); }));
      box_byte.push_back(through_box(volume, round++, "bytes " + std::to_string(sink) + " " + std::to_string(kMiB)));
    }
    std::printf("realm's sockets: %s; %d rounds\n",
                netns == "host" ? "the host's namespace" : "a namespace of their own", kRounds);
    print("connections per second", "/s", rates(plain_conn, kConnections), rates(box_conn, kConnections));
    print("MiB per second, 64 KiB sends", "MiB/s", rates(plain_byte, kMiB), rates(box_byte, kMiB));
    status = std::find(box_conn.begin(), box_conn.end(), -1) != box_conn.end() ? 1 : 0;
  }
  ::kill(box, SIGTERM);
  waitpid(box, nullptr, 0);
  fs::remove_all(dir);
  return status;
}
