// The notification process's tables: what a change of the stored switches
// does to the process in each run state, and what trapStatus and
// sysevtmsg read.

#include <gtest/gtest.h>

#include <memory>
#include <utility>
#include <vector>

#include "cairn/smdb/smdb_iterator.h"
#include "cairn/smdb/smdb_row.h"
#include "cairn/snmp/snmp/snmp_stats.h"
#include "cairn/snmp/trap/trap_tables.h"
#include "cairn/snmp/trap/trapd.h"
#include "ksl_fixture.h"
#include "kosInetApi/ksl.h"
#include "snmp_trap_tables.h"
#include "utils/dispatch.h"

namespace cairn {
namespace {

// trapPersistent's fields as stored: "enable" keeps 2 for enabled.
constexpr unsigned kAdminState = 0, kSystemEvtTraps = 1;
// These are the values as the row stores them. The cases below write these into the row and
// compare the process with trapd::kEnabled and trapd::kDisabled, so the two pairs must not be
// mixed.
constexpr uint32_t kEnabled = 2, kDisabled = 1;

class TrapTables : public kosInetApi::test::SocketTest {
 protected:
  // Runs `body` in "trap:255.0" with the socket client and a fresh process
  // object in run state `state` (0, 3 or 4).
  void inTrap(uint32_t state, const std::function<void()>& body) {
    run([&] {
      constexpr ose::SIGSELECT kDone = 0x7E71;
      const ose::PROCESS waiter = ose::current_process();
      const ose::PROCESS trap = ose::test::spawn(snmpTrapProcess, 16, [&] {
        utils::Dispatcher* dispatcher = nullptr;
        ASSERT_EQ(utils::dispatch_Init(&dispatcher), utils::DISPATCH_DONE);
        ASSERT_EQ(kosInetApi::ksl_Init(dispatcher, true, 0, 0, nullptr, nullptr, -1, nullptr, nullptr, nullptr), 0u);
        // trapMod is a global, so it is replaced by a new object here; otherwise the switches and
        // run state of the case before would carry over.
        trapMod = trapd();
        // The run state is reached by the process's own steps: 0 takes neither call, 3 takes
        // replayed(), and 4 takes replayed() and then openSocket().
        if (state >= trapd::kReady) trapMod.replayed();
        if (state == trapd::kSending) trapMod.openSocket();
        ASSERT_EQ(trapMod.runState(), state);
        body();
        trapMod.closeSocket();
        ose::test::send_new(kDone, waiter);
        // The process stays blocked here after reporting, so that it still exists when the waiter
        // kills it.
        ose::receive(ose::kAnySignal);
      });
      ose::test::take(kDone);
      ose::kill_proc(trap);
    });
  }
};

// One stored change and its outcome. `fields` pairs a field index with the value to store in it;
// an empty list is a change that marks no field.
struct SwitchCase {
  const char* what;
  uint32_t runState;
  std::vector<std::pair<unsigned, uint32_t>> fields;
  uint32_t adminBefore;
  uint32_t adminAfter;
  bool systemAfter;
};

TEST_F(TrapTables, AStoredChangeOfTheSwitchesIsAppliedToTheProcess) {
  const SwitchCase cases[] = {
      // Not asked: the change comes from no interactive user, so it is taken
      // also while notifications are sent.
      {"disabled while sending", trapd::kSending, {{kAdminState, kDisabled}}, trapd::kEnabled, trapd::kDisabled, false},
      {"disabled while ready", trapd::kReady, {{kAdminState, kDisabled}}, trapd::kEnabled, trapd::kDisabled, false},
      {"disabled while starting",
       trapd::kNoBroker,
       {{kAdminState, kDisabled}},
       trapd::kEnabled,
       trapd::kDisabled,
       false},
      {"enabled", trapd::kReady, {{kAdminState, kEnabled}}, trapd::kDisabled, trapd::kEnabled, false},
      {"system events on", trapd::kReady, {{kSystemEvtTraps, kEnabled}}, trapd::kDisabled, trapd::kDisabled, true},
      {"system events 1", trapd::kReady, {{kSystemEvtTraps, kDisabled}}, trapd::kDisabled, trapd::kDisabled, false},
      {"system events 3", trapd::kReady, {{kSystemEvtTraps, 3}}, trapd::kDisabled, trapd::kDisabled, false},
      {"both",
       trapd::kReady,
       {{kAdminState, kEnabled}, {kSystemEvtTraps, kEnabled}},
       trapd::kDisabled,
       trapd::kEnabled,
       true},
      {"nothing", trapd::kReady, {}, trapd::kEnabled, trapd::kEnabled, false},
  };
  for (const SwitchCase& c : cases) {
    inTrap(c.runState, [&] {
      trapMod.setAdminState(c.adminBefore);
      // The switch starts as true only where a lone system-event field is expected to end as
      // false, so that the false must come from the change. For "system events 3" it starts true,
      // and the stored 3, not being 2, turns it off; "system events on" and "both" start from
      // false.
      trapMod.setSystemEvtTraps(!c.systemAfter && c.fields.size() == 1 && c.fields[0].first == kSystemEvtTraps);
      std::unique_ptr<smdb_iterator> it(makeTrapPersistentIterator(nullptr));
      ASSERT_TRUE(it);
      for (const auto& [fx, value] : c.fields) {
        *static_cast<uint32_t*>(it->row().value(fx)) = value;
        // The mark tells which fields the change carries. The "nothing" case marks none, and the
        // admin state must then stay enabled.
        it->row().markField(fx);
      }
      EXPECT_EQ(it->notify_imp(smdb_iterator::op_modify), CAIRN_SUCCESS) << c.what;
      EXPECT_EQ(trapMod.adminState(), c.adminAfter) << c.what;
      EXPECT_EQ(trapMod.systemEvtTraps(), c.systemAfter) << c.what;
    });
  }
}

TEST_F(TrapTables, TrapStatusReadsTheProcessAndSysevtmsgReadsNothing) {
  // The two scales run in opposite directions: the furthest run state, sending, reads as 1, and
  // the earliest as 3.
  const std::pair<uint32_t, uint32_t> states[] = {
      {trapd::kNoBroker, 3}, {trapd::kReady, 2}, {trapd::kSending, 1}};  // run state, operState
  for (const auto& [state, oper] : states) {
    // The init-captures copy the pair's parts, since C++17 does not let a lambda capture
    // structured bindings by name alone.
    inTrap(state, [&, state = state, oper = oper] {
      std::unique_ptr<smdb_iterator> status(makeTrapStatusIterator(nullptr));
      ASSERT_TRUE(status && status->get()) << state;
      EXPECT_EQ(*static_cast<const uint32_t*>(status->row().value(1)), oper) << state;
      EXPECT_EQ(*static_cast<const uint32_t*>(status->row().value(0)), trapMod.trapsSent());
      // The status is a single row, so a second step finds nothing.
      EXPECT_FALSE(status->next());
    });
  }
  inTrap(trapd::kReady, [] {
    std::unique_ptr<smdb_iterator> message(makeSysevtmsgIterator(nullptr));
    ASSERT_TRUE(message && message->get());
    // The row itself is found, but neither of these fields is present in it, so a reader must ask
    // haveField before using a value.
    EXPECT_FALSE(message->row().haveField(0));
    EXPECT_FALSE(message->row().haveField(1));
  });
}

}  // namespace
}  // namespace cairn
