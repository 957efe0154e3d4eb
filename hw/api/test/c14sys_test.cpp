// The C14 platform layer on the slice's model, with the card's platform
// process telling the board type.
#include <gtest/gtest.h>

#include <cstdio>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <string>

#include "appmgr/platproc.h"
#include "appmgr/profile.h"
#include "hw/api/c14_report.h"
#include "hw/api/c14sys.h"
#include "hw/c14/c14.h"
#include "ose/arena.h"
#include "ose/bytes.h"
#include "ose/services.h"
#include "ose/test_kernel.h"
#include "utils/platinfo.h"

namespace duza {
namespace {

using namespace ose::test;

// What the layer printed, warned and raised as slice errors.
struct Printed {
  // Kept apart so that a test can demand that no error was raised while it looks for a warning, or
  // the other way round.
  std::string out, warnings, errors;
};
// The report handlers capture nothing, so they reach the running fixture through this pointer.
// onBoard() sets it before it installs them.
Printed* g_printed = nullptr;

// Appends the report, then empties the stream; without clear() the next report on the same stream
// would bring this text along again.
void collect(std::string& into, duzaOstringstream& stream) {
  into += stream.view();
  stream.clear();
}

class C14SysTest : public ::testing::Test {
 protected:
  // mkdtemp() writes the final name over the X's, so the template has to be a writable array and
  // not a literal. The ftl0 directory is made here because the ofstream in keys() creates files
  // but no directories.
  C14SysTest() {
    char dir[] = "/tmp/i132-c14sys-XXXXXX";
    root_ = mkdtemp(dir);
    std::filesystem::create_directories(root_ + "/ftl0");
  }
  ~C14SysTest() override { std::filesystem::remove_all(root_); }

  // Call it before onBoard(), so that the file is there when the card looks for it. The temporary
  // ofstream closes at the end of the statement, which puts the text on disk by then.
  void keys(const std::string& text) { std::ofstream(root_ + "/ftl0/cfgUtil") << text; }

  // Runs `body` on card 2 of a box whose platform type is `board`, with the
  // model of the slice attached.
  void onBoard(uint32_t board, const std::function<void(hw::c14::C14Model*)>& body) {
    ose::KernelConfig config = virtual_config();
    // The kernel takes the fixture's directory as its root, so the card's files, such as the key
    // file, come from there and not from the machine the test runs on.
    config.root = root_;
    int status = in_kernel(
        [&] {
          utils::platInitLibrary();
          // C14Sys is used through static calls, so what one run leaves in it would reach the
          // next. ChipsAndEccFollowTheBoard relies on this when it calls onBoard() once for each
          // board.
          C14Sys::reset();
          printed_ = {};
          g_printed = &printed_;
          // Installed before the model is attached, so that reports from then on are collected.
          // The old handlers are kept and put back at the end.
          C14ReportHandlers previous =
              c14SetReportHandlers({[](duzaOstringstream& s) { collect(g_printed->out, s); },
                                    [](duzaOstringstream& s) { collect(g_printed->warnings, s); },
                                    [](duzaOstringstream& s) { collect(g_printed->errors, s); }});
          std::string error;
          auto profile = appmgr::parse_profile("system.name = box\nsystem.platform = " + std::to_string(board) +
                                                   "\nsystem.max_slots = 8\ncard.2.kind = function\n"
                                                   "card.2.mac = 02:00:5e:00:00:12\ncard.2.memory = 256M\n",
                                               &error);
          ASSERT_TRUE(profile) << error;
          ose::PROCESS block = start_card_block("card2", 2, "box");
          // Taken here because the lambda below runs in another process, where current_process()
          // would name that one and the closing signal would miss this one.
          ose::PROCESS waiter = ose::current_process();
          hw::c14::C14Model* model = hw::c14::c14_create({board, 2, 1 << 16});
          ASSERT_NE(model, nullptr);
          C14Sys::attach(model);
          // The body runs in a process of the card's block, not in this one, so that the layer
          // sees itself on card 2. It uses this function's locals by reference, which holds
          // because this process waits for its signal before leaving.
          spawn(
              "on_card", ose::get_pri(waiter),
              [&] {
                // Has to come before the body: the layer learns the board type from this process,
                // and the tests ask for it at once.
                appmgr::start_platproc(*profile, *profile->card(2), root_);
                body(model);
                send_new(0x7E57, waiter);
              },
              block);
          // Waits until the body is done. The number must match the one in send_new() above, or
          // the wait would not end.
          take(0x7E57);
          // Detached before it is destroyed, so that C14Sys never holds a model that is gone.
          C14Sys::attach(nullptr);
          hw::c14::c14_destroy(model);
          c14SetReportHandlers(previous);
        },
        config);
    EXPECT_EQ(status, 0);
  }

