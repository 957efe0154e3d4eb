// The one-line forms of the memory records: the read of C14 memory and its
// return, the partial transfer, and the free of a stream's memory.
#include "hw/api/c14_summaries.h"

namespace duza {

duzaOstringstream& operator<<(duzaOstringstream& stream, const NullCmd& cmd) {
  return c14Header(cmd).summaryPrefix(stream) << oHex;
}

duzaOstringstream& operator<<(duzaOstringstream& stream, const ReadMemCmd& cmd) {
  const Message m = c14Header(cmd);
  return m.summaryPrefix(stream).form(", addr=%02x%08x, len=%u", cmd.getAddrHi(), cmd.getAddr(), m.length()) << oHex;
}

duzaOstringstream& operator<<(duzaOstringstream& stream, const ReadMemRtn& rtn) {
  const Message m = c14Header(rtn);
  const uint32_t length = c14_cmd_code_info[m.cmdCode()].varLength != 0 ? m.length() : 0;
  return m.summaryPrefix(stream).form(", lowAddr=0x%x, len=%u", rtn.getLowAddr(), length) << oHex;
}

duzaOstringstream& operator<<(duzaOstringstream& stream, const PartialDmaRtn& rtn) {
  const Message m = c14Header(rtn);
  return m.summaryPrefix(stream).form(", len=0x%x, offset=0x%x", m.length(), rtn.getOffset()) << oHex;
}

duzaOstringstream& operator<<(duzaOstringstream& stream, const FreeMemoryCmd& cmd) {
  const Message m = c14Header(cmd);
  return m.summaryPrefix(stream).form(", strId=0x%06x, nsn=0x%08x%s", cmd.getStreamId(), cmd.getNsn(),
                                      m.noAck() != 0 ? ", noAck" : "")
         << oHex;
}

duzaOstringstream& operator<<(duzaOstringstream& stream, const FreeMemoryRtn& rtn) {
  return c14Header(rtn).summaryPrefix(stream).form(", empty=%u, pssn=0x%x", rtn.getEmpty(), rtn.getPageSsn()) << oHex;
}

}  // namespace duza
