// The load modules of the box benchmark: "ping" times signal round trips to
// "pong" in another module and writes the median to /ftl0/box_bench.txt.
// For the broker benchmark, "relay" passes signals on to "pong" and back,
// as the broker passes a request to an owner and its answer back, without
// the broker's work.

#include <algorithm>
#include <chrono>
#include <cstring>
#include <cstdio>
#include <string>
#include <vector>

#include "box_peer.h"
#include "ose/bytes.h"
#include "ose/files.h"
#include "ose/ose.h"

namespace {

constexpr ose::SIGSELECT kHunt = 0x6100;
constexpr ose::SIGSELECT kPing = 0x6000;
constexpr int kRounds = 2000;
constexpr int kRepetitions = 9;

void pong() {
  for (;;) {
    ose::SIGNAL* sig = ose::receive(ose::kAnySignal);
    ose::send(&sig, ose::sender(&sig));
  }
}

ose::PROCESS hunt_pong() {
  ose::SIGNAL* hunt = ose::alloc(4, kHunt);
  ose::hunt("pong", 0, nullptr, &hunt);
  const ose::SIGSELECT found[] = {1, kHunt};
  hunt = ose::receive(found);
  ose::PROCESS peer = ose::sender(&hunt);
  ose::free_buf(&hunt);
  return peer;
}

// A signal from anyone but pong goes to pong, with its sender in its second
// word; what pong sends back goes to that sender as a new signal of the
// size the first word of the signal asks for (a broker's answer carries the
// row, a request only its keys).
void relay() {
  const ose::PROCESS pong = hunt_pong();
  for (;;) {
    ose::SIGNAL* sig = ose::receive(ose::kAnySignal);
    if (ose::sender(&sig) != pong) {
      ose::put32(sig, 4, ose::sender(&sig));
      ose::send(&sig, pong);
      continue;
    }
    const ose::PROCESS to = ose::get32(sig, 4);
    const ose::OSBUFSIZE size = ose::get32(sig, 8);
    ose::SIGNAL* answer = ose::alloc(size, ose::get32(sig, 0));
    std::memcpy(reinterpret_cast<uint8_t*>(answer) + 4, reinterpret_cast<uint8_t*>(sig) + 4, 8);
    ose::free_buf(&sig);
    ose::send(&answer, to);
  }
}

double round_trip_us(ose::PROCESS peer) {
  auto t0 = std::chrono::steady_clock::now();
  for (int i = 0; i < kRounds; ++i) {
    ose::SIGNAL* sig = ose::alloc(32, kPing);
    ose::send(&sig, peer);
    sig = ose::receive(ose::kAnySignal);
    ose::free_buf(&sig);
  }
  return std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - t0).count() / kRounds;
}

void ping() {
  const ose::PROCESS peer = hunt_pong();
  round_trip_us(peer);  // warm-up: the ring is opened, caches fill
  std::vector<double> runs;
  for (int r = 0; r < kRepetitions; ++r) runs.push_back(round_trip_us(peer));
  std::sort(runs.begin(), runs.end());
  char line[64];
  int n = std::snprintf(line, sizeof line, "%.2f\n", runs[kRepetitions / 2]);
  int fd = ose::open("/ftl0/box_bench.txt", ose::EFS_O_WRONLY | ose::EFS_O_CREAT | ose::EFS_O_TRUNC, 0644);
  ose::write(fd, line, size_t(n));
  ose::close(fd);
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
    ose::PROCESS p = ose::create_process(ose::OS_PRI_PROC, "relay", relay, 0, 20, 0, 0, nullptr, 0, 0);
    ose::start(p);
  }
  const ose::SIGSELECT end[] = {1, 0x1811};
  ose::SIGNAL* sig = ose::receive(end);
  ose::free_buf(&sig);
}
