// Real forwarding slices beside the OSM box: the fast path "RD.<n>.<slot>"
// of each card as its process, on the card with its platform process and
// the test control point "C14M.<slot>", which serves the TCB templates and
// the policy-memory block. The fast paths' VIs are windows of one model of
// the engine complex, which carries their commands out.
//
// The fast path's headers stay in the implementation: they name some of
// the manager's signals again.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "appmgr/name_server.h"
#include "ose/ose.h"

namespace duza::test {

class RealSlices {
 public:
  // The fast paths of `subscriber` on the cards `slots` (function cards of
  // the system "sys", each with its name server over `names`), started;
  // the volumes under `root`.
  RealSlices(const std::string& root, appmgr::NameRegistry& names, uint8_t subscriber,
             const std::vector<uint32_t>& slots);
  ~RealSlices();
  RealSlices(const RealSlices&) = delete;
  RealSlices& operator=(const RealSlices&) = delete;

  // Every fast path came up (published its global data) within `ms`.
  bool up(ose::OSTIME ms) const;
  size_t size() const;
  uint32_t slot(size_t i) const;
  ose::PROCESS pid(size_t i) const;
  // Slice `i`'s fast path stopped (it works nothing) and started again.
  void hold(size_t i) const;
  void release(size_t i) const;

  // What slice `i`'s tables hold: the state of the entry, kNone without one.
  static constexpr int kNone = -1;
  enum class Kind { virtualService, serviceGroup, realService };
  int state(size_t i, Kind kind, uint32_t id) const;
  // The address of real service `id` in slice `i`'s tables, 0 without one.
  uint32_t serverAddress(size_t i, uint32_t id) const;
  // Counts on slice `i` as its engines would: real service `id`'s sessions
  // (a level), objects sent and handshakes; virtual service `id`'s client
  // sessions (a level) and objects received.
  struct ServerCounts {
    uint32_t sessions, objectsSent, handshakes;
  };
  void countServer(size_t i, uint32_t id, const ServerCounts& counts) const;
  void countService(size_t i, uint32_t id, uint32_t sessions, uint32_t objectsReceived) const;
  // Its policy-memory block was handed out by the control point.
  bool hasSBlock(size_t i) const;
  // The listen entries of the slices' engine model, in their order.
  struct Listen {
    uint32_t address;
    uint16_t port;
    uint32_t vsId, realm, subscriber;
    bool operator==(const Listen&) const = default;
  };
  std::vector<Listen> listens() const;

 private:
  struct Slice;
  struct Cards;
  std::unique_ptr<Cards> cards_;
  std::vector<std::unique_ptr<Slice>> slices_;
};

}  // namespace duza::test
