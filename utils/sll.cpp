// Bounded lists.

#include "utils/sll.h"

#include <cstring>

#include "ose/arena.h"
#include "utils/dbg.h"
#include "utils/kalloc.h"
#include "utils/text.h"

namespace utils {

struct sllNode {
  void* item;
  sllNode* next;
};

namespace {

bool has_key(const sllHdl* list, const sllNode* node, const void* key) {
  return std::memcmp(node->item, key, list->keyLength) == 0;
}

void dump_if(sllHdl* list, uint32_t flag) {
  if (list->debugFlags & flag) sllHdlDump(list);
}

// The dump's text, gathered in pieces of up to 1000 bytes.
class DumpText {
 public:
  template <class... Args>
  void add(const char* format, Args... args) {
    if (space_ <= 1) flush();
    space_ = size_t(snrprintf(buffer_ + kBytes - space_, space_, format, args...));
  }
  // Prints what was gathered when fewer than `bytes` remain.
  void reserve(size_t bytes) {
    if (space_ < bytes) flush();
  }
  void flush() {
    if (space_ < kBytes) dbgprintf("%s", buffer_);
    space_ = kBytes;
    buffer_[0] = '\0';
  }

 private:
  static constexpr size_t kBytes = 1000;
  char buffer_[kBytes] = {};
  size_t space_ = kBytes;
};

constexpr size_t kEntryReserve = 80;  // room wanted before each entry's line

}  // namespace

sllHdl* sllHdlInit(uint32_t maxEntries, uint32_t keyLength, uint32_t debugFlags) {
  auto* list = static_cast<sllHdl*>(bmalloc(sizeof(sllHdl)));
  if (!list) return nullptr;
  list->keyLength = keyLength;
  list->maxEntries = maxEntries;
  list->debugFlags = debugFlags;
  return list;
}

uint32_t sllHdlDestroy(sllHdl* list) {
  if (!list) return SLL_NULL_LIST;
  bfree(list);
  return SLL_SUCCESS;
}

void* sllHdlLookup(sllHdl* list, const void* key) {
  if (!list) return nullptr;
  ++list->lookups;
  for (sllNode* n = list->head; n; n = n->next) {
    if (has_key(list, n, key)) {
      dump_if(list, SLL_DUMP_LOOKUP);
      return n->item;
    }
  }
  return nullptr;
}

void* sllHdlLookupNext(sllHdl* list, const void* key) {
  if (!list) return nullptr;
  ++list->lookups;
  void* best = nullptr;
  for (sllNode* n = list->head; n; n = n->next) {
    if (std::memcmp(n->item, key, list->keyLength) > 0 && (!best || std::memcmp(n->item, best, list->keyLength) < 0))
      best = n->item;
  }
  return best;
}

uint32_t sllHdlAdd(sllHdl* list, void* item) {
  if (!list) return SLL_NULL_LIST;
  ++list->adds;
  if (list->size >= list->maxEntries) {
    ++list->addFailures;
    dump_if(list, SLL_DUMP_FAILURE);
    return SLL_LIST_FULL;
  }
  auto* node = static_cast<sllNode*>(bmalloc(sizeof(sllNode)));
  if (!node) return SLL_NO_MEMORY;
  dump_if(list, SLL_DUMP_ADD);
  node->item = item;
  if (list->tail)
    list->tail->next = node;
  else
    list->head = node;
  list->tail = node;
  ++list->size;
  dump_if(list, SLL_DUMP_ADD);
  return SLL_SUCCESS;
}

uint32_t sllHdlRemove(sllHdl* list, const void* key, void** item) {
  if (!list) return SLL_NULL_LIST;
  ++list->removes;
  if (item) *item = nullptr;
  sllNode* previous = nullptr;
  sllNode* n = list->head;
  while (n && !has_key(list, n, key)) {
    previous = n;
    n = n->next;
  }
  if (!n) {
    ++list->removeFailures;
    dump_if(list, SLL_DUMP_FAILURE);
    return SLL_NOT_FOUND;
  }
  dump_if(list, SLL_DUMP_REMOVE);
  (previous ? previous->next : list->head) = n->next;
  if (list->tail == n) list->tail = previous;
  if (item) *item = n->item;
  bfree(n);
  --list->size;
  dump_if(list, SLL_DUMP_REMOVE);
  return SLL_SUCCESS;
}

void* sllHdlFirst(sllHdl* list) { return list && list->head ? list->head->item : nullptr; }

void sllHdlForEach(sllHdl* list, void (*fn)(void* item, void* arg), void* arg) {
  if (!list) return;
  for (sllNode* n = list->head; n;) {
    sllNode* next = n->next;
    fn(n->item, arg);
    n = next;
  }
}

const char* sllHdlError(uint32_t code) {
  static const char* const kTexts[] = {
      "List Operation Succeded",
      "List Add Operation failed - List Full",
      "List Table Remove Operation failed - Could not find entry",
      "List Add Operation failed - Malloc Failure",
      "List is NULL - Error",
      "MAX ERROR ENTRY",
  };
  return kTexts[code < SLL_MAX_ERROR ? code : SLL_MAX_ERROR];
}

void sllHdlDump(sllHdl* list) {
  if (!list) return;
  DumpText out;
  out.add("List Info.\n");
  out.add("---------\n");
  out.add("list                 = 0x%x.\n", ose::toWord32(list));
  out.add("head                 = 0x%x.\n", ose::toWord32(list->head));
  out.add("tail                 = 0x%x.\n", ose::toWord32(list->tail));
  out.add("index size           = %d.\n", list->keyLength);
  out.add("max list size        = %d.\n", list->maxEntries);
  out.add("current list size    = %d.\n", list->size);
  out.add("lookups              = %d.\n", list->lookups);
  out.add("adds                 = %d.\n", list->adds);
  out.add("removes              = %d.\n", list->removes);
  out.add("remove failures      = %d.\n", list->removeFailures);
  out.add("add failures         = %d.\n\n", list->addFailures);
  out.add("List Dump\n");
  out.add("---------\n");
  uint32_t walked = 0;
  const sllNode* last = nullptr;
  for (const sllNode* n = list->head; n; n = n->next, ++walked) {
    out.reserve(kEntryReserve);
    out.add("Entry [%d] 0x", walked);
    for (uint32_t i = 0; i < list->keyLength; ++i) {
      out.reserve(3);
      out.add("%2.2x", static_cast<const uint8_t*>(n->item)[i]);
    }
    out.add("\n");
    last = n;
  }
  out.flush();
  if (walked != list->size || last != list->tail) dbgprintf("List corrupted!!!");
}

}  // namespace utils
