// Debug print into the card's ring, and the dump disk: directly on the slot-0
// card, by signals to "dumpDisk" from other cards.
#include <cstring>
#include <fstream>
#include <sstream>
#include <vector>

#include "appmgr/signals/dump_signals.h"
#include "appmgr/dumpdisk.h"
#include "box_fixture.h"
#include "utils/dbg.h"
#include "utils/dump.h"
#include "utils/module_reset.h"

namespace utils::test {
namespace {

using DebugPrint = BoxTest;

TEST_F(DebugPrint, WithoutARingTextIsDropped) {
  board_bios_ = false;
  run([] {
    EXPECT_EQ(dbgprintf("lost %d\n", 1), -1);
    EXPECT_EQ(dbgwrite("x", 1), -1);
    EXPECT_EQ(dbgprintf_enable(1), 0);
  });
}

TEST_F(DebugPrint, IntoTheRing) {
  run([&] {
    EXPECT_EQ(dbgprintf("slot %d of %s\n", 3, "box"), 14);
    EXPECT_EQ(dbgwrite("raw", 3), 3);
    EXPECT_EQ(ring_text(), "slot 3 of box\nraw");
    EXPECT_EQ(dbgprintf_enable(0), 1);
    EXPECT_EQ(dbgprintf("dropped\n"), 8) << "the count, though nothing is stored";
    EXPECT_EQ(dbgwrite("raw", 3), 0);
    EXPECT_EQ(dbgprintf_enable(1), 0);
    std::string line(3000, 'x');
    line += '\n';
    EXPECT_EQ(dbgprintf("%s", line.c_str()), 3001);
    EXPECT_EQ(ring_text(), "slot 3 of box\nraw" + line) << "a line longer than a piece goes in pieces";
    EXPECT_EQ(dbgprintf_stub("%d", 1), 0);
    EXPECT_EQ(dbgprintf_enable_stub(0), 0);
  });
}

using DumpDisk = BoxTest;

std::string file_text(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

std::string pattern(size_t n) {
  std::string data(n, 0);
  for (size_t i = 0; i < n; ++i) data[i] = char('a' + i % 26);
  return data;
}

TEST_F(DumpDisk, OnTheSlot0CardThroughTheBios) {
  run([&] {
    start_card(0, true);
    std::string data = pattern(5000);
    EXPECT_EQ(dumpOpenSection(3), 0);
    EXPECT_EQ(dumpWriteSection(3, uint32_t(data.size()), data.data()), 0);
    EXPECT_EQ(dumpCloseSection(3), 0);
    EXPECT_EQ(file_text(root_ + "/dump/section3"), data);
    EXPECT_EQ(dumpWriteSection(3, 4, "late"), 1) << "the section is closed";
    EXPECT_EQ(dumpClearSection(3), 0);
    EXPECT_EQ(file_text(root_ + "/dump/section3"), "");
    uint32_t bytes = 0;
    EXPECT_EQ(dumpGetSectionSize(8, &bytes), 0);
    EXPECT_EQ(bytes, 8192u * 512);
    EXPECT_EQ(dumpSectionRequest(2), 0);
    EXPECT_EQ(dumpSectionRequest(9), 1);
  });
}

TEST_F(DumpDisk, WithoutTheBiosEntries) {
  board_bios_ = false;
  run([&] {
    start_card(0, true);
    EXPECT_EQ(dumpOpenSection(1), 1);
    EXPECT_EQ(dumpSectionRequest(1), 1);
  });
}

TEST_F(DumpDisk, SectionsOutsideTheTableAreRefused) {
  run([&] {
    start_card(0, true);
    uint32_t bytes = 77;
    EXPECT_EQ(dumpOpenSection(9), 1);
    EXPECT_EQ(dumpCloseSection(9), 1);
    EXPECT_EQ(dumpClearSection(9), 1);
    EXPECT_EQ(dumpWriteSection(9, 1, "x"), 1);
    EXPECT_EQ(dumpGetSectionSize(9, &bytes), 1);
    EXPECT_EQ(bytes, 77u);
  });
}

// Every operation does nothing and gives 0, also for a section outside the
// table and without the BIOS entries that would do the work.
TEST_F(DumpDisk, PlatformType3HasNoDumps) {
  appmgr::Profile profile = test_profile();
  profile.platform = 3;
  board_bios_ = false;
  run([&] {
    start_card(profile, 0, true);
    for (uint32_t section : {1u, 9u}) {
      SCOPED_TRACE("section " + std::to_string(section));
      uint32_t bytes = 77;
      EXPECT_EQ(dumpOpenSection(section), 0);
      EXPECT_EQ(dumpWriteSection(section, 1, "x"), 0);
      EXPECT_EQ(dumpCloseSection(section), 0);
      EXPECT_EQ(dumpClearSection(section), 0);
      EXPECT_EQ(dumpSectionRequest(section), 0);
      EXPECT_EQ(dumpGetSectionSize(section, &bytes), 0);
      EXPECT_EQ(bytes, 0u);
    }
    EXPECT_EQ(file_text(root_ + "/dump/section1"), "");
  });
}

// A dump process that records the requests it gets and answers each with
// the next of `results` (then 0); `sectors` are its section sizes; it dies on
// request number `die_at` (0: never).
struct FakeDumpDisk {
  std::vector<uint32_t> results;
  uint32_t sectors = 16;
  size_t die_at = 0;
  std::vector<ose::SIGSELECT> numbers;
  std::vector<uint32_t> chunks;
  std::string data;

  void start() {
    spawn_here("dumpDisk", [this] {
      for (;;) {
        ose::SIGNAL* request = ose::receive(ose::kAnySignal);
        ose::SIGSELECT number = number_of(request);
        numbers.push_back(number);
        if (numbers.size() == die_at) ose::kill_proc(ose::current_process());
        if (number == appmgr::DUMP_WRITE_SIG_REQUEST) {
          uint32_t n = ose::get32(request, 12);
          chunks.push_back(n);
          data.append(reinterpret_cast<char*>(request) + 16, n);
        }
        ose::SIGNAL* reply = ose::alloc(48, number + 1);
        uint32_t result = results.empty() ? 0 : results.front();
        if (!results.empty()) results.erase(results.begin());
        ose::put32(reply, 8, result);
        for (uint32_t i = 0; number == appmgr::DUMP_SECTION_SIZE_SIG_REQUEST && i < 9; ++i)
          ose::put32(reply, 8 + 4 * i, sectors * (i + 1));
        ose::send(&reply, ose::sender(&request));
        ose::free_buf(&request);
      }
    });
  }
};

TEST_F(DumpDisk, FromAnotherCardInChunks) {
  run([&] {
    FakeDumpDisk fake;
    fake.results = {0, 4};  // the open passes, the first write's first chunk fails
    fake.start();
    TestCard card = start_card(3);
    std::string data = pattern(8000);
    run_on(card, [&] {
      EXPECT_EQ(dumpOpenSection(6), 0);
      EXPECT_EQ(dumpWriteSection(6, 8000, data.data()), 4) << "the store's own result";
      EXPECT_EQ(fake.chunks, (std::vector<uint32_t>{3584})) << "the first failure ends the write";
      fake.chunks.clear();
      fake.data.clear();
      EXPECT_EQ(dumpWriteSection(6, 8000, data.data()), 0);
      EXPECT_EQ(dumpWriteSection(6, 0, data.data()), 0) << "length 0 sends nothing";
      uint32_t bytes = 0;
      EXPECT_EQ(dumpGetSectionSize(1, &bytes), 0);
      EXPECT_EQ(bytes, 32u * 512) << "16 sectors a step";
      EXPECT_EQ(dumpGetSectionSize(0, &bytes), 0);
      EXPECT_EQ(bytes, 8192u);
    });
    EXPECT_EQ(fake.chunks, (std::vector<uint32_t>{3584, 3584, 832}));
    EXPECT_EQ(fake.data, data);
    size_t size_requests = std::count(fake.numbers.begin(), fake.numbers.end(), appmgr::DUMP_SECTION_SIZE_SIG_REQUEST);
    EXPECT_EQ(size_requests, 1u) << "the sizes are fetched once";
  });
}

TEST_F(DumpDisk, TheRealDumpProcess) {
  run([&] {
    appmgr::start_dumpdisk(root_);
    TestCard card = start_card(3);
    std::string data = pattern(8000);
    run_on(card, [&] {
      EXPECT_EQ(dumpOpenSection(6), 0);
      EXPECT_EQ(dumpWriteSection(6, 8000, data.data()), 0);
      EXPECT_EQ(dumpCloseSection(6), 0);
      EXPECT_EQ(dumpWriteSection(6, 8000, data.data()), int(appmgr::DUMP_NOT_OPEN));
      uint32_t bytes = 0;
      EXPECT_EQ(dumpGetSectionSize(6, &bytes), 0);
      EXPECT_EQ(bytes, 8192u * 512);
    });
    EXPECT_EQ(file_text(root_ + "/dump/section6"), data);
  });
}

TEST_F(DumpDisk, ADumpProcessThatDiesOrNeverComes) {
  run([&] {
    TestCard card = start_card(3);
    run_on(card, [&] {
      ose::OSTICK before = ose::get_ticks();
      EXPECT_EQ(dumpOpenSection(6), 1);
      EXPECT_EQ(ose::get_ticks() - before, 15000u);
    });
    FakeDumpDisk fake;
    fake.die_at = 2;
    fake.start();
    run_on(card, [&] {
      std::string data = pattern(100);
      EXPECT_EQ(dumpOpenSection(6), 0);
      EXPECT_EQ(dumpWriteSection(6, 100, data.data()), 1);
    });
    EXPECT_NE(ring_text().find("DumpDisk died while doing DUMP_WRITE_SIG_REQUEST \r\n"), std::string::npos);
  });
}

}  // namespace
}  // namespace utils::test
