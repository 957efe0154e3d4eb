// The TTE's register map entered into a registry: every row in address
// order without overlap, the rows whose masks, sizes or geometry stand out,
// and names of addresses inside its arrays.
#include "duza/system/tte_spec_info.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "duza/system/c14acc.h"
#include "duza/system/c14regs.h"
#include "duza/system/testing/c14vi_fixture.h"
#include "duza/system/testing/reg_map_check.h"
#include "duza/system/util/duza_ostringstream.h"
#include "hw/api/tte_structs.h"
#include "hw/c14/c14.h"
#include "tte_spec_class_vregs.h"

namespace duza {
namespace {

// The map's rows in address order, as its table lists them.
const char* const kNames[] = {
    "R_TteRam",
    // the buffer heap
    "R_TteTbhLCfg",
    "R_TteTbhLStkPtr",
    "R_TteTbhLFailCnt",
    "R_TteTbhLGrandLimit",
    "R_TteTbhHShLimit",
    "R_TteTbhHShUse",
    "R_TteTbhLGrandUse",
    "R_TteTbhLPeakUse",
    "R_TteTbhLTotLimit",
    "R_TteTbhLTotUse",
    "R_TteTbhHClassLimits",
    "R_TteTbhHClassUse",
    "R_TteTbhLClassAlloc",
    // the cache, the statistics
    "R_TteCacCfg",
    "R_TteCacTag",
    "R_TteCacTagState",
    "R_TteCacData",
    "R_TteCacTagCam",
    "R_TteStatFastCntrs",
    "R_TteStatWrdAccumFast",
    "R_TteStatLWrdAccumFast",
    // the own registers
    "R_TteFabricState",
    "R_TteTemplateBaseAddr",
    "R_TteDbgReg",
    "R_TteNmiMask",
    "R_TteNmiState",
    "R_TteNmiStateAlias",
    "R_TteUsecBase",
    "R_TteUsecTimer",
    "R_TteRcvErrorSegs",
    "R_TteNpTcpCtrl",
    "R_TteNpPassThru",
    "R_TteSmmRunts",
    "R_TteSndCookies",
    "R_TteRcvCookies",
    "R_TteRcvCookieDrops",
    "R_TteDbgCap",
    "R_TteOqCfg",
    "R_TteRev",
    "R_TteNmiDetails",
    "R_TtePrefetchCfg",
    "R_TteSynCookie",
    "R_TteCongestionState",
    // the memory controller
    "R_TteDmcIntCfg",
    "R_TteDmcBusCfg",
    "R_TteDmcPopCfg",
    "R_TteDmcCtrl",
    "R_TteDmcStatus",
    "R_TteDmcEccIntStatus",
    "R_TteDmcEccErrStatus",
    "R_TteDmcDbgCtrl",
    "R_TteDmcIntervalTimer",
    "R_TteDmcPosIntervalTimer",
    "R_TteDmcRingFrequency",
    // the performance counters, the capture unit
    "R_TtePcnCfg",
    "R_TtePcnTimeslice",
    "R_TtePcnCnts",
    "R_TteCapCfg",
    "R_TteCapBuffBase",
    "R_TteCapBuffBaseMask",
    "R_TteCapState",
    "R_TteCapTraceTail",
    "R_TteCapTraceCfg",
    "R_TteCapTracePostFill",
    "R_TteCapTraceCtrl",
    "R_TteCapTime",
    "R_TteCapTriggerTime",
    "R_TteCapTimeHi",
};

// Fixture with a registry filled anew for each test, holding the TTE's rows and no other chip's.
class TteRegInfo : public testing::Test {
 protected:
  void SetUp() override { tte_spec_info::add_registers(&info_); }

  const VregsRegEntry& entry(const std::string& name) { return reg_map_check::entry(info_, name); }
  // The step for walking the map: the entry at or after the end of e, or null behind the last one.
  // Adding the size skips a whole array at once, and the sum needs 64 bits, as R_TteRam ends at
  // 0x30FFFFFFF4.
  const VregsRegEntry* next(const VregsRegEntry* e) { return info_.find_by_next_addr(e->address + e->size); }

