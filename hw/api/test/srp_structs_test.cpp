// The SRP's structures (hw/api/vregs/srp.xml) and their reports
// (srp_structs.cpp): the connection control block's field list, the
// messages to and from the crypto devices, the record header, the
// descriptors and the statistics, held against texts written from their
// layouts; random words through every class and report; and the record
// headers SslRecord::create makes against those openssl puts on the wire.
#include <gtest/gtest.h>
#include <malloc.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <map>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "duza/system/util/duza_ostringstream.h"
#include "hw/api/srp_structs.h"
#include "hw/testing/free_port.h"
#include "srp_spec_class_vregs.h"
#include "vregs_golden.h"

namespace duza {
namespace {

using vregs_test::has;
using vregs_test::list;
using vregs_test::report;
using vregs_test::with;
using vregs_test::Words;

// ---------------------------------------------------------------------------
// Every class's list: zero, all ones (both bases), every bit a field has
// changes it, a reserved bit never does, random words stay in bounds.

using vregs_test::Layout;

#define LAYOUT(T) VREGS_LAYOUT(T)

// Fields that share a word are listed one after another, so the order is by word from the last to
// word 0 and the names outnumber the bits' distinct places. Three of the stream ids in the later
// words carry 0x and six digits, while NewRcvDataStreamId and SppStreamId are plain numbers.
const char kCcbZero[] =
    "LastWord=0, NewRcvDataStreamId=0, SppStreamId=0, AllocLength=0, GorRdLength=0, OqEcTotalBytes=0, "
    "RcvAborted=0, DiscardRxData=0, SppStreamIdValid=0, TsqReason=NORMAL, OqEcLastPd=0, OqEcNextPdValid=0, "
    "OqSendFin=0, OqSendRst=0, OqSendAbort=0, OnTsq=0, OnTrq=0, OnRpq=0, OnMpq=0, OqEcNextPd=0, XmtRecordSsn=0, "
    "XmtRecordNsn=0, PendingTsq=0, RpqReason=NORMAL, XmtClosed=0, XmtRecordStreamIdValid=0, "
    "XmtRecordStreamId=0x000000, OqEdTotalBytes=0, SppSessionId=0, DestPort=0, OqEdLastPd=0, SrcPort=0, "
    "SrcIpAddr=0, WakeMeCurLongTime=0, OqEdNextPdValid=0, OqEdNextPd=0, AutoPendingAckTag=0, DestIpAddr=0, "
    "AutoNsn=0, PeHandle=0, AutoSsn=0, NpHandle=0, AutoCmd=NONE, AutoTrgtChip=DUZA, AutoEsnValid=0, "
    "AutoEsnLast=0, AutoAckOnAsDone=0, AutoAckMemDone=0, AutoDecUse=0, AutoFree=0, AutoTrgtSessionId=0, "
    "RealmId=0, WakeMeEndSession=0, RcvAutoDecUse=0, SubGrp=0, XmtRecordExceeded=0, XmtRecordLimit=0, "
    "RcvDataExceeded=0, RcvDataLimit=0, HfnSessionId=0, Crses2Tag=0, WakeMeTag=0, WakeMeSn=0, "
    "RcvRecordVersion=0, RcvRecordLength=0, RcvObjResult=OK, LastRecordValidCcs=0, FullObjInGor=0, "
    "FirstGorSent=0, ActiveOpen=0, RcvRecordType=0, RcvRecordByte6=0, RcvRecordByte7=0, RcvDataNsn=0, "
    "RcvDataSsn=0, RcvCtlMsgNsn=0, RcvCtlMsgSsn=0, RcvRecordNsn=0, RcvRecordSsn=0, TqPe=DUZA, WakeMeValid=0, "
    "WakeMeSplitStream=0, InitParseWithData=0, PeInitialized=0, RcvDataStreamId=0x000000, "
    "RcvRecordStreamIdValid=0, RcvCtlMsgStreamIdValid=0, RcvDataStreamIdValid=0, PendingRpq=0, PendingMpq=0, "
    "PendingTrq=0, RcvExpectHandshake=0, RcvDataMode=0, RcvCtlMsgStreamId=0x000000, SslStatGroup=0, "
    "RcvRecordStreamId=0x000000, TqSubscr=s00, CcbState=INVALID, PeDfaState=LISTEN, TteDfaState=LISTEN, "
    "SessRelease=0, SvcCat=0, SslVersion=0, TrqCtlData=0, PendingWmu=0, AutoData=0, AutoCtl=0, Purging=0, "
    "PurgeComplete=0, GorWaitForData=0";
// With all bits set most codes have no name and read "?E", but AutoCmd and RcvObjResult do have a
// name for their highest code. AutoTrgtSessionId is decimal even in this hexadecimal list.
const char kCcbOnes[] =
    "LastWord=ffffffff, NewRcvDataStreamId=ffffff, SppStreamId=ffffff, AllocLength=ffff, GorRdLength=ffff, "
    "OqEcTotalBytes=ffffffff, RcvAborted=1, DiscardRxData=1, SppStreamIdValid=1, TsqReason=?E, "
    "OqEcLastPd=ffffff, OqEcNextPdValid=1, OqSendFin=1, OqSendRst=1, OqSendAbort=1, OnTsq=1, OnTrq=1, OnRpq=1, "
    "OnMpq=1, OqEcNextPd=ffffff, XmtRecordSsn=ffffffff, XmtRecordNsn=ffffffff, PendingTsq=1, RpqReason=?E, "
    "XmtClosed=1, XmtRecordStreamIdValid=1, XmtRecordStreamId=0xffffff, OqEdTotalBytes=ffffffff, "
    "SppSessionId=ffffffff, DestPort=ffff, OqEdLastPd=ffffff, SrcPort=ffff, SrcIpAddr=ffffffff, "
    "WakeMeCurLongTime=1, OqEdNextPdValid=1, OqEdNextPd=ffffff, AutoPendingAckTag=ffffffff, "
    "DestIpAddr=ffffffff, AutoNsn=ffffffff, PeHandle=ffffffff, AutoSsn=ffffffff, NpHandle=ffffffff, "
    "AutoCmd=ENDENTITY, AutoTrgtChip=?E, AutoEsnValid=1, AutoEsnLast=1, AutoAckOnAsDone=1, AutoAckMemDone=1, "
    "AutoDecUse=1, AutoFree=1, AutoTrgtSessionId=1048575, RealmId=ff, WakeMeEndSession=1, RcvAutoDecUse=1, "
    "SubGrp=3, XmtRecordExceeded=1, XmtRecordLimit=7, RcvDataExceeded=1, RcvDataLimit=7, HfnSessionId=fffff, "
    "Crses2Tag=ffffffff, WakeMeTag=ffffffff, WakeMeSn=ffffffff, RcvRecordVersion=ffff, RcvRecordLength=ffff, "
    "RcvObjResult=SSLPROTOCOLERR, LastRecordValidCcs=1, FullObjInGor=1, FirstGorSent=1, ActiveOpen=1, "
    "RcvRecordType=ff, RcvRecordByte6=ff, RcvRecordByte7=ff, RcvDataNsn=ffffffff, RcvDataSsn=ffffffff, "
    "RcvCtlMsgNsn=ffffffff, RcvCtlMsgSsn=ffffffff, RcvRecordNsn=ffffffff, RcvRecordSsn=ffffffff, TqPe=?E, "
    "WakeMeValid=1, WakeMeSplitStream=1, InitParseWithData=1, PeInitialized=1, RcvDataStreamId=0xffffff, "
    "RcvRecordStreamIdValid=1, RcvCtlMsgStreamIdValid=1, RcvDataStreamIdValid=1, PendingRpq=1, PendingMpq=1, "
    "PendingTrq=1, RcvExpectHandshake=1, RcvDataMode=1, RcvCtlMsgStreamId=0xffffff, SslStatGroup=ff, "
    "RcvRecordStreamId=0xffffff, TqSubscr=sff, CcbState=?E, PeDfaState=?E, TteDfaState=?E, SessRelease=1, "
    "SvcCat=7, SslVersion=1, TrqCtlData=1, PendingWmu=1, AutoData=1, AutoCtl=1, Purging=1, PurgeComplete=1, "
    "GorWaitForData=1";
// Only the plain numbers differ from the hexadecimal list. Names, the stream ids with 0x and the
// subscriber, still sff, keep their form.
const char kCcbOnesDecimal[] =
    "LastWord=4294967295, NewRcvDataStreamId=16777215, SppStreamId=16777215, AllocLength=65535, "
    "GorRdLength=65535, OqEcTotalBytes=4294967295, RcvAborted=1, DiscardRxData=1, SppStreamIdValid=1, "
    "TsqReason=?E, OqEcLastPd=16777215, OqEcNextPdValid=1, OqSendFin=1, OqSendRst=1, OqSendAbort=1, OnTsq=1, "
    "OnTrq=1, OnRpq=1, OnMpq=1, OqEcNextPd=16777215, XmtRecordSsn=4294967295, XmtRecordNsn=4294967295, "
    "PendingTsq=1, RpqReason=?E, XmtClosed=1, XmtRecordStreamIdValid=1, XmtRecordStreamId=0xffffff, "
    "OqEdTotalBytes=4294967295, SppSessionId=4294967295, DestPort=65535, OqEdLastPd=16777215, SrcPort=65535, "
    "SrcIpAddr=4294967295, WakeMeCurLongTime=1, OqEdNextPdValid=1, OqEdNextPd=16777215, "
    "AutoPendingAckTag=4294967295, DestIpAddr=4294967295, AutoNsn=4294967295, PeHandle=4294967295, "
    "AutoSsn=4294967295, NpHandle=4294967295, AutoCmd=ENDENTITY, AutoTrgtChip=?E, AutoEsnValid=1, AutoEsnLast=1, "
    "AutoAckOnAsDone=1, AutoAckMemDone=1, AutoDecUse=1, AutoFree=1, AutoTrgtSessionId=1048575, RealmId=255, "
    "WakeMeEndSession=1, RcvAutoDecUse=1, SubGrp=3, XmtRecordExceeded=1, XmtRecordLimit=7, RcvDataExceeded=1, "
    "RcvDataLimit=7, HfnSessionId=1048575, Crses2Tag=4294967295, WakeMeTag=4294967295, WakeMeSn=4294967295, "
    "RcvRecordVersion=65535, RcvRecordLength=65535, RcvObjResult=SSLPROTOCOLERR, LastRecordValidCcs=1, "
    "FullObjInGor=1, FirstGorSent=1, ActiveOpen=1, RcvRecordType=255, RcvRecordByte6=255, RcvRecordByte7=255, "
    "RcvDataNsn=4294967295, RcvDataSsn=4294967295, RcvCtlMsgNsn=4294967295, RcvCtlMsgSsn=4294967295, "
    "RcvRecordNsn=4294967295, RcvRecordSsn=4294967295, TqPe=?E, WakeMeValid=1, WakeMeSplitStream=1, "
    "InitParseWithData=1, PeInitialized=1, RcvDataStreamId=0xffffff, RcvRecordStreamIdValid=1, "
    "RcvCtlMsgStreamIdValid=1, RcvDataStreamIdValid=1, PendingRpq=1, PendingMpq=1, PendingTrq=1, "
    "RcvExpectHandshake=1, RcvDataMode=1, RcvCtlMsgStreamId=0xffffff, SslStatGroup=255, "
    "RcvRecordStreamId=0xffffff, TqSubscr=sff, CcbState=?E, PeDfaState=?E, TteDfaState=?E, SessRelease=1, "
    "SvcCat=7, SslVersion=1, TrqCtlData=1, PendingWmu=1, AutoData=1, AutoCtl=1, Purging=1, PurgeComplete=1, "
    "GorWaitForData=1";

// A row holds the class, the uncovered bits as word and mask, the words to start from where zero
// will not do, and the lists for zero, for ones and for ones in decimal. The masks have to match
// the field widths: word 0 of N2SMessage leaves bits 23 to 19 for ErrorOp and nine low bits for
// Uddl (3), Error (1) and Opcode (5). A bit missing from a mask would be expected to change the
// list.
const Layout kLayouts[] = {
    {LAYOUT(Ccb),
     {{22, 0x44000000}, {26, 0x07000000}, {29, 0xFF000000}, {30, 0xFF000000}},
     {},
     kCcbZero,
     kCcbOnes,
     kCcbOnesDecimal},
    {LAYOUT(H2SMessage),
     {{4, 0x00E00000}, {3, 0xDF00FE00}, {2, ~0u}, {1, 0xFFC00000}, {0, 0xFFFF0000}},
     {},
     "SslStatGroup=0, CtlData=0, SessionId=0, AuthErr=0, PassThru=0, BadPad=0, ResultCode=0, HfnSessionId=0, "
     "EncDec=0, LsbSessionId=0, HfnLength=0",
     "SslStatGroup=ff, CtlData=1, SessionId=fffff, AuthErr=1, PassThru=ff, BadPad=1, ResultCode=ff, "
     "HfnSessionId=fffff, EncDec=1, LsbSessionId=1, HfnLength=ffff",
     "SslStatGroup=255, CtlData=1, SessionId=1048575, AuthErr=1, PassThru=255, BadPad=1, ResultCode=255, "
     "HfnSessionId=1048575, EncDec=1, LsbSessionId=1, HfnLength=65535"},
    {LAYOUT(S2HMessage),
     {{6, 0x00E00000}, {5, 0xCFFF0000}, {4, 0xFFFFFFF8}, {3, 0x6000FFFF}, {2, ~0u}, {1, 0xFFC00000}, {0, 0xFF80FFFF}},
     {},
     "SslStatGroup=0, CtlData=0, SessionId=0, Ef=0, HfnLength=0, ByteAlign=0, Valid=0, HfnFuncCode=0, PassThru=0, "
     "HfnSessionId=0, EncDec=0, LsbSessionId=0, Ns=0",
     "SslStatGroup=ff, CtlData=1, SessionId=fffff, Ef=3, HfnLength=ffff, ByteAlign=7, Valid=1, HfnFuncCode=1f, "
     "PassThru=ff, HfnSessionId=fffff, EncDec=1, LsbSessionId=1, Ns=7f",
     "SslStatGroup=255, CtlData=1, SessionId=1048575, Ef=3, HfnLength=65535, ByteAlign=7, Valid=1, HfnFuncCode=31, "
     "PassThru=255, HfnSessionId=1048575, EncDec=1, LsbSessionId=1, Ns=127"},
    {LAYOUT(N2SMessage),
     {{2, 0xFE000000}, {1, 0xFFC00000}, {0, 0xFF07FE00}},
     {},
     "SslStatGroup=0, Zero=0, EncDec=0, CtlData=0, InflightIndex=0, SessionId=0, BcSessionId=0, ErrorOp=0, "
     "Uddl=0, Error=0, Opcode=0",
     "SslStatGroup=ff, Zero=3fffff, EncDec=1, CtlData=1, InflightIndex=1f, SessionId=fffff, BcSessionId=3fffff, "
     "ErrorOp=1f, Uddl=7, Error=1, Opcode=1f",
     "SslStatGroup=255, Zero=4194303, EncDec=1, CtlData=1, InflightIndex=31, SessionId=1048575, "
     "BcSessionId=4194303, ErrorOp=31, Uddl=7, Error=1, Opcode=31"},
    {LAYOUT(S2NMessage),
     {{2, 0xFE000000}, {1, 0xFFC00000}, {0, 0x00FFFF10}},
     {},
     "SslStatGroup=0, Zero=0, EncDec=0, CtlData=0, InflightIndex=0, SessionId=0, BcSessionId=0, MajorOp=0, "
     "Reorder=0, MinorOp=0, UseTag=0, Order=0, Push=0, Forced=0, Uddl=0",
     "SslStatGroup=ff, Zero=3fffff, EncDec=1, CtlData=1, InflightIndex=1f, SessionId=fffff, BcSessionId=3fffff, "
     "MajorOp=3, Reorder=1, MinorOp=1f, UseTag=1, Order=1, Push=1, Forced=1, Uddl=7",
     "SslStatGroup=255, Zero=4194303, EncDec=1, CtlData=1, InflightIndex=31, SessionId=1048575, "
     "BcSessionId=4194303, MajorOp=3, Reorder=1, MinorOp=31, UseTag=1, Order=1, Push=1, Forced=1, Uddl=7"},
    // Word 1 prints only through the length's low byte; an APPDATA record is
    // the base, since a type bit alone has no name.
    {LAYOUT(SslRecord),
     {{1, 0x00FFFFFF}},
     {0x17000000, 0},
     "Protocol=?E, LengthV2=0, Version=0, Length=0",
     "Protocol=?E, LengthV2=ff, Version=ffff, Length=ffff",
     "Protocol=?E, LengthV2=255, Version=65535, Length=65535"},
    {LAYOUT(SslMessage), {}, {}, "Protocol=0, Length=0", "Protocol=ff, Length=ffffff", "Protocol=255, Length=16777215"},
    {LAYOUT(SrpTag),
     {{0, 0xF0000000}},
     {},
     "Val=0, EncDec=0, MsgNum=0, SubDest=0, SessionId=0",
     "Val=fffffff, EncDec=1, MsgNum=3, SubDest=7, SessionId=fffff",
     "Val=268435455, EncDec=1, MsgNum=3, SubDest=7, SessionId=1048575"},
    {LAYOUT(SrpStats),
     {},
     {},
     "DecErrRecords=0, DecBytesLo=0, DecBytesHi=0, DecRecords=0, EncErrRecords=0, EncBytesLo=0, EncBytesHi=0, "
     "EncRecords=0",
     "DecErrRecords=ffffffff, DecBytesLo=ffffffff, DecBytesHi=ffffffff, DecRecords=ffffffff, "
     "EncErrRecords=ffffffff, EncBytesLo=ffffffff, EncBytesHi=ffffffff, EncRecords=ffffffff",
     "DecErrRecords=4294967295, DecBytesLo=4294967295, DecBytesHi=4294967295, DecRecords=4294967295, "
     "EncErrRecords=4294967295, EncBytesLo=4294967295, EncBytesHi=4294967295, EncRecords=4294967295"},
    {LAYOUT(TpdHdr),
     {{0, 0x03000000}},
     {},
     "Null3=0, Null2=0, Null1=0, NTpdValid=0, NextPtrValid=0, Valid1=0, Valid2=0, Valid3=0, CtlData=0, NextPtr=0",
     "Null3=ffffffff, Null2=ffffffff, Null1=ffffffff, NTpdValid=1, NextPtrValid=1, Valid1=1, Valid2=1, Valid3=1, "
     "CtlData=1, NextPtr=ffffff",
     "Null3=4294967295, Null2=4294967295, Null1=4294967295, NTpdValid=1, NextPtrValid=1, Valid1=1, Valid2=1, "
     "Valid3=1, CtlData=1, NextPtr=16777215"},
    {LAYOUT(Tpd),
     {},
     {},
     "Nsn=0, Ssn=0, Src=DUZA, SrcTag=0, Tag=0, ZeroLen=0, AckMemDone=0, AutoFree=0, AutoCtl=0, AutoDecUse=0, "
     "Proxy=0, SendCcs=0, AlertTpd=0, UseCipher=0, AlertByte=0, StreamId=0x000000, AlertLevel=0",
     "Nsn=ffffffff, Ssn=ffffffff, Src=?E, SrcTag=ffffffff, Tag=fffffff, ZeroLen=1, AckMemDone=1, AutoFree=1, "
     "AutoCtl=1, AutoDecUse=1, Proxy=1, SendCcs=1, AlertTpd=1, UseCipher=1, AlertByte=ff, StreamId=0xffffff, "
     "AlertLevel=1",
     "Nsn=4294967295, Ssn=4294967295, Src=?E, SrcTag=4294967295, Tag=268435455, ZeroLen=1, AckMemDone=1, "
     "AutoFree=1, AutoCtl=1, AutoDecUse=1, Proxy=1, SendCcs=1, AlertTpd=1, UseCipher=1, AlertByte=255, "
     "StreamId=0xffffff, AlertLevel=1"},
    // Its own list is the last word alone: the rest are its descriptors'.
    {LAYOUT(JumboTpd),
     {{0, ~0u},
      {1, ~0u},
      {2, ~0u},
      {3, ~0u},
      {4, ~0u},
      {5, ~0u},
      {6, ~0u},
      {7, ~0u},
      {8, ~0u},
      {9, ~0u},
      {10, ~0u},
      {11, ~0u},
      {12, ~0u},
      {13, ~0u},
      {14, ~0u}},
     {},
     "LastWord=0",
     "LastWord=ffffffff",
     "LastWord=4294967295"},
    // The stream is a plain number here.
    {LAYOUT(TxRecordD),
     {{4, 0xFFFF8000}, {2, 0xFFF00000}, {1, 0xFF000000}, {0, 0x07F00000}},
     {},
     "RecordLength=0, Ssn=0, HifnSessionId=0, StreamId=0, Finished=0, SendFin=0, SendRst=0, AbortSession=0, "
     "CtlData=0, SessionId=0",
     "RecordLength=7fff, Ssn=ffffffff, HifnSessionId=fffff, StreamId=ffffff, Finished=1, SendFin=1, SendRst=1, "
     "AbortSession=1, CtlData=1, SessionId=fffff",
     "RecordLength=32767, Ssn=4294967295, HifnSessionId=1048575, StreamId=16777215, Finished=1, SendFin=1, "
     "SendRst=1, AbortSession=1, CtlData=1, SessionId=1048575"},
};
#undef LAYOUT

// This fixes the order, the names and the widths: a field one bit too narrow already reads
// differently at all ones.
TEST(SrpStructs, EveryClassListsItsFieldsInOrderInEitherBase) {
  for (const Layout& l : kLayouts) vregs_test::expectZeroAndOnes(l);
}

// All ones cannot show that two fields have changed places within a word or that a bit is read by
// the wrong field; setting bits one at a time finds bits that have no effect and reserved bits
// that do.
TEST(SrpStructs, EveryBitOfAFieldShowsAndNoReservedBitDoes) {
  for (const Layout& l : kLayouts) vregs_test::expectEveryFieldBitShows(l);
}

TEST(SrpStructs, RandomWordsPrintEveryFieldWithinBounds) {
  // The fixed seed repeats the same words on each run. The generator is shared by the rows, so a
  // new row shifts the words of those after it.
  std::mt19937 random(196);
  for (const Layout& l : kLayouts) vregs_test::expectRandomWordsWithinBounds(l, random);
}

// ---------------------------------------------------------------------------
// The connection control block's list

TEST(SrpCcb, AZeroBlockShowsTheNamesOfCodeZero) {
  const std::string zero = list(Ccb{});
  // The comma after AutoTrgtSessionId=0 belongs to the pattern: it makes sure that the number ends
  // there.
  for (const char* part : {"TqSubscr=s00", "CcbState=INVALID", "PeDfaState=LISTEN", "TteDfaState=LISTEN", "TqPe=DUZA",
                           "AutoTrgtChip=DUZA", "AutoCmd=NONE", "AutoTrgtSessionId=0,", "RcvObjResult=OK",
                           "RpqReason=NORMAL", "TsqReason=NORMAL", "XmtRecordStreamId=0x000000"})
    EXPECT_TRUE(has(zero, part)) << part;
  // Each field writes one equals sign and no value contains one, so counting the signs counts the
  // fields.
  size_t fields = 0;
  for (char c : zero) fields += c == '=';
  EXPECT_EQ(fields, 110u);
}

// Several words are laid out twice, with two sets of fields over the same bits. These rows set a
// single word and look for the fields of both sets in the list.
TEST(SrpCcb, CodesWithoutANameAndTheSecondSetOfAWordPrintInTheirPlaces) {
  struct Case {
    const char* what;
    Ccb ccb;
    const char* part;
  };
  // Word 19 holds 0x60000005: SrcIpAddr reads all of it, while the other set reads bits 30 and 29
  // as flags and the low 24 bits as descriptor 5. In word 20 the descriptor 345678 overlaps the
  // low byte of DestPort 1234 and the whole of SrcPort 5678. Word 15 holds 0x3E8, which is session
  // 1000, and its low byte e8 is the realm as well. CcbState 4 is the last state with a name
  // before the unnamed 5.
  const Case cases[] = {
      {"CcbState 5", with<Ccb>({{0, 5u << 20}}), "CcbState=?E"},
      {"CcbState 15", with<Ccb>({{0, 15u << 20}}), "CcbState=?E"},
      {"CcbState 4", with<Ccb>({{0, 4u << 20}}), "CcbState=RELEASE"},
      {"RpqReason 5", with<Ccb>({{22, 5u << 27}}), "RpqReason=?E"},
      {"RpqReason 7", with<Ccb>({{22, 7u << 27}}), "RpqReason=?E"},
      {"TsqReason 3", with<Ccb>({{26, 3u << 27}}), "TsqReason=?E"},
      {"word 19's two sets", with<Ccb>({{19, 0x60000005}}),
       "SrcIpAddr=60000005, WakeMeCurLongTime=1, OqEdNextPdValid=1, OqEdNextPd=5"},
      {"word 20 interleaves", with<Ccb>({{20, 0x12345678}}), "DestPort=1234, OqEdLastPd=345678, SrcPort=5678"},
      {"word 15 ends with the realm", with<Ccb>({{15, 0x000003E8}}), "AutoTrgtSessionId=1000, RealmId=e8"},
      {"word 13's two names", with<Ccb>({{13, 0xABCD}}), "Crses2Tag=abcd, WakeMeTag=abcd"},
      {"the subscriber", with<Ccb>({{0, 0x0A000000}}), "TqSubscr=s0a"},
      {"the PE's chip", with<Ccb>({{3, 0x60000000}}), "TqPe=SRP"},
      {"a session state", with<Ccb>({{0, 0x000A0000}}), "PeDfaState=FINRCV_ABORT"},
  };
  for (const Case& c : cases) EXPECT_TRUE(has(list(c.ccb), c.part)) << c.what << ": " << list(c.ccb);
  // The formatted fields do not follow the base.
  const Ccb ccb = with<Ccb>({{15, 0x000003E8}, {22, 0x0000012A}, {0, 0x0A000000}});
  // RealmId stands in for the plain numbers here: the same byte that was e8 in hexadecimal is now
  // 232, while the three formatted fields are unchanged.
  for (const char* part : {"AutoTrgtSessionId=1000", "XmtRecordStreamId=0x00012a", "TqSubscr=s0a", "RealmId=232"})
    EXPECT_TRUE(has(list(ccb, 'd'), part)) << part;
}

TEST(SrpCcb, OneFieldALineWithNothingAfterTheLast) {
  // The separator is the caller's choice, and it stands between the fields only, neither before
  // the first nor after the last.
  const std::string lines = list(Ccb{}, 'h', "\n\t");
  EXPECT_EQ(lines.rfind("LastWord=0\n\tNewRcvDataStreamId=0\n\t", 0), 0u);
  // The end is checked as well as the start, since a separator after the last field would leave
  // the beginning as it is.
  EXPECT_TRUE(lines.ends_with("\n\tPurgeComplete=0\n\tGorWaitForData=0")) << lines.substr(lines.size() - 40);
  size_t breaks = 0;
  // The search goes on two characters further, the length of the separator, so that none is
  // counted twice.
  for (size_t at = lines.find("\n\t"); at != std::string::npos; at = lines.find("\n\t", at + 2)) ++breaks;
  // 110 fields need 109 separators.
  EXPECT_EQ(breaks, 109u);
  // dumpCout: the same, and a line end.
  oOut.clear();
  // This writes into the shared stream oOut, which is why the stream is emptied before and after.
  Ccb{}.dumpCout();
  EXPECT_EQ(std::string(oOut.view()), lines + "\n");
  oOut.clear();
}

// ---------------------------------------------------------------------------
// The connection control block's report

// The report's lines.
std::vector<std::string> lines(const std::string& text) {
  // A line end closes a line and does not open a new one, so text that ends in a line end gives no
  // empty last element. A missing last line end would go unnoticed here, and the caller has to
  // look for it separately.
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) out.push_back(line);
  return out;
}

// The report of an empty block, one element a line. The tests call these items and number them
// from 1, so the state is item 1 and RcvAborted item 65. Descriptor index 0 already prints as
// 0x6000000000, the start of the address range, and the word INVALID in front of it tells an unset
// pointer from a real index 0. Adding a line shifts the item numbers used further down.
const char* const kZeroReport[] = {
    "\tState:  INVALID",
    "\t TteDfaState:  LISTEN",
    "\t PeDfaState:  LISTEN",
    "\t  Pending Q ( )",
    "\t  On Q ( )",
    "\t TsqReason: NORMAL",
    "\t RpqReason: NORMAL",
    "\t AutoCmd:  NONE",
    "\t  AutoFlags ( )",
    "\t  AutoSsn=0x00000000",
    "\t  AutoNsn=0x00000000",
    "\t  AutoTrgtSessId=0, AutoTrgtChip=DUZA",
    "\t  AutoAckTag=0x00000000",
    "\t TrqCtlData = TRQ_CTRL",
    "\t PeInitialized = FALSE",
    "\t RcvDataMode = FALSE",
    "\t AutoData = FALSE",
    "\t AutoCtl  = FALSE",
    "\t GorWaitForData = 0",
    "\t FirstGorSent = 0",
    "\t ActiveOpen = 0",
    "\t SslVersion = V3.0",
    "\t SslStatGroup =0",
    "\t RcvObjResult:  OK",
    "\tStreams:",
    "\t  XmtRecordStream=INVALID 0x000000 (ssn=0x00000000, nsn=0x00000000)",
    "\t  RcvCtlMsgStream=INVALID 0x000000 (ssn=0x00000000, nsn=0x00000000)",
    "\t  RcvDataStream  =INVALID 0x000000 (ssn=0x00000000, nsn=0x00000000)",
    "\t  RcvRecordStream=INVALID 0x000000 (ssn=0x00000000, nsn=0x00000000)",
    "\t  SppStream=INVALID 0x000000",
    "\tEncrypt State:",
    "\t  OqEcNextPd(absolute address)=INVALID 0x6000000000",
    "\t  OqEcLastPd(absolute address)=0x6000000000",
    "\t  OqEcTotalBytes=0x00000000",
    "\t  OqEdNextPd(absolute address)=INVALID 0x6000000000",
    "\t  OqEdLastPd(absolute address)=0x6000000000",
    "\t  OqEdTotalBytes=0x00000000",
    "\tDecrypt State:",
    "\t  WakeMeUp:\tINVALID sn=0x00000000, tag=0x00000000, wakeMeSplit=0, wakeMeEndSession=0",
    "\t  Rcv Record:\ttype=?E, version=0.0, length=0x0(0), bytes67= 0x00000000 0x00000000",
    "\t  Misc:\tlastRcdValidCcs=0, fullObjInGor=0, rcvExpHS=0",
    "\tSession Info:",
    "\t  Subscr=s00",
    "\t  IP (00000000:0->00000000:0)",
    "\t  PeChip=DUZA, PeHandle=0x00000000",
    "\t  SvcCat=0, RealmId=0x0, NpHandle=0x00000000",
    "\t ActiveOpen=0, CrSess2Tag= 0x00000000",
    "\t SubGrp=0",
    "\t HifnSessionId= 0x00000000",
    "\t GorRdLength  = 0x00000000",
    "\t AllocLength  = 0x00000000",
    "\t NewRcvDataStreamId  = 0x00000000",
    "\t XmtRecordLimit =0",
    "\t RcvDataLimit =0",
    "\t  XmtClosed=FALSE",
    "\t  OqSendAbort=FALSE",
    "\t  OqSendFin=FALSE",
    "\t  OqSendRst=FALSE",
    "\t  SessRelease=FALSE",
    "\t  RcvAutoDecUse=FALSE",
    "\t  Purging=FALSE",
    "\t  PurgeComplete=FALSE",
    "\t  WakeMeCurLongTime=FALSE",
    "\t  DiscardRxData=FALSE",
    "\t  RcvAborted=FALSE",
};

TEST(SrpCcbReport, AZeroBlockLineByLineInEitherBase) {
  for (char base : {'h', 'd'}) {
    const std::string text = report(Ccb{}, base);
    // The splitting into lines cannot see whether the last line was ended, so the text itself is
    // asked.
    EXPECT_TRUE(text.ends_with("\n")) << "every line ends";
    const std::vector<std::string> got = lines(text);
    // The loop below indexes both lists with one counter, so unequal lengths have to stop the test
    // before it.
    ASSERT_EQ(got.size(), std::size(kZeroReport)) << text;
    for (size_t i = 0; i < got.size(); ++i) EXPECT_EQ(got[i], kZeroReport[i]) << "item " << i + 1;
  }
}

TEST(SrpCcbReport, FlagsQueuesAndAddressesAsTheirItemsSay) {
  struct Case {
    const char* what;
    Ccb ccb;
    // Counted from 1 as in the zero report; the lookup subtracts one.
    size_t item;
    const char* line;
  };
  // A descriptor's address is 0x6000000000 plus 64 times its index: 5 gives 0x140, 7 gives 0x1c0
  // and 0xFFFFFF gives 0x3fffffc0. The decrypt queue's next one counts as valid only if bit 24 of
  // word 3, PeInitialized, is set too, because its valid bit shares word 19 with an address. The
  // pending flags come from three different words and print in the report's own order. Word 20
  // holds 0x01BB0401, so the destination port is 443 and the source port 1025. In word 14,
  // 0x0D000000 is the exceeded bit 27 with limit 5, and 0x00B00000 is bit 23 with limit 3.
  const Case cases[] = {
      {"the decrypt queue's next PD needs the PE", with<Ccb>({{19, 0x20000005}}), 35,
       "\t  OqEdNextPd(absolute address)=INVALID 0x6000000140"},
      {"and is valid with it", with<Ccb>({{19, 0x20000005}, {3, 0x01000000}}), 35,
       "\t  OqEdNextPd(absolute address)=0x6000000140"},
      {"the encrypt queue's needs its valid bit alone", with<Ccb>({{25, 0x80000007}}), 32,
       "\t  OqEcNextPd(absolute address)=0x60000001c0"},
      {"the highest PD index", with<Ccb>({{26, 0x00FFFFFF}}), 33, "\t  OqEcLastPd(absolute address)=0x603fffffc0"},
      {"the highest PD index of word 20", with<Ccb>({{20, 0x00FFFFFF}}), 36,
       "\t  OqEdLastPd(absolute address)=0x603fffffc0"},
      {"a TLS 1.0 record of 26 bytes", with<Ccb>({{11, 0x0301001A}, {10, 0x00160000}}), 40,
       "\t  Rcv Record:\ttype=HANDSHAKE, version=3.1, length=0x1a(26), bytes67= 0x00000000 0x00000000"},
      {"every pending queue", with<Ccb>({{2, 0x1C000000}, {22, 0x80000000}, {0, 0x20}}), 4,
       "\t  Pending Q ( TRQ TSQ RPQ MPQ WMU )"},
      {"every queue it is on", with<Ccb>({{25, 0x0F000000}}), 5, "\t  On Q ( TRQ TSQ RPQ MPQ )"},
      {"every automatic flag", with<Ccb>({{15, 0x03F00000}}), 9,
       "\t  AutoFlags ( ESNVALID ESNLAST ACKASDONE ACKMEMDONE ADEC AFREE )"},
      {"a valid stream", with<Ccb>({{22, 0x0100012A}, {24, 1}, {23, 2}}), 26,
       "\t  XmtRecordStream=0x00012a (ssn=0x00000001, nsn=0x00000002)"},
      {"ports in decimal", with<Ccb>({{20, 0x01BB0401}, {19, 0xC0A80001}, {18, 0x0A000001}}), 44,
       "\t  IP (c0a80001:1025->0a000001:443)"},
      {"a limit exceeded", with<Ccb>({{14, 0x0D000000}}), 53, "\t XmtRecordLimit =5 EXCEEDED"},
      {"the other limit", with<Ccb>({{14, 0x00B00000}}), 54, "\t RcvDataLimit =3 EXCEEDED"},
      {"the last flag", with<Ccb>({{26, 0x80000000}}), 65, "\t  RcvAborted=TRUE"},
      {"a state without a name", with<Ccb>({{0, 0x00F00000}}), 1, "\tState:  ?E"},
  };
  for (const Case& c : cases) {
    const std::vector<std::string> got = lines(report(c.ccb));
    // The number of lines does not depend on the contents: a flag changes its own line and never
    // adds or drops one. The item numbers rely on this, and the next line could read past the end
    // without it.
    ASSERT_EQ(got.size(), 65u) << c.what;
    EXPECT_EQ(got[c.item - 1], c.line) << c.what;
  }
}

TEST(SrpCcbReport, AFullStreamEndsInItsMark) {
  oOut.clear();
  // The filler leaves 200 bytes, far less than a report needs, so the stream fills up in the
  // middle of the report.
  const std::string filler(duzaOstringstream::kBufferBytes - 200, 'x');
  oOut << filler.c_str() << Ccb{};
  // The cut text ends in the stream's own mark, so a reader can tell that something is missing.
  EXPECT_TRUE(oOut.view().ends_with(duzaOstringstream::kTruncated)) << oOut.view().substr(filler.size());
  // The mark has to fit into the buffer as well and may not be added on top of a full one.
  EXPECT_LE(oOut.view().size(), size_t(duzaOstringstream::kBufferBytes));
  // The base is put back even when the text that would have followed was dropped.
  EXPECT_EQ(oOut.base(), 'h');
  oOut.clear();
}

TEST(SrpCcbReport, TheStatGroupFollowsTheBaseItStartsInAndTheReportEndsHexadecimal) {
  // The three words give a stat group of 0x2c, which is 44, a record of version 3.1 with 26 bytes,
  // and service category 7.
  const Ccb ccb = with<Ccb>({{1, 0x2C000000}, {11, 0x0301001A}, {0, 0x00000700}});
  const std::vector<std::string> hex = lines(report(ccb, 'h')), dec = lines(report(ccb, 'd'));
  // This line takes the base that the stream had at the start and writes the number without a
  // prefix, so 2c and 44 are the same group.
  EXPECT_EQ(hex[22], "\t SslStatGroup =2c");
  EXPECT_EQ(dec[22], "\t SslStatGroup =44");
  // From item 40 on, plain numbers are hexadecimal whatever the base was.
  EXPECT_EQ(hex[45], dec[45]);
  // Index 45 is item 46. With everything here below ten the text alone would not show the base;
  // the comparison of the two reports above does not depend on it.
  EXPECT_EQ(dec[45], "\t  SvcCat=7, RealmId=0x0, NpHandle=0x00000000");
  // The length is written in both bases within the line, so it reads the same however the stream
  // was set.
  EXPECT_EQ(dec[39], "\t  Rcv Record:\ttype=?E, version=3.1, length=0x1a(26), bytes67= 0x00000000 0x00000000");
}

// ---------------------------------------------------------------------------
// The messages and the record header

// A message and the record behind it, as the caller's buffer holds them.
template <class M>
struct Framed {
  // The messages find their record by its distance from their own address and hold no pointer to
  // it, so the bytes must follow the message directly. A message on its own has no such bytes, and
  // every call that reads the record therefore goes through this frame.
  M message{};
  uint8_t record[64] = {};

