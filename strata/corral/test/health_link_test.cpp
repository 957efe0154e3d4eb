// The link to the vSwitch's health checker, with the stand-ins of its realm
// master and results database: the realm master found and given the
// enabled groups, the group adds and deletes, the status queries and their
// answers, the database's end, and link signals nobody asked for.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "fulcrum/testing/fake_shc.h"
#include "l4_fixture.h"
#include "cairn/embmgt/signals/cairn_signals.h"
#include "ose/bytes.h"
#include "ose/test_kernel.h"

namespace strata::test {
namespace {

using fulcrum::test::FakeShcDatabase;
using fulcrum::test::FakeShcRealmMaster;
using fulcrum::test::ShcReceived;
using fulcrum::test::ShcServer;
using SgDelete = hal::HalCorralServiceGroupDeleteSig;

class CorralHealthLink : public CorralL4Services {
 protected:
  void startMaster(CorralProcess& process) {
    master.start(kTestVSwitch);
    ASSERT_TRUE(await([&] { return process.corral->shcMasterPid == master.pid(); }));
  }
  void startDatabase(CorralProcess& process) {
    database.start(kTestVSwitch);
    ASSERT_TRUE(await([&] { return process.corral->shcDatabasePid == database.pid(); }));
  }
  // What the Corral read of the answers it matched.
  std::vector<Corral::ShcAnswer> answers;
  void recordAnswers(CorralProcess& process) {
    process.act([&] {
      process.corral->shcCompletion = [&](wtdQueueStruct&, ose::SIGNAL*, const Corral::ShcAnswer& read) {
        answers.push_back(read);
      };
    });
  }
  // Sends the Corral `number` (8 bytes, {number, 1}) from a process of the
  // test's own.
  void sendFromStranger(CorralProcess& process, ose::SIGSELECT number, uint32_t at8 = 0, ose::OSBUFSIZE size = 8) {
    ose::SIGNAL* sig = ose::alloc(size, number);
    std::memset(reinterpret_cast<uint8_t*>(sig) + 4, 0, size - 4);
    ose::put32(sig, 4, 1);
    if (size >= 12) ose::put32(sig, 8, at8);
    ose::send(&sig, process.pid);
    settle();
  }
  FakeShcRealmMaster master;
  FakeShcDatabase database;
};

// The realm master that appears gets every enabled group of every enabled
// service, in index order: the health checker's copies, a millisecond
// apart.
TEST_F(CorralHealthLink, TheRealmMasterFoundGetsTheEnabledGroupsReplayed) {
  start([&](CorralProcess& process) {
    ready(process, 27);
    ASSERT_EQ(service({"v1", 1}), 0u);
    ASSERT_EQ(service({"v2", 2, kAppL4Fulcrum, kVip, 81}), 0u);
    ASSERT_EQ(service({"v3", 3, kAppL4Fulcrum, kVip, 82}), 0u);
    ASSERT_EQ(setAdmin("v2", 2, false), 0u);
    settle();
    EXPECT_EQ(process.corral->shcMasterPid, 0u);
    startMaster(process);
    ASSERT_TRUE(await([&] { return master.received.size() == 4; })) << master.received.size();
    settle();
    ASSERT_EQ(master.received.size(), 4u) << "v2 is disabled";
    const std::vector<ose::SIGSELECT> numbers = {SgAdd::kNumber, RsAdd::kNumber, SgAdd::kNumber, RsAdd::kNumber};
    for (size_t i = 0; i < 4; ++i) {
      const ShcReceived& r = master.received[i];
      ASSERT_EQ(r.number, numbers[i]) << i;
      const uint32_t vsIndex = i < 2 ? 1 : 3;
      if (r.number == SgAdd::kNumber) {
        EXPECT_EQ(r.bytes.size(), SgAdd::size(25));
        EXPECT_EQ(r.u32(SgAdd::kVsId), 0u);
        EXPECT_EQ(r.u32(SgAdd::kTargetTable), vsIndex);
        EXPECT_EQ(r.u32(SgAdd::kSgId), 1u);
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(&r.bytes[SgAdd::kHealthName])), "none");
        EXPECT_EQ(r.u32(SgAdd::kCount), 25u);
        EXPECT_EQ(r.u32(SgAdd::kDefaultVrouter), kDefault);
        EXPECT_EQ(r.u8(SgAdd::kLast), 0) << "no last flag for the health checker";
        EXPECT_EQ(r.u32(SgAdd::kRecords + hal_real_service_s::kTargetTable), vsIndex);
      } else {
        EXPECT_EQ(r.bytes.size(), RsAdd::size(2));
        EXPECT_EQ(r.u32(RsAdd::kVsId), 0u);
        EXPECT_EQ(r.u32(RsAdd::kSgId), 1u);
        EXPECT_EQ(r.u32(RsAdd::kCount), 2u);
        EXPECT_EQ(r.u32(RsAdd::kDefaultVrouter), kDefault);
        EXPECT_EQ(r.u8(RsAdd::kLast), 0);
      }
      if (i > 0) {
        EXPECT_EQ(r.ms - master.received[i - 1].ms, 1u) << i;
      }
    }
    // A master that comes back is given everything again.
    master.kill();
    ASSERT_TRUE(await([&] { return process.corral->shcMasterPid == 0; }));
    master.received.clear();
    startMaster(process);
    ASSERT_TRUE(await([&] { return master.received.size() == 4; }));
  });
}

