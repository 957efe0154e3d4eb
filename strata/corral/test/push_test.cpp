// A layer-4 service's service group to the fake HAL agent: the real
// services that go, their records, the batches of 25 and the agent's
// answers.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "fulcrum/testing/fake_shc.h"
#include "l4_fixture.h"
#include "ose/arena.h"
#include "ose/services.h"

namespace strata::test {
namespace {

// The pool service refuses the buffers of full continuations while armed.
bool g_refuseContinuations = false;

ose::OSADDRESS continuations_refused(ose::OSADDRESS record, ose::OSADDRESS, ose::OSADDRESS, ose::OSADDRESS) {
  auto* words = reinterpret_cast<uint8_t*>(record);
  const bool give = !(g_refuseContinuations && ose::get32(words, 8) == RsAdd::size(25));
  ose::SIGNAL* sig = give ? ose::alloc(ose::get32(words, 8), 0) : nullptr;
  ose::put32(words, 16, give ? 1 : 0);
  ose::put32(words, 20, give ? ose::toWord32(sig) : 0);
  return 1;
}

}  // namespace

// A group of `count` real services goes as `expected` says; the agent's
// answers make the real services and, with the last batch, the group
// active.
void CorralL4Services::pushesInBatches(uint32_t count, const std::vector<Batch>& expected) {
  start([&](CorralProcess& process) {
    provisionGroup("sg", 1, count, count);
    ASSERT_TRUE(await([&] { return process.corral->registeredWithHal(); }));
    EXPECT_EQ(process.corral->countRSinList(group(process, "sg"), true), count);
    ASSERT_TRUE(push(process, "sg", 7));
    ASSERT_TRUE(await([&] { return batches().size() == expected.size(); }));
    EXPECT_EQ(batches(), expected);
    EXPECT_TRUE(hasLine("Sending SG Add to Hal for " + std::to_string(count) + " RSs"));
    ASSERT_TRUE(await([&] { return group(process, "sg")->flags & kEntityActive; }));
    EXPECT_EQ(group(process, "sg")->flags & kEntityWaitHal, 0);
    for (uint32_t i = 1; i <= count; ++i) {
      const RealServiceTableStruct* rs = realService(process, uint16_t(i));
      EXPECT_EQ(rs->flags & (kEntityActive | kEntityInHal), kEntityActive | kEntityInHal) << i;
      EXPECT_NE(rs->handle, 0u) << i;
      EXPECT_EQ(rs->ttId, 7u);
    }
  });
}

TEST_F(CorralL4Services, TwentyFiveRealServicesAreOneGroupAddWithTheLastFlag) {
  pushesInBatches(25, {{SgAdd::kNumber, 25, 1}});
}

TEST_F(CorralL4Services, TwentySixAreAGroupAddOf25AndAContinuationOfOne) {
  pushesInBatches(26, {{SgAdd::kNumber, 25, 0}, {RsAdd::kNumber, 1, 1}});
}

TEST_F(CorralL4Services, FiftyAreTwoBatchesOf25) {
  pushesInBatches(50, {{SgAdd::kNumber, 25, 0}, {RsAdd::kNumber, 25, 1}});
}

TEST_F(CorralL4Services, TheRecordsSayWhatTheDataPathNeeds) {
  start([&](CorralProcess& process) {
    provisionGroup("web group", 4, 3, 2);
    ASSERT_TRUE(await([&] { return process.corral->registeredWithHal(); }));
    ASSERT_TRUE(push(process, "web group", 9));
    ASSERT_TRUE(await([&] { return agent.last(SgAdd::kNumber) != nullptr; }));
    const hal::test::FakeRequest& add = *agent.last(SgAdd::kNumber);
    EXPECT_EQ(add.size(), SgAdd::size(3));
    EXPECT_EQ(add.u8(hal::HalCorralHeader::kSubscriber), kTestVSwitch);
    EXPECT_EQ(add.u32(SgAdd::kVsId), 9u);
    EXPECT_EQ(add.u32(SgAdd::kSgId), 4u);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(&add.bytes[SgAdd::kSgName])), "web group");
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(&add.bytes[SgAdd::kHealthName])), "none");
    EXPECT_EQ(add.u8(SgAdd::kServiceType), 0);
    const auto record = [&](uint32_t i, size_t off) { return SgAdd::kRecords + i * hal_real_service_s::kSize + off; };
    EXPECT_EQ(add.u32(record(0, hal_real_service_s::kRsId)), 1u);
    EXPECT_EQ(add.u32(record(0, hal_real_service_s::kHostAddress)), kWeb);
    EXPECT_EQ(add.u32(record(0, hal_real_service_s::kWeight)), 1u);
    EXPECT_EQ(add.u8(record(0, hal_real_service_s::kProtocol)), 6);
    EXPECT_EQ(add.u8(record(1, hal_real_service_s::kProtocol)), 17);
    EXPECT_EQ(add.u16(record(0, hal_real_service_s::kLowerPort)), 1001);
    EXPECT_EQ(add.u16(record(0, hal_real_service_s::kUpperPort)), 1001);
    EXPECT_EQ(add.u16(record(0, hal_real_service_s::kPort)), 1001);
    EXPECT_EQ(add.u32(record(0, hal_real_service_s::kHostVrouter)), kDefault);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(&add.bytes[record(0, hal_real_service_s::kName)])), "rs1");
    for (size_t off = 3; off < hal_real_service_s::kNameSize; ++off)
      ASSERT_EQ(add.bytes[record(0, hal_real_service_s::kName + off)], 0) << off;
    EXPECT_EQ(add.u8(record(0, hal_real_service_s::kTranslationBits)), 0);
    EXPECT_EQ(add.u32(record(0, hal_real_service_s::kTargetTable)), 9u);
    EXPECT_EQ(add.u16(record(0, hal_real_service_s::kUpperEphemeralPort)), 0);
    EXPECT_EQ(add.u16(record(0, hal_real_service_s::kVsIndex)), 9);
    EXPECT_EQ(add.u8(record(0, hal_real_service_s::kBackup)), 0);
    EXPECT_EQ(add.u8(record(2, hal_real_service_s::kBackup)), 1) << "the standby one";
  });
}

