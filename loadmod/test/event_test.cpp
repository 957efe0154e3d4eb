// Raising events: the signal's bytes, filtering, early events, credits
// towards a remote event manager, and the format registration.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "loadmod/amcpevt.h"
#include "loadmod/event.h"
#include "loadmod/filter.h"
#include "loadmod/runtime.h"
#include "ose/bytes.h"
#include "runtime_fixture.h"

namespace loadmod::test {
namespace {

constexpr uint32_t H = EVT_HEADER_BYTES;

// An event of each argument kind: a printed string of 8 bytes at 0x58, a
// printed 1-byte integer at 0x50, raw bytes at 0x60, a data-only 2-byte
// integer at 0x54.
const EventArg kArgs[] = {evt_arg(EVT_KIND_STRING, H + 8, 8), evt_arg(EVT_KIND_INT, H, 1),
                          evt_arg(EVT_KIND_RAW, H + 16, 4), evt_arg(EVT_KIND_INT, H + 4, 2, false)};
// The size H + 20 ends just behind the 4 raw bytes at H + 16. The list order of kArgs, not the
// offsets, is the order in which a raise passes its values.
const EventRecord kMixed = {0x70001, H + 20, 0, 4, "%s %d", 4, kArgs};
// The null format makes it not loggable, so its level 6 does not appear in the signal.
const EventRecord kDataOnly = {0x70002, H, 0, 6, nullptr, 0, nullptr};
const EventRecord kPlain = {0x70003, H, 0, 3, "plain", 0, nullptr};

// Copies the whole signal, so the bytes can still be compared after the buffer is freed or sent
// back.
std::vector<uint8_t> bytes_of(ose::SIGNAL* sig) {
  auto* b = reinterpret_cast<const uint8_t*>(sig);
  return {b, b + ose::sigsize(&sig)};
}

TEST(Event, TheSignalCarriesHeaderAndArguments) {
  in_module([] {
    be_the_event_manager();
    vazi_address = 0x00030201;
    // 0x1FE shows two things at once: hexadecimal text is read, and the value is cut to one byte,
    // 0xFE.
    ose::set_env(ose::current_process(), "VAZI_SUBSCRIBER", "0x1FE");  // low 8 bits
    ose::set_env(ose::current_process(), "VAZI_REALM", "7");
    const uint8_t raw[4] = {0xDE, 0xAD, 0xBE, 0xEF};
    // The values follow kArgs: the string, the 1-byte integer, the raw bytes, the 2-byte integer.
    // 0x1234 is too wide for its field on purpose.
    ASSERT_EQ(genevent_ack(0x55, &kMixed, "a text longer than eight", 0x1234, raw, 0xABCD), 1);
    ose::SIGNAL* sig = ose::receive(Sel{EVT_SIGNAL});
    EXPECT_EQ(ose::sigsize(&sig), H + 20);
    EXPECT_EQ(ose::get32(sig, EVT_OFF_ID), 0x70001u);
    EXPECT_EQ(ose::get16(sig, EVT_OFF_ZERO), 0u);
    // The two mask words lie side by side, high word first, so they can be read as one 64-bit
    // number.
    EXPECT_EQ(ose::get64(sig, EVT_OFF_MASK_HI), ~uint64_t{0}) << "no profiles: every destination";
    EXPECT_EQ(ose::get8(sig, EVT_OFF_SUBSCRIBER), 0xFE);
    EXPECT_EQ(ose::get8(sig, EVT_OFF_REALM), 7);
    EXPECT_EQ(ose::get32(sig, EVT_OFF_VERSION), 2u);
    EXPECT_EQ(ose::get8(sig, EVT_OFF_LOGGABLE), 1);
    EXPECT_EQ(ose::get32(sig, EVT_OFF_LEVEL), 4u);
    EXPECT_EQ(ose::get32(sig, EVT_OFF_ACK), 0x55u);
    EXPECT_EQ(ose::get32(sig, EVT_OFF_ADDRESS), 0x00030201u);
    EXPECT_EQ(ose::get32(sig, EVT_OFF_PID), ose::current_process());
    EXPECT_EQ(ose::get32(sig, EVT_OFF_TIME), 1700000000u);
    EXPECT_EQ(ose::get8(sig, H), 0x34) << "a 1-byte integer keeps its low byte";
    EXPECT_EQ(ose::get16(sig, H + 4), 0xABCD) << "data-only fields are marshalled too";
    // The field has 8 bytes: seven characters, the last of them a space, and the terminator.
    EXPECT_EQ(text_at(sig, H + 8, 8), "a text ") << "cut to size - 1 and terminated";
    // Raw bytes keep their order, and get32 reads the first byte as the highest.
    EXPECT_EQ(ose::get32(sig, H + 16), 0xDEADBEEF);
    ose::free_buf(&sig);

    // Subscriber and realm are given with the call and win over the variables set above, 0x1FE and
    // 7.
    ASSERT_EQ(genevent_sr(&kDataOnly, 9, 8), 1);
    sig = ose::receive(Sel{EVT_SIGNAL});
    EXPECT_EQ(ose::get8(sig, EVT_OFF_LOGGABLE), 0);
    EXPECT_EQ(ose::get32(sig, EVT_OFF_LEVEL), EVT_NOT_LOGGABLE);
    EXPECT_EQ(ose::get64(sig, EVT_OFF_MASK_HI), 0u) << "an event without a format is not filtered";
    EXPECT_EQ(ose::get8(sig, EVT_OFF_SUBSCRIBER), 9);
    EXPECT_EQ(ose::get8(sig, EVT_OFF_REALM), 8);
    ose::free_buf(&sig);
  });
}

// The raiser's subscriber and realm follow its variables and its block's
// from one raise to the next, whatever was raised before.
TEST(Event, EachRaiseCarriesTheRaisersCurrentSubscriberAndRealm) {
  in_module([] {
    be_the_event_manager();
    const ose::PROCESS self = ose::current_process();
    const ose::PROCESS block = ose::get_bid(self);
    struct Step {
      ose::PROCESS holder;
      const char* name;
      const char* value;  // null: removed
      uint8_t subscriber, realm;
    };
    // Each row changes one variable and states both numbers afterwards. The block's 5 stays hidden
    // behind the process's own 3 until that is removed; then 5 shows, and the block's later 9 is
    // seen too. With neither set, the subscriber is 0.
    const Step steps[] = {
        {self, "VAZI_SUBSCRIBER", "3", 3, 0},         {self, "VAZI_REALM", "4", 3, 4},
        {block, "VAZI_SUBSCRIBER", "5", 3, 4},        {self, "VAZI_SUBSCRIBER", nullptr, 5, 4},
        {block, "VAZI_SUBSCRIBER", "9", 9, 4},        {self, "VAZI_REALM", "0x21", 9, 0x21},
        {block, "VAZI_SUBSCRIBER", nullptr, 0, 0x21},
    };
    auto raised = [] {
      EXPECT_EQ(genevent(&kPlain), 1);
      ose::SIGNAL* sig = ose::receive(Sel{EVT_SIGNAL});
      const std::pair<uint8_t, uint8_t> numbers{ose::get8(sig, EVT_OFF_SUBSCRIBER), ose::get8(sig, EVT_OFF_REALM)};
      ose::free_buf(&sig);
      return numbers;
    };
    for (const Step& step : steps) {
      // This raise comes first so that anything remembered from it would be out of date after the
      // change and show up as a wrong number in the next raise.
      raised();  // what the raiser knew before the change
      ose::set_env(step.holder, step.name, step.value);
      SCOPED_TRACE(std::string(step.name) + "=" + (step.value ? step.value : "(removed)"));
      EXPECT_EQ(raised(), std::make_pair(step.subscriber, step.realm));
      EXPECT_EQ(own_subscriber(), step.subscriber);
      EXPECT_EQ(own_realm(), step.realm);
    }
    // Another raiser in the same block has numbers of its own.
    ose::set_env(block, "VAZI_SUBSCRIBER", "12");
    // It has no subscriber of its own and takes the block's 12, while its realm 2 is set on itself
    // and must not reach the test process.
    const ose::PROCESS raiser = spawn("raiser", 10, [] {
      ose::set_env(ose::current_process(), "VAZI_REALM", "2");
      genevent(&kPlain);
      ose::receive(ose::kAnySignal);
    });
    ose::SIGNAL* sig = ose::receive(Sel{EVT_SIGNAL});
    EXPECT_EQ(ose::get32(sig, EVT_OFF_PID), raiser);
    EXPECT_EQ(ose::get8(sig, EVT_OFF_SUBSCRIBER), 12);
    EXPECT_EQ(ose::get8(sig, EVT_OFF_REALM), 2);
    ose::free_buf(&sig);
    // The test process also sees the block's new 12, but keeps its own realm 0x21 from the last
    // steps.
    EXPECT_EQ(raised(), std::make_pair(uint8_t(12), uint8_t(0x21)));
  });
}

TEST(Event, TheFilterSuppressesWithoutASignal) {
  in_module([] {
    be_the_event_manager();
    master_profile_list = std::make_unique<FilterProfileMap>();
    auto& p = (*master_profile_list)[NamedIndex(5, "p")];
    p = std::make_unique<FilterProfile>(5, "p");
    // Rule 90 comes before rule 100, so it decides first. Its level 7 catches the debug event but
    // not kPlain at level 3, which falls through to the rule that sends all.
    auto drop_debug = std::make_unique<FilterRule>(90, FILTER_DROP);
    drop_debug->conditions = FILTER_COND_LEVEL;
    drop_debug->level = 7;
    p->add_rule(std::move(drop_debug));
    p->add_rule([] {
      auto r = std::make_unique<FilterRule>(100, FILTER_SEND);
      r->all = true;
      return r;
    }());
    const EventRecord debug = {0x70004, H, 0, 7, "debug", 0, nullptr};
    EXPECT_EQ(genevent(&debug), 1) << "suppressed counts as done";
    // A timeout of 0 looks only at what is already queued, so a signal sent by the raise would be
    // found here.
    EXPECT_EQ(ose::receive_w_tmo(0, Sel{EVT_SIGNAL}), nullptr);
    EXPECT_EQ(genevent(&kPlain), 1);
    ose::SIGNAL* sig = ose::receive_w_tmo(0, Sel{EVT_SIGNAL});
    ASSERT_NE(sig, nullptr);
    // The destination is the profile's number as a bit: profile 5 gives 0x20.
    EXPECT_EQ(ose::get64(sig, EVT_OFF_MASK_HI), uint64_t{1} << 5);
    ose::free_buf(&sig);
    genevent(&kDataOnly);
    sig = ose::receive_w_tmo(0, Sel{EVT_SIGNAL});
    ASSERT_NE(sig, nullptr) << "an event without a format passes unfiltered";
    ose::free_buf(&sig);
  });
}

// event_taken answers what a raise would do: kept early while there is
// room, then as the filter says; the raise agrees.
TEST(Event, EventTakenForeseesWhetherARaiseReachesAnyone) {
  in_module([] {
    const EventRecord debug = {0x70004, H, 0, 7, "debug", 0, nullptr};
    EXPECT_TRUE(event_taken(&debug)) << "early, with room";
    // No event manager is known yet, so each of these raises takes a place in the early list until
    // it is full.
    for (uint32_t i = 0; i < EVT_MAX_EARLY; ++i) genevent(&kPlain);
    EXPECT_FALSE(event_taken(&debug)) << "early, full";
    EXPECT_FALSE(event_taken(&kDataOnly));
    EXPECT_EQ(vazi_early_event_count(), EVT_MAX_EARLY);

    be_the_event_manager();
    EXPECT_TRUE(event_taken(&debug)) << "no profiles: every destination";
    master_profile_list = std::make_unique<FilterProfileMap>();
    auto& p = (*master_profile_list)[NamedIndex(5, "p")];
    p = std::make_unique<FilterProfile>(5, "p");
    // Here the level works as an upper bound: a send rule of level 6 takes kPlain at 3 and leaves
    // the debug event at 7, which then matches no rule.
    auto send_up_to_6 = std::make_unique<FilterRule>(100, FILTER_SEND);
    send_up_to_6->conditions = FILTER_COND_LEVEL;
    send_up_to_6->level = 6;
    p->add_rule(std::move(send_up_to_6));
    EXPECT_FALSE(event_taken(&debug));
    EXPECT_TRUE(event_taken(&kPlain));
    EXPECT_TRUE(event_taken(&kDataOnly)) << "an event without a format passes unfiltered";
    // The raise itself must agree with the answer above and put nothing in the queue.
    genevent(&debug);
    EXPECT_EQ(ose::receive_w_tmo(0, Sel{EVT_SIGNAL}), nullptr);
  });
}

TEST(Event, EarlyEventsLeaveInRaiseOrderFromTheControlProcessFilteredThen) {
  in_module([] {
    // The events are raised by another process, so that the raiser and the later sender can be
    // told apart.
    ose::PROCESS raiser = spawn("raiser", 10, [] {
      for (uint32_t i = 0; i < 3; ++i) {
        const EventRecord* recs[] = {&amcpevt_test, &kPlain, &kDataOnly};
        genevent(recs[i]);
      }
      ose::receive(ose::kAnySignal);
    });
    EXPECT_EQ(vazi_early_event_count(), 3u);
    vazi_pid = ose::current_process();
    EventSink sink;
    // One of the gate's flags held back is enough to keep the early events where they are,
    // although the control process and a receiver are there.
    default_filters_created = false;
    send_saved_early_events();
    EXPECT_EQ(vazi_early_event_count(), 3u) << "not before every flag is set";
    // Filtered as they leave: the filter of that moment drops the plain one.
    master_profile_list = std::make_unique<FilterProfileMap>();
    auto& p = (*master_profile_list)[NamedIndex(1, "p")];
    p = std::make_unique<FilterProfile>(1, "p");
    auto r = std::make_unique<FilterRule>(1, FILTER_SEND);
    r->conditions = FILTER_COND_MODULES;
    // amcpevt_test has the id 0x20000 and belongs to this module entry; kPlain, 0x70003, does not,
    // and its level 3 fails the second rule too.
    r->modules = {NamedIndex(0x20000, "vazi")};
    p->add_rule(std::move(r));
    auto rest = std::make_unique<FilterRule>(2, FILTER_SEND);
    rest->conditions = FILTER_COND_LEVEL;
    rest->level = 0;  // emergencies only, so no event without a format
    p->add_rule(std::move(rest));
    // Sets the flag that was held back, which lets the list go. The profile had to be in place
    // before this call, as the filter is applied on the way out.
    vazi_default_filters_created();
    EXPECT_EQ(vazi_early_event_count(), 0u);
    SeenEvent first = sink.next();
    EXPECT_EQ(first.id, 0x20000u);
    EXPECT_EQ(first.sender, ose::current_process()) << "sent in the control process's name";
    // The signal's sender is now the control process, but the header still names the process that
    // raised the event.
    EXPECT_EQ(first.raiser, raiser);
    EXPECT_EQ(first.mask, uint64_t{1} << 1);
    // An id of 0 stands for no further event.
    EXPECT_EQ(sink.next().id, 0u) << "the others did not pass";
  });
}

TEST(Event, TheEarlyListIsBounded) {
  in_module([] {
    // With no event manager in place nothing leaves the list, so the count reaches the limit
    // exactly.
    for (uint32_t i = 0; i < EVT_MAX_EARLY; ++i) ASSERT_EQ(genevent(&kPlain), 1);
    EXPECT_EQ(genevent(&kPlain), 0) << "a full list loses the event";
    EXPECT_EQ(vazi_early_event_count(), EVT_MAX_EARLY);
  });
}

TEST(Event, SavedSignalsOfTheEventManagersModule) {
  in_module([] {
    // Built by hand with just an id and a level, as a finished event signal that did not come from
    // a genevent call here.
    ose::SIGNAL* ev = ose::alloc(H, EVT_SIGNAL);
    ose::put32(ev, EVT_OFF_ID, 0x80001);
    ose::put32(ev, EVT_OFF_LEVEL, 3);
    EXPECT_EQ(vazi_evt_save_early_event(ev), 1);
    // The buffer is freed at once, yet the event arrives at the end of the test: a saved signal is
    // a copy, and the original stays with the caller.
    ose::free_buf(&ev);
    EventSink sink;
    ev = ose::alloc(H, EVT_SIGNAL);
    EXPECT_EQ(vazi_evt_save_early_event(ev), 0) << "the caller handles it itself now";
    ose::free_buf(&ev);
    send_saved_early_events();
    EXPECT_EQ(sink.next().id, 0x80001u);
  });
}

// A phantom that stands for an event manager on another processor: what is
// sent to it reaches the fake behind it, which returns credit requests.
struct RemoteEventManager {
  ose::PROCESS fake;
  ose::PROCESS phantom;
};

RemoteEventManager remote_event_manager(uint32_t* events, uint32_t* requests) {
  // The counters belong to the calling test and are written from this process, so they must live
  // as long as it runs.
  ose::PROCESS fake = spawn("fakeEvtMgr", 10, [events, requests] {
    for (;;) {
      ose::SIGNAL* sig = ose::receive(ose::kAnySignal);
      if (ose::get32(sig, 0) == EVT_CREDIT_REQUEST) {
        ++*requests;
        ose::free_buf(&sig);  // answered by the test, when it chooses
        continue;
      }
      ++*events;
      ose::free_buf(&sig);
    }
  });
  // The first entry holds the number of entries, itself included; the other two pass events and
  // credit requests on to the fake.
  const ose::OS_redir_entry redir[] = {{3, 0}, {EVT_SIGNAL, fake}, {EVT_CREDIT_REQUEST, fake}};
  ose::PROCESS phantom = ose::create_process(ose::OS_PHANTOM, "eventMgr", nullptr, 0, 0, 0, 0, redir, 0, 0);
  return {fake, phantom};
}

// The test is the control process; the event manager is a phantom, the
// gate open and the credits filled.
RemoteEventManager paced_event_manager(uint32_t* events, uint32_t* requests) {
  vazi_pid = ose::current_process();
  RemoteEventManager remote = remote_event_manager(events, requests);
  vazi_evtmgr_pid = remote.phantom;
  filter_tables_replayed = events_registered = default_filters_created = true;
  // Called after the event manager's pid is set, since that decides on pacing: a phantom turns it
  // on, a local process leaves it off.
  vazi_init_events();
  return remote;
}

void credit_ack() {
  ose::SIGNAL* ack = ose::alloc(4, EVT_CREDIT_ACK);
  // The handler takes the buffer over and clears the pointer; it keeps it to send the next credit
  // request with.
  vazi_handle_fc_ack(&ack);
  EXPECT_EQ(ack, nullptr);
}

TEST(Event, ALocalEventManagerTakesNoCredits) {
  in_module([] {
    vazi_pid = ose::current_process();
    EventSink sink;
    vazi_init_events();
    EXPECT_FALSE(enable_event_pacing);
    // Forty raises are more than the 32 credits, so pacing would leave some waiting. They come
    // from other processes because the control process takes no credits in any case.
    for (int i = 0; i < 40; ++i) spawn("r", 20, [] { genevent(&kPlain); });
    ose::delay(1);
    EXPECT_EQ(vazi_event_credits(), EVT_CREDITS);
    for (int i = 0; i < 40; ++i) EXPECT_EQ(sink.next().id, kPlain.id);
  });
}

TEST(Event, ThirtyTwoInFlightAndOneRequestBelowSixteen) {
  in_module([] {
    uint32_t events = 0, requests = 0;
    paced_event_manager(&events, &requests);
    ASSERT_TRUE(enable_event_pacing);
    EXPECT_EQ(vazi_event_credits(), 32);
    EXPECT_EQ(genevent(&kPlain), 1) << "the control process itself";
    EXPECT_EQ(vazi_event_credits(), 32) << "takes no credit";

    uint32_t returned = 0;
    spawn("raiser", 20, [&] {
      // The first 32 raises use up the credits, and the one that leaves 15 sends the request. The
      // 33rd takes the count to -1 and waits there.
      for (int i = 0; i < 40; ++i) returned += uint32_t(genevent(&kPlain));
    });
    ose::delay(1);
    EXPECT_EQ(events, 33u) << "the control process's and 32 credits' worth";
    EXPECT_EQ(requests, 1u) << "one request when 15 were left, no second before the answer";
    EXPECT_EQ(vazi_event_credits(), -1) << "the raiser waits";
    // An answer returns 16 credits, so -1 becomes 15 and the waiting raise goes out. The seven
    // raises left bring the count to 8, and being below 16 it causes the second request.
    credit_ack();
    ose::delay(1);
    // The 33 from before, the raise that waited and the seven after it.
    EXPECT_EQ(events, 41u);
    EXPECT_EQ(returned, 40u);
    EXPECT_EQ(vazi_event_credits(), 16 - 8);
    EXPECT_EQ(requests, 2u) << "the returned buffer went out again";
  });
}

TEST(Event, CreditsNeverPassThirtyTwoAcrossEventManagerDeaths) {
  in_module([] {
    uint32_t events = 0, requests = 0;
    RemoteEventManager remote = paced_event_manager(&events, &requests);
    // A raiser waits with every credit spent; the event manager dies.
    int result = -1;
    spawn("spender", 20, [&] {
      // The loop spends all the credits, so the raise after it has to wait.
      for (int i = 0; i < 32; ++i) genevent(&kPlain);
      result = genevent(&kPlain);
    });
    ose::delay(1);
    EXPECT_EQ(vazi_event_credits(), -1);
    // Cleared before the reset: the reset wakes the waiting raiser, which must then find no event
    // manager and return 0.
    vazi_evtmgr_pid = 0;
    vazi_reset_events();
    ose::delay(1);
    EXPECT_EQ(result, 0) << "woken, it finds no event manager";
    // Several rounds, so that credits gained or lost at a death would add up and show.
    for (int round = 0; round < 3; ++round) {
      vazi_evtmgr_pid = remote.phantom;
      vazi_init_events();
      // The credits are already full here; without an upper limit this answer would take them from
      // 32 to 48.
      credit_ack();  // a late answer to the old event manager
      EXPECT_EQ(vazi_event_credits(), 32) << round;
      vazi_evtmgr_pid = 0;
      vazi_reset_events();
      EXPECT_EQ(vazi_event_credits(), 32) << round;
    }
  });
}

// The logger: keeps each registration and answers it.
struct FakeLogger {
  std::vector<std::vector<uint8_t>> registrations;
  ose::PROCESS pid = 0;
  void start() {
    pid = spawn("sysLogger", 10, [this] {
      for (;;) {
        ose::SIGNAL* sig = ose::receive(Sel{EVT_FORMAT});
        registrations.push_back(bytes_of(sig));
        // Byte 8 says whether the sender waits for a reply. The reply is the same buffer under
        // another number, and without one the logger has to free it.
        if (ose::get8(sig, 8)) {
          ose::put32(sig, 0, EVT_FORMAT_REPLY);
          ose::send(&sig, ose::sender(&sig));
        } else {
          ose::free_buf(&sig);
        }
      }
    });
  }
};

TEST(Event, FormatRegistrationIsByteExact) {
  in_module([] {
    FakeLogger logger;
    logger.start();
    vazi_register_event(logger.pid, &amcpevt_ktc_available);
    ASSERT_EQ(logger.registrations.size(), 1u);
    const char format[] = "KTC files now online in load module %s";
    // The text starts at 0xBC and the signal is 0xC0 plus its length, so four zero bytes follow.
    // With the 39 bytes of this format, terminator included, the signal has 231 bytes and the text
    // ends at byte 227.
    std::vector<uint8_t> expected(0xC0 + sizeof format, 0);
    ose::put32(expected.data(), 0, EVT_FORMAT);
    expected[8] = 1;
    ose::put32(expected.data(), 0x0C, 0x20011);
    ose::put32(expected.data(), 0x14, 7);
    // Offsets are counted from the end of the event header, so the field at 0x50 is registered as
    // 0.
    ose::put32(expected.data(), 0x18, 0);   // the one printed field at 0x50
    ose::put32(expected.data(), 0x68, 32);  // its size; the data-only ones are not registered
    ose::put32(expected.data(), 0xB8, sizeof format);
    std::memcpy(expected.data() + 0xBC, format, sizeof format);
    // Comparing whole vectors also proves that the bytes not set above are zero and that the
    // length is right.
    EXPECT_EQ(logger.registrations[0], expected);

    vazi_register_event(logger.pid, &kDataOnly);
    EXPECT_EQ(logger.registrations.size(), 1u) << "an event that is not loggable is not registered";
    vazi_register_event(logger.pid, &kMixed);
    const std::vector<uint8_t>& mixed = logger.registrations.back();
    // Offsets stand from 0x18 and sizes from 0x68, four bytes for each argument in the order of
    // kArgs: the string at 8 with 8 bytes, then the integer at 0 with 1.
    EXPECT_EQ(ose::get32(mixed.data(), 0x18), 8u);
    EXPECT_EQ(ose::get32(mixed.data(), 0x1C), 0u);
    EXPECT_EQ(ose::get32(mixed.data(), 0x68), 8u);
    EXPECT_EQ(ose::get32(mixed.data(), 0x6C), 1u);
    EXPECT_EQ(ose::get32(mixed.data(), 0x74), 0u) << "the data-only one stays 0";

    vazi_disable_format_pacing = true;
    vazi_register_event(logger.pid, &kPlain);
    // Without a reply to wait for, the call returns at once, so the logger needs time to run
    // before its list is read.
    ose::delay(1);
    EXPECT_EQ(logger.registrations.back()[8], 0) << "no reply wanted";
  });
}

TEST(Event, RegistrationOfEveryFormatOpensTheDirectPath) {
  in_module([] {
    FakeLogger logger;
    logger.start();
    vazi_pid = ose::current_process();
    vazi_logmgr_pid = logger.pid;
    // There is no event manager yet, so this event is kept and shows later whether the
    // registration let it go.
    genevent(&amcpevt_test);
    EventSink sink;
    // Closed again after the sink is set up, so that the registration itself has to open it.
    events_registered = false;
    vazi_register_events();
    EXPECT_TRUE(events_registered);
    // Counted from the linked tables themselves, so events added later need no change here.
    // Records without a format are left out, as they are not registered.
    size_t loggable = 0;
    for (EventTable* t = EventTable::EventRecordList; t; t = t->next)
      for (const EventRecord* const* r = t->records; *r; ++r) loggable += (*r)->format != nullptr;
    EXPECT_EQ(logger.registrations.size(), loggable);
    EXPECT_EQ(sink.next().id, 0x20000u) << "the early event left after the registration";
  });
}

// A logger that is itself waiting (for a process of this module, which the
// control process would serve) keeps no registration waiting for long: the
// wait ends after 5 s and the remaining formats go without a reply wanted. A
// reply from another process ends no wait.
TEST(Event, ALoggerThatDoesNotAnswerTurnsPacingOff) {
  // Set by the last line of the process's code, so that a registration that hangs, or an assertion
  // that leaves the code early, still fails the test.
  bool ended = false;
  in_module([&ended] {
    vazi_pid = ose::current_process();
    std::vector<uint8_t> wanted;  // the reply flag of each registration
    ose::PROCESS logger = spawn("sysLogger", 10, [&wanted] {
      for (;;) {
        ose::SIGNAL* sig = ose::receive(Sel{EVT_FORMAT});
        wanted.push_back(ose::get8(sig, 8));
        ose::free_buf(&sig);
      }
    });
    const ose::PROCESS control = vazi_pid;
    // Sends a reply with the right number but from the wrong process, so a wait that looked only
    // at the number would end before its 5000 ms.
    spawn("stranger", 10, [control] {
      ose::SIGNAL* reply = ose::alloc(8, EVT_FORMAT_REPLY);
      ose::send(&reply, control);
    });
    vazi_logmgr_pid = logger;
    const ose::OSTICK before = ose::get_ticks();
    vazi_register_events();
    EXPECT_TRUE(events_registered);
    EXPECT_TRUE(vazi_disable_format_pacing);
    EXPECT_EQ(vazi_logmgr_pid, logger);
    EXPECT_GE(ose::get_ticks() - before, 5000u) << "the stranger's reply ended no wait";
    // One wait of 5000 ms and the closing 1000 ms make 6000. A second wait for a reply would
    // already go past this limit.
    EXPECT_LT(ose::get_ticks() - before, 7000u) << "one wait, then the 1000 ms after the registration";
    ASSERT_GT(wanted.size(), 1u);
    EXPECT_EQ(wanted.front(), 1);
    // Exactly one registration asked for a reply; when it did not come, all the later ones went
    // out with the flag 0.
    EXPECT_EQ(std::count(wanted.begin(), wanted.end(), 0), std::ptrdiff_t(wanted.size() - 1));
    ended = true;
  });
  EXPECT_TRUE(ended) << "the registration ended";
}

TEST(Event, ALoggerThatDiesEndsTheRegistration) {
  in_module([] {
    vazi_pid = ose::current_process();
    // Takes the first registration and dies without answering, so the control process is left
    // waiting for a reply that cannot come.
    ose::PROCESS logger = spawn("sysLogger", 10, [] {
      ose::SIGNAL* sig = ose::receive(Sel{EVT_FORMAT});
      ose::free_buf(&sig);
      ose::kill_proc(ose::current_process());
    });
    vazi_logmgr_pid = logger;
    ose::SIGNAL* gone = ose::alloc(4, EVT_LOGMGR_GONE);
    // The kernel sends this buffer back when the logger dies. The wait for a reply has to accept
    // it as well, and it is what ends the registration.
    ose::attach(&gone, logger);
    vazi_register_events();
    EXPECT_EQ(vazi_logmgr_pid, 0u);
    // The flag stays false because not all formats were registered, so the early events stay held
    // back.
    EXPECT_FALSE(events_registered);
  });
}

}  // namespace
}  // namespace loadmod::test
