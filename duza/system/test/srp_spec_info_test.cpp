// The SRP's register map entered into a registry: every row in address
// order without overlap (a planted overlap is caught), the rows whose masks,
// sizes or geometry stand out, and names of addresses inside its arrays and
// at the memory window's end.
#include "duza/system/srp_spec_info.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "duza/system/c14acc.h"
#include "duza/system/c14regs.h"
#include "duza/system/testing/c14vi_fixture.h"
#include "duza/system/testing/reg_map_check.h"
#include "duza/system/util/duza_ostringstream.h"
#include "hw/api/srp_structs.h"
#include "hw/c14/c14.h"
#include "ose/bytes.h"
#include "srp_spec_class_vregs.h"

namespace duza {
namespace {

// The map's rows in address order, as its table lists them.
const char* const kNames[] = {
    "R_SrpRam",
    // the capture unit
    "R_SrpCapCfg",
    "R_SrpCapBuffBase",
    "R_SrpCapBuffBaseMask",
    "R_SrpCapState",
    "R_SrpCapTraceTail",
    "R_SrpCapTraceCfg",
    "R_SrpCapTracePostFill",
    "R_SrpCapTraceCtrl",
    "R_SrpCapTime",
    "R_SrpCapTriggerTime",
    "R_SrpCapTimeHi",
    // the performance counters
    "R_SrpPcnCfg",
    "R_SrpPcnTimeslice",
    "R_SrpPcnCnts",
    // the memory controller
    "R_SrpDmcIntCfg",
    "R_SrpDmcBusCfg",
    "R_SrpDmcPopCfg",
    "R_SrpDmcCtrl",
    "R_SrpDmcStatus",
    "R_SrpDmcEccIntStatus",
    "R_SrpDmcEccErrStatus",
    "R_SrpDmcDbgCtrl",
    "R_SrpDmcIntervalTimer",
    "R_SrpDmcPosIntervalTimer",
    "R_SrpDmcRingFrequency",
    // the own registers, the statistics
    "R_SrpRev",
    "R_SrpTxRecordCfg",
    "R_SrpNullCipherCfg",
    "R_SrpPriorityCfg",
    "R_SrpGorCfg",
    "R_SrpRxMessageCfg",
    "R_SrpMiscCfg",
    "R_SrpNmiState",
    "R_SrpSliceErrs",
    "R_SrpNmiMask",
    "R_SrpCcbBase",
    "R_SrpOcqBase",
    "R_SrpStats",
    // the two buffer handlers
    "R_SrpHsmLCfg",
    "R_SrpHsmLStkPtr",
    "R_SrpHsmLFailCnt",
    "R_SrpHsmLGrandLimit",
    "R_SrpHsmHShLimit",
    "R_SrpHsmHShUse",
    "R_SrpHsmLGrandUse",
    "R_SrpHsmLPeakUse",
    "R_SrpHsmLTotLimit",
    "R_SrpHsmLTotUse",
    "R_SrpHsmHClassLimits",
    "R_SrpHsmHClassUse",
    "R_SrpHsmLClassAlloc",
    "R_SrpTbhLCfg",
    "R_SrpTbhLStkPtr",
    "R_SrpTbhLFailCnt",
    "R_SrpTbhLGrandLimit",
    "R_SrpTbhHShLimit",
    "R_SrpTbhHShUse",
    "R_SrpTbhLGrandUse",
    "R_SrpTbhLPeakUse",
    "R_SrpTbhLTotLimit",
    "R_SrpTbhLTotUse",
    "R_SrpTbhHClassLimits",
    "R_SrpTbhHClassUse",
    "R_SrpTbhLClassAlloc",
};

using reg_map_check::Walk;
using reg_map_check::walk;

// Fixture for the checks on a registry of the test's own. GoogleTest constructs a new object for
// each test, so info_ holds just the rows SetUp enters and nothing another test added.
// TheProcessRegistryHoldsTheMap is the one test here that asks C14Regs instead.
class SrpRegInfo : public testing::Test {
 protected:
  void SetUp() override { srp_spec_info::add_registers(&info_); }

