// The memory records: their dumps, their one-line forms and what create()
// fills in.
#include <string>

#include "c14_records.h"

namespace duza {
namespace {

// Checks the printed text of the memory, TCB, barrier and error records. The cases build a record
// from its 32-bit words with withWords, then compare fields(), which is the dump without the
// common header, or summary(), which prints through the shared oOut. Records that have no summary
// go through Message instead, from their bytes and size. The last test hands the record types to
// the shared checks of size and create(). kTag goes into word 1, which is why the summaries read
// tag=0x81234567.
constexpr uint32_t kTag = 0x8123'4567;

TEST(C14MemoryCmds, AReadPrintsItsAddressAsTenDigits) {
  struct Case {
    uint32_t high, low;
    const char* address;
  };
  // The address is split: its top 8 bits are the low byte of word 2, the other 32 bits are word 3.
  // Two digits plus eight give 12|00000345. The second case keeps the leading zeros and has the
  // top bit of the low word set.
  for (Case c : {Case{0x12, 0x345, "1200000345"}, Case{0, 0x8000'0000, "0080000000"}}) {
    auto cmd = withWords<ReadMemCmd>({2u << 28 | 65u << 21 | 0x40, kTag, 0x0500'0000 | c.high, c.low});
    EXPECT_EQ(fields(cmd), std::string(" Addr=") + c.address + " AddrHi=" + (c.high != 0 ? "12" : "0"));
    EXPECT_EQ(summary(cmd), std::string("RDMEMC: s05, tag=0x81234567, noAck=0, addr=") + c.address + ", len=64");
  }
  // The destination takes words 2 and 3 as in a read, and the source is word 4 alone, so it prints
  // without padding.
  auto copy = withWords<CopyMemCmd>({3u << 21, kTag, 0x0500'0012, 0x345, 0x1000});
  EXPECT_EQ(fields(copy), " srcAddr=1000 addr=1200000345 addrHi=12");
}

TEST(C14MemoryCmds, TheReturnsPrintTheirLengthsAndOffsets) {
  // lowAddr is the low 24 bits of word 2; the byte above them is the subscriber, 05. The length
  // 0x20 prints in decimal here but in hexadecimal for the partial DMA return below.
  EXPECT_EQ(summary(withWords<ReadMemRtn>({97u << 21 | 0x20, kTag, 0x0512'3456})),
            "RDMEMR: s05, tag=0x81234567, st=OK, lowAddr=0x123456, len=32");
  EXPECT_EQ(summary(withWords<PartialDmaRtn>({96u << 21 | 0x20, kTag, 0x0500'0100, 7})),
            "PARTDMAR: s05, tag=0x81234567, st=OK, len=0x20, offset=0x100");
  // Word 3 shows up in the field dump as Reserved, while the summary above leaves the same 7 out.
  EXPECT_EQ(fields(withWords<PartialDmaRtn>({96u << 21, kTag, 0x0500'0100, 7})), " Reserved=7 Offset=100");
  // A set noAck bit appears twice: as noAck=1 in the common prefix and as a bare word at the end.
  EXPECT_EQ(summary(withWords<FreeMemoryCmd>({7u << 21 | 1u << 20, kTag, 0x0500'0042, 0x100})),
            "FRMEMC: s05, tag=0x81234567, noAck=1, strId=0x000042, nsn=0x00000100, noAck");
  // In 0x05400123 bit 22 is the empty flag and the low digits are pssn.
  EXPECT_EQ(summary(withWords<FreeMemoryRtn>({39u << 21, kTag, 0x0540'0123})),
            "FRMEMR: s05, tag=0x81234567, st=OK, empty=1, pssn=0x123");
  // The null return has no summary of its own: the common form.
  auto null = withWords<NullRtn>({32u << 21 | 3u << 16, kTag, 0x0500'0000});
  duzaOstringstream stream;
  stream << Message(null.bytes, NullRtn::kBytes);
  EXPECT_EQ(stream.view(), "NULLR: s05, tag=0x81234567, st=NOSTREAMID");
  EXPECT_EQ(summary(withWords<NullCmd>({1u << 20, kTag, 0x0500'0000})), "NULLC: s05, tag=0x81234567, noAck=1");
}

TEST(C14MemoryCmds, AWritePrintsItsAddressAndLengthAndItsNoAck) {
  struct Case {
    uint32_t word0;
    const char* expected;
  };
  const Case cases[] = {
      {2u << 28 | 66u << 21 | 32, "WRMEMC: s05, tag=0x81234567, noAck=0, addr=1200000345, len=32"},
      {2u << 28 | 66u << 21 | 1u << 20 | 28, "WRMEMC: s05, tag=0x81234567, noAck=1, addr=1200000345, len=28, noAck"},
  };
  for (const Case& c : cases) {
    auto cmd = withWords<WriteMemCmd>({c.word0, kTag, 0x0500'0012, 0x345});
    EXPECT_EQ(summary(cmd), c.expected);
    duzaOstringstream viaHeader;
    viaHeader << Message(cmd.bytes, WriteMemCmd::kBytes);
    EXPECT_EQ(viaHeader.view(), c.expected) << "the message inserter reaches the write's summary";
  }
  EXPECT_EQ(fields(withWords<WriteMemCmd>({66u << 21, kTag, 0x12, 0x345})), " Addr=1200000345");
  // All 40 address bits set: the largest value must neither wrap nor lose a digit.
  EXPECT_EQ(fields(withWords<WriteMemZeroCmd>({67u << 21, kTag, 0xFF, 0xFFFFFFFF})), " Addr=ffffffffff");
  // Only the low byte of word 2 belongs to the address, so 0x0512 contributes 0x12 and the 05 is
  // dropped.
  EXPECT_EQ(c14Address(withWords<WriteMemCmd>({66u << 21, kTag, 0x0512, 0x345})), 0x1200000345u);
  EXPECT_EQ(summary(withWords<WriteMemZeroCmd>({67u << 21 | 1u << 20 | 0x100, kTag, 0x0500'0000, 0x80})),
            "WRMEMZC: s05, tag=0x81234567, noAck=1, addr=0000000080, len=256, noAck");
}

TEST(C14MemoryCmds, ATcbAccessNamesItsSessionWordMasksAndData) {
  // The session number is the low 20 bits of word 2: 0x05f23456 gives 0x23456, which is 144470,
  // without the f above it. The 6 at bit 8 of word 0 is the word offset.
  auto cmd = withWords<AccessTcbCmd>(
      {3u << 28 | 17u << 21 | 6u << 8, kTag, 0x05f2'3456, 0x1111'1111, 0x100, 0x0101'0101, 0x100});
  EXPECT_EQ(summary(cmd),
            "ACCTCBC: s05, tag=0x81234567, noAck=0, sessId=144470, word=6, "
            "mask[0,1]=0x11111111_00000100, data[0,1]=0x01010101_00000100");
  EXPECT_EQ(fields(cmd), " BitData1=100 BitData0=1010101 BitMask1=100 BitMask0=11111111 SessionId=144470 WordOffset=6");
  // The answer has no summary of its own: the common form.
  auto rtn = withWords<AccessTcbRtn>({49u << 21, kTag, 0x0500'0000, 1, 2, 3, 4, 5, 6, 7, 8});
  duzaOstringstream stream;
  stream << Message(rtn.bytes, AccessTcbRtn::kBytes);
  EXPECT_EQ(stream.view(), "ACCTCBR: s05, tag=0x81234567, st=OK");
  EXPECT_EQ(fields(rtn), " Data7=8 Data6=7 Data5=6 Data4=5 Data3=4 Data2=3 Data1=2 Data0=1");
  EXPECT_EQ(c14_cmd_code_info[AccessTcbCmd::kCode].pairedRtn, AccessTcbRtn::kCode);
}

TEST(C14MemoryCmds, ABarrierIsItsHeaderAlone) {
  auto barrier = withWords<BarrierCmd>({2u << 28 | 20u << 21, kTag, 0x0500'0000});
  EXPECT_EQ(fields(barrier), "");
  duzaOstringstream stream;
  stream << Message(barrier.bytes, BarrierCmd::kBytes);
  EXPECT_EQ(stream.view(), "BARRIERC: s05, tag=0x81234567, noAck=0");
}

TEST(C14MemoryCmds, AnErrorReturnNamesTheMessageInError) {
  // Unlike the records in the last test, this one gets more than its code from create(): a status
  // and three acknowledgement bits. It is a multi-return, so its header has no Length.
  ErrorRtn* created = ErrorRtn::create();
  ASSERT_NE(created, nullptr);
  const std::string header = dumped(*created);
  EXPECT_NE(header.find(" Stat=INVALID AckResp0=1 AckResp1=1 AckResp2=1 AckProxy0=0"), std::string::npos) << header;
  EXPECT_EQ(header.find("Length="), std::string::npos) << header;
  std::free(created);
  // The low seven bits of word 0 hold the code in error; 127 is undefined and prints ?E. The 3 at
  // bit 7 is its destination, and word 2 is shown whole as ErrW2 besides giving the subscriber.
  auto rtn = withWords<ErrorRtn>({58u << 21 | 3u << 7 | 127, kTag, 0x0500'1234});
  EXPECT_EQ(fields(rtn), " ErrSubscr=s05 ErrW2=5001234 ErrDest=TTE ErrCmd=?E");
}

TEST(C14MemoryCmds, EachRecordHasItsCodesSizeAndCreateSetsOnlyItsCode) {
  checkRecord<NullCmd>("NullCmd");
  checkRecord<NullRtn>("NullRtn");
  checkRecord<BarrierCmd>("BarrierCmd");
  checkRecord<BarrierRtn>("BarrierRtn");
  checkRecord<AccessTcbCmd>("AccessTcbCmd");
  checkRecord<AccessTcbRtn>("AccessTcbRtn");
  checkRecord<WriteMemCmd>("WriteMemCmd");
  checkRecord<CmpMacroRtn>("CmpMacroRtn");
  checkRecord<ReadMemCmd>("ReadMemCmd");
  checkRecord<ReadMemRtn>("ReadMemRtn");
  checkRecord<PartialDmaRtn>("PartialDmaRtn");
  checkRecord<CopyMemCmd>("CopyMemCmd");
  checkRecord<CopyMemRtn>("CopyMemRtn");
  checkRecord<FreeMemoryCmd>("FreeMemoryCmd");
  checkRecord<FreeMemoryRtn>("FreeMemoryRtn");
  // These three take a payload size in create(), which must end up in Length.
  checkCreateWithPayload<ReadMemRtn>();
  checkCreateWithPayload<PartialDmaRtn>();
  checkCreateWithPayload<WriteMemCmd>();
  // Seven and eleven words, the counts the TCB test above fills in.
  EXPECT_EQ(AccessTcbCmd::kBytes, 28u);
  EXPECT_EQ(AccessTcbRtn::kBytes, 44u);
}

}  // namespace
}  // namespace duza
