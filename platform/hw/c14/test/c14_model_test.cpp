// The model's map of the processor's view: what each address reaches, and
// that nothing outside the pieces does.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include "hw/c14/c14.h"
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "ose/arena.h"
#include "ose/bytes.h"
#include "ose/robust_lock.h"
#include "ose/test_kernel.h"
#include "../model_state.h"  // the model's lock, which the test holds as a TTE's round does
#include "model_doubles.h"

namespace hw::c14 {
namespace {

struct Mapped {
  uint32_t board;
  uint32_t address;
  uint32_t bytes;
  bool reached;
};

TEST(C14Model, MapsEachPieceOfTheWindowAndNothingBeyond) {
  const Mapped cases[] = {
      {9, kCmpError, 4, true},
      {9, kCaptureTrigger, 4, true},
      {9, kPageTable, 4, true},
      {9, kPageTable + 4 * (kPageTableWords - 1), 4, true},
      {9, kPageTable + 4 * kPageTableWords, 4, false},  // one past the table
      {9, kPageTable + 4 * (kPageTableWords - 1), 8, false},
      {9, kViWindows + 3 * kViWindowBytes + kTriggerWord, 4, true},
      {9, kViWindows + 4 * kViWindowBytes, 4, false},  // VI 4 of four
      {9, 0x80000000, 4, false},                       // the CMP's DRAM: pages apart, through c14_read_paged_memory
      {9, kCmpMbm + 0x1C, 4, true},
      {9, kCmpCache + 0x7FFC, 4, true},
      {9, kCmpCache + 0x8000, 4, false},
      {9, kDiagBusBoard2, 4, false},  // board 9 has no diagnostic bus
      {2, kDiagBusBoard2 + 0x20, 4, true},
      {2, kDiagBusBoards8And11, 4, false},
      {8, kDiagBusBoards8And11 + 0x7C, 4, true},
      {11, kDiagBusBoards8And11 + 0x80, 1, false},
  };
  ose::test::in_kernel([&] {
    for (const Mapped& c : cases) {
      C14Model* model = c14_create({c.board, 4, 1 << 16});
      ASSERT_NE(model, nullptr);
      uint8_t* p = c14_map(model, c.address, c.bytes);
      EXPECT_EQ(p != nullptr, c.reached) << std::hex << "board " << c.board << " address " << c.address;
      if (p != nullptr) {
        EXPECT_TRUE(ose::arena::contains(p, c.bytes));
      }
      c14_destroy(model);
    }
  });
}

TEST(C14Model, PiecesDoNotOverlapAndTheErrorRegisterIsBigEndian) {
  ose::test::in_kernel([] {
    C14Model* model = c14_create({9, 2, 1 << 16});
    ASSERT_NE(model, nullptr);
    uint8_t* table = c14_map(model, kPageTable, 4);
    uint8_t* trigger = c14_map(model, kCaptureTrigger, 4);
    uint8_t* window = c14_map(model, kViWindows, 4);
    uint8_t* dle = c14_dle_memory(model);
    EXPECT_NE(table, trigger);
    EXPECT_GE(window, table + 4 * kPageTableWords);
    EXPECT_GE(dle, window + 2 * kViWindowBytes);
    EXPECT_EQ(c14_dle_memory_bytes(model), 1u << 16);
    c14_set_cmp_error(model, 0x12345678);
    const uint8_t* error = c14_map(model, kCmpError, 4);
    EXPECT_EQ(error[0], 0x12);
    EXPECT_EQ(error[3], 0x78);
    c14_destroy(model);
  });
}

// What a configuration's model takes is known before it is made (the box
// plans its arena with it): the bytes the model then takes, growing with
// its DLE memory, sessions and windows; a configuration c14_create refuses
// takes none.
TEST(C14Model, TheBytesOfAConfigurationAreThoseItsModelTakes) {
  const ModelConfig configs[] = {
      {9, 2, 1 << 16},
      {9, 2, 1 << 21},
      {9, 64, 1 << 21, 20000, 20000, 1000},
      {2, 4, 1 << 20, 5, 5, 0},
  };
  ose::test::in_kernel([&] {
    for (const ModelConfig& config : configs) {
      SCOPED_TRACE(config.sessions);
      C14Model* model = c14_create(config);
      ASSERT_NE(model, nullptr);
      EXPECT_EQ(c14_model_bytes(config), c14_model_bytes(model));
      c14_destroy(model);
    }
  });
  EXPECT_EQ(c14_model_bytes(ModelConfig{9, 2, 1 << 21}) - c14_model_bytes(ModelConfig{9, 2, 1 << 20}), 1u << 20);
  EXPECT_GE(c14_model_bytes(ModelConfig{9, 2, 1 << 20, 300, 300, 2000}) -
                c14_model_bytes(ModelConfig{9, 2, 1 << 20, 300, 300, 1000}),
            1000u * kDleSessionBytes);
  EXPECT_EQ(c14_model_bytes(ModelConfig{9, 2, 1 << 20, 0}), 0u) << "no sessions";
}

TEST(C14Model, TheCaptureTriggerCountsEachRungStoreOfItsBitAndClearsIt) {
  ose::test::in_kernel([] {
    C14Model* model = c14_create({9, 1, 4096});
    ASSERT_NE(model, nullptr);
    uint8_t* trigger = c14_map(model, kCaptureTrigger, 4);
    c14_doorbell(model, kCaptureTrigger);
    EXPECT_EQ(c14_capture_count(model), 0u) << "a ring without the bit";
    trigger[3] = 1;
    c14_doorbell(model, kCaptureTrigger);
    EXPECT_EQ(trigger[3], 0);
    trigger[3] = 1;
    c14_doorbell(model, kCaptureTrigger);
    trigger[3] = 1;
    c14_doorbell(model, kCmpError);
    EXPECT_EQ(c14_capture_count(model), 2u) << "a ring of another register does not fire it";
    c14_destroy(model);
  });
}

constexpr uint32_t kDle = 0x20;  // the high byte of DLE addresses: chip 2 in bits 39-36

uint32_t word0(uint32_t code, uint32_t flags, uint32_t length) { return 2u << 28 | code << 21 | flags << 16 | length; }

// A glob of the TTE without an answer: a command only the slice's thread
// serves once it runs, which touches no memory.
const std::vector<uint32_t> kSilentGlob = {3u << 28 | 10u << 21 | 0x10u << 16, 0x23, 5u << 24 | 7, 0x00700000,
                                           0xFF00000};

// The fast path writes its PE blocks and policy programs through the policy
// engine's window at DLE 0x40000000: the same memory from its start, which
// an ordinary DLE address reads back. Above the model's own bytes the
// window's 512 MB are paged, a range across the edge served from both;
// past the window, an address fault. A new model shows the DLE's DRAM
// controller running and its parser tables above the Get-Object rings.
TEST(C14Model, ThePolicyEnginesWindowShowsDleMemoryFromItsStartAndPagesAboveIt) {
  ose::test::in_kernel([] {
    ModelConfig config{9, 2, 1 << 16};
    config.pagedMemoryBytes = kPageBytes;
    C14Model* model = c14_create(config);
    Vi vi(model, 1, 0xFFFFFFFE);
    vi.send({word0(66, 0, 8), 1, 5u << 24 | kDle, 0x40000200, 0x0A0B0C0D, 0x01020304});
    EXPECT_EQ(std::memcmp(c14_dle_memory(model) + 0x200, "\x0a\x0b\x0c\x0d\x01\x02\x03\x04", 8), 0);
    EXPECT_EQ(stat_of(vi.take()), 0u);
    vi.send({word0(65, 0, 8), 2, 5u << 24 | kDle, 0x200});
    EXPECT_EQ(ose::get32(vi.take().data(), 28), 0x0A0B0C0Du);

    vi.send({word0(66, 0, 8), 3, 5u << 24 | kDle, 0x40000000 + (1 << 16) - 4, 0x11111111, 0x22222222});
    EXPECT_EQ(stat_of(vi.take()), 0u) << "across the edge of the model's own bytes";
    EXPECT_EQ(ose::get32(c14_dle_memory(model), (1 << 16) - 4), 0x11111111u);
    EXPECT_EQ(c14_pages_made(model), 1u);
    vi.send({word0(65, 0, 8), 4, 5u << 24 | kDle, 0x40000000 + (1 << 16) - 4});
    std::vector<uint8_t> read = vi.take();
    EXPECT_EQ(ose::get32(read.data(), 28), 0x11111111u);
    EXPECT_EQ(ose::get32(read.data(), 32), 0x22222222u);
    vi.send({word0(67, 0, 8), 5, 5u << 24 | kDle, 0x5FFFFFF8});
    EXPECT_EQ(stat_of(vi.take()), 0u) << "zeros at the window's top make no page";
    vi.send({word0(66, 0, 4), 6, 5u << 24 | kDle, 0x50000000, 1});
    EXPECT_EQ(stat_of(vi.take()), kStatAddrFault) << "a second page beyond the cap";
    vi.send({word0(66, 0, 8), 7, 5u << 24 | kDle, 0x5FFFFFFC, 1, 2});
    EXPECT_EQ(stat_of(vi.take()), kStatAddrFault) << "past the window";

    EXPECT_EQ(ose::get32(c14_register(model, kDleDmcStatus, 4), 0) & 7, kDmcStateRun);
    EXPECT_EQ(ose::get32(c14_register(model, kDleParsFeaturesRegister, 4), 0), 0x80111u);
    EXPECT_EQ(ose::get32(c14_register(model, kDleRevisionRegister, 4), 0), 0x219u) << "no parser, engine, capture";
    // The chip honours its configuration: a parser and a policy engine
    // while they are enabled.
    struct Config {
      uint32_t word, rev;
    };
    uint32_t tag = 8;
    for (const Config& c : {Config{0x00800000, 0x219 | 1u << 16 | 1u << 19}, Config{0x00808000, 0x219 | 1u << 19},
                            Config{0x0080C000, 0x219}}) {
      vi.send({word0(66, 0, 4), tag++, 5u << 24 | kDle, 0x34000004, c.word});
      EXPECT_EQ(stat_of(vi.take()), 0u);
      EXPECT_EQ(ose::get32(c14_register(model, kDleRevisionRegister, 4), 0), c.rev) << std::hex << c.word;
    }
    c14_destroy(model);
  });
}

// The SRP's memory (512 MB from 0x6000000000) and the SMM's (1 GB from
// 0x5000000000) are paged as the other DRAMs: their boots write their
// handlers' stacks there, and the CMP's pipeline flush reads the SRP's
// first word. A new model shows their DRAM controllers running and their
// handlers' Scale: 2 for the HSM contexts and 3 for the TPDs, 8 for the
// stream ids and 4 for the page ids.
TEST(C14Model, TheSrpsAndSmmsMemoriesArePagedAndTheirHandlersPresentTheirScale) {
  struct Handler {
    uint64_t base;
    uint32_t scale;
  };
  struct Chip {
    const char* name;
    uint32_t chip;
    uint64_t memory, bytes;
    std::vector<uint64_t> dmcStatus;
    std::vector<Handler> handlers;
  };
  const Chip chips[] = {
      {"SRP", 6, kSrpMemory, kSrpMemoryBytes, {kSrpDmcStatus}, {{kSrpHsmHandler, 2}, {kSrpTpdHandler, 3}}},
      {"SMM",
       4,
       kSmmMemory,
       kSmmMemoryBytes,
       {kSmmDmcStatus0, kSmmDmcStatus1},
       {{kSmmStreamHandler, 8}, {kSmmPageHandler, 4}}},
  };
  for (const Chip& c : chips) {
    ose::test::in_kernel([&] {
      SCOPED_TRACE(c.name);
      ModelConfig config{9, 2, 1 << 16};
      config.pagedMemoryBytes = kPageBytes;
      C14Model* model = c14_create(config);
      Vi vi(model, 1, 0xFFFFFFFE);
      const auto command = [&](uint32_t code, uint32_t length) { return c.chip << 28 | code << 21 | length; };
      const uint32_t high = 5u << 24 | uint32_t(c.memory >> 32);
      const uint32_t last = uint32_t(c.bytes - 8);
      vi.send({command(65, 4), 1, high, 0});
      EXPECT_EQ(stat_of(vi.take()), 0u) << "the first word";
      vi.send({command(66, 8), 2, high, last, 0x11111111, 0x22222222});
      EXPECT_EQ(stat_of(vi.take()), 0u) << "its last bytes";
      uint8_t words[8];
      ASSERT_TRUE(c14_read_paged_memory(model, c.memory + last, words, 8));
      EXPECT_EQ(ose::get32(words, 4), 0x22222222u);
      vi.send({command(66, 8), 3, high, last + 4, 1, 2});
      EXPECT_EQ(stat_of(vi.take()), kStatAddrFault) << "past its end";
      vi.send({command(66, 4), 4, high, 0x100000, 1});
      EXPECT_EQ(stat_of(vi.take()), kStatAddrFault) << "a second page beyond the cap";

      for (const uint64_t status : c.dmcStatus)
        EXPECT_EQ(ose::get32(c14_register(model, status, 4), 0) & 7, kDmcStateRun) << std::hex << status;
      for (const Handler& h : c.handlers)
        EXPECT_EQ(ose::get32(c14_register(model, h.base, 4), 0) >> 4 & 0xF, h.scale) << std::hex << h.base;
      c14_destroy(model);
    });
  }
}

TEST(C14Model, MemoryCommandsWriteAndReadDleMemoryAndAnswerInTheRing) {
  ose::test::in_kernel([] {
    C14Model* model = c14_create({9, 2, 1 << 16});
    Vi vi(model, 1, 0xFFFFFFFE);  // the indexes pass 2^32
    // WRMEMC of 8 bytes inline at DLE 0x100, then RDMEMC of 8 bytes.
    vi.send({word0(66, 0, 8), 0x10000007, 5u << 24 | kDle, 0x100, 0x11223344, 0x55667788});
    vi.send({word0(65, 0, 8), 0x10000008, 5u << 24 | kDle, 0x100});
    EXPECT_EQ(std::memcmp(c14_dle_memory(model) + 0x100, "\x11\x22\x33\x44\x55\x66\x77\x88", 8), 0);
    std::vector<uint8_t> written = vi.take();
    EXPECT_EQ(code_of(written), 98u);
    EXPECT_EQ(stat_of(written), 0u);
    EXPECT_EQ(ose::get32(written.data(), 0), 0xCA11u) << "the host's words come back";
    EXPECT_EQ(ose::get32(written.data(), 20) & 0x0FFFFFFF, 7u) << "the tag";
    std::vector<uint8_t> read = vi.take();
    EXPECT_EQ(code_of(read), 97u);
    EXPECT_EQ(ose::get32(read.data(), 16) & 0xFFFF, 8u);
    EXPECT_EQ(ose::get32(read.data(), 28), 0x11223344u);
    EXPECT_EQ(ose::get32(read.data(), 32), 0x55667788u);
    EXPECT_TRUE(vi.empty());
    EXPECT_EQ(c14_vi_counters(model, 1).maxInFlight, 2u);
    EXPECT_EQ(c14_vi_counters(model, 1).inFlight, 0u);
    c14_destroy(model);
  });
}

// The CMP's DRAM holds a 500 MB flight layout in a few pages: zeros make
// none, a page is made by the first nonzero byte stored into it, and a
// write that needs a page beyond the cap is refused whole.
TEST(C14Model, TheCmpDramMakesAPageOnItsFirstNonzeroWriteUpToItsCap) {
  constexpr uint32_t kPage = kPageBytes;
  ose::test::in_kernel([] {
    ModelConfig config{9, 2, 1 << 16};
    config.pagedMemoryBytes = 3 * kPage - 100;  // three pages, rounded up
    C14Model* model = c14_create(config);
    ASSERT_NE(model, nullptr);
    EXPECT_TRUE(c14_write_paged_memory(model, kCmpMemory, nullptr, 0x1F400000)) << "500 MB of zeros";
    const std::vector<uint8_t> zeros(2 * kPage, 0);
    EXPECT_TRUE(c14_write_paged_memory(model, kCmpMemory + 5 * kPage, zeros.data(), uint32_t(zeros.size())));
    EXPECT_EQ(c14_pages_made(model), 0u) << "zeros make no page";

    struct Write {
      const char* what;
      uint32_t address;
      uint32_t bytes;
      bool taken;
      uint32_t pagesAfter;
    };
    const Write writes[] = {
        {"the last word of 500 MB", kCmpMemory + 0x1F3FFFFC, 4, true, 1},
        {"across a page boundary", kCmpMemory + 7 * kPage - 4, 8, true, 3},
        {"a fourth page", kCmpMemory + 9 * kPage, 4, false, 3},
        {"a made page and a fourth", kCmpMemory + 8 * kPage - 8, 16, false, 3},
        {"within made pages", kCmpMemory + 7 * kPage - 16, 32, true, 3},
        {"the window's last word", kCmpRegisters - 4, 4, false, 3},
        {"past the window", kCmpRegisters - 4, 8, false, 3},
        {"below the window", kCmpMemory - 4, 8, false, 3},
    };
    std::vector<uint8_t> data(32);
    for (size_t i = 0; i < data.size(); ++i) data[i] = uint8_t(0xA0 + i);
    for (const Write& w : writes) {
      SCOPED_TRACE(w.what);
      EXPECT_EQ(c14_write_paged_memory(model, w.address, data.data(), w.bytes), w.taken);
      EXPECT_EQ(c14_pages_made(model), w.pagesAfter);
      std::vector<uint8_t> read(w.bytes, 0xEE);
      if (!c14_in_paged_memory(w.address, w.bytes)) continue;
      ASSERT_TRUE(c14_read_paged_memory(model, w.address, read.data(), w.bytes));
      const std::vector<uint8_t> expected =
          w.taken ? std::vector<uint8_t>(data.begin(), data.begin() + w.bytes) : std::vector<uint8_t>(w.bytes, 0);
      EXPECT_EQ(read, expected) << "a refused write leaves nothing";
    }
    uint8_t word[4] = {1, 1, 1, 1};
    EXPECT_TRUE(c14_read_paged_memory(model, kCmpMemory + 9 * kPage, word, 4));
    EXPECT_EQ(ose::get32(word, 0), 0u) << "a page never written reads zero";
    EXPECT_FALSE(c14_read_paged_memory(model, kCmpRegisters - 4, word, 8));

    // Zeros over a made page clear it and keep it.
    EXPECT_TRUE(c14_write_paged_memory(model, kCmpMemory + 7 * kPage - 16, nullptr, 32));
    std::vector<uint8_t> cleared(32, 0xEE);
    c14_read_paged_memory(model, kCmpMemory + 7 * kPage - 16, cleared.data(), 32);
    EXPECT_EQ(cleared, std::vector<uint8_t>(32, 0));
    EXPECT_EQ(c14_pages_made(model), 3u);
    c14_destroy(model);

    ModelConfig none{9, 2, 1 << 16};
    none.pagedMemoryBytes = 0;
    model = c14_create(none);
    EXPECT_FALSE(c14_write_paged_memory(model, kCmpMemory, data.data(), 4)) << "a model without CMP memory";
    EXPECT_TRUE(c14_write_paged_memory(model, kCmpMemory, nullptr, 4));
    c14_destroy(model);
    none.pagedMemoryBytes = kCmpMemoryBytes + 1;
    EXPECT_EQ(c14_create(none), nullptr) << "more than the window";
  });
}

// Memory commands to the CMP (chip 1) at its DRAM: written, read back, a
// page never written reads zero, a write beyond the cap is an address
// fault. A new model shows its DRAM controller running and its DRAM at
// 0x80000000.
TEST(C14Model, MemoryCommandsReachTheCmpDram) {
  ose::test::in_kernel([] {
    ModelConfig config{9, 2, 1 << 16};
    config.pagedMemoryBytes = kPageBytes;
    C14Model* model = c14_create(config);
    Vi vi(model, 1);
    EXPECT_EQ(ose::get32(c14_map(model, kCmpDmcStatus, 4), 0) & 7, kDmcStateRun);
    EXPECT_EQ(ose::get32(c14_map(model, kPciMemBase, 4), 0) & 0xFF, 0x80u);
    vi.send({command(1, 66, 0, 8), 1, 5u << 24, 0x9F000000, 0x11223344, 0x55667788});
    EXPECT_EQ(stat_of(vi.take()), 0u);
    vi.send({command(1, 65, 0, 12), 2, 5u << 24, 0x9F000000});
    std::vector<uint8_t> read = vi.take();
    EXPECT_EQ(stat_of(read), 0u);
    EXPECT_EQ(msg_word(read, 3), 0x11223344u);
    EXPECT_EQ(msg_word(read, 4), 0x55667788u);
    EXPECT_EQ(msg_word(read, 5), 0u);
    vi.send({command(1, 67, 0, 4), 3, 5u << 24, 0x9F000004});
    EXPECT_EQ(stat_of(vi.take()), 0u);
    vi.send({command(1, 65, 0, 8), 4, 5u << 24, 0x9F000000});
    read = vi.take();
    EXPECT_EQ(msg_word(read, 3), 0x11223344u);
    EXPECT_EQ(msg_word(read, 4), 0u) << "zeroed";
    vi.send({command(1, 66, 0, 4), 5, 5u << 24, 0x80000000, 1});
    EXPECT_EQ(stat_of(vi.take()), kStatAddrFault) << "a second page beyond the cap";
    c14_destroy(model);
  });
}

TEST(C14Model, ChipRegisterWindowsTakeMemoryCommandsAndEndAtTheirEdge) {
  ose::test::in_kernel([] {
    C14Model* model = c14_create({9, 2, 1 << 16});
    Vi vi(model, 1);
    // A TTE register (chip 3 in bits 39-36) written and read back, and the
    // last word of the SMM's capture unit.
    vi.send({word0(66, 0, 4), 1, 5u << 24 | 0x3F, 0x44420010, 0xA1B2C3D4});
    EXPECT_EQ(ose::get32(c14_register(model, 0x3F44420010, 4), 0), 0xA1B2C3D4u);
    EXPECT_EQ(stat_of(vi.take()), 0u);
    ose::put32(c14_register(model, 0x4000500FFC, 4), 0, 0x0BADF00D);
    vi.send({word0(65, 0, 4), 2, 5u << 24 | 0x40, 0x00500FFC});
    std::vector<uint8_t> read = vi.take();
    EXPECT_EQ(stat_of(read), 0u);
    EXPECT_EQ(ose::get32(read.data(), 28), 0x0BADF00Du);
    // One word past that window, and a read crossing its end.
    vi.send({word0(65, 0, 4), 3, 5u << 24 | 0x40, 0x00501000});
    EXPECT_EQ(stat_of(vi.take()), kStatAddrFault);
    vi.send({word0(65, 0, 8), 4, 5u << 24 | 0x40, 0x00500FFC});
    EXPECT_EQ(stat_of(vi.take()), kStatAddrFault);
    EXPECT_EQ(c14_register(model, 0x2034100000, 4), nullptr);
    // Every window holds its whole span and nothing beside it, and no two
    // share bytes.
    std::vector<std::pair<const uint8_t*, const uint8_t*>> spans;
    for (const RegisterWindow& w : kRegisterWindows) {
      SCOPED_TRACE(::testing::Message() << std::hex << w.address);
      const uint8_t* first = c14_register(model, w.address, w.bytes);
      ASSERT_NE(first, nullptr);
      EXPECT_EQ(c14_register(model, w.address + w.bytes - 4, 4), first + w.bytes - 4);
      EXPECT_EQ(c14_register(model, w.address + 4, w.bytes), nullptr) << "crossing its end";
      EXPECT_EQ(c14_register(model, w.address + w.bytes, 4), nullptr) << "past it";
      EXPECT_EQ(c14_register(model, w.address - 4, 4), nullptr) << "before it";
      spans.emplace_back(first, first + w.bytes);
    }
    std::sort(spans.begin(), spans.end());
    for (size_t i = 1; i < spans.size(); ++i) EXPECT_LE(spans[i - 1].second, spans[i].first) << "windows share bytes";
    // The CMP's DRAM controller is in the PCI window.
    EXPECT_NE(c14_map(model, kCmpDmc + 0x28, 4), nullptr);
    c14_destroy(model);
  });
}

// The four buffer handlers (the TTE's TCBs, the SMM's pages and streams,
// the SRP's TPDs) keep their registers' words and nothing of the span
// between them: the complex lies in the box's own
// slice, where each byte a card's model keeps is a byte the fast path's
// contexts cannot grow into.
TEST(C14Model, ABufferHandlerKeepsItsRegistersAndNothingBetweenThem) {
  struct Block {
    uint32_t offset;
    uint32_t bytes;
  };
  constexpr Block kBlocks[] = {{0x0, 0x20},      {0x2fff0, 0x10},  {0x4fff0, 0x10},
                               {0xa0000, 0x3f0}, {0xc0000, 0x3f0}, {0xe0000, 0x400}};
  constexpr uint64_t kHandlers[] = {0x3F44100000, 0x4000100000, 0x4000200000, 0x6F01200000, kCmpMbm};
  ose::test::in_kernel([&] {
    C14Model* model = c14_create({9, 2, 1 << 16});
    Vi vi(model, 1);
    uint32_t tag = 1;
    for (const uint64_t base : kHandlers) {
      for (const Block& b : kBlocks) {
        const uint64_t at = base + b.offset;
        SCOPED_TRACE(::testing::Message() << std::hex << at);
        EXPECT_NE(c14_register(model, at, b.bytes), nullptr);
        EXPECT_EQ(c14_register(model, at + b.bytes, 4), nullptr) << "past the block";
        if (b.offset != 0) {
          EXPECT_EQ(c14_register(model, at - 4, 4), nullptr) << "before the block";
        }
      }
      // A memory command past the registers is an address fault.
      const uint64_t past = base + 0x20;
      vi.send({word0(65, 0, 4), tag++, 5u << 24 | uint32_t(past >> 32), uint32_t(past)});
      EXPECT_EQ(stat_of(vi.take()), kStatAddrFault) << std::hex << past;
    }
    c14_destroy(model);
  });
}

TEST(C14Model, ACorruptedWordAndAnOverlongDmaAsTold) {
  ose::test::in_kernel([] {
    C14Model* model = c14_create({9, 2, 1 << 16});
    Vi vi(model, 1);
    ose::put32(c14_dle_memory(model), 0x104, 0x55555545);
    c14_corrupt_read(model, uint64_t(kDle) << 32 | 0x104, 0x01);
    vi.send({word0(65, 0, 8), 1, 5u << 24 | kDle, 0x100});
    std::vector<uint8_t> read = vi.take();
    EXPECT_EQ(ose::get32(read.data(), 32), 0x55555544u);
    EXPECT_EQ(ose::get32(c14_dle_memory(model), 0x104), 0x55555545u) << "the memory itself is whole";
    c14_corrupt_read(model, 0, 0);
    // The next DMA read writes one byte more into the host's buffer.
    uint8_t* host = static_cast<uint8_t*>(ose::arena::alloc_pages(4096));
    std::memset(host, 0xEE, 4096);
    const uint32_t address = ose::toWord32(host);
    const uint32_t index = ((address >> 12) & 0x7FF8) | ((address >> 27) & 7);  // the table's index of the page
    ose::put32(c14_map(model, kPageTable + 4 * index, 4), 0, 0x800000FE);
    std::memset(c14_dle_memory(model) + 0x200, 0x77, 64);
    c14_dma_overrun(model, 1);
    vi.send({word0(65, 0, 0), 2, 5u << 24 | kDle, 0x200}, ose::toWord32(host), 1u << 26 | 16);
    EXPECT_EQ(stat_of(vi.take()), 0u);
    EXPECT_EQ(host[15], 0x77);
    EXPECT_EQ(host[16], 0x77) << "one byte too many";
    EXPECT_EQ(host[17], 0xEE);
    vi.send({word0(65, 0, 0), 3, 5u << 24 | kDle, 0x200}, ose::toWord32(host + 32), 1u << 26 | 16);
    EXPECT_EQ(stat_of(vi.take()), 0u);
    EXPECT_EQ(host[48], 0xEE) << "once only";
    ose::arena::free_pages(host, 4096);
    c14_destroy(model);
  });
}

TEST(C14Model, DmaReachesOnlyThePagesTheTableGrantsTheSubscriber) {
  ose::test::in_kernel([] {
    C14Model* model = c14_create({9, 1, 1 << 16});
    Vi vi(model, 0);
    auto* buffer = static_cast<uint8_t*>(ose::arena::alloc_pages(4096));
    std::memset(buffer, 0xAB, 300);
    const uint32_t cdma = 1u << 27 | 300;
    vi.send({word0(66, 0, 300), 1, 5u << 24 | kDle, 0x200}, ose::toWord32(buffer), cdma);
    EXPECT_EQ(stat_of(vi.take()), kStatDmaFault);
    EXPECT_EQ(c14_dle_memory(model)[0x200], 0) << "no byte moves";
    // Grant the buffer's page to subscriber 5 as the page table would.
    uint64_t top = ose::arena::g_end - 1;
    uint32_t k = 0;
    while (top != 0) top >>= 1, ++k;
    ASSERT_EQ(k, 30u) << "the test kernel's arena";
    uint32_t address = ose::toWord32(buffer);
    uint32_t index = ((address >> 12) & 0x7FF8) | ((address >> 27) & 7);
    ose::put32(c14_map(model, kPageTable + 4 * index, 4), 0, 0x80000006);
    vi.send({word0(66, 0, 300), 2, 5u << 24 | kDle, 0x200}, address, cdma);
    EXPECT_EQ(stat_of(vi.take()), kStatDmaFault) << "another subscriber's page";
    ose::put32(c14_map(model, kPageTable + 4 * index, 4), 0, 0x800000FE);
    vi.send({word0(66, 0, 300), 3, 5u << 24 | kDle, 0x200}, address, cdma);
    EXPECT_EQ(stat_of(vi.take()), 0u) << "a shared page";
    EXPECT_EQ(c14_dle_memory(model)[0x200 + 299], 0xAB);
    ose::arena::free_pages(buffer, 4096);
    c14_destroy(model);
  });
}

TEST(C14Model, BadInputGetsAnErrorStatusAndNothingElse) {
  struct Case {
    const char* name;
    std::vector<uint32_t> words;
    uint32_t status;
  };
  const std::vector<Case> cases = {
      {"a code it does not carry out", {2u << 28 | 12u << 21, 1, 0}, kStatBadCode},
      {"a length beyond 48 bytes", {word0(66, 0, 32), 1, 5u << 24 | kDle, 0, 1, 2, 3, 4, 5, 6, 7, 8}, kStatBadLength},
      {"an address beyond the memory", {word0(67, 0, 64), 1, 5u << 24 | kDle, 0xFFF0}, kStatAddrFault},
      {"an address of no chip's", {word0(67, 0, 4), 1, 5u << 24 | 0x70, 0x100000}, kStatAddrFault},
  };
  ose::test::in_kernel([&] {
    C14Model* model = c14_create({9, 1, 1 << 16});
    Vi vi(model, 0);
    for (const Case& c : cases) {
      vi.send(c.words);
      ASSERT_FALSE(vi.empty()) << c.name;
      EXPECT_EQ(stat_of(vi.take()), c.status) << c.name << ": " << c14_model_fault(model);
    }
    EXPECT_EQ(c14_vi_counters(model, 0).faults, 4u);
    vi.publish(1000);
    EXPECT_STREQ(c14_model_fault(model), "a consumer index ahead of the producer");
    EXPECT_EQ(c14_vi_counters(model, 0).faults, 5u);
    c14_destroy(model);
  });
}

TEST(C14Model, ABarrierAndAGlobAreAnsweredWithoutTouchingMemory) {
  ose::test::in_kernel([] {
    C14Model* model = c14_create({9, 1, 1 << 16});
    Vi vi(model, 0);
    std::memset(c14_dle_memory(model), 0x5A, 1 << 16);
    vi.send({word0(20, 0, 0), 0x21, 5u << 24});                                             // BARRIERC
    vi.send({3u << 28 | 10u << 21 | 2u << 16, 0x22, 5u << 24 | 7, 0x00700000, 0xFF00000});  // GLOBC, abort
    const std::vector<uint8_t> barrier = vi.take();
    EXPECT_EQ(code_of(barrier), 52u);
    EXPECT_EQ(stat_of(barrier), 0u) << c14_model_fault(model);
    EXPECT_EQ(ose::get32(barrier.data(), 20) & 0x0FFFFFFF, 0x21u) << "the tag";
    const std::vector<uint8_t> glob = vi.take();
    EXPECT_EQ(code_of(glob), 42u);
    EXPECT_EQ(stat_of(glob), 0u) << c14_model_fault(model);
    EXPECT_EQ(ose::get32(glob.data(), 16) & 0xFFFF, 1u) << "every session released";
    EXPECT_EQ(ose::get32(glob.data(), 20) >> 28, 3u) << "the TTE's";
    EXPECT_TRUE(vi.empty());
    for (size_t i = 0; i < (1 << 16); ++i) ASSERT_EQ(c14_dle_memory(model)[i], 0x5A) << i;
    c14_destroy(model);
  });
}

uint32_t register_word(C14Model* model, uint64_t address) { return ose::get32(c14_register(model, address, 4), 0); }
void set_register_word(C14Model* model, uint64_t address, uint32_t value) {
  ose::put32(c14_register(model, address, 4), 0, value);
}
// A word of paged memory as the engines' records hold it (big-endian).
uint32_t paged_word(C14Model* model, uint64_t address) {
  uint8_t bytes[4];
  EXPECT_TRUE(c14_read_paged_memory(model, address, bytes, 4));
  return ose::get32(bytes, 0);
}
void plant_word(C14Model* model, uint64_t address, uint32_t word) {
  uint8_t bytes[4];
  ose::put32(bytes, 0, word);
  ASSERT_TRUE(c14_write_paged_memory(model, address, bytes, 4));
}

// A scrub's glob of one subscriber (GlobKey and GlobMask 0): its start
// takes the subscriber's TCBs (those below the output queues) and its
// handler's use back, no other subscriber's; the polls answer AllAborted
// and AllRlsd once the counts a test set ran out.
TEST(C14Model, AScrubsGlobReleasesTheSubscribersTcbsAndAnswersAfterThePollsSet) {
  ose::test::in_kernel([] {
    ModelConfig config{9, 1, 1 << 16};
    config.pagedMemoryBytes = 4 * kPageBytes;
    C14Model* model = c14_create(config);
    Vi vi(model, 0);
    const auto reg = [&](uint64_t address) { return register_word(model, address); };
    const auto set_reg = [&](uint64_t address, uint32_t value) { set_register_word(model, address, value); };
    const auto tq = [&](uint32_t tcb) { return paged_word(model, kTteMemory + 256 * uint64_t(tcb) + 28); };
    const auto plant = [&](uint32_t tcb, uint32_t word) {
      plant_word(model, kTteMemory + 256 * uint64_t(tcb) + 28, word);
    };
    constexpr uint64_t kTbh = 0x3F44100000;
    set_reg(0x3F4450004C, 1u << 22);  // R_TteOqCfg: the output queues at 4 MB, behind 16384 TCBs
    plant(5, 0x105);
    plant(9000, 0x105);
    plant(7, 0x106);
    plant(16384, 0x105);  // among the output queues: no TCB
    plant(11, 0x005);     // not valid
    set_reg(kTbh + 0xc0000 + 16 * 5, 1);
    set_reg(kTbh + 0xc0000 + 16 * 5 + 12, 1);
    set_reg(kTbh + 0xc0000 + 16 * 6, 1);
    set_reg(kTbh + 0x18, 3);
    c14_set_glob_polls(model, 1, 2);
    const auto glob = [&](uint32_t flags) {
      vi.send({3u << 28 | 10u << 21 | flags, 0x22, 5u << 24, 0, 0});
      const std::vector<uint8_t> rtn = vi.take();
      EXPECT_EQ(code_of(rtn), 42u);
      EXPECT_EQ(stat_of(rtn), 0u) << c14_model_fault(model);
      return msg_word(rtn, 0) & 3;
    };
    EXPECT_EQ(glob(0x9), 0u) << "Start and SessScrub";
    EXPECT_EQ(tq(5), 0x005u);
    EXPECT_EQ(tq(9000), 0x005u);
    EXPECT_EQ(tq(7), 0x106u) << "another subscriber's";
    EXPECT_EQ(tq(16384), 0x105u) << "beyond the TCBs";
    EXPECT_EQ(tq(11), 0x005u);
    EXPECT_EQ(reg(kTbh + 0xc0000 + 16 * 5) | reg(kTbh + 0xc0000 + 16 * 5 + 12), 0u);
    EXPECT_EQ(reg(kTbh + 0xc0000 + 16 * 6), 1u);
    EXPECT_EQ(reg(kTbh + 0x18), 1u) << "the grand use lowered by the subscriber's";
    EXPECT_EQ(glob(0x2), 0u) << "the abort poll the test held back";
    EXPECT_EQ(glob(0x2), 2u) << "AllAborted, two release polls still to come";
    EXPECT_EQ(glob(0x5), 0u) << "the release's start";
    EXPECT_EQ(glob(0x4), 0u);
    EXPECT_EQ(glob(0x4), 0u);
    EXPECT_EQ(glob(0x4), 1u) << "AllRlsd";
    EXPECT_EQ(glob(0x2), 3u) << "both, with no poll left";
    c14_destroy(model);
  });
}

// The SRP's abort and release of a session whose CCB (R_SrpCcbBase's
// region, 128 bytes a session id) is open for the command's subscriber
// frees the CCB and gives one of the subscriber's HSM contexts back;
// another subscriber's CCB stays.
TEST(C14Model, TheSrpsAbortOfASessionFreesItsCcbAndAnHsmContext) {
  ose::test::in_kernel([] {
    ModelConfig config{9, 1, 1 << 16};
    config.pagedMemoryBytes = 2 * kPageBytes;
    C14Model* model = c14_create(config);
    Vi vi(model, 0);
    const auto reg = [&](uint64_t address) { return register_word(model, address); };
    const auto set_reg = [&](uint64_t address, uint32_t value) { set_register_word(model, address, value); };
    constexpr uint64_t kCcbs = kSrpMemory + 0x2000000;
    const auto ccb = [&](uint32_t id) { return paged_word(model, kCcbs + 128 * uint64_t(id)); };
    const auto plant = [&](uint32_t id, uint32_t word) { plant_word(model, kCcbs + 128 * uint64_t(id), word); };
    constexpr uint64_t kHsm = 0x6F01100000;
    set_reg(0x6F01000028, 0x2000000);  // R_SrpCcbBase
    plant(3, 0x05234000);
    plant(4, 0x06200000);
    set_reg(kHsm + 0xc0000 + 16 * 5 + 4, 2);
    set_reg(kHsm + 0x18, 2);
    const auto abort = [&](uint32_t id, uint32_t flags) {
      vi.send({command(6, 15, 0, 0) | flags, 0x15, 5u << 24 | id});
      return stat_of(vi.take());
    };
    EXPECT_EQ(abort(3, 1u << 11), 20u) << "an abort alone: no session of the DLE's";
    EXPECT_EQ(ccb(3), 0x05234000u);
    EXPECT_EQ(abort(3, 3u << 10), 0u);
    EXPECT_EQ(ccb(3), 0x05034000u) << "CcbState 0, the rest kept";
    EXPECT_EQ(reg(kHsm + 0xc0000 + 16 * 5 + 4), 1u);
    EXPECT_EQ(reg(kHsm + 0x18), 1u);
    EXPECT_EQ(abort(4, 3u << 10), 20u) << "subscriber 6's CCB";
    EXPECT_EQ(ccb(4), 0x06200000u);
    EXPECT_EQ(abort(3, 3u << 10), 20u) << "freed already";
    EXPECT_EQ(reg(kHsm + 0xc0000 + 16 * 5 + 4), 1u);
    c14_destroy(model);
  });
}

// AccessTcb on a session's TCB, 256 bytes a session id from the TTE
// memory's start: two words written under their masks, eight read back with
// both masks 0; a TCB never written reads zero, and a write needs a page.
TEST(C14Model, AccessTcbWritesAndReadsTheSessionsTcbInTteMemory) {
  ose::test::in_kernel([] {
    ModelConfig config{9, 1, 1 << 16};
    config.pagedMemoryBytes = kPageBytes;
    C14Model* model = c14_create(config);
    Vi vi(model, 0);
    const auto access = [](uint32_t offset, uint32_t session, uint32_t mask0, uint32_t mask1, uint32_t data0,
                           uint32_t data1) {
      return std::vector<uint32_t>{3u << 28 | 17u << 21 | offset << 8, 0x31, session, mask0, mask1, data0, data1};
    };
    const auto tcb_word = [&](uint32_t session, uint32_t word) {
      uint8_t bytes[4];
      EXPECT_TRUE(c14_read_paged_memory(model, kTteMemory + 256 * uint64_t(session) + 4 * word, bytes, 4));
      return ose::get32(bytes, 0);
    };
    uint8_t planted[4];
    ose::put32(planted, 0, 0xAAAAAAAA);
    ASSERT_TRUE(c14_write_paged_memory(model, kTteMemory + 256 * 0xFF005 + 4 * 7, planted, 4));
    vi.send(access(6, 0xFF005, 0xFFFFFFFF, 0x0000FFFF, 0x11111111, 0x22222222));
    EXPECT_EQ(code_of(vi.take()), 49u);
    EXPECT_EQ(tcb_word(0xFF005, 6), 0x11111111u);
    EXPECT_EQ(tcb_word(0xFF005, 7), 0xAAAA2222u) << "only the masked bits";
    vi.send(access(4, 0xFF005, 0, 0, 0x33333333, 0x33333333));
    const std::vector<uint8_t> read = vi.take();
    EXPECT_EQ(code_of(read), 49u);
    EXPECT_EQ(stat_of(read), 0u);
    EXPECT_EQ(ose::get32(read.data(), 16 + 12 + 8), 0x11111111u) << "Data2: word 6";
    EXPECT_EQ(ose::get32(read.data(), 16 + 12 + 12), 0xAAAA2222u);
    EXPECT_EQ(tcb_word(0xFF005, 4), 0u) << "a read writes nothing";
    vi.send(access(62, 0xFFFFF, ~0u, ~0u, 7, 8));
    EXPECT_EQ(stat_of(vi.take()), kStatAddrFault) << "the last session's TCB needs a second page";
    EXPECT_EQ(tcb_word(0xFFFFF, 63), 0u);
    vi.send(access(62, 0xFF0FF, ~0u, ~0u, 7, 8));
    EXPECT_EQ(stat_of(vi.take()), 0u) << "in the page already made";
    EXPECT_EQ(tcb_word(0xFF0FF, 63), 8u);
    vi.send(access(0, 0x12345, 0, 0, 0, 0));
    EXPECT_EQ(ose::get32(vi.take().data(), 16 + 12), 0u) << "a TCB never written";
    EXPECT_EQ(c14_pages_made(model), 1u);
    c14_destroy(model);
  });
}

TEST(C14Model, NoAckSuccessIsSilentAndInjectedStatusesAnswerTheNextCommands) {
  ose::test::in_kernel([] {
    C14Model* model = c14_create({9, 1, 1 << 16});
    Vi vi(model, 0);
    vi.send({word0(66, 0x10, 4), 1, 5u << 24 | kDle, 0, 0xDEADBEEF});
    EXPECT_TRUE(vi.empty()) << "a no-ack write that went well";
    EXPECT_EQ(ose::get32(c14_dle_memory(model), 0), 0xDEADBEEFu);
    vi.send({word0(66, 0x10, 4), 1, 5u << 24 | kDle, 0xFFFF0, 0});
    EXPECT_EQ(stat_of(vi.take()), kStatAddrFault) << "a no-ack write that failed answers";
    c14_inject(model, 17, 19, false);
    vi.send({2u << 28 | 17u << 21, 1, 5u << 24, 0, 0, 0, 0});
    std::vector<uint8_t> tcb = vi.take();
    EXPECT_EQ(code_of(tcb), 49u);
    EXPECT_EQ(stat_of(tcb), 19u);
    c14_inject(model, 14, 0, true);
    vi.send({2u << 28 | 14u << 21, 1, 5u << 24, 0});
    EXPECT_TRUE(vi.empty()) << "told to stay silent";
    vi.send({2u << 28 | 14u << 21, 1, 5u << 24, 0});
    EXPECT_EQ(code_of(vi.take()), 46u);
    c14_destroy(model);
  });
}

}  // namespace
}  // namespace hw::c14

