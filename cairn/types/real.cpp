// The floating-point value type and its type object.

#include "cairn/types/real.h"

#include <cerrno>
#include <cfloat>
#include <cstdlib>
#include <cstring>

#include "cairn/smdb/type_objects.h"
#include "utils/fmt.h"

namespace cairn {

template <>
double smdb_type_instance<double>::minimum = DBL_MIN;

namespace {

// Rows place a double at its natural alignment.
smdb_type_instance<double> double_object("double", sizeof(double), 0, "double", false, alignof(double));

// The longest text the byte form takes, and "%g" gives.
constexpr size_t kMaxText = 255;

// The "%g" text of `v` into `text` (kMaxText + 1 bytes); its length.
size_t format(double v, char* text) {
  int n = utils::snprintf(text, kMaxText + 1, "%g", v);
  return n > 0 ? size_t(n) : 0;
}

// The `size` characters at `text` (terminated behind them) as a whole
// number.
bool parse(const char* text, size_t size, double& out) {
  char* end;
  errno = 0;
  double v = std::strtod(text, &end);
  if (errno != 0 || end == text || end != text + size) return false;
  out = v;
  return true;
}

}  // namespace

smdb_type& smdb_type_double_instance = double_object;

template <>
std::string smdb_type_instance<double>::toString_(const double& v, const char*) const {
  char text[kMaxText + 1];
  return std::string(text, format(v, text));
}

template <>
bool smdb_type_instance<double>::fromString_(double& v, const std::string& s) {
  return parse(s.c_str(), s.size(), v);
}

template <>
smdb_bytes smdb_type_instance<double>::toBytes_(const double& v) const {
  char text[kMaxText + 1];
  return smdb_bytes(reinterpret_cast<const unsigned char*>(text), int(format(v, text)), true);
}

template <>
bool smdb_type_instance<double>::fromBytes_(double& v, const smdb_bytes& b) {
  if (b.length > kMaxText) return false;
  char text[kMaxText + 1];
  if (b.length) std::memcpy(text, b.data, b.length);
  text[b.length] = '\0';
  return parse(text, b.length, v);
}

template <>
smdb_bytes smdb_type_instance<double>::toCDB_(const double& v, const smdb_iterator&) const {
  return smdb_bytes::number(v);
}

template <>
bool smdb_type_instance<double>::fromCDB_(double& v, const smdb_bytes& b, const smdb_iterator&) {
  return b.convert(v);
}

template <>
smdb_bytes smdb_type_instance<double>::toSignal_(const double& v, const smdb_iterator&) const {
  return smdb_bytes::number(v);
}

template <>
bool smdb_type_instance<double>::fromSignal_(double& v, const smdb_bytes& b, const smdb_iterator&) {
  return b.convert(v);
}

template <>
bool smdb_type_instance<double>::diff(const void* a, const void* b, double& out) const {
  out = of(a) - of(b);
  return true;
}

template <>
bool smdb_type_instance<double>::multiply(const void* a, float factor, double& out) const {
  out = of(a) * double(factor);
  return true;
}

}  // namespace cairn
