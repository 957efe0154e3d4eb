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
#include "duza/system/util/util_out.h"
#include "hw/api/c14_types.h"

namespace duza {

// The process's report handlers (duza/system/util/util_out.h): the C14
// access layer's lines go where every shared helper's go.
using C14ReportHandler = ReportHandler;
using C14ReportHandlers = ReportHandlers;

// Installs the process's handlers; returns the previous ones.
inline C14ReportHandlers c14SetReportHandlers(const C14ReportHandlers& handlers) {
  return util_setReportHandlers(handlers);
}

inline void c14HandleOut(duzaOstringstream& stream) { util_reportOut(stream); }
inline void c14HandleSliceWarn(duzaOstringstream& stream) { util_reportWarn(stream); }
inline void c14HandleSliceError(duzaOstringstream& stream) { util_reportError(stream); }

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
