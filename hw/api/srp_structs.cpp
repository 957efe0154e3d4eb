// The SRP structures' members written by hand and their reports.
#include "hw/api/srp_structs.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>

#include "duza/system/util/util_line.h"
#include "hw/api/c14_types.h"

namespace duza {
namespace {

// The object's byte `at`, which may lie behind its own words: a message's
// record follows its header in the caller's buffer.
template <class T>
const uint8_t* byteAt(const T& object, uint32_t at) {
  // The offset counts bytes, hence the cast before the addition; an addition on the object's own
  // type would step by whole objects. The caller's buffer must reach at least to the byte that is
  // read through the result.
  return reinterpret_cast<const uint8_t*>(&object) + at;
}

// A record header's 16-bit length, bytes 3 and 4, most significant first.
uint32_t recordLength(const uint8_t* record) { return uint32_t(record[3]) << 8 | record[4]; }

// What the four messages print first: the record's type, version and
// length, then the message's length `length`, in decimal and hexadecimal.
duzaOstringstream& recordPart(duzaOstringstream& os, const uint8_t* record, uint32_t length) {
  // Reads the record's first five bytes, so they must all be present. The casts make the version
  // bytes print as numbers and not as characters: the bytes 3, 1, 0x01, 0x2c from offset 1 on give
  // recordVer=3.1, recordLen=300.
  os << SslRecordType::ascii(record[0]) << ":"
     << " recordVer=" << oDec << unsigned(record[1]) << "." << unsigned(record[2])
     << ", recordLen=" << recordLength(record);
  // The stream is left hexadecimal, and the message printers rely on it: the fields they write
  // next, such as resultCode after its 0x, set no base of their own.
  return os << ", length=" << oDec << length << "(0x" << oHex << length << ")";
}

// The HiFN device's length counts four bytes more than the message's; a
// length below 4 wraps, as the device's own arithmetic does.
template <class M>
uint32_t hfnMessageLength(const M& message) {
  // The 4u keeps the subtraction unsigned even for a getter narrower than int: 104 gives 100, and
  // 2 gives 4294967294.
  return message.getHfnLength() - 4u;
}

// The fields the messages share after the record part.
template <class M>
duzaOstringstream& ctlEncSession(duzaOstringstream& os, const M& message) {
  // The session number is formatted by sform in signed decimal, so the hexadecimal base that
  // recordPart left on the stream does not reach it; ctlData and encDec do follow that base.
  return os << ", ctlData=" << message.getCtlData() << ", encDec=" << message.getEncDec()
            << ", sessId=" << sform("%d", int(message.getSessionId()));
}

// The report's words for a flag's value.
const char* trueFalse(uint32_t flag) { return flag != 0 ? "TRUE" : "FALSE"; }

// `word` and a blank where `flag` is set, nothing where it is clear.
const char* flagWord(uint32_t flag, const char* word) { return flag != 0 ? word : ""; }

// A PD index as the PD's address in the SRP's memory window ("0x" and ten
// hexadecimal digits).
duzaOstringstream& pdAddress(duzaOstringstream& os, uint32_t index) {
  // The index is widened before the multiplication, since index * 64 passes 32 bits from index
  // 0x04000000 on. Index 3 lies 0xc0 bytes past the window's base.
  const Address at = kSrpRamBase + Address(index) * 64;
  return os << "0x" << sform("%02x", unsigned(at >> 32)) << sform("%08x", unsigned(at));
}

// A stream of the block: "INVALID " unless valid, its identifier and its
// two sequence words.
duzaOstringstream& streamLine(duzaOstringstream& os, const char* label, uint32_t valid, uint32_t id, uint32_t ssn,
                              uint32_t nsn) {
  // The identifier and both sequence words are printed even for an invalid stream; the word
  // INVALID only marks them.
  return os << label << (valid != 0 ? "" : "INVALID ") << sform("0x%06x", id) << " (ssn=0x" << sform("%08x", ssn)
            << ", nsn=0x" << sform("%08x", nsn) << ")" << oEndl;
}

// Where descriptor i mod 3 of a block begins (0 to 2 for a negative i as
// well): behind the 16-byte header.
uint32_t tpdOffset(int i) { return 16 + 16 * uint32_t((i % 3 + 3) % 3); }

// The state, the queues, the automatic command and the flags (items 1 to 24).
void ccbState(duzaOstringstream& os, const Ccb& c) {
  os << "\tState:  " << CcbState::ascii(c.getCcbState()) << oEndl;
  os << "\t TteDfaState:  " << C14SessionStatCode::ascii(c.getTteDfaState()) << oEndl;
  os << "\t PeDfaState:  " << C14SessionStatCode::ascii(c.getPeDfaState()) << oEndl;
  // flagWord gives each word its own trailing blank or nothing at all, so the list needs no
  // separators: TRQ and RPQ pending print as ( TRQ RPQ ), none pending as ( ).
  os << "\t  Pending Q ( " << flagWord(c.getPendingTrq(), "TRQ ") << flagWord(c.getPendingTsq(), "TSQ ")
     << flagWord(c.getPendingRpq(), "RPQ ") << flagWord(c.getPendingMpq(), "MPQ ")
     << flagWord(c.getPendingWmu(), "WMU ") << ")" << oEndl;
  os << "\t  On Q ( " << flagWord(c.getOnTrq(), "TRQ ") << flagWord(c.getOnTsq(), "TSQ ")
     << flagWord(c.getOnRpq(), "RPQ ") << flagWord(c.getOnMpq(), "MPQ ") << ")" << oEndl;
  os << "\t TsqReason: " << TsqReasonType::ascii(c.getTsqReason()) << oEndl;
  os << "\t RpqReason: " << RpqReasonType::ascii(c.getRpqReason()) << oEndl;
  os << "\t AutoCmd:  " << C14AutoCmd::ascii(c.getAutoCmd()) << oEndl;
  os << "\t  AutoFlags ( " << flagWord(c.getAutoEsnValid(), "ESNVALID ") << flagWord(c.getAutoEsnLast(), "ESNLAST ")
     << flagWord(c.getAutoAckOnAsDone(), "ACKASDONE ") << flagWord(c.getAutoAckMemDone(), "ACKMEMDONE ")
     << flagWord(c.getAutoDecUse(), "ADEC ") << flagWord(c.getAutoFree(), "AFREE ") << ")" << oEndl;
  os << "\t  AutoSsn=0x" << sform("%08x", c.getAutoSsn()) << oEndl;
  os << "\t  AutoNsn=0x" << sform("%08x", c.getAutoNsn()) << oEndl;
  os << "\t  AutoTrgtSessId=" << sform("%d", int(c.getAutoTrgtSessionId()))
     << ", AutoTrgtChip=" << c14ChipAscii(C14ChipNum(c.getAutoTrgtChip())) << oEndl;
  os << "\t  AutoAckTag=0x" << sform("%08x", c.getAutoPendingAckTag()) << oEndl;
  os << (c.getTrqCtlData() != 0 ? "\t TrqCtlData = TRQ_DATA" : "\t TrqCtlData = TRQ_CTRL") << oEndl;
  os << "\t PeInitialized = " << trueFalse(c.getPeInitialized()) << oEndl;
  os << "\t RcvDataMode = " << trueFalse(c.getRcvDataMode()) << oEndl;
  os << "\t AutoData = " << trueFalse(c.getAutoData()) << oEndl;
  os << "\t AutoCtl  = " << trueFalse(c.getAutoCtl()) << oEndl;
  os << "\t GorWaitForData = " << int(c.getGorWaitForData()) << oEndl;
  os << "\t FirstGorSent = " << int(c.getFirstGorSent()) << oEndl;
  os << "\t ActiveOpen = " << int(c.getActiveOpen()) << oEndl;
  os << (c.getSslVersion() != 0 ? "\t SslVersion = V3.1" : "\t SslVersion = V3.0") << oEndl;
  // This number has no base set in this function, so it follows the base the stream had when the
  // block was printed.
  os << "\t SslStatGroup =" << c.getSslStatGroup() << oEndl;
  os << "\t RcvObjResult:  " << SslObjResultE::ascii(c.getRcvObjResult()) << oEndl;
}

// The five streams and the encrypt direction's output queues (items 25 to 37).
void ccbStreamsAndEncrypt(duzaOstringstream& os, const Ccb& c) {
  os << "\tStreams:" << oEndl;
  streamLine(os, "\t  XmtRecordStream=", c.getXmtRecordStreamIdValid(), c.getXmtRecordStreamId(), c.getXmtRecordSsn(),
             c.getXmtRecordNsn());
  streamLine(os, "\t  RcvCtlMsgStream=", c.getRcvCtlMsgStreamIdValid(), c.getRcvCtlMsgStreamId(), c.getRcvCtlMsgSsn(),
             c.getRcvCtlMsgNsn());
  streamLine(os, "\t  RcvDataStream  =", c.getRcvDataStreamIdValid(), c.getRcvDataStreamId(), c.getRcvDataSsn(),
             c.getRcvDataNsn());
  streamLine(os, "\t  RcvRecordStream=", c.getRcvRecordStreamIdValid(), c.getRcvRecordStreamId(), c.getRcvRecordSsn(),
             c.getRcvRecordNsn());
  os << "\t  SppStream=" << (c.getSppStreamIdValid() != 0 ? "" : "INVALID ") << sform("0x%06x", c.getSppStreamId())
     << oEndl;
  os << "\tEncrypt State:" << oEndl;
  os << "\t  OqEcNextPd(absolute address)=" << (c.getOqEcNextPdValid() != 0 ? "" : "INVALID ");
  pdAddress(os, c.getOqEcNextPd()) << oEndl;
  // The label is streamed inside the argument, which is evaluated before the call, so it precedes
  // the address that pdAddress appends.
  pdAddress(os << "\t  OqEcLastPd(absolute address)=", c.getOqEcLastPd()) << oEndl;
  os << "\t  OqEcTotalBytes=0x" << sform("%08x", c.getOqEcTotalBytes()) << oEndl;
  // The decrypt queue's next PD counts only once the PE is set up.
  const bool edNext = c.getOqEdNextPdValid() != 0 && c.getPeInitialized() != 0;
  os << "\t  OqEdNextPd(absolute address)=" << (edNext ? "" : "INVALID ");
  pdAddress(os, c.getOqEdNextPd()) << oEndl;
  pdAddress(os << "\t  OqEdLastPd(absolute address)=", c.getOqEdLastPd()) << oEndl;
  os << "\t  OqEdTotalBytes=0x" << sform("%08x", c.getOqEdTotalBytes()) << oEndl;
}

// The decrypt direction (items 38 to 41).
void ccbDecrypt(duzaOstringstream& os, const Ccb& c) {
  os << "\tDecrypt State:" << oEndl;
  os << "\t  WakeMeUp:\t" << (c.getWakeMeValid() != 0 ? "" : "INVALID ") << "sn=0x" << sform("%08x", c.getWakeMeSn())
     << ", tag=0x" << sform("%08x", c.getWakeMeTag()) << ", wakeMeSplit=" << int(c.getWakeMeSplitStream())
     << ", wakeMeEndSession=" << int(c.getWakeMeEndSession()) << oEndl;
  // The version holds the major number above the low byte and the minor number in it: 0x0301
  // prints as 3.1.
  const uint32_t version = c.getRcvRecordVersion(), length = c.getRcvRecordLength();
  os << "\t  Rcv Record:\t"
     << "type=" << SslRecordType::ascii(c.getRcvRecordType()) << ", version=" << oDec << (version >> 8) << "."
     << (version & 0xFF) << oHex << ", length=0x" << length << "(" << oDec << length << oHex << ")"
     << ", bytes67= 0x" << sform("%08x", c.getRcvRecordByte6()) << " 0x" << sform("%08x", c.getRcvRecordByte7())
     << oEndl;
  os << "\t  Misc:\t"
     << "lastRcdValidCcs=" << int(c.getLastRecordValidCcs()) << ", fullObjInGor=" << int(c.getFullObjInGor())
     << ", rcvExpHS=" << int(c.getRcvExpectHandshake()) << oEndl;
}

// The session (items 42 to 65).
void ccbSession(duzaOstringstream& os, const Ccb& c) {
  os << "\tSession Info:" << oEndl;
  os << "\t  Subscr=" << sform("s%02x", c.getTqSubscr()) << oEndl;
  // Only the ports are decimal. The oHex at the end matters for the lines below: RealmId stands
  // behind a 0x, and SvcCat, SubGrp and the two limits also come out in hexadecimal, without a
  // prefix.
  os << "\t  IP (" << sform("%08x", c.getSrcIpAddr()) << ":" << oDec << c.getSrcPort() << "->"
     << sform("%08x", c.getDestIpAddr()) << ":" << c.getDestPort() << ")" << oHex << oEndl;
  os << "\t  PeChip=" << c14ChipAscii(C14ChipNum(c.getTqPe())) << ", PeHandle=0x" << sform("%08x", c.getPeHandle())
     << oEndl;
  os << "\t  SvcCat=" << c.getSvcCat() << ", RealmId=0x" << c.getRealmId() << ", NpHandle=0x"
     << sform("%08x", c.getNpHandle()) << oEndl;
  os << "\t ActiveOpen=" << int(c.getActiveOpen()) << ", CrSess2Tag= 0x" << sform("%08x", c.getCrses2Tag()) << oEndl;
  os << "\t SubGrp=" << c.getSubGrp() << oEndl;
  os << "\t HifnSessionId= 0x" << sform("%08x", c.getHfnSessionId()) << oEndl;
  os << "\t GorRdLength  = 0x" << sform("%08x", c.getGorRdLength()) << oEndl;
  os << "\t AllocLength  = 0x" << sform("%08x", c.getAllocLength()) << oEndl;
  os << "\t NewRcvDataStreamId  = 0x" << sform("%08x", c.getNewRcvDataStreamId()) << oEndl;
  os << "\t XmtRecordLimit =" << c.getXmtRecordLimit() << (c.getXmtRecordExceeded() != 0 ? " EXCEEDED" : "") << oEndl;
  os << "\t RcvDataLimit =" << c.getRcvDataLimit() << (c.getRcvDataExceeded() != 0 ? " EXCEEDED" : "") << oEndl;
  // Label and value sit in one row so that they cannot drift apart; the rows print in this order.
  // The values are read once, when the array is built.
  const struct {
    const char* label;
    uint32_t flag;
  } flags[] = {
      {"\t  XmtClosed=", c.getXmtClosed()},
      {"\t  OqSendAbort=", c.getOqSendAbort()},
      {"\t  OqSendFin=", c.getOqSendFin()},
      {"\t  OqSendRst=", c.getOqSendRst()},
      {"\t  SessRelease=", c.getSessRelease()},
      {"\t  RcvAutoDecUse=", c.getRcvAutoDecUse()},
      {"\t  Purging=", c.getPurging()},
      {"\t  PurgeComplete=", c.getPurgeComplete()},
      {"\t  WakeMeCurLongTime=", c.getWakeMeCurLongTime()},
      {"\t  DiscardRxData=", c.getDiscardRxData()},
      {"\t  RcvAborted=", c.getRcvAborted()},
  };
  for (const auto& f : flags) os << f.label << trueFalse(f.flag) << oEndl;
}

}  // namespace

// The result points into the buffer that holds the message, 20 bytes past its start, and is good
// only as long as that buffer. The offset differs by message: 28 for S2HMessage, 16 for N2SMessage
// and S2NMessage.
const uint8_t* H2SMessage::record() const { return byteAt(*this, 20); }
const uint8_t* H2SMessage::recordData() const { return record() + 5; }
const uint8_t* S2HMessage::record() const { return byteAt(*this, 28); }
const uint8_t* S2HMessage::recordData() const { return record() + 5; }
const uint8_t* N2SMessage::record() const { return byteAt(*this, 16); }
const uint8_t* N2SMessage::recordData() const { return record() + 5; }
// Counts the whole record, header included: a body of 300 bytes gives 305. The length is read from
// the record itself, so its header must be filled in first; the H2S and S2H printers use the
// device's length instead.
unsigned N2SMessage::length() const { return recordLength(record()) + 5; }
const uint8_t* S2NMessage::record() const { return byteAt(*this, 16); }
const uint8_t* S2NMessage::recordData() const { return record() + 5; }
unsigned S2NMessage::length() const { return recordLength(record()) + 5; }

// Returns a zeroed record with its type and length set, or null when the length is too large or
// memory runs out. The version bytes and the body stay zero for the caller to fill. The storage
// comes from calloc, so it has to be given back with free and not with delete.
SslRecord* SslRecord::create(SslRecordType type, unsigned length) {
  // The length field has 16 bits: a longer body cannot be described (and
  // near 2^32 length + 5 would wrap the allocation).
  if (length > 0xFFFF) return nullptr;
  // At least the object's own eight bytes, so that its fields read inside.
  auto* record = static_cast<SslRecord*>(std::calloc(1, std::max<size_t>(size_t(length) + 5, sizeof(SslRecord))));
  if (record == nullptr) return nullptr;
  record->bytes[0] = uint8_t(type.value);
  // Most significant byte first, the order recordLength reads: 300 is 0x12c and is stored as 0x01,
  // 0x2c.
  record->bytes[3] = uint8_t(length >> 8);
  record->bytes[4] = uint8_t(length);
  return record;
}

// The stored pointer counts units of 64 bytes from the base of the SRP's memory, like a PD index
// in pdAddress. A result of 0 means that no block follows.
Address TpdHdr::nextAddr() const { return getNextPtrValid() != 0 ? kSrpRamBase + Address(getNextPtr()) * 64 : 0; }

// The header takes the block's first 16 bytes and the three descriptors follow at 16, 32 and 48,
// so a block fills 64 bytes, the unit in which nextAddr counts.
const TpdHdr* JumboTpd::hdr() const { return reinterpret_cast<const TpdHdr*>(bytes); }

// The index wraps and never fails: 3 gives the first descriptor again, and -1 the last, as (-1 % 3
// + 3) % 3 is 2 and 16 + 16 * 2 is 48. Whether the descriptor holds anything is for tpdValid to
// tell.
Tpd* JumboTpd::tpd(int i) { return reinterpret_cast<Tpd*>(bytes + tpdOffset(i)); }
const Tpd* JumboTpd::tpd(int i) const { return reinterpret_cast<const Tpd*>(bytes + tpdOffset(i)); }

// Unlike tpd, this does not wrap the index: anything outside 0 to 2 is not valid. The header
// numbers its flags from 1, so index 0 reads Valid1.
bool JumboTpd::tpdValid(int i) const {
  switch (i) {
    case 0: return hdr()->getValid1() != 0;
    case 1: return hdr()->getValid2() != 0;
    case 2: return hdr()->getValid3() != 0;
    default: return false;
  }
}

Address JumboTpd::nextAddr() const { return hdr()->nextAddr(); }

duzaOstringstream& operator<<(duzaOstringstream& os, const Ccb& ccb) {
  ccbState(os, ccb);
  ccbStreamsAndEncrypt(os, ccb);
  ccbDecrypt(os, ccb);
  ccbSession(os, ccb);
  return os << oHex;
}

duzaOstringstream& operator<<(duzaOstringstream& os, const H2SMessage& message) {
  recordPart(os, message.record(), hfnMessageLength(message));
  // Each flag word brings its own leading blank and the closing text starts with one, so no flags
  // print as ( ) and both as ( BADPAD AUTHERR ).
  ctlEncSession(os, message) << ", hfnSessId=" << sform("%d", int(message.getHfnSessionId())) << ", resultCode=0x"
                             << message.getResultCode() << ", flags=(";
  if (message.getBadPad() != 0) os << " BADPAD";
  if (message.getAuthErr() != 0) os << " AUTHERR";
  return os << " )" << oHex;
}

duzaOstringstream& operator<<(duzaOstringstream& os, const S2HMessage& message) {
  recordPart(os, message.record(), hfnMessageLength(message));
  return ctlEncSession(os, message) << ", hfnSessId=" << sform("%d", int(message.getHfnSessionId())) << oHex;
}

duzaOstringstream& operator<<(duzaOstringstream& os, const N2SMessage& message) {
  recordPart(os, message.record(), message.length());
  return ctlEncSession(os, message) << ", bcSessId=" << sform("%d", int(message.getBcSessionId())) << ", opcode=0x"
                                    << message.getOpcode() << ", err=" << message.getError() << ", errOp=0x"
                                    << message.getErrorOp() << " )" << oHex;
}

duzaOstringstream& operator<<(duzaOstringstream& os, const S2NMessage& message) {
  recordPart(os, message.record(), message.length());
  return ctlEncSession(os, message) << ", bcSessId=" << sform("%d", int(message.getBcSessionId())) << oHex;
}

duzaOstringstream& operator<<(duzaOstringstream& os, const SslRecord& record) {
  const uint8_t* bytes = record.bytes;
  const uint32_t type = bytes[0], length = recordLength(bytes);
  os << "type=" << SslRecordType::ascii(type);
  // For this type the version is written as a fixed 2.0 and the length comes from getLengthV2; the
  // values found by the ordinary header layout are not shown.
  if (type == SslRecordType::V2HELLO) {
    os << ", ver="
       << "2.0"
       << ", len=" << oDec << unsigned(record.getLengthV2());
  } else {
    os << ", ver=" << oDec << unsigned(bytes[1]) << "." << unsigned(bytes[2]) << ", len=" << oDec << length;
  }
  // The body is read only as far as the length vouches for it: one byte for CCS, two for ALERT. A
  // shorter record prints its header fields alone.
  if (type == SslRecordType::CCS && length >= 1) {
    os << ", data=0x" << oHex << unsigned(bytes[5]);
  } else if (type == SslRecordType::ALERT && length >= 2) {
    os << ", level=0x" << oHex << unsigned(bytes[5]) << ", byte=0x" << oHex << unsigned(bytes[6]);
  }
  return os << oHex;
}

duzaOstringstream& operator<<(duzaOstringstream& os, const SrpStats& stats) {
  // Joins two 32-bit counters into one. The cast comes before the shift because shifting a 32-bit
  // value by 32 is undefined; high 1 and low 2 give 4294967298.
  const auto figure = [](uint32_t high, uint32_t low) { return (unsigned long long)high << 32 | low; };
  os << oDec << oEndl;
  os << " ...DecErrRecords     <= " << oDec << stats.getDecErrRecords() << oEndl;
  os << " ...DecBytes          <= " << oDec << figure(stats.getDecBytesHi(), stats.getDecBytesLo()) << oEndl;
  os << " ...DecRecords        <= " << oDec << stats.getDecRecords() << oEndl;
  os << " ...EncErrRecords     <= " << oDec << stats.getEncErrRecords() << oEndl;
  os << " ...EncBytes          <= " << oDec << figure(stats.getEncBytesHi(), stats.getEncBytesLo()) << oEndl;
  os << " ...EncRecords        <= " << oDec << stats.getEncRecords() << oEndl;
  return os << oEndl << oHex;
}

duzaOstringstream& operator<<(duzaOstringstream& os, const TpdHdr& header) {
  // The three flags stand side by side as digits, first descriptor first: validTpd=101 means that
  // the middle one has its flag clear.
  os << "validTpd=" << header.getValid1() << header.getValid2() << header.getValid3() << ", nextTpdAddr=";
  if (header.getNextPtrValid() != 0) {
    const Address next = header.nextAddr();
    os << "0x" << sform("%02x", unsigned(next >> 32)) << sform("%08x", unsigned(next));
  } else {
    os << "NULL";
  }
  return os << (header.getCtlData() != 0 ? " (DATA)" : " (CTRL)") << oHex;
}

duzaOstringstream& operator<<(duzaOstringstream& os, const Tpd& tpd) {
  const bool alert = tpd.getAlertTpd() != 0;
  // The unsigned difference stays right when the sequence numbers wrap: ssn fffffff0 and nsn
  // 00000010 give 32(0x20).
  const uint32_t ssn = tpd.getSsn(), nsn = tpd.getNsn(), length = nsn - ssn;
  os << (alert ? "ALERT:     " : "HANDSHAKE: ") << "cipher=" << tpd.getUseCipher()
     << ", src=" << c14ChipAscii(C14ChipNum(tpd.getSrc())) << ", tag=0x" << sform("%08x", tpd.getSrcTag());
  os << ", strId=" << sform("0x%06x", tpd.getStreamId()) << " (" << sform("%08x", ssn) << ":" << sform("%08x", nsn)
     << "), len=" << oDec << length << "(0x" << oHex << length << ")";
  if (alert) os << ", level=" << tpd.getAlertLevel() << ", byte=0x" << oHex << tpd.getAlertByte();
  os << ", flags=(";
  if (tpd.getSendCcs() != 0) os << " CCS";
  if (tpd.getProxy() != 0) os << " PROXY";
  if (tpd.getAutoFree() != 0) os << " AFREE";
  if (tpd.getAutoDecUse() != 0) os << " ADECUSE";
  if (tpd.getAckMemDone() != 0) os << " AMEMDONE";
  return os << " )" << oHex;
}

duzaOstringstream& operator<<(duzaOstringstream& os, const JumboTpd& block) {
  os << "\tTPDHDR:  " << *block.hdr() << oEndl;
  for (int i = 0; i < 3; ++i) {
    // The decimal base set for the index still holds when the descriptor prints, so its cipher
    // number comes out in decimal; the descriptor then switches the base itself.
    os << "\t  TPD" << oDec << i << ":  ";
    if (block.tpdValid(i)) {
      os << *block.tpd(i);
    } else {
      os << "INVALID";
    }
    os << oEndl;
  }
  return os << oHex;
}

}  // namespace duza
