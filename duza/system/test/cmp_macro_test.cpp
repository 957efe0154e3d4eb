// The CMP's macro table as bring-up writes it into the model's CMP memory:
// the image, the rules every entry keeps, and the six programs walked by
// the command processor's rules over scripted returns.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <set>
#include <utility>

#include "cmp_macro_interpreter.h"
#include "common_spec_class_vregs.h"
#include "duza/system/c14acc.h"
#include "duza/system/dfa_macros_instrs.h"
#include "duza/system/testing/c14vi_fixture.h"
#include "duza/system/testing/cmp_macro_image.h"

namespace duza::test {
namespace {

// Return record headers: both have code 63 in bits 27:21. Bits 20:16 hold the status, 0 in the
// first and 0x1B, which is 27, in the second.
constexpr uint32_t kOk = 0x07E00000, kDepFail = 0x07FB0000;
// Destinations, as they stand in bits 31:28 of a command's word 0.
constexpr uint32_t kTte = 3, kSmm = 4, kSrp = 6;
// Command codes, as they stand in bits 27:21 of word 0: 0x4BA00000 is destination 4 with code 93.
constexpr uint32_t kCrSes2 = 16, kCrStr2 = 30, kWrStr2 = 93, kSendStr = 11, kRPars = 19, kModStr = 23, kSes = 15;

struct Program {
  uint32_t first, last;
};
// Both ends are inclusive. The entries between the programs (0, 6, 16, 28, 34, 44) and those from
// 54 on are default entries. Other tables in these tests are listed in this same order, so a
// change here must be carried over to them.
constexpr Program kPrograms[] = {{1, 5}, {7, 15}, {17, 27}, {29, 33}, {35, 43}, {45, 53}};

// Returns a copy, so a test that edits an entry has to copy its bytes back into the table.
CmpMacroInstr entryOf(const std::vector<uint8_t>& table, uint32_t index) {
  CmpMacroInstr entry;
  std::memcpy(entry.bytes, table.data() + 64 * index, CmpMacroInstr::kBytes);
  return entry;
}
bool inProgram(uint32_t index) {
  for (const Program& p : kPrograms)
    if (index >= p.first && index <= p.last) return true;
  return false;
}

class CmpMacroTable : public ViOnModel {
 protected:
  // The table as dfa_macros_instrs__load leaves it in the CMP's memory at
  // `at`, over bytes that were there before.
  std::vector<uint8_t> loadAt(uint32_t at) {
    std::vector<uint8_t> table(kDfaMacroTableBytes);
    run([&] {
      // The fill is neither zero nor a default entry, so an entry that the load left out would
      // show up in the comparison with the image.
      std::vector<uint8_t> before(kDfaMacroTableBytes, 0xA5);
      ASSERT_TRUE(hw::c14::c14_write_paged_memory(model_, at, before.data(), kDfaMacroTableBytes));
      C14Acc acc(C14Acc::kNoVi);
      dfa_macros_instrs__load(&acc, at);
      ASSERT_TRUE(hw::c14::c14_read_paged_memory(model_, at, table.data(), kDfaMacroTableBytes));
      EXPECT_EQ(printed_.errors, "");
    });
    // A failed ASSERT leaves only the lambda, so the caller still gets a full-sized vector, all
    // zero if the read was not reached.
    return table;
  }
};

TEST_F(CmpMacroTable, TheLoadWritesTheProgramsImageWhateverTheAddress) {
  const std::vector<uint8_t> first = loadAt(0x80010000), second = loadAt(0x80230000);
  const std::vector<uint8_t> image = cmpMacroTableImage();
  // Comparing entry by entry lets a failure name the entry, which one comparison of the whole
  // table could not do.
  for (uint32_t i = 0; i < kDfaMacroEntries; ++i)
    ASSERT_EQ(std::memcmp(first.data() + 64 * i, image.data() + 64 * i, 64), 0) << "entry " << i;
  EXPECT_EQ(second, first);
  for (uint32_t i = 0; i < kDfaMacroEntries; ++i) {
    if (inProgram(i)) continue;
    for (uint32_t w = 0; w < 16; ++w)
      ASSERT_EQ(entryOf(first, i).word(w), cmpMacroDefaultWords()[w]) << "default entry " << i << " w" << w;
  }
  EXPECT_EQ(entryOf(first, 0).getValid(), 0u) << "macro 0 names no program";
}

// The builders write the same entries from any index, over any bytes; the
// default entry likewise.
TEST_F(CmpMacroTable, TheBuildersIgnoreTheirIndexAndWhatTheyOverwrite) {
  using Builder = void (*)(int, unsigned char*);
  // The pairing with kPrograms is by position, and the range gives both the expected size and the
  // place in the image: the first builder must yield entries 1 to 5, which is 320 bytes.
  const std::pair<Builder, Program> builders[] = {
      {dfa_macros_instrs__loadSppWrSendStreamMacro, kPrograms[0]},
      {dfa_macros_instrs__loadSppWrSendSendStreamReMacro, kPrograms[1]},
      {dfa_macros_instrs__loadFtpCreSessionCreCreStream2Macro, kPrograms[2]},
      {dfa_macros_instrs__loadFtpWrSendStreamMacro, kPrograms[3]},
      {dfa_macros_instrs__loadCmpCreWrSendStream2Macro, kPrograms[4]},
      {dfa_macros_instrs__loadCmpWrSendSendStreamReMacro, kPrograms[5]},
  };
  const std::vector<uint8_t> image = cmpMacroTableImage();
  for (const auto& [build, program] : builders) {
    const size_t bytes = 64 * size_t(program.last - program.first + 1);
    for (const int index : {0, int(program.first), 300, 511, -1}) {
      // A bit that a builder left unwritten would keep the fill. It could match the image under
      // one fill, but not under both.
      for (const uint8_t fill : {0x00, 0xFF}) {
        // One spare entry follows the program and keeps the fill; its last byte is looked at after
        // the build.
        std::vector<uint8_t> out(bytes + 64, fill);
        build(index, out.data());
        EXPECT_EQ(std::memcmp(out.data(), image.data() + 64 * program.first, bytes), 0)
            << "macro " << program.first << " built at " << index;
        EXPECT_EQ(out.back(), fill) << "macro " << program.first << " wrote past its last entry";
      }
    }
  }
  for (const int index : {0, 6, 511}) {
    std::vector<uint8_t> out(64, 0x5A);
    dfa_macros_instrs__loadDefault(index, out.data());
    // Entry 0 of the image belongs to no program, so it serves as the expected default entry.
    EXPECT_EQ(std::memcmp(out.data(), image.data(), 64), 0) << index;
  }
}

TEST_F(CmpMacroTable, EveryProgramEntryKeepsTheTablesRules) {
  const std::vector<uint8_t> table = loadAt(0x80010000);
  for (const Program& p : kPrograms) {
    for (uint32_t i = p.first; i <= p.last; ++i) {
      const CmpMacroInstr e = entryOf(table, i);
      SCOPED_TRACE("entry " + std::to_string(i));
      EXPECT_EQ(e.getValid(), 1u);
      // The interpreter's save skips word 1, so this value has no effect on a walk; the test pins
      // it as part of the image.
      EXPECT_EQ(e.getFlightLd1(), 15u);
      EXPECT_EQ(e.getBrFlags() >> 30, 0u);
      EXPECT_EQ(e.word(3) & 0xFFFFF, 0u);
      EXPECT_EQ(e.getRDmaEna(), 0u);
      // The OR is zero only if both fields are. runMacro never takes the return 1 branches, as a
      // command's return number is 0 or 2.
      EXPECT_EQ(e.getBrR1Ok() | e.getBrR1Bad(), 0u);
      // Indexed by message word. Slot 1 is a fixed 0 because word 1 is not loaded from the flight
      // words.
      const uint32_t loads[11] = {e.getCmdLd0(), 0,
                                  e.getCmdLd2(), e.getCmdLd3(),
                                  e.getCmdLd4(), e.getCmdLd5(),
                                  e.getCmdLd6(), e.getCmdLd7(),
                                  e.getCmdLd8(), e.getCmdLd9(),
                                  e.getCmdLd10()};
      for (uint32_t k = 0; k < 11; ++k) {
        // Word k starts at byte 4 * k, so an entry of Size 16 has words 0 to 3, and its loads 4 to
        // 10 must be zero.
        if (4 * k >= e.getSize()) {
          EXPECT_EQ(loads[k], 0u) << "CmdLd" << k << " past Size " << e.getSize();
        }
      }
      // Word 2 takes bytes 8 to 11 and word 3 bytes 12 to 15, hence the limits 8 and 12. In a
      // walk, build would reject a session load beyond the message.
      if (e.getSize() <= 8) {
        EXPECT_EQ(e.getCmdSesLd2() | e.getCmdSesMask2(), 0u);
      }
      if (e.getSize() <= 12) {
        EXPECT_EQ(e.getCmdSesLd3() | e.getCmdSesMask3(), 0u);
      }
    }
  }
}

// One return entry of each program ends with OK, every other with DEPFAIL;
// every command's branches land inside its own program.
TEST_F(CmpMacroTable, EachProgramHasOneOkEndAndBranchesOnlyWithinItself) {
  const std::vector<uint8_t> table = loadAt(0x80010000);
  // One entry for each program, in the order of kPrograms.
  const uint32_t okEnds[] = {4, 14, 22, 32, 40, 52};
  for (size_t n = 0; n < std::size(kPrograms); ++n) {
    const Program& p = kPrograms[n];
    for (uint32_t i = p.first; i <= p.last; ++i) {
      const CmpMacroInstr e = entryOf(table, i);
      // A return entry ends the walk, so it must carry no branches, and the checks on commands
      // below do not apply to it.
      if (e.getResponder() != 0) {
        EXPECT_EQ(e.getEoi(), 1u) << i;
        EXPECT_EQ(e.getConst0(), i == okEnds[n] ? kOk : kDepFail) << i;
        EXPECT_EQ(e.getBrFlags(), 0u) << i;
        continue;
      }
      ASSERT_EQ(e.getCommander(), 1u) << i;
      // The entry's own fields tell which return it branches on. Zero can stand for unused here
      // because the offsets in use are required to be nonzero below.
      const bool onReturn2 = e.getBrR2Ok() != 0;
      const uint32_t ok = onReturn2 ? e.getBrR2Ok() : e.getBrR0Ok(), bad = onReturn2 ? e.getBrR2Bad() : e.getBrR0Bad();
      EXPECT_EQ(onReturn2, (e.getConst0() >> 20 & 1) != 0) << i << ": return 2 for a NoAck send only";
      for (const uint32_t offset : {ok, bad}) {
        // An offset of 0 would send the same command again without end. Entry 1 of the program 1
        // to 5 may therefore use offsets 1 to 4.
        EXPECT_NE(offset, 0u) << i;
        EXPECT_GE(i + offset, p.first) << i;
        EXPECT_LE(i + offset, p.last) << i;
      }
    }
  }
}

// Entry 29 is entry 1; entries 45 to 53 are entries 7 to 15 but for the
// commands' word 0 in entries 45, 46, 48 and 50.
TEST_F(CmpMacroTable, TheTwinProgramsDifferOnlyWhereTheirCommandsDo) {
  const std::vector<uint8_t> table = loadAt(0x80010000);
  EXPECT_EQ(std::memcmp(table.data() + 64 * 1, table.data() + 64 * 29, 64), 0);
  for (uint32_t i = 7; i <= 15; ++i) {
    // Collects the numbers of the differing words, so that a failure prints which ones they are.
    // Word 5 of an entry is Const0, the constant part of the message's word 0.
    std::set<uint32_t> differ;
    for (uint32_t w = 0; w < 16; ++w)
      if (entryOf(table, i).word(w) != entryOf(table, i + 38).word(w)) differ.insert(w);
    const bool command = i == 7 || i == 8 || i == 10 || i == 12;
    EXPECT_EQ(differ, command ? std::set<uint32_t>{5} : std::set<uint32_t>{}) << i;
  }
}

// The programs walked over the table as loaded.
class CmpMacroPrograms : public CmpMacroTable {
 protected:
  static constexpr uint32_t kFailStatus = 2;  // NOBUFF
  void SetUp() override { table_ = loadAt(0x80010000); }