// With the realm master known, a group's push goes to it after the agent,
// and the group's delete follows the agent's.
TEST_F(CorralHealthLink, APushAndADeleteReachTheRealmMaster) {
  start([&](CorralProcess& process) {
    ready(process, 3);
    startMaster(process);
    ASSERT_EQ(service({"v1", 1}), 0u);
    ASSERT_TRUE(await([&] { return master.count(SgAdd::kNumber) == 1; }));
    EXPECT_TRUE(hasLine("Service Group sg, VS v1 Enable to SHC"));
    EXPECT_EQ(master.of(SgAdd::kNumber)[0]->u32(SgAdd::kCount), 3u);
    EXPECT_EQ(agent.count(SgAdd::kNumber), 1);
    ASSERT_EQ(setAdmin("v1", 1, false), 0u);
    ASSERT_TRUE(await([&] { return master.count(SgDelete::kNumber) == 1; }));
    const ShcReceived& del = *master.of(SgDelete::kNumber)[0];
    EXPECT_EQ(del.bytes.size(), SgDelete::kSize);
    EXPECT_EQ(del.u32(SgDelete::kSgId), 1u);
    EXPECT_EQ(del.u8(hal::HalCorralHeader::kSubscriber), kTestVSwitch);
    EXPECT_TRUE(hasLine("Deleting Service Group sg from SHC"));
    EXPECT_EQ(agent.count(SgDelete::kNumber), 1);
  });
}

// The three queries as the database gets them, and what the Corral reads
// of its answers.
TEST_F(CorralHealthLink, TheQueriesAndTheirAnswers) {
  start([&](CorralProcess& process) {
    ready(process, 3);
    ASSERT_EQ(service({"v1", 1}), 0u);
    bool sent = true;
    process.act([&] { sent = process.corral->sendShcDatabaseRSQuery(realService(process, 1)); });
    EXPECT_FALSE(sent) << "no database yet";
    startDatabase(process);
    recordAnswers(process);
    database.groups[1] = {ShcServer{1, 1, true}, ShcServer{2, 1, false}, ShcServer{3, 2, true}};
    Corral& c = *process.corral;
    struct Case {
      const char* what;
      uint32_t kind;
      uint16_t index;
      std::function<bool()> send;
      ose::SIGSELECT number;
      size_t size;
    };
    const std::vector<Case> cases = {
        {"service", kWtdVsShcState, 1, [&] { return c.sendShcDatabaseVSQuery(vs(process, 1), 1); }, 0xc1c, 280},
        {"group", kWtdSgShcState, 1, [&] { return c.sendShcDatabaseSGQuery(group(process, "sg"), 0); }, 0xc1e, 38},
        {"policy", kWtdQpShcState, 4, [&] { return c.sendShcDatabaseSGQuery(group(process, "sg"), 4); }, 0xc1e, 38},
        {"real service", kWtdRsShcState, 3, [&] { return c.sendShcDatabaseRSQuery(realService(process, 3)); }, 0xc20,
         20},
    };
    for (const Case& k : cases) {
      database.received.clear();
      answers.clear();
      ose::SIGNAL* get = process.holdGet();
      process.act([&] {
        ASSERT_EQ(c.addToWtdQueue(get, k.kind, k.index), cairn::CAIRN_SUCCESS);
        sent = k.send();
      });
      EXPECT_TRUE(sent) << k.what;
      ASSERT_TRUE(await([&] { return answers.size() == 1; })) << k.what;
      ASSERT_EQ(database.received.size(), 1u) << k.what;
      const ShcReceived& q = database.received[0];
      EXPECT_EQ(q.number, k.number) << k.what;
      EXPECT_EQ(q.bytes.size(), k.size) << k.what;
      EXPECT_EQ(q.u16(4), 1) << k.what;
      EXPECT_TRUE(c.shcDbWtdQueue.empty()) << k.what << ": the entry left";
    }
  });
}

