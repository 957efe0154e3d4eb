// Test support: the state-machine rows of the tests' own slices, and
// corral's test process.
#include "duza/mgmt/osm_table_standins.h"

#include <string>

#include "duza/mgmt/osm_signals.h"
#include "duza/osmapi/osm_signals.h"
#include "ose/bytes.h"
#include "ose/test_kernel.h"

namespace duza {
namespace test {

osmscpisl_smStateCallback* callback_rows() {
  static osmscpisl_smStateCallback rows[kTestSmStates];
  return rows;
}

void clear_callback_rows() {
  for (uint32_t i = 0; i < kTestSmStates; ++i) callback_rows()[i] = {};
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
}  // namespace duza
