// The one-line summaries of the handles and of the session and stream
// creation records: each after the common prefix of the message header, each
// leaving oOut in hexadecimal. Where a text says a value is decimal it is
// formatted so; the rest follow the stream's radix.
#include "hw/api/c14_summaries.h"

#include <span>

namespace duza {
namespace {

// A chip number past the nine known names comes back from c14ChipAscii as "?E", so a damaged field
// still prints: 6 gives "SRP", 9 gives "?E".
const char* chipName(uint32_t chip) { return c14ChipAscii(C14ChipNum(chip)); }

// Views the record's own words as a Message and lets that print the common start. The view is a
// temporary, which is enough because only the caller's stream is returned.
template <class R>
duzaOstringstream& prefix(duzaOstringstream& stream, const R& record) {
  return c14Header(record).summaryPrefix(stream);
}

}  // namespace

// Texts come out in the order of the table, not of the bits, and bring their own separators, so
// nothing is added between them. An empty table or a word with none of the bits set leaves the
// stream as it was. Each bit must be below 32 for the shift to be defined.
duzaOstringstream& c14FlagTexts(duzaOstringstream& stream, uint32_t word, std::span<const C14FlagText> flags) {
  // The shift binds tighter than the mask, so the test reads (word >> bit) & 1.
  for (const C14FlagText& flag : flags)
    if ((word >> flag.bit & 1) != 0) stream << flag.text;
  return stream;
}

// Leaves the stream in decimal, unlike the record printers: each caller here has to insert oHex
// afterwards.
duzaOstringstream& c14ConnectionText(duzaOstringstream& stream, uint32_t srcIp, uint32_t srcPort, uint32_t destIp,
                                     uint32_t destPort) {
  return (stream << oDec).form("Local/srcIp=(0x%08x:%u), Remote/destIp=(0x%08x:%u)", srcIp, srcPort, destIp, destPort);
}

// Unpacks the raw handle by loading it as word 0 of a zeroed PeHandle and reading the fields from
// there. The handle and the policy offset follow the radix the caller has set, while the other
// numbers have theirs fixed by the format.
duzaOstringstream& c14PeHandleText(duzaOstringstream& stream, uint32_t peHandle, uint32_t npHandle) {
  PeHandle pe{};
  pe.setWord(0, peHandle);
  stream << ", peHandle=" << peHandle;
  // The format stops at "policyOfs=" because the offset goes in through the inserter on the next
  // line, in the stream's radix.
  stream.form(" {defer=%u,objDst=%s,policyOfs=", pe.getDeferParse(), chipName(pe.getObjectDest()));
  return (stream << pe.getPolicyOffset()).form("}, npHandle=0x%x", npHandle);
}

// The two limits are printed before oHex takes effect, so they appear in whatever radix the stream
// arrived with.
duzaOstringstream& operator<<(duzaOstringstream& stream, const SrpPeHandle& handle) {
  stream.form("spHandle=0x%08x, statGrp=0x%08x, nextPe=%s", handle.getSpHandle(), handle.getSslStatGroup(),
              chipName(handle.getNextPe()));
  return stream << ", rcvDataLimit=" << handle.getRcvDataLimit() << ", xmtRecordLimit=" << handle.getXmtRecordLimit()
                << oHex;
}

// The closing oHex undoes the decimal that c14ConnectionText switches on.
duzaOstringstream& operator<<(duzaOstringstream& stream, const DfaGetObjSessInfo& info) {
  c14ConnectionText(stream, info.getSrcIpAddr(), info.getSrcPort(), info.getDestIpAddr(), info.getDestPort());
  return stream.form(", npHandle=0x%08x", info.getNpHandle()) << oHex;
}

// The peHandle stays a bare word here; only the return's summary splits it into fields through
// c14PeHandleText.
duzaOstringstream& operator<<(duzaOstringstream& stream, const CreateSession2Cmd& cmd) {
  prefix(stream, cmd) << oDec;
  stream.form(
      ", listenOnly=%u, peHandle=%x, npHandle=%x, srcIp=(0x%08x:%u), destIp=(0x%08x:%u), subGrp=%u, sessKey=0x%x",
      cmd.getListenOnly(), cmd.getPeHandle(), cmd.getNpHandle(), cmd.getSrcIpAddr(), cmd.getSrcPort(),
      cmd.getDestIpAddr(), cmd.getDestPort(), cmd.getSubGrp(), cmd.getSessKey());
  return stream << oHex;
}

// Takes three lines, the later two indented by a tab. The first format ends at "subGrp=" so that
// the number after it follows the stream's radix.
duzaOstringstream& operator<<(duzaOstringstream& stream, const CreateSession2Rtn& rtn) {
  prefix(stream, rtn)
      .form(", sessId=%d, sesStat=%s, strId=0x%06x, nsn=0x%08x\n\tsds=%s, subGrp=", rtn.getSessionId(),
            C14SessionStatCode::ascii(rtn.getSessionStat()), rtn.getStreamId(), rtn.getNsn(),
            chipName(rtn.getSdsChip()));
  // The sub-group is inserted while the argument is evaluated, so it lands before the handle text
  // that the call then appends.
  c14PeHandleText(stream << rtn.getSubGrp(), rtn.getPeHandle(), rtn.getNpHandle()) << "\n\t";
  // The connection has to come after the handles: it turns the stream decimal, which would change
  // how peHandle and policyOfs print.
  return c14ConnectionText(stream, rtn.getSrcIpAddr(), rtn.getSrcPort(), rtn.getDestIpAddr(), rtn.getDestPort())
         << oHex;
}

// None of the three numbers has a fixed radix: they take the one in force after the prefix, and
// the final oHex only affects what is printed later.
duzaOstringstream& operator<<(duzaOstringstream& stream, const CreateStreamCmd& cmd) {
  return prefix(stream, cmd) << ", useCount=" << cmd.getUseCount() << ", maxSize=" << cmd.getMaxSize()
                             << ", priThresh=" << cmd.getPriThresh() << oHex;
}

duzaOstringstream& operator<<(duzaOstringstream& stream, const CreateStreamRtn& rtn) {
  return prefix(stream, rtn)
             .form(", strId=0x%06x, sidExh=%s, pidExh=%s", rtn.getStreamId(),
                   C14ExhStatCode::ascii(rtn.getSidExhCode()), C14ExhStatCode::ascii(rtn.getPidExhCode()))
         << oHex;
}

// The format makes useCount decimal here, whereas CreateStreamCmd prints its own in the stream's
// radix.
duzaOstringstream& operator<<(duzaOstringstream& stream, const CreateStream2Cmd& cmd) {
  return (prefix(stream, cmd) << oDec)
             .form(", useCount=%u, forSplit=%u, subGrp=%u", cmd.getUseCount(), cmd.getForSplit(), cmd.getSubGrp())
         << oHex;
}

duzaOstringstream& operator<<(duzaOstringstream& stream, const CreateStream2Rtn& rtn) {
  return prefix(stream, rtn)
             .form(", strId=0x%06x, strSubStat=%s, memSubStat=%s, sidExh=%s", rtn.getStreamId(),
                   SubscrStat::ascii(rtn.getStrSubStat()), SubscrStat::ascii(rtn.getMemSubStat()),
                   C14ExhStatCode::ascii(rtn.getSidExhCode()))
         << oHex;
}

duzaOstringstream& operator<<(duzaOstringstream& stream, const AutoStreamCmd& cmd) {
  // These are bit positions in word 0. Bits 19 and 18 are the ones the common header reads as
  // AckReq1 and AckReq2, and 13 to 10 fall inside what it reads as Length, so that length is no
  // byte count for this command.
  static constexpr C14FlagText kFlags[] = {{19, " ACKOD"}, {18, " ACKMD"}, {13, " AFREE"},
                                           {12, " ADEC"},  {11, " ATERM"}, {10, " ARLS"}};
  prefix(stream, cmd)
      .form(", mode=%s, srcSessId=%d, tgtSessId=%d, tgtChip=%s, sn=(%08x:%08x), flags=(",
            C14AutoCmd::ascii(cmd.getAutoMode()), cmd.getSrcSessionId(), cmd.getTrgtSessionId(),
            chipName(cmd.getTrgtChip()), cmd.getSsn(), cmd.getNsn());
  // Each text starts with a space, hence the space before the bracket. A word 0 with just bits 18
  // and 13 set among these gives "flags=( ACKMD AFREE )", and one with none gives "flags=( )".
  c14FlagTexts(stream, cmd.word(0), kFlags) << " )";
  if (c14Header(cmd).noAck() != 0) stream << ", noAck";
  return stream << oHex;
}

// The four bits are the ones the common header names AckResp0 to AckResp2 and AckProxy0. A clear
// bit leaves no trace in the text: if bits 15 to 12 are 1010, the line shows ", ackResp0,
// ackResp2".
duzaOstringstream& operator<<(duzaOstringstream& stream, const AutoStreamRtn& rtn) {
  static constexpr C14FlagText kAcks[] = {
      {15, ", ackResp0"}, {14, ", ackResp1"}, {13, ", ackResp2"}, {12, ", ackProxy0"}};
  c14FlagTexts(prefix(stream, rtn), rtn.word(0), kAcks);
  return stream.form(", sessId=%d", rtn.getSessionId()) << oHex;
}

namespace {

// A message shorter than its record prints its header alone.
template <class R>
duzaOstringstream& summaryOf(duzaOstringstream& stream, const Message& message) {
  // Words past the end read as 0, so without this test a cut-off message would print zeros that
  // look like received fields.
  if (!message.holds<R>()) return message._dump(stream, " ");
  // The record is a copy made word by word, and its type R picks the inserter at compile time.
  return stream << message.record<R>();
}

using SummaryPrinter = duzaOstringstream& (*)(duzaOstringstream&, const Message&);

// The common form alone: the records whose summary is the prefix.
duzaOstringstream& prefixOnly(duzaOstringstream& stream, const Message& message) {
  // Ends in hexadecimal like the record summaries, so callers need not know which kind of printer
  // ran.
  return message.summaryPrefix(stream) << oHex;
}

// Maps a command code to its printer without printing anything. A record with a new summary needs
// a case here as well as its inserter, or c14PrintSummary reports that it has none. Two cases with
// the same code do not compile.
SummaryPrinter summaryPrinter(uint32_t code) {
  switch (code) {
    case UseStreamCmd::kCode: return summaryOf<UseStreamCmd>;
    case UseStreamRtn::kCode: return summaryOf<UseStreamRtn>;
    case ViInterruptEvt::kCode: return summaryOf<ViInterruptEvt>;
    case WakeMeUpCmd::kCode: return summaryOf<WakeMeUpCmd>;
    case WakeMeUpRtn::kCode: return summaryOf<WakeMeUpRtn>;
    case WriteMemRtn::kCode: return summaryOf<WriteMemRtn>;
    case WriteMemZeroRtn::kCode: return summaryOf<WriteMemZeroRtn>;
    case WriteStreamCmd::kCode: return summaryOf<WriteStreamCmd>;
    case WriteStreamRtn::kCode: return summaryOf<WriteStreamRtn>;
    case WriteStream2Cmd::kCode: return summaryOf<WriteStream2Cmd>;
    case WriteStream2Rtn::kCode: return summaryOf<WriteStream2Rtn>;
    case CreateSession2Cmd::kCode: return summaryOf<CreateSession2Cmd>;
    case CreateSession2Rtn::kCode: return summaryOf<CreateSession2Rtn>;
    case CreateStreamCmd::kCode: return summaryOf<CreateStreamCmd>;
    case CreateStreamRtn::kCode: return summaryOf<CreateStreamRtn>;
    case CreateStream2Cmd::kCode: return summaryOf<CreateStream2Cmd>;
    case CreateStream2Rtn::kCode: return summaryOf<CreateStream2Rtn>;
    case AutoStreamCmd::kCode: return summaryOf<AutoStreamCmd>;
    case AutoStreamRtn::kCode: return summaryOf<AutoStreamRtn>;
    // This printer receives the message itself, with no check against the record's size made here.
    case GetObjectRtn::kCode: return c14GetObjectSummary;
    case InitParserCmd::kCode: return summaryOf<InitParserCmd>;
    case RestartParserCmd::kCode: return summaryOf<RestartParserCmd>;
    case RestartParserRtn::kCode: return summaryOf<RestartParserRtn>;
    case ReadStreamCmd::kCode: return summaryOf<ReadStreamCmd>;
    case ReadStreamRtn::kCode: return summaryOf<ReadStreamRtn>;
    case SendStreamCmd::kCode: return summaryOf<SendStreamCmd>;
    case SendStreamRtn::kCode: return summaryOf<SendStreamRtn>;
    case ModStreamCmd::kCode: return summaryOf<ModStreamCmd>;
    case ModStreamRtn::kCode: return summaryOf<ModStreamRtn>;
    case SplitStreamCmd::kCode: return summaryOf<SplitStreamCmd>;
    case SplitStreamRtn::kCode: return summaryOf<SplitStreamRtn>;
    case SessionCmd::kCode: return summaryOf<SessionCmd>;
    case SessionRtn::kCode: return summaryOf<SessionRtn>;
    case SessionEvt::kCode: return summaryOf<SessionEvt>;
    case SetCipherStateCmd::kCode: return summaryOf<SetCipherStateCmd>;
    case GlobCmd::kCode: return summaryOf<GlobCmd>;
    case GlobRtn::kCode: return summaryOf<GlobRtn>;
    case ReadMemCmd::kCode: return summaryOf<ReadMemCmd>;
    case WriteMemCmd::kCode: return summaryOf<WriteMemCmd>;
    case WriteMemZeroCmd::kCode: return summaryOf<WriteMemZeroCmd>;
    case AccessTcbCmd::kCode: return summaryOf<AccessTcbCmd>;
    case ReadMemRtn::kCode: return summaryOf<ReadMemRtn>;
    case PartialDmaRtn::kCode: return summaryOf<PartialDmaRtn>;
    case FreeMemoryCmd::kCode: return summaryOf<FreeMemoryCmd>;
    case FreeMemoryRtn::kCode: return summaryOf<FreeMemoryRtn>;
    // These codes count as having a summary, so c14PrintSummary returns true for them although no
    // field of their own is shown.
    case C14CmdCode::NULLC:
    case C14CmdCode::COPYMEMC:
    case C14CmdCode::BARRIERC:
    case C14CmdCode::GETOBJC:
    case C14CmdCode::NULLR:
    case C14CmdCode::COPYMEMR:
    case C14CmdCode::ACCTCBR:
    case C14CmdCode::INITPARSR:
    case C14CmdCode::BARRIERR:
    case C14CmdCode::SETSTATER:
    case C14CmdCode::ERRORR:
    case C14CmdCode::MACROR:
    case C14CmdCode::SRPE: return prefixOnly;
    // The code field is seven bits wide, so values without a case can arrive; null tells the
    // caller that nothing fits.
    default: return nullptr;
  }
}

}  // namespace

// False means that nothing has been written, so the caller can print the message in another form
// on the same stream. True also covers a message too short for its record, for which only the
// header was printed.
bool c14PrintSummary(duzaOstringstream& stream, const Message& message) {
  SummaryPrinter printer = summaryPrinter(message.cmdCode());
  if (printer == nullptr) return false;
  printer(stream, message);
  return true;
}

}  // namespace duza