namespace hw::c14 {
namespace {

TEST(C14Model, TheSliceThreadServesDoorbellsInTheOrderRung) {
  ose::test::in_kernel([] {
    C14Model* model = c14_create({9, 2, 1 << 16});
    C14Server* server = c14_serve(model);
    ASSERT_NE(server, nullptr);
    EXPECT_EQ(c14_serve(model), nullptr) << "one thread per slice";
    Vi vi(model, 1);
    // Far more than the thread's queue holds, while a round of another
    // thread holds the model's lock now and then, as the TTE's do: a glob
    // rung then is the thread's, and the writes behind it wait for it unless
    // the thread took it already; with the queue full the ringer serves,
    // still in order. Every word lands once; the shared word keeps the last.
    // The first round lasts until the first glob and its writes are rung.
    constexpr uint32_t kWrites = 300;
    std::atomic<bool> ringing{true}, holding{false}, firstRung{false};
    std::thread rounds([&] {
      while (ringing) {
        {
          ose::RobustLocked round(&model->lock);
          holding = true;
          const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
          while (!firstRung && std::chrono::steady_clock::now() < until) std::this_thread::yield();
          std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
        std::this_thread::sleep_for(std::chrono::microseconds(100));
      }
    });
    while (!holding) std::this_thread::yield();
    for (uint32_t i = 0; i < kWrites; ++i) {
      if (i == 1) firstRung = true;
      vi.send(kSilentGlob);
      vi.send({word0(66, 0x10, 4), i, 5u << 24 | kDle, 0x1000 + 4 * i, i});
      vi.send({word0(66, 0x10, 4), i, 5u << 24 | kDle, 0x0, i});
    }
    ringing = false;
    rounds.join();
    vi.send({word0(65, 0, 4), 0x777, 5u << 24 | kDle, 0x0});
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (vi.empty() && std::chrono::steady_clock::now() < deadline) std::this_thread::yield();
    ASSERT_FALSE(vi.empty()) << "the read was answered";
    std::vector<uint8_t> read = vi.take();
    EXPECT_EQ(ose::get32(read.data(), 20) & 0x0FFFFFFF, 0x777u);
    EXPECT_EQ(ose::get32(read.data(), 28), kWrites - 1) << "the writes were carried out in the order rung";
    for (uint32_t i = 0; i < kWrites; ++i) ASSERT_EQ(ose::get32(c14_dle_memory(model), 0x1000 + 4 * i), i) << i;
    ViCounters counters = c14_vi_counters(model, 1);
    EXPECT_EQ(counters.commands, 3 * kWrites + 1);
    EXPECT_GT(counters.queued, 0u) << "rings waited for the thread";
    // A thread that takes nothing: the queue fills, then the ringer serves
    // what waits before its own ring.
    c14_serve_hold(server, true);
    uint32_t before = counters.queued;
    vi.send(kSilentGlob);
    for (uint32_t i = 0; i < kBellDepth; ++i) vi.send({word0(66, 0x10, 4), 0, 5u << 24 | kDle, 0x0, 1000 + i});
    EXPECT_EQ(ose::get32(c14_dle_memory(model), 0), 1000 + kBellDepth - 1) << "the full queue first, then the ring";
    EXPECT_EQ(c14_vi_counters(model, 1).queued, before + kBellDepth);
    vi.send(kSilentGlob);
    vi.send({word0(66, 0x10, 4), 0, 5u << 24 | kDle, 0x0, 2000});
    EXPECT_EQ(ose::get32(c14_dle_memory(model), 0), 1000 + kBellDepth - 1) << "queued behind the glob while held";
    c14_serve_hold(server, false);
    deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (ose::get32(c14_dle_memory(model), 0) != 2000 && std::chrono::steady_clock::now() < deadline)
      std::this_thread::yield();
    EXPECT_EQ(ose::get32(c14_dle_memory(model), 0), 2000u) << "released, the thread serves";
    counters = c14_vi_counters(model, 1);
    c14_serve_stop(server);
    vi.send({word0(65, 0, 4), 0x778, 5u << 24 | kDle, 0x0});
    EXPECT_FALSE(vi.empty()) << "without the thread the ringer serves at once";
    EXPECT_EQ(c14_vi_counters(model, 1).queued, counters.queued) << "nothing waits once the thread is stopped";
    c14_destroy(model);
  });
}

uint32_t tag_of(const std::vector<uint8_t>& record) { return ose::get32(record.data(), 20) & 0x0FFFFFFF; }

// A host that rings until `until` a command the slice's thread must serve
// (a GetObject buffer passes over every session), each after the answer to
// the one before (waited for up to 10 s), so that the thread often finds
// nothing queued and sleeps; whether every ring was answered.
bool every_ring_answered(C14Model* model, uint32_t host, std::chrono::steady_clock::time_point until,
                         std::atomic<uint32_t>& rings) {
  Vi vi(model, host);
  for (uint32_t tag = 1; std::chrono::steady_clock::now() < until; ++tag) {
    vi.send({word0(21, 0, 0), tag, 5u << 24});
    rings.fetch_add(1, std::memory_order_relaxed);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (vi.empty() && std::chrono::steady_clock::now() < deadline) std::this_thread::yield();
    if (vi.empty() || tag_of(vi.take()) != tag) return false;
  }
  return true;
}

// Many hosts ring at once while the slice's thread serves, sleeps and is
// woken again: every ring is answered, however the rings fall around the
// thread's sleeps (a ringer held up between its ring and the wake-up it
// owes, or not, by the machine's other threads: more hosts than cores).
TEST(C14Model, EveryRingWakesTheSliceThreadWhileManyHostsRing) {
  ose::test::in_kernel([] {
    const uint32_t hosts = std::clamp(4 * std::thread::hardware_concurrency(), 16u, 64u);
    C14Model* model = c14_create({.viCount = hosts, .sessions = 64, .streams = 64});
    ASSERT_NE(model, nullptr);
    C14Server* server = c14_serve(model);
    ASSERT_NE(server, nullptr);
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(3);
    std::atomic<uint32_t> unanswered{0}, rings{0};
    std::vector<std::thread> ringers;
    for (uint32_t host = 0; host < hosts; ++host)
      ringers.emplace_back([&, host] {
        if (!every_ring_answered(model, host, until, rings)) unanswered.fetch_add(1);
      });
    for (std::thread& ringer : ringers) ringer.join();
    EXPECT_EQ(unanswered.load(), 0u) << "hosts left waiting for an answer, of " << rings.load() << " rings";
    if (unanswered.load() != 0) return;  // the thread sleeps through its stop too; the process ends it
    c14_serve_stop(server);
    c14_destroy(model);
  });
}

// The TTE's thread lets the model's other takers in before each round,
// asleep until the last of them wakes it, while many takers (more than
// cores, so that the machine's threads hold them up anywhere in their
// count) each take the lock once a round. The wait is given a long bound
// here: a wake the last taker owes but loses shows as a wait that runs to
// it, while the takers were all through long before.
TEST(C14Model, TheLastLockTakerInAlwaysWakesTheWaitingTte) {
  ose::test::in_kernel([] {
    C14Model* model = c14_create({.viCount = 2, .sessions = 8, .streams = 8});
    ASSERT_NE(model, nullptr);
    const uint32_t takers = std::clamp(4 * std::thread::hardware_concurrency(), 16u, 64u);
    constexpr auto kBound = std::chrono::milliseconds(500);
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(3);
    std::atomic<uint32_t> rounds{0};
    std::atomic<bool> over{false};
    std::vector<std::thread> threads;
    for (uint32_t i = 0; i < takers; ++i)
      threads.emplace_back([&] {
        while (!over) {
          const uint32_t round = rounds.load();
          { model::ModelLocked held(model); }
          while (rounds.load() == round && !over) std::this_thread::yield();
        }
      });
    uint32_t waits = 0, ranToTheBound = 0;
    while (std::chrono::steady_clock::now() < until) {
      const auto start = std::chrono::steady_clock::now();
      model::let_lock_takers_in(model, kBound);
      ++waits;
      if (std::chrono::steady_clock::now() - start >= kBound) ++ranToTheBound;
      ose::RobustLocked round(&model->lock);
      rounds.fetch_add(1);
    }
    over = true;
    for (std::thread& thread : threads) thread.join();
    EXPECT_EQ(ranToTheBound, 0u) << "waits that ran to the bound, of " << waits;
    c14_destroy(model);
  });
}

// A memory command or a consumer index with nothing waiting is its ringer's
// at once, even while a test holds the thread; any other command is then
// the thread's, and behind it every ring waits its turn.
TEST(C14Model, TheRingerServesAMemoryCommandItselfOnlyWhenNothingWaits) {
  ose::test::in_kernel([] {
    C14Model* model = c14_create({9, 2, 1 << 16});
    C14Server* server = c14_serve(model);
    ASSERT_NE(server, nullptr);
    c14_serve_hold(server, true);  // so that what the thread gets stays queued
    Vi vi(model, 1);
    ose::put32(c14_dle_memory(model), 0x40, 0x5EED);
    vi.send({word0(65, 0, 4), 1, 5u << 24 | kDle, 0x40});
    ASSERT_FALSE(vi.empty()) << "a read with nothing waiting is answered in the ringing call";
    std::vector<uint8_t> read = vi.take();
    EXPECT_EQ(tag_of(read), 1u);
    EXPECT_EQ(ose::get32(read.data(), 28), 0x5EEDu);
    vi.send({word0(67, 0, 4), 2, 5u << 24 | kDle, 0x40});
    ASSERT_FALSE(vi.empty()) << "so is a zeroing";
    EXPECT_EQ(tag_of(vi.take()), 2u);
    EXPECT_EQ(ose::get32(c14_dle_memory(model), 0x40), 0u);
    EXPECT_EQ(c14_vi_counters(model, 1).queued, 0u) << "neither the commands nor the consumer indexes waited";
    vi.send({3u << 28 | 10u << 21, 3, 5u << 24 | 7, 0x00700000, 0xFF00000});  // a glob
    EXPECT_TRUE(vi.empty()) << "a glob is the thread's";
    vi.send({word0(66, 0, 4), 4, 5u << 24 | kDle, 0x40, 0xFACE});
    EXPECT_TRUE(vi.empty()) << "behind a waiting glob a write waits too";
    EXPECT_EQ(ose::get32(c14_dle_memory(model), 0x40), 0u);
    EXPECT_EQ(c14_vi_counters(model, 1).queued, 2u);
    c14_serve_hold(server, false);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    auto answered = [&] {
      while (vi.empty() && std::chrono::steady_clock::now() < deadline) std::this_thread::yield();
      return !vi.empty();
    };
    ASSERT_TRUE(answered()) << "released, the thread serves";
    EXPECT_EQ(tag_of(vi.take()), 3u) << "in the order rung";
    ASSERT_TRUE(answered());
    EXPECT_EQ(tag_of(vi.take()), 4u);
    EXPECT_EQ(ose::get32(c14_dle_memory(model), 0x40), 0xFACEu);
    c14_serve_stop(server);
    c14_destroy(model);
  });
}

// A command rung while nothing waits for the thread and the model's lock is
// free is its ringer's too, answered within the ring, unless it wants a pass
// over every session: the thread's wake-up (or its look for the ring) and
// the host's look for the return cost more than the command. A held thread
// keeps it.
TEST(C14Model, ACommandRungWhileNothingWaitsAndTheLockIsFreeIsAnsweredWithinItsRing) {
  ose::test::in_kernel([] {
    C14Model* model = c14_create({9, 2, 1 << 16});
    C14Server* server = c14_serve(model);
    ASSERT_NE(server, nullptr);
    Vi vi(model, 1);
    const std::vector<uint32_t> glob = {3u << 28 | 10u << 21, 5, 5u << 24 | 7, 0x00700000, 0xFF00000};
    vi.send(glob);
    ASSERT_FALSE(vi.empty()) << "answered in the ringing call";
    EXPECT_EQ(tag_of(vi.take()), 5u);
    EXPECT_EQ(c14_vi_counters(model, 1).queued, 0u) << "nothing waited for the thread";
    // A GetObject buffer (here one without its length, refused) wants a
    // pass over every session: the thread's, a pass for its batch.
    vi.send({word0(21, 0, 0), 7, 5u << 24});
    EXPECT_EQ(c14_vi_counters(model, 1).queued, 1u) << "a GetObject buffer is the thread's";
    EXPECT_EQ(tag_of(vi.await()), 7u);
    c14_serve_hold(server, true);
    vi.send({3u << 28 | 10u << 21, 6, 5u << 24 | 7, 0x00700000, 0xFF00000});
    EXPECT_TRUE(vi.empty()) << "a held thread's";
    EXPECT_EQ(c14_vi_counters(model, 1).queued, 2u);
    c14_serve_hold(server, false);
    EXPECT_EQ(tag_of(vi.await()), 6u);
    c14_serve_stop(server);
    c14_destroy(model);
  });
}

// The rings counted in the slice thread's wake word (its sleep bit aside).
uint32_t rings_of_thread(const C14Model* model) { return __atomic_load_n(&model->wake, __ATOMIC_SEQ_CST) >> 1; }

// A command rung while the TTE's round holds the model's lock waits for the
// round, which serves it at its end: the slice's thread is not woken only
// to wait for the lock behind the round. Outside a round a ring wakes it.
TEST(C14Model, ACommandRungDuringATteRoundIsServedAtTheRoundsEndWithoutWakingTheThread) {
  ose::test::in_kernel([] {
    C14Model* model = c14_create({9, 2, 1 << 16});
    C14Server* server = c14_serve(model);
    ASSERT_NE(server, nullptr);
    Vi vi(model, 1);
    auto glob = [](uint32_t tag) {
      return std::vector<uint32_t>{3u << 28 | 10u << 21, tag, 5u << 24 | 7, 0x00700000, 0xFF00000};
    };
    {
      ose::RobustLocked round(&model->lock);
      model::take_bells_in_round(model);
      const uint32_t rings = rings_of_thread(model);
      std::thread([&] { vi.send(glob(5)); }).join();
      EXPECT_TRUE(vi.empty()) << "the command waits for the round";
      EXPECT_EQ(rings_of_thread(model), rings) << "the slice's thread was not rung";
      model::serve_bells_rung_in_round(model);
      ASSERT_FALSE(vi.empty()) << "the round's end served it";
      EXPECT_EQ(tag_of(vi.take()), 5u);
    }
    {
      ose::RobustLocked busy(&model->lock);
      const uint32_t rings = rings_of_thread(model);
      std::thread([&] { vi.send(glob(6)); }).join();
      EXPECT_EQ(rings_of_thread(model), rings + 1) << "outside a round the ring wakes the thread";
    }
    EXPECT_EQ(tag_of(vi.await()), 6u) << "which serves it";
    c14_serve_stop(server);
    c14_destroy(model);
  });
}

// Whether `work`, run on a thread of its own while this one holds the
// model's lock (as a TTE's round holds it), ended before the lock was let go
// (waited for up to 20 seconds); `whileHeld` runs just before it goes.
template <typename Work, typename WhileHeld>
bool ends_while_the_lock_is_held(C14Model* model, Work work, WhileHeld whileHeld) {
  std::atomic<bool> ended{false};
  bool endedWhileHeld = false;
  std::thread worker;
  {
    ose::RobustLocked round(&model->lock);
    worker = std::thread([&] {
      work();
      ended = true;
    });
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!ended && std::chrono::steady_clock::now() < deadline) std::this_thread::yield();
    endedWhileHeld = ended;
    whileHeld();
  }
  worker.join();
  return endedWhileHeld;
}

// A ring for the thread queues without the model's lock, which the thread
// and the TTE hold through their rounds: the ringer goes on while another
// holds it, and the thread serves the ring once the lock is free. So does a
// consumer index that makes room for a return waiting in the CMP: the
// thread posts the return once the lock is free.
TEST(C14Model, NeitherARingNorAConsumerIndexWaitsForAHolderOfTheModelsLock) {
  ose::test::in_kernel([] {
    C14Model* model = c14_create({9, 2, 1 << 16});
    C14Server* server = c14_serve(model);
    ASSERT_NE(server, nullptr);
    Vi vi(model, 1);  // 4 records
    const std::vector<uint32_t> glob = {3u << 28 | 10u << 21, 7, 5u << 24 | 7, 0x00700000, 0xFF00000};
    EXPECT_TRUE(ends_while_the_lock_is_held(
        model, [&] { vi.send(glob); }, [&] { EXPECT_TRUE(vi.empty()) << "the glob waits for the lock"; }))
        << "the ring returned while the model's lock was held";
    EXPECT_EQ(tag_of(vi.await()), 7u) << "the thread served it";

    for (uint32_t tag = 1; tag <= 5; ++tag) vi.send({word0(65, 0, 4), tag, 5u << 24 | kDle, 0x40});
    const uint8_t* regs = c14_map(model, kCmpVi + 32, 32);
    const uint32_t producer = ose::get32(regs, 20);
    EXPECT_TRUE(ends_while_the_lock_is_held(
        model, [&] { EXPECT_EQ(tag_of(vi.take()), 1u); },
        [&] { EXPECT_EQ(ose::get32(regs, 20), producer) << "the fifth waits in the CMP for the lock"; }))
        << "the consumer index was stored while the model's lock was held";
    for (uint32_t tag = 2; tag <= 5; ++tag) EXPECT_EQ(tag_of(vi.await()), tag) << "the thread posted the fifth";
    c14_serve_stop(server);
    c14_destroy(model);
  });
}

// The consumer index takes effect at once, as the CMP's register does: not
// behind the commands that wait for the thread, and beside the returns the
// thread posts meanwhile.
TEST(C14Model, AConsumerIndexTakesEffectAtOnce) {
  ose::test::in_kernel([] {
    C14Model* model = c14_create({9, 2, 1 << 16});
    C14Server* server = c14_serve(model);
    ASSERT_NE(server, nullptr);
    Vi vi(model, 1, 0xFFFFFFF0, 4);  // 16 records, the indexes wrapping
    const uint8_t* regs = c14_map(model, kCmpVi + 32, 32);
    const std::vector<uint32_t> glob = {3u << 28 | 10u << 21, 9, 5u << 24 | 7, 0x00700000, 0xFF00000};
    vi.send({word0(65, 0, 4), 1, 5u << 24 | kDle, 0x40});
    c14_serve_hold(server, true);
    vi.send(glob);
    ASSERT_FALSE(vi.empty());
    EXPECT_EQ(tag_of(vi.take()), 1u);
    EXPECT_EQ(ose::get32(regs, 16), 0xFFFFFFF1u) << "taken while the glob waits for the thread";
    EXPECT_EQ(c14_vi_counters(model, 1).queued, 1u) << "only the glob waited";
    c14_serve_hold(server, false);
    EXPECT_EQ(tag_of(vi.await()), 9u);
    // The thread's returns and the host's indexes, up to 12 records apart.
    constexpr uint32_t kGlobs = 3000;
    uint32_t sent = 0, taken = 0;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (taken < kGlobs && std::chrono::steady_clock::now() < deadline) {
      if (sent < kGlobs && sent - taken < 12) {
        vi.send(glob);
        ++sent;
      }
      while (!vi.empty()) {
        vi.take();
        ++taken;
      }
    }
    EXPECT_EQ(taken, kGlobs);
    const ViCounters counters = c14_vi_counters(model, 1);
    EXPECT_EQ(counters.faults, 0u) << c14_model_fault(model);
    EXPECT_EQ(counters.inFlight, 0u);
    EXPECT_LE(counters.maxInFlight, 12u);
    EXPECT_EQ(ose::get32(regs, 16), ose::get32(regs, 20)) << "every record published";
    c14_serve_stop(server);
    c14_destroy(model);
  });
}

}  // namespace
}  // namespace hw::c14

