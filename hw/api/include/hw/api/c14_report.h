// Where the C14 access layer's messages go: the process that uses the layer
// (the control point, a forwarding process) installs its own handlers, so a
// slice error takes that process's fatal path and a warning is counted
// where its other warnings are.
//
// Without handlers installed, text goes to the debug print and an error
// ends the calling process (the slice cannot go on).
#pragma once

#include <cstdint>

#include "duza/system/util/duza_ostringstream.h"
#include "hw/api/c14_types.h"

namespace duza {

using C14ReportHandler = void (*)(duzaOstringstream& stream);

struct C14ReportHandlers {
  C14ReportHandler out = nullptr;    // handleOut: complete lines to the debug output
  C14ReportHandler warn = nullptr;   // handleSliceWarn
  C14ReportHandler error = nullptr;  // handleSliceError
};

// Installs the process's handlers; returns the previous ones.
C14ReportHandlers c14SetReportHandlers(const C14ReportHandlers& handlers);

void c14HandleOut(duzaOstringstream& stream);
void c14HandleSliceWarn(duzaOstringstream& stream);
void c14HandleSliceError(duzaOstringstream& stream);

// An address as messages print it: bits 39-32 in two hexadecimal digits,
// then the low word in eight.
struct C14AddrText {
  char text[12];
  explicit C14AddrText(Address address);
};
duzaOstringstream& operator<<(duzaOstringstream& stream, const C14AddrText& address);

// A 64-bit figure (a size, an alignment) as messages print it: below 2^31
// in decimal, else "0x" and the address form.
struct C14Figure {
  char text[16];
  explicit C14Figure(uint64_t value);
};
duzaOstringstream& operator<<(duzaOstringstream& stream, const C14Figure& figure);

// "s%02x", a subscriber as messages print it.
struct C14SubscrText {
  char text[12];
  explicit C14SubscrText(Subscr subscriber);
};
duzaOstringstream& operator<<(duzaOstringstream& stream, const C14SubscrText& subscriber);

}  // namespace duza
