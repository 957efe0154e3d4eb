// The definition table: keys standing for the entities of a compilation,
// each with properties numbered by the compiler and typed by their accessor.
// A value of any type up to eight bytes that copies bitwise may be a
// property; an unset property reads as the default its reader gives.
#pragma once

#include <cstdint>
#include <cstring>
#include <type_traits>

namespace eli {

struct KeyRecord;
using DefTableKey = KeyRecord*;
inline constexpr KeyRecord* NoKey = nullptr;

DefTableKey NewKey();

namespace detail {
using PropertyBits = std::uint64_t;
// The bits of property prop of key, or null when unset.
PropertyBits* find_property(int prop, DefTableKey key);
// The bits of property prop of key, created as zero when unset.
PropertyBits* make_property(int prop, DefTableKey key, bool* created);

// Values are often pointers: the size of the pointer itself is meant below.
template <class T>
constexpr void check_property_type() {
  static_assert(
      std::is_trivially_copyable_v<T> && sizeof(T) <= sizeof(PropertyBits),  // NOLINT(bugprone-sizeof-expression)
      "a property value copies bitwise and fits eight bytes");
}
template <class T>
T from_bits(const PropertyBits* bits) {
  T v;
  std::memcpy(&v, bits, sizeof v);  // NOLINT(bugprone-sizeof-expression)
  return v;
}
template <class T>
void to_bits(PropertyBits* bits, T v) {
  *bits = 0;
  std::memcpy(bits, &v, sizeof v);  // NOLINT(bugprone-sizeof-expression)
}
}  // namespace detail

inline bool HasProperty(int prop, DefTableKey key) { return detail::find_property(prop, key) != nullptr; }

// The value of the property, or deflt for no key or an unset property.
template <class T>
T GetProperty(int prop, DefTableKey key, T deflt) {
  detail::check_property_type<T>();
  const detail::PropertyBits* bits = detail::find_property(prop, key);
  return bits ? detail::from_bits<T>(bits) : deflt;
}

// Sets the property to first when unset, else to later; nothing for no key.
template <class T>
void SetProperty(int prop, DefTableKey key, T first, T later) {
  detail::check_property_type<T>();
  if (key == NoKey) return;
  bool created = false;
  detail::PropertyBits* bits = detail::make_property(prop, key, &created);
  detail::to_bits(bits, created ? first : later);
}

// Sets the property to v, creating it when unset; nothing for no key.
template <class T>
void ResetProperty(int prop, DefTableKey key, T v) {
  detail::check_property_type<T>();
  if (key == NoKey) return;
  bool created = false;
  detail::to_bits(detail::make_property(prop, key, &created), v);
}

// The typed accessors of the kit's own types.
inline int Getint(int prop, DefTableKey key, int deflt) { return GetProperty(prop, key, deflt); }
inline void Setint(int prop, DefTableKey key, int first, int later) { SetProperty(prop, key, first, later); }
inline void Resetint(int prop, DefTableKey key, int v) { ResetProperty(prop, key, v); }
inline const char* GetCharPtr(int prop, DefTableKey key, const char* deflt) { return GetProperty(prop, key, deflt); }
inline void ResetCharPtr(int prop, DefTableKey key, const char* v) { ResetProperty(prop, key, v); }
inline DefTableKey GetDefTableKey(int prop, DefTableKey key, DefTableKey deflt) {
  return GetProperty(prop, key, deflt);
}
inline void ResetDefTableKey(int prop, DefTableKey key, DefTableKey v) { ResetProperty(prop, key, v); }

// Follows the key-valued property from key while it is set; the last key
// reached, NoKey for no key. A chain that comes back on itself ends at the
// key whose property would revisit a key already passed.
DefTableKey TransDefTableKey(int prop, DefTableKey key);

// Lists of keys, held with the table.
struct KeyListCell;
using DefTableKeyList = KeyListCell*;
inline constexpr KeyListCell* NULLDefTableKeyList = nullptr;
DefTableKeyList ConsDefTableKeyList(DefTableKey key, DefTableKeyList tail);
// The list with key appended at its end (the list is extended in place).
DefTableKeyList AppElDefTableKeyList(DefTableKeyList list, DefTableKey key);
DefTableKey HeadDefTableKeyList(DefTableKeyList list);  // NoKey for the empty list
DefTableKeyList TailDefTableKeyList(DefTableKeyList list);
int LengthDefTableKeyList(DefTableKeyList list);

// Releases every key, property and key list, as after a compilation.
void ResetDefTable();
// How many keys are alive (tests of the release).
int NumberOfKeys();

}  // namespace eli
