// A parser configuration and its program as the DLE's memory holds them on
// the slice's model, read back through the access layer and printed by the
// classes of their formats.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <string>

#include "dle_private_class_vregs.h"
#include "dle_spec_class_vregs.h"
#include "duza/system/c14acc.h"
#include "duza/system/testing/c14vi_fixture.h"
#include "duza/system/util/duza_ostringstream.h"
#include "hw/c14/c14.h"
#include "ose/bytes.h"

namespace duza::test {
namespace {

class DleParserProgramOnModel : public ViOnModel {};

// The DLE's DRAM window, from the start of its memory.
constexpr Address kDleDram = 0x2040000000;
constexpr uint32_t kConfigOffset = 0x10000;

template <class T>
std::string printed(const T& record) {
  duzaOstringstream stream;
  stream << record.dump(", ");
  return std::string(stream.view());
}

// The record at word `word` of bytes read from the engine (big-endian, as
// the record holds them).
template <class T>
T recordAt(const uint8_t* bytes, uint32_t word) {
  T record{};
  std::memcpy(record.bytes, bytes + 4 * word, T::kBytes);
  return record;
}

// Words into the model's memory at `offset`, big-endian as the engine holds them.
void place(uint8_t* memory, uint32_t offset, std::initializer_list<uint32_t> words) {
  for (const uint32_t word : words) {
    ose::put32(memory, offset, word);
    offset += 4;
  }
}

TEST_F(DleParserProgramOnModel, AConfigurationAndItsProgramReadBackPrintByTheirFormats) {
  runGranting([&] {
    uint8_t* memory = hw::c14::c14_dle_memory(model_);
    // The header: the magic; header names in cache 1, keywords from global
    // table 1, 128 bytes long, banks 2 and 3; four header parameters at
    // 0x10200; one 32-byte program block at 0x10100, in quadrant 0.
    place(memory, kConfigOffset,
          {0xD1E2900D, 1u << 28 | 2u << 22 | 1u << 20 | 3u << 16, 0, 4u << 20 | 0x102, 0, 0, 1u << 21 | 0x101, 1});
    // The program: its header (ordinal 1, 16 words, extraction of a
    // hexadecimal number), a basic instruction, one of option 1C, and an
    // alternate register of four alternatives.
    place(memory, 0x10100, {0xC1421060, 0x00080000, 0x20000088, 0x4B412042, 0x80008000, 0x80080041, 0x20000000});

    C14Acc acc(vi_);
    // Reads past the return's inline bytes come by DMA, into the arena
    // (which the VI's provider grants).
    uint8_t* headerBytes = arenaBytes(DleParsConfigHdr::kBytes);
    acc.read(kDleDram + kConfigOffset, headerBytes, DleParsConfigHdr::kBytes);
    const auto header = recordAt<DleParsConfigHdr>(headerBytes, 0);
    EXPECT_STREQ(DleDefs32E{header.getmagic()}.ascii(), "MAGIC_PARSCONF");
    EXPECT_EQ(printed(header),
              "quad2ProgBlks=0, quad1ProgBlks=0, quad0ProgBlks=1, parsProgsLen32B=1, mbzW6b20=0, parsProgsPtr256B=101, "
              "policyWordsLen16B=0, policyWordsPtr256B=0, keywordValuesLen16B=0, keywordValuesPtr256B=0, "
              "hdrParamsLen16B=4, hdrParamsPtr256B=102, spareW2=0, hdrNamesTbl=USE_CACHE1, configLen64B=2, "
              "extenCSet2Banks=1, keywordsTbl=TABLE1, spareW1Lo=0, magic=MAGIC_PARSCONF");

    // The program where the header points, as the loader finds it.
    constexpr uint32_t kProgramBytes = 7 * 4;
    uint8_t* program = arenaBytes(kProgramBytes);
    acc.read(kDleDram + Address(header.getparsProgsPtr256B()) * 256, program, kProgramBytes);
    EXPECT_EQ(printed(recordAt<DleParsPgmHeader>(program, 0)),
              "alt3RegA=2000, extraSpecial=0, extractSkip=0, extractFunc=EXTRFUNC_HEX_INT, extractLimit=8, "
              "alt12RegA=80000, outerElemSel=ORD1_elem, maxProgramSize=PRGSIZ_16WORDS, restOfProgram=2, "
              "bmCaseBase=10, maxTriggers=3, spareW0b4=0");
    // Each instruction prints by the format its bits 15..14 name.
    std::string instructions;
    for (uint32_t w = 3; w < 5; ++w) {
      const DlePaInstrucBase basic = recordAt<DlePaInstrucBase>(program, w);
      if (basic.getformat() == DlePaInFormatE::INSTFMT_BASIC) {
        instructions += printed(basic) + "\n";
      } else {
        instructions += printed(recordAt<DlePaInstrucOpt1C>(program, w)) + "\n";
      }
    }
    EXPECT_EQ(instructions,
              "specialOp=SPECLOP_FLAG, saveOnEoi=0, reqMark=0, reqSave=1, reqAltReg=REQALT_REG_C, caseSensChars=0, "
              "allowChar=41, format=INSTFMT_BASIC, req1Char=40, req2Char=42\n"
              "foo=1\n");
    EXPECT_EQ(printed(recordAt<DleParsAltReg2>(program, 5)),
              "lastAltReg=1, noAlt4=0, alt1Mark=0, alt1Save=0, deluxe=0, altEndOfInput=0, alt2Mark=0, alt2Save=0, "
              "alt1Branch=ALTBR_MATCH_REST, alt1Char=0, alt2Branch=ALTBR_THEN_END, alt2Char=41, spareW1b31=0, "
              "alt3Mark=1, alt3Save=0, alt3Branch=ALTBR_THEN_END, alt3Char=0, spareW1b15=0, alt4Mark=0, "
              "alt4Save=0, alt4Branch=ALTBR_THEN_END, alt4Char=0");
    EXPECT_EQ(printed_.errors, "");
  });
}

}  // namespace
}  // namespace duza::test
