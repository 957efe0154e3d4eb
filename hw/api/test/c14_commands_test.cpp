// The configuration commands and register models, byte for byte as the
// command processor and the engines read them.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "duza/system/util/duza_ostringstream.h"

#include "hw/api/c14_commands.h"
#include "dle_private_class_vregs.h"
#include "tte_spec_class_vregs.h"

namespace duza {
namespace {

// Compares built commands and register blocks with literal bytes, so that a shifted field, a lost
// mask or a wrong byte order fails. Commands come from the c14 builder functions and go through
// bytes_of, which copies a model's kBytes bytes into a vector that can be compared whole. The
// later tests fill words or named fields directly and read them back through getters, word(), the
// dump or the raw bytes.
template <typename Model>
std::vector<uint8_t> bytes_of(const Model& model) {
  return std::vector<uint8_t>(model.bytes, model.bytes + Model::kBytes);
}

TEST(C14Commands, EachCommandLaysOutItsWordsBigEndian) {
  struct Case {
    const char* name;
    std::vector<uint8_t> built;
    std::vector<uint8_t> expected;
  };
  // Word 0 has the chip from bit 28 and the code from bit 21. WriteMem gives 2 << 28 | 66 << 21 |
  // 0x20 = 0x28400020, its length 30 having been rounded up to 32. For AccessTcb, word number 6
  // sits at bit 8 and the session 0x123456 is cut to 0x23456.
  const Case cases[] = {
      {"WriteMem of 30 bytes to the DLE at 0x20_4000_1234: length 32, chip 2 from the address",
       bytes_of(c14WriteMem(0x2040001234ull, 30, 7)),
       {0x28, 0x40, 0x00, 0x20, 0, 0, 0, 7, 0, 0, 0, 0x20, 0x40, 0x00, 0x12, 0x34}},
      {"Barrier to the DLE",
       bytes_of(c14Command<BarrierCmd>(uint32_t(C14ChipNum::DLE))),
       {0x22, 0x80, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
      {"Glob SessAbort and Start, key vsID 5 << 22, mask 0xFFC00000",
       bytes_of(c14GlobAbort(C14ChipNum::TTE, true, 5u << 22, 0xFFC00000)),
       {0x31, 0x40, 0x00, 0x03, 0, 0, 0, 0, 0, 0, 0, 0, 0x01, 0x40, 0, 0, 0xFF, 0xC0, 0, 0}},
      {"AccessTcb at word 6 of session 0x123456 (low 20 bits)",
       bytes_of(c14AccessTcb(C14ChipNum::TTE, 6, 0x123456, 0x11111111, 0x100, 0x01010101, 0x100)),
       {0x32, 0x20, 0x06, 0x00, 0,    0,    0,    0,    0x00, 0x02, 0x34, 0x56, 0x11, 0x11,
        0x11, 0x11, 0,    0,    0x01, 0x00, 0x01, 0x01, 0x01, 0x01, 0,    0,    0x01, 0x00}},
  };
  for (const Case& c : cases) EXPECT_EQ(c.built, c.expected) << c.name;
}

// An AccessTcb answer's eight data words follow its three header words;
// its dump lists them from the last.
TEST(C14Commands, AnAccessTcbAnswerCarriesEightDataWords) {
  AccessTcbRtn rtn{};
  // Each word gets a different value, so a getter that is off by one word cannot pass: word 3
  // holds 0x31 and word 10 holds 0xA1.
  for (uint32_t i = 0; i < AccessTcbRtn::kWords; ++i) rtn.setWord(i, 0x10 * i + 1);
  EXPECT_EQ(rtn.getData0(), 0x31u) << "word 3";
  EXPECT_EQ(rtn.getData7(), 0xA1u) << "word 10";
  duzaOstringstream out;
  rtn._dump(out, ", ");
  const std::string dumped(out.view());
  EXPECT_NE(dumped.find(", Data7=a1, Data6=91, Data5=81, Data4=71, Data3=61, Data2=51, Data1=41, Data0=31"),
            std::string::npos)
      << dumped;
}

TEST(C14Registers, FieldsSitInTheirWordsBitsAndBytes) {
  // The whole-word checks below rely on a new Tcb starting at zero.
  Tcb tcb;
  tcb.set(Tcb::TqSubscrValid, 1);
  tcb.set(Tcb::TqPe, 0x16);  // cut to its four bits
  tcb.set(Tcb::TcbStatOffset, 0xAB);
  tcb.set(Tcb::RcvMss, 0x12345);  // cut to sixteen bits
  EXPECT_EQ(tcb.word(7), 0x100u) << "TqSubscrValid: word 7 bit 8";
  EXPECT_EQ(tcb.word(3), 0x6ABu) << "TqPe 11..8 beside TcbStatOffset 7..0";
  // The cut value 0x2345 fills the upper half of the word. Without the cut, the extra 1 of 0x12345
  // would run past the field.
  EXPECT_EQ(tcb.word(19), 0x23450000u);
  // Word 7 is 0x00000100, stored as 00 00 01 00, so its set bit is found in the third byte.
  EXPECT_EQ(tcb.bytes[4 * 7 + 2], 0x01) << "big-endian in memory";
  EXPECT_EQ(tcb.get(Tcb::TqPe), 6u);
  tcb.setAll(Tcb::IpTos);
  EXPECT_EQ(tcb.word(36), 0xFF00u);
  tcb.fieldsZero();
  for (uint32_t w = 0; w < Tcb::kWords; ++w) EXPECT_EQ(tcb.word(w), 0u) << w;

  DlePeBlock block;
  block.set(DlePeBlock::magic, DleDefs32E::MAGIC_PEBLOCK);
  block.set(DlePeBlock::parseMode, 0xFF);
  block.set(DlePeBlock::maxParsLenM1, 0x7F);
  block.set(DlePeBlock::adSeg7, 0xFFFFFFFF);
  // The two fields of word 1 are written with eight and seven one-bits but occupy ten bits
  // together, 14..5, which gives 0x7FE0. The magic fills word 0 and adSeg7 the last word.
  EXPECT_EQ(bytes_of(block),
            (std::vector<uint8_t>{0xD1, 0xE1, 0x90, 0x0D, 0, 0, 0x7F, 0xE0, 0, 0, 0, 0, 0,    0,    0,    0,
                                  0,    0,    0,    0,    0, 0, 0,    0,    0, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF}));
  EXPECT_EQ(DlePeBlock::kBytes, 32u);
  EXPECT_EQ(Tcb::kBytes, 256u);
}

}  // namespace
}  // namespace duza
