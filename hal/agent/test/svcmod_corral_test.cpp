// The virtual-service module of a Vorn agent over the fake driver: its
// tables following the NPs and the master's ring, the dispatch map and the
// reply rule, client registration with its attach, the index pools of the
// hardware blocks, the proxy-IP pools of a subscriber and the routing of
// the driver's completions.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <tuple>
#include <vector>

#include "aso_fixture.h"
#include "hal/agent/anvil_rc.h"
#include "hal/agent/hal_signals.h"
#include "hal/agent/svcmod/np4gsx/svcmod_corral_cs.h"
#include "hw/np4gs3/np_model.h"
#include "hw/np4gs3/np_model_driver.h"
#include "ose/bytes.h"
#include "ose/test_kernel.h"

namespace hal::test {
namespace {

using C = SvcMod_CORRAL_NP;
using W = aso_tsm_write_s;
using R = HalCorralRegisterSig;

// In an NP mask the top bit is NP 0, so NP n is 0x8000 >> n: 0x4000 is NP 1, and 0x3800 is 0x2000
// | 0x1000 | 0x0800, NPs 2, 3 and 4. The ring masks checked below count the other way, bit 1 << n,
// so the two kinds must not be compared directly.
constexpr np_mask_t kNp1 = 0x4000, kNps234 = 0x3800;

// Builds the key under which the firewall MAC table holds an entry. The argument order differs
// from setMacKey, which takes the VLAN first. A zero MAC with VLAN 0 is a valid key here: a
// firewall server waits under it until its address is learned.
aso_object_key_t key_of_mac(const hal_mac_addr_s& mac, uint16_t vlan) {
  aso_object_key_t k;
  setMacKey(k, vlan, mac);
  return k;
}
// Stands for "no reply came". The tests expect status 0 or 1, so 9 fails both expectations, and a
// lost answer cannot pass for a refusal.
constexpr int kNoAnswer = 9;

// The module of the agent of NP `np` (2 is the master), started.
// With `policy` the agent's policy module takes the classifier rules.
struct CorralModules {
  // Puts the dispatcher into the agent before either module starts. With policy, the policy module
  // is started first and given NPs 2 and 3 (0x3000); runWithRules adds the same two NPs to the
  // corral module, so both work on one set.
  CorralModules(utils::Dispatcher* dispatcher, uint32_t np, bool policy = false)
      : agent(np, agent_plat_type_t::Vorn), policy(policy) {
    agent.dispatcher_ = dispatcher;
    if (policy) {
      agent.policy.init();
      agent.policy.addNp(0x3000);
    }
    // The code is kept and not checked here, because a failing init is itself a tested result: the
    // upcall registration test expects 43 and still runs its body on the module.
    initRc = agent.corral.init();
  }
  // Ends the modules in the reverse of their start, so the corral module has the policy module for
  // its whole life and can still give back rules while it cleans up. The return code of cleanup is
  // dropped, which lets a test call cleanup itself and still be torn down here.
  ~CorralModules() {
    agent.corral.cleanup();
    if (policy) agent.policy.cleanup();
  }
  TestAnvil agent;
  bool policy;
  // Differs from 0 and from the 43 of a failed registration, so a module whose init was not
  // reached shows up in the check.
  int initRc = -1;
};

// Base of the fixtures below. The convention is that the module's objects are read and changed
// inside act, requests are sent from outside it with ask or status, and settle is called where the
// driver's answers must have arrived before the next check. The modules live for one run of a
// body, so a test that needs a fresh module starts another run.
class CorralTest : public AsoTest {
 protected:
  // Runs body against a module over the fake driver. The steps are fixed: the optional before, the
  // module's construction, settle, body, settle, destruction. An ASSERT that fails inside body
  // returns from body alone, so the settling and the destruction after it still happen.
  void runCorral(const std::function<void()>& body, uint32_t np = 2, const std::function<void()>& before = {}) {
    runAso([&] {
      // Comes before the module exists, because init already calls the driver: answers queued here
      // are the ones its upcall registrations receive. Queued in body they would come too late.
      if (before) before();
      act([&] { modules = std::make_unique<CorralModules>(process->dispatcher, np); });
      settle();
      body();
      // Lets the answers to what body last asked of the driver arrive while the module is still
      // there to take them.
      settle();
      act([&] { modules.reset(); });
    });
  }
  // The same with the module's agent over NPs 0 to 3 of the NP model.
  void runOnTheModel(const std::function<void(npdd::NpModelDriver&)>& body) {
    // Runs body with four modelled NPs, whose memories, trees and counters can be read back, in
    // place of the recorded calls of the fake driver. The objects are locals that depend on one
    // another: the driver wraps the model, the process uses the driver and the module uses the
    // process's dispatcher. They are declared in that order so that they are destroyed in the
    // reverse one.
    run([&] {
      std::unique_ptr<npdd::NpModel> model = npdd::NpModel::create(4);
      ASSERT_NE(model, nullptr);
      npdd::NpModelDriver nps(*model);
      AsoProcess objects(nps, npdd::NpModelDriver::kUpcallSig);
      // The fixture's helpers reach the agent through this pointer, so it is set before the first
      // act. It points at a local and is cleared again at the end, after the module is gone, so
      // that nothing keeps the address of a destroyed object.
      process = &objects;
      act([&] { modules = std::make_unique<CorralModules>(process->dispatcher, 2); });
      body(nps);
      settle();
      act([&] { modules.reset(); });
      process = nullptr;
    });
  }
  // Valid only between the construction and the reset of modules, that is, inside the body of a
  // run.
  C& corral() { return modules->agent.corral; }
  // A request's reply from the test process: its status, or kNoAnswer.
  ose::SIGNAL* ask(ose::SIGSELECT number, ose::OSBUFSIZE size, const std::function<void(ose::SIGNAL*)>& fill) {
    // Relies on the rule that a reply's number is its request's number plus one. The caller owns
    // the returned buffer and must free it with free_buf; null means that no reply came. The size
    // is passed apart from the number so that tests can send a request shorter than its layout.
    return ose::test::ask(process->pid, number, size, number + 1, fill);
  }
  // For tests that need nothing but the outcome. The status is copied out before the buffer is
  // freed, and the reply does not leave this method, so callers have nothing to release.
  int status(ose::SIGSELECT number, ose::OSBUFSIZE size, const std::function<void(ose::SIGNAL*)>& fill) {
    ose::SIGNAL* reply = ask(number, size, fill);
    if (!reply) return kNoAnswer;
    const int s = ose::get8(reply, HalHeader::kStatus);
    ose::free_buf(&reply);
    return s;
  }
  // Registers from the test process, which thereby becomes the subscriber's client and the one
  // that may withdraw it. The number is narrowed to one byte, so 250 and 251, on both sides of the
  // limit, still arrive as they are.
  int registerSub(uint32_t sub, uint8_t attach = 0) {
    return status(R::kNumber, R::kSize, [&](ose::SIGNAL* sig) {
      ose::put8(sig, HalCorralHeader::kSubscriber, uint8_t(sub));
      ose::put8(sig, R::kAttach, attach);
    });
  }
  // Sent from the test process, so it succeeds for subscribers that registerSub registered. To
  // withdraw as someone else, a test has to spawn a process of its own.
  int deregisterSub(uint32_t sub) {
    return status(HalCorralDeregisterSig::kNumber, HalCorralDeregisterSig::kSize,
                  [&](ose::SIGNAL* sig) { ose::put8(sig, HalCorralHeader::kSubscriber, uint8_t(sub)); });
  }
  // A client process that registers `sub` with attach and stays until it
  // is told to end.
  ose::PROCESS startClient(const char* name, uint8_t sub) {
    // The pid is copied into the lambda because the lambda runs as another process. The settle
    // after the spawn makes the registration complete before the method returns, so two calls in a
    // row register in the order they are written.
    const ose::PROCESS agent = process->pid;
    const ose::PROCESS client = ose::test::spawn(name, 20, [agent, sub] {
      ose::SIGNAL* reply = ose::test::ask(agent, R::kNumber, R::kSize, R::kNumber + 1, [sub](ose::SIGNAL* sig) {
        ose::put8(sig, HalCorralHeader::kSubscriber, sub);
        ose::put8(sig, R::kAttach, 1);
      });
      if (reply) ose::free_buf(&reply);
      // The client waits here after its registration. Its return from this wait ends the process,
      // and that end is what the attach reports to the module.
      ose::test::take(kEnd);
    });
    settle();
    return client;
  }
  // The settle matters: the module hears of the end through a signal, and a check made before that
  // signal is handled would still see the old state. If the process does not end in time, the
  // ASSERT leaves this helper but not the test that called it.
  void endClient(ose::PROCESS client) {
    ose::test::send_new(kEnd, client);
    ASSERT_TRUE(endsWithin(client));
    settle();
  }
  // A proxy-IP pool with one address for subscriber `sub`, made through its
  // state: the pool's block index.
  uint32_t poolOf(uint8_t sub, uint32_t pipId) {
    // Starts as kNoIndex so that a failed ASSERT in the lambda, which only leaves the lambda,
    // gives the caller an index that names no pool. The subscriber must already have state,
    // because the pool is made through its SubInfo and not by a request.
    uint32_t index = SvcMod_Index_Pool::kNoIndex;
    act([&] {
      SvcMod_CORRAL_SubInfo* info = corral().subInfo(sub);
      ASSERT_NE(info, nullptr);
      ASSERT_EQ(info->addPip(pipId, 0x0A000001), 0);
      index = info->getPipIndex(pipId);
    });
    return index;
  }
  // The guided writes to one NP table so far.
  size_t writesTo(uint16_t table) const {
    // Counts by the table number that a guided write carries in bytes 18 and 19 of its record. The
    // test for 20 bytes comes first so that a shorter record is passed over and not read beyond
    // its end. The count covers the whole recording, so tests take a difference or clear the
    // calls.
    const auto calls = driver->callsOf(NpddCall::msg_fmt_guided_command_1s);
    return size_t(std::count_if(calls.begin(), calls.end(), [&](const FakeNpdd::Call& c) {
      return c.records.size() >= 20 && ose::get16(c.records.data(), 18) == table;
    }));
  }

  // The signal on which the tests' own processes wait: a client ends on it, and a target-table
  // writer starts its write on it.
  static constexpr ose::SIGSELECT kEnd = 0x7E80;
  // Null outside a run. It is filled and emptied inside act.
  std::unique_ptr<CorralModules> modules;
};

class AnvilCorralFrame : public CorralTest {};

// The agent of NP 2 is the master and owns the ring object; the agent of NP 3 has none. Adding NP
// 1 leaves the ring mask at 0, and adding NPs 2 to 4 gives 4 + 8 + 16 = 0x1C. The tables, by
// contrast, follow every added NP, on a non-master as well.
TEST_F(AnvilCorralFrame, OnlyTheMasterHasTheRingAndItGainsTheRingNpsOnly) {
  runCorral([&] {
    act([&] {
      ASSERT_NE(corral().m_npRing, nullptr);
      corral().addNp(kNp1);
      EXPECT_EQ(corral().m_npRing->ringMask(C::kRingEntry), 0u) << "NP 1 carries no ring";
      EXPECT_EQ(corral().m_pcbTable.npMask, kNp1);
    });
    settle();
    // Taken after the settle, so the earlier addition of NP 1 is not counted, and the difference
    // below belongs to the second addNp alone.
    const size_t before = writesTo(W::kNpRingTable);
    act([&] {
      corral().addNp(kNps234);
      EXPECT_EQ(corral().m_npRing->ringMask(C::kRingEntry), 0x001Cu) << "NPs 2, 3 and 4, bit 1 << n";
    });
    settle();
    EXPECT_EQ(writesTo(W::kNpRingTable) - before, 1u);
    // One call carries the targets of all four NPs, so the new mask also reaches NP 1, which had
    // joined earlier and is not in the ring itself.
    EXPECT_EQ(driver->callsOf(NpddCall::msg_fmt_guided_command_1s).back().targets, kNp1 | kNps234)
        << "the ring rewritten on every NP";
    act([&] {
      EXPECT_TRUE(corral().m_npRing->installed & kNps234);
      // 0x1000 is NP 3, whose ring bit is 1 << 3 = 8: 0x1C without 8 is 0x14. The tables lose the
      // same NP from their masks and keep NP 1, giving 0x4000 | 0x2000 | 0x0800.
      corral().removeNp(0x1000);
      EXPECT_EQ(corral().m_npRing->ringMask(C::kRingEntry), 0x0014u);
      for (SvcMod_ASO_Object_Table* t : std::initializer_list<SvcMod_ASO_Object_Table*>{
               &corral().m_fwMacTable, &corral().m_counterSetQueryTable, &corral().m_swActionTable,
               &corral().m_pcbTable, &corral().m_ttTable, &corral().m_eptTable, &corral().m_npRingTable,
               &corral().m_pipTable})
        EXPECT_EQ(t->npMask, kNp1 | 0x2000 | 0x0800) << t->getObjectType();
    });
  });
  // The second run gives the module to the agent of NP 3. Without the master's role there is no
  // ring object, the ring table stays empty and nothing is registered with the name server, while
  // addNp and removeNp still move the masks of the tables.
  runCorral(
      [&] {
        act([&] {
          EXPECT_EQ(corral().m_npRing, nullptr);
          EXPECT_EQ(corral().m_npRingTable.objectCount, 0u);
          EXPECT_EQ(corral().m_registered, 0);
          corral().addNp(kNps234);
          EXPECT_EQ(corral().m_pipTable.npMask, kNps234) << "a non-master's tables follow its NPs too";
          corral().removeNp(kNps234);
          EXPECT_EQ(corral().m_pcbTable.npMask, 0u);
        });
        EXPECT_EQ(ringCount("ANVIL_CORRAL service on Name Server"), 0);
      },
      3);
}

TEST_F(AnvilCorralFrame, TheDispatchMapServesEveryRequestInItsOrder) {
  runCorral([&] {
    act([&] {
      // An ASSERT, because the loop below reads 37 entries from the bare pointer and must not
      // start on a shorter map.
      ASSERT_EQ(corral().getDispatchMapSize(), 37u);
      const utils::dispatch_map_s* map = corral().getDispatchMap();
      std::vector<ose::SIGSELECT> numbers, expected(std::begin(kSvcModCorralRequests), std::end(kSvcModCorralRequests));
      for (uint32_t i = 0; i < 37; ++i) numbers.push_back(map[i].number);
      // The positions are checked before the sort, which destroys them. After it, the comparison
      // with the full request list proves that no number is missing, doubled or foreign, whatever
      // its place. A new request needs its number in both lists and the count of 37 raised.
      EXPECT_EQ(numbers[0], 4512u);
      EXPECT_EQ(numbers[1], 4514u);
      EXPECT_EQ(numbers[2], 4516u);
      EXPECT_EQ(numbers[3], 4520u);
      EXPECT_EQ(numbers[35], 4607u);
      EXPECT_EQ(numbers[36], 4542u);
      std::sort(numbers.begin(), numbers.end());
      std::sort(expected.begin(), expected.end());
      EXPECT_EQ(numbers, expected);
    });
  });
}

TEST_F(AnvilCorralFrame, AWrongVersionIsRefusedAndANoReplyRequestIsCarriedOut) {
  runCorral([&] {
    // Registration takes any version; the other requests only 0.
    for (ose::SIGSELECT number : {ose::SIGSELECT(4516), ose::SIGSELECT(4592)}) {
      // Version 1 gets a regular reply with status 1, return code 3 and detail 0, not silence.
      // Both numbers tried here behave alike.
      ose::SIGNAL* reply = ask(number, 232, [](ose::SIGNAL* sig) {
        ose::put32(sig, HalHeader::kVersion, 1);
        ose::put8(sig, HalCorralHeader::kSubscriber, 5);
      });
      ASSERT_NE(reply, nullptr) << number;
      EXPECT_EQ(ose::get8(reply, HalHeader::kStatus), 1);
      EXPECT_EQ(ose::get32(reply, HalHeader::kReturnCode), 3u);
      EXPECT_EQ(ose::get32(reply, HalHeader::kDetail), 0u);
      ose::free_buf(&reply);
    }

    // Built by hand because ask waits for a reply, and this request asks for none. The zeroing
    // starts at byte 4 to leave the signal number in front of it intact, and the version field
    // becomes 0 with the rest.
    ose::SIGNAL* quiet = ose::alloc(R::kSize, R::kNumber);
    std::fill_n(reinterpret_cast<uint8_t*>(quiet) + 4, R::kSize - 4, 0);
    ose::put8(quiet, HalHeader::kFlags, HalHeader::kFlagNoReply);
    ose::put8(quiet, HalCorralHeader::kSubscriber, 6);
    ose::send(&quiet, process->pid);
    settle();
    act([&] { EXPECT_NE(corral().subInfo(6), nullptr) << "carried out"; });
    // With a time of 0 the receive does not wait. That is enough, since the settle above has let
    // the request be handled and a reply would already be queued.
    EXPECT_EQ(ose::receive_w_tmo(0, ose::test::Sel{R::kNumber + 1}), nullptr) << "and not answered";
  });
}

// 250 is the highest number taken and 251 is refused with a trace. A withdrawal needs a known
// subscriber and must come from the process that registered it; it empties the subscriber and
// forgets the client but keeps its state object, so a second withdrawal is refused.
TEST_F(AnvilCorralFrame, SubscribersUpTo250RegisterAndDeregisterOnlyFromTheirClient) {
  runCorral([&] {
    EXPECT_EQ(registerSub(250), 0);
    EXPECT_EQ(registerSub(251), 1);
    EXPECT_EQ(ringCount("trying to add subscriber too big, 251"), 1);
    EXPECT_EQ(ringCount("registered sub: 250"), 1);

    EXPECT_EQ(deregisterSub(9), 1);
    EXPECT_EQ(ringCount("bad subscriber, 9"), 1);
    EXPECT_EQ(deregisterSub(251), 1);

    // Another process cannot withdraw the subscriber of a client.
    const ose::PROCESS agent = process->pid;
    // Written by the other process through a reference, so it must outlive that process;
    // endsWithin waits for the end before it is read. The value -1 tells "no reply" from the
    // refusal, which is 1.
    int othersStatus = -1;
    const ose::PROCESS other = ose::test::spawn("other", 20, [agent, &othersStatus] {
      ose::SIGNAL* reply = ose::test::ask(agent, HalCorralDeregisterSig::kNumber, HalCorralDeregisterSig::kSize,
                                          HalCorralDeregisterSig::kNumber + 1,
                                          [](ose::SIGNAL* sig) { ose::put8(sig, HalCorralHeader::kSubscriber, 250); });
      if (reply) {
        othersStatus = ose::get8(reply, HalHeader::kStatus);
        ose::free_buf(&reply);
      }
    });
    ASSERT_TRUE(endsWithin(other));
    EXPECT_EQ(othersStatus, 1);
    // Gives the subscriber something to lose. The index is kept because after the withdrawal the
    // pool map is empty, and the pool can then be looked for only in the module's table.
    const uint32_t pool = poolOf(250, 4);
    EXPECT_EQ(deregisterSub(250), 0);
    EXPECT_EQ(ringCount("deregistered sub: 250"), 1);
    act([&] {
      SvcMod_CORRAL_SubInfo* info = corral().subInfo(250);
      ASSERT_NE(info, nullptr) << "the state stays for a later registration";
      EXPECT_TRUE(info->m_pipMap.empty());
      EXPECT_EQ(info->m_clientPid, 0u);
      EXPECT_EQ(corral().m_pipTable.find(key(pool), 0), nullptr) << "the pool left the NPs";
    });
    EXPECT_EQ(deregisterSub(250), 1) << "withdrawn already";
  });
}

// Two processes register subscriber 7 one after the other, and the later one becomes its client.
// From then on only that client's end empties the subscriber. The end of the first process and an
// attach signal sent by a third one must both leave the pool alone.
TEST_F(AnvilCorralFrame, TheEndOfTheCurrentClientOnlyEmptiesItsSubscriber) {
  runCorral([&] {
    const ose::PROCESS first = startClient("corralA", 7);
    const ose::PROCESS second = startClient("corralB", 7);
    EXPECT_EQ(ringCount("two corrals registering the same subscriber, pids: 0x"), 1);
    act([&] {
      SvcMod_CORRAL_SubInfo* info = corral().subInfo(7);
      ASSERT_NE(info, nullptr);
      EXPECT_EQ(info->m_clientPid, second);
      EXPECT_EQ(info->m_attached, 1);
    });
    // The pool serves as the mark: it must outlast the first client's end and the forged signal,
    // and go with the second client.
    poolOf(7, 1);
    endClient(first);
    act([&] { EXPECT_EQ(corral().subInfo(7)->m_pipMap.size(), 1u) << "the replaced client's end changes nothing"; });

    // An attach signal forged by a process that is not the client.
    const ose::PROCESS agent = process->pid;
    const ose::PROCESS forger = ose::test::spawn("forger", 20, [agent] {
      // An attach signal made like an ordinary one, but sent by a process that did not register
      // subscriber 7. The module has to compare the sender with the stored client, because the
      // content alone looks right.
      ose::SIGNAL* forged = ose::alloc(HalCorralAttachSig::kSize, HalCorralAttachSig::kNumber);
      std::fill_n(reinterpret_cast<uint8_t*>(forged) + 4, HalCorralAttachSig::kSize - 4, 0);
      ose::put8(forged, HalCorralHeader::kSubscriber, 7);
      ose::send(&forged, agent);
    });
    ASSERT_TRUE(endsWithin(forger));
    settle();
    act([&] { EXPECT_EQ(corral().subInfo(7)->m_pipMap.size(), 1u) << "a forged attach changes nothing"; });
    EXPECT_EQ(ringCount("which is not its client"), 1);

    endClient(second);
    // The two entries are the forged signal and the end of the second client. Had the module still
    // been attached to the first client, its end would have made a third.
    EXPECT_EQ(ringCount("handleCorralAttachSig - entry, sub: 7"), 2) << "the replaced client is no longer watched";
    act([&] {
      SvcMod_CORRAL_SubInfo* info = corral().subInfo(7);
      EXPECT_TRUE(info->m_pipMap.empty()) << "the client's end empties the subscriber";
      EXPECT_EQ(info->m_attached, 0);
      EXPECT_EQ(info->m_clientPid, 0u);
    });
  });
}

// The module registers for two kinds of upcall, first the counter (mms) one, then the message
// (msg) one. A refusal of either makes init return 43 and trace which of them failed. A cleanup
// after a good start returns 0, and a second cleanup returns 55 because nothing is registered any
// more.
TEST_F(AnvilCorralFrame, UpcallRegistrationFailuresAreReportedByInitAndCleanup) {
  for (int failing : {0, 1}) {
    runCorral(
        [&] {
          EXPECT_EQ(modules->initRc, 43) << failing;
          EXPECT_EQ(ringCount(failing ? "np_msg_rcvCtrl_register rc: 0x" : "np_mms_rcvCtrl_register rc: 0x"), 1);
        },
        2,
        [&] {
          // Queued answers are used in order. For the second case a plain answer is queued first
          // and is used up by the mms registration, so the refusal meets the msg one.
          if (failing) driver->answerNext(NpddCall::rcvCtrl_register, FakeNpdd::Answer{});
          driver->answerNext(NpddCall::rcvCtrl_register, FakeNpdd::refuse(npdd::NP_RC_BADPARMS));
        });
  }
  runCorral([&] {
    EXPECT_EQ(modules->initRc, 0);
    int rc = -1;
    act([&] { rc = corral().cleanup(); });
    EXPECT_EQ(rc, 0);
    act([&] { rc = corral().cleanup(); });
    EXPECT_EQ(rc, 55) << "the registrations have ended";
    // Counts the second cleanup alone: the first one succeeded, and the destructor's call comes
    // after this check.
    EXPECT_EQ(ringCount("np_mms_rcvCtrl_deregister rc: 0x"), 1);
  });
}

// An object is added for all NPs while the module has one, and the installed mask then names just
// that one. When another NP joins, the table must write its existing objects to the newcomer, and
// to the newcomer only.
TEST_F(AnvilCorralFrame, AnObjectMadeBeforeAnNpJoinsIsWrittenToItWhenItDoes) {
  runCorral([&] {
    SvcMod_ASO_PCB_Object* pcb = nullptr;
    act([&] {
      corral().addNp(0x2000);
      pcb = corral().getPcb();
      ASSERT_NE(pcb, nullptr);
      // Makes the image differ from that of a fresh control block, so the comparison at the end
      // shows that the changed content was sent and not the initial one.
      pcb->pcb[1] = 0x15;
      pcb->add(kAllNps);
    });
    settle();
    act([&] {
      EXPECT_EQ(pcb->installed, 0x2000);
      EXPECT_EQ(pcb->outstanding, 0) << "the driver's answer reached the object";
    });
    // Forgets the writes of the first NP, so what is found below comes from the join alone.
    driver->calls.clear();
    act([&] { corral().addNp(0x1000); });
    settle();
    std::vector<FakeNpdd::Call> calls;
    // The join also writes other tables, such as the ring, so the calls are filtered by the table
    // number at byte 18 of the record.
    for (const FakeNpdd::Call& c : driver->callsOf(NpddCall::msg_fmt_guided_command_1s))
      if (ose::get16(c.records.data(), 18) == W::kPcbTable) calls.push_back(c);
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].targets, 0x1000);
    const Bytes& data = calls[0].data;
    ASSERT_GE(data.size(), 32u);
    // The entry is the last 32 bytes of the data; what comes before it is not compared.
    EXPECT_EQ(Bytes(data.end() - 32, data.end()), Bytes(pcb->pcb, pcb->pcb + 32)) << "byte for byte";
    act([&] {
      EXPECT_EQ(pcb->installed, 0x3000);
      EXPECT_EQ(pcb->outstanding, 0);
    });
  });
}

