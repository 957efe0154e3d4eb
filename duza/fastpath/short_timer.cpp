// The short timers of the connection engines.
#include "duza/fastpath/short_timer.h"

#include "utils/platinfo.h"

namespace duza {
namespace {

shortTimerNode* node_of(void* owner) { return static_cast<shortTimerNode*>(owner); }

}  // namespace

ShortTimer::ShortTimer() : cyclesPerUsec_(utils::platGetCyclesPerUsec()) { dbl_ll_InitList(&timers_); }

ShortTimer::~ShortTimer() {
  while (!empty()) remove(node_of(dbl_ll_GetFirstLink(&timers_)));
}

void ShortTimer::startTimer(void* ctx, uint32_t userData, uint32_t microseconds) {
  const uint64_t expiry = utils::gettbr() + uint32_t(microseconds * cyclesPerUsec_);
  auto* node = new shortTimerNode{expiry, ctx, userData, {}};
  dbl_ll_InitLink(&node->link, node);
  shortTimerNode* later = node_of(dbl_ll_GetFirstLink(&timers_));
  while (later != nullptr && later->expiry <= expiry) later = node_of(dbl_ll_GetNextLink(&timers_, &later->link));
  dbl_ll_InsertLinkBefore(&timers_, later != nullptr ? &later->link : nullptr, &node->link);
}

void ShortTimer::cancelTimer(void* ctx) {
  if (ctx == nullptr) return;
  for (shortTimerNode* n = node_of(dbl_ll_GetFirstLink(&timers_)); n != nullptr;
       n = node_of(dbl_ll_GetNextLink(&timers_, &n->link))) {
    if (n->ctx == ctx) {
      remove(n);
      return;
    }
  }
}

bool ShortTimer::firstTimerIsExpired() const {
  const shortTimerNode* first = node_of(dbl_ll_GetFirstLink(&timers_));
  return first != nullptr && first->expiry < utils::gettbr();
}

uint64_t ShortTimer::microsecondsToNext() const {
  const shortTimerNode* first = node_of(dbl_ll_GetFirstLink(&timers_));
  if (first == nullptr) return 0;
  const uint64_t now = utils::gettbr();
  return first->expiry > now ? (first->expiry - now) / cyclesPerUsec_ : 0;
}

void ShortTimer::procNextTimer(void*& ctx, uint32_t& userData) {
  shortTimerNode* first = node_of(dbl_ll_GetFirstLink(&timers_));
  if (first == nullptr) return;
  ctx = first->ctx;
  userData = first->userData;
  remove(first);
}

void ShortTimer::remove(shortTimerNode* node) {
  dbl_ll_RemoveLink(&timers_, &node->link);
  delete node;
}

void ShortTimer::showTimer(fp_PrintFn print) const {
  const uint64_t now = utils::gettbr();
  print("Current gettbr(): 0x%08X%08X\n", unsigned(now >> 32), unsigned(now));
  print("cyclesPerUsec: %d\n", int(cyclesPerUsec_));
  if (empty()) {
    print("There are no active short timers\n");
    return;
  }
  unsigned index = 0;
  for (const shortTimerNode* n = node_of(dbl_ll_GetFirstLink(&timers_)); n != nullptr;
       n = node_of(dbl_ll_GetNextLink(&timers_, &n->link))) {
    print("Timer[%u]::expirationTime=0x%08x%08X, ctx_p=0x%08x, userData=0x%08x\n", index++, unsigned(n->expiry >> 32),
          unsigned(n->expiry), unsigned(reinterpret_cast<uintptr_t>(n->ctx)), unsigned(n->userData));
  }
}

}  // namespace duza
