// Printing a C14 message by its code: the stream inserter and _dumpMessage,
// each dispatching to the printer of the code's class.
#include "hw/api/c14_message.h"

#include <cstring>

#include "dfa_spec_class_vregs.h"
#include "duza/system/util/util_line.h"
#include "hw/api/c14_summaries.h"
#include "ose/bytes.h"

namespace duza {
namespace {

// A class's printer reached from a dispatcher that is already printing
// falls back to the header (the common prefix of a summary), so a class
// printer that prints the message again cannot recurse without end.
uint32_t insertDepth = 0;
uint32_t dumpDepth = 0;

// Prints the message through the record its code names in whichever unit
// holds it: false for a code without a record, or a message shorter than
// its record.
bool dumpRecord(const Message& message, duzaOstringstream& stream, const char* separator) {
  return c14_cmd_code_info_dumpRecord(message, stream, separator) ||
         c14_cmd_code_info_dfa_spec_class_dumpRecord(message, stream, separator);
}

}  // namespace

uint32_t Message::word(uint32_t index) const {
  return msg_ != nullptr && bytes_ >= 4 && index * 4 <= bytes_ - 4 ? ose::get32(msg_, index * 4) : 0;
}

duzaOstringstream& Message::_dump(duzaOstringstream& stream, const char* separator) const {
  uint32_t code = cmdCode();
  const C14CmdCodeEntry& entry = c14_cmd_code_info[code];
  stream << "Cmd=" << C14CmdCode::ascii(code) << (c14IsBulk(code) ? " [BULK]" : " [NON-BULK]")
         << (c14IsReturn(code) ? " [RTN]" : " [CMD]");
  if (entry.multiRtn) stream << " [MULTI-RTN]";
  if (entry.varLength) stream << " [VAR-LEN]";
  stream << separator << "Subscr=" << sform("s%02x", subscr()) << separator
         << "Src=" << c14ChipAscii(C14ChipNum(srcChip())) << separator << "Tag=" << tag() << separator
         << "Dest=" << c14ChipAscii(C14ChipNum(chip()));
  if (!entry.multiRtn) stream << separator << "Length=" << length();
  if (!c14IsReturn(code))
    return stream << separator << "NoAck=" << noAck() << separator << "AckReq1=" << ackReq1() << separator
                  << "AckReq2=" << ackReq2();
  stream << separator << "Stat=" << C14StatCode::ascii(stat());
  if (entry.multiRtn)
    stream << separator << "AckResp0=" << ackResp0() << separator << "AckResp1=" << ackResp1() << separator
           << "AckResp2=" << ackResp2() << separator << "AckProxy0=" << ackProxy0();
  return stream;
}

duzaOstringstream& Message::summaryPrefix(duzaOstringstream& stream) const {
  // One format for the whole prefix: the summaries print on the VI's paths.
  const char* name = C14CmdCode::ascii(cmdCode());
  if (c14IsReturn(cmdCode()))
    return stream.form("%s: s%02x, tag=0x%08x, st=%s", name, subscr(), word(1), C14StatCode::ascii(stat()));
  return stream.form("%s: s%02x, tag=0x%08x, noAck=%u", name, subscr(), word(1), noAck());
}

duzaOstringstream& Message::putChar(duzaOstringstream& stream, uint8_t byte) {
  switch (byte) {
    case '\t': return stream << "\\t";
    case '\n': return stream << "\\n";
    case '\r': return stream << "\\r";
    case '"':
    case '\'':
    case '\\': return stream << '\\' << char(byte);
    default:
      if (byte >= 32 && byte <= 126) return stream << char(byte) << ' ';
      return stream << sform("%02x", byte);
  }
}

duzaOstringstream& Message::printStream(duzaOstringstream& stream, const uint8_t* data, uint32_t len, uint32_t offset,
                                        const char* prefix) {
  constexpr uint32_t kGroup = 16, kRow = 64;
  uint32_t align = offset % kGroup;
  stream << sform("  @%04x", offset);
  if (align + len > kRow)
    for (uint32_t i = 0; i < 2 * align; ++i) stream << ' ';
  stream << "<<";
  size_t prefixLength = std::strlen(prefix);
  const char* rowSeparator = prefixLength == 0 || prefix[prefixLength - 1] == '\t' ? "\t" : "        ";
  for (uint32_t i = 0; i < len; ++i) {
    uint32_t position = align + i;
    if (i != 0 && position % kGroup == 0) {
      if (position % kRow == 0) stream << "|\n" << prefix << rowSeparator;
      stream << '|';
    }
    putChar(stream, data[i]);
  }
  return stream << sform(">>[%u]", len);
}

duzaOstringstream& Message::_dumpMessage(duzaOstringstream& stream, const char* separator) const {
  if (dumpDepth != 0) return _dump(stream, separator);
  ++dumpDepth;
  if (!dumpRecord(*this, stream, separator)) _dump(stream, separator);
  --dumpDepth;
  return stream;
}

duzaOstringstream& operator<<(duzaOstringstream& stream, const Message& message) {
  // A summary asked while another prints is the common prefix alone.
  if (insertDepth != 0) return message.summaryPrefix(stream) << oHex;
  ++insertDepth;
  // A code without a record prints its header.
  if (!c14PrintSummary(stream, message) && !dumpRecord(message, stream, " ")) message._dump(stream, " ");
  --insertDepth;
  return stream;
}

}  // namespace duza
