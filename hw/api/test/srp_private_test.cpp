// The words between the SRP's internal units (hw/api/vregs/srp_private.xml):
// their enumerations and every class's list held against texts written from
// their layouts, the views that share bits, and random words within bounds.
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>

#include "srp_private_class_vregs.h"
#include "vregs_golden.h"

namespace duza {
namespace {

using vregs_test::has;
using vregs_test::Layout;
using vregs_test::list;
using vregs_test::with;

TEST(SrpUnits, EnumerationsNameTheirValuesOnly) {
  // The rows for 9, 7 and 4 are the first values after each enumeration's last name. Together with
  // the counts below they show that the names run from 0 without a hole.
  const vregs_test::EnumName cases[] = {
      {"SrpEvtType", SrpEvtType::ascii, 0, "RPQ_CMD"},   {"SrpEvtType", SrpEvtType::ascii, 8, "DISCARDRXDATA"},
      {"SrpEvtType", SrpEvtType::ascii, 9, "?E"},        {"SrpQType", SrpQType::ascii, 5, "GSMQ"},
      {"SrpQType", SrpQType::ascii, 6, "STATS"},         {"SrpQType", SrpQType::ascii, 7, "?E"},
      {"SrpTsmState", SrpTsmState::ascii, 0, "INVALID"}, {"SrpTsmState", SrpTsmState::ascii, 3, "DATA"},
      {"SrpTsmState", SrpTsmState::ascii, 4, "?E"},
  };
  for (const auto& c : cases) EXPECT_STREQ(c.ascii(c.value), c.name) << c.what << " " << c.value;
  EXPECT_EQ(vregs_test::countNamed(SrpEvtType::ascii), 9u);
  EXPECT_EQ(vregs_test::countNamed(SrpQType::ascii), 7u);
  EXPECT_EQ(vregs_test::countNamed(SrpTsmState::ascii), 4u);
}

// A short name for the table alone, removed right after it.
#define LAYOUT(T) VREGS_LAYOUT(T)
// Each row gives the class, the bits no field covers as pairs of word and mask, the words to start
// from, and the lists for zero and for all ones in hexadecimal, then in decimal. HsrHsrStat's mask
// leaves 25 bits: 1 for DecEnc, 16 for NumBytes and 8 for Subscr. The decimal text is null where
// both bases read alike, as with a SessionId that is decimal anyway. MppProcessCmd adds a decimal
// zero text, because its CmdSpec is 0000000000 in one base and 0 in the other.
const Layout kLayouts[] = {
    {LAYOUT(GsmGorTag),
     {{1, 0xFFFFFFFE}},
     {},
     "Valid=0, Src=DUZA, CmdTag=0",
     "Valid=1, Src=?E, CmdTag=fffffff",
     "Valid=1, Src=?E, CmdTag=268435455"},
    {LAYOUT(HsrAlertCcsErr),
     {{1, 0xFFFFF000}},
     {},
     "EncFail=0, DecFail=0, DecLenErr=0, AuthErr=0, Alert=0, Ccs=0, Data=0, BadPad=0, ResultCode=0, EvtType=0, "
     "SessionId=0",
     "EncFail=1, DecFail=1, DecLenErr=1, AuthErr=1, Alert=ffff, Ccs=ff, Data=ffff, BadPad=1, ResultCode=ff, "
     "EvtType=f, SessionId=fffff",
     "EncFail=1, DecFail=1, DecLenErr=1, AuthErr=1, Alert=65535, Ccs=255, Data=65535, BadPad=1, ResultCode=255, "
     "EvtType=15, SessionId=1048575"},
    {LAYOUT(HsrCtlTag),
     {{0, 0x01F80000}},
     {},
     "Eor=0, Purge=0, RdstrrErr=0, InflightIndex=0, ZeroLen=0, Rsr=0, Hdr=0, Length=0, LastWord=0, LastByte=0",
     "Eor=1, Purge=1, RdstrrErr=1, InflightIndex=1f, ZeroLen=1, Rsr=1, Hdr=1, Length=ffff, LastWord=1, LastByte=3",
     "Eor=1, Purge=1, RdstrrErr=1, InflightIndex=31, ZeroLen=1, Rsr=1, Hdr=1, Length=65535, LastWord=1, LastByte=3"},
    {LAYOUT(HsrHsrStat),
     {{0, 0xFE000000}},
     {},
     "DecEnc=0, NumBytes=0, Subscr=s00",
     "DecEnc=1, NumBytes=ffff, Subscr=sff",
     "DecEnc=1, NumBytes=65535, Subscr=sff"},
    {LAYOUT(MppFetchRd),
     {{0, 0xFF000000}},
     {},
     "Op=0, Dst=0, SessionIdOff=0",
     "Op=1, Dst=7, SessionIdOff=fffff",
     "Op=1, Dst=7, SessionIdOff=1048575"},
    {LAYOUT(MppProcessCmd),
     {{0, 0x00030000}},
     {},
     "Subscr=s00, CmdSpec=0000000000, Src=0, CmdTag=0, Dest=DUZA, Bulk=0, Rtn=0, CmdCode=NULLC, NoAck=0, Ack1=0, "
     "Ack2=0, Length=0",
     "Subscr=sff, CmdSpec=ffffffffffffff, Src=f, CmdTag=fffffff, Dest=?E, Bulk=1, Rtn=1, CmdCode=?E, NoAck=1, "
     "Ack1=1, Ack2=1, Length=ffff",
     "Subscr=sff, CmdSpec=0xffffffffffffff, Src=15, CmdTag=268435455, Dest=?E, Bulk=1, Rtn=1, CmdCode=?E, NoAck=1, "
     "Ack1=1, Ack2=1, Length=65535",
     "Subscr=s00, CmdSpec=0, Src=0, CmdTag=0, Dest=DUZA, Bulk=0, Rtn=0, CmdCode=NULLC, NoAck=0, Ack1=0, Ack2=0, "
     "Length=0"},
    {LAYOUT(MsmAddQ),
     {},
     {},
     "Scrub=0, QType=RPQ, Subscr=0, SessionId=0",
     "Scrub=1, QType=?E, Subscr=ff, SessionId=fffff",
     "Scrub=1, QType=?E, Subscr=255, SessionId=1048575"},
    {LAYOUT(MsmGorQMsg), {{0, 0xFFFFFE00}}, {}, "Scrub=0, Subscr=s00", "Scrub=1, Subscr=sff", nullptr},
    {LAYOUT(MsmRtnTpd), {{0, 0xFFF00000}}, {}, "SessionId=0", "SessionId=1048575", nullptr},
    {LAYOUT(MsmStats), {{0, 0xFFFFFE00}}, {}, "SndRcv=0, Subscr=s00", "SndRcv=1, Subscr=sff", nullptr},
    {LAYOUT(MsmWbackRelease),
     {{3, 0x5F000000}, {2, ~0u}, {1, ~0u}, {0, 0xFFF00000}},
     {},
     "Rel=0, Slot=0, TpdPtr=0, SessionId=0",
     "Rel=1, Slot=1, TpdPtr=ffffff, SessionId=1048575",
     "Rel=1, Slot=1, TpdPtr=16777215, SessionId=1048575"},
    {LAYOUT(TsmTpdMsgAndTpd),
     {{2, 0xFFC00000}},
     {},
     "Dir=0, Read=0, Length=0, TpdPtr=0, ClearBusy=0, CtlData=0, SessionId=0, Msg1=0, Purge=0, Msg0=0",
     "Dir=1, Read=1, Length=7f, TpdPtr=ffffff, ClearBusy=1, CtlData=1, SessionId=fffff, Msg1=ffffffff, Purge=1, "
     "Msg0=7fffffff",
     "Dir=1, Read=1, Length=127, TpdPtr=16777215, ClearBusy=1, CtlData=1, SessionId=1048575, Msg1=4294967295, "
     "Purge=1, Msg0=2147483647"},
};
#undef LAYOUT

// Views that share bits are listed side by side, so the text for all ones can show more field bits
// than the words hold.
TEST(SrpUnits, EveryClassListsItsFieldsInOrderInEitherBase) {
  for (const Layout& l : kLayouts) vregs_test::expectZeroAndOnes(l);
}

TEST(SrpUnits, EveryBitOfAFieldShowsAndNoReservedBitDoes) {
  for (const Layout& l : kLayouts) vregs_test::expectEveryFieldBitShows(l);
}

TEST(SrpUnits, RandomWordsPrintEveryFieldWithinBounds) {
  // One generator runs through the whole table, so the words a class gets depend on the rows
  // before it: adding or moving a row changes them for all later classes.
  std::mt19937 random(198);
  for (const Layout& l : kLayouts) vregs_test::expectRandomWordsWithinBounds(l, random);
}

TEST(SrpUnits, ViewsOfTheSameBitsPrintEachInItsPlace) {
  // The lists are made while the table is built, so the rows can hold objects of different classes
  // as plain text.
  struct Case {
    std::string printed;
    const char* expected;
  };
  // In the first row the low byte of word 1 is 0x15 and the top byte of word 0 is 0x28. Alert and
  // Data both read 1528 across the word border, Ccs reads the 15 and ResultCode the 28. In
  // HsrCtlTag the low three bits are Length=7 and at once LastWord=1 with LastByte=3. Subscr keeps
  // its two hexadecimal digits in the decimal rows, and SessionId stays decimal in the hexadecimal
  // ones, where TpdPtr=10 stands for 16.
  const Case cases[] = {
      {list(with<HsrAlertCcsErr>({{1, 0x00000115}, {0, 0x28000000}})),
       "EncFail=0, DecFail=0, DecLenErr=0, AuthErr=1, Alert=1528, Ccs=15, Data=1528, BadPad=1, ResultCode=28, "
       "EvtType=0, SessionId=0"},
      {list(with<MsmAddQ>({{0, 0x70000000}})), "Scrub=0, QType=?E, Subscr=0, SessionId=0"},
      {list(with<HsrCtlTag>({{0, 0x80000007}})),
       "Eor=1, Purge=1, RdstrrErr=0, InflightIndex=0, ZeroLen=0, Rsr=0, Hdr=0, Length=7, LastWord=1, LastByte=3"},
      {list(with<MsmGorQMsg>({{0, 10}}), 'd'), "Scrub=0, Subscr=s0a"},
      {list(with<MsmStats>({{0, 10}}), 'd'), "SndRcv=0, Subscr=s0a"},
      {list(with<HsrHsrStat>({{0, 0x0100100a}}), 'd'), "DecEnc=1, NumBytes=16, Subscr=s0a"},
      {list(with<MsmRtnTpd>({{0, 1000}}), 'h'), "SessionId=1000"},
      {list(with<MsmWbackRelease>({{0, 1000}, {3, 0x80000010}}), 'h'), "Rel=1, Slot=0, TpdPtr=10, SessionId=1000"},
      {list(with<GsmGorTag>({{1, 1}, {0, 0x60000005}})), "Valid=1, Src=SRP, CmdTag=5"},
  };
  for (const Case& c : cases) EXPECT_EQ(c.printed, c.expected);
  // Bit 31 of word 3 is the only bit set, and both Dir and Read show it.
  const std::string tsm = list(with<TsmTpdMsgAndTpd>({{3, 0x80000000}}));
  EXPECT_TRUE(has(tsm, "Dir=1, Read=1, Length=0")) << tsm;
}

TEST(SrpUnits, TheProcessCommandPrintsInItsOwnWordOrder) {
  // The list starts with word 2, goes on to words 3 and 1 and ends with word 0. CmdSpec joins the
  // low 24 bits of word 2 with all of word 3, here 1 and 2, which gives 0100000002. In word 0,
  // 0x60C4000C holds destination 6, command 6 from bit 21 up, Ack2 in bit 18 and length 12.
  const MppProcessCmd cmd = with<MppProcessCmd>({{2, 0x05000001}, {3, 0x00000002}, {1, 0x30000009}, {0, 0x60C4000C}});
  // The command's name is looked up and not spelled out, so this test checks where the code lies
  // in the word and leaves the name to its enumeration.
  EXPECT_EQ(list(cmd, 'h'), "Subscr=s05, CmdSpec=0100000002, Src=3, CmdTag=9, Dest=SRP, Bulk=0, Rtn=0, CmdCode=" +
                                std::string(C14CmdCode::ascii(6)) + ", NoAck=0, Ack1=0, Ack2=1, Length=c");
  // From 2^31 up the decimal list falls back to hexadecimal for this field and marks it with 0x,
  // which the hexadecimal list does not do.
  EXPECT_TRUE(has(list(cmd, 'd'), "Subscr=s05, CmdSpec=0x0100000002, Src=3")) << list(cmd, 'd');
  // Below 2^31 the wide field is a decimal number.
  EXPECT_TRUE(has(list(with<MppProcessCmd>({{3, 1000}}), 'd'), "CmdSpec=1000,"));
}

}  // namespace
}  // namespace duza
