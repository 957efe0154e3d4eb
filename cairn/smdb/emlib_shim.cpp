// The agent bridge: a management application's iterator as the owner of a
// table of the management agent.

#include "cairn/smdb/emlib_shim.h"

#include <algorithm>
#include <cstring>

#include "cairn/platform/ppc/cairn_assert.h"
#include "cairn/embmgt/signals/cairn_signals.h"
#include "cairn/embmgt/em_lib.h"
#include "cairn/embmgt/signal_buffer.h"
#include "ose/bytes.h"
#include "cairn/smdb/cairn_env.h"
#include "cairn/smdb/smdb_iterator.h"
#include "cairn/smdb/smdb_table.h"

namespace cairn {

namespace {

// A management signal without fields: the header and an empty area.
constexpr ose::OSBUFSIZE kFrameBytes = kArea + 4;

em_Lib& agent_of(uint32_t library) { return *em_Lib::fromHandle(library); }

// The request's header as the environment reads it.
CairnHeader header_of(const cairn_Signal_t* request) {
  CairnHeader h;
  std::memcpy(h.bytes, reinterpret_cast<const uint8_t*>(request) + kSubRealm, CairnHeader::kBytes);
  return h;
}

// A new request starts without the questions and push message of the last.
void start_request(cairn_env& env, const cairn_Signal_t* request) {
  cairn_env::setupCairnEnv(header_of(request), env);
  env.donepush();
  env.pushText.clear();
  char none[1] = {};
  env.fromStringQuestions(none, 0);
}

void clear_texts(smdb_iterator& it) {
  it.setMessageText("");
  it.auxText1.clear();
  it.auxText2.clear();
}

}  // namespace

emlib_shim_t::emlib_shim_t(uint32_t library, const em_TableProps_t* properties, smdb_iterator* iterator)
    : library_(library), properties_(properties), iterator_(iterator) {
  CAIRN_ASSERT(library != 0);
  tableIndex_ = agent_of(library_).addTable(properties_);
}

emlib_shim_t::~emlib_shim_t() { agent_of(library_).deregister(this, em_Lib::kNoTableId); }

cairn_err emlib_shim_t::registerRows(uint32_t subRealm, em_RegType_t type, bool replay) {
  return agent_of(library_).registerRows(tableIndex_, this, nullptr, type, subRealm, replay);
}

cairn_err emlib_shim_t::deregisterRows(uint32_t subRealm, em_RegType_t type) {
  return agent_of(library_).deregisterRows(tableIndex_, this, nullptr, type, subRealm);
}

cairn_err emlib_shim_t::replay(cairn_Signal_t** completion, uint32_t subRealm, em_RegType_t type) {
  em_Lib::query_t all;
  return agent_of(library_).replay(tableIndex_, &all, completion, type, subRealm);
}

bool emlib_shim_t::operator()(cairn_Signal_t* request, cairn_Signal_t** response) {
  smdb_iterator& it = *iterator_;
  if (cairn_env* env = it.env()) start_request(*env, request);
  it.reset();
  const uint16_t flags = ose::get16(request, kFlags);
  const bool stored = it.table().props->persistentIds != nullptr;

  const uint32_t length = std::min<uint32_t>(ose::get32(request, kAreaLength), cairn_sigsize(&request) - kArea);
  cairn_err result;
  if (!it.fromSignal(reinterpret_cast<const unsigned char*>(request) + kArea, length))
    result = it.result() ? it.result() : CAIRN_INVALID_FIELD;
  else
    result = run(ose::get32(request, kSigNo), stored, flags & CAIRN_FLAG_REPLAYED);

  if (!(flags & CAIRN_FLAG_NO_RESPONSE)) *response = answer(result);
  clear_texts(it);
  if (cairn_env* env = it.env()) env->donepush();
  return false;
}

// One operation on the iterator; its result code.
cairn_err emlib_shim_t::run(uint32_t number, bool stored, bool replayed) {
  smdb_iterator& it = *iterator_;
  // A stored table's rows live in the configuration database: its owner is
  // told of a change and does not make it.
  auto notify = [&](smdb_iterator::op_t op) {
    it.replaying = replayed;
    const cairn_err r = it.notify_imp(op);
    it.replaying = false;
    return r;
  };
  auto done = [&](bool ok) { return ok ? CAIRN_SUCCESS : it.result(); };
  switch (number) {
    case CAIRN_GET: return done(it.get());
    case CAIRN_NEXT: return done(it.next());
    case CAIRN_CREATE: return stored ? notify(smdb_iterator::op_create) : done(it.create());
    case CAIRN_MODIFY: return stored ? notify(smdb_iterator::op_modify) : done(it.modify());
    case CAIRN_DELETE: return stored ? notify(smdb_iterator::op_remove) : done(it.remove());
    case CAIRN_EXTERNALIZE: {
      bool creatable = it.table().props->props & TABLE_CREATABLE;
      if (it.extern_imp(creatable)) return CAIRN_SUCCESS;
      return it.result() ? it.result() : CAIRN_NO_ENTRY;
    }
    default:
      // Upgrades belong to the broker's iterators; an application's table
      // serves none, as it serves no other request.
      return CAIRN_CMD_FAILED;
  }
}

// The answer 0xA05 with the result and the row, or only the row's reserved
// items on a failure; null when no signal can be had. The agent copies the
// request's identifiers into it.
cairn_Signal_t* emlib_shim_t::answer(cairn_err result) {
  cairn_SignalBuffer b;
  const bool encoded = result == CAIRN_SUCCESS ? iterator_->toSignal(b) : iterator_->toSignalReserved(b);
  if (!encoded) return nullptr;
  cairn_Signal_t* sig = b.signalBuffer();
  // Nothing to carry: the bare frame.
  if (!sig && !b.failed() && (sig = cairn_kalloc(kFrameBytes, CAIRN_RESPONSE)))
    std::memset(reinterpret_cast<uint8_t*>(sig) + kSigVersion, 0, kFrameBytes - kSigVersion);
  if (!sig) return nullptr;
  ose::put32(sig, kSigNo, CAIRN_RESPONSE);
  ose::put32(sig, kSigVersion, CAIRN_SIG_VERSION);
  ose::put32(sig, kResult, result);
  return sig;
}

}  // namespace cairn
