// Row requests from the broker: which registrations serve them, and where
// their answers go.

#include <algorithm>

#include "cairn/embmgt/signals/cairn_signals.h"
#include "cairn/embmgt/em.h"
#include "cairn/embmgt/em_lib.h"
#include "cairn/embmgt/em_table.h"
#include "embmgt_events.h"
#include "messages.h"
#include "ose/bytes.h"

namespace cairn {
namespace {

uint16_t flags_of(cairn_Signal_t* sig) { return ose::get16(sig, kFlags); }

const char* request_name(ose::SIGSELECT number) {
  switch (number) {
    case CAIRN_GET: return "CAIRN_GET";
    case CAIRN_NEXT: return "CAIRN_NEXT";
    case CAIRN_CREATE: return "CAIRN_CREATE";
    case CAIRN_MODIFY: return "CAIRN_MODIFY";
    case CAIRN_DELETE: return "CAIRN_DELETE";
    case CAIRN_EXTERNALIZE: return "CAIRN_EXTERNALIZE";
    case CAIRN_UPGRADE: return "CAIRN_UPGRADE";
    default: return "CAIRN_DOWNGRADE";
  }
}

// The leading key fields of a request's area, read in place. The area was
// checked against the signal when it was received.
em_TableKeys request_keys(cairn_Signal_t* request, const em_TableProps_t* props) {
  const uint8_t* area = reinterpret_cast<const uint8_t*>(request) + kArea;
  uint32_t length = std::min<uint32_t>(ose::get32(request, kAreaLength), cairn_sigsize(&request) - kArea);
  return em_TableKeys(area, uint16_t(getTlvLengthOfKeys(props, length, area)));
}

// Where the registrations a request of `key` may reach end: after the
// wildcard ones (registered for every vSwitch) and after those of the
// request's own subscriber, which for the system-wide subscriber 255 sort
// after the wildcard.
template <class Registrations>
auto reachableEnd(Registrations& regs, const em_RegKey& key, const em_RegKey& wildcard) {
  const em_RegKey own(uint32_t(key.subscriber()) << 8 | kAnyRealm, key.type, key.tableIndex, nullptr);
  return regs.upper_bound(wildcard < own ? own : wildcard);
}

}  // namespace

bool em_Lib::handleRowRequest(cairn_Signal_t** sig) {
  cairn_Signal_t* received = *sig;
  if (!em_receiveSigFragments(sig)) return true;
  cairn_Signal_t* request = *sig;
  ose::SIGSELECT number = ose::get32(request, kSigNo);
  bool kept;
  if (!versionOk(request, request_name(number))) {
    kept = false;
  } else if (number == CAIRN_NEXT) {
    kept = nextWalk(request);
  } else if (number == CAIRN_UPGRADE || number == CAIRN_DOWNGRADE) {
    kept = upgradeMatch(request);
  } else {
    kept = invokeCallbacks(request);
  }
  // A joined signal is the agent's own, whatever happened to it.
  if (!kept && (mallocedsignal(request) || request != received)) {
    cairn_free_buf(&request);
    kept = true;
  }
  return kept;
}

em_RegKey em_Lib::requestKey(cairn_Signal_t* request, uint32_t index, em_RegType_t type, em_TableKeys* keys) {
  return em_RegKey(getMaskedSubRealm(ose::get32(request, kSubRealm), index), type, index, keys);
}

// The answer to a request no registration took: the request itself, with
// 33 (unknown table) or 37, unless it wants no answer.
bool em_Lib::answerUnmatched(cairn_Signal_t* request, bool knownTable, uint16_t extraFlags) {
  if (flags_of(request) & CAIRN_FLAG_NO_RESPONSE) return false;
  answer_in_place(request, knownTable ? CAIRN_NO_ENTRY : CAIRN_NO_TABLE);
  ose::put16(request, kFlags, flags_of(request) | extraFlags);
  ose::PROCESS to = cairn_sender(&request);
  cairn_send(&request, to);
  return true;
}

// Sends the answer a registration made for `request` to the requester, or
// frees it when none is wanted. A result 4 (messages will follow) sets up the
// requester's push context; a requester that takes no push messages gets the
// held answer with the final message instead.
void em_Lib::routeResponse(cairn_Signal_t* request, cairn_Signal_t** response, bool pushResult) {
  uint16_t flags = flags_of(request);
  cairn_err result = ose::get32(*response, kResult);
  if ((flags & CAIRN_FLAG_NO_RESPONSE) || result == CAIRN_PENDING_RESPONSE) {
    cairn_free_buf(response);
    return;
  }
  for (size_t offset : {kSubRealm, kRequestId, kTableId, kTableVersion})
    ose::put32(*response, offset, ose::get32(request, offset));
  if (pushResult && result == CAIRN_APP_MESSAGES) {
    cairn_err setup = setupPushMessageCookie(request);
    ose::put32(*response, kResult, setup);
    if (setup == CAIRN_APP_MESSAGES && !(flags & CAIRN_FLAG_PUSH)) {
      cairn_free_buf(response);
      return;
    }
  }
  ose::PROCESS to = cairn_sender(&request);
  cairn_send(response, to);
}

bool em_Lib::tableOf(cairn_Signal_t* request, uint16_t extraFlags, uint32_t* index, bool* kept) {
  auto found = tableIds_.find(ose::get32(request, kTableId));
  if (found != tableIds_.end()) {
    *index = found->second;
    return true;
  }
  count(TABLE_NOT_FOUND);
  *kept = answerUnmatched(request, false, extraFlags);
  return false;
}

bool em_Lib::invokeCallbacks(cairn_Signal_t* request) {
  uint32_t index;
  bool kept = false;
  if (!tableOf(request, 0, &index, &kept)) return kept;
  em_RegType_t type = (flags_of(request) & CAIRN_FLAG_OBSERVER) ? OBSERVER : OWNER;
  em_TableKeys keys = request_keys(request, tables_[index].props);
  em_RegKey key = requestKey(request, index, type, &keys);
  em_RegKey wildcard(getMaskedSubRealm(kWildcardSubRealm, index), type, index, nullptr);
  bool matched = false;
  cairn_Signal_t* response = nullptr;
  for (auto it = regs_.lower_bound(key), end = reachableEnd(regs_, key, wildcard); it != end && !kept && !response;) {
    auto here = it++;
    if (!em_RegKey::keysMatch(key, here->first)) continue;
    matched = true;
    rowArrived(request);
    kept = (*here->second)(request, &response);
  }
  if (response) routeResponse(request, &response, true);
  if (!matched) return answerUnmatched(request, true, 0);
  return kept;
}

bool em_Lib::nextWalk(cairn_Signal_t* request) {
  uint32_t index;
  bool kept = false;
  if (!tableOf(request, 0, &index, &kept)) return kept;
  em_TableKeys keys = request_keys(request, tables_[index].props);
  em_RegKey key = requestKey(request, index, OWNER, &keys);
  em_RegKey wildcard(getMaskedSubRealm(kWildcardSubRealm, index), OWNER, index, nullptr);
  auto it = regs_.lower_bound(key), end = reachableEnd(regs_, key, wildcard);
  if (it == end) return answerUnmatched(request, true, 0);
  cairn_Signal_t* response = nullptr;
  while (it != end) {
    kept = (*(it++)->second)(request, &response);
    if (kept || !response || ose::get32(response, kResult) != CAIRN_NO_ENTRY || it == end) break;
    // No further row in that registration's range: the next one is asked
    // (the last one's 37 goes to the requester).
    cairn_free_buf(&response);
  }
  if (response) routeResponse(request, &response, false);
  return kept;
}

bool em_Lib::upgradeMatch(cairn_Signal_t* request) {
  uint32_t index;
  bool kept = false;
  if (!tableOf(request, CAIRN_FLAG_REPLAYED, &index, &kept)) return kept;
  em_RegType_t type = (flags_of(request) & CAIRN_FLAG_OBSERVER) ? OBSERVER : OWNER;
  em_RegKey key = requestKey(request, index, type, nullptr);
  auto it = regs_.lower_bound(key);
  if (it == regs_.end() || !em_RegKey::keysMatch(key, it->first)) {
    it = regs_.upper_bound(key);
    if (it == regs_.begin() || !em_RegKey::keysMatch(key, std::prev(it)->first))
      return answerUnmatched(request, true, CAIRN_FLAG_REPLAYED);
    --it;
  }
  cairn_Signal_t* response = nullptr;
  kept = (*it->second)(request, &response);
  if (response) routeResponse(request, &response, false);
  return kept;
}

}  // namespace cairn
