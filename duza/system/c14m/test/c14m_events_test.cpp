// The control point's event module, its output handlers and its
// escalation of errors.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "duza/system/c14m/testing/c14m_world.h"
#include "duza/system/c14m/c14m_evt.h"
#include "duza/system/c14m/c14mgr_errHnd.h"
#include "duza/system/util/util_line.h"
#include "loadmod/event.h"

namespace duza::c14m {
namespace {

using test::C14mWorld;

// Looks an id up the way a walk of the runtime's registered tables would: the tables are a linked
// list, and each table's records an array ended by a null pointer. The first match wins, and an id
// in no table gives null.
const loadmod::EventRecord* known(uint32_t id) {
  for (const loadmod::EventTable* t = loadmod::EventTable::EventRecordList; t != nullptr; t = t->next)
    for (const loadmod::EventRecord* const* r = t->records; *r != nullptr; ++r)
      if ((*r)->id == id) return *r;
  return nullptr;
}

// The module's list: 52 records in the order of their ids, each known to the
// runtime's filter, the declared-only ones too; each signal the header and
// its arguments rounded up to 8 bytes.
TEST(C14mEvents, TheModuleListsItsRecordsInIdOrder) {
  std::set<std::string> formats;
  for (uint32_t i = 0; i < kC14mEvtRecords; ++i) {
    const loadmod::EventRecord* r = c14m_events[i];
    ASSERT_NE(r, nullptr) << i;
    EXPECT_EQ(r->id, 0x280000u + i);
    // Compares addresses, not ids: if another record with the same id came earlier in the walk,
    // known() would return that one and this would fail.
    EXPECT_EQ(known(r->id), r) << std::hex << r->id;
    EXPECT_GE(r->level, 2u);
    EXPECT_LE(r->level, 7u);
    EXPECT_EQ(r->size % 8, 0u) << i;
    // Adds up the unrounded size. With a sum of 212, (212 + 7) & ~7 is 216; a sum already a
    // multiple of 8 stays as it is.
    uint32_t end = loadmod::EVT_HEADER_BYTES;
    for (uint32_t a = 0; a < r->nargs; ++a) end += r->args[a].size;
    EXPECT_EQ(r->size, (end + 7) & ~7u) << i;
  }
  // The array holds one entry more than kC14mEvtRecords, the null that ends a walk such as the one
  // in known().
  EXPECT_EQ(c14m_events[kC14mEvtRecords], nullptr);
  for (const loadmod::EventRecord* declaredOnly :
       {&c14m_errhndlr_tcbmgr_list, &c14m_boot_failed_msg, &c14m_bh_vswitch_gmin_exceeded_mod})
    EXPECT_EQ(known(declaredOnly->id), declaredOnly);
  // Literal sizes, levels and argument counts. The loop above only holds each size against the
  // record's own arguments, so an argument whose capacity changed would pass there and fail here.
  struct Case {
    const loadmod::EventRecord& record;
    uint32_t size;
    uint32_t level;
    uint32_t args;
  };
  const Case cases[] = {
      {c14m_boot_done, 80, 6, 0},
      {c14m_capDump_died, 80, 2, 0},
      {c14m_internal_c14api_error, 1104, 2, 1},
      {c14m_usyslogdebug_level_1, 528, 7, 1},
      {c14m_usyslogdebug_level_5, 528, 7, 1},
      {c14m_phase_change_event, 216, 7, 2},    // a text and a number: 212, rounded
      {c14m_internal_app_error, 344, 2, 3},    // two texts and a number
      {c14m_errhndlr_tcbmgr_list, 352, 2, 5},  // two texts and three numbers
      {c14m_unexpected_signal, 216, 4, 3},
      {c14m_vipa_vi_request_succeded, 88, 6, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.record.format);
    EXPECT_EQ(c.record.size, c.size);
    EXPECT_EQ(c.record.level, c.level);
    EXPECT_EQ(c.record.nargs, c.args);
  }
  EXPECT_STREQ(c14m_error_reboot_disabled.format,
               "Promotion of vSwitch fatal event to function card reset disabled.  Function card %d must be reset "
               "manually to continue.");
  // Ids are the base plus the index, so these two pin positions: 0x1a is index 26 and 0x33 is
  // index 51, the last of the 52. A record inserted or removed before them shifts both.
  EXPECT_EQ(c14m_error_reboot_disabled.id, 0x28001au);
  EXPECT_EQ(c14m_vipa_vi_request_failed.id, 0x280033u);
}

// The events leave as signals of their record's size.
TEST(C14mEvents, RaisedEventsAreSignalsOfTheirRecordsSize) {
  C14mWorld::run({}, [](C14mWorld&) {
    // Longer than the record's text argument can hold, so that the cut shows.
    const std::string text(1500, 't');
    loadmod::genevent(&c14m_internal_c14api_error, text.c_str());
    loadmod::genevent(&c14m_usyslogdebug_level_3, "line");
    loadmod::genevent(&c14m_boot_done);
    // The sizes stand in the order the events were raised above, as each pass takes the next event
    // signal from the queue.
    for (const uint32_t size : {1104u, 528u, 80u}) {
      ose::SIGNAL* sig = ose::receive_w_tmo(1000, ose::test::Sel{loadmod::EVT_SIGNAL});
      ASSERT_NE(sig, nullptr);
      EXPECT_EQ(ose::sigsize(&sig), size);
      if (size == 1104) {
        // An event without arguments takes 80 bytes, which leaves 1104 - 80 = 1024 for this text:
        // 1023 characters and the terminating zero.
        EXPECT_EQ(duza::test::render_event(sig).text,
                  "Internal Quorlan api application error detected: " + std::string(1023, 't'))
            << "the text is cut to its capacity";
      }
      // The receiver owns a received signal, so each pass gives its buffer back.
      ose::free_buf(&sig);
    }
  });
}

// Debug lines as events: each level its record, a text of 448 characters or
// more in its stead "String too long to print!" at level 1.
TEST(C14mEvents, SyslogLinesBecomeEventsOfTheirLevel) {
  struct Case {
    uint32_t level;
    size_t characters;
    const loadmod::EventRecord& record;
    bool whole;
  };
  // Levels outside 1 to 5, here 0 and 9, use the level 5 record. The limit lies between 447 and
  // 448 characters, as 528 - 80 = 448 bytes must also hold the terminating zero. A text too long
  // leaves its own level: 3 and 2 both end up at level 1.
  const Case cases[] = {
      {1, 20, c14m_usyslogdebug_level_1, true},    {2, 20, c14m_usyslogdebug_level_2, true},
      {3, 20, c14m_usyslogdebug_level_3, true},    {4, 20, c14m_usyslogdebug_level_4, true},
      {5, 20, c14m_usyslogdebug_level_5, true},    {0, 20, c14m_usyslogdebug_level_5, true},
      {9, 447, c14m_usyslogdebug_level_5, true},   {3, 448, c14m_usyslogdebug_level_1, false},
      {2, 5000, c14m_usyslogdebug_level_1, false},
  };
  C14mWorld::run({}, [&](C14mWorld& world) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::to_string(c.level) + "/" + std::to_string(c.characters));
      // oOut is shared by all who print, so text left in it would come before this case's line and
      // change its length.
      oOut.clear();
      oOut << std::string(c.characters, 'x').c_str();
      handleSyslogOut(c.level, oOut);
      EXPECT_EQ(oOut.getStringSize(), 0u) << "the stream is emptied";
      // Gathers the events up to the expected record; a single one means that nothing else was
      // raised before it.
      const std::vector<duza::test::SeenOsmEvent> seen = world.until(c.record);
      ASSERT_EQ(seen.size(), 1u);
      EXPECT_EQ(seen[0].id, c.record.id);
      EXPECT_EQ(seen[0].text, c.whole ? std::string(c.characters, 'x') : "String too long to print!");
    }
    // The stream is empty here because the last pass of the loop left it so.
    handleSyslogOut(1, oOut);
    EXPECT_EQ(world.quiet_texts(), std::vector<std::string>{}) << "an empty stream raises nothing";
  });
}