  // The bytes not given keep their former value, zero in a new frame. The copy does not look at
  // the size, so a caller may pass at most 64 bytes.
  Framed& withRecord(std::initializer_list<uint8_t> bytes) {
    std::copy(bytes.begin(), bytes.end(), record);
    return *this;
  }
};
// The four offsets are the messages' sizes of 5, 7, 4 and 4 words. Padding or a changed size would
// move the record away from where the message looks for it, and this turns that into a compile
// error.
static_assert(offsetof(Framed<H2SMessage>, record) == 20);
static_assert(offsetof(Framed<S2HMessage>, record) == 28);
static_assert(offsetof(Framed<N2SMessage>, record) == 16);
static_assert(offsetof(Framed<S2NMessage>, record) == 16);

TEST(SrpMessages, TheRecordLiesBehindTheHeader) {
  Framed<H2SMessage> h2s;
  Framed<S2HMessage> s2h;
  Framed<N2SMessage> n2s;
  Framed<S2NMessage> s2n;
  // Comparing addresses, not contents, shows that the message hands out the caller's own buffer.
  // The data begins five bytes later, after type, version and length.
  EXPECT_EQ(h2s.message.record(), h2s.record);
  EXPECT_EQ(h2s.message.recordData(), h2s.record + 5);
  EXPECT_EQ(s2h.message.record(), s2h.record);
  EXPECT_EQ(s2h.message.recordData(), s2h.record + 5);
  EXPECT_EQ(n2s.message.record(), n2s.record);
  EXPECT_EQ(n2s.message.recordData(), n2s.record + 5);
  EXPECT_EQ(s2n.message.record(), s2n.record);
  EXPECT_EQ(s2n.message.recordData(), s2n.record + 5);
  // The length of the whole record: its length field and its header.
  EXPECT_EQ(n2s.message.length(), 5u);
  n2s.withRecord({23, 3, 1, 0x01, 0x10});
  // The bytes 0x01 and 0x10 are the length with the high byte first, 0x110, and the header makes
  // it 0x115.
  EXPECT_EQ(n2s.message.length(), 0x115u);
  s2n.withRecord({23, 3, 1, 0xFF, 0xFF});
  // The largest length field gives 0xFFFF + 5, which no longer fits 16 bits, so the sum must be
  // formed in a wider type.
  EXPECT_EQ(s2n.message.length(), 0x10004u);
}

TEST(SrpMessages, EachPrinterShowsTheRecordThenItsOwnFields) {
  Framed<H2SMessage> h2s;
  h2s.withRecord({22, 3, 1, 0x01, 0x10});
  // The printed length of this message is the set value less four, 25 - 4 = 21. It is independent
  // of the record's own length field, which says 272 here.
  h2s.message.setHfnLength(25);
  h2s.message.setCtlData(1);
  h2s.message.setEncDec(1);
  h2s.message.setSessionId(1000);
  h2s.message.setHfnSessionId(20);
  h2s.message.setResultCode(0x2a);
  h2s.message.setBadPad(1);
  h2s.message.setAuthErr(1);
  Framed<S2HMessage> s2h;
  s2h.withRecord({23, 3, 0, 0x00, 0x10});
  // 0x1c is 28, and less four it prints as 24(0x18).
  s2h.message.setHfnLength(0x1c);
  s2h.message.setSessionId(999999);
  s2h.message.setHfnSessionId(17);
  Framed<N2SMessage> n2s;
  n2s.withRecord({20, 3, 0, 0, 0});
  n2s.message.setSessionId(12);
  // All 22 bits of the field are set, which prints as 4194303 and shows that nothing is cut off.
  n2s.message.setBcSessionId(0x3fffff);
  n2s.message.setOpcode(0x1f);
  n2s.message.setError(1);
  n2s.message.setErrorOp(0x13);
  Framed<S2NMessage> s2n;
  // For this message and N2SMessage the printed length comes from the record: 2 bytes and the
  // header's 5 make 7. The two bytes after the header do not show in the text.
  s2n.withRecord({21, 3, 1, 0, 2, 2, 0x28});
  s2n.message.setCtlData(1);
  s2n.message.setBcSessionId(77);
  struct Case {
    std::string printed;
    const char* expected;
  };
  // The record's type, version and length lead each text, and the message's own fields follow. The
  // base makes no difference, as the first two rows show: each number has a form of its own. The
  // closing bracket at the end of the N2SMessage text belongs to the expected output.
  const Case cases[] = {
      {report(h2s.message),
       "HANDSHAKE: recordVer=3.1, recordLen=272, length=21(0x15), ctlData=1, encDec=1, sessId=1000, hfnSessId=20, "
       "resultCode=0x2a, flags=( BADPAD AUTHERR )"},
      {report(h2s.message, 'd'),
       "HANDSHAKE: recordVer=3.1, recordLen=272, length=21(0x15), ctlData=1, encDec=1, sessId=1000, hfnSessId=20, "
       "resultCode=0x2a, flags=( BADPAD AUTHERR )"},
      {report(s2h.message),
       "APPDATA: recordVer=3.0, recordLen=16, length=24(0x18), ctlData=0, encDec=0, sessId=999999, hfnSessId=17"},
      {report(n2s.message),
       "CCS: recordVer=3.0, recordLen=0, length=5(0x5), ctlData=0, encDec=0, sessId=12, bcSessId=4194303, "
       "opcode=0x1f, err=1, errOp=0x13 )"},
      {report(s2n.message),
       "ALERT: recordVer=3.1, recordLen=2, length=7(0x7), ctlData=1, encDec=0, sessId=0, bcSessId=77"},
  };
  for (const Case& c : cases) EXPECT_EQ(c.printed, c.expected);
}

TEST(SrpMessages, AHifnLengthBelowFourWrapsAndAnUnnamedTypeLeadsEveryPrinter) {
  Framed<H2SMessage> h2s;
  Framed<S2HMessage> s2h;
  Framed<N2SMessage> n2s;
  Framed<S2NMessage> s2n;
  // The length field is 0 here and taking four away wraps in 32 bits: 2^32 - 4 is 4294967292. The
  // printer shows the wrapped number and does not stop at 0.
  EXPECT_TRUE(has(report(h2s.message), "length=4294967292(0xfffffffc)")) << report(h2s.message);
  EXPECT_TRUE(has(report(s2h.message), "length=4294967292(0xfffffffc)")) << report(s2h.message);
  // 3 is the largest value that still wraps, and it gives the largest 32-bit number.
  s2h.message.setHfnLength(3);
  EXPECT_TRUE(has(report(s2h.message), "length=4294967295(0xffffffff)")) << report(s2h.message);
  // Type 0 and 24 have no name.
  n2s.withRecord({24});
  // Three of the messages have an untouched record with type 0, and the fourth has type 24, the
  // value after APPDATA. The text must still start with type, version and length in their usual
  // places.
  for (const std::string& text : {report(h2s.message), report(s2h.message), report(n2s.message), report(s2n.message)})
    EXPECT_EQ(text.rfind("?E: recordVer=0.0, recordLen=0, length=", 0), 0u) << text;
}

TEST(SrpMessages, TheRecordHeaderByItsType) {
  struct Case {
    const char* what;
    std::vector<uint8_t> bytes;
    const char* expected;
  };
  // The details depend on type and length together. A CCS shows its data byte only when the length
  // says there is one, and an alert shows level and byte at length 2 but not at length 1, although
  // both bytes are in memory in either case. The minor version is a decimal number, so byte 10
  // reads 3.10, and 0x40 0x00 is a length of 16384.
  const Case cases[] = {
      // An SSL 2.0 hello: byte 1 is the length, the rest never shows.
      {"V2HELLO", {0x80, 0x2e, 0x01, 0x03, 0x01, 0x07, 0x08, 0}, "type=V2HELLO, ver=2.0, len=46"},
      {"CCS of length 0", {20, 3, 1, 0, 0, 1, 0, 0}, "type=CCS, ver=3.1, len=0"},
      {"CCS of length 1", {20, 3, 1, 0, 1, 1, 0, 0}, "type=CCS, ver=3.1, len=1, data=0x1"},
      {"alert of length 1", {21, 3, 1, 0, 1, 2, 0x28, 0}, "type=ALERT, ver=3.1, len=1"},
      {"alert of length 2", {21, 3, 1, 0, 2, 2, 0x28, 0}, "type=ALERT, ver=3.1, len=2, level=0x2, byte=0x28"},
      {"handshake", {22, 3, 10, 0x40, 0x00, 1, 0, 0}, "type=HANDSHAKE, ver=3.10, len=16384"},
      {"no name", {0x30, 3, 1, 0, 2, 2, 0x28, 0}, "type=?E, ver=3.1, len=2"},
  };
  for (const Case& c : cases) {
    SslRecord record{};
    // Each row gives exactly the eight bytes of the object, so nothing is left over from another
    // row and nothing is written past the end.
    std::copy(c.bytes.begin(), c.bytes.end(), record.bytes);
    EXPECT_EQ(report(record), c.expected) << c.what;
    EXPECT_EQ(report(record, 'd'), c.expected) << c.what;
  }
  SslRecord appdata{};
  std::copy_n(std::vector<uint8_t>{23, 3, 1, 0, 0x10}.begin(), 5, appdata.bytes);
  // The list reads the same bytes in two ways: LengthV2 is byte 1, which is also the major version
  // 3 inside Version=301. Both numbers are hexadecimal, so the length of 10 is 16 bytes.
  EXPECT_EQ(list(appdata), "Protocol=APPDATA, LengthV2=3, Version=301, Length=10");
}

TEST(SrpMessages, ANewRecordHeaderCarriesItsTypeAndLength) {
  // The block comes from malloc, so the pointer is given free as its deleter; delete would not
  // match.
  std::unique_ptr<SslRecord, decltype(&std::free)> record(SslRecord::create(SslRecordType{SslRecordType::APPDATA}, 16),
                                                          &std::free);
  ASSERT_NE(record, nullptr);
  // 21 is the five-byte header and the 16 bytes of body. The allocator may round the size up, so
  // only a lower bound can be asked for.
  EXPECT_GE(malloc_usable_size(record.get()), 21u);
  EXPECT_EQ(record->bytes[0], 23);
  // The length is stored with the high byte first, whatever the byte order of the host.
  EXPECT_EQ(record->bytes[3], 0);
  EXPECT_EQ(record->bytes[4], 16);
  EXPECT_EQ(record->getLength(), 16u);
  // 0xFFFF is the largest length the two bytes can hold and must still be accepted.
  record.reset(SslRecord::create(SslRecordType{SslRecordType::ALERT}, 0xFFFF));
  ASSERT_NE(record, nullptr);
  EXPECT_EQ(record->getLength(), 0xFFFFu);
  // A body shorter than three bytes still gets the object's eight.
  record.reset(SslRecord::create(SslRecordType{SslRecordType::CCS}, 0));
  ASSERT_NE(record, nullptr);
  // Header and body would need only five bytes here, but the object's accessors work on whole
  // words, so the block may not be smaller than the object.
  EXPECT_GE(malloc_usable_size(record.get()), sizeof(SslRecord));
  // Version 0.0 shows that the call fills in type and length and leaves the version at zero for
  // the caller to set.
  EXPECT_EQ(report(*record), "type=CCS, ver=0.0, len=0");
  // The 16-bit length cannot describe more; near 2^32 length + 5 would wrap.
  for (unsigned length : {0x10000u, 0xFFFFFFFBu, 0xFFFFFFFFu})
    EXPECT_EQ(SslRecord::create(SslRecordType{SslRecordType::APPDATA}, length), nullptr) << length;
}

TEST(SrpMessages, TheStatisticsOneCounterALine) {
  // The list starts with the highest word, so word 7 holds the decrypt errors and word 0 the
  // encrypt records. Each byte count joins two words: words 5 and 6 hold 1 and 1000, and 1000 is
  // 0x3e8, so the decrypt count is 0x01000003e8. The encrypt count is 0x80000000, the first value
  // that prints in hexadecimal.
  const SrpStats stats = with<SrpStats>({{0, 7}, {1, 0}, {2, 0x80000000}, {3, 1}, {4, 6}, {5, 1}, {6, 1000}, {7, 2}});
  EXPECT_EQ(report(stats),
            "\n"
            " ...DecErrRecords     <= 2\n"
            " ...DecBytes          <= 0x01000003e8\n"
            " ...DecRecords        <= 6\n"
            " ...EncErrRecords     <= 1\n"
            " ...EncBytes          <= 0x0080000000\n"
            " ...EncRecords        <= 7\n"
            "\n");
  // Below 2^31 a byte count is a decimal number, even though the stream is in hexadecimal.
  const SrpStats small = with<SrpStats>({{2, 1000}});
  EXPECT_TRUE(has(report(small), " ...EncBytes          <= 1000\n"));
}

// ---------------------------------------------------------------------------
// The descriptors

TEST(SrpTpd, TheHeaderShowsItsValidDescriptorsAndTheNextBlock) {
  struct Case {
    uint32_t word0;
    Address next;
    const char* expected;
  };
  // Bit 30 says whether the pointer in the low 24 bits counts. Without it the address is 0 and
  // prints NULL whatever the pointer holds; with it even pointer 0 is a real address,
  // 0x6000000000. Each step of the pointer is 64 bytes. Bits 29 to 27 are the three valid flags,
  // read from left to right, and bit 26 selects DATA: 0x34000000 sets bits 29, 28 and 26 and so
  // prints 110 and DATA.
  const Case cases[] = {
      {0x00FFFFFF, 0, "validTpd=000, nextTpdAddr=NULL (CTRL)"},
      {0x40FFFFFF, 0x603fffffc0, "validTpd=000, nextTpdAddr=0x603fffffc0 (CTRL)"},
      {0x40000001, 0x6000000040, "validTpd=000, nextTpdAddr=0x6000000040 (CTRL)"},
      {0x40000000, 0x6000000000, "validTpd=000, nextTpdAddr=0x6000000000 (CTRL)"},
      {0x34000000, 0, "validTpd=110, nextTpdAddr=NULL (DATA)"},
      {0x08000000, 0, "validTpd=001, nextTpdAddr=NULL (CTRL)"},
  };
  for (const Case& c : cases) {
    const TpdHdr header = with<TpdHdr>({{0, c.word0}});
    // The address is checked on its own too, since the printed text says NULL where the call
    // returns 0.
    EXPECT_EQ(header.nextAddr(), c.next) << std::hex << c.word0;
    EXPECT_EQ(report(header), c.expected);
    EXPECT_EQ(report(header, 'd'), c.expected);
  }
}

TEST(SrpTpd, ADescriptorByItsKind) {
  struct Case {
    const char* what;
    Tpd tpd;
    const char* expected;
  };
  // The length is the next sequence number less the first, modulo 2^32: 0x10 - 0xfffffff0 is 0x20,
  // or 32. Bit 25 of word 0 makes the descriptor an alert. Only then are bits 23 to 16 shown as
  // the alert's byte and bit 15 as its level; the second row sets such bits without bit 25, and
  // they are nothing but part of the stream id. An alert shows both readings, so 0x288000 is its
  // stream and 0x28 its byte. The tag is the whole of word 1, so its top digit repeats the source.
  const Case cases[] = {
      {"a range across the wrap", with<Tpd>({{3, 0x10}, {2, 0xfffffff0}, {1, 0x30000005}, {0, 0x0100012a}}),
       "HANDSHAKE: cipher=1, src=TTE, tag=0x30000005, strId=0x00012a (fffffff0:00000010), len=32(0x20), flags=( )"},
      {"a handshake's low bits are its stream", with<Tpd>({{3, 0x100}, {0, 0x00ff8000}}),
       "HANDSHAKE: cipher=0, src=DUZA, tag=0x00000000, strId=0xff8000 (00000000:00000100), len=256(0x100), "
       "flags=( )"},
      {"an alert with every flag", with<Tpd>({{3, 2}, {1, 0x6000000a}, {0, 0x7e288000}}),
       "ALERT:     cipher=0, src=SRP, tag=0x6000000a, strId=0x288000 (00000000:00000002), len=2(0x2), level=1, "
       "byte=0x28, flags=( CCS PROXY AFREE ADECUSE AMEMDONE )"},
      {"an unnamed source", with<Tpd>({{1, 0xF0000000}}),
       "HANDSHAKE: cipher=0, src=?E, tag=0xf0000000, strId=0x000000 (00000000:00000000), len=0(0x0), flags=( )"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(report(c.tpd), c.expected) << c.what;
    EXPECT_EQ(report(c.tpd, 'd'), c.expected) << c.what;
  }
}

TEST(SrpTpd, ABlockPrintsItsValidDescriptorsAndNamesTheOthersInvalid) {
  // The header takes words 0 to 3, and descriptor i starts at word 4 + 4i, that is 4, 8 and 12.
  // 0x28000000 sets bits 29 and 27, so the first and third descriptors are valid and the second is
  // not.
  JumboTpd block = with<JumboTpd>({{0, 0x28000000}, {4 + 3, 4}, {4 + 0, 0x02018000}, {12 + 3, 9}, {12 + 2, 1}});
  block.tpd(1)->setWord(3, 0xdead);  // not valid: never shown
  EXPECT_EQ(report(block),
            "\tTPDHDR:  validTpd=101, nextTpdAddr=NULL (CTRL)\n"
            "\t  TPD0:  ALERT:     cipher=0, src=DUZA, tag=0x00000000, strId=0x018000 (00000000:00000004), "
            "len=4(0x4), level=1, byte=0x1, flags=( )\n"
            "\t  TPD1:  INVALID\n"
            "\t  TPD2:  HANDSHAKE: cipher=0, src=DUZA, tag=0x00000000, strId=0x000000 (00000001:00000009), "
            "len=8(0x8), flags=( )\n");
  // The list of the whole block is its last word, number 15, which is word 3 of the third
  // descriptor.
  EXPECT_EQ(list(block), "LastWord=9");
}

TEST(SrpTpd, DescriptorsByIndexStayInsideTheBlock) {
  JumboTpd block = with<JumboTpd>({{0, 0x78000002}});  // all three valid, the next block 2
  const JumboTpd& constant = block;
  // The distance is taken in bytes from the start of the block, so the table can be read against
  // the layout: 16 bytes of header and then 16 for each descriptor.
  const auto at = [&block](const Tpd* tpd) { return reinterpret_cast<const uint8_t*>(tpd) - block.bytes; };
  struct Case {
    int index;
    long offset;
  };
  // The index is taken modulo 3 with a result that is never negative: 3 comes back to the first
  // descriptor and -1 is the last. A plain remainder would give -1 for -1 and point into the
  // header. For the smallest integer, 2^31 leaves 2 when divided by 3, so -2^31 becomes index 1 at
  // offset 32. Negating that index first would overflow.
  const Case cases[] = {{0, 16},  {1, 32},  {2, 48},  {3, 16},  {4, 32},
                        {-1, 48}, {-2, 32}, {-3, 16}, {-4, 48}, {INT32_MIN, 32}};
  for (const Case& c : cases) {
    EXPECT_EQ(at(block.tpd(c.index)), c.offset) << c.index;
    // The const overload is separate code and has to follow the same rule.
    EXPECT_EQ(at(constant.tpd(c.index)), c.offset) << c.index;
  }
  for (int i : {0, 1, 2}) EXPECT_TRUE(block.tpdValid(i)) << i;
  // The valid test does not wrap as the lookup does: index 3 finds the first descriptor but is not
  // reported valid, although that descriptor is. Code that walks the block can therefore use this
  // answer to stop.
  for (int i : {3, -1, 4, INT32_MIN}) EXPECT_FALSE(block.tpdValid(i)) << i;
  // Pointer 2 times 64 is 0x80, added to the start of the address range.
  EXPECT_EQ(block.nextAddr(), 0x6000000080u);
}

TEST(SrpTpd, AnInvalidDescriptorsWordsAreNeverRead) {
  // The block's last descriptor lies on a page that cannot be read: a
  // printer that looked at it would fault.
  const long page = sysconf(_SC_PAGESIZE);
  // Two pages in one mapping are certain to be neighbours, which two separate ones would not be.
  auto* pages =
      static_cast<uint8_t*>(mmap(nullptr, 2 * page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
  ASSERT_NE(pages, MAP_FAILED);
  // From here on a read of the second page ends the process with a signal, so a wrong read cannot
  // pass unnoticed.
  ASSERT_EQ(mprotect(pages + page, page, PROT_NONE), 0);
  // 48 bytes are the header and two descriptors, so the third one starts exactly on the first byte
  // of the closed page.
  uint8_t* start = pages + page - 48;
  std::memset(start, 0, 48);
  auto* block = reinterpret_cast<JumboTpd*>(start);
  // Bits 29 and 28 mark the first two descriptors. Bit 27 has to stay clear, as it would send the
  // printer to the third.
  block->setWord(0, 0x30000000);  // descriptors 0 and 1 valid
  const std::string text = report(*block);
  EXPECT_TRUE(text.ends_with("\t  TPD2:  INVALID\n")) << text;
  munmap(pages, 2 * page);
}

TEST(SrpTpd, RandomBlocksAndMessagesPrintWithinBounds) {
  std::mt19937 random(198);
  // The filling goes byte by byte over the whole object, so codes without names, reserved bits and
  // lengths that wrap all come up. For a framed message it covers the record behind it as well.
  const auto fill = [&random](auto& object) {
    auto* bytes = reinterpret_cast<uint8_t*>(&object);
    for (size_t i = 0; i < sizeof object; ++i) bytes[i] = uint8_t(random());
  };
  for (char base : {'h', 'd'}) {
    for (int i = 0; i < 200; ++i) {
      JumboTpd block;
      Framed<H2SMessage> h2s;
      Framed<S2HMessage> s2h;
      Framed<N2SMessage> n2s;
      Framed<S2NMessage> s2n;
      SslRecord record;
      SrpStats stats;
      Ccb ccb;
      fill(block);
      fill(h2s);
      fill(s2h);
      fill(n2s);
      fill(s2n);
      fill(record);
      fill(stats);
      fill(ccb);
      // The index i runs to 199 and relies on the lookup's wrap: 199 is 3 * 66 + 1 and gives the
      // second descriptor.
      for (const std::string& text :
           {report(block, base), report(*block.hdr(), base), report(*block.tpd(i), base), report(h2s.message, base),
            report(s2h.message, base), report(n2s.message, base), report(s2n.message, base), report(record, base),
            report(stats, base), report(ccb, base)}) {
        // The bound is on one text at a time, with the full report of the control block among
        // them.
        EXPECT_LT(text.size(), 3000u);
        // A zero byte in the text would mean that a raw value was written as a character.
        EXPECT_EQ(text.find('\0'), std::string::npos);
      }
    }
  }
}

// ---------------------------------------------------------------------------
// The record header against a real TLS peer

// A program started with its output to a file, ended (by its process
// group) when the object goes.
struct Started {
  // -1 until the start has succeeded, and again the value if fork fails.
  pid_t pid = -1;
  explicit Started(const std::string& shell) {
    pid = fork();
    if (pid == 0) {
      // The child becomes the leader of a group of its own, with its pid as the group's number.
      // The shell starts further programs, and they join this group, so one signal can reach them
      // all.
      setpgid(0, 0);
      execl("/bin/sh", "sh", "-c", shell.c_str(), nullptr);
      // Reached only if the shell could not be started. The plain exit would run the test
      // program's own exit handlers a second time in the child and write its buffered output
      // twice.
      _exit(127);
    }
  }
  ~Started() {
    // After a failed fork the pid is -1, and its negative would name process 1, so nothing may be
    // sent.
    if (pid > 0) {
      // The negative number addresses the whole group. Killing the shell alone would leave the
      // server holding the port.
      kill(-pid, SIGKILL);
      // Waiting collects the ended shell, which would otherwise stay behind as a zombie until the
      // test program ends.
      waitpid(pid, nullptr, 0);
    }
  }
};

std::string output(const std::string& shell) {
  std::string out;
  FILE* pipe = popen(shell.c_str(), "r");
  // A pipe that cannot be opened gives an empty text, which the caller sees as a try without any
  // records.
  if (pipe == nullptr) return out;
  char buffer[4096];
  // The text is appended by count, so zero bytes in the output do not cut it short. The loop ends
  // when the program closes its output, so the call lasts as long as the program runs.
  for (size_t n; (n = fread(buffer, 1, sizeof buffer, pipe)) > 0;) out.append(buffer, n);
  pclose(pipe);
  return out;
}

// Every record header s_client -msg shows: "RecordHeader" then its five
// bytes in hexadecimal on the next line.
std::vector<std::vector<uint8_t>> recordHeaders(const std::string& trace) {
  std::vector<std::vector<uint8_t>> headers;
  std::istringstream lines(trace);
  for (std::string line; std::getline(lines, line);) {
    // The second read happens only after a match and replaces the line with the one below it, so
    // the hexadecimal bytes are in the same variable afterwards. A match on the very last line has
    // nothing below it and is passed over.
    if (!has(line, "RecordHeader") || !std::getline(lines, line)) continue;
    std::istringstream hex(line);
    std::vector<uint8_t> header;
    // The size is tested first, so at most five numbers are taken; the first one that is not
    // hexadecimal ends the loop early.
    for (unsigned byte; header.size() < 5 && hex >> std::hex >> byte;) header.push_back(uint8_t(byte));
    // A header with fewer bytes is dropped whole, so callers may read elements 0 to 4 without a
    // check.
    if (header.size() == 5) headers.push_back(header);
  }
  return headers;
}

TEST(SrpMessages, RecordHeadersAsOpensslSendsThem) {
  // A machine without the program skips the test and does not fail it.
  if (access("/usr/bin/openssl", X_OK) != 0) GTEST_SKIP() << "openssl is not installed";
  // The call fills in the six letters at the end in place, so this must be a writable array and
  // not a pointer to a literal.
  char dir[] = "/tmp/srp_peer_XXXXXX";
  ASSERT_NE(mkdtemp(dir), nullptr);
  const std::string d = dir;
  // The server needs a certificate and a key. This makes a self-signed pair without a passphrase,
  // as nobody is there to type one.
  ASSERT_EQ(std::system(("timeout 60 openssl req -x509 -newkey rsa:2048 -nodes -keyout " + d + "/k.pem -out " + d +
                         "/c.pem -subj /CN=srp -days 1 >/dev/null 2>&1")
                            .c_str()),
            0);
  const uint16_t port = hw::testing::test_port();
  ASSERT_NE(port, 0);
  const std::string at = "127.0.0.1:" + std::to_string(port);
  // Its input stays open (sleep), or it would close the connection at once.
  Started server("sleep 60 | timeout 60 openssl s_server -quiet -tls1_2 -accept " + at + " -cert " + d +
                 "/c.pem -key " + d + "/k.pem >/dev/null 2>&1");
  // Handshake, ChangeCipherSpec, application data and the closing alert.
  std::vector<std::vector<uint8_t>> headers;
  // Counts the records by the first byte of their header, the type.
  std::map<uint8_t, int> seen;
  // The loop ends as soon as all four record types have been seen, or after a minute. The steady
  // clock is used because a change of the system time must not shorten or extend the wait.
  for (auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
       seen.size() < 4 && std::chrono::steady_clock::now() < deadline;) {
    // The word hello is the application data, and the end of the input makes the client close with
    // an alert. The version is pinned to one in which an encrypted alert still carries type 21 in
    // its header. The trace is looked for in both output streams.
    headers = recordHeaders(output("echo hello | timeout 60 openssl s_client -msg -tls1_2 -connect " + at + " 2>&1"));
    // Each try starts its count afresh, so the types seen always belong to the headers kept for
    // the checks below.
    seen.clear();
    for (const auto& h : headers) ++seen[h[0]];
    if (seen.size() < 4) usleep(100000);  // the server not listening yet
  }
  // The directory goes before the checks, so a failed assertion further down cannot leave it
  // behind.
  std::system(("rm -rf " + d).c_str());
  // The four are ChangeCipherSpec, alert, handshake and application data, in this order. If one is
  // missing, the loop above ran out of time.
  for (uint8_t type : {20, 21, 22, 23}) EXPECT_TRUE(seen.contains(type)) << "no record of type " << int(type);
  for (const auto& h : headers) {
    // The header stores the length with the high byte first, so 0x01 0x10 is 272.
    const unsigned length = unsigned(h[3]) << 8 | h[4];
    // The peer's type byte is passed on as it came, and only its length goes with it. The version
    // bytes are not compared below, since the call takes no version.
    std::unique_ptr<SslRecord, decltype(&std::free)> record(SslRecord::create(SslRecordType{h[0]}, length), &std::free);
    ASSERT_NE(record, nullptr);
    EXPECT_EQ(record->bytes[0], h[0]);
    EXPECT_EQ(record->bytes[3], h[3]) << int(h[0]) << " " << length;
    EXPECT_EQ(record->bytes[4], h[4]) << int(h[0]) << " " << length;
    // This asks the enumeration about types found on the wire, so a type that openssl sends and
    // the enumeration lacks would show here.
    EXPECT_STRNE(SslRecordType::ascii(h[0]), "?E") << "the peer's type " << int(h[0]) << " has a name";
  }
}

}  // namespace
}  // namespace duza
