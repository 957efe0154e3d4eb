// Cleared-counter baselines of the web sessions: the sessions' maps in www,
// the hooks of the table code, the insertion signal, and the kit's trace
// output.

#include "allegro/clear_counters.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <algorithm>
#include <map>

#include "allegro/as_task.h"
#include "allegro/request_pool.h"
#include "allegro/server_control_block.h"
#include "allegro/www_events.h"
#include "allegro/www_signals.h"
#include "authentication/auth_api.h"
#include "loadmod/event.h"
#include "ose/arena.h"
#include "ose/bytes.h"
#include "utils/dbg.h"

namespace allegro {
namespace {

struct SessionMap {
  const authentication::authRequestOrderV1* order;
  uint32_t handle;
  cairn::ccmap baselines;
};

// The sessions' maps by their orders' ids (the orders live as long as their
// sessions, so no two live sessions share an id). Only www changes it; the
// processes of the module never run at the same time.
struct ClearCounters {
  static std::map<uint32_t, SessionMap> allClearCountersMap;
  static uint32_t lastHandle;
};
std::map<uint32_t, SessionMap> ClearCounters::allClearCountersMap;
uint32_t ClearCounters::lastHandle = 0;

uint32_t handle_of(const cairn::ccmap& map) {
  for (const auto& [id, session] : ClearCounters::allClearCountersMap)
    if (&session.baselines == &map) return session.handle;
  return 0;
}

cairn::ccmap* map_of(uint32_t handle) {
  for (auto& [id, session] : ClearCounters::allClearCountersMap)
    if (session.handle == handle) return &session.baselines;
  return nullptr;
}

}  // namespace

void InitClearCounters(const authentication::authRequestOrderV1* order) {
  cairn::ccGetMap = clearCounterGetMap;
  cairn::ccInsertMap = clearCounterInsertFromThread;
  if (!order || ClearCounters::allClearCountersMap.count(order->id)) return;
  if (++ClearCounters::lastHandle == 0) ++ClearCounters::lastHandle;  // 0 names no map
  ClearCounters::allClearCountersMap.emplace(order->id, SessionMap{order, ClearCounters::lastHandle, {}});
}

void DeInitClearCounters(const authentication::authRequestOrderV1* order) {
  if (order) ClearCounters::allClearCountersMap.erase(order->id);
}

cairn::ccmap* clearCounterGetMap(uint32_t session) {
  const auto found = ClearCounters::allClearCountersMap.find(session);
  return found == ClearCounters::allClearCountersMap.end() ? nullptr : &found->second.baselines;
}

std::vector<ClearCountersSession> clearCountersSessions() {
  std::vector<ClearCountersSession> sessions;
  for (auto& [id, session] : ClearCounters::allClearCountersMap)
    sessions.push_back({session.order, &session.baselines});
  std::sort(sessions.begin(), sessions.end(), [](const ClearCountersSession& a, const ClearCountersSession& b) {
    return std::less<>()(a.order, b.order);
  });
  return sessions;
}

// Compares addresses only: a caller may ask with any address.
cairn::ccmap* getCCMap(const authentication::authRequestOrderV1* order) {
  for (auto& [id, session] : ClearCounters::allClearCountersMap)
    if (session.order == order) return &session.baselines;
  return nullptr;
}

void clearCounterInsertFromMain(cairn::ccmap& map, const cairn::ckey& key, uint64_t baseline) { map[key] = baseline; }

void clearCounterInsertFromThread(cairn::ccmap& map, const cairn::ckey& key, uint64_t baseline) {
  if (ose::current_process() == g_wwwMainPID) {
    clearCounterInsertFromMain(map, key, baseline);
    return;
  }
  const uint32_t handle = handle_of(map);
  if (handle == 0 || g_wwwMainPID == 0) return;  // no session's map, or no www
  // Copies on this process's stack, in the arena, for www to read while
  // this process waits.
  const cairn::ckey own_key = key;
  const uint64_t own_baseline = baseline;
  ose::SIGNAL* insert = ose::alloc(kWwwCountersBytes, WWW_COUNTERS_INSERT);
  ose::put32(insert, kWwwCountersMap, handle);
  ose::put32(insert, kWwwCountersKey, ose::toWord32(&own_key));
  ose::put32(insert, kWwwCountersBaseline, ose::toWord32(&own_baseline));
  const ose::PROCESS www = g_wwwMainPID;
  ose::send(&insert, www);
  const ose::SIGSELECT done[] = {1, WWW_COUNTERS_INSERT_ACK};
  ose::SIGNAL* ack = ose::receive_from(ose::OS_NO_TIMEOUT, done, www);
  ose::free_buf(&ack);
}

int AsHandleCountersInsertMapSig(ose::SIGNAL* sig, uint32_t) {
  const ose::PROCESS from = ose::sender(&sig);
  ServerControlBlock* block = ktcsDataPtr();
  if (!block || !tqFindRequestThreadPid(block, from) || ose::sigsize(&sig) < kWwwCountersBytes) {
    utils::dbgprintf("www: cleared-counter baseline 0x%x from 0x%x, no request process of its, dropped\n",
                     unsigned(WWW_COUNTERS_INSERT), unsigned(from));
    return 0;
  }
  // A session that ended meanwhile has no map: nothing is kept.
  if (cairn::ccmap* map = map_of(ose::get32(sig, kWwwCountersMap)))
    clearCounterInsertFromMain(*map, *ose::fromWord32<const cairn::ckey>(ose::get32(sig, kWwwCountersKey)),
                               *ose::fromWord32<const uint64_t>(ose::get32(sig, kWwwCountersBaseline)));
  ose::put32(sig, 0, WWW_COUNTERS_INSERT_ACK);
  ose::send(&sig, from);
  return 1;
}

void tqPrintf(const char* format, ...) {
  constexpr size_t kLongest = 100;
  char text[kLongest + 1];
  va_list args;
  va_start(args, format);
  const int wanted = std::vsnprintf(text, sizeof text, format, args);
  va_end(args);
  if (wanted < 0) return;
  if (size_t(wanted) >= kLongest) std::memcpy(text + kLongest - 3, "...", 4);
  size_t end = std::strlen(text);
  while (end > 1 && text[end - 1] == '\n') text[--end] = '\0';
  const char* start = text;
  while (*start == '\n') ++start;
  loadmod::genevent(&www_evt_allegro, start);
}

}  // namespace allegro