  // Finds a row by name rather than by address, so the size loop in RowsThatStandOut can go
  // straight through kNames.
  const VregsRegEntry& entry(const std::string& name) { return reg_map_check::entry(info_, name); }

  VregsRegInfo info_;
};

// An array adds one to the count however long it is: R_SrpStats has 1024 words and is one of the
// 65. The name list is compared as a whole, so a row that is missing, extra or out of address
// order fails. A register added to the map needs its name at the right place in kNames and both
// counts raised. The 65 in the control block test below is a number of report lines and unrelated.
TEST_F(SrpRegInfo, EveryRowInAscendingAddressOrderWithoutOverlap) {
  ASSERT_EQ(sizeof kNames / sizeof kNames[0], 65u);
  EXPECT_EQ(info_.count(), 65u) << "every array is one entry";
  const Walk w = walk(info_);
  EXPECT_EQ(w.overlap, "");
  EXPECT_EQ(w.names, std::vector<std::string>(std::begin(kNames), std::end(kNames)));
}

// An empty overlap string in the test above means something only if walk() does report entries
// that collide, which is what this test shows.
TEST_F(SrpRegInfo, APlantedOverlapIsCaught) {
  struct Case {
    const char* what;
    Address address, size;
  };
  // Each range collides in a different way. 0x6F01000002 is the third byte of R_SrpRev. Four bytes
  // from 0x6F01000026 take the last two bytes of R_SrpNmiMask, which starts at 0x6F01000024, and
  // the first two of the register after it. 0x6F01004010 is element 4 of R_SrpStats (0x10 / 4),
  // and 0x6000001000 lies 4 KiB into R_SrpRam.
  const Case cases[] = {
      {"inside a register", 0x6F01000002, 1},
      {"across two registers", 0x6F01000026, 4},
      {"inside an array", 0x6F01004010, 4},
      {"inside the window", 0x6000001000, 4},
  };
  for (const Case& c : cases) {
    // Every case gets a new registry. In a shared one the first planted row would stay and make
    // walk() report an overlap for all later cases, whatever they planted.
    VregsRegInfo info;
    srp_spec_info::add_registers(&info);
    info.add_register(c.address, c.size, "R_Planted", 0, 0, 0, 0xFFFFFFFF, 0, 0, 0, 0);
    EXPECT_NE(walk(info).overlap, "") << c.what;
  }
}

TEST_F(SrpRegInfo, RowsThatStandOut) {
  // After the name come address, size in bytes, stride (0 for a single register), the mask of bits
  // that read and the mask of bits that take a write. R_SrpTbhLClassAlloc has 0xFFFFFFFF against
  // 0x7FFFFFFF, so bit 31 reads but takes no write; in R_SrpMiscCfg the same holds for bit 13.
  // Size over stride gives the elements: 2048 / 8 = 256 for R_SrpPcnCnts.
  const reg_map_check::Row cases[] = {
      // 12 bytes short of 4 GiB.
      {"R_SrpRam", 0x6000000000, 0xFFFFFFF4, 0, 0xFFFFFFFF, 0xFFFFFFFF, 0, 0, 24},
      // Write-only.
      {"R_SrpCapTraceCtrl", 0x6F00600020, 4, 0, 0, 0x7, 0, 0, 2},
      {"R_SrpCapState", 0x6F00600010, 4, 0, 0xF0FFFF0F, 0, 0x20000000, 0xF0FF000F, 0},
      // Bits 9:8 take writes but read nothing back.
      {"R_SrpPcnCfg", 0x6F00700000, 4, 0, 0xCFF, 0x300, 0x1, 0xFFF, 2},
      // The only array of 8-byte elements.
      {"R_SrpPcnCnts", 0x6F00710000, 2048, 8, 0xFFFFFFFF, 0xFFFFFFFF, 0, 0, 0},
      {"R_SrpDmcPopCfg", 0x6F00F00010, 16, 4, 0xFFFF, 0xFFFF, 0, 0xFFFF, 0},
      {"R_SrpDmcRingFrequency", 0x6F00F0003C, 4, 0, 0x3FF, 0, 0, 0, 9},
      {"R_SrpRev", 0x6F01000000, 4, 0, 0x8000FFFF, 0, 0x255, 0xFFFF, 0},
      {"R_SrpTxRecordCfg", 0x6F01000004, 4, 0, 0xFFFFFFFF, 0xFFFFFFFF, 0x7D0, 0xFFFFFFFF, 0},
      {"R_SrpNullCipherCfg", 0x6F01000008, 4, 0, 0xFFFFF, 0, 0, 0xFFFFF, 24},
      {"R_SrpMiscCfg", 0x6F01000018, 4, 0, 0x3FFFFFFF, 0x3FFFDFFF, 0x11B0, 0x3FFFFFFF, 2},
      // Only ForceNmi takes a write.
      {"R_SrpNmiState", 0x6F0100001C, 4, 0, 0xFFFFFFFF, 0x80000000, 0, 0xFFFFFFFF, 0},
      {"R_SrpSliceErrs", 0x6F01000020, 4, 0, 0xFFFFFFFF, 0, 0, 0xFFFFFFFF, 24},
      {"R_SrpNmiMask", 0x6F01000024, 4, 0, 0xFFFFFFFF, 0xFFFFFFFF, 0x8B9C0400, 0xFFFFFFFF, 0},
      {"R_SrpOcqBase", 0x6F0100002C, 4, 0, 0xFF800000, 0xFF800000, 0, 0xFF800000, 0},
      {"R_SrpStats", 0x6F01004000, 4096, 4, 0xFFFFFFFF, 0, 0, 0xFFFFFFFF, 0},
      {"R_SrpHsmLCfg", 0x6F01100000, 4, 0, 0xFFFF, 0x107, 0x8, 0x10F, 10},
      // Four elements just below a 64 KiB boundary.
      {"R_SrpHsmLTotLimit", 0x6F0112FFF0, 16, 4, 0xFFFF, 0xFFFF, 0, 0, 8},
      {"R_SrpHsmLTotUse", 0x6F0114FFF0, 16, 4, 0xFFFFFF, 0xFFFFFF, 0, 0, 10},
      {"R_SrpTbhLTotLimit", 0x6F0122FFF0, 16, 4, 0xFFFF, 0xFFFF, 0, 0, 8},
      {"R_SrpTbhLTotUse", 0x6F0124FFF0, 16, 4, 0xFFFFFF, 0xFFFFFF, 0, 0, 10},
      {"R_SrpTbhHClassLimits", 0x6F012A0000, 252 * 4, 4, 0xFFFFFFFF, 0xFFFFFFFF, 0, 0, 10},
      {"R_SrpTbhLClassAlloc", 0x6F012E0000, 1024, 4, 0xFFFFFFFF, 0x7FFFFFFF, 0, 0, 3},
  };
  for (const reg_map_check::Row& c : cases) reg_map_check::expectRow(info_, c);
  // The table above is a selection, while this loop covers all the names. R_SrpRam has to be
  // excepted by name because its stride is 0 too, though it spans almost 4 GiB.
  for (const char* name : kNames) {
    const VregsRegEntry& e = entry(name);
    if (std::string(name) != "R_SrpRam" && e.stride == 0) {
      EXPECT_EQ(e.size, 4u) << name << ": every register but the window is one word";
    }
  }
}

// A name is the register, then the element index in brackets, then a byte offset if the address is
// not at the start; index and offset are in hex. An address no entry covers gives an empty string.
TEST_F(SrpRegInfo, AddressesInsideArraysAndAtTheWindowsEndAreNamed) {
  char buffer[48];
  struct Case {
    Address address;
    const char* name;
  };
  // The edges are tested from both sides. R_SrpRam ends at 0x6000000000 + 0xFFFFFFF4, so
  // 0x60FFFFFFF3 is its last byte and the next address has no name. R_SrpStats has elements 0 to
  // 1023 (3ff), and 1024 * 4 is just past it. Byte 28 of R_SrpPcnCnts is 3 * 8 + 4, the upper half
  // of element 3. R_SrpHsmLTotLimit ends at 0x6F01130000.
  const Case cases[] = {
      {0x6000000000, "R_SrpRam"},
      {0x60FFFFFFF3, "R_SrpRam+fffffff3"},
      {0x60FFFFFFF4, ""},
      {0x6F01004000 + 1023 * 4, "R_SrpStats[3ff]"},
      {0x6F01004000 + 1024 * 4, ""},
      {0x6F00710000 + 3 * 8 + 4, "R_SrpPcnCnts[3]+4"},
      {0x6F0112FFF0 + 12, "R_SrpHsmLTotLimit[3]"},
      {0x6F01130000, ""},
      {0x6F01000000, "R_SrpRev"},
  };
  for (const Case& c : cases)
    EXPECT_STREQ(info_.addr_name(c.address, buffer, sizeof buffer), c.name) << std::hex << c.address;
}

TEST_F(SrpRegInfo, TheProcessRegistryHoldsTheMap) {
  // Comes before the lookups because they go to the process registry and not to the fixture's
  // info_.
  C14Regs::init();
  char buffer[48];
  EXPECT_STREQ(C14Regs::addr_name(0x6F01000000, buffer, sizeof buffer), "R_SrpRev");
  EXPECT_STREQ(C14Regs::addr_name(0x6F00600000, buffer, sizeof buffer), "R_SrpCapCfg");
  EXPECT_STREQ(C14Regs::addr_name(0x6F00F00028, buffer, sizeof buffer), "R_SrpDmcEccIntStatus");
  EXPECT_STREQ(C14Regs::addr_name(0x6F01004008, buffer, sizeof buffer), "R_SrpStats[2]");
  // The SRP's part of the process registry is the map alone.
  std::vector<std::string> srp;
  // Walks from one entry's end to the next entry at or after it, and stops at 0x7000000000 because
  // the registry may hold entries above the SRP's range. Comparing the names with kNames also
  // catches a foreign entry inside the range, which the four lookups above would miss.
  for (const VregsRegEntry* e = C14Regs::reginfo()->find_by_next_addr(0x6000000000);
       e != nullptr && e->address < 0x7000000000; e = C14Regs::reginfo()->find_by_next_addr(e->address + e->size))
    srp.push_back(e->name);
  EXPECT_EQ(srp, std::vector<std::string>(std::begin(kNames), std::end(kNames)));
}

TEST_F(SrpRegInfo, TheDumpListReadsTheMap) {
  // The shift keeps the register part, 0x6F00000000 to 0x6FFFFFFFFF, and leaves out the memory
  // window, whose addresses give 0x60. The expected 6 makes sure that ranges were really selected;
  // with none, the check would have nothing to look at.
  EXPECT_EQ(reg_map_check::expectDumpRangesInMap(info_, [](Address a) { return a >> 32 == 0x6F; }), 6u);
}

}  // namespace

namespace test {
namespace {

class SrpRegsOnModel : public ViOnModel {};

// A connection control block with every part of its report set, as the SRP
// leaves one in its memory, and its report written from the block's layout.
constexpr uint32_t kPlantedCcb[32] = {
    0x0a313df5, 0x2c00012a, 0xb6000777, 0x6aabcdef, 0x11111111, 0x22222222, 0x33333333, 0x44444444,
    0x55555555, 0x66666666, 0x9b17abcd, 0x0301001a, 0x12345678, 0x0badf00d, 0xad300abc, 0x8eb003e8,
    0xfffffff0, 0x00000010, 0x0a000001, 0xc0a80001, 0x01bb0401, 0x00001000, 0x93000042, 0x00000200,
    0x00000100, 0xabffffff, 0x68000001, 0x00abcdef, 0x01000080, 0x00000099, 0x00000055, 0xdeadbeef,
};
// Several words are printed twice in different roles. Word 20, 0x01bb0401, gives the ports 443
// (0x01bb) and 1025 (0x0401), and its low 24 bits times 64 give the address 0x602ec10040 of
// OqEdLastPd. In the same way word 25, 0xabffffff, gives 0xffffff * 64 = 0x3fffffc0, printed as
// 0x603fffffc0. A change to one planted word can therefore alter more than one line.
const char kPlantedReport[] =
    "\tState:  DATA\n"
    "\t TteDfaState:  FINRCV\n"
    "\t PeDfaState:  ESTABLISHED\n"
    "\t  Pending Q ( TRQ TSQ RPQ WMU )\n"
    "\t  On Q ( TSQ RPQ MPQ )\n"
    "\t TsqReason: DATA\n"
    "\t RpqReason: INIT1\n"
    "\t AutoCmd:  ENDSESSION\n"
    "\t  AutoFlags ( ESNVALID ACKASDONE ADEC AFREE )\n"
    "\t  AutoSsn=0xfffffff0\n"
    "\t  AutoNsn=0x00000010\n"
    "\t  AutoTrgtSessId=1000, AutoTrgtChip=TTE\n"
    "\t  AutoAckTag=0x0a000001\n"
    "\t TrqCtlData = TRQ_DATA\n"
    "\t PeInitialized = FALSE\n"
    "\t RcvDataMode = FALSE\n"
    "\t AutoData = TRUE\n"
    "\t AutoCtl  = FALSE\n"
    "\t GorWaitForData = 1\n"
    "\t FirstGorSent = 1\n"
    "\t ActiveOpen = 1\n"
    "\t SslVersion = V3.1\n"
    "\t SslStatGroup =2c\n"
    "\t RcvObjResult:  PARTIALRECORD\n"
    "\tStreams:\n"
    "\t  XmtRecordStream=0x000042 (ssn=0x00000100, nsn=0x00000200)\n"
    "\t  RcvCtlMsgStream=INVALID 0x000777 (ssn=0x33333333, nsn=0x44444444)\n"
    "\t  RcvDataStream  =0xabcdef (ssn=0x55555555, nsn=0x66666666)\n"
    "\t  RcvRecordStream=0x00012a (ssn=0x11111111, nsn=0x22222222)\n"
    "\t  SppStream=0x000099\n"
    "\tEncrypt State:\n"
    "\t  OqEcNextPd(absolute address)=0x603fffffc0\n"
    "\t  OqEcLastPd(absolute address)=0x6000000040\n"
    "\t  OqEcTotalBytes=0x00abcdef\n"
    "\t  OqEdNextPd(absolute address)=INVALID 0x602a000040\n"
    "\t  OqEdLastPd(absolute address)=0x602ec10040\n"
    "\t  OqEdTotalBytes=0x00001000\n"
    "\tDecrypt State:\n"
    "\t  WakeMeUp:\tsn=0x12345678, tag=0x0badf00d, wakeMeSplit=0, wakeMeEndSession=1\n"
    "\t  Rcv Record:\ttype=APPDATA, version=3.1, length=0x1a(26), bytes67= 0x000000ab 0x000000cd\n"
    "\t  Misc:\tlastRcdValidCcs=1, fullObjInGor=0, rcvExpHS=1\n"
    "\tSession Info:\n"
    "\t  Subscr=s0a\n"
    "\t  IP (c0a80001:1025->0a000001:443)\n"
    "\t  PeChip=SRP, PeHandle=0x00000010\n"
    "\t  SvcCat=5, RealmId=0xe8, NpHandle=0xfffffff0\n"
    "\t ActiveOpen=1, CrSess2Tag= 0x0badf00d\n"
    "\t SubGrp=2\n"
    "\t HifnSessionId= 0x00000abc\n"
    "\t GorRdLength  = 0x00000080\n"
    "\t AllocLength  = 0x00000100\n"
    "\t NewRcvDataStreamId  = 0x00000055\n"
    "\t XmtRecordLimit =5 EXCEEDED\n"
    "\t RcvDataLimit =3\n"
    "\t  XmtClosed=TRUE\n"
    "\t  OqSendAbort=FALSE\n"
    "\t  OqSendFin=FALSE\n"
    "\t  OqSendRst=TRUE\n"
    "\t  SessRelease=TRUE\n"
    "\t  RcvAutoDecUse=FALSE\n"
    "\t  Purging=TRUE\n"
    "\t  PurgeComplete=FALSE\n"
    "\t  WakeMeCurLongTime=TRUE\n"
    "\t  DiscardRxData=TRUE\n"
    "\t  RcvAborted=FALSE\n";

TEST_F(SrpRegsOnModel, ACcbInTheSrpsMemoryReportsLineByLine) {
  // CCB 3 of a table at the start of the SRP's memory.
  constexpr Address kCcb = 0x6000000000 + 3 * 128;
  run([&] {
    uint8_t planted[sizeof kPlantedCcb];
    // The bytes have to be laid out so that readLong returns the same 32 values; a block in the
    // wrong byte order would yield a different report.
    for (uint32_t i = 0; i < 32; ++i) ose::put32(planted, 4 * i, kPlantedCcb[i]);
    ASSERT_TRUE(hw::c14::c14_write_paged_memory(model_, kCcb, planted, sizeof planted));
    C14Acc acc(vi_);
    Ccb ccb{};
    for (uint32_t i = 0; i < 32; ++i) ccb.setWord(i, acc.readLong(kCcb + 4 * i));
    // oOut is shared, so it is emptied before the report, to compare nothing but the report, and
    // again after the copy is taken, to leave nothing behind.
    oOut.clear();
    oOut << oDec << ccb;
    const std::string report(oOut.view());
    oOut.clear();
    EXPECT_EQ(oOut.base(), 'h');
    std::vector<std::string> got, want;
    // Splits both texts with one loop; the pointer in each pair says which list receives the
    // lines. The constant is wrapped in std::string so that both pairs have the same type, which
    // the braced list needs. Lines are stored without their newline.
    for (const auto& [text, lines] : {std::pair{report, &got}, std::pair{std::string(kPlantedReport), &want}})
      for (size_t at = 0, end; (end = text.find('\n', at)) != std::string::npos; at = end + 1)
        lines->push_back(text.substr(at, end - at));
    // Fatal on purpose: the loop below indexes got by the length of want, so a shorter report
    // would be read past its end.
    ASSERT_EQ(got.size(), 65u) << report;
    for (size_t i = 0; i < want.size(); ++i) {
      // Item 23 prints in the base the report starts in, decimal here.
      EXPECT_EQ(got[i], i == 22 ? "\t SslStatGroup =44" : want[i]) << "item " << i + 1;
    }
    EXPECT_EQ(printed_.errors, "");
  });
}

TEST_F(SrpRegsOnModel, TheRevisionReadThroughAViIsBootMax) {
  run([&] {
    C14Acc acc(vi_);
    R_SrpRev rev{};
    rev.setWord(0, acc.readLong(Address(0x6F01000000)));
    // The same 0x255 stands in the R_SrpRev row of RowsThatStandOut. There it is a number in the
    // map, here it is what the model returns, so the two have to be changed together.
    EXPECT_EQ(rev.word(0), 0x255u);
    duzaOstringstream stream;
    stream << rev.dump(", ");
    EXPECT_EQ(std::string(stream.view()), "CacExists=0, Rev=BOOTMAX");
    EXPECT_EQ(printed_.errors, "");
  });
}

}  // namespace
}  // namespace test
}  // namespace duza
