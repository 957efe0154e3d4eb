// The agent's plain functions.

#include <new>

#include "cairn/embmgt/em.h"
#include "cairn/embmgt/em_lib.h"
#include "cairn/embmgt/signals/cairn_signals.h"
#include "loadmod/heap/heap.h"
#include "ose/bytes.h"
#include "utils/dbg.h"
#include "utils/dispatch.h"

namespace cairn {
namespace {

em_Lib* lib(uint32_t handle) { return em_Lib::fromHandle(handle); }

// The agent lives on the module heap, so that its handle fits 32 bits.
uint32_t create(utils::Dispatcher* dispatcher, utils::EZNS* ezns, uint32_t subRealm, const ose::SIGSELECT* users) {
  void* memory = loadmod::malloc(sizeof(em_Lib));
  if (!memory) return 0;
  auto* agent = new (memory) em_Lib(dispatcher, ezns, subRealm);
  if (agent->init(users) != CAIRN_SUCCESS) {
    em_Cleanup(agent->handle());
    return 0;
  }
  return agent->handle();
}

using RowOperation = cairn_err (em_Lib::*)(uint32_t, cairn_Signal_t**, uint32_t);

cairn_err ktc_row(em_Ktc* ktc, uint32_t table, cairn_Signal_t** request, RowOperation op) {
  if (table >= ktc->count) return CAIRN_NO_TABLE;
  return (lib(ktc->handle)->*op)(ktc->indexes[table], request, ktc->subRealm);
}

}  // namespace

uint32_t em_Init(utils::Dispatcher* dispatcher, uint32_t subRealm, const ose::SIGSELECT* userSignals) {
  return create(dispatcher, nullptr, subRealm, userSignals);
}

uint32_t em_InitWithEzns(utils::Dispatcher* dispatcher, utils::EZNS* ezns, uint32_t subRealm,
                         const ose::SIGSELECT* userSignals) {
  return create(dispatcher, ezns, subRealm, userSignals);
}

void em_Cleanup(uint32_t handle) {
  if (!handle) return;
  em_Lib* agent = lib(handle);
  agent->~em_Lib();
  loadmod::free(agent);
}

cairn_err em_replayTables(uint32_t handle, cairn_Signal_t** completion) { return lib(handle)->replayAll(completion); }

void em_awaitReplay(utils::Dispatcher* dispatcher, const char* owner) {
  for (;;) {
    ose::SIGNAL* sig = ose::receive(ose::kAnySignal);
    uint8_t consumed = 0;
    utils::dispatch_DispatchSignal(dispatcher, sig, &consumed);
    if (consumed) continue;
    const bool complete = ose::get32(sig, 0) == CAIRN_INIT_COMPLETE && ose::sender(&sig) == ose::current_process();
    if (!complete) utils::dbgprintf("%s: signal 0x%x freed while starting\n", owner, unsigned(ose::get32(sig, 0)));
    ose::free_buf(&sig);
    if (complete) return;
  }
}

cairn_err em_purge(uint32_t handle, uint32_t subRealm) { return lib(handle)->purge(subRealm); }

cairn_err em_appPushMessage(uint32_t handle, ose::PROCESS pid, const char* text, cairn_err result, uint32_t value) {
  return lib(handle)->appPushMessage(pid, text, result, value);
}

cairn_err em_sendResponse(uint32_t handle, cairn_Signal_t** request, cairn_err result) {
  return lib(handle)->sendResponse(request, result);
}

ose::PROCESS em_getBrokerPid(uint32_t handle) { return lib(handle)->brokerPid(); }

uint32_t em_getSubscriberRealm(uint32_t handle) { return lib(handle)->defaultSubRealm(); }

cairn_err em_resolveName(ose::PROCESS broker, const char* table, const char* name, uint32_t subRealm, uint32_t* index) {
  return em_Lib::resolveName(broker, table, name, subRealm, index);
}

cairn_err em_resolveIndex(ose::PROCESS broker, const char* table, uint32_t index, uint32_t subRealm, char* name) {
  return em_Lib::resolveIndex(broker, table, index, subRealm, name);
}

int em_receiveSigFragments(cairn_Signal_t** sig) {
  static const ose::SIGSELECT kFragments[] = {1, 0xA1C};
  return cairn_receive_frags(kFragments, sig) == CAIRN_SUCCESS && *sig ? 1 : 0;
}

em_Ktc* em_KtcCreate(uint32_t handle, const em_TableProps_t* const* props, em_RegType_t type, uint32_t subRealm) {
  uint32_t count = 0;
  while (props[count]) ++count;
  auto* ktc = static_cast<em_Ktc*>(loadmod::malloc(sizeof(em_Ktc)));
  auto* indexes = static_cast<uint32_t*>(loadmod::malloc(sizeof(uint32_t) * (count ? count : 1)));
  if (!ktc || !indexes) {
    loadmod::free(ktc);
    loadmod::free(indexes);
    return nullptr;
  }
  lib(handle)->addTables(props, indexes);
  *ktc = {handle, count, type, subRealm, indexes};
  return ktc;
}

void em_KtcFree(em_Ktc* ktc) {
  if (!ktc) return;
  loadmod::free(ktc->indexes);
  loadmod::free(ktc);
}

cairn_err em_replay(em_Ktc* ktc, uint32_t table, cairn_Signal_t** completion) {
  if (table >= ktc->count) return CAIRN_NO_TABLE;
  return lib(ktc->handle)->replay(ktc->indexes[table], nullptr, completion, ktc->type, ktc->subRealm);
}

cairn_err em_getRow(em_Ktc* k, uint32_t t, cairn_Signal_t** r) { return ktc_row(k, t, r, &em_Lib::getRow); }
cairn_err em_nextRow(em_Ktc* k, uint32_t t, cairn_Signal_t** r) { return ktc_row(k, t, r, &em_Lib::nextRow); }
cairn_err em_createRow(em_Ktc* k, uint32_t t, cairn_Signal_t** r) { return ktc_row(k, t, r, &em_Lib::createRow); }
cairn_err em_modifyRow(em_Ktc* k, uint32_t t, cairn_Signal_t** r) { return ktc_row(k, t, r, &em_Lib::modifyRow); }
cairn_err em_deleteRow(em_Ktc* k, uint32_t t, cairn_Signal_t** r) { return ktc_row(k, t, r, &em_Lib::deleteRow); }

cairn_err em_sendSignal(em_Ktc* ktc, uint32_t table, cairn_Signal_t** request, cairn_Signal_t** response) {
  if (table >= ktc->count) return CAIRN_NO_TABLE;
  return lib(ktc->handle)->sendResponse(request, response);
}

}  // namespace cairn
