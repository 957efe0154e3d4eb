// The agent as a client: row requests and purges through the broker, answers
// to kept requests, push messages to the requesting user, and named-index
// resolution.

#include <algorithm>
#include <cstring>

#include "cairn/embmgt/signals/cairn_signals.h"
#include "cairn/embmgt/em_lib.h"
#include "embmgt_events.h"
#include "messages.h"
#include "ose/bytes.h"
#include "cairn/tlvlib/tlv.h"
#include "utils/dispatch.h"

namespace cairn {
namespace {

constexpr ose::OSTIME kFirstPhase = 3000;
// A round ends on a received signal as well as on a timeout. In rounds 7, 14 and so on the first
// phase also asks for the reply alone, so that caller signals queued ahead of it cannot keep the
// answer from being seen.
constexpr unsigned kRoundsBeforeDirectLook = 7;
constexpr ose::OSTIME kResolveWait = 2000;

// Push messages.
constexpr ose::OSBUFSIZE kHeldResponseBytes = 92;
// By the size formula of pushMessage this holds a text of kHeldTextChars: 84 + 8 + ((78 + 4) & ~3)
// = 84 + 8 + 80 = 172 bytes, with no room for a value. Change the two constants together.
constexpr ose::OSBUFSIZE kHeldPushBytes = 172;
constexpr uint32_t kTagText = kPushTextTag;
constexpr uint32_t kTagValue = 2;
constexpr unsigned kPushRounds = 5;
constexpr uint32_t kMaxUnacknowledged = 10;
constexpr size_t kHeldTextChars = 78;

// Resolution.
constexpr size_t kResolveTexts = 20;
// The texts of an answer begin behind its words at 12 (result), 16 (index), 20 (offset of the
// table name) and 24 (offset of the name); both offsets count from here.
constexpr size_t kAnswerTexts = 28;

uint16_t flags_of(cairn_Signal_t* sig) { return ose::get16(sig, kFlags); }

// Holds while the numbers from CAIRN_GET to CAIRN_DELETE are consecutive; em_Lib::init fills the
// receive list over the same range.
bool is_row_request(ose::SIGSELECT n) { return n >= CAIRN_GET && n <= CAIRN_DELETE; }

// A NUL-terminated text at `offset` of `sig`, or null when it does not end
// inside the signal.
const char* text_at(cairn_Signal_t* sig, uint64_t offset) {
  ose::OSBUFSIZE size = ose::sigsize(&sig);
  // Refusing the offset first keeps size - offset from wrapping, and the search for the NUL then
  // stays within the signal's own bytes.
  if (offset >= size) return nullptr;
  const char* text = reinterpret_cast<const char*>(sig) + offset;
  return std::memchr(text, 0, size - offset) ? text : nullptr;
}

// Copies the header of `request` into an answer and sets its result.
void answer_header(cairn_Signal_t* answer, cairn_Signal_t* request, ose::SIGSELECT number, cairn_err result) {
  // The copy stops short of the length word: the header fields in front of it carry over, among
  // them the table id that pushFinal reads later, but the request's area does not, so the length
  // becomes 0.
  std::memcpy(answer, request, kAreaLength);
  ose::put32(answer, kSigNo, number);
  ose::put32(answer, kSigVersion, CAIRN_SIG_VERSION);
  ose::put32(answer, kResult, result);
  ose::put32(answer, kAreaLength, 0);
}

}  // namespace

// ---------------------------------------------------------------------------
// Client requests

cairn_err em_Lib::clientRow(ose::SIGSELECT number, uint32_t index, cairn_Signal_t** request, uint32_t subRealm) {
  if (!usable()) {
    count(NOT_INITED);
    return CAIRN_NOT_INITIALIZED;
  }
  if (!validAssignedIndex(index)) return CAIRN_NO_TABLE;
  // CAIRN_NEXT can start from nothing and gets a message with an empty area; the other calls need
  // the caller's data, so null is refused. `number` is not written into a message that was handed
  // in: it goes out under the signal number it was allocated with.
  if (!*request) {
    if (number != CAIRN_NEXT) return CAIRN_CMD_FAILED;
    *request = new_message(CAIRN_NEXT, 0);
    if (!*request) {
      count(RESOURCE_LIMIT);
      return CAIRN_RESOURCE_LIMIT;
    }
  }
  cairn_Signal_t* sig = *request;
  ose::put32(sig, kSigVersion, CAIRN_SIG_VERSION);
  ose::put32(sig, kTableId, tables_[index].tableId);
  ose::put32(sig, kTableVersion, tables_[index].props->version);
  std::memset(reinterpret_cast<uint8_t*>(sig) + kProfile, 0, kProfileBytes);
  // sendAndReceive tells the answer from others by this id, so a message that is used again needs
  // a new one too.
  ose::put32(sig, kRequestId, nextRequestId_++);
  // The message handed in is given away here. When the wait returns 0, *request holds the answer,
  // which the caller then owns even if the result inside is an error; when the broker was lost,
  // *request is null.
  if (cairn_err rc = sendAndReceive(request, CAIRN_RESPONSE, subRealm)) return rc;
  return ose::get32(*request, kResult);
}

cairn_err em_Lib::getRow(uint32_t index, cairn_Signal_t** r, uint32_t s) { return clientRow(CAIRN_GET, index, r, s); }
cairn_err em_Lib::nextRow(uint32_t index, cairn_Signal_t** r, uint32_t s) { return clientRow(CAIRN_NEXT, index, r, s); }
cairn_err em_Lib::createRow(uint32_t index, cairn_Signal_t** r, uint32_t s) {
  return clientRow(CAIRN_CREATE, index, r, s);
}
cairn_err em_Lib::modifyRow(uint32_t index, cairn_Signal_t** r, uint32_t s) {
  return clientRow(CAIRN_MODIFY, index, r, s);
}
cairn_err em_Lib::deleteRow(uint32_t index, cairn_Signal_t** r, uint32_t s) {
  return clientRow(CAIRN_DELETE, index, r, s);
}

cairn_err em_Lib::purge(uint32_t subRealm) {
  if (!usable()) {
    count(NOT_INITED);
    return CAIRN_NOT_INITIALIZED;
  }
  constexpr ose::OSBUFSIZE kPurgeBytes = 72;
  cairn_Signal_t* sig = cairn_kalloc(kPurgeBytes, CAIRN_PURGE);
  if (!sig) return resourceLimit(kPurgeBytes);
  // Later steps set just the version, the request id and, in sendAndReceive, the realm. Zeroing
  // the rest keeps old buffer contents out of the message.
  std::memset(reinterpret_cast<uint8_t*>(sig) + kSigVersion, 0, kPurgeBytes - kSigVersion);
  ose::put32(sig, kSigVersion, CAIRN_SIG_VERSION);
  ose::put32(sig, kRequestId, nextRequestId_++);
  cairn_err rc = sendAndReceive(&sig, CAIRN_RESPONSE, subRealm);
  // The outcome of the wait is looked at first: without an answer sig is null and there is no
  // result to read.
  if (rc == CAIRN_SUCCESS) rc = ose::get32(sig, kResult);
  cairn_free_buf(&sig);
  return rc;
}

// Offers a signal to the process's other handlers while the agent waits;
// what nobody took is freed.
void em_Lib::dispatchWhileWaiting(cairn_Signal_t** sig) {
  uint8_t consumed = 0;
  uint32_t rc = utils::dispatch_DispatchSignal(dispatcher_, *sig, &consumed);
  // A consumed signal belongs to the handler that took it. The caller's pointer is cleared so that
  // it is neither freed nor read again.
  if (consumed) {
    *sig = nullptr;
    return;
  }
  // The event is raised when no handler is registered for the number; a signal whose handler ran
  // without consuming it is freed without one.
  if (rc == utils::DISPATCH_NO_HANDLER)
    loadmod::genevent(&embmgtevt_unhandled_signal, procName_, ose::get32(*sig, kSigNo));
  cairn_free_buf(sig);
}

void em_Lib::answerBusy(cairn_Signal_t** request) {
  answer_in_place(*request, CAIRN_APP_BUSY);
  // The sender must be read before the send, which gives the buffer away.
  ose::PROCESS to = cairn_sender(request);
  cairn_send(request, to);
}

// Sends the request to the broker and waits for the answer of its request
// id. For up to 3000 ms only the answer, the broker's death and the caller's
// own signals are taken (each of these others passed to the dispatcher);
// after that row requests too: those the broker replays wait, others are
// answered "busy" (6). Answers to other requests and the replayed rows are
// sent to the process again afterwards, in their order and in their senders'
// names. Results: 0 with the answer in *request, 44 when the broker was lost.
// NOLINTNEXTLINE(readability-function-cognitive-complexity): one wait and its phases, in order
cairn_err em_Lib::sendAndReceive(cairn_Signal_t** request, ose::SIGSELECT reply, uint32_t subRealm) {
  cairn_Signal_t* sig = *request;
  *request = nullptr;
  ose::put32(sig, kSubRealm, getValidRealm(subRealm));
  uint32_t id = ose::get32(sig, kRequestId);
  cairn_send(&sig, brokerPid_);

  std::vector<cairn_Signal_t*> aside;
  cairn_Signal_t* answer = nullptr;
  // A handler run by dispatchWhileWaiting may itself call sendAndReceive, and the inner wait can
  // then receive the outer one's answer. Such an answer has another request id and is kept aside;
  // if it were freed, the outer wait would go on until the broker is lost.
  auto take = [&](cairn_Signal_t* s) {
    if (ose::get32(s, kSigNo) == reply && ose::get32(s, kRequestId) == id)
      answer = s;
    else
      aside.push_back(s);
  };

  // Only the reply, 0xA17 and the caller's signals (the list is restored
  // after, also for a nested wait).
  ose::SIGSELECT* list = receiveList_.data();
  const ose::SIGSELECT saved[2] = {list[0], list[1]};
  // The first element counts the numbers behind it that are selected. With 2 caller signals it is
  // 4, which covers the reply, 0xA17 and both of them; the row requests at the end of the list
  // stay queued until the second phase raises the count to 9.
  list[0] = userSignals_ + 2;
  list[1] = reply;
  const ose::SIGSELECT replyOnly[] = {1, reply};
  ose::OSTIME left = kFirstPhase;
  for (unsigned round = 1; !answer && usable() && left > 0; ++round) {
    ose::OSTICK start = ose::get_ticks();
    cairn_Signal_t* s = nullptr;
    cairn_receive_w_tmo(left, list, &s);
    // Taken before the signal is dispatched, so the time its handler needs is not charged to the
    // first phase.
    ose::OSTICK spent = ose::get_ticks() - start;
    left = spent >= left ? 0 : left - spent;
    if (s && ose::get32(s, kSigNo) == reply)
      take(s);
    else if (s)
      dispatchWhileWaiting(&s);
    if (!answer && round % kRoundsBeforeDirectLook == 0) {
      cairn_receive_w_tmo(0, replyOnly, &s);
      if (s) take(s);
    }
  }
  list[0] = userSignals_ + 7;

  while (!answer && usable()) {
    cairn_Signal_t* s = nullptr;
    // There is no timeout here. The wait ends with the answer or with the broker's attach signal,
    // which reaches handleAttachSig through the dispatcher and takes the agent out of the usable
    // state.
    cairn_receive(list, &s);
    ose::SIGSELECT n = ose::get32(s, kSigNo);
    if (n == reply)
      take(s);
    else if (is_row_request(n) && (flags_of(s) & CAIRN_FLAG_REPLAYED))
      aside.push_back(s);
    else if (is_row_request(n))
      answerBusy(&s);
    else
      dispatchWhileWaiting(&s);
  }

  list[0] = saved[0];
  list[1] = saved[1];
  for (cairn_Signal_t*& s : aside) {
    // The original sender is kept because later code depends on it: fromBroker compares it with
    // the broker, and answers go to the sender of their request.
    ose::PROCESS from = cairn_sender(&s);
    cairn_send_w_s(&s, from, self_);
  }
  if (!answer) return CAIRN_NOT_RESPONDING;
  *request = answer;
  return CAIRN_SUCCESS;
}

// ---------------------------------------------------------------------------
// Answers to kept requests

cairn_err em_Lib::sendResponse(cairn_Signal_t** request, cairn_err result) {
  if (!request || !*request) return CAIRN_CMD_FAILED;
  cairn_Signal_t* req = *request;
  uint16_t flags = flags_of(req);
  // Must come before the request is freed, since it reads the request id and the table id from it.
  // It also runs when no answer is wanted.
  rowAnswered(req, result);
  bool answer = !(flags & CAIRN_FLAG_NO_RESPONSE);
  // With CAIRN_APP_MESSAGES the conversation is set up first. A requester that cannot take push
  // messages gets nothing now: its response is held in the cookie until pushFinal sends it. A
  // push-capable one gets this answer and then the messages. If the set-up fails, as for a
  // replayed row, the answer goes out at once.
  if (answer && result == CAIRN_APP_MESSAGES && setupPushMessageCookie(req) == CAIRN_APP_MESSAGES &&
      !(flags & CAIRN_FLAG_PUSH))
    answer = false;
  cairn_err rc = CAIRN_SUCCESS;
  if (answer) {
    cairn_Signal_t* rsp = make_cairn_rsp(req, result);
    if (rsp) {
      ose::PROCESS to = cairn_sender(&req);
      cairn_send(&rsp, to);
    } else {
      rc = CAIRN_RESOURCE_LIMIT;
    }
  }
  // After CAIRN_APP_MESSAGES the caller keeps the request. With other results it is freed here,
  // even when there was no memory for the answer, so a caller that sees CAIRN_RESOURCE_LIMIT has
  // no request left to try again with.
  if (result != CAIRN_APP_MESSAGES) cairn_free_buf(request);
  return rc;
}

cairn_err em_Lib::sendResponse(cairn_Signal_t** request, cairn_Signal_t** response) {
  if (!request || !*request || !response || !*response) return CAIRN_CMD_FAILED;
  cairn_Signal_t* req = *request;
  // Read before routeResponse, because the response is given away there.
  cairn_err result = ose::get32(*response, kResult);
  rowAnswered(req, result);
  routeResponse(req, response, true);
  *response = nullptr;
  if (result != CAIRN_APP_MESSAGES) cairn_free_buf(request);
  return CAIRN_SUCCESS;
}

// ---------------------------------------------------------------------------
// Push messages

em_Lib::PushMessageCookie* em_Lib::cookieOf(ose::PROCESS pid) {
  auto c = std::find_if(cookies_.begin(), cookies_.end(), [&](const PushMessageCookie& k) { return k.pid == pid; });
  // The pointer leads into cookies_ and becomes invalid when a cookie is added or removed. Look it
  // up again after anything that may dispatch signals.
  return c == cookies_.end() ? nullptr : &*c;
}

void em_Lib::removeCookie(ose::PROCESS pid) {
  PushMessageCookie* c = cookieOf(pid);
  if (!c) return;
  // The attach is taken back while the requester still lives; otherwise its end would still send a
  // signal for a conversation that is over.
  if (c->attach) ose::detach(&c->attach);
  cairn_free_buf(&c->held);
  cookies_.erase(cookies_.begin() + (c - cookies_.data()));
}

cairn_err em_Lib::setupPushMessageCookie(cairn_Signal_t* request) {
  uint16_t flags = flags_of(request);
  if (flags & CAIRN_FLAG_REPLAYED) return CAIRN_CMD_FAILED;
  ose::PROCESS pid = ose::get32(request, kEnvWord);
  bool capable = flags & CAIRN_FLAG_PUSH;
  if (PushMessageCookie* c = cookieOf(pid)) {
    loadmod::genevent(&embmgtevt_unexpected_pushmsg_state, procName_, pid);
    // A new request from the same process takes over the existing cookie: state and count start
    // again at 0 and the new reply cookie replaces the old one, while the held signal stays in
    // place.
    c->pushCapable = capable;
    c->state = 0;
    c->count = 0;
    c->replyCookie = ose::get32(request, kReplyCookie);
    if (!capable) answer_header(c->held, request, CAIRN_RESPONSE, CAIRN_SUCCESS);
    return CAIRN_APP_MESSAGES;
  }
  // The last signal of the conversation is allocated now. A push-capable requester can then be
  // told the end even when memory has run out (see pushMessage); for the others this is the very
  // response that pushFinal completes and sends.
  cairn_Signal_t* held =
      cairn_kalloc(capable ? kHeldPushBytes : kHeldResponseBytes, capable ? CAIRN_APPPUSHMSG : CAIRN_RESPONSE);
  if (!held) return CAIRN_RESOURCE_LIMIT;
  if (!capable) answer_header(held, request, CAIRN_RESPONSE, CAIRN_SUCCESS);
  ose::OSATTREF attach = 0;
  if (capable) {
    // The attach signal reports the requester's end, upon which handleAttachSig drops the cookie.
    cairn_Signal_t* watch = cairn_kalloc(4, CAIRN_ATTACH_SIG);
    if (!watch) {
      cairn_free_buf(&held);
      return resourceLimit(4);
    }
    attach = ose::attach(&watch, pid);
  }
  cookies_.push_back({pid, ose::get32(request, kReplyCookie), attach, 0, held, capable, 0});
  return CAIRN_APP_MESSAGES;
}

cairn_err em_Lib::initPushMessageCookie(cairn_Signal_t* request) {
  if (!request) return CAIRN_CMD_FAILED;
  cairn_err rc = setupPushMessageCookie(request);
  if (rc != CAIRN_APP_MESSAGES) return rc;
  uint16_t flags = flags_of(request);
  // Without the push flag, or when no response is wanted, the cookie alone is enough and no
  // opening response is sent.
  if ((flags & CAIRN_FLAG_NO_RESPONSE) || !(flags & CAIRN_FLAG_PUSH)) return CAIRN_SUCCESS;
  ose::PROCESS pid = ose::get32(request, kEnvWord);
  cairn_Signal_t* rsp = cairn_kalloc(kArea + 4, CAIRN_RESPONSE);
  if (!rsp) {
    // The requester never hears of the conversation, so its cookie must not stay behind.
    removeCookie(pid);
    return CAIRN_RESOURCE_LIMIT;
  }
  answer_header(rsp, request, CAIRN_RESPONSE, CAIRN_APP_MESSAGES_RESPONSE);
  ose::put32(rsp, kRequestId, ose::get32(request, kReplyCookie));
  // In the request this word held the requester's pid; in the response it holds the agent's.
  ose::put32(rsp, kEnvWord, self_);
  cairn_send(&rsp, pid);
  return CAIRN_SUCCESS;
}

void em_Lib::handlePushMessage(cairn_Signal_t* ack) {
  if (!versionOk(ack, "CAIRN_APPPUSHMSG")) return;
  // Acknowledgements are matched by their sender alone, so a process has one conversation at a
  // time. The signal is not freed here; that is left to whoever received it.
  PushMessageCookie* c = cookieOf(ose::sender(&ack));
  if (!c) return;
  if (ose::get8(ack, kPushLast) || ose::get8(ack, kPushAbort)) {
    // State 0 means nothing acknowledged yet, 1 acknowledged, 2 ended by the requester. State 2
    // outlasts later acknowledgements and is left just when setupPushMessageCookie starts the
    // cookie again.
    c->state = 2;
  } else if (c->state == 0) {
    c->state = 1;
    // The first acknowledgement clears the whole count, whatever was sent before it; each later
    // one takes off one message, and never below 0.
    c->count = 0;
  } else if (c->count > 0) {
    --c->count;
  }
}

// Takes the requester's acknowledgements for a while: at most 5 short waits,
// longer the more messages are unacknowledged.
void em_Lib::awaitAcknowledgements(ose::PROCESS pid) {
  ose::SIGSELECT* list = receiveList_.data();
  const ose::SIGSELECT saved[2] = {list[0], list[1]};
  list[0] = userSignals_ + 2;
  list[1] = CAIRN_APPPUSHMSG;
  for (unsigned round = 0; round < kPushRounds; ++round) {
    // Looked up anew in every round, since the signal handled in the round before may have removed
    // the cookie.
    PushMessageCookie* c = cookieOf(pid);
    // Before the first acknowledgement (state 0) the rounds go on even with a count of 0;
    // afterwards a count of 0 ends them.
    if (!c || (c->state != 0 && c->count == 0)) break;
    // A count of 2 waits 10, 4 waits 50, 7 waits 100, and from 9 on it is 10 again. A requester
    // that stays silent at 7 thus holds the agent for 5 * 100 at most, apart from the time
    // handlers take.
    ose::OSTIME wait = c->count <= 3 ? 10 : c->count <= 5 ? 50 : c->count <= 8 ? 100 : 10;
    cairn_Signal_t* s = nullptr;
    cairn_receive_w_tmo(wait, list, &s);
    if (!s) continue;
    ose::SIGSELECT n = ose::get32(s, kSigNo);
    if (n == CAIRN_APPPUSHMSG)
      handlePushMessage(s);
    else if (n == CAIRN_ATTACH_SIG)
      handleAttachSig(s);
    else
      dispatchWhileWaiting(&s);
    cairn_free_buf(&s);
  }
  list[0] = saved[0];
  list[1] = saved[1];
}

// Fills a push message: the header, then the text (and the value when > 0).
static void fill_push(cairn_Signal_t* msg, uint32_t replyCookie, cairn_err result, bool last, const char* text,
                      size_t length, uint32_t value) {
  std::memset(reinterpret_cast<uint8_t*>(msg) + kSigVersion, 0, kPushArea - kSigVersion);
  ose::put32(msg, kSigVersion, CAIRN_SIG_VERSION);
  ose::put32(msg, kRequestId, replyCookie);
  ose::put32(msg, kResult, result);
  ose::put8(msg, kPushLast, last ? 1 : 0);
  uint8_t* area = reinterpret_cast<uint8_t*>(msg) + kPushArea;
  ose::put32(area, 0, kTagText);
  ose::put32(area, 4, uint32_t(length + 1));
  std::memcpy(area + 8, text, length);
  area[8 + length] = 0;
  // length + 4 with the low bits cleared is the text and its NUL rounded up to whole words: "abc"
  // takes 4 bytes, "abcd" takes 8. The length field above holds the unrounded 4 or 5. With a
  // value, "abc" gives 8 + 4 + 12 = 24.
  uint32_t used = 8 + uint32_t((length + 4) & ~size_t(3));
  if (value > 0) {
    ose::put32(area, used, kTagValue);
    ose::put32(area, used + 4, 4);
    ose::put32(area, used + 8, value);
    used += 12;
  }
  ose::put32(msg, kPushAreaLength, used);
}

cairn_err em_Lib::pushFinal(PushMessageCookie& c, cairn_err result, uint32_t value) {
  cairn_Signal_t* held = c.held;
  // Taken out of the cookie first, because removeCookie frees whatever is still held there.
  c.held = nullptr;
  ose::put32(held, kResult, result);
  auto table = tableIds_.find(ose::get32(held, kTableId));
  uint32_t caps = table != tableIds_.end() ? tables_[table->second].props->caps : 0;
  // For a table that can be modified or deleted from, the held response is dropped unsent. A table
  // id that is no longer known counts as caps 0, so its response is sent.
  if (caps & (EM_CAP_MODIFY | EM_CAP_DELETE)) {
    cairn_free_buf(&held);
  } else {
    if (value > 0 && cairn_sigsize(&held) >= kArea + 4 + 12) {
      uint8_t* area = reinterpret_cast<uint8_t*>(held) + kArea;
      ose::put32(area, 0, kTagValue);
      ose::put32(area, 4, 4);
      ose::put32(area, 8, value);
      ose::put32(held, kAreaLength, 12);
    }
    cairn_send(&held, brokerPid_);
  }
  // `c` refers into cookies_ and is gone after this call.
  removeCookie(c.pid);
  return CAIRN_SUCCESS;
}

cairn_err em_Lib::pushMessage(PushMessageCookie& c, const char* text, cairn_err result, uint32_t value) {
  bool last = result != CAIRN_APP_MESSAGES;
  ose::PROCESS pid = c.pid;
  size_t length = std::strlen(text);
  // Must match what fill_push writes, with the same rounding and the same 12 bytes for a value, or
  // the message overruns its buffer.
  size_t size = 84 + 8 + ((length + 4) & ~size_t(3)) + (value > 0 ? 12 : 0);
  cairn_Signal_t* msg = cairn_kalloc(ose::OSBUFSIZE(size), CAIRN_APPPUSHMSG);
  cairn_err rc = CAIRN_SUCCESS;
  if (!msg) {
    rc = resourceLimit(84);
    // A progress message may be lost for want of memory, the last one may not: it goes out in the
    // held signal, with its text cut to 78 characters and without the value, for which that buffer
    // has no room.
    if (!last) return rc;
    msg = c.held;
    c.held = nullptr;
    length = std::min(length, kHeldTextChars);
    value = 0;
  }
  fill_push(msg, c.replyCookie, result, last, text, length, value);
  cairn_send(&msg, pid);
  ++c.count;
  if (last) {
    removeCookie(pid);
    return CAIRN_SUCCESS;
  }
  // The message has been sent in either case; CAIRN_CONTROL_C tells the caller that the requester
  // wants no more.
  return c.state == 2 ? CAIRN_CONTROL_C : rc;
}

cairn_err em_Lib::appPushMessage(ose::PROCESS pid, const char* text, cairn_err result, uint32_t value) {
  PushMessageCookie* c = pid ? cookieOf(pid) : nullptr;
  // No cookie means that the requester has ended or the conversation is closed, and the caller is
  // told to stop as if interrupted.
  if (!c) return CAIRN_CONTROL_C;
  bool last = result != CAIRN_APP_MESSAGES;
  // Progress texts are dropped for a requester without push support; the final result alone
  // reaches it, through pushFinal.
  if (!c->pushCapable) {
    ++c->count;
    ose::set_pri(ose::get_pri(self_));
    return last ? pushFinal(*c, result, value) : CAIRN_SUCCESS;
  }
  awaitAcknowledgements(pid);
  // The wait dispatches signals, and one of them may have reported the requester's end, so the
  // earlier pointer cannot be used any more.
  c = cookieOf(pid);
  if (!c) return CAIRN_CONTROL_C;
  // Past the unacknowledged limit a progress message is dropped, but an
  // interruption the requester asked for still stands.
  if (!last && c->count >= kMaxUnacknowledged) return c->state == 2 ? CAIRN_CONTROL_C : CAIRN_SUCCESS;
  return pushMessage(*c, text ? text : "", result, value);
}

// ---------------------------------------------------------------------------
// Named-index resolution

namespace {

// Waits up to 2000 ms in all for the answer of `broker` that `belongs` to
// the query. Answers from other processes and the broker's answers to other
// queries are freed and do not extend the wait. 44 when none comes.
template <class Belongs>
cairn_err await_resolution(ose::PROCESS broker, cairn_Signal_t** answer, Belongs belongs) {
  static const ose::SIGSELECT kResolveResp[] = {1, CAIRN_RESOLVE_RESP};
  const ose::OSTICK start = ose::get_ticks();
  for (;;) {
    const ose::OSTICK waited = ose::get_ticks() - start;
    // Once the time is used up the timeout is 0, which still takes an answer that is already
    // queued.
    cairn_Signal_t* sig = ose::receive_w_tmo(waited < kResolveWait ? kResolveWait - waited : 0, kResolveResp);
    if (!sig) return CAIRN_NOT_RESPONDING;
    // The size is checked before `belongs` runs, because that reads the words at 16, 20 and 24 and
    // these need 28 bytes.
    if (ose::sender(&sig) == broker && ose::sigsize(&sig) >= kAnswerTexts && belongs(sig)) {
      *answer = sig;
      return CAIRN_SUCCESS;
    }
    ose::free_buf(&sig);
  }
}

// The answer's table name and name texts, or null.
const char* answer_text(cairn_Signal_t* sig, size_t offsetWord) {
  // Added in 64 bits so that a huge offset word cannot wrap: 0xFFFFFFF0 + 28 would be 12 in 32
  // bits and pass for a place inside the signal. Here it exceeds the size and text_at returns
  // null.
  return text_at(sig, kAnswerTexts + uint64_t(ose::get32(sig, offsetWord)));
}

}  // namespace

cairn_err em_Lib::resolveName(ose::PROCESS broker, const char* table, const char* name, uint32_t subRealm,
                              uint32_t* index) {
  if (!broker) return CAIRN_NOT_INITIALIZED;
  if (!table || !name) return CAIRN_CMD_FAILED;
  size_t n = std::strlen(name), t = std::strlen(table);
  cairn_Signal_t* sig = cairn_kalloc(ose::OSBUFSIZE(26 + n + t), CAIRN_RESOLVE_NAME);
  if (!sig) return CAIRN_RESOURCE_LIMIT;
  ose::put32(sig, kSigVersion, CAIRN_SIG_VERSION);
  ose::put32(sig, kSubRealm, subRealm);
  ose::put32(sig, 12, 0);
  // The words at 12 and 16 are the offsets of the name and the table, counted from byte 20. For
  // the name "eth0" they are 0 and 5, so the table name starts at byte 25.
  ose::put32(sig, 16, uint32_t(n + 1));
  std::memcpy(reinterpret_cast<char*>(sig) + kResolveTexts, name, n + 1);
  std::memcpy(reinterpret_cast<char*>(sig) + kResolveTexts + n + 1, table, t + 1);
  ose::send(&sig, broker);
  cairn_Signal_t* answer = nullptr;
  cairn_err rc = await_resolution(broker, &answer, [&](cairn_Signal_t* a) {
    // The answer repeats both texts, and comparing them keeps a late answer to an earlier query
    // from being taken for this one.
    const char* at = answer_text(a, 20);
    const char* an = answer_text(a, 24);
    return at && an && std::strcmp(at, table) == 0 && std::strcmp(an, name) == 0;
  });
  if (rc) return rc;
  rc = ose::get32(answer, 12);
  if (rc == CAIRN_SUCCESS && index) *index = ose::get32(answer, 16);
  ose::free_buf(&answer);
  return rc;
}

cairn_err em_Lib::resolveIndex(ose::PROCESS broker, const char* table, uint32_t index, uint32_t subRealm, char* name) {
  if (!broker) return CAIRN_NOT_INITIALIZED;
  if (!table) return CAIRN_CMD_FAILED;
  size_t t = std::strlen(table);
  cairn_Signal_t* sig = cairn_kalloc(ose::OSBUFSIZE(21 + t), CAIRN_RESOLVE_INDEX);
  if (!sig) return CAIRN_RESOURCE_LIMIT;
  ose::put32(sig, kSigVersion, CAIRN_SIG_VERSION);
  ose::put32(sig, kSubRealm, subRealm);
  ose::put32(sig, 12, index);
  std::memcpy(reinterpret_cast<char*>(sig) + 16, table, t + 1);
  ose::send(&sig, broker);
  cairn_Signal_t* answer = nullptr;
  cairn_err rc = await_resolution(broker, &answer, [&](cairn_Signal_t* a) {
    // Table name and index are both compared, so an answer about another index of the same table
    // is passed over.
    const char* at = answer_text(a, 20);
    return at && std::strcmp(at, table) == 0 && ose::get32(a, 16) == index;
  });
  if (rc) return rc;
  rc = ose::get32(answer, 12);
  const char* text = answer_text(answer, 24);
  if (rc == CAIRN_SUCCESS && name) {
    // `name` must have room for 64 bytes: up to 63 characters and the NUL. A missing or
    // unterminated text gives an empty name, still with success. The text lies inside the answer,
    // so it is copied before the answer is freed.
    size_t n = text ? std::min<size_t>(std::strlen(text), 63) : 0;
    if (n) std::memcpy(name, text, n);
    name[n] = 0;
  }
  ose::free_buf(&answer);
  return rc;
}

}  // namespace cairn
