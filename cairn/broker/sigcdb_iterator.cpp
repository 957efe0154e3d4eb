// The broker's iterator of persistent tables: every change of a stored row
// is offered to the table's owners, which must agree before it is stored,
// and told to its observers afterwards; the running configuration's writer
// asks the owners to externalize a row.

#include <cstring>
#include <list>
#include <vector>

#include "cairn/broker/events/broker_events.h"
#include "cairn/broker/cdb_iterators.h"
#include "cairn/broker/frame.h"
#include "cairn/broker/notices.h"
#include "cairn/broker/process_registry.h"
#include "cairn/broker/sig_iterator.h"
#include "cairn/util/message.h"
#include "cairn/embmgt/signals/cairn_signals.h"
#include "ose/bytes.h"
#include "cairn/smdb/cairn_env.h"
#include "cairn/smdb/smdb_error.h"
#include "cairn/smdb/smdb_row.h"
#include "cairn/smdb/smdb_table.h"

namespace cairn {
namespace {

constexpr uint16_t kUndoClears = CAIRN_FLAG_INTERACTIVE | CAIRN_FLAG_PUSH;

cairn_err result_of(cairn_Signal_t* sig) { return ose::get32(sig, kResult); }

ose::PROCESS origin_of(const smdb_iterator& it) { return it.env() ? it.env()->originProcess : 0; }

// The operation's number in the log: 0 modify, 1 create, 2 remove.
unsigned operation_number(smdb_iterator::op_t op) {
  return op == smdb_iterator::op_modify ? 0 : op == smdb_iterator::op_create ? 1 : 2;
}

// Sends `sig` to the matching owners of the iterator's table; the owners it
// went to into `owners`.
cairn_err send_to_owners(smdb_cdb_iterator& it, cairn_Signal_t* sig, std::vector<ose::PROCESS>& owners) {
  return broker_registry().send_signal(sig, owners, origin_of(it), it.table().level(), true);
}

// No owner took the request: the table's own rows decide unless it needs an
// owner.
cairn_err without_owner(smdb_cdb_iterator& it, cairn_err routed) {
  if (routed != CAIRN_APP_UNAVAILABLE) return routed;
  if (!(it.table().props->options & TABLE_OWNER_REQUIRED)) return CAIRN_SUCCESS;
  it.setOwnerRequiredMessage();
  return routed;
}

// Makes an owner that accepted a change that the others refused undo it:
// its answer to a create becomes the remove of its row, and to a remove the
// create of the row of `notice`. Nothing undoes a modify. True when the
// answer was used (sent).
bool undo(smdb_cdb_iterator& it, smdb_iterator::op_t op, cairn_Signal_t*& answer, cairn_Signal_t* notice) {
  const ose::PROCESS owner = cairn_sender(&answer);
  ose::SIGSELECT number;
  if (op == smdb_iterator::op_create) {
    number = CAIRN_DELETE;
  } else if (op == smdb_iterator::op_remove) {
    number = CAIRN_CREATE;
    const ose::OSBUFSIZE size = cairn_sigsize(&notice);
    if (!cairn_set_sigsize(&answer, size)) {
      cairn_free_buf(&answer);
      answer = cairn_kalloc(size, CAIRN_CREATE);
      if (!answer) {
        // The other owners' answer stands; this owner keeps the row.
        message_fmt(3, "sigcdb_iterator::notify_imp()", "no signal for the undo of a remove in %s at process 0x%x",
                    it.table().getDisplayName(), owner);
        return true;
      }
    }
    cairn_sigcpy(answer, notice, size);
  } else {
    return false;
  }
  ose::put32(answer, kSigNo, number);
  ose::put32(answer, kSigVersion, CAIRN_SIG_VERSION);
  const uint16_t flags = ose::get16(answer, kFlags);
  ose::put16(answer, kFlags, uint16_t((flags | CAIRN_FLAG_NO_RESPONSE) & ~kUndoClears));
  cairn_send(&answer, owner);
  return true;
}

// The owners' answers decide: the first one's code, unless it was 0 and a
// later one differs; accepted creates and removes are undone when the owners
// disagree. `held` comes back with an answer of the deciding code.
cairn_err combine(smdb_cdb_iterator& it, smdb_iterator::op_t op, std::list<cairn_Signal_t*>& answers,
                  cairn_Signal_t* notice, cairn_Signal_t*& held) {
  const cairn_err first = result_of(answers.front());
  cairn_err result = first;
  bool disagree = false;
  for (cairn_Signal_t* answer : answers) {
    if (result_of(answer) == first) continue;
    disagree = true;
    if (first == CAIRN_SUCCESS) result = result_of(answer);
    break;
  }
  if (answers.size() > 1)
    message_fmt(7,
                disagree ? "sigcdb_iterator::notify_imp(): all owners didn't return same response code"
                         : "sigcdb_iterator::notify_imp(): all owners returned same response code",
                "num_owners(%d) op(0x%0X) err(%s)", int(answers.size()), operation_number(op),
                smdb_error::text(result));
  for (cairn_Signal_t*& answer : answers) {
    if (disagree && result_of(answer) == CAIRN_SUCCESS && undo(it, op, answer, notice)) continue;
    if (result_of(answer) == result) {
      cairn_free_buf(&held);
      held = answer;
    } else {
      cairn_free_buf(&answer);
    }
  }
  answers.clear();
  return result;
}

bool decode_row(smdb_iterator& it, cairn_Signal_t* answer) {
  const uint8_t* payload;
  uint32_t length;
  return frame_payload(answer, &payload, &length) && it.fromSignal(payload, length);
}

}  // namespace

// ---------------------------------------------------------------------------
// The observers

void send_to_observers(smdb_cdb_iterator& it, cairn_Signal_t* sig) {
  CairnHeader header;
  std::memcpy(header.bytes, reinterpret_cast<uint8_t*>(sig) + kSubRealm, CairnHeader::kBytes);
  cairn_env::setupCairnHeader(header, it.env());
  std::memcpy(reinterpret_cast<uint8_t*>(sig) + kSubRealm, header.bytes, CairnHeader::kBytes);
  ose::put16(sig, kFlags, uint16_t(ose::get16(sig, kFlags) | CAIRN_FLAG_OBSERVER | CAIRN_FLAG_NO_RESPONSE));
  std::vector<ose::PROCESS> observers;
  broker_registry().send_signal(sig, observers, origin_of(it), it.table().level(), true);
  cairn_free_buf(&sig);
}

cairn_err tell_observers(smdb_cdb_iterator& it, smdb_iterator::op_t op) {
  cairn_Signal_t* notice = it.makeNotifySignal(op, OBSERVER, broker_registry().nextRequestId());
  if (!notice) return CAIRN_RESOURCE_LIMIT;
  send_to_observers(it, notice);
  return CAIRN_SUCCESS;
}

cairn_err tell_observers_when_ready(smdb_cdb_iterator& it, smdb_iterator::op_t op, unsigned ready) {
  if (!it.row().haveField(ready) || it.row().toString(ready) != "true") return CAIRN_SUCCESS;
  return tell_observers(it, op);
}

// ---------------------------------------------------------------------------
// The iterator

cairn_err sigcdb_iterator::notify_imp(op_t op) {
  process_registry& registry = broker_registry();
  cairn_Signal_t* notice = makeNotifySignal(op, OWNER, registry.nextRequestId());
  if (!notice) return CAIRN_RESOURCE_LIMIT;
  std::vector<ose::PROCESS> owners;
  cairn_err result = send_to_owners(*this, notice, owners);
  cairn_Signal_t* held = nullptr;
  if (owners.empty()) {
    result = without_owner(*this, result);
  } else {
    std::list<cairn_Signal_t*> answers;
    cairn_Signal_t* unused = nullptr;
    result = temp_wait_for_response(owners, unused, ose::get32(notice, kRequestId), *this, &answers);
    if (!answers.empty()) result = combine(*this, op, answers, notice, held);
  }
  // An owner that has the row created already, or removed, agrees.
  if ((op == op_create && result == CAIRN_DUPLICATE_ENTRY) || (op == op_remove && result == CAIRN_NO_ENTRY))
    result = CAIRN_SUCCESS;
  // An owner may adjust the values that are then stored.
  if (held && !decode_row(*this, held) && result == CAIRN_SUCCESS) result = CAIRN_INVALID_FIELD;
  if (result == CAIRN_SUCCESS) {
    if (held) {
      cairn_free_buf(&notice);
      notice = makeNotifySignal(op, OBSERVER, registry.nextRequestId());
    }
    if (notice)
      send_to_observers(*this, notice);
    else
      result = CAIRN_RESOURCE_LIMIT;
    notice = nullptr;
  }
  cairn_free_buf(&held);
  cairn_free_buf(&notice);
  return result;
}

bool sigcdb_iterator::extern_imp(bool&) {
  cairn_Signal_t* request = makeNotifySignal(op_create, OWNER, broker_registry().nextRequestId());
  if (!request) return true;
  ose::put32(request, kSigNo, CAIRN_EXTERNALIZE);
  ose::put32(request, kSigVersion, CAIRN_SIG_VERSION);
  std::vector<ose::PROCESS> owners;
  cairn_err result = send_to_owners(*this, request, owners);
  cairn_Signal_t* answer = nullptr;
  if (owners.empty())
    result = (table().props->options & TABLE_OWNER_REQUIRED) ? result : CAIRN_SUCCESS;
  else
    result = temp_wait_for_response(owners, answer, ose::get32(request, kRequestId), *this);
  setResult(result);
  if (answer) {
    row().clearAllValues();
    decode_row(*this, answer);
    cairn_free_buf(&answer);
  }
  cairn_free_buf(&request);
  return result == CAIRN_SUCCESS;
}

cairn_err sigcdb_iterator::upgrade_imp(op_t, uint32_t) { return CAIRN_CONTINUE_QUERY; }
cairn_err sigcdb_iterator::downgrade_imp(op_t, uint32_t) { return CAIRN_CONTINUE_QUERY; }

}  // namespace cairn
