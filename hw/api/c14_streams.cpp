// The one-line forms of the stream records: read, send, modify, split and
// use a stream, and their returns. A range prints as its start and end
// sequence numbers, modulo 2^32.
#include "hw/api/c14_summaries.h"

namespace duza {
namespace {

constexpr uint32_t kDle = 2;

// The read of a stream, command or return: the range, and the layer-7
// engine's tag decoded when the engine asked.
template <class R>
duzaOstringstream& readStream(duzaOstringstream& stream, const R& record) {
  const Message m = c14Header(record);
  const uint32_t length = m.length();
  m.summaryPrefix(stream).form(", strId=0x%06x, sn=(%08x:%08x), len=%u(0x%x)", record.getStreamId(), record.getSsn(),
                               record.getSsn() + length, length, length);
  if (m.srcChip() == kDle) {
    const uint32_t tag = m.tag();
    stream.form("\n\t firstCmd=%u, client=%s, cntx=0x%x, sessId=%d", tag >> 27 & 1,
                DlePre_ClientE::ascii(tag >> 25 & 3), tag >> 20 & 0x1F, tag & 0xFFFFF);
  }
  return stream << oHex;
}

}  // namespace

duzaOstringstream& operator<<(duzaOstringstream& stream, const UseStreamCmd& cmd) {
  constexpr uint32_t kSignBit = 4;
  uint32_t users = cmd.getNumUsers();
  int change = int(users) - int(users & kSignBit ? 2 * kSignBit : 0);
  const Message m = c14Header(cmd);
  m.summaryPrefix(stream).form(", strId=0x%06x, numUsers=%d(0x%x), clrXtndr=%u, clrUsers=%u%s", cmd.getStreamId(),
                               change, users, cmd.getClrXtndr(), cmd.getClrUsers(), m.noAck() != 0 ? ", noAck" : "");
  return stream << oHex;
}

duzaOstringstream& operator<<(duzaOstringstream& stream, const ReadStreamCmd& cmd) { return readStream(stream, cmd); }
duzaOstringstream& operator<<(duzaOstringstream& stream, const ReadStreamRtn& rtn) { return readStream(stream, rtn); }

duzaOstringstream& operator<<(duzaOstringstream& stream, const SendStreamCmd& cmd) {
  static constexpr C14FlagText kFlags[] = {{13, " AFREE"}, {12, " ADEC"},   {11, " ABORT"}, {10, " RLS"},
                                           {2, " PSH"},    {1, " SENDCCS"}, {6, " SSLCTL"}, {9, " FIN"},
                                           {8, " RST"},    {15, " URG"},    {14, " PRX"},   {5, " ADATA"}};
  static constexpr C14FlagText kAcks[] = {{20, ", noAck"}, {19, ", ackOnTx"}, {18, ", ackMemDone"}};
  c14Header(cmd).summaryPrefix(stream).form(", tgtSessId=%d, strId=0x%06x, sn=(%08x:%08x), len=%u, flags=(",
                                            cmd.getTrgtSessionId(), cmd.getStreamId(), cmd.getSsn(), cmd.getNsn(),
                                            cmd.getNsn() - cmd.getSsn());
  c14FlagTexts(stream, cmd.word(0), kFlags) << " )";
  return c14FlagTexts(stream, cmd.word(0), kAcks) << oHex;
}

duzaOstringstream& operator<<(duzaOstringstream& stream, const SendStreamRtn& rtn) {
  static constexpr C14FlagText kAcks[] = {{15, ", ackResp0"}, {14, ", ackRespTx"}, {13, ", ackRespMemDone"}};
  c14FlagTexts(c14Header(rtn).summaryPrefix(stream), rtn.word(0), kAcks);
  return stream.form(", sessId=%d", rtn.getSessionId()) << oHex;
}

duzaOstringstream& operator<<(duzaOstringstream& stream, const ModStreamCmd& cmd) {
  const Message m = c14Header(cmd);
  m.summaryPrefix(stream).form(", strId=0x%06x, numUsers=", cmd.getStreamId());
  const uint32_t users = cmd.getNumUsers();
  if (cmd.getClrUsers() != 0) {
    stream << "CLRUSERS";
  } else if (users != 0) {
    stream.form("%d(0x%x)", int(int8_t(users)), users);
  } else {
    stream << "NA";
  }
  stream.form(", triggerNotify=%u, clrXtndr=%u, freeNsn=", cmd.getTriggerNotify(), cmd.getClrXtndr());
  cmd.getFreeMem() != 0 ? stream.form("0x%08x", cmd.getNsn()) : stream << "NA";
  stream << ", notLen=";
  m.ackReq1() != 0 ? stream.form("%u(0x%x)", cmd.getNotifyLength(), cmd.getNotifyLength()) : stream << "NA";
  return stream.form(", ackReq=%u%u", 1 - m.noAck(), m.ackReq1()) << oHex;
}

duzaOstringstream& operator<<(duzaOstringstream& stream, const ModStreamRtn& rtn) {
  const Message m = c14Header(rtn);
  m.summaryPrefix(stream).form(", notify=%s, ssn=0x%08x, len=0x%x, users=%u, xtndr=%u, maxLen=%u, group=%u",
                               rtn.getNotify() != 0 ? c14ChipAscii(C14ChipNum(rtn.getNotifiee())) : "NA", rtn.getSsn(),
                               rtn.getStreamLength(), rtn.getUsers(), rtn.getXtndr(), rtn.getMaxLen(), rtn.getGroup());
  return stream.form(", strStat=%s, memStat=%s, resp=%u%u", SubscrStat::ascii(rtn.getStrSubStat()),
                     SubscrStat::ascii(rtn.getMemSubStat()), m.ackResp0(), m.ackResp1())
         << oHex;
}

duzaOstringstream& operator<<(duzaOstringstream& stream, const SplitStreamCmd& cmd) {
  const Message m = c14Header(cmd);
  return m.summaryPrefix(stream).form(", strId=0x%06x-->strId=0x%06x, nsn=0x%08x%s", cmd.getOldStreamId(),
                                      cmd.getNewStreamId(), cmd.getNsn(), m.noAck() != 0 ? ", noAck" : "")
         << oHex;
}

duzaOstringstream& operator<<(duzaOstringstream& stream, const SplitStreamRtn& rtn) {
  return c14Header(rtn).summaryPrefix(stream).form(", newStreamLength=0x%08x", uint32_t(rtn.getNewStreamLength()))
         << oHex;
}

}  // namespace duza