  // The return of the n-th command: the code that answers it, OK unless n
  // is in `failing`, a length of 0x100 + n in the header and an id in
  // word 2.
  static MacroScript answering(const std::set<size_t>& failing) {
    // A std::function may be copied, so the count sits behind a shared pointer and all copies
    // advance the same one. It is not reset, so each walk needs a new script from answering.
    auto n = std::make_shared<size_t>(0);
    return [failing, n](const MacroCommand& c) {
      const size_t i = (*n)++;
      // Three words are enough, as runMacro pads the reply with zeros. Word 1 differs for each
      // command too, but no save can name it.
      return std::vector<uint32_t>{header(i, c.code(), failing.count(i) != 0 ? kFailStatus : 0),
                                   0x0700000u + uint32_t(i), id(i)};
    };
  }
  // For example, id(0) is 0x000C0111 and id(1) is 0x000C0222. These fit in 20 bits, so the same id
  // passes unchanged through a 20-bit session field and a 24-bit stream field.
  static uint32_t id(size_t n) { return 0x000C0000 | uint32_t(n + 1) * 0x111; }
  // The length differs for each command, so a test can tell whose header a saved word is: command
  // 1 with status 2 gives 0x00020101 below the code bits.
  static uint32_t header(size_t n, uint32_t code, uint32_t stat = 0) {
    return uint32_t(c14_cmd_code_info[code].pairedRtn) << 21 | stat << 16 | uint32_t(0x100 + n);
  }
  template <class R>
  static std::vector<uint32_t> words(const R& record) {
    std::vector<uint32_t> out(R::kBytes / 4);
    for (uint32_t w = 0; w < out.size(); ++w) out[w] = record.word(w);
    return out;
  }
  template <class R>
  static R asRecord(const MacroRun& run) {
    R record;
    // Bounded by both sizes: words beyond R are dropped, and where the walk's record is shorter
    // the rest of R stays as constructed.
    for (uint32_t w = 0; w < run.record.size() && w < R::kBytes / 4; ++w) record.setWord(w, run.record[w]);
    return record;
  }
  // Command numbers in `failing` count from 0 in the order sent on this walk, whatever entry sends
  // them.
  MacroRun walk(uint32_t macro, const std::vector<uint32_t>& record, const std::set<size_t>& failing = {}) {
    return runMacro(table_.data(), macro, record, answering(failing));
  }