TEST_F(CorralL4Services, OnlyActiveRealServicesGoAndQuiescingOnesCount) {
  start([&](CorralProcess& process) {
    provisionGroup("sg", 1, 3, 3);
    process.act([&] {
      auto& services = process.corral->realServices->entities;
      services.findEntity(uint16_t(1))->flags &= ~kEntityEnabled;
      RealServiceTableStruct* quiescing = services.findEntity(uint16_t(2));
      quiescing->flags &= ~kEntityEnabled;
      quiescing->quiescing = 1;
    });
    const ServiceGroupTableStruct* sg = group(process, "sg");
    EXPECT_EQ(process.corral->countRSinList(sg, true), 2u);
    EXPECT_EQ(process.corral->countRSinList(sg, false), 1u);
    EXPECT_EQ(process.corral->countRSinList(nullptr, true), 0u);
    // A disabled host takes its real services out.
    ASSERT_EQ(ask(cairn::CAIRN_MODIFY, "Host_Table", kTestVSwitch,
                  [](cairn_SignalBuffer& b) {
                    key(b, Host_TableBaseTable::name_fx, 1, "web");
                    b.putTag(256 + Host_TableBaseTable::adminState_fx);
                    toSignal(false, b);
                  }),
              0u);
    EXPECT_EQ(process.corral->countRSinList(sg, true), 0u);
  });
}

