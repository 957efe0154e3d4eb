// The registry that finds a live engine context by connection id and engine
// type: 65536 chains by the low 16 bits of the id. The entries live inside
// the contexts; the registry only links them.
#pragma once

#include <cstdint>

#include "duza/fastpath/fp_print.h"
#include "duza/fastpath/xtte_context.h"

namespace duza {

class ContextRegistry {
 public:
  static constexpr uint32_t kBuckets = 65536;

  ContextRegistry();
  ContextRegistry(const ContextRegistry&) = delete;
  ContextRegistry& operator=(const ContextRegistry&) = delete;
  ~ContextRegistry();

  // Links `entry` at the head of its bucket.
  void registerContext(_ctxRegEntry* entry);
  // Unlinks `entry` and clears its links.
  void deregisterContext(_ctxRegEntry* entry);
  // The context of the first entry of `id` whose context has `engineType`; null if none.
  xtteContext* findContext(uint32_t id, uint32_t engineType) const;
  // Prints the registered contexts of `engineType` through `print`; answers
  // how many.
  uint32_t dump(uint32_t engineType, fp_PrintFn print) const;
  // Counts every registered entry; prints those whose context is in use.
  uint32_t dump(fp_PrintFn print) const;

 private:
  _ctxRegEntry** buckets_;
};

}  // namespace duza