// The same rule as in the test before, read back from the memories of the modelled NPs. The module
// starts with NP 0, and NP 3 joins after a control block and two target-table blocks have been
// written. NP 1 exists in the model but was not given to the module, so its memory must stay
// empty.
TEST_F(AnvilCorralFrame, TheModelHoldsWhatTheModuleWroteBeforeAnNpJoined) {
  runOnTheModel([&](npdd::NpModelDriver& nps) {
    SvcMod_ASO_PCB_Object* pcb = nullptr;
    SvcMod_ASO_TT_Object* blocks[C::kMaxTtBlocks] = {};
    act([&] {
      corral().addNp(0x8000);
      pcb = corral().getPcb();
      ASSERT_NE(pcb, nullptr);
      // Bytes 0x40 to 0x5F: 32 different values, so a shifted or swapped byte would show.
      for (uint8_t i = 0; i < 32; ++i) pcb->pcb[i] = uint8_t(0x40 + i);
      pcb->add(kAllNps);
      // In and out: the number of blocks wanted goes in, and the number obtained comes back.
      uint32_t n = 2;
      uint16_t address = 0;
      ASSERT_EQ(corral().allocTtBlocks(0, &n, blocks, &address), 1u);
    });
    settle();
    act([&] {
      EXPECT_EQ(pcb->installed, 0x8000);
      EXPECT_EQ(pcb->outstanding, 0) << "the model's answer reached the object";
      EXPECT_EQ(blocks[1]->outstanding, 0);
      corral().addNp(0x1000);
    });
    settle();
    const Bytes image(pcb->pcb, pcb->pcb + 32);
    EXPECT_EQ(nps.tsmEntry(0, W::kPcbTable, pcb->pcbIndex), image);
    EXPECT_EQ(nps.tsmEntry(3, W::kPcbTable, pcb->pcbIndex), image) << "written to the NP that joined, byte for byte";
    EXPECT_TRUE(nps.tsmEntry(1, W::kPcbTable, pcb->pcbIndex).empty()) << "never in the module's NPs";
    // A target-table block holds 16 entries, so block b starts at entry b * 16. The first entry of
    // the second block is read to show that a whole run was carried over, not just its first
    // block.
    EXPECT_EQ(nps.tsmEntry(3, W::kTargetTable, blocks[1]->blockIndex * 16).size(), 32u) << "the second TT block";
    act([&] {
      EXPECT_EQ(pcb->installed, 0x8000 | 0x1000);
      EXPECT_EQ(pcb->outstanding, 0);
      ASSERT_NE(corral().m_npRing, nullptr);
      // NP 3 is bit 1 << 3 = 8. NP 0 is in the module too but has no part in the ring.
      EXPECT_EQ(corral().m_npRing->ringMask(C::kRingEntry), 0x0008u) << "NP 3 of the ring NPs";
    });
    const Bytes ring = nps.tsmEntry(3, W::kNpRingTable, 0);
    ASSERT_FALSE(ring.empty());
  });
}

// ---------------------------------------------------------------------------
// Pools

TEST_F(AnvilCorralFrame, TargetTableRunsOf64AreTakenAndLongerOnesRefusedUntouched) {
  runCorral([&] {
    act([&] {
      C& m = corral();
      SvcMod_ASO_TT_Object* blocks[C::kMaxTtBlocks] = {};
      uint32_t n = 65;
      uint16_t address = 0xFFFF;
      EXPECT_EQ(m.allocTtBlocks(1, &n, blocks, &address), 0u);
      EXPECT_EQ(n, 0u);
      EXPECT_EQ(address, 0u);
      EXPECT_EQ(m.m_ttTable.objectCount, 0u);
      // Index 0 is handed out, so the refused call had taken nothing. It is kept for now, which is
      // why the run below starts at block 1, ends at block 64 and has the address 1 << 4 = 16.
      EXPECT_EQ(m.m_ttBlockPool.allocBlockFromPool(1), 0u) << "the pool untouched";
      n = 64;
      EXPECT_EQ(m.allocTtBlocks(1, &n, blocks, &address), 1u);
      EXPECT_EQ(n, 64u);
      EXPECT_EQ(address, 1u << 4) << "the first block's first entry";
      EXPECT_EQ(blocks[63]->blockIndex, 64u);
      EXPECT_EQ(blocks[0]->size, 512u);
      EXPECT_EQ(m.m_ttTable.objectCount, 64u);
      m.freeTtBlocks(1, blocks);
      EXPECT_EQ(blocks[0], nullptr);
      // Gives back the index taken by hand. A run of 65 can then start at 0 only if blocks 0 to 64
      // are all free, which proves that freeTtBlocks returned its whole run.
      m.m_ttBlockPool.freeToPool(0);
      EXPECT_EQ(m.m_ttBlockPool.allocBlockFromPool(65), 0u) << "all given back";
    });
    EXPECT_EQ(ringCount("numBlocks: 65 too big!! (max is 64)"), 1);
    EXPECT_EQ(ringCount("created TT, blockIndex = 0x00000040, size = 512"), 1);
  });
}

// Empties three pools in turn to fix their sizes: 16384 control blocks, 512 EPTs and 31 proxy-IP
// pools. An exhausted pool answers with null or kNoIndex.
TEST_F(AnvilCorralFrame, PcbsEptsAndProxyBlocksComeFromTheirPools) {
  runCorral([&] {
    act([&] {
      C& m = corral();
      std::vector<SvcMod_ASO_PCB_Object*> pcbs;
      for (uint32_t i = 0; i < SvcMod_ASO_PCB_Object_Table::kPcbIndexes; ++i) pcbs.push_back(m.getPcb());
      EXPECT_EQ(pcbs.back()->pcbIndex, 16383u);
      EXPECT_EQ(pcbs.front()->pcb[0], SvcMod_ASO_PCB_Object::NOT_INITIALIZED) << "type 15 until built";
      EXPECT_EQ(m.getPcb(), nullptr) << "16384 indexes";
      for (SvcMod_ASO_PCB_Object* p : pcbs) m.freePcb(p);
    });
    settle();
    act([&] { EXPECT_EQ(corral().m_pcbTable.objectCount, 0u); });
    driver->calls.clear();
    act([&] {
      C& m = corral();
      // The NPs are added only now: the clearing of an EPT's counters is recorded as a driver
      // call, and those calls are what the next check counts.
      m.addNp(kNps234);
      std::vector<SvcMod_ASO_EPT_Object*> epts;
      for (uint32_t i = 0; i < C::kEpts; ++i) epts.push_back(m.getEpt());
      EXPECT_EQ(epts.back()->eptIndex(), 511u);
      EXPECT_EQ(m.getEpt(), nullptr) << "512 EPTs";
      for (SvcMod_ASO_EPT_Object* e : epts) m.freeEpt(e);
    });
    settle();
    const auto resets = driver->callsOf(NpddCall::cms_read_clear_counter);
    ASSERT_EQ(resets.size(), 512u) << "each EPT's counters cleared";
    EXPECT_EQ(resets[5].records[0], 33);
    act([&] {
      // A subscriber object of its own, not the one in the module's map. It takes pools from the
      // module's index space directly, without a registration, and is destroyed at the end of the
      // lambda, still inside act.
      SvcMod_CORRAL_SubInfo info(3, &corral());
      std::vector<uint32_t> blocks;
      // 2048 / 65 = 31 blocks, and 31 * 65 = 2015 leaves 33 indexes, too few for another. Pool n
      // starts at 65 * n, so the last one starts at 1950, and the next new id gets kNoIndex.
      for (uint32_t id = 0; id < C::kPipIndexes / C::kPipBlock; ++id) blocks.push_back(info.getPipIndex(id));
      EXPECT_EQ(blocks[1], 65u) << "a pool takes a block of 65";
      EXPECT_EQ(blocks.back(), 65u * 30);
      EXPECT_EQ(info.getPipIndex(999), SvcMod_Index_Pool::kNoIndex) << "2048 indexes hold 31 pools";
      EXPECT_EQ(info.getPipIndex(1), 65u) << "an existing pool is found";
      EXPECT_EQ(corral().m_pipTable.find(key(65), 0)->tableSize, 65);
    });
    EXPECT_EQ(ringCount("can't alloc pip table"), 1);
  });
}

// ---------------------------------------------------------------------------
// Subscriber state

TEST_F(AnvilCorralFrame, FindsAreExactFirstOrNextAndGroupsAreMadeOnce) {
  // Works without a module and without the kernel, since groups are plain entries of the
  // subscriber's map. The module pointer is null, so only methods that do not use it may be called
  // here.
  SvcMod_CORRAL_SubInfo info(1, nullptr);
  EXPECT_EQ(info.findRg(0, 1), nullptr) << "first of an empty map";
  EXPECT_EQ(info.getRedundantMode(5), 1) << "a missing group is active";
  SvcMod_CORRAL_RG* a = info.addRg(5);
  SvcMod_CORRAL_RG* b = info.addRg(9);
  // A value above the signed 32-bit range. It must come after 9 in the order, so a signed
  // comparison of the ids would break the "next" rows below.
  SvcMod_CORRAL_RG* c = info.addRg(0xFFFFFFF0);
  EXPECT_EQ(info.addRg(9), b) << "one object";
  EXPECT_EQ(info.m_rgMap.size(), 3u);
  // Mode 0 is an exact find, mode 1 gives the lowest id whatever id is passed, and mode 2 gives
  // the entry after an id that must itself exist. A walk with mode 2 therefore ends early if its
  // current entry is deleted between two steps.
  const struct {
    uint32_t id, mode;
    SvcMod_CORRAL_RG* found;
  } cases[] = {
      {9, 0, b},
      {7, 0, nullptr},
      {1234, 1, a},
      {5, 2, b},
      {9, 2, c},
      {7, 2, nullptr} /* next of an absent id */,
      {0xFFFFFFF0, 2, nullptr} /* of the largest */,
      {9, 3, b} /* any other mode is exact */,
  };
  for (const auto& t : cases) EXPECT_EQ(info.findRg(t.id, t.mode), t.found) << t.id << " mode " << t.mode;
}

// ---------------------------------------------------------------------------
// Completions

TEST_F(AnvilCorralFrame, CompletionsFromNpsAbove15OrForAbsentKeysAreDropped) {
  runCorral([&] {
    act([&] {
      corral().addNp(0x2000);
      SvcMod_ASO_PCB_Object* pcb = corral().getPcb();
      ASSERT_NE(pcb, nullptr);
      // The least a guided answer needs to be matched: the command at byte 12, the table at byte
      // 18 and the entry index at byte 22. The table and the index together lead back to the
      // waiting object.
      uint8_t answer[24] = {};
      answer[12] = W::kTsmWrite;
      ose::put16(answer, 18, W::kPcbTable);
      ose::put16(answer, 22, uint16_t(pcb->pcbIndex));
      npdd::np_upcall_s u;
      u.type = 1;
      u.sourceNp = 16;
      u.correlator = pcb->correlator;
      u.data = answer;
      u.bytes = sizeof answer;
      corral().msg_upcall(u);
      // A mask has 16 bits, for NPs 0 to 15. NP 16 has no bit, so the completion is dropped and
      // nothing is cleared.
      EXPECT_EQ(pcb->outstanding, 0x2000) << "no NP 16";
      u.sourceNp = 2;
      ose::put16(answer, 22, 999);
      corral().msg_upcall(u);
      EXPECT_EQ(pcb->outstanding, 0x2000) << "another PCB's";
      // The right index again, but a length of 13 ends the answer just after its command byte,
      // before the table and the index. The length must be compared before those fields are read.
      ose::put16(answer, 22, uint16_t(pcb->pcbIndex));
      u.bytes = 13;
      corral().msg_upcall(u);
      EXPECT_EQ(pcb->outstanding, 0x2000) << "too short";
      u.bytes = sizeof answer;
      u.type = 7;
      corral().msg_upcall(u);
      EXPECT_EQ(pcb->outstanding, 0x2000) << "not a guided answer";
      // With type, source, index and length all right, the same buffer clears the mask. This shows
      // that each earlier drop was due to its one wrong field.
      u.type = 1;
      corral().msg_upcall(u);
      EXPECT_EQ(pcb->outstanding, 0) << "the PCB's own answer";
      npdd::np_upcall_s counter;
      // A counter answer of 3 bytes, which ends before its first counter. There is no state to
      // compare; the call just has to return without using it.
      counter.type = 97;
      counter.sourceNp = 2;
      const uint8_t shortRead[3] = {28, 0, 0};
      counter.data = shortRead;
      counter.bytes = sizeof shortRead;
      corral().mms_upcall(counter);
    });
    EXPECT_EQ(ringCount("unexpected msg upcall 7"), 1);
  });
}

// ---------------------------------------------------------------------------
// Redundancy groups, flows, firewall MACs and picocode counters

class AnvilRedundancy : public CorralTest {
 protected:
  using A = HalCorralRgAddSig;
  // The signal is sized for the pairs really passed, while the count in it can be raised by
  // missing. With one pair and missing 1 the request claims two, and the module has to notice from
  // the size that the second is not there.
  int addRg(uint8_t sub, uint32_t rgId, uint8_t mode, const std::vector<std::pair<uint32_t, uint32_t>>& pairs,
            int missing = 0) {
    return status(A::kNumber, A::size(uint32_t(pairs.size())), [&](ose::SIGNAL* sig) {
      ose::put8(sig, HalCorralHeader::kSubscriber, sub);
      ose::put32(sig, A::kRgId, rgId);
      ose::put8(sig, A::kMode, mode);
      ose::put32(sig, A::kCount, uint32_t(pairs.size()) + missing);
      for (size_t i = 0; i < pairs.size(); ++i) {
        ose::put32(sig, A::kEntries + 8 * i, pairs[i].first);
        ose::put32(sig, A::kEntries + 8 * i + 4, pairs[i].second);
      }
    });
  }
  // The query's reply: {status, id, mode, pairs}.
  struct Group {
    int status = kNoAnswer;
    uint32_t id = 0;
    uint8_t mode = 0;
    std::vector<std::pair<uint32_t, uint32_t>> pairs;
  };
  // The request has the size of the largest reply: 48 bytes of header and 255 pairs of 8 bytes
  // make 2088. The type selects an exact find (0), the first group (1) or the one after rgId (2).
  Group queryRg(uint8_t sub, uint32_t rgId, uint32_t type) {
    Group g;
    ose::SIGNAL* reply = ask(4584, 2088, [&](ose::SIGNAL* sig) {
      ose::put8(sig, HalCorralHeader::kSubscriber, sub);
      ose::put32(sig, 32, rgId);
      ose::put32(sig, 36, type);
    });
    if (!reply) return g;
    g.status = ose::get8(reply, HalHeader::kStatus);
    g.id = ose::get32(reply, 32);
    g.mode = ose::get8(reply, 40);
    // The second bound keeps the reads inside the 2088 bytes even if the reply's count were wrong.
    for (uint32_t i = 0; i < ose::get32(reply, 44) && i < 255; ++i)
      g.pairs.emplace_back(ose::get32(reply, 48 + 8 * i), ose::get32(reply, 52 + 8 * i));
    ose::free_buf(&reply);
    return g;
  }
  // Asks for the flows of one control block to be deleted. Types 1 and 2 are carried out; type 3
  // is refused with a trace.
  int flush(uint16_t type, uint16_t pcbIndex) {
    return status(4604, 32, [&](ose::SIGNAL* sig) {
      ose::put16(sig, 28, type);
      ose::put16(sig, 30, pcbIndex);
    });
  }
};

// A group is made by its first add. Later adds set the mode and merge the addresses: a realm that
// is named is set, a realm that is not named keeps its address. A subscriber or group without
// state counts as active (mode 1), also after a deletion.
TEST_F(AnvilRedundancy, AGroupKeepsItsModeAndItsRedirectAddressesInRealmOrder) {
  runCorral([&] {
    EXPECT_EQ(addRg(4, 1, 0, {}), 1) << "no state";
    EXPECT_EQ(ringCount("bad subscriber: 4"), 1);
    ASSERT_EQ(registerSub(4), 0);
    // The realms are sent as 7, 255, 1 and come back as 1, 7. The order is that of the store, not
    // of the request, and realm 255 is traced like the others but not kept.
    EXPECT_EQ(addRg(4, 1, 0, {{7, 0x0A010107}, {255, 0x0A0101FF}, {1, 0x0A010101}}), 0);
    EXPECT_EQ(ringCount("rgID: 1, setRedirectAddress: realm: 255, ipAddr: 10.1.1.255"), 1);
    Group g = queryRg(4, 1, 0);
    EXPECT_EQ(g.status, 0);
    EXPECT_EQ(g.id, 1u);
    EXPECT_EQ(g.mode, 0);
    EXPECT_EQ(g.pairs, (std::vector<std::pair<uint32_t, uint32_t>>{{1, 0x0A010101}, {7, 0x0A010107}}))
        << "realm 255 is not stored";
    act([&] {
      EXPECT_EQ(corral().getRedundantMode(4, 1), 0);
      EXPECT_EQ(corral().getRedirectAddress(4, 1, 7), 0x0A010107u);
      EXPECT_EQ(corral().getRedirectAddress(4, 1, 3), 0u);
      EXPECT_EQ(corral().getRedundantMode(5, 1), 1) << "no state: active";
    });
    // Mode 1 again; realms not named keep their address.
    EXPECT_EQ(addRg(4, 1, 1, {{3, 0x0A010102}}), 0);
    g = queryRg(4, 1, 0);
    EXPECT_EQ(g.mode, 1);
    // Realms 1 and 7 from the first request and realm 3 from this one.
    EXPECT_EQ(g.pairs.size(), 3u);
    EXPECT_EQ(addRg(4, 9, 0, {}), 0);
    EXPECT_EQ(queryRg(4, 0, 1).id, 1u) << "first";
    EXPECT_EQ(queryRg(4, 1, 2).id, 9u) << "next";
    EXPECT_EQ(queryRg(4, 9, 2).status, 1) << "next of the largest";
    EXPECT_EQ(ringCount("findRg returns NULL (sub: 4, rgID: 9, queryType: 2)"), 1);

    EXPECT_EQ(status(HalCorralRgDeleteSig::kNumber, HalCorralRgDeleteSig::kSize,
                     [](ose::SIGNAL* sig) {
                       ose::put8(sig, HalCorralHeader::kSubscriber, 4);
                       ose::put32(sig, HalCorralRgDeleteSig::kRgId, 9);
                     }),
              0);
    EXPECT_EQ(queryRg(4, 9, 0).status, 1) << "deleted";
    act([&] { EXPECT_EQ(corral().getRedundantMode(4, 9), 1) << "a deleted group is active again"; });
  });
}

// The group named by the bad count must not exist afterwards, so the count is compared with the
// request's size before anything is made. The table then sends each request shorter than its
// layout, several by a single byte, and expects INVALID_ARG in the reply.
TEST_F(AnvilRedundancy, PairsPastTheRequestAndShortRequestsAreRefused) {
  runCorral([&] {
    ASSERT_EQ(registerSub(4), 0);
    EXPECT_EQ(addRg(4, 1, 0, {{1, 0x0A010101}}, 1), 1) << "a count past the size";
    act([&] { EXPECT_EQ(corral().subInfo(4)->findRg(1, 0), nullptr) << "nothing made"; });
    for (const auto& [number, size] : std::vector<std::pair<ose::SIGSELECT, ose::OSBUFSIZE>>{
             {A::kNumber, 40}, {HalCorralRgDeleteSig::kNumber, 32}, {4584, 2087}, {4604, 30}, {4542, 167}}) {
      ose::SIGNAL* reply = ask(number, size, [](ose::SIGNAL* sig) { ose::put8(sig, HalCorralHeader::kSubscriber, 4); });
      ASSERT_NE(reply, nullptr) << number;
      EXPECT_EQ(ose::get8(reply, HalHeader::kStatus), 1) << number;
      EXPECT_EQ(ose::get32(reply, HalHeader::kReturnCode), uint32_t(INVALID_ARG)) << number;
      ose::free_buf(&reply);
    }
  });
}

// A flush becomes a software action sent to the module's NPs with the control block's index at
// byte 12 of the record. The index kNoIndex, which an object without a control block has, returns
// 0 and sends nothing; without that rule the value would go out as an operand.
TEST_F(AnvilRedundancy, FlushesOfTypes1And2DeleteThePcbsFlowsOnEveryNp) {
  runCorral([&] {
    act([&] { corral().addNp(0x2000 | 0x1000); });
    settle();
    EXPECT_EQ(flush(3, 77), 1);
    EXPECT_EQ(ringCount("flush of flowtype 0x3 not yet supported"), 1);
    EXPECT_EQ(flush(1, 77), 0);
    EXPECT_EQ(flush(2, 78), 0);
    act([&] { EXPECT_EQ(corral().flushFlows(SvcMod_Index_Pool::kNoIndex), 0); });
    settle();
    std::vector<uint32_t> operands;
    for (const auto& c : driver->callsOf(NpddCall::msg_send_to_ts)) {
      EXPECT_EQ(c.targets, 0x3000);
      operands.push_back(ose::get32(c.records.data(), 12));
    }
    EXPECT_EQ(operands, (std::vector<uint32_t>{77, 78})) << "one after the other; an all-ones index flushes nothing";
  });
}

TEST_F(AnvilRedundancy, AFlowQueryReadsTree19OnTheAgentsOwnNpAndCopiesTheFlowsLayout) {
  using F = SvcMod_ASO_FlowQuery_Object;
  // A flow's key: addresses, ports and the realm's low 16 bits.
  const Bytes key{10, 1, 1, 9, 10, 1, 1, 1, 0x04, 0x01, 0, 80, 0x00, 0x03};
  // Its entry as the picocode keeps it: byte i is i + 1, the type byte 19
  // telling the layout.
  const auto entry = [](uint8_t type) {
    // Numbered bytes make each copied field show where it came from: a reply byte of 25 can only
    // be leaf byte 24. Byte 19 is overwritten with the type, since it decides which of the two
    // layouts the module copies.
    Bytes leaf(F::kLeafBytes);
    for (size_t i = 0; i < leaf.size(); ++i) leaf[i] = uint8_t(i + 1);
    leaf[19] = type;
    return leaf;
  };
  const auto query = [&](uint32_t realm) {
    return ask(4536, 96, [&](ose::SIGNAL* sig) {
      ose::put32(sig, 28, realm);
      std::copy(key.begin(), key.begin() + 12, reinterpret_cast<uint8_t*>(sig) + 32);
    });
  };
  struct Case {
    uint8_t type;
    uint8_t kind;
    std::vector<std::pair<size_t, Bytes>> fields;  // {reply offset, bytes}
  };
  // The expected bytes by reply offset. The same offset is filled from different places: bytes 52
  // and 53 are leaf bytes 24 and 25 in the first layout and 22 and 23 in the second.
  const std::vector<Case> cases = {
      {0,
       0,
       {{48, {0}},
        {49, {21}},
        {50, {22}},
        {51, {24}},
        {52, {25, 26}},
        {54, {27}},
        {60, {30, 31, 32, 33}},
        {64, {34, 35, 36, 37}},
        {68, {38, 39, 40, 41}},
        {72, {42, 43}},
        {74, {44, 45}},
        {76, {46, 47}}}},
      {1, 1, {{48, {1}}, {52, {23, 24}}, {56, {25, 26, 27, 28}}, {60, {29, 30, 31, 32}}, {64, {33, 34, 35, 36}}}},
  };
  for (const Case& c : cases) {
    runOnTheModel([&](npdd::NpModelDriver& nps) {
      SCOPED_TRACE(int(c.type));
      act([&] { corral().addNp(0xF000); });
      nps.setTreeEntry(2, F::kTree, key, entry(c.type));
      // NP 1 holds the same key with another type. The agent runs on NP 2, and if the query read
      // any entry but that NP's, the layout in the reply would not match.
      nps.setTreeEntry(1, F::kTree, key, entry(7));
      // Realm 0x10003 has the low 16 bits 0x0003, as in the key, so the flow is found. Realm 4,
      // asked below, has no entry and returns the NP's own "no entry" code.
      ose::SIGNAL* reply = query(0x10003);
      ASSERT_NE(reply, nullptr);
      EXPECT_EQ(ose::get8(reply, HalHeader::kStatus), 0);
      EXPECT_EQ(ose::get8(reply, 44), c.kind);
      for (const auto& [at, bytes] : c.fields)
        EXPECT_EQ(Bytes(reinterpret_cast<uint8_t*>(reply) + at, reinterpret_cast<uint8_t*>(reply) + at + bytes.size()),
                  bytes)
            << at;
      ose::free_buf(&reply);
      reply = query(4);
      ASSERT_NE(reply, nullptr);
      EXPECT_EQ(ose::get8(reply, HalHeader::kStatus), 1) << "no flow of realm 4";
      EXPECT_EQ(ose::get32(reply, HalHeader::kReturnCode), uint32_t(npdd::NP_CC_NO_ENTRY_TO_READ_OR_UPDATE));
      ose::free_buf(&reply);
      EXPECT_EQ(status(4536, 95, [](ose::SIGNAL*) {}), 1) << "shorter than its layout";
    });
  }
}

