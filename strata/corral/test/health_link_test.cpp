// The link to the vSwitch's health checker, with the stand-ins of its realm
// master and results database: the realm master found and given the
// enabled groups, the group adds and deletes, the status queries and their
// answers, the database's end, and link signals nobody asked for.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <functional>
#include <list>
#include <optional>
#include <string>
#include <vector>

#include "fulcrum/testing/fake_shc.h"
#include "l4_fixture.h"
#include "strata/corral/corral_shc.h"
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

using Profile = fulcrum::ServerHealthCheckTypeBaseTable;
constexpr uint32_t kTcp = 4, kHttp = 5, kFtp = 6, kList = 7;

class CorralHealthLink : public CorralL4Services {
 protected:
  CorralHealthLink() {
    startPeers = [this] {
      agent.start();
      broker.declare("ServerHealthCheckType", 1, true, 1);
    };
  }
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
  // A profile row through the broker, as the health checker's owner would
  // store it: the answer.
  uint32_t profile(ose::SIGSELECT op, uint32_t index, const char* name, uint32_t type = 0,
                   const std::vector<std::string>& members = {}) {
    return ask(op, "ServerHealthCheckType", kTestVSwitch, [&](cairn_SignalBuffer& b) {
      key(b, Profile::name_fx, index, name);
      if (op == cairn::CAIRN_CREATE) word(b, Profile::type_fx, type);
      if (!members.empty()) names(b, Profile::profileList_fx, members);
    });
  }
  // The same, handed to the observer in the Corral's process: its result.
  cairn::cairn_err direct(CorralProcess& process, ose::SIGSELECT op, uint32_t index, const char* name,
                          uint32_t type = 0, const std::vector<std::string>& members = {}) {
    cairn::cairn_err rc = cairn::CAIRN_SUCCESS;
    process.act([&] {
      auto& t = static_cast<corralServerHealthCheckConfigTable&>(*process.corral->shcConfigTable);
      for (unsigned fx = 0; fx < Profile::kFieldCount; ++fx) t.clearPresent(fx);
      t.set_name(cairn::cairn_NamedIndex_t(index, name));
      t.set_type(type);
      std::list<cairn::cairn_NamedIndex_t> list;
      for (const std::string& m : members) list.emplace_back(0, m.c_str());
      if (!members.empty()) t.set_profileList(list);
      rc = op == cairn::CAIRN_CREATE ? t.create_imp() : op == cairn::CAIRN_MODIFY ? t.modify_imp() : t.remove_imp();
    });
    return rc;
  }
  uint32_t healthName(const char* name) {
    return ask(cairn::CAIRN_MODIFY, "SG_Table", kTestVSwitch, [&](cairn_SignalBuffer& b) {
      key(b, SG::name_fx, 1, "sg");
      key(b, SG::healthName_fx, 1, name);
    });
  }
  static const SHCProfile* held(CorralProcess& process, const char* name) {
    return process.corral->findSHCProfile(name);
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
    // Transparent-device services, which may share their group.
    ASSERT_EQ(service({"v1", 1, kAppTdlb}), 0u);
    ASSERT_EQ(service({"v2", 2, kAppTdlb, kVip, 81}), 0u);
    ASSERT_EQ(service({"v3", 3, kAppTdlb, kVip, 82}), 0u);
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

// ---------------------------------------------------------------------------
// Profiles

// A group naming a LIST is usable only while every member is a profile:
// the service goes to the data path when the last member comes, and out
// when a member goes.
TEST_F(CorralHealthLink, AListIsValidWhileEveryMemberIsAProfile) {
  start([&](CorralProcess& process) {
    ready(process, 2);
    ASSERT_EQ(healthName("lst"), 0u);
    ASSERT_EQ(service({"v1", 1}), 0u);
    EXPECT_EQ(agent.count(hal::HalCorralVirtualServiceAddSig::kNumber), 0) << "lst unknown";
    ASSERT_EQ(profile(cairn::CAIRN_CREATE, 1, "http", kHttp), 0u);
    ASSERT_EQ(profile(cairn::CAIRN_CREATE, 2, "lst", kList, {"http", "ftp"}), 0u);
    settle();
    EXPECT_TRUE(hasLine("SHC list member ftp not defined in profile lst"));
    EXPECT_EQ(agent.count(hal::HalCorralVirtualServiceAddSig::kNumber), 0);
    ASSERT_EQ(profile(cairn::CAIRN_CREATE, 3, "ftp", kFtp), 0u);
    ASSERT_TRUE(await([&] { return vs(process, 1)->flags & kEntityActive; })) << "the LIST's group re-checked";
    const hal::test::FakeRequest& add = *agent.last(SgAdd::kNumber);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(&add.bytes[SgAdd::kHealthName])), "lst");
    EXPECT_TRUE(hasLine("Found SG sg using SHC lst"));

    const int deletes = agent.count(hal::HalCorralServiceGroupDeleteSig::kNumber);
    ASSERT_EQ(profile(cairn::CAIRN_DELETE, 1, "http"), 0u);
    ASSERT_TRUE(await([&] { return !(vs(process, 1)->flags & kEntityActive); }));
    EXPECT_TRUE(hasLine("Marking sg sg for disable"));
    EXPECT_TRUE(hasLine("changing VS 1 due to new SHC profile"));
    EXPECT_EQ(agent.count(hal::HalCorralServiceGroupDeleteSig::kNumber), deletes + 1);
  });
}

