// A stand-in for the subscriber manager of one vSwitch, as the
// virtual-services layer sees it: it runs as "osm.<vSwitch>", publishes
// "OSM.<vSwitch>", subscribes to "corral.<vSwitch>" and presents itself
// (OA_PRST) to each holder of that name. It records every request and
// answers it as the manager does once every slice is done (request + 0x1d,
// the response policies' 0x2130-0x2132, the pool query under its own number
// with the counters below, the purge with OA_PURG_DONE), unless it is told
// to stay silent or to end at a request.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <utility>
#include <vector>

#include "ose/ose.h"
#include "ose/seen_signal.h"

namespace utils {
class Dispatcher;
class EZNS;
}  // namespace utils

namespace duza::test {

class FakeOsm {
 public:
  explicit FakeOsm(uint8_t vSwitch) : vSwitch_(vSwitch) {}

  // Starts it as a process of the caller's block.
  void start(ose::OSPRIORITY priority = 15);
  // Runs the stand-in in the caller's process, which a module started
  // under the manager's name; never returns.
  [[noreturn]] void serve() { run(); }
  void kill();
  ose::PROCESS pid() const { return pid_; }

  // Presents itself to `to` once more (a restart would).
  void present(ose::PROCESS to);
  // Sends the answers held so far, in order of their requests (from the
  // stand-in's own process, as the manager would).
  void release();

  bool announce = true;                    // presents itself to each holder of "corral.<vSwitch>"
  bool silent = false;                     // frees every request unanswered
  bool holding = false;                    // keeps each answer until release() (the purge's goes at once)
  ose::SIGSELECT endAt = 0;                // ends itself when a request of this number comes
  std::array<uint32_t, 7> poolCounters{};  // the pool query's answer

  std::vector<ose::test::SeenSignal> requests;  // every request, as it came
  // Sees each request as it is recorded, before it is answered.
  std::function<void(const ose::test::SeenSignal&)> observe;
  int count(ose::SIGSELECT number) const { return ose::test::count_seen(requests, number); }
  const ose::test::SeenSignal* last(ose::SIGSELECT number) const { return ose::test::last_seen(requests, number); }

 private:
  [[noreturn]] void run();
  void answer(ose::SIGNAL* sig, ose::PROCESS from);
  static void corralAdded(const char* name, const char* path, uint32_t user);

  uint8_t vSwitch_;
  ose::PROCESS pid_ = 0;
  utils::Dispatcher* dispatcher_ = nullptr;
  std::vector<std::pair<ose::SIGNAL*, ose::PROCESS>> held_;  // answers and their receivers
};

}  // namespace duza::test