// The flushes are sent without a settle in between, so the second is requested while the first may
// still be under way. The lists must hold 77 before 78 on both NPs, with neither lost nor
// overtaken.
TEST_F(AnvilRedundancy, TheModelsNpsTakeTheFlushesOneAfterTheOther) {
  runOnTheModel([&](npdd::NpModelDriver& nps) {
    act([&] { corral().addNp(0x3000); });
    EXPECT_EQ(flush(1, 77), 0);
    EXPECT_EQ(flush(2, 78), 0);
    settle();
    using A = std::vector<std::pair<uint16_t, uint32_t>>;
    const uint16_t kDelete = SvcMod_ASO_Software_Action_Object::kPcbIndexDelete;
    // The second goes out only when every NP answered the first.
    for (uint32_t np : {2u, 3u}) EXPECT_EQ(nps.softwareActions(np), (A{{kDelete, 77}, {kDelete, 78}})) << np;
    EXPECT_TRUE(nps.softwareActions(1).empty()) << "an NP the module does not have";
  });
}

// The key is MAC and VLAN; the control block index is the entry's content. A second add with the
// same key changes that content and makes no second entry. Removing an absent key also returns 1,
// so the return value does not tell whether anything was there.
TEST_F(AnvilRedundancy, FirewallMacsAreWrittenAndAnAbsentOneRemovesNothing) {
  runCorral([&] {
    act([&] {
      corral().addNp(0x2000);
      hal_mac_addr_s mac;
      mac.addr[5] = 0x42;
      EXPECT_EQ(corral().rmFwMacAdd(mac, 12), 1u) << "absent";
      EXPECT_EQ(corral().addFwMacAdd(mac, 12, 300), 1u);
      ASSERT_EQ(corral().m_fwMacTable.objectCount, 1u);
      EXPECT_EQ(corral().addFwMacAdd(mac, 12, 301), 1u) << "the same entry, renamed";
      EXPECT_EQ(corral().m_fwMacTable.objectCount, 1u);
    });
    settle();
    act([&] {
      auto* entry = static_cast<SvcMod_ASO_FwMac_Object*>(corral().m_fwMacTable.getFirst());
      ASSERT_NE(entry, nullptr);
      EXPECT_EQ(entry->pcbIndex, 301u);
      EXPECT_EQ(entry->installed, 0x2000);
      EXPECT_EQ(entry->outstanding, 0) << "the tree's answer reached the entry";
      hal_mac_addr_s mac;
      mac.addr[5] = 0x42;
      EXPECT_EQ(corral().rmFwMacAdd(mac, 12), 1u);
    });
    settle();
    // The entry stays in the table after rmFwMacAdd until the NP has confirmed the removal, which
    // is why the count is read only after a settle.
    act([&] { EXPECT_EQ(corral().m_fwMacTable.objectCount, 0u) << "removed through the tree's answer"; });
  });
}

TEST_F(AnvilRedundancy, TheModelsTree20HoldsAFirewallMacUntilItIsRemoved) {
  runOnTheModel([&](npdd::NpModelDriver& nps) {
    hal_mac_addr_s mac;
    mac.addr[0] = 0x02;
    mac.addr[5] = 0x42;
    const Bytes key{0x02, 0, 0, 0, 0, 0x42, 0, 12};  // the MAC, then the VLAN
    act([&] {
      corral().addNp(0xF000);
      EXPECT_EQ(corral().addFwMacAdd(mac, 12, 301), 1u);
    });
    settle();
    // The leaf is the control block index in two bytes, high byte first: 1 * 256 + 45 = 301.
    for (uint32_t np : {0u, 3u}) EXPECT_EQ(nps.treeEntry(np, SvcMod_ASO_FwMac_Object::kTree, key), (Bytes{1, 45}));
    act([&] {
      EXPECT_EQ(corral().m_fwMacTable.find(key_of_mac(mac, 12), 0)->installed, 0xF000) << "every NP answered";
      EXPECT_EQ(corral().rmFwMacAdd(mac, 12), 1u);
    });
    settle();
    EXPECT_TRUE(nps.treeEntry(1, SvcMod_ASO_FwMac_Object::kTree, key).empty());
    act([&] { EXPECT_EQ(corral().m_fwMacTable.objectCount, 0u) << "gone with the NPs' answers"; });
  });
}

// Adds up the counters of the NPs that were asked for and belong to the module. The request names
// NPs 0 to 3 and the module has 2 to 4, so NPs 2 and 3 answer and the reply's mask is 0x3000.
TEST_F(AnvilRedundancy, APicocodeQueryAddsTheCountersOfTheNpsAsked) {
  runCorral([&] {
    FakeNpdd::Answer counters;
    // Builds an answer of a 12-byte header and 16 counters of 8 bytes, the low word before the
    // high word. Byte 0 and the word at 4 are copied from the call. Counter i is 100 + i with the
    // NP's number in its high word, so the sum also tells which NPs were added.
    counters.build = [](const FakeNpdd::Call& call, uint32_t np, FakeNpdd::Upcall& u) {
      u.data.assign(12 + 8 * 16, 0);
      u.data[0] = call.records[0];
      ose::put32(u.data.data(), 4, ose::get32(call.records.data(), 4));
      u.data[8] = 15;
      u.data[9] = 1;
      for (uint32_t i = 0; i < 16; ++i) {
        ose::put32(u.data.data(), 12 + 8 * i, 100 + i);
        ose::put32(u.data.data(), 16 + 8 * i, np);
      }
    };
    driver->answer(NpddCall::cms_read_counter, counters);
    act([&] { corral().addNp(0x2000 | 0x1000 | 0x0800); });
    settle();
    ose::SIGNAL* reply = ask(4542, HalCorralPicoQueryReq::kSize, [](ose::SIGNAL* sig) {
      ose::put8(sig, HalCorralPicoQueryReq::kBlock, 6);
      ose::put16(sig, HalCorralPicoQueryReq::kNpMask, 0xC000 | 0x2000 | 0x1000);
      // Leaves a value in the place of the first counter. The check of counter 0 would find it in
      // the sum if the module added to the client's buffer without clearing it.
      ose::put64(sig, 40, 0xFFFF);
    });
    ASSERT_NE(reply, nullptr);
    EXPECT_EQ(ose::get8(reply, HalHeader::kStatus), 0);
    EXPECT_EQ(ose::get16(reply, 32), 0x3000) << "the NPs that answered";
    // For counter 0 this is 100 + 100 in the low part and NPs 2 + 3 = 5 in the high part. The
    // addition has to be made in 64 bits to keep the two apart.
    for (uint32_t i = 0; i < 16; ++i) EXPECT_EQ(ose::get64(reply, 40 + 8 * i), 2 * (100 + i) + (5ull << 32)) << i;
    ose::free_buf(&reply);
    const auto reads = driver->callsOf(NpddCall::cms_read_counter);
    ASSERT_FALSE(reads.empty());
    EXPECT_EQ(reads[0].records[0], 31) << "the picocode block";
  });
}

// ---------------------------------------------------------------------------
// Control blocks

class AnvilCorralPcb : public CorralTest {
 protected:
  // 32 bytes of `fill` with `fields` {offset, bytes} laid over them.
  static Bytes imageOver(uint8_t fill, std::initializer_list<std::pair<size_t, Bytes>> fields) {
    // The fields are laid down in the order given, so a later one overwrites an earlier one at the
    // same place. The fill is what the bytes nobody names must hold, which makes an image check
    // for unwanted writes as well.
    Bytes b(32, fill);
    for (const auto& [at, bytes] : fields) std::copy(bytes.begin(), bytes.end(), b.begin() + long(at));
    return b;
  }
  static Bytes image(std::initializer_list<std::pair<size_t, Bytes>> fields) { return imageOver(0, fields); }
  // Group 9 of subscriber 3 not active, redirecting realm 3 to 10.1.1.2.
  void standByGroup9() {
    // Needs subscriber 3 to be registered and must run inside act. It may run repeatedly, as the
    // case loop below does: addRg returns the existing group and the same values are set again.
    SvcMod_CORRAL_SubInfo* info = corral().subInfo(3);
    ASSERT_NE(info, nullptr);
    SvcMod_CORRAL_RG* rg = info->addRg(9);
    rg->redundantMode = 0;
    rg->setRedirectAddress(3, 0x0A010102);
  }
  // A service of subscriber 3, realm 3 (unless said), 10.1.1.1 port 80,
  // downlink 0x1ABC (12 bits of it used).
  template <class Kind>
  std::unique_ptr<SvcMod_CORRAL_CS_VS> service(uint8_t protocol, uint32_t rgId = 0, uint32_t realm = 3) {
    // The caller owns the service, and no map knows it. It must therefore be destroyed inside act
    // while the module still lives, because its control block goes back to the module. The
    // downlink 0x1ABC appears in an image as 0x0ABC, its low 12 bits.
    auto vs = std::make_unique<Kind>(3, 7, &corral());
    vs->m_realm = realm;
    vs->m_lowerIp = vs->m_upperIp = 0x0A010101;
    vs->m_lowerPort = vs->m_upperPort = 80;
    vs->m_protocol = protocol;
    vs->m_downlinkCtx = 0x1ABC;
    vs->m_rgId = rgId;
    return vs;
  }
};

// Takes every kind of service through build, quiesce, unquiesce and release, and compares the
// whole 32 bytes in the NPs' memory after each step, so a field that one step forgets to restore
// is found.
TEST_F(AnvilCorralPcb, EachKindWritesItsImageToEveryNp) {
  using VS = std::unique_ptr<SvcMod_CORRAL_CS_VS>;
  struct Case {
    const char* what;
    // A factory and not a finished object: the service needs the running module, which does not
    // exist yet when the table of cases is written.
    std::function<VS()> make;
    Bytes expected;
  };
  const Bytes noPolicer{0xFF, 0xFF}, dl{0x0A, 0xBC}, vip{10, 1, 1, 1}, redir{10, 1, 1, 2}, none{0, 0, 0, 0};
  // The L4VS image of `service`: its flags, redirect address and realm.
  const auto l4 = [&](uint8_t flags, const Bytes& redirect, uint8_t realm) {
    return image({{1, {flags}},
                  {5, dl},
                  {9, redirect},
                  {13, {1}},
                  {14, {64}},
                  {15, noPolicer},
                  {17, {3}},
                  {18, {realm}},
                  {19, vip},
                  {23, {0, 80}}});
  };
  const std::vector<Case> cases = {
      {"L4 over UDP sets S", [this] { return service<SvcMod_CORRAL_CS_VS_L4>(17); }, l4(0x04, none, 3)},
      {"L4 over TCP clears S; its standing-by group sets R and the realm's redirect",
       [this] { return service<SvcMod_CORRAL_CS_VS_L4>(6, 9); }, l4(0x02, redir, 3)},
      {"another realm of the group has no redirect address",
       [this] { return service<SvcMod_CORRAL_CS_VS_L4>(6, 9, 0x104); }, l4(0x02, none, 4)},
      {"L5 never sets S and names ring 0", [this] { return service<SvcMod_CORRAL_CS_VS_L5>(17); },
       image({{0, {2}}, {11, dl}, {14, {64}}, {15, noPolicer}, {31, {3}}})},
      {"a firewall hashes nothing and names no subscriber", [this] { return service<SvcMod_CORRAL_CS_VS_FW>(6); },
       image({{0, {8}}, {5, dl}, {13, {1}}, {15, noPolicer}})},
      {"a transparent device hashes 0xC0", [this] { return service<SvcMod_CORRAL_CS_VS_TD>(17, 9); },
       image({{0, {8}}, {1, {0x06}}, {5, dl}, {9, redir}, {13, {1}}, {14, {0xC0}}, {15, noPolicer}, {17, {3}}})},
  };
  runOnTheModel([&](npdd::NpModelDriver& nps) {
    ASSERT_EQ(registerSub(3), 0);
    for (const Case& c : cases) {
      SCOPED_TRACE(c.what);
      VS vs;
      act([&] {
        corral().addNp(0xF000);
        standByGroup9();
        vs = c.make();
        // Takes the control block; buildPcb fills it. Note the differing results: init returns 1
        // for success, buildPcb 0.
        ASSERT_EQ(vs->init(), 1);
        EXPECT_EQ(vs->buildPcb(), 0);
      });
      settle();
      const uint32_t index = vs->getPcbIndex();
      EXPECT_EQ(nps.tsmEntry(0, W::kPcbTable, index), c.expected);
      EXPECT_EQ(nps.tsmEntry(3, W::kPcbTable, index), c.expected) << "every NP";
      act([&] { EXPECT_EQ(vs->quiesce(), 0); });
      settle();
      // The expected image is the built one with a single flag added, so quiescing must not
      // disturb the other fields.
      Bytes quiesced = c.expected;
      quiesced[1] |= SvcMod_ASO_PCB_Object::FLAG_Q;
      EXPECT_EQ(nps.tsmEntry(2, W::kPcbTable, index), quiesced) << "quiesce rewrites the PCB with Q";
      act([&] { EXPECT_EQ(vs->unquiesce(), 0); });
      settle();
      EXPECT_EQ(nps.tsmEntry(1, W::kPcbTable, index), c.expected) << "and unquiesce clears it";
      // Destroying the service frees its control block, and the settle lets the NPs be told. Their
      // memory must then show type 15, so that a later owner of the index does not start on an old
      // image.
      act([&] { vs.reset(); });
      settle();
      EXPECT_EQ(nps.tsmEntry(1, W::kPcbTable, index), image({{0, {15}}})) << "a freed PCB is type 15 again";
    }
  });
}

// A VIP has no group of its own. It takes mode and redirect address from the first service in its
// list, and an empty list counts as active. The list is swapped to show that the position decides
// and not the presence of a standing-by service.
TEST_F(AnvilCorralPcb, AVipFollowsItsFirstServiceAndAnEmptyOneIsActive) {
  runOnTheModel([&](npdd::NpModelDriver& nps) {
    ASSERT_EQ(registerSub(3), 0);
    std::unique_ptr<SvcMod_CORRAL_CS_VIP> vip;
    std::unique_ptr<SvcMod_CORRAL_CS_VS> standingBy, active;
    act([&] {
      corral().addNp(0xF000);
      standByGroup9();
      // Realm 0x103 keeps one byte in the image, the 3 at byte 2.
      vip = std::make_unique<SvcMod_CORRAL_CS_VIP>(0x103, 0x0A010101, &corral());
      ASSERT_EQ(vip->init(), 1);
      EXPECT_EQ(vip->getRedundantMode(), SvcMod_CORRAL_RG::kActive) << "no services";
      EXPECT_EQ(vip->buildPcb(), 0);
    });
    settle();
    const uint32_t index = vip->getPcbIndex();
    EXPECT_EQ(nps.tsmEntry(0, W::kPcbTable, index), image({{0, {7}}, {1, {0x04}}, {2, {3}}}));
    act([&] {
      standingBy = service<SvcMod_CORRAL_CS_VS_L4>(6, 9);
      active = service<SvcMod_CORRAL_CS_VS_L4>(6);
      vip->m_vsList = {standingBy.get(), active.get()};
      EXPECT_EQ(vip->getRedundantMode(), 0);
      EXPECT_EQ(vip->buildPcb(), 0);
    });
    settle();
    EXPECT_EQ(nps.tsmEntry(3, W::kPcbTable, index), image({{0, {7}}, {1, {0x06}}, {2, {3}}, {3, {10, 1, 1, 2}}}))
        << "the first service's group and redirect";
    act([&] {
      vip->m_vsList = {active.get(), standingBy.get()};
      EXPECT_EQ(vip->buildPcb(), 0);
    });
    settle();
    EXPECT_EQ(nps.tsmEntry(3, W::kPcbTable, index), image({{0, {7}}, {1, {0x04}}, {2, {3}}}));
    act([&] {
      // The VIP goes first, because its list holds bare pointers to the two services.
      vip.reset();
      standingBy.reset();
      active.reset();
    });
  });
}

// A control block index is reused, so init clears the counters of its index in blocks 28, 29 and
// 30, or a new service would start with the totals of the last owner. With the pool empty, init
// returns 0, the index is kNoIndex and buildPcb returns -1.
TEST_F(AnvilCorralPcb, InitClearsTheCountersOfItsIndexAndAnEmptyPoolRefuses) {
  runCorral([&] {
    std::unique_ptr<SvcMod_CORRAL_CS_VS> vs;
    act([&] {
      corral().addNp(0x2000);
      vs = std::make_unique<SvcMod_CORRAL_CS_VS_L4>(3, 7, &corral());
      ASSERT_EQ(vs->init(), 1);
    });
    settle();
    const auto resets = driver->callsOf(NpddCall::cms_read_clear_counter);
    ASSERT_EQ(resets.size(), 3u);
    std::vector<uint8_t> blocks;
    for (const FakeNpdd::Call& c : resets) blocks.push_back(c.records[0]);
    EXPECT_EQ(blocks, (std::vector<uint8_t>{28, 29, 30}));
    act([&] {
      std::vector<SvcMod_ASO_PCB_Object*> taken;
      while (SvcMod_ASO_PCB_Object* p = corral().getPcb()) taken.push_back(p);
      SvcMod_CORRAL_CS_VS_L5 none(3, 8, &corral());
      EXPECT_EQ(none.init(), 0) << "no PCB left";
      EXPECT_EQ(none.getPcbIndex(), SvcMod_Index_Pool::kNoIndex);
      EXPECT_EQ(none.buildPcb(), -1);
      for (SvcMod_ASO_PCB_Object* p : taken) corral().freePcb(p);
      vs.reset();
    });
  });
}

// ---------------------------------------------------------------------------
// Classifier rules and VIPs

class AnvilCorralRules : public AnvilCorralPcb {
 protected:
  // Sets up what the rule tests share: a module with policy on NPs 2 and 3 and subscriber 3
  // registered. The two NPs explain the sums in the counter tests, where each value is doubled and
  // the NP numbers add up to 5.
  void runWithRules(const std::function<void()>& body) {
    runAso(
        [&] {
          act([&] {
            modules = std::make_unique<CorralModules>(process->dispatcher, 2, true);
            corral().addNp(0x3000);
          });
          settle();
          ASSERT_EQ(registerSub(3), 0);
          body();
          settle();
          act([&] { modules.reset(); });
        },
        true);
  }
  // Dereferences without a check, so it needs the registration that runWithRules or registerSub(3)
  // has made.
  SvcMod_CORRAL_SubInfo& sub3() { return *corral().subInfo(3); }
  // A service of the subscriber's map, made by `add`, set up as `service`
  // does; null when it could not be made.
  SvcMod_CORRAL_CS_VS* made(SvcMod_CORRAL_CS_VS* (SvcMod_CORRAL_SubInfo::*add)(uint32_t), uint32_t vsId,
                            uint8_t protocol, uint32_t address = 0x0A010101) {
    // The service belongs to the subscriber's map, so the pointer returned is a loan: it ends with
    // deleteVs, with a change of type or with the subscriber's cleanup.
    SvcMod_CORRAL_CS_VS* vs = (sub3().*add)(vsId);
    if (!vs) return nullptr;
    vs->m_realm = 3;
    vs->m_lowerIp = vs->m_upperIp = address;
    vs->m_lowerPort = vs->m_upperPort = 80;
    // The upper end of the client range. Left at zero, the range would not reach the clients these
    // tests mean, which are all of them.
    vs->m_upperClientIp = 0xFFFFFFFF;
    vs->m_protocol = protocol;
    return vs;
  }
  // {kind, priority} of each installed rule of an object.
  std::vector<std::pair<npdd::np_cls_kind, uint16_t>> rulesOf(const SvcMod_CORRAL_CS& cs) {
    // Walks the handles until the first 0, which ends the list. A handle that the classifier does
    // not know becomes the pair IP_EXTENDED and 0xFFFF, so a stale handle fails the comparison and
    // is not skipped.
    std::vector<std::pair<npdd::np_cls_kind, uint16_t>> out;
    for (uint32_t n = 0, h = cs.getNthPolicyHandle(0); h != 0; h = cs.getNthPolicyHandle(++n)) {
      const npdd::NpClsTable::Rule* r = driver->cls.rule(h);
      if (r)
        out.emplace_back(r->kind, r->priority);
      else
        out.emplace_back(npdd::np_cls_kind::IP_EXTENDED, 0xFFFF);  // a handle the classifier lacks
    }
    return out;
  }
  // Every counter read answers counter i of block b with 10 b + i in its
  // low word and the NP's number in its high word.
  void answerServiceCounters() {
    // The block number comes from the call's first record byte, so block 28 counter 1 reads 281
    // and block 30 counter 3 reads 303, each with the NP in the high word. A sum thus names its
    // block, its counter and the NPs that were read.
    FakeNpdd::Answer counters;
    counters.build = [](const FakeNpdd::Call& call, uint32_t np, FakeNpdd::Upcall& u) {
      u.data.assign(12 + 8 * 4, 0);
      u.data[0] = call.records[0];
      ose::put32(u.data.data(), 4, ose::get32(call.records.data(), 4));
      u.data[8] = 15;
      u.data[9] = 1;
      for (uint32_t i = 0; i < 4; ++i) {
        ose::put32(u.data.data(), 12 + 8 * i, 10 * call.records[0] + i);
        ose::put32(u.data.data(), 16 + 8 * i, np);
      }
    };
    driver->answer(NpddCall::cms_read_counter, counters);
  }
  // The destination ports of an installed rule.
  std::pair<uint16_t, uint16_t> portsOf(uint32_t handle) {
    using D = npdd::np_cls_description;
    const npdd::NpClsTable::Rule* r = driver->cls.rule(handle);
    if (!r) return {0, 0};
    return {ose::get16(r->description, D::kDstLow), ose::get16(r->description, D::kDstHigh)};
  }
};

