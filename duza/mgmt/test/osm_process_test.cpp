// The OSM process on the standalone kernel's virtual clock, with the table
// layer's recording stand-ins, a name server, the card's debug ring and the
// test as the event manager: its start-up, keys, loop, tick, shutdown, and
// the senders it takes each signal from.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "appmgr/name_server.h"
#include "cairn/embmgt/em.h"
#include "duza/mgmt/osm.h"
#include "duza/mgmt/osm_events_seen.h"
#include "duza/mgmt/osm_output.h"
#include "duza/mgmt/osm_signals.h"
#include "duza/mgmt/osm_table_standins.h"
#include "duza/mgmt/osm_test_processes.h"
#include "duza/osmapi/osm_signals.h"
#include "loadmod/lmdef.h"
#include "ose/bytes.h"
#include "ose/services.h"
#include "osm_box.h"
#include "runtime_fixture.h"
#include "utils/dispatch.h"
#include "utils/ezns.h"

namespace duza {
namespace {

using namespace loadmod::test;
using test::contains;
using test::kRosterSlot;
using test::OsmBox;
using test::SeenOsmEvent;
using test::unexpected;

// The body first collects every event up to the replay completion, so the checks on the global
// data below read it after the start-up published it and the replay ended.
TEST(OsmProcess, StartsUpInOrderUnderItsDescriptor) {
  OsmBox::run("", "5", [](OsmBox& box) {
    const std::vector<std::string> texts = box.texts_until(duza_osm_cairn_replay_complete);
    ASSERT_GE(texts.size(), 4u);
    EXPECT_EQ(texts[0].rfind("Process started by local system monitor - reason=3 (osm.cpp(", 0), 0u) << texts[0];
    EXPECT_EQ(texts[1].find("osm.cpp:"), 0u) << "the terse prefix: " << texts[1];
    // The terse prefix varies: its first 8 characters, "osm.cpp:", are checked above, and the next
    // 5 are skipped unread, which leaves the padding and the size text to compare exactly.
    EXPECT_EQ(texts[1].substr(13),
              std::string(12, ' ') + "OSM: osm_GlobalData size (bytes): " + std::to_string(sizeof(osm_GlobalData)))
        << texts[1];
    EXPECT_EQ(texts[2], "Running");
    EXPECT_TRUE(contains(texts, "Rcvd Signal OO_SRPL 0x1e02"));
    EXPECT_EQ(texts.back().rfind("Configuration replay complete (osm.cpp(", 0), 0u);
    ose::delay(10);  // the handler goes on after its event

    osm_GlobalData& g = box.global();
    EXPECT_EQ(ose::get_envp(box.card(), kOsmPidVar), box.osm());
    EXPECT_EQ(g.subscriber, 5);
    EXPECT_EQ(cairn::em_getSubscriberRealm(g.agent), 0x500u) << "vSwitch << 8";
    EXPECT_EQ(g.corralContacts, 1u);
    EXPECT_EQ(g.purgeCount, 0u);
    EXPECT_EQ(g.purgeRequest, nullptr);
    EXPECT_EQ(g.corralPid, 0u);
    EXPECT_EQ(g.errorReboot, 1);
    EXPECT_EQ(g.replayComplete, 1);
    const osmcairntable_t& t = g.tables;
    EXPECT_TRUE(t.virtualServices.empty() && t.requestPolicies.empty() && t.responsePolicies.empty() &&
                t.serviceGroups.empty() && t.realServices.empty() && t.proxyIpPools.empty());
    // The shell's commands of the subscriber are installed.
    EXPECT_NE(ose::shell_find_cmd("S5_osmshell_showCAIRN_SL"), 0u);
    // The subscriptions are searched by the start of the name, so neither their order in the
    // registry nor what follows the subscriber's number matters.
    bool shc = false, corral = false;
    for (const auto& s : box.registry().subscriptions) {
      shc |= s.name.rfind("shcDatabase.5", 0) == 0;
      corral |= s.name.rfind("corral.5", 0) == 0;
    }
    EXPECT_TRUE(shc);
    EXPECT_TRUE(corral);

    const auto pcb = ose::get_pcb(box.osm());
    ASSERT_TRUE(pcb.has_value());
    EXPECT_EQ(pcb->name, "OSM.5");
    EXPECT_EQ(pcb->stack_size, 131072u);
    EXPECT_EQ(pcb->priority, 20u);
    EXPECT_STREQ(oMgmtMain_pocdef.name, "OSM");
    EXPECT_STREQ(oMgmtMain_pocdef.version, "1.0");

    // A second replay completion, from the process itself, changes nothing:
    // the commands are not installed again.
    const auto sentinel = [](int, char**) { return 77; };
    // The sentinel takes over a command name that the first replay installed. If the second
    // completion installed the commands again, running that name would no longer return 77.
    ose::shell_add_cmd_attrs("S5_osmshell_setDebug", "", "", sentinel, 0, 20, nullptr);
    // Four bytes hold just the signal number. OSM itself is given as the sender because a
    // completion from a stranger is dropped, as SignalsFromTheWrongSenderAreDroppedWithTheirNumber
    // shows.
    box.send(OO_SRPL, 4, box.osm());
    box.until(duza_osm_cairn_replay_complete.id);
    EXPECT_EQ(ose::shell_run_cmd(ose::shell_find_cmd("S5_osmshell_setDebug"), 0, nullptr), 77);
  });
}

// A lookup that stops at the first pair with a matching number, as Subscriber::route does, would
// never reach a second handler under the same number, so a duplicate is an error here.
TEST(OsmProcess, TheDispatchTableHasEveryNumberOnce) {
  std::set<uint32_t> numbers;
  for (uint32_t i = 0; i < kOsmDispatchPairs; ++i) {
    EXPECT_TRUE(numbers.insert(osm_defaultDispatch[i].number).second) << std::hex << osm_defaultDispatch[i].number;
    EXPECT_NE(osm_defaultDispatch[i].handler, nullptr);
  }
  // With no duplicates the set's size equals kOsmDispatchPairs, so whoever adds or removes a pair
  // must change this number too.
  EXPECT_EQ(numbers.size(), 61u);
}

// Every case starts OSM in a fresh kernel with its own cfgUtil text, then compares the settings
// and the whole ring.
TEST(OsmProcess, TheKeysSetTheTraceAndTheFatalAction) {
  struct Case {
    std::string keys;
    uint32_t debugBits;
    uint32_t g_debug;
    uint8_t sliceTrace;
    uint8_t errorReboot;
    const char* ring;
  };
  // Bit 0 of the mask sets g_debug to 999 and bit 1 turns on the slice trace at level 999: "1"
  // gives 999 and no trace, "2" gives 0 and the trace, "3" gives both. For errorReboot the text
  // "0" clears the flag, while "7", "no", "0x0" and a missing key leave it at 1. A mask of "zz"
  // writes no ring line, but one that parses to zero does.
  const Case cases[] = {
      {"OSMTRACE_DEBUG_MASK \"3\"\n", 3, 999, 1, 1,
       "OSM: Found cfgUtil, setting osmGlobalData_p->debugBits to 0x00000003\n"},
      {"OSMTRACE_DEBUG_MASK \"1\"\nerrorReboot \"0\"\n", 1, 999, 0, 0,
       "OSM: Found cfgUtil, setting osmGlobalData_p->debugBits to 0x00000001\n"},
      {"OSMTRACE_DEBUG_MASK \"2\"\nerrorReboot \"7\"\n", 2, 0, 1, 1,
       "OSM: Found cfgUtil, setting osmGlobalData_p->debugBits to 0x00000002\n"},
      {"", 0, 0, 0, 1, ""},
      {"OSMTRACE_DEBUG_MASK \"zz\"\nerrorReboot \"no\"\n", 0, 0, 0, 1, ""},
      {"errorReboot \"0x0\"\n", 0, 0, 0, 1, ""},
      {"OSMTRACE_DEBUG_MASK \"" + std::string(98, '0') + "3\"\n", 3, 999, 1, 1,
       "OSM: Found cfgUtil, setting osmGlobalData_p->debugBits to 0x00000003\n"},
      // 100 characters: the buffer keeps 99, so the last digit is cut.
      {"OSMTRACE_DEBUG_MASK \"" + std::string(99, '0') + "3\"\n", 0, 0, 0, 1,
       "OSM: Found cfgUtil, setting osmGlobalData_p->debugBits to 0x00000000\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.keys);
    // g_debug is set outside the kernel run, so a value from the previous case could linger.
    // Starting from 12345 makes an expected 0 prove that the start-up wrote it.
    g_debug = 12345;
    OsmBox::run(c.keys, "5", [&](OsmBox& box) {
      osm_GlobalData& g = box.global();
      EXPECT_EQ(g.debugBits, c.debugBits);
      EXPECT_EQ(g_debug, c.g_debug);
      EXPECT_EQ(g.slices.trace.flag, c.sliceTrace);
      EXPECT_EQ(g.slices.trace.level, c.sliceTrace != 0 ? 999u : 0u);
      EXPECT_EQ(g.errorReboot, c.errorReboot);
      // The ring is compared as a whole, so an extra line written during the start-up fails the
      // case as well.
      EXPECT_EQ(box.ring(), c.ring);
    });
  }
}

TEST(OsmProcess, WithoutASubscriberItRaisesAndEnds) {
  // The cast gives both list elements the type const char*; a bare nullptr beside a string literal
  // would leave the list's element type undeducible. The null case leaves VAZI_SUBSCRIBER unset,
  // and "255" is a value that OSM treats as no subscriber.
  for (const char* subscriber : {static_cast<const char*>(nullptr), "255"}) {
    // The body stays away from box.global(), which expects global data that a start-up ending this
    // early does not leave for it.
    OsmBox::run("", subscriber, [](OsmBox& box) {
      const std::vector<std::string> texts = box.texts_until(duza_osm_failed_get_vswitch_id);
      ASSERT_FALSE(texts.empty());
      EXPECT_EQ(texts.back(), "Could not get vSwitch ID");
      // The event comes before the process's end, so the test gives up the processor for a moment
      // before it looks at the process type.
      ose::delay(10);
      EXPECT_EQ(ose::get_ptype(box.osm()), ose::OS_ZOOMBIE);
      EXPECT_EQ(box.ring(), "Couldn't find OSM Global Data in environment\n");
    });
  }
}

TEST(OsmProcess, TheLoopNamesWhatItReceivesAndGoesOnAfterAnUnknownSignal) {
  OsmBox::run("", "5", [](OsmBox& box) {
    osm_GlobalData& g = box.global();
    box.until(duza_osm_cairn_replay_complete.id);
    test::TestCorral corral(5);
    // OSM takes corral's requests from the process recorded here. Without this line the two cases
    // marked from_corral would be dropped before their handlers.
    g.corralPid = corral.pid();
    struct Case {
      ose::SIGSELECT number;
      ose::OSBUFSIZE size;
      bool from_corral;
      const char* line;  // null: no "Rcvd Signal" line
    };
    // Three outcomes are covered: a number with a name, a number whose name column of 7 characters
    // stays blank, and numbers that print no line at all. That is why the blank cases have 9
    // spaces before the number.
    const Case cases[] = {
        {0x1902, 16, false, "Rcvd Signal OS_VSCF 0x1902"},
        {0x2104, OsmVsAdd::kSize, true, "Rcvd Signal OA_VSAD 0x2104"},
        {0x1914, 16, false, "Rcvd Signal         0x1914"},
        {0x212f, kOaPoolQuerySize, true, "Rcvd Signal         0x212f"},
        {0x7777, 8, false, "Rcvd Signal         0x7777"},
        {0x1e08, 16, false, nullptr},
        {0x1e0b, 16, false, nullptr},
        {0x1e12, 16, false, nullptr},
        {0x1e13, 16, false, nullptr},
    };
    for (const Case& c : cases) {
      SCOPED_TRACE(c.number);
      box.send(c.number, c.size, c.from_corral ? corral.pid() : 0);
      // Reading until 50 ms pass without an event also empties the queue, so a line from one case
      // cannot satisfy the next.
      const std::vector<std::string> texts = box.quiet_texts();
      if (c.line != nullptr) {
        EXPECT_TRUE(contains(texts, c.line));
      } else {
        EXPECT_FALSE(contains(texts, "Rcvd Signal"));
      }
    }
    // The tick, from the process itself, prints no line either.
    box.send(OO_TICK, 16, box.osm());
    EXPECT_FALSE(contains(box.quiet_texts(), "Rcvd Signal"));

    // The unknown signal goes out a second time because quiet_texts already consumed the events of
    // the first one.
    box.send(0x7777, 8);
    const std::vector<std::string> texts = box.texts_until(duza_osm_unexpected_signal);
    EXPECT_EQ(texts.back().rfind(unexpected(0x7777), 0), 0u) << texts.back();
    // OsmBox::send zeroes everything past the number, so the slot in this response is 0, and that
    // is the module the event names.
    box.send(0x1902, 16);
    EXPECT_TRUE(contains(box.texts_until(duza_osm_unknown_slice), "Signal received from unknown module 0"))
        << "the loop goes on";
    EXPECT_EQ(g.tables.virtualServices.size(), 1u) << "the add reached its handler";
    const std::vector<ose::SIGSELECT>& answers = corral.received();
    EXPECT_EQ(std::count(answers.begin(), answers.end(), OA_PIPQ), 1) << "the query reached its handler";
  });
}

// No slice exists in this box, so a response that passes the sender and size checks must end at
// the slice lookup. The event carries the slot, 7, which shows that the signal's own field was
// read.
TEST(OsmProcess, EveryResponseOfTheFamilyMeetsNoSlice) {
  OsmBox::run("", "5", [](OsmBox& box) {
    box.until(duza_osm_cairn_replay_complete.id);
    for (ose::SIGSELECT number :
         {0x1902u, 0x1903u, 0x1904u, 0x1905u, 0x1906u, 0x1907u, 0x1908u, 0x1909u, 0x190au, 0x190bu, 0x190cu, 0x190du,
          0x190eu, 0x190fu, 0x1912u, 0x1913u, 0x1914u, 0x1915u, 0x1916u}) {
      SCOPED_TRACE(number);
      box.send(number, 24, 0, [](ose::SIGNAL* sig) {
        ose::put32(sig, kScpiSlot, 7);
        ose::put32(sig, kScpiEngineIndex, 1);
      });
      const std::vector<std::string> texts = box.texts_until(duza_osm_unknown_slice);
      ASSERT_FALSE(texts.empty());
      EXPECT_EQ(texts.back().rfind("Signal received from unknown module 7  (osm.cpp(", 0), 0u) << texts.back();
    }
  });
}

TEST(OsmProcess, TheTickComesAt2Then7Then12SecondsAndStepsTheWheelOnce) {
  OsmBox::run("", "5", [](OsmBox& box) {
    osm_GlobalData& g = box.global();
    box.until(duza_osm_cairn_replay_complete.id);
    // One node per tick: a slice node, another owner's node, a slice node.
    osmTimerNode nodes[3];
    // A node with its ownerType left as constructed counts as a slice node and is looked up by its
    // slot, here 3 and later 9. Type 7 belongs to no owner that the handler knows.
    nodes[0].slice = {3, 0};
    nodes[1].ownerType = 7;
    nodes[2].slice = {9, 1};
    // The nodes expire after 1, 2 and 3 steps of the wheel. If a tick stepped it twice, the second
    // node would already expire at 2000 ms instead of 7000.
    for (uint32_t i = 0; i < 3; ++i) ASSERT_TRUE(g.timer.armTimer(&nodes[i], i + 1));
    struct Expected {
      ose::OSTICK at;
      const loadmod::EventRecord* record;
      const char* text;
    };
    const Expected expected[] = {
        {2000, &duza_osm_unknown_slice, "Signal received from unknown module 3  (osm.cpp("},
        {7000, &duza_osm_timer_unexpected_owner_type,
         "Timeout signal received for unexpected owner type, ownerType=7 (osm.cpp("},
        {12000, &duza_osm_unknown_slice, "Signal received from unknown module 9  (osm.cpp("},
    };
    for (const Expected& e : expected) {
      // The ticks are 5000 ms apart, so the default timeout of 1000 ms would give up between two
      // of them.
      const std::vector<SeenOsmEvent> seen = box.until(e.record->id, 10000);
      ASSERT_FALSE(seen.empty());
      EXPECT_EQ(seen.back().id, e.record->id);
      EXPECT_EQ(seen.back().text.rfind(e.text, 0), 0u) << seen.back().text;
      // Times count from the moment OSM was started, not from the end of the replay, with 100 ms
      // allowed for scheduling.
      const ose::OSTICK at = ose::get_ticks() - box.started();
      EXPECT_GE(at, e.at);
      EXPECT_LT(at, e.at + 100);
    }
    // Three ticks have moved the wheel from 0 to 3, so nothing but the ticks stepped it.
    EXPECT_EQ(g.timer.current(), 3u);
  });
}

TEST(OsmProcess, ShutdownRequestsAreAnsweredInTheSameBufferToTheirSendersOnly) {
  OsmBox::run("", "5", [](OsmBox& box) {
    osm_GlobalData& g = box.global();
    box.until(duza_osm_cairn_replay_complete.id);
    const ose::PROCESS osm = box.osm();
    // The application manager's shutdown: 0x010f in the same buffer.
    uint32_t echoed = 0;
    bool answered = false;
    // The request is made inside a process called appMgr so that OSM sees that process as the
    // sender. The results go to locals captured by reference, which outlive it because the test
    // waits below.
    ose::test::spawn("appMgr", 16, [&] {
      ose::SIGNAL* answer =
          ask(osm, kOsmShutdownRequest, 16, kOsmShutdownDone, [](ose::SIGNAL* sig) { ose::put32(sig, 8, 0x1234); });
      answered = answer != nullptr;
      if (answer) {
        echoed = ose::get32(answer, 8);
        ose::free_buf(&answer);
      }
    });
    ose::delay(50);
    EXPECT_TRUE(answered);
    // The word at offset 8 was put there by the requester. Getting it back shows that the answer
    // is the request's buffer under a new number.
    EXPECT_EQ(echoed, 0x1234u);
    // Anyone else's is refused.
    EXPECT_EQ(ask(osm, kOsmShutdownRequest, 16, kOsmShutdownDone), nullptr);
    EXPECT_EQ(ask(osm, kOsmPreShutdown, 8, kOsmPreShutdownDone), nullptr);
    // The answered shutdown request does not set this flag, and neither does a refused
    // pre-shutdown.
    EXPECT_EQ(g.shuttingDown, 0);

    // The provisioning process's pre-shutdown: answered well within the
    // 5000 ms it waits, after which the flag is set.
    const ose::OS_redir_entry redirect[] = {{2, 0}, {kOsmPreShutdownDone, ose::current_process()}};
    // A phantom process runs no code, so the redirect table passes the answer sent to it on to the
    // test process, which receives it below.
    const ose::PROCESS roster = ose::create_process(ose::OS_PHANTOM, "roster", nullptr, 0, 0, 0, 0, redirect, 0, 0);
    // OsmBox::run names module kRosterSlot, 4, as "roster" in the kernel's configuration, and the
    // phantom takes that slot to pass for the provisioning process.
    ose::set_phantom_slot(roster, kRosterSlot);
    const ose::OSTICK sent = ose::get_ticks();
    box.send(kOsmPreShutdown, 8, roster, [](ose::SIGNAL* sig) { ose::put32(sig, 4, 0xabcd); });
    ose::SIGNAL* done = ose::receive_w_tmo(5000, Sel{kOsmPreShutdownDone});
    ASSERT_NE(done, nullptr);
    EXPECT_EQ(ose::get32(done, 4), 0xabcdu);
    ose::free_buf(&done);
    EXPECT_LT(ose::get_ticks() - sent, 5000u);
    EXPECT_EQ(g.shuttingDown, 1);
  });
}

TEST(OsmProcess, SignalsFromTheWrongSenderAreDroppedWithTheirNumber) {
  OsmBox::run("", "5", [](OsmBox& box) {
    osm_GlobalData& g = box.global();
    box.until(duza_osm_cairn_replay_complete.id);
    test::TestCorral corral(5);
    // The process blocks in receive so that it stays alive as a valid sender until it is killed at
    // the end.
    const ose::PROCESS stranger = ose::test::spawn("stranger", 16, [] { ose::receive(ose::kAnySignal); });
    // The slot's name on the manager's card, not on the slot's.
    const ose::PROCESS offCard = ose::test::spawn("RD.5.3", 16, [] { ose::receive(ose::kAnySignal); });
    struct Case {
      const char* name;
      ose::SIGSELECT number;
      ose::OSBUFSIZE size;
      // The sender is a function so that it is evaluated when its case runs, which lets a case
      // change the state first.
      std::function<ose::PROCESS()> from;
    };
    // The order matters. In the first case corralPid is still 0, so even corral's own request is
    // dropped. The second case records corral while it picks its sender, and the third needs that,
    // so that its 4-byte size is the sole reason for the drop.
    const Case cases[] = {
        {"an OA request before corral is known", OA_VSAD, OsmVsAdd::kSize, [&] { return corral.pid(); }},
        {"an OA request from a stranger", OA_PURG, kOaPurgeSize,
         [&] {
           g.corralPid = corral.pid();
           return stranger;
         }},
        {"a short OA request from corral", OA_VSDL, 4, [&] { return corral.pid(); }},
        {"the replay completion from a stranger", OO_SRPL, 4, [&] { return stranger; }},
        {"the tick from a stranger", OO_TICK, 16, [&] { return stranger; }},
        {"a closure from a stranger", OO_VSCL, 24, [&] { return stranger; }},
        {"a purge closure from a stranger", OO_PUCL, 16, [&] { return stranger; }},
        {"statistics from a process of no slice", OO_VSST, 64, [&] { return stranger; }},
        {"a presence from a process not named RD.5.3", OS_PRSN, 16, [&] { return stranger; }},
        {"a presence from an RD.5.3 off the slot's card", OS_PRSN, 16, [&] { return offCard; }},
        {"a short SCPI response", 0x1902, 8, [&] { return stranger; }},
        {"the results process's end from another process", OO_SHDE, kShcLiaisonSize, [&] { return stranger; }},
    };
    for (const Case& c : cases) {
      SCOPED_TRACE(c.name);
      const ose::PROCESS from = c.from();
      // Slot 3 goes into signals of 16 bytes or more, which makes the presence cases claim the
      // slot that the name RD.5.3 stands for. The 4-byte and 8-byte signals stay as OsmBox::send
      // made them.
      box.send(c.number, c.size, from, [](ose::SIGNAL* sig) {
        if (ose::sigsize(&sig) >= 16) ose::put32(sig, kScpiSlot, 3);
      });
      const std::vector<std::string> texts = box.texts_until(duza_osm_unexpected_signal);
      ASSERT_FALSE(texts.empty());
      EXPECT_EQ(texts.back().rfind(unexpected(c.number), 0), 0u) << texts.back();
      char sender[64];
      std::snprintf(sender, sizeof sender, " from unexpected sender 0x%x dropped", from);
      EXPECT_TRUE(contains(texts, sender));
    }
    // From corral once it is known, a request reaches its handler.
    box.send(OA_PURG, kOaPurgeSize, corral.pid());
    // The events are not looked at; the wait gives OSM time to handle the request and answer
    // corral.
    box.quiet_texts();
    // The comparison is with everything corral received, so it also proves that the requests
    // dropped earlier got no answer.
    EXPECT_EQ(corral.received(), std::vector<ose::SIGSELECT>{osm_completion(OA_PURG)}) << "answered: no slice";
    ose::kill_proc(stranger);
    ose::kill_proc(offCard);
  });
}

TEST(OsmProcess, APresenceFromTheSlotsFastPathIsGreetedAndWatched) {
  OsmBox::run("", "5", [](OsmBox& box) {
    box.until(duza_osm_cairn_replay_complete.id);
    const ose::PROCESS osm = box.osm();
    const ose::PROCESS card3 = ose::create_block("card3", 0, false, 0, false);
    // The process name alone is not enough: the block must also be on card 3, or the presence
    // would be dropped like the one from offCard in the test above.
    ose::set_block_card(card3, 3);
    const ose::PROCESS fastPath = ose::test::spawn(
        "RD.5.3", 16,
        [osm] {
          ose::SIGNAL* sig = ose::alloc(16, OS_PRSN);
          ose::put32(sig, 4, 0);
          ose::put32(sig, kScpiSlot, 3);
          ose::put32(sig, kScpiEngineIndex, 1);
          ose::send(&sig, osm);
          // After its presence the process stays blocked here, so that OSM has a live process to
          // watch until the test kills it.
          ose::receive(ose::kAnySignal);
        },
        card3);
    const std::vector<std::string> texts = box.texts_until(duza_osm_slice_hello);
    EXPECT_TRUE(contains(texts, "Got SCPI present signal from slot=3 engineIndex=1"));
    EXPECT_EQ(texts.back(), "Function card id=3 has initiated communication.");
    // Its end comes back as the attach signal, and is warned of.
    ose::kill_proc(fastPath);
    EXPECT_TRUE(contains(box.quiet_texts(), "Rcvd Signal OO_ATCH 0x1e01"));
    const std::string ring = box.ring();
    EXPECT_NE(ring.find("OMs05:osm.cpp:"), std::string::npos) << ring;
    EXPECT_NE(ring.find("%Warning: Got SCPI attach signal from slot=3 engineIndex=1\n"), std::string::npos) << ring;
    EXPECT_EQ(util_warn_count, 1u);
  });
}

TEST(OsmProcess, TheHealthCheckProcessIsFoundWhenItsNameAppearsAndLostWhenItEnds) {
  OsmBox::run("", "5", [](OsmBox& box) {
    osm_GlobalData& g = box.global();
    box.until(duza_osm_cairn_replay_complete.id);
    // The name first appears after the start-up has subscribed to it, so OSM learns of the process
    // through its name service and not by an early lookup.
    test::TestShcDatabase database(5);
    const ose::PROCESS shc = database.pid();
    const std::vector<std::string> texts = box.texts_until(duza_osm_shc_alive);
    EXPECT_TRUE(contains(texts, "SHC Name added"));
    EXPECT_TRUE(contains(texts, "SHC Alive shcSeqNum=1"));
    EXPECT_EQ(g.slices.shcPid(), shc);
    ose::kill_proc(shc);
    EXPECT_EQ(box.texts_until(duza_osm_shc_dead).back(), "Detected detach for server health check control process");
    // The recorded process is cleared when its end is detected, so the slices no longer hold the
    // pid of a dead process.
    EXPECT_EQ(g.slices.shcPid(), 0u);
  });
}

}  // namespace
}  // namespace duza
