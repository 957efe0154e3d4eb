// The subscriber's SBlock: the requests of the subscriber manager, what the
// control point is asked and what its answers make of the manager, the
// policy engine's window and the answers.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "duza/fastpath/scpisblock.h"
#include "duza/system/c14viprov.h"
#include "duza/system/c14m/c14mgr_sblock_service.h"
#include "duza/system/testing/c14_double.h"
#include "ose/arena.h"
#include "ose/test_kernel.h"
#include "duza/mgmt/duza_events.h"
#include "duza/mgmt/osm_events_seen.h"
#include "duza/mgmt/scpitlv.h"
#include "ose/bytes.h"
#include "request_world.h"

namespace duza {
namespace {

using namespace test;
using c14m::SBlockService;
using Signals = std::vector<std::vector<uint8_t>>;
constexpr ose::SIGSELECT kAnySignalSel[] = {0};

Signals to_c14m(RequestWorld& w) {
  ose::delay(1);
  Signals all = w.c14m->received;
  w.c14m->received.clear();
  return all;
}

// The control point's answer: the request `asked` back under its next
// number, with `words` at offset 12 on.
void c14m_answers(RequestWorld& w, std::vector<uint8_t> asked, const std::vector<uint32_t>& words) {
  ose::put32(asked.data(), 0, ose::get32(asked.data(), 0) + 1);
  for (size_t i = 0; i < words.size(); ++i) ose::put32(asked.data(), 12 + 4 * i, words[i]);
  signal_from(w, asked, w.c14m->pid());
}

// Tag 30 of the manager's only answer so far (empty without); the answers stay.
std::vector<uint8_t> tag30(RequestWorld& w) {
  ose::delay(1);
  if (w.osm->received.size() != 1) return {};
  const std::vector<uint8_t>& a = w.osm->received[0];
  uint16_t length = 0;
  const uint8_t* value = nullptr;
  if (scpitlv_GetTLV(a.data(), uint32_t(a.size()), 30, &length, &value) != SCPITLV_OK) return {};
  return {value, value + length};
}

// An OS_SBCF asking for `size` bytes, answered by the control point with
// base, length and result.
void configured(RequestWorld& w, uint32_t base, uint32_t length, uint32_t result) {
  request(w, OS_SBCF, "op", {{30, be({0x11223344, 0x40000})}});
  const Signals asked = to_c14m(w);
  ASSERT_EQ(asked, (Signals{be({0x88e, 1, 5, 0x11223344, 0x40000, 0})})) << "0x88e byte for byte";
  c14m_answers(w, asked[0], {base, length, result});
}

TEST(FpSBlock, AllocationResultsAndTheWindow) {
  struct Case {
    uint32_t result;
    uint32_t status;
  };
  const Case cases[] = {{4, 7}, {2, 8}, {1, 10}, {3, 10}, {0, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.result);
    in_request_world(true, [&](RequestWorld& w) {
      configured(w, 0x80000, 0x40000, c.result);
      if (c.result == 0) {
        EXPECT_EQ(tag30(w), be({0x80000, 0x40000}));
        EXPECT_EQ(w.gd->sblock.state, SCPISBLOCK_STATE_ALLOCATED);
        EXPECT_EQ(w.gd->ope.policyBase(), 0x80000u);
        EXPECT_EQ(w.gd->ope.policyLength(), 0x40000u);
      } else {
        EXPECT_TRUE(tag30(w).empty());
        EXPECT_EQ(w.gd->sblock.state, SCPISBLOCK_STATE_DEALLOCATED);
        EXPECT_EQ(w.gd->sblock.base, 0u);
        EXPECT_EQ(w.gd->ope.policyLength(), 0u);
      }
      EXPECT_EQ(answers(w, OS_SBCF), (Answers{{"op", c.status}}));
      EXPECT_EQ(w.gd->requestContexts[SCPIFRAME_SBLOCK].state, SCPISBLOCK_IDLE);
    });
  }
}

TEST(FpSBlock, AFreeAndItsResults) {
  struct Case {
    uint32_t result;
    uint32_t status;
    uint32_t state;
  };
  const Case cases[] = {
      {0, 0, SCPISBLOCK_STATE_DEALLOCATED}, {3, 9, SCPISBLOCK_STATE_ALLOCATED}, {1, 10, SCPISBLOCK_STATE_ALLOCATED}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.result);
    in_request_world(true, [&](RequestWorld& w) {
      configured(w, 0x80000, 0x40000, 0);
      answers(w, OS_SBCF);
      request(w, OS_SBDC, "dc", {});
      const Signals asked = to_c14m(w);
      ASSERT_EQ(asked, (Signals{be({0x890, 1, 5, 0})})) << "0x890 byte for byte";
      c14m_answers(w, asked[0], {c.result});
      EXPECT_EQ(answers(w, OS_SBDC), (Answers{{"dc", c.status}}));
      EXPECT_EQ(w.gd->sblock.state, c.state);
      EXPECT_EQ(w.gd->ope.policyLength(), c.result == 0 ? 0u : 0x40000u);
      EXPECT_EQ(w.gd->sblock.length, c.result == 0 ? 0u : 0x40000u);
    });
  }
}

TEST(FpSBlock, ADeconfigureWithoutBlockAndTheCopyAreAnsweredAtOnce) {
  in_request_world(true, [](RequestWorld& w) {
    request(w, OS_SBDC, "dc", {});
    EXPECT_EQ(answers(w, OS_SBDC), (Answers{{"dc", 0}}));
    EXPECT_TRUE(to_c14m(w).empty()) << "nothing asked of the control point";
    request(w, OS_CPPM, "copy", {{42, {1, 2, 3}}});
    request(w, OS_CPPM, "none", {});
    EXPECT_EQ(answers(w, OS_SBCF), (Answers{{"copy", 0}, {"none", 4}})) << "both under 0x190e";
    EXPECT_NE(w.printed().find("%Warning: DLE Copy Memory Chunk Not Found"), std::string::npos);
    request(w, OS_SBCF, "bare", {{30, {1, 2, 3}}});
    EXPECT_EQ(answers(w, OS_SBCF), (Answers{{"bare", 4}})) << "tag 30 shorter than its two words";
    EXPECT_NE(w.printed().find("%Warning: SBLOCK Configuration Not Found"), std::string::npos);
    EXPECT_TRUE(to_c14m(w).empty());
    EXPECT_EQ(w.gd->requestContexts[SCPIFRAME_SBLOCK].state, SCPISBLOCK_IDLE);
  });
}

TEST(FpSBlock, ASecondConfigureWaitsForTheFirst) {
  in_request_world(true, [](RequestWorld& w) {
    request(w, OS_SBCF, "first", {{30, be({1, 0})}});
    request(w, OS_SBCF, "second", {{30, be({2, 0})}});
    Signals asked = to_c14m(w);
    ASSERT_EQ(asked.size(), 1u);
    c14m_answers(w, asked[0], {0x1000, 0x40000, 0});
    EXPECT_EQ(answers(w, OS_SBCF), (Answers{{"first", 0}}));
    ASSERT_TRUE(hand_on_waiting(w, OS_SBCF));
    asked = to_c14m(w);
    EXPECT_EQ(asked, (Signals{be({0x88e, 1, 5, 2, 0, 0})})) << "asked again: the record is not consulted";
    c14m_answers(w, asked[0], {0, 0, 2});
    EXPECT_EQ(answers(w, OS_SBCF), (Answers{{"second", 8}}));
    EXPECT_EQ(w.gd->sblock.base, 0x1000u) << "a failed answer leaves the record";
  });
}

TEST(FpSBlock, AnswersNotAwaitedFromStrangersOrShortAreRefused) {
  struct Case {
    const char* name;
    uint32_t number;
    bool fromC14m;
    size_t bytes;
    const char* text;  // the warning
  };
  const Case cases[] = {
      {"an allocation answer not awaited", 0x88f, true, 24, "%Warning: Unexpected SBLOCK alloc response."},
      {"a free answer not awaited", 0x891, true, 16, "%Warning: Unexpected SBLOCK free response."},
      {"from another process", 0x88f, false, 24, "SBLOCK answer 0x88f"},
      {"too short", 0x88f, true, 20, "SBLOCK answer 0x88f"},
      {"a free answer too short", 0x891, true, 12, "SBLOCK answer 0x891"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    in_request_world(true, [&](RequestWorld& w) {
      std::vector<uint8_t> sig(c.bytes, 0);
      ose::put32(sig.data(), 0, c.number);
      RequestWorld* world = &w;
      const std::string text =
          fatal_text([&] { signal_from(*world, sig, c.fromC14m ? world->c14m->pid() : world->osm->pid()); });
      EXPECT_EQ(text, "") << "nothing fatal";
      EXPECT_NE(w.printed().find(c.text), std::string::npos) << w.printed();
      EXPECT_EQ(w.gd->sblock.state, SCPISBLOCK_STATE_DEALLOCATED);
    });
  }
}

// The control point's process: its table of blocks over a VI on the
// slice's model, serving requests and the VI's returns.
class ControlPointVi : public C14Vi {
 public:
  using C14Vi::C14Vi;
};

TEST(FpSBlock, AgainstTheControlPointsRealTable) {
  in_request_world(true, [](RequestWorld& w) {
    C14SysDouble slice(hw::c14::ModelConfig{9, 2, 4u << 20});
    auto* record = new (ose::arena::alloc_pages(4096)) C14ViRecord{};
    auto* vi = new ControlPointVi(record);
    slice.loadVi(*vi, 0, 1, 64);
    SBlockService::Config config;
    config.enabled.set(5);
    config.maxUnits.fill(8);
    config.regionStart = 0x100000;
    config.regionBytes = 0x300000;
    // The fast path owns a VI of subscriber 5 in the provider's table.
    const std::vector<C14ViPVi> saved(C14ViProv::s_vis, C14ViProv::s_vis + C14ViProv::kVis);
    C14ViProv::s_vis[16] = C14ViPVi{.open = true, .subscriber = 5, .owner = ose::current_process()};
    static SBlockService* s_table;
    static ControlPointVi* s_vi;
    SBlockService table(vi, config);
    s_table = &table;
    s_vi = vi;
    const ose::PROCESS c14m = ose::test::spawn("C14M.2", ose::get_pri(ose::current_process()), [] {
      for (;;) {
        ose::SIGNAL* sig = ose::receive_w_tmo(1, kAnySignalSel);
        if (sig != nullptr && !s_table->serve(&sig)) ose::free_buf(&sig);
        while (s_vi->respCall()) {
        }
      }
    });
    w.gd->c14m = c14m;
    // The control point's answer, handed to the fast path as its loop would.
    auto answered = [&](ose::SIGSELECT number) {
      const ose::SIGSELECT sel[] = {1, number};
      ose::SIGNAL* sig = ose::receive_from(5000, sel, c14m);
      ASSERT_NE(sig, nullptr);
      const int kept = number == kC14mAllocSBlockAnswer
                           ? scpisblock_processC14MAllocSBlockResponseSignal(sig, ose::arena::toWord32(w.gd))
                           : scpisblock_processC14MFreeSBlockResponseSignal(sig, ose::arena::toWord32(w.gd));
      if (kept == 0) ose::free_buf(&sig);
    };
    request(w, OS_SBCF, "op", {{30, be({0x11223344, 0x40001})}});
    answered(kC14mAllocSBlockAnswer);
    EXPECT_EQ(answers(w, OS_SBCF), (Answers{{"op", 0}}));
    const SBlockService::SBlockAllocRecord& e = table.entry(5);
    EXPECT_EQ(e.state, SBlockService::sbAllocated);
    EXPECT_EQ(e.size, 0x80000u) << "0x40001 bytes: two units";
    EXPECT_EQ(w.gd->ope.policyBase(), e.start) << "the engine's window is the block";
    EXPECT_EQ(w.gd->ope.policyLength(), 0x80000u);
    const uint8_t* reg = hw::c14::c14_register(slice.model(), SBlockService::kDleMemSubscr + 8 * 5, 8);
    EXPECT_EQ(ose::get32(reg, 0), SBlockService::memSubscrWord(e.start, e.size));
    request(w, OS_SBDC, "dc", {});
    answered(kC14mFreeSBlockAnswer);
    EXPECT_EQ(answers(w, OS_SBDC), (Answers{{"dc", 0}}));
    EXPECT_EQ(w.gd->ope.policyLength(), 0u) << "setDleMemSubscr(0, 0) after the free";
    EXPECT_EQ(w.gd->ope.policyBase(), 0u);
    EXPECT_EQ(ose::get32(reg, 0), 0u) << "the DLE register written invalid";
    ose::kill_proc(c14m);
    delete vi;
    ose::arena::free_pages(record, 4096);
    std::copy(saved.begin(), saved.end(), C14ViProv::s_vis);
  });
}

TEST(FpSBlock, TheEventsTracesAndTheDump) {
  in_request_world(true, [](RequestWorld& w) {
    w.gd->debugBits = 0x80;
    configured(w, 0x80000, 0x40000, 0);
    request(w, OS_SBDC, "dc", {});
    c14m_answers(w, to_c14m(w)[0], {0});
    EXPECT_EQ(event_texts(2),
              (std::vector<std::string>{"config request for s-block id=0", "deconfig request for s-block id=0"}));
    const std::string printed = w.printed();
    EXPECT_NE(printed.find("Config SBLOCK, sblockId=0\n"), std::string::npos);
    EXPECT_NE(printed.find("Deconfig SBLOCK, sblockId=0\n"), std::string::npos);
    EXPECT_NE(printed.find("--== SBlock Entry ==--\nState: SCPISBLOCK_STATE_ALLOCATED\nBase: 00080000\n"
                           "Length: 00040000\n--== End of SBlock Entry ==--\n"),
              std::string::npos)
        << printed;
    EXPECT_NE(printed.find("State: SCPISBLOCK_STATE_DEALLOCATED\nBase: 00000000\n"), std::string::npos);
    EXPECT_STREQ(scpiSBlockManager::getStateDescription(2), "SCPISBLOCK_STATE ILLEGAL");
  });
}

}  // namespace
}  // namespace duza
