// The pre-parse and scan-body jobs' records, the job-return FIFO, the
// stream-read records and the capture trails; the parser loader's
// arguments and the steps of the parser's first lexical stage
// (hw/api/vregs/dle_private.xml): each held against its table.
#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <string>

#include "dle_private_class_vregs.h"
#include "vregs_golden.h"

namespace duza {
namespace {

using vregs_test::Layout;
using vregs_test::printRecord;
using vregs_test::withWords;

// ---------------------------------------------------------------------------
// Job formats

#define ARGS_ZERO                                                                                         \
  "parseCtls=0, truncated=0, scanDetail=0, badPeBlock=0, isResuming=0, scanProgress=0, curOffset128B=0, " \
  "numRxBytes=0, baseSn256B=0, curSn=0, objOffset=0, scbIndex=0, streamId=0x000000, subscr=s00, sessionId=0"
// These texts are macros and not constants because the rows below join them with further literals
// at compile time, which works with literals only.
#define ARGS_ONES                                                                                          \
  "parseCtls=ffffffff, truncated=1, scanDetail=7f, badPeBlock=1, isResuming=1, scanProgress=7fffffff, "    \
  "curOffset128B=1ff, numRxBytes=3fffffff, baseSn256B=ffffff, curSn=ffffffff, objOffset=ff, scbIndex=1f, " \
  "streamId=0xffffff, subscr=sff, sessionId=1048575"
// Three fields ignore the base: streamId and subscr stay hexadecimal with their prefixes, and
// sessionId is decimal in ARGS_ONES as well. 1048575 is 2^20-1, the largest 20-bit session.
#define ARGS_ONES_DECIMAL                                                                                    \
  "parseCtls=4294967295, truncated=1, scanDetail=127, badPeBlock=1, isResuming=1, scanProgress=2147483647, " \
  "curOffset128B=511, numRxBytes=1073741823, baseSn256B=16777215, curSn=4294967295, objOffset=255, "         \
  "scbIndex=31, streamId=0xffffff, subscr=sff, sessionId=1048575"
// Zero is a named value in both enumerations of the returns, so a cleared record reads as PENDING
// and OK.
#define RTNS_ZERO                                                                                        \
  "needBytes=0, truncated=0, scanDetail=0, outcome=PENDING, scanStat=OK, isResuming=0, scanProgress=0, " \
  "curOffset128B=0, numObjBytes=0"
#define RTNS_ONES                                                                                 \
  "needBytes=ffff, truncated=1, scanDetail=7f, outcome=ABORTED, scanStat=INVALID, isResuming=1, " \
  "scanProgress=7fffffff, curOffset128B=1ff, numObjBytes=3fffffff"
#define RTNS_ONES_DECIMAL                                                                           \
  "needBytes=65535, truncated=1, scanDetail=127, outcome=ABORTED, scanStat=INVALID, isResuming=1, " \
  "scanProgress=2147483647, curOffset128B=511, numObjBytes=1073741823"
// Shared with one row only. The set-bits texts of the same fields are written out there, since
// pp2Context and minParseLen differ between the bases.
#define PREPARS_ARGS_ZERO                                                                                    \
  "usesCrLf=0, spare5=0, objSizeErr=0, quotedStringLf=0, quotedPairLf=0, prepReqLine2=START, pp2Context=0, " \
  "prepReqLine=START, prepDpState=NORMAL_2B, minParseLen=0"
// The scan-body fields follow the common ones in the arguments and in the returns alike, so both
// rows use this text.
#define SCAN_ZERO                                                                                             \
  "spare6=0, jobParamErr=0, chunkSizeErr=0, chunkHdrLenErr=0, chunkSynErr=0, trailerLenErr=0, hasTrailer=0, " \
  "chunkReadLen=0, scanDpState=FIRST_CHUNK"
// The length is passed as a quoted string and joined between its neighbours. It is the one
// scan-body value that depends on the base: 3ff or 1023 for its 10 bits.
#define SCAN_ONES(len)                                                                                        \
  "spare6=1, jobParamErr=1, chunkSizeErr=1, chunkHdrLenErr=1, chunkSynErr=1, trailerLenErr=1, hasTrailer=1, " \
  "chunkReadLen=" len ", scanDpState=TRAILER_LF"

// Maps the index of a word to the mask of its reserved bits. A word that is not listed has none.
const std::map<uint32_t, uint32_t> kArgsReserved = {{0, 0x00F00000}, {1, 0x07000000}, {3, 0xC0000000}, {5, 0x007FFFFF}};
// Bits 31..30 of word 0 are reserved, which leaves 30 bits for numObjBytes and explains its
// largest value, 3fffffff.
const std::map<uint32_t, uint32_t> kRtnsReserved = {{0, 0xC0000000}, {2, 0x0020FFFF}, {3, 0xFFFF0000}};

// A job record prints the common fields first and its own after them. Most of its own fields lie
// on bits that the common record already prints, so the masks differ little. The pre-parse
// arguments free 0xF00 in word 5 for the four bits of pp2Context, and the pre-parse returns free
// 0x4F00 in word 2 for pp2Context and the single bit of ppUnitToUse. The scan-body records free
// nothing and use the common masks as they are.
const Layout kJobLayouts[] = {
    {VREGS_LAYOUT(DlePre_CommonArgs), kArgsReserved, {}, ARGS_ZERO, ARGS_ONES, ARGS_ONES_DECIMAL},
    {VREGS_LAYOUT(DlePre_CommonRtns), kRtnsReserved, {}, RTNS_ZERO, RTNS_ONES, RTNS_ONES_DECIMAL},
    {VREGS_LAYOUT(DlePre_PreparsArgs),
     {{0, 0x00F00000}, {1, 0x07000000}, {3, 0xC0000000}, {5, 0x007FF0FF}},
     {},
     ARGS_ZERO ", " PREPARS_ARGS_ZERO,
     ARGS_ONES ", usesCrLf=1, spare5=1, objSizeErr=1, quotedStringLf=1, quotedPairLf=1, prepReqLine2=NOT_HTTP09, "
               "pp2Context=f, prepReqLine=NOT_HTTP09, prepDpState=QUOTE_PAIR_2B, minParseLen=ffff",
     ARGS_ONES_DECIMAL ", usesCrLf=1, spare5=1, objSizeErr=1, quotedStringLf=1, quotedPairLf=1, "
                       "prepReqLine2=NOT_HTTP09, pp2Context=15, prepReqLine=NOT_HTTP09, prepDpState=QUOTE_PAIR_2B, "
                       "minParseLen=65535"},
    {VREGS_LAYOUT(DlePre_PreparsRtns),
     {{0, 0xC0000000}, {2, 0x0020B0FF}, {3, 0xFFFF0000}},
     {},
     RTNS_ZERO ", parseLen=0, usesCrLf=0, spare5=0, objSizeErr=0, quotedStringLf=0, quotedPairLf=0, "
               "prepReqLine2=START, ppUnitToUse=0, pp2Context=0, prepReqLine=START, prepDpState=NORMAL_2B",
     RTNS_ONES ", parseLen=ffff, usesCrLf=1, spare5=1, objSizeErr=1, quotedStringLf=1, quotedPairLf=1, "
               "prepReqLine2=NOT_HTTP09, ppUnitToUse=1, pp2Context=f, prepReqLine=NOT_HTTP09, "
               "prepDpState=QUOTE_PAIR_2B",
     RTNS_ONES_DECIMAL ", parseLen=65535, usesCrLf=1, spare5=1, objSizeErr=1, quotedStringLf=1, quotedPairLf=1, "
                       "prepReqLine2=NOT_HTTP09, ppUnitToUse=1, pp2Context=15, prepReqLine=NOT_HTTP09, "
                       "prepDpState=QUOTE_PAIR_2B"},
    {VREGS_LAYOUT(DlePre_ScanBodyArgs),
     kArgsReserved,
     {},
     ARGS_ZERO ", " SCAN_ZERO,
     ARGS_ONES ", " SCAN_ONES("3ff"),
     ARGS_ONES_DECIMAL ", " SCAN_ONES("1023")},
    {VREGS_LAYOUT(DlePre_ScanBodyRtns),
     kRtnsReserved,
     {},
     RTNS_ZERO ", " SCAN_ZERO,
     RTNS_ONES ", " SCAN_ONES("3ff"),
     RTNS_ONES_DECIMAL ", " SCAN_ONES("1023")},
    {VREGS_LAYOUT(DlePre_JobRtnFifo),
     {{0, 0xFFFFFF80}},
     {},
     "isScan=0, outcome=PENDING, ppScContext=0",
     "isScan=1, outcome=ABORTED, ppScContext=f",
     "isScan=1, outcome=ABORTED, ppScContext=15"},
    {VREGS_LAYOUT(DlePre_ReadStreamPending),
     {{0, 0xFFFF0000}},
     {},
     "firstCmd=0, jobParams=0, strmWrite=0, strmLine=0, strmClient=0, lastCmd=0, startByte=0, client=SCAN_BODY, "
     "ppScContext=0",
     "firstCmd=1, jobParams=ffff, strmWrite=1, strmLine=3, strmClient=3, lastCmd=1, startByte=7, "
     "client=PE_PREFETCH, ppScContext=f",
     "firstCmd=1, jobParams=65535, strmWrite=1, strmLine=3, strmClient=3, lastCmd=1, startByte=7, "
     "client=PE_PREFETCH, ppScContext=15"},
    {VREGS_LAYOUT(DlePre_ReadStreamTag),
     {},
     {},
     "srcChip=DUZA, firstCmd=0, client=SCAN_BODY, ppScContext=0, sessionId=0",
     "srcChip=?E, firstCmd=1, client=PE_PREFETCH, ppScContext=1f, sessionId=1048575",
     "srcChip=?E, firstCmd=1, client=PE_PREFETCH, ppScContext=31, sessionId=1048575"},
    {VREGS_LAYOUT(DlePre_CapTrail),
     {},
     {},
     "marker=0, isTimedRtn=0, timedRtnCntr=0, scnBdyInFlight=0, flightCntr=0, latency=0000 cycles",
     "marker=fff, isTimedRtn=1, timedRtnCntr=7, scnBdyInFlight=1, flightCntr=7, latency=4365.00k cycles",
     "marker=4095, isTimedRtn=1, timedRtnCntr=7, scnBdyInFlight=1, flightCntr=7, latency=4365.00k cycles"},
    {VREGS_LAYOUT(DlePre_CapTrail2),
     {},
     {},
     "marker=0, flightCntr=0, scnBdyInFlight=0, latency=0",
     "marker=ffff, flightCntr=f, scnBdyInFlight=1, latency=7ff",
     "marker=65535, flightCntr=15, scnBdyInFlight=1, latency=2047"},
};

// Runs the table through the shared checks; the overlaps between views are covered by the samples
// in the next test.
TEST(DleJobFormats, EveryRecordPrintsItsFieldsInOrderInEitherBaseAndNoReservedBit) {
  vregs_test::expectLayouts(kJobLayouts);
}

// All-zero and all-one words cannot show where a field lies. These samples set few bits, so the
// text shows which views share a bit and where each view starts.
TEST(DleJobFormats, TheRecordsReadEachViewOfTheirBitsAsTheirTablesGiveThem) {
  // Words left out of a sample read as zero. 0x12345678 in word 2 prints whole as curSn, its upper
  // 24 bits as baseSn256B=123456 and its low byte as objOffset=78. Bit 10 of word 4 gives
  // scanProgress=400, curOffset128B=8, because 0x400 / 128 is 8, and minParseLen=400. Bit 30 of
  // word 5 is bit 6 of scanDetail, hence 40, and also usesCrLf. The two trails read 0x631
  // differently: one expands it to 10000 cycles and prints 9.77k, the other prints the number.
  const vregs_test::Printed cases[] = {
      {"curSn and its split", printRecord(withWords<DlePre_CommonArgs>({5u << 24 | 70000, 0x1234, 0x12345678})),
       "parseCtls=0, truncated=0, scanDetail=0, badPeBlock=0, isResuming=0, scanProgress=0, curOffset128B=0, "
       "numRxBytes=0, baseSn256B=123456, curSn=12345678, objOffset=78, scbIndex=0, streamId=0x001234, subscr=s05, "
       "sessionId=70000"},
      {"the subscriber and session, decimal",
       printRecord(withWords<DlePre_CommonArgs>({5u << 24 | 70000, 0x1234, 0x12345678}), ", ", 'd'),
       "parseCtls=0, truncated=0, scanDetail=0, badPeBlock=0, isResuming=0, scanProgress=0, curOffset128B=0, "
       "numRxBytes=0, baseSn256B=1193046, curSn=305419896, objOffset=120, scbIndex=0, streamId=0x001234, "
       "subscr=s05, sessionId=70000"},
      {"a pre-parse's w5 bit 30", printRecord(withWords<DlePre_PreparsArgs>({0, 0, 0, 0, 0, 1u << 30})),
       "parseCtls=0, truncated=0, scanDetail=40, badPeBlock=0, isResuming=0, scanProgress=0, curOffset128B=0, "
       "numRxBytes=0, baseSn256B=0, curSn=0, objOffset=0, scbIndex=0, streamId=0x000000, subscr=s00, sessionId=0, "
       "usesCrLf=1, spare5=0, objSizeErr=0, quotedStringLf=0, quotedPairLf=0, prepReqLine2=START, pp2Context=0, "
       "prepReqLine=START, prepDpState=NORMAL_2B, minParseLen=0"},
      {"a pre-parse's w4 bit 10", printRecord(withWords<DlePre_PreparsArgs>({0, 0, 0, 0, 1u << 10})),
       "parseCtls=0, truncated=0, scanDetail=0, badPeBlock=0, isResuming=0, scanProgress=400, curOffset128B=8, "
       "numRxBytes=0, baseSn256B=0, curSn=0, objOffset=0, scbIndex=0, streamId=0x000000, subscr=s00, sessionId=0, "
       "usesCrLf=0, spare5=0, objSizeErr=0, quotedStringLf=0, quotedPairLf=0, prepReqLine2=START, pp2Context=0, "
       "prepReqLine=START, prepDpState=NORMAL_2B, minParseLen=400"},
      {"a scan-body return's w2", printRecord(withWords<DlePre_ScanBodyRtns>({0, 0, 0x20000000})),
       "needBytes=0, truncated=0, scanDetail=20, outcome=PENDING, scanStat=OK, isResuming=0, scanProgress=0, "
       "curOffset128B=0, numObjBytes=0, spare6=0, jobParamErr=1, chunkSizeErr=0, chunkHdrLenErr=0, chunkSynErr=0, "
       "trailerLenErr=0, hasTrailer=0, chunkReadLen=0, scanDpState=FIRST_CHUNK"},
      {"a scan-body return's w1", printRecord(withWords<DlePre_ScanBodyRtns>({0, 0x00020000})),
       "needBytes=0, truncated=0, scanDetail=0, outcome=PENDING, scanStat=OK, isResuming=0, scanProgress=20000, "
       "curOffset128B=0, numObjBytes=0, spare6=0, jobParamErr=0, chunkSizeErr=0, chunkHdrLenErr=0, chunkSynErr=0, "
       "trailerLenErr=0, hasTrailer=0, chunkReadLen=0, scanDpState=TRAILER"},
      {"a pending read's top bit", printRecord(withWords<DlePre_ReadStreamPending>({0xFFFF8000})),
       "firstCmd=1, jobParams=8000, strmWrite=0, strmLine=0, strmClient=0, lastCmd=0, startByte=0, client=SCAN_BODY, "
       "ppScContext=0"},
      {"a FIFO entry", printRecord(withWords<DlePre_JobRtnFifo>({0x75})), "isScan=1, outcome=ABORTED, ppScContext=5"},
      {"a read's tag",
       printRecord(withWords<DlePre_ReadStreamTag>({2u << 28 | 1u << 27 | 1u << 25 | 3u << 20 | 70000})),
       "srcChip=DLE, firstCmd=1, client=PREPARSING, ppScContext=3, sessionId=70000"},
      {"the compressed latency", printRecord(withWords<DlePre_CapTrail>({0x631})),
       "marker=0, isTimedRtn=0, timedRtnCntr=0, scnBdyInFlight=0, flightCntr=0, latency=9.77k cycles"},
      {"the plain latency", printRecord(withWords<DlePre_CapTrail2>({0x631})),
       "marker=0, flightCntr=0, scnBdyInFlight=0, latency=631"},
  };
  // The label in what tells which sample failed, since several texts differ in a few characters
  // only.
  for (const auto& c : cases) EXPECT_EQ(c.text, c.want) << c.what;
  // Unnamed neighbours such as 61 and 1023 stand beside the named 60 and 1024, so a name must
  // match its exact value and is not given to a range.
  const vregs_test::EnumName names[] = {
      {"limit", DlePre_ScanLimitsE::ascii, 960, "MAX_CHUNKHDR_SIZE"},
      {"limit", DlePre_ScanLimitsE::ascii, 0, "?E"},
      {"limit", DlePre_ScanLimitsE::ascii, 61, "?E"},
      {"limit", DlePre_ScanLimitsE::ascii, 1023, "?E"},
      {"limit", DlePre_ScanLimitsE::ascii, 1024, "TRAILER_SIZE2"},
      {"limit", DlePre_ScanLimitsE::ascii, 60, "CHUNKHDR_SIZE1"},
      {"dp state", DlePre_PrepDpStateE::ascii, 4, "?E"},
      {"scan state", DlePre_ScanDpStateE::ascii, 1, "OTHER_CHUNK"},
  };
  for (const vregs_test::EnumName& n : names) EXPECT_STREQ(n.ascii(n.value), n.name) << n.what << " " << n.value;
  // The rows above show three of the four names. The count notices a name that is added or lost
  // without a row of its own.
  EXPECT_EQ(vregs_test::countNamed(DlePre_ScanLimitsE::ascii), 4u);
}

// ---------------------------------------------------------------------------
// Parser loader arguments

const Layout kLoaderArgs = {
    VREGS_LAYOUT(DlePars_LoaderArgs),
    {{5, 0xFFFF0000}, {4, 0xFFFFC000}, {3, 0xFFFF0000}, {2, 0xFFFF0000}, {1, 0xFFFF0000}, {0, 0xFFFEF000}},
    {},
    "numObjBytesLo=0, numObjBytesHi=0, parseCtlsLo=0, truncated=0, scanDetail=0, outcome=PENDING, firstGor=0, "
    "spareW2=0, parseLen=0, first=0, ppContext=0, objOffset=0",
    "numObjBytesLo=ffff, numObjBytesHi=3fff, parseCtlsLo=ffff, truncated=1, scanDetail=7f, outcome=ABORTED, "
    "firstGor=1, spareW2=1f, parseLen=ffff, first=1, ppContext=f, objOffset=ff",
    "numObjBytesLo=65535, numObjBytesHi=16383, parseCtlsLo=65535, truncated=1, scanDetail=127, outcome=ABORTED, "
    "firstGor=1, spareW2=31, parseLen=65535, first=1, ppContext=15, objOffset=255"};

// This record is checked alone, so it calls the two checks itself. Printing starts at word 5 and
// ends at word 0. The fields use the lower 16 bits of each word, apart from the first flag at bit
// 16 of word 0, which is why that mask is 0xFFFEF000.
TEST(DleLoaderArgs, TheRecordPrintsItsSixteenBitWordsInOrderInEitherBase) {
  vregs_test::expectZeroAndOnes(kLoaderArgs);
  // The two texts alone do not show that each single bit reaches a field, so this walks the bits
  // outside the reserved masks.
  vregs_test::expectEveryFieldBitShows(kLoaderArgs);
}

// Unlike the job records, these fields do not overlap. A set bit appears in one field, or in none
// if it is reserved.
TEST(DleLoaderArgs, TheLengthsStatusAndFirstFlagReadFromTheirOwnBits) {
  // The object's length is split over two words. Word 5 holds the low 16 bits, 2, and word 4 the
  // high 14. 0xC001 loses its two reserved top bits and leaves 1, so the length is 1 * 65536 + 2 =
  // 65538. Word 2 uses its 16 bits fully, as 1 + 7 + 2 + 1 + 5. Bit 16 means something in word 0
  // only, so setting it in the other five words prints as zero. 0x00010A40 gives first=1, context
  // a and offset 40.
  const vregs_test::Printed cases[] = {
      {"the object's length, low part first", printRecord(withWords<DlePars_LoaderArgs>({0, 0, 0, 0, 0xC001, 2})),
       "numObjBytesLo=2, numObjBytesHi=1, parseCtlsLo=0, truncated=0, scanDetail=0, outcome=PENDING, firstGor=0, "
       "spareW2=0, parseLen=0, first=0, ppContext=0, objOffset=0"},
      {"the status bits, decimal", printRecord(withWords<DlePars_LoaderArgs>({0, 0, 0xFFFF}), ", ", 'd'),
       "numObjBytesLo=0, numObjBytesHi=0, parseCtlsLo=0, truncated=1, scanDetail=127, outcome=ABORTED, firstGor=1, "
       "spareW2=31, parseLen=0, first=0, ppContext=0, objOffset=0"},
      {"the status bits, hexadecimal", printRecord(withWords<DlePars_LoaderArgs>({0, 0, 0xFFFF})),
       "numObjBytesLo=0, numObjBytesHi=0, parseCtlsLo=0, truncated=1, scanDetail=7f, outcome=ABORTED, firstGor=1, "
       "spareW2=1f, parseLen=0, first=0, ppContext=0, objOffset=0"},
      {"bit 16 of every word but w0",
       printRecord(withWords<DlePars_LoaderArgs>({0, 0x10000, 0x10000, 0x10000, 0x10000, 0x10000})),
       "numObjBytesLo=0, numObjBytesHi=0, parseCtlsLo=0, truncated=0, scanDetail=0, outcome=PENDING, firstGor=0, "
       "spareW2=0, parseLen=0, first=0, ppContext=0, objOffset=0"},
      {"w0's first flag, context and offset", printRecord(withWords<DlePars_LoaderArgs>({0x00010A40})),
       "numObjBytesLo=0, numObjBytesHi=0, parseCtlsLo=0, truncated=0, scanDetail=0, outcome=PENDING, firstGor=0, "
       "spareW2=0, parseLen=0, first=1, ppContext=a, objOffset=40"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.text, c.want) << c.what;
  // Steps 17 and 20 are tried because 17 is a gap inside the named values and 20 is the first
  // value after them. For the outcome, 4 is the first value that its two bits in the records
  // cannot hold.
  const vregs_test::EnumName names[] = {
      {"step", DlePaLex1Type_e::ascii, 0, "STALL"},        {"step", DlePaLex1Type_e::ascii, 15, "QUOTED_ESC_CH"},
      {"step", DlePaLex1Type_e::ascii, 16, "JOB_IDLE"},    {"step", DlePaLex1Type_e::ascii, 17, "?E"},
      {"step", DlePaLex1Type_e::ascii, 18, "JOB_START"},   {"step", DlePaLex1Type_e::ascii, 19, "JOB_DONE"},
      {"step", DlePaLex1Type_e::ascii, 20, "?E"},          {"outcome", DlePre_OutcomeE::ascii, 1, "MORE_DATA"},
      {"outcome", DlePre_OutcomeE::ascii, 2, "COMPLETED"}, {"outcome", DlePre_OutcomeE::ascii, 4, "?E"},
  };
  for (const vregs_test::EnumName& n : names) EXPECT_STREQ(n.ascii(n.value), n.name) << n.what << " " << n.value;
  // 19 names fit the values 0 to 16 together with 18 and 19. A name given to 17 would change this
  // count as well as the row above.
  EXPECT_EQ(vregs_test::countNamed(DlePaLex1Type_e::ascii), 19u);
}

}  // namespace
}  // namespace duza
