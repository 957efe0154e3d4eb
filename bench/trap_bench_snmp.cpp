// The snmp module of trap_event_bench: the agent as in the box, and the
// notification process "trap" started with a counting originator, so that
// what reaches it in run state 4 is counted and nothing is sent.

#include "cairn/snmp/trap/trapd.h"
#include "processes.h"
#include "trap_event_bench.h"

namespace snmp {
namespace {

using namespace bench::trap_events;

class CountingOriginator : public cairn::TrapOriginator {
 public:
  void sendTrap(const char*, uint32_t, uint32_t, uint32_t) override {}
  void handleRfcTrapEvent(uint32_t, const uint32_t (&arguments)[3], uint32_t) override {
    if (!raiser_) ose::hunt(kRaiser, 0, &raiser_, nullptr);
    tally_.take(arguments[1], raiser_);
  }
  void sendFormattedTrap(const cairn::FormattedTrap&) override {}

 private:
  EventTally tally_;
  ose::PROCESS raiser_ = 0;
};

void trapTask(int argc, char** argv) {
  static CountingOriginator originator;
  cairn::trapTask(argc, argv, originator);
}

}  // namespace

SNMP_MODULE_PROCESSES(trapTask);

}  // namespace snmp
