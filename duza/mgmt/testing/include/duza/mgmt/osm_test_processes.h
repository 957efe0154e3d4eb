// Test support: processes in the places of the OSM process's peers that
// come later: a forwarding slice's fast path and the subscriber's
// health-check results process. Each records every signal that reaches it.
#pragma once

#include <cstdint>
#include <vector>

#include "duza/mgmt/osm_standin_slice.h"
#include "ose/ose.h"
#include "ose/seen_signal.h"

namespace duza::test {

// A fast path "RD.<subscriber>.<slot>" in a block on the slot's card. It answers
// nothing by itself until told to answer every request: the test sends its
// responses through it.
class TestFastPath {
 public:
  TestFastPath(uint8_t subscriber, uint32_t slot, uint32_t engineIndex);
  ~TestFastPath();
  TestFastPath(const TestFastPath&) = delete;
  TestFastPath& operator=(const TestFastPath&) = delete;

  ose::PROCESS pid() const { return pid_; }
  // Sends OS_PRSN {0x1901, 0, slot, engine index} to `osm`.
  void present(ose::PROCESS osm) const;
  // Sends a signal of `number` and `size` bytes {number, 0, slot, engine
  // index, zeros} to `osm` as the fast path.
  void respond(ose::SIGSELECT number, ose::OSBUFSIZE size, ose::PROCESS osm) const;
  // Answers `request` (one that reached it) under its number: its
  // transaction word (TLV 1) echoed, `status` (TLV 7) and `extra` TLVs.
  using Tlv = ScpiTlv;
  void answer(const ose::test::SeenSignal& request, uint32_t status, ose::PROCESS osm,
              const std::vector<Tlv>& extra = {}) const;
  // From now on answers every SCPI request as it comes, with status 0.
  void answerRequests() { answering_ = true; }
  // The numbers of the SCPI requests that reached it, in order.
  std::vector<ose::SIGSELECT> requests() const;
  // Ends the process.
  void die();

  std::vector<ose::test::SeenSignal> received;

 private:
  uint32_t slot_;
  uint32_t engineIndex_;
  ose::PROCESS pid_ = 0;
  bool answering_ = false;
};

// A health-check results process that registers "shcDatabase.<subscriber>"
// in the name service.
class TestShcDatabase {
 public:
  explicit TestShcDatabase(uint8_t subscriber);
  ~TestShcDatabase();
  TestShcDatabase(const TestShcDatabase&) = delete;
  TestShcDatabase& operator=(const TestShcDatabase&) = delete;

  ose::PROCESS pid() const { return pid_; }
  void die();

  std::vector<ose::test::SeenSignal> received;

 private:
  ose::PROCESS pid_ = 0;
};

}  // namespace duza::test