  // Reads an entry straight from the model's memory and not through C14Sys, so the checks don't
  // depend on the code they test. An entry is 4 bytes: index 3 lies 12 bytes into the table.
  static uint32_t tableWord(hw::c14::C14Model* model, uint32_t index) {
    return ose::get32(hw::c14::c14_map(model, C14Sys::kPageTable + 4 * index, 4), 0);
  }

  std::string root_;
  Printed printed_;
};

TEST(C14SysPageIndex, TheLowIndexBitsTakeTheAddressBitsFrom27Up) {
  struct Case {
    uint64_t hostBytes;
    Address address;
    uint32_t index;
  };
  // With k the host size's log2, rounded up, the index is address bits 12 to 26 with the lowest k
  // - 27 bits replaced by the address bits from 27 up. For k 29 and 0x18004000, bits 12 to 26 give
  // 4, bits 27 and 28 give 3, and the index is 7. For 0x7000 and k 30, the three low bits of 7 are
  // replaced by 0, so the index is 0.
  const Case cases[] = {
      {1u << 27, 0x07FFF000, 0x7FFF},  // k 27: bits 12-26 as they are
      {1u << 28, 0x00000000, 0},       // k 28 (256 MiB): pages 0 and 1 share index 0
      {1u << 28, 0x00001000, 0},
      {1u << 28, 0x08000000, 1},  // and bit 27 is the lowest index bit
      {1u << 28, 0x00003000, 2},
      {1u << 29, 0x18004000, 0x0004 | 3},  // k 29: two low bits from bits 27-28
      {1u << 30, 0x38008000, 0x0008 | 7},  // k 30: three
      {1u << 30, 0x00007000, 0x0000},
      {uint64_t(1) << 31, 0x78010000, 0x0010 | 15},  // k 31, as any other: four
      {(1u << 28) + 1, 0x10004000, 0x0004 | 2},      // k 29 for one byte more than 256 MiB
      {0, 0x00001000, 0},                            // log2 of 0 counts as 0
  };
  for (const Case& c : cases)
    EXPECT_EQ(C14Sys::pageIndex(c.address, c.hostBytes), c.index) << std::hex << c.hostBytes << " " << c.address;
}

TEST_F(C14SysTest, SecondSubscriberSharesThePageAndOnlyTheLastScrubClearsIt) {
  onBoard(9, [&](hw::c14::C14Model* model) {
    auto* buffer = static_cast<uint8_t*>(ose::arena::alloc_pages(8192));
    auto address = Address(reinterpret_cast<uintptr_t>(buffer));
    uint32_t index = C14Sys::pageIndex(address, C14Sys::hostMemSize());
    EXPECT_EQ(C14Sys::dmaRegister(3, address, 64), 1);
    // An entry is the top bit, for valid, and the subscriber in the low byte. A second subscriber
    // on the page turns that byte into the shared mark FE.
    EXPECT_EQ(tableWord(model, index), 0x80000003u);
    EXPECT_EQ(C14Sys::dmaRegister(5, address + 128, 4), 1);
    EXPECT_EQ(tableWord(model, index), 0x800000FEu);
    // A scrub returns 1 when the subscriber held the page and 0 when it did not. After this one
    // only subscriber 5 is left, yet the entry does not go back to naming a single owner.
    EXPECT_EQ(C14Sys::dmaPageScrub(3, address), 1);
    EXPECT_EQ(tableWord(model, index), 0x800000FEu) << "one user left keeps the shared mark";
    EXPECT_EQ(C14Sys::dmaPageScrub(7, address), 0) << "never held";
    EXPECT_EQ(tableWord(model, index), 0x800000FEu) << "a scrub of a page never held writes nothing";
    EXPECT_EQ(C14Sys::dmaPageScrub(5, address), 1);
    EXPECT_EQ(tableWord(model, index), 0u);
    // The first scrub by 5 ended its hold, so a repeat counts as never held. Neither refusal may
    // raise an error, as the next check shows.
    EXPECT_EQ(C14Sys::dmaPageScrub(5, address), 0);
    EXPECT_EQ(printed_.errors, "");
    ose::arena::free_pages(buffer, 8192);
  });
}

TEST_F(C14SysTest, AnEndOnAnEightByteBoundaryStillGainsEightBytes) {
  onBoard(9, [&](hw::c14::C14Model* model) {
    // With the arena's size up to eight pages share an index: take a
    // boundary between two indexes.
    constexpr size_t kBytes = 0x18000;
    auto* buffer = static_cast<uint8_t*>(ose::arena::alloc_pages(kBytes));
    // Adding 0x8000 and rounding down gives a 32 KiB boundary above the buffer's start and at most
    // 0x8000 into it. A buffer at 0x20003000 gives 0x20008000. The 0x18000 bytes leave room on
    // both sides.
    Address boundary = (Address(reinterpret_cast<uintptr_t>(buffer)) + 0x8000) & ~Address(0x7FFF);
    uint64_t host = C14Sys::hostMemSize();
    // If both sides shared an entry, the checks on the next page below would pass without proving
    // anything.
    ASSERT_NE(C14Sys::pageIndex(boundary - 8, host), C14Sys::pageIndex(boundary, host));
    // [boundary - 8, boundary) ends on an 8-byte boundary, and still the next page is granted.
    EXPECT_EQ(C14Sys::dmaRegister(1, boundary - 8, 8), 1);
    EXPECT_EQ(tableWord(model, C14Sys::pageIndex(boundary - 8, host)), 0x80000001u);
    EXPECT_EQ(tableWord(model, C14Sys::pageIndex(boundary, host)), 0x80000001u);
    // The range ends at boundary - 9, which rounds down to boundary - 16 and gains 8, so it stops
    // at boundary - 8. Had it reached the next page, that entry would now hold the shared mark
    // instead of subscriber 1.
    EXPECT_EQ(C14Sys::dmaRegister(2, boundary - 16, 7), 1);
    EXPECT_EQ(tableWord(model, C14Sys::pageIndex(boundary, host)), 0x80000001u) << "an end inside stays inside";
    ose::arena::free_pages(buffer, kBytes);
  });
}

// The walk goes page by page, except at debug level 10, which prints every
// 4-byte step of the range; level 2 prints each page it registers.
TEST_F(C14SysTest, ARangeOfSeveralPagesGrantsEachAndLevelTenPrintsEveryStep) {
  onBoard(9, [&](hw::c14::C14Model* model) {
    constexpr size_t kBytes = 0x40000;
    auto* buffer = static_cast<uint8_t*>(ose::arena::alloc_pages(kBytes));
    const uint64_t host = C14Sys::hostMemSize();
    // Counts matches in what has been printed so far. The leading blanks in "   register " keep it
    // from matching a "deregister" line.
    auto count = [&](const char* text) {
      size_t found = 0;
      for (size_t at = printed_.out.find(text); at != std::string::npos; at = printed_.out.find(text, at + 1)) ++found;
      return found;
    };
    for (int level : {2, 10}) {
      // Ranges 32 pages apart share no page-table entry.
      const Address from = Address(reinterpret_cast<uintptr_t>(buffer)) + 0x1FF0 + (level == 10 ? 0x20000 : 0);
      // A different subscriber for each level, so that the table words checked below can only come
      // from this round's call.
      const Subscr subscriber = level == 2 ? 4 : 6;
      // The counts are for one round, so the first round's text has to go.
      printed_.out.clear();
      C14Sys::debug(level);
      EXPECT_EQ(C14Sys::dmaRegister(subscriber, from, 0x3020), 1);
      C14Sys::debug(0);
      // From page offset 0x1ff0 to ((0x1ff0 + 0x3020) & ~7) + 8 = 0x5018: pages 1 to 5.
      EXPECT_EQ(count("   register "), 5u) << level;
      // 0x5018 - 0x1FF0 is 0x3028 bytes, hence 3082 steps of 4 at level 10 and no such line at
      // level 2.
      EXPECT_EQ(count("dmaRegister:ONE"), level == 10 ? (0x5018u - 0x1FF0u) / 4 : 0u) << level;
      for (Address page = from & ~Address(0xFFF); page < from + 0x3028; page += 0x1000)
        EXPECT_EQ(tableWord(model, C14Sys::pageIndex(page, host)), 0x80000000u | subscriber) << level;
    }
    ose::arena::free_pages(buffer, kBytes);
  });
}

TEST_F(C14SysTest, ARangeReachingTheHostMemorysEndIsRefusedAndWritesNothing) {
  onBoard(9, [&](hw::c14::C14Model* model) {
    // Four bytes from here end at size - 4, which rounds down to size - 8 and gains 8: the end is
    // the host size itself, and that is already refused.
    Address last = C14Sys::hostMemSize() - 8;
    EXPECT_EQ(C14Sys::dmaRegister(2, last, 4), 0);
    char refusal[80];  // the host memory's end, where the range's last word ends
    std::snprintf(refusal, sizeof refusal, "%%Error: Address 00%08x outside legal DUZA space\n",
                  unsigned(C14Sys::hostMemSize()));
    EXPECT_NE(printed_.errors.find(refusal), std::string::npos) << printed_.errors;
    EXPECT_EQ(tableWord(model, C14Sys::pageIndex(last, C14Sys::hostMemSize())), 0u);
    printed_.errors.clear();
    // 256 is 0x100, printed as s100. The range lies a page lower than the refused one, so only the
    // subscriber can be the reason here.
    EXPECT_EQ(C14Sys::dmaRegister(256, last - 4096, 4), 0);
    EXPECT_NE(printed_.errors.find("Subscriber s100 outside the CMP page table"), std::string::npos);
  });
}

TEST_F(C14SysTest, DebugLevelTwoPrintsEachRegisteredPage) {
  onBoard(9, [&](hw::c14::C14Model*) {
    auto* buffer = static_cast<uint8_t*>(ose::arena::alloc_pages(4096));
    auto address = Address(reinterpret_cast<uintptr_t>(buffer));
    C14Sys::debug(2);
    // 16 bytes from the page's start end at 24 after rounding, still in the first page, so a
    // single register line is expected. Sizes and addresses print in hex, the entry in decimal.
    C14Sys::dmaRegister(0x11, address, 16);
    C14Sys::dmaPageScrub(0x11, address);
    C14Sys::debug(0);
    uint32_t index = C14Sys::pageIndex(address, C14Sys::hostMemSize());
    char expected[200];
    snprintf(expected, sizeof expected,
             "dmaRegister(s11, addr 00%08x, bytes 10)\n   register 00%08x s11 pg%x ent %u users 1\n"
             "   deregister 00%08x s11 ent %u\n",
             unsigned(address), unsigned(address), unsigned(address >> 12), index, unsigned(address), index);
    EXPECT_EQ(printed_.out, expected);
    ose::arena::free_pages(buffer, 4096);
  });
}

TEST_F(C14SysTest, BootDirectIsAlwaysZeroAndOtherVariablesComeFromTheKeyFile) {
  // The file gives boot_direct a 5 and the call below a default of 1; the answer 0 shows that
  // neither counts. The value of viQSize is in hex, and capInFlight is left out so that its
  // default is used.
  keys("boot_direct \"5\"\nviQSize \"0x80\"\n");
  onBoard(9, [&](hw::c14::C14Model*) {
    EXPECT_EQ(C14Sys::varLong("boot_direct", 1), 0u);
    EXPECT_EQ(C14Sys::varLong("viQSize", 64), 0x80u);
    EXPECT_EQ(C14Sys::varLong("capInFlight", 4), 4u);
    // Four bytes hold three characters and the closing zero, so "abcdef" is cut to "abc". The
    // variable is set in the body's own process, and a set variable wins over the default.
    char buffer[4];
    ose::set_env(ose::current_process(), "C14NAME", "abcdef");
    C14Sys::varString("C14NAME", buffer, sizeof buffer, "unused");
    EXPECT_STREQ(buffer, "abc");
    C14Sys::varStringEnv("C14NONE", buffer, sizeof buffer);
    EXPECT_STREQ(buffer, "");
    C14Sys::varStringEnv("C14NAME", nullptr, 4);
    EXPECT_NE(printed_.errors.find("%Error: Output buffer is NULL\n"), std::string::npos);
  });
}

TEST_F(C14SysTest, ChipsAndEccFollowTheBoard) {
  struct Case {
    uint32_t board;
    bool dle;
    bool ecc;
  };
  // Each board gets a whole run of its own with a fresh model, since the board type is settled
  // when the card starts.
  for (const Case c : {Case{2, false, false}, Case{8, true, true}, Case{9, true, true}, Case{11, true, true}}) {
    onBoard(c.board, [&](hw::c14::C14Model*) {
      EXPECT_EQ(C14Sys::getBoardType(), c.board);
      EXPECT_EQ(C14Sys::chipPresent(C14ChipNum::DLE), c.dle) << c.board;
      EXPECT_EQ(C14Sys::platformSupportsEcc(), c.ecc) << c.board;
      for (C14ChipNum chip : {C14ChipNum::TTE, C14ChipNum::SMM, C14ChipNum::SRP})
        EXPECT_TRUE(C14Sys::chipPresent(chip));
      EXPECT_EQ(printed_.errors, "");
    });
  }
  // A board number the layer doesn't know: the questions are answered with false and errors are
  // raised, so a caller gets an answer either way.
  onBoard(5, [&](hw::c14::C14Model*) {
    EXPECT_FALSE(C14Sys::chipPresent(C14ChipNum::DLE));
    EXPECT_FALSE(C14Sys::platformSupportsEcc());
    EXPECT_FALSE(C14Sys::chipPresent(C14ChipNum::CMP));
    EXPECT_NE(printed_.errors.find("%Error: Bad case 5\n"), std::string::npos) << printed_.errors;
    EXPECT_NE(printed_.errors.find("%Error: Bad Case\n"), std::string::npos);
  });
}

TEST_F(C14SysTest, TheDiagnosticBusOfBoardsTwoEightAndElevenIsTheModelsAndBoardNineHasNone) {
  struct Case {
    uint32_t board;
    uint32_t dleRead;
  };
  // The read port's address depends on the board, and the write port lies 0x10 above it.
  for (const Case c : {Case{2, 0xFFA00020}, Case{8, 0xFED00020}, Case{11, 0xFED00020}}) {
    onBoard(c.board, [&](hw::c14::C14Model* model) {
      uint8_t* read = hw::c14::c14_map(model, c.dleRead, 16);
      uint8_t* write = hw::c14::c14_map(model, c.dleRead + 0x10, 16);
      ASSERT_NE(read, nullptr);
      // A 32-bit value travels as one byte in every fourth position, the highest first: offsets 0,
      // 4, 8 and 12 together read as 0x12345678.
      read[0] = 0x12, read[4] = 0x34, read[8] = 0x56, read[12] = 0x78;
      EXPECT_EQ(C14Sys::diagBusReadLong(C14ChipNum::DLE), 0x12345678u);
      C14Sys::diagBusWriteLong(C14ChipNum::DLE, 0xCAFE0042);
      EXPECT_EQ(write[0], 0xCA);
      EXPECT_EQ(write[4], 0xFE);
      EXPECT_EQ(write[8], 0x00);
      EXPECT_EQ(write[12], 0x42);
      // Reading a register first writes to the port. 0xC5 is the low byte of 0x1C5, and 0x42 is
      // still there from the 0xCAFE0042 written before, so the order of these calls matters.
      C14Sys::diagBusReadReg(C14ChipNum::DLE, 0x1C5);
      EXPECT_EQ(write[0], 0xA0);
      EXPECT_EQ(write[8], 0xC5) << "the register's low byte";
      EXPECT_EQ(write[12], 0x42) << "the last value's low byte";
      C14Sys::diagBusReadLong(C14ChipNum::CMP);
      EXPECT_NE(printed_.errors.find("%Error: C14ChipNum=CMP has no C14 DiagBus access.\n"), std::string::npos);
    });
  }
  onBoard(9, [&](hw::c14::C14Model*) {
    // Without a bus a read returns 0 and a write does nothing but warn; it is a warning and not an
    // error, so the error text stays empty.
    EXPECT_EQ(C14Sys::diagBusReadLong(C14ChipNum::DLE), 0u);
    C14Sys::diagBusWriteLong(C14ChipNum::TTE, 1);
    EXPECT_NE(printed_.warnings.find("%Warning: C14Sys::diagBusXx() methods are not yet implemented for platform=9\n"),
              std::string::npos)
        << printed_.warnings;
    EXPECT_EQ(printed_.errors, "");
  });
}

TEST_F(C14SysTest, PciAccessKeepsWordsBigEndianAndRefusesUnalignedZeroing) {
  onBoard(9, [&](hw::c14::C14Model* model) {
    C14Sys::pciWriteLong(0xD0000004, 0x01020304);
    // The first byte in memory is the highest of the word, whatever the byte order of the machine
    // running the test.
    EXPECT_EQ(hw::c14::c14_map(model, 0xD0000004, 4)[0], 0x01);
    EXPECT_EQ(C14Sys::pciReadLong(0xD0000004), 0x01020304u);
    C14Sys::pciWriteZero(0xD0000000, 8);
    EXPECT_EQ(C14Sys::pciReadLong(0xD0000004), 0u);
    // Puts a value back that a zeroing would wipe. The next call has an address that is no
    // multiple of 4, the one after it a length that is none, and each must leave the 7 alone.
    C14Sys::pciWriteLong(0xD0000004, 7);
    C14Sys::pciWriteZero(0xD0000002, 8);
    C14Sys::pciWriteZero(0xD0000000, 6);
    EXPECT_EQ(C14Sys::pciReadLong(0xD0000004), 7u) << "a refused zeroing writes nothing";
    EXPECT_NE(printed_.errors.find("%Error: Pci only supported for LW aligned dests 00d0000002\n"), std::string::npos)
        << printed_.errors;
    EXPECT_NE(printed_.errors.find("Pci only supported for LW aligned dests 00d0000000\n"), std::string::npos);
    printed_.errors.clear();
    C14Sys::pciReadLong(0xD0000006);
    EXPECT_NE(printed_.errors.find("pciReadLong() arg not word aligned\n"), std::string::npos);
    C14Sys::pciWriteLong(0x70000000, 1);
    EXPECT_NE(printed_.errors.find("Address 0070000000 outside the C14 window"), std::string::npos);
    // The CMP's DRAM lies in the window; a model holds its paged pool of
    // it, page by page as it is written: the write that needs one more is
    // refused.
    constexpr uint32_t kPage = 0x10000;
    // Taken from the default configuration, so the loop follows the size of the pool if that
    // changes. One write in each 0x10000 bytes is enough to use up a page of it.
    const uint32_t kPagesHeld = uint32_t(hw::c14::ModelConfig{}.pagedMemoryBytes / kPage);
    for (uint32_t page = 0; page < kPagesHeld; ++page) C14Sys::pciWriteLong(0x80000000 + page * kPage, 1);
    EXPECT_EQ(printed_.errors.find("beyond the CMP memory"), std::string::npos) << printed_.errors;
    C14Sys::pciWriteLong(0xC0000000, 1);
    EXPECT_NE(printed_.errors.find("Address 00c0000000 beyond the CMP memory the C14 model holds"), std::string::npos)
        << printed_.errors;
    EXPECT_EQ(C14Sys::pciReadLong(0xC0000000), 0u) << "nothing written";
    C14Sys::capTrigger();
    C14Sys::capTrigger();
    EXPECT_EQ(hw::c14::c14_capture_count(model), 2u);
    EXPECT_TRUE(C14Sys::isPciCtlAddr(0xDFFF0010));
    // The low 32 bits equal those of the address accepted above; the higher bits must count too,
    // so a test on a shortened address would fail here.
    EXPECT_FALSE(C14Sys::isPciCtlAddr(0x01DFFF0010));
    EXPECT_FALSE(C14Sys::isPciCtlAddr(0xDFFE0010));
  });
}

TEST_F(C14SysTest, DmaExpectCallsTheBiosEntryAndSaysSoWhenThereIsNone) {
  onBoard(9, [&](hw::c14::C14Model*) {
    // With no BIOS entry installed the call prints a line and returns. The same call is made again
    // after the installation, so the entry is the only difference.
    C14Sys::dmaExpect(1, 0x20001000, 64, false, false);
    EXPECT_EQ(printed_.out, "C14Sys::dmaExpect() unable to open C14 BIOS\n");
    // Outlives both the handler and the call, as the handler writes into it by reference. The size
    // and address arrive unchanged, after the function code.
    ose::OSADDRESS seen[3] = {};
    ose::bios_install("C14",
                      [&](ose::OSADDRESS function, ose::OSADDRESS address, ose::OSADDRESS bytes, ose::OSADDRESS) {
                        seen[0] = function, seen[1] = address, seen[2] = bytes;
                        return ose::OSADDRESS(0);
                      });
    C14Sys::dmaExpect(1, 0x20001000, 64, false, false);
    EXPECT_EQ(seen[0], ose::OSADDRESS(0x40000007));
    EXPECT_EQ(seen[1], ose::OSADDRESS(0x20001000));
    EXPECT_EQ(seen[2], ose::OSADDRESS(64));
  });
}

}  // namespace
}  // namespace duza
