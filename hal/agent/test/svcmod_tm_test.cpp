// The traffic-management module of a Vorn agent over the fake driver: the
// attributes and control-point policers at start, per-port policers and
// flow queues with their tokens, blocks and table rows, global policers,
// and the refusals.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <vector>

#include "aso_fixture.h"
#include "hal/agent/anvil_rc.h"
#include "hal/agent/hal_signals.h"
#include "ose/bytes.h"
#include "ose/test_kernel.h"

namespace hal::test {
namespace {

using Q = HalTmFlowQAddReq;
using PA = HalTmPolicerAddReq;
using P = hal_tm_policer_parms_s;

// Ports A and B share target blade 2 while C sits alone on blade 3, so the tests can tell
// resources pooled per NP (A against B) from independent pools (A against C).
constexpr uint32_t kPortA = 0x80000001, kPortB = 0x80000002, kPortC = 0x80000003;

// The TM and port modules of the agent of NP `np` (2 is the master), NPs 2
// and 3 present; ports A {2, 5}, B {2, 7}, C {3, 9}.
struct TmModules {
  // The order matters: the dispatcher is set before any init, and the ports are in the interface
  // table before the TM module starts, because its requests name ports by ifIndex and resolve them
  // to a target blade and port there. The NPs are added last, to an initialised TM module.
  TmModules(utils::Dispatcher* dispatcher, uint32_t np) : agent(np, agent_plat_type_t::Vorn) {
    agent.dispatcher_ = dispatcher;
    agent.eth.init();
    const struct {
      uint32_t ifIndex;
      uint16_t tb;
      uint32_t tp;
    } ports[] = {{kPortA, 2, 5}, {kPortB, 2, 7}, {kPortC, 3, 9}};
    for (const auto& p : ports) {
      IfIndexTableEntry& e = *agent.eth.ifIndexTableAdd(p.ifIndex);
      // The handle is derived from the target port to be distinct per port: port 5 gives 0x9005,
      // port 9 gives 0x9009.
      e.ifHandle = 0x9000 + p.tp;
      e.targetBlade = p.tb;
      e.targetPort = p.tp;
    }
    agent.tm.init();
    agent.tm.addNp(kNp2 | kNp3);
  }
  // Teardown runs in reverse of the start, TM before the port module whose interface table it
  // looks ports up in.
  ~TmModules() {
    agent.tm.cleanup();
    agent.eth.cleanup();
  }
  TestAnvil agent;
};

// Shared base of the suites below. It runs a test body against freshly built modules, and offers
// helpers that either send a request signal and return its status, or read the module's tables
// directly through act().
class TmTest : public AsoTest {
 protected:
  // Runs `body` between building and destroying the modules. The driver's answers are installed
  // before TmModules is built, since the start itself already configures policers and free queues.
  // The settle() before the body lets that start traffic finish, and the one after it lets the
  // body's last calls finish before the modules go away.
  void runTm(const std::function<void()>& body, uint32_t np = 2) {
    runAso([&] {
      // The NPs answer a flow queue or policer with {completion code, 3
      // bytes 0, its token}.
      FakeNpdd::Answer tokens;
      tokens.build = [](const FakeNpdd::Call& c, uint32_t, FakeNpdd::Upcall& u) {
        u.data.assign(8, 0);
        u.data[0] = u.fields.completion;
        // The token is the first word of the request's record, copied to offset 4 of the answer so
        // that it can be matched to the object it belongs to.
        ose::put32(u.data.data(), 4, ose::get32(c.records.data(), 0));
      };
      for (NpddCall call : {NpddCall::tems_flowQ_configure, NpddCall::tems_flowQ_update,
                            NpddCall::tems_policer_configure, NpddCall::tems_policer_update})
        driver->answer(call, tokens);
      // The free queues' answers carry their completion code first.
      FakeNpdd::Answer coded;
      coded.build = [](const FakeNpdd::Call&, uint32_t, FakeNpdd::Upcall& u) { u.data.assign(4, 0); };
      for (NpddCall call : {NpddCall::tems_fC_egress_freeQ_config, NpddCall::tems_fC_ingress_freeQ_config})
        driver->answer(call, coded);
      act([&] { modules = std::make_unique<TmModules>(process->dispatcher, np); });
      settle();
      body();
      settle();
      act([&] { modules.reset(); });
    });
  }
  // Valid only inside a runTm() body, as `modules` is null before and after it. Call it within
  // act(), as the tests do.
  SvcMod_TM_NP& tm() { return modules->agent.tm; }
  // Sends a request and returns the status byte of its answer, whose signal number is the
  // request's plus one. 0 is success and 1 a refusal; 9 stands for no answer at all, so a silent
  // module fails either expectation. The answer buffer belongs to the caller and is freed here
  // after the status is read.
  int status(ose::SIGSELECT number, ose::OSBUFSIZE size, const std::function<void(ose::SIGNAL*)>& fill) {
    ose::SIGNAL* reply = ose::test::ask(process->pid, number, size, number + 1, fill);
    if (!reply) return 9;
    const int s = ose::get8(reply, HalHeader::kStatus);
    ose::free_buf(&reply);
    return s;
  }
  // Requests a policer of type 2 for a port. Calling it twice for the same subscriber and port is
  // a modification and not a second policer.
  int addPolicer(uint32_t ifIndex, uint32_t cir = 1000, uint8_t subscriber = 1) {
    return status(PA::kNumber, PA::kSize, [&](ose::SIGNAL* sig) {
      ose::put8(sig, PA::kSubscriber, subscriber);
      ose::put32(sig, PA::kPortIfIndex, ifIndex);
      ose::put32(sig, PA::kParms + P::kType, 2);
      ose::put32(sig, PA::kParms + P::kCir, cir);
    });
  }
  int removePolicer(uint32_t ifIndex, uint8_t subscriber = 1) {
    return status(HalTmPolicerRmReq::kNumber, HalTmPolicerRmReq::kSize, [&](ose::SIGNAL* sig) {
      ose::put8(sig, HalTmPolicerRmReq::kSubscriber, subscriber);
      ose::put32(sig, HalTmPolicerRmReq::kPortIfIndex, ifIndex);
    });
  }
  // The signal grows by one entry per queue, and the count byte must agree with that size. With n
  // = 0 the loop writes no entry and the request consists of its fixed part only.
  int addFlowQueues(uint32_t ifIndex, uint8_t n, uint32_t priority = 1, uint8_t subscriber = 1) {
    return status(Q::kNumber, Q::kSize + n * Q::kEntryBytes, [&](ose::SIGNAL* sig) {
      ose::put8(sig, Q::kSubscriber, subscriber);
      ose::put32(sig, Q::kPortIfIndex, ifIndex);
      ose::put8(sig, Q::kCount, n);
      for (uint32_t c = 0; c < n; ++c) ose::put32(sig, Q::kEntries + c * Q::kEntryBytes + Q::kPriority, priority);
    });
  }
  int removeFlowQueues(uint32_t ifIndex, uint8_t subscriber = 1) {
    return status(HalTmFlowQRmReq::kNumber, HalTmFlowQRmReq::kSize, [&](ose::SIGNAL* sig) {
      ose::put8(sig, HalTmFlowQRmReq::kSubscriber, subscriber);
      ose::put32(sig, HalTmFlowQRmReq::kPortIfIndex, ifIndex);
    });
  }
  // The port's record, or a copy marked by targetPort 999 when there is none.
  SvcMod_Subscriber_Tm record(uint32_t ifIndex, uint8_t subscriber = 1) {
    SvcMod_Subscriber_Tm r;
    r.targetPort = 999;
    act([&] {
      auto it = tm().portRecords.find({subscriber, ifIndex});
      if (it != tm().portRecords.end()) r = it->second;
    });
    return r;
  }
  // The slot of a row (IPT or EFT) of a subscriber on an NP.
  uint16_t slot(bool ipt, uint8_t subscriber, uint32_t np, uint32_t port) {
    uint16_t v = 0;
    act([&] {
      SvcMod_ASO_SubTm_Object_Table& t = ipt ? tm().iptTable : tm().eftTable;
      SvcMod_ASO_SubTm_Object* row = t.find(key(subscriber, np), 0);
      v = row ? row->slots[port] : 0;
    });
    return v;
  }
  // Set and reset by runTm() within act(), so the modules never outlive the process they run on.
  std::unique_ptr<TmModules> modules;
};

class AnvilTm : public TmTest {};

TEST_F(AnvilTm, TheMasterStartsWithTheAttributesAndTheControlPointPolicers) {
  runTm([&] {
    // Attributes go to the agent's own NP, whereas the policers below go to both NPs. That
    // difference is why an agent that is not the master still sends this call.
    const auto attrs = driver->callsOf(NpddCall::tems_attribute_configure);
    ASSERT_EQ(attrs.size(), 1u);
    EXPECT_EQ(attrs[0].targets, kNp2) << "the own NP only";
    EXPECT_EQ(attrs[0].count, 4u);
    EXPECT_EQ(ose::get32(attrs[0].records.data(), 24), 0x06060606u);
    EXPECT_EQ(ose::get32(attrs[0].records.data(), 44), 16u);
    const auto policers = driver->callsOf(NpddCall::tems_policer_configure);
    ASSERT_EQ(policers.size(), 5u);
    // The five start policers are sent in token order, 0 to 4, so index 4 is token 4. In the
    // record the token is at offset 0, CIR at 8 and PIR at 12.
    const uint8_t* token4 = policers[4].records.data();
    EXPECT_EQ(ose::get32(token4, 0), 4u);
    EXPECT_EQ(ose::get32(token4, 8), 500000u) << "CIR within 100 to 3000000";
    EXPECT_EQ(ose::get32(token4, 12), 500000u) << "PIR set to it";
    EXPECT_EQ(policers[0].targets, kNp2 | kNp3);
    EXPECT_EQ(ose::get32(policers[1].records.data(), 16), 8000u);
  });
  // The same start on NP 3: it configures its own attributes but leaves everything that is set for
  // all NPs to the master, so those calls must be absent and not merely fewer.
  runTm(
      [&] {
        EXPECT_EQ(callsOf(NpddCall::tems_attribute_configure), 1u);
        for (NpddCall call : {NpddCall::tems_policer_configure, NpddCall::tems_fC_tnpQ_config,
                              NpddCall::tems_fC_dpt_download, NpddCall::tems_fC_egress_freeQ_config})
          EXPECT_EQ(callsOf(call), 0u) << "not the master";
      },
      3);
}

TEST_F(AnvilTm, TheMasterSetsFlowControlAndTheDiscardTablesOnEveryNp) {
  runTm([&] {
    const auto npqs = driver->callsOf(NpddCall::tems_fC_tnpQ_config);
    // (64 + 1) destinations times 2 priorities gives 130 calls. The last one, index 129, is
    // therefore the "all" destination 0xFFFF with priority 1.
    ASSERT_EQ(npqs.size(), 130u) << "64 destinations and all, two priorities each";
    for (const auto& c : npqs) {
      EXPECT_EQ(c.targets, kNp2 | kNp3);
      EXPECT_EQ(ose::get32(c.records.data(), 4), 32u) << "threshold";
    }
    EXPECT_EQ(ose::get16(npqs[129].records.data(), 2), 0xFFFF);
    EXPECT_EQ(ose::get8(npqs[129].records.data(), 0), 1) << "priority";
    const auto dpts = driver->callsOf(NpddCall::tems_fC_dpt_download);
    // 127 tables times 2 directions gives 254 downloads, with the direction changing fastest:
    // index 253 is table 126, direction 1, and index 7 is table 3, direction 1.
    ASSERT_EQ(dpts.size(), 254u);
    EXPECT_EQ(ose::get16(dpts[253].records.data(), 0), 126) << "the last table";
    EXPECT_EQ(dpts[253].args[0], 1u) << "its second direction";
    // The first 4 bytes are the header with the table number and are skipped, so that only the 64
    // table entries are counted.
    EXPECT_EQ(std::count(dpts[7].records.begin() + 4, dpts[7].records.end(), 127), 64);
    const auto egress = driver->callsOf(NpddCall::tems_fC_egress_freeQ_config);
    ASSERT_EQ(egress.size(), 1u);
    EXPECT_EQ(ose::get32(egress[0].records.data(), 8), 0x38000u);
    EXPECT_EQ(callsOf(NpddCall::tems_fC_global_config), 0u) << "not set at start";

    // A second egress setting reaches every NP with its values.
    using E = HalTmFcEgressFqConfigReq;
    // Clears the start's own egress call, otherwise the count of one below would include it.
    driver->calls.clear();
    ASSERT_EQ(status(E::kNumber, E::kSize,
                     [](ose::SIGNAL* sig) {
                       ose::put32(sig, E::kThresholds, 512);
                       // 0x10003 does not fit the 16-bit field of the driver record. The upper
                       // part is cut off and 3 remains.
                       ose::put32(sig, E::kK, 0x10003);
                     }),
              0);
    settle();
    const auto again = driver->callsOf(NpddCall::tems_fC_egress_freeQ_config);
    ASSERT_EQ(again.size(), 1u);
    EXPECT_EQ(again[0].targets, kNp2 | kNp3);
    EXPECT_EQ(ose::get32(again[0].records.data(), 0), 512u);
    EXPECT_EQ(ose::get16(again[0].records.data(), 24), 3) << "K's low 16 bits";
    // `installed` collects the NPs that have confirmed the object, so it equals the full mask only
    // after both answers were handled, hence the settle() before.
    act([&] { EXPECT_EQ(tm().fcTable.find(key(2, 0), 0)->installed, kNp2 | kNp3) << "both NPs answered"; });
  });
}

TEST_F(AnvilTm, APortsPolicerTakesATokenOfItsNpAndItsIptSlot) {
  runTm([&] {
    driver->calls.clear();
    ASSERT_EQ(addPolicer(kPortA), 0);
    SvcMod_Subscriber_Tm a = record(kPortA);
    // 517 is the first token of the port range: 0 to 4 are the control-point policers and the 512
    // global ones take 5 to 516.
    EXPECT_EQ(a.policerToken, 517u);
    EXPECT_EQ(slot(true, 1, 2, 5), 517);
    ASSERT_EQ(callsOf(NpddCall::tems_policer_configure), 1u);
    EXPECT_EQ(driver->callsOf(NpddCall::tems_policer_configure)[0].targets, kNp2) << "the port's NP";
    // A second add modifies in place and keeps the token.
    ASSERT_EQ(addPolicer(kPortA, 2000), 0);
    settle();
    EXPECT_EQ(record(kPortA).policerToken, 517u);
    const auto updates = driver->callsOf(NpddCall::tems_policer_update);
    ASSERT_EQ(updates.size(), 1u);
    EXPECT_EQ(ose::get32(updates[0].records.data(), 8), 2000u);
    // IPT entry of token 520.
    act([&] {
      // setPolCB() writes the token into the slot unencoded, 520 for token 520, unlike an EFT
      // slot, which packs a count above the queue base.
      SvcMod_ASO_SubTm_Object* row = tm().iptTable.find(key(1, 2), 0);
      row->setPolCB(6, 520);
      EXPECT_EQ(row->slots[6], 520);
    });
    // The record goes with its last policer; a remove without one answers 1.
    ASSERT_EQ(removePolicer(kPortA), 0);
    EXPECT_EQ(record(kPortA).targetPort, 999u);
    // A released slot holds 0xFFFF and not 0, because 0 is itself a valid token.
    EXPECT_EQ(slot(true, 1, 2, 5), 0xFFFF);
    EXPECT_EQ(removePolicer(kPortA), 1);
    EXPECT_EQ(ringCount("handlePolicerRmReqSig - can't find policer for sub:1, port: 0x80000001"), 1);
    EXPECT_EQ(addPolicer(0x80000099), 1);
    EXPECT_EQ(ringCount("invalid if: 0x80000099"), 1);
  });
}

// Calls addPolicer() of the module directly, as exhausting a pool by signals would need hundreds
// of round trips. It returns 1 on success and 0 when the pool is empty, and hands the token back
// through the pointer.
TEST_F(AnvilTm, TokensRunOutAtTheirPoolsEnd) {
  runTm([&] {
    uint8_t parms[P::kSize] = {};
    uint32_t token = 0;
    act([&] {
      // Port tokens are counted per target blade, here blade 3. The pool runs from 517 to 1023,
      // which is 507 tokens, so the last success yields 1023 and the next call fails.
      for (uint32_t n = 0; n < SvcMod_TM_NP::kPortTokens; ++n) ASSERT_EQ(tm().addPolicer(0, 3, parms, &token), 1u);
      EXPECT_EQ(token, 1023u);
      EXPECT_EQ(tm().addPolicer(0, 3, parms, &token), 0u) << "the 508th on one NP";
    });
    EXPECT_EQ(ringCount("handlePolicerAddReqSig - no polcbs available"), 1);
    act([&] {
      // With the first argument 1 the policer is global and the blade is 0. The 512 tokens from 5
      // to 516 are shared by all NPs, and using up blade 3's port tokens before has not reduced
      // them.
      for (uint32_t n = 0; n < SvcMod_TM_NP::kGlobalTokens; ++n) ASSERT_EQ(tm().addPolicer(1, 0, parms, &token), 1u);
      EXPECT_EQ(token, 516u);
      EXPECT_EQ(tm().addPolicer(1, 0, parms, &token), 0u) << "the 513th global one";
    });
    EXPECT_EQ(ringCount("handlePolicerAddReqSig - no global polcbs available"), 1);
    // Blade 2 still has all its port tokens, so the same token number can be in use on two NPs at
    // once. A port token identifies a policer only together with its blade.
    act([&] { EXPECT_EQ(tm().addPolicer(0, 2, parms, &token), 1u) << "another NP has its own"; });
  });
}

TEST_F(AnvilTm, FlowQueueBlocksComeFromTheLowestFitAndKeepTheirCount) {
  runTm([&] {
    ASSERT_EQ(addFlowQueues(kPortA, 3), 0);
    ASSERT_EQ(addFlowQueues(kPortB, 3), 0);
    // Three queues from base 107 occupy 107 to 109, so the second port on the same NP starts at
    // 110.
    EXPECT_EQ(record(kPortA).flowQBase, 107u);
    EXPECT_EQ(record(kPortB).flowQBase, 110u);
    // For three queues at 107 the slot is (3 - 1) << 11 | 107 = 4096 + 107 = 4203.
    EXPECT_EQ(slot(false, 1, 2, 5), 2u << 11 | 107) << "count - 1 in bits 13-11";
    // A second add changes the queues, keeps base and count.
    driver->calls.clear();
    ASSERT_EQ(addFlowQueues(kPortA, 3, 4), 0);
    settle();
    // One update per queue of the block. Only the priority differs from the first add, so no queue
    // is allocated or released.
    EXPECT_EQ(callsOf(NpddCall::tems_flowQ_update), 3u);
    EXPECT_EQ(record(kPortA).flowQCount, 3);
    // A freed block is reused from the lowest fit.
    ASSERT_EQ(removeFlowQueues(kPortA), 0);
    EXPECT_EQ(slot(false, 1, 2, 5), 0xFFFF);
    ASSERT_EQ(addFlowQueues(kPortC, 2), 0);
    EXPECT_EQ(record(kPortC).flowQBase, 107u) << "NP 3 has its own pool";
    // Two queues fit the gap of three, so the base is 107 again and not the first number past port
    // B's block. The slot now encodes a count of 2 as 1 << 11.
    ASSERT_EQ(addFlowQueues(kPortA, 2), 0);
    EXPECT_EQ(record(kPortA).flowQBase, 107u);
    EXPECT_EQ(slot(false, 1, 2, 5), 0x0800 | 107);
    act([&] {
      // Tables are keyed by number and target blade. A flow queue lives on its port's blade, here
      // 2, while a control-point policer uses blade 0 and is installed on both NPs.
      EXPECT_EQ(tm().flowQTable.find(key(107, 2), 0)->installed, kNp2) << "the NP's answer arrived";
      EXPECT_EQ(tm().policerTable.find(key(0, 0), 0)->installed, kNp2 | kNp3);
    });
    // More categories than the EFT entry holds, none, or an unknown port.
    EXPECT_EQ(addFlowQueues(kPortB, 9, 1, 2), 1);
    EXPECT_EQ(addFlowQueues(kPortB, 0, 1, 2), 1);
    EXPECT_EQ(addFlowQueues(0x80000099, 1), 1);
    EXPECT_EQ(record(kPortB, 2).targetPort, 999u) << "a refused add leaves no record";
  });
}

// The policer and the flow queues of a port share one record per subscriber and port. Removing one
// part must leave the other's data intact, and only the removal of the last part erases the
// record; after that a further remove is refused.
TEST_F(AnvilTm, APortWithBothKeepsItsRecordUntilBothAreGone) {
  runTm([&] {
    ASSERT_EQ(addPolicer(kPortA), 0);
    ASSERT_EQ(addFlowQueues(kPortA, 2), 0);
    ASSERT_EQ(removePolicer(kPortA), 0);
    EXPECT_EQ(record(kPortA).flowQBase, 107u) << "kept for its queues";
    ASSERT_EQ(removeFlowQueues(kPortA), 0);
    EXPECT_EQ(record(kPortA).targetPort, 999u);
    EXPECT_EQ(removeFlowQueues(kPortA), 1);
  });
}

TEST_F(AnvilTm, AControlPointPolicerChangePassesItsValuesUnchanged) {
  using C = HalTmCpPolicerModReq;
  runTm([&] {
    driver->calls.clear();
    ASSERT_EQ(status(C::kNumber, C::kSize,
                     [](ose::SIGNAL* sig) {
                       ose::put32(sig, C::kToken, 4);
                       ose::put32(sig, C::kParms + P::kType, 2);
                       // 50 lies below the lower bound of 100 that applies to the CIR at start, so
                       // a change that went through the same limits would arrive as 100.
                       ose::put32(sig, C::kParms + P::kCir, 50);
                     }),
              0);
    settle();
    const auto updates = driver->callsOf(NpddCall::tems_policer_update);
    ASSERT_EQ(updates.size(), 1u);
    EXPECT_EQ(ose::get32(updates[0].records.data(), 8), 50u) << "no clamp";
    EXPECT_EQ(updates[0].targets, kNp2 | kNp3);
    // Token 77 lies in the global range but was never added. A change does not create a policer,
    // so it is refused, and the trace shows blade 0 as the key it looked under.
    EXPECT_EQ(status(C::kNumber, C::kSize, [](ose::SIGNAL* sig) { ose::put32(sig, C::kToken, 77); }), 1);
    EXPECT_EQ(ringCount("no aso object for policer, tb: 0, token: 77 ???"), 1);
  });
}

TEST_F(AnvilTm, RequestsShorterThanTheirLayoutsAreRefused) {
  runTm([&] {
    // One size below the fixed part: the length has to be checked before any field is read from
    // the signal.
    EXPECT_EQ(status(Q::kNumber, 39, {}), 1);
    // The fixed part is complete here, but the count byte promises more entries than the signal
    // carries. Trusting the count would read past the buffer's end.
    EXPECT_EQ(status(Q::kNumber, Q::kSize + Q::kEntryBytes,
                     [](ose::SIGNAL* sig) {
                       ose::put32(sig, Q::kPortIfIndex, kPortA);
                       ose::put8(sig, Q::kCount, 2);
                     }),
              1)
        << "two entries announced, one sent";
    EXPECT_EQ(status(PA::kNumber, 55, {}), 1);
    EXPECT_EQ(record(kPortA).targetPort, 999u);
  });
}

// Adds driver answers with predictable counters. Each NP scales its values differently, so a sum
// shows which NPs contributed to it.
class AnvilTmStats : public TmTest {
 protected:
  // Each NP answers a counter query with {cc, 0, destination (16), then
  // words 1 to 12 = the word's number times (NP + 1)}.
  void countersAnswer(NpddCall call, ose::OSTIME delayMs = 0) {
    FakeNpdd::Answer a;
    a.delayMs = delayMs;
    a.build = [](const FakeNpdd::Call& c, uint32_t np, FakeNpdd::Upcall& u) {
      u.data.assign(52, 0);
      u.data[0] = u.fields.completion;
      // Word 1 carries the first word of the query and not a counter value, and its low half is
      // repeated at offset 2. An answer can thus be matched by either a 32-bit or a 16-bit key,
      // and the numbered words begin at 2.
      ose::put32(u.data.data(), 4, ose::get32(c.records.data(), 0));
      ose::put16(u.data.data(), 2, uint16_t(ose::get32(c.records.data(), 0)));
      for (uint32_t w = 2; w <= 12; ++w) ose::put32(u.data.data(), 4 * w, w * (np + 1));
    };
    driver->answer(call, a);
  }
  // Each NP answers a read of counter set 32 (answerPolicerCounterSet).
  void policerSetAnswer() {
    // Both the plain read and the read that clears are answered, since the request's reset flag
    // decides which of the two the module uses.
    FakeNpdd::Answer set;
    set.build = answerPolicerCounterSet;
    driver->answer(NpddCall::cms_read_counter, set);
    driver->answer(NpddCall::cms_read_clear_counter, set);
  }
  // The caller owns the returned answer and must free it. It is null when none arrived.
  ose::SIGNAL* flowQStats(uint32_t ifIndex, uint8_t category) {
    using S = HalTmFlowQStatsReq;
    return ose::test::ask(process->pid, S::kNumber, S::kSize, S::kNumber + 1, [&](ose::SIGNAL* sig) {
      ose::put32(sig, S::kPortIfIndex, ifIndex);
      ose::put8(sig, S::kCategory, category);
    });
  }
};

TEST_F(AnvilTmStats, AFlowQueueOfAPortIsAskedByItsCategory) {
  using S = HalTmFlowQStatsReq;
  runTm([&] {
    countersAnswer(NpddCall::tems_flowQ_queryCounters);
    driver->calls.clear();
    // Port C has no flow queues of its own in this test, so the queue number follows from its
    // target port 9: category 0 asks queue 9, category 1 asks 9 + 64 = 73, and category 2 comes
    // back to 9.
    const uint32_t expected[] = {9, 73, 9};
    for (uint8_t category = 0; category < 3; ++category) {
      ose::SIGNAL* reply = flowQStats(kPortC, category);
      ASSERT_NE(reply, nullptr);
      EXPECT_EQ(ose::get8(reply, HalHeader::kStatus), 0);
      // Each counter is 64 bits wide, high word first. Offset 16 is the third counter, built from
      // words 4 and 5, and 4 further is its low word: 5 times NP 3's factor 4 gives 20.
      EXPECT_EQ(ose::get32(reply, S::kCounters + 16 + 4), 5u * 4) << "words 4 and 5 of NP 3's answer";
      ose::free_buf(&reply);
    }
    const auto queries = driver->callsOf(NpddCall::tems_flowQ_queryCounters);
    ASSERT_EQ(queries.size(), 3u);
    for (int n = 0; n < 3; ++n) {
      EXPECT_EQ(ose::get32(queries[n].records.data(), 0), expected[n]);
      EXPECT_EQ(queries[n].targets, kNp3) << "the port's NP";
    }
    ose::SIGNAL* bad = flowQStats(0x80000099, 0);
    ASSERT_NE(bad, nullptr);
    EXPECT_EQ(ose::get8(bad, HalHeader::kStatus), 1);
    ose::free_buf(&bad);
    EXPECT_EQ(ringCount("invalid interface id 0x80000099"), 1);
  });
}

TEST_F(AnvilTmStats, NpQueuesSumTheNpsOfTheMaskAndOneQueryRunsPerKey) {
  using S = HalTmNpQStatsReq;
  runTm([&] {
    // The 100 ms delay keeps the first query open until the second request has arrived, which
    // makes the refusal below certain to be provoked.
    countersAnswer(NpddCall::tems_fC_tnpQ_queryCounters, 100);
    driver->calls.clear();
    const auto send = [&] {
      ose::SIGNAL* sig = ose::alloc(S::kSize, S::kNumber);
      // Clears everything after the 4-byte signal number, as an allocated buffer has no defined
      // content.
      std::fill_n(reinterpret_cast<uint8_t*>(sig) + 4, S::kSize - 4, uint8_t(0));
      ose::put16(sig, S::kNpMask, 0x3000);
      ose::put32(sig, S::kDestination, 7);
      ose::send(&sig, process->pid);
    };
    send();
    send();
    // The refusal is immediate and overtakes the delayed result, so the answer to the second
    // request is received first.
    ose::SIGNAL* second = ose::receive_w_tmo(1000, ose::kAnySignal);
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(ose::get8(second, HalHeader::kStatus), 1) << "the destination's query runs";
    EXPECT_EQ(ose::get32(second, HalHeader::kReturnCode), 1u);
    ose::free_buf(&second);
    ose::SIGNAL* first = ose::receive_w_tmo(1000, ose::kAnySignal);
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(ose::get8(first, HalHeader::kStatus), 0);
    // Words 1 and 2 of both answers (NP 2: x3, NP 3: x4) into the red
    // discards of priority 0 (64).
    EXPECT_EQ(ose::get32(first, 64 + 4), 2u * 3 + 2u * 4);
    ose::free_buf(&first);
    const auto queries = driver->callsOf(NpddCall::tems_fC_tnpQ_queryCounters);
    ASSERT_EQ(queries.size(), 1u);
    EXPECT_EQ(queries[0].targets, 0x3000);
  });
}

TEST_F(AnvilTmStats, APolicersStatisticsSumItsCountersAndItsCounterSet) {
  using S = HalTmPolicerStatsReq;
  runTm([&] {
    countersAnswer(NpddCall::tems_policer_queryCounters);
    policerSetAnswer();
    ASSERT_EQ(addPolicer(kPortA), 0);
    // Gives port B a record without a policer, so that the table can tell that case from port C,
    // which has no record at all.
    ASSERT_EQ(addFlowQueues(kPortB, 1), 0);
    const uint32_t portToken = record(kPortA).policerToken;
    const struct {
      const char* name;
      uint8_t selector, subscriber;
      uint32_t first, second;  // ifIndex, or token and target blade
      uint8_t reset;
      int status;
      np_mask_t on;
      uint32_t token;
    } cases[] = {
        {"a port's policer", 0, 1, kPortA, 0, 1, 0, kNp2, portToken},
        {"a control-point token on every NP", 1, 0, 3, 7, 0, 0, kNp2 | kNp3, 3},
        {"a port token on the NP named", 1, 0, 600, 3, 0, 0, kNp3, 600},
        {"a port without a record", 0, 1, kPortC, 0, 0, 1, 0, 0},
        {"a port without a policer", 0, 1, kPortB, 0, 0, 1, 0, 0},
        {"another subscriber's port", 0, 2, kPortA, 0, 0, 1, 0, 0},
        {"a target blade past the NPs", 1, 0, 600, 16, 0, 1, 0, 0},
    };
    for (const auto& c : cases) {
      SCOPED_TRACE(c.name);
      driver->calls.clear();
      ose::SIGNAL* reply = ose::test::ask(process->pid, S::kNumber, S::kSize, S::kNumber + 1, [&](ose::SIGNAL* sig) {
        ose::put8(sig, S::kSelector, c.selector);
        if (c.selector == S::kBySubscriberAndPort) {
          ose::put8(sig, S::kSubscriber, c.subscriber);
          ose::put32(sig, S::kPortIfIndex, c.first);
        } else {
          ose::put32(sig, S::kToken, c.first);
          ose::put32(sig, S::kTargetBlade, c.second);
        }
        ose::put8(sig, S::kQueryFlag, c.reset);
        // The request arrives with a counter field already filled, a value that the sums in the
        // answer must not start from.
        ose::put32(sig, S::kGreenFrames, 0xDEAD);
      });
      ASSERT_NE(reply, nullptr);
      EXPECT_EQ(ose::get8(reply, HalHeader::kStatus), c.status);
      const auto queries = driver->callsOf(NpddCall::tems_policer_queryCounters);
      const auto reads = driver->callsOf(c.reset ? NpddCall::cms_read_clear_counter : NpddCall::cms_read_counter);
      // A refused request has to be turned down before anything is sent, so neither kind of query
      // may reach the driver.
      if (c.status) {
        EXPECT_TRUE(queries.empty());
        EXPECT_TRUE(reads.empty());
        ose::free_buf(&reply);
        continue;
      }
      ASSERT_EQ(queries.size(), 1u);
      EXPECT_EQ(queries[0].targets, c.on);
      EXPECT_EQ(ose::get32(queries[0].records.data(), 0), c.token);
      EXPECT_EQ(queries[0].records[4], c.reset);
      ASSERT_EQ(reads.size(), 1u) << "the counter set follows the traffic manager";
      EXPECT_EQ(reads[0].targets, c.on);
      EXPECT_EQ(reads[0].records[0], 32);
      EXPECT_EQ(ose::get32(reads[0].records.data(), 4), c.token);
      // Words 2 to 7 of each NP's answer (NP n: w (n + 1)) into the
      // hardware byte counts; the set's counters 0 to 2 into the rest.
      const uint64_t npFactor = c.on == kNp3 ? 4 : c.on == kNp2 ? 3 : 7;
      EXPECT_EQ(ose::get64(reply, S::kHwGreenBytes), (uint64_t(2) << 32 | 3) * npFactor);
      EXPECT_EQ(ose::get64(reply, S::kHwGreenBytes + 16), (uint64_t(6) << 32 | 7) * npFactor);
      expectPolicerCounterSetSums(reply, c.on);
      ose::free_buf(&reply);
    }
    // Of the four refused rows, exactly one is expected to leave this text.
    EXPECT_EQ(ringCount("no aso object for policer???"), 1);
  });
}

// Counter answers as a faulty NP might give them: each is traced and
// dropped, nothing read past its data, and the query they leave
// unanswered is asked again.
TEST_F(AnvilTmStats, CounterAnswersWithShortDataOrAnotherKeyAreDropped) {
  using S = HalTmPolicerStatsReq;
  runTm([&] {
    countersAnswer(NpddCall::tems_policer_queryCounters);
    ASSERT_EQ(addPolicer(kPortA), 0);
    // Echoes the query's record cut to `bytes`. The key occupies offsets 4 to 7, so 6 or 7 bytes
    // end inside it.
    const auto cut = [](uint32_t bytes) {
      FakeNpdd::Answer a;
      a.build = [bytes](const FakeNpdd::Call& c, uint32_t, FakeNpdd::Upcall& u) {
        u.data = c.records;
        u.data.resize(bytes);
      };
      return a;
    };
    FakeNpdd::Answer another;
    another.build = [](const FakeNpdd::Call& c, uint32_t, FakeNpdd::Upcall& u) {
      u.data = c.records;
      // The first byte names the counter set. 31 in place of 32 makes an answer of full length
      // that belongs to a different query.
      u.data[0] = 31;
    };
    const struct {
      const char* name;
      NpddCall call;
      FakeNpdd::Answer answer;
      const char* trace;
    } cases[] = {
        {"the traffic manager's counters without their token", NpddCall::tems_policer_queryCounters, cut(6),
         "counter answer of 6 bytes from NP 2 dropped"},
        {"the counter set without its index", NpddCall::cms_read_counter, cut(7),
         "counter set answer of 7 bytes from NP 2 dropped"},
        {"another counter set", NpddCall::cms_read_counter, another, "counter set answer of {31, "},
    };
    for (const auto& c : cases) {
      SCOPED_TRACE(c.name);
      driver->calls.clear();
      policerSetAnswer();
      // Replaces one answer only. The repeated query then gets the standing answer, which lets the
      // request complete.
      driver->answerNext(c.call, c.answer);
      ose::SIGNAL* sig = ose::alloc(S::kSize, S::kNumber);
      std::fill_n(reinterpret_cast<uint8_t*>(sig) + 4, S::kSize - 4, uint8_t(0));
      ose::put8(sig, S::kSubscriber, 1);
      ose::put32(sig, S::kPortIfIndex, kPortA);
      ose::send(&sig, process->pid);
      EXPECT_TRUE(ringGets(c.trace, 100));
      // The wait is long because the result comes only after the unanswered query has been
      // repeated. The selector admits just this answer's signal number.
      ose::SIGNAL* reply = ose::receive_w_tmo(120000, Sel{S::kNumber + 1});
      ASSERT_NE(reply, nullptr);
      EXPECT_EQ(ose::get8(reply, HalHeader::kStatus), 0) << "answered as asked again";
      expectPolicerCounterSetSums(reply, kNp2);
      ose::free_buf(&reply);
      // Exactly two: the dropped attempt and its repetition. Only the affected call is counted,
      // which is the policer query in the first case and the counter set read in the others.
      EXPECT_EQ(driver->callsOf(c.call).size(), 2u) << "the dropped answer's query was asked again";
    }
  });
}

TEST_F(AnvilTmStats, OnePolicerQueryRunsPerPort) {
  using S = HalTmPolicerStatsReq;
  runTm([&] {
    // Only the first stage, the policer query, is delayed; the counter set read that follows it is
    // answered without delay.
    countersAnswer(NpddCall::tems_policer_queryCounters, 100);
    policerSetAnswer();
    ASSERT_EQ(addPolicer(kPortA), 0);
    const auto send = [&] {
      ose::SIGNAL* sig = ose::alloc(S::kSize, S::kNumber);
      std::fill_n(reinterpret_cast<uint8_t*>(sig) + 4, S::kSize - 4, uint8_t(0));
      ose::put8(sig, S::kSubscriber, 1);
      ose::put32(sig, S::kPortIfIndex, kPortA);
      ose::send(&sig, process->pid);
    };
    send();
    send();
    ose::SIGNAL* second = ose::receive_w_tmo(1000, Sel{S::kNumber + 1});
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(ose::get8(second, HalHeader::kStatus), 1) << "the port's query runs";
    EXPECT_EQ(ose::get32(second, HalHeader::kReturnCode), 1u);
    ose::free_buf(&second);
    // The refused request must not disturb the running one, which still completes through both
    // stages, with a single driver call for each.
    ose::SIGNAL* first = ose::receive_w_tmo(1000, Sel{S::kNumber + 1});
    ASSERT_NE(first, nullptr) << "answered by its counter set";
    EXPECT_EQ(ose::get8(first, HalHeader::kStatus), 0);
    ose::free_buf(&first);
    EXPECT_EQ(callsOf(NpddCall::tems_policer_queryCounters), 1u);
    EXPECT_EQ(callsOf(NpddCall::cms_read_counter), 1u);
  });
}

}  // namespace
}  // namespace hal::test
