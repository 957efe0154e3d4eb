// Test support: recording stand-ins of the table layer that the OSM
// process calls (duza/mgmt/osmcairnsl.h) and of its debug shell's
// installation (duza/mgmt/osm_shell.h), state-machine rows the tests fill
// for the slices they build themselves, and a test process in corral's
// place.
//
// Every stand-in records its call; the handlers leave the signal to the
// loop (result 0). The stand-ins are those of the pools, the statistics and
// the shell; the rest of the table layer is the real one.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "duza/mgmt/osm_slice_info.h"
#include "ose/ose.h"

namespace duza::test {

// Rows of a state-machine table for a slice a test builds itself: empty
// until the test fills them. The registry's slices run the real table.
inline constexpr uint32_t kTestSmStates = 26;
osmscpisl_smStateCallback* callback_rows();
void clear_callback_rows();

struct TableCall {
  std::string function;
  // The number of the signal handled; the slot for a slice's presence or
  // removal, the subscriber for the shell; 0 for the other start-up calls.
  ose::SIGSELECT number = 0;
  // Its sender; for the shell, the process its block's OSM_PID names.
  ose::PROCESS from = 0;
};

// The calls since the last clear, in order.
std::vector<TableCall>& table_calls();

// The names of the calls, in order.
std::vector<std::string> table_call_names();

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