// A batch without a buffer ends the push: the agent never holds a group
// with a hole, and only what went counts as installed.
TEST_F(CorralL4Services, ABatchWithoutABufferStopsThePush) {
  start([&](CorralProcess& process) {
    provisionGroup("sg", 1, 60, 60);
    ASSERT_TRUE(await([&] { return process.corral->registeredWithHal(); }));
    // The first batch's buffer comes, the second's does not.
    ose::bios_install("kos_pool_info", continuations_refused);
    g_refuseContinuations = true;
    const bool went = push(process, "sg", 5);
    g_refuseContinuations = false;
    EXPECT_FALSE(went);
    EXPECT_EQ(events(corral_evt_mem_alloc_error.id), 1);
    ASSERT_TRUE(await([&] { return !batches().empty(); }));
    settle();
    EXPECT_EQ(batches(), (std::vector<Batch>{{SgAdd::kNumber, 25, 0}}));
    std::set<uint32_t> sent;
    const hal::test::FakeRequest& add = *agent.last(SgAdd::kNumber);
    for (uint32_t i = 0; i < 25; ++i) sent.insert(add.u32(SgAdd::kRecords + i * hal_real_service_s::kSize));
    ASSERT_EQ(sent.size(), 25u);
    for (uint16_t i = 1; i <= 60; ++i)
      EXPECT_EQ(realService(process, i)->flags & kEntityInHal, sent.count(i) ? kEntityInHal : 0) << i;
    EXPECT_EQ(group(process, "sg")->flags & kEntityActive, 0) << "no last batch";
  });
}

// The health checker's copies stop at a lost batch as the agent's do: the
// realm master never holds a group with a hole either.
TEST_F(CorralL4Services, ABatchWithoutABufferStopsThePushToTheRealmMaster) {
  start([&](CorralProcess& process) {
    provisionGroup("sg", 1, 60, 60);
    fulcrum::test::FakeShcRealmMaster master;
    master.start(kTestVSwitch);
    ASSERT_TRUE(await([&] { return process.corral->shcMasterPid == master.pid(); }));
    ose::bios_install("kos_pool_info", continuations_refused);
    g_refuseContinuations = true;
    bool went = true;
    process.act([&] {
      Corral& corral = *process.corral;
      const ServiceGroupTableStruct* sg = corral.serviceGroups->entities.findEntity("sg");
      went = corral.sendSgAddToSHC(*sg, 5, kAppL4Fulcrum, corral.createRSList(5, kAppL4Fulcrum, *sg, true));
    });
    g_refuseContinuations = false;
    EXPECT_FALSE(went);
    EXPECT_EQ(events(corral_evt_mem_alloc_error.id), 1);
    ASSERT_TRUE(await([&] { return master.count(SgAdd::kNumber) == 1; }));
    settle();
    EXPECT_EQ(master.received.size(), 1u) << "the last ten records stay back";
    master.kill();
  });
}

// A real service the agent holds is deleted there first: the removal is
// answered, and the record freed, when the agent has answered (or at once
// when no agent is there to answer).
TEST_F(CorralL4Services, ARealServiceInTheAgentGoesFromItBeforeItsRecordGoes) {
  start([&](CorralProcess& process) {
    provisionGroup("sg", 1, 3, 3);
    ASSERT_TRUE(await([&] { return process.corral->registeredWithHal(); }));
    ASSERT_TRUE(push(process, "sg", 7));
    ASSERT_TRUE(await([&] { return group(process, "sg")->flags & kEntityActive; }));
    agent.plan(hal::HalCorralRealServiceDeleteSig::kNumber, hal::test::Answer::late, 50);
    FrontEnd front(broker.pid(),
                   {cairn::CAIRN_DELETE, tableId("Real_Svc_Table"), kTestVSwitch << 8, 0, cairn::CAIRN_SIG_VERSION, 1,
                    [](cairn_SignalBuffer& b) { key(b, RS::name_fx, 1, "rs1"); }});
    ASSERT_TRUE(await([&] { return agent.last(hal::HalCorralRealServiceDeleteSig::kNumber) != nullptr; }));
    EXPECT_EQ(agent.last(hal::HalCorralRealServiceDeleteSig::kNumber)->u32(hal::HalCorralRealServiceDeleteSig::kRsIds),
              1u);
    EXPECT_TRUE(hasLine("Real Service rs1 Delete to HAL"));
    EXPECT_FALSE(front.answered()) << "not before the agent's answer";
    ASSERT_NE(realService(process, 1), nullptr);
    ASSERT_TRUE(await([&] { return front.answered(); }, 2000));
    EXPECT_EQ(front.results.back(), 0u);
    EXPECT_EQ(realService(process, 1), nullptr);
    // One that never reached the agent goes at once.
    process.act([&] { process.corral->realServices->entities.findEntity(uint16_t(2))->flags &= ~kEntityInHal; });
    EXPECT_EQ(ask(cairn::CAIRN_DELETE, "Real_Svc_Table", kTestVSwitch,
                  [](cairn_SignalBuffer& b) { key(b, RS::name_fx, 2, "rs2"); }),
              0u);
    EXPECT_EQ(realService(process, 2), nullptr);
    size_t deletes = 0;
    for (const hal::test::FakeRequest& r : agent.requests)
      deletes += r.number == hal::HalCorralRealServiceDeleteSig::kNumber;
    EXPECT_EQ(deletes, 1u);
    // With the agent gone nothing answers a delete: the record goes at once,
    // and its name can be had again.
    agent.kill();
    ASSERT_TRUE(await([&] { return !process.corral->registeredWithHal(); }));
    ASSERT_NE(realService(process, 3), nullptr);
    ASSERT_NE(realService(process, 3)->flags & kEntityInHal, 0);
    EXPECT_EQ(ask(cairn::CAIRN_DELETE, "Real_Svc_Table", kTestVSwitch,
                  [](cairn_SignalBuffer& b) { key(b, RS::name_fx, 3, "rs3"); }),
              0u);
    EXPECT_EQ(realService(process, 3), nullptr);
  });
}