namespace hw::c14 {
namespace {

// The model outlives the card's modules: the module whose thread served it
// may be killed with that thread, and the next module's c14_serve takes the
// model over rather than leave its rings to queue.
TEST(C14Model, AServerKilledWithItsModuleLeavesTheModelToTheNext) {
  ose::test::in_kernel([] {
    C14Model* model = c14_create({9, 2, 1 << 16});
    ASSERT_NE(model, nullptr);
    Vi vi(model, 1);
    pid_t module = -1;
    // Forked on a thread's own stack: a fiber's lies in the arena, which the
    // child shares (so the child writes nothing there but the model). It dies
    // with two rings queued for its thread: a glob and a read behind it.
    std::thread([&] {
      const pid_t forked = fork();
      if (forked == 0) {
        C14Server* own = c14_serve(model);
        const bool refused = c14_serve(model) == nullptr;
        c14_serve_hold(own, true);
        vi.send({3u << 28 | 10u << 21, 0x77A, 5u << 24 | 7, 0x00700000, 0xFF00000});
        vi.send({word0(65, 0, 4), 0x77B, 5u << 24 | kDle, 0x0});
        _exit(refused ? 0 : 1);
      }
      module = forked;
    }).join();
    ASSERT_GT(module, 0);
    int status = -1;
    ASSERT_EQ(waitpid(module, &status, 0), module);
    EXPECT_EQ(status, 0) << "the module's own thread served, a second was refused";
    EXPECT_TRUE(vi.empty()) << "the rings wait for the dead module's thread";
    C14Server* server = c14_serve(model);
    ASSERT_NE(server, nullptr) << "the dead module's thread serves no more";
    // A control point started again passes over the returns its last run
    // left: those of rings its last run left queued must be there already.
    ASSERT_FALSE(vi.empty()) << "what the dead module left was carried out before the next server returned";
    EXPECT_EQ(tag_of(vi.take()), 0x77Au);
    ASSERT_FALSE(vi.empty());
    EXPECT_EQ(tag_of(vi.take()), 0x77Bu) << "in the order rung";
    EXPECT_EQ(c14_serve(model), nullptr) << "a living server keeps it";
    vi.send({3u << 28 | 10u << 21, 0x779, 5u << 24 | 7, 0x00700000, 0xFF00000});  // a glob: the thread's
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (vi.empty() && std::chrono::steady_clock::now() < deadline) std::this_thread::yield();
    EXPECT_FALSE(vi.empty()) << "the new thread serves";
    EXPECT_GT(c14_vi_counters(model, 1).queued, 0u);
    c14_serve_stop(server);
    c14_destroy(model);
  });
}

uint32_t cmp_word0(uint32_t code, uint32_t length) { return 1u << 28 | code << 21 | length; }

TEST(C14Model, TheProvidersRegistersSubEventsAndCmpReads) {
  ose::test::in_kernel([] {
    C14Model* model = c14_create({9, 2, 1 << 16});
    ASSERT_NE(model, nullptr);
    EXPECT_EQ(ose::get32(c14_map(model, kSubEventBaseRegister, 4), 0), kSubEventTable);
    EXPECT_EQ(ose::get32(c14_map(model, kCmpRevisionRegister, 4), 0), kCmpRevision);
    EXPECT_NE(c14_map(model, kSubEventTable + kSubEventTableBytes - 16, 16), nullptr);
    EXPECT_EQ(c14_map(model, kSubEventTable + kSubEventTableBytes, 4), nullptr);
    EXPECT_NE(c14_map(model, kWaitBuffers + 255 * kWaitBufferBytes, kWaitBufferBytes), nullptr);
    EXPECT_NE(c14_map(model, kCmpVi + 32 * 255, 32), nullptr);

    // A read of a CMP register through a VI (chip 1, a PCI-space address).
    Vi vi(model, 1);
    ose::put32(c14_map(model, kCmpVi + 32 * 1 + 4, 4), 0, 0xF11C);
    vi.send({cmp_word0(65, 4), 1, 0, kCmpVi + 32 * 1 + 4});
    std::vector<uint8_t> read = vi.take();
    EXPECT_EQ(stat_of(read), 0u);
    EXPECT_EQ(ose::get32(read.data(), 28), 0xF11Cu);

    // A shut-down VI takes no command.
    uint8_t* regs = c14_map(model, kCmpVi + 32 * 1, 4);
    ose::put32(regs, 0, ose::get32(regs, 0) | kCmpViShutdown);
    uint32_t faults = c14_vi_counters(model, 1).faults;
    vi.send({cmp_word0(65, 4), 2, 0, kCmpVi});
    EXPECT_TRUE(vi.empty());
    EXPECT_EQ(c14_vi_counters(model, 1).faults, faults + 1);
    c14_destroy(model);
  });
}

// Each interrupt is counted and told to the descriptor last asked for.
TEST(C14Model, PostingIntoViZeroRaisesOneInterruptUntilAcknowledged) {
  ose::test::in_kernel([] {
    C14Model* model = c14_create({9, 2, 1 << 16});
    const int replaced = c14_interrupt_descriptor(model);
    const int raised = c14_interrupt_descriptor(model);
    ASSERT_GE(replaced, 0);
    ASSERT_GE(raised, 0);
    Vi zero(model, 0);
    Vi one(model, 1);
    one.send({word0(65, 0, 4), 1, 5u << 24 | kDle, 0});
    EXPECT_EQ(c14_interrupt_count(model), 0u) << "only VI 0 interrupts";
    EXPECT_EQ(datagrams(raised), 0);
    zero.send({word0(65, 0, 4), 1, 5u << 24 | kDle, 0});
    zero.send({word0(65, 0, 4), 2, 5u << 24 | kDle, 0});
    EXPECT_EQ(c14_interrupt_count(model), 1u) << "one while pending";
    EXPECT_EQ(datagrams(raised), 1);
    EXPECT_TRUE(c14_interrupt_pending(model));
    ose::put32(c14_map(model, kPciInterruptControl, 4), 0, 1);
    c14_doorbell(model, kPciInterruptControl);
    EXPECT_FALSE(c14_interrupt_pending(model));
    EXPECT_EQ(ose::get32(c14_map(model, kPciInterruptControl, 4), 0), 0u);
    zero.take();
    zero.take();
    zero.send({word0(65, 0, 4), 3, 5u << 24 | kDle, 0});
    EXPECT_EQ(c14_interrupt_count(model), 2u);
    EXPECT_EQ(datagrams(raised), 1);
    EXPECT_EQ(datagrams(replaced), 0) << "only the last descriptor is told";
    close(replaced);
    close(raised);
    c14_destroy(model);
  });
}

// The interrupt service tells the agent of an interrupt once, then nothing
// until the agent enables the notice again: at once for an interrupt raised
// meanwhile, nothing when none was.
TEST(C14Model, TheInterruptServiceNoticesOnceUntilEnabledAgain) {
  ose::test::in_kernel([] {
    constexpr ose::SIGSELECT kNotice = 0x801;
    C14Model* model = c14_create({9, 2, 1 << 16});
    Vi zero(model, 0);
    const ose::PROCESS service = c14_start_interrupt_service(model, ose::current_process(), kNotice);
    ASSERT_NE(service, 0u);
    EXPECT_TRUE(c14_interrupt_notice_enabled(model));
    const ose::SIGSELECT notice[] = {1, kNotice};
    auto noticed = [&](ose::OSTIME wait) {
      ose::SIGNAL* sig = ose::receive_from(wait, notice, service);
      if (sig == nullptr) return false;
      ose::free_buf(&sig);
      return true;
    };
    auto acknowledge = [&] {
      ose::put32(c14_map(model, kPciInterruptControl, 4), 0, 0x01000001);
      c14_doorbell(model, kPciInterruptControl);
      zero.take();
    };
    zero.send({word0(65, 0, 4), 1, 5u << 24 | kDle, 0});
    EXPECT_TRUE(noticed(1000));
    EXPECT_FALSE(c14_interrupt_notice_enabled(model));
    acknowledge();
    EXPECT_FALSE(c14_interrupt_pending(model)) << "bit 0 of the clear acknowledges";
    zero.send({word0(65, 0, 4), 2, 5u << 24 | kDle, 0});
    EXPECT_EQ(c14_interrupt_count(model), 2u);
    EXPECT_FALSE(noticed(50)) << "disabled since the first notice";
    c14_interrupt_enable(model);
    EXPECT_TRUE(noticed(1000)) << "the interrupt raised meanwhile";
    acknowledge();
    c14_interrupt_enable(model);
    EXPECT_FALSE(noticed(50)) << "none raised since";
    EXPECT_TRUE(c14_interrupt_notice_enabled(model));
    ose::kill_proc(service);
    c14_destroy(model);
  });
}

// The VI interrupt event (VIINTE, code 25) that tells the provider of a
// VI's new response: on the VI that the provider's sub-event entry names
// (chip group 0, subscriber 0), with that entry's callback and argument.
constexpr uint32_t kViInterruptEvt = 25;
constexpr uint32_t kProviderCallback = 0xCB25, kProviderArgument = 0xA125;

void subscribe_vi_interrupt(C14Model* model, uint32_t group, uint32_t vi) {
  uint8_t* entry = c14_map(model, kSubEventTable + 16 * (group * 128 + kViInterruptEvt), 16);
  ose::put32(entry, 0, vi);
  ose::put32(entry, 4, kProviderCallback);
  ose::put32(entry, 8, kProviderArgument);
}

const std::vector<uint32_t> kRead = {word0(65, 0, 4), 1, 5u << 24 | kDle, 0};

TEST(C14Model, AViRingsFirstResponseIsToldToTheProvidersViOnce) {
  ose::test::in_kernel([] {
    OwnedModel owned;
    C14Model* model = owned.model;
    subscribe_vi_interrupt(model, 0, 0);
    Vi provider(model, 0);
    Vi owner(model, 1);
    owner.send(kRead);
    ASSERT_FALSE(provider.empty()) << "the first response of an empty ring";
    const std::vector<uint8_t> event = provider.take();
    EXPECT_EQ(code_of(event), kViInterruptEvt);
    EXPECT_EQ(ose::get32(event.data(), 0), kProviderCallback);
    EXPECT_EQ(ose::get32(event.data(), 4), kProviderArgument);
    EXPECT_EQ(msg_word(event, 0) & 0xFFFF, 16u) << "its length";
    EXPECT_EQ(msg_word(event, 2), 1u) << "Vinum 1, NoInt clear, no capture time";
    EXPECT_EQ(msg_word(event, 3), 0u);
    EXPECT_EQ(c14_interrupt_count(model), 1u) << "the event interrupts as any record of VI 0";

    owner.send(kRead);
    EXPECT_TRUE(provider.empty()) << "the owner has not consumed the first: it sees the second when it does";
    owner.take();
    owner.send(kRead);
    EXPECT_TRUE(provider.empty()) << "one still waits";
    owner.take();
    owner.take();
    owner.send(kRead);
    EXPECT_EQ(code_of(provider.take()), kViInterruptEvt) << "the ring was empty again";

    provider.send(kRead);
    EXPECT_EQ(code_of(provider.take()), 97u) << "the provider's own VI gets its return and no event for it";
    EXPECT_TRUE(provider.empty());
    EXPECT_EQ(c14_vi_counters(model, 0).faults, 0u);
  });
}

// The sub-event table is read where its base register puts it: the
// model's own until the command processor's boot lays one out in the CMP's
// DRAM, then there only; a base that names neither delivers nothing.
TEST(C14Model, TheSubEventTableIsReadWhereItsBaseRegisterPutsIt) {
  ose::test::in_kernel([] {
    OwnedModel owned;
    C14Model* model = owned.model;
    constexpr uint32_t kDramTable = kCmpMemory + 0x00300000, kDramCallback = 0xCBD0;
    subscribe_vi_interrupt(model, 0, 0);
    uint8_t entry[16] = {};
    ose::put32(entry, 4, kDramCallback);
    ASSERT_TRUE(c14_write_paged_memory(model, kDramTable + 16 * kViInterruptEvt, entry, sizeof entry));
    struct Case {
      uint32_t base;
      uint32_t callback;  // 0: no event
    };
    const Case cases[] = {
        {kDramTable, kDramCallback},
        {kDramTable | 0x000FFFF0, kDramCallback},  // the bits below Base are not the address
        {0x00100000, 0},                           // neither the model's table nor its DRAM
        {kSubEventTable, kProviderCallback},
    };
    Vi provider(model, 0);
    Vi owner(model, 1);
    for (const Case& c : cases) {
      ose::put32(c14_map(model, kSubEventBaseRegister, 4), 0, c.base);
      owner.send(kRead);
      if (c.callback == 0) {
        EXPECT_TRUE(provider.empty()) << std::hex << c.base;
      } else {
        ASSERT_FALSE(provider.empty()) << std::hex << c.base;
        EXPECT_EQ(ose::get32(provider.take().data(), 0), c.callback) << std::hex << c.base;
      }
      owner.take();
    }
  });
}

// A return that finds its VI's ring full waits in the CMP and is posted,
// in order, as the owner's consumer index makes room; the provider still
// hears of the returns that land in a ring the owner emptied.
TEST(C14Model, ReturnsThatFindTheRingFullWaitForTheConsumerIndex) {
  ose::test::in_kernel([] {
    OwnedModel owned;
    C14Model* model = owned.model;
    subscribe_vi_interrupt(model, 0, 0);
    Vi provider(model, 0);
    Vi owner(model, 1, 0xFFFFFFFE);  // a ring of 4, its indexes wrapping
    constexpr uint32_t kReturns = 10;
    for (uint32_t tag = 0; tag < kReturns; ++tag) owner.send({word0(65, 0, 4), tag, 5u << 24 | kDle, 0});
    const ViCounters counters = c14_vi_counters(model, 1);
    EXPECT_EQ(counters.faults, 0u) << c14_model_fault(model);
    EXPECT_EQ(counters.inFlight, 4u) << "the ring is full";
    EXPECT_EQ(counters.waiting, kReturns - 4);
    const uint8_t* regs = c14_map(model, kCmpVi + 32, 32);
    EXPECT_EQ(ose::get32(regs, 8) - ose::get32(regs, 12), 4 * (kReturns - 4)) << "RWaitHead ahead by what waits";
    EXPECT_EQ(code_of(provider.take()), kViInterruptEvt) << "the first return of the empty ring";

    // The owner empties the ring at once: what waited lands in it, and the
    // provider is told, as of any return in an emptied ring.
    std::vector<uint32_t> tags;
    for (const std::vector<uint8_t>& record : owner.take_all()) tags.push_back(msg_word(record, 1) & 0xFFFF);
    EXPECT_FALSE(provider.empty()) << "a waiting return landed in the emptied ring";
    if (!provider.empty()) {
      EXPECT_EQ(msg_word(provider.take(), 2), 1u) << "the event names the owner's VI";
    }
    EXPECT_EQ(c14_vi_counters(model, 1).waiting, kReturns - 8);
    // A later return waits behind those before it; one consumption at a
    // time lets the next in.
    owner.send({word0(65, 0, 4), kReturns, 5u << 24 | kDle, 0});
    while (!owner.empty()) tags.push_back(msg_word(owner.take(), 1) & 0xFFFF);
    std::vector<uint32_t> expected(kReturns + 1);
    for (uint32_t tag = 0; tag <= kReturns; ++tag) expected[tag] = tag;
    EXPECT_EQ(tags, expected) << "every return, in the order posted";
    EXPECT_EQ(c14_vi_counters(model, 1).waiting, 0u);
    EXPECT_EQ(c14_vi_counters(model, 1).maxWaiting, kReturns - 4);
    EXPECT_EQ(ose::get32(regs, 8), ose::get32(regs, 12)) << "nothing left in the CMP";
    EXPECT_EQ(c14_vi_counters(model, 1).faults, 0u) << c14_model_fault(model);

    // The next return goes straight into the ring, and is told again.
    owner.send({word0(65, 0, 4), 77, 5u << 24 | kDle, 0});
    EXPECT_EQ(msg_word(owner.take(), 1) & 0xFFFF, 77u);
    EXPECT_EQ(code_of(provider.take()), kViInterruptEvt);
  });
}

// What waits for a VI that the provider closed and opened again is not
// the new owner's.
TEST(C14Model, ReturnsWaitingForAClosedViAreDropped) {
  ose::test::in_kernel([] {
    OwnedModel owned;
    C14Model* model = owned.model;
    auto owner = std::make_unique<Vi>(model, 1);
    for (uint32_t tag = 0; tag < 6; ++tag) owner->send({word0(65, 0, 4), tag, 5u << 24 | kDle, 0});
    ASSERT_EQ(c14_vi_counters(model, 1).waiting, 2u);
    owner = std::make_unique<Vi>(model, 1, 100);  // its CmpVi written anew
    owner->send({word0(65, 0, 4), 9, 5u << 24 | kDle, 0});
    EXPECT_EQ(msg_word(owner->take(), 1) & 0xFFFF, 9u) << "only the new owner's return";
    EXPECT_TRUE(owner->empty());
    EXPECT_EQ(c14_vi_counters(model, 1).waiting, 0u);
  });
}

// No event where the provider's entry names no valid VI, or where only
// another group's entry names one.
TEST(C14Model, NoViInterruptEventWithoutTheProvidersSubscription) {
  struct Case {
    const char* what;
    bool subscribed;
    uint32_t group;
    bool shutDown;
  };
  const Case cases[] = {
      {"no entry", false, 0, false},
      {"a subscriber's group", true, 5, false},
      {"a shut-down VI", true, 0, true},
  };
  for (const Case& c : cases) {
    ose::test::in_kernel([&] {
      OwnedModel owned;
      C14Model* model = owned.model;
      if (c.subscribed) subscribe_vi_interrupt(model, c.group, 0);
      Vi provider(model, 0);
      Vi owner(model, 1);
      if (c.shutDown) {
        uint8_t* regs = c14_map(model, kCmpVi, 4);
        ose::put32(regs, 0, ose::get32(regs, 0) | kCmpViShutdown);
      }
      owner.send(kRead);
      EXPECT_EQ(code_of(owner.take()), 97u) << c.what;
      EXPECT_TRUE(provider.empty()) << c.what;
      EXPECT_EQ(c14_interrupt_count(model), 0u) << c.what;
    });
  }
}

// An owner that waits on a descriptor of its own is woken by the model
// itself, once a wait, and the provider hears nothing of its returns; a VI
// opened again with another ring, or its subscriber reset, goes back to
// the provider's event.
TEST(C14Model, AnOwnerWaitingOnItsOwnDescriptorIsWokenOnceAWaitInPlaceOfTheProvidersEvent) {
  ose::test::in_kernel([] {
    OwnedModel owned;
    C14Model* model = owned.model;
    EXPECT_LT(c14_vi_wake_descriptor(model, 0), 0) << "the provider's own VI has the interrupt";
    subscribe_vi_interrupt(model, 0, 0);
    Vi provider(model, 0);
    auto owner = std::make_unique<Vi>(model, 1);
    const int wake = c14_vi_wake_descriptor(model, 1);
    ASSERT_GE(wake, 0);
    owner->send(kRead);
    EXPECT_EQ(datagrams(wake), 0) << "the owner does not wait";
    owner->take();
    c14_vi_await(model, 1);
    owner->send(kRead);
    owner->send(kRead);
    EXPECT_EQ(datagrams(wake), 1) << "one datagram a wait";
    EXPECT_TRUE(provider.empty()) << "no event for the provider";
    EXPECT_EQ(c14_interrupt_count(model), 0u);
    owner->take();
    owner->take();

    owner = std::make_unique<Vi>(model, 1, 100);  // opened again with another ring
    c14_vi_await(model, 1);
    owner->send(kRead);
    EXPECT_EQ(datagrams(wake), 0) << "the descriptor was the earlier ring's";
    EXPECT_EQ(code_of(provider.take()), kViInterruptEvt);
    owner->take();

    const int again = c14_vi_wake_descriptor(model, 1);
    ASSERT_GE(again, 0);
    c14_subscriber_reset(model, 5);
    c14_vi_await(model, 1);
    owner->send(kRead);
    EXPECT_EQ(datagrams(again), 0) << "a reset subscriber's owners are its successors'";
    EXPECT_EQ(code_of(provider.take()), kViInterruptEvt);
    close(wake);
    close(again);
  });
}

// --- The DLE's objects and the SMM's streams.

// A client's session of the test VIs' subscriber, whose buffers take its objects.
constexpr DleSessionInfo kClient = {
    0x12345,    0x123, 7, 9, 0x0A000001, 0x0A000002, 40000, 80, 0x1003, false, false, 0, DleFraming::headerBlocks,
    kSubscriber};

TEST(C14Dle, DelimitsHeaderBlocksIntoPostedBuffersOneAtATimeUntilRestarted) {
  ose::test::in_kernel([] {
    C14Model* model = c14_create({9, 2, 1 << 16});
    Vi vi(model, 1);
    GrantedPage page(model);
    post_goc(vi, page, 0, 256, 1);
    post_goc(vi, page, 256, 256, 2);
    EXPECT_TRUE(vi.empty()) << "a GetObject buffer is answered only with an object";
    EXPECT_EQ(c14_gocs_waiting(model), 2u);
    ASSERT_TRUE(c14_dle_open_session(model, kClient));
    EXPECT_FALSE(c14_dle_open_session(model, kClient)) << "a session is held once";
    const std::string first = "GET / HTTP/1.1\r\nHost: a\r\n\r\n";
    const std::string second = "POST /b HTTP/1.1\nContent-Length: 4\n\n";
    ASSERT_TRUE(c14_dle_feed(model, kClient.session, first.data(), first.size()));
    ASSERT_FALSE(vi.empty());
    std::vector<uint8_t> gor = vi.take();
    EXPECT_EQ(code_of(gor), kGetObjR);
    EXPECT_EQ(stat_of(gor), 0u);
    EXPECT_EQ(ose::get32(gor.data(), 8), page.address(0)) << "the buffer's own record";
    EXPECT_EQ(msg_word(gor, 2) & 0xFFFFF, kClient.session);
    EXPECT_EQ(msg_word(gor, 3) >> 24, 0x81u) << "FirstGor, IsPassive";
    const uint32_t stream = msg_word(gor, 3) & 0xFFFFFF;
    EXPECT_EQ(c14_stream_users(model, stream), 1u) << "the object's stream has one user";
    EXPECT_EQ(msg_word(gor, 4), 7u << 12);
    EXPECT_EQ(msg_word(gor, 5), kClient.isn);
    const uint32_t offset = kClient.isn & 7;
    EXPECT_EQ(msg_word(gor, 6), (offset + first.size()) << 16 | 5u << 12) << "received, five preamble words";
    EXPECT_EQ(msg_word(gor, 7) & 0xFFFF, offset + first.size());
    EXPECT_EQ(msg_word(gor, 8), 9u << 24 | 0x123);
    EXPECT_EQ(ose::get16(page.at(0), 8), 40000);
    EXPECT_EQ(ose::get16(page.at(0), 10), 80);
    EXPECT_EQ(ose::get32(page.at(0), 12), 0x0A000001u);
    EXPECT_EQ(ose::get32(page.at(0), 16), 0x0A000002u);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(page.at(20 + offset)), first.size()), first);

    // The next block waits for the parser's restart, which skips the entity.
    ASSERT_TRUE(c14_dle_feed(model, kClient.session, second.data(), second.size()));
    ASSERT_TRUE(c14_dle_feed(model, kClient.session, "abcdGET /c HTTP/1.1\r\n\r\n", 23));
    EXPECT_TRUE(vi.empty());
    restart(vi, kClient.session, 0);
    std::vector<uint8_t> restarted = vi.take();
    EXPECT_EQ(code_of(restarted), 19u + 32);
    EXPECT_EQ(msg_word(restarted, 4), kClient.isn + first.size()) << "CurSn behind the object";
    gor = vi.take();
    EXPECT_EQ(code_of(gor), kGetObjR);
    EXPECT_EQ(msg_word(gor, 3) >> 31, 0u) << "not the first";
    EXPECT_EQ(msg_word(gor, 5), kClient.isn + first.size());
    const uint32_t secondOffset = (kClient.isn + first.size()) & 7;
    EXPECT_EQ(msg_word(gor, 6), (secondOffset + second.size()) << 16) << "no preamble";
    EXPECT_EQ(std::string(reinterpret_cast<char*>(page.at(256 + secondOffset)), second.size()), second);
    EXPECT_NE(msg_word(gor, 3) & 0xFFFFFF, stream);

    // With its four bytes of body skipped, the third block; once the client
    // closed, an empty object ends the session.
    restart(vi, kClient.session, 4);
    vi.take();
    EXPECT_TRUE(vi.empty()) << "no buffer posted";
    post_goc(vi, page, 512, 256, 3);
    gor = vi.take();
    EXPECT_EQ(msg_word(gor, 5), kClient.isn + first.size() + second.size() + 4);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(page.at(512 + (msg_word(gor, 5) & 7))), 6), "GET /c");
    c14_dle_end(model, kClient.session);
    restart(vi, kClient.session, 0);
    vi.take();
    post_goc(vi, page, 768, 256, 4);
    gor = vi.take();
    EXPECT_EQ((msg_word(gor, 3) >> 26) & 7, kEmptyObjectResult);
    EXPECT_EQ(msg_word(gor, 3) >> 30 & 1, 1u) << "LastGor";
    EXPECT_EQ(msg_word(gor, 7) & 0xFFFF, 0u);
    restart(vi, kClient.session, 0);
    EXPECT_EQ(stat_of(vi.take()), kStatTargetSession) << "the session is gone";
    c14_destroy(model);
  });
}

