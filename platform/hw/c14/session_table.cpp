// The DLE's session table: slots in the model's block, the open ones
// listed so that every pass over the sessions costs what is in use, the
// free ones in a ring.
#include "model_state.h"

#include <algorithm>
#include <cstring>

namespace hw::c14::model {

uint32_t srp_buffer_count(uint32_t sessions) { return std::min(sessions, kSrpSessions); }

size_t session_table_bytes(uint32_t count, uint32_t windows) {
  const size_t srp = srp_buffer_count(count);
  return size_t(count) * (sizeof(DleSession) + 3 * sizeof(uint32_t) + 2) +
         srp * (sizeof(SrpBuffers) + sizeof(uint32_t)) + (size_t(windows) + 1) * kDleSessionBytes +
         size_t(windows) * sizeof(uint32_t);
}

void init_session_table(C14Model* model, uint8_t* at, uint32_t count, uint32_t windows) {
  model->sessions = reinterpret_cast<DleSession*>(at);
  at += size_t(count) * sizeof(DleSession);
  model->activeSlots = reinterpret_cast<uint32_t*>(at);
  at += size_t(count) * sizeof(uint32_t);
  model->freeSessions.init(reinterpret_cast<uint32_t*>(at), count);
  at += size_t(count) * sizeof(uint32_t);
  model->dirtySlots = reinterpret_cast<uint32_t*>(at);
  at += size_t(count) * sizeof(uint32_t);
  const uint32_t srp = srp_buffer_count(count);
  model->freeSrpBuffers.init(reinterpret_cast<uint32_t*>(at), srp);
  at += size_t(srp) * sizeof(uint32_t);
  model->freeWindows.init(reinterpret_cast<uint32_t*>(at), windows);
  at += size_t(windows) * sizeof(uint32_t);
  model->slotClosed = at;
  at += count;
  model->slotDirtyListed = at;
  std::memset(model->slotDirtyListed, 0, count);
  at += count;
  model->srpBuffers = reinterpret_cast<SrpBuffers*>(at);
  at += size_t(srp) * sizeof(SrpBuffers);
  model->windowless = at;
  model->windows = at + kDleSessionBytes;
  model->windowsWanted = model->windowsReturned = false;
  model->windowTurns = model->windowLine = 0;
  model->clientWindows = 0;
  const bool pooled = windows < 2 * uint64_t(count);
  model->clientWindowLimit = pooled ? std::max(windows / 4, 1u) : windows;
  model->clientWindowReserve = pooled ? windows / 2 : 0;
  for (uint32_t slot = 0; slot < count; ++slot) model->sessions[slot].bytes = model->sessions[slot].sent = at;
  model->dirtyCount = 0;
  model->sessionCount = count;
  model->activeCount = model->closedListed = model->servedBehind = 0;
}

namespace {

// Session ids name their slot, none that a session holds (a test's chooses
// its own), up to `last`. A slot beyond it (the TCB handler hands out fewer
// TCBs than the table has slots) takes any id up to it that is free; 0
// when none is.
uint32_t next_session_id(C14Model* model, uint32_t slot, uint32_t last) {
  if (slot >= last) {
    for (uint32_t tried = 0; tried < last; ++tried) {
      model->nextSessionId = model->nextSessionId % last + 1;
      if (session_of(model, model->nextSessionId) == nullptr) return model->nextSessionId;
    }
    return 0;
  }
  for (;;) {
    const uint32_t id = next_id_of_slot(model->nextSessionId, slot, model->sessionCount, last);
    model->nextSessionId = id;
    if (session_of(model, id) == nullptr) return id;
  }
}

// An SSL session's buffers from the pool (the caller saw one free), or a
// plain session's none.
void take_srp_buffers(C14Model* model, DleSession& ses) {
  ses.records = ses.held = nullptr;
  if (!ses.info.ssl) return;
  SrpBuffers& taken = model->srpBuffers[model->freeSrpBuffers.take()];
  ses.records = taken.records;
  ses.held = taken.held;
}

void give_srp_buffers(C14Model* model, DleSession& ses) {
  if (ses.records == nullptr) return;
  model->freeSrpBuffers.give(uint32_t(reinterpret_cast<SrpBuffers*>(ses.records) - model->srpBuffers));
  ses.records = ses.held = nullptr;
}

void give_window(C14Model* model, uint8_t*& window) {
  if (window == model->windowless) return;
  model->freeWindows.give(uint32_t((window - model->windows) / kDleSessionBytes));
  window = model->windowless;
  if (!model->windowsWanted) return;
  model->windowsWanted = false;
  model->windowsReturned = true;
  wake_tte(model);  // given back outside the TTE's round (the engine closed a session)
}

// A client that did not wait in line takes none while others wait: it
// goes behind them.
bool client_may_take(const C14Model* model, const DleSession& ses) {
  return client_windows_to_hand(model) != 0 && (ses.windowTurn != 0 || model->windowLine == 0);
}

void give_feed_window(C14Model* model, DleSession& ses) {
  if (ses.bytes == model->windowless) return;
  if (client_fed(ses)) --model->clientWindows;
  give_window(model, ses.bytes);
}

}  // namespace

bool client_fed(const DleSession& ses) { return !ses.info.active; }

uint32_t client_windows_to_hand(const C14Model* model) {
  if (model->clientWindows >= model->clientWindowLimit || model->freeWindows.count <= model->clientWindowReserve)
    return 0;
  return std::min(model->clientWindowLimit - model->clientWindows,
                  model->freeWindows.count - model->clientWindowReserve);
}

bool hold_feed_window(C14Model* model, DleSession& ses) {
  if (ses.bytes != model->windowless) return true;
  const bool client = client_fed(ses);
  if (client && !client_may_take(model, ses)) {
    model->windowsWanted = true;
    return false;
  }
  if (!hold_window(model, ses.bytes)) return false;
  if (client) ++model->clientWindows;
  return true;
}

void wait_for_window(C14Model* model, DleSession& ses) {
  ses.windowWait = model->windowsWanted = true;
  if (ses.windowTurn != 0) return;
  if (++model->windowTurns == 0) ++model->windowTurns;
  ses.windowTurn = model->windowTurns;
  ++model->windowLine;
  // Kept back by the line alone: the TTE's round wakes the line, in turn,
  // as a window given back does (none may come back while all are free).
  if (client_fed(ses) && client_windows_to_hand(model) != 0) model->windowsReturned = true;
}

void leave_window_line(C14Model* model, DleSession& ses) {
  ses.windowWait = false;
  if (ses.windowTurn == 0) return;
  ses.windowTurn = 0;
  --model->windowLine;
}

bool client_waits_turn(const C14Model* model, const DleSession& ses) {
  if (!client_fed(ses) || ses.bytes == model->windowless || model->windowLine == 0) return false;
  // Awaiting its restart, the parser stands at the object's start.
  const uint32_t parsed = ses.awaiting ? ses.objectEndSn : ses.parsedSn;
  if (before(parsed, ses.baseSn + ses.fill) || client_body_due(ses)) return false;
  return ses.windowTurn == 0 || ses.windowWait;
}

bool feed_window_to_hand(const C14Model* model, const DleSession& ses) {
  // One that holds a window, in line until woken, is not watched.
  if (ses.bytes != model->windowless) return !(ses.windowWait && client_waits_turn(model, ses));
  return (!client_fed(ses) || client_may_take(model, ses)) && model->freeWindows.count != 0;
}

bool hold_window(C14Model* model, uint8_t*& window) {
  if (window != model->windowless) return true;
  if (model->freeWindows.count == 0) {
    model->windowsWanted = true;
    return false;
  }
  window = model->windows + size_t(model->freeWindows.take()) * kDleSessionBytes;
  return true;
}

bool window_to_hand(const C14Model* model, const uint8_t* window) {
  return window != model->windowless || model->freeWindows.count != 0;
}

void settle_windows(C14Model* model, DleSession& ses) {
  // Only a window the parser passed whole is compacted: one that still
  // holds a part of a request is not given back anyway.
  if (ses.fill != 0 && !before(ses.parsedSn, ses.baseSn + ses.fill)) make_room(model, ses);
  if (ses.fill == 0) give_feed_window(model, ses);
  if (ses.sentBytes == 0 && ses.tcp != Tcp::none) give_window(model, ses.sent);
}

bool take_windows_returned(C14Model* model) {
  const bool returned = model->windowsReturned;
  model->windowsReturned = false;
  return returned;
}

void compact_sessions(C14Model* model) {
  if (model->closedListed == 0) return;
  uint32_t kept = 0;
  for (uint32_t i = 0; i < model->activeCount; ++i) {
    const uint32_t slot = model->activeSlots[i];
    if (model->slotClosed[slot] == 0) {
      model->activeSlots[kept++] = slot;
      continue;
    }
    model->slotClosed[slot] = 0;
    model->freeSessions.give(slot);
  }
  model->activeCount = kept;
  model->closedListed = 0;
}

DleSession* open_new_session(C14Model* model, DleSessionInfo info, bool newId) {
  compact_sessions(model);
  if (model->freeSessions.count == 0 || (info.ssl && model->freeSrpBuffers.count == 0)) return nullptr;
  if (newId && !tcb_free(model)) return nullptr;
  const uint32_t slot = model->freeSessions.take();
  if (newId) {
    const uint32_t tcbs = tcbs_handed(model);
    info.session = next_session_id(model, slot, tcbs != 0 ? tcbs : kSessionMask);
    if (info.session == 0) {
      model->freeSessions.give(slot);
      return nullptr;
    }
  }
  model->activeSlots[model->activeCount++] = slot;
  DleSession& ses = model->sessions[slot];
  // What a test's session was sent stayed for the test until now.
  give_window(model, ses.sent);
  open_session(ses, info);
  ses.tcbHeld = false;
  take_srp_buffers(model, ses);
  return &ses;
}

void close_session(C14Model* model, DleSession& ses) {
  if (!ses.open) return;
  ses.open = false;
  give_tcb(model, ses);
  give_srp_buffers(model, ses);
  leave_window_line(model, ses);
  give_feed_window(model, ses);
  if (ses.tcp != Tcp::none) give_window(model, ses.sent);
  const uint32_t slot = slot_of(model, ses);
  model->slotClosed[slot] = 1;
  ++model->closedListed;
}

void mark_tte_dirty(C14Model* model, DleSession& ses) {
  ses.tteDirty = true;
  const uint32_t slot = slot_of(model, ses);
  if (model->slotDirtyListed[slot] != 0) return;
  model->slotDirtyListed[slot] = 1;
  model->dirtySlots[model->dirtyCount++] = slot;
}

void take_tte_dirty(C14Model* model, std::vector<uint32_t>& taken) {
  for (uint32_t i = 0; i < model->dirtyCount; ++i) {
    const uint32_t slot = model->dirtySlots[i];
    model->slotDirtyListed[slot] = 0;
    taken.push_back(slot);
  }
  model->dirtyCount = 0;
}

uint32_t sessions_open(const C14Model* model) { return model->activeCount - model->closedListed; }

DleSession* session_of(C14Model* model, uint32_t id) {
  id &= kSessionMask;
  if (id != 0) {
    DleSession& bySlot = model->sessions[(id - 1) % model->sessionCount];
    if (bySlot.open && bySlot.info.session == id) return &bySlot;
  }
  DleSession* found = nullptr;
  for_each_session(model, [&](DleSession& ses) {
    if (ses.info.session == id) found = &ses;
  });
  return found;
}

}  // namespace hw::c14::model
