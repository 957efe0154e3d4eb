// The journal client's start in a module of the test with bedrock's name
// server: the service found and recovered, or given up after 60 s.

#include <gtest/gtest.h>

#include <memory>

#include "cairn/cdbjournal/client/cdbj_client.h"
#include "cairn/cdbjournal/protocol/cdbj_signals.h"
#include "cairn/cdbjournal/service/cdbjournal.h"
#include "cairn/cdbjournal/service/journal_description.h"
#include "loadmod/lmdef.h"
#include "module_fixture.h"
#include "runtime_fixture.h"
#include "utils/dispatch.h"
#include "utils/ezns.h"

namespace cairn::cdbjournal::test {
namespace {

using namespace ose::test;
using loadmod::test::EventSink;

// A process of the module that does nothing: the client runs in its block.
void idle_main(int, char**) {
  for (;;) {
    ose::SIGNAL* sig = ose::receive(ose::kAnySignal);
    ose::free_buf(&sig);
  }
}
constexpr uint32_t kIdleAt = loadmod::VAZI_ANCHOR_ADDRESS + 0xF0;
VAZI_POCDEF(idle_main, kIdleAt, "idle", "1.0", 0, idle_main, 16384, 20, 0, 0, kJournalBufferSizes, 65536, 0, nullptr);

constexpr uint32_t kUnhandled = 0x3C0001, kTimedOut = 0x3C0006, kServerFound = 0x3C0007;

class ClientStart : public evtMgr::test::ModuleTest {
 protected:
  // The kernel is the broker's module; the box runs bedrock beside it.
  ClientStart() { modules = {{0, "cairn"}, {1, "bedrock"}}; }

  // Runs the client's start in a process of its own, as the broker does:
  // the virtual milliseconds it took.
  ose::OSTICK start_client() {
    ose::PROCESS beside = start("idle");
    constexpr ose::SIGSELECT kEnded = 0x7E01;
    ose::OSTICK began = ose::get_ticks();
    bool returned = false;
    // In a block of the module, whose heap the dispatcher comes from.
    ose::PROCESS broker = spawn(
        "CAIRNBroker", 20,
        [&] {
          utils::Dispatcher* dispatcher = nullptr;
          utils::EZNS* ezns = nullptr;
          ASSERT_EQ(utils::dispatch_Init(&dispatcher), utils::DISPATCH_DONE);
          ASSERT_EQ(utils::ezns_Init(&ezns, dispatcher), utils::EZNS_DONE);
          cdbjClientInit(dispatcher, ezns);
          returned = true;
        },
        ose::get_bid(beside));
    ose::SIGNAL* watch = ose::alloc(4, kEnded);
    ose::attach(&watch, broker);
    take(kEnded);
    EXPECT_TRUE(returned);
    return ose::get_ticks() - began;
  }

  // Runs the client's start in a process of its own that then serves as the
  // broker's loop does, every signal through the dispatcher: its id, once
  // the start returned.
  ose::PROCESS serve_client() {
    ose::PROCESS beside = start("idle");
    constexpr ose::SIGSELECT kStarted = 0x7E02;
    const ose::PROCESS test = ose::current_process();
    spawn(
        "CAIRNBroker", 20,
        [test] {
          utils::Dispatcher* dispatcher = nullptr;
          utils::EZNS* ezns = nullptr;
          ASSERT_EQ(utils::dispatch_Init(&dispatcher), utils::DISPATCH_DONE);
          ASSERT_EQ(utils::ezns_Init(&ezns, dispatcher), utils::EZNS_DONE);
          cdbjClientInit(dispatcher, ezns);
          send_new(kStarted, test);
          for (;;) {
            ose::SIGNAL* sig = ose::receive(ose::kAnySignal);
            uint8_t kept = 0;
            utils::dispatch_DispatchSignal(dispatcher, sig, &kept);
            if (!kept) ose::free_buf(&sig);
          }
        },
        ose::get_bid(beside));
    return take(kStarted);
  }

