// The status tables through the broker: the counters of services and real
// services from the fake HAL agent, the operational state of services, real
// services and groups (with the fake results database), the summary, and
// the walks that are refused.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "fulcrum/testing/fake_shc.h"
#include "l4_fixture.h"
#include "ose/bytes.h"
#include "strata/corral/corral_policies.h"
#include "strata/corral/corral_status_tables.h"

namespace strata::test {
namespace {

using fulcrum::test::FakeShcDatabase;
using VsQuery = hal::HalCorralVirtualServiceQuerySig;
using RsQuery = hal::HalCorralRealServiceQuerySig;
using Dyn = CORRAL_dynBaseTable;
using Oper = CORRAL_operBaseTable;
using Summary = VS_SummaryBaseTable;
using RsOper = RS_operBaseTable;
using SgDyn = SG_dynTableBaseTable;
using Fields = std::map<uint32_t, std::vector<uint8_t>>;

fulcrum::test::ShcServer up(uint16_t rs) { return {rs, 1, true}; }
fulcrum::test::ShcServer down(uint16_t rs) { return {rs, 1, false}; }

// What the fake agent counts for one object.
struct Counts {
  // The tests fill this by position, so the order of the members matters. {1, 2, 30, 40, 5, 1}
  // means 1 packet out, 2 in, 30 bytes out, 40 in, 5 sessions opened and 1 closed.
  uint64_t packetsOut = 0, packetsIn = 0, bytesOut = 0, bytesIn = 0;
  uint32_t opened = 0, closed = 0;
};

// Fixture for the status tables. The fake agent's handlers keep references to the count maps held
// here, so a test can change the counts after countInAgent() and the next query sees the new
// numbers.
class CorralStatus : public CorralL4Services {
 protected:
  CorralStatus() {
    startPeers = [this] {
      agent.start();
      for (const char* table : {"CORRAL_dyn", "CORRAL_oper", "VS_Summary", "CORRAL_SSL_Key", "RS_dyn", "RS_oper",
                                "RS_SSL_Key", "SG_dynTable"})
        broker.declare(table, 1, false, 1);
    };
  }
  // The agent answers the counters queries from `vsCounts` and `rsCounts`.
  void countInAgent() {
    // One factory serves both queries, which differ in their map and in the offsets of the id and
    // the counters. The map is taken by reference and the offsets by value, because the returned
    // handler outlives this call.
    const auto answer = [](std::map<uint32_t, Counts>& counts, size_t id, size_t packetsOut, size_t opened,
                           size_t closed) {
      return [&counts, id, packetsOut, opened, closed](ose::SIGNAL** sig, ose::PROCESS) {
        // An id that no test has filled gets a zeroed entry here, so the agent answers with zeros
        // for it and does not fail.
        const Counts& c = counts[ose::get32(*sig, id)];
        ose::put64(*sig, packetsOut, c.packetsOut);
        // Only the offset of the first counter is passed in. The four 64-bit counters lie 8 bytes
        // apart: packets out, packets in, bytes out, bytes in.
        ose::put64(*sig, packetsOut + 8, c.packetsIn);
        ose::put64(*sig, packetsOut + 16, c.bytesOut);
        ose::put64(*sig, packetsOut + 24, c.bytesIn);
        ose::put32(*sig, opened, c.opened);
        ose::put32(*sig, closed, c.closed);
        return hal::test::Outcome{};
      };
    };
    agent.handlers[VsQuery::kNumber].handle =
        answer(vsCounts, VsQuery::kVsId, VsQuery::kPacketsOut, VsQuery::kOpened, VsQuery::kClosed);
    agent.handlers[RsQuery::kNumber].handle =
        answer(rsCounts, RsQuery::kRsId, RsQuery::kPacketsOut, RsQuery::kOpened, RsQuery::kClosed);
  }
  // Sends the request and returns without waiting, which lets a test act while the request is
  // parked. The caller must hold on to the returned front end until it has looked at the answer.
  std::unique_ptr<FrontEnd> send(ose::SIGSELECT op, const char* table, std::function<void(cairn_SignalBuffer&)> fill) {
    return std::make_unique<FrontEnd>(broker.pid(), cairn::test::Request{op, tableId(table), kTestVSwitch << 8, 0,
                                                                         cairn::CAIRN_SIG_VERSION, 1, std::move(fill)});
  }
  // A get of `table` for the object `index` `name`: its result and fields.
  std::pair<uint32_t, Fields> get(const char* table, uint32_t index, const char* name,
                                  ose::SIGSELECT op = cairn::CAIRN_GET) {
    // A null name leaves the request without a key, which is how VS_Summary is asked.
    auto front = send(op, table, [=](cairn_SignalBuffer& b) {
      if (name) key(b, 0, index, name);
    });
    EXPECT_TRUE(await([&] { return front->answered(); }, 15000));
    // Without an answer the result is ~0u, which matches none of the codes the tests expect, and
    // results[0] is not read from an empty list.
    if (!front->answered()) return {~0u, {}};
    // An answer may carry no fields, as a refusal can, and then the caller gets an empty map and
    // its result code.
    return {front->results[0], front->fields.empty() ? Fields{} : front->fields[0]};
  }
  // Fields are keyed by 256 plus their index. A missing field, or one that is not exactly 8 bytes,
  // gives all ones, so an expected 0 also proves that the field was sent.
  static uint64_t u64(const Fields& f, unsigned fx) {
    return f.count(256 + fx) && f.at(256 + fx).size() == 8 ? ose::get64(f.at(256 + fx).data(), 0) : ~0ull;
  }
  // Like u64, but it reads the first four bytes of a field that may be longer. A missing field
  // gives ~0u and so cannot pass for a zero counter.
  static uint32_t u32(const Fields& f, unsigned fx) {
    return f.count(256 + fx) && f.at(256 + fx).size() >= 4 ? ose::get32(f.at(256 + fx).data(), 0) : ~0u;
  }
  static bool has(const Fields& f, unsigned fx) { return f.count(256 + fx) != 0; }
  // The text ends at the first zero byte, so padding after it does not affect a comparison. A
  // missing field reads "(absent)", which keeps it apart from an empty text.
  static std::string text(const Fields& f, unsigned fx) {
    if (!f.count(256 + fx)) return "(absent)";
    const std::vector<uint8_t>& v = f.at(256 + fx);
    return std::string(v.begin(), std::find(v.begin(), v.end(), 0));
  }
  // Whether the list field holds the text `name` (as a whole element).
  static bool lists(const Fields& f, unsigned fx, const std::string& name) {
    if (!f.count(256 + fx)) return false;
    const std::vector<uint8_t>& v = f.at(256 + fx);
    std::string bytes(v.begin(), v.end());
    // A hit counts when no letter or digit stands before it and the field ends or a zero byte
    // follows. Searching "f1" in "f1_FTPD" finds position 0, but the next byte is '_', so it is no
    // match and the search goes on from position 1.
    for (size_t at = bytes.find(name); at != std::string::npos; at = bytes.find(name, at + 1))
      if ((at == 0 || !std::isalnum(uint8_t(bytes[at - 1]))) &&
          (at + name.size() == bytes.size() || bytes[at + name.size()] == 0))
        return true;
    return false;
  }
  // The id of the calling process in hex without a prefix, as the log line about an ignored reply
  // prints its sender.
  static std::string hexPid() {
    char text[16];
    std::snprintf(text, sizeof text, "%x", unsigned(ose::current_process()));
    return text;
  }
  void startDatabase(CorralProcess& process) {
    // Starting the database is not enough: until the corral has its pid, a get would be answered
    // as if there were no database. A failed ASSERT here leaves this helper but not the test that
    // called it.
    database.start(kTestVSwitch);
    ASSERT_TRUE(await([&] { return process.corral->shcDatabasePid == database.pid(); }));
  }