// A restart that only finds the end of a body leaves the next block, and
// the empty object of the client's FIN, waiting for one that asks.
TEST(C14Dle, TheNextObjectGoesOnlyToARestartThatAsksForIt) {
  ose::test::in_kernel([] {
    C14Model* model = c14_create({9, 2, 1 << 16});
    Vi vi(model, 1);
    GrantedPage page(model);
    for (uint32_t i = 0; i < 3; ++i) post_goc(vi, page, 256 * i, 256, i + 1);
    ASSERT_TRUE(c14_dle_open_session(model, kClient));
    const std::string pipelined = "GET /a HTTP/1.1\r\n\r\nGET /b HTTP/1.1\r\n\r\n";
    ASSERT_TRUE(c14_dle_feed(model, kClient.session, pipelined.data(), pipelined.size()));
    c14_dle_end(model, kClient.session);
    std::vector<uint8_t> gor = vi.take();
    ASSERT_EQ(code_of(gor), kGetObjR);
    EXPECT_EQ(msg_word(gor, 5), kClient.isn) << "the first request goes unasked";
    for (uint32_t object = 1; object < 3; ++object) {
      SCOPED_TRACE(object);
      restart(vi, kClient.session, 0, false);
      const std::vector<uint8_t> restarted = vi.take();
      EXPECT_EQ(code_of(restarted), 19u + 32);
      EXPECT_TRUE(vi.empty()) << "a restart that does not ask gets no object";
      restart(vi, kClient.session, 0);
      vi.take();
      gor = vi.take();
      ASSERT_EQ(code_of(gor), kGetObjR);
    }
    EXPECT_EQ(msg_word(gor, 3) >> 30 & 1, 1u) << "the FIN's empty object last";
    EXPECT_EQ(msg_word(gor, 7) >> 24, kSessFinRcv);
    c14_destroy(model);
  });
}

