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
#include <vector>

#include "ose/ose.h"

namespace utils {
class Dispatcher;
class EZNS;
}  // namespace utils

namespace duza::test {

struct SeenOsmRequest {
  ose::SIGSELECT number;
  ose::PROCESS from;
  std::vector<uint8_t> bytes;

  size_t size() const { return bytes.size(); }
  uint8_t u8(size_t off) const { return off < bytes.size() ? bytes[off] : 0; }
  uint16_t u16(size_t off) const;
  uint32_t u32(size_t off) const;
};

class FakeOsm {
 public:
  explicit FakeOsm(uint8_t vSwitch) : vSwitch_(vSwitch) {}

  // Starts it as a process of the caller's block.
  void start(ose::OSPRIORITY priority = 15);
  void kill();
  ose::PROCESS pid() const { return pid_; }

  // Presents itself to `to` once more (a restart would).
  void present(ose::PROCESS to);

  bool announce = true;          // presents itself to each holder of "corral.<vSwitch>"
  bool silent = false;           // frees every request unanswered
  ose::SIGSELECT endAt = 0;      // ends itself when a request of this number comes
  std::array<uint32_t, 7> poolCounters{};  // the pool query's answer

  std::vector<SeenOsmRequest> requests;  // every request, as it came
  int count(ose::SIGSELECT number) const;
  const SeenOsmRequest* last(ose::SIGSELECT number) const;

 private:
  void run();
  void answer(ose::SIGNAL* sig, ose::PROCESS from);
  static void corralAdded(const char* name, const char* path, uint32_t user);

  uint8_t vSwitch_;
  ose::PROCESS pid_ = 0;
  utils::Dispatcher* dispatcher_ = nullptr;
};

}  // namespace duza::test
