// Test support: state-machine rows the tests fill for the slices they build
// themselves, and a test process in corral's place.
#pragma once

#include <cstdint>
#include <vector>

#include "duza/mgmt/osm_slice_info.h"
#include "ose/ose.h"

namespace duza::test {

// Rows of a state-machine table for a slice a test builds itself: empty
// until the test fills them. The registry's slices run the real table.
inline constexpr uint32_t kTestSmStates = 26;
osmscpisl_smStateCallback* callback_rows();
void clear_callback_rows();

// A process "corral.<subscriber>" in the test's block: it records every
// signal it receives (OA_PRST, the answers) and sends the requests the test
// gives it.
class TestCorral {
 public:
  explicit TestCorral(uint8_t subscriber);
  ~TestCorral();

  ose::PROCESS pid() const { return pid_; }
  // Sends `request` (taken over) to `to` as the corral process.
  void send(ose::SIGNAL** request, ose::PROCESS to) const;
  // The presences received.
  uint32_t presences() const { return presences_; }
  // The numbers of everything received, in order.
  const std::vector<ose::SIGSELECT>& received() const { return received_; }
  // Ends the process.
  void die();

 private:
  ose::PROCESS pid_ = 0;
  uint32_t presences_ = 0;
  std::vector<ose::SIGSELECT> received_;
};

}  // namespace duza::test
