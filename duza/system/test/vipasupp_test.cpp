// The VI regions from "ose_mms": the request as the service sees it, the
// rounding to pages, each refusal and the service's death, the release, and
// the warnings on the debug ring, against a scripted service and the card's
// real one.
#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "appmgr/memory_service.h"
#include "appmgr/signals/mms_signals.h"
#include "board/board_bios.h"
#include "board/debug_ring.h"
#include "duza/system/vipa_mgr.h"
#include "duza/system/vipasupp.h"
#include "ose/arena.h"
#include "ose/bytes.h"
#include "ose/test_kernel.h"

namespace duza::test {
namespace {

using namespace appmgr;

// What the scripted service saw of one request.
struct Seen {
  ose::SIGSELECT number = 0;
  std::vector<uint32_t> words;  // +4 .. +32, or +4 of a release
  std::string name;             // a region's
};

// The service's answer to one request: its status and region word; `silent`
// ends the service without an answer.
struct Script {
  uint32_t status = 0;
  uint32_t region = 0;
  bool silent = false;
};

class VipaSupport : public ::testing::Test {
 protected:
  static constexpr uint32_t kVinum = 12;  // "VIIntf_012": decimal, not "00c"
  static constexpr ose::SIGSELECT kDone = 0x7E61;

  // Runs `body` in "C14M.2" on card 2 with the debug ring, at the agent's
  // debug `level`; with `script`, a service "ose_mms" of the test's answers
  // each request so, recording it into seen_.
  void onCard(int32_t level, const std::function<void()>& body, const std::function<Script()>& script = {}) {
    ose::test::TempDir root;
    ose::test::in_kernel([&] {
      constexpr size_t kRingBytes = 64 * 1024;
      ring_ = board::debug_ring_format(ose::arena::alloc_pages(kRingBytes), kRingBytes);
      board::install_board_bios(ring_, root.path());
      const ose::PROCESS block = ose::test::start_card_block("card2", 2, "box");
      if (script)
        ose::test::spawn(
            "ose_mms", 10, [&] { serve(script); }, block);
      const ose::PROCESS waiter = ose::current_process();
      VipaMgr::s_debugLevel = level;
      ose::test::spawn(
          "C14M.2", 16,
          [&] {
            body();
            ose::test::send_new(kDone, waiter);
          },
          block);
      ose::test::take(kDone);
      ringText_ = board::debug_ring_text(ring_);
      VipaMgr::s_debugLevel = 0;
    });
  }

  void serve(const std::function<Script()>& script) {
    for (;;) {
      ose::SIGNAL* sig = ose::receive(ose::kAnySignal);
      const ose::PROCESS from = ose::sender(&sig);
      Seen seen{ose::get32(sig, 0), {}, {}};
      const bool region = seen.number == MMS_REGION_REQUEST;
      for (size_t offset = 4; offset <= (region ? 32u : 4u); offset += 4) seen.words.push_back(ose::get32(sig, offset));
      if (region) seen.name = reinterpret_cast<const char*>(sig) + 36;
      seen_.push_back(seen);
      ose::free_buf(&sig);
      const Script answer = script();
      if (answer.silent) return;
      ose::SIGNAL* reply = ose::alloc(16, region ? MMS_REGION_REPLY : MMS_RELEASE_REPLY);
      ose::put32(reply, 4, answer.status);
      ose::put32(reply, 8, answer.region);
      ose::put32(reply, 12, kMmsGranted);
      ose::send(&reply, from);
    }
  }

  bool warned(const std::string& text) const { return ringText_.find(text) != std::string::npos; }