// A GETOBJC without a buffer takes the DLE's own ring's entry at its depth
// and clears its tag; a subscriber whose ring is off is WRONGSUBSCR; the
// object-buffer flags show the rings that are on.
TEST(C14Dle, AGetObjectWithoutABufferTakesTheSubscribersRingEntryAtItsDepth) {
  ose::test::in_kernel([] {
    C14Model* model = c14_create({9, 2, 1 << 20});
    Vi vi(model, 1);
    constexpr uint32_t kWrongSubscr = 10;
    constexpr uint64_t kObjBufFlags = 0x203401F140;
    uint8_t* ring = c14_dle_memory(model) + kDleRingBytes * 5;
    for (uint32_t i = 0; i < 1024; ++i) ose::put32(ring, 4 * i, 0x0D1E0000 | i);
    vi.send({command(2, kGetObjC, 0, 0), 1, 5u << 24});
    EXPECT_EQ(stat_of(vi.take()), kWrongSubscr) << "the ring is off";
    ose::put32(c14_register(model, kDleGetObjRings + 4 * 5, 4), 0, 0x01000000 | 7u << 10);
    vi.send({command(2, kGetObjC, 0, 0), 1, 5u << 24});
    const std::vector<uint8_t> taken = vi.take();
    EXPECT_EQ(code_of(taken), kGetObjR);
    EXPECT_EQ(stat_of(taken), 0u);
    EXPECT_EQ(ose::get32(ring, 4 * 7), 0u) << "the entry at the depth taken";
    EXPECT_EQ(ose::get32(ring, 4 * 8), 0x0D1E0008u);
    EXPECT_EQ(ose::get32(ring, 4 * 6), 0x0D1E0006u);
    EXPECT_EQ(ose::get32(c14_register(model, kDleGetObjRings + 4 * 5, 4), 0), 0x01000000 | 7u << 10);
    vi.send({command(2, 65, 0, 4), 1, 5u << 24 | 0x20, uint32_t(kObjBufFlags)});
    EXPECT_EQ(msg_word(vi.take(), 3), 1u << 5) << "subscriber 5's ring on";
    c14_destroy(model);
  });
}