TEST_F(CorralHealthLink, WhatTheAnswersSay) {
  start([&](CorralProcess& process) {
    ready(process, 3);
    ASSERT_EQ(service({"v1", 1}), 0u);
    startDatabase(process);
    recordAnswers(process);
    database.groups[1] = {ShcServer{1, 1, true}, ShcServer{2, 1, false}, ShcServer{3, 2, true}};
    Corral& c = *process.corral;
    const auto ask = [&](uint32_t kind, uint16_t index, const std::function<bool()>& send) {
      answers.clear();
      database.received.clear();
      ose::SIGNAL* get = process.holdGet();
      process.act([&] {
        c.addToWtdQueue(get, kind, index);
        send();
      });
      EXPECT_TRUE(await([&] { return answers.size() == 1; }));
    };
    ask(kWtdVsShcState, 1, [&] { return c.sendShcDatabaseVSQuery(vs(process, 1), 1); });
    ASSERT_EQ(answers.size(), 1u);
    EXPECT_EQ(database.received[0].u32(8), 1u);
    EXPECT_EQ(database.received[0].u16(12), 1) << "the service's group";
    EXPECT_EQ(database.received[0].u16(14), 0);
    EXPECT_EQ(database.received[0].u8(268), 1) << "summary";
    EXPECT_EQ(answers[0].servers, 2u) << "rs3 is out of service";
    EXPECT_EQ(answers[0].active, 1u);

    ask(kWtdSgShcState, 1, [&] { return c.sendShcDatabaseSGQuery(group(process, "sg"), 0); });
    ASSERT_EQ(answers.size(), 1u);
    EXPECT_EQ(database.received[0].u32(8), 1u);
    EXPECT_EQ(database.received[0].u32(12), 0u);
    EXPECT_EQ(database.received[0].u8(16), 1) << "a group's own query";
    EXPECT_EQ(answers[0].servers, 3u);
    EXPECT_EQ(answers[0].activeRs, (std::vector<uint16_t>{1, 3}));

    ask(kWtdQpShcState, 4, [&] { return c.sendShcDatabaseSGQuery(group(process, "sg"), 4); });
    EXPECT_EQ(database.received[0].u32(12), 4u);
    EXPECT_EQ(database.received[0].u8(16), 0) << "a request policy's";

    ask(kWtdRsShcState, 3, [&] { return c.sendShcDatabaseRSQuery(realService(process, 3)); });
    ASSERT_EQ(answers.size(), 1u);
    EXPECT_EQ(database.received[0].u32(8), 3u);
    EXPECT_EQ(answers[0].up, 1u);
    EXPECT_EQ(answers[0].outOfService, 1u);
  });
}

