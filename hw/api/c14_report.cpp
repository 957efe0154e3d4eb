// The C14 access layer's message handlers.
#include "hw/api/c14_report.h"

#include <cstdio>

#include "ose/ose.h"
#include "utils/dbg.h"

namespace duza {
namespace {

C14ReportHandlers installed;

void print(duzaOstringstream& stream) {
  if (stream.getStringSize() != 0) utils::dbgprintf("%s", stream.c_str());
  stream.clear();
}

}  // namespace

C14ReportHandlers c14SetReportHandlers(const C14ReportHandlers& handlers) {
  C14ReportHandlers previous = installed;
  installed = handlers;
  return previous;
}

void c14HandleOut(duzaOstringstream& stream) { installed.out != nullptr ? installed.out(stream) : print(stream); }

void c14HandleSliceWarn(duzaOstringstream& stream) {
  installed.warn != nullptr ? installed.warn(stream) : print(stream);
}

void c14HandleSliceError(duzaOstringstream& stream) {
  if (installed.error != nullptr) {
    installed.error(stream);
    return;
  }
  print(stream);
  ose::kill_proc(ose::current_process());
}

C14AddrText::C14AddrText(Address address) {
  std::snprintf(text, sizeof text, "%02x%08x", unsigned(address >> 32) & 0xFF, unsigned(address));
}

duzaOstringstream& operator<<(duzaOstringstream& stream, const C14AddrText& address) { return stream << address.text; }

C14Figure::C14Figure(uint64_t value) {
  if (value < 0x80000000u)
    std::snprintf(text, sizeof text, "%u", unsigned(value));
  else
    std::snprintf(text, sizeof text, "0x%02x%08x", unsigned(value >> 32) & 0xFF, unsigned(value));
}

duzaOstringstream& operator<<(duzaOstringstream& stream, const C14Figure& figure) { return stream << figure.text; }

C14SubscrText::C14SubscrText(Subscr subscriber) { std::snprintf(text, sizeof text, "s%02x", subscriber); }

duzaOstringstream& operator<<(duzaOstringstream& stream, const C14SubscrText& subscriber) {
  return stream << subscriber.text;
}

}  // namespace duza
