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
#include "hw/api/c14sys.h"
#include "hw/c14/c14.h"
#include "duza/system/util/vipasupp.h"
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

// Each refusal of either column: null and its warnings.
TEST_F(VipaSupport, EveryRefusalIsNullAndTold) {
  struct Case {
    const char* what;
    bool io;  // the IO column's request, else the VI column's
    bool service;
    Script answer;
    std::vector<std::string> warnings;
  };
  const std::string ioFailed =
      "ERROR: MMS could not allocate IO region at address 0xd8020000 (sz=4096)\n\tfor vi000 pid 0x00000000";
  const std::vector<Case> cases = {
      {"no service", false, false, {}, {"ERROR: Could not find OSE_MMS"}},
      {"refused",
       false,
       true,
       {0x41, 0},
       {"ERROR: MMS could not allocate C14Vi* for vi00c pid 0x0000004d", "ERROR: MMS reply status is 0x00000041"}},
      {"granted outside the arena", false, true, {0, 0x1000}, {"is outside the arena"}},
      {"the service dies unanswering", false, true, {0, 0, true}, {"ERROR: OSE_MMS ended before it answered"}},
      {"IO: no service", true, false, {}, {"ERROR: Could not find OSE_MMS"}},
      {"IO: mapped already",
       true,
       true,
       {kMmsAlreadyMapped, 0},
       {"Notice: Address 0xd8020000 (sz=4096) is already mapped.\n\tMap requested by vi000 pid 0x00000000"}},
      {"IO: a named status", true, true, {kMmsInvalidAddress, 0}, {ioFailed, "MMS ERROR: Invalid address."}},
      {"IO: another status", true, true, {0x99, 0}, {ioFailed, "ERROR: MMS reply status is 0x00000099"}},
      {"IO: mapped outside the arena", true, true, {0, 0x1000}, {"is outside the arena"}},
      {"IO: the service dies unanswering", true, true, {0, 0, true}, {"ERROR: OSE_MMS ended before it answered"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    void* got = reinterpret_cast<void*>(1);
    std::function<Script()> script;
    if (c.service) script = [&] { return c.answer; };
    onCard(
        1,
        [&] {
          got = c.io ? vipasupp_GetAndMapIOSharedRegion(0, 0, 0xD8020000, 4096)
                     : vipasupp_GetAndMapVISharedRegion(77, kVinum, 8192);
        },
        script);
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

// The IO column: the range in whole pages from a page's start, the VI's
// name, and the mapping where the service put it. An address inside a page
// is mapped from that page's start on (the next page up would miss the
// bytes before it) and the result points at the address itself.
TEST_F(VipaSupport, AnIoRangeIsAskedForFromItsPagesStartInWholePages) {
  struct Case {
    const char* what;
    uint32_t address, bytes;
    uint32_t askedAddress, askedBytes;
    std::vector<std::string> warnings;
  };
  const std::vector<Case> cases = {
      {"aligned", 0xD8020000, 0x20000, 0xD8020000, 0x20000, {}},
      {"a size inside a page",
       0xD8020000,
       5000,
       0xD8020000,
       8192,
       {"ERROR: Request to map (IO) unaligned size 0x00001388 for vi00c from pid 77",
        "ERROR: Aligned size to 0x00002000"}},
      {"an address inside a page",
       0xD8020010,
       0x1000,
       0xD8020000,
       0x2000,
       {"ERROR: Request to map unaligned IO address 0xd8020010 for vi00c from pid 77",
        "ERROR: Aligned address to 0xd8020000", "ERROR: Aligned size to 0x00002000"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    seen_.clear();
    uint8_t* granted = nullptr;
    void* got = nullptr;
    onCard(
        1,
        [&] {
          granted = static_cast<uint8_t*>(ose::arena::alloc_pages(c.askedBytes));
          got = vipasupp_GetAndMapIOSharedRegion(77, kVinum, c.address, c.bytes);
        },
        [&] {
          return Script{0, ose::toWord32(granted)};
        });
    ASSERT_EQ(seen_.size(), 1u);
    EXPECT_EQ(seen_[0].number, MMS_REGION_REQUEST);
    EXPECT_EQ(seen_[0].words, (std::vector<uint32_t>{0, 1, c.askedAddress, c.askedBytes, 15, 0, 2, 2}));
    EXPECT_EQ(seen_[0].name, "VIIntf_012");
    EXPECT_EQ(got, granted + (c.address - c.askedAddress));
    for (const std::string& warning : c.warnings) EXPECT_TRUE(warned(warning)) << warning << "\n" << ringText_;
    if (c.warnings.empty()) {
      EXPECT_EQ(ringText_.find("VIPASUP"), std::string::npos) << ringText_;
    }
  }
}

// The card's service maps the range of the complex the box recorded for the
// card, as the platform layer's IO pages take it: a VI's window, a range
// from inside a page, and refusals of a range the complex does not map, of
// a card without one and of an empty range.
TEST_F(VipaSupport, TheCardsServiceMapsTheRangesOfTheCardsComplex) {
  hw::c14::C14Model* model = nullptr;
  std::vector<void*> got;
  std::vector<std::string> rings;
  const uint32_t window = hw::c14::kViWindows + hw::c14::kViWindowBytes;
  const auto map = [&](uint32_t address, uint32_t bytes) {
    got.push_back(vipasupp_GetAndMapIOSharedRegion(0, 0, address, bytes));
  };
  onCard(1, [&] {
    RegionTable table;
    model = hw::c14::c14_create({9, 8, 1 << 20});
    record_card_complex(table, 2, model);
    start_memory_service(table);
    got.push_back(C14Sys::mapIOPage(0, window, hw::c14::kViWindowBytes));
    map(window + 0x10, 0x100);
    map(hw::c14::kViWindows + 8 * hw::c14::kViWindowBytes, hw::c14::kViWindowBytes);  // past its eight VIs
    map(window, 0);
    table.regions.clear();
    map(window, 4096);
  });
  ASSERT_EQ(got.size(), 5u);
  EXPECT_EQ(got[0], hw::c14::c14_map(model, window, hw::c14::kViWindowBytes));
  EXPECT_NE(got[0], nullptr);
  EXPECT_EQ(got[1], hw::c14::c14_map(model, window + 0x10, 0x100)) << "the address itself, not its next page";
  EXPECT_EQ(got[2], nullptr);
  EXPECT_TRUE(warned("MMS ERROR: Invalid address.")) << ringText_;
  EXPECT_EQ(got[3], nullptr);
  EXPECT_TRUE(warned("MMS ERROR: Invalid size.")) << ringText_;
  EXPECT_EQ(got[4], nullptr);
  EXPECT_TRUE(warned("MMS ERROR: Invalid region.")) << ringText_;
  hw::c14::c14_destroy(model);
}

}  // namespace
}  // namespace duza::test
