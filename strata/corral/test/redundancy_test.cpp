// The layer's redundancy group against a stand-in of the redundancy process
// and the fake HAL agent: active at once without a redundancy process, the
// group's add to HAL as the state changes, the peer's redirect addresses.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "cairn/embmgt/signals/cairn_signals.h"
#include "corral_fixture.h"
#include "hal/api/fake_hal_agent.h"
#include "tandem/fake_tandem.h"

namespace strata::test {
namespace {

constexpr ose::SIGSELECT kRgAdd = 0x11e4;

class CorralRedundancy : public CorralTest {
 protected:
  // The redundancy-group adds the agent got: (mode, entry count).
  std::vector<std::pair<uint8_t, uint32_t>> rgAdds() const {
    std::vector<std::pair<uint8_t, uint32_t>> out;
    for (const hal::test::FakeRequest& r : agent.requests)
      if (r.number == kRgAdd) out.emplace_back(r.u8(36), r.u32(40));
    return out;
  }
  hal::test::FakeHalAgent agent;
  tandem::test::FakeTandem tandem;
};

TEST_F(CorralRedundancy, WithoutARedundancyProcessTheGroupIsActiveAtOnce) {
  run([&] {
    broker.start();
    agent.start();
    CorralProcess process(kTestVSwitch);
    EXPECT_EQ(process.corral->tandemStateKnown, 1);
    EXPECT_EQ(process.corral->tandemActive, 1);
    EXPECT_TRUE(hasLine("TANDEM Service is ACTIVATED for RG 1"));
    // Before the agent's registration: nothing to HAL.
    EXPECT_TRUE(rgAdds().empty());
  });
}

TEST_F(CorralRedundancy, TheGroupFollowsTheRedundancyProcess) {
  run([&] {
    broker.start();
    agent.start();
    CorralProcess process(kTestVSwitch);
    ASSERT_TRUE(process.corral->registeredWithHal());

    // The redundancy process appears and stands the service by: the peer's
    // addresses, then the group inactive with one entry per address.
    tandem.active = false;
    tandem.redirects = {{kTestVSwitch, 2, 0x0a000001}, {kTestVSwitch, 3, 0x0a000002}};
    tandem.start();
    settle();
    ASSERT_EQ(tandem.count(0x3c00), 1);
    EXPECT_EQ(tandem.last(0x3c00)->u32(20), 1u);
    EXPECT_EQ(process.corral->tandemActive, 0);
    EXPECT_EQ(process.corral->tandemGetRedirectAddress(kTestVSwitch, 3), 0x0a000002u);
    EXPECT_EQ(process.corral->tandemGetRedirectAddress(kTestVSwitch, 4), 0u);
    ASSERT_EQ(rgAdds(), (std::vector<std::pair<uint8_t, uint32_t>>{{0, 2}}));
    const hal::test::FakeRequest* add = agent.last(kRgAdd);
    EXPECT_EQ(add->u16(44), kTestVSwitch);
    EXPECT_EQ(add->u16(46), 2);
    EXPECT_EQ(add->u32(48), 0x0a000001u);

    // Elected: active, without entries; a second activate sends nothing.
    tandem.sendState(process.pid, 1, true);
    settle();
    tandem.sendState(process.pid, 1, true);
    settle();
    EXPECT_EQ(rgAdds(), (std::vector<std::pair<uint8_t, uint32_t>>{{0, 2}, {1, 0}}));

    // Standing by again with no redirect addresses: the table is empty.
    tandem.redirects.clear();
    tandem.sendState(process.pid, 1, false);
    settle();
    EXPECT_EQ(process.corral->redirectAddrCount, 0);
    EXPECT_EQ(process.corral->tandemGetRedirectAddress(kTestVSwitch, 3), 0u);
    EXPECT_EQ(rgAdds().back(), (std::pair<uint8_t, uint32_t>{0, 0}));
    EXPECT_TRUE(hasLine("RG Add - no redirect addresses"));

    // A change of the addresses is asked for again.
    tandem.redirects = {{kTestVSwitch, 2, 0x0a000009}};
    tandem.sendRedirectsChanged(process.pid);
    settle();
    EXPECT_EQ(process.corral->tandemGetRedirectAddress(kTestVSwitch, 2), 0x0a000009u);
  });
}

TEST_F(CorralRedundancy, TheEndWithdrawsTheGroupAnswersTheGetsAndDeregisters) {
  run([&] {
    broker.start();
    agent.start();
    tandem.start();
    CorralProcess process(kTestVSwitch);
    ose::SIGNAL* get = process.holdGet();
    process.act([&] { process.corral->addToWtdQueue(get, kWtdVsCounters, 4); });
    send_new(TestCorral::kQuit, process.pid, 4);
    settle();
    EXPECT_EQ(process.corral, nullptr);
    EXPECT_EQ(tandem.count(0x3c01), 1);
    EXPECT_EQ(agent.count(0x11a2), 1);
    ose::SIGNAL* answer = ose::receive_w_tmo(0, Sel{cairn::CAIRN_RESPONSE});
    ASSERT_NE(answer, nullptr);
    EXPECT_EQ(ose::get32(answer, cairn::kResult), 37u);
    ose::free_buf(&answer);
    EXPECT_TRUE(hasLine("deleted"));
  });
}

// The end takes its steps in order: the group withdrawn (0x3c01), the
// records freed, the waiting gets answered, the layer deregistered from HAL
// (0x11a2). Each step notes what it finds done; the fakes run before the
// Corral, so a request sent is seen at once.
TEST_F(CorralRedundancy, TheEndWithdrawsFreesPurgesAndDeregistersInThatOrder) {
  run([&] {
    startCorralBroker();
    agent.start();
    tandem.start();
    CorralProcess process(kTestVSwitch);
    TestTable* table = add_test_table(process);
    process.act([&] { process.corral->hostTable.reset(table); });
    auto create = [&](uint32_t index) {
      return askRow(broker.pid(),
                    host_request(cairn::CAIRN_CREATE, tableId("Host_Table"), "h" + std::to_string(index), index))
          .result;
    };
    ASSERT_EQ(create(1), 0u);
    // A record keeps its address while others join the map: the policy
    // compiler reads records in place.
    const TestRecord* first = table->entities.findEntity(1);
    for (uint32_t index = 2; index <= 40; ++index) ASSERT_EQ(create(index), 0u);
    EXPECT_EQ(table->entities.findEntity(1), first);

    ose::SIGNAL* get = process.holdGet();
    process.act([&] { process.corral->addToWtdQueue(get, kWtdVsCounters, 4); });
    int freed = 0;
    std::vector<std::string> steps;
    auto note = [&](const char* step) {
      steps.push_back(std::string(step) + ": 0x3c01 " + std::to_string(tandem.count(0x3c01)) + ", freed " +
                      std::to_string(freed) + ", gets " + std::to_string(process.corral->vsWtdQueue.size()));
    };
    // The table goes with the Corral: only the test's own count is read.
    table->onFree = [&] {
      if (++freed == 1) note("first free");
    };
    const hal::test::FakeHalAgent::Service deregister = agent.handlers.at(0x11a2);
    agent.handlers[0x11a2] = {deregister.size, [&, deregister](ose::SIGNAL** sig, ose::PROCESS from) {
                                note("0x11a2");
                                return deregister.handle(sig, from);
                              }};
    send_new(TestCorral::kQuit, process.pid, 4);
    settle();
    EXPECT_EQ(process.corral, nullptr);
    EXPECT_EQ(steps, (std::vector<std::string>{"first free: 0x3c01 1, freed 1, gets 1",
                                               "0x11a2: 0x3c01 1, freed 40, gets 0"}));
    EXPECT_EQ(agent.count(0x11a2), 1);
    ose::SIGNAL* answer = ose::receive_w_tmo(0, Sel{cairn::CAIRN_RESPONSE});
    ASSERT_NE(answer, nullptr);
    EXPECT_EQ(ose::get32(answer, cairn::kResult), 37u);
    ose::free_buf(&answer);
  });
}

TEST_F(CorralRedundancy, RedirectAddressesFromAStrangerAreIgnored) {
  run([&] {
    broker.start();
    CorralProcess process(kTestVSwitch);
    ose::SIGNAL* forged = ose::alloc(140, kTandemRedirectAddressesResp);
    std::memset(reinterpret_cast<uint8_t*>(forged) + 4, 0, 136);
    ose::put16(forged, 18, 1);
    ose::put32(forged, 24, 0x0a0000ff);
    ose::send(&forged, process.pid);
    settle();
    EXPECT_EQ(process.corral->redirectAddrCount, 0);
  });
}

}  // namespace
}  // namespace strata::test
