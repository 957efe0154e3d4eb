// A signal round trip between processes of two load modules of a running
// box, beside a bare eventfd ping-pong between two Linux processes that sleep
// in epoll (two kernel wake-ups per round trip, as the box has).

#include <fcntl.h>
#include <signal.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

namespace {

namespace fs = std::filesystem;
constexpr int kRounds = 2000;
constexpr int kRepetitions = 9;

void wait_readable(int epoll, int fd) {
  epoll_event ev;
  while (epoll_wait(epoll, &ev, 1, -1) != 1) {
  }
  uint64_t v;
  ssize_t ignored = ::read(fd, &v, sizeof v);
  (void)ignored;
}

void poke(int fd) {
  uint64_t one = 1;
  ssize_t ignored = ::write(fd, &one, sizeof one);
  (void)ignored;
}

int epoll_on(int fd) {
  int e = epoll_create1(0);
  epoll_event ev{};
  ev.events = EPOLLIN;
  epoll_ctl(e, EPOLL_CTL_ADD, fd, &ev);
  return e;
}

// Median microseconds per round trip of two processes that hand a token
// back and forth through two eventfds, each sleeping in epoll.
double bare_round_trip_us() {
  int there = eventfd(0, EFD_NONBLOCK), back = eventfd(0, EFD_NONBLOCK);
  pid_t child = fork();
  if (child == 0) {
    int e = epoll_on(there);
    for (;;) {
      wait_readable(e, there);
      poke(back);
    }
  }
  int e = epoll_on(back);
  std::vector<double> runs;
  for (int r = 0; r <= kRepetitions; ++r) {
    auto t0 = std::chrono::steady_clock::now();
    for (int i = 0; i < kRounds; ++i) {
      poke(there);
      wait_readable(e, back);
    }
    double us = std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - t0).count() / kRounds;
    if (r) runs.push_back(us);  // the first is a warm-up
  }
  ::kill(child, SIGKILL);
  waitpid(child, nullptr, 0);
  std::sort(runs.begin(), runs.end());
  return runs[kRepetitions / 2];
}

// The same between two load modules: the appliance runs "ping" and "pong",
// and ping writes its median into its volume.
double box_round_trip_us() {
  char pattern[] = "/tmp/box-bench-XXXXXX";
  fs::path dir = mkdtemp(pattern);
  std::ofstream(dir / "profile") << "system.name = box\ncard.0.kind = management\n"
                                    "module.bench_pong.cards = 0\nmodule.bench_pong.program = " BENCH_PONG
                                    "\n"
                                    "module.bench_ping.cards = 0\nmodule.bench_ping.program = " BENCH_PING "\n";
  pid_t box = fork();
  if (box == 0) {
    execl(APPLIANCE_PROGRAM, APPLIANCE_PROGRAM, "--profile", (dir / "profile").c_str(), "--root",
          (dir / "root").c_str(), nullptr);
    _exit(127);
  }
  fs::path result = dir / "root" / "card0" / "ftl0" / "box_bench.txt";
  double us = -1;
  for (int i = 0; i < 600 && us < 0; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    std::ifstream in(result);
    if (in >> us) break;
    us = -1;
  }
  ::kill(box, SIGTERM);
  waitpid(box, nullptr, 0);
  fs::remove_all(dir);
  return us;
}

}  // namespace

int main() {
  double bare = bare_round_trip_us();
  double box = box_round_trip_us();
  std::printf("bare eventfd round trip between two Linux processes: %.2f us (median)\n", bare);
  std::printf("signal round trip between two load modules:          %.2f us (median)\n", box);
  std::printf("ratio: %.2f\n", box / bare);
  return box < 0;
}