  std::vector<uint32_t> events(EventSink& sink) {
    std::vector<uint32_t> ids;
    for (uint32_t id; (id = sink.next().id) != 0;)
      if ((id >> 16) == 0x3C) ids.push_back(id);
    return ids;
  }
};

TEST_F(ClientStart, TheServiceIsFoundAndItsEmptyJournalRecovered) {
  run([this] {
    load({{"cdbjournal_main", kJournalAt, "CDBJournal", "1.0", 0}, {"idle_main", kIdleAt, "idle", "1.0", 0}});
    EventSink sink;
    ose::PROCESS service = start("CDBJournal");
    ASSERT_NE(service, 0u);
    ose::delay(10);
    cdbjClientState_ = {};
    EXPECT_LT(start_client(), 3000u);
    EXPECT_EQ(cdbjClientState_.state, cdbjClientState_Connected);
    EXPECT_EQ(cdbjClientState_.lastEvent, cdbjClientEvent_Hunt);
    EXPECT_EQ(cdbjClientState_.service, service);
    EXPECT_EQ(cdbjClientState_.sequence, 1u) << "the next entry carries 2";
    EXPECT_TRUE(cdbjClientState_.journaling);
    EXPECT_EQ(events(sink), std::vector<uint32_t>{kServerFound});
    cdbjClientState_ = {};
  });
}

TEST_F(ClientStart, WithoutAServiceTheClientGivesUpAfterSixtySeconds) {
  run([this] {
    load({{"idle_main", kIdleAt, "idle", "1.0", 0}});
    EventSink sink;
    cdbjClientState_ = {};
    const ose::OSTICK took = start_client();
    EXPECT_GE(took, 60000u);
    EXPECT_LT(took, 61000u);
    EXPECT_EQ(cdbjClientState_.state, cdbjClientState_NotConnected);
    EXPECT_EQ(cdbjClientState_.lastEvent, cdbjClientEvent_None) << "set directly";
    EXPECT_EQ(events(sink), std::vector<uint32_t>{kTimedOut});
    cdbjClientState_ = {};
  });
}

TEST_F(ClientStart, ABoxWithoutBedrockIsNotWaitedFor) {
  modules = {{0, "cairn"}};
  run([this] {
    load({{"idle_main", kIdleAt, "idle", "1.0", 0}});
    EventSink sink;
    cdbjClientState_ = {};
    EXPECT_LT(start_client(), 10u);
    EXPECT_EQ(cdbjClientState_.state, cdbjClientState_NotConnected);
    EXPECT_TRUE(cdbjClientState_.journaling) << "changes fail until a service is found";
    EXPECT_EQ(events(sink), std::vector<uint32_t>{});
    cdbjClientState_ = {};
  });
}

// Another process sends the client's hunt, attach and time-out numbers:
// the connected client and the one without a service change nothing, and
// the broker's process lives on.
TEST_F(ClientStart, HuntAttachAndTimeOutSignalsItDidNotAskForChangeNothing) {
  for (const bool withService : {true, false}) {
    SCOPED_TRACE(withService ? "connected" : "not connected");
    if (!withService) modules = {{0, "cairn"}};
    run([&] {
      load({{"cdbjournal_main", kJournalAt, "CDBJournal", "1.0", 0}, {"idle_main", kIdleAt, "idle", "1.0", 0}});
      EventSink sink;
      const ose::PROCESS service = withService ? start("CDBJournal") : 0;
      ose::delay(10);
      cdbjClientState_ = {};
      const ose::PROCESS broker = serve_client();
      const cdbjClientStateInfo_t before = cdbjClientState_;
      ASSERT_EQ(before.state, withService ? cdbjClientState_Connected : cdbjClientState_NotConnected);
      ASSERT_EQ(before.service, service);
      events(sink);
      const ose::PROCESS stranger = spawn("stranger", 20, [] { ose::receive(ose::kAnySignal); });
      const struct {
        ose::SIGSELECT number;
        ose::OSBUFSIZE size;
      } forged[] = {{CDBJ_ATTACH, 4}, {CDBJ_ATTACH, 4}, {CDBJ_HUNT, kReplyBytes}, {CDBJ_TIMEOUT, kTimeoutBytes}};
      for (const auto& f : forged) {
        ose::SIGNAL* sig = ose::alloc(f.size, f.number);
        send_w_s(&sig, stranger, broker);
        ose::delay(10);
      }
      EXPECT_NE(ose::get_ptype(broker), ose::OS_ZOOMBIE) << "the broker's process lives";
      EXPECT_EQ(cdbjClientState_.state, before.state);
      EXPECT_EQ(cdbjClientState_.lastEvent, before.lastEvent);
      EXPECT_EQ(cdbjClientState_.service, service) << "the stranger is not the service";
      EXPECT_EQ(cdbjClientState_.sequence, before.sequence);
      EXPECT_EQ(events(sink), std::vector<uint32_t>(4, kUnhandled)) << "each reported";
      cdbjClientState_ = {};
    });
  }
}

}  // namespace
}  // namespace cairn::cdbjournal::test