// A service's own rule is TCP, UDP or IP by its protocol, with priority 4 for L4 and L5 and 3 for
// a transparent device. A range of ephemeral ports adds a second rule with priority 6. A firewall
// installs none.
TEST_F(AnvilCorralRules, EachKindInstallsItsRulesAndAFirewallNone) {
  using K = npdd::np_cls_kind;
  using Rules = std::vector<std::pair<K, uint16_t>>;
  runWithRules([&] {
    act([&] {
      SvcMod_CORRAL_CS_VS* tcp = made(&SvcMod_CORRAL_SubInfo::addL4Vs, 1, 6);
      SvcMod_CORRAL_CS_VS* udpEph = made(&SvcMod_CORRAL_SubInfo::addL5Vs, 2, 17, 0x0A010102);
      udpEph->m_lowerEphPort = 1024;
      udpEph->m_upperEphPort = 2047;
      SvcMod_CORRAL_CS_VS* icmp = made(&SvcMod_CORRAL_SubInfo::addL4Vs, 3, 1, 0x0A010103);
      SvcMod_CORRAL_CS_VS* fw = made(&SvcMod_CORRAL_SubInfo::addFWVs, 4, 6);
      SvcMod_CORRAL_CS_VS* td = made(&SvcMod_CORRAL_SubInfo::addTDVs, 5, 6);
      td->m_upperEphPort = 9;
      td->m_lowerEphPort = 8;
      SvcMod_CORRAL_CS_VS* badEph = made(&SvcMod_CORRAL_SubInfo::addTDVs, 6, 47);
      // One bound that is not zero is enough to ask for ephemeral ports. Protocol 47 has no ports,
      // so enable fails at the second rule, after the first is in place; the caller sees -1 and
      // one rule still installed.
      badEph->m_upperEphPort = 9;
      for (SvcMod_CORRAL_CS_VS* vs : {tcp, udpEph, icmp, fw, td}) EXPECT_EQ(vs->enable(), 0) << vs->m_serviceId;
      EXPECT_EQ(rulesOf(*tcp), (Rules{{K::TCP, 4}})) << "no ephemeral ports: one rule";
      EXPECT_EQ(rulesOf(*udpEph), (Rules{{K::UDP, 4}, {K::UDP, 6}}));
      EXPECT_EQ(portsOf(udpEph->getNthPolicyHandle(1)), (std::pair<uint16_t, uint16_t>{1024, 2047}));
      EXPECT_EQ(portsOf(udpEph->getNthPolicyHandle(0)), (std::pair<uint16_t, uint16_t>{80, 80}));
      EXPECT_EQ(rulesOf(*icmp), (Rules{{K::IP, 4}})) << "any other protocol: an IP rule";
      EXPECT_EQ(rulesOf(*fw), Rules{}) << "a firewall has no rule of its own";
      EXPECT_EQ(rulesOf(*td), (Rules{{K::TCP, 3}, {K::TCP, 6}}));
      EXPECT_EQ(badEph->enable(), -1) << "ephemeral ports need TCP or UDP";
      EXPECT_EQ(rulesOf(*badEph), (Rules{{K::IP, 3}})) << "the rule before the failure stays";
    });
    EXPECT_GE(ringCount("Ephemeral ports specified but not TCP/UDP?"), 1);
    act([&] {
      SvcMod_CORRAL_CS_VIP* vip = corral().findVip(3, 0x0A010101);
      ASSERT_NE(vip, nullptr);
      EXPECT_EQ(rulesOf(*vip), (Rules{{K::IP, 8}, {K::IP, 8}})) << "the address to its PCB, fragments to the CP";
      EXPECT_EQ(corral().m_vipMap.size(), 3u) << "the L4 and L5 services' addresses; no firewall or device VIP";
    });
  });
}

// Quiescing sets a flag in the control block and leaves rules and VIP in place. Disabling removes
// the rules and takes the service off its VIP, and the VIP itself goes when its last service
// leaves, here through the deletion of service 2.
TEST_F(AnvilCorralRules, QuiesceKeepsTheRulesAndDisableRemovesThemAndTheVip) {
  runWithRules([&] {
    SvcMod_CORRAL_CS_VS* a = nullptr;
    SvcMod_CORRAL_CS_VS* b = nullptr;
    act([&] {
      a = made(&SvcMod_CORRAL_SubInfo::addL4Vs, 1, 6);
      b = made(&SvcMod_CORRAL_SubInfo::addL4Vs, 2, 17);
      ASSERT_EQ(a->enable(), 0);
      ASSERT_EQ(b->enable(), 0);
      SvcMod_CORRAL_CS_VIP* vip = corral().findVip(3, 0x0A010101);
      ASSERT_NE(vip, nullptr);
      EXPECT_EQ(vip->m_vsList, (std::vector<SvcMod_CORRAL_CS_VS*>{a, b})) << "one VIP, in joining order";
      EXPECT_EQ(a->quiesce(), 0);
      EXPECT_EQ(a->m_pcb->pcb[1] & SvcMod_ASO_PCB_Object::FLAG_Q, SvcMod_ASO_PCB_Object::FLAG_Q);
      EXPECT_NE(a->getNthPolicyHandle(0), 0u) << "quiesce keeps the rules";
    });
    driver->calls.clear();
    act([&] {
      // Saved before the disable, which clears the service's own copy. Without the saved handle
      // the classifier could not be asked whether the rule is really gone.
      const uint32_t rule = a->getNthPolicyHandle(0);
      EXPECT_EQ(a->disable(), 0);
      EXPECT_EQ(a->getNthPolicyHandle(0), 0u);
      EXPECT_EQ(driver->cls.rule(rule), nullptr) << "the classifier lost the rule";
      EXPECT_EQ(a->m_vip, nullptr);
      ASSERT_NE(corral().findVip(3, 0x0A010101), nullptr) << "the other service keeps the VIP";
      sub3().deleteVs(2);
      EXPECT_EQ(corral().findVip(3, 0x0A010101), nullptr) << "the last one takes it";
      EXPECT_EQ(sub3().findVs(2, 0), nullptr);
    });
    settle();
    EXPECT_EQ(driver->callsOf(NpddCall::msg_fmt_guided_command_1s).empty(), false);
    EXPECT_GE(ringCount("Flushing flows upon deletion of non-terminated virtual service ID: 2"), 1);
  });
}

// Deleting an L4 service or a transparent device traces a flush of its flows; deleting an L5
// service does not. The subscriber's cleanup deletes the services that are left in the same way
// and so takes the VIPs with them.
TEST_F(AnvilCorralRules, AnL5DeletionFlushesNothingAndCleanupEmptiesTheServices) {
  runWithRules([&] {
    act([&] {
      ASSERT_NE(made(&SvcMod_CORRAL_SubInfo::addL5Vs, 7, 6), nullptr);
      ASSERT_NE(made(&SvcMod_CORRAL_SubInfo::addTDVs, 8, 6), nullptr);
      EXPECT_EQ(sub3().findVs(0, 1)->m_serviceId, 7u) << "first";
      EXPECT_EQ(sub3().findVs(7, 2)->m_serviceId, 8u) << "next";
      EXPECT_EQ(sub3().findVs(8, 2), nullptr) << "nothing after the largest";
      ASSERT_EQ(sub3().findVs(7, 0)->enable(), 0);
      sub3().deleteVs(7);
    });
    EXPECT_EQ(ringCount("Flushing flows upon deletion of non-terminated virtual service ID: 7"), 0);
    act([&] {
      sub3().cleanup();
      EXPECT_TRUE(sub3().m_vsMap.empty());
      EXPECT_TRUE(corral().m_vipMap.empty());
    });
    EXPECT_EQ(ringCount("Flushing flows upon deletion of non-terminated virtual service ID: 8"), 1);
  });
}

// ---------------------------------------------------------------------------
// Virtual-service requests

class AnvilCorralVs : public AnvilCorralRules {
 protected:
  using Add = HalCorralVirtualServiceAddSig;
  // A service's add request for subscriber 3: realm 3, 10.1.1.1 port 80,
  // TCP, 16 bins, from every client, unless `fill` says otherwise.
  struct Vs {
    uint32_t id = 7;
    uint8_t type = 0;
    uint32_t lowerIp = 0x0A010101, upperIp = 0x0A010101;
    uint8_t protocol = 6;
    uint16_t lowerPort = 80, upperPort = 80;
    uint32_t synRate = 0;
    uint16_t ttSize = 16;
    uint32_t ttId = 0;
  };
  // {status, PCB index of the reply}.
  std::pair<int, uint32_t> addVs(const Vs& v, uint8_t sub = 3, ose::OSBUFSIZE size = Add::kSize) {
    ose::SIGNAL* reply = ask(Add::kNumber, size, [&](ose::SIGNAL* sig) {
      ose::put8(sig, HalCorralHeader::kSubscriber, sub);
      // A shortened request gets its subscriber and nothing more, because the record would be
      // written past the end of the buffer. For the same reason the index is not read from the
      // reply to such a request.
      if (size < Add::kSize) return;
      const size_t r = Add::kRecord;
      std::memcpy(reinterpret_cast<uint8_t*>(sig) + r, "web", 4);
      ose::put32(sig, r + 128, v.id);
      ose::put8(sig, r + 132, v.type);
      ose::put32(sig, r + 136, 3);
      ose::put32(sig, r + 140, v.lowerIp);
      ose::put32(sig, r + 144, v.upperIp);
      ose::put8(sig, r + 148, v.protocol);
      ose::put16(sig, r + 150, v.lowerPort);
      ose::put16(sig, r + 152, v.upperPort);
      ose::put16(sig, r + 168, v.ttSize);
      ose::put32(sig, r + 172, v.synRate);
      ose::put32(sig, r + 192, v.ttId);
      ose::put32(sig, r + 180, 0xFFFFFFFF);
    });
    if (!reply) return {kNoAnswer, 0};
    const std::pair<int, uint32_t> out{ose::get8(reply, HalHeader::kStatus),
                                       size < Add::kSize ? 0 : ose::get32(reply, Add::kHandle)};
    ose::free_buf(&reply);
    return out;
  }
  int vsRequest(ose::SIGSELECT number, uint32_t vsId, uint8_t force = 0, uint8_t sub = 3) {
    // A disable request is 40 bytes long and carries force at byte 36. The enable and delete
    // requests end after the vsID, at 36 bytes, so force is not written for them.
    return status(number, number == HalCorralVirtualServiceDisableSig::kNumber ? 40 : 36, [&](ose::SIGNAL* sig) {
      ose::put8(sig, HalCorralHeader::kSubscriber, sub);
      ose::put32(sig, 32, vsId);
      if (number == HalCorralVirtualServiceDisableSig::kNumber) ose::put8(sig, 36, force);
    });
  }
  SvcMod_CORRAL_CS_VS* vs(uint32_t id) { return sub3().findVs(id, 0); }
  // The rate the service's SYN policer polices at, 0 without one.
  uint32_t policedRate(uint32_t id) {
    // Gives 0 in three cases: no such service, no policer on it, or no policer object under the
    // index it names.
    uint32_t rate = 0;
    act([&] {
      SvcMod_CORRAL_CS_VS* v = vs(id);
      if (!v || v->m_policer == SvcMod_CORRAL_CS::kNoPolicer) return;
      const SvcMod_ASO_Policer_Object* p = modules->agent.tm.policerTable.find(key(v->m_policer), 0);
      rate = p ? p->parms[0] : 0;
    });
    return rate;
  }
};

// An L4 service must have equal lower and upper address and port. An L5 service may span ports but
// not addresses. A refused request names both ends in its trace.
TEST_F(AnvilCorralVs, AnL4ServiceNeedsOnePortAndAnL5OneTakesARange) {
  runWithRules([&] {
    Vs v;
    v.upperPort = 81;
    EXPECT_EQ(addVs(v).first, 1);
    EXPECT_GE(ringCount("Lower TCP/IP addr (10.1.1.1:80) must match upper (10.1.1.1:81) for L4FULCRUM"), 1);
    v.type = 1;
    const auto added = addVs(v);
    const auto pcbIndex = added.second;
    EXPECT_EQ(added.first, 0);
    act([&] {
      ASSERT_NE(vs(7), nullptr);
      EXPECT_EQ(vs(7)->getServiceType(), 1);
      EXPECT_EQ(pcbIndex, vs(7)->getPcbIndex()) << "the reply names the PCB";
      EXPECT_EQ(vs(7)->m_pcb->pcb[0], SvcMod_ASO_PCB_Object::L5VS);
      EXPECT_NE(corral().findVip(3, 0x0A010101), nullptr);
    });
    v.upperIp = 0x0A010102;
    EXPECT_EQ(addVs(v).first, 1) << "one address only";
    EXPECT_GE(ringCount("vsLowerIPAddr (10.1.1.1) must match vsUpperIPAddr (10.1.1.2) for L5FULCRUM"), 1);
  });
}

// An add under an existing vsID with another type deletes the old service and makes a new one. Its
// rule, its flows and its place on the VIP go with it, so there is one VIP afterwards and not two.
// An unknown type is refused.
TEST_F(AnvilCorralVs, AServiceOfAnotherTypeReplacesTheOld) {
  runWithRules([&] {
    Vs v;
    ASSERT_EQ(addVs(v).first, 0);
    uint32_t l4Rule = 0;
    // Read before the change, because the object that knows this handle is destroyed by it.
    act([&] { l4Rule = vs(7)->getNthPolicyHandle(0); });
    v.type = 1;
    ASSERT_EQ(addVs(v).first, 0);
    EXPECT_EQ(ringCount("VS, vsID: 7 has changed types from 0 to 1"), 1);
    EXPECT_EQ(ringCount("Flushing flows upon deletion of non-terminated virtual service ID: 7"), 1);
    act([&] {
      EXPECT_EQ(vs(7)->getServiceType(), 1);
      EXPECT_EQ(driver->cls.rule(l4Rule), nullptr) << "the L4 service's rule went with it";
      EXPECT_EQ(corral().m_vipMap.size(), 1u);
    });
    v.type = 3;
    EXPECT_EQ(addVs(v).first, 1);
    EXPECT_EQ(ringCount("bad vsServiceType: 3"), 1);
  });
}

TEST_F(AnvilCorralVs, TheSynRateGivesAPolicerOfTenTimesItClampedOrNone) {
  runWithRules([&] {
    Vs v;
    struct Rate {
      uint32_t rate;
      int status;
      uint32_t policed;
    };
    for (const Rate& r :
         std::vector<Rate>{{5, 1, 0}, {10, 0, 100}, {300000, 0, 3000000}, {300001, 1, 3000000}, {0, 0, 0}}) {
      // The rates run in this order against one service, so the outcome depends on the step
      // before. 10 gives 100, 300000 gives 3000000, and 300001 is refused with the old 3000000
      // still in force. Rate 0 is accepted and takes the policer away.
      v.synRate = r.rate;
      EXPECT_EQ(addVs(v).first, r.status) << r.rate;
      EXPECT_EQ(policedRate(7), r.policed) << r.rate;
    }
    EXPECT_EQ(ringCount("Bad SYN rate: 5, must be between 10 and 300000"), 1);
    act([&] { EXPECT_EQ(vs(7)->m_policer, SvcMod_CORRAL_CS::kNoPolicer) << "rate 0 removes it"; });
    v.ttSize = 4097;
    EXPECT_EQ(addVs(v).first, 1);
    EXPECT_EQ(ringCount("illegal vsTtSize (4097), max is 4096"), 1);
  });
}

// Services 7 and 8 differ only in their port and share the VIP of 10.1.1.1. The firewall and the
// transparent device make none, though the device does get a rule. The VIP outlives the first
// deletion and goes with the second.
TEST_F(AnvilCorralVs, ServicesOfOneAddressShareAVipAndFirewallsAndDevicesMakeNone) {
  runWithRules([&] {
    Vs a, b, fw, td;
    b.id = 8;
    b.lowerPort = b.upperPort = 443;
    fw.id = 9;
    fw.type = 2;
    fw.lowerIp = 0x0A0A0A0A;
    td.id = 10;
    td.type = 5;
    td.lowerIp = 0x0A0A0A0B;
    for (const Vs& v : {a, b, fw, td}) ASSERT_EQ(addVs(v).first, 0) << v.id;
    act([&] {
      EXPECT_EQ(corral().m_vipMap.size(), 1u);
      EXPECT_EQ(corral().findVip(3, 0x0A010101)->m_vsList.size(), 2u);
      EXPECT_EQ(vs(9)->getNthPolicyHandle(0), 0u);
      EXPECT_NE(vs(10)->getNthPolicyHandle(0), 0u);
    });
    EXPECT_EQ(vsRequest(HalCorralVirtualServiceDeleteSig::kNumber, 7), 0);
    act([&] { EXPECT_NE(corral().findVip(3, 0x0A010101), nullptr); });
    EXPECT_EQ(vsRequest(HalCorralVirtualServiceDeleteSig::kNumber, 8), 0);
    act([&] { EXPECT_TRUE(corral().m_vipMap.empty()) << "the second deletion takes the VIP"; });
    EXPECT_EQ(vsRequest(HalCorralVirtualServiceDeleteSig::kNumber, 8), 0) << "an unknown vsID changes nothing";
  });
}

// Without force a disable quiesces: the flag is set, and rules and VIP stay. With force 1 it
// removes both and flushes the flows, and an enable afterwards puts rules and VIP back.
TEST_F(AnvilCorralVs, DisableQuiescesWithoutForceAndRemovesWithIt) {
  using D = HalCorralVirtualServiceDisableSig;
  runWithRules([&] {
    ASSERT_EQ(addVs(Vs{}).first, 0);
    EXPECT_EQ(vsRequest(D::kNumber, 7, 0), 0);
    act([&] {
      EXPECT_EQ(vs(7)->m_pcb->pcb[1] & SvcMod_ASO_PCB_Object::FLAG_Q, SvcMod_ASO_PCB_Object::FLAG_Q);
      EXPECT_NE(vs(7)->getNthPolicyHandle(0), 0u) << "the rules stay";
      EXPECT_NE(corral().findVip(3, 0x0A010101), nullptr);
    });
    uint32_t index = 0;
    act([&] { index = vs(7)->getPcbIndex(); });
    const std::string flushed = "flushing flows for PCB: " + std::to_string(index);
    // A baseline for the trace, taken just before the forced disable, so flushes traced earlier
    // for the same index do not count.
    const int flushes = ringCount(flushed);
    driver->calls.clear();
    EXPECT_EQ(vsRequest(D::kNumber, 7, 1), 0);
    act([&] {
      EXPECT_EQ(vs(7)->getNthPolicyHandle(0), 0u);
      EXPECT_EQ(corral().findVip(3, 0x0A010101), nullptr);
    });
    settle();
    EXPECT_EQ(ringCount(flushed) - flushes, 1) << "force 1 flushes the service's flows";
    std::vector<uint32_t> operands;
    for (const auto& c : driver->callsOf(NpddCall::msg_send_to_ts))
      operands.push_back(ose::get32(c.records.data(), 12));
    EXPECT_EQ(operands, std::vector<uint32_t>{index}) << "its PCB index deleted on the NPs";
    EXPECT_EQ(vsRequest(HalCorralVirtualServiceEnableSig::kNumber, 7), 0);
    act([&] {
      EXPECT_NE(vs(7)->getNthPolicyHandle(0), 0u) << "enabled again";
      EXPECT_NE(corral().findVip(3, 0x0A010101), nullptr);
    });
    EXPECT_EQ(vsRequest(HalCorralVirtualServiceEnableSig::kNumber, 99), 1);
    EXPECT_EQ(ringCount("bad vsid: 99"), 1);
    EXPECT_EQ(vsRequest(D::kNumber, 7, 1, 9), 1) << "a subscriber that never registered";
    EXPECT_EQ(ringCount("bad subscriber: 9"), 1);
    EXPECT_EQ(addVs(Vs{}, 3, 231).first, 1) << "a request shorter than its record";
    EXPECT_EQ(status(D::kNumber, 39, [](ose::SIGNAL* sig) { ose::put8(sig, HalCorralHeader::kSubscriber, 3); }), 1);
  });
}

// Type 1 ignores the vsID sent (99) and finds the smallest, 5. Type 2 gives the one after the
// vsID, 12 after 5, and fails after the largest. The reply names the service found, so a client
// can walk the list by sending back what it received.
TEST_F(AnvilCorralVs, AQueryFindsFirstOrNextAndSumsTheCountersOfTheNps) {
  using Q = HalCorralVirtualServiceQuerySig;
  runWithRules([&] {
    answerServiceCounters();
    Vs a, b;
    a.id = 12;
    b.id = 5;
    b.lowerIp = b.upperIp = 0x0A010105;
    ASSERT_EQ(addVs(a).first, 0);
    ASSERT_EQ(addVs(b).first, 0);
    const auto query = [&](uint32_t vsId, uint32_t type) {
      return ask(Q::kNumber, Q::kSize, [&](ose::SIGNAL* sig) {
        ose::put8(sig, HalCorralHeader::kSubscriber, 3);
        ose::put32(sig, Q::kVsId, vsId);
        ose::put32(sig, Q::kQueryType, type);
        // A value in a field that the reply must fill. If it were not cleared first, the sum of
        // block 29 would be too large by 65535.
        ose::put64(sig, Q::kPacketsOut, 0xFFFF);
      });
    };
    ose::SIGNAL* reply = query(99, 1);
    ASSERT_NE(reply, nullptr);
    EXPECT_EQ(ose::get8(reply, HalHeader::kStatus), 0);
    EXPECT_EQ(ose::get32(reply, Q::kVsId), 5u) << "the smallest vsID";
    EXPECT_EQ(ose::get32(reply, Q::kRecord + 128), 5u);
    EXPECT_EQ(ose::get32(reply, Q::kRecord + 140), 0x0A010105u);
    EXPECT_EQ(ose::get16(reply, Q::kRecord + 150), 80);
    const uint64_t npsSum = 5ull << 32;  // NPs 2 and 3 answered
    EXPECT_EQ(ose::get64(reply, Q::kBytesOut), 2 * 280 + npsSum) << "block 28, counter 0";
    EXPECT_EQ(ose::get64(reply, Q::kBytesIn), 2 * 281 + npsSum);
    EXPECT_EQ(ose::get64(reply, Q::kPacketsOut), 2 * 290 + npsSum) << "block 29; what the client sent is cleared";
    EXPECT_EQ(ose::get64(reply, Q::kPacketsIn), 2 * 291 + npsSum);
    // The counters of block 30 are 32-bit fields in the reply, so they hold the low words alone,
    // 300 + 300; the NP numbers in the high words do not appear.
    EXPECT_EQ(ose::get32(reply, Q::kOpened), 2u * 300) << "block 30";
    EXPECT_EQ(ose::get32(reply, 284), 2u * 303);
    EXPECT_NE(ose::get32(reply, Q::kPolicyHandles), 0u);
    EXPECT_EQ(ose::get32(reply, Q::kPolicyHandles + 4), 0u);
    EXPECT_EQ(ose::get32(reply, Q::kWord), 65535u) << "no policer";
    ose::free_buf(&reply);
    reply = query(5, 2);
    ASSERT_NE(reply, nullptr);
    EXPECT_EQ(ose::get32(reply, Q::kVsId), 12u) << "next";
    ose::free_buf(&reply);
    reply = query(12, 2);
    ASSERT_NE(reply, nullptr);
    EXPECT_EQ(ose::get8(reply, HalHeader::kStatus), 1) << "nothing after the largest";
    ose::free_buf(&reply);
    EXPECT_EQ(ringCount("findVS returns NULL (sub: 3, vsID: 12, queryType: 2)"), 1);
  });
}

// Each modelled NP holds its own counters. Block 28 counter 0 is 1000 + NP number, so the sum is
// 4000 + 0 + 1 + 2 + 3 = 4006. Its neighbour, 1 << 32 on each NP, checks that the high words are
// added too.
TEST_F(AnvilCorralVs, TheModelsCountersAreSummedOverItsNpsAndClearedByAReset) {
  using Q = HalCorralVirtualServiceQuerySig;
  runOnTheModel([&](npdd::NpModelDriver& nps) {
    ASSERT_EQ(registerSub(3), 0);
    uint32_t index = 0;
    act([&] {
      corral().addNp(0xF000);
      SvcMod_CORRAL_CS_VS* v = sub3().addL4Vs(12);
      ASSERT_NE(v, nullptr);
      index = v->getPcbIndex();
    });
    settle();
    for (uint32_t np = 0; np < 4; ++np) {
      nps.setCounters(np, 28, index, {1000 + np, 1ull << 32});
      nps.setCounters(np, 29, index, {10, 20});
      nps.setCounters(np, 30, index, {1, 2, 3, 4});
    }
    ose::SIGNAL* reply = ask(Q::kNumber, Q::kSize, [&](ose::SIGNAL* sig) {
      ose::put8(sig, HalCorralHeader::kSubscriber, 3);
      ose::put32(sig, Q::kVsId, 12);
    });
    ASSERT_NE(reply, nullptr);
    EXPECT_EQ(ose::get8(reply, HalHeader::kStatus), 0);
    EXPECT_EQ(ose::get64(reply, Q::kBytesOut), 4006u) << "block 28 over NPs 0 to 3";
    EXPECT_EQ(ose::get64(reply, Q::kBytesIn), 4ull << 32);
    EXPECT_EQ(ose::get64(reply, Q::kPacketsOut), 40u) << "block 29";
    EXPECT_EQ(ose::get32(reply, Q::kOpened), 4u) << "block 30";
    EXPECT_EQ(ose::get32(reply, 284), 16u);
    ose::free_buf(&reply);
    // Clears the four counters of this index in block 30 and must leave block 29 under the same
    // index alone.
    act([&] { EXPECT_TRUE(corral().resetCounter(30, index, 4)); });
    settle();
    EXPECT_EQ(nps.counters(2, 30, index), (std::vector<uint64_t>{0, 0, 0, 0})) << "read and cleared";
    EXPECT_EQ(nps.counters(2, 29, index), (std::vector<uint64_t>{10, 20})) << "another block kept";
  });
}