TEST(C14Dle, RefusesBuffersItMayNotWriteAndClipsABlockToItsBuffer) {
  ose::test::in_kernel([] {
    C14Model* model = c14_create({9, 2, 1 << 16});
    Vi vi(model, 1);
    GrantedPage page(model);
    vi.send({command(2, kGetObjC, 0, 0), 1, 5u << 24}, 0x10, 1u << 26 | 256);
    EXPECT_EQ(stat_of(vi.take()), kStatDmaFault) << "a buffer outside the arena";
    vi.send({command(2, kGetObjC, 0, 0), 1, 5u << 24}, page.address(0), 1u << 26);
    EXPECT_EQ(stat_of(vi.take()), kStatBadLength) << "a buffer without its length";
    EXPECT_EQ(c14_gocs_waiting(model), 0u);
    post_goc(vi, page, 0, 64, 2);
    ASSERT_TRUE(c14_dle_open_session(model, kClient));
    const std::string block = "GET /" + std::string(100, 'x') + " HTTP/1.1\r\n\r\n";
    ASSERT_TRUE(c14_dle_feed(model, kClient.session, block.data(), block.size()));
    std::vector<uint8_t> gor = vi.take();
    EXPECT_EQ(stat_of(gor), kStatRcvLimit);
    const uint32_t offset = kClient.isn & 7;
    const uint32_t room = 64 - 20 - offset - 2;  // the parser's two bytes stay free
    EXPECT_EQ(msg_word(gor, 6) >> 16, offset + room);
    EXPECT_EQ(msg_word(gor, 7) & 0xFFFF, offset + block.size()) << "what the object holds";
    EXPECT_EQ(page.at(0)[62], 0);
    EXPECT_EQ(page.at(0)[64], 0xEE) << "nothing behind the buffer";
    std::string big(kDleSessionBytes, 'y');
    EXPECT_FALSE(c14_dle_feed(model, kClient.session, big.data(), big.size())) << "beyond the session's bytes";
    EXPECT_FALSE(c14_dle_feed(model, 0x54321, "x", 1)) << "a session not open";
    c14_destroy(model);
  });
}

// A model with the client's session and a server's open, a VI and a page
// granted to the chip; the model goes last.
struct ClientAndServer {
  explicit ClientAndServer(uint32_t streams = kSmmStreams) : owned(kDleSessions, streams) {}
  OwnedModel owned;
  C14Model* model = owned.model;
  Vi vi{model, 1};
  GrantedPage page{model};
  DleSessionInfo server = [] {
    DleSessionInfo s = kClient;
    s.session = 0x222;
    s.active = true;
    return s;
  }();
  bool opened = c14_dle_open_session(model, kClient) && c14_dle_open_session(model, server);
};

// A client's first request goes unasked; a server's response waits for the
// engine's read, and the restart behind it then skips its body.
TEST(C14Dle, AServersSessionDeliversResponsesWhenReadAndAClientsRequests) {
  ose::test::in_kernel([] {
    ClientAndServer world;
    ASSERT_TRUE(world.opened);
    const std::string request = "GET / HTTP/1.1\r\n\r\n";
    const std::string response = "HTTP/1.1 200 OK\r\nContent-Length: 4\r\n\r\n";
    post_goc(world.vi, world.page, 0, 256, 1);
    post_goc(world.vi, world.page, 256, 256, 2);
    ASSERT_TRUE(c14_dle_feed(world.model, world.server.session, (response + "body").data(), response.size() + 4));
    ASSERT_TRUE(c14_dle_feed(world.model, kClient.session, request.data(), request.size()));
    const std::vector<uint8_t> fromClient = world.vi.take();
    EXPECT_EQ(msg_word(fromClient, 2) & 0xFFFFF, kClient.session);
    EXPECT_EQ(msg_word(fromClient, 3) >> 24, 0x81u) << "FirstGor, IsPassive";
    EXPECT_TRUE(world.vi.empty()) << "the response waits for the read";
    restart(world.vi, world.server.session, 0);
    EXPECT_EQ(code_of(world.vi.take()), 19u + 32);
    const std::vector<uint8_t> fromServer = world.vi.take();
    EXPECT_EQ(msg_word(fromServer, 2) & 0xFFFFF, world.server.session);
    EXPECT_EQ(msg_word(fromServer, 3) >> 24, 0x80u) << "FirstGor, not IsPassive";
    restart(world.vi, world.server.session, 4, false);
    EXPECT_EQ(msg_word(world.vi.take(), 4), world.server.isn + response.size() + 4) << "CurSn behind the body";
  });
}

TEST(C14Smm, StreamsLiveWhileTheyHaveUsersAndSendTheirBytes) {
  ose::test::in_kernel([] {
    ClientAndServer world;
    ASSERT_TRUE(world.opened);
    C14Model* model = world.model;
    Vi& vi = world.vi;
    GrantedPage& page = world.page;
    const DleSessionInfo& server = world.server;
    const std::string object = "GET / HTTP/1.1\r\n\r\n";
    post_goc(vi, page, 0, 256, 1);
    ASSERT_TRUE(c14_dle_feed(model, kClient.session, object.data(), object.size()));
    const uint32_t stream = msg_word(vi.take(), 3) & 0xFFFFFF;
    // One user more (acknowledged), then the object sent with AutoFree. The
    // stream is word 2's; word 3 is the Nsn of a FreeMem, not a stream.
    vi.send({command(4, 23, 0x0E, 1), 2, stream, 0x999, 0});
    EXPECT_EQ(stat_of(vi.take()), 0u);
    EXPECT_EQ(c14_stream_users(model, stream), 2u);
    vi.send(
        {command(3, 11, 0x16, 0x2004), 3, server.session, stream, kClient.isn, kClient.isn + uint32_t(object.size())});
    EXPECT_EQ(stat_of(vi.take()), 0u);
    EXPECT_EQ(c14_stream_users(model, stream), 1u) << "AutoFree";
    // A written block: a stream of its UseCount, its id in WRSTR2R.
    const std::string head = "HTTP/1.1 200 OK\r\n\r\n";
    std::memcpy(page.at(1024), head.data(), head.size());
    vi.send({command(4, 93, 0x1B, uint32_t(head.size())), 4, 2u << 8, 0}, page.address(1024),
            1u << 27 | uint32_t(head.size()));
    std::vector<uint8_t> written = vi.take();
    EXPECT_EQ(code_of(written), 93u + 32);
    const uint32_t block = msg_word(written, 3);
    EXPECT_EQ(c14_stream_users(model, block), 2u);
    vi.send({command(3, 11, 0x16, 0x1000), 5, server.session, block, 0, uint32_t(head.size())});
    EXPECT_EQ(stat_of(vi.take()), 0u);
    EXPECT_EQ(c14_stream_users(model, block), 1u) << "AutoDecUse";
    uint8_t sent[256] = {};
    ASSERT_EQ(c14_dle_sent(model, server.session, sent, sizeof sent), object.size() + head.size());
    EXPECT_EQ(std::string(reinterpret_cast<char*>(sent), object.size() + head.size()), object + head);
    // The last user gone, the stream is; what names it, or another
    // session, or bytes not fed, is refused.
    const struct {
      std::vector<uint32_t> words;
      uint32_t status;
    } refused[] = {
        {{command(3, 11, 0x16, 0), 6, 0x999, block, 0, 1}, kStatTargetSession},
        {{command(3, 11, 0x16, 0), 7, server.session, block, 0, uint32_t(head.size()) + 1}, kStatBadLength},
        {{command(3, 11, 0x16, 0), 8, server.session, stream, kClient.isn, kClient.isn + 100}, kStatBadLength},
        {{command(4, 23, 0x0E, 0xFF), 9, stream, 0, 0}, 0},
        {{command(4, 23, 0x0E, 0xFF), 10, stream, 0, 0}, kStatNoStream},
        {{command(3, 11, 0x16, 0), 11, server.session, stream, kClient.isn, kClient.isn + 1}, kStatNoStream},
    };
    for (const auto& r : refused) {
      vi.send(r.words);
      EXPECT_EQ(stat_of(vi.take()), r.status) << "tag " << r.words[1];
    }
    EXPECT_EQ(c14_stream_users(model, stream), 0u);
    EXPECT_EQ(c14_dle_sent(model, server.session, sent, sizeof sent), object.size() + head.size())
        << "a refused send moves no byte";
  });
}

// A stream of constant texts: CRSTR2C makes it empty, WRSTR2C without
// ASID writes each text at its offset, and SENDSTRC sends any range of it,
// as often as asked, while it keeps its user.
TEST(C14Smm, ACreatedStreamTakesWritesAtTheirOffsetsAndSendsAnyRangeOfThem) {
  ose::test::in_kernel([] {
    ClientAndServer world;
    ASSERT_TRUE(world.opened);
    C14Model* model = world.model;
    Vi& vi = world.vi;
    GrantedPage& page = world.page;
    const uint32_t target = world.server.session;
    vi.send({command(4, 30, 0, 1), 2, 5u << 24});
    const std::vector<uint8_t> created = vi.take();
    EXPECT_EQ(code_of(created), 62u);
    EXPECT_EQ(stat_of(created), 0u);
    EXPECT_EQ(msg_word(created, 2) >> 24, 5u) << "the subscriber kept";
    const uint32_t stream = msg_word(created, 2) & 0xFFFFFF;
    ASSERT_NE(stream, 0u);
    EXPECT_EQ(c14_stream_users(model, stream), 1u) << "UseCount";
    const std::string reply = "421 Resource Unavailable. Closing control connection.\r\n", abort = "ABOR\r\n";
    const struct {
      std::string text;
      uint32_t offset;
    } texts[] = {{reply, 0}, {abort, uint32_t(reply.size())}};
    for (const auto& t : texts) {
      std::memcpy(page.at(1024 + t.offset), t.text.data(), t.text.size());
      vi.send({command(4, 93, 0, uint32_t(t.text.size())), 3, stream, t.offset}, page.address(1024 + t.offset),
              1u << 27 | uint32_t(t.text.size()));
      const std::vector<uint8_t> written = vi.take();
      EXPECT_EQ(code_of(written), 93u + 32);
      EXPECT_EQ(stat_of(written), 0u) << t.text;
      EXPECT_EQ(msg_word(written, 3), stream) << "the stream written, not a new one";
    }
    const uint32_t end = uint32_t(reply.size() + abort.size());
    const std::vector<std::pair<uint32_t, uint32_t>> sends = {
        {uint32_t(reply.size()), end}, {0, uint32_t(reply.size())}, {uint32_t(reply.size()), end}};
    for (const auto& [from, to] : sends) {
      vi.send({command(3, 11, 0, 0x0004), 4, target, stream, from, to});
      EXPECT_EQ(stat_of(vi.take()), 0u) << from << " to " << to;
    }
    uint8_t sent[256] = {};
    const size_t got = c14_dle_sent(model, target, sent, sizeof sent);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(sent), got), abort + reply + abort);
    EXPECT_EQ(c14_stream_users(model, stream), 1u) << "no AutoFree: the stream stays";
    // Refused, nothing moved: a write into a stream the SMM does not hold,
    // into an object's stream, past the block, or not by cDma; a send of a
    // range backwards or beyond what was written.
    post_goc(vi, page, 0, 256, 1);
    const std::string object = "GET / HTTP/1.1\r\n\r\n";
    ASSERT_TRUE(c14_dle_feed(model, kClient.session, object.data(), object.size()));
    const uint32_t objectStream = msg_word(vi.take(), 3) & 0xFFFFFF;
    const struct {
      const char* name;
      std::vector<uint32_t> words;
      uint32_t descriptor;
      uint32_t status;
    } refused[] = {
        {"a write into no stream", {command(4, 93, 0, 4), 5, 0x999, 0}, 1u << 27 | 4, kStatNoStream},
        {"a write into an object's stream", {command(4, 93, 0, 4), 6, objectStream, 0}, 1u << 27 | 4, kStatNoStream},
        {"a write past the block", {command(4, 93, 0, 4), 7, stream, kSmmBlockBytes - 2}, 1u << 27 | 4, kStatBadLength},
        {"a write not by cDma", {command(4, 93, 0, 4), 8, stream, 0}, 4, kStatBadLength},
        {"a send backwards", {command(3, 11, 0, 0), 9, target, stream, 4, 2}, 0, kStatBadLength},
        {"a send beyond what was written", {command(3, 11, 0, 0), 10, target, stream, 0, end + 1}, 0, kStatBadLength},
    };
    for (const auto& r : refused) {
      vi.send(r.words, r.descriptor != 0 ? page.address(1024) : 0, r.descriptor);
      EXPECT_EQ(stat_of(vi.take()), r.status) << r.name;
    }
    EXPECT_EQ(c14_dle_sent(model, target, sent, sizeof sent), got) << "a refused send moves no byte";
    vi.send({command(3, 11, 0, 0), 11, target, stream, 0, 4});
    EXPECT_EQ(stat_of(vi.take()), 0u);
    ASSERT_EQ(c14_dle_sent(model, target, sent, sizeof sent), got + 4);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(sent) + got, 4), "421 ") << "no refused write changed the block";
  });
}

