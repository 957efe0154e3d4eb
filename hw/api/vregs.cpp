#include "hw/api/vregs.h"

#include "duza/system/util/util_line.h"
#include "hw/api/c14_types.h"

namespace duza {

namespace {

void printValue(duzaOstringstream& stream, const uint8_t* bytes, const VregsField* fields, const VregsField& field) {
  uint64_t whole = vregsGet(bytes, field.word, field.low, field.mask);
  if (field.pieceMask != 0)
    whole = whole << field.pieceWidth | vregsGet(bytes, field.pieceWord, field.pieceLow, field.pieceMask);
  const uint32_t value = uint32_t(whole);
  switch (field.print) {
    case VregsPrint::flag: stream << char('0' + value); return;  // "0" or "1" in either radix
    case VregsPrint::unsigned_: stream << unsigned(value); return;
    case VregsPrint::wide: stream << static_cast<unsigned long long>(whole); return;
    case VregsPrint::enumeration: stream << field.ascii(value); return;
    case VregsPrint::subscriber: stream << sform("s%02x", value); return;
    case VregsPrint::chip: stream << c14ChipAscii(C14ChipNum(value)); return;
    case VregsPrint::vi: stream << sform("vi%03x", value); return;
    case VregsPrint::words:
      stream << sform("%08x%08x", uint32_t(whole >> field.pieceWidth), value & field.pieceMask);
      return;
    case VregsPrint::address: {
      if (field.pieceMask != 0) {
        stream << sform("%02x%08x", uint32_t(whole >> field.pieceWidth), value & field.pieceMask);
        return;
      }
      uint32_t high = 0;
      if (field.highField >= 0) {
        const VregsField& h = fields[field.highField];
        high = vregsGet(bytes, h.word, h.low, h.mask);
      }
      stream << sform("%02x%08x", high, value);
      return;
    }
    case VregsPrint::session: stream << sform("%d", int(value)); return;
    case VregsPrint::stream: stream << sform("0x%06x", value); return;
    case VregsPrint::secret: return;
  }
}

}  // namespace

duzaOstringstream& vregsDump(duzaOstringstream& stream, const uint8_t* bytes, const VregsField* fields, uint32_t count,
                             const char* sep) {
  for (uint32_t i = 0; i < count; ++i) {
    if (i > 0) stream << sep;
    stream << fields[i].name << '=';
    printValue(stream, bytes, fields, fields[i]);
  }
  return stream;
}

}  // namespace duza
