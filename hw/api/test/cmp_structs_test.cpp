// The CMP's working tables, its response wrapper and its macro records
// (hw/api/vregs/cmp.xml, macros.xml): their printouts held against the texts
// their field tables give, and DfaMacros' choice of record by index.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <set>
#include <string>

#include "common_spec_class_vregs.h"
#include "duza/system/util/duza_ostringstream.h"
#include "hw/api/c14_macros.h"
#include "hw/api/c14_message.h"
#include "vregs_golden.h"

namespace duza {
namespace {

template <class T>
std::string printed(const T& object, const char* sep = " ", char base = 'h') {
  return vregs_test::printRecord(object, sep, base);
}

// The stream is static and keeps its text and radix between calls, so both are set anew each time.
// The result is a copy, because the next call empties the stream. The message has to live until
// the record is printed, since DumpOstream only points to it.
std::string macroPrinted(const uint8_t* bytes, uint32_t size, int macroNum, char base = 'h') {
  static duzaOstringstream stream;
  stream.clear();
  stream.setBase(base);
  const Message message(bytes, size);
  stream << DfaMacros::DumpOstream{&message, macroNum, " "};
  return std::string(stream.view());
}

// Word 2 is the one DMA address both directions share; word 3 holds the flags, the macro number
// and the length.
C14RespWrapHead wrap(uint32_t callback, uint32_t handle, uint32_t dma, uint32_t word3) {
  C14RespWrapHead w{};
  w.setWord(0, callback);
  w.setWord(1, handle);
  w.setWord(2, dma);
  w.setWord(3, word3);
  return w;
}

TEST(C14CmpStructs, TheResponseWrapperPrintsOnlyWhatTheResponseCarries) {
  struct Case {
    C14RespWrapHead wrap;
    const char* want;
  };
  // In word 3, bit 27 lets cDma print and bit 26 rDma, both with the address of word 2 and the low
  // bits as length. 0x0C000010 sets both, with length 10 in hex. With neither set, 0xDEAD stays
  // out of the text. Bit 29 is Trunc. The macro number starts at bit 16: 54 prints as 36 in hex
  // and has no name.
  const Case cases[] = {
      {wrap(7, 0x1234, 0xDEAD, 0), "UserHandle=1234 Callback=7"},
      {wrap(7, 0x1234, 0x00100040, 0x0C000010), "UserHandle=1234 Callback=7 cDma=0000100040+10 rDma=0000100040+10"},
      {wrap(1, 2, 0x40, 0x08000008), "UserHandle=2 Callback=1 cDma=0000000040+8"},
      {wrap(1, 2, 0, 0x20000000), "UserHandle=2 Callback=1 Trunc=1"},
      {wrap(1, 2, 0, 0x00040000 | 0x04000000 | 0x20),
       "UserHandle=2 Callback=1 MacroNum=4 = SPPWRSENDSTREAMMACRO_SSRTN2OK rDma=0000000000+20"},
      {wrap(1, 2, 0, 54u << 16), "UserHandle=2 Callback=1 MacroNum=36 = ?E"},
  };
  for (const Case& c : cases) EXPECT_EQ(printed(c.wrap), c.want);
  // The callback is the module's handle: a number in the stream's radix.
  EXPECT_EQ(printed(wrap(255, 16, 0, 0), ", ", 'd'), "UserHandle=16, Callback=255");
}

TEST(C14CmpStructs, FlightEntriesNameTheirResponseStatesAndTheirInterface) {
  CmpFlight flight{};
  flight.setStat0(1);
  flight.setStat1(3);
  flight.setStat2(2);
  flight.setVin(0x2A);
  flight.setValid(1);
  flight.setMacroNum(17);
  flight.setDataPtr(0x00123400);
  const std::string text = printed(flight, ", ");
  EXPECT_NE(text.find("Valid=1, WaitBuf=0, Stat0=PASS, Stat1=WAIT, Stat2=NONE, Vin=vi02a"), std::string::npos) << text;
  // DataFlags is a view of the whole word that also holds MacroNum: 17 is 0x11, and at bit 16 it
  // makes 110000.
  EXPECT_NE(text.find("DataFlags=110000, Raw=0, MacroNum=11, DataLength=0, DataPtr=0000123400, UserHandle=0"),
            std::string::npos)
      << text;
  EXPECT_EQ(text.rfind("MsgW10=0, MsgW9=0", 0), 0u) << "from the highest word down: " << text;
  EXPECT_STREQ(CmpFlightRStat::ascii(0), "FAIL");
  EXPECT_STREQ(CmpFlightRStat::ascii(4), "?E");
}

TEST(C14CmpStructs, FieldsZeroClearsAllSixteenWordsReservedBitsIncluded) {
  CmpFlight flight{};
  CmpMacroInstr instr{};
  for (uint32_t i = 0; i < 16; ++i) {
    // Starting from all ones shows that fieldsZero() clears bits that belong to no field as well.
    // From a zeroed record the test would pass even if it did nothing.
    flight.setWord(i, 0xFFFFFFFF);
    instr.setWord(i, 0xFFFFFFFF);
  }
  flight.fieldsZero();
  instr.fieldsZero();
  for (uint32_t i = 0; i < 16; ++i) {
    EXPECT_EQ(flight.word(i), 0u) << i;
    EXPECT_EQ(instr.word(i), 0u) << i;
  }
  EXPECT_EQ(CmpFlight::kBytes, 64u);
  EXPECT_EQ(CmpMacroInstr::kBytes, 64u);
}

TEST(C14CmpStructs, TheWaitBuffersLinkWordPrintsItsThreeViews) {
  CmpWaitBuf wait{};
  // The ten bits from bit 16 are all ones. Next takes them times 1024, 0x3FF * 0x400 = 0xFFC00,
  // CinVin takes them as they are, and CouSubscr keeps the low eight, ff. Only Next follows the
  // stream's radix; the other two stay hex.
  wait.setWord(0, 0x03FF0000);
  EXPECT_NE(printed(wait, " ", 'h').find("Valid=0 WaitBuf=0 Next=ffc00 CinVin=vi3ff CouSubscr=sff Size=0"),
            std::string::npos);
  EXPECT_NE(printed(wait, " ", 'd').find("Next=1047552 CinVin=vi3ff CouSubscr=sff"), std::string::npos);
}

TEST(C14CmpStructs, MacroInstructionsAndDescriptorsPrintTheirFieldsInPlace) {
  CmpMacroInstr instr{};
  instr.setBrR2Bad(0x1F);
  instr.setBrR0Ok(1);
  instr.setCmdLd0(0xA);
  instr.setFlightLd0(3);
  instr.setValid(1);
  instr.setSize(12);
  // 0x1F at bit 25 is 0x3E000000, and BrR0Ok adds bit 0. BrFlags prints this whole word, ahead of
  // the separate fields it is made of.
  EXPECT_EQ(instr.word(6), 0x3E000001u);
  EXPECT_EQ(instr.word(1), 0xAu);
  EXPECT_EQ(instr.word(3), 0x00300000u);
  const std::string text = printed(instr, ",");
  EXPECT_NE(text.find("Const2=0,BrFlags=3e000001,BrR2Bad=1f,BrR2Ok=0"), std::string::npos) << text;
  EXPECT_NE(text.find("CmdLd2=0,CmdLd0=a,Valid=1,Eoi=0"), std::string::npos) << text;
  // The names jump from CmdLd2 to CmdLd0, so these two must be absent rather than printed as 0.
  EXPECT_EQ(text.find("Const1="), std::string::npos);
  EXPECT_EQ(text.find("CmdLd1="), std::string::npos);

  CmpVi vi{};
  vi.setChip(6);
  vi.setValid(1);
  vi.setSubscr(3);
  vi.setFlightCnt(3);
  vi.setRDuzaQBase(0x00400000);
  EXPECT_EQ(printed(vi, " "),
            "RDuzaQTailP=0000000000 RDuzaQBase=0000400000 RDuzaQTail=0 RDuzaQHead=0 RWaitTail=0 RWaitHead=0 "
            "FlightCnt=3 ActiveTime=0 RDuzaQSize=0 Chip=SRP Shutdown=0 Valid=1 Subscr=s03");
  CmpSubEvent event{};
  event.setVin(0x3FF);
  event.setCallback(9);
  EXPECT_EQ(printed(event, " "), "W3=0 UserHandle=0 Callback=9 Vin=vi3ff");
}

TEST(C14MacroRecords, TheMacroNumbersNameEntryAndExitPointsOnly) {
  struct Case {
    uint32_t index;
    const char* name;
  };
  // The indexes are taken from both ends of each macro's run. 6, 16, 28, 34, 44 and 54 lie just
  // past a run and must have no name, as must 0 and the highest index, 511.
  const Case cases[] = {
      {0, "?E"},  {1, "SPPWRSENDSTREAMMACRO"},
      {6, "?E"},  {7, "SPPWRSENDSENDSTREAMREMACRO"},
      {16, "?E"}, {27, "FTPCRESESSIONCRECRESTREAM2MACRO_SCRTN0BAD"},
      {28, "?E"}, {33, "FTPWRSENDSTREAMMACRO_SSRTN2BAD"},
      {34, "?E"}, {43, "CMPCREWRSENDSTREAM2MACRO_XUS0RTN0BAD"},
      {44, "?E"}, {53, "CMPWRSENDSENDSTREAMREMACRO_RERTN0BAD"},
      {54, "?E"}, {511, "?E"},
  };
  for (const Case& c : cases) EXPECT_STREQ(DfaMacroNum::ascii(c.index), c.name) << c.index;
  // A data record's own number has to equal the index of its macro's entry point, or a dump chosen
  // by index would show the wrong record.
  EXPECT_EQ(SppWrSendStreamMacro::kMacro, 1u);
  EXPECT_EQ(SppWrSendSendStreamReMacro::kMacro, 7u);
  EXPECT_EQ(FtpCreSessionCreCreStream2Macro::kMacro, 17u);
  EXPECT_EQ(FtpWrSendStreamMacro::kMacro, 29u);
  EXPECT_EQ(CmpCreWrSendStream2Macro::kMacro, 35u);
  EXPECT_EQ(CmpWrSendSendStreamReMacro::kMacro, 45u);
}

// The number after the record's name follows the stream's radix: macro 35 prints as 23 in hex.
// StreamId keeps its 0x form even in decimal. Fields left at 0 are printed too.
TEST(C14MacroRecords, DataRecordsNameTheirMacroAndPrintFromTheHighestWordDown) {
  SppWrSendStreamMacro spp{};
  spp.setSsTrgtSessionId(1234);
  spp.setStreamId(0x12);
  spp.setWsLength(0x40);
  EXPECT_EQ(printed(spp, " ", 'd'),
            "Macro=SppWrSendStreamMacro(1) Nsn=0 Ssn=0 StreamId=0x000012 SsTrgtSessionId=1234 SsSslVersion=0 "
            "SsSendCcs=0 SsUseCipher=0 WsLength=64");
  CmpCreWrSendStream2Macro cre{};
  cre.setCsSubGrp(4);
  cre.setCsMaxSize(3);
  EXPECT_EQ(printed(cre, " ", 'h'),
            "Macro=CmpCreWrSendStream2Macro(23) Nsn=0 Ssn=0 SsTrgtSessionId=0 SsSslCtl=0 SsSslVersion=0 SsSendCcs=0 "
            "SsUseCipher=0 WsLength=0 CsSubGrp=MAXGROUP CsMaxSize=3");
  FtpCreSessionCreCreStream2Macro ftp{};
  ftp.setPe(3);
  ftp.setDestPort(21);
  ftp.setSrcPort(1024);
  EXPECT_EQ(printed(ftp, " ", 'd'),
            "Macro=FtpCreSessionCreCreStream2Macro(17) SessKey=0 DestPort=21 SrcPort=1024 SrcIpAddr=0 DestIpAddr=0 "
            "SessionId=0 NpHandle=0 PeHandle=0 NsHandle=0 Pe=TTE RealmId=0");
  // Macro 45's layout is macro 7's with SslCtl.
  EXPECT_NE(printed(CmpWrSendSendStreamReMacro{}, " ").find("ReRxData=0 SslCtl=0 SslVersion=0 WsLength=0"),
            std::string::npos);
  EXPECT_NE(printed(SppWrSendSendStreamReMacro{}, " ").find("ReRxData=0 SslVersion=0 WsLength=0"), std::string::npos);
}

TEST(C14MacroRecords, CreatedRecordsAreZeroedAndReturnsCarryMacror) {
  CmpWrSendSendStreamReMacroRtn* rtn = CmpWrSendSendStreamReMacroRtn::create();
  ASSERT_NE(rtn, nullptr);
  EXPECT_EQ(CmpWrSendSendStreamReMacroRtn::kBytes, 28u);
  EXPECT_EQ(rtn->word(0), 63u << 21) << "Cmd 63, all else 0";
  for (uint32_t i = 1; i < CmpWrSendSendStreamReMacroRtn::kWords; ++i) EXPECT_EQ(rtn->word(i), 0u) << i;
  // The records come from create() as plain memory and are released with free(), not delete.
  std::free(rtn);
  FtpWrSendStreamMacro* data = FtpWrSendStreamMacro::create();
  ASSERT_NE(data, nullptr);
  EXPECT_EQ(FtpWrSendStreamMacro::kBytes, 28u);
  // Unlike a return, a data record carries no command code, so its first word is 0 as well.
  for (uint8_t byte : data->bytes) EXPECT_EQ(byte, 0u);
  std::free(data);
  EXPECT_EQ(SppWrSendStreamMacroRtn::kBytes, 20u);
  EXPECT_EQ(SppWrSendSendStreamReMacro::kBytes, 44u);
  EXPECT_EQ(FtpCreSessionCreCreStream2Macro::kBytes, 40u);
  EXPECT_EQ(FtpCreSessionCreCreStream2MacroRtn::kBytes, 44u);
  EXPECT_EQ(FtpWrSendStreamMacroRtn::kBytes, 24u);
  EXPECT_EQ(CmpCreWrSendStream2Macro::kBytes, 36u);
  EXPECT_EQ(CmpCreWrSendStream2MacroRtn::kBytes, 36u);
}

TEST(C14MacroRecords, DfaMacrosPrintsTheRecordTheIndexNamesAndRefusesTheRest) {
  // The bytes say only that this is a MACROR; nothing in them tells which macro. The index passed
  // along picks the layout, so the same bytes print for 4 and are refused for 2.
  SppWrSendStreamMacroRtn rtn{};
  rtn.setWord(0, 63u << 21);
  rtn.setWsStat(0);
  rtn.setSsStat(1);
  rtn.setWsLength(0x20);
  const std::string four = macroPrinted(rtn.bytes, rtn.kBytes, 4);
  EXPECT_NE(four.find("Cmd=MACROR"), std::string::npos) << four;
  EXPECT_NE(four.find("SsStat="), std::string::npos) << four;
  EXPECT_NE(four.find("WsLength=20"), std::string::npos) << four;
  EXPECT_EQ(macroPrinted(rtn.bytes, rtn.kBytes, 2), "%E?: Bad macro#: 2");
  EXPECT_EQ(macroPrinted(rtn.bytes, rtn.kBytes, 54, 'd'), "%E?: Bad macro#: 54");
  EXPECT_EQ(macroPrinted(rtn.bytes, rtn.kBytes, 54, 'h'), "%E?: Bad macro#: 36");
}

// Every index 0 to 511 over a random record, as long as the longest record
// or shorter: the Part's indexes print their records (never past the
// message), the others are refused in the text.
TEST(C14MacroRecords, EveryIndexOverARandomRecordPrintsItsRecordOrIsRefused) {
  // Together with the returns below, these are the indexes that print; every other one up to 511
  // must be refused. A macro added or renumbered has to be entered here too.
  const std::set<int> data = {1, 7, 17, 29, 35, 45};
  const std::set<int> returns = {3,  4,  5,  9,  11, 13, 14, 15, 19, 22, 24, 25, 26, 27,
                                 31, 32, 33, 37, 40, 41, 42, 43, 47, 49, 51, 52, 53};
  // The seed is fixed, and the standard defines this generator's sequence, so a failing round
  // comes back the same on the next run.
  std::mt19937 random(178);
  for (int round = 0; round < 8; ++round) {
    uint8_t bytes[44];
    for (uint8_t& b : bytes) b = uint8_t(random());
    // random() % 12 gives 0 to 11 words. The buffer keeps 44 bytes, but the message claims only
    // this many, down to none at all, and the checks below hold for each size.
    const uint32_t size = 4 * (random() % 12);  // 0 to 44 bytes
    for (int index = 0; index < 512; ++index) {
      const std::string text = macroPrinted(bytes, size, index);
      if (data.count(index) != 0) {
        EXPECT_EQ(text.rfind("Macro=", 0), 0u) << index << ": " << text;
      } else if (returns.count(index) != 0) {
        EXPECT_NE(text.find("Stat="), std::string::npos) << index << ": " << text;
        EXPECT_EQ(text.find("Bad macro#"), std::string::npos) << index;
      } else {
        char number[8];
        // In hex, because macroPrinted() defaults to that radix and the refusal prints its number
        // in the stream's.
        std::snprintf(number, sizeof number, "%x", unsigned(index));
        EXPECT_EQ(text, std::string("%E?: Bad macro#: ") + number) << index;
      }
    }
  }
}

}  // namespace
}  // namespace duza
