// The printer of the CMP's response wrapper, which shows only what a
// response carries.
#include "common_spec_class_vregs.h"
#include "duza/system/util/util_line.h"

namespace duza {

namespace {

// The data that goes with the response, as "label" address+length. The
// process-wide stream turns hexadecimal here and stays so.
void printDma(duzaOstringstream& stream, const char* sep, const char* label, const C14RespWrapHead& wrap) {
  stream << sep << label << oHex << sform("%02x%08x", 0u, wrap.getDmaAddr()) << "+" << wrap.getDataLength();
}

}  // namespace

duzaOstringstream& C14RespWrapHead::_dump(duzaOstringstream& stream, const char* sep) const {
  stream << "UserHandle=" << getUserHandle() << sep << "Callback=" << getCallback();
  if (getMacroNum() != 0) stream << sep << "MacroNum=" << getMacroNum() << " = " << DfaMacroNum::ascii(getMacroNum());
  if (getTrunc() != 0) stream << sep << "Trunc=" << 1u;
  if (getcDma() != 0) printDma(stream, sep, "cDma=", *this);
  if (getrDma() != 0) printDma(stream, sep, "rDma=", *this);
  return stream;
}

}  // namespace duza
