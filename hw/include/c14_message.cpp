// Printing a C14 message by its code: the stream inserter and _dumpMessage,
// each dispatching to the printer of the code's class.
#include "hw/include/c14_message.h"

#include "hw/api/c14_report.h"
#include "hw/include/c14_cmd_code_info.h"
#include "ose/bytes.h"

namespace duza {
namespace {

using Printer = duzaOstringstream& (*)(duzaOstringstream&, const Message&, const char* separator);

// A class's printer reached from a dispatcher that is already printing
// falls back to the header, so a class printer that prints the message
// again cannot recurse without end.
uint32_t insertDepth = 0;
uint32_t dumpDepth = 0;

duzaOstringstream& memCmdFields(duzaOstringstream& stream, const Message& m, const char* separator) {
  m._dump(stream, separator);
  return stream << separator << "Subscr=" << oHex << m.subscr() << separator
                << "Addr=" << C14AddrText(MemCmdFields::address(m));
}

duzaOstringstream& copyMemFields(duzaOstringstream& stream, const Message& m, const char* separator) {
  m._dump(stream, separator);
  return stream << separator << "SrcAddr=" << oHex << m.word(3) << separator << "DstAddr=" << m.word(4);
}

duzaOstringstream& header(duzaOstringstream& stream, const Message& m, const char* separator) {
  return m._dump(stream, separator);
}

// The class printers this layer has: the memory commands print their
// address; every other class prints its header.
Printer ownInserter(uint32_t code) {
  switch (code) {
    case C14CmdCode::RDMEMC:
    case C14CmdCode::WRMEMC:
    case C14CmdCode::WRMEMZC: return memCmdFields;
    case C14CmdCode::RDMEMR:
    case C14CmdCode::WRMEMR:
    case C14CmdCode::WRMEMZR: return header;
    default: return nullptr;  // the common form
  }
}

Printer ownDump(uint32_t code) {
  if (code == C14CmdCode::COPYMEMC) return copyMemFields;
  Printer own = ownInserter(code);
  return own != nullptr ? own : header;
}

}  // namespace

uint32_t Message::word(uint32_t index) const {
  return msg_ != nullptr && bytes_ >= 4 && index * 4 <= bytes_ - 4 ? ose::get32(msg_, index * 4) : 0;
}

duzaOstringstream& Message::_dump(duzaOstringstream& stream, const char* separator) const {
  uint32_t code = cmdCode();
  const C14CmdCodeEntry& entry = c14_cmd_code_info[code];
  stream << "Chip=" << c14ChipAscii(C14ChipNum(chip())) << separator << "Cmd=" << C14CmdCode::ascii(code)
         << (C14CmdCode::isBulk(code) ? " [BULK]" : " [NON-BULK]")
         << (C14CmdCode::isReturn(code) ? " [RTN]" : " [CMD]");
  if (entry.multiRtn) stream << " [MULTI-RTN]";
  if (entry.varLength) stream << " [VAR-LEN]";
  stream << oHex;
  if (!entry.multiRtn) stream << separator << "Length=" << length();
  if (C14CmdCode::isReturn(code)) {
    stream << separator << "Stat=" << C14StatCode::ascii(stat());
    if (entry.multiRtn)
      stream << separator << "AckResp0=" << ackResp0() << separator << "AckResp1=" << ackResp1() << separator
             << "AckResp2=" << ackResp2() << separator << "AckProxy0=" << ackProxy0();
  } else {
    stream << separator << "NoAck=" << noAck() << separator << "AckReq1=" << ackReq1() << separator
           << "AckReq2=" << ackReq2();
  }
  return stream << separator << "SrcChip=" << c14ChipAscii(C14ChipNum(srcChip())) << separator << "Tag=" << tag()
                << separator << "Subscr=" << subscr();
}

duzaOstringstream& Message::_dumpMessage(duzaOstringstream& stream, const char* separator) const {
  if (dumpDepth != 0) return _dump(stream, separator);
  ++dumpDepth;
  ownDump(cmdCode())(stream, *this, separator);
  --dumpDepth;
  return stream;
}

duzaOstringstream& operator<<(duzaOstringstream& stream, const Message& message) {
  if (insertDepth != 0) return message._dump(stream, " ");
  ++insertDepth;
  // A class of the common form lands in this inserter again, which then
  // prints the header.
  Printer own = ownInserter(message.cmdCode());
  own != nullptr ? own(stream, message, " ") : stream << message;
  --insertDepth;
  return stream;
}

}  // namespace duza
