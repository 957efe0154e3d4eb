// The event filter's tables against the fake broker: the application
// manager's module creates the default and configured profiles and rules once
// in the life of the database, checks the rule requests and keeps the live
// copy; another module mirrors the rows it is told of, and its early events
// leave once the defaults exist.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "agent_fixture.h"
#include "cairn/embmgt/signals/cairn_signals.h"
#include "loadmod/event.h"
#include "loadmod/filter.h"
#include "loadmod/vazi/filter_tables.h"
#include "ose/bytes.h"

namespace loadmod::test {
namespace {

using cairn::cairn_NamedIndex_t;
using cairn::cairn_SignalBuffer;
using cairn::test::AgentTest;
using cairn::test::Owner;
using cairn::test::Request;
using cairn::test::settle;

// Marks a key given by name alone. Requests use it when the index is not known yet, as for a
// profile still to be created, or when the name is enough to find the profile.
constexpr uint32_t kNoIndex = cairn_NamedIndex_t::kNoIndex;

// Tags of filterProfileRule.
enum : uint32_t { kName = 256, kPosition, kAction, kAll, kSwitch, kRouter, kSubsystem, kEventId, kLevel, kSummary };

void put_named(cairn_SignalBuffer& b, uint32_t tag, uint32_t index, const char* name) {
  b.putTag(tag);
  toSignal(cairn_NamedIndex_t(index, name), b);
}

void put_u32(cairn_SignalBuffer& b, uint32_t tag, uint32_t v) { cairn::test::put_u32(b, tag, v); }

void put_bool(cairn_SignalBuffer& b, uint32_t tag, bool v) {
  b.putTag(tag);
  toSignal(v, b);
}

void put_texts(cairn_SignalBuffer& b, uint32_t tag, const std::list<std::string>& v) {
  b.putTag(tag);
  toSignal(v, b);
}

// A text field of a stored row.
std::string text_in(const std::vector<uint8_t>& area, uint32_t tag) {
  // Rebuilds a signal around the stored bytes, since the field reader works on signals only: room
  // for the header and the area, then the area's length, then the bytes. The length has to match
  // the copied size, as the reader has nothing else here that tells it where the row ends.
  cairn::cairn_Signal_t* sig = cairn::cairn_kalloc(ose::OSBUFSIZE(cairn::kArea + 4 + area.size()), cairn::CAIRN_GET);
  ose::put32(sig, cairn::kAreaLength, uint32_t(area.size()));
  std::memcpy(reinterpret_cast<uint8_t*>(sig) + cairn::kArea, area.data(), area.size());
  std::string text;
  {
    // The inner block ends the reader's life before the signal it reads is freed below. A row
    // without the field leaves the text empty.
    cairn_SignalBuffer in(sig, false);
    if (in.seek(tag)) fromSignal(text, in);
  }
  cairn::cairn_free_buf(&sig);
  return text;
}

// The message number an answer names (field 2), or 0.
uint32_t message_of(cairn::cairn_Signal_t* rsp) {
  // The answer is only read here, so the caller still has to free it.
  cairn_SignalBuffer in(rsp, false);
  uint32_t n = 0;
  if (in.seek(2)) fromSignal(n, in);
  return n;
}

// One string argument of 16 bytes placed directly behind the event header, which is why each
// record below gives its size as the header plus 16.
const EventArg kText[] = {evt_arg(EVT_KIND_STRING, EVT_HEADER_BYTES, 16)};
// The three records share the upper half 0x7F of their ids, by which the last test picks them out
// of the seen events. Their levels 3, 4 and 7 lie on different sides of the drop thresholds used
// here.
const EventRecord kErrorEvent = {0x7F0001, EVT_HEADER_BYTES + 16, 0, 3, "error %s", 1, kText};
const EventRecord kWarningEvent = {0x7F0002, EVT_HEADER_BYTES + 16, 0, 4, "warning %s", 1, kText};
const EventRecord kDebugEvent = {0x7F0003, EVT_HEADER_BYTES + 16, 0, 7, "debug %s", 1, kText};

// The tests call declare() before run(), and inside the run identity(), then an Owner, then
// start_module(). The tables belong to the broker fixture and not to a run, so a second run in the
// same test finds the rows of the first.
class FilterTables : public AgentTest {
 protected:
  void declare() {
    // Profile indices stay within 0 to 63 because a profile's index is also its bit in the 64-bit
    // destination mask.
    cairn::test::FakeTable& profiles = broker.declare("filterProfile", 1, true);
    profiles.named = true;
    profiles.low = 0;
    profiles.high = 63;
    broker.declare("filterProfileRule", 2, true).byName = true;
    broker.declare("eventFilterConfig", 0, true);
  }