  VregsRegInfo info_;
};

// Walks the registry by hand and through reg_map_check::walk, so order, names and overlap are
// checked in two ways. A new register needs its name at the right place in kNames and all uses of
// 69 in this test raised.
TEST_F(TteRegInfo, EveryRowInAscendingAddressOrderWithoutOverlap) {
  ASSERT_EQ(sizeof kNames / sizeof kNames[0], 69u);
  EXPECT_EQ(info_.count(), 69u) << "every array is one entry";
  std::vector<std::string> walked;
  // End of the entry before, exclusive. Zero lets the first entry pass, and an entry may start
  // exactly at the end of its predecessor, as neighbouring registers do.
  Address end = 0;
  for (const VregsRegEntry* e = info_.find_by_next_addr(0); e != nullptr; e = next(e)) {
    EXPECT_GE(e->address, end) << e->name << " overlaps the entry before it";
    // An array is entered once, under its first element, so the index is 0 in every entry.
    EXPECT_EQ(e->index, 0u) << e->name;
    end = e->address + e->size;
    walked.push_back(e->name);
    // Keeps the loop finite should the walk stop moving forward. It leaves with 70 names, one more
    // than kNames has, so the comparison below still fails.
    if (walked.size() > 69) break;
  }
  EXPECT_EQ(reg_map_check::walk(info_).overlap, "");
  EXPECT_EQ(walked, std::vector<std::string>(std::begin(kNames), std::end(kNames)));
}

TEST_F(TteRegInfo, RowsThatStandOut) {
  // The two masks after the stride say which bits read and which take a write. R_TteDbgReg has
  // 0xE1FFFFFF against 0x1FFFFFF, so bits 31:29 read but take no write. R_TteNmiStateAlias takes
  // writes in all bits but bit 0, and in R_TteCacCfg bits 21:20 do not read. Sizes written as a
  // product name the element count, such as 252 * 4 for 252 words; otherwise divide by the stride,
  // 256 / 4 = 64 for R_TteCongestionState.
  const reg_map_check::Row cases[] = {
      // Sizes and addresses need 64 bits; the window alone is not a multiple of 4 KiB.
      {"R_TteRam", 0x3000000000, 0xFFFFFFF4, 0, 0xFFFFFFFF, 0xFFFFFFFF, 0, 0, 16},
      {"R_TteTbhLCfg", 0x3F44100000, 4, 0, 0xFFFF, 0x107, 0x8, 0x10F, 10},
      // Four elements just below a 64 KiB boundary.
      {"R_TteTbhLTotLimit", 0x3F4412FFF0, 16, 4, 0xFFFF, 0xFFFF, 0, 0, 8},
      {"R_TteTbhLTotUse", 0x3F4414FFF0, 16, 4, 0xFFFFFF, 0xFFFFFF, 0, 0, 10},
      {"R_TteTbhHClassLimits", 0x3F441A0000, 252 * 4, 4, 0xFFFFFFFF, 0xFFFFFFFF, 0, 0, 10},
      {"R_TteTbhLClassAlloc", 0x3F441E0000, 1024, 4, 0xFFFFFFFF, 0x7FFFFFFF, 0, 0, 11},
      {"R_TteCacCfg", 0x3F44300000, 4, 0, 0xFFCFFFFF, 0xF, 0x800, 0x80F, 18},
      // Write-only: nothing reads back.
      {"R_TteCacTagCam", 0x3F44306000, 1536 * 4, 4, 0, 0xFFFFFFFF, 0, 0, 26},
      {"R_TteStatLWrdAccumFast", 0x3F44430000, 8192 * 4, 4, 0xFFFF, 0xFFFF, 0, 0, 26},
      {"R_TteDbgReg", 0x3F44500008, 4, 0, 0xE1FFFFFF, 0x1FFFFFF, 0x6E03F, 0x1FFFFFF, 0},
      {"R_TteNmiMask", 0x3F4450000C, 4, 0, 0xFFFFFFFF, 0xFFFFFFFF, 0xC0000000, 0xFFFFFFFF, 2},
      {"R_TteNmiStateAlias", 0x3F44500014, 4, 0, 0xFFFFFFFF, 0xFFFFFFFE, 0, 0xFFFFFFFF, 2},
      {"R_TteUsecBase", 0x3F44500018, 4, 0, 0x3FF, 0x3FF, 0x14B, 0x3FF, 0},
      {"R_TteDbgCap", 0x3F44500048, 4, 0, 0xFFFFFFFF, 0xFFFFF, 0x10, 0xFFFFF, 0},
      {"R_TteRev", 0x3F44500050, 4, 0, 0xFFFF, 0, 0x834, 0xFFFF, 0},
      {"R_TteNmiDetails", 0x3F44500054, 4, 0, 0xFFFFFFFF, 0, 0, 0, 1},
      {"R_TteSynCookie", 0x3F44500064, 4, 0, 0xFFFFFFFF, 0xFFFFFFFF, 0, 0, 2},
      {"R_TteCongestionState", 0x3F44501000, 256, 4, 0xFFFFFFFF, 0xFFFFFFFF, 0, 0, 2},
      {"R_TteDmcPopCfg", 0x3F44600010, 16, 4, 0xFFFF, 0xFFFF, 0, 0xFFFF, 0},
      {"R_TteDmcIntervalTimer", 0x3F44600034, 4, 0, 0xFF0000, 0, 0, 0, 9},
      // Bits 9:8 take writes but read nothing back.
      {"R_TtePcnCfg", 0x3F44700000, 4, 0, 0xCFF, 0x300, 0x1, 0xFFF, 2},
      // The only array of 8-byte elements.
      {"R_TtePcnCnts", 0x3F44710000, 2048, 8, 0xFFFFFFFF, 0xFFFFFFFF, 0, 0, 0},
      {"R_TteCapState", 0x3F44800010, 4, 0, 0xF0FFFF0F, 0, 0x20000000, 0xF0FF000F, 0},
      {"R_TteCapTraceCtrl", 0x3F44800020, 4, 0, 0, 0x7, 0, 0, 2},
      {"R_TteCapTimeHi", 0x3F4480002C, 4, 0, 0xFF00FF, 0, 0, 0, 0},
  };
  for (const reg_map_check::Row& c : cases) reg_map_check::expectRow(info_, c);
  // Visits the entries themselves, so the rows not listed above are covered as well. Stride 0
  // marks a row that is not an array; the memory window has it too and is excepted by name.
  for (const VregsRegEntry* e = info_.find_by_next_addr(0); e != nullptr; e = next(e)) {
    if (std::string(e->name) != "R_TteRam" && e->stride == 0) {
      EXPECT_EQ(e->size, 4u) << e->name << ": every register but the window is one word";
    }
  }
  // 0xFFFFFFF4 leaves 0xFF4 (4084) when divided by 4096: the window's last page is 12 bytes short,
  // so its size must not be taken as a whole number of pages.
  EXPECT_NE(entry("R_TteRam").size % 4096, 0u);
}

// Index and offset are printed in hex, so element 63 appears as 3f. R_TteCongestionState has 64
// elements, which makes 64 * 4 the first address behind it, and there the name is an empty string.
// R_TteRam has no elements and shows a plain byte offset, up to fffffff3 for its last byte.
TEST_F(TteRegInfo, AddressesInsideArraysAreNamedByElementAndOffset) {
  char buffer[48];
  EXPECT_STREQ(info_.addr_name(0x3F44710000 + 3 * 8, buffer, sizeof buffer), "R_TtePcnCnts[3]");
  EXPECT_STREQ(info_.addr_name(0x3F44710000 + 3 * 8 + 4, buffer, sizeof buffer), "R_TtePcnCnts[3]+4");
  EXPECT_STREQ(info_.addr_name(0x3F44501000 + 63 * 4, buffer, sizeof buffer), "R_TteCongestionState[3f]");
  EXPECT_STREQ(info_.addr_name(0x3F44501000 + 64 * 4, buffer, sizeof buffer), "") << "past the last element";
  EXPECT_STREQ(info_.addr_name(0x3F44500050, buffer, sizeof buffer), "R_TteRev");
  EXPECT_STREQ(info_.addr_name(0x30FFFFFFF3, buffer, sizeof buffer), "R_TteRam+fffffff3");
  EXPECT_STREQ(info_.addr_name(0x30FFFFFFF4, buffer, sizeof buffer), "");
}

// Looks up one address in each of four blocks of the map through the shared registry. Offset 0x10
// among words is element 4, while offset 8 in R_TtePcnCnts is element 1 because its elements are 8
// bytes wide.
TEST_F(TteRegInfo, TheProcessRegistryHoldsTheMap) {
  C14Regs::init();
  char buffer[48];
  EXPECT_STREQ(C14Regs::addr_name(0x3F44500050, buffer, sizeof buffer), "R_TteRev");
  EXPECT_STREQ(C14Regs::addr_name(0x3F44420010, buffer, sizeof buffer), "R_TteStatWrdAccumFast[4]");
  EXPECT_STREQ(C14Regs::addr_name(0x3F44600028, buffer, sizeof buffer), "R_TteDmcEccIntStatus");
  EXPECT_STREQ(C14Regs::addr_name(0x3F44710008, buffer, sizeof buffer), "R_TtePcnCnts[1]");
}

// Guards the list of ranges that a register dump reads. A range added to it must lie within the
// map at both ends and must touch neither R_TteSynCookie, whose value would end up in the dump,
// nor R_TteCacTagCam, which gives nothing on a read. Addresses come from the map, so the check
// follows if a register moves.
TEST_F(TteRegInfo, TheDumpListReadsTheMapAndNeverTheSecret) {
  const Address secret = entry("R_TteSynCookie").address;
  const VregsRegEntry& cam = entry("R_TteCacTagCam");
  uint32_t ranges = 0;
  // The last element of the list is left out. Writing i + 1 < count, not i < count - 1, keeps the
  // loop from running if the unsigned count is 0, where the subtraction would wrap round.
  for (uint32_t i = 0; i + 1 < dump_info_count; ++i) {
    const C14RegDumpInfo& r = dump_info_values[i];
    // Bits 36 and up are 3 for the register block at 0x3F44000000 as well as for the memory window
    // at 0x3000000000, so a range in either would count. The SRP's test shifts by 32 and takes the
    // registers alone.
    if (r.start >> 36 != 3) continue;
    ++ranges;
    // Exclusive end, which is why the lookup below asks for end - 1, the last byte read. Just the
    // two ends are looked up; a range may run across gaps between registers.
    const Address end = r.start + r.bytes;
    SCOPED_TRACE(std::to_string(i));
    // Each starts at a register of the map and ends within what the map holds.
    const VregsRegEntry* first = info_.find_by_addr(r.start);
    ASSERT_NE(first, nullptr) << std::hex << r.start;
    EXPECT_NE(info_.find_by_addr(end - 1), nullptr) << std::hex << end;
    // A range is half open: it holds the secret if it starts at or before it and ends after it.
    // One ending exactly at 0x3F44500064 passes.
    EXPECT_FALSE(r.start <= secret && secret < end) << "the SYN-cookie secret is dumped";
    // Two half-open ranges meet when each starts before the other ends. The CAM covers
    // 0x3F44306000 up to 0x3F44307800 (1536 * 4 = 0x1800 bytes), so a range starting at
    // 0x3F44307800 is accepted.
    EXPECT_FALSE(r.start < cam.address + cam.size && cam.address < end) << "the write-only tag CAM is read";
  }
  // Makes the checks above count: if the filter matched nothing, the loop would pass without
  // testing a range. Adding or removing a TTE range means changing this number.
  EXPECT_EQ(ranges, 13u);
}

}  // namespace

namespace test {
namespace {

class TteRegsOnModel : public ViOnModel {};

TEST_F(TteRegsOnModel, TheRevisionReadThroughAViIsHead) {
  run([&] {
    C14Acc acc(vi_);
    R_TteRev rev{};
    rev.setWord(0, acc.readLong(Address(0x3F44500050)));
    // Matches the 0x834 in the R_TteRev row of RowsThatStandOut, this time as the model returns
    // it. The dump then shows the revision by name, not as a number.
    EXPECT_EQ(rev.word(0), 0x834u);
    duzaOstringstream stream;
    stream << rev.dump(", ");
    EXPECT_EQ(std::string(stream.view()), "Rev=HEAD");
    EXPECT_EQ(printed_.errors, "");
  });
}

// A TCB of the model's memory (session 0xFF005 of the TCB table at
// 30.00000000, 256 bytes a session) read back word by word through a VI:
// its report and its list as its words say.
TEST_F(TteRegsOnModel, ATcbReadFromTheTableReportsItsWords) {
  run([&] {
    // 256 * 0xFF005 is 0xFF00500, so the block lies at 0x300FF00500, well inside the memory
    // window.
    constexpr uint64_t kTcb = 0x3000000000 + 256 * 0xFF005;
    // Pairs of word index and value; the order is free and unlisted words stay zero. Some values
    // hold two fields: word 39, 0x1f900050, is port 8080 (0x1f90) and port 80 (0x50), and word 19
    // is 1460 (0x5b4) twice. Words 28 and 29, 1000 and 1500, make the 500 bytes of descriptor 0.
    const uint32_t planted[][2] = {{0, 0x04100009},  {3, 0x0002060a},  {7, 0x103},       {13, 0x4000}, {14, 0x0ff00200},
                                   {15, 0x400},      {16, 0x20004000}, {19, 0x05b405b4}, {20, 0x12a},  {25, 1000},
                                   {26, 2000},       {31, 0x01000000}, {28, 1000},       {29, 1500},   {30, 0x1000012a},
                                   {37, 0x0a000001}, {38, 0x0a000002}, {39, 0x1f900050}, {63, 0xfeed}};
    uint8_t memory[Tcb::kBytes] = {};
    for (const auto& [word, value] : planted) ose::put32(memory, 4 * word, value);
    // Fatal, since a failed write would leave nothing useful to read back. ASSERT_TRUE returns
    // from the lambda, not from the test function itself.
    ASSERT_TRUE(hw::c14::c14_write_paged_memory(model_, kTcb, memory, Tcb::kBytes));

    C14Acc acc(vi_);
    Tcb tcb{};
    for (uint32_t w = 0; w < Tcb::kWords; ++w) tcb.setWord(w, acc.readLong(Address(kTcb + 4 * w)));
    oOut.clear();
    oOut << tcb;
    // "Beyond window!" rests on the planted numbers: 2000 - 1000 = 1000 bytes lie between
    // xmtSndUnack and xmtSndNxt, which fits xmtWnd (1024) but exceeds xmtCwnd (512). The 65280
    // beside it is 0xff << 8, with 0xff taken from word 14, 0x0ff00200. Changing words 14, 15, 25
    // or 26 can change this line.
    std::string expected =
        "\t[--- Connection State ----------------------------]\n"
        "\ttcp state        : ESTABLISHED\n"
        "\tdfa state        : ESTABLISHED\n"
        "\tsource           : 10.0.0.1:8080\n"
        "\tdest             : 10.0.0.2:80\n"
        "\t[--- TQ State Bits -------------------------------]\n"
        "\tvalid            : 1\n"
        "\tsubscr           : 3\n"
        "\trealm            : 2\n"
        "\ttqHandle         : 0x00000000 (0)\n"
        "\ttcbStatOffset    : 0x0000000a (10)\n"
        "\tparsingEntity    : SRP\n"
        "\tobjectDest       : DUZA\n"
        "\n"
        "\t[--- Outstanding Session Commands ----------------]\n"
        "\tsessRelease      : 0\n"
        "\tsessAbort        : 0\n"
        "\tsessRst          : 0\n"
        "\tsessFin          : 0\n"
        "\n"
        "\t[--- AutoStream Status ---------------------------]\n"
        "\tautoPending      : 1\n"
        "\tautoTrgtSession  : 0x00000000 (0)\n"
        "\tautoTrgtChip     : DUZA\n"
        "\tautoEndSession   : 0\n"
        "\tautoAckOnAsDone  : 0\n"
        "\tautoFree         : 0\n"
        "\tautoDecUse       : 0\n"
        "\tautoEsnValid     : 0\n"
        "\tautoEsnLast      : 0\n"
        "\n"
        "\t[--- WMUC Status ---------------------------------]\n"
        "\twmucPending      : 0\n"
        "\n"
        "\t[--- Receive Status ------------------------------]\n"
        "\tstream id        : 0x00012a (298)\n"
        "\trcvIsn           : 0x00000000 (0)\n"
        "\trcvWnd           : 0x00004000 (16384)\n"
        "\trcvMss           : 0x000005b4 (1460)\n"
        "\trcvUsn0          : 0x00000000 (0)\n"
        "\trcvFsn0          : 0x00000000 (0)\n"
        "\trcvOrphanValid   : 0x00000002 (2)\n"
        "\trcvUsn1          : 0x00000000 (0)\n"
        "\trcvFsn1          : 0x00000000 (0)\n"
        "\n"
        "\t[--- Transmit Status -----------------------------]\n"
        "\toqActive         : 1\n"
        "\txmtEmpty         : 0\n"
        "\txmtWnd           : 0x00000400 (1024)\n"
        "\txmtCwnd          : 0x00000200 (512)\txmtCwLim256<<8 = 65280\n"
        "\txmtSsThresh      : 0x00000000 (0)\n"
        "\txmtMss           : 0x000005b4 (1460)\n"
        "\txmtSndUnack      : 0x000003e8 (1000)\n"
        "\txmtSndNxt        : 0x000007d0 (2000)\tBeyond window!\n"
        "\t[--- Packet Descriptor Status---------------------]\n"
        "\tpdCount             : 1\n"
        "\toqHeadPtr           : 0\n"
        "\toqTailPtr           : 0\n"
        "\toqTotalBytes        : 0x00000000 (0)\n"
        "\n"
        "\t...pd #0 Smm::stream: 0x00012a (298)\n"
        "\t...pd #0 Smm::ssn   : 0x000003e8 (1000)\n"
        "\t...pd #0 Smm::nsn   : 0x000005dc (1500)\n"
        "\t...pd #0 Smm::bytes : 500\n"
        "\t...pd #0 Pd::empty  : 1\n"
        "\t...pd #0 Pd::free   : 0\n"
        "\t...pd #0 pd::decUse : 0\n"
        "\t...pd #0 Pd::lastNsn: 0\n"
        "\n"
        "\t[--- Raw TCB -------------------------------------]\n"
        "\t  04100009  00000000  00000000  0002060a\n"
        "\t  00000000  00000000  00000000  00000103\n"
        "\t  00000000  00000000  00000000  00000000\n"
        "\t  00000000  00004000  0ff00200  00000400\n"
        "\t  20004000  00000000  00000000  05b405b4\n"
        "\t  0000012a  00000000  00000000  00000000\n"
        "\t  00000000  000003e8  000007d0  00000000\n"
        "\t  000003e8  000005dc  1000012a  01000000\n"
        "\t  00000000  00000000  00000000  00000000\n"
        "\t  00000000  0a000001  0a000002  1f900050\n";
    // The raw part has 16 rows of four words. Ten are written out above and reach word 39, these
    // five cover words 40 to 59, and the row after them ends with word 63.
    for (int line = 0; line < 5; ++line) expected += "\t  00000000  00000000  00000000  00000000\n";
    expected += "\t  00000000  00000000  00000000  0000feed\n\n\n";
    EXPECT_EQ(std::string(oOut.view()), expected);

    // The list: word 63 first, then its words down to word 0 in the base oOut holds.
    oOut.clear();
    // The base stays set in the shared stream, so hex is put back once the list is written.
    oOut << oDec << tcb.dump(", ") << oHex;
    const std::string names(oOut.view());
    // Searching backwards from position 0 can match just at the very start, so this is a test for
    // a prefix. 65261 is 0xfeed, the value planted in word 63.
    EXPECT_EQ(names.rfind("AckMemDoneTag=65261, RfcTsRecentAge=0, AutoCmd=NONE, ", 0), 0u) << names;
    // The pieces begin and end with the separator, so the first and last item must match whole and
    // not as part of a longer name. Within a piece the order counts too: the ports of word 39 come
    // before the addresses of words 38 and 37, where 167772162 is 0x0a000002, or 10.0.0.2.
    for (const char* part : {", TcpSrcPort=8080, TcpDestPort=80, IpDestAddr=167772162, IpSrcAddr=167772161, ",
                             ", OqAckMemDone=0, OqPdCount=1, OqHeadPtr=0, OqTailPtr=0, ",
                             ", Pd0AutoFree=0, Pd0Flags=16, Pd0AutoDecUse=0, Pd0LastNsn=0, Pd0Empty=1, ",
                             ", TqSubscrValid=1, TqSubscr=3, WmucNsn=0, ",
                             ", TqPriority=0, TqRealm=2, TqObjDest=DUZA, TqPe=SRP, TcbStatOffset=10, SessKey=0, ",
                             ", RcvOrphanValid=2, Orph1Valid=1, RcvWnd=16384, "})
      EXPECT_NE(names.find(part), std::string::npos) << part << "\n" << names;
    // Checks the end of the list, word 0, including that no separator follows the last item. The
    // lowest digit of 0x04100009 is 9, binary 1001, which gives the final four flags:
    // AutoPending=1, AutoEndSession=0, OqHasData=0, OqActive=1.
    EXPECT_TRUE(
        names.ends_with("ConnState=ESTABLISHED, DfaState=ESTABLISHED, SessFlags=0, SessRelease=0, "
                        "SessAbort=0, SessRst=0, SessFin=0, RcvDupAcks=0, PersistExpired=0, "
                        "RcvSegsNotAcked=0, DelAckEnabled=0, RcvSegNotAcked=0, XmtEmpty=0, "
                        "ImmediateAck=0, WmucFlags=0, WmucPending=0, WmucEos=0, WmucSpStream=0, "
                        "XmtWndClosed=0, AutoPending=1, AutoEndSession=0, OqHasData=0, OqActive=1"))
        << names;
    oOut.clear();
    EXPECT_EQ(printed_.errors, "");
  });
}

}  // namespace
}  // namespace test
}  // namespace duza
