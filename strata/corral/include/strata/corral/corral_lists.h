// The small containers and text helpers of the virtual-services tables:
// name lists (a virtual service names its request policies, a service group
// its real services), lists sorted by a key, the updates of the tables'
// text fields, and the check of HTTP header names. All run on the layer's
// one process.
//
// A list either is fully built or is none: an allocation that fails leaves
// no half-built list behind.
#pragma once

#include <cstdint>
#include <list>
#include <string>
#include <string_view>

#include "cairn/embmgt/signal_buffer.h"

namespace strata {

// A name list: a singly linked list of owned names; an empty list is null.
// Lists built from a table's list field are in ascending order without
// repeats, and their owner keeps the count of nodes beside them.
struct _corralNameList {
  std::string name;
  _corralNameList* next = nullptr;
};

// `node` (the caller's) takes `name` and the old `list` as its next;
// returns the node, the new list.
_corralNameList* insertToNameListHead(const char* name, _corralNameList* node, _corralNameList* list);

// `node` takes `name` and no next. A non-empty `list` gets it at its end and
// is returned; for an empty list the result is null, and the caller uses the
// node as the list.
_corralNameList* insertToNameListEnd(const char* name, _corralNameList* node, _corralNameList* list);

// Whether a node's name equals `name` exactly; false for a null name.
bool findNameInList(const char* name, const _corralNameList* list);

// Makes `list` the names of a list field: `values` are sorted (in the named
// index's order) and rid of repeats, in place. When `list` holds the same
// names already (a value without a name counts as the empty one) it stays,
// and *changed (when given) is false; otherwise it is built again in
// ascending order, `count` becomes its length and *changed true. False when
// a node cannot be allocated: `list` is then null and `count` 0.
bool updateNameList(_corralNameList*& list, uint32_t& count, std::list<cairn::cairn_NamedIndex_t>& values,
                    bool* changed);

// Frees every node of the list.
void freeNameList(_corralNameList* list);

// Replaces `out` by a new list of copies of the names of `a`, then of `b`,
// in their order; returns it. Null (and `out` null) when a node cannot be
// allocated.
_corralNameList* createJoinedList(_corralNameList*& out, const _corralNameList* a, const _corralNameList* b);

// A list of records (not owned) in ascending key; a record goes after the
// records of an equal key.
struct _corralSortedList {
  void* element = nullptr;
  uint32_t key = 0;
  _corralSortedList* next = nullptr;
};

// Adds `element` under `key`; the list stays as it was when no node can be
// allocated.
void addToSortedList(_corralSortedList*& list, void* element, uint32_t key);

// Frees the nodes, not the records.
void freeSortedList(_corralSortedList* list);

// A range text as the row gives it: the schema writes the default client
// ranges in braces, "{0.0.0.0-255.255.255.255}", and the broker stores them
// so; the text inside the braces, or the text itself.
std::string unbraced(const std::string& text);

// Text fields. Each keeps `destination` when it equals the new text and
// otherwise takes the new text; each returns `destination`.

// The text of `source`.
const std::string& copy_string(std::string_view source, std::string& destination);
// The text of `source`; *changed (when given) tells whether it differed.
const std::string& updateString(std::string& destination, std::string_view source, bool* changed);
// A custom header line as the policy compiler emits it: `source` without
// its leading white space, followed by the four characters \r\n (a
// backslash, "r", a backslash, "n") unless it is empty or ends with them
// already, and with every run of that sequence cut to one. *changed tells
// whether it differed.
const std::string& updateCrlfString(std::string& destination, std::string_view source, bool* changed);

// Whether the first `length` characters of `name` are letters, digits or
// one of # % & ' + - . ^ _ | ~. When not, the first other character goes to
// *bad (when given) and the result is false.
bool httpHeaderNameIsValid(const char* name, size_t length, char* bad);

}  // namespace strata