// When a group changes its mode, the module rewrites the control blocks of its services and of
// their VIP at once. Standing by sets R and Q with the redirect address and flushes the flows;
// mode 1 clears them again.
TEST_F(AnvilCorralVs, AGroupThatStandsByRedirectsItsServicesAndTheirVip) {
  using A = HalCorralRgAddSig;
  runWithRules([&] {
    ASSERT_EQ(addVs(Vs{}).first, 0);
    // Set on the object, since the add request built by these helpers has no group in it. Service
    // 7 becomes a member of group 4 before that group exists.
    act([&] { vs(7)->m_rgId = 4; });
    const auto setGroup = [&](uint8_t mode) {
      return status(A::kNumber, A::size(1), [&](ose::SIGNAL* sig) {
        ose::put8(sig, HalCorralHeader::kSubscriber, 3);
        ose::put32(sig, A::kRgId, 4);
        ose::put8(sig, A::kMode, mode);
        ose::put32(sig, A::kCount, 1);
        ose::put32(sig, A::kEntries, 3);
        ose::put32(sig, A::kEntries + 4, 0x0A010102);
      });
    };
    ASSERT_EQ(setGroup(0), 0);
    act([&] {
      const uint8_t* pcb = vs(7)->m_pcb->pcb;
      EXPECT_EQ(pcb[1], SvcMod_ASO_PCB_Object::FLAG_R | SvcMod_ASO_PCB_Object::FLAG_Q);
      EXPECT_EQ(ose::get32(pcb, 9), 0x0A010102u);
      const uint8_t* vip = corral().findVip(3, 0x0A010101)->m_pcb->pcb;
      EXPECT_EQ(vip[1], SvcMod_ASO_PCB_Object::FLAG_S | SvcMod_ASO_PCB_Object::FLAG_R);
      EXPECT_EQ(ose::get32(vip, 3), 0x0A010102u);
    });
    EXPECT_GE(ringCount("flushing flows for PCB"), 1);
    ASSERT_EQ(setGroup(1), 0);
    act([&] {
      EXPECT_EQ(vs(7)->m_pcb->pcb[1], 0) << "active again: unquiesced, no redirect";
      EXPECT_EQ(corral().findVip(3, 0x0A010101)->m_pcb->pcb[1], SvcMod_ASO_PCB_Object::FLAG_S);
    });
  });
}

// ---------------------------------------------------------------------------
// Target tables

class AnvilTargetTable : public AnvilCorralVs {
 protected:
  using T = HalCorralTargetTableWriteSig;
  static constexpr ose::SIGSELECT kQuery = 4592;
  // An engine's entry: session handle, blade, hash range.
  struct Tte {
    uint32_t handle;
    uint16_t blade, lower, upper;
  };
  static Bytes tte(const Tte& e) {
    Bytes b(hal_TTEInfo_s::kSize, 0);
    ose::put32(b.data(), hal_TTEInfo_s::kNewSessionHandle, e.handle);
    ose::put16(b.data(), hal_TTEInfo_s::kTargetBlade, e.blade);
    // A value that must not turn up in a bin: the expected bins are compared in full and do not
    // contain it.
    ose::put16(b.data(), hal_TTEInfo_s::kTargetPort, 0x7777);
    ose::put16(b.data(), hal_TTEInfo_s::kLowerRange, e.lower);
    ose::put16(b.data(), hal_TTEInfo_s::kUpperRange, e.upper);
    return b;
  }
  static Bytes rsEntry(uint32_t rsId, uint16_t lower, uint16_t upper) {
    Bytes b(hal_RSInfo_s::kSize, 0);
    ose::put32(b.data(), hal_RSInfo_s::kSgId, 2);
    ose::put32(b.data(), hal_RSInfo_s::kRsId, rsId);
    ose::put16(b.data(), hal_RSInfo_s::kLowerRange, lower);
    ose::put16(b.data(), hal_RSInfo_s::kUpperRange, upper);
    return b;
  }
  // A 4534 for subscriber 3 in `size` bytes (the entries' own unless said).
  static void fillWrite(ose::SIGNAL* sig, uint32_t ttId, uint32_t tableSize, uint32_t first,
                        const std::vector<Bytes>& entries, uint32_t count) {
    // The count is passed apart from the entries, so a request can claim more than it holds. The
    // entries are copied for as many as are given, which the caller's buffer must have room for.
    ose::put8(sig, HalCorralHeader::kSubscriber, 3);
    ose::put32(sig, T::kTableId, ttId);
    ose::put8(sig, T::kType, T::kServerSelection);
    ose::put32(sig, T::kTableSize, tableSize);
    ose::put32(sig, T::kCount, count);
    ose::put32(sig, T::kFirst, first);
    for (size_t k = 0; k < entries.size(); ++k)
      std::copy(entries[k].begin(), entries[k].end(), reinterpret_cast<uint8_t*>(sig) + T::kEntries + 12 * k);
  }
  int ttWrite(uint32_t ttId, uint32_t tableSize, uint32_t first, const std::vector<Bytes>& entries,
              int64_t count = -1) {
    // A count below 0 means the real number. The parameter is 64 bits wide so that -1 stays
    // distinct from any 32-bit count a test may want to send.
    return status(T::kNumber, T::size(uint32_t(entries.size())), [&](ose::SIGNAL* sig) {
      fillWrite(sig, ttId, tableSize, first, entries, count < 0 ? uint32_t(entries.size()) : uint32_t(count));
    });
  }
  // The type works as in the other queries: 0 exact, 1 first, 2 next. The size is free because it
  // limits how many records the reply can hold.
  ose::SIGNAL* ttQuery(uint32_t ttId, uint32_t type, uint32_t first, ose::OSBUFSIZE size = 1080) {
    return ask(kQuery, size, [&](ose::SIGNAL* sig) {
      ose::put8(sig, HalCorralHeader::kSubscriber, 3);
      ose::put32(sig, 32, ttId);
      ose::put32(sig, 36, type);
      ose::put32(sig, 40, first);
    });
  }
  // The table of service `vsId` of subscriber 3, or null.
  SvcMod_CORRAL_TT* tableOf(uint32_t vsId) {
    SvcMod_CORRAL_CS_VS* v = vs(vsId);
    return v ? v->m_tt : nullptr;
  }
  // Over the model: an L5 service 7 of subscriber 3 on table 40 of `bins`
  // bins, its PCB built on NPs 0 to 3.
  SvcMod_CORRAL_CS_VS* l5OnTheModel(uint16_t bins) {
    // Sets the service up through its objects, not by a request, so these tests need no policy
    // module. Subscriber 3 must be registered before. The service is owned by the subscriber's
    // map, and null is returned when it could not be made.
    SvcMod_CORRAL_CS_VS* v = nullptr;
    act([&] {
      corral().addNp(0xF000);
      v = sub3().addL5Vs(7);
      ASSERT_NE(v, nullptr);
      v->m_ttId = 40;
      ASSERT_EQ(v->allocTargetTable(bins, 1), 0);
      EXPECT_EQ(v->buildPcb(), 0);
    });
    settle();
    return v;
  }
  // The writes of a PCB so far.
  int pcbWrites(uint32_t index) const { return ringCount("asoAdd PCB for pcb: " + std::to_string(index) + ","); }
};

// Three engines go into bins 0 to 2 of a 16-bin table. The bins must reach NPs 0 and 3, the fourth
// must stay as it was, and the service's control block must be rewritten with the new bin count.
TEST_F(AnvilTargetTable, AnL5WriteFillsItsBinsKeepsTheOthersAndRebuildsTheService) {
  runOnTheModel([&](npdd::NpModelDriver& nps) {
    ASSERT_EQ(registerSub(3), 0);
    SvcMod_CORRAL_CS_VS* v = l5OnTheModel(16);
    ASSERT_NE(v, nullptr);
    uint16_t address = 0;
    act([&] {
      address = v->getTargetTableAddress();
      // Marks a bin behind the written ones, so that a write that ran on would be seen in the NPs'
      // memory.
      std::fill_n(v->getTargetTablePtr(3), 32, 0x5A);  // a bin the write must not touch
      v->getTargetTablePtr(0)[10] = 0xFF;              // its category bits cleared, the others kept
    });
    ASSERT_EQ(ttWrite(40, 3, 0,
                      {tte({0x11111111, 4, 0, 0x5554}), tte({0x22222222, 5, 0x5555, 0xAAA9}),
                       tte({0x33333333, 6, 0xAAAA, 0xFFFF})}),
              0);
    settle();
    Bytes bin0(32, 0);
    ose::put16(bin0.data(), 2, 0x5554);
    ose::put32(bin0.data(), 4, 0x11111111);
    ose::put16(bin0.data(), 8, 4);
    // 0xFF turned into 0x8F: the write clears the three bits of 0x70 in byte 10 and keeps the
    // others, so the byte must be changed in place and not simply set.
    bin0[10] = 0x8F;
    for (uint32_t np : {0u, 3u}) {
      EXPECT_EQ(nps.tsmEntry(np, W::kTargetTable, address), bin0) << np;
      EXPECT_EQ(ose::get32(nps.tsmEntry(np, W::kTargetTable, address + 2).data(), 4), 0x33333333u);
      EXPECT_EQ(nps.tsmEntry(np, W::kTargetTable, address + 3), Bytes(32, 0x5A)) << "bin 3 as it was";
    }
    const Bytes pcb = nps.tsmEntry(1, W::kPcbTable, v->getPcbIndex());
    EXPECT_EQ(ose::get16(pcb.data(), 3), 3) << "the service's PCB names 3 bins";
    EXPECT_EQ(ose::get16(pcb.data(), 5), address);
    EXPECT_EQ(Bytes(pcb.begin() + 17, pcb.begin() + 31), Bytes(14, 0)) << "no mini table with 3 bins";
    // The same count again: an L5 table's members are rebuilt every time.
    const int before = pcbWrites(v->getPcbIndex());
    // The bin count is 3 as before, yet the control block is written once more. An L5 control
    // block can hold a copy of its engines, so an unchanged count does not mean that it is up to
    // date.
    ASSERT_EQ(ttWrite(40, 3, 0, {tte({0x11111111, 4, 0, 0x5554})}), 0);
    settle();
    EXPECT_EQ(pcbWrites(v->getPcbIndex()) - before, 1);
  });
}

// With one or two bins the control block carries the engines itself in bytes 17 to 30: an upper
// bound, then handle and blade of each. From three bins on, those bytes are zero.
TEST_F(AnvilTargetTable, AnL5ServiceCopiesATableOfOneOrTwoBinsIntoItsPcb) {
  struct Case {
    uint16_t bins;
    Bytes mini;  // bytes 17 to 30
  };
  const std::vector<Case> cases = {
      {1, {0xFF, 0xFF, 0x11, 0x11, 0x11, 0x11, 0, 4, 0, 0, 0, 0, 0, 0}},
      {2, {0x7F, 0xFF, 0x11, 0x11, 0x11, 0x11, 0, 4, 0x22, 0x22, 0x22, 0x22, 0, 5}},
      {3, Bytes(14, 0)},
  };
  for (const Case& c : cases) {
    runOnTheModel([&](npdd::NpModelDriver& nps) {
      SCOPED_TRACE(c.bins);
      ASSERT_EQ(registerSub(3), 0);
      SvcMod_CORRAL_CS_VS* v = l5OnTheModel(16);
      ASSERT_NE(v, nullptr);
      ASSERT_EQ(ttWrite(40, c.bins, 0, {tte({0x11111111, 4, 0, 0x7FFF}), tte({0x22222222, 5, 0x8000, 0xFFFF})}), 0);
      settle();
      const Bytes pcb = nps.tsmEntry(2, W::kPcbTable, v->getPcbIndex());
      ASSERT_EQ(pcb.size(), 32u);
      EXPECT_EQ(Bytes(pcb.begin() + 17, pcb.begin() + 31), c.mini);
      EXPECT_EQ(pcb[31], 3) << "the subscriber";
    });
  }
}

// The bin count of an L4 table comes from the request's table size, even though none of the three
// servers exists. Bins of unknown servers are skipped with a trace. The members' control blocks
// are rewritten only when the count changes, since they do not copy the bins.
TEST_F(AnvilTargetTable, AnL4WriteSetsTheBinCountAndLeavesBinsOfUnknownServersAsTheyWere) {
  runWithRules([&] {
    Vs v;
    ASSERT_EQ(addVs(v).first, 0);
    SvcMod_CORRAL_TT* tt = nullptr;
    act([&] {
      tt = tableOf(7);
      ASSERT_NE(tt, nullptr);
      EXPECT_EQ(tt->m_numBlocks, 1);
      EXPECT_EQ(tt->m_hash, 64);
      EXPECT_EQ(vs(7)->m_pcb->getField("ttAddress"), tt->m_address);
      std::fill_n(tt->getTargetTablePtr(1), 32, 0x5A);
    });
    uint32_t index = 0;
    act([&] { index = vs(7)->getPcbIndex(); });
    const int before = pcbWrites(index);
    ASSERT_EQ(ttWrite(0, 3, 0, {rsEntry(4, 0, 100), rsEntry(5, 50, 0xFFFF), rsEntry(6, 1, 2)}), 0);
    EXPECT_EQ(ringCount("Could not find rs 5"), 1);
    EXPECT_EQ(ringCount("L4FULCRUM entry 1 - rsID: 5, sgId: 2, lower: 0x32, upper: 0xFFFF"), 1);
    act([&] {
      EXPECT_EQ(tt->m_bins, 3);
      EXPECT_EQ(vs(7)->m_pcb->getField("numBins"), 3u) << "rebuilt with 3 bins";
      EXPECT_EQ(Bytes(tt->m_blocks[0]->entries[1], tt->m_blocks[0]->entries[1] + 32), Bytes(32, 0x5A));
    });
    settle();
    EXPECT_EQ(pcbWrites(index) - before, 1);
    ASSERT_EQ(ttWrite(0, 3, 0, {rsEntry(4, 0, 0xFFFF)}), 0);
    settle();
    EXPECT_EQ(pcbWrites(index) - before, 1) << "the same count rebuilds no L4 member";
  });
}

// The request is checked as a whole before the first bin is touched. Each case fails one check,
// and afterwards the 512 bytes of the block (16 bins of 32) and the bin count must be as they
// were.
TEST_F(AnvilTargetTable, ARefusedWriteChangesNoBin) {
  runOnTheModel([&](npdd::NpModelDriver&) {
    ASSERT_EQ(registerSub(3), 0);
    SvcMod_CORRAL_CS_VS* v = l5OnTheModel(16);
    ASSERT_NE(v, nullptr);
    ASSERT_EQ(ttWrite(40, 2, 0, {tte({1, 1, 0, 0x7FFF}), tte({2, 2, 0x8000, 0xFFFF})}), 0);
    Bytes before;
    act([&] { before.assign(v->m_tt->m_blocks[0]->entries[0], v->m_tt->m_blocks[0]->entries[0] + 512); });
    std::vector<Bytes> seven(7, tte({9, 9, 9, 9}));
    struct Case {
      const char* what;
      std::function<int()> write;
      const char* trace;
    };
    const std::vector<Case> cases = {
        {"10 + 7 entries past 16 bins", [&] { return ttWrite(40, 16, 10, seven); },
         "too many entries for target table size (start: 10, number: 7, max:16)"},
        {"a table size beyond the blocks", [&] { return ttWrite(40, 17, 0, seven); },
         "table size 17 beyond the 16 bins of TT 40"},
        {"more entries than the request holds", [&] { return ttWrite(40, 16, 0, seven, 8); },
         "tt write of 8 entries in 136 bytes"},
        {"an unknown table", [&] { return ttWrite(41, 16, 0, seven); },
         "can't find TT 41 for TT write, assuming TT was just deleted"},
    };
    for (const Case& c : cases) {
      EXPECT_EQ(c.write(), 1) << c.what;
      EXPECT_EQ(ringCount(c.trace), 1) << c.what;
    }
    act([&] {
      EXPECT_EQ(Bytes(v->m_tt->m_blocks[0]->entries[0], v->m_tt->m_blocks[0]->entries[0] + 512), before);
      EXPECT_EQ(v->m_tt->m_bins, 2);
    });
    // The header of a write is 52 bytes, so 51 is one too few. With the seven entries of 12 bytes
    // above it makes the 136 bytes named in the trace.
    EXPECT_EQ(status(T::kNumber, 51, [](ose::SIGNAL* sig) { ose::put8(sig, HalCorralHeader::kSubscriber, 3); }), 1)
        << "shorter than its header";
  });
}

// A table may be written by the subscriber's client and by the process that the name server has
// reported as holder of the results name. Having that name as a process name is not enough, and
// the right ends when the name is withdrawn.
TEST_F(AnvilTargetTable, OnlyTheResultsProcessAndTheClientWriteTables) {
  runOnTheModel([&](npdd::NpModelDriver&) {
    ASSERT_EQ(registerSub(3), 0);
    ASSERT_NE(l5OnTheModel(16), nullptr);
    const ose::PROCESS agent = process->pid;
    // A process named `name` that writes one bin of `bins` when told to:
    // its reply's status; `meanwhile` runs before it is told.
    const auto writeFrom = [&](const char* name, uint32_t bins, const std::function<void(ose::PROCESS)>& meanwhile) {
      int result = kNoAnswer;
      const ose::PROCESS writer = ose::test::spawn(name, 20, [agent, bins, &result] {
        // The writer waits here so that the test can publish or withdraw its name while it exists
        // but has not yet written. Its result goes into a local of the caller, which waits for the
        // process to end before it reads it.
        ose::test::take(kEnd);
        ose::SIGNAL* reply = ose::test::ask(agent, T::kNumber, T::size(1), T::kNumber + 1, [bins](ose::SIGNAL* sig) {
          fillWrite(sig, 40, bins, 0, {tte({0xABCDEF01, 1, 0, 0xFFFF})}, 1);
        });
        if (reply) {
          result = ose::get8(reply, HalHeader::kStatus);
          ose::free_buf(&reply);
        }
      });
      settle();
      act([&] { meanwhile(writer); });
      ose::test::send_new(kEnd, writer);
      EXPECT_TRUE(endsWithin(writer));
      settle();
      return result;
    };
    const auto publish = [&](ose::PROCESS) {
      SvcMod_CORRAL_NP::resultsPublished("shcDatabase.3", "shcDatabase.3", sub3().handle());
    };
    const auto nothing = [](ose::PROCESS) {};
    EXPECT_EQ(writeFrom("shcDatabase.3", 1, nothing), 1) << "a name the name server did not give it";
    EXPECT_EQ(ringCount("which is neither shcDatabase.3 nor its client"), 1);
    EXPECT_EQ(writeFrom("shcDatabase.3", 2,
                        [&](ose::PROCESS writer) {
                          publish(writer);
                          EXPECT_EQ(sub3().m_resultsPid, writer);
                        }),
              0)
        << "the holder the name server told";
    // The four writes ask for 1, 2, 3 and 4 bins, so the table's bin count tells which of them
    // took effect: the second and no other.
    act([&] { EXPECT_EQ(sub3().findTt(40, 0)->m_bins, 2); });
    EXPECT_EQ(writeFrom("other", 3, nothing), 1) << "another process";
    EXPECT_EQ(writeFrom("shcDatabase.3", 4,
                        [&](ose::PROCESS writer) {
                          publish(writer);
                          SvcMod_CORRAL_NP::resultsWithdrawn("shcDatabase.3", "shcDatabase.3", sub3().handle());
                          EXPECT_EQ(sub3().m_resultsPid, 0u);
                        }),
              1)
        << "the name withdrawn";
    act([&] { EXPECT_EQ(sub3().findTt(40, 0)->m_bins, 2) << "only the holder's write took"; });
  });
}

// A block has 16 bins, so 17 bins take 2 blocks, 20 still fit in them, and 1024 take all 64 that a
// table may have. 4096 passes the check of the size but needs 256 blocks; the allocation fails,
// and the service is deleted together with its table.
TEST_F(AnvilTargetTable, TablesHoldAtMost64BlocksAndAResizeTakesNewOnes) {
  runWithRules([&] {
    Vs v;
    v.ttSize = 17;
    ASSERT_EQ(addVs(v).first, 0);
    act([&] { EXPECT_EQ(tableOf(7)->m_numBlocks, 2); });
    v.ttSize = 20;
    ASSERT_EQ(addVs(v).first, 0);
    act([&] { EXPECT_EQ(tableOf(7)->m_numBlocks, 2) << "within its blocks"; });
    // A larger table given its blocks back and taken new ones at once, the
    // old ones' removal still unanswered.
    v.ttSize = 1024;
    ASSERT_EQ(addVs(v).first, 0);
    act([&] {
      EXPECT_EQ(tableOf(7)->m_numBlocks, 64);
      EXPECT_EQ(corral().m_ttTable.objectCount, 64u);
    });
    v.ttSize = 4096;
    EXPECT_EQ(addVs(v).first, 1) << "past the size check, beyond 64 blocks";
    EXPECT_EQ(ringCount("could not allocate a target table for this vs"), 1);
    EXPECT_EQ(ringCount("numBlocks: 256 too big!! (max is 64)"), 1);
    settle();
    act([&] {
      EXPECT_EQ(vs(7), nullptr) << "the service deleted";
      EXPECT_TRUE(sub3().m_ttMap.empty()) << "and its table with it";
      EXPECT_EQ(corral().m_ttTable.objectCount, 0u);
    });
    v.type = 2;
    // The size is still 4096, so a firewall service fails in the same way. With 16 bins it is then
    // accepted.
    ASSERT_EQ(addVs(v).first, 1);
    v.ttSize = 16;
    ASSERT_EQ(addVs(v).first, 0);
    // The device gets a table id of its own, so it does not join the firewall's table and the two
    // hash settings can be compared.
    v.id = v.ttId = 8;
    v.type = 5;
    v.lowerIp = 0x0A0A0A0A;
    ASSERT_EQ(addVs(v).first, 0);
    act([&] {
      EXPECT_EQ(tableOf(7)->m_hash, 0) << "a firewall's table";
      EXPECT_EQ(tableOf(8)->m_hash, 0xC0) << "a transparent device's";
      EXPECT_EQ(tableOf(8)->m_serviceType, 5);
    });
  });
}

TEST_F(AnvilTargetTable, AQueryReturnsRecordsOfTheTablesKindBoundedByTheRequest) {
  runOnTheModel([&](npdd::NpModelDriver&) {
    ASSERT_EQ(registerSub(3), 0);
    ASSERT_NE(l5OnTheModel(64), nullptr);
    ASSERT_EQ(ttWrite(40, 2, 0, {tte({0x11111111, 4, 0, 0x7FFF}), tte({0x22222222, 5, 0x8000, 0xFFFF})}), 0);
    struct Case {
      uint32_t first;
      ose::OSBUFSIZE size;
      int status;
      uint32_t k;
    };
    // The number of records is the least of 32, the bins left from the start, and what fits behind
    // the 56-byte header. From 40 in 64 bins it is 24; 32 bytes of room hold 2 records of 11. A
    // start of 64, just past the end, gives none and succeeds, while 65 is refused.
    for (const Case& c : std::vector<Case>{
             {0, 1080, 0, 32}, {40, 1080, 0, 24}, {1, 56 + 11 * 2 + 10, 0, 2}, {64, 1080, 0, 0}, {65, 1080, 1, 0}}) {
      ose::SIGNAL* reply = ttQuery(40, 0, c.first, c.size);
      ASSERT_NE(reply, nullptr);
      EXPECT_EQ(ose::get8(reply, HalHeader::kStatus), c.status) << c.first;
      EXPECT_EQ(ose::get32(reply, 52), c.k) << c.first << " in " << c.size;
      EXPECT_EQ(ose::get32(reply, 32), 40u);
      EXPECT_EQ(ose::get8(reply, 44), 1) << "an L5 table";
      EXPECT_EQ(ose::get32(reply, 48), 2u) << "its bins in use";
      if (c.first == 0) {
        EXPECT_EQ(ose::get32(reply, 56 + 4), 0x11111111u);
        EXPECT_EQ(ose::get16(reply, 56 + 11 + 2), 0xFFFF) << "11-byte records";
        EXPECT_EQ(ose::get32(reply, 56 + 11 + 4), 0x22222222u);
      }
      ose::free_buf(&reply);
    }
    EXPECT_EQ(ringCount("too many entries for target table size (start: 65, number: 32, max:64)"), 1);
    ose::SIGNAL* reply = ttQuery(40, 2, 0);
    ASSERT_NE(reply, nullptr);
    EXPECT_EQ(ose::get8(reply, HalHeader::kStatus), 1) << "no table after the last";
    ose::free_buf(&reply);
    EXPECT_EQ(status(kQuery, 55, [](ose::SIGNAL* sig) { ose::put8(sig, HalCorralHeader::kSubscriber, 3); }), 1);
  });
  runWithRules([&] {
    ASSERT_EQ(addVs(Vs{}).first, 0);
    act([&] { std::fill_n(tableOf(7)->getTargetTablePtr(1), 32, 0x5A); });
    ose::SIGNAL* reply = ttQuery(0, 1, 0);
    ASSERT_NE(reply, nullptr);
    EXPECT_EQ(ose::get8(reply, HalHeader::kStatus), 0);
    EXPECT_EQ(ose::get8(reply, 44), 0) << "an L4 table, found first";
    EXPECT_EQ(ose::get32(reply, 52), 16u) << "the bins of its one block";
    // Records of an L4 table are 19 bytes long, so this is the last byte of bin 1, and the byte
    // checked next is the first of bin 2.
    EXPECT_EQ(ose::get8(reply, 56 + 19 + 18), 0x5A) << "19-byte records";
    EXPECT_EQ(ose::get8(reply, 56 + 19 * 2), 0);
    ose::free_buf(&reply);
  });
}

