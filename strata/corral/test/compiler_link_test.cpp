// The link to the policy compiler and the layer-7 enable through it: the
// compile requests and their handles, the installed notices, the answers
// taken only from the compiler and only for a request that is out, and what
// a layer-7 service does once its program is compiled (its groups one at a
// time, the subscriber manager's push).

#include <algorithm>
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <ostream>

#include "agent_fixture.h"
#include "duza/osmapi/fake_osm.h"
#include "duza/osmapi/osm_signals.h"
#include "duza/osmapi/osmapi.h"
#include "l7_fixture.h"
#include "ose/bytes.h"
#include "strata/babel/babel_handles.h"
#include "strata/babel/babel_signals.h"
#include "strata/babel/fake_babel.h"
#include "strata/corral/corral_evt.h"
#include "strata/corral/corral_sorry.h"
#include "strata/corral/corral_transforms.h"

namespace strata::test {
namespace {

using babel::BabelCompile;
using babel::BabelInstalled;
using babel::test::FakeBabel;
using QT = RequestTransformTableBaseTable;

class CorralCompilerLink : public CorralLayer7 {
 protected:
  // The group "sg" of two real services and "sg2" of one, the compiler
  // running and known, the object rule "r", and the policies qp1 (to "sg")
  // and qp2 (to "sg2").
  void l7Ready(CorralProcess& process) {
    // Each helper called here may fail fatally, which returns only from that helper or from this
    // function; startL7 therefore checks for a fatal failure before it goes on.
    ready(process);
    engine(1);
    groupOfItsOwn("sg2", 2, "rs9", 9, kLbRoundRobin);
    compiler.start();
    // The process must have recorded the compiler's pid before a test enables a service. With the
    // pid still 0 the compile requests would go nowhere and be reported as send errors.
    ASSERT_TRUE(await([&] { return process.corral->babelPid == compiler.pid(); }));
    ASSERT_EQ(objectRule("r", 1, "http.url == \"/\""), 0u);
    struct Row {
      const char* name;
      uint32_t index;
      const char* group;
    };
    for (const Row& row : {Row{"qp1", 1, "sg"}, Row{"qp2", 2, "sg2"}})
      ASSERT_EQ(policy(cairn::CAIRN_CREATE, row.name, row.index,
                       [&](cairn_SignalBuffer& b) {
                         key(b, QP::objectRule_fx, 1, "r");
                         key(b, QP::serviceGroupName_fx, row.index, row.group);
                         // The precedence equals the index, so qp1 comes before qp2 wherever the
                         // order of a service's policies matters, as in the order its groups are
                         // pushed.
                         word(b, QP::precedence_fx, row.index);
                       }),
                0u)
          << row.name;
  }
  // Runs `body` on the layer-7 objects; the compiler ends with the body.
  void startL7(const std::function<void(CorralProcess&)>& body) {
    start([&](CorralProcess& process) {
      l7Ready(process);
      // An ASSERT in l7Ready ends only l7Ready. Without this check the body would run on a
      // half-built setup and fail in misleading ways.
      if (!HasFatalFailure()) body(process);
      // Reached also when an ASSERT ends the body early, since that returns from the body alone. A
      // test that starts a second compiler has to end that one itself.
      compiler.kill();
    });
  }
  // The compile requests the compiler got, in order.
  std::vector<ose::SIGSELECT> compiles() const {
    std::vector<ose::SIGSELECT> out;
    // The compiler's log also holds the installed notices; they are left out so that a test can
    // compare the exact order of the compiles.
    for (const ose::test::SeenSignal& seen : compiler.requests)
      if (seen.number == babel::kBabelCompileVs || seen.number == babel::kBabelCompileSg) out.push_back(seen.number);
    return out;
  }
  // The groups the agent got adds of, in order.
  std::vector<uint32_t> groupAdds() const {
    std::vector<uint32_t> out;
    // Repeats are kept, so a group pushed twice shows up twice.
    for (const hal::test::FakeRequest& r : agent.requests)
      if (r.number == SgAdd::kNumber) out.push_back(r.u32(SgAdd::kSgId));
    return out;
  }
  // A new fixture object is made for each test, so the request log, the hooks and the hold flag
  // start fresh every time.
  FakeBabel compiler{kTestVSwitch};
};

TEST_F(CorralCompilerLink, WithoutTheCompilerAnEnableSendsNothing) {
  startL7([&](CorralProcess& process) {
    compiler.kill();
    // The loss must have been noticed first: an enable before that would still go to the old pid,
    // and no send error would be counted.
    ASSERT_TRUE(await([&] { return process.corral->babelPid == 0; }));
    // The create is answered with success although nothing could be compiled: the row is stored,
    // and the missing compiler shows only in the events.
    ASSERT_EQ(layer7("h1", 1, kAppHttp, 80, {"qp1"}), 0u);
    // The group's request and the service's, each with the unknown pid.
    EXPECT_EQ(events(corral_evt_babel_send_error.id), 2);
    ASSERT_NE(last(corral_evt_babel_send_error.id), nullptr);
    // The first word after the event's header is the pid the send was meant for, here 0.
    EXPECT_EQ(last(corral_evt_babel_send_error.id)->word(loadmod::EVT_HEADER_BYTES), 0u);
    EXPECT_TRUE(compiles().empty());
    EXPECT_EQ(vs(process, 1)->flags & kEntityCompiling, 0) << "the record keeps its state";
    // Neither the flag nor a handle may remain, or the service would wait for an answer to a
    // request that never left.
    EXPECT_EQ(vs(process, 1)->babelHandle, 0u);
  });
}

TEST_F(CorralCompilerLink, TheRequestsCarryHandlesTheCompilerResolves) {
  startL7([&](CorralProcess& process) {
    struct Seen {
      ose::SIGSELECT number;
      void* record;
      void* layer;
      uint8_t qp1State, qtState;
    };
    std::vector<Seen> seen;
    // The hook runs while the compiler handles a request, so the states it copies are those the
    // compiler would see. Reading them after the create would not show whether they were cleared
    // in time.
    compiler.compile = [&](ose::SIGSELECT number, void* record, void* layer) {
      const Corral& corral = *process.corral;
      seen.push_back({number, record, layer, corral.findRequestPolicy("qp1")->compileState,
                      corral.requestTransforms->entities.findEntity("qt")->compileState});
    };
    ASSERT_EQ(ask(cairn::CAIRN_CREATE, "RequestTransformTable", kTestVSwitch,
                  [](cairn_SignalBuffer& b) {
                    key(b, QT::name_fx, 1, "qt");
                    key(b, QT::objectRule_fx, 1, "r");
                  }),
              0u);
    // Refused by an earlier compile: qp1 is not usable, and its group goes
    // to no compile; the service is complete through qp2.
    process.act([&] {
      // The records are changed through act(), inside the process that owns them. Setting the
      // state by hand stands for an earlier refusal without having to run one.
      process.corral->requestPolicies->entities.findEntity("qp1")->compileState = kCompileRejected;
      process.corral->requestTransforms->entities.findEntity("qt")->compileState = kCompileRejected;
    });
    ASSERT_EQ(layer7("h1", 1, kAppHttp, 80, {"qp1", "qp2"},
                     [](cairn_SignalBuffer& b) { names(b, VS::requestTransformList_fx, {"qt"}); }),
              0u);
    // Two requests, not three: qp1 is refused at this point, so its group "sg" is left out and
    // only "sg2" and the service are sent.
    ASSERT_TRUE(await([&] { return seen.size() == 2; }));
    EXPECT_EQ(compiles(), (std::vector<ose::SIGSELECT>{babel::kBabelCompileSg, babel::kBabelCompileVs}))
        << "the groups before the service";
    EXPECT_EQ(seen[0].record, group(process, "sg2"));
    // The hook was given exactly the address of the record, so the handle in the request led the
    // compiler to the layer's own object and not to a copy.
    EXPECT_EQ(seen[1].record, vs(process, 1));
    for (const Seen& s : seen) EXPECT_EQ(s.layer, process.corral);
    // The states were set to refused before the create. They must be cleared before the request
    // goes, because the compiler only adds its refusals: an old one would outlive a compile that
    // passes.
    EXPECT_EQ(seen[1].qp1State, 0) << "cleared before the compiler runs";
    EXPECT_EQ(seen[1].qtState, 0);
    const ose::test::SeenSignal* request = ose::test::last_seen(compiler.requests, babel::kBabelCompileVs);
    ASSERT_NE(request, nullptr);
    EXPECT_EQ(request->bytes.size(), BabelCompile::kSize);
    EXPECT_EQ(request->u16(4), 1);
    EXPECT_EQ(request->u8(6), kTestVSwitch);
    EXPECT_NE(request->u32(BabelCompile::kObjectHandle), 0u) << "a handle, not an address";
    // The answer arrives after the hook has run, so the checks of the answer's effects have to
    // wait for the flag to drop.
    ASSERT_TRUE(await([&] { return !(vs(process, 1)->flags & kEntityCompiling); }));
    EXPECT_EQ(vs(process, 1)->babelHandle, 0u) << "given back with the answer";
    EXPECT_TRUE(hasLine("received Babel VS response for VS h1"));
    EXPECT_TRUE(hasLine("received Babel SG response for SG sg2"));
  });
}

TEST_F(CorralCompilerLink, TheInstalledNoticesCarryTheIndex) {
  startL7([&](CorralProcess&) {
    // No subscriber manager: its acknowledgement of the service comes at
    // once, and the compiler hears of the service and its group.
    ASSERT_EQ(layer7("h1", 7, kAppHttp, 80, {"qp2"}), 0u);
    // The wait is for the group's notice; the service's must have arrived by then, which is why
    // its count is checked without waiting.
    ASSERT_TRUE(await([&] { return compiler.count(babel::kBabelSgInstalled) == 1; }));
    EXPECT_EQ(compiler.count(babel::kBabelVsInstalled), 1);
    const ose::test::SeenSignal* vsNotice = ose::test::last_seen(compiler.requests, babel::kBabelVsInstalled);
    const ose::test::SeenSignal* sgNotice = ose::test::last_seen(compiler.requests, babel::kBabelSgInstalled);
    ASSERT_NE(vsNotice, nullptr);
    EXPECT_EQ(vsNotice->bytes.size(), BabelInstalled::kSize);
    EXPECT_EQ(vsNotice->u16(4), 1);
    EXPECT_EQ(vsNotice->u16(BabelInstalled::kIndex), 7);
    EXPECT_EQ(sgNotice->u16(BabelInstalled::kIndex), 2);
    EXPECT_TRUE(hasLine("Telling BABEL VS \"h1\" is configured"));
    EXPECT_TRUE(hasLine("Tell BABEL SG 2 is installed"));
  });
}

TEST_F(CorralCompilerLink, ATransformTheCompilerRefusesIsInactive) {
  startL7([&](CorralProcess& process) {
    for (const uint32_t index : {1u, 2u})
      ASSERT_EQ(ask(cairn::CAIRN_CREATE, "RequestTransformTable", kTestVSwitch,
                    [&](cairn_SignalBuffer& b) {
                      key(b, QT::name_fx, index, index == 1 ? "qt1" : "qt2");
                      key(b, QT::objectRule_fx, 1, "r");
                    }),
                0u);
    // The compiler takes the service's program but not qt2's part of it.
    compiler.compile = [&](ose::SIGSELECT number, void*, void*) {
      // The transforms belong to the service's program, so only the service's compile marks qt2.
      // The mark is set on the layer's record directly, the way the compiler reports a refusal of
      // a part.
      if (number == babel::kBabelCompileVs)
        process.corral->requestTransforms->entities.findEntity("qt2")->compileState |= kCompileRejected;
    };
    ASSERT_EQ(layer7("h1", 1, kAppHttp, 80, {"qp2"},
                     [](cairn_SignalBuffer& b) {
                       names(b, VS::requestTransformList_fx, {"qt1", "qt2"});
                     }),
              0u);
    // Both conditions are needed: the service may already be active while a step of its enable is
    // still out.
    ASSERT_TRUE(
        await([&] { return (vs(process, 1)->flags & kEntityActive) && !(vs(process, 1)->flags & kEntityWaiting); }));
    // One refused transform does not hold back the others or the service: qt1 reports 1 and qt2
    // reports 0 in the same active service.
    EXPECT_EQ(operStatus("QT_oper", QT_operBaseTable::operStatus_fx, 1, "qt1"), 1);
    EXPECT_EQ(operStatus("QT_oper", QT_operBaseTable::operStatus_fx, 2, "qt2"), 0);
    // The next compile starts clean: both active once it passes.
    compiler.compile = nullptr;
    process.act([&] { process.corral->corralSendVsToBabelCompiler(*vs(process, 1)); });
    ASSERT_TRUE(await([&] { return !(vs(process, 1)->flags & kEntityWaiting); }));
    EXPECT_EQ(operStatus("QT_oper", QT_operBaseTable::operStatus_fx, 2, "qt2"), 1);
  });
}

TEST_F(CorralCompilerLink, ACompileLostWithTheCompilerIsSentAgainWhenOneReturns) {
  startL7([&](CorralProcess& process) {
    // The requests are taken but not answered, which keeps both compiles out until the compiler is
    // ended.
    compiler.holdCompiles = true;
    const auto front = createService(layer7Row("h1", 1, kAppHttp, 80, {"qp2"}));
    ASSERT_TRUE(await([&] { return compiler.count(babel::kBabelCompileVs) == 1; }));
    const ose::test::SeenSignal* request = ose::test::last_seen(compiler.requests, babel::kBabelCompileVs);
    // Read from the request while it is out: once the compiler is gone the record no longer holds
    // the handle, and the check below needs its old value.
    const uint32_t handle = request->u32(BabelCompile::kObjectHandle);
    compiler.kill();
    ASSERT_TRUE(await([&] { return process.corral->babelPid == 0; }));
    // Not left waiting for an answer that cannot come.
    EXPECT_EQ(vs(process, 1)->flags & kEntityCompiling, 0);
    EXPECT_EQ(group(process, "sg2")->flags & kEntityCompiling, 0);
    // A handle that still resolved would let a late answer reach a record that no longer waits for
    // it.
    EXPECT_FALSE(babel::babel_resolveHandle(handle)) << "the handle was given back";
    EXPECT_TRUE(hasLine("compile of h1 lost with the compiler"));
    EXPECT_EQ(events(corral_evt_babel_send_error.id), 2) << "configured again: no compiler to send to";
    // A new compiler with a log of its own, so a count of 1 below means that the request was sent
    // again and is not the one the first compiler got.
    FakeBabel again(kTestVSwitch);
    again.start();
    ASSERT_TRUE(await([&] { return again.count(babel::kBabelCompileVs) == 1; }));
    // The create has been open since before the compiler was lost: its answer comes only once the
    // service has gone all the way in, hence the longer wait.
    ASSERT_TRUE(await([&] { return front->answered(); }, 2000)) << "the create's answer once the service is in";
    EXPECT_NE(vs(process, 1)->flags & kEntityActive, 0);
    // startL7 ends only the fixture's own compiler.
    again.kill();
  });
}

// An answer of the compiler that names no request that is out.
struct BadAnswerCase {
  const char* what;
  // Changes the compiler's answer in place before the process sees it; each case spoils one thing
  // and leaves the rest of the answer valid.
  std::function<void(ose::SIGNAL*)> tamper;
};
// googletest finds this function by its name and argument and prints the case's text, where it
// would otherwise dump the object's bytes.
void PrintTo(const BadAnswerCase& c, std::ostream* out) { *out << c.what; }

class CorralCompilerAnswers : public CorralCompilerLink, public testing::WithParamInterface<BadAnswerCase> {};

TEST_P(CorralCompilerAnswers, AnAnswerForNoRequestOutIsRefused) {
  startL7([&](CorralProcess& process) {
    // Set before the service is created, so the answers for both the group and the service are
    // spoiled.
    compiler.tamper = GetParam().tamper;
    const auto front = createService(layer7Row("h1", 1, kAppHttp, 80, {"qp2"}));
    // One event for the group's answer and one for the service's. Waiting for both also makes sure
    // that the checks below run after the last answer was handled.
    ASSERT_TRUE(await([&] { return events(corral_evt_bad_babel_response.id) == 2; }));
    EXPECT_NE(vs(process, 1)->flags & kEntityCompiling, 0) << "still waits for its own answer";
    // The handle must stay: a bad answer that released it would make the compiler's own answer, if
    // it came later, an unknown one.
    EXPECT_NE(vs(process, 1)->babelHandle, 0u);
    EXPECT_FALSE(hasLine("received Babel VS response for VS h1"));
    // A refused answer must not move the enable forward: the groups go to the data path only after
    // the service's compile has ended.
    EXPECT_TRUE(groupAdds().empty());
  });
}

// The first two cases spoil one of the two handles. The third keeps both valid and swaps the
// answer's number, so the kind of the record has to be checked as well. The tests are named by
// index, Case0 to Case2, because the texts contain spaces, which a test name can't have.
INSTANTIATE_TEST_SUITE_P(
    Cases, CorralCompilerAnswers,
    testing::Values(
        BadAnswerCase{"an unknown handle", [](ose::SIGNAL* a) { ose::put32(a, BabelCompile::kObjectHandle, 0xDEAD); }},
        BadAnswerCase{"another layer's handle", [](ose::SIGNAL* a) { ose::put32(a, BabelCompile::kLayerHandle, 0); }},
        BadAnswerCase{"the other kind's answer number",
                      [](ose::SIGNAL* a) {
                        const ose::SIGSELECT number = ose::get32(a, 0);
                        ose::put32(a, 0,
                                   number == babel::kBabelCompileVsDone ? babel::kBabelCompileSgDone
                                                                        : babel::kBabelCompileVsDone);
                      }}),
    [](const testing::TestParamInfo<BadAnswerCase>& info) { return "Case" + std::to_string(info.index); });

TEST_F(CorralCompilerLink, AnAnswerFromAnotherProcessIsFreed) {
  startL7([&](CorralProcess& process) {
    // The request has to stay out while the forged answer arrives; otherwise the answer would be
    // refused for naming no request, and the check of the sender would not be reached.
    compiler.holdCompiles = true;
    const auto front = createService(layer7Row("h1", 1, kAppHttp, 80, {"qp2"}));
    ASSERT_TRUE(await([&] { return compiler.count(babel::kBabelCompileVs) == 1; }));
    // The compiler's answer, word for word, from the test's process.
    const ose::test::SeenSignal* request = ose::test::last_seen(compiler.requests, babel::kBabelCompileVs);
    ose::SIGNAL* forged = ose::alloc(BabelCompile::kSize, babel::kBabelCompileVsDone);
    // The first four bytes are the signal's number, which alloc has already set to that of the
    // answer. Everything after them, the handles included, is copied from the request, so only the
    // sender is wrong.
    std::memcpy(reinterpret_cast<uint8_t*>(forged) + 4, request->bytes.data() + 4, BabelCompile::kSize - 4);
    // The signal passes to the receiver with the send and must not be used or freed here
    // afterwards.
    ose::send(&forged, process.pid);
    char line[80];
    // The test runs in the process that sends the forged answer, so its own pid is the one the
    // line must name.
    std::snprintf(line, sizeof line, "Compiler answer 0x3006 from 0x%x, not the compiler, freed",
                  unsigned(ose::current_process()));
    ASSERT_TRUE(await([&] { return countLines(line) == 1; }));
    EXPECT_NE(vs(process, 1)->flags & kEntityCompiling, 0);
    // The sender is checked before the contents: an answer from elsewhere is logged and dropped,
    // and does not count as a bad answer of the compiler.
    EXPECT_EQ(events(corral_evt_bad_babel_response.id), 0);
    // The true answer must still be accepted, which shows that the forged one did not use up the
    // handle.
    compiler.answerHeld();
    ASSERT_TRUE(await([&] { return !(vs(process, 1)->flags & kEntityCompiling); }));
    EXPECT_TRUE(hasLine("received Babel VS response for VS h1"));
  });
}

TEST_F(CorralCompilerLink, APolicyIsPendingWhileItsActiveServiceCompiles) {
  startL7([&](CorralProcess& process) {
    ASSERT_EQ(layer7("h1", 1, kAppHttp, 80, {"qp2"}), 0u);
    // The service has to be fully in first: the status is about an active service that is compiled
    // again, not about one on its way in.
    ASSERT_TRUE(
        await([&] { return (vs(process, 1)->flags & kEntityActive) && !(vs(process, 1)->flags & kEntityWaiting); }));
    EXPECT_NE(operStatus("QP_oper", QP_operBaseTable::operStatus_fx, 2, "qp2"), kQpPending);
    compiler.holdCompiles = true;
    // Called directly, as no row changes: a compile of the active service is all that is needed,
    // and the hold keeps it out while the status is read.
    process.act([&] { process.corral->corralSendVsToBabelCompiler(*vs(process, 1)); });
    EXPECT_EQ(operStatus("QP_oper", QP_operBaseTable::operStatus_fx, 2, "qp2"), kQpPending);
    compiler.answerHeld();
    ASSERT_TRUE(await([&] { return !(vs(process, 1)->flags & kEntityWaiting); }));
    EXPECT_NE(operStatus("QP_oper", QP_operBaseTable::operStatus_fx, 2, "qp2"), kQpPending);
  });
}

TEST_F(CorralCompilerLink, AGroupTheCompilerRefusesKeepsItsServiceOut) {
  startL7([&](CorralProcess& process) {
    compiler.compile = [&](ose::SIGSELECT number, void* record, void*) {
      // The hook gets the record as a plain pointer. The request's number tells which type it is,
      // so the number must be tested before the cast.
      if (number == babel::kBabelCompileSg) static_cast<ServiceGroupTableStruct*>(record)->faultBits |= kFaultCompile;
    };
    // The refusal comes after the create's own answer is decided by the row, so the create still
    // returns 0 and the failure shows in the event and in the flags.
    ASSERT_EQ(layer7("h1", 1, kAppHttp, 80, {"qp2"}), 0u);
    // The groups are compiled before their service, so once the service's answer is logged the
    // group's refusal has been handled too.
    ASSERT_TRUE(await([&] { return hasLine("received Babel VS response for VS h1"); }));
    EXPECT_EQ(failuresOf(corral_evt_babel_compiler_error), (std::vector<std::string>{"sg2"}));
    EXPECT_EQ(group(process, "sg2")->flags & kEntityCompiling, 0) << "its answer ends its compile";
    // The policy itself compiled; it is incomplete because the group it sends to carries the
    // compile fault. As qp2 is the service's only policy, the service has nothing to go in with.
    EXPECT_FALSE(process.corral->qpConfigComplete(*vs(process, 1), *qp(process, 2)));
    EXPECT_TRUE(groupAdds().empty()) << "nothing of the service reaches the data path";
    EXPECT_EQ(vs(process, 1)->flags & (kEntityActive | kEntityInHal), 0);
  });
}

TEST_F(CorralCompilerLink, AServiceTheCompilerRefusesStaysOut) {
  startL7([&](CorralProcess& process) {
    compiler.compile = [&](ose::SIGSELECT number, void* record, void*) {
      // Only the service is refused; its group compiles without a fault. The group must still not
      // be pushed, since no service that is going in needs it.
      if (number == babel::kBabelCompileVs) static_cast<VirtServiceTableStruct*>(record)->faultBits |= kFaultCompile;
    };
    ASSERT_EQ(layer7("h1", 1, kAppHttp, 80, {"qp2"}), 0u);
    ASSERT_TRUE(await([&] { return hasLine("received Babel VS response for VS h1"); }));
    EXPECT_TRUE(groupAdds().empty());
    EXPECT_EQ(vs(process, 1)->flags & (kEntityActive | kEntityInHal | kEntityCompiling), 0);
  });
}

TEST_F(CorralCompilerLink, AServicesGroupsGoToTheDataPathOneAtATime) {
  startL7([&](CorralProcess& process) {
    // The first group's add is answered late: the second waits for it.
    agent.plan(SgAdd::kNumber, hal::test::Answer::late, 300);
    const auto front = createService(layer7Row("h1", 1, kAppHttp, 80, {"qp1", "qp2"}));
    ASSERT_TRUE(await([&] { return groupAdds().size() == 1; }));
    EXPECT_EQ(groupAdds(), (std::vector<uint32_t>{1}));
    EXPECT_TRUE(hasLine("sending next Service Group sg"));
    EXPECT_TRUE(hasLine("setting next QP to 2"));
    // nextQp holds the index of the policy whose group comes next. It is what the enable goes on
    // from when the agent's answer for the current group arrives; 0 means that none is left.
    EXPECT_EQ(vs(process, 1)->nextQp, 2u);
    // The longer limit leaves room for the first add's delayed answer, which has to come before
    // the second add is sent.
    ASSERT_TRUE(await([&] { return groupAdds().size() == 2; }, 2000));
    EXPECT_EQ(groupAdds(), (std::vector<uint32_t>{1, 2}));
    EXPECT_NE(group(process, "sg")->flags & kEntityActive, 0) << "the second went after the first's last batch";
    EXPECT_EQ(vs(process, 1)->nextQp, 0u) << "no policy after the last";
  });
}

TEST_F(CorralCompilerLink, AContinuationConsidersOnlyTheRecordedPolicy) {
  startL7([&](CorralProcess& process) {
    ASSERT_EQ(layer7("h1", 1, kAppHttp, 80, {"qp1", "qp2"}), 0u);
    ASSERT_TRUE(await([&] { return groupAdds().size() == 2; }));
    // Starts as true so that the first check can only pass if the walk really returned false.
    bool pushed = true;
    // Nothing changed (a policy's change is never cleared by the pushes:
    // here by hand): a first walk finds nothing to push.
    process.act([&] {
      for (uint16_t index : {1, 2})
        process.corral->requestPolicies->entities.findEntity(index)->flags &= ~kEntityChanged;
      // The second argument is true for a first walk, which looks at the policies from the start,
      // and false for a continuation, which looks only at the one in nextQp.
      pushed = process.corral->sendNextServiceGroupEnable(*vs(process, 1), true);
    });
    EXPECT_FALSE(pushed);
    EXPECT_TRUE(hasLine("No change to SG sg, not configuring"));
    // Both groups changed; the continuation recorded for qp2 pushes only
    // its group, though qp1 comes first.
    process.act([&] {
      Corral& corral = *process.corral;
      // Both groups are marked, so the result can't come from sg being unchanged: it is left out
      // only because the continuation names qp2.
      corral.serviceGroups->entities.findEntity("sg")->flags |= kEntityChanged;
      corral.serviceGroups->entities.findEntity("sg2")->flags |= kEntityChanged;
      vs(process, 1)->nextQp = 2;
      pushed = corral.sendNextServiceGroupEnable(*vs(process, 1), false);
    });
    EXPECT_TRUE(pushed);
    // Two adds came from the enable itself, so the third is the one from the continuation.
    ASSERT_TRUE(await([&] { return groupAdds().size() == 3; }));
    EXPECT_EQ(groupAdds().back(), 2u);
    // Gives a wrong fourth add the time to arrive before the count is checked again.
    settle();
    EXPECT_EQ(groupAdds().size(), 3u);
    // A recorded policy the service does not list: nothing.
    process.act([&] {
      // The service lists only qp1 and qp2, with the indexes 1 and 2. An index it does not list
      // can remain when a policy leaves the list during an enable; the walk must then end without
      // a push.
      vs(process, 1)->nextQp = 9;
      pushed = process.corral->sendNextServiceGroupEnable(*vs(process, 1), false);
    });
    EXPECT_FALSE(pushed);
  });
}

TEST_F(CorralCompilerLink, WithNoGroupToPushTheSubscriberManagersPushFollowsAtOnce) {
  startL7([&](CorralProcess&) {
    ASSERT_EQ(ask(cairn::CAIRN_CREATE, "SorryDataTable", kTestVSwitch,
                  [](cairn_SignalBuffer& b) {
                    key(b, SorryDataTableBaseTable::name_fx, 1, "sorry");
                    word(b, SorryDataTableBaseTable::action_fx, kSorryClose);
                  }),
              0u);
    ASSERT_EQ(ask(cairn::CAIRN_CREATE, "RequestPolicyTable", kTestVSwitch,
                  [](cairn_SignalBuffer& b) {
                    key(b, QP::name_fx, 5, "qs");
                    word(b, QP::action_fx, kQpSorry);
                    // The policy has an object rule and sorry data but no service group, so the
                    // service is complete without any group behind it.
                    key(b, QP::objectRule_fx, 1, "r");
                    key(b, QP::sorryData_fx, 1, "sorry");
                  }),
              0u);
    const auto front = createService(layer7Row("h1", 1, kAppHttp, 80, {"qs"}));
    ASSERT_TRUE(await([&] { return hasLine("received Babel VS response for VS h1"); }));
    EXPECT_EQ(compiles(), (std::vector<ose::SIGSELECT>{babel::kBabelCompileVs})) << "no group to compile";
    // With a group the manager's push waits for the group's adds to finish. Here no such answer
    // will come, so the push has to start directly from the compiler's answer.
    EXPECT_TRUE(hasLine("Sending add to OSM for vs h1"));
    EXPECT_TRUE(groupAdds().empty());
  });
}

// The subscriber manager's side of a layer-7 service.
class CorralLayer7Push : public CorralCompilerLink {
 protected:
  std::vector<ose::SIGSELECT> requests() const {
    std::vector<ose::SIGSELECT> out;
    // Keeps the requests numbered from OA_VSAD to OA_PPDE and so leaves out the other signals the
    // manager gets. A new request outside that range would not be seen here.
    for (const ose::test::SeenSignal& r : osm.requests)
      if (r.number >= duza::OA_VSAD && r.number <= duza::OA_PPDE) out.push_back(r.number);
    return out;
  }
  // The manager is there and known to the layer.
  void startManager(CorralProcess& process) {
    osm.start();
    // osmData is tested first because it may be null until the manager is known. An enable before
    // this point would not be pushed to the manager.
    ASSERT_TRUE(await([&] { return process.corral->osmData && process.corral->osmData->osmPid == osm.pid(); }));
  }
  duza::test::FakeOsm osm{uint8_t(kTestVSwitch)};
};

TEST_F(CorralLayer7Push, PoliciesGoWithTheirGroupsAndTheServiceListsThem) {
  startL7([&](CorralProcess& process) {
    startManager(process);
    ASSERT_EQ(ask(cairn::CAIRN_CREATE, "SorryDataTable", kTestVSwitch,
                  [](cairn_SignalBuffer& b) {
                    key(b, SorryDataTableBaseTable::name_fx, 1, "sorry");
                    word(b, SorryDataTableBaseTable::action_fx, kSorryRedirect);
                    put_text(b, SorryDataTableBaseTable::actionString_fx, "http://elsewhere/");
                  }),
              0u);
    ASSERT_EQ(ask(cairn::CAIRN_CREATE, "ResponsePolicyTable", kTestVSwitch,
                  [](cairn_SignalBuffer& b) {
                    key(b, ResponsePolicyTableBaseTable::name_fx, 4, "pp");
                    word(b, ResponsePolicyTableBaseTable::action_fx, kPpRetry);
                    key(b, ResponsePolicyTableBaseTable::objectRule_fx, 1, "r");
                  }),
              0u);
    // The response policy reaches the manager only through a group that lists it, so it is added
    // to "sg" before the service is created.
    ASSERT_EQ(ask(cairn::CAIRN_MODIFY, "SG_Table", kTestVSwitch,
                  [](cairn_SignalBuffer& b) {
                    key(b, SG::name_fx, 1, "sg");
                    names(b, SG::responsePolicyList_fx, {"pp"});
                  }),
              0u);
    ASSERT_EQ(ask(cairn::CAIRN_CREATE, "RequestPolicyTable", kTestVSwitch,
                  [](cairn_SignalBuffer& b) {
                    key(b, QP::name_fx, 5, "qs");
                    word(b, QP::action_fx, kQpSorry);
                    key(b, QP::objectRule_fx, 1, "r");
                    key(b, QP::sorryData_fx, 1, "sorry");
                  }),
              0u);
    ASSERT_EQ(layer7("h1", 1, kAppHttp, 80, {"qp1", "qs"}), 0u);
    ASSERT_TRUE(await([&] { return osm.count(duza::OA_VSAD) == 1; }));
    // Each object goes before the one that refers to it: the two real services and the response
    // policy before the group, the group before the policies, and the service last, as it names
    // both policies and groups.
    EXPECT_EQ(requests(), (std::vector<ose::SIGSELECT>{duza::OA_RSAD, duza::OA_RSAD, duza::OA_PPAD, duza::OA_SGAD,
                                                       duza::OA_QPAD, duza::OA_QPAD, duza::OA_VSAD}));
    const ose::test::SeenSignal* pp = osm.last(duza::OA_PPAD);
    ASSERT_NE(pp, nullptr);
    EXPECT_EQ(pp->u32(duza::OsmPpAdd::kIndex), 4u);
    EXPECT_EQ(pp->u32(duza::OsmPpAdd::kAction), 2u) << "retry as the manager numbers it";
    const ose::test::SeenSignal* sg = osm.last(duza::OA_SGAD);
    ASSERT_NE(sg, nullptr);
    EXPECT_EQ(sg->u32(duza::OsmSgAdd::kPolicyCount), 1u);
    // The list holds the policy's index, 4, and not its position; the index was chosen to differ
    // from the position so that the two can't be confused.
    EXPECT_EQ(sg->u32(duza::OsmSgAdd::kPolicies), 4u);
    // The lines below index the manager's full log by the size of the filtered list, which is
    // right only if nothing was filtered out. Of the 7 requests, index 4 is then the add of qp1
    // and index 5 that of qs.
    ASSERT_EQ(requests().size(), osm.requests.size()) << "only the manager's adds";
    const ose::test::SeenSignal& forward = osm.requests[requests().size() - 3];
    EXPECT_EQ(forward.u32(duza::OsmQpAdd::kIndex), 1u);
    EXPECT_EQ(forward.u32(duza::OsmQpAdd::kGroup), 1u);
    const ose::test::SeenSignal& sorry = osm.requests[requests().size() - 2];
    EXPECT_EQ(sorry.u32(duza::OsmQpAdd::kIndex), 5u);
    EXPECT_EQ(sorry.u32(duza::OsmQpAdd::kGroup), 0u) << "a sorry policy has no group";
    EXPECT_EQ(sorry.u32(duza::OsmQpAdd::kSorryType), kSorryRedirect);
    const ose::test::SeenSignal* add = osm.last(duza::OA_VSAD);
    ASSERT_NE(add, nullptr);
    EXPECT_EQ(add->u32(duza::OsmVsAdd::kServiceType), kAppHttp);
    EXPECT_EQ(add->u32(duza::OsmVsAdd::kPolicyCount), 2u);
    EXPECT_EQ(add->u32(duza::OsmVsAdd::kPolicies), 1u);
    // The list is made of 4-byte words, so the second policy stands 4 bytes after the first.
    EXPECT_EQ(add->u32(duza::OsmVsAdd::kPolicies + 4), 5u);
    // Two policies but one group: the sorry policy adds none to the service's list.
    EXPECT_EQ(add->u32(duza::OsmVsAdd::kGroupCount), 1u);
    EXPECT_EQ(add->u32(duza::OsmVsAdd::kGroups), 1u);
    // The compiler is told that the service is installed only after the manager has acknowledged
    // it, so the policy's state can be checked right after this.
    ASSERT_TRUE(await([&] { return compiler.count(babel::kBabelVsInstalled) == 1; }));
    EXPECT_NE(qp(process, 1)->flags & kEntityActive, 0) << "the manager's acknowledgement";
    osm.kill();
  });
}

// Where the compiler put the programs reaches the manager's adds; a
// record's earlier address space is emptied before each compile.
TEST_F(CorralLayer7Push, TheAddsCarryTheCompiledProgramsAddressSpace) {
  startL7([&](CorralProcess& process) {
    startManager(process);
    bool emptied = true;
    compiler.compile = [&](ose::SIGSELECT number, void* record, void*) {
      babel::BabelPolicyAddrSpace& spaces = number == babel::kBabelCompileVs
                                                ? static_cast<VirtServiceTableStruct*>(record)->policyAddr
                                                : static_cast<ServiceGroupTableStruct*>(record)->policyAddr;
      // Collected over all compiles, so a single record that still has an old program in slot 1
      // makes the final check fail.
      emptied = emptied && spaces.handle(1) == babel::BabelPolicyAddrSpace::kNoProgram;
      // Service and group get different values, 0x10205 and 0x10405 after the 5 is added, so an
      // add that carries the other record's spaces is noticed.
      const uint32_t base = number == babel::kBabelCompileVs ? 0x00010200 : 0x00010400;
      spaces.set(1, base + 5, 77);
    };
    // Plants an old entry in the group. A new record has nothing to empty, so without this the
    // check in the hook would say nothing about the clearing.
    process.act([&] { process.corral->serviceGroups->entities.findEntity("sg")->policyAddr.set(1, 0xBAD, 1); });
    ASSERT_EQ(layer7("h1", 1, kAppHttp, 80, {"qp1"}), 0u);
    ASSERT_TRUE(await([&] { return osm.count(duza::OA_VSAD) == 1; }));
    EXPECT_TRUE(emptied);
    // Copies the record out of the signal's bytes at the given offset, so that it can be read with
    // the same accessors the layer uses.
    const auto space = [](const ose::test::SeenSignal* add, size_t at) {
      babel::BabelPolicyAddrSpace record;
      std::copy_n(add->bytes.begin() + ptrdiff_t(at), babel::BabelPolicyAddrSpace::kSize, record.bytes);
      return record;
    };
    const babel::BabelPolicyAddrSpace vsSpaces = space(osm.last(duza::OA_VSAD), duza::OsmVsAdd::kPolicyAddr);
    EXPECT_EQ(vsSpaces.handle(1), 0x00010205u);
    EXPECT_EQ(vsSpaces.length(1), 77u);
    // Slot 0 was never set, so it must arrive as empty and not as a handle of 0.
    EXPECT_EQ(vsSpaces.handle(0), babel::BabelPolicyAddrSpace::kNoProgram);
    const babel::BabelPolicyAddrSpace sgSpaces = space(osm.last(duza::OA_SGAD), duza::OsmSgAdd::kPolicyAddr);
    EXPECT_EQ(sgSpaces.handle(1), 0x00010405u);
    osm.kill();
  });
}

// The slices listen for a layer-7 service where its row puts it: its
// virtual address and port, in the realm of its vRouter.
TEST_F(CorralLayer7Push, TheAddCarriesWhereTheSlicesListenForTheService) {
  startL7([&](CorralProcess& process) {
    startManager(process);
    // The port differs from the 80 of the other tests, so a fixed value in the add would not pass.
    ASSERT_EQ(layer7("h1", 1, kAppHttp, 8080, {"qp1"}), 0u);
    ASSERT_TRUE(await([&] { return osm.count(duza::OA_VSAD) == 1; }));
    const ose::test::SeenSignal* add = osm.last(duza::OA_VSAD);
    EXPECT_EQ(add->u32(duza::OsmVsAdd::kListenAddress), kVip);
    EXPECT_EQ(add->u16(duza::OsmVsAdd::kListenPort), 8080);
    EXPECT_EQ(add->u8(duza::OsmVsAdd::kListenRealm), kDefault);
    EXPECT_EQ(add->size(), duza::OsmVsAdd::kSize) << "the request keeps its size";
    osm.kill();
  });
}

TEST_F(CorralLayer7Push, AnRtspServiceIsAnnouncedAsType5) {
  startL7([&](CorralProcess& process) {
    startManager(process);
    // The row's type is 11 but the manager must be told 5: the number is translated and not passed
    // on. The real services' adds carry the translated type too.
    constexpr uint32_t kAppRtsplb = 11;
    layer7("r1", 1, kAppRtsplb, 554, {"qp2"});
    ASSERT_TRUE(await([&] { return osm.count(duza::OA_VSAD) == 1; }));
    EXPECT_EQ(osm.last(duza::OA_VSAD)->u32(duza::OsmVsAdd::kServiceType), 5u);
    EXPECT_EQ(osm.last(duza::OA_RSAD)->u32(duza::OsmRsAdd::kServiceType), 5u);
    osm.kill();
  });
}

TEST_F(CorralLayer7Push, AServiceWaitsForAGroupStillWaitingForHal) {
  startL7([&](CorralProcess& process) {
    startManager(process);
    // The second group's add is never answered.
    agent.plan(SgAdd::kNumber, hal::test::Answer::normal);
    agent.plan(SgAdd::kNumber, hal::test::Answer::silent);
    const auto front = createService(layer7Row("h1", 1, kAppHttp, 80, {"qp1", "qp2"}));
    // The line marks the moment the push stops at the second group; only after it do the counts
    // below mean anything.
    ASSERT_TRUE(await([&] { return hasLine("VS h1 waits for SG sg2"); }));
    // A count of 0 proves nothing until a wrongly sent add has had the time to arrive.
    settle();
    EXPECT_EQ(osm.count(duza::OA_SGAD), 1) << "the first group went";
    EXPECT_EQ(osm.count(duza::OA_VSAD), 0) << "the service waits for the second";
    osm.kill();
  });
}

TEST_F(CorralLayer7Push, ADisabledServiceTakesItsPoliciesOutOfTheManager) {
  startL7([&](CorralProcess& process) {
    startManager(process);
    ASSERT_EQ(ask(cairn::CAIRN_CREATE, "ResponsePolicyTable", kTestVSwitch,
                  [](cairn_SignalBuffer& b) {
                    key(b, ResponsePolicyTableBaseTable::name_fx, 4, "pp");
                    key(b, ResponsePolicyTableBaseTable::objectRule_fx, 1, "r");
                  }),
              0u);
    ASSERT_EQ(ask(cairn::CAIRN_MODIFY, "SG_Table", kTestVSwitch,
                  [](cairn_SignalBuffer& b) {
                    key(b, SG::name_fx, 1, "sg");
                    names(b, SG::responsePolicyList_fx, {"pp"});
                  }),
              0u);
    ASSERT_EQ(layer7("h1", 1, kAppHttp, 80, {"qp1"}), 0u);
    // The disable must meet a service that is completely in. While an answer is still out it would
    // test the handling of an enable that is cut short.
    ASSERT_TRUE(await([&] { return osm.count(duza::OA_VSAD) == 1 && !(vs(process, 1)->flags & kEntityWaiting); }));
    ASSERT_EQ(setAdmin("h1", 1, false), 0u);
    // The policy's disable is the one waited for; those of the service, the group and the response
    // policy are expected to have arrived by then and are checked without a wait.
    ASSERT_TRUE(await([&] { return osm.count(duza::OA_QPDE) == 1; }));
    EXPECT_EQ(osm.count(duza::OA_VSDE), 1);
    EXPECT_EQ(osm.count(duza::OA_SGDE), 1);
    EXPECT_EQ(osm.count(duza::OA_PPDE), 1);
    // The word at offset 8 is the index of the object: 1 for qp1 and, in the next line, 4 for pp.
    EXPECT_EQ(osm.last(duza::OA_QPDE)->u32(8), 1u);
    EXPECT_EQ(osm.last(duza::OA_PPDE)->u32(8), 4u);
    // The flag falls with the manager's answer, and only then are the active flags final.
    ASSERT_TRUE(await([&] { return !(qp(process, 1)->flags & kEntityWaitOsm); }));
    EXPECT_EQ(qp(process, 1)->flags & (kEntityActive | kEntityActiveOsm), 0);
    // Out of the service, the policy's removal deletes it in the manager.
    ASSERT_EQ(ask(cairn::CAIRN_MODIFY, "CORRAL", kTestVSwitch,
                  [](cairn_SignalBuffer& b) {
                    key(b, VS::name_fx, 1, "h1");
                    names(b, VS::requestPolicyList_fx, {"qp2"});
                  }),
              0u);
    // The delete returns 0 before the record is gone: the policy stays in the layer until the
    // manager has answered the removal, which is why the last check waits.
    ASSERT_EQ(ask(cairn::CAIRN_DELETE, "RequestPolicyTable", kTestVSwitch,
                  [](cairn_SignalBuffer& b) { key(b, QP::name_fx, 1, "qp1"); }),
              0u);
    ASSERT_TRUE(await([&] { return osm.count(duza::OA_QPDL) == 1; }));
    EXPECT_EQ(osm.last(duza::OA_QPDL)->u32(8), 1u);
    ASSERT_TRUE(await([&] { return qp(process, 1) == nullptr; })) << "freed with the manager's answer";
    osm.kill();
  });
}

TEST_F(CorralLayer7Push, AManagerThatPresentsItselfGetsThePoliciesAgain) {
  startL7([&](CorralProcess& process) {
    startManager(process);
    // The manager logs the requests but answers none, so the records keep waiting. The service's
    // add arrives all the same, because the adds are sent without waiting for one another's
    // answers.
    osm.silent = true;
    const auto front = createService(layer7Row("h1", 1, kAppHttp, 80, {"qp1"}));
    ASSERT_TRUE(await([&] { return osm.count(duza::OA_VSAD) == 1; }));
    EXPECT_NE(qp(process, 1)->flags & kEntityWaitOsm, 0) << "no answer came";
    // A manager that presents itself anew has no request of ours.
    osm.silent = false;
    // The same manager presents itself again. Its log goes on, so the counts below include the
    // first round.
    osm.present(process.pid);
    ASSERT_TRUE(await([&] { return osm.count(duza::OA_VSAD) == 2; }, 3000));
    // Exactly 2: one from the first push and one from the second. The wait left over from the
    // unanswered round must not hold the policy back, nor may it be sent more than once again.
    EXPECT_EQ(osm.count(duza::OA_QPAD), 2);
    EXPECT_EQ(osm.count(duza::OA_SGAD), 2);
    // The answers to the second round clear the flag that the silent first round left set.
    ASSERT_TRUE(await([&] { return !(qp(process, 1)->flags & kEntityWaitOsm); }));
    osm.kill();
  });
}

}  // namespace
}  // namespace strata::test
