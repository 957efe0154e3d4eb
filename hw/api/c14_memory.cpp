// The one-line forms of the memory records: the read and write of C14
// memory and the read's return, the partial transfer, the free of a
// stream's memory and the access to a TCB.
#include "hw/api/c14_summaries.h"

namespace duza {

duzaOstringstream& operator<<(duzaOstringstream& stream, const NullCmd& cmd) {
  return c14Header(cmd).summaryPrefix(stream) << oHex;
}

namespace {

// The common prefix, the command's 40-bit address and its Length; a write
// adds ", noAck" when NoAck is set.
template <class R>
duzaOstringstream& addressed(duzaOstringstream& stream, const R& cmd, bool write) {
  const Message m = c14Header(cmd);
  const Address address = c14Address(cmd);
  m.summaryPrefix(stream).form(", addr=%02x%08x, len=%u", uint32_t(address >> 32), uint32_t(address), m.length());
  if (write && m.noAck() != 0) stream << ", noAck";
  return stream << oHex;
}

}  // namespace

duzaOstringstream& operator<<(duzaOstringstream& stream, const ReadMemCmd& cmd) {
  return addressed(stream, cmd, false);
}

duzaOstringstream& operator<<(duzaOstringstream& stream, const WriteMemCmd& cmd) {
  return addressed(stream, cmd, true);
}

duzaOstringstream& operator<<(duzaOstringstream& stream, const WriteMemZeroCmd& cmd) {
  return addressed(stream, cmd, true);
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

duzaOstringstream& operator<<(duzaOstringstream& stream, const AccessTcbCmd& cmd) {
  return c14Header(cmd).summaryPrefix(stream).form(", sessId=%d, word=%u, mask[0,1]=0x%08x_%08x, data[0,1]=0x%08x_%08x",
                                                   int(cmd.getSessionId()), cmd.getWordOffset(), cmd.getBitMask0(),
                                                   cmd.getBitMask1(), cmd.getBitData0(), cmd.getBitData1())
         << oHex;
}

}  // namespace duza