// The answers are read as far as they reach: a count beyond the answer's
// size, or a group that is not there, is refused and changes nothing.
void CorralL4Services::refusesAnswer(uint32_t count, uint32_t sgId) {
  start([&](CorralProcess& process) {
    provisionGroup("sg", 1, 1, 1);
    agent.handlers[SgAdd::kNumber].handle = [&](ose::SIGNAL** sig, ose::PROCESS) {
      ose::put32(*sig, SgAdd::kCount, count);
      ose::put32(*sig, SgAdd::kSgId, sgId);
      return hal::test::Outcome{};
    };
    ASSERT_TRUE(await([&] { return process.corral->registeredWithHal(); }));
    ASSERT_TRUE(push(process, "sg", 3));
    ASSERT_TRUE(await([&] { return events(corral_evt_hal_ack_invalid_id.id) == 1; }));
    EXPECT_EQ(last(corral_evt_hal_ack_invalid_id.id)->text(0x50), "SG");
    EXPECT_EQ(realService(process, 1)->flags & kEntityActive, 0);
    EXPECT_EQ(group(process, "sg")->flags & kEntityActive, 0);
  });
}

TEST_F(CorralL4Services, AnAnswerAnnouncingMoreRecordsThanItHoldsIsRefused) { refusesAnswer(2, 1); }

TEST_F(CorralL4Services, AnAnswerForAnotherGroupIsRefused) { refusesAnswer(1, 9); }

// A record of the answer that names no real service is reported and
// passed over; the others and the group take the answer.
TEST_F(CorralL4Services, AnAnswersRecordOfNoRealServiceIsPassedOver) {
  start([&](CorralProcess& process) {
    provisionGroup("sg", 1, 2, 2);
    agent.handlers[SgAdd::kNumber].handle = [&](ose::SIGNAL** sig, ose::PROCESS) {
      ose::put32(*sig, SgAdd::kRecords + hal_real_service_s::kRsId, 99);
      return hal::test::Outcome{};
    };
    ASSERT_TRUE(await([&] { return process.corral->registeredWithHal(); }));
    ASSERT_TRUE(push(process, "sg", 3));
    ASSERT_TRUE(await([&] { return group(process, "sg")->flags & kEntityActive; }));
    ASSERT_EQ(events(corral_evt_hal_ack_invalid_id.id), 1);
    EXPECT_EQ(last(corral_evt_hal_ack_invalid_id.id)->text(0x50), "RS");
    EXPECT_EQ(last(corral_evt_hal_ack_invalid_id.id)->word(0x50 + 12), 99u);
    const int active = (realService(process, 1)->flags & kEntityActive ? 1 : 0) +
                       (realService(process, 2)->flags & kEntityActive ? 1 : 0);
    EXPECT_EQ(active, 1);
  });
}

}  // namespace strata::test
