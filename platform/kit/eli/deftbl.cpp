/*
 * Holds the keys and list cells of one shared table in deques, which leave their elements in place
 * when they grow at the end, so the pointers handed out stay valid. ResetDefTable destroys them
 * together, and no key or list may be used after it.
 */
#include "kit/eli/deftbl.h"

#include <deque>
#include <unordered_set>
#include <vector>

namespace eli {

struct KeyRecord {
  struct Property {
    int number;
    detail::PropertyBits bits;
  };
  // A key carries a handful of properties: a short vector searched in order
  // beats a map.
  std::vector<Property> properties;
};

struct KeyListCell {
  DefTableKey key;
  KeyListCell* next;
};

namespace {

struct Table {
  std::deque<KeyRecord> keys;
  std::deque<KeyListCell> cells;
};

Table& table() {
  static Table t;
  return t;
}

}  // namespace

DefTableKey NewKey() { return &table().keys.emplace_back(); }

namespace detail {

// The result points into the key's vector, so creating another property on that key may invalidate
// it.
PropertyBits* find_property(int prop, DefTableKey key) {
  if (key == NoKey) return nullptr;
  for (KeyRecord::Property& p : key->properties)
    if (p.number == prop) return &p.bits;
  return nullptr;
}

// The key must not be NoKey: the search accepts it, but the push_back dereferences it.
PropertyBits* make_property(int prop, DefTableKey key, bool* created) {
  PropertyBits* bits = find_property(prop, key);
  *created = bits == nullptr;
  if (bits) return bits;
  key->properties.push_back({prop, 0});
  return &key->properties.back().bits;
}

}  // namespace detail

// With A to B to C to A, starting from A, the walk returns C, since C's property leads back to a
// passed key.
DefTableKey TransDefTableKey(int prop, DefTableKey key) {
  std::unordered_set<DefTableKey> passed;
  while (key != NoKey && passed.insert(key).second) {
    DefTableKey next = GetDefTableKey(prop, key, NoKey);
    if (next == NoKey || passed.count(next)) return key;
    key = next;
  }
  return key;
}

DefTableKeyList ConsDefTableKeyList(DefTableKey key, DefTableKeyList tail) {
  return &table().cells.emplace_back(KeyListCell{key, tail});
}

DefTableKeyList AppElDefTableKeyList(DefTableKeyList list, DefTableKey key) {
  DefTableKeyList cell = ConsDefTableKeyList(key, NULLDefTableKeyList);
  if (list == NULLDefTableKeyList) return cell;
  DefTableKeyList last = list;
  while (last->next) last = last->next;
  // Another list that shares this last cell grows as well.
  last->next = cell;
  return list;
}

DefTableKey HeadDefTableKeyList(DefTableKeyList list) { return list ? list->key : NoKey; }

DefTableKeyList TailDefTableKeyList(DefTableKeyList list) { return list ? list->next : NULLDefTableKeyList; }

int LengthDefTableKeyList(DefTableKeyList list) {
  int n = 0;
  for (; list; list = list->next) ++n;
  return n;
}

void ResetDefTable() { table() = Table(); }

int NumberOfKeys() { return static_cast<int>(table().keys.size()); }

}  // namespace eli