  uint32_t ring_ = 0;
  std::string ringText_;
  std::vector<Seen> seen_;
};

TEST_F(VipaSupport, ARegionIsAskedForInWholePagesUnderItsVisName) {
  struct Case {
    uint32_t bytes;
    int32_t level;
    uint32_t asked;
    bool warns;
  };
  for (const Case& c : {Case{5000, 1, 8192, true}, Case{5000, 0, 8192, false}, Case{8192, 1, 8192, false}}) {
    SCOPED_TRACE(std::to_string(c.bytes) + " bytes at level " + std::to_string(c.level));
    seen_.clear();
    uint8_t* granted = nullptr;
    void* got = nullptr;
    onCard(
        c.level,
        [&] {
          granted = static_cast<uint8_t*>(ose::arena::alloc_pages(c.asked));
          got = vipasupp_GetAndMapVISharedRegion(77, kVinum, c.bytes);
        },
        [&] {
          return Script{0, ose::toWord32(granted)};
        });
    EXPECT_EQ(got, granted);
    ASSERT_EQ(seen_.size(), 1u);
    EXPECT_EQ(seen_[0].number, MMS_REGION_REQUEST);
    EXPECT_EQ(seen_[0].words, (std::vector<uint32_t>{0, 0, 0, c.asked, 15, 0, 1, 0}));
    EXPECT_EQ(seen_[0].name, "VIIntf_012");
    EXPECT_EQ(warned("ERROR: Request to map (VI) unaligned size 0x00001388 for vi00c from pid 77"), c.warns)
        << ringText_;
    EXPECT_EQ(warned("ERROR: Aligned size to 0x00002000"), c.warns);
    EXPECT_EQ(warned("C14M.2 (0x"), c.warns) << "the caller named in the warning's head";
  }
}

TEST_F(VipaSupport, EveryRefusalIsNullAndTold) {
  struct Case {
    const char* what;
    bool service;
    Script answer;
    std::vector<std::string> warnings;
  };
  const std::vector<Case> cases = {
      {"no service", false, {}, {"ERROR: Could not find OSE_MMS"}},
      {"refused",
       true,
       {0x41, 0},
       {"ERROR: MMS could not allocate C14Vi* for vi00c pid 0x0000004d", "ERROR: MMS reply status is 0x00000041"}},
      {"granted outside the arena", true, {0, 0x1000}, {"is outside the arena"}},
      {"the service dies unanswering", true, {0, 0, true}, {"ERROR: OSE_MMS ended before it answered"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    void* got = reinterpret_cast<void*>(1);
    std::function<Script()> script;
    if (c.service) script = [&] { return c.answer; };
    onCard(
        1, [&] { got = vipasupp_GetAndMapVISharedRegion(77, kVinum, 8192); }, script);
    EXPECT_EQ(got, nullptr);
    for (const std::string& warning : c.warnings) EXPECT_TRUE(warned(warning)) << warning << "\n" << ringText_;
  }
}

TEST_F(VipaSupport, TheReleaseSendsTheRegionAndNothingForNull) {
  uint8_t* region = nullptr;
  uint32_t status = 0;
  onCard(
      1,
      [&] {
        region = static_cast<uint8_t*>(ose::arena::alloc_pages(4096));
        vipasupp_FreeVISharedRegion(kVinum, nullptr);
        vipasupp_FreeVISharedRegion(kVinum, region);
        status = 0x12;
        vipasupp_FreeVISharedRegion(kVinum, region);
      },
      [&] {
        return Script{status, 0};
      });
  ASSERT_EQ(seen_.size(), 2u) << "null sends nothing";
  for (const Seen& seen : seen_) {
    EXPECT_EQ(seen.number, MMS_RELEASE_REQUEST);
    EXPECT_EQ(seen.words, std::vector<uint32_t>{ose::toWord32(region)});
  }
  EXPECT_TRUE(warned("ERROR: Request to free address 0 for vi00c"));
  char refused[64];
  std::snprintf(refused, sizeof refused, "ERROR: MMS could not free 0x%08x for vi00c", ose::toWord32(region));
  EXPECT_TRUE(warned(refused)) << ringText_;
  EXPECT_TRUE(warned("ERROR: MMS reply status is 0x00000012")) << ringText_;
}

TEST_F(VipaSupport, TheCardsServiceGivesAndTakesBackTheRegion) {
  RegionTable table;
  size_t held = 0, after = 0;
  std::string name;
  uint32_t size = 0;
  void* got = nullptr;
  onCard(0, [&] {
    start_memory_service(table);
    got = vipasupp_GetAndMapVISharedRegion(77, kVinum, 5000);
    held = table.regions.size();
    if (got != nullptr) {
      name = table.regions.at(ose::toWord32(got)).name;
      size = table.regions.at(ose::toWord32(got)).size;
    }
    vipasupp_FreeVISharedRegion(kVinum, got);
    after = table.regions.size();
  });
  ASSERT_NE(got, nullptr);
  EXPECT_EQ(size, 8192u) << "whole pages";
  EXPECT_EQ(name, "VIIntf_012");
  EXPECT_EQ(after, held - 1) << "given back";
  EXPECT_EQ(ringText_.find("VIPASUP"), std::string::npos) << "level 0 warns of nothing";
}

}  // namespace
}  // namespace duza::test
