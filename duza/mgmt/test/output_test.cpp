// The subscriber manager's output: the pieces buffered text prints in, the
// debug lines posted as events, the event module, the line prefix of the
// manager, and the fatal action.
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "duza/mgmt/osm_events_seen.h"
#include "duza/mgmt/osm_global_data.h"
#include "duza/mgmt/osm_output.h"
#include "duza/system/util/util_line.h"
#include "duza/system/util/util_out.h"
#include "loadmod/filter.h"
#include "runtime_fixture.h"

namespace duza {
namespace {

using namespace loadmod::test;

// A text of `length` characters with line breaks at the given (1-based)
// positions.
std::string text_with_breaks(size_t length, std::initializer_list<size_t> breaks) {
  std::string text(length, 'x');
  for (size_t at : breaks) text[at - 1] = '\n';
  return text;
}

TEST(OsmOutput, BufferedTextPrintsInPiecesOfAtMost511EndingAtLineBreaks) {
  struct Case {
    const char* name;
    std::string text;
    std::vector<size_t> pieces;
    size_t kept;
  };
  const Case cases[] = {
      {"600 with breaks at 100 and 600", text_with_breaks(600, {100, 600}), {100, 500}, 0},
      {"600 with its last break missing", text_with_breaks(600, {100}), {100}, 500},
      {"1100 without a break", std::string(1100, 'x'), {511, 511}, 78},
      {"a short complete text", text_with_breaks(30, {10, 30}), {30}, 0},
      {"a short unfinished text keeps its complete lines too", text_with_breaks(30, {10}), {}, 30},
      {"511 ending in a break", text_with_breaks(511, {511}), {511}, 0},
      {"512 ending in a break", text_with_breaks(512, {512}), {511, 1}, 0},
      {"nothing", "", {}, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<size_t> pieces;
    std::string printed;
    const size_t kept = util_outPieces(c.text, [&](std::string_view piece) {
      pieces.push_back(piece.size());
      printed += piece;
    });
    EXPECT_EQ(pieces, c.pieces);
    EXPECT_EQ(kept, c.kept);
    EXPECT_EQ(printed + c.text.substr(c.text.size() - kept), c.text);
  }
}

// A kernel whose card has a debug ring; `body` gets the ring's text.
void with_ring(const std::function<void(const std::function<std::string()>& ring)>& body) {
  in_fresh_kernel_to_the_end([&](const std::string& root) {
    const test::CardRing ring(root);
    body([&ring] { return ring.text(); });
  });
}

TEST(OsmOutput, HandleOutPrintsTheCompleteLinesAndKeepsTheRestBuffered) {
  with_ring([](const std::function<std::string()>& ring) {
    auto stream = std::make_unique<duzaOstringstream>();
    *stream << std::string(1100, 'x').c_str();
    handleOut(*stream);
    EXPECT_EQ(ring(), std::string(1022, 'x'));
    EXPECT_EQ(stream->view(), std::string(78, 'x'));
    *stream << "y\n";
    handleOut(*stream);
    EXPECT_EQ(ring(), std::string(1100, 'x') + "y\n");
    EXPECT_EQ(stream->getStringSize(), 0u);
    handleOut(*stream);
    EXPECT_EQ(ring(), std::string(1100, 'x') + "y\n") << "an empty stream prints nothing";
  });
}

TEST(OsmOutput, SyslogOutPostsTheLevelsRecordOrTheTooLongText) {
  in_module([] {
    be_the_event_manager();
    struct Case {
      uint32_t level;
      size_t length;
      const loadmod::EventRecord* record;
      bool replaced;
    };
    const Case cases[] = {
        {1, 10, &duza_osm_usyslogdebug_level_1, false}, {2, 10, &duza_osm_usyslogdebug_level_2, false},
        {3, 10, &duza_osm_usyslogdebug_level_3, false}, {4, 10, &duza_osm_usyslogdebug_level_4, false},
        {5, 10, &duza_osm_usyslogdebug_level_5, false}, {0, 10, &duza_osm_usyslogdebug_level_5, false},
        {9, 10, &duza_osm_usyslogdebug_level_5, false}, {3, 447, &duza_osm_usyslogdebug_level_3, false},
        {3, 448, &duza_osm_usyslogdebug_level_1, true}, {2, 65535, &duza_osm_usyslogdebug_level_1, true},
    };
    auto stream = std::make_unique<duzaOstringstream>();
    for (const Case& c : cases) {
      SCOPED_TRACE(testing::Message() << c.level << " " << c.length);
      const std::string text(c.length, 'a');
      *stream << text.c_str();
      handleSyslogOut(c.level, *stream);
      test::SeenOsmEvent seen = test::next_event();
      EXPECT_EQ(seen.id, c.record->id);
      EXPECT_EQ(seen.text, c.replaced ? "String too long to print!" : text);
      EXPECT_EQ(stream->getStringSize(), 0u) << "emptied";
    }
    handleSyslogOut(1, *stream);
    EXPECT_EQ(test::next_event(10).id, 0u) << "an empty stream raises nothing";
  });
}

// A debug line no one would take is neither built nor raised; one that
// someone takes is the terse line as before. What the stream held before
// goes with the line either way.
TEST(OsmOutput, ASyslogLineNoOneTakesIsNotBuiltNorRaised) {
  in_module([] {
    be_the_event_manager();
    const std::string prefix = "output_test.cpp:0012:" + std::string(4, ' ');
    oOut.clear();
    osm_syslogLine(2, "a/output_test.cpp", 12) << "x=" << 5u;
    EXPECT_EQ(std::string(oOut.view()), prefix + "x=5");
    handleSyslogOut(2, oOut);
    test::SeenOsmEvent seen = test::next_event();
    EXPECT_EQ(seen.id, duza_osm_usyslogdebug_level_2.id);
    EXPECT_EQ(seen.text, prefix + "x=5");

    // Debug records (level 7) dropped, others sent.
    loadmod::master_profile_list = std::make_unique<loadmod::FilterProfileMap>();
    auto& p = (*loadmod::master_profile_list)[loadmod::NamedIndex(5, "p")];
    p = std::make_unique<loadmod::FilterProfile>(5, "p");
    auto send_up_to_6 = std::make_unique<loadmod::FilterRule>(100, loadmod::FILTER_SEND);
    send_up_to_6->conditions = loadmod::FILTER_COND_LEVEL;
    send_up_to_6->level = 6;
    p->add_rule(std::move(send_up_to_6));
    for (uint32_t level : {1u, 2u, 5u}) {
      SCOPED_TRACE(level);
      oOut << "held";
      osm_syslogLine(level, "a/output_test.cpp", 12) << "x=" << 5u;
      EXPECT_EQ(std::string(oOut.view()), "held");
      handleSyslogOut(level, oOut);
      EXPECT_EQ(oOut.getStringSize(), 0u);
      EXPECT_FALSE(oOut.dropping());
      EXPECT_EQ(test::next_event(10).id, 0u);
    }
    utilLineTerse("a/output_test.cpp", 12, "", false) << "after";
    EXPECT_EQ(std::string(oOut.view()), prefix + "after") << "the next line is written";
    oOut.clear();
  });
}

TEST(OsmOutput, TheEventModuleListsEveryRecordOnce) {
  std::map<uint32_t, const loadmod::EventRecord*> found;
  for (const loadmod::EventTable* t = loadmod::EventTable::EventRecordList; t != nullptr; t = t->next) {
    for (const loadmod::EventRecord* const* r = t->records; *r != nullptr; ++r) {
      if ((*r)->id >> 16 == kDuzaEvtModule) {
        EXPECT_TRUE(found.emplace((*r)->id & 0xFFFF, *r).second);
      }
    }
  }
  ASSERT_EQ(found.size(), 115u);
  EXPECT_EQ(found.rbegin()->first, 0x72u);
  struct Expected {
    const loadmod::EventRecord* record;
    uint32_t id;
    uint32_t level;
    const char* format;
    std::vector<uint32_t> sizes;  // of the arguments, in order (4: a number)
  };
  const Expected expected[] = {
      {&duza_osm_started_by_lsm, 0x00, 6, "Process started by local system monitor - reason=%d (%s(%d))", {4, 128, 4}},
      {&duza_osm_failed_get_vswitch_id, 0x04, 2, "Could not get vSwitch ID", {}},
      {&duza_osm_unexpected_ezns_return,
       0x06,
       4,
       "%s name service returned unexpected status return code, return=0x%x  (%s(%d))",
       {128, 4, 128, 4}},
      {&duza_osm_failed_tlv_changed_read, 0x1d, 4, "Failed to read changed TLV (%s(%d), TlvId=%d)", {128, 4, 4}},
      {&duza_spe_policy_write_error, 0x46, 3, "Error writing policy memory at address 0x%08x : %s", {4, 128}},
      {&duza_osm_missing_delete_proxy_ip_pool_ranges_tlv,
       0x5f,
       4,
       "Missing add proxy IP pool ranges TLV  (%s(%d))",
       {128, 4}},
      {&duza_osm_usyslogdebug_level_1, 0x62, 7, "%s", {448}},
      {&duza_osm_usyslogdebug_level_5, 0x66, 7, "%s", {448}},
      {&duza_fp_usyslogdebug_level_1, 0x67, 7, "%s", {448}},
      {&duza_fp_pp_state, 0x72, 7, "response policy id=%d state=%s", {4, 128}},
  };
  for (const Expected& e : expected) {
    SCOPED_TRACE(e.format);
    EXPECT_EQ(found.at(e.id), e.record);
    EXPECT_EQ(e.record->id, kDuzaEvtModule << 16 | e.id);
    EXPECT_EQ(e.record->level, e.level);
    EXPECT_STREQ(e.record->format, e.format);
    ASSERT_EQ(e.record->nargs, e.sizes.size());
    uint32_t offset = loadmod::EVT_HEADER_BYTES;
    for (size_t i = 0; i < e.sizes.size(); ++i) {
      EXPECT_EQ(e.record->args[i].word & loadmod::EVT_ARG_OFFSET_MASK, offset);
      EXPECT_EQ(e.record->args[i].size, e.sizes[i]);
      offset += e.sizes[i];
    }
    EXPECT_GE(e.record->size, offset);
  }
}

TEST(OsmOutput, ARaisedEventCarriesItsArgumentsAndTheRaisersFileAndLine) {
  in_module([] {
    be_the_event_manager();
    const int line = __LINE__ + 1;
    OSM_RAISE(duza_osm_unexpected_ezns_return, "While initializing", 0x2a);
    test::SeenOsmEvent seen = test::next_event();
    EXPECT_EQ(seen.text,
              "While initializing name service returned unexpected status return code, return=0x2a  "
              "(output_test.cpp(" +
                  std::to_string(line) + "))");
  });
}

TEST(OsmOutput, TheManagersLinePrefixCarriesItsTagAndSubscriber) {
  ose::test::in_kernel([] {
    oOut.clear();
    utilLine("duza/mgmt/osm.cpp", 42, "", 5);
    EXPECT_EQ(std::string(oOut.view()), "[0] OMs05:osm.cpp:0042:" + std::string(11, ' ') + " ");
    oOut.clear();
    utilLineTerse("duza/mgmt/osm.cpp", 42, "", false);
    EXPECT_EQ(std::string(oOut.view()), "osm.cpp:0042:" + std::string(11, ' ') + " ");
    oOut.clear();
  });
}

// Runs `body` in a process of the test's block and tells how it ended.
ose::ProcStatus run_victim(const std::function<void()>& body) {
  const ose::PROCESS victim = ose::test::spawn("victim", 10, body);
  if (ose::get_ptype(victim) == ose::OS_ZOOMBIE) return ose::ProcStatus::ready;  // killed
  const auto pcb = ose::get_pcb(victim);
  const ose::ProcStatus status = pcb ? pcb->status : ose::ProcStatus::ready;
  ose::kill_proc(victim);
  return status;
}

TEST(OsmOutput, TheFatalActionKillsOrStopsAsTheGlobalDataSays) {
  with_ring([](const std::function<std::string()>& ring) {
    const ose::PROCESS block = ose::get_bid(ose::current_process());
    auto data = std::make_unique<osm_GlobalData>();
    struct Case {
      const char* name;
      bool published;
      uint8_t errorReboot;
      bool killed;
    };
    const Case cases[] = {
        {"errorReboot 1 kills", true, 1, true},
        {"errorReboot 0 stops", true, 0, false},
        {"no global data kills", false, 0, true},
    };
    for (const Case& c : cases) {
      SCOPED_TRACE(c.name);
      data->errorReboot = c.errorReboot;
      ose::set_envp(block, kOsmGlobalDataVar, c.published ? reinterpret_cast<ose::OSADDRESS>(data.get()) : 0);
      bool returned = false;
      const ose::ProcStatus status = run_victim([&] {
        osmErrHandler::errOsmFatal();
        returned = true;
      });
      EXPECT_FALSE(returned);
      EXPECT_EQ(status, c.killed ? ose::ProcStatus::ready : ose::ProcStatus::stopped);
    }
    EXPECT_EQ(ring(), "Couldn't find OSM Global Data in environment\n");
  });
}

TEST(OsmOutput, WarningsAreCountedAndErrorsEndTheProcessAfterTheirLine) {
  with_ring([](const std::function<std::string()>& ring) {
    const uint32_t warnings = util_warn_count;
    oOut << "%Warning: one\n";
    handleSliceWarn(oOut);
    oOut << "%Warning: two\n";
    handleSubscWarn(5, oOut);
    EXPECT_EQ(util_warn_count, warnings + 2);
    EXPECT_EQ(ring(), "%Warning: one\n%Warning: two\n");

    auto data = std::make_unique<osm_GlobalData>();
    ose::set_envp(ose::get_bid(ose::current_process()), kOsmGlobalDataVar,
                  reinterpret_cast<ose::OSADDRESS>(data.get()));
    for (bool subscriber : {false, true}) {
      EXPECT_EQ(run_victim([subscriber] {
                  oOut << "%Error: bad\n";
                  if (subscriber) {
                    handleSubscError(5, oOut);
                  } else {
                    handleSliceError(oOut);
                  }
                }),
                ose::ProcStatus::ready);
    }
    EXPECT_EQ(ring(), "%Warning: one\n%Warning: two\n%Error: bad\n%Error: bad\n");
    EXPECT_EQ(util_warn_count, warnings + 2);
  });
}

}  // namespace
}  // namespace duza