// Frees and takes again in one act, so no answer from an NP can come in between. Index and content
// must be ready at once: the new object has the same index but starts empty, with none of the old
// one's bytes or type.
TEST_F(AnvilTargetTable, AnIndexGivenBackBeforeTheNpsAnsweredIsTakenAgain) {
  runCorral([&] {
    act([&] {
      C& m = corral();
      m.addNp(kNps234);
      SvcMod_ASO_PCB_Object* pcb = m.getPcb();
      ASSERT_NE(pcb, nullptr);
      const uint32_t pcbIndex = pcb->pcbIndex;
      m.freePcb(pcb);
      pcb = m.getPcb();
      ASSERT_NE(pcb, nullptr) << "a PCB";
      EXPECT_EQ(pcb->pcbIndex, pcbIndex);
      EXPECT_EQ(pcb->pcb[0], SvcMod_ASO_PCB_Object::NOT_INITIALIZED);

      SvcMod_ASO_TT_Object* blocks[C::kMaxTtBlocks] = {};
      uint32_t n = 2;
      uint16_t address = 0;
      ASSERT_EQ(m.allocTtBlocks(3, &n, blocks, &address), 1u);
      // Leaves traces in the second block, a byte and a type, which must be gone when the same
      // index is handed out again.
      blocks[1]->entries[0][0] = 0x5A;
      blocks[1]->ttType = SvcMod_ASO_TT_Object::L4TT;
      m.freeTtBlocks(3, blocks);
      n = 2;
      ASSERT_EQ(m.allocTtBlocks(3, &n, blocks, &address), 1u) << "target-table blocks";
      EXPECT_EQ(blocks[1]->entries[0][0], 0) << "a block starts zero";
      EXPECT_EQ(blocks[1]->ttType, SvcMod_ASO_TT_Object::NOT_INITIALIZED);

      SvcMod_ASO_EPT_Object* ept = m.getEpt();
      ASSERT_NE(ept, nullptr);
      ept->add(kAllNps);
      const uint32_t eptIndex = ept->eptIndex();
      m.freeEpt(ept);
      ept = m.getEpt();
      ASSERT_NE(ept, nullptr) << "an EPT";
      EXPECT_EQ(ept->eptIndex(), eptIndex);
      ept->add(kAllNps);
      m.freeEpt(ept);
      m.freeTtBlocks(3, blocks);
      m.freePcb(pcb);
    });
    // Now the answers to all those writes and removals arrive, some for objects that were freed
    // meanwhile. The tables must end up empty.
    settle();
    act([&] {
      EXPECT_EQ(corral().m_pcbTable.objectCount, 0u);
      EXPECT_EQ(corral().m_ttTable.objectCount, 0u);
      EXPECT_EQ(corral().m_eptTable.objectCount, 0u);
    });
    EXPECT_EQ(ringCount("could not allocate"), 0);
  });
}

// ---------------------------------------------------------------------------
// Real services and the addresses they share

class AnvilCorralRs : public AnvilTargetTable {
 protected:
  using G = HalCorralServiceGroupAddSig;
  using Rec = hal_real_service_s;
  // A real service of subscriber 3 behind virtual service 7: realm 3,
  // 10.2.0.1 TCP port 80, unless said.
  struct Rs {
    uint32_t id = 20;
    uint8_t type = 0;
    uint32_t ip = 0x0A020001;
    uint8_t protocol = 6;
    uint16_t port = 80;
    uint16_t lowerEph = 0, upperEph = 0;
    uint8_t catBits = 0;
    uint32_t pipId = 0;
    uint8_t bridge = 0;
    uint16_t vsId = 7;
    uint32_t rgId = 0;
  };
  // Lays out one record. The table id is set to the virtual service's id, so a test that wants
  // both on the same table gives the virtual service a ttId equal to its id. The downlink 0x1DEF
  // appears as 0xDEF in images and bins.
  static Bytes record(const Rs& r) {
    Bytes b(Rec::kSize, 0);
    uint8_t* p = b.data();
    ose::put32(p, Rec::kRsId, r.id);
    p[Rec::kServiceType] = r.type;
    ose::put32(p, Rec::kHostAddress, r.ip);
    p[Rec::kProtocol] = r.protocol;
    ose::put16(p, Rec::kLowerPort, r.port);
    ose::put16(p, Rec::kUpperPort, r.port);
    ose::put32(p, Rec::kHostVrouter, 3);
    ose::put32(p, Rec::kDownlink, 0x1DEF);
    std::memset(p + Rec::kName, 'n', Rec::kNameSize);  // no NUL: the trace stops at the field's end
    p[Rec::kTranslationBits] = r.catBits;
    ose::put32(p, Rec::kPoolIndex, r.pipId);
    ose::put32(p, Rec::kTargetTable, r.vsId);
    p[Rec::kBridgeMode] = r.bridge;
    ose::put16(p, Rec::kLowerEphemeralPort, r.lowerEph);
    ose::put16(p, Rec::kUpperEphemeralPort, r.upperEph);
    ose::put16(p, Rec::kVsIndex, r.vsId);
    ose::put32(p, Rec::kRgId, r.rgId);
    return b;
  }
  // A group add of the records ("count" of them said) for subscriber 3:
  // {status, PCB index written into each record}.
  std::pair<int, std::vector<uint32_t>> groupAdd(const std::vector<Rs>& records, int64_t count = -1) {
    // The reply has the request's layout, with each server's control block index written into its
    // own record. For a refused request the indexes are read as well, but just the status has a
    // meaning there.
    ose::SIGNAL* reply = ask(G::kNumber, G::size(uint32_t(records.size())), [&](ose::SIGNAL* sig) {
      ose::put8(sig, HalCorralHeader::kSubscriber, 3);
      ose::put32(sig, G::kCount, count < 0 ? uint32_t(records.size()) : uint32_t(count));
      for (size_t i = 0; i < records.size(); ++i) {
        const Bytes b = record(records[i]);
        std::copy(b.begin(), b.end(), reinterpret_cast<uint8_t*>(sig) + G::kRecords + Rec::kSize * i);
      }
    });
    if (!reply) return {kNoAnswer, {}};
    std::pair<int, std::vector<uint32_t>> out{ose::get8(reply, HalHeader::kStatus), {}};
    for (size_t i = 0; i < records.size(); ++i)
      out.second.push_back(ose::get32(reply, G::kRecords + Rec::kSize * i + Rec::kHandle));
    ose::free_buf(&reply);
    return out;
  }
  // Firewall service 7 with its server 20 (10.2.0.1 in realm 3).
  void addFirewallServer() {
    // The ASSERTs leave this helper alone, so the callers wrap it in ASSERT_NO_FATAL_FAILURE to
    // stop as well.
    Vs fw;
    fw.type = 2;
    ASSERT_EQ(addVs(fw).first, 0);
    Rs wall;
    wall.type = 2;
    ASSERT_EQ(groupAdd({wall}).first, 0);
  }
  int rsRequest(ose::SIGSELECT number, uint32_t rsId, uint8_t force = 0) {
    const bool disable = number == HalCorralRealServiceDisableSig::kNumber;
    // As with virtual services, the disable request is four bytes longer than the enable and
    // carries force at byte 36.
    return status(number, disable ? 40 : 36, [&](ose::SIGNAL* sig) {
      ose::put8(sig, HalCorralHeader::kSubscriber, 3);
      ose::put32(sig, 32, rsId);
      if (disable) ose::put8(sig, 36, force);
    });
  }
  int rsDelete(const std::vector<uint32_t>& ids) {
    using D = HalCorralRealServiceDeleteSig;
    // Sized by the number of ids, so a single request can remove several servers and mix known ids
    // with unknown ones.
    return status(D::kNumber, D::size(uint32_t(ids.size())), [&](ose::SIGNAL* sig) {
      ose::put8(sig, HalCorralHeader::kSubscriber, 3);
      ose::put32(sig, D::kCount, uint32_t(ids.size()));
      for (size_t i = 0; i < ids.size(); ++i) ose::put32(sig, D::kRsIds + 4 * i, ids[i]);
    });
  }
  SvcMod_CORRAL_CS_RS* rs(uint32_t id) { return sub3().findRs(id, 0); }
  // 32 bytes of 0xCC with `fields` laid over them.
  static Bytes ccImage(std::initializer_list<std::pair<size_t, Bytes>> fields) { return imageOver(0xCC, fields); }
  static Bytes be16(uint32_t v) { return {uint8_t(v >> 8), uint8_t(v)}; }
  static Bytes be32(uint32_t v) { return {uint8_t(v >> 24), uint8_t(v >> 16), uint8_t(v >> 8), uint8_t(v)}; }
  // The source and destination ports of a rule.
  std::array<uint16_t, 4> portRangesOf(uint32_t handle) {
    using D = npdd::np_cls_description;
    // Gives four zeros for a handle without a rule, which no expected range here equals.
    const npdd::NpClsTable::Rule* r = driver->cls.rule(handle);
    if (!r) return {};
    return {ose::get16(r->description, D::kSrcLow), ose::get16(r->description, D::kSrcHigh),
            ose::get16(r->description, D::kDstLow), ose::get16(r->description, D::kDstHigh)};
  }
};

// Builds the same server as each kind in turn. An L4 server's block repeats fields of its virtual
// service, so that service is made first, with realm, port and address different from the
// server's; swapped fields would show.
TEST_F(AnvilCorralRs, EachKindWritesItsImageOver0xCCToEveryNp) {
  runOnTheModel([&](npdd::NpModelDriver& nps) {
    ASSERT_EQ(registerSub(3), 0);
    SvcMod_CORRAL_CS_VS* v = nullptr;
    act([&] {
      corral().addNp(0xF000);
      v = sub3().addL4Vs(7);
      ASSERT_NE(v, nullptr);
      v->m_realm = 4;
      v->m_lowerIp = 0x0A010101;
      v->m_lowerPort = 8080;
      v->m_downlinkCtx = 0x0ABC;
    });
    const auto built = [&](uint8_t type, uint8_t protocol, uint8_t catBits, uint32_t pip) {
      SvcMod_CORRAL_CS_RS* r = nullptr;
      act([&] {
        // Deletes the server of the case before, so each kind starts from a fresh object and no
        // field is carried over.
        sub3().deleteRs(20);
        r = sub3().addRs(20);
        ASSERT_NE(r, nullptr);
        r->m_serviceType = type;
        r->m_vsId = 7;
        r->m_realm = 3;
        r->m_lowerIp = r->m_upperIp = 0x0A020001;
        r->m_protocol = protocol;
        r->m_lowerPort = 80;
        r->m_downlinkCtx = 0x1DEF;
        r->m_catBitsToIgnore = catBits;
        r->m_pipIndex = pip;
        r->m_ttId = 7;
        if (type == 1) {
          ASSERT_NE(r->joinTargetTable(), nullptr);
        }
        EXPECT_EQ(r->buildPcb(), 0);
      });
      settle();
      return r;
    };
    SvcMod_CORRAL_CS_RS* r = built(0, 17, 0, SvcMod_Index_Pool::kNoIndex);
    // Realm, port, downlink and address up to byte 10 come from the virtual service, and bytes 15
    // and 16 hold its control block index. The server's own address, port and downlink follow from
    // byte 19 on.
    const Bytes l4 = ccImage({{0, {1, 0x04, 4}},
                              {3, be16(8080)},
                              {5, be16(0xABC)},
                              {7, be32(0x0A010101)},
                              {11, be32(0)},
                              {15, be16(v->getPcbIndex())},
                              {17, {0xFF, 0xFF}},
                              {19, be32(0x0A020001)},
                              {23, {1, 3}},
                              {25, be16(80)},
                              {27, be16(0xDEF)},
                              {29, {3}}});
    EXPECT_EQ(nps.tsmEntry(0, W::kPcbTable, r->getPcbIndex()), l4) << "L4 over UDP: S, the service's fields";
    EXPECT_EQ(nps.tsmEntry(3, W::kPcbTable, r->getPcbIndex()), l4) << "every NP";
    r = built(5, 6, 0, 0);
    EXPECT_EQ(nps.tsmEntry(1, W::kPcbTable, r->getPcbIndex()),
              ccImage({{0, {9, 0, 0, 0, 0, 0, 3, 1, 3}}, {9, be32(0x0A020001)}}))
        << "a transparent device's server over TCP";
    r = built(1, 6, 8, 7);
    act([&] {
      ASSERT_EQ(r->m_tt->allocTargetTable(16), 0);
      uint8_t* bin = r->m_tt->getTargetTablePtr(0);
      // The bin ends at 0x7FFF, but the image expected below has 0xFFFF: as for a service, a
      // single bin is copied with the full range.
      ose::put16(bin, 2, 0x7FFF);
      ose::put32(bin, 4, 0x11223344);
      ose::put16(bin, 8, 0x5566);
      r->m_tt->m_bins = 1;
      EXPECT_EQ(r->buildPcb(), 0);
    });
    settle();
    const Bytes tt = be16(r->m_tt->m_address);
    EXPECT_EQ(nps.tsmEntry(2, W::kPcbTable, r->getPcbIndex()),
              ccImage({{0, {3, 0x08, 0}},
                       {3, be16(1)},
                       {5, tt},
                       {7, be32(0)},
                       {11, be16(0xDEF)},
                       {13, {0, 64, 0xFF, 0xFF, 0xFF, 0xFF, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66}},
                       {25, {0, 0, 0, 0, 0, 0}},
                       {31, {3}}}))
        << "an L5 server with address translation copies its one bin";
    act([&] {
      // With two bins the first one's own bound is used, and the handle of the second follows at
      // byte 25.
      r->m_tt->m_bins = 2;
      ose::put32(r->m_tt->getTargetTablePtr(1), 4, 0xAABBCCDD);
      EXPECT_EQ(r->buildPcb(), 0);
    });
    settle();
    Bytes two = nps.tsmEntry(2, W::kPcbTable, r->getPcbIndex());
    EXPECT_EQ(Bytes(two.begin() + 17, two.begin() + 19), be16(0x7FFF)) << "two bins: the first's upper bound";
    EXPECT_EQ(Bytes(two.begin() + 25, two.begin() + 29), be32(0xAABBCCDD));
    act([&] {
      r->m_tt->m_bins = 17;
      EXPECT_EQ(r->buildPcb(), 0);
    });
    settle();
    two = nps.tsmEntry(2, W::kPcbTable, r->getPcbIndex());
    EXPECT_EQ(Bytes(two.begin() + 17, two.begin() + 31), Bytes(14, 0)) << "more bins: no mini table";
    act([&] {
      // No kind of server has type 3; the build returns -1 and traces the type.
      r->m_serviceType = 3;
      EXPECT_EQ(r->buildPcb(), -1);
    });
    EXPECT_EQ(ringCount("unexpected serviceType: 3"), 1);
  });
}

// An L4 server's rule matches source ports, for the traffic coming from the server, with priority
// 5; a device's matches destination ports, with priority 2. Ephemeral ports add a source-port rule
// with priority 6. Servers of one address share a RIP object, which has one IP rule and lives as
// long as a server uses it.
TEST_F(AnvilCorralRs, EachKindInstallsItsRulesAndServersOfOneAddressShareARip) {
  using K = npdd::np_cls_kind;
  using Rules = std::vector<std::pair<K, uint16_t>>;
  using Ports = std::array<uint16_t, 4>;
  runWithRules([&] {
    ASSERT_EQ(addVs(Vs{}).first, 0);
    Rs l4, td, eph, udp;
    td.id = 21;
    td.type = 5;
    td.ip = 0x0A020002;
    eph.id = 22;
    eph.ip = 0x0A020003;
    eph.lowerEph = 1024;
    eph.upperEph = 2047;
    eph.bridge = 1;
    udp.id = 23;
    udp.protocol = 17;
    udp.ip = 0x0A020003;
    udp.lowerEph = 5;
    udp.upperEph = 6;
    const auto [st, pcbs] = groupAdd({l4, td, eph, udp});
    ASSERT_EQ(st, 0);
    act([&] {
      EXPECT_EQ(pcbs[0], rs(20)->getPcbIndex()) << "the reply carries each server's PCB index";
      EXPECT_EQ(rulesOf(*rs(20)), (Rules{{K::TCP, 5}}));
      EXPECT_EQ(portRangesOf(rs(20)->getNthPolicyHandle(0)), (Ports{80, 80, 0, 0xFFFF})) << "the server's sources";
      EXPECT_EQ(rulesOf(*rs(21)), (Rules{{K::TCP, 2}}));
      EXPECT_EQ(portRangesOf(rs(21)->getNthPolicyHandle(0)), (Ports{0, 0xFFFF, 80, 80})) << "a device's destinations";
      EXPECT_EQ(rulesOf(*rs(22)), (Rules{{K::TCP, 5}, {K::TCP, 6}}));
      EXPECT_EQ(portRangesOf(rs(22)->getNthPolicyHandle(1)), (Ports{1024, 2047, 0, 0xFFFF}));
      EXPECT_EQ(rulesOf(*rs(23)), (Rules{{K::UDP, 5}, {K::UDP, 6}}));
      EXPECT_EQ(corral().m_ripMap.size(), 3u) << "servers 22 and 23 share 10.2.0.3";
      SvcMod_CORRAL_CS_RIP* rip = corral().findRip(3, 0x0A020003);
      ASSERT_NE(rip, nullptr);
      EXPECT_EQ(rulesOf(*rip), (Rules{{K::IP, 8}}));
      EXPECT_EQ(rip->m_rsList.size(), 2u);
    });
    ASSERT_EQ(rsDelete({22}), 0);
    act([&] { EXPECT_NE(corral().findRip(3, 0x0A020003), nullptr) << "server 23 still uses it"; });
    ASSERT_EQ(rsDelete({23, 99}), 0) << "an unknown id is skipped";
    act([&] { EXPECT_EQ(corral().findRip(3, 0x0A020003), nullptr) << "the last server took it"; });
    udp.ip = 0x0A020009;
    udp.id = 20;
    ASSERT_EQ(groupAdd({udp}).first, 0);
    act([&] {
      EXPECT_EQ(corral().findRip(3, 0x0A020001), nullptr) << "the moved server's old address is emptied";
      ASSERT_NE(corral().findRip(3, 0x0A020009), nullptr);
      EXPECT_EQ(rulesOf(*rs(20)), (Rules{{K::UDP, 5}, {K::UDP, 6}})) << "its rules replaced";
    });
  });
}

// Records are applied one by one without undoing. When one fails, those before it stay and those
// behind it are not looked at. The server of the failing record can be left behind too: server 20,
// whose virtual service was missing, is still found below.
TEST_F(AnvilCorralRs, AGroupAddStopsAtItsFirstFailingRecordAndKeepsTheOnesBefore) {
  runWithRules([&] {
    EXPECT_EQ(groupAdd({}).first, 0) << "no record";
    act([&] { EXPECT_TRUE(sub3().m_rsMap.empty()); });
    Rs noVs, badBits, pooled, after;
    noVs.vsId = 9;
    EXPECT_EQ(groupAdd({noVs}).first, 1);
    EXPECT_EQ(ringCount("cant find vs 9 for rs 20, sub: 3"), 1);
    ASSERT_EQ(addVs(Vs{}).first, 0);
    pooled.id = 30;
    pooled.catBits = 8;
    pooled.pipId = 4;
    badBits.id = 31;
    badBits.catBits = 33;
    after.id = 32;
    EXPECT_EQ(groupAdd({pooled, badBits, after}).first, 1);
    EXPECT_EQ(ringCount("Invalid rsCatBitsToIgnore value 33."), 1);
    act([&] {
      ASSERT_NE(rs(30), nullptr);
      EXPECT_EQ(rs(30)->m_pipIndex, sub3().getPipIndex(4)) << "address translation names the pool";
      EXPECT_EQ(rs(32), nullptr) << "a record after the failing one is not read";
      EXPECT_EQ(rs(20)->m_pipIndex, SvcMod_Index_Pool::kNoIndex) << "no bits to ignore: no pool";
    });
    // One record sent and 26 claimed. This is checked before the records are read, so not even the
    // good one is applied.
    EXPECT_EQ(groupAdd({after}, 26).first, 1) << "more than the records the request holds";
    act([&] { EXPECT_EQ(rs(32), nullptr); });
  });
}

// The request for further servers checks the subscriber first. The group add refuses a number
// above 250 at once, but with subscriber 8, valid and without state, it fails only when it comes
// to make the first server.
TEST_F(AnvilCorralRs, FurtherServersOfAGroupNeedARegisteredSubscriber) {
  using A = HalCorralRealServiceAddSig;
  runWithRules([&] {
    ASSERT_EQ(addVs(Vs{}).first, 0);
    const auto more = [&](uint8_t sub, const Rs& r) {
      return status(A::kNumber, A::size(1), [&](ose::SIGNAL* sig) {
        ose::put8(sig, HalCorralHeader::kSubscriber, sub);
        ose::put32(sig, A::kCount, 1);
        const Bytes b = record(r);
        std::copy(b.begin(), b.end(), reinterpret_cast<uint8_t*>(sig) + A::kRecords);
      });
    };
    EXPECT_EQ(more(9, Rs{}), 1);
    EXPECT_EQ(ringCount("bad subscriber: 9"), 1);
    EXPECT_EQ(more(3, Rs{}), 0);
    act([&] { EXPECT_NE(rs(20), nullptr); });
    const auto group = [&](uint8_t sub) {
      return status(G::kNumber, G::size(1), [&](ose::SIGNAL* sig) {
        ose::put8(sig, HalCorralHeader::kSubscriber, sub);
        ose::put32(sig, G::kCount, 1);
      });
    };
    EXPECT_EQ(group(251), 1);
    EXPECT_EQ(ringCount("bad subscriber: 251"), 1);
    EXPECT_EQ(group(8), 1) << "a subscriber without state fails at its first record";
    EXPECT_EQ(ringCount("could not alloc RS"), 1);
  });
}

// Unlike for a virtual service, force 0 changes nothing on a server: rules, control block and
// flows all stay. Force 1 removes the rules and flushes the flows but keeps the server, so enable
// can bring the rules back.
TEST_F(AnvilCorralRs, DisableWithoutForceKeepsEverythingAndWithForceRemovesRulesAndFlows) {
  runWithRules([&] {
    ASSERT_EQ(addVs(Vs{}).first, 0);
    ASSERT_EQ(groupAdd({Rs{}}).first, 0);
    uint32_t handle = 0, pcb = 0;
    act([&] {
      handle = rs(20)->getNthPolicyHandle(0);
      pcb = rs(20)->getPcbIndex();
    });
    const std::string flushed = "flushing flows for PCB: " + std::to_string(pcb);
    EXPECT_EQ(rsRequest(HalCorralRealServiceDisableSig::kNumber, 20, 0), 0);
    act([&] {
      EXPECT_EQ(rs(20)->getNthPolicyHandle(0), handle) << "force 0 changes nothing";
      EXPECT_EQ(rs(20)->getPcbIndex(), pcb);
    });
    EXPECT_EQ(ringCount(flushed), 0);
    EXPECT_EQ(rsRequest(HalCorralRealServiceDisableSig::kNumber, 20, 1), 0);
    act([&] { EXPECT_EQ(rs(20)->getNthPolicyHandle(0), 0u) << "force 1 removes the rules"; });
    EXPECT_EQ(ringCount(flushed), 1) << "and flushes the flows";
    EXPECT_EQ(rsRequest(HalCorralRealServiceEnableSig::kNumber, 20), 0);
    act([&] { EXPECT_NE(rs(20)->getNthPolicyHandle(0), 0u) << "enable puts them back"; });
    EXPECT_EQ(rsRequest(HalCorralRealServiceEnableSig::kNumber, 77), 1);
    EXPECT_EQ(ringCount("could not find rs, sub: 3, rsID: 77"), 1);
    EXPECT_EQ(status(HalCorralServiceGroupDeleteSig::kNumber, HalCorralServiceGroupDeleteSig::kSize,
                     [](ose::SIGNAL* sig) { ose::put8(sig, HalCorralHeader::kSubscriber, 3); }),
              0);
    act([&] { EXPECT_NE(rs(20), nullptr) << "a group delete leaves the servers"; });
  });
}

