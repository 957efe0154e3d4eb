// The DLE's classes (hw/api/vregs/dle.xml): its character codes, character
// sets and header parameters with the parser's value spaces, held against
// texts written from their field tables; the print rule shown on its
// registers; and every class under random words.
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>

#include "dle_spec_class_vregs.h"
#include "duza/system/util/duza_ostringstream.h"
#include "vregs_golden.h"

namespace duza {
namespace {

using vregs_test::printRecord;

// A record of `T` whose every word is `word`.
template <class T>
T filled(uint32_t word) {
  // The record starts zeroed and the loop runs to the class's own kWords, so one helper fits
  // records of any length.
  T record{};
  for (uint32_t i = 0; i < T::kWords; ++i) record.setWord(i, word);
  return record;
}

// ---------------------------------------------------------------------------
// Character codes, character sets, header parameters

TEST(DleCharCodes, ATableShowsOnlyItsFirstAndLastOctetsOfWordsZeroAndThirtyOne) {
  // Each octet has a 4-bit code, eight to a word, and in 0x76543210 each digit equals its
  // position. Octet 255 is therefore digit 7 of word 31 and prints 7, while octet 248 is digit 0
  // of the same word and prints 0.
  DleCharCodeBlk table = filled<DleCharCodeBlk>(0x76543210);
  const std::string text = printRecord(table);
  EXPECT_EQ(text, "octet255=7, octet248=0, octet7=7, octet0=0");
  for (uint32_t word = 1; word <= 30; ++word) {
    // Each pass starts from a fresh copy, so just one inner word differs from the table.
    // 0xFEDCBA98 changes all eight digits, and the text must still stay the same.
    DleCharCodeBlk other = table;
    other.setWord(word, 0xFEDCBA98);
    EXPECT_EQ(printRecord(other), text) << "word " << word;
  }
  EXPECT_EQ(table.getoctet255(), 7u);
  // 256 octets of 4 bits make 128 bytes, which is 32 words.
  EXPECT_EQ(DleCharCodeBlk::kBytes, 128u);
}

TEST(DleCharCodes, EachClassPrintsZeroAllOnesAndOneBitAFieldInBothBases) {
  // The one-bit patterns set the lowest bit of each printed field, so a field that starts at the
  // wrong bit no longer prints 1. Here those are digits 7 and 0 of the two outer words.
  DleCharCodeBlk oneBitCodes{};
  oneBitCodes.setWord(31, 0x10000001);
  oneBitCodes.setWord(0, 0x10000001);
  DleCharSetMask oneBitSets{};
  // Each half is 0x8003: bit 15 is the top flag, bit 1 the lowest of the fourteen sets, and bit 0
  // set zero.
  oneBitSets.setWord(0, 0x80038003);
  DleMimeHdrParams oneBitParams{};
  // The set bits 22, 14, 8, 4 and 0 are the starts of the five fields of word 1, from mbzW1 down
  // to drMask1. Word 0 does the same for its ten fields, from bit 24 for symTblSalt down to bit 0
  // for segWrdCharSet.
  oneBitParams.setWord(1, 0x00404111);
  oneBitParams.setWord(0, 0x01339111);
  struct Case {
    const char* what;
    std::string hexadecimal, decimal;
    const char* wantHexadecimal;
    const char* wantDecimal;
  };
  // The all-ones rows show each field's width through its largest value: aReCharSets prints 3fff
  // or 16383, which is 14 bits. Enumerations print their name in both bases, so outerListSep is
  // RSVD7 in either text.
  const Case cases[] = {
      {"codes 0", printRecord(DleCharCodeBlk{}), printRecord(DleCharCodeBlk{}, ", ", 'd'),
       "octet255=0, octet248=0, octet7=0, octet0=0", "octet255=0, octet248=0, octet7=0, octet0=0"},
      {"codes 1s", printRecord(filled<DleCharCodeBlk>(~0u)), printRecord(filled<DleCharCodeBlk>(~0u), ", ", 'd'),
       "octet255=f, octet248=f, octet7=f, octet0=f", "octet255=15, octet248=15, octet7=15, octet0=15"},
      {"codes a bit", printRecord(oneBitCodes), printRecord(oneBitCodes, ", ", 'd'),
       "octet255=1, octet248=1, octet7=1, octet0=1", "octet255=1, octet248=1, octet7=1, octet0=1"},
      {"sets 0", printRecord(DleCharSetMask{}), printRecord(DleCharSetMask{}, ", ", 'd'),
       "aCanonPctHex=0, aReCharSets=0, aCS0=0, bCanonPctHex=0, bReCharSets=0, bCS0=0",
       "aCanonPctHex=0, aReCharSets=0, aCS0=0, bCanonPctHex=0, bReCharSets=0, bCS0=0"},
      {"sets 1s", printRecord(filled<DleCharSetMask>(~0u)), printRecord(filled<DleCharSetMask>(~0u), ", ", 'd'),
       "aCanonPctHex=1, aReCharSets=3fff, aCS0=1, bCanonPctHex=1, bReCharSets=3fff, bCS0=1",
       "aCanonPctHex=1, aReCharSets=16383, aCS0=1, bCanonPctHex=1, bReCharSets=16383, bCS0=1"},
      {"sets a bit", printRecord(oneBitSets), printRecord(oneBitSets, ", ", 'd'),
       "aCanonPctHex=1, aReCharSets=1, aCS0=1, bCanonPctHex=1, bReCharSets=1, bCS0=1",
       "aCanonPctHex=1, aReCharSets=1, aCS0=1, bCanonPctHex=1, bReCharSets=1, bCS0=1"},
      {"params 0", printRecord(DleMimeHdrParams{}), printRecord(DleMimeHdrParams{}, ", ", 'd'),
       "mbzW1=0, outerListSep=WHOLE_HDR, firstDR=0, drMask0=0, drMask1=0, symTblSalt=0, charCodeTbl=0, "
       "updUnknown=0, decodePctHex=0, decodeCS15=0, symCaseSens=0, charSetBank=0, firstWrdCharSet=0, "
       "restWrdCharSet=0, segWrdCharSet=0",
       "mbzW1=0, outerListSep=WHOLE_HDR, firstDR=0, drMask0=0, drMask1=0, symTblSalt=0, charCodeTbl=0, "
       "updUnknown=0, decodePctHex=0, decodeCS15=0, symCaseSens=0, charSetBank=0, firstWrdCharSet=0, "
       "restWrdCharSet=0, segWrdCharSet=0"},
      {"params 1s", printRecord(filled<DleMimeHdrParams>(~0u)), printRecord(filled<DleMimeHdrParams>(~0u), ", ", 'd'),
       "mbzW1=3ff, outerListSep=RSVD7, firstDR=3f, drMask0=f, drMask1=f, symTblSalt=ff, charCodeTbl=7, "
       "updUnknown=1, decodePctHex=1, decodeCS15=1, symCaseSens=1, charSetBank=7, firstWrdCharSet=f, "
       "restWrdCharSet=f, segWrdCharSet=f",
       "mbzW1=1023, outerListSep=RSVD7, firstDR=63, drMask0=15, drMask1=15, symTblSalt=255, charCodeTbl=7, "
       "updUnknown=1, decodePctHex=1, decodeCS15=1, symCaseSens=1, charSetBank=7, firstWrdCharSet=15, "
       "restWrdCharSet=15, segWrdCharSet=15"},
      {"params a bit", printRecord(oneBitParams), printRecord(oneBitParams, ", ", 'd'),
       "mbzW1=1, outerListSep=WSPACE, firstDR=1, drMask0=1, drMask1=1, symTblSalt=1, charCodeTbl=1, "
       "updUnknown=1, decodePctHex=1, decodeCS15=1, symCaseSens=1, charSetBank=1, firstWrdCharSet=1, "
       "restWrdCharSet=1, segWrdCharSet=1",
       "mbzW1=1, outerListSep=WSPACE, firstDR=1, drMask0=1, drMask1=1, symTblSalt=1, charCodeTbl=1, "
       "updUnknown=1, decodePctHex=1, decodeCS15=1, symCaseSens=1, charSetBank=1, firstWrdCharSet=1, "
       "restWrdCharSet=1, segWrdCharSet=1"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.hexadecimal, c.wantHexadecimal) << c.what;
    EXPECT_EQ(c.decimal, c.wantDecimal) << c.what;
  }
}

TEST(DleCharCodes, TheTwoSetMasksSplitEachHalfIntoTopBitFourteenSetsAndSetZero) {
  // With only bits 15 and 0 set in each half, aReCharSets and bReCharSets must read 0. A mask one
  // bit too wide on either side would pick up a neighbour's bit.
  EXPECT_EQ(printRecord(DleCharSetMask(filled<DleCharSetMask>(0x80018001))),
            "aCanonPctHex=1, aReCharSets=0, aCS0=1, bCanonPctHex=1, bReCharSets=0, bCS0=1");
}

TEST(DleCharCodes, HeaderParametersPrintTheSecondWordFirstAndNoReservedBit) {
  DleMimeHdrParams params{};
  // outerListSep starts at bit 14, and its value 4 is COMA_SEMI_NOTD.
  params.setWord(1, 4u << 14);
  const std::string text = printRecord(params);
  // rfind with position 0 can match only at the start of the text, so this is a prefix check. The
  // next check takes the last 15 characters, the length of "segWrdCharSet=0".
  EXPECT_EQ(text.rfind("mbzW1=0, outerListSep=COMA_SEMI_NOTD, ", 0), 0u) << text;
  EXPECT_EQ(text.substr(text.size() - 15), "segWrdCharSet=0") << text;
  // w1 21..17 and w0 19..18 belong to no field.
  DleMimeHdrParams reserved{};
  // 0x003E0000 is exactly bits 21..17 and 0x000C0000 exactly bits 19..18, so the printout has to
  // equal that of a zero record.
  reserved.setWord(1, 0x003E0000);
  reserved.setWord(0, 0x000C0000);
  EXPECT_EQ(printRecord(reserved), printRecord(DleMimeHdrParams{}));
}

TEST(DleCharCodes, TheParsersValueSpacesNameTheirValuesAndNothingElse) {
  // The names have gaps, so rows test unnamed values inside a range, such as code 2, as well as
  // past its end, such as 56. 0xFFFFFFFF checks that a value far beyond the table still gets ?E.
  const vregs_test::EnumName cases[] = {
      {"code", DleParsCharCodeE::ascii, 0, "SP"},
      {"code", DleParsCharCodeE::ascii, 1, "EXCL_MARK"},
      {"code", DleParsCharCodeE::ascii, 2, "?E"},
      {"code", DleParsCharCodeE::ascii, 15, "SLASH"},
      {"code", DleParsCharCodeE::ascii, 32, "TILDE"},
      {"code", DleParsCharCodeE::ascii, 39, "OTHER"},
      {"code", DleParsCharCodeE::ascii, 41, "?E"},
      {"code", DleParsCharCodeE::ascii, 55, "CCODE_MAX"},
      {"code", DleParsCharCodeE::ascii, 56, "?E"},
      {"code", DleParsCharCodeE::ascii, 0xFFFFFFFF, "?E"},
      {"header", DleHttpHdrNumE::ascii, 4, "SEGPAR_QUERY_VERS"},
      {"header", DleHttpHdrNumE::ascii, 8, "MIN_NAMED_HDR"},
      {"header", DleHttpHdrNumE::ascii, 9, "?E"},
      {"mode", DleParseModeE::ascii, 5, "FTP_REPLY"},
      {"mode", DleParseModeE::ascii, 6, "?E"},
      {"line", DleReqLineStateE::ascii, 2, "IN_URI"},
      {"line", DleReqLineStateE::ascii, 4, "?E"},
      {"list", DleMimeListDelimE::ascii, 4, "COMA_SEMI_NOTD"},
      {"list", DleMimeListDelimE::ascii, 8, "?E"},
      {"DRs", DleDRsPerHdrE::ascii, 1, "DRS_8PER_HDR"},
      {"DRs", DleDRsPerHdrE::ascii, 2, "?E"},
  };
  for (const vregs_test::EnumName& c : cases) EXPECT_STREQ(c.ascii(c.value), c.name) << c.what << " " << c.value;
  EXPECT_EQ(vregs_test::countNamed(DleParsCharCodeE::ascii), 18u);
  EXPECT_EQ(vregs_test::countNamed(DleHttpHdrNumE::ascii), 9u);
  EXPECT_EQ(vregs_test::countNamed(DleMimeListDelimE::ascii), 8u);
  // The enumeration can also be used as an object that holds a value; its ascii() without an
  // argument names that value.
  EXPECT_STREQ(DleParsCharCodeE{16}.ascii(), "COLON");
}

// ---------------------------------------------------------------------------
// The print rule on the DLE's registers

TEST(DleVregs, TheRuleOnTheChipsRegisters) {
  EXPECT_EQ(printRecord(R_DleGblCntrs(5)), "data=5") << "one field, no separator";
  R_DleMemCntx2Subscr two{};
  // The separator is put in exactly as given, so an empty one makes the two fields run together.
  two.setuseNewSpace(1);
  two.setsubscrId(2);
  EXPECT_EQ(printRecord(two, ""), "useNewSpace=1subscrId=2") << "an empty separator";
  R_DleMemSubscr region{};
  // 2748 is 0xabc, so the same field reads differently in the two bases. The record prints more
  // fields than the two set here, hence the searches for parts of the text.
  region.setshared1Base4k(2748);
  region.setvalid(1);
  const std::string hexadecimal = printRecord(region);
  const std::string decimal = printRecord(region, ", ", 'd');
  EXPECT_NE(hexadecimal.find("valid=1, "), std::string::npos) << hexadecimal;
  EXPECT_NE(hexadecimal.find("shared1Base4k=abc"), std::string::npos) << hexadecimal;
  EXPECT_NE(decimal.find("valid=1, "), std::string::npos) << decimal;
  EXPECT_NE(decimal.find("shared1Base4k=2748"), std::string::npos) << decimal;
  EXPECT_EQ(hexadecimal.rfind("shared2Base4k=0, ", 0), 0u) << "word 1 first: " << hexadecimal;
  // memSizeCode starts at bit 4. 5 << 4 selects code 5, which has no name, while 0x41 is code 4,
  // MEM_1GB, plus numSess256k=1.
  R_DleMemConfig config(5u << 4);
  EXPECT_EQ(printRecord(config), "enable=0, startAddr16MB=0, memSizeCode=?E, numSess256k=0");
  EXPECT_EQ(printRecord(R_DleMemConfig(0x41)), "enable=0, startAddr16MB=0, memSizeCode=MEM_1GB, numSess256k=1");
  // dumpCout() writes to the shared oOut, so the stream is cleared before and after. It separates
  // fields with a newline and a tab, and ends with a newline.
  oOut.clear();
  two.dumpCout();
  EXPECT_EQ(std::string(oOut.view()), "useNewSpace=1\n\tsubscrId=2\n");
  oOut.clear();
  EXPECT_EQ(printRecord(R_DleScPreparsDmp9(4660), ", ", 'd'), "data=4660") << "a family member prints as its first";
  EXPECT_EQ(printRecord(R_DleScPreparsDmp9(4660)), printRecord(R_DleScPreparsDmp0(4660)));
}

// Every class of the unit under random words, both bases: bounded text,
// nothing but printable characters, and no read past a record (the
// sanitizers watch).
template <class T>
void printRandom(std::mt19937& random, duzaOstringstream& stream) {
  T record{};
  for (uint32_t i = 0; i < T::kWords; ++i) record.setWord(i, uint32_t(random()));
  for (char base : {'h', 'd'}) {
    const std::string text = printRecord(record, ", ", base);
    EXPECT_LT(text.size(), 2000u);
    for (char c : text) EXPECT_TRUE(c >= ' ' && c <= '~') << int(c);
    // The dumps pile up in the caller's stream and are not cleared between records; the test that
    // calls this relies on them to overflow it.
    stream << record.dump(", ") << "\n";
  }
}

TEST(DleVregs, AnyWordsInEveryClassStayWithinTheStream) {
  // The fixed seed gives the same words on each run, so a failure can be repeated.
  std::mt19937 random(184);
  // A static stream stays out of the test's stack frame but keeps its content between runs in one
  // process, so it is cleared before use.
  static duzaOstringstream stream;
  stream.clear();
  uint32_t classes = 0;
  for (int round = 0; round < 16; ++round) {
#define PRINT_RANDOM(name)           \
  printRandom<name>(random, stream); \
  classes += round == 0;
    DLE_SPEC_CLASS_VREGS_CLASSES(PRINT_RANDOM)
#undef PRINT_RANDOM
  }
  // This guards against a list that has shrunk or expands to nothing. Over 100 classes, 16 rounds
  // and two dumps each give more than 3200 dumps, so an average of some 20 characters is enough to
  // fill the stream.
  EXPECT_GT(classes, 100u);
  // Filled, the 64 KB stream ends in the marker and takes nothing more.
  const std::string text(stream.view());
  // ASSERT stops the test here because the next line subtracts 10 from the size, which would wrap
  // around on a shorter text and make substr throw.
  ASSERT_EQ(text.size(), duzaOstringstream::kBufferBytes - 1);
  EXPECT_EQ(text.substr(text.size() - 10), "TRUNCATED\n");
  // The size is compared again after one more print: a full stream drops new text and leaves the
  // marker as its end.
  stream << DleCharCodeBlk{}.dump(", ");
  EXPECT_EQ(stream.view().size(), duzaOstringstream::kBufferBytes - 1);
  // Every value of every enumeration has a text.
  for (uint32_t v : {0u, 1u, 63u, 1000u, 0xFFFFFFFFu}) {
#define ASCII(name) EXPECT_NE(name::ascii(v), nullptr);
    DLE_SPEC_CLASS_VREGS_ENUMERATIONS(ASCII)
#undef ASCII
  }
}

}  // namespace
}  // namespace duza