// The SMM holds the streams its configuration names, of which kSmmBlocks at
// most hold a block. Every block stream taken, CRSTR2C answers NOSTREAMID;
// one given back makes room, under an id of its own: the old one names no
// stream.
TEST(C14Smm, ACreationWithNoStreamLeftIsRefused) {
  ose::test::in_kernel([] {
    for (const uint32_t streams : {kSmmStreams, 1024u, 3u, 1u}) {
      SCOPED_TRACE(streams);
      OwnedModel owned(kDleSessions, streams);
      Vi vi(owned.model, 1);
      const uint32_t blocks = std::min(streams, kSmmBlocks);
      std::vector<uint32_t> created;
      for (uint32_t i = 0; i <= blocks; ++i) {
        vi.send({command(4, 30, 0, 1), i, 0});
        const std::vector<uint8_t> rtn = vi.take();
        if (stat_of(rtn) != 0) {
          EXPECT_EQ(stat_of(rtn), 3u) << "NOSTREAMID";
          EXPECT_EQ(msg_word(rtn, 2) & 0xFFFFFF, 0u) << "no stream named";
          break;
        }
        created.push_back(msg_word(rtn, 2) & 0xFFFFFF);
      }
      EXPECT_EQ(created.size(), blocks);
      vi.send({command(4, 23, 0x0E, 0xFF), 1, created.at(0), 0, 0});
      EXPECT_EQ(stat_of(vi.take()), 0u);
      vi.send({command(4, 30, 0, 1), 2, 0});
      const std::vector<uint8_t> again = vi.take();
      EXPECT_EQ(stat_of(again), 0u) << "its last user gone, the stream is free again";
      EXPECT_NE(msg_word(again, 2) & 0xFFFFFF, created[0]);
      EXPECT_EQ(c14_streams_held(owned.model), blocks);
      EXPECT_EQ(c14_stream_capacity(owned.model), streams);
      vi.send({command(4, 23, 0x0E, 0xFF), 3, created[0], 0, 0});
      EXPECT_EQ(stat_of(vi.take()), kStatNoStream) << "the freed id";
    }
  });
}

// A freed stream waits behind the other free ones, so that ids come one
// apart, not a table's count apart, and a stale one stays unanswered.
TEST(C14Smm, StreamIdsComeOneApartWhateverIsFreed) {
  ose::test::in_kernel([] {
    OwnedModel owned(kDleSessions, 3);
    Vi vi(owned.model, 1);
    std::vector<uint32_t> ids;
    for (int i = 0; i < 5; ++i) {
      vi.send({command(4, 30, 0, 1), uint32_t(i), 0});
      const std::vector<uint8_t> created = vi.take();
      ASSERT_EQ(stat_of(created), 0u);
      ids.push_back(msg_word(created, 2) & 0xFFFFFF);
      vi.send({command(4, 23, 0x0E, 0xFF), 9, ids.back(), 0, 0});
      ASSERT_EQ(stat_of(vi.take()), 0u) << "freed";
    }
    EXPECT_EQ(ids, (std::vector<uint32_t>{1, 2, 3, 4, 5}));
  });
}

// Every stream taken, what needs a new one is NOSTREAMID: a block written
// with ASID, and a user more for, or the send of, an object the DLE gave
// out with no stream (0).
TEST(C14Smm, WithNoStreamLeftAWriteAndWhatIsAskedOfAnObjectWithoutOneAreNoStreamId) {
  ose::test::in_kernel([] {
    ClientAndServer world;
    ASSERT_TRUE(world.opened);
    Vi& vi = world.vi;
    GrantedPage& page = world.page;
    for (uint32_t i = 0; i < c14_stream_capacity(world.model); ++i) {
      vi.send({command(4, 30, 0, 1), i, 0});
      ASSERT_EQ(stat_of(vi.take()), 0u) << i;
    }
    post_goc(vi, page, 0, 256, 1);
    const std::string object = "GET / HTTP/1.1\r\n\r\n";
    ASSERT_TRUE(c14_dle_feed(world.model, kClient.session, object.data(), object.size()));
    const std::vector<uint8_t> given = vi.take();
    EXPECT_EQ(stat_of(given), 0u) << "the object itself is given";
    EXPECT_EQ(msg_word(given, 3) & 0xFFFFFF, 0u) << "with no stream";
    const uint32_t sn = msg_word(given, 5);
    std::memcpy(page.at(1024), "421 ", 4);
    const struct {
      const char* name;
      std::vector<uint32_t> words;
      uint32_t descriptor;
    } refused[] = {
        {"a block written with ASID", {command(4, 93, 1, 4), 200, 1u << 8, 0}, 1u << 27 | 4},
        {"a user more for the object", {command(4, 23, 0x0E, 1), 202, 0, 0, 0}, 0},
        {"the object's send",
         {command(3, 11, 0, 0), 201, world.server.session, 0, sn, sn + uint32_t(object.size())},
         0},
    };
    for (const auto& r : refused) {
      vi.send(r.words, r.descriptor != 0 ? page.address(1024) : 0, r.descriptor);
      EXPECT_EQ(stat_of(vi.take()), 3u) << r.name << ": NOSTREAMID";
    }
  });
}

// An object's stream holds no block: with every block taken by written
// streams, the DLE still gives an object a stream of its own, and the
// object's send reaches its target.
TEST(C14Smm, WithEveryBlockTakenAnObjectStillGetsAStream) {
  ose::test::in_kernel([] {
    ClientAndServer world(kSmmBlocks + 2);
    ASSERT_TRUE(world.opened);
    Vi& vi = world.vi;
    for (uint32_t i = 0; i < kSmmBlocks; ++i) {
      vi.send({command(4, 30, 0, 1), i, 0});
      ASSERT_EQ(stat_of(vi.take()), 0u) << i;
    }
    vi.send({command(4, 30, 0, 1), 0, 0});
    EXPECT_EQ(stat_of(vi.take()), 3u) << "no block left: NOSTREAMID";
    post_goc(vi, world.page, 0, 256, 1);
    const std::string object = "GET / HTTP/1.1\r\n\r\n";
    ASSERT_TRUE(c14_dle_feed(world.model, kClient.session, object.data(), object.size()));
    const std::vector<uint8_t> given = vi.take();
    ASSERT_EQ(stat_of(given), 0u);
    const uint32_t stream = msg_word(given, 3) & 0xFFFFFF;
    EXPECT_NE(stream, 0u) << "the object has a stream";
    const uint32_t sn = msg_word(given, 5);
    vi.send({command(3, 11, 0, 0), 201, world.server.session, stream, sn, sn + uint32_t(object.size())});
    EXPECT_EQ(stat_of(vi.take()), 0u) << "the object's send";
    uint8_t sent[64] = {};
    ASSERT_EQ(c14_dle_sent(world.model, world.server.session, sent, sizeof sent), object.size());
    EXPECT_EQ(std::string(reinterpret_cast<char*>(sent), object.size()), object);
  });
}

// A refused command that asked no acknowledge and names no callback has
// no one to take its return: none is posted, the VI's fault counter keeps
// it. Named, the refusal comes back.
TEST(C14Smm, ARefusedNoAckCommandWithoutACallbackGivesNoReturn) {
  ose::test::in_kernel([] {
    ClientAndServer world;
    ASSERT_TRUE(world.opened);
    // The SRP's session command (NoAck, SendFin) to a session it does not hold.
    const std::vector<uint32_t> refused = {0x61F00000u | 1u << 9, 0, 0x999};
    const uint32_t faults = c14_vi_counters(world.model, 1).faults;
    world.vi.send(refused, 0, 0, 0);
    EXPECT_TRUE(world.vi.empty());
    EXPECT_EQ(c14_vi_counters(world.model, 1).faults, faults + 1);
    world.vi.send(refused);
    EXPECT_EQ(stat_of(world.vi.take()), 20u);
  });
}

// A stream's bytes wait while its target has no window and none is free,
// and go on once one is given back (another subscriber's session reset).
TEST(C14Smm, AnAutoStreamIntoASessionWithoutAWindowWaitsForOneGivenBack) {
  ose::test::in_kernel([] {
    OwnedModel owned(kDleSessions, kSmmStreams, 3);
    C14Model* model = owned.model;
    Vi vi{model, 1};
    GrantedPage page{model};
    DleSessionInfo server = kClient;
    server.session = 0x222;
    server.active = true;
    DleSessionInfo other = server;
    other.session = 0x333;
    other.subscriber = 2;
    DleSessionInfo another = other;
    another.session = 0x444;
    ASSERT_TRUE(c14_dle_open_session(model, kClient) && c14_dle_open_session(model, server) &&
                c14_dle_open_session(model, other) && c14_dle_open_session(model, another));
    const std::string object = "POST / HTTP/1.1\r\nContent-Length: 5\r\n\r\nabcde";
    post_goc(vi, page, 0, 256, 1);
    ASSERT_TRUE(c14_dle_feed(model, kClient.session, object.data(), object.size()));
    EXPECT_EQ(code_of(vi.take()), kGetObjR);
    const std::string response = "HTTP/1.1 204 No Content\r\n\r\n";
    for (const DleSessionInfo& s : {other, another})
      ASSERT_TRUE(c14_dle_feed(model, s.session, response.data(), response.size()));
    EXPECT_EQ(c14_windows_held(model), 3u) << "the pool used up";
    vi.send({command(3, 13, 0x08, 0xD000), 2, kClient.session, 3u << 20 | server.session, kClient.isn, kClient.isn});
    EXPECT_EQ(ose::get32(vi.take().data(), 16) & 0xF000, 0x8000u) << "AckResp0";
    uint8_t sent[256] = {};
    EXPECT_EQ(c14_dle_sent(model, server.session, sent, sizeof sent), 0u) << "no window for the server";
    restart(vi, kClient.session, 5);
    EXPECT_EQ(code_of(vi.take()), 19u + 32);
    EXPECT_TRUE(vi.empty()) << "the body is there, the window not";

    EXPECT_EQ(c14_subscriber_reset(model, 2), 2u);
    const std::vector<uint8_t> done = vi.take();
    EXPECT_EQ(code_of(done), 13u + 32);
    EXPECT_EQ(stat_of(done), 0u) << "the stream completed";
    ASSERT_EQ(c14_dle_sent(model, server.session, sent, sizeof sent), object.size());
    EXPECT_EQ(std::string(reinterpret_cast<char*>(sent), object.size()), object);
  });
}

// A client's read takes a window only while more than half the pool is
// free: the rest is for what the requests let in still need (their sends,
// the servers' answers), and the read goes on once one comes back.
TEST(C14Smm, AClientsReadWaitsWhileHalfThePoolOrLessIsFree) {
  ose::test::in_kernel([] {
    OwnedModel owned(kDleSessions, kSmmStreams, 4);
    C14Model* model = owned.model;
    DleSessionInfo server = kClient;
    server.session = 0x222;
    server.active = true;
    server.subscriber = 2;
    DleSessionInfo another = server;
    another.session = 0x333;
    ASSERT_TRUE(c14_dle_open_session(model, kClient) && c14_dle_open_session(model, server) &&
                c14_dle_open_session(model, another));
    const std::string response = "HTTP/1.1 204 No Content\r\n\r\n";
    for (const DleSessionInfo& s : {server, another})
      ASSERT_TRUE(c14_dle_feed(model, s.session, response.data(), response.size()));
    const std::string request = "GET / HTTP/1.1\r\n\r\n";
    EXPECT_FALSE(c14_dle_feed(model, kClient.session, request.data(), request.size())) << "two of four free";
    EXPECT_EQ(c14_windows_held(model), 2u);
    EXPECT_EQ(c14_subscriber_reset(model, 2), 2u);
    EXPECT_TRUE(c14_dle_feed(model, kClient.session, request.data(), request.size()));
  });
}

TEST(C14Smm, AnAutoStreamCompletesOnceTheParserRestartedAndTheBodyCame) {
  ose::test::in_kernel([] {
    ClientAndServer world;
    ASSERT_TRUE(world.opened);
    C14Model* model = world.model;
    Vi& vi = world.vi;
    GrantedPage& page = world.page;
    const DleSessionInfo& server = world.server;
    const std::string object = "POST / HTTP/1.1\r\nContent-Length: 5\r\n\r\n";
    post_goc(vi, page, 0, 256, 1);
    ASSERT_TRUE(c14_dle_feed(model, kClient.session, (object + "ab").data(), object.size() + 2));
    const uint32_t stream = msg_word(vi.take(), 3) & 0xFFFFFF;
    const std::vector<uint32_t> autoStream = {command(3, 13, 0x08, 0xD000), 2,           kClient.session,
                                              3u << 20 | server.session,    kClient.isn, kClient.isn};
    vi.send(autoStream);
    std::vector<uint8_t> first = vi.take();
    EXPECT_EQ(code_of(first), 13u + 32);
    EXPECT_EQ(ose::get32(first.data(), 16) & 0xF000, 0x8000u) << "AckResp0";
    vi.send(autoStream);
    EXPECT_EQ(stat_of(vi.take()), kStatBadLength) << "one auto stream a session";
    EXPECT_TRUE(vi.empty()) << "the refusal is the only return";
    restart(vi, kClient.session, 5);
    EXPECT_EQ(code_of(vi.take()), 19u + 32);
    EXPECT_TRUE(vi.empty()) << "three bytes of the body still to come";
    EXPECT_EQ(c14_stream_users(model, stream), 1u);
    ASSERT_TRUE(c14_dle_feed(model, kClient.session, "cde", 3));
    std::vector<uint8_t> done = vi.take();
    EXPECT_EQ(code_of(done), 13u + 32);
    EXPECT_EQ(stat_of(done), 0u);
    EXPECT_EQ(ose::get32(done.data(), 16) & 0xF000, 0x4000u) << "AckResp1: the completion";
    EXPECT_EQ(ose::get32(done.data(), 0), 0xCA11u) << "the AUTOSTRC's own record";
    EXPECT_EQ(c14_stream_users(model, stream), 0u) << "AutoDecUse took the object's user";
    uint8_t sent[256] = {};
    ASSERT_EQ(c14_dle_sent(model, server.session, sent, sizeof sent), object.size() + 5);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(sent), object.size() + 5), object + "abcde");
    // A body whose client closed before its end: the completion says so.
    const std::string next = "POST /b HTTP/1.1\r\nContent-Length: 9\r\n\r\n";
    post_goc(vi, page, 256, 256, 4);
    ASSERT_TRUE(c14_dle_feed(model, kClient.session, (next + "xyz").data(), next.size() + 3));
    const uint32_t nextSn = msg_word(vi.take(), 5);
    vi.send({command(3, 13, 0x08, 0xD000), 5, kClient.session, 3u << 20 | server.session, nextSn, nextSn});
    vi.take();
    restart(vi, kClient.session, 9);
    vi.take();
    EXPECT_TRUE(vi.empty());
    c14_dle_end(model, kClient.session);
    const std::vector<uint8_t> cut = vi.take();
    EXPECT_EQ(ose::get32(cut.data(), 16) & 0xF000, 0x4000u) << "the completion";
    EXPECT_EQ(stat_of(cut), kStatObjScanErr) << "the body never came";
    // NoAck spares only an accepted stream's first response: an unknown
    // source's refusal comes back.
    vi.send({command(3, 13, 0x18, 0xD000), 3, 0x999, 3u << 20 | server.session, kClient.isn, kClient.isn});
    std::vector<uint8_t> refused = vi.take();
    EXPECT_EQ(stat_of(refused), kStatTargetSession);
    EXPECT_EQ(ose::get32(refused.data(), 16) & 0xF000, 0x8000u) << "a refusal is the first response";
    // A target already gone is no refusal (another engine may have ended
    // it): the stream is accepted and completes with 20.
    vi.send({command(3, 13, 0x08, 0xD000), 6, kClient.session, 3u << 20 | 0x999, nextSn, nextSn});
    const std::vector<uint8_t> accepted = vi.take();
    EXPECT_EQ(stat_of(accepted), 0u);
    EXPECT_EQ(ose::get32(accepted.data(), 16) & 0xF000, 0x8000u) << "AckResp0";
    const std::vector<uint8_t> gone = vi.take();
    EXPECT_EQ(stat_of(gone), kStatTargetSession);
    EXPECT_EQ(ose::get32(gone.data(), 16) & 0xF000, 0x4000u) << "AckResp1: the completion";
  });
}

// --- The DLE's scan of a body whose end its header block does not give.

// A body the DLE scans as the HTTP engine has it: the head of `source`
// delivered (a client's unasked, a server's once read; `behind` fed with
// it), its bytes streamed to `target` by an ENDLENGTH auto stream, the
// parser restarted behind the head with `mode`. Every record the VI got so
// far is taken.
struct ScannedBody {
  ClientAndServer world;
  C14Model* model = world.model;
  Vi& vi = world.vi;
  uint32_t source, target;
  uint32_t bodySn = 0;  // the body's first byte

