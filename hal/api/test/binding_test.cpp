// Binding: the fake-mode key, finding the agent under its names, the attach
// armed once, and the agent's id kept after its end.
#include <gtest/gtest.h>

#include "hal/api/halapi.h"
#include "hal_fixture.h"

namespace hal::test {
namespace {

class Binding : public HalTest {};

// A process of that name that waits for ever.
ose::PROCESS named(const char* name) {
  return spawn(name, 16, [] { ose::receive(Sel{0x7E30}); });
}

TEST_F(Binding, TheFakeKeysLowByteChoosesTheMode) {
  struct Case {
    const char* value;
    uint8_t fake;
  };
  // The key is read as C reads a number, so "010" is octal 8, and only the low byte counts:
  // "0x100" is 256, low byte 0, and so not faked. Text that is no number gives 0.
  const Case cases[] = {{"1", 1}, {"0x100", 0}, {"010", 8}, {"0x1ff", 0xff}, {"0", 0}, {"abc", 0}};
  for (const Case& c : cases) {
    keys(std::string("FAKE_OUT_HAL \"") + c.value + "\"\n");
    run([&] {
      agent.start();
      // The non-zero start value shows that halapi_init itself clears the result in fake mode.
      ose::PROCESS out = 0x55;
      EXPECT_EQ(halapi_init(&out), 0u) << c.value;
      EXPECT_EQ(fake_out_hal_agent, c.fake) << c.value;
      EXPECT_EQ(halapi_test_fake(), c.fake) << c.value;
      const ose::PROCESS expected = c.fake ? 0 : agent.pid();
      EXPECT_EQ(out, expected) << c.value;
      EXPECT_EQ(hal_pid, expected) << c.value << ": fake mode hunts nothing";
      agent.kill();
      // An attach signal comes back when the process it is attached to ends, so its arrival after
      // the kill proves that one was armed; in fake mode the receive runs out its 100 ms.
      EXPECT_EQ(ose::receive_w_tmo(100, Sel{HALAPI_ATTACH_SIG}) != nullptr, !c.fake)
          << c.value << ": the attach is armed only toward a found agent";
    });
  }
}

TEST_F(Binding, AnAbsentKeyKeepsTheFlag) {
  // FAKE_OUT_HALX begins with the real key's name, so a lookup that compared only the prefix would
  // take its "0" and clear the flag.
  keys("FAKE_OUT_HALX \"0\"\nOTHER \"1\"\n");
  run([&] {
    agent.start();
    fake_out_hal_agent = 3;
    ose::PROCESS out = 0x55;
    EXPECT_EQ(halapi_init(&out), 0u);
    EXPECT_EQ(fake_out_hal_agent, 3);
    EXPECT_EQ(out, 0u);
    EXPECT_EQ(hal_pid, 0u);
    EXPECT_EQ(halapi_test_fake(), 0) << "nothing is configured now";
    EXPECT_EQ(fake_out_hal_agent, 3) << "the test leaves the flag alone";
    // The key is still absent, so the cleared flag is kept as well, and this time halapi_init goes
    // on to hunt and finds the agent.
    fake_out_hal_agent = 0;
    EXPECT_EQ(halapi_init(&out), 0u);
    EXPECT_EQ(out, agent.pid());
  });
}

TEST_F(Binding, WithoutAnAgentALaterCallHuntsAgain) {
  keys("FAKE_OUT_HAL \"0x100\"\n");
  run([&] {
    ose::PROCESS out = 0x55;
    EXPECT_EQ(halapi_init(&out), 1u);
    EXPECT_EQ(out, 0u);
    EXPECT_EQ(hal_pid, 0u);
    EXPECT_EQ(halapi_hunt_for_hal(), 0u);
    // The failed calls left hal_pid at 0, which is why an agent that starts later is still found.
    const ose::PROCESS late = named("anvil:255.3");
    EXPECT_EQ(halapi_init(&out), 0u);
    EXPECT_EQ(out, late);
  });
}

TEST_F(Binding, TheAgentsNamesAreHuntedInTheirOrder) {
  keys("");
  run([&] {
    std::vector<ose::PROCESS> pids;
    for (const char* name : kHalAgentNames) pids.push_back(named(name));
    // All the named processes exist at first, and each pass kills the one it found. In pass i the
    // names before i are gone and the later ones still run, so any other hunting order would give
    // a different id.
    for (size_t i = 0; i < pids.size(); ++i) {
      // Without the reset hal_pid would still hold the process killed in the pass before, and the
      // hunt would return 1 without looking.
      halapi_reset_module_state();
      EXPECT_EQ(halapi_hunt_for_hal(), 1u) << kHalAgentNames[i];
      EXPECT_EQ(hal_pid, pids[i]) << kHalAgentNames[i] << " is the first that exists";
      ose::kill_proc(pids[i]);
      take(HALAPI_ATTACH_SIG);
    }
  });
}

TEST_F(Binding, TheAttachIsArmedOnceAndTheAgentsIdIsKept) {
  keys("");
  run([&] {
    agent.start();
    ose::PROCESS out = 0;
    EXPECT_EQ(halapi_init(&out), 0u);
    EXPECT_EQ(halapi_hunt_for_hal(), 1u);
    EXPECT_EQ(halapi_init(&out), 0u);
    const ose::PROCESS found = agent.pid();
    agent.kill();
    ose::SIGNAL* end = ose::receive_w_tmo(1000, Sel{HALAPI_ATTACH_SIG});
    ASSERT_NE(end, nullptr);
    EXPECT_EQ(ose::sender(&end), found);
    EXPECT_EQ(ose::sigsize(&end), 4u);
    ose::free_buf(&end);
    EXPECT_EQ(ose::receive_w_tmo(1000, Sel{HALAPI_ATTACH_SIG}), nullptr) << "one attach only";
    EXPECT_EQ(hal_pid, found) << "never cleared";
    EXPECT_EQ(halapi_hunt_for_hal(), 1u);
    EXPECT_EQ(halapi_init(&out), 0u);
    EXPECT_EQ(out, found);
    EXPECT_EQ(ose::receive_w_tmo(1000, Sel{HALAPI_ATTACH_SIG}), nullptr) << "no new attach";
  });
}

TEST_F(Binding, NoBufferForTheAttachLeavesTheAgentKnown) {
  keys("");
  run([&] {
    agent.start();
    // The caller's own signal pool fails the next allocation, which is the attach signal's. By
    // then hal_pid is set, so the first hunt gives 0 and the second 1, without trying the attach
    // again.
    ose::pool_inject_exhaustion(ose::get_sig_poolid(ose::current_process()), 1);
    EXPECT_EQ(halapi_hunt_for_hal(), 0u);
    EXPECT_EQ(hal_pid, agent.pid());
    EXPECT_EQ(halapi_hunt_for_hal(), 1u) << "the agent is known";
    agent.kill();
    EXPECT_EQ(ose::receive_w_tmo(1000, Sel{HALAPI_ATTACH_SIG}), nullptr) << "no attach was armed";
  });
}

TEST_F(Binding, ANameHuntLooksOnce) {
  keys("");
  run([&] {
    ose::PROCESS pid = 0x55;
    // No such process exists yet: the call returns at once with the id cleared, instead of waiting
    // for the name to appear.
    EXPECT_EQ(halapi_name_hunt_for_hal("ANVIL_X", &pid), 0u);
    EXPECT_EQ(pid, 0u);
    const ose::PROCESS x = named("ANVIL_X");
    EXPECT_EQ(halapi_name_hunt_for_hal("ANVIL_X", &pid), 1u);
    EXPECT_EQ(pid, x);
  });
}

}  // namespace
}  // namespace hal::test
