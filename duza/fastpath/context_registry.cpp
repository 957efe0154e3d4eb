// The registry of live engine contexts by connection id.
#include "duza/fastpath/context_registry.h"

namespace duza {

ContextRegistry::ContextRegistry() : buckets_(new _ctxRegEntry*[kBuckets]()) {}

ContextRegistry::~ContextRegistry() { delete[] buckets_; }

void ContextRegistry::registerContext(_ctxRegEntry* entry) {
  _ctxRegEntry*& head = buckets_[entry->id & 0xFFFF];
  entry->prev = nullptr;
  entry->next = head;
  if (head != nullptr) head->prev = entry;
  head = entry;
}

void ContextRegistry::deregisterContext(_ctxRegEntry* entry) {
  if (entry->prev != nullptr) {
    entry->prev->next = entry->next;
  } else if (buckets_[entry->id & 0xFFFF] == entry) {
    buckets_[entry->id & 0xFFFF] = entry->next;
  }
  if (entry->next != nullptr) entry->next->prev = entry->prev;
  entry->next = entry->prev = nullptr;
}

xtteContext* ContextRegistry::findContext(uint32_t id, uint32_t engineType) const {
  for (const _ctxRegEntry* e = buckets_[id & 0xFFFF]; e != nullptr; e = e->next) {
    if (e->id == id && e->ctx != nullptr && e->ctx->engineType == engineType) return e->ctx;
  }
  return nullptr;
}

uint32_t ContextRegistry::dump(uint32_t engineType, fp_PrintFn print) const {
  uint32_t count = 0;
  for (uint32_t b = 0; b < kBuckets; ++b) {
    for (const _ctxRegEntry* e = buckets_[b]; e != nullptr; e = e->next) {
      if (e->ctx == nullptr || e->ctx->engineType != engineType) continue;
      dumpXtteContextDesc(e->ctx, print);
      ++count;
    }
  }
  return count;
}

uint32_t ContextRegistry::dump(fp_PrintFn print) const {
  uint32_t count = 0;
  for (uint32_t b = 0; b < kBuckets; ++b) {
    for (const _ctxRegEntry* e = buckets_[b]; e != nullptr; e = e->next) {
      ++count;
      if (e->ctx != nullptr && e->ctx->inUse != 0) dumpXtteContextDesc(e->ctx, print);
    }
  }
  return count;
}

}  // namespace duza