// The warning handlers print like handleOut and count; the error handlers
// print the whole text, raise it and escalate.
TEST(C14mEvents, WarningsAreCountedAndErrorsEscalate) {
  C14mWorld::run({}, [](C14mWorld& world) {
    c14mgr_installReportHandlers();
    // The counter is global and may already have counted, so only its growth is checked.
    const int32_t before = util_warn_count;
    handleSliceWarn(utilLine(__FILE__, __LINE__, "", 0) << "%Warning: one" << oEndl);
    // No oEndl here: the warning is counted at once, though its text stays in the stream.
    handleSubscWarn(7, oOut << "%Warning: two, unfinished");
    EXPECT_EQ(util_warn_count, before + 2);
    EXPECT_EQ(std::string(oOut.view()), "%Warning: two, unfinished") << "an unfinished line waits";
    // Drops the waiting text, which would otherwise stand before the next line printed.
    oOut.clear();
    EXPECT_NE(world.ring().find(" CMs00:c14m_events_test.cpp:"), std::string::npos) << "the control point's tag";

    // The error handler stops the process that calls it, so it runs in one of its own and leaves
    // the test free to look at the results.
    const ose::PROCESS victim = ose::test::spawn(
        "victim", 20, [] { handleSliceError(oOut << "%Error: " << std::string(600, 'e').c_str() << " unfinished"); },
        world.card());
    const std::vector<duza::test::SeenOsmEvent> seen = world.until(c14m_detected_error_fatal);
    // Two events: first the one with the text, then the fatal one that until() waits for.
    ASSERT_EQ(seen.size(), 2u);
    // The whole text is 8 + 600 + 11 = 619 characters, too long for a debug line's record but
    // within the 1023 of this one.
    EXPECT_EQ(seen[0].text,
              "Internal Quorlan api application error detected: %Error: " + std::string(600, 'e') + " unfinished")
        << "the whole text, uncut, unfinished line too";
    EXPECT_EQ(world.lsmReport().from, victim);
    EXPECT_TRUE(C14mWorld::stops(victim));
    EXPECT_NE(world.ring().find(std::string(600, 'e') + " unfinished"), std::string::npos);
    // Unlike a warning, an error does not leave its unfinished line waiting.
    EXPECT_EQ(oOut.getStringSize(), 0u);
    EXPECT_EQ(world.sys().triggers(), 1u);
    // A stopped process does not end by itself, so the test removes it.
    ose::kill_proc(victim);
  });
}

