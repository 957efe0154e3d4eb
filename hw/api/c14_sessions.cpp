// The one-line forms of the session records: a session's command, its
// cipher state, the command over many sessions, their returns and the
// session event.
#include "hw/api/c14_summaries.h"

namespace duza {

duzaOstringstream& operator<<(duzaOstringstream& stream, const SessionCmd& cmd) {
  static constexpr C14FlagText kFlags[] = {{10, " RLS"},     {9, " SENDFIN"}, {8, " SENDRST"},    {15, " FINRCVD"},
                                           {14, " RSTRCVD"}, {16, " ADEC"},   {17, " DISCRXDATA"}};
  const Message m = c14Header(cmd);
  m.summaryPrefix(stream).form(", sessId=%d", cmd.getSessionId());
  const bool alert = cmd.getSendAlert() != 0;
  if (alert) stream.form(", sendAlert(level=%u, byte=0x%x)", cmd.getAlertLevel(), cmd.getAlertByte());
  stream << ", flags=(";
  if (cmd.getAbortSession() != 0) stream << (alert ? " ABORTSENDALERT" : " ABORT");
  c14FlagTexts(stream, cmd.word(0), kFlags) << " )";
  if (m.noAck() != 0) stream << ", noAck";
  return stream << oHex;
}

duzaOstringstream& operator<<(duzaOstringstream& stream, const SessionRtn& rtn) {
  return c14Header(rtn).summaryPrefix(stream).form(", sessId=%d", rtn.getSessionId()) << oHex;
}

duzaOstringstream& operator<<(duzaOstringstream& stream, const SessionEvt& evt) {
  return c14Header(evt).summaryPrefix(stream).form(", sessId=%d, strId=0x%06x, sesStat=%s", evt.getSessionId(),
                                                   evt.getStreamId(), C14SessionStatCode::ascii(evt.getSessionStat()))
         << oHex;
}

duzaOstringstream& operator<<(duzaOstringstream& stream, const SetCipherStateCmd& cmd) {
  const Message m = c14Header(cmd);
  return m.summaryPrefix(stream).form(", sessId=%d, peHandle=0x%08x, hfnSessId=0x%08x, sppSessId=0x%08x%s",
                                      cmd.getSessionId(), cmd.getPeHandle(), cmd.getHfnSessionId(),
                                      cmd.getSppSessionId(), m.noAck() != 0 ? ", noAck" : "")
         << oHex;
}

duzaOstringstream& operator<<(duzaOstringstream& stream, const GlobCmd& cmd) {
  return c14Header(cmd).summaryPrefix(stream).form(
             ", GlobKey=0x%x, GlobMask=0x%x, start=%u, sessScrub=%u, sessAbort=%u, sessRelease=%u", cmd.getGlobKey(),
             cmd.getGlobMask(), cmd.getStart(), cmd.getSessScrub(), cmd.getSessAbort(), cmd.getSessRelease())
         << oHex;
}

duzaOstringstream& operator<<(duzaOstringstream& stream, const GlobRtn& rtn) {
  return c14Header(rtn).summaryPrefix(stream).form(", allAborted=%u, allRlsd=%u", rtn.getAllAborted(), rtn.getAllRlsd())
         << oHex;
}

}  // namespace duza
