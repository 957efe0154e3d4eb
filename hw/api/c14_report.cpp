// How the C14 access layer's messages print addresses, figures and
// subscribers.
#include "hw/api/c14_report.h"

#include <cstdio>

namespace duza {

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
