// Test support: the recording stand-in of the shell, and corral's test
// process.
#include "duza/mgmt/osm_table_standins.h"

#include "duza/mgmt/osm_global_data.h"
#include "duza/mgmt/osm_shell.h"
#include "duza/mgmt/osm_signals.h"
#include "duza/mgmt/osm_slices.h"
#include "duza/mgmt/osmcairnsl.h"
#include "duza/osmapi/osm_signals.h"
#include "ose/bytes.h"
#include "ose/test_kernel.h"

namespace duza {
namespace test {

std::vector<TableCall>& table_calls() {
  static std::vector<TableCall> calls;
  return calls;
}

osmscpisl_smStateCallback* callback_rows() {
  static osmscpisl_smStateCallback rows[kTestSmStates];
  return rows;
}

void clear_callback_rows() {
  for (uint32_t i = 0; i < kTestSmStates; ++i) callback_rows()[i] = {};
}

std::vector<std::string> table_call_names() {
  std::vector<std::string> names;
  for (const TableCall& c : table_calls()) names.push_back(c.function);
  return names;
}

TestCorral::TestCorral(uint8_t subscriber) {
  const std::string name = std::string(kOsmClientName) + "." + std::to_string(subscriber);
  pid_ = ose::test::spawn(name.c_str(), 16, [this] {
    for (;;) {
      ose::SIGNAL* sig = ose::receive(ose::kAnySignal);
      const ose::SIGSELECT number = ose::get32(sig, 0);
      ose::free_buf(&sig);
      received_.push_back(number);
      if (number == OA_PRST) ++presences_;
    }
  });
}

TestCorral::~TestCorral() { die(); }

void TestCorral::send(ose::SIGNAL** request, ose::PROCESS to) const { ose::send_w_s(request, pid_, to); }

void TestCorral::die() {
  if (pid_ == 0) return;
  if (ose::get_ptype(pid_) != ose::OS_ZOOMBIE) ose::kill_proc(pid_);
  pid_ = 0;
}

}  // namespace test

// Records what the commands will find: the process in the block's OSM_PID.
void osmshell_installCmds(uint32_t subscriber) {
  const ose::PROCESS block = ose::get_bid(ose::current_process());
  test::table_calls().push_back({"osmshell_installCmds", subscriber, ose::PROCESS(ose::get_envp(block, kOsmPidVar))});
}

}  // namespace duza