// The same walk as for virtual services: type 1 finds id 25 whatever id is sent, and type 2 after
// 40 finds nothing. The servers share one address, so the port 8080 shows that the right record
// was returned.
TEST_F(AnvilCorralRs, AQueryOfTypeFirstGivesTheLowestIdWithTheCountersOfTheNps) {
  using Q = HalCorralRealServiceQuerySig;
  runWithRules([&] {
    answerServiceCounters();
    ASSERT_EQ(addVs(Vs{}).first, 0);
    Rs a, b;
    a.id = 40;
    b.id = 25;
    b.port = 8080;
    ASSERT_EQ(groupAdd({a, b}).first, 0);
    ose::SIGNAL* reply = ask(Q::kNumber, Q::kSize, [&](ose::SIGNAL* sig) {
      ose::put8(sig, HalCorralHeader::kSubscriber, 3);
      ose::put32(sig, Q::kRsId, 99);
      ose::put32(sig, Q::kQueryType, 1);
    });
    ASSERT_NE(reply, nullptr);
    EXPECT_EQ(ose::get8(reply, HalHeader::kStatus), 0);
    EXPECT_EQ(ose::get32(reply, Q::kRsId), 25u) << "the lowest id";
    EXPECT_EQ(ose::get16(reply, Q::kRecord + Rec::kLowerPort), 8080);
    EXPECT_EQ(ose::get32(reply, Q::kRecord + Rec::kHostAddress), 0x0A020001u);
    const uint64_t npsSum = 5ull << 32;  // NPs 2 and 3 answered
    EXPECT_EQ(ose::get64(reply, Q::kBytesOut), 2 * 280 + npsSum) << "block 28";
    EXPECT_EQ(ose::get64(reply, Q::kPacketsIn), 2 * 291 + npsSum) << "block 29";
    EXPECT_EQ(ose::get32(reply, Q::kOpened), 2u * 300) << "block 30";
    EXPECT_EQ(ose::get32(reply, 220), 2u * 303);
    EXPECT_NE(ose::get32(reply, Q::kWords), 0u) << "its rule";
    EXPECT_EQ(ose::get32(reply, Q::kWords + 4), 0u);
    ose::free_buf(&reply);
    reply = ask(Q::kNumber, Q::kSize, [&](ose::SIGNAL* sig) {
      ose::put8(sig, HalCorralHeader::kSubscriber, 3);
      ose::put32(sig, Q::kRsId, 40);
      ose::put32(sig, Q::kQueryType, 2);
    });
    ASSERT_NE(reply, nullptr);
    EXPECT_EQ(ose::get8(reply, HalHeader::kStatus), 1) << "nothing after the largest";
    ose::free_buf(&reply);
  });
}

// An L4 bin holds a copy of its server's data: address, bits to ignore, pool index, control block
// index, downlink and port. The copy must follow the server, so an add that changes the server's
// translation also rewrites the bins that name it.
TEST_F(AnvilCorralRs, AWriteFillsTheBinsOfKnownServersAndTheirTranslationFollowsThem) {
  runWithRules([&] {
    Vs v;
    v.ttId = 7;
    ASSERT_EQ(addVs(v).first, 0);
    Rs a;
    a.catBits = 4;
    a.pipId = 2;
    ASSERT_EQ(groupAdd({a}).first, 0);
    ASSERT_EQ(ttWrite(7, 2, 0, {rsEntry(20, 0, 0x7FFF), rsEntry(55, 0x8000, 0xFFFF)}), 0);
    act([&] {
      SvcMod_CORRAL_TT* tt = tableOf(7);
      ASSERT_NE(tt, nullptr);
      const uint8_t* bin = tt->getTargetTablePtr(0);
      EXPECT_EQ(ose::get16(bin, 2), 0x7FFF);
      EXPECT_EQ(ose::get32(bin, 4), 0x0A020001u);
      EXPECT_EQ(bin[8], 4) << "bits to ignore";
      EXPECT_EQ(ose::get16(bin, 10), uint16_t(sub3().getPipIndex(2)));
      EXPECT_EQ(ose::get16(bin, 12), uint16_t(rs(20)->getPcbIndex()));
      EXPECT_EQ(ose::get16(bin, 14), 0xDEF);
      EXPECT_EQ(ose::get16(bin, 16), 80);
      EXPECT_EQ(bin[18], 3);
      // The write was accepted with server 55 unknown. Its bin stays zero, and the known server's
      // bin is filled all the same.
      EXPECT_EQ(ose::get32(tt->getTargetTablePtr(1), 4), 0u) << "an unknown server leaves its bin";
    });
    EXPECT_EQ(ringCount("Could not find rs 55"), 1);
    // No bits to ignore means no translation, so the pool index in the bin becomes 0xFFFF. No
    // table write is sent; the group add alone brings the change.
    a.catBits = 0;
    ASSERT_EQ(groupAdd({a}).first, 0);
    act([&] {
      const uint8_t* bin = tableOf(7)->getTargetTablePtr(0);
      EXPECT_EQ(bin[8], 0) << "the server's new translation reaches its bin";
      EXPECT_EQ(ose::get16(bin, 10), 0xFFFF);
    });
  });
}

// Writes three bins and then two, as when a server drops out, and reads them back on all four NPs.
// The three servers differ in address and port, so a bin filled from the wrong server cannot
// match.
TEST_F(AnvilCorralRs, AGroupOfThreeServersBinsReachTheMemoryOfEveryNp) {
  runOnTheModel([&](npdd::NpModelDriver& nps) {
    ASSERT_EQ(registerSub(3), 0);
    act([&] { corral().addNp(0xF000); });
    Vs v;
    v.ttId = 7;
    ASSERT_EQ(addVs(v).first, 0);
    std::vector<Rs> group(3);
    for (uint32_t k = 0; k < 3; ++k) {
      group[k].id = 20 + k;
      group[k].ip = 0x0A020001 + k;
      group[k].port = uint16_t(1001 + k);
    }
    ASSERT_EQ(groupAdd(group).first, 0);
    // A bin as the picocode reads it: hash range, address, PCB, port.
    struct Bin {
      uint16_t lower, upper;
      uint32_t address;
      uint16_t pcb, port;
      bool operator==(const Bin&) const = default;
    };
    const auto binOf = [](const Bytes& b) {
      // An entry that was not written is shorter. It becomes a zero bin, which matches no expected
      // one, in place of a read past its end.
      if (b.size() < 18) return Bin{};
      return Bin{ose::get16(b.data(), 0), ose::get16(b.data(), 2), ose::get32(b.data(), 4), ose::get16(b.data(), 12),
                 ose::get16(b.data(), 16)};
    };
    const auto expectBins = [&](const std::vector<std::pair<uint16_t, uint16_t>>& ranges, const char* what) {
      uint16_t address = 0;
      std::vector<Bin> expected;
      act([&] {
        // Read again for each check and inside act, so a table that had moved to other blocks
        // would still be found.
        address = tableOf(7)->m_address;
        for (size_t k = 0; k < ranges.size(); ++k)
          expected.push_back({ranges[k].first, ranges[k].second, group[k].ip, uint16_t(rs(group[k].id)->getPcbIndex()),
                              group[k].port});
      });
      for (uint32_t np = 0; np < 4; ++np)
        for (size_t k = 0; k < ranges.size(); ++k)
          EXPECT_EQ(binOf(nps.tsmEntry(np, W::kTargetTable, address + uint32_t(k))), expected[k])
              << what << ": NP " << np << ", bin " << k;
    };
    ASSERT_EQ(ttWrite(7, 3, 0, {rsEntry(20, 0, 0x5554), rsEntry(21, 0x5555, 0xAAA9), rsEntry(22, 0xAAAA, 0xFFFF)}), 0);
    settle();
    expectBins({{0, 0x5554}, {0x5555, 0xAAA9}, {0xAAAA, 0xFFFF}}, "three servers");
    ASSERT_EQ(ttWrite(7, 2, 0, {rsEntry(20, 0, 0x7FFF), rsEntry(21, 0x8000, 0xFFFF)}), 0);
    settle();
    expectBins({{0, 0x7FFF}, {0x8000, 0xFFFF}}, "the third one down");
  });
}

// The server uses table 40 together with the L5 service. A write to the table must reach the bins
// and also rebuild the server's control block, which holds a copy of both engines.
TEST_F(AnvilCorralRs, AnL5WriteReachesTheMemoryOfEveryNpAndRebuildsItsServersPcb) {
  runOnTheModel([&](npdd::NpModelDriver& nps) {
    ASSERT_EQ(registerSub(3), 0);
    ASSERT_NE(l5OnTheModel(16), nullptr);
    SvcMod_CORRAL_CS_RS* server = nullptr;
    act([&] {
      server = sub3().addRs(9);
      ASSERT_NE(server, nullptr);
      server->m_serviceType = CorralServiceType::L5FULCRUM;
      server->m_ttId = 40;
      ASSERT_NE(server->joinTargetTable(), nullptr) << "the service's table";
      EXPECT_EQ(server->buildPcb(), 0);
    });
    settle();
    // Each write's two engines, as the server's PCB copies them.
    const auto mini = [](uint8_t first, uint8_t second) {
      return Bytes{0x7F, 0xFF, first, first, first, first, 0, 4, second, second, second, second, 0, 5};
    };
    // Two rounds with the same bin count and different handles. The second one would fail if the
    // control block were rebuilt only on a change of the count. 0x11 * 0x01010101 is 0x11111111,
    // the four equal bytes of the copy.
    for (const auto& [first, second] : {std::pair<uint8_t, uint8_t>{0x11, 0x22}, {0x33, 0x44}}) {
      ASSERT_EQ(ttWrite(40, 2, 0,
                        {tte({uint32_t(first) * 0x01010101u, 4, 0, 0x7FFF}),
                         tte({uint32_t(second) * 0x01010101u, 5, 0x8000, 0xFFFF})}),
                0);
      settle();
      uint16_t bins = 0;
      act([&] { bins = tableOf(7)->m_address; });
      // A bin as the picocode reads it: hash range, session handle, blade.
      const auto engine = [](const Bytes& b) {
        return b.size() < 10 ? std::tuple<uint16_t, uint16_t, uint32_t, uint16_t>{}
                             : std::tuple{ose::get16(b.data(), 0), ose::get16(b.data(), 2), ose::get32(b.data(), 4),
                                          ose::get16(b.data(), 8)};
      };
      for (uint32_t np = 0; np < 4; ++np) {
        SCOPED_TRACE("NP " + std::to_string(np));
        const Bytes pcb = nps.tsmEntry(np, W::kPcbTable, server->getPcbIndex());
        ASSERT_EQ(pcb.size(), 32u);
        EXPECT_EQ(pcb[0], SvcMod_ASO_PCB_Object::L5RS);
        EXPECT_EQ(ose::get16(pcb.data(), 3), 2) << "two bins";
        EXPECT_EQ(Bytes(pcb.begin() + 17, pcb.begin() + 31), mini(first, second)) << "rebuilt by the write";
        EXPECT_EQ(engine(nps.tsmEntry(np, W::kTargetTable, bins)),
                  std::tuple(uint16_t(0), uint16_t(0x7FFF), uint32_t(first) * 0x01010101u, uint16_t(4)));
        EXPECT_EQ(engine(nps.tsmEntry(np, W::kTargetTable, bins + 1u)),
                  std::tuple(uint16_t(0x8000), uint16_t(0xFFFF), uint32_t(second) * 0x01010101u, uint16_t(5)));
      }
    }
  });
}

// The server names group 4 before the group exists and counts as active until then. Each change of
// the mode rewrites its control block: standing by sets R and the redirect address for its realm,
// and mode 1 clears both.
TEST_F(AnvilCorralRs, AGroupStandingByRedirectsItsServersPcbsOnEveryNp) {
  using A = HalCorralRgAddSig;
  runOnTheModel([&](npdd::NpModelDriver& nps) {
    ASSERT_EQ(registerSub(3), 0);
    act([&] { corral().addNp(0xF000); });
    ASSERT_EQ(addVs(Vs{}).first, 0);
    Rs member;
    member.rgId = 4;
    ASSERT_EQ(groupAdd({member}).first, 0);
    const auto setGroup = [&](uint8_t mode) {
      return status(A::kNumber, A::size(1), [&](ose::SIGNAL* sig) {
        ose::put8(sig, HalCorralHeader::kSubscriber, 3);
        ose::put32(sig, A::kRgId, 4);
        ose::put8(sig, A::kMode, mode);
        ose::put32(sig, A::kCount, 1);
        ose::put32(sig, A::kEntries, 3);
        ose::put32(sig, A::kEntries + 4, 0x0A010109);
      });
    };
    // The L4 server's flags at byte 1, the redirect address at 11.
    const auto flagsAndRedirect = [&](uint32_t np, uint32_t rsId) {
      const Bytes pcb = nps.tsmEntry(np, W::kPcbTable, rs(rsId)->getPcbIndex());
      return std::pair<uint8_t, uint32_t>{pcb.at(1), ose::get32(pcb.data(), 11)};
    };
    ASSERT_EQ(setGroup(0), 0);
    settle();
    for (uint32_t np = 0; np < 4; ++np)
      EXPECT_EQ(flagsAndRedirect(np, 20), (std::pair<uint8_t, uint32_t>{SvcMod_ASO_PCB_Object::FLAG_R, 0x0A010109}))
          << "standing by, NP " << np;
    ASSERT_EQ(setGroup(1), 0);
    settle();
    EXPECT_EQ(flagsAndRedirect(3, 20), (std::pair<uint8_t, uint32_t>{0, 0})) << "active again";
  });
}

// A firewall server needs an entry in the MAC table, but its MAC may not be known when it is
// added. It is then entered under a zero MAC and VLAN 0 and moved to the real key by the first ARP
// update for its address and realm.
TEST_F(AnvilCorralRs, AFirewallsMacEntryIsZeroUntilItsFirstArpAddReplacesIt) {
  runWithRules([&] {
    ASSERT_NO_FATAL_FAILURE(addFirewallServer());
    uint32_t pcb = 0;
    act([&] {
      pcb = rs(20)->getPcbIndex();
      EXPECT_EQ(rs(20)->getNthPolicyHandle(0), 0u) << "a firewall has a MAC entry, no rule";
    });
    settle();
    hal_mac_addr_s zero, mac;
    mac.addr[0] = 0x02;
    mac.addr[5] = 0x42;
    act([&] {
      ASSERT_EQ(corral().m_fwMacTable.objectCount, 1u);
      auto* entry = static_cast<SvcMod_ASO_FwMac_Object*>(corral().m_fwMacTable.find(key_of_mac(zero, 0), 0));
      ASSERT_NE(entry, nullptr) << "the address is not in the ARP table yet";
      EXPECT_EQ(entry->pcbIndex, pcb);
      // The right realm but another address, so no server matches and the entry must stay.
      corral().arpUpdate(3, 0x0A020009, 12, mac);
    });
    settle();
    act([&] {
      EXPECT_NE(corral().m_fwMacTable.find(key_of_mac(zero, 0), 0), nullptr) << "another address changes nothing";
      // The server's own address, but in realm 255, which is ignored whatever the address.
      corral().arpUpdate(255, 0x0A020001, 12, mac);
      EXPECT_EQ(ringCount("arpUpdate for realm 255 ignored"), 1);
      corral().arpUpdate(3, 0x0A020001, 12, mac);
    });
    settle();
    act([&] {
      EXPECT_EQ(corral().m_fwMacTable.objectCount, 1u) << "the zero entry replaced";
      auto* entry = static_cast<SvcMod_ASO_FwMac_Object*>(corral().m_fwMacTable.find(key_of_mac(mac, 12), 0));
      ASSERT_NE(entry, nullptr);
      EXPECT_EQ(entry->pcbIndex, pcb);
    });
    EXPECT_EQ(ringCount("updating MAC address for FWLB service, sub: 3, rsID: 20"), 1);
    ASSERT_EQ(rsDelete({20}), 0);
    settle();
    act([&] { EXPECT_EQ(corral().m_fwMacTable.objectCount, 0u) << "the server's entry goes with it"; });
  });
}

// A firewall server also becomes a route service in the IP module, leading its address to the
// control block of its virtual service and not to its own. The realm must exist in that module
// before the server is added, which is why it comes first.
TEST_F(AnvilCorralRs, AFirewallServerRoutesItsAddressToTheServicesPcbUntilAForcedDisable) {
  runWithRules([&] {
    act([&] { ASSERT_NE(modules->agent.vipr.addRealm(3), nullptr); });
    ASSERT_NO_FATAL_FAILURE(addFirewallServer());
    act([&] {
      const route_service_t* route = modules->agent.vipr.findRouteService(3, 0x0A020001);
      ASSERT_NE(route, nullptr) << "added through the IP module";
      EXPECT_EQ(route->pcbIndex, vs(7)->getPcbIndex()) << "the virtual service's PCB";
    });
    EXPECT_EQ(rsRequest(HalCorralRealServiceDisableSig::kNumber, 20, 0), 0);
    act([&] { EXPECT_NE(modules->agent.vipr.findRouteService(3, 0x0A020001), nullptr) << "kept without force"; });
    EXPECT_EQ(rsRequest(HalCorralRealServiceDisableSig::kNumber, 20, 1), 0);
    act([&] { EXPECT_EQ(modules->agent.vipr.findRouteService(3, 0x0A020001), nullptr) << "removed with force"; });
  });
}

// ---------------------------------------------------------------------------
// Proxy-IP pools

class AnvilPip : public AnvilCorralRules {
 protected:
  static constexpr ose::SIGSELECT kAdd = 4572, kDelete = 4574, kQuiesce = 4576, kQuery = 4578;
  struct Range {
    uint32_t lower, upper;
  };
  // A pool request of subscriber 3 for pool 4, its ranges in realm 3 ("count"
  // of them said).
  int pipRequest(ose::SIGSELECT number, const std::vector<Range>& ranges, int64_t count = -1) {
    const bool add = number == kAdd;
    return status(number, ose::OSBUFSIZE(40 + 12 * ranges.size()), [&](ose::SIGNAL* sig) {
      ose::put8(sig, HalCorralHeader::kSubscriber, 3);
      // The two words change places: an add has the count at 32 and the pool id at 36, the other
      // requests the pool id at 32 and the count at 36. The ranges follow at 40 in both.
      ose::put32(sig, add ? 36 : 32, 4);
      ose::put32(sig, add ? 32 : 36, count < 0 ? uint32_t(ranges.size()) : uint32_t(count));
      for (size_t k = 0; k < ranges.size(); ++k) {
        ose::put32(sig, 40 + 12 * k, 3);
        ose::put32(sig, 44 + 12 * k, ranges[k].lower);
        ose::put32(sig, 48 + 12 * k, ranges[k].upper);
      }
    });
  }
  ose::SIGNAL* pipQuery(uint32_t pipId, uint32_t type = 0) {
    return ask(kQuery, 68, [&](ose::SIGNAL* sig) {
      ose::put8(sig, HalCorralHeader::kSubscriber, 3);
      ose::put32(sig, 32, pipId);
      ose::put32(sig, 36, type);
      // Fills the word where the reply puts the allocated ports, so a counter that was not cleared
      // before the summing would be noticed.
      ose::put32(sig, 48, 0xFFFFFFFF);
    });
  }
  SvcMod_ASO_PIP_Object* pool() { return sub3().findPipObject(4, 0); }
};

// Each address of a range takes one EPT, and a query adds up the counters of the pool's EPTs on
// the module's NPs. In use is allocated less released, and available is the total less in use.
TEST_F(AnvilPip, ARangeTakesAnEptPerAddressAndTheQueryCountsTheirPorts) {
  runWithRules([&] {
    FakeNpdd::Answer counters;
    counters.build = [](const FakeNpdd::Call& call, uint32_t, FakeNpdd::Upcall& u) {
      u.data.assign(12 + 8 * 4, 0);
      u.data[0] = call.records[0];
      ose::put32(u.data.data(), 4, ose::get32(call.records.data(), 4));
      u.data[8] = 15;
      u.data[9] = 1;
      // Counters 0, 1 and 3 of the answer, at bytes 12, 20 and 36, are allocated, released and
      // failed. Every read gives the same 10, 4 and 1.
      ose::put32(u.data.data(), 12, 10);  // allocated
      ose::put32(u.data.data(), 20, 4);   // released
      ose::put32(u.data.data(), 36, 1);   // failures
    };
    driver->answer(NpddCall::cms_read_counter, counters);
    const size_t epts = corral().m_eptTable.objectCount;
    ASSERT_EQ(pipRequest(kAdd, {{0x0A000001, 0x0A000003}}), 0);
    act([&] {
      ASSERT_NE(pool(), nullptr);
      EXPECT_EQ(pool()->activeCount, 3);
      EXPECT_EQ(corral().m_eptTable.objectCount, epts + 3) << "an EPT per address";
    });
    ose::SIGNAL* reply = pipQuery(4);
    ASSERT_NE(reply, nullptr);
    EXPECT_EQ(ose::get8(reply, HalHeader::kStatus), 0);
    EXPECT_EQ(ose::get32(reply, 40), 3u);
    EXPECT_EQ(ose::get32(reply, 44), 193530u);
    // Six reads give 60 allocated, 24 released and 36 in use, which leaves 193530 - 36 = 193494
    // available. The total of 193530 is 64510 for each of the three addresses.
    const uint32_t reads = 3 * 2;  // three EPTs on NPs 2 and 3
    EXPECT_EQ(ose::get32(reply, 48), 10 * reads) << "allocated, summed over the addresses and NPs";
    EXPECT_EQ(ose::get32(reply, 52), 4 * reads);
    EXPECT_EQ(ose::get32(reply, 56), 6 * reads) << "in use";
    EXPECT_EQ(ose::get32(reply, 60), 193530 - 6 * reads) << "available";
    EXPECT_EQ(ose::get32(reply, 64), reads) << "allocation failures";
    ose::free_buf(&reply);
    reply = pipQuery(5);
    ASSERT_NE(reply, nullptr);
    EXPECT_EQ(ose::get8(reply, HalHeader::kStatus), 1) << "no such pool";
    ose::free_buf(&reply);
  });
}

TEST_F(AnvilPip, The65thAddressFailsAndQuiescingFollowsTheAddressesHeld) {
  runWithRules([&] {
    EXPECT_EQ(pipRequest(kAdd, {{0x0A000001, 0x0A000040}}), 0) << "64 addresses";
    EXPECT_EQ(pipRequest(kAdd, {{0x0A000041, 0x0A000041}}), 1);
    EXPECT_EQ(ringCount("pip pool max'd out"), 1);
    act([&] { EXPECT_EQ(pool()->activeCount, 64) << "the earlier ones kept"; });
    EXPECT_EQ(pipRequest(kQuiesce, {{0x0A000002, 0x0A000002}}), 0);
    act([&] { EXPECT_EQ(pool()->slots[1].quiesced, 1); });
    EXPECT_EQ(pipRequest(kAdd, {{0x0A000002, 0x0A000002}}), 0) << "an address held is added again";
    act([&] { EXPECT_EQ(pool()->slots[1].quiesced, 0) << "and loses its flag"; });
    EXPECT_EQ(pipRequest(kQuiesce, {{0x0B000001, 0x0B000001}}), 1) << "an absent address";
    EXPECT_EQ(pipRequest(kDelete, {{0x0A000001, 0x0A000040}}), 0);
    act([&] { EXPECT_EQ(pool()->activeCount, 0) << "the empty pool stays"; });
    ose::SIGNAL* reply = pipQuery(4);
    ASSERT_NE(reply, nullptr);
    EXPECT_EQ(ose::get8(reply, HalHeader::kStatus), 0);
    EXPECT_EQ(ose::get32(reply, 40), 0u);
    EXPECT_EQ(ose::get32(reply, 48), 0u) << "zero counters";
    ose::free_buf(&reply);
  });
}

