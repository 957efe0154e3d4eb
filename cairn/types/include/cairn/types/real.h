// The floating-point value type "double".
//
// Its text is the "%g" form (six significant digits, so a value with more
// digits does not survive a round trip through text), and so is its byte
// form, without a terminating zero; the saved configuration and signals
// carry the eight bytes of the IEEE 754 double, sign and exponent first,
// which keep every digit.
//
// A unit that instantiates smdb_type_instance<double> must include this
// header: the specialisations below replace the template's members.
#pragma once

#include <string>

#include "cairn/smdb/smdb_type_instance.h"

namespace cairn {

// The smallest positive normalised double (not the most negative one).
template <>
double smdb_type_instance<double>::minimum;
template <>
std::string smdb_type_instance<double>::toString_(const double& v, const char*) const;
// strtod of the whole text; refused on a range error, when nothing
// converts, or when anything is left over (a trailing blank too).
template <>
bool smdb_type_instance<double>::fromString_(double& v, const std::string& s);
// The "%g" text, an owned copy.
template <>
smdb_bytes smdb_type_instance<double>::toBytes_(const double& v) const;
// At most 255 bytes of text, parsed as by fromString_.
template <>
bool smdb_type_instance<double>::fromBytes_(double& v, const smdb_bytes& b);
// The big-endian IEEE 754 image; exactly eight bytes are read back.
template <>
smdb_bytes smdb_type_instance<double>::toCDB_(const double& v, const smdb_iterator&) const;
template <>
bool smdb_type_instance<double>::fromCDB_(double& v, const smdb_bytes& b, const smdb_iterator&);
template <>
smdb_bytes smdb_type_instance<double>::toSignal_(const double& v, const smdb_iterator&) const;
template <>
bool smdb_type_instance<double>::fromSignal_(double& v, const smdb_bytes& b, const smdb_iterator&);
template <>
bool smdb_type_instance<double>::diff(const void* a, const void* b, double& out) const;
// a * factor, the factor widened to double first.
template <>
bool smdb_type_instance<double>::multiply(const void* a, float factor, double& out) const;

}  // namespace cairn
