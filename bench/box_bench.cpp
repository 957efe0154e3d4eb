// A signal round trip between processes of two load modules of a running
// box, beside a bare eventfd ping-pong between two Linux processes that sleep
// in epoll (two kernel wake-ups per round trip, as the box has). The two run
// in turns in one run, a block of each after the other while the box is up,
// so that both meet the same load: each pair gives a ratio, and the run
// prints the spread of the ratios with the medians of both.

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "bare_pair.h"
#include "box_bench_fifos.h"

namespace {

namespace fs = std::filesystem;
constexpr int kPairs = 15;         // after a warm-up pair
constexpr int kBareRounds = 2000;  // a block, as long as ping's

// The appliance running "ping" and "pong".
class BoxPair {
 public:
  BoxPair() : dir_(make_dir()), blocks_(dir_ / "root" / "card0" / "ftl0") {
    std::ofstream(dir_ / "profile") << "system.name = box\ncard.0.kind = management\n"
                                       "module.bench_pong.cards = 0\nmodule.bench_pong.program = " BENCH_PONG
                                       "\n"
                                       "module.bench_ping.cards = 0\nmodule.bench_ping.program = " BENCH_PING "\n";
    box_ = fork();
    if (box_ == 0) {
      execl(APPLIANCE_PROGRAM, APPLIANCE_PROGRAM, "--profile", (dir_ / "profile").c_str(), "--root",
            (dir_ / "root").c_str(), nullptr);
      _exit(127);
    }
    up_ = blocks_.open();
  }
  ~BoxPair() {
    ::kill(box_, SIGTERM);
    waitpid(box_, nullptr, 0);
    fs::remove_all(dir_);
  }
  BoxPair(const BoxPair&) = delete;
  BoxPair& operator=(const BoxPair&) = delete;

  bool up() const { return up_; }
  double block_us() { return blocks_.block_us(); }

 private:
  static fs::path make_dir() {
    char pattern[] = "/tmp/box-bench-XXXXXX";
    return mkdtemp(pattern);
  }

  fs::path dir_;
  bench::PingBlocks blocks_;
  pid_t box_ = -1;
  bool up_ = false;
};

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

}  // namespace

int main() {
  bench::BarePair bare;
  BoxPair box;
  if (!box.up()) {
    std::fprintf(stderr, "box_bench: the ping module did not open its FIFOs\n");
    return 1;
  }
  std::vector<double> bare_us, box_us, ratios;
  for (int pair = 0; pair <= kPairs; ++pair) {
    double b = bare.block_us(kBareRounds);
    double m = box.block_us();
    if (m < 0) {
      std::fprintf(stderr, "box_bench: the ping module did not answer\n");
      return 1;
    }
    if (pair == 0) continue;  // a warm-up: the ring is opened, caches fill
    bare_us.push_back(b);
    box_us.push_back(m);
    ratios.push_back(m / b);
  }
  std::sort(ratios.begin(), ratios.end());
  std::printf("bare eventfd round trip between two Linux processes: %.2f us (median of %d blocks of %d)\n",
              median(bare_us), kPairs, kBareRounds);
  std::printf("signal round trip between two load modules:          %.2f us (median, blocks interleaved)\n",
              median(box_us));
  std::printf("ratio per pair of blocks: min %.2f, median %.2f, max %.2f\n", ratios.front(), median(ratios),
              ratios.back());
  return 0;
}
