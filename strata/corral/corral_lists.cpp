// Name lists, sorted lists and the text helpers of the virtual-services
// tables.

#include "strata/corral/corral_lists.h"

#include <cctype>
#include <cstring>
#include <new>

namespace strata {
namespace {

// An index whose name is null takes the shared `nullname` text, so the `strcmp` and string copies
// below get that instead of a null pointer. Two unnamed values therefore compare as equal.
const char* name_of(const cairn::cairn_NamedIndex_t& v) {
  return v.name() ? v.name() : cairn::cairn_NamedIndex_t::nullname;
}

// A new node holding `name`; null when it cannot be allocated.
_corralNameList* make_node(const char* name) {
  auto* node = new (std::nothrow) _corralNameList;
  if (node) node->name = name;
  return node;
}

// Whether `list`, of `count` nodes, holds exactly the names of `values`.
bool same_names(const _corralNameList* list, uint32_t count, const std::list<cairn::cairn_NamedIndex_t>& values) {
  if (!list || count != values.size()) return false;
  for (const cairn::cairn_NamedIndex_t& v : values) {
    if (!list || list->name != name_of(v)) return false;
    list = list->next;
  }
  return true;
}

// Appends copies of the names of `from` at `*tail`; false when a node cannot
// be allocated (what was appended stays linked).
bool append_copies(_corralNameList**& tail, const _corralNameList* from) {
  for (; from; from = from->next) {
    *tail = make_node(from->name.c_str());
    if (!*tail) return false;
    tail = &(*tail)->next;
  }
  return true;
}

// The value is four visible characters, backslash, r, backslash, n, and not the two control bytes.
constexpr std::string_view kCrlf = "\\r\\n";

}  // namespace

// ---------------------------------------------------------------------------
// Name lists

_corralNameList* insertToNameListHead(const char* name, _corralNameList* node, _corralNameList* list) {
  node->name = name;
  node->next = list;
  return node;
}

_corralNameList* insertToNameListEnd(const char* name, _corralNameList* node, _corralNameList* list) {
  node->name = name;
  node->next = nullptr;
  if (!list) return nullptr;
  _corralNameList* last = list;
  while (last->next) last = last->next;
  last->next = node;
  return list;
}

bool findNameInList(const char* name, const _corralNameList* list) {
  // Comparing a `std::string` with a null pointer is undefined, hence the early exit.
  if (!name) return false;
  for (; list; list = list->next)
    if (list->name == name) return true;
  return false;
}

bool updateNameList(_corralNameList*& list, uint32_t& count, std::list<cairn::cairn_NamedIndex_t>& values,
                    bool* changed) {
  // `unique` drops only neighbouring duplicates, so the sort has to come first. Both steps alter
  // the caller's `values`.
  values.sort();
  values.unique([](const cairn::cairn_NamedIndex_t& a, const cairn::cairn_NamedIndex_t& b) {
    return std::strcmp(name_of(a), name_of(b)) == 0;
  });
  if (changed) *changed = true;
  if (same_names(list, count, values)) {
    if (changed) *changed = false;
    return true;
  }
  freeNameList(list);
  list = nullptr;
  // Zeroed before the rebuild so that a failed allocation leaves a null list with a matching
  // count.
  count = 0;
  _corralNameList** tail = &list;
  for (const cairn::cairn_NamedIndex_t& v : values) {
    *tail = make_node(name_of(v));
    if (!*tail) {
      freeNameList(list);
      list = nullptr;
      return false;
    }
    tail = &(*tail)->next;
  }
  count = uint32_t(values.size());
  return true;
}

void freeNameList(_corralNameList* list) {
  while (list) {
    _corralNameList* next = list->next;
    delete list;
    list = next;
  }
}

// The old `out` is freed before copying starts, so neither `a` nor `b` may share nodes with it.
// Names present in both inputs appear twice. A null result can mean failed allocation or two empty
// inputs.
_corralNameList* createJoinedList(_corralNameList*& out, const _corralNameList* a, const _corralNameList* b) {
  freeNameList(out);
  out = nullptr;
  _corralNameList** tail = &out;
  if (!append_copies(tail, a) || !append_copies(tail, b)) {
    freeNameList(out);
    out = nullptr;
  }
  return out;
}

// ---------------------------------------------------------------------------
// Sorted lists

void addToSortedList(_corralSortedList*& list, void* element, uint32_t key) {
  auto* node = new (std::nothrow) _corralSortedList{element, key, nullptr};
  if (!node) return;
  _corralSortedList** at = &list;
  while (*at && (*at)->key <= key) at = &(*at)->next;
  node->next = *at;
  *at = node;
}

// Only the nodes are deleted; each `element` remains the caller's to release.
void freeSortedList(_corralSortedList* list) {
  while (list) {
    _corralSortedList* next = list->next;
    delete list;
    list = next;
  }
}

// ---------------------------------------------------------------------------
// Text fields

std::string unbraced(const std::string& text) {
  // The size test stops a lone brace from serving as both ends. One layer is removed: `{{a}}`
  // becomes `{a}`, and `{}` becomes empty.
  if (text.size() >= 2 && text.front() == '{' && text.back() == '}') return text.substr(1, text.size() - 2);
  return text;
}

const std::string& copy_string(std::string_view source, std::string& destination) {
  if (destination != source) destination = source;
  return destination;
}

const std::string& updateString(std::string& destination, std::string_view source, bool* changed) {
  // Must be computed before the assignment, after which the two would always match.
  const bool differs = destination != source;
  if (differs) destination = source;
  if (changed) *changed = differs;
  return destination;
}

const std::string& updateCrlfString(std::string& destination, std::string_view source, bool* changed) {
  size_t start = 0;
  while (start < source.size() && std::isspace(static_cast<unsigned char>(source[start]))) ++start;
  std::string line(source.substr(start));
  if (!line.empty() && !line.ends_with(kCrlf)) line += kCrlf;
  const std::string twice = std::string(kCrlf) + std::string(kCrlf);
  // Erasing one marker leaves the next at the same `at`, so searching again from there collapses
  // longer runs: three in a row shrink to two, then one.
  for (size_t at = line.find(twice); at != std::string::npos; at = line.find(twice, at)) line.erase(at, kCrlf.size());
  // The comparison uses the normalised line, so a source differing only in leading blanks reports
  // no change.
  return updateString(destination, line, changed);
}

bool httpHeaderNameIsValid(const char* name, size_t length, char* bad) {
  for (size_t i = 0; i < length; ++i) {
    const char c = name[i];
    // `strchr` also matches the terminating zero, so without the `'\0'` test an embedded zero byte
    // would be accepted.
    if (std::isalnum(static_cast<unsigned char>(c)) || (c != '\0' && std::strchr("#%&'+-.^_|~", c))) continue;
    if (bad) *bad = c;
    return false;
  }
  return true;
}

}  // namespace strata