// The validity of a name, one case per rule.
TEST_F(CorralHealthLink, WhichNamesAreValid) {
  start([&](CorralProcess& process) {
    ASSERT_EQ(direct(process, cairn::CAIRN_CREATE, 1, "tcp", kTcp), cairn::CAIRN_SUCCESS);
    ASSERT_EQ(direct(process, cairn::CAIRN_CREATE, 2, "good", kList, {"tcp"}), cairn::CAIRN_SUCCESS);
    ASSERT_EQ(direct(process, cairn::CAIRN_CREATE, 3, "bad", kList, {"tcp", "nothing"}), cairn::CAIRN_SUCCESS);
    // A LIST naming itself names a profile that exists; its check ends.
    ASSERT_EQ(direct(process, cairn::CAIRN_CREATE, 4, "self", kList, {"self"}), cairn::CAIRN_SUCCESS);
    const std::vector<std::pair<const char*, bool>> cases = {{"", true},     {"tcp", true},      {"good", true},
                                                             {"bad", false}, {"unknown", false}, {"self", true}};
    for (const auto& c : cases) {
      bool got = !c.second;
      process.act([&] { got = process.corral->shcProfileIsValid(c.first); });
      EXPECT_EQ(got, c.second) << c.first;
    }
    bool none = true;
    process.act([&] { none = process.corral->shcProfileIsValid(nullptr); });
    EXPECT_FALSE(none);
  });
}

// What the observer answers: 35 without a name, 38 for a second create of
// a name (the first kept), 37 for a profile it does not hold.
TEST_F(CorralHealthLink, TheObserversAnswers) {
  start([&](CorralProcess& process) {
    EXPECT_EQ(direct(process, cairn::CAIRN_CREATE, 1, nullptr, kTcp), cairn::CAIRN_INVALID_FIELD);
    EXPECT_EQ(direct(process, cairn::CAIRN_CREATE, 1, "", kTcp), cairn::CAIRN_INVALID_FIELD);
    EXPECT_TRUE(process.corral->shcProfileMap.empty());
    ASSERT_EQ(direct(process, cairn::CAIRN_CREATE, 1, "a", kTcp), cairn::CAIRN_SUCCESS);
    EXPECT_EQ(direct(process, cairn::CAIRN_CREATE, 2, "a", kHttp), cairn::CAIRN_DUPLICATE_ENTRY);
    EXPECT_EQ(failuresOf(corral_evt_se_config_failed),
              (std::vector<std::string>{"Duplicate SHC Profile create attempt"}));
    ASSERT_EQ(process.corral->shcProfileMap.size(), 1u);
    EXPECT_EQ(held(process, "a")->index, 1);
    EXPECT_EQ(held(process, "a")->type, kTcp);
    EXPECT_EQ(direct(process, cairn::CAIRN_DELETE, 9, "zz"), cairn::CAIRN_NO_ENTRY);
    EXPECT_EQ(direct(process, cairn::CAIRN_MODIFY, 9, "zz"), cairn::CAIRN_NO_ENTRY);
    EXPECT_EQ(countLines("Could not find SHC profile"), 2);
    ASSERT_EQ(direct(process, cairn::CAIRN_DELETE, 1, "a"), cairn::CAIRN_SUCCESS);
    EXPECT_TRUE(process.corral->shcProfileMap.empty());
  });
}

// A member name of 65 characters is left out without an event; one of 64
// and the others are kept, also when a modify replaces the members.
TEST_F(CorralHealthLink, MemberNamesOfSixtyFiveCharactersAreLeftOut) {
  start([&](CorralProcess& process) {
    const std::string n64(64, 'm'), n65(65, 'n');
    ASSERT_EQ(direct(process, cairn::CAIRN_CREATE, 1, "lst", kList, {"a", n65, n64}), cairn::CAIRN_SUCCESS);
    EXPECT_EQ(held(process, "lst")->members, (std::vector<std::string>{"a", n64}));
    ASSERT_EQ(direct(process, cairn::CAIRN_MODIFY, 1, "lst", 0, {n65, "b"}), cairn::CAIRN_SUCCESS);
    EXPECT_EQ(held(process, "lst")->members, (std::vector<std::string>{"b"}));
    EXPECT_TRUE(hasLine("updating SHC profile lst with list entries"));
    EXPECT_TRUE(failuresOf(corral_evt_se_config_failed).empty());
  });
}

// A service waiting for acknowledgements when its profile changes is parked
// once, without a request, and configured when they are in.
TEST_F(CorralHealthLink, AServiceWaitingForAcknowledgementsIsParkedOnce) {
  start([&](CorralProcess& process) {
    ready(process, 2);
    ASSERT_EQ(healthName("lst"), 0u);
    ASSERT_EQ(service({"v1", 1}), 0u);
    process.act([&] { vs(process, 1)->flags |= kEntityWaitHal; });
    ASSERT_EQ(profile(cairn::CAIRN_CREATE, 1, "lst", kTcp), 0u);
    settle();
    const uint32_t key = corral_queue_key(kKindVirtualService, 1);
    ASSERT_EQ(process.corral->entityPendingQueue.count(key), 1u);
    EXPECT_EQ(process.corral->entityPendingQueue[key]->request, nullptr);
    EXPECT_EQ(vs(process, 1)->flags & kEntityDisabledForChange, kEntityDisabledForChange);
    EXPECT_EQ(countLines("configuring VS v1 after ACKs received"), 1);
    ASSERT_EQ(profile(cairn::CAIRN_MODIFY, 1, "lst"), 0u);
    settle();
    EXPECT_EQ(countLines("configuring VS v1 after ACKs received"), 1) << "parked once";
    EXPECT_EQ(process.corral->entityPendingQueue.size(), 1u);
    process.act([&] {
      vs(process, 1)->flags &= ~kEntityWaitHal;
      process.corral->checkEntityPendingQueue();
    });
    ASSERT_TRUE(await([&] { return vs(process, 1)->flags & kEntityActive; }));
    EXPECT_TRUE(process.corral->entityPendingQueue.empty());
  });
}

}  // namespace
}  // namespace strata::test
