// The health checker's events and traces on the standalone kernel: every
// record as the module lists it, a raised record as the event manager
// receives it, and trace lines in the card's debug ring, each followed by a
// millisecond's pause, only under their bit.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "board/board_bios.h"
#include "board/debug_ring.h"
#include "fulcrum/shc_events.h"
#include "fulcrum/shc_utility.h"
#include "ose/arena.h"
#include "ose/bytes.h"
#include "runtime_fixture.h"

namespace fulcrum {
namespace {

using namespace loadmod::test;

struct ExpectedRecord {
  uint32_t index;
  uint32_t level;
  const char* format;
  std::vector<std::pair<loadmod::EventArgKind, uint32_t>> args;  // kind and size, in order
};

const auto S = loadmod::EVT_KIND_STRING;
const auto I = loadmod::EVT_KIND_INT;

const ExpectedRecord kRecords[] = {
    {0, 7, "FULCRUM Realm Master started for vSwitch %d", {{I, 4}}},
    {1, 7, "%s", {{S, 100}}},
    {2, 7, "FULCRUM Database started for vSwitch %d", {{I, 4}}},
    {3, 7, "FULCRUM %s Probe started for vSwitch %d", {{S, 20}, {I, 4}}},
    {4, 7, "%s", {{S, 100}}},
    {5, 7, "%s", {{S, 100}}},
    {6, 7, "%s%d", {{S, 100}, {I, 4}}},
    {7, 5, "Real service %s has gone down", {{S, 132}}},
    {8, 5, "Real service %s has come up", {{S, 132}}},
    {9, 6, "Real service %s has transitioned from 'up' to 'dying' state", {{S, 132}}},
    {10, 6, "Real service %s has transitioned from 'dying' back to 'up' state", {{S, 132}}},
    {11, 5, "Real service %s inline health check reported a failure ", {{S, 132}}},
    {12, 5, "Real service %s inline health check failure has been cleared", {{S, 132}}},
    {13, 6, "Standby Real service %s has been activated %s", {{S, 132}, {S, 132}}},
    {14, 6, "Standby Real service %s has been de-activated %s", {{S, 132}, {S, 132}}},
};

// The records of module 0x2b in the runtime's list, by index.
std::map<uint32_t, const loadmod::EventRecord*> listed_records() {
  std::map<uint32_t, const loadmod::EventRecord*> found;
  for (const loadmod::EventTable* t = loadmod::EventTable::EventRecordList; t != nullptr; t = t->next) {
    for (const loadmod::EventRecord* const* r = t->records; *r != nullptr; ++r) {
      if ((*r)->id >> 16 == 0x2b) found[(*r)->id & 0xFFFF] = *r;
    }
  }
  return found;
}

TEST(ShcEvents, EveryRecordIsListedWithItsLevelTextAndArguments) {
  ASSERT_EQ(fulcrumEvtRec_Database_Svc_RS_DeActivated.id, 0x2b000eu);
  const auto records = listed_records();
  ASSERT_EQ(records.size(), std::size(kRecords));
  for (const ExpectedRecord& e : kRecords) {
    SCOPED_TRACE(e.format);
    ASSERT_EQ(records.count(e.index), 1u);
    const loadmod::EventRecord& r = *records.at(e.index);
    EXPECT_EQ(r.level, e.level);
    EXPECT_STREQ(r.format, e.format);
    ASSERT_EQ(r.nargs, e.args.size());
    uint32_t offset = loadmod::EVT_HEADER_BYTES;
    for (size_t i = 0; i < e.args.size(); ++i) {
      EXPECT_EQ(r.args[i].word >> loadmod::EVT_ARG_KIND_SHIFT & 3, uint32_t(e.args[i].first)) << i;
      EXPECT_EQ(r.args[i].word & loadmod::EVT_ARG_OFFSET_MASK, offset) << i;
      EXPECT_EQ(r.args[i].size, e.args[i].second) << i;
      offset += e.args[i].second;
    }
    EXPECT_EQ(r.size, (offset + 7) & ~7u);
  }
}

TEST(ShcEvents, ARaisedRecordReachesTheEventManagerWithItsText) {
  in_module([] {
    EventSink sink;
    struct Raise {
      const loadmod::EventRecord* record;
      const char* text;
    };
    const Raise raises[] = {
        {&fulcrumEvtRec_Database_Svc_Unavail, "rs1 (web)"},
        {&fulcrumEvtRec_Database_Svc_Avail, "rs2 (web)"},
        {&fulcrumEvtRec_RealmMasterDebug, "realm master: 3 groups"},
    };
    for (const Raise& r : raises) {
      loadmod::genevent(r.record, r.text);
      SeenEvent seen = sink.next();
      EXPECT_EQ(seen.id, r.record->id);
      EXPECT_EQ(seen.raiser, ose::current_process());
      EXPECT_EQ(seen.first_text, r.text);
    }
    loadmod::genevent(&fulcrumEvtRec_ProbeStarted, "HTTP", 3);
    EXPECT_EQ(sink.next().first_text, "HTTP");
  });
}

// A kernel whose card has a debug ring; `body` gets the ring's text.
void with_ring(const std::function<void(const std::function<std::string()>& ring)>& body) {
  in_fresh_kernel_to_the_end([&](const std::string& root) {
    constexpr size_t kBytes = 64 * 1024;
    uint32_t ring = board::debug_ring_format(ose::arena::alloc_pages(kBytes), kBytes);
    board::install_board_bios(ring, root);
    body([ring] { return board::debug_ring_text(ring); });
  });
}

// Restores the debug-level mask of the module after a test.
struct DebugLevel {
  explicit DebugLevel(uint32_t mask) { shcEnv.debugLevel = mask; }
  ~DebugLevel() { shcEnv.debugLevel = 0; }
};

TEST(ShcTraces, ALineOnlyUnderItsBitEachFollowedByAMillisecondsPause) {
  with_ring([](const std::function<std::string()>& ring) {
    DebugLevel level(kShcDbgInfo);
    ose::OSTICK before = ose::get_ticks();
    shcTrace(kShcDbgError, "hidden %d\n", 1);
    EXPECT_EQ(ose::get_ticks(), before) << "no pause without the bit";
    shcTrace(kShcDbgInfo, "shown %d\n", 2);
    shcTrace(kShcDbgInfo, "shown %d\n", 3);
    EXPECT_GE(ose::get_ticks() - before, 2u);
    EXPECT_EQ(ring(), "shown 2\nshown 3\n");
  });
}

TEST(ShcTraces, ATruncatedRequestIsTracedUnderTheErrorBit) {
  with_ring([](const std::function<std::string()>& ring) {
    DebugLevel level(kShcDbgError);
    ShcProbeTarget target;
    const uint8_t address[] = {10, 1, 2, 3};
    std::memcpy(target.address, address, 4);
    std::vector<uint8_t> profile(616, 0);
    ose::put_text(profile.data(), kShcProfileRequest, kShcProfileRequestWidth, "Host: $SvrIP\r\n");
    char buffer[10];
    EXPECT_EQ(shc_BuildRequestString(&target, profile.data(), buffer, sizeof buffer), 9);
    EXPECT_EQ(ring(),
              "shc_BuildRequestString: sub-string growing too big, truncating! cpylen: 8, buf: 10, total: 6, max: 9\n"
              "shc_BuildRequestString: prefix-string growing too big, truncating! cpylen: 2, buf: 10, total: 9, "
              "max: 9\n");
    char small[32];
    EXPECT_EQ(shc_FormatHistoryString(1, 1, small, sizeof small, nullptr), -1);
    EXPECT_NE(ring().find("shc_FormatHistoryString"), std::string::npos);
  });
}

}  // namespace
}  // namespace fulcrum