// The escalations: with "lsm", a reset asked and the process stopped;
// without it, the failed hunt said and the process stopped all the same; a
// vSwitch's fatal error follows "errorReboot".
TEST(C14mEvents, FatalErrorsEscalateToTheLocalSystemMonitor) {
  struct Case {
    const char* name;
    std::string keys;
    bool withLsm;
    bool subscriber;  // errSubscriberFatal, else errSliceFatal
    std::vector<std::string> events;
    bool resetAsked;
    bool stops;
    uint32_t triggers;
  };
  const std::string sent =
      "Detected an error, function card reset required, extra msg=Sent C14M detected a fatal error, sent failure "
      "signal sent to local system monitor";
  // A promoted vSwitch error raises this event first and then the same one as a slice's fatal
  // error, hence two events and two triggers in the cases below.
  const std::string promoted = "Detected an error, vSwitch removed, extra msg=promoting to function card fatal";
  // Without the key a vSwitch error is promoted just as with "1". With "0" the card must be reset
  // by hand: no reset is asked and the caller goes on.
  const Case cases[] = {
      {"slice fatal", "", true, false, {sent}, true, true, 1},
      {"slice fatal without lsm",
       "",
       false,
       false,
       {"Hunt for lsm failed, Unable to send C14M detected failure signal to local system monitor, halting"},
       false,
       true,
       1},
      {"vSwitch fatal, errorReboot absent", "", true, true, {promoted, sent}, true, true, 2},
      {"vSwitch fatal, errorReboot 1", "errorReboot \"1\"\n", true, true, {promoted, sent}, true, true, 2},
      {"vSwitch fatal, errorReboot 0",
       "errorReboot \"0\"\n",
       true,
       true,
       {"Promotion of vSwitch fatal event to function card reset disabled.  Function card 1 must be reset manually "
        "to continue."},
       false,
       false,
       1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    C14mWorld::Options options;
    // Keys and the presence of "lsm" are set before run(), so each case gets a world of its own.
    options.keys = c.keys;
    options.withLsm = c.withLsm;
    C14mWorld::run(options, [&](C14mWorld& world) {
      // Set by the victim through a reference, so it must outlive the victim's use of it; it stays
      // false if the handler never comes back.
      bool returned = false;
      const ose::PROCESS victim = ose::test::spawn(
          "victim", 20,
          [&] {
            if (c.subscriber) {
              C14MgrErrHandler::errSubscriberFatal(9);
            } else {
              C14MgrErrHandler::errSliceFatal();
            }
            returned = true;
          },
          world.card());
      // Compares the whole list, so an extra, missing or misplaced event fails the case.
      EXPECT_EQ(world.quiet_texts(100), c.events);
      const test::LsmReport report = world.lsmReport(50);
      // A sender of 0 means that no report came.
      EXPECT_EQ(report.from, c.resetAsked ? victim : 0u);
      if (c.resetAsked) {
        EXPECT_EQ(std::make_pair(report.word, report.status), std::make_pair(0u, 1u));
      }
      EXPECT_EQ(world.sys().triggers(), c.triggers);
      EXPECT_EQ(returned, !c.stops);
      // A victim whose handler returned has run to its end, so there is nothing to find stopped or
      // to kill.
      if (c.stops) {
        EXPECT_TRUE(C14mWorld::stops(victim));
        ose::kill_proc(victim);
      }
    });
  }
}

}  // namespace
}  // namespace duza::c14m