  // The module's identity, as its configuration text gives it.
  static void identity(const char* name) {
    // Written into the environment of the current process's block, so it has to be called from
    // inside the run and before the tables are registered. The name decides the role: with
    // "appMgr" the module makes the defaults, with another name it mirrors.
    ose::set_env(ose::get_bid(ose::current_process()), "OSE_LM_IDENTITY", name);
  }

  // A control process whose filter tables are registered and replayed.
  void start_module(Owner& control) {
    // Registration runs in the control process itself and comes before the broker starts. The
    // broker then replays its rows, and settle() lets that finish before anything is checked.
    // Exactly one end-of-replay signal must be left over, so a second one fails the test too.
    control.act([&] { init_event_filters(control.handle, 0); });
    broker.start();
    settle();
    EXPECT_EQ(control.unclaimed[0xA19], 1) << "the end of the eventFilterConfig replay";
  }

  // A request through the broker to the table `table`.
  cairn::cairn_Signal_t* ask(const char* table, ose::SIGSELECT op, std::function<void(cairn_SignalBuffer&)> fill,
                             ose::PROCESS to = 0, uint16_t flags = 0) {
    // A zero `to` means the broker; a test passes the control process's pid to reach the module
    // directly. The request number is raised before use, so the first request of a test carries 1
    // and no two calls share a number.
    return cairn::test::ask_rows(
        to ? to : broker.pid(),
        Request{op, broker.table(table)->id, 0, flags, cairn::CAIRN_SIG_VERSION, ++requests_, std::move(fill)});
  }

  // Consumes the answer, so it fits only where nothing but the result code matters. No answer
  // becomes 0xFFFFFFFF, which makes a comparison with 0 fail instead of reading through a null
  // pointer.
  uint32_t result(cairn::cairn_Signal_t* rsp) {
    uint32_t r = rsp ? ose::get32(rsp, cairn::kResult) : 0xFFFFFFFF;
    cairn::cairn_free_buf(&rsp);
    return r;
  }

  // The index -1 is a filler: NamedIndex orders by name only, so the lookup finds the profile
  // whatever index it has. The pointer is borrowed from the list and dies with the profile; an
  // unknown name gives null.
  FilterProfile* profile(const std::string& name) {
    auto it = master_profile_list->find(NamedIndex(-1, name));
    return it == master_profile_list->end() ? nullptr : it->second.get();
  }