  std::vector<uint8_t> table_;
};

// Every program's path: its commands in order (destination, code), the
// entry it ends at and the status it returns, on the OK path and on a
// failure of each command.
TEST_F(CmpMacroPrograms, EachPathSendsItsCommandsInOrderAndEndsWhereItShould) {
  using Cmd = std::pair<uint32_t, uint32_t>;
  // The numbers in `failing` depend on the path. For macro 35, command 2 is the send if the write
  // succeeded but the kModStr command if it failed, so {2} ends at entry 41 and {1, 2} at 43.
  struct Case {
    uint32_t macro;
    std::set<size_t> failing;
    std::vector<Cmd> commands;
    uint32_t end;
  };
  const Cmd wsSmm{kSmm, kWrStr2}, ssSrp{kSrp, kSendStr}, wsTte{kTte, kWrStr2}, ssTte{kTte, kSendStr};
  const Cmd ftpSend{0xA, kSendStr};  // its destination from the record's word 2
  const Case cases[] = {
      {1, {}, {wsSmm, ssSrp}, 4},
      {1, {0}, {wsSmm}, 3},
      {1, {1}, {wsSmm, ssSrp}, 5},
      {29, {}, {wsSmm, ftpSend}, 32},
      {29, {0}, {wsSmm}, 31},
      {29, {1}, {wsSmm, ftpSend}, 33},
      {7, {}, {wsSmm, ssSrp, ssSrp, {kSrp, kRPars}}, 14},
      {7, {0}, {wsSmm}, 9},
      {7, {1}, {wsSmm, ssSrp}, 11},
      {7, {2}, {wsSmm, ssSrp, ssSrp}, 13},
      {7, {3}, {wsSmm, ssSrp, ssSrp, {kSrp, kRPars}}, 15},
      {45, {}, {wsTte, ssTte, ssTte, {kTte, kRPars}}, 52},
      {45, {2}, {wsTte, ssTte, ssTte}, 51},
      {35, {}, {{kTte, kCrStr2}, wsTte, ssTte}, 40},
      {35, {0}, {{kTte, kCrStr2}}, 37},
      {35, {1}, {{kTte, kCrStr2}, wsTte, {kTte, kModStr}}, 42},
      {35, {1, 2}, {{kTte, kCrStr2}, wsTte, {kTte, kModStr}}, 43},
      {35, {2}, {{kTte, kCrStr2}, wsTte, ssTte}, 41},
      {17, {}, {{kTte, kCrSes2}, {kSmm, kCrStr2}, {kSmm, kCrStr2}}, 22},
      {17, {0}, {{kTte, kCrSes2}}, 19},
      {17, {1}, {{kTte, kCrSes2}, {kSmm, kCrStr2}, {kTte, kSes}}, 26},
      {17, {1, 2}, {{kTte, kCrSes2}, {kSmm, kCrStr2}, {kTte, kSes}}, 27},
      {17, {2}, {{kTte, kCrSes2}, {kSmm, kCrStr2}, {kSmm, kCrStr2}, {kSmm, kModStr}}, 24},
      {17, {2, 3}, {{kTte, kCrSes2}, {kSmm, kCrStr2}, {kSmm, kCrStr2}, {kSmm, kModStr}}, 25},
  };
  // The top four bits of 0xA0000000 become destination 0xA in macro 29's send. The record is
  // shorter than 11 words, and runMacro pads it.
  const std::vector<uint32_t> none(11, 0), ftp = {0, 0, 0xA0000000};
  for (const Case& c : cases) {
    const MacroRun run = walk(c.macro, c.macro == 29 ? ftp : none, c.failing);
    SCOPED_TRACE("macro " + std::to_string(c.macro) + ", " + std::to_string(c.failing.size()) + " failing from " +
                 (c.failing.empty() ? std::string("none") : std::to_string(*c.failing.begin())));
    // This has to stop the test on failure: a walk that ended otherwise has an empty record, and
    // record[0] is read below.
    ASSERT_EQ(run.end, MacroRun::End::Returned) << run.why << " at " << run.entry;
    std::vector<Cmd> sent;
    for (const MacroCommand& m : run.commands) sent.push_back({m.dest(), m.code()});
    EXPECT_EQ(sent, c.commands);
    EXPECT_EQ(run.entry, c.end);
    // A failed command makes the macro return DEPFAIL even if the command sent after it succeeds,
    // as in macro 35 with only the write failing, which ends at entry 42.
    EXPECT_EQ(run.status(), c.failing.empty() ? 0u : 27u) << "OK, else DEPFAIL";
    EXPECT_EQ(run.record[0] >> 21 & 0x7F, 63u) << "MACROR";
  }
}

// Macro 1: what the record gives its commands, and the returns' headers
// in its return record.
TEST_F(CmpMacroPrograms, TheStreamWriteAndSendCarryTheRecordsFields) {
  SppWrSendStreamMacro record;
  record.setWsLength(0x0123);
  record.setSsSslVersion(1);
  record.setSsUseCipher(1);
  record.setSsTrgtSessionId(0x12345);
  record.setStreamId(0xABCDEF);
  record.setSsn(0x55550001);
  record.setNsn(0x66660002);
  const MacroRun run = walk(1, words(record));
  ASSERT_EQ(run.commands.size(), 2u) << run.why;
  const std::vector<uint32_t>& write = run.commands[0].words;
  ASSERT_EQ(write.size(), 4u);
  // The constant gives destination 4 and code 93, and the record's WsLength fills the low bits,
  // making 0x4BA00123.
  EXPECT_EQ(write[0], 0x4BA00000u | 0x0123);
  // Only the low 24 bits are the stream id; the mask leaves the bits above it out of the check.
  EXPECT_EQ(write[2] & 0xFFFFFF, 0xABCDEFu);
  EXPECT_EQ(write[3], 0x55550001u);
  const std::vector<uint32_t>& send = run.commands[1].words;
  ASSERT_EQ(send.size(), 6u);
  EXPECT_EQ(run.commands[1].returnNumber, 2u);
  // The 0x9 comes from the record's SslVersion and UseCipher, both 1. Bit 20 is set in the
  // constant, which is why the return number above is 2.
  EXPECT_EQ(send[0], 0x61742044u | 0x9);
  EXPECT_EQ(send[2] & 0xFFFFF, 0x12345u);
  EXPECT_EQ(send[3] & 0xFFFFFF, 0xABCDEFu);
  EXPECT_EQ(send[4], 0x55550001u);
  EXPECT_EQ(send[5], 0x66660002u);
  ASSERT_EQ(run.record.size(), SppWrSendStreamMacroRtn::kBytes / 4);
  // Whole return headers are saved and passed on, so the length, the code and the status of each
  // command arrive together.
  EXPECT_EQ(run.record[3], header(0, kWrStr2));
  EXPECT_EQ(run.record[4], header(1, kSendStr));
  // The low bits of the first return's header, 0x100 + 0, and not the 0x0123 that the record asked
  // for.
  EXPECT_EQ(asRecord<SppWrSendStreamMacroRtn>(run).getWsLength(), 0x100u);

  // Only the send fails, so its status shows in the return record while the write before it still
  // reports 0.
  const MacroRun failed = walk(1, words(record), {1});
  EXPECT_EQ(asRecord<SppWrSendStreamMacroRtn>(failed).getSsStat(), kFailStatus);
  EXPECT_EQ(asRecord<SppWrSendStreamMacroRtn>(failed).getWsStat(), 0u);
}

// Macro 35: the new stream's id reaches the write, the send and the
// release; the return record holds each step's header and id.
TEST_F(CmpMacroPrograms, TheCreatedStreamIsWrittenSentOrReleased) {
  CmpCreWrSendStream2Macro record;
  record.setCsMaxSize(2);
  record.setCsSubGrp(1);
  record.setWsLength(0x0456);
  record.setSsTrgtSessionId(0x54321);
  record.setSsn(7);
  record.setNsn(8);
  const MacroRun run = walk(35, words(record));
  ASSERT_EQ(run.commands.size(), 3u) << run.why;
  // MaxSize 2 lands at bit 14 and adds 0x8000 to the constant, giving 0x33C08001. SubGrp 1 lands
  // at bit 21 of word 2.
  EXPECT_EQ(run.commands[0].words[0], 0x33C00001u | 2u << 14);
  EXPECT_EQ(run.commands[0].words[2], 1u << 21);
  EXPECT_EQ(run.commands[1].words[0], 0x3BA00000u | 0x0456);
  // The create's reply carries id(0), 0xC0111, in word 2. It is saved once and loaded by both the
  // write and the send, so the write's own reply, id(1), must not replace it.
  EXPECT_EQ(run.commands[1].words[2] & 0xFFFFFF, id(0)) << "the create's stream";
  EXPECT_EQ(run.commands[2].words[2] & 0xFFFFF, 0x54321u);
  EXPECT_EQ(run.commands[2].words[3] & 0xFFFFFF, id(0));
  const auto rtn = asRecord<CmpCreWrSendStream2MacroRtn>(run);
  EXPECT_EQ(rtn.getCsStreamId(), id(0));
  EXPECT_EQ(rtn.getWsStreamId(), id(1));
  EXPECT_EQ(run.record[8], header(2, kSendStr));

  // With the write failing, the third command is the release instead of the send, and it has to
  // name the created stream.
  const MacroRun released = walk(35, words(record), {1});
  ASSERT_EQ(released.commands.size(), 3u) << released.why;
  EXPECT_EQ(released.commands[2].words[2] & 0xFFFFFF, id(0)) << "the new stream released";
  // The flight words are not cleared between entries, so a position that no later entry saves into
  // still holds the word taken from the record.
  EXPECT_EQ(released.record[3], record.word(3)) << "Xus0Stat: the record's WsLength word, as nothing saved there";
  EXPECT_EQ(asRecord<CmpCreWrSendStream2MacroRtn>(released).getWsStat(), kFailStatus);
}

// Macro 17: a failed client stream aborts the session the record names.
TEST_F(CmpMacroPrograms, AFailedClientStreamAbortsTheRecordsSession) {
  FtpCreSessionCreCreStream2Macro record;
  record.setRealmId(0x42);
  record.setNsHandle(0x31);
  record.setSessionId(0x0ABCD);
  record.setSrcIpAddr(0x0A000001);
  // The session create is command 0 and succeeds; the client stream is command 1 and fails, so
  // command 2 is the abort.
  const MacroRun run = walk(17, words(record), {1});
  ASSERT_EQ(run.commands.size(), 3u) << run.why;
  EXPECT_EQ(run.commands[0].words[2], 0x00200000u | 0x31) << "SubGrp 1 and the NsHandle";
  EXPECT_EQ(run.commands[2].words[0], 0x31E30C00u);
  // The id comes from the record's SessionId, not from the create's reply, which would have given
  // 0xC0111.
  EXPECT_EQ(run.commands[2].words[2] & 0xFFFFF, 0x0ABCDu);
  const auto rtn = asRecord<FtpCreSessionCreCreStream2MacroRtn>(run);
  EXPECT_EQ(rtn.getServersessSessionId(), id(0) & 0xFFFFF);
  EXPECT_EQ(rtn.getClientStat(), kFailStatus);
  EXPECT_EQ(run.record[10], record.word(5)) << "ScStat: the record's SessionId word, as nothing saved there";
}

// A macro started at a default entry stops at once; a table whose branch
// leaves it, or whose command loops on itself, stops with a failure
// within the walk's bound.
TEST_F(CmpMacroPrograms, BrokenTablesStopTheWalkWithAFailure) {
  // Entry 0 is a default entry with Valid 0, so the walk ends before it builds or sends anything.
  // Entry 54, just past the last program, ends the same way.
  const MacroRun none = walk(0, {});
  EXPECT_EQ(none.end, MacroRun::End::NotValid);
  EXPECT_TRUE(none.commands.empty());
  EXPECT_EQ(walk(54, {}).end, MacroRun::End::NotValid);

  std::vector<uint8_t> broken = table_;
  CmpMacroInstr out = entryOf(broken, 1);
  // With every reply OK, an offset of 0 brings the walk back to entry 1 at each step, so the limit
  // of 40 steps yields exactly 40 commands.
  out.setBrR0Ok(0);
  std::memcpy(broken.data() + 64 * 1, out.bytes, 64);  // the write goes on at itself
  const MacroRun loop = runMacro(broken.data(), 1, {}, answering({}), 40);
  EXPECT_EQ(loop.end, MacroRun::End::NoEnd);
  EXPECT_EQ(loop.commands.size(), 40u);

  // Taken from table_, because entry 1 of the broken copy has already been changed.
  std::memcpy(broken.data() + 64 * 500, entryOf(table_, 1).bytes, 64);
  out = entryOf(broken, 500);
  // 500 + 31 is 531, past the last entry, 511. The walk checks the number before it copies an
  // entry, so nothing beyond the table is read, and it reports the target as the place where it
  // stopped.
  out.setBrR0Ok(31);
  std::memcpy(broken.data() + 64 * 500, out.bytes, 64);
  const MacroRun outside = runMacro(broken.data(), 500, {}, answering({}));
  EXPECT_EQ(outside.end, MacroRun::End::OutsideTable);
  EXPECT_EQ(outside.entry, 531u);
}

}  // namespace
}  // namespace duza::test
