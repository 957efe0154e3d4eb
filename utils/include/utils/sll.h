// Bounded lists: singly linked lists of caller-owned items with a maximum
// number of entries, a fixed key length and operation counters. An item's
// key is its first `key length` bytes. The telnet and TFTP servers keep
// their session tables in them.
//
// A list belongs to one process. The list never copies or frees items. Each
// operation may print a dump of the list on the debug output, as the debug
// flags of the list ask.
#pragma once

#include <cstdint>

namespace utils {

// Result codes; sllHdlError gives their texts.
inline constexpr uint32_t SLL_SUCCESS = 0;
inline constexpr uint32_t SLL_LIST_FULL = 1;  // add refused: the list holds its maximum
inline constexpr uint32_t SLL_NOT_FOUND = 2;  // remove found no entry with the key
inline constexpr uint32_t SLL_NO_MEMORY = 3;  // add: no memory for the node
inline constexpr uint32_t SLL_NULL_LIST = 4;  // the handle is null
inline constexpr uint32_t SLL_MAX_ERROR = 5;  // the last entry of the table of texts

// Debug flags: when to dump the list.
inline constexpr uint32_t SLL_DUMP_LOOKUP = 1;   // after a successful lookup
inline constexpr uint32_t SLL_DUMP_ADD = 2;      // before and after an add
inline constexpr uint32_t SLL_DUMP_REMOVE = 4;   // before and after a remove
inline constexpr uint32_t SLL_DUMP_FAILURE = 8;  // after a refused add and a remove that found nothing

struct sllNode;

// The handle of a list, zeroed when made.
struct sllHdl {
  sllNode* head;
  sllNode* tail;
  uint32_t keyLength;   // "index size"
  uint32_t maxEntries;  // "max list size"
  uint32_t size;
  uint32_t lookups;      // sllHdlLookup and sllHdlLookupNext calls
  uint32_t adds;         // sllHdlAdd calls, refused ones included
  uint32_t removes;      // sllHdlRemove calls
  uint32_t addFailures;  // adds refused because the list was full
  uint32_t removeFailures;
  uint32_t debugFlags;
};

// A new empty list, or null when the module heap is exhausted.
sllHdl* sllHdlInit(uint32_t maxEntries, uint32_t keyLength, uint32_t debugFlags);

// Frees the handle (not the nodes: empty the list first). SLL_NULL_LIST or
// SLL_SUCCESS.
uint32_t sllHdlDestroy(sllHdl* list);

// The first item whose key equals `key`; null when none (or no list).
void* sllHdlLookup(sllHdl* list, const void* key);

// The item with the smallest key above `key` (keys compared as unsigned
// bytes from the first; of equal keys the earlier entry); null when none.
void* sllHdlLookupNext(sllHdl* list, const void* key);

// Appends the item at the tail. Items with equal keys may coexist.
// SLL_SUCCESS, SLL_LIST_FULL, SLL_NO_MEMORY or SLL_NULL_LIST.
uint32_t sllHdlAdd(sllHdl* list, void* item);

// Removes the first entry with the key and hands its item back in *item
// (when item is not null). SLL_SUCCESS, SLL_NOT_FOUND (*item null) or
// SLL_NULL_LIST.
uint32_t sllHdlRemove(sllHdl* list, const void* key, void** item);

// The head's item; null for an empty list or no list.
void* sllHdlFirst(sllHdl* list);

// Calls `fn` with each item and `arg`, head to tail. The next entry is read
// before each call, so `fn` may remove the item it is given.
void sllHdlForEach(sllHdl* list, void (*fn)(void* item, void* arg), void* arg);

// The text of a result code (codes above SLL_MAX_ERROR give its text).
const char* sllHdlError(uint32_t code);

// Prints the counters and one line per entry with its key on the debug
// output; nothing for a null list.
void sllHdlDump(sllHdl* list);

}  // namespace utils
