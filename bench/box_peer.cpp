// The load modules of the box benchmarks: "ping" times blocks of signal
// round trips to "pong" in another module. Where the volume holds the FIFO
// "box_bench.go" (box_bench), it runs a block each time the benchmark asks
// for one there and answers with its microseconds per round trip on
// "box_bench.done"; otherwise it writes the median of nine blocks to
// /ftl0/box_bench.txt. For the broker benchmark, "relay" passes signals on
// to "pong" and back, as the broker passes a request to an owner and its
// answer back, without the broker's work.

#include <fcntl.h>
#include <sys/epoll.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "box_bench_fifos.h"
#include "box_peer.h"
#include "ose/box_channel.h"
#include "ose/ose.h"
#include "round_trips.h"

namespace {

constexpr ose::SIGSELECT kHunt = 0x6100;
constexpr ose::SIGSELECT kPing = 0x6000;

void pong() {
  for (;;) {
    ose::SIGNAL* sig = ose::receive(ose::kAnySignal);
    ose::send(&sig, ose::sender(&sig));
  }
}

// Microseconds per round trip to `peer`, over a block.
double round_trip_us(ose::PROCESS peer) {
  return bench::round_trip_us([peer] {
    ose::SIGNAL* sig = ose::alloc(32, kPing);
    ose::send(&sig, peer);
    sig = ose::receive(ose::kAnySignal);
    ose::free_buf(&sig);
  });
}

// The benchmark's end of "box_bench.done", once it has opened it (it opens
// "box_bench.go" first); -1 when it never does.
int open_answers(const std::string& path) {
  for (int tries = 0; tries < 6000; ++tries) {
    int fd = ::open(path.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd >= 0 || errno != ENXIO) return fd;
    ose::delay(10);
  }
  return -1;
}

// A block for each byte the benchmark writes on `asks`, until it closes its
// end.
void serve_blocks(ose::PROCESS peer, int asks, const std::string& volume) {
  int answers = open_answers(volume + bench::kBoxDoneFifo);
  for (char ask; answers >= 0;) {
    ose::wait_fd(asks, EPOLLIN);
    ssize_t n = ::read(asks, &ask, 1);
    if (n == 0 || (n < 0 && errno != EAGAIN)) break;
    if (n < 0) continue;
    char line[32];
    int len = std::snprintf(line, sizeof line, "%.3f\n", round_trip_us(peer));
    if (::write(answers, line, size_t(len)) != len) break;
  }
  if (answers >= 0) ::close(answers);
}

void write_median(ose::PROCESS peer) {
  round_trip_us(peer);  // warm-up: the ring is opened, caches fill
  std::vector<double> blocks;
  for (int r = 0; r < bench::kRepetitions; ++r) blocks.push_back(round_trip_us(peer));
  char line[64];
  std::snprintf(line, sizeof line, "%.2f\n", bench::median(blocks));
  bench::write_figures("/ftl0/box_bench.txt", line);
}

void ping() {
  const ose::PROCESS peer = bench::find("pong", kHunt);
  const char* root = std::getenv(ose::box::kEnvRoot);
  const std::string volume = std::string(root ? root : ".") + "/ftl0/";
  int asks = ::open((volume + bench::kBoxGoFifo).c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (asks < 0) {
    write_median(peer);
    return;
  }
  serve_blocks(peer, asks, volume);
  ::close(asks);
}

}  // namespace

void box_peer_main(int argc, char** argv) {
  std::string role = argc > 1 ? argv[1] : "";
  if (role == "pong") {
    ose::PROCESS p = ose::create_process(ose::OS_PRI_PROC, "pong", pong, 0, 20, 0, 0, nullptr, 0, 0);
    ose::start(p);
  }
  if (role == "ping") ping();
  if (role == "relay") {
    ose::PROCESS p = ose::create_process(
        ose::OS_PRI_PROC, "relay", [] { bench::relay(bench::find("pong", kHunt)); }, 0, 20, 0, 0, nullptr, 0, 0);
    ose::start(p);
  }
  const ose::SIGSELECT end[] = {1, 0x1811};
  ose::SIGNAL* sig = ose::receive(end);
  ose::free_buf(&sig);
}
