// The registers of the blocks several chips carry and the bus words: each
// register's place in its block and how a sample word prints, against the
// chips' register tables.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common_spec_class_vregs.h"
#include "hw/api/c14_bus.h"

namespace duza {
namespace {

// What a register class holding `words` prints, and where it sits.
struct Layout {
  const char* name;
  // Taken from the register class, to be held against the three wanted values below. Rows made by
  // unplaced have 0 in all six, so the same checks pass for them.
  uint32_t offset, entries, stride;  // as generated
  uint32_t wantOffset, wantEntries, wantStride;
  std::string printed;
  const char* want;
};

// Fills a register from the given words and dumps its fields on one line in hexadecimal, with a
// blank as separator. Missing words count as 0 and surplus ones are ignored, as the loop runs over
// the register's own word count.
template <class R>
std::string printed(const std::vector<uint32_t>& words) {
  R r{};
  for (uint32_t i = 0; i < R::kWords; ++i) r.setWord(i, i < words.size() ? words[i] : 0);
  duzaOstringstream stream;
  stream.setBase('h');
  stream << r.dump(" ");
  return std::string(stream.view());
}

// For a register with a place in its block: R must define kOffset, kEntries and kStride, or the
// row does not compile. The offset, entries and stride passed in are the expected ones.
template <class R>
Layout placed(uint32_t offset, uint32_t entries, uint32_t stride, const std::vector<uint32_t>& words,
              const char* want) {
  return {typeid(R).name(), R::kOffset, R::kEntries, R::kStride, offset, entries, stride, printed<R>(words), want};
}

// A layout no chip places: it prints, and has no offset.
template <class R>
Layout unplaced(const std::vector<uint32_t>& words, const char* want) {
  return {typeid(R).name(), 0, 0, 0, 0, 0, 0, printed<R>(words), want};
}

TEST(C14SharedBlocks, EveryRegisterSitsAtItsOffsetAndPrintsItsFields) {
  // All rows but the last use one word, 0xb6d3a5e9, whose hexadecimal digits all differ, so that a
  // field read from the wrong bits is likely to show. Its low 24 bits are d3a5e9, its low 16 are
  // a5e9, and the top bit split from the rest gives AllocFailed=1 and Buffer=36d3a5e9. R_PcnCnts
  // has two words and takes 1 and 2 to show that word 1 is Hi.
  const Layout layouts[] = {
      placed<R_BhLCfg>(
          0x0, 1, 4, {0xb6d3a5e9},
          "BhRev=14 WaitForUsage=1 DirectFxbAttach=0 AllocOnly=1 Scale=e Bh=1 WatchSet=0 DisableWatch=0 Enable=1"),
      placed<R_BhLStkPtr>(0x4, 1, 4, {0xb6d3a5e9}, "StkPtr=d3a5e9"),
      placed<R_BhLFailCnt>(0x8, 1, 4, {0xb6d3a5e9}, "FailCnt=a5e9"),
      placed<R_BhLGrandLimit>(0xc, 1, 4, {0xb6d3a5e9}, "NumBuffers=a5e9"),
      placed<R_BhHShLimit>(0x10, 1, 4, {0xb6d3a5e9}, "ShBuffers=a5e9"),
      placed<R_BhHShUse>(0x14, 1, 4, {0xb6d3a5e9}, "BufferCnt=d3a5e9"),
      placed<R_BhLGrandUse>(0x18, 1, 4, {0xb6d3a5e9}, "BufferCnt=d3a5e9"),
      placed<R_BhLPeakUse>(0x1c, 1, 4, {0xb6d3a5e9}, "BufferCnt=d3a5e9"),
      placed<R_BhLTotLimit>(0x2fff0, 4, 4, {0xb6d3a5e9}, "NumBuffers=a5e9"),
      placed<R_BhLTotUse>(0x4fff0, 4, 4, {0xb6d3a5e9}, "BufferCnt=d3a5e9"),
      placed<R_BhHClassLimits>(0xa0000, 252, 4, {0xb6d3a5e9}, "Priv=b6d3 Total=a5e9"),
      placed<R_BhHClassUse>(0xc0000, 252, 4, {0xb6d3a5e9}, "InUse=d3a5e9"),
      placed<R_BhLClassAlloc>(0xe0000, 256, 4, {0xb6d3a5e9}, "AllocFailed=1 Buffer=36d3a5e9"),
      unplaced<R_BmLCfg>({0xb6d3a5e9}, "scale=e watchSet=0 disableWatch=0 enable=1"),
      unplaced<R_BmLNumBufs>({0xb6d3a5e9}, "numBuffers=a5e9"),
      unplaced<R_BmLStkPtr>({0xb6d3a5e9}, "stkPtr=d3a5e9"),
      unplaced<R_BmLBufCnt>({0xb6d3a5e9}, "bufferCnt=d3a5e9"),
      unplaced<R_BmLSubAlloc>({0xb6d3a5e9}, "allocFailed=1 buffer=36d3a5e9"),
      unplaced<R_BmHShBuf>({0xb6d3a5e9}, "shBuffers=d3a5e9"),
      unplaced<R_BmHShBufCnt>({0xb6d3a5e9}, "shBufferCnt=d3a5e9"),
      unplaced<R_BmHSubCnt>({0xb6d3a5e9}, "inUse=d3a5e9"),
      unplaced<R_BmHSubIncDec>({0xb6d3a5e9}, "allocFailed=1"),
      unplaced<R_BmHSubLimits>({0xb6d3a5e9}, "total=b6d3 priv=a5e9"),
      unplaced<R_BmHThreshold>({0xb6d3a5e9}, "threshold=1"),
      placed<R_CacCfg>(0x0, 1, 4, {0xb6d3a5e9},
                       "baseAddr=2db lineSize=3a revB=0 assocLines=5e flushCache=1 watchSet=0 disableWatch=0 enable=1"),
      placed<R_CacTag>(0x1000, 64, 4, {0xb6d3a5e9}, "inProg=1 dirty=0 valid=1 tag=d3a5e9"),
      placed<R_CacTagState>(0x1100, 64, 4, {0xb6d3a5e9}, "inProg=0 dirty=0 valid=1"),
      placed<R_CacData>(0x2000, 2048, 4, {0xb6d3a5e9}, "data=b6d3a5e9"),
      placed<R_CacTagCam>(0x6000, 1536, 4, {0xb6d3a5e9}, "data=b6d3a5e9"),
      placed<R_CapCfg>(0x0, 1, 4, {0xb6d3a5e9}, "enable=1"),
      placed<R_CapBuffBase>(0x4, 1, 4, {0xb6d3a5e9}, "addr=b6d"),
      placed<R_CapBuffBaseMask>(0x8, 1, 4, {0xb6d3a5e9}, "mask=b6d size=b6d"),
      placed<R_CapState>(0x10, 1, 4, {0xb6d3a5e9},
                         "rev=?E portCapturing=d3 portAvail=a5 wrapped=1 triggered=0 state=WAIT"),
      placed<R_CapTraceTail>(0x14, 1, 4, {0xb6d3a5e9}, "addr=b6d3a5e9"),
      placed<R_CapTraceCfg>(
          0x18, 1, 4, {0xb6d3a5e9},
          "trigEnabMisc=1 trigEnabNmi=1 trigEnabExternal=0 portFiltLossy=d3 portFiltBrief=a5 portCapEnable=e9"),
      placed<R_CapTracePostFill>(0x1c, 1, 4, {0xb6d3a5e9}, "bytes=5b69"),
      placed<R_CapTraceCtrl>(0x20, 1, 4, {0xb6d3a5e9}, "stop=0 trigger=0 start=1"),
      placed<R_CapTime>(0x24, 1, 4, {0xb6d3a5e9}, "current=b6d3a5e9"),
      placed<R_CapTriggerTime>(0x28, 1, 4, {0xb6d3a5e9}, "trigger=b6d3a5e9"),
      placed<R_CapTimeHi>(0x2c, 1, 4, {0xb6d3a5e9}, "current=d3 trigger=e9"),
      unplaced<R_DbgIdentNmi>({0xb6d3a5e9}, "magic=b6d chipNum=3 majorRev=a nmiDle=1 nmiSmm=0 nmiSrp=0 nmiTte=1"),
      unplaced<R_DbgPoll>({0xb6d3a5e9}, "magic=b6d chipNum=3 rtnLength=e9"),
      placed<R_DmcIntCfg>(0x0, 1, 4, {0xb6d3a5e9},
                          "EccCorIntEn=1 EccUncIntEn=1 RefInterval=a5e UseEcc=1 HoldRowOpen=0 TmrRasMax=1"),
      placed<R_DmcBusCfg>(0x4, 1, 4, {0xb6d3a5e9},
                          "Mmc=1 MmcCasLat25=0 MemClrFunc=1 BrstLen=3 CasLat=1 RegDimms=0 DrvStrength=0 ClkFreq=1"),
      placed<R_DmcPopCfg>(0x10, 4, 4, {0xb6d3a5e9}, "Pop=1 MaxAddr=12f RowSizeCfg=1 ColSizeCfg=1"),
      placed<R_DmcCtrl>(0x20, 1, 4, {0xb6d3a5e9}, "PosTxNoDelay=0 MemClrEnable=1 EssEnable=0 Enable=0 CfgChange=1"),
      placed<R_DmcStatus>(0x24, 1, 4, {0xb6d3a5e9},
                          "MemClrBusy=0 EssCurPhyBnk=3 EssCurRow=1b4e EssCurCol=4bd State=INIT"),
      placed<R_DmcEccIntStatus>(0x28, 1, 4, {0xb6d3a5e9},
                                "CdqFifoOver=0 CdqFifoUnder=1 BfFifoOver=0 BfFifoUnder=0 UsrFifoOver=1 UsrFifoUnder=1 "
                                "Syndrome=97 Bank=2 LostUncErr=1 LostCorErr=0 UncErr=0 CorErr=1"),
      placed<R_DmcEccErrStatus>(0x2c, 1, 4, {0xb6d3a5e9}, "OctoAddr=36d3a5e9"),
      placed<R_DmcDbgCtrl>(0x30, 1, 4, {0xb6d3a5e9},
                           "EssTestMode=1 EssStartPhyBnk=2 EssStartRow=369d EssStartCol=17a ForceEccErr=1"),
      placed<R_DmcIntervalTimer>(0x34, 1, 4, {0xb6d3a5e9}, "Interval=d3"),
      placed<R_DmcPosIntervalTimer>(0x38, 1, 4, {0xb6d3a5e9}, "PosInterval=d3"),
      placed<R_DmcRingFrequency>(0x3c, 1, 4, {0xb6d3a5e9}, "RingFrequency=1e9"),
      placed<R_PcnCfg>(0x0, 1, 4, {0xb6d3a5e9}, "Busy=0 Run=1 Stop=0 Start=1 Rev=e9"),
      placed<R_PcnTimeslice>(0x4, 1, 4, {0xb6d3a5e9}, "Slice=d3a5e9"),
      placed<R_PcnCnts>(0x10000, 256, 8, {0x1, 0x2}, "Hi=2 Lo=1"),
  };
  // The expectations do not stop the loop, so one run reports every row that is wrong, each with
  // its register's name.
  for (const Layout& l : layouts) {
    EXPECT_EQ(l.offset, l.wantOffset) << l.name;
    EXPECT_EQ(l.entries, l.wantEntries) << l.name;
    EXPECT_EQ(l.stride, l.wantStride) << l.name;
    EXPECT_EQ(l.printed, l.want) << l.name;
  }
}

TEST(C14SharedBlocks, EdgeWordsPrintOnlyTheirFieldsAndUnnamedStatesAsUndefined) {
  struct Case {
    std::string printed;
    const char* want;
  };
  // 0xFFFF0000 sets only bits that no field of R_BhLCfg covers, so all its fields read 0. State 5
  // of R_DmcStatus has no name and prints as ?E, where 2 prints as RUN; a rev of 0 in R_CapState
  // has no name either.
  const Case cases[] = {
      // Bits outside every field never print.
      {printed<R_BhLCfg>({0xFFFF'0000}),
       "BhRev=0 WaitForUsage=0 DirectFxbAttach=0 AllocOnly=0 Scale=0 Bh=0 WatchSet=0 DisableWatch=0 Enable=0"},
      {printed<R_DmcStatus>({5}), "MemClrBusy=0 EssCurPhyBnk=0 EssCurRow=0 EssCurCol=0 State=?E"},
      {printed<R_DmcStatus>({2}), "MemClrBusy=0 EssCurPhyBnk=0 EssCurRow=0 EssCurCol=0 State=RUN"},
      {printed<R_CapState>({0x0000'0003}), "rev=?E portCapturing=0 portAvail=0 wrapped=0 triggered=0 state=STOP"},
      {printed<R_CapState>({0x2000'0000}),
       "rev=ALIGN_1MB portCapturing=0 portAvail=0 wrapped=0 triggered=0 state=IDLE"},
      {printed<R_CapBuffBaseMask>({0xFFC0'0000}), "mask=ffc size=ffc"},
      {printed<R_PcnCnts>({1, 2}), "Hi=2 Lo=1"},
  };
  for (const Case& c : cases) EXPECT_EQ(c.printed, c.want);
}

TEST(C14SharedBlocks, AChipsInstancePrintsThroughItsBlock) {
  // The command processor's; the other chips' are their units'
  // (SharedBlockInstances, DleCapDmcPcn).
  const uint32_t word = 0xB6D3'A5E9;
  // An instance has the fields of its block, so both classes must give the same text for the same
  // word.
  EXPECT_EQ(printed<R_CmpMbmCfg>({word}), printed<R_BhLCfg>({word}));
}

TEST(C14BusFormats, EnumerationsNameTheirValuesOnly) {
  struct Case {
    // The ascii functions of the different enumerations share this signature, so one table can
    // hold them all.
    const char* (*ascii)(uint32_t);
    uint32_t value;
    const char* name;
  };
  // Named values are mixed with unnamed neighbours: 63 is SYNC_ERROR but 62 has no name, and 384
  // is LIMIT while 383 is ?E. A value listed as RSVD has a name of its own and does not fall back
  // to ?E.
  const Case cases[] = {
      {HtCmd::ascii, 1, "?E"},
      {HtCmd::ascii, 32, "?E"},
      {HtCmd::ascii, 62, "?E"},
      {HtCmd::ascii, 63, "SYNC_ERROR"},
      {HtCmd::ascii, 21, "RD"},
      {HtCmd::ascii, 51, "TGT_DONE"},
      {C14CapWrdLen::ascii, 383, "?E"},
      {C14CapWrdLen::ascii, 511, "TS_WRAP"},
      {C14CapWrdLen::ascii, 384, "LIMIT"},
      {C14MemCmd::ascii, 11, "WRNA"},
      {C14MemCmd::ascii, 6, "?E"},
      {C14DBusPrefix::ascii, 240, "FBUSREQ"},
      {DMC::ascii, 256, "SPDTABLE_SIZE"},
      {C14DiagOp_e::ascii, 10, "SEL_READ_REG"},
      {LioCmdType::ascii, 3, "RSVD"},
      {PosPoint::ascii, 3, "?E"},
      {PosPoint::ascii, 6, "RX1_STALL"},
  };
  for (const Case& c : cases) EXPECT_STREQ(c.ascii(c.value), c.name) << c.value;
  EXPECT_STREQ(CacPoint::description(15), "Direct-Mapped Write misses");
  EXPECT_STREQ(DmcPoint::description(11), "Dmc is applying backpressure");
  EXPECT_STREQ(PosPoint::description(3), "?E");
}

TEST(C14BusFormats, WordsPrintEveryViewOfTheirBits) {
  struct Case {
    std::string printed;
    const char* want;
  };
  // Where fields overlap, the same bits print more than once. In 0xE5ABCD9F the byte cd splits
  // into device 19 and function 5, and the low byte appears whole as 9f and without its top bit as
  // 1f. In 0x12345BFF the low nine bits are 511, TS_WRAP, and the three above them are port 5. In
  // the three-word request the address joins 1234567 from the first word with 89a from the second.
  const Case cases[] = {
      // Both views of the debug-bus control word.
      {printed<DBusCtrlWord>({0xDB12'3456}),
       "prefix=CONTROL writeReg=IDENT_NMI ctrlOp=RD_DBG_REG wrData=23456 "
       "readReg=?E"},
      {printed<PcixAttr>({0xE5AB'CD9F}),
       "BcModified=1 NoSnoop=1 ScError=1 RelaxedOrdering=1 ScMessage=1 Tag=5 BusNum=ab DeviceNum=19 FunctionNum=5 "
       "LowerByteCount=9f LowerAddr=1f"},
      {printed<C14CapTrailer>({0x1234'5BFF}), "Timestamp=12345 SrcPort=5 WrdLen=TS_WRAP"},
      {printed<PosiFlagFields>({0x0000'01FF}), "PosiSom=1 PosiEom=1 PosiByteCnt=7f"},
      {printed<FxbRtnHdr>({0x1AB1'2345}), "Cmd=RDRTN RtnLsbAddr=00000000ab ByteCnt=12 RtnPort=6 Tag=345 Id=45"},
      {printed<FxbMsgHdr>({0x4C01'2FFF}), "Cmd=MSG Som=1 Eom=1 Rsvd=0 ByteCnt=12 RtnPort=1f Tag=fff FxbSrcNum=f"},
      {printed<FxbReqHdr>({0x3123'4567, 0x89A1'2345, 0x0000'00A5}),
       "PcnSel=a RsvdForApps=5 ByteCnt=12 RtnPort=6 Tag=345 Id=45 Cmd=WRM Addr=123456789a"},
      {printed<FxbTraceMsg>({0x8AA0'0000, 0x5000'0007, 0xF600'0000}),
       "oneW2=1 srcNotTte=1 pCyc3to2=3 subscr3to0=6 oneW1=0 srcNotSrp=1 pCyc1to0=1 tag=7 start=1 dest2to0=0 notSom=1 "
       "traceLostSom=1 cmd6=GETOBJC rtn=0"},
  };
  for (const Case& c : cases) EXPECT_EQ(c.printed, c.want);
}

// Goes through operator<<, which writes the object's one-line summary, whereas printed above dumps
// field by field. No base is set here, so the operator has to choose its own.
template <class T>
std::string line(const T& object) {
  duzaOstringstream stream;
  stream << object;
  return std::string(stream.view());
}

// Builds a packet from its two words, command word first, so the cases can write single fields as
// shifted values.
HtPkt packet(uint32_t w0, uint32_t w1) {
  HtPkt p{};
  p.setWord(0, w0);
  p.setWord(1, w1);
  return p;
}

TEST(C14BusFormats, AHyperTransportPacketPrintsTheLineOfItsCommand) {
  struct Case {
    HtPkt packet;
    const char* line;
  };
  // The command in the low six bits decides which line is printed. In the posted write the address
  // joins the second word with the top six bits of the first: 0x12345678 << 6 | 0x3f is
  // 0x48d159e3f. Bit 21 is COMPAT in a request, ERR in a TGT_DONE and disCon in a NOP. FENCE and
  // the unnamed command show just the raw first word.
  const Case cases[] = {
      {packet(0x15, 0), "RD(addr=0000000000, count=0, seqId=0, unitId=0, srcTag=0)"},
      // A byte read: the mask in place of the count.
      {packet(0x11, 0), "RDB(addr=0000000000, mask=0x0, seqId=0, unitId=0, srcTag=0)"},
      // A posted write has no source tag.
      {packet(0xFC00'0000 | 2u << 22 | 1u << 21 | 1u << 15 | 1u << 8 | 45, 0x1234'5678),
       "WR(addr=048d159e3f, count=2, seqId=0, unitId=1, PASSPW, COMPAT)"},
      {packet(1u << 13 | 3u << 6 | 7u << 16 | 13, 0), "WRN(addr=0000000000, count=0, seqId=13, unitId=0, srcTag=7)"},
      {packet(61, 0), "ATOMIC_RMW(addr=0000000000, count=0, seqId=0, unitId=0, srcTag=0)"},
      {packet(51 | 5u << 8 | 7u << 16 | 1u << 15 | 1u << 21, 0), "TGT_DONE(unitId=5, srcTag=7, PASSPW, ERR)"},
      {packet(48 | 3u << 22 | 1u << 14 | 1u << 29, 0), "RD_RESP(unitId=0, srcTag=0, count=3, BRIDGE, NXA)"},
      {packet(1u << 21 | 2u << 8 | 1u << 6 | 1u << 22, 0),
       "NOP(isoc=1, postCmd=2, postData=0, nonPostCmd=0, nonPostData=0, resp=0, respData=0, disCon=1, diag=1)"},
      {packet(60, 0), "FENCE(0x0000003c)"},
      {packet(1, 0), "?E(0x00000001)"},
  };
  for (const Case& c : cases) {
    // oOut is made decimal before each line so that the check after it proves something: printing
    // a packet, even to another stream, leaves oOut hexadecimal.
    oOut << oDec;
    EXPECT_EQ(line(c.packet), c.line);
    EXPECT_EQ(oOut.base(), 'h') << c.line;
  }
  // A packet's views print the same line.
  HtMemReqPkt request{};
  request.setWord(0, 0x15);
  EXPECT_EQ(line(request), "RD(addr=0000000000, count=0, seqId=0, unitId=0, srcTag=0)");
  // The attribute's short line gives bus, device and function in decimal, 0xab as 171 and 0x19 as
  // 25, and only the tag in hexadecimal.
  EXPECT_EQ(line(PcixAttr(0xE5AB'CD9F)), "bus=171, dev=25, fn=5, tag=0x5");
}

TEST(C14BusFormats, PacketFieldsSpanTheirPiecesAndViewsPrintTheCommonFieldsFirst) {
  // SeqId lies in two pieces. The upper two bits hold 3 and the lower two 1, and 3 * 4 + 1 is 13.
  HtPkt p = packet(3u << 6 | 1u << 13, 0);
  EXPECT_EQ(p.getSeqId(), 13u) << "bits 7..6 above bits 14..13";
  // The setter must replace both pieces and not add to them: 6 is binary 0110, so the upper piece
  // becomes 1 and the lower 2, and nothing of the old 13 stays.
  p.setSeqId(6);
  EXPECT_EQ(p.word(0), 1u << 6 | 2u << 13);
  HtMemReqPkt request{};
  // All 38 address bits are set: the upper 32 fill the second word and the low six the top of the
  // first, which leaves the other fields untouched at 0.
  request.setAddr(0x3F'FFFF'FFFFull);
  EXPECT_EQ(request.word(1), 0xFFFF'FFFFu);
  EXPECT_EQ(request.word(0), 0xFC00'0000u);
  // The fields common to the packets come first, then the view's own, here Addr and Compat.
  EXPECT_EQ(printed<HtMemReqPkt>({0x15, 0}),
            "ExtraWord=0 MaskCount=0 SrcTag=0 PassPW=0 UnitId=0 SeqId=0 Cmd=RD Addr=0000000000 Compat=0");
  // A response's Isoc is the bit the common view counts into SeqId.
  EXPECT_EQ(printed<HtMemRespPkt>({0x30 | 1u << 7, 0}),
            "ExtraWord=0 MaskCount=0 SrcTag=0 PassPW=0 UnitId=0 SeqId=8 Cmd=RD_RESP Nxa=0 Count=0 Error=0 Bridge=0 "
            "Isoc=1");

  struct Kind {
    uint32_t code;
    bool read, writePost, writeNonPost, atomic;
  };
  // One code of each kind, then two that belong to none: 48, a read response, is not a read, and 2
  // stands outside as well. The atomic operation counts neither as a read nor as a write.
  const Kind kinds[] = {{0x15, true, false, false, false}, {0x2D, false, true, false, false},
                        {0x0D, false, false, true, false}, {61, false, false, false, true},
                        {48, false, false, false, false},  {2, false, false, false, false}};
  for (const Kind& k : kinds) {
    EXPECT_EQ(htIsRead(k.code), k.read) << k.code;
    EXPECT_EQ(htIsWritePost(k.code), k.writePost) << k.code;
    EXPECT_EQ(htIsWriteNonPost(k.code), k.writeNonPost) << k.code;
    // htIsWrite has no column, since it must be true for exactly the two write kinds.
    EXPECT_EQ(htIsWrite(k.code), k.writePost || k.writeNonPost) << k.code;
    EXPECT_EQ(htIsAtomicRMW(k.code), k.atomic) << k.code;
  }
}

}  // namespace
}  // namespace duza