  uint32_t requests_ = 0;
};

TEST_F(FilterTables, TheApplicationManagerCreatesTheDefaultsOnce) {
  declare();
  run(
      [&] {
        identity("appMgr");
        Owner control("vazi");
        start_module(control);
        // The first start finds an empty database, so no configuration row is replayed and the
        // flag must still be false. Only the explicit call below sets it.
        EXPECT_FALSE(default_filters_created);
        control.act([] { vazi_event_create_default_filters(); });
        EXPECT_TRUE(default_filters_created);

        EXPECT_EQ(broker.table("filterProfile")->rows.size(), 4u);
        const auto& rules = broker.table("filterProfileRule")->rows;
        ASSERT_EQ(rules.size(), 8u);
        // A multiset, because summaries repeat and the order of the rows does not matter. Four
        // profiles with two rules each give eight: one "all" rule per profile, and one level rule
        // that is "debug" for two of them and "warning" for the other two.
        std::multiset<std::string> summaries;
        for (const auto& [key, row] : rules) summaries.insert(text_in(row, kSummary));
        EXPECT_EQ(summaries, (std::multiset<std::string>{"all", "all", "all", "all", "level<=debug ", "level<=debug ",
                                                         "level<=warning ", "level<=warning "}));
        ASSERT_EQ(broker.table("eventFilterConfig")->rows.size(), 1u);

        ASSERT_EQ(master_profile_list->size(), 4u);
        for (const char* name : {"defaultSyslog", "defaultTrapd", "defaultLog", "defaultFile"}) {
          ASSERT_NE(profile(name), nullptr) << name;
          EXPECT_EQ(profile(name)->rules().size(), 2u) << name;
        }
        EXPECT_EQ(profile("defaultSyslog")->index, 0u);
        EXPECT_EQ(profile("defaultFile")->index, 3u);
        uint64_t mask = 0;
        // Level 3 is more severe than both thresholds, so no drop rule matches and the "all" rule
        // of each profile sends it: bits 0 to 3 give 0xF.
        EXPECT_TRUE(filter_event(0x7F0001, 0, 0, 3, &mask));
        EXPECT_EQ(mask, 0xFu) << "an error passes every default profile";
        EXPECT_TRUE(filter_event(0x7F0002, 0, 0, 4, &mask));
        // Bits 0 and 2 give 1 + 4 = 5. Level 4 reaches the "level<=warning" drop rules of the
        // other two profiles but not the "level<=debug" ones.
        EXPECT_EQ(mask, 0x5u) << "a warning passes syslog and log only";
        // Level 7 reaches both thresholds, so every profile drops it and the function returns
        // false.
        EXPECT_FALSE(filter_event(0x7F0003, 0, 0, 7, &mask)) << "debug events are dropped";
        broker.kill();
      },
      false);

  // The next life of the module: the rows come back by replay, the defaults
  // are not made again.
  int creates = broker.received[cairn::CAIRN_CREATE];
  run(
      [&] {
        identity("appMgr");
        Owner control("vazi");
        start_module(control);
        EXPECT_TRUE(default_filters_created) << "the replayed configuration row says so";
        control.act([] { vazi_event_create_default_filters(); });
        // The count was taken after the first run, so equality means that neither the start nor
        // the second call asked the broker to create a row.
        EXPECT_EQ(broker.received[cairn::CAIRN_CREATE], creates);
        // With no create sent, these four can only come from the replayed rows, and their rules
        // with them.
        ASSERT_EQ(master_profile_list->size(), 4u);
        EXPECT_EQ(profile("defaultTrapd")->rules().size(), 2u);
        broker.kill();
      },
      false);
}

TEST_F(FilterTables, ConfigurationKeysAddProfilesAndRules) {
  declare();
  std::filesystem::create_directories(root.path() + "/ftl0");
  // A profile key holds name and index. A rule key holds profile, position, action, the all flag,
  // level and event id, the last in hexadecimal. "keyed 50 1 0 3 20012" is thus a send rule at
  // position 50 for event 0x20012 at level 3. The temporary stream closes at the end of the
  // statement, so the file is complete before the module starts.
  std::ofstream(root.path() + "/ftl0/cfgUtil") << "FILTER_PROFILE_0 \"keyed 10\"\n"
                                                  "FILTER_PROFILE_1 \"\"\n"
                                                  "FILTER_PROFILE_2 \"second 11\"\n"
                                                  "FILTER_RULE_0 \"keyed 50 1 0 3 20012\"\n"
                                                  "FILTER_RULE_1 \"keyed 60 0 1 0 0\"\n"
                                                  "FILTER_RULE_2 \"keyed 70 5 0 0 0\"\n"
                                                  "FILTER_RULE_3 \"keyed 80 1 0 8 0\"\n";
  run(
      [&] {
        identity("appMgr");
        Owner control("vazi");
        start_module(control);
        control.act([] { vazi_event_create_default_filters(); });
        ASSERT_NE(profile("keyed"), nullptr);
        EXPECT_EQ(profile("keyed")->index, 10u);
        ASSERT_NE(profile("second"), nullptr);
        EXPECT_EQ(profile("second")->index, 11u);
        const auto& rules = profile("keyed")->rules();
        // Positions 50 and 60 remain. Position 70 has the action 5, and position 80 has neither
        // the all flag nor an event, while its level 8 means All and so sets no condition.
        ASSERT_EQ(rules.size(), 2u) << "an action 5 and a rule without conditions are left out";
        std::string summary;
        // The live rule writes the id with eight digits, while the stored row checked below keeps
        // the digits of the key. The two summaries differ although they describe the same rule.
        rules[0]->calculate_summary(summary);
        EXPECT_EQ(summary, "event=00020012 level>=error ");
        EXPECT_TRUE(rules[1]->all);
        EXPECT_EQ(rules[1]->action, FILTER_DROP);
        std::multiset<std::string> stored;
        for (const auto& [key, row] : broker.table("filterProfileRule")->rows) stored.insert(text_in(row, kSummary));
        EXPECT_EQ(stored.count("event=20012 level>=error "), 1u) << "the row's event id as the key wrote it";
        // "keyed" and "second" plus the four defaults: configured profiles do not replace the
        // default ones.
        EXPECT_EQ(master_profile_list->size(), 6u) << "and the defaults";
        broker.kill();
      },
      false);
}

TEST_F(FilterTables, RuleRequestsAreChecked) {
  declare();
  run([&] {
    identity("appMgr");
    Owner control("vazi");
    start_module(control);
    EXPECT_EQ(result(ask("filterProfile", cairn::CAIRN_CREATE, [](auto& b) { put_named(b, kName, kNoIndex, "p"); })),
              0u);
    ASSERT_NE(profile("p"), nullptr);

    // `fields` adds what is special to the case; profile, position and action are put in by the
    // loop. `message` is 0 where the answer carries no message number.
    struct Case {
      const char* what;
      std::function<void(cairn_SignalBuffer&)> fields;
      uint32_t result, message;
    };
    // Each case gets a position of its own, refused ones included, so no result can come from a
    // clash with an earlier rule.
    uint32_t position = 0;
    // The last id text has nine hexadecimal digits: 0x100000000 is one more than the largest
    // 32-bit value.
    const Case cases[] = {
        {"all with level All",
         [](auto& b) {
           put_bool(b, kAll, true);
           put_u32(b, kLevel, 8);
         },
         0, 0},
        {"all with level error",
         [](auto& b) {
           put_bool(b, kAll, true);
           put_u32(b, kLevel, 3);
         },
         36, 1},
        {"no condition but vSwitch All", [](auto& b) { put_named(b, kSwitch, kNoIndex, "All"); }, 36, 1},
        {"hexadecimal event ids",
         [](auto& b) {
           // Ids are read as hexadecimal with or without the 0x prefix, and one rule may list
           // several.
           put_texts(b, kEventId, {"2000a", "0x20012"});
         },
         0, 0},
        {"an event id that is no number", [](auto& b) { put_texts(b, kEventId, {"2000g"}); }, 35, 2},
        {"an event id beyond 32 bits", [](auto& b) { put_texts(b, kEventId, {"100000000"}); }, 35, 2},
        {"an action beyond the enumeration", [](auto& b) { put_bool(b, kAll, true); }, 35, 0},
    };
    for (const Case& c : cases) {
      uint32_t pos = ++position;
      // The wrong action 9 is chosen by the word "action" in the description. A new case with that
      // word in its text would be sent with action 9 as well.
      bool bad_action = std::string(c.what).find("action") != std::string::npos;
      cairn::cairn_Signal_t* rsp = ask("filterProfileRule", cairn::CAIRN_CREATE, [&](auto& b) {
        put_named(b, kName, kNoIndex, "p");
        put_u32(b, kPosition, pos);
        put_u32(b, kAction, bad_action ? 9u : uint32_t(FILTER_SEND));
        c.fields(b);
      });
      ASSERT_NE(rsp, nullptr) << c.what;
      EXPECT_EQ(ose::get32(rsp, cairn::kResult), c.result) << c.what;
      EXPECT_EQ(message_of(rsp), c.message) << c.what;
      cairn::cairn_free_buf(&rsp);
    }
    // The accepted cases are the first and the fourth, so the profile holds positions 1 and 4.
    EXPECT_EQ(profile("p")->rules().size(), 2u) << "only the accepted rules";

    // A vSwitch condition, and "All" taking it away again.
    EXPECT_EQ(result(ask("filterProfileRule", cairn::CAIRN_CREATE,
                         [](auto& b) {
                           put_named(b, kName, kNoIndex, "p");
                           put_u32(b, kPosition, 20);
                           put_u32(b, kAction, FILTER_SEND);
                           put_named(b, kSwitch, 5, "sub1");
                           put_u32(b, kLevel, 3);
                         })),
              0u);
    // This pointer is used again after the modification, so the test also relies on the request
    // changing the rule in place and not replacing it.
    FilterRule* rule = profile("p")->get_rule(20);
    ASSERT_NE(rule, nullptr);
    EXPECT_TRUE(rule->conditions & FILTER_COND_SUBSCRIBER);
    // Only the vSwitch field is sent besides the key. The level given at creation must survive, as
    // the summary below shows.
    cairn::cairn_Signal_t* rsp = ask("filterProfileRule", cairn::CAIRN_MODIFY, [](auto& b) {
      put_named(b, kName, kNoIndex, "p");
      put_u32(b, kPosition, 20);
      put_named(b, kSwitch, kNoIndex, "All");
    });
    ASSERT_NE(rsp, nullptr);
    EXPECT_EQ(ose::get32(rsp, cairn::kResult), 0u);
    EXPECT_FALSE(rule->conditions & FILTER_COND_SUBSCRIBER);
    {
      // The reader gets its own block so that it is gone before the answer is freed.
      cairn_SignalBuffer in(rsp, false);
      std::string summary;
      ASSERT_TRUE(in.seek(kSummary) && fromSignal(summary, in));
      EXPECT_EQ(summary, "level>=error ") << "the vSwitch piece is gone";
    }
    cairn::cairn_free_buf(&rsp);

    // A replayed row for a position the profile holds changes nothing.
    rsp = ask(
        "filterProfileRule", cairn::CAIRN_CREATE,
        [](auto& b) {
          put_named(b, kName, kNoIndex, "p");
          put_u32(b, kPosition, 20);
          put_u32(b, kAction, FILTER_DROP);
          put_bool(b, kAll, true);
        },
        control.pid, cairn::CAIRN_FLAG_NO_RESPONSE | cairn::CAIRN_FLAG_REPLAYED);
    // No answer is expected because the request forbids one. It goes straight to the control
    // process, flagged as a replayed row.
    EXPECT_EQ(rsp, nullptr);
    // Positions 1, 4 and 20, as before the replayed row.
    EXPECT_EQ(profile("p")->rules().size(), 3u);

    // A rule for a profile that does not exist yet: created first.
    EXPECT_EQ(result(ask("filterProfileRule", cairn::CAIRN_CREATE,
                         [](auto& b) {
                           put_named(b, kName, kNoIndex, "q");
                           put_u32(b, kPosition, 1);
                           put_u32(b, kAction, FILTER_SEND);
                           put_bool(b, kAll, true);
                         })),
              0u);
    ASSERT_NE(profile("q"), nullptr);
    // The rows of "p" and "q": the module did not just add "q" to its live list.
    EXPECT_EQ(broker.table("filterProfile")->rows.size(), 2u) << "its row in the database too";

    // Removing a profile takes its rules' rows out of the database.
    EXPECT_EQ(broker.table("filterProfileRule")->rows.size(), 4u);
    // Three rules of "p" and one of "q" make the four rows above. After the deletion only the rule
    // of "q" may be left.
    EXPECT_EQ(result(ask("filterProfile", cairn::CAIRN_DELETE, [](auto& b) { put_named(b, kName, 0, "p"); })), 0u);
    EXPECT_EQ(profile("p"), nullptr);
    EXPECT_EQ(broker.table("filterProfileRule")->rows.size(), 1u);
  });
}

TEST_F(FilterTables, AnotherModuleMirrorsTheRowsAndItsEarlyEventsLeave) {
  declare();
  run(
      [&] {
        identity("kiosk");
        Owner control("vazi");
        // The events are raised and settled before the filter tables are registered, so all three
        // must be held back. The debug event sits in the middle to show that dropping it does not
        // disturb the order of the others.
        ose::test::spawn("raiser", 16, [] {
          genevent(&kErrorEvent, "one");
          genevent(&kDebugEvent, "two");
          genevent(&kWarningEvent, "three");
        });
        settle();
        start_module(control);
        // The end of the replay alone does not release the events; the flag that the defaults
        // exist is still false.
        control.act([] { vazi_filter_tables_replayed(); });
        EXPECT_TRUE(seenEvents.empty()) << "no defaults yet: every event waits";

        // Rows the owner made, told to the observer by the broker.
        EXPECT_EQ(result(ask("filterProfile", cairn::CAIRN_CREATE,
                             [](auto& b) { put_named(b, kName, kNoIndex, "defaultLog"); })),
                  0u);
        EXPECT_EQ(result(ask("filterProfileRule", cairn::CAIRN_CREATE,
                             [](auto& b) {
                               put_named(b, kName, 0, "defaultLog");
                               // The drop rule needs the lower position. At 100 the "all" rule
                               // would otherwise match the debug event first and send it.
                               put_u32(b, kPosition, 90);
                               put_u32(b, kAction, FILTER_DROP);
                               put_u32(b, kLevel, 7);
                             })),
                  0u);
        EXPECT_EQ(result(ask("filterProfileRule", cairn::CAIRN_CREATE,
                             [](auto& b) {
                               put_named(b, kName, 0, "defaultLog");
                               put_u32(b, kPosition, 100);
                               put_u32(b, kAction, FILTER_SEND);
                               put_bool(b, kAll, true);
                             })),
                  0u);
        settle();
        ASSERT_NE(profile("defaultLog"), nullptr);
        EXPECT_EQ(profile("defaultLog")->rules().size(), 2u);

        // An observer cannot create a profile for a rule.
        uint32_t rules = broker.table("filterProfileRule")->id;
        // Sent directly to the module with the observer flag. The owner in the previous test
        // creates the missing profile "q", but an observer must refuse with CAIRN_NO_ENTRY, as the
        // profile is not its to make.
        cairn::cairn_Signal_t* rsp = cairn::test::ask_rows(
            control.pid,
            {cairn::CAIRN_CREATE, rules, 0, cairn::CAIRN_FLAG_OBSERVER, cairn::CAIRN_SIG_VERSION, 1, [](auto& b) {
               put_named(b, kName, kNoIndex, "unknown");
               put_u32(b, kPosition, 1);
               put_u32(b, kAction, FILTER_SEND);
               put_bool(b, kAll, true);
             }});
        EXPECT_EQ(result(rsp), cairn::CAIRN_NO_ENTRY);

        // This flag is the release: once the changed row reaches the module, the held events pass
        // through the rules mirrored above. settle() gives the row and the events time to arrive.
        EXPECT_EQ(result(ask("eventFilterConfig", cairn::CAIRN_MODIFY, [](auto& b) { put_bool(b, 256, true); })), 0u);
        settle();
        EXPECT_TRUE(default_filters_created);
        EXPECT_EQ(vazi_early_event_count(), 0u);
        std::vector<std::string> texts;
        // 0x7F0001 >> 16 is 0x7F, so events with another upper half that the run may have raised
        // are left out of the comparison.
        for (const auto& e : seenEvents)
          if (e.id >> 16 == 0x7F) texts.push_back(e.text);
        EXPECT_EQ(texts, (std::vector<std::string>{"one", "three"})) << "in raise order, the debug event dropped";
        broker.kill();
      },
      false);
}

}  // namespace
}  // namespace loadmod::test
