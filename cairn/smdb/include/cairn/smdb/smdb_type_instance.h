// smdb_type_instance<T>: the template that makes a value class a type
// object class.
//
// A value class T provides a default constructor (a new field's value),
// copy construction and assignment, a destructor, a strict operator< and
// operator==, and the stream operators: insertion is its printed form,
// extraction parses it and sets the stream's fail state on bad text. With
// the default encodings the byte, saved-configuration and signal forms of a
// value are all its storage image of exactly sizeof(T) bytes, a number as
// its big-endian image; a reader takes only that length. A type changes an
// encoding by specialising the typed member (toString_, fromBytes_, ...),
// and its arithmetic, choices or identity by specialising the slot itself.
//
// One source unit per type (or family of types) defines the value class,
// defines its `minimum` (template <> T smdb_type_instance<T>::minimum = ...;
// the template gives no default, so every value class states its smallest
// value once), and defines the static type objects, named smdb_type_
// followed by the type's name and _instance, which the smdb_type
// constructor registers by name. A value class that is not trivially
// copyable (a string, a list) specialises all six encoding members: its
// storage image is no encoding.
#pragma once

#include <new>
#include <sstream>
#include <string>
#include <type_traits>
#include <vector>

#include "cairn/smdb/cairntype.h"

namespace cairn {

template <class T>
class smdb_type_instance : public smdb_type {
 public:
  using smdb_type::smdb_type;

  // The smallest value, defined by the type's source unit.
  static T minimum;

  static T& of(void* v) { return *static_cast<T*>(v); }
  static const T& of(const void* v) { return *static_cast<const T*>(v); }

  void construct_value(void* p) override {
    if (p) new (p) T();
  }
  void copy_constructor(void* p, const void* src) override {
    if (p) new (p) T(of(src));
  }
  void destroy_value(void* p) override { of(p).~T(); }
  // T() of a trivial class zeroes it.
  bool zeroInitial() const override {
    return std::is_trivially_default_constructible_v<T> && std::is_trivially_destructible_v<T>;
  }
  void setMinimum(void* p) override { of(p) = minimum; }
  bool isExtended(const smdb_table&, unsigned int) override { return true; }

  std::string toString(const void* v, const char* fmt) const override { return toString_(of(v), fmt); }
  std::string toHtmlString(const void* v, const char* fmt) const override { return toHtmlString_(of(v), fmt); }
  bool fromString(void* v, const std::string& s) override { return fromString_(of(v), s); }
  const smdb_bytes toBytes(const void* v) const override { return toBytes_(of(v)); }
  bool fromBytes(void* v, const smdb_bytes& b) override { return fromBytes_(of(v), b); }
  const smdb_bytes toCDB(const void* v, const smdb_iterator& it) const override { return toCDB_(of(v), it); }
  bool fromCDB(void* v, const smdb_bytes& b, const smdb_iterator& it) override { return fromCDB_(of(v), b, it); }
  const smdb_bytes toSignal(const void* v, const smdb_iterator& it) const override { return toSignal_(of(v), it); }
  bool fromSignal(void* v, const smdb_bytes& b, const smdb_iterator& it) override { return fromSignal_(of(v), b, it); }
  // Asked: a value class whose toSignal_ gives a form that the encoder
  // writes directly says so by specialising this.
  smdb_signal_form signalForm() const override { return smdb_signal_form::asked; }

  void copy(const void* src, void* dst) override { of(dst) = of(src); }
  bool less(const void* a, const void* b) const override { return of(a) < of(b); }
  bool equal(const void* a, const void* b) const override { return of(a) == of(b); }
  bool diff(const void*, const void*, double&) const override { return false; }
  bool multiply(const void*, float, double&) const override { return false; }
  const char* showCommand(bool&) override { return nullptr; }
  bool haveChoices(const std::string&, std::vector<std::string>&, std::vector<std::string>&, const smdb_iterator*,
                   const unsigned int&, token::action) const override {
    return false;
  }
  // Declared here so that a value class can specialise its type identity.
  bool operator==(const smdb_type& other) const override { return smdb_type::operator==(other); }

  // --- The typed members

  // T's stream insertion; "" when the stream goes bad.
  std::string toString_(const T& v, const char*) const {
    std::ostringstream os;
    os << v;
    return os ? os.str() : std::string();
  }
  // The virtual toString's text, unchanged.
  std::string toHtmlString_(const T& v, const char* fmt) const { return toString(&v, fmt); }
  // T's stream extraction; true only when it did not fail and consumed the
  // whole text.
  bool fromString_(T& v, const std::string& s) {
    std::istringstream is(s);
    is >> v;
    return !is.fail() && is.peek() == std::char_traits<char>::eof();
  }
  // The storage image (a number's big-endian image), without allocation.
  smdb_bytes toBytes_(const T& v) const {
    static_assert(std::is_trivially_copyable_v<T>, "specialise the encodings of this value class");
    if constexpr (detail::is_number_v<T>)
      return smdb_bytes::number(v);
    else
      return smdb_bytes(reinterpret_cast<const unsigned char*>(&v), int(sizeof(T)), false);
  }
  bool fromBytes_(T& v, const smdb_bytes& b) { return b.convert(v); }
  smdb_bytes toCDB_(const T& v, const smdb_iterator&) const { return toBytes_(v); }
  bool fromCDB_(T& v, const smdb_bytes& b, const smdb_iterator&) { return fromBytes_(v, b); }
  smdb_bytes toSignal_(const T& v, const smdb_iterator&) const { return toBytes_(v); }
  bool fromSignal_(T& v, const smdb_bytes& b, const smdb_iterator&) { return fromBytes_(v, b); }
};

}  // namespace cairn
