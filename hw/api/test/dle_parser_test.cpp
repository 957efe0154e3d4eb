// The DLE's symbol tables, parser registers and parser program format
// (hw/api/vregs/dle.xml, dle_private.xml): every class's printout held
// against texts written from its field table in both bases, the size
// code's decodes, the register families printing as their first, and the
// element selector's interpolated texts over their eight buffers.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "dle_private_class_vregs.h"
#include "dle_spec_class_vregs.h"
#include "duza/system/util/duza_ostringstream.h"
#include "hw/api/dle_summaries.h"
#include "vregs_golden.h"

namespace duza {
namespace {

using vregs_test::Layout;
using vregs_test::printRecord;
using vregs_test::withWords;

// LAYOUT(T) is a short head for the table rows below. A row goes on with pairs of a word index and
// a mask of the bits no field shows, then a list of words that only the configuration header
// fills. Three texts follow: the record of zero words, the record with its field bits set in
// hexadecimal, and the same in decimal. The last is nullptr where no number in it would tell the
// two bases apart. The name is undefined again at the end of the namespace.
#define LAYOUT(T) VREGS_LAYOUT(T)

// ---------------------------------------------------------------------------
// Symbol tables

const Layout kSymTableLayouts[] = {
    {LAYOUT(DleSymTblHashBkt),
     {{3, 0xFFFFFFF0}, {1, 0xFFFFFFF0}},
     {},
     "bktParity=0, digestLsbA=0, hiWordLengA=0, hiDigestB=0, digestLsbB=0, wordLengthB=0, lowWordLengA=0, "
     "hiDigestA=0, nextBucket384=0, nextBucket192=0, nextBucket96=0",
     "bktParity=1, digestLsbA=1, hiWordLengA=3, hiDigestB=1ffffff, digestLsbB=1, wordLengthB=3f, lowWordLengA=f, "
     "hiDigestA=1ffffff, nextBucket384=1ff, nextBucket192=ff, nextBucket96=7f",
     "bktParity=1, digestLsbA=1, hiWordLengA=3, hiDigestB=33554431, digestLsbB=1, wordLengthB=63, lowWordLengA=15, "
     "hiDigestA=33554431, nextBucket384=511, nextBucket192=255, nextBucket96=127"},
    {LAYOUT(DleSymTblValidBkts),
     {{1, 0xFFFFFFF0}},
     {},
     "parity=0, rsvd34to32=0, validMask=0",
     "parity=1, rsvd34to32=7, validMask=ffffffff",
     "parity=1, rsvd34to32=7, validMask=4294967295"},
    {LAYOUT(DleSymTblAssocData),
     {{1, 0xFFFFFFF0}},
     {},
     "adParity=0, rsvd34to32=0, value0=0, value1=0, value2=0, value3=0",
     "adParity=1, rsvd34to32=7, value0=ff, value1=ff, value2=ff, value3=ff",
     "adParity=1, rsvd34to32=7, value0=255, value1=255, value2=255, value3=255"},
    {LAYOUT(DleSymTblLoadBucket),
     {{0, 0x8C00F000}},
     {},
     "value0=0, value1=0, value2=0, value3=0, hiDigestB=0, digestLsbB=0, wordLengthB=0, hiDigestA=0, "
     "nextBucket384=0, nextBucket192=0, nextBucket96=0, loadOp=?E, ramAddr=0, lowWordLengA=0, bktParity=0, "
     "digestLsbA=0, hiWordLengA=0, adParity=0, rsvd34to32=0",
     "value0=ff, value1=ff, value2=ff, value3=ff, hiDigestB=1ffffff, digestLsbB=1, wordLengthB=3f, "
     "hiDigestA=1ffffff, nextBucket384=1ff, nextBucket192=ff, nextBucket96=7f, loadOp=?E, ramAddr=3ff, "
     "lowWordLengA=f, bktParity=1, digestLsbA=1, hiWordLengA=3, adParity=1, rsvd34to32=7",
     "value0=255, value1=255, value2=255, value3=255, hiDigestB=33554431, digestLsbB=1, wordLengthB=63, "
     "hiDigestA=33554431, nextBucket384=511, nextBucket192=255, nextBucket96=127, loadOp=?E, ramAddr=1023, "
     "lowWordLengA=15, bktParity=1, digestLsbA=1, hiWordLengA=3, adParity=1, rsvd34to32=7"},
    {LAYOUT(DleSymTblLoadRec1),
     {{0, 0x8C00F000}},
     {},
     "wordC=0, wordB=0, wordA=0, loadOp=?E, ramAddr=0, hiWordA=0, hiWordB=0, hiWordC=0",
     "wordC=ffffffff, wordB=ffffffff, wordA=ffffffff, loadOp=?E, ramAddr=3ff, hiWordA=f, hiWordB=f, hiWordC=f",
     "wordC=4294967295, wordB=4294967295, wordA=4294967295, loadOp=?E, ramAddr=1023, hiWordA=15, hiWordB=15, "
     "hiWordC=15"},
    {LAYOUT(DleSymTblLoadSparse),
     {{0, 0x8C000004}},
     {},
     "wordC=0, wordB=0, wordA=0, loadOp=?E, ramAddr=0, lowAddrB=0, lowAddrC=0, parityC=0, parityA=0, parityB=0",
     "wordC=ffffffff, wordB=ffffffff, wordA=ffffffff, loadOp=?E, ramAddr=3ff, lowAddrB=3f, lowAddrC=3f, parityC=1, "
     "parityA=1, parityB=1",
     "wordC=4294967295, wordB=4294967295, wordA=4294967295, loadOp=?E, ramAddr=1023, lowAddrB=63, lowAddrC=63, "
     "parityC=1, parityA=1, parityB=1"},
    {LAYOUT(R_DleParsSymTblStat),
     {{0, 0x7FFF0000}},
     {},
     "parserEnable=0, hdrNamesC0=USE_CACHE0, hdrNamesC1=USE_CACHE0, keywordsC0=USE_CACHE0, keywordsC1=USE_CACHE0",
     "parserEnable=1, hdrNamesC0=?E, hdrNamesC1=?E, keywordsC0=?E, keywordsC1=?E",
     nullptr},
};

// The masks and the field widths must account for the same bits. R_DleParsSymTblStat has one
// enable bit and four selectors of four bits, 17 in all, and its mask 0x7FFF0000 covers the other
// 15. A new field therefore needs its bits taken out of the mask as well as its text added to the
// three printouts, in the place where the record prints it.
TEST(DleSymTables, EveryRecordPrintsItsFieldsInOrderInEitherBaseAndNoReservedBit) {
  vregs_test::expectLayouts(kSymTableLayouts);
}

// A missing table and an unknown code both decode to 0 entries and 0 words, so a caller that must
// tell them apart has to look at the code or its name. For the codes 1 to 3 the entries are three
// quarters of the RAM words, as in 192 of 256.
TEST(DleSymTables, TheSizeCodeDecodesItsEntriesAndRamWordsAndNothingElse) {
  const struct {
    // The code is a full 32-bit number here, though a size field in the features word has three
    // bits. The row 0x80000001 ends in the same low bits as code 1 and must still be unknown,
    // which holds the decodes to comparing the whole value.
    uint32_t code;
    const char* name;
    uint32_t entries, ramWords;
  } cases[] = {
      {0, "NOT_PRESENT", 0, 0},
      {1, "MAX_INDEX_191", 192, 256},
      {2, "MAX_INDEX_383", 384, 512},
      {3, "MAX_INDEX_767", 768, 1024},
      {4, "?E", 0, 0},
      {5, "?E", 0, 0},
      {6, "?E", 0, 0},
      {7, "?E", 0, 0},
      {8, "?E", 0, 0},
      {0x80000001, "?E", 0, 0},
      {0xFFFFFFFF, "?E", 0, 0},
  };
  for (const auto& c : cases) {
    // The wrapper is built straight from the number, with no check on the way in, so unknown codes
    // reach the decodes and must be answered there.
    const DleSymTblSizeE size{c.code};
    EXPECT_STREQ(size.ascii(), c.name) << c.code;
    EXPECT_EQ(size.decodeSymSize(), c.entries) << c.code;
    EXPECT_EQ(size.decodeRamSize(), c.ramWords) << c.code;
  }
  // The three size fields of the features word decode as the bring-up reads them.
  const R_DleParsFeatures features(0x01FFA123);
  // The last three hexadecimal digits of the word, 1, 2 and 3, hold the three size codes in bits
  // 10..8, 6..4 and 2..0. The codes differ on purpose of the check: a getter that read a
  // neighbour's field would give 256, 512 or 1024 in the wrong place.
  EXPECT_EQ(DleSymTblSizeE{features.gethdrNamesTblSize()}.decodeRamSize(), 256u);
  EXPECT_EQ(DleSymTblSizeE{features.getkeywordsTblSize()}.decodeRamSize(), 512u);
  EXPECT_EQ(DleSymTblSizeE{features.getpolicyWdsTblSize()}.decodeRamSize(), 1024u);
}

// The selectors of the status register are four bits wide and print from the highest down. The low
// half 0x2347 thus gives 2, 3, 4 and 7, named EMPTY_TABLE, TABLE1, TABLE2 and TABLE5. In the hash
// bucket the three next-bucket fields are the low 9, 8 and 7 bits of the same word: 0x180 reads as
// 180, 80 and 0, while hiDigestA, which starts at bit 7, reads 3.
TEST(DleSymTables, TheRecordsPrintTheirViewsOperationsAndParitiesAsTheyFall) {
  DleSymTblLoadSparse parityGap{};
  // Bit 2 is the one gap among the low sixteen bits of this word, as the mask 0x8C000004 in the
  // table says. With just that bit set the printout must equal the one of a zero record, so no
  // parity may be read from it.
  parityGap.setWord(0, 1u << 2);
  const vregs_test::Printed cases[] = {
      {"the status register's selectors", printRecord(R_DleParsSymTblStat(0x80000101), " "),
       "parserEnable=1 hdrNamesC0=USE_CACHE0 hdrNamesC1=USE_CACHE1 keywordsC0=USE_CACHE0 keywordsC1=USE_CACHE1"},
      {"its reset value, decimal", printRecord(R_DleParsSymTblStat(0x101), " ", 'd'),
       "parserEnable=0 hdrNamesC0=USE_CACHE0 hdrNamesC1=USE_CACHE1 keywordsC0=USE_CACHE0 keywordsC1=USE_CACHE1"},
      {"the selectors 2 to 7", printRecord(R_DleParsSymTblStat(0x2347), " "),
       "parserEnable=0 hdrNamesC0=EMPTY_TABLE hdrNamesC1=TABLE1 keywordsC0=TABLE2 keywordsC1=TABLE5"},
      {"the selectors 8, 9, 14, 15", printRecord(R_DleParsSymTblStat(0x89EF), " "),
       "parserEnable=0 hdrNamesC0=?E hdrNamesC1=?E keywordsC0=?E keywordsC1=?E"},
      {"a bucket's next-bucket views", printRecord(withWords<DleSymTblHashBkt>({0x00000180})),
       "bktParity=0, digestLsbA=0, hiWordLengA=0, hiDigestB=0, digestLsbB=0, wordLengthB=0, lowWordLengA=0, "
       "hiDigestA=3, nextBucket384=180, nextBucket192=80, nextBucket96=0"},
      {"the sparse load's bit 2", printRecord(parityGap),
       "wordC=0, wordB=0, wordA=0, loadOp=?E, ramAddr=0, lowAddrB=0, lowAddrC=0, parityC=0, parityA=0, parityB=0"},
  };
  // The label in `what` is printed on a mismatch, since the row itself can't be told from the two
  // texts.
  for (const auto& c : cases) EXPECT_EQ(c.text, c.want) << c.what;
  // Every load record names its operation 1 to 4 and no other.
  const char* const operations[] = {"?E", "CONSEQ3", "CONSEQ2", "ONEBKT_AND_AD", "SPARSE3", "?E", "?E", "?E"};
  // The operation sits in bits 30..28 of the first word in the three load records, so eight values
  // fill the field. A ninth would reach bit 31, which the masks list as no field's.
  for (uint32_t op = 0; op < 8; ++op) {
    // The separator is part of the text looked for. It ends the value, so a longer name that
    // merely begins with the wanted one does not match.
    const std::string want = std::string("loadOp=") + operations[op] + ", ";
    EXPECT_TRUE(vregs_test::has(printRecord(withWords<DleSymTblLoadBucket>({op << 28})), want)) << op;
    EXPECT_TRUE(vregs_test::has(printRecord(withWords<DleSymTblLoadRec1>({op << 28})), want)) << op;
    EXPECT_TRUE(vregs_test::has(printRecord(withWords<DleSymTblLoadSparse>({op << 28})), want)) << op;
  }
  // These rows hold the edges of the two enumerations: the hole at 3 in the control codes, the
  // last names at 7, and the first values past them.
  const vregs_test::EnumName names[] = {
      {"control", DleSymTblCtl_e::ascii, 0, "IDLE"}, {"control", DleSymTblCtl_e::ascii, 2, "DELIMITER"},
      {"control", DleSymTblCtl_e::ascii, 3, "?E"},   {"control", DleSymTblCtl_e::ascii, 7, "LAST_BYTE_SALTED"},
      {"control", DleSymTblCtl_e::ascii, 8, "?E"},   {"selector", DleGblSymTblE::ascii, 7, "TABLE5"},
      {"selector", DleGblSymTblE::ascii, 8, "?E"},   {"selector", DleGblSymTblE::ascii, 15, "?E"},
  };
  // The rows carry a pointer to the static ascii function, so enumerations of different types
  // share one table. EXPECT_STREQ compares the characters; EXPECT_EQ on two C strings would
  // compare their addresses.
  for (const vregs_test::EnumName& n : names) EXPECT_STREQ(n.ascii(n.value), n.name) << n.what << " " << n.value;
  // The count catches a name added or lost at a value that the rows above do not try. The load
  // operations have four names, in line with the loop over 1 to 4.
  EXPECT_EQ(vregs_test::countNamed(DleSymTblCtl_e::ascii), 7u);
  EXPECT_EQ(vregs_test::countNamed(DleSymTblLoadOpE::ascii), 4u);
}

// ---------------------------------------------------------------------------
// Parser registers

const Layout kParserRegisterLayouts[] = {
    {LAYOUT(R_DleParsFeatures),
     {{0, 0x30000800}},
     {},
     "numDRsPerHdr=DRS_6PER_HDR, maxParsProgBlk=0, table0Base4kB=0, hdrNamesTblSize=NOT_PRESENT, liteOddDRs=0, "
     "keywordsTblSize=NOT_PRESENT, liteEvenDRs=0, policyWdsTblSize=NOT_PRESENT",
     "numDRsPerHdr=?E, maxParsProgBlk=ff, table0Base4kB=ff, hdrNamesTblSize=?E, liteOddDRs=1, keywordsTblSize=?E, "
     "liteEvenDRs=1, policyWdsTblSize=?E",
     "numDRsPerHdr=?E, maxParsProgBlk=255, table0Base4kB=255, hdrNamesTblSize=?E, liteOddDRs=1, keywordsTblSize=?E, "
     "liteEvenDRs=1, policyWdsTblSize=?E"},
    {LAYOUT(R_DleParsFeat2),
     {{0, 0x7FFFFFF0}},
     {},
     "decodeStrm=0, strmCachePerCtx=0",
     "decodeStrm=1, strmCachePerCtx=f",
     "decodeStrm=1, strmCachePerCtx=15"},
    {LAYOUT(R_DleParsGblTables),
     {{0, 0xC0000000}},
     {},
     "table5Size256B=0, table4Size256B=0, table3Size256B=0, table2Size256B=0, table1Size256B=0",
     "table5Size256B=3f, table4Size256B=3f, table3Size256B=3f, table2Size256B=3f, table1Size256B=3f",
     "table5Size256B=63, table4Size256B=63, table3Size256B=63, table2Size256B=63, table1Size256B=63"},
    {LAYOUT(R_DleParsBacklog),
     {{0, 0x80FE0000}},
     {},
     "curRunning=0, nextJobValid=0, nextJobReady=0, curContext=0, parseUnits64B=0, curOrdinal=0, hdrNamesCpy=0, "
     "keywordsHbCpy=0, outcome=0",
     "curRunning=1, nextJobValid=1, nextJobReady=1, curContext=f, parseUnits64B=7ff, curOrdinal=3, hdrNamesCpy=1, "
     "keywordsHbCpy=1, outcome=3",
     "curRunning=1, nextJobValid=1, nextJobReady=1, curContext=15, parseUnits64B=2047, curOrdinal=3, "
     "hdrNamesCpy=1, keywordsHbCpy=1, outcome=3"},
    {LAYOUT(R_DleParsConfig0),
     {},
     {},
     "outcome=0, hdrNamesCpy=0, keywordsHbCpy=0, context=0, objOffset=0, parseLen=0",
     "outcome=3, hdrNamesCpy=1, keywordsHbCpy=1, context=f, objOffset=ff, parseLen=ffff",
     "outcome=3, hdrNamesCpy=1, keywordsHbCpy=1, context=15, objOffset=255, parseLen=65535"},
    {LAYOUT(R_DleParPHdrNamesC0),
     {{1, 0xFFFFFFF0}},
     {},
     "bits35to32=0, data=0",
     "bits35to32=f, data=ffffffff",
     "bits35to32=15, data=4294967295"},
    {LAYOUT(R_DleParPHdrParamsB0),
     {{1, 0x003E0000}},
     {},
     "hdrLostInstance=0, hdrInstance=0, hdrNumElem=0, outerListSep=WHOLE_HDR, firstDR=0, drMask0=0, drMask1=0, "
     "symTblSalt=0, charCodeTbl=0, updUnknown=0, spareW0=0, decodePctHex=0, decodeCS15=0, symCaseSens=0, "
     "charSetBank=0, firstWrdCharSet=0, restWrdCharSet=0, segWrdCharSet=0",
     "hdrLostInstance=1, hdrInstance=7, hdrNumElem=3f, outerListSep=RSVD7, firstDR=3f, drMask0=f, drMask1=f, "
     "symTblSalt=ff, charCodeTbl=7, updUnknown=1, spareW0=3, decodePctHex=1, decodeCS15=1, symCaseSens=1, "
     "charSetBank=7, firstWrdCharSet=f, restWrdCharSet=f, segWrdCharSet=f",
     "hdrLostInstance=1, hdrInstance=7, hdrNumElem=63, outerListSep=RSVD7, firstDR=63, drMask0=15, drMask1=15, "
     "symTblSalt=255, charCodeTbl=7, updUnknown=1, spareW0=3, decodePctHex=1, decodeCS15=1, symCaseSens=1, "
     "charSetBank=7, firstWrdCharSet=15, restWrdCharSet=15, segWrdCharSet=15"},
    {LAYOUT(R_DleParPCharSetsB0),
     {},
     {},
     "bank1or3=0, bank0or2=0",
     "bank1or3=ffff, bank0or2=ffff",
     "bank1or3=65535, bank0or2=65535"},
    {LAYOUT(R_DleParPCCodeTblsB0),
     {},
     {},
     "ch63=0, data=0, ch48=0",
     "ch63=3, data=ffffffff, ch48=3",
     "ch63=3, data=4294967295, ch48=3"},
    {LAYOUT(R_DleParPFpProgMemQ1), {}, {}, "data=0", "data=ffffffff", "data=4294967295"},
};

// An empty mask list says that the fields cover the words completely, as in R_DleParsConfig0,
// whose widths 2, 1, 1, 4, 8 and 16 add up to 32. Fields may also overlap: in R_DleParPCCodeTblsB0
// `data` is the whole word, and ch63 and ch48 show its top and bottom two bits again.
TEST(DleParserRegs, EveryLayoutPrintsItsFieldsInOrderInEitherBaseAndNoReservedBit) {
  vregs_test::expectLayouts(kParserRegisterLayouts);
}

// The features word reads from the top as two bits of numDRsPerHdr, the unused bits 29 and 28, two
// bytes, the unused bit 11, and then the sizes and flags. In 0x01FFA191 the two bytes are 0x1F and
// 0xFA, printed as 31 and 250, and the rest 0x191 gives three size codes of 1 with liteOddDRs set.
// The cases 0xB0000800 and 0xC0000000 try the two codes of numDRsPerHdr that have no name, the
// first with the unused bits set as well.
TEST(DleParserRegs, TheFeaturesTheCodeTablesAndTheSymbolWordsReadAsTheirTablesGiveThem) {
  const vregs_test::Printed cases[] = {
      {"the features' reset value, decimal", printRecord(R_DleParsFeatures(0x01FFA191), ", ", 'd'),
       "numDRsPerHdr=DRS_6PER_HDR, maxParsProgBlk=31, table0Base4kB=250, hdrNamesTblSize=MAX_INDEX_191, "
       "liteOddDRs=1, keywordsTblSize=MAX_INDEX_191, liteEvenDRs=0, policyWdsTblSize=MAX_INDEX_191"},
      {"eight delineation registers a header", printRecord(R_DleParsFeatures(0x40000000)),
       "numDRsPerHdr=DRS_8PER_HDR, maxParsProgBlk=0, table0Base4kB=0, hdrNamesTblSize=NOT_PRESENT, liteOddDRs=0, "
       "keywordsTblSize=NOT_PRESENT, liteEvenDRs=0, policyWdsTblSize=NOT_PRESENT"},
      {"bits 31..30 = 2, with 29..28 and 11", printRecord(R_DleParsFeatures(0xB0000800)),
       "numDRsPerHdr=?E, maxParsProgBlk=0, table0Base4kB=0, hdrNamesTblSize=NOT_PRESENT, liteOddDRs=0, "
       "keywordsTblSize=NOT_PRESENT, liteEvenDRs=0, policyWdsTblSize=NOT_PRESENT"},
      {"bits 31..30 = 3", printRecord(R_DleParsFeatures(0xC0000000)),
       "numDRsPerHdr=?E, maxParsProgBlk=0, table0Base4kB=0, hdrNamesTblSize=NOT_PRESENT, liteOddDRs=0, "
       "keywordsTblSize=NOT_PRESENT, liteEvenDRs=0, policyWdsTblSize=NOT_PRESENT"},
      {"a code table's overlapping fields", printRecord(R_DleParPCCodeTblsB0(0x80000001)),
       "ch63=2, data=80000001, ch48=1"},
      {"a symbol word, its high bits first", printRecord(withWords<R_DleParPHdrNamesC0>({0x12345678, 0xFFFFFFF9})),
       "bits35to32=9, data=12345678"},
      {"the second feature word's reset value", printRecord(R_DleParsFeat2(4)), "decodeStrm=0, strmCachePerCtx=4"},
      {"the backlog's reset value", printRecord(R_DleParsBacklog(0x30)),
       "curRunning=0, nextJobValid=0, nextJobReady=0, curContext=0, parseUnits64B=0, curOrdinal=3, hdrNamesCpy=0, "
       "keywordsHbCpy=0, outcome=0"},
  };
  // The texts are compared whole, so a changed order, separator or field name fails here just as a
  // wrong value does.
  for (const auto& c : cases) EXPECT_EQ(c.text, c.want) << c.what;
}

// Every member of a family holding the same words prints its first's text.
template <class First, class... Members>
void expectTheFamilyPrintsAsItsFirst(std::mt19937& random) {
  // Eight rounds of fresh words make it very unlikely that two members with different field
  // positions print alike by chance. Zero or all-ones words could not show such a shift between
  // fields of equal width.
  for (int round = 0; round < 8; ++round) {
    // The word count comes from the first class and the same vector is handed to the members, so a
    // family must consist of classes with the same number of words.
    std::vector<uint32_t> words(First::kWords);
    // The generator's result type may be wider than 32 bits, but its values are not, so the cast
    // loses nothing.
    for (uint32_t& w : words) w = uint32_t(random());
    for (char base : {'h', 'd'}) {
      // The reference text is made once for a base and is compared with the members' texts for the
      // same words and base.
      const std::string first = vregs_test::listOf<First>(words, ", ", base);
      // The pack expands into a braced list with one printed string for each member, and the loop
      // walks that list. At least one member must be given, because a range-for cannot deduce a
      // type from empty braces.
      for (const std::string& member : {vregs_test::listOf<Members>(words, ", ", base)...})
        EXPECT_EQ(member, first) << base;
    }
  }
}

// Here the members are compared with the first of their family, while the table above holds the
// texts of that first one. Together they cover the whole family, so a new register needs its name
// added to the right call and no text of its own.
TEST(DleParserRegs, EveryRegisterOfAFamilyPrintsExactlyAsItsFirst) {
  // The fixed seed makes a failure repeat with the same words. One generator runs through the
  // calls by reference, so adding a family or changing the order changes the words the later calls
  // get.
  std::mt19937 random(188);
  expectTheFamilyPrintsAsItsFirst<R_DleParsConfig0, R_DleParsConfig1, R_DleParsConfig2, R_DleParsConfig3>(random);
  // The header name, keyword and policy word registers of both the P and the Q set share one
  // layout: 32 bits of data in the first word and four more bits in the second.
  expectTheFamilyPrintsAsItsFirst<R_DleParPHdrNamesC0, R_DleParPHdrNamesC1, R_DleParPKeywordsC0, R_DleParPKeywordsC1,
                                  R_DleParPPolicyWdsB0, R_DleParPPolicyWdsB1, R_DleParQHdrNamesC0, R_DleParQHdrNamesC1,
                                  R_DleParQKeywordsC0, R_DleParQKeywordsC1, R_DleParQPolicyWdsB0, R_DleParQPolicyWdsB1>(
      random);
  expectTheFamilyPrintsAsItsFirst<R_DleParPHdrParamsB0, R_DleParPHdrParamsB1, R_DleParQHdrParamsB0,
                                  R_DleParQHdrParamsB1>(random);
  expectTheFamilyPrintsAsItsFirst<R_DleParPCharSetsB0, R_DleParPCharSetsB1, R_DleParQCharSetsB0, R_DleParQCharSetsB1>(
      random);
  expectTheFamilyPrintsAsItsFirst<R_DleParPCCodeTblsB0, R_DleParPCCodeTblsB1, R_DleParQCCodeTblsB0,
                                  R_DleParQCCodeTblsB1>(random);
  // Six classes of one field that fills the word. Their first prints as bare `data`, so a member
  // with another field name would fail as well.
  expectTheFamilyPrintsAsItsFirst<R_DleParPFpProgMemQ1, R_DleParPFpProgMemQ2, R_DleParPFpProgMemQ3,
                                  R_DleParQFpProgMemQ1, R_DleParQFpProgMemQ2, R_DleParQFpProgMemQ3>(random);
  // The cases the families are named by.
  EXPECT_EQ(printRecord(R_DleParsConfig2(0xC1234567)), printRecord(R_DleParsConfig0(0xC1234567)));
  // The second word is 9, which must come out as bits35to32. It shows that the last of the twelve
  // takes its high bits from the second word, as the first does.
  EXPECT_EQ(printRecord(withWords<R_DleParQKeywordsC1>({0x12345678, 9})),
            printRecord(withWords<R_DleParPHdrNamesC0>({0x12345678, 9})));
  // A literal text stands here instead of a second printout, which pins the hexadecimal digits
  // themselves, in lower case and without a prefix.
  EXPECT_EQ(printRecord(R_DleParQFpProgMemQ3(0xABCDEF01)), "data=abcdef01");
}

// ---------------------------------------------------------------------------
// Parser program format

const Layout kProgramLayouts[] = {
    {LAYOUT(DleParsConfigHdr),
     {{7, 0xFFC0C0C0}, {6, 0xE0000000}, {5, 0xF0000000}, {4, 0xF0000000}, {3, 0xF0000000}},
     // A bit of the magic shows as the name going.
     {0xD1E2900D, 0, 0, 0, 0, 0, 0, 0},
     "quad2ProgBlks=0, quad1ProgBlks=0, quad0ProgBlks=0, parsProgsLen32B=0, mbzW6b20=0, parsProgsPtr256B=0, "
     "policyWordsLen16B=0, policyWordsPtr256B=0, keywordValuesLen16B=0, keywordValuesPtr256B=0, hdrParamsLen16B=0, "
     "hdrParamsPtr256B=0, spareW2=0, hdrNamesTbl=USE_CACHE0, configLen64B=0, extenCSet2Banks=0, "
     "keywordsTbl=USE_CACHE0, spareW1Lo=0, magic=?E",
     "quad2ProgBlks=3f, quad1ProgBlks=3f, quad0ProgBlks=3f, parsProgsLen32B=ff, mbzW6b20=1, parsProgsPtr256B=fffff, "
     "policyWordsLen16B=ff, policyWordsPtr256B=fffff, keywordValuesLen16B=ff, keywordValuesPtr256B=fffff, "
     "hdrParamsLen16B=ff, hdrParamsPtr256B=fffff, spareW2=ffffffff, hdrNamesTbl=?E, configLen64B=3f, "
     "extenCSet2Banks=3, keywordsTbl=?E, spareW1Lo=ffff, magic=?E",
     "quad2ProgBlks=63, quad1ProgBlks=63, quad0ProgBlks=63, parsProgsLen32B=255, mbzW6b20=1, "
     "parsProgsPtr256B=1048575, policyWordsLen16B=255, policyWordsPtr256B=1048575, keywordValuesLen16B=255, "
     "keywordValuesPtr256B=1048575, hdrParamsLen16B=255, hdrParamsPtr256B=1048575, spareW2=4294967295, "
     "hdrNamesTbl=?E, configLen64B=63, extenCSet2Banks=3, keywordsTbl=?E, spareW1Lo=65535, magic=?E"},
    {LAYOUT(DleParsPgmHeader),
     {},
     {},
     "alt3RegA=0, extraSpecial=0, extractSkip=0, extractFunc=EXTRFUNC_NULL, extractLimit=0, alt12RegA=0, "
     "outerElemSel=UNKNOWN_ELEM, maxProgramSize=PRGSIZ_8WORDS, restOfProgram=0, bmCaseBase=0, maxTriggers=0, "
     "spareW0b4=0",
     "alt3RegA=ffff, extraSpecial=1, extractSkip=1f, extractFunc=?E, extractLimit=3f, alt12RegA=ffffffff, "
     "outerElemSel=WHOLE_HDR, maxProgramSize=PRGSIZ_64WORDS, restOfProgram=3f, bmCaseBase=ff, maxTriggers=7, "
     "spareW0b4=1f",
     "alt3RegA=65535, extraSpecial=1, extractSkip=31, extractFunc=?E, extractLimit=63, alt12RegA=4294967295, "
     "outerElemSel=WHOLE_HDR, maxProgramSize=PRGSIZ_64WORDS, restOfProgram=63, bmCaseBase=255, maxTriggers=7, "
     "spareW0b4=31"},
    {LAYOUT(DlePaInstrucBase),
     {},
     {},
     "specialOp=SPECLOP_NULL, saveOnEoi=0, reqMark=0, reqSave=0, reqAltReg=REQALT_NULL, caseSensChars=0, "
     "allowChar=0, format=INSTFMT_BASIC, req1Char=0, req2Char=0",
     "specialOp=?E, saveOnEoi=1, reqMark=1, reqSave=1, reqAltReg=REQALT_END_HERE, caseSensChars=1, allowChar=7f, "
     "format=INSTFMT_OPT_1D, req1Char=7f, req2Char=7f",
     "specialOp=?E, saveOnEoi=1, reqMark=1, reqSave=1, reqAltReg=REQALT_END_HERE, caseSensChars=1, allowChar=127, "
     "format=INSTFMT_OPT_1D, req1Char=127, req2Char=127"},
    {LAYOUT(DlePaInstrucOpt1C), {{0, 0x7FFFFFFF}}, {}, "foo=0", "foo=1", nullptr},
    {LAYOUT(DlePaInstrucOpt1D), {{0, 0x7FFFFFFF}}, {}, "foo=0", "foo=1", nullptr},
    {LAYOUT(DleParsAltReg),
     {},
     {},
     "lastAltReg=0, noAlt4=0, alt1Mark=0, alt1Save=0, deluxe=0, altEndOfInput=0, alt2Mark=0, alt2Save=0, "
     "alt1Branch=ALTBR_THEN_END, alt1Char=0, alt2Branch=ALTBR_THEN_END, alt2Char=0",
     "lastAltReg=1, noAlt4=1, alt1Mark=1, alt1Save=1, deluxe=1, altEndOfInput=1, alt2Mark=1, alt2Save=1, "
     "alt1Branch=?E, alt1Char=7f, alt2Branch=?E, alt2Char=7f",
     "lastAltReg=1, noAlt4=1, alt1Mark=1, alt1Save=1, deluxe=1, altEndOfInput=1, alt2Mark=1, alt2Save=1, "
     "alt1Branch=?E, alt1Char=127, alt2Branch=?E, alt2Char=127"},
    {LAYOUT(DleParsAltReg2),
     {},
     {},
     "lastAltReg=0, noAlt4=0, alt1Mark=0, alt1Save=0, deluxe=0, altEndOfInput=0, alt2Mark=0, alt2Save=0, "
     "alt1Branch=ALTBR_THEN_END, alt1Char=0, alt2Branch=ALTBR_THEN_END, alt2Char=0, spareW1b31=0, alt3Mark=0, "
     "alt3Save=0, alt3Branch=ALTBR_THEN_END, alt3Char=0, spareW1b15=0, alt4Mark=0, alt4Save=0, "
     "alt4Branch=ALTBR_THEN_END, alt4Char=0",
     "lastAltReg=1, noAlt4=1, alt1Mark=1, alt1Save=1, deluxe=1, altEndOfInput=1, alt2Mark=1, alt2Save=1, "
     "alt1Branch=?E, alt1Char=7f, alt2Branch=?E, alt2Char=7f, spareW1b31=3, alt3Mark=1, alt3Save=1, alt3Branch=?E, "
     "alt3Char=7f, spareW1b15=3, alt4Mark=1, alt4Save=1, alt4Branch=?E, alt4Char=7f",
     "lastAltReg=1, noAlt4=1, alt1Mark=1, alt1Save=1, deluxe=1, altEndOfInput=1, alt2Mark=1, alt2Save=1, "
     "alt1Branch=?E, alt1Char=127, alt2Branch=?E, alt2Char=127, spareW1b31=3, alt3Mark=1, alt3Save=1, "
     "alt3Branch=?E, alt3Char=127, spareW1b15=3, alt4Mark=1, alt4Save=1, alt4Branch=?E, alt4Char=127"},
};

// DleParsConfigHdr prints from word 7 down to word 0, which puts the magic last. Its mask for word
// 7, 0xFFC0C0C0, leaves three groups of six bits, the three ProgBlks fields. The spare fields are
// printed like the others and so stand in the texts, not in the masks: spareW2 shows word 2 whole.
TEST(DleParserProgram, EveryClassPrintsItsFieldsInOrderInEitherBaseAndNoReservedBit) {
  vregs_test::expectLayouts(kProgramLayouts);
}

// DleParsAltReg2 prints the twelve fields of its base from word 0 and then its own from word 1, so
// 0x20000000 in word 1 sets alt3Mark and leaves the first twelve at zero. The last instruction,
// 0x4B41A0C2, ends in two characters of seven bits: the low bits give 0x42 or 66, the next seven
// 0x41 or 65. The two bits above them hold 2, which is INSTFMT_OPT_1C, while 1 in the same place
// has no name.
TEST(DleParserProgram, TheHeaderTheInstructionsAndTheAlternatesReadAsTheirTablesGiveThem) {
  const vregs_test::Printed cases[] = {
      {"alternatives 3 and 4 after the base's twelve", printRecord(withWords<DleParsAltReg2>({0, 0x20000000})),
       "lastAltReg=0, noAlt4=0, alt1Mark=0, alt1Save=0, deluxe=0, altEndOfInput=0, alt2Mark=0, alt2Save=0, "
       "alt1Branch=ALTBR_THEN_END, alt1Char=0, alt2Branch=ALTBR_THEN_END, alt2Char=0, spareW1b31=0, alt3Mark=1, "
       "alt3Save=0, alt3Branch=ALTBR_THEN_END, alt3Char=0, spareW1b15=0, alt4Mark=0, alt4Save=0, "
       "alt4Branch=ALTBR_THEN_END, alt4Char=0"},
      {"the separator once, between the base and its own", printRecord(withWords<DleParsAltReg2>({0x00080000, 1}), "|"),
       "lastAltReg=0|noAlt4=0|alt1Mark=0|alt1Save=0|deluxe=0|altEndOfInput=0|alt2Mark=0|alt2Save=0|"
       "alt1Branch=ALTBR_MATCH_REST|alt1Char=0|alt2Branch=ALTBR_THEN_END|alt2Char=0|spareW1b31=0|alt3Mark=0|"
       "alt3Save=0|alt3Branch=ALTBR_THEN_END|alt3Char=0|spareW1b15=0|alt4Mark=0|alt4Save=0|"
       "alt4Branch=ALTBR_THEN_END|alt4Char=1"},
      {"option 1C, every other bit set", printRecord(withWords<DlePaInstrucOpt1C>({0x7FFFFFFF})), "foo=0"},
      {"option 1C's flag", printRecord(withWords<DlePaInstrucOpt1C>({0x80000000})), "foo=1"},
      {"option 1D's flag, decimal", printRecord(withWords<DlePaInstrucOpt1D>({0xFFFFFFFF}), ", ", 'd'), "foo=1"},
      {"a basic instruction of format 1", printRecord(withWords<DlePaInstrucBase>({1u << 14})),
       "specialOp=SPECLOP_NULL, saveOnEoi=0, reqMark=0, reqSave=0, reqAltReg=REQALT_NULL, caseSensChars=0, "
       "allowChar=0, format=?E, req1Char=0, req2Char=0"},
      {"a basic instruction", printRecord(withWords<DlePaInstrucBase>({0x4B41A0C2}), ", ", 'd'),
       "specialOp=SPECLOP_FLAG, saveOnEoi=0, reqMark=0, reqSave=1, reqAltReg=REQALT_REG_C, caseSensChars=0, "
       "allowChar=65, format=INSTFMT_OPT_1C, req1Char=65, req2Char=66"},
  };
  // The rows mix bases and separators, chosen where the text is made, so this loop needs no
  // knowledge of either.
  for (const auto& c : cases) EXPECT_EQ(c.text, c.want) << c.what;
  // The configuration header's magic comes last, named by the block magics.
  const struct {
    // The field is named from one list of magics, so it shows MAGIC_PEBLOCK in a configuration
    // header too. Printing does not check that the magic suits the record. 0xD1E2900C differs from
    // the first value in its lowest bit and must lose the name.
    uint32_t magic;
    const char* ending;
  } magics[] = {
      {0xD1E2900D, ", magic=MAGIC_PARSCONF"}, {0xD1E1900D, ", magic=MAGIC_PEBLOCK"}, {0xD1E2900C, ", magic=?E"}};
  for (const auto& m : magics) {
    for (char base : {'h', 'd'}) {
      const std::string text = printRecord(withWords<DleParsConfigHdr>({m.magic}), ", ", base);
      // The length must be checked before the subtraction. With a text shorter than the ending,
      // the unsigned difference would wrap to a huge position and substr would throw. ASSERT
      // leaves the test at this point, where EXPECT would go on into that call.
      ASSERT_GE(text.size(), std::strlen(m.ending));
      // The ending starts with the separator, so the match also proves that magic is a field of
      // its own and the last one.
      EXPECT_EQ(text.substr(text.size() - std::strlen(m.ending)), m.ending) << base;
    }
  }
}

// The program header's outerElemSel as the header prints it.
std::string outerElemSel(uint32_t selector) {
  // The selector is the top byte of the header's first word. A value above 255 would lose its
  // upper bits in the shift, so callers must stay within eight bits.
  const std::string text = printRecord(withWords<DleParsPgmHeader>({selector << 24}));
  const size_t at = text.find("outerElemSel=") + std::strlen("outerElemSel=");
  // The value ends at the next comma, which is there because maxProgramSize follows in the
  // header's printout. For selector 5 the cut leaves ENUM5_elem.
  return text.substr(at, text.find(',', at) - at);
}

// Values 1 to 191 print as ENUM with the value, and 193 to 223 as ORD with the value less 192, so
// 193 is ORD1 and 223 is ORD31. The values 0, 192, 224 and 255 have fixed names, and 225 and 254
// have none.
TEST(DleParserProgram, TheElementSelectorInterpolatesItsRangesAndNamesTheRest) {
  const struct {
    uint32_t value;
    const char* want;
  } cases[] = {
      {5, "ENUM5_elem"},   {1, "ENUM1_elem"},   {191, "ENUM191_elem"}, {193, "ORD1_elem"},
      {223, "ORD31_elem"}, {0, "UNKNOWN_ELEM"}, {192, "EACH_ELEM"},    {224, "RSVD_224"},
      {255, "WHOLE_HDR"},  {225, "?E"},         {254, "?E"},           {194, "ORD2_elem"},
  };
  for (const auto& c : cases) {
    // The same text must come out by two routes, as a field of the header and from the enumeration
    // streamed alone.
    EXPECT_EQ(outerElemSel(c.value), c.want) << c.value;
    duzaOstringstream stream;
    stream << DlePaPgmElemSelE{c.value};
    EXPECT_EQ(stream.view(), c.want) << c.value;
  }
  // The plain table names 1 in capitals, ENUM1_ELEM, and does not know 5 at all. The lower-case
  // ending thus tells an interpolated text from a table name, and code that wants the whole range
  // has to call asciiInterpolate.
  EXPECT_STREQ(DlePaPgmElemSelE{1}.ascii(), "ENUM1_ELEM");
  EXPECT_STREQ(DlePaPgmElemSelE{5}.ascii(), "?E");
  EXPECT_STREQ(DlePaPgmElemSelE{5}.asciiInterpolate(), "ENUM5_elem");
  // Outside the ranges the name, and the counter moves on all the same.
  const struct {
    // Three of these values have the top bit set, and two of them end in a byte that would have a
    // text by itself: 0xFF is WHOLE_HDR and 0xC1 is ORD1. They must give ?E, so the selector is
    // compared as a whole unsigned number.
    uint32_t value;
    const char* want;
  } named[] = {{0, "UNKNOWN_ELEM"}, {0xFFFFFFFF, "?E"}, {0x80000000, "?E"}, {0x800000C1, "?E"}, {224, "RSVD_224"}};
  for (const auto& n : named) {
    // The counter is read first because earlier calls, in this test or others, have already moved
    // it. The check is on the step of one, which happens even when the result is a table name and
    // no buffer is written.
    const uint32_t before = DlePaPgmElemSelE::s_rtnBufIdx;
    EXPECT_STREQ(DlePaPgmElemSelE{n.value}.asciiInterpolate(), n.want) << n.value;
    EXPECT_EQ(DlePaPgmElemSelE::s_rtnBufIdx, before + 1) << n.value;
  }
}

// A returned text lives in one of eight shared buffers and stays valid for seven further calls.
// The eighth reuses its buffer, so a caller must copy a text that it wants to keep longer.
TEST(DleParserProgram, TheNinthInterpolationOverwritesTheFirstsBuffer) {
  // Start on the first buffer, so that the counter's wrap is crossed too.
  DlePaPgmElemSelE::s_rtnBufIdx = 0xFFFFFFF8;
  // The pointers are kept without copying, since the reuse of the memory behind them is what is
  // looked at.
  const char* texts[9];
  // The start 0xFFFFFFF8 is a multiple of 8, so the first call takes buffer 0. Eight calls bring
  // the counter to 0 and the ninth, for value 9, takes buffer 0 again and leaves it at 1.
  for (uint32_t i = 0; i < 9; ++i) texts[i] = DlePaPgmElemSelE{i + 1}.asciiInterpolate();
  EXPECT_EQ(DlePaPgmElemSelE::s_rtnBufIdx, 1u) << "the counter wraps at 2^32";
  // On two char pointers EXPECT_EQ compares addresses, so this says that the first and the ninth
  // text share a buffer. The next check reads the content, which by now is the ninth's.
  EXPECT_EQ(texts[8], texts[0]);
  EXPECT_STREQ(texts[0], "ENUM9_elem");
  // With a std::string on one side the comparison is by content. The seven texts in between must
  // still hold ENUM2 to ENUM8.
  for (uint32_t i = 1; i < 8; ++i) EXPECT_EQ(texts[i], "ENUM" + std::to_string(i + 1) + "_elem") << i;
}

// The result points either into the shared buffers, for the two interpolated ranges, or at a name
// from the table. This test holds that split for large values, where a number printed in full
// would need more room.
TEST(DleParserProgram, AnyValueInterpolatesWithinItsBuffer) {
  std::mt19937 random(1880);
  // The listed values carry the edges of the ranges and of the sign bit. Random 32-bit numbers
  // will hardly ever fall among the 222 that interpolate, so those cases must be listed by hand.
  std::vector<uint32_t> values = {0x7FFFFFFF, 0x80000000, 0xFFFFFF41, 0xFFFFFFFF, 191, 192, 193, 223};
  for (int i = 0; i < 20000; ++i) values.push_back(uint32_t(random()));
  for (const uint32_t v : values) {
    const char* text = DlePaPgmElemSelE{v}.asciiInterpolate();
    const char* buffers = &DlePaPgmElemSelE::s_rtnBuf[0][0];
    // sizeof gives the size of the whole two-dimensional array, so the test accepts an address in
    // whichever of the buffers the counter has reached.
    const bool buffered = text >= buffers && text < buffers + sizeof DlePaPgmElemSelE::s_rtnBuf;
    EXPECT_EQ(buffered, (v >= 1 && v <= 191) || (v >= 193 && v <= 223)) << v;
    // The length must be strictly less than one buffer, which leaves room for the terminating
    // zero.
    EXPECT_LT(std::strlen(text), sizeof DlePaPgmElemSelE::s_rtnBuf[0]) << v;
    if (!buffered) {
      EXPECT_STREQ(text, DlePaPgmElemSelE::ascii(v)) << v;
    }
    duzaOstringstream stream;
    stream << DlePaPgmElemSelE{v};
    // The streamed text is held to fewer than 16 characters. The longest interpolated one, such as
    // ENUM191_elem, has 12.
    EXPECT_LT(stream.view().size(), 16u) << v;
  }
}

#undef LAYOUT

}  // namespace
}  // namespace duza