  ScannedBody(bool fromServer, const std::string& head, uint32_t mode, const std::string& behind = "")
      : source(fromServer ? world.server.session : kClient.session),
        target(fromServer ? kClient.session : world.server.session) {
    post_goc(vi, world.page, 0, 256, 1);
    EXPECT_TRUE(c14_dle_feed(model, source, (head + behind).data(), head.size() + behind.size()));
    if (fromServer) {
      restart(vi, source, 0);
      EXPECT_EQ(code_of(vi.take()), 19u + 32);
    }
    const std::vector<uint8_t> gor = vi.take();
    EXPECT_EQ(code_of(gor), kGetObjR);
    bodySn = msg_word(gor, 5) + uint32_t(head.size());
    vi.send({command(3, 13, 0x08, 0xD000), 2, source, 3u << 20 | target, msg_word(gor, 5), msg_word(gor, 5)});
    EXPECT_EQ(ose::get32(vi.take().data(), 16) & 0xF000, 0x8000u) << "the auto stream's AckResp0";
    restart_scan(vi, source, mode);
  }
  // What reached the target.
  std::string sent() {
    std::string bytes(kDleSessionBytes, '\0');
    bytes.resize(c14_dle_sent(model, target, reinterpret_cast<uint8_t*>(bytes.data()), bytes.size()));
    return bytes;
  }
  uint32_t counter(DleGblCounter c) { return dle_counter(model, c); }
  std::vector<uint32_t> context() {
    std::vector<uint32_t> words(16);
    EXPECT_TRUE(c14_session_context(model, source, words.data()));
    return words;
  }
  // The restart's return and the auto stream's completion, in that order.
  void expectEnd(uint32_t status, uint32_t curSn) {
    const std::vector<uint8_t> rparsr = vi.take();
    EXPECT_EQ(code_of(rparsr), 19u + 32) << "the restart's return at the body's end";
    EXPECT_EQ(stat_of(rparsr), status);
    EXPECT_EQ(ose::get32(rparsr.data(), 4), 0x4A4Du) << "the RPARSC's own record";
    if (status == 0) {
      EXPECT_EQ(msg_word(rparsr, 4), curSn) << "CurSn behind the body";
    }
    const std::vector<uint8_t> done = vi.take();
    EXPECT_EQ(code_of(done), 13u + 32);
    EXPECT_EQ(ose::get32(done.data(), 16) & 0xF000, 0x4000u) << "AckResp1: the completion";
    EXPECT_EQ(stat_of(done), status);
    EXPECT_TRUE(vi.empty());
  }
};

const std::string kChunkedPost = "POST /up HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n";
const std::string kPipelined = "GET /next HTTP/1.1\r\n\r\n";

// Chunked bodies as clients send them, in the reads each brings: the
// chunks walked across reads of any size, the object's end behind the
// trailer, and nothing before it told; the request behind it is the next
// object.
TEST(C14DleChunked, WalksTheChunksAcrossReadsAndEndsBehindTheTrailer) {
  const std::string alphabet = "abcdefghijklmnopqrstuvwxyz";
  std::vector<std::string> byteByByte;
  for (const char c : std::string("5\r\nhello\r\n3;x=\"a b\"\r\nabc\r\n0\r\nT: 1\r\n\r\n"))
    byteByByte.emplace_back(1, c);
  const struct {
    const char* name;
    std::vector<std::string> reads;
    uint8_t detail;  // the scan-detail byte once it ended
  } cases[] = {
      {"one read", {"5\r\nhello\r\n0\r\n\r\n"}, 0},
      {"a chunk header split over two reads", {"1", "a\r\n" + alphabet + "\r\n0\r\n\r\n"}, 0},
      {"every CRLF split", {"5\r", "\nhello\r", "\n0\r", "\n\r", "\n"}, 0},
      {"the data split, the next header with it", {"a\r\n01234", "56789\r\n1", "\r\nx\r\n0\r\n\r\n"}, 0},
      {"chunk extensions", {"5;name=value;flag\r\nhello\r\n0;last=\"y\"\r\n\r\n"}, 0},
      {"hex in either case, leading zeros, space before an extension",
       {"00A \t;e\r\n0123456789\r\n1f\r\n" + alphabet + "abcde\r\n0000\r\n\r\n"},
       0},
      {"a trailer with fields", {"3\r\nabc\r\n0\r\nX-Sum: 1\r\n", "X-Other: two\r\n\r\n"}, kHasTrailer},
      {"the last chunk alone", {"0\r\n\r\n"}, 0},
      {"a byte a read", byteByByte, kHasTrailer},
      {"chunks of the window's half",
       {"1000\r\n" + std::string(4096, 'w') + "\r\n", "10\r\n" + alphabet.substr(0, 16) + "\r\n0\r\n\r\n"},
       0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ose::test::in_kernel([&] {
      ScannedBody scanned(false, kChunkedPost, kScanChunked);
      const uint32_t chunked = scanned.counter(kRparscChunked), moreData = scanned.counter(kScanBodyMoreData);
      const uint32_t finished = scanned.counter(kScanBodyFinished);
      std::string body;
      for (size_t i = 0; i < c.reads.size(); ++i) {
        EXPECT_TRUE(scanned.vi.empty()) << "nothing told before the body's end, read " << i;
        const std::string read = i + 1 == c.reads.size() ? c.reads[i] + kPipelined : c.reads[i];
        ASSERT_TRUE(c14_dle_feed(scanned.model, kClient.session, read.data(), read.size())) << i;
        body += c.reads[i];
      }
      scanned.expectEnd(0, scanned.bodySn + uint32_t(body.size()));
      EXPECT_EQ(scanned.sent(), kChunkedPost + body) << "the head and the whole body, nothing behind it";
      EXPECT_EQ(scanned.counter(kRparscChunked), chunked);
      EXPECT_EQ(scanned.counter(kScanBodyMoreData) - moreData, c.reads.size() - 1) << "a job a read";
      EXPECT_EQ(scanned.counter(kScanBodyFinished) - finished, 1u);
      const std::vector<uint32_t> scb = scanned.context();
      EXPECT_EQ(scb[9] >> 26 & 3, kScanChunked) << "scanMode";
      EXPECT_EQ(scb[11], scanned.bodySn + body.size()) << "curSn";
      EXPECT_EQ(scb[14] >> 16 & 3, 3u) << "scanDpState TRAILER_LF: the blank line's";
      EXPECT_EQ(scb[15] >> 24, c.detail) << "scanDetail";
      EXPECT_EQ(ose::get32(c14_register(scanned.model, kDleScScanRtnCntx, 4), 0) >> 5 & 3, 2u) << "COMPLETED";
      // The request behind the body is the next object.
      restart(scanned.vi, kClient.session, 0);
      EXPECT_EQ(code_of(scanned.vi.take()), 19u + 32);
      post_goc(scanned.vi, scanned.world.page, 512, 256, 2);
      const std::vector<uint8_t> next = scanned.vi.take();
      ASSERT_EQ(code_of(next), kGetObjR);
      EXPECT_EQ(msg_word(next, 5), scanned.bodySn + body.size());
      EXPECT_EQ(msg_word(next, 7) & 0xFFFF, (msg_word(next, 5) & 7) + kPipelined.size());
    });
  }
}

// Malformed chunks, and a client gone before the last: the scan ends as a
// scan error (the restart's return and the auto stream's completion
// OBJSCANERR), its scan-detail bit set, and nothing of the read that broke
// it reaches the server (of a broken chunk line, nothing ever does).
TEST(C14DleChunked, AMalformedChunkEndsTheScanWithItsBitAndSendsNothingOfIt) {
  const std::string longExtension = "5;" + std::string(kMaxChunkHdrSize, 'e') + "\r\nhello\r\n0\r\n\r\n";
  const std::string longTrailer = "0\r\nX: " + std::string(kTrailerSize2, 't') + "\r\n\r\n";
  const struct {
    const char* name;
    std::vector<std::string> reads;
    uint8_t detail;
    std::string sent;    // of the body
    bool close = false;  // the client ends behind the reads
    bool reset = false;
    bool withHead = false;  // the first read comes with the head, before the restart
  } cases[] = {
      {"a broken first chunk in the head's read: not even the head goes",
       {"5\nhello\r\n0\r\n\r\n"},
       kChunkSynErr,
       "",
       false,
       false,
       true},
      {"a size not hex", {"g\r\nhello\r\n0\r\n\r\n"}, kChunkSizeErr, ""},
      {"a negative size", {"-5\r\nhello\r\n0\r\n\r\n"}, kChunkSizeErr, ""},
      {"a size beyond 2^31 - 1", {"5\r\nhello\r\n80000000\r\n"}, kChunkSizeErr, ""},
      {"a size of too many digits", {"1000000000000000005\r\nhello\r\n"}, kChunkSizeErr, ""},
      {"no size", {"\r\n\r\n"}, kChunkSizeErr, ""},
      {"junk behind the size", {"5x\r\nhello\r\n"}, kChunkSizeErr, ""},
      {"junk behind the size's spaces", {"5 x\r\nhello\r\n"}, kChunkSynErr, ""},
      {"a bare LF ending the size", {"5\nhello\r\n0\r\n\r\n"}, kChunkSynErr, ""},
      {"a bare LF behind the data", {"5\r\nhello\n0\r\n\r\n"}, kChunkSynErr, ""},
      {"a CR without its LF", {"5\r", "\rhello\r\n"}, kChunkSynErr, ""},
      {"more data than the size", {"3\r\nhello\r\n0\r\n\r\n"}, kChunkSynErr, ""},
      {"a bare LF in the trailer", {"0\r\nX: 1\n\r\n"}, kChunkSynErr | kHasTrailer, ""},
      {"a chunk header beyond its limit",
       {longExtension.substr(0, 500), longExtension.substr(500)},
       kChunkHdrLenErr,
       ""},
      {"a trailer beyond its limit", {longTrailer}, kTrailerLenErr | kHasTrailer, ""},
      {"a client gone mid-chunk", {"5\r\nhel"}, kScanTruncated, "5\r\nhel", true},
      {"a client gone inside a chunk header", {"a\r\n0123456789\r\n5"}, kScanTruncated, "a\r\n0123456789", true},
      {"a client reset before the last chunk", {"5\r\nhello\r\n"}, kScanTruncated, "5\r\nhello", true, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ose::test::in_kernel([&] {
      ScannedBody scanned(false, kChunkedPost, kScanChunked, c.withHead ? c.reads[0] : "");
      for (size_t i = c.withHead ? 1 : 0; i < c.reads.size(); ++i) {
        EXPECT_TRUE(scanned.vi.empty());
        ASSERT_TRUE(c14_dle_feed(scanned.model, kClient.session, c.reads[i].data(), c.reads[i].size()));
      }
      if (c.close) c14_dle_end(scanned.model, kClient.session, c.reset);
      scanned.expectEnd(kStatObjScanErr, 0);
      EXPECT_EQ(scanned.sent(), c.withHead ? "" : kChunkedPost + c.sent);
      const std::vector<uint32_t> scb = scanned.context();
      EXPECT_EQ(scb[15] >> 24, c.detail) << "scanDetail";
      EXPECT_EQ(scb[8] >> 16 & 0x1F, kStatObjScanErr) << "scanStat";
      if (!c.close) {
        const uint32_t rtnContext = ose::get32(c14_register(scanned.model, kDleScScanRtnCntx, 4), 0);
        EXPECT_EQ(rtnContext >> 4 & 7, 7u) << "ABORTED, by a scan context";
        const uint8_t* rtns = c14_register(scanned.model, kDleScScanBodyArgs + 0x100 * (rtnContext & 0xF) + 0x20, 16);
        EXPECT_EQ(ose::get32(rtns, 8) >> 24, c.detail) << "the job's scanDetail";
        EXPECT_EQ(ose::get32(rtns, 8) >> 16 & 0x1F, kStatObjScanErr) << "the job's scanStat";
      }
      // The bytes behind a break are no object: nothing more is delimited.
      restart(scanned.vi, kClient.session, 0);
      EXPECT_EQ(code_of(scanned.vi.take()), 19u + 32);
      post_goc(scanned.vi, scanned.world.page, 512, 256, 2);
      EXPECT_TRUE(scanned.vi.empty());
    });
  }
}

// A response framed by its server's close (HTTP/1.0 without a length):
// its body runs until the FIN, which ends it whole and tells the restart's
// return; a reset cuts it, a scan error.
TEST(C14DleUntilClose, TheBodyEndsAtThePeersFinAndAResetCutsIt) {
  const std::string head = "HTTP/1.0 200 OK\r\nServer: old\r\n\r\n";
  const struct {
    const char* name;
    std::vector<std::string> reads;
    bool reset;
  } cases[] = {
      {"no body", {}, false},
      {"a byte", {"x"}, false},
      {"several reads", {"first ", std::string(3000, 'b'), "0\r\n\r\nnot chunks, no object"}, false},
      {"cut by a reset", {"half of it"}, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ose::test::in_kernel([&] {
      ScannedBody scanned(true, head, kScanSkipEndSession);
      EXPECT_EQ(scanned.counter(kRparscSkipEnd), 1u);
      std::string body;
      for (const std::string& read : c.reads) {
        ASSERT_TRUE(c14_dle_feed(scanned.model, scanned.source, read.data(), read.size()));
        body += read;
        EXPECT_TRUE(scanned.vi.empty()) << "the body runs until the close";
        EXPECT_EQ(scanned.sent(), head + body) << "sent as it comes";
      }
      EXPECT_EQ(scanned.context()[9] >> 26 & 3, kScanSkipEndSession) << "scanMode";
      c14_dle_end(scanned.model, scanned.source, c.reset);
      scanned.expectEnd(c.reset ? kStatObjScanErr : 0, scanned.bodySn + uint32_t(body.size()));
      EXPECT_EQ(scanned.sent(), head + body);
      EXPECT_EQ(scanned.context()[15] >> 24, c.reset ? kScanTruncated : 0u);
      EXPECT_EQ(scanned.counter(kScanBodyMoreData) + scanned.counter(kScanBodyFinished), 0u)
          << "no scan-body job: nothing is walked";
    });
  }
}

// A ModStreamCmd with ClrUsers on the stream table the SMM's boot laid out
// (256 entries 2 MB into its memory, or its control RAM under SplitMem): an
// entry of the command's subscriber cleared of its users (and extender with
// ClrXtndr), its id given back to the stream-id handler's grand use and
// class count once it is closed; another's, or an id past the table, refused.
TEST(C14Smm, AModStreamWithClrUsersClearsTheTablesEntryOfItsSubscriberAndGivesBackItsId) {
  struct Case {
    const char* name;
    bool split;
    uint32_t owner, users, xtndr, group;  // the planted entry
    uint32_t subscr, id;                  // the command's
    bool clrXtndr;
    uint32_t grandUse, classUse;  // before
    uint32_t status, openAfter, grandAfter, classAfter;
  };
  constexpr uint32_t kOpen = 1u << 1;  // users 1
  const Case cases[] = {
      {"closed by both bits", false, 5, 2, 1, 6, 5, 7, true, 9, 4, 0, 0, 8, 3},
      {"the extender keeps it open", false, 5, 2, 1, 6, 5, 7, false, 9, 4, 0, 1, 9, 4},
      {"another subscriber's", false, 6, 1, 0, 0, 5, 7, true, 9, 4, kStatWrongSubscr, kOpen, 9, 4},
      {"an id past the table", false, 5, 1, 0, 0, 5, 256, true, 9, 4, kStatNoStream, kOpen, 9, 4},
      {"already closed", false, 5, 0, 0, 0, 5, 7, true, 9, 4, 0, 0, 9, 4},
      {"a subscriber without class counts", false, 63, 1, 0, 0, 63, 7, true, 9, 4, 0, 0, 8, 4},
      {"counts at 0 stay 0", false, 5, 1, 0, 2, 5, 7, true, 0, 0, 0, 0, 0, 0},
      {"the split variant's control RAM", true, 5, 1, 0, 1, 5, 7, true, 9, 4, 0, 0, 8, 3},
  };
  for (const Case& c : cases) {
    ose::test::in_kernel([&] {
      C14Model* model = c14_create({9, 2, 1 << 20});
      Vi vi(model, 1);
      const auto set = [&](uint64_t address, uint32_t value) { ose::put32(c14_register(model, address, 4), 0, value); };
      const auto get = [&](uint64_t address) { return ose::get32(c14_register(model, address, 4), 0); };
      constexpr uint64_t kGrandUse = kSmmStreamHandler + 0x18;
      const uint64_t classUse = kSmmStreamHandler + 0xC0000 + 4 * (4 * 5 + (c.group & 3));
      set(kSmmRevisionRegister, kSmmRevision | (c.split ? 1u << 20 : 0));
      set(kSmmRevisionRegister + 0x18, 0x100);  // R_SmmSTBase: 2 MB
      set(kSmmRevisionRegister + 0x1C, 256);    // R_SmmStrmCfg
      set(kGrandUse, c.grandUse);
      set(classUse, c.classUse);
      const uint64_t entryAt = (c.split ? kSmmCtrlMemory : kSmmMemory) + 0x200000 + 32 * 7;
      uint8_t entry[32] = {};
      ose::put32(entry, 8, (c.group & 3) << 30 | c.owner << 22 | c.xtndr << 21 | c.users << 1);
      ose::put32(entry, 12, c.group >> 2);
      ASSERT_TRUE(c14_write_paged_memory(model, entryAt, entry, 32));
      vi.send({command(4, 23, 0, 0) | (c.clrXtndr ? 1u << 9 : 0) | 1u << 8, 1, c.subscr << 24 | c.id, 0, 0});
      EXPECT_EQ(stat_of(vi.take()), c.status) << c.name;
      ASSERT_TRUE(c14_read_paged_memory(model, entryAt, entry, 32));
      const uint32_t owner = ose::get32(entry, 8);
      EXPECT_EQ((owner >> 1 & 0xFFFFF) << 1 | (owner >> 21 & 1), c.openAfter) << c.name;
      EXPECT_EQ(owner >> 22 & 0xFF, c.owner) << c.name << ": the owner kept";
      EXPECT_EQ(get(kGrandUse), c.grandAfter) << c.name;
      EXPECT_EQ(get(classUse), c.classAfter) << c.name;
      c14_destroy(model);
    });
  }
}

}  // namespace
}  // namespace hw::c14