  // Keyed by the id in the query. The data service of an FTP service has an entry of its own, at
  // the control service's id plus 512.
  std::map<uint32_t, Counts> vsCounts, rsCounts;
  FakeShcDatabase database;
};

// The counters of a service: all of them, a TDLB's without what it sent,
// the low word of a packet count, the key alone without the agent's
// answer, and no such service.
TEST_F(CorralStatus, TheCountersOfAService) {
  start([&](CorralProcess& process) {
    ready(process);
    countInAgent();
    ASSERT_EQ(service({"web", 5}), 0u);
    // The packet count needs more than 32 bits: 0x100000007 goes out as 7 in the 32-bit field.
    // Sessions opened less sessions closed, 10 - 4, gives the 6 current ones expected below.
    vsCounts[5] = {0x1'0000'0007ull, 3, 100, 200, 10, 4};
    auto [rc, f] = get("CORRAL_dyn", 5, "web");
    ASSERT_EQ(rc, 0u);
    EXPECT_EQ(u64(f, Dyn::bytesSent_fx), 100u);
    EXPECT_EQ(u64(f, Dyn::bytesReceived_fx), 200u);
    EXPECT_EQ(u32(f, Dyn::packetsSent_fx), 7u) << "the low 32 bits";
    EXPECT_EQ(u32(f, Dyn::packetsReceived_fx), 3u);
    EXPECT_EQ(u32(f, Dyn::openSessions_fx), 10u);
    EXPECT_EQ(u32(f, Dyn::closedSessions_fx), 4u);
    EXPECT_EQ(u32(f, Dyn::currentSessions_fx), 6u);
    // Once answered, the get must be off the queue, because a get left there would make the next
    // one for this service be refused.
    EXPECT_TRUE(process.corral->vsWtdQueue.empty());

    // As a TDLB: only what it received and the sessions.
    process.act([&] { vs(process, 5)->appServiceType = kAppTdlb; });
    std::tie(rc, f) = get("CORRAL_dyn", 5, "web");
    ASSERT_EQ(rc, 0u);
    // The sent counters are left out and not sent as zero, which is why presence is checked here
    // and not a value.
    EXPECT_FALSE(has(f, Dyn::bytesSent_fx));
    EXPECT_FALSE(has(f, Dyn::packetsSent_fx));
    EXPECT_EQ(u64(f, Dyn::bytesReceived_fx), 200u);
    EXPECT_EQ(u32(f, Dyn::currentSessions_fx), 6u);

    // A failed answer: the key alone.
    agent.handlers[VsQuery::kNumber].handle = [](ose::SIGNAL**, ose::PROCESS) { return hal::test::Outcome::failed(); };
    std::tie(rc, f) = get("CORRAL_dyn", 5, "web");
    // The failed query costs the get its counters only; the request itself still succeeds.
    EXPECT_EQ(rc, 0u);
    EXPECT_TRUE(has(f, Dyn::name_fx));
    // The service is still a TDLB from the step before, which lacks the sent counters in any case.
    // The received bytes were there a moment ago, so their absence does show the failed answer.
    EXPECT_FALSE(has(f, Dyn::bytesReceived_fx));
    EXPECT_EQ(get("CORRAL_dyn", 9, "none").first, 37u);

    // Counters from a process that is not the agent, while a get waits: freed
    // with a line, and the get still answered by the agent.
    agent.plan(VsQuery::kNumber, hal::test::Answer::late, 300);
    // Succeeds without writing a counter, so the agent's answer carries 0 received bytes and can
    // be told from the 999 sent below.
    agent.handlers[VsQuery::kNumber].handle = [](ose::SIGNAL**, ose::PROCESS) { return hal::test::Outcome{}; };
    auto waiting = send(cairn::CAIRN_GET, "CORRAL_dyn", [](cairn_SignalBuffer& b) { key(b, 0, 5, "web"); });
    // The false reply has to arrive while the get is parked, or there would be no waiting request
    // it could complete by mistake.
    ASSERT_TRUE(await([&] { return !process.corral->vsWtdQueue.empty(); }));
    // A reply carries the number of its query plus one.
    ose::SIGNAL* forged = ose::alloc(VsQuery::kSize, VsQuery::kNumber + 1);
    // The first four bytes hold the signal number that alloc has set, so the clearing starts after
    // them.
    std::memset(reinterpret_cast<uint8_t*>(forged) + 4, 0, VsQuery::kSize - 4);
    // With the id of the waiting service, the reply fits the parked get in everything but its
    // sender.
    ose::put32(forged, VsQuery::kVsId, 5);
    ose::put64(forged, VsQuery::kBytesIn, 999);
    ose::send(&forged, process.pid);
    ASSERT_TRUE(await([&] { return waiting->answered(); }));
    EXPECT_TRUE(hasLine("HAL reply 0x11a7 from 0x" + hexPid() + " ignored"));
    EXPECT_EQ(u64(waiting->fields[0], Dyn::bytesReceived_fx), 0u) << "the agent's answer, not the forged one";
  });
}

// An FTP control service's counters are the sums of its own and its data
// service's, after two questions; a second get while one waits is refused.
TEST_F(CorralStatus, AnFtpServiceCountsItsDataServiceToo) {
  start([&](CorralProcess& process) {
    ready(process);
    countInAgent();
    ServiceRow row{"f1", 7, kAppFtp, kVip, 21};
    // The data port range gives the control service a data service, which gets the id 7 + 512 =
    // 519.
    row.more = [](cairn_SignalBuffer& b) {
      b.putTag(256 + VS::ftpDataPortRange_fx);
      toSignal(std::string("40000-40009"), b);
    };
    ASSERT_EQ(service(row), 0u);
    vsCounts[7] = {1, 2, 30, 40, 5, 1};
    vsCounts[7 + 512] = {10, 20, 300, 400, 3, 5};
    auto [rc, f] = get("CORRAL_dyn", 7, "f1");
    ASSERT_EQ(rc, 0u);
    // The control service is asked about first and the data service second, so the last query the
    // agent saw is the one for 519.
    EXPECT_EQ(agent.count(VsQuery::kNumber), 2);
    EXPECT_EQ(agent.last(VsQuery::kNumber)->u32(VsQuery::kVsId), 519u);
    EXPECT_EQ(u64(f, Dyn::bytesSent_fx), 330u);
    EXPECT_EQ(u64(f, Dyn::bytesReceived_fx), 440u);
    EXPECT_EQ(u32(f, Dyn::packetsSent_fx), 11u);
    EXPECT_EQ(u32(f, Dyn::packetsReceived_fx), 22u);
    EXPECT_EQ(u32(f, Dyn::openSessions_fx), 8u);
    EXPECT_EQ(u32(f, Dyn::closedSessions_fx), 6u);
    // The subtraction is made on the sums, 8 - 6. Cutting the data service's -2 off at zero before
    // adding would give 4.
    EXPECT_EQ(u32(f, Dyn::currentSessions_fx), 2u) << "4 of the control, -2 of the data service";
    EXPECT_TRUE(process.corral->vsWtdQueue.empty());

    // The late answer keeps the first get parked long enough for the second one to meet it.
    agent.plan(VsQuery::kNumber, hal::test::Answer::late, 300);
    auto first = send(cairn::CAIRN_GET, "CORRAL_dyn", [](cairn_SignalBuffer& b) { key(b, 0, 7, "f1"); });
    ASSERT_TRUE(await([&] { return !process.corral->vsWtdQueue.empty(); }));
    // The refusal, 42, concerns the newcomer alone; the parked get still ends with result 0.
    EXPECT_EQ(get("CORRAL_dyn", 7, "f1").first, 42u);
    ASSERT_TRUE(await([&] { return first->answered(); }));
    EXPECT_EQ(first->results[0], 0u);
  });
}

// A real service's counters: more closed than opened is no session open;
// without the agent, zero traffic and no session counters.
TEST_F(CorralStatus, TheCountersOfARealService) {
  start([&](CorralProcess& process) {
    ready(process);
    countInAgent();
    ASSERT_EQ(service({"web", 5}), 0u);
    rsCounts[1] = {1, 2, 3, 4, 10, 12};
    auto [rc, f] = get("RS_dyn", 1, "rs1");
    ASSERT_EQ(rc, 0u);
    EXPECT_EQ(u32(f, RS_dynBaseTable::openSessions_fx), 10u);
    EXPECT_EQ(u32(f, RS_dynBaseTable::closedSessions_fx), 12u);
    // 10 - 12 in unsigned arithmetic would wrap to 4294967294, so the difference is held at zero.
    EXPECT_EQ(u32(f, RS_dynBaseTable::currentSessions_fx), 0u);
    EXPECT_EQ(u64(f, RS_dynBaseTable::bytesSent_fx), 3u);

    agent.kill();
    // The corral must have noticed that the agent is gone before the next get, which is to take
    // the path without an agent.
    ASSERT_TRUE(await([&] { return !process.corral->registeredWithHal(); }));
    std::tie(rc, f) = get("RS_dyn", 1, "rs1");
    ASSERT_EQ(rc, 0u);
    // Unlike a service whose query failed, a real service still reports its traffic fields, as
    // zeros. Only the session fields are missing.
    EXPECT_EQ(u64(f, RS_dynBaseTable::bytesSent_fx), 0u);
    EXPECT_EQ(u32(f, RS_dynBaseTable::packetsReceived_fx), 0u);
    EXPECT_FALSE(has(f, RS_dynBaseTable::openSessions_fx));
    EXPECT_FALSE(has(f, RS_dynBaseTable::currentSessions_fx));
    EXPECT_EQ(get("RS_dyn", 9, "none").first, 37u);
  });
}

// An FTP service is listed among a real service's and a group's users, its
// data service not.
TEST_F(CorralStatus, AnFtpDataServiceIsNotListed) {
  start([&](CorralProcess& process) {
    ready(process);
    ServiceRow row{"f1", 7, kAppFtp, kVip, 21};
    row.more = [](cairn_SignalBuffer& b) {
      b.putTag(256 + VS::ftpDataPortRange_fx);
      toSignal(std::string("40000-40009"), b);
    };
    ASSERT_EQ(service(row), 0u);
    // This shows that the data service exists, so its absence from the lists below comes from
    // filtering and not from a failed setup.
    ASSERT_NE(vs(process, 7 + 512), nullptr);
    const Fields rs = get("RS_oper", 1, "rs1").second;
    EXPECT_TRUE(lists(rs, RsOper::virtualService_fx, "f1"));
    EXPECT_FALSE(lists(rs, RsOper::virtualService_fx, "f1_FTPD"));
    const Fields sg = get("SG_dynTable", 1, "sg").second;
    EXPECT_TRUE(lists(sg, SgDyn::virtualService_fx, "f1"));
    EXPECT_FALSE(lists(sg, SgDyn::virtualService_fx, "f1_FTPD"));
  });
}

// A real service removed while its counters get waits: 37 when the answer
// comes.
TEST_F(CorralStatus, AnAnswerForARealServiceGoneMeanwhile) {
  start([&](CorralProcess& process) {
    ready(process);
    countInAgent();
    // A real service of its own, which this test puts in no group, so that it can be deleted while
    // its counters are being fetched.
    ASSERT_EQ(ask(cairn::CAIRN_CREATE, "Real_Svc_Table", kTestVSwitch,
                  [](cairn_SignalBuffer& b) {
                    key(b, RS::name_fx, 20, "solo");
                    key(b, RS::hostName_fx, 1, "web");
                    word(b, RS::port_fx, 2020);
                  }),
              0u);
    agent.plan(RsQuery::kNumber, hal::test::Answer::late, 500);
    auto waiting = send(cairn::CAIRN_GET, "RS_dyn", [](cairn_SignalBuffer& b) { key(b, 0, 20, "solo"); });
    // The delete must come after the get is parked. Deleted earlier, the real service would be
    // missing when the get arrives, which gives the same 37 for another reason.
    ASSERT_TRUE(await([&] { return !process.corral->rsWtdQueue.empty(); }));
    ASSERT_EQ(ask(cairn::CAIRN_DELETE, "Real_Svc_Table", kTestVSwitch,
                  [](cairn_SignalBuffer& b) { key(b, RS::name_fx, 20, "solo"); }),
              0u);
    ASSERT_TRUE(await([&] { return waiting->answered(); }));
    EXPECT_EQ(waiting->results[0], 37u);
    // The entry leaves the queue although its real service no longer exists.
    EXPECT_TRUE(process.corral->rsWtdQueue.empty());
  });
}

// The walks are refused: 36, and 37 with its trace on the group's table.
TEST_F(CorralStatus, AWalkIsRefused) {
  start([&](CorralProcess&) {
    // Only a group is set up, with no service, and every table gets the same key. The refusal
    // therefore does not depend on the key naming an existing row.
    provisionGroup("sg", 1, 1, 1);
    for (const char* table : {"CORRAL_dyn", "CORRAL_oper", "CORRAL_SSL_Key", "RS_dyn", "RS_oper", "RS_SSL_Key"})
      EXPECT_EQ(get(table, 1, "rs1", cairn::CAIRN_NEXT).first, 36u) << table;
    EXPECT_EQ(get("SG_dynTable", 1, "sg", cairn::CAIRN_NEXT).first, 37u);
    const std::vector<std::string> traces = failuresOf(corral_evt_trace_msg);
    EXPECT_NE(std::find(traces.begin(), traces.end(), "SG_dynTableTable::next_imp() was called (shouldn't happen)"),
              traces.end());
  });
}

// The operational state of a service, case by case.
struct OperCase {
  const char* name;
  // May be null, which leaves the service as it was provisioned.
  std::function<void(VirtServiceTableStruct&, Corral&)> alter;
  // The codes used in these tests: 0 not operational, 1 operational, 2 pending, 3 backup, 4 all
  // real services down, 5 disabled.
  uint32_t status;
  std::string message;
};

TEST_F(CorralStatus, TheOperationalStateOfAService) {
  start([&](CorralProcess& process) {
    ready(process);
    ASSERT_EQ(service({"web", 5}), 0u);
    // The two waiting cases show that status and message are chosen separately: the wait flag
    // gives status 2 in both, while the active flag decides between the pending text and the
    // configuration error.
    const std::vector<OperCase> cases = {
        {"active, no health checker", nullptr, 1, "Operational; Real Server status not available"},
        {"active, waiting for the agent", [](VirtServiceTableStruct& vs, Corral&) { vs.flags |= kEntityWaitHal; }, 2,
         "Operational - Pending"},
        {"not active, waiting for the agent",
         [](VirtServiceTableStruct& vs, Corral&) { vs.flags = (vs.flags & ~kEntityActive) | kEntityWaitHal; }, 2,
         "Configuration error"},
        {"disabled", [](VirtServiceTableStruct& vs, Corral&) { vs.flags &= ~(kEntityEnabled | kEntityActive); }, 5,
         "Virtual Service disabled"},
        {"quiescing",
         [](VirtServiceTableStruct& vs, Corral&) {
           vs.flags &= ~(kEntityEnabled | kEntityActive);
           // Quiescing changes only the message; the status stays that of a disabled service.
           vs.quiescing = 1;
         },
         5, "Virtual Service disabled after delay"},
        {"no such group",
         [](VirtServiceTableStruct& vs, Corral&) {
           // Only the name in the service's record changes, so the lookup of the group fails while
           // "sg" itself stays in place.
           vs.flags &= ~kEntityActive;
           vs.serviceGroup = "gone";
         },
         0, "Service Group not configured"},
        {"every fault: the first",
         [](VirtServiceTableStruct& vs, Corral&) {
           vs.flags &= ~kEntityActive;
           // Two faults are set but one message is reported, and the vRouter's comes before the
           // vSwitch's.
           vs.faultBits = kFaultVrouterDisabled | kFaultVswitchDisabled;
         },
         0, "Disabled vRouter"},
        {"no engine",
         [](VirtServiceTableStruct& vs, Corral&) {
           vs.flags &= ~kEntityActive;
           vs.faultBits = kFaultNoEngine;
         },
         0, "SE Bandwidth not configured"},
        {"no fault", [](VirtServiceTableStruct& vs, Corral&) { vs.flags &= ~kEntityActive; }, 0, "Configuration error"},
        {"backup",
         [](VirtServiceTableStruct&, Corral& corral) {
           // The service itself is still enabled and active here, so standing by takes precedence
           // over the operational state.
           corral.tandemActive = 0;
           corral.redirectAddrs[0] = {kTestVSwitch, kDefault, 0x0A0000FE};
           corral.redirectAddrCount = 1;
         },
         3, "TANDEM Backup"},
    };
    using QP = RequestPolicyTableBaseTable;
    ASSERT_EQ(ask(cairn::CAIRN_CREATE, "RequestPolicyTable", kTestVSwitch,
                  [](cairn_SignalBuffer& b) {
                    key(b, QP::name_fx, 1, "qr");
                    word(b, QP::action_fx, kQpForward);
                    key(b, QP::objectRule_fx, 1, "nosuchrule");
                  }),
              0u);
    // A copy and not a reference, since the cases alter the live record and each one is restored
    // from here.
    const VirtServiceTableStruct saved = *vs(process, 5);
    for (const OperCase& c : cases) {
      SCOPED_TRACE(c.name);
      // The reset and the alteration run in one act, reset first. Without it a case would inherit
      // the flags, faults or group name of the case before.
      process.act([&] {
        VirtServiceTableStruct& record = *vs(process, 5);
        record.flags = saved.flags;
        record.faultBits = 0;
        record.quiescing = 0;
        record.serviceGroup = saved.serviceGroup;
        record.appServiceType = saved.appServiceType;
        record.reqPolicies.clear();
        record.keys.result = 0;
        // The backup case changes the corral and not the service, so this state has to be put back
        // as well.
        process.corral->tandemActive = 1;
        process.corral->redirectAddrCount = 0;
        if (c.alter) c.alter(record, *process.corral);
      });
      auto [rc, f] = get("CORRAL_oper", 5, "web");
      ASSERT_EQ(rc, 0u);
      EXPECT_EQ(u32(f, Oper::OperStatus_fx), c.status);
      EXPECT_EQ(text(f, Oper::OperMessage_fx), c.message);
      // Only an SSL service lists its ciphers in use: the four it has.
      EXPECT_EQ(has(f, Oper::sslCiphersInUse_fx), std::string(c.name) == "SSL without its key");
      if (c.status == 3) {
        EXPECT_EQ(u32(f, Oper::tandemRedirectAddress_fx), 0x0A0000FEu);
      }
    }
    EXPECT_EQ(database.count(FakeShcDatabase::kVsQuery), 0) << "no database yet";
    EXPECT_EQ(get("CORRAL_oper", 9, "none").first, 37u);
    EXPECT_EQ(get("CORRAL_SSL_Key", 5, "web").first, 37u) << "not an SSL service";
  });
}

// With the database: a group without a health check says so with the
// totals; with one, all servers down is unavailable; the summary answers
// once, after the last answer.
TEST_F(CorralStatus, TheHealthCheckerTellsTheRealServers) {
  start([&](CorralProcess& process) {
    ready(process);
    // No service yet: no summary, which the front ends show as none.
    EXPECT_EQ(get("VS_Summary", 0, nullptr).first, uint32_t(cairn::CAIRN_NO_ENTRY));
    ASSERT_EQ(service({"web", 5}), 0u);
    // A second group lets the two services have different health checks and different server
    // states later on.
    groupOfItsOwn("sg2", 2, "rs9", 9);
    ServiceRow second{"web2", 6, kAppL4Fulcrum, kVip + 1};
    second.group = "sg2";
    ASSERT_EQ(service(second), 0u);
    startDatabase(process);
    database.groups[1] = {up(1), down(2)};
    auto [rc, f] = get("CORRAL_oper", 5, "web");
    ASSERT_EQ(rc, 0u);
    EXPECT_EQ(u32(f, Oper::OperStatus_fx), 1u);
    EXPECT_EQ(text(f, Oper::OperMessage_fx), "Operational; Server Health Checking not configured on all ServiceGroups");
    // The totals come from the database's list for group 1: two entries, one of them up. The
    // server that is down does not lower the status while the group has no health check.
    EXPECT_EQ(u32(f, Oper::totalRealServices_fx), 2u);
    EXPECT_EQ(u32(f, Oper::activeRealServices_fx), 1u);

    // The summary: nothing health-checked, so at once.
    std::tie(rc, f) = get("VS_Summary", 0, nullptr);
    ASSERT_EQ(rc, 0u);
    EXPECT_EQ(u32(f, Summary::totalVirtualServices_fx), 2u);
    EXPECT_EQ(u32(f, Summary::activeVirtualServices_fx), 2u);
    // The one query is that of the CORRAL_oper get above; the summary added none and counted both
    // services active.
    EXPECT_EQ(database.count(FakeShcDatabase::kVsQuery), 1);

    // The health check is switched on in the group's record directly. From here on the database's
    // answer decides the state of "web".
    process.act([&] { process.corral->serviceGroups->entities.findEntity("sg")->healthName = "tcp"; });
    // Health-checked, every server down.
    database.groups[1] = {down(1), down(2)};
    std::tie(rc, f) = get("CORRAL_oper", 5, "web");
    EXPECT_EQ(u32(f, Oper::OperStatus_fx), 4u);
    EXPECT_EQ(text(f, Oper::OperMessage_fx), "All RealServices are Down");

    // Both groups health-checked: two services asked about, one answer for
    // the one summary once both are counted.
    process.act([&] { process.corral->serviceGroups->entities.findEntity("sg2")->healthName = "tcp"; });
    database.groups[2] = {up(9)};
    auto front = send(cairn::CAIRN_GET, "VS_Summary", [](cairn_SignalBuffer&) {});
    ASSERT_TRUE(await([&] { return front->answered(); }));
    // Leaves time for a second answer to arrive, which the size check below would then catch.
    settle();
    ASSERT_EQ(front->results.size(), 1u) << "answered once";
    EXPECT_EQ(front->results[0], 0u);
    EXPECT_EQ(u32(front->fields[0], Summary::totalVirtualServices_fx), 2u);
    // Group 1 has both servers down and group 2 has one up, so "web" counts inactive and "web2"
    // active.
    EXPECT_EQ(u32(front->fields[0], Summary::activeVirtualServices_fx), 1u);
    EXPECT_EQ(u32(front->fields[0], Summary::inactiveVirtualServices_fx), 1u);
    // One query from each of the two CORRAL_oper gets and two from this summary; the earlier
    // summary sent none.
    EXPECT_EQ(database.count(FakeShcDatabase::kVsQuery), 4);
    EXPECT_TRUE(process.corral->shcDbWtdQueue.empty());

    // The database ends while the summary waits: answered once all the same,
    // what was not answered counted inactive.
    database.silent = true;
    front = send(cairn::CAIRN_GET, "VS_Summary", [](cairn_SignalBuffer&) {});
    // Both queries must be parked before the database ends, so that its end has to settle both of
    // them.
    ASSERT_TRUE(await([&] { return process.corral->shcDbWtdQueue.size() == 2; }));
    database.kill();
    ASSERT_TRUE(await([&] { return front->answered(); }));
    settle();
    ASSERT_EQ(front->results.size(), 1u);
    EXPECT_EQ(front->results[0], 0u);
    // "web2" was active a moment ago, but without an answer it counts inactive like "web".
    EXPECT_EQ(u32(front->fields[0], Summary::inactiveVirtualServices_fx), 2u);
  });
}

// A second summary asked while the first one's queries wait counts by their
// answers too: both give the true counts.
TEST_F(CorralStatus, ASecondSummaryWhileTheFirstWaitsCountsByTheSameAnswers) {
  start([&](CorralProcess& process) {
    ready(process);
    ASSERT_EQ(service({"web", 5}), 0u);
    groupOfItsOwn("sg2", 2, "rs9", 9);
    ServiceRow second{"web2", 6, kAppL4Fulcrum, kVip + 1};
    second.group = "sg2";
    ASSERT_EQ(service(second), 0u);
    startDatabase(process);
    // Both groups need a health check, or the summary would count their services at once and have
    // nothing to wait for.
    process.act([&] {
      for (const char* group : {"sg", "sg2"})
        process.corral->serviceGroups->entities.findEntity(group)->healthName = "tcp";
    });
    // One server up is enough for the service to count active, so the expected result is 2 active
    // and 0 inactive.
    database.groups[1] = {up(1), down(2)};
    database.groups[2] = {up(9)};
    database.holding = true;
    auto first = send(cairn::CAIRN_GET, "VS_Summary", [](cairn_SignalBuffer&) {});
    // Both queries have reached the database and are held there, so the second summary comes while
    // the first cannot yet be complete.
    ASSERT_TRUE(await([&] { return database.count(FakeShcDatabase::kVsQuery) == 2; }));
    auto again = send(cairn::CAIRN_GET, "VS_Summary", [](cairn_SignalBuffer&) {});
    // Gives the second summary time to answer too early, which the checks below would show.
    settle();
    EXPECT_FALSE(first->answered());
    EXPECT_FALSE(again->answered()) << "counted before the answers";
    database.holding = false;
    // The signal is its number alone, four bytes; it tells the database to send the answers it
    // held back.
    ose::SIGNAL* release = ose::alloc(4, FakeShcDatabase::kAnswerHeld);
    ose::send(&release, database.pid());
    ASSERT_TRUE(await([&] { return first->answered() && again->answered(); }));
    settle();
    for (const auto* front : {first.get(), again.get()}) {
      ASSERT_EQ(front->results.size(), 1u);
      EXPECT_EQ(front->results[0], 0u);
      EXPECT_EQ(u32(front->fields[0], Summary::totalVirtualServices_fx), 2u);
      EXPECT_EQ(u32(front->fields[0], Summary::activeVirtualServices_fx), 2u);
      EXPECT_EQ(u32(front->fields[0], Summary::inactiveVirtualServices_fx), 0u);
    }
    // The second summary joined the two pending queries and sent none of its own, which would have
    // made four.
    EXPECT_EQ(database.count(FakeShcDatabase::kVsQuery), 2) << "one query a service";
    EXPECT_TRUE(process.corral->shcDbWtdQueue.empty());
  });
}

// A real service's and a group's state: the services that use them, FTP
// data services left out; quiescing and disabled; the database's answer.
TEST_F(CorralStatus, TheStateOfRealServicesAndGroups) {
  start([&](CorralProcess& process) {
    ready(process, 3);
    ASSERT_EQ(service({"web", 5}), 0u);
    auto [rc, f] = get("RS_oper", 1, "rs1");
    ASSERT_EQ(rc, 0u);
    EXPECT_TRUE(lists(f, RsOper::virtualService_fx, "web"));
    EXPECT_EQ(u32(f, RsOper::operStatus_fx), 1u) << "no database: active";
    // The redirect address is sent while standing by; on the active side the field is missing, not
    // zero.
    EXPECT_FALSE(has(f, RsOper::tandemRedirectAddress_fx));
    std::tie(rc, f) = get("SG_dynTable", 1, "sg");
    ASSERT_EQ(rc, 0u);
    EXPECT_TRUE(lists(f, SgDyn::virtualService_fx, "web"));
    EXPECT_EQ(u32(f, SgDyn::OperStatus_fx), 1u);

    process.act([&] {
      // The cast selects the lookup by id; groups are looked up by name elsewhere in these tests.
      auto* rs = process.corral->realServices->entities.findEntity(uint16_t(1));
      rs->flags &= ~kEntityEnabled;
      rs->quiescing = 1;
    });
    EXPECT_EQ(u32(get("RS_oper", 1, "rs1").second, RsOper::operStatus_fx), 5u);
    process.act([&] { process.corral->realServices->entities.findEntity(uint16_t(1))->quiescing = 0; });
    // The enabled flag is still cleared, so without quiescing the real service is plainly
    // disabled. Here that is 4 and quiescing 5, whereas a service reports 5 for both.
    EXPECT_EQ(u32(get("RS_oper", 1, "rs1").second, RsOper::operStatus_fx), 4u);

    // Standing by: the redirect address of the host's vRouter.
    process.act([&] {
      Corral& corral = *process.corral;
      corral.tandemActive = 0;
      corral.redirectAddrs[0] = {kTestVSwitch, kDefault, 0x0A0000FE};
      corral.redirectAddrCount = 1;
    });
    EXPECT_EQ(u32(get("RS_oper", 1, "rs1").second, RsOper::tandemRedirectAddress_fx), 0x0A0000FEu);
    // Back to active, so that the group states below are not judged as those of a standby.
    process.act([&] { process.corral->tandemActive = 1; });

    startDatabase(process);
    // Two up, one quiescing: active; one up, one quiescing: quiescing; none:
    // unavailable.
    struct GroupCase {
      std::vector<fulcrum::test::ShcServer> servers;
      uint8_t quiescing;
      uint32_t status;
    };
    // Real service 1 is not in the database's lists; that it is quiescing comes from the corral's
    // own record. In the second case one server is up and one quiescing, which gives 5, while a
    // second server up in the first case gives 1.
    const std::vector<GroupCase> cases = {{{up(2), up(3)}, 1, 1}, {{up(2)}, 1, 5}, {{}, 0, 3}};
    for (const GroupCase& c : cases) {
      database.groups[1] = c.servers;
      process.act([&] { process.corral->realServices->entities.findEntity(uint16_t(1))->quiescing = c.quiescing; });
      std::tie(rc, f) = get("SG_dynTable", 1, "sg");
      ASSERT_EQ(rc, 0u);
      EXPECT_EQ(u32(f, SgDyn::OperStatus_fx), c.status);
      EXPECT_TRUE(lists(f, SgDyn::virtualService_fx, "web")) << "kept while parked";
    }
    EXPECT_EQ(get("SG_dynTable", 9, "none").first, 37u);
    EXPECT_EQ(get("RS_oper", 9, "none").first, 37u);
    // The real service exists, yet the answer is the same 37 as for an unknown one.
    EXPECT_EQ(get("RS_SSL_Key", 1, "rs1").first, 37u) << "no SSL";
  });
}

}  // namespace
}  // namespace strata::test