// A group answer that counts more active servers than it has slots is read
// only as far as it holds them.
TEST_F(CorralHealthLink, AGroupAnswerCountingPastItsEndIsCutToIt) {
  start([&](CorralProcess& process) {
    ready(process, 3);
    startDatabase(process);
    recordAnswers(process);
    database.groups[1] = {ShcServer{1}, ShcServer{2}, ShcServer{3}};
    database.claimedActive = 1000;
    ose::SIGNAL* get = process.holdGet();
    process.act([&] {
      process.corral->addToWtdQueue(get, kWtdSgShcState, 1);
      process.corral->sendShcDatabaseSGQuery(group(process, "sg"), 0);
    });
    ASSERT_TRUE(await([&] { return answers.size() == 1; }));
    // 38 bytes: slots from 28 to the end, five of them.
    EXPECT_EQ(answers[0].active, 5u);
    EXPECT_EQ(answers[0].activeRs, (std::vector<uint16_t>{1, 2, 3, 0, 0}));
    EXPECT_TRUE(hasLine("SHC SG answer counts 1000 active, holds 5: cut"));
  });
}

// The database's end answers its waiting gets 37; the gets of other
// peers stay.
TEST_F(CorralHealthLink, TheDatabasesEndPurgesItsWaitingGets) {
  start([&](CorralProcess& process) {
    ready(process, 3);
    startDatabase(process);
    database.silent = true;
    ose::SIGNAL* health = process.holdGet();
    ose::SIGNAL* counters = process.holdGet();
    process.act([&] {
      process.corral->addToWtdQueue(health, kWtdRsShcState, 1);
      process.corral->addToWtdQueue(counters, kWtdRsCounters, 1);
      process.corral->sendShcDatabaseRSQuery(realService(process, 1));
    });
    settle();
    EXPECT_EQ(process.corral->shcDbWtdQueue.size(), 1u);
    database.kill();
    ASSERT_TRUE(await([&] { return process.corral->shcDbWtdQueue.empty(); }));
    EXPECT_EQ(process.corral->shcDatabasePid, 0u);
    ose::SIGNAL* answer = ose::receive_w_tmo(0, ose::test::Sel{cairn::CAIRN_RESPONSE});
    ASSERT_NE(answer, nullptr);
    EXPECT_EQ(ose::get32(answer, cairn::kResult), 37u);
    ose::free_buf(&answer);
    EXPECT_EQ(ose::receive_w_tmo(0, ose::test::Sel{cairn::CAIRN_RESPONSE}), nullptr);
    EXPECT_EQ(process.corral->rsWtdQueue.size(), 1u);
  });
}

// Hunt and attach signals of the link that the Corral did not hand out,
// and answers from another process than the database, change nothing.
TEST_F(CorralHealthLink, LinkSignalsAndAnswersFromStrangersAreFreed) {
  start([&](CorralProcess& process) {
    ready(process, 3);
    startMaster(process);
    startDatabase(process);
    recordAnswers(process);
    const ose::PROCESS masterPid = master.pid(), databasePid = database.pid();
    for (ose::SIGSELECT number : {0x2701u, 0x2702u, 0x2709u, 0x270au}) {
      sendFromStranger(process, number);
      char line[64];
      std::snprintf(line, sizeof line, "SHC link signal 0x%x from 0x%x not ours, freed", unsigned(number),
                    unsigned(ose::current_process()));
      EXPECT_TRUE(hasLine(line)) << line;
    }
    EXPECT_EQ(process.corral->shcMasterPid, masterPid);
    EXPECT_EQ(process.corral->shcDatabasePid, databasePid);
    EXPECT_EQ(master.count(SgAdd::kNumber), 0) << "no replay";

    ose::SIGNAL* get = process.holdGet();
    process.act([&] { process.corral->addToWtdQueue(get, kWtdRsShcState, 1); });
    sendFromStranger(process, 0xc21, 1, 20);
    char line[64];
    std::snprintf(line, sizeof line, "SHC answer 0xc21 from 0x%x ignored", unsigned(ose::current_process()));
    EXPECT_TRUE(hasLine(line));
    EXPECT_TRUE(answers.empty());
    EXPECT_EQ(process.corral->shcDbWtdQueue.size(), 1u);
  });
}

}  // namespace
}  // namespace strata::test
