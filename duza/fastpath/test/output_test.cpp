// The fast path's diagnostics: the console pieces, the debug-line events,
// the reports' shape and the subscriber-fatal action.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "duza/fastpath/fp_global_data.h"
#include "duza/fastpath/fp_output.h"
#include "duza/fastpath/fp_vi.h"
#include "fp_run_failing.h"
#include "duza/mgmt/duza_events.h"
#include "duza/mgmt/osm_events_seen.h"
#include "duza/system/testing/c14_double.h"
#include "duza/system/util/util_line.h"
#include "duza/system/util/util_out.h"
#include "hw/api/c14_report.h"
#include "ose/ose.h"
#include "runtime_fixture.h"

namespace duza::fp {
namespace {

using namespace loadmod::test;
using test::Outcome;
using test::run_failing;

// `lines` lines of `width` characters, each ending in a line feed.
std::string lines_of(size_t lines, size_t width) {
  // The width includes the line feed: 100 gives 99 letters and the feed. It must be at least 1, as
  // `width - 1` is unsigned. The letter changes from line to line, so lost or swapped lines show
  // in a comparison.
  std::string text;
  for (size_t i = 0; i < lines; ++i) text += std::string(width - 1, 'a' + char(i % 26)) + "\n";
  return text;
}

// A piece ends after the last line feed within 511 bytes. Of 100-byte lines five fit, so 1500
// bytes go out as three times 500. With no line feed in reach a full 511 bytes are cut, twice for
// 1500, and the remaining 478 wait because they are neither a full piece nor a finished line.
TEST(FpOutput, TheConsoleGetsPiecesOfAtMost511EndingAfterALineFeed) {
  struct Case {
    const char* name;
    std::string text;
    std::vector<size_t> pieces;
    size_t kept;
  };
  const Case cases[] = {
      {"abc waits for its line feed", "abc", {}, 3},
      {"abcdef and the line feed print at once", "abcdef\n", {7}, 0},
      {"1500 bytes of 100-byte lines", lines_of(15, 100), {500, 500, 500}, 0},
      {"1500 bytes without a line feed", std::string(1500, 'x'), {511, 511}, 478},
      {"a line feed as the 511th character", std::string(510, 'x') + "\n" + "y\n", {511, 2}, 0},
      {"nothing", "", {}, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<size_t> pieces;
    std::string printed;
    // The return value counts the bytes at the end of the text that were not printed. The caller
    // has to keep them for the next call.
    const size_t kept = util_outPieces(c.text, [&](std::string_view piece) {
      pieces.push_back(piece.size());
      printed += piece;
    });
    EXPECT_EQ(pieces, c.pieces);
    EXPECT_EQ(kept, c.kept);
    // The printed pieces and the kept tail together must give the input again, which the sizes
    // alone would not prove.
    EXPECT_EQ(printed + c.text.substr(c.text.size() - kept), c.text) << "nothing lost or doubled";
  }
}

// A kernel whose card has a debug ring; `body` gets the ring's text.
void with_ring(const std::function<void(const std::function<std::string()>& ring)>& body) {
  // The body gets a function and not a string, so each call reads the ring as it is then. The ring
  // belongs to this inner scope, so the function must not be kept after the body returns.
  in_fresh_kernel_to_the_end([&](const std::string& root) {
    const test::CardRing ring(root);
    body([&ring] { return ring.text(); });
  });
}

TEST(FpOutput, HandleOutKeepsAnUnfinishedLineAndWarningsAreCounted) {
  with_ring([](const std::function<std::string()>& ring) {
    auto stream = std::make_unique<duzaOstringstream>();
    *stream << "abc";
    // Nothing is printed and the stream keeps its text, so the def that follows joins the same
    // line and both come out in one go.
    handleOut(*stream);
    EXPECT_EQ(ring(), "");
    EXPECT_EQ(stream->view(), "abc");
    *stream << "def\n";
    handleOut(*stream);
    EXPECT_EQ(ring(), "abcdef\n");
    EXPECT_EQ(stream->getStringSize(), 0u);

    *stream << std::string(1500, 'x').c_str();
    // Two pieces of 511 go out, which makes 1022, and 478 stay behind. The ring is never emptied
    // here, so each expected text repeats what came before.
    handleOut(*stream);
    EXPECT_EQ(ring(), "abcdef\n" + std::string(1022, 'x'));
    EXPECT_EQ(stream->view(), std::string(478, 'x')) << "the rest moved to the start";

    // The counter is global and may already have counted earlier warnings, so the difference is
    // checked.
    const uint32_t warnings = util_warn_count;
    // Without this the 478 waiting characters would be printed in front of the warning.
    stream->clear();
    *stream << "w\n";
    handleSubscWarn(3, *stream);
    EXPECT_EQ(util_warn_count, warnings + 1);
    EXPECT_EQ(ring(), "abcdef\n" + std::string(1022, 'x') + "w\n");
  });
}

// Levels 1 to 4 have records of their own, and the others tried, 0 and 7, take the one of level 5.
// With its terminating zero a text may take 448 bytes: 447 characters pass, while 448 are replaced
// by a fixed text that goes out under level 1 although level 4 was asked for.
TEST(FpOutput, SyslogOutRaisesTheLevelsRecordOrTheTooLongText) {
  in_module([] {
    // This comes before anything is raised, because `next_event` gets the events in this test's
    // role as their manager.
    be_the_event_manager();
    struct Case {
      uint32_t level;
      size_t length;
      const loadmod::EventRecord* record;
      bool replaced;
    };
    const Case cases[] = {
        {1, 10, &duza_fp_usyslogdebug_level_1, false},  {2, 10, &duza_fp_usyslogdebug_level_2, false},
        {3, 10, &duza_fp_usyslogdebug_level_3, false},  {4, 10, &duza_fp_usyslogdebug_level_4, false},
        {0, 10, &duza_fp_usyslogdebug_level_5, false},  {7, 10, &duza_fp_usyslogdebug_level_5, false},
        {4, 447, &duza_fp_usyslogdebug_level_4, false}, {4, 448, &duza_fp_usyslogdebug_level_1, true},
    };
    auto stream = std::make_unique<duzaOstringstream>();
    for (const Case& c : cases) {
      SCOPED_TRACE(testing::Message() << "level " << c.level << ", " << c.length + 1 << " bytes");
      const std::string text(c.length, 'a');
      *stream << text.c_str();
      handleSyslogOut(c.level, *stream);
      const duza::test::SeenOsmEvent seen = duza::test::next_event();
      EXPECT_EQ(seen.id, c.record->id);
      EXPECT_EQ(seen.text, c.replaced ? "String too long to print!" : text);
      // The stream is emptied even when its text was replaced, so an overlong text cannot leak
      // into the next case.
      EXPECT_EQ(stream->getStringSize(), 0u);
    }
    handleSyslogOut(1, *stream);
    EXPECT_EQ(duza::test::next_event(10).id, 0u) << "an empty stream raises nothing";
  });
}

// The event is raised in all three cases. The published settings decide the rest: they allow the
// trigger and choose between killing and stopping. Without them the process is killed, and
// `killOnFatal` has no say.
TEST(FpOutput, TheFatalActionFiresTheCaptureTriggerThenKillsOrStops) {
  in_module([] {
    be_the_event_manager();
    struct Case {
      const char* name;
      bool published;
      bool killOnFatal;
      bool died;
      uint32_t triggers;
    };
    const Case cases[] = {
        {"errorReboot 1: killed, so its SCP sees the death", true, true, true, 1},
        {"errorReboot 0: stopped in place, no death to see", true, false, false, 1},
        {"no global data: killed without a trigger", false, true, true, 0},
    };
    for (const Case& c : cases) {
      SCOPED_TRACE(c.name);
      // A new double for each case starts with no triggers counted.
      duza::test::C14SysDouble c14;
      fp_FatalSettings settings;
      settings.killOnFatal = c.killOnFatal;
      const Outcome outcome =
          run_failing(c.published ? &settings : nullptr, [] { fpErrHandler::errSubscriberFatal("it broke"); });
      EXPECT_EQ(outcome.died, c.died);
      // A stopped process still has a status to look at, so this is checked just for the case that
      // did not die.
      if (!c.died) {
        EXPECT_EQ(outcome.status, ose::ProcStatus::stopped);
      }
      EXPECT_EQ(c14.triggers(), c.triggers);
      const duza::test::SeenOsmEvent seen = duza::test::next_event();
      EXPECT_EQ(seen.id, duza_fp_internal_error.id);
      EXPECT_EQ(seen.text, "it broke");
    }
  });
}

TEST(FpOutput, ThePolicyEnginesInitialisationFailureRaisesItsEventAndIsFatal) {
  in_module([] {
    be_the_event_manager();
    duza::test::C14SysDouble c14;
    // The settings keep their defaults, under which a fatal error kills the process after one
    // trigger.
    fp_FatalSettings settings;
    const Outcome outcome = run_failing(&settings, [] { opeError::Fatal("Transform"); });
    EXPECT_TRUE(outcome.died);
    EXPECT_EQ(c14.triggers(), 1u);
    const duza::test::SeenOsmEvent seen = duza::test::next_event();
    EXPECT_EQ(seen.id, duza_spe_init_error.id);
    EXPECT_EQ(seen.text, "Policy Engine initialization failure (Transform)") << "the family that failed";
  });
}

TEST(FpOutput, ASliceErrorPrintsTheWholeReportRaisesItsTextAndEmptiesTheStream) {
  with_ring([](const std::function<std::string()>& ring) {
    be_the_event_manager();
    // The tag and the subscriber number make up the start of the report's line: FP and 4 are
    // printed as FPs04, with the number padded to two digits.
    utilSetAppTag("FP");
    ose::set_env(ose::get_bid(ose::current_process()), "VAZI_SUBSCRIBER", "4");
    duza::test::C14SysDouble c14;
    fp_FatalSettings settings;
    // Text without a line feed is left in the shared stream on purpose. The report has to finish
    // that line first, or its own header would start in the middle of it.
    oOut << "left over";
    const Outcome outcome = run_failing(&settings, [] { FP_ERROR(oOut << "Could not get vSwitch ID"); });
    EXPECT_TRUE(outcome.died);
    EXPECT_EQ(c14.triggers(), 1u);
    const std::string printed = ring();
    EXPECT_EQ(printed.substr(0, 10), "left over\n") << "the earlier text ended first, on its own line";
    EXPECT_NE(printed.find("FPs04:output_test.cpp:"), std::string::npos) << printed;
    EXPECT_NE(printed.find(" %Error: Could not get vSwitch ID\n"), std::string::npos) << printed;
    const duza::test::SeenOsmEvent seen = duza::test::next_event();
    EXPECT_EQ(seen.id, duza_fp_internal_error.id);
    EXPECT_NE(seen.first.find("%Error: Could not get vSwitch ID"), std::string::npos) << seen.first;
    // The stream is shared by the whole process, so a report left in it would turn up in front of
    // the next output.
    EXPECT_EQ(oOut.getStringSize(), 0u);
  });
}

// The fast path meets the C14 access layer's own errors too: once its VI
// is being set up, such an error is its subscriber-fatal error. Here the
// slot has no control point, so opening the VI fails inside the layer.
TEST(FpOutput, AnErrorOfTheC14LayerInTheFastPathTakesItsFatalAction) {
  in_module([] {
    be_the_event_manager();
    duza::test::C14SysDouble c14;
    // Setting the handlers returns the ones in force. They are kept for later, and the test begins
    // with none set, so whatever handles the error below was installed by `fp_InitializeVi`.
    const C14ReportHandlers before = c14SetReportHandlers({});
    auto gd = std::make_unique<fp_GlobalData>();
    gd->killOnFatal = false;
    const uint32_t warnings = util_warn_count;
    const Outcome outcome = run_failing(gd.get(), [&gd] { fp_InitializeVi(gd.get()); });
    // The handlers are put back before the checks, so later tests do not run with those installed
    // here.
    c14SetReportHandlers(before);
    EXPECT_FALSE(outcome.died) << "errorReboot 0 stops the process rather than letting the layer kill it";
    EXPECT_EQ(outcome.status, ose::ProcStatus::stopped);
    EXPECT_EQ(c14.triggers(), 1u);
    EXPECT_EQ(util_warn_count, warnings + 1) << "the missing control point is one of the fast path's warnings";
    const duza::test::SeenOsmEvent seen = duza::test::next_event();
    EXPECT_EQ(seen.id, duza_fp_internal_error.id);
    EXPECT_NE(seen.text.find("%Error: viNew didn't set vip."), std::string::npos) << seen.text;
  });
}

}  // namespace
}  // namespace duza::fp