// Bad requests must fail before the pool is made. From 0x0A000001 to 0x0A000041 are 65 addresses,
// one more than a pool can hold, so the range is refused as a whole and not filled up to 64.
TEST_F(AnvilPip, ReversedOrWideRangesAndCountsPastTheRequestAreRefusedUnapplied) {
  runWithRules([&] {
    EXPECT_EQ(pipRequest(kAdd, {{0x0A000005, 0x0A000001}}), 1) << "upper below lower";
    EXPECT_EQ(pipRequest(kAdd, {{0x0A000001, 0x0A000041}}), 1) << "65 addresses";
    EXPECT_EQ(pipRequest(kAdd, {{0x0A000001, 0x0A000001}}, 2), 1) << "two entries said, one sent";
    act([&] { EXPECT_EQ(pool(), nullptr) << "no pool made"; });
    EXPECT_EQ(status(kAdd, 39, [](ose::SIGNAL* sig) { ose::put8(sig, HalCorralHeader::kSubscriber, 3); }), 1)
        << "shorter than its layout";
  });
}

// ---------------------------------------------------------------------------
// Address translation

class AnvilNat : public AnvilCorralRs {
 protected:
  using DA = HalCorralDnatAddSig;
  using K = npdd::np_cls_kind;
  using Rules = std::vector<std::pair<K, uint16_t>>;
  static constexpr ose::SIGSELECT kDnatEnable = 4546, kDnatDisable = 4548, kDnatDelete = 4550, kDnatQuery = 4552,
                                  kSnatAdd = 4554, kSnatEnable = 4556, kSnatDisable = 4558, kSnatDelete = 4560,
                                  kSnatQuery = 4562;
  static constexpr uint32_t kOuter = 0x14000001;  // 20.0.0.1
  struct Subnet {
    uint32_t lower, upper;
    uint32_t downlink = 0x0456;
  };
  // DNAT 5 of subscriber 3 in realm 3 at `address`, downlink 0x123, group
  // `rgId`, over `subnets` of realm 3 (`count` of them said).
  int dnatAdd(uint32_t address, const std::vector<Subnet>& subnets, uint32_t rgId = 0, int64_t count = -1) {
    // The header is 56 bytes long, and each subnet adds 16: realm, lower, upper and downlink. The
    // count can be set apart from the subnets sent, to claim more than there are.
    return status(DA::kNumber, DA::size(uint32_t(subnets.size())), [&](ose::SIGNAL* sig) {
      ose::put8(sig, HalCorralHeader::kSubscriber, 3);
      ose::put32(sig, 32, 5);
      ose::put32(sig, 36, 3);
      ose::put32(sig, 40, address);
      ose::put32(sig, 44, 0x123);
      ose::put32(sig, 48, rgId);
      ose::put32(sig, 52, count < 0 ? uint32_t(subnets.size()) : uint32_t(count));
      for (size_t k = 0; k < subnets.size(); ++k) {
        const size_t at = 56 + 16 * k;
        ose::put32(sig, at, 3);
        ose::put32(sig, at + 4, subnets[k].lower);
        ose::put32(sig, at + 8, subnets[k].upper);
        ose::put32(sig, at + 12, subnets[k].downlink);
      }
    });
  }
  // SNAT 6 of subscriber 3: out realm 4, 20.0.0.1-20.0.0.9, downlink 0xAB;
  // in realm 5, 192.168.1.1-192.168.1.9, downlink 0xCD; clients
  // 30.0.0.0-30.0.0.255.
  int snatAdd() {
    return status(kSnatAdd, 80, [](ose::SIGNAL* sig) {
      ose::put8(sig, HalCorralHeader::kSubscriber, 3);
      // Eleven words from offset 32: the id, then realm, range and downlink of the outer side, the
      // same of the inner side, and the client range.
      const uint32_t words[] = {6,          4,          kOuter, 0x14000009, 0xAB,      5,
                                0xC0A80101, 0xC0A80109, 0xCD,   0x1E000000, 0x1E0000FF};
      for (size_t k = 0; k < std::size(words); ++k) ose::put32(sig, 32 + 4 * k, words[k]);
    });
  }
  int natRequest(ose::SIGSELECT number, uint32_t id, uint8_t sub = 3) {
    return status(number, 36, [&](ose::SIGNAL* sig) {
      ose::put8(sig, HalCorralHeader::kSubscriber, sub);
      ose::put32(sig, 32, id);
    });
  }
  ose::SIGNAL* natQuery(ose::SIGSELECT number, uint32_t id, uint32_t type) {
    return ask(number, number == kDnatQuery ? 160 : 128, [&](ose::SIGNAL* sig) {
      ose::put8(sig, HalCorralHeader::kSubscriber, 3);
      ose::put32(sig, 32, id);
      ose::put32(sig, 36, type);
      // Fills everything behind id and type with 0xEE. The reply is built in the same layout, so
      // fields it does not set keep the pattern, and counters it does set must not have it added
      // in.
      std::memset(reinterpret_cast<uint8_t*>(sig) + 40, 0xEE, size_t(ose::sigsize(&sig)) - 40);
    });
  }
  SvcMod_CORRAL_CS_OUT_DNAT* dnat() { return sub3().findDnat(5, 0); }
  // The module's own copy, not the memory of an NP, so it can be compared directly after a build
  // without a settle.
  static Bytes pcbOf(const SvcMod_CORRAL_CS& cs) { return Bytes(cs.m_pcb->pcb, cs.m_pcb->pcb + 32); }
  // The addresses an installed rule matches: {sal, sau, dal, dau}.
  std::array<uint32_t, 4> addressesOf(uint32_t handle) {
    using Key = npdd::np_cls_rule_key;
    // Read from the rule's key: source lower and upper, then destination lower and upper. Four
    // zeros stand for a handle without a rule.
    const npdd::NpClsTable::Rule* r = driver->cls.rule(handle);
    if (!r) return {};
    return {ose::get32(r->key, Key::kSal), ose::get32(r->key, Key::kSau), ose::get32(r->key, Key::kDal),
            ose::get32(r->key, Key::kDau)};
  }
  std::pair<uint8_t, uint8_t> protocolsOf(uint32_t handle) {
    using D = npdd::np_cls_description;
    const npdd::NpClsTable::Rule* r = driver->cls.rule(handle);
    return r ? std::pair<uint8_t, uint8_t>{r->description[D::kProtoLow], r->description[D::kProtoHigh]}
             : std::pair<uint8_t, uint8_t>{};
  }
};

// The outer address lives in a small address table with one EPT. An add with the same address
// leaves table and EPT alone. With a new address the table is kept, the old address leaves it
// first and the VIP changes; a delete frees everything.
TEST_F(AnvilNat, ADnatKeepsItsAddressTableForTheSameAddressAndMovesItToANewOne) {
  runWithRules([&] {
    const size_t epts = corral().m_eptTable.objectCount;
    ASSERT_EQ(dnatAdd(kOuter, {{0x0A000000, 0x0A0000FF}}), 0);
    SvcMod_ASO_PIP_Object* table = nullptr;
    SvcMod_ASO_EPT_Object* ept = nullptr;
    act([&] {
      ASSERT_NE(dnat(), nullptr);
      table = dnat()->m_pipTable;
      ASSERT_NE(table, nullptr);
      EXPECT_EQ(table->tableSize, 2) << "a run of two indexes, one address";
      EXPECT_EQ(table->activeCount, 1);
      EXPECT_EQ(table->getFirstPipAddress(), kOuter);
      ept = table->slots[0].ept;
      EXPECT_EQ(corral().m_eptTable.objectCount, epts + 1) << "its address has an EPT";
      EXPECT_EQ(rulesOf(*dnat()), (Rules{{K::IP, 7}})) << "the outer address";
      EXPECT_EQ(addressesOf(dnat()->getNthPolicyHandle(0)), (std::array<uint32_t, 4>{0, 0xFFFFFFFF, kOuter, kOuter}));
      // The rule covers the protocols 6 to 17, TCP through UDP, in one range.
      EXPECT_EQ(protocolsOf(dnat()->getNthPolicyHandle(0)), (std::pair<uint8_t, uint8_t>{6, 17}));
      ASSERT_NE(dnat()->m_vip, nullptr) << "the outer address joins its VIP";
      EXPECT_EQ(dnat()->m_vip, corral().findVip(3, kOuter));
    });
    ASSERT_EQ(dnatAdd(kOuter, {{0x0A000000, 0x0A0000FF}}), 0);
    act([&] {
      EXPECT_EQ(dnat()->m_pipTable, table);
      EXPECT_EQ(table->slots[0].ept, ept) << "the same address keeps its table unchanged";
    });
    ASSERT_EQ(dnatAdd(kOuter + 1, {{0x0A000000, 0x0A0000FF}}), 0);
    act([&] {
      EXPECT_EQ(dnat()->m_pipTable, table);
      EXPECT_EQ(table->activeCount, 1) << "the old address left first";
      EXPECT_EQ(table->getFirstPipAddress(), kOuter + 1);
      EXPECT_EQ(corral().findVip(3, kOuter), nullptr) << "the old VIP went with its last service";
      EXPECT_NE(corral().findVip(3, kOuter + 1), nullptr);
    });
    EXPECT_EQ(natRequest(kDnatDelete, 5), 0);
    // The EPT leaves its table only when the NPs have answered, so the count is taken after a
    // settle.
    settle();
    act([&] {
      EXPECT_EQ(dnat(), nullptr);
      EXPECT_EQ(corral().findVip(3, kOuter + 1), nullptr);
      EXPECT_EQ(corral().m_eptTable.objectCount, epts) << "the table and its EPT gone";
    });
  });
}

// A repeated add is matched against the subnets the DNAT has. Those named again keep their
// objects, those no longer named are destroyed and new ones are made, so an unchanged subnet keeps
// its control block and rules throughout.
TEST_F(AnvilNat, ARepeatedAddKeepsTheSubnetsItNamesAgainAndDestroysTheOthers) {
  runWithRules([&] {
    const Subnet s1{0x0A000000, 0x0A0000FF}, s2{0x0B000000, 0x0B0000FF}, s3{0x0C000000, 0x0C0000FF, 0x789};
    ASSERT_EQ(dnatAdd(kOuter, {s1, s3}), 0);
    SvcMod_CORRAL_CS_IN_DNAT* first = nullptr;
    act([&] {
      ASSERT_EQ(dnat()->m_innerList.size(), 2u);
      // The address of the object is the proof: if the subnet were destroyed and made anew, the
      // pointer comparison after the second add would be expected to fail.
      first = dnat()->m_innerList[0].get();
      const SvcMod_CORRAL_CS_IN_DNAT& third = *dnat()->m_innerList[1];
      EXPECT_EQ(third.m_lowerIp, s3.lower);
      EXPECT_EQ(third.getDownlinkContext(), 0x789u);
      // Two rules of equal priority and kind. They differ in the protocols: the first covers 6 to
      // 17, the second 0 to 255 for whatever the first does not take.
      EXPECT_EQ(rulesOf(*first), (Rules{{K::IP, 7}, {K::IP, 7}})) << "its TCP and UDP, and the rest to IP forwarding";
      EXPECT_EQ(addressesOf(first->getNthPolicyHandle(0)),
                (std::array<uint32_t, 4>{s1.lower, s1.upper, 0, 0xFFFFFFFF}));
      EXPECT_EQ(protocolsOf(first->getNthPolicyHandle(0)), (std::pair<uint8_t, uint8_t>{6, 17}));
      EXPECT_EQ(protocolsOf(first->getNthPolicyHandle(1)), (std::pair<uint8_t, uint8_t>{0, 255}));
    });
    ASSERT_EQ(dnatAdd(kOuter, {s1, s2}), 0);
    act([&] {
      ASSERT_EQ(dnat()->m_innerList.size(), 2u);
      EXPECT_EQ(dnat()->m_innerList[0].get(), first) << "S1 kept";
      EXPECT_EQ(dnat()->m_innerList[1]->m_lowerIp, s2.lower) << "S2 made, S3 destroyed";
      EXPECT_EQ(rulesOf(*dnat()->m_innerList[1]), (Rules{{K::IP, 7}, {K::IP, 7}}));
    });
    EXPECT_EQ(natRequest(kDnatDisable, 5), 0);
    act([&] {
      EXPECT_EQ(rulesOf(*dnat()), Rules{});
      for (const auto& in : dnat()->m_innerList) EXPECT_EQ(rulesOf(*in), Rules{}) << "the subnets' rules go too";
      EXPECT_EQ(dnat()->m_vip, nullptr);
    });
    EXPECT_EQ(natRequest(kDnatEnable, 5), 0);
    act([&] {
      EXPECT_EQ(rulesOf(*dnat()), (Rules{{K::IP, 7}}));
      EXPECT_EQ(rulesOf(*dnat()->m_innerList[0]), (Rules{{K::IP, 7}, {K::IP, 7}}));
    });
  });
}

// The state of the group must show in both kinds of control block, the outer one and that of the
// subnet. In standby both carry the redirect address; when active again both have zeros there,
// although the group still knows the address.
TEST_F(AnvilNat, AnInactiveGroupQuiescesTheDnatAndItsBlocksRedirect) {
  struct Case {
    const char* what;
    uint8_t mode;
    uint8_t outerFlags, subnetFlags;
    Bytes redirect;
  };
  const std::vector<Case> cases = {
      {"a group standing by", 0, 0x02, 0x03, {10, 1, 1, 2}},
      {"the group active again", 1, 0x00, 0x00, {0, 0, 0, 0}},
  };
  runWithRules([&] {
    act([&] { standByGroup9(); });
    const size_t flushes = driver->callsOf(NpddCall::msg_fmt_guided_command_1s).size();
    ASSERT_EQ(dnatAdd(kOuter, {{0x0A000000, 0x0A0000FF, 0x456}}, 9), 0);
    EXPECT_GT(driver->callsOf(NpddCall::msg_fmt_guided_command_1s).size(), flushes);
    for (const Case& c : cases) {
      SCOPED_TRACE(c.what);
      act([&] {
        SvcMod_CORRAL_RG* rg = sub3().findRg(9, 0);
        rg->redundantMode = c.mode;
        // Changing the mode on the group object is not enough by itself. This call carries it to
        // the members: it sets or clears their quiesced state and builds their blocks again.
        sub3().updateRgMembers(9);
        const SvcMod_CORRAL_CS_OUT_DNAT& d = *dnat();
        EXPECT_EQ(d.m_quiesced, c.mode == 0 ? 1 : 0);
        EXPECT_EQ(pcbOf(d), imageOver(0xDD, {{0, {5}}, {1, {c.outerFlags}}, {2, {1}}, {3, c.redirect}, {7, {3}}}));
        // The subnet's block names the outer side three times: its address, the index of its
        // address table and its control block index. It therefore depends on the outer object
        // being complete first.
        const uint32_t table = d.m_pipTable->blockIndex();
        EXPECT_EQ(pcbOf(*d.m_innerList[0]), imageOver(0xDD, {{0, {4}},
                                                             {1, {c.subnetFlags}},
                                                             {2, {3}},
                                                             {3, be32(kOuter)},
                                                             {7, be16(table)},
                                                             {9, be16(0x123)},
                                                             {11, be16(0x456)},
                                                             {13, c.redirect},
                                                             {17, be16(d.getPcbIndex())},
                                                             {19, {1}},
                                                             {20, {3}}}));
      });
    }
  });
}

// An SNAT is two objects, one per direction. Only the outward one is in the map and owns the way
// to the other through m_partner, so enable, disable and delete must act on both. The images
// mirror each other in ranges and realms.
TEST_F(AnvilNat, AnSnatPairWritesTwoBlocksTheInwardNamingTheOutwardPcb) {
  runWithRules([&] {
    ASSERT_EQ(snatAdd(), 0);
    act([&] {
      SvcMod_CORRAL_CS_SNAT* outward = sub3().findSnat(6, 0);
      ASSERT_NE(outward, nullptr);
      ASSERT_NE(outward->m_partner, nullptr);
      const SvcMod_CORRAL_CS_SNAT& inward = *outward->m_partner;
      EXPECT_EQ(sub3().m_snatMap.size(), 1u) << "only the outward object is in the map";
      const Bytes out = be32(kOuter), outEnd = be32(0x14000009), in = be32(0xC0A80101), inEnd = be32(0xC0A80109);
      // Both blocks carry this index, also the inward one, which has a control block of its own.
      const Bytes outPcb = be16(outward->getPcbIndex());
      EXPECT_EQ(pcbOf(*outward), imageOver(0xDD, {{0, {6}},
                                                  {1, {0x04}},
                                                  {2, {5}},
                                                  {3, in},
                                                  {7, inEnd},
                                                  {11, out},
                                                  {15, outEnd},
                                                  {19, be16(0xAB)},
                                                  {21, outPcb},
                                                  {23, {4}},
                                                  {24, {3}}}));
      EXPECT_EQ(pcbOf(inward), imageOver(0xDD, {{0, {6}},
                                                {1, {0x04}},
                                                {2, {4}},
                                                {3, out},
                                                {7, outEnd},
                                                {11, in},
                                                {15, inEnd},
                                                {19, be16(0xCD)},
                                                {21, outPcb},
                                                {23, {0}},
                                                {24, {3}}}));
      EXPECT_EQ(rulesOf(*outward), (Rules{{K::IP, 9}}));
      EXPECT_EQ(addressesOf(outward->getNthPolicyHandle(0)),
                (std::array<uint32_t, 4>{0x1E000000, 0x1E0000FF, kOuter, 0x14000009}))
          << "the clients to the outer range";
      EXPECT_EQ(addressesOf(inward.getNthPolicyHandle(0)),
                (std::array<uint32_t, 4>{0xC0A80101, 0xC0A80109, 0x1E000000, 0x1E0000FF}))
          << "the inner range to the clients";
    });
    EXPECT_EQ(natRequest(kSnatDisable, 6), 0);
    act([&] {
      EXPECT_EQ(rulesOf(*sub3().findSnat(6, 0)), Rules{});
      EXPECT_EQ(rulesOf(*sub3().findSnat(6, 0)->m_partner), Rules{});
    });
    EXPECT_EQ(natRequest(kSnatEnable, 6), 0);
    act([&] { EXPECT_EQ(rulesOf(*sub3().findSnat(6, 0)->m_partner), (Rules{{K::IP, 9}})); });
    // Counted before the deletion: the two blocks of the pair must be gone afterwards, whatever
    // else the table holds.
    const size_t pcbs = corral().m_pcbTable.objectCount;
    EXPECT_EQ(natRequest(kSnatDelete, 6), 0);
    settle();
    act([&] {
      EXPECT_EQ(sub3().findSnat(6, 0), nullptr);
      EXPECT_EQ(corral().m_pcbTable.objectCount, pcbs - 2) << "both PCBs freed";
    });
  });
}

// DNATs and SNATs answer the same find types as services do. A DNAT query fills in its counters
// and rule handles; an SNAT query returns one rule for each direction, and the two handles must
// differ.
TEST_F(AnvilNat, QueriesFindFirstOrNextWithTheCountersOfTheNps) {
  using DQ = HalCorralDnatQuerySig;
  using SQ = HalCorralSnatQuerySig;
  runWithRules([&] {
    answerServiceCounters();
    ASSERT_EQ(dnatAdd(kOuter, {{0x0A000000, 0x0A0000FF}}), 0);
    ASSERT_EQ(snatAdd(), 0);
    const uint64_t npsSum = 5ull << 32;  // NPs 2 and 3 answered
    ose::SIGNAL* reply = natQuery(kDnatQuery, 0, 1);
    ASSERT_NE(reply, nullptr);
    EXPECT_EQ(ose::get8(reply, HalHeader::kStatus), 0);
    EXPECT_EQ(ose::get32(reply, DQ::kId), 5u);
    EXPECT_EQ(ose::get32(reply, DQ::kFoundId), 5u);
    EXPECT_EQ(ose::get32(reply, DQ::kRealm), 3u);
    EXPECT_EQ(ose::get32(reply, DQ::kAddress), kOuter);
    EXPECT_EQ(ose::get32(reply, DQ::kDownlink), 0x123u);
    EXPECT_EQ(ose::get64(reply, DQ::kBytesOut), 2 * 280 + npsSum) << "block 28";
    EXPECT_EQ(ose::get64(reply, DQ::kPacketsIn), 2 * 291 + npsSum) << "block 29";
    EXPECT_EQ(ose::get32(reply, DQ::kSessions), 2u * 300) << "block 30";
    EXPECT_NE(ose::get32(reply, DQ::kRules), 0u) << "its rule";
    EXPECT_EQ(ose::get32(reply, DQ::kRules + 4), 0u);
    ose::free_buf(&reply);
    reply = natQuery(kDnatQuery, 5, 2);
    ASSERT_NE(reply, nullptr);
    EXPECT_EQ(ose::get8(reply, HalHeader::kStatus), 1) << "nothing after the largest";
    ose::free_buf(&reply);
    reply = natQuery(kSnatQuery, 6, 0);
    ASSERT_NE(reply, nullptr);
    EXPECT_EQ(ose::get8(reply, HalHeader::kStatus), 0);
    EXPECT_EQ(ose::get32(reply, SQ::kRecord), 4u) << "out realm";
    EXPECT_EQ(ose::get32(reply, SQ::kRecord + 24), 0xC0A80109u) << "in range upper";
    EXPECT_EQ(ose::get32(reply, SQ::kRecord + 36), 0x1E0000FFu) << "clients' upper";
    // The 0xEE pattern is still there, so the reply leaves bytes it has no value for as the client
    // sent them.
    EXPECT_EQ(ose::get32(reply, 80), 0xEEEEEEEEu) << "bytes the reply does not name";
    EXPECT_EQ(ose::get64(reply, SQ::kBytesOut), 2 * 280 + npsSum);
    EXPECT_EQ(ose::get64(reply, SQ::kPacketsIn), 2 * 291 + npsSum);
    EXPECT_NE(ose::get32(reply, SQ::kInwardRule), 0u);
    EXPECT_NE(ose::get32(reply, SQ::kOutwardRule), ose::get32(reply, SQ::kInwardRule));
    ose::free_buf(&reply);
  });
}

// Leaves a single control block, enough for the DNAT itself but not for its subnet. The failure
// comes when the outer side already exists, and the add then has to take it back, so that neither
// DNAT nor VIP is left.
TEST_F(AnvilNat, ASubnetThatCannotBeMadeFailsTheAddAndTheDnatGoes) {
  runWithRules([&] {
    std::vector<SvcMod_ASO_PCB_Object*> taken;
    act([&] {
      while (SvcMod_ASO_PCB_Object* p = corral().getPcb()) taken.push_back(p);
      corral().freePcb(taken.back());  // one PCB left: the DNAT's own
      taken.pop_back();
    });
    EXPECT_EQ(dnatAdd(kOuter, {{0x0A000000, 0x0A0000FF}}), 1);
    EXPECT_EQ(ringCount("could not init inDnatCs"), 1);
    act([&] {
      EXPECT_EQ(dnat(), nullptr) << "no DNAT left half made";
      EXPECT_EQ(corral().findVip(3, kOuter), nullptr);
      // The blocks taken by hand go back inside act, before the module is destroyed.
      for (SvcMod_ASO_PCB_Object* p : taken) corral().freePcb(p);
    });
  });
}

// Enable and disable report an unknown id with status 1, while delete ignores it and returns 0, so
// a deletion can be repeated. Each size in the list is one byte short of its layout, and a count
// of two with one subnet sent is refused before a DNAT is made.
TEST_F(AnvilNat, UnknownIdsBadSubscribersAndShortRequestsAreAnsweredWithoutChange) {
  runWithRules([&] {
    EXPECT_EQ(natRequest(kDnatEnable, 5), 1) << "no such DNAT";
    EXPECT_EQ(natRequest(kSnatDisable, 6), 1) << "no such SNAT";
    EXPECT_EQ(natRequest(kDnatDelete, 5), 0) << "an unknown id is ignored";
    EXPECT_EQ(natRequest(kSnatDelete, 6), 0);
    EXPECT_EQ(natRequest(kDnatEnable, 5, 9), 1) << "a subscriber without state";
    EXPECT_EQ(dnatAdd(kOuter, {{0x0A000000, 0x0A0000FF}}, 0, 2), 1) << "two subnets said, one sent";
    act([&] { EXPECT_EQ(dnat(), nullptr) << "nothing made"; });
    for (const auto& [number, size] : {std::pair<ose::SIGSELECT, ose::OSBUFSIZE>{DA::kNumber, 55},
                                       {kSnatAdd, 79},
                                       {kSnatQuery, 127},
                                       {kDnatQuery, 159},
                                       {kDnatEnable, 35}})
      EXPECT_EQ(status(number, size, [](ose::SIGNAL* sig) { ose::put8(sig, HalCorralHeader::kSubscriber, 3); }), 1)
          << number << " shorter than its layout";
    act([&] { EXPECT_TRUE(sub3().m_snatMap.empty()); });
  });
}

}  // namespace
}  // namespace hal::test
