// The one-line forms of the stream-use return, the VI interrupt, the
// wake-me-up command and return, the memory-write returns and the stream
// writes and their returns. A wake-me-up the DLE sent (source chip 2)
// adds a line with the reason and the sequence number its tag carries.
#include "dle_spec_class_vregs.h"
#include "hw/api/c14_summaries.h"

namespace duza {
namespace {

constexpr uint32_t kDleChip = 2;

// The tag of a wake-me-up the DLE sent, on a line of its own.
duzaOstringstream& dleWakeMeUpLine(duzaOstringstream& stream, const Message& m) {
  // The top four bits of word 1 name the sender. For any other chip the stream goes back
  // untouched, since the tag's remaining bits have the DLE's layout only when the DLE wrote them.
  if (m.word(1) >> 28 != kDleChip) return stream;
  const DleSc_WmucTag tag = [&] {
    DleSc_WmucTag t{};
    t.setWord(0, m.word(1));
    return t;
  }();
  return stream.form("\n\tDLE wmuFor=%s, curSn[19:0]=0x%05x", DleSc_WmuForE::ascii(tag.getwmuFor()), tag.getcurSn());
}

// A stream write's range from its sequence number over its Length, and the
// Length in decimal and hexadecimal.
duzaOstringstream& writtenRange(duzaOstringstream& stream, uint32_t ssn, uint32_t length) {
  // The second number is the one after the last byte written, and it wraps at 32 bits like the
  // sequence numbers: ssn 0xfffffff0 with length 0x20 prints fffffff0:00000010. The parenthesis
  // after len stays open, so each caller has to print the closing one.
  return stream.form(", sn=(%08x:%08x), len=%u(0x%x", ssn, ssn + length, length, length);
}

}  // namespace

duzaOstringstream& operator<<(duzaOstringstream& stream, const UseStreamRtn& rtn) {
  c14Header(rtn).summaryPrefix(stream) << ", numActiveUsers=" << rtn.getNumActiveUsers();
  return stream << ", xtndrFlag=" << rtn.getXtndrFlag() << oHex;
}

duzaOstringstream& operator<<(duzaOstringstream& stream, const ViInterruptEvt& evt) {
  c14Header(evt).summaryPrefix(stream) << (evt.getNoInt() != 0 ? " [NoINT]" : "") << oHex;
  const uint64_t time = evt.getCapTime();
  // The 64-bit capture time goes out as two zero-padded halves, which read together as one
  // 16-digit number.
  stream.form(" vi%03x, time=%08x%08x, cmpSubStat=%s", evt.getVinum(), uint32_t(time >> 32), uint32_t(time),
              SubscrStat::ascii(evt.getCmpSubStat()));
  return stream << (evt.getCapTrig() != 0 ? " [TRIG]" : "") << (evt.getNmi() != 0 ? " [NMI]" : "") << oHex;
}

duzaOstringstream& operator<<(duzaOstringstream& stream, const WakeMeUpCmd& cmd) {
  // Bit positions in the command's first word. Each text begins with a blank, so the set flags
  // separate themselves inside the parentheses.
  static constexpr C14FlagText kFlags[] = {{17, " EXTEOE"},     {16, " LASTEOE"},  {15, " SPLIT"},
                                           {13, " ENDSESSION"}, {12, " LONGTIME"}, {11, " IGNOREXS"}};
  const Message m = c14Header(cmd);
  m.summaryPrefix(stream).form(", sessId=%d", cmd.getSessionId());
  // A scrub command is aimed at a subscriber, so its line shows that and the mode in place of the
  // sequence number and extra value of an ordinary wake-me-up.
  if (cmd.getScrubCmd() != 0)
    stream.form(", scrubSubscr=s%02x, scrubMode=%u", cmd.getScrubSubscr(), cmd.getScrubMode());
  else
    stream.form(", wmuSn=0x%08x, wmuExtra=0x%x", cmd.getWmuSn(), cmd.getWmuExtra());
  c14FlagTexts(stream << ", flags=(", cmd.word(0), kFlags) << " )";
  // Comes last because it may start a second line; anything printed after it would land on the
  // DLE's line.
  return dleWakeMeUpLine(stream, m) << oHex;
}

duzaOstringstream& operator<<(duzaOstringstream& stream, const WakeMeUpRtn& rtn) {
  const Message m = c14Header(rtn);
  m.summaryPrefix(stream).form(", sessId=%d, sesStat=%s, strId=0x%06x, nsn=0x%08x", rtn.getSessionId(),
                               C14SessionStatCode::ascii(rtn.getSessionStat()), rtn.getStreamId(), rtn.getNsn());
  return dleWakeMeUpLine(stream, m) << oHex;
}

duzaOstringstream& operator<<(duzaOstringstream& stream, const WriteMemRtn& rtn) {
  return c14Header(rtn).summaryPrefix(stream) << ", lowAddr=0x" << rtn.getLowAddr() << oHex;
}

duzaOstringstream& operator<<(duzaOstringstream& stream, const WriteMemZeroRtn& rtn) {
  return c14Header(rtn).summaryPrefix(stream) << ", lowAddr=0x" << rtn.getLowAddr() << oHex;
}

duzaOstringstream& operator<<(duzaOstringstream& stream, const WriteStreamCmd& cmd) {
  const Message m = c14Header(cmd);
  m.summaryPrefix(stream).form(", strId=0x%06x", cmd.getStreamId());
  // The length is taken from the message header, as the command's own fields supply only the
  // starting sequence number. The leading parenthesis closes the one writtenRange left open.
  writtenRange(stream, cmd.getSsn(), m.length()) << "), priThresh=" << cmd.getPriThresh();
  return stream << oHex;
}

duzaOstringstream& operator<<(duzaOstringstream& stream, const WriteStreamRtn& rtn) {
  const Message m = c14Header(rtn);
  // The prefix is written while the argument is evaluated, so it still comes before the range. The
  // form below then begins with the closing parenthesis.
  writtenRange(m.summaryPrefix(stream), rtn.getSsn(), m.length());
  return stream.form("), pidExh=%s, pnsn=0x%x", C14ExhStatCode::ascii(rtn.getPidExhCode()), rtn.getPageNsn()) << oHex;
}

duzaOstringstream& operator<<(duzaOstringstream& stream, const WriteStream2Cmd& cmd) {
  const Message m = c14Header(cmd);
  m.summaryPrefix(stream);
  // With ASID set the line gives the use count and subgroup instead of a stream id. The matching
  // return prints a stream id in either case, so that is where to look for it.
  if (cmd.getASID() != 0)
    stream.form(", aSID=1, useCount=%u, subGrp=%u", cmd.getUseCount(), cmd.getSubGrp());
  else
    stream.form(", strId=0x%06x", cmd.getStreamId());
  return writtenRange(stream, cmd.getSsn(), m.length()) << ")" << oHex;
}

duzaOstringstream& operator<<(duzaOstringstream& stream, const WriteStream2Rtn& rtn) {
  const Message m = c14Header(rtn);
  m.summaryPrefix(stream).form(", strId=0x%06x, strLen=%u", rtn.getStreamId(), rtn.getStreamLength());
  // This return's line has no starting sequence number, so the length is printed by itself and not
  // through writtenRange.
  stream.form(", len=%u(0x%x), strSubStat=%s, memSubStat=%s, sidExh=%s, aSID=%u", m.length(), m.length(),
              SubscrStat::ascii(rtn.getStrSubStat()), SubscrStat::ascii(rtn.getMemSubStat()),
              C14ExhStatCode::ascii(rtn.getSidExhCode()), rtn.getASID());
  return stream << oHex;
}

}  // namespace duza
