// The request iterator as both builds have it: the request signal, the row
// operations, the merge of next, and the wait for answers with its stash.

#include "cairn/broker/sig_iterator.h"

#include <algorithm>
#include <cstring>
#include <iterator>
#include <memory>
#include <new>
#include <utility>

#include "cairn/broker/events/broker_events.h"
#include "cairn/broker/frame.h"
#include "cairn/platform/ppc/cli_event.h"
#include "cairn/lib/request_iterator.h"
#include "cairn/embmgt/signals/cairn_signals.h"
#include "cairn/embmgt/regkey.h"
#include "ose/bytes.h"
#include "cairn/smdb/cairn_env.h"
#include "cairn/smdb/cairntype.h"
#include "cairn/smdb/smdb_row.h"
#include "cairn/smdb/smdb_table.h"
#include "utils/dispatch.h"

namespace cairn {
namespace {

constexpr uint32_t kFieldTags = 256;
constexpr uint32_t kTagTimestamp32 = 23;
constexpr uint32_t kTagTimestamp64 = 24;
constexpr ose::OSBUFSIZE kAnswerWithoutRow = 80;
// The two time items that end an encoded row.
constexpr uint32_t kTimes = 8 + 8 + 8 + 4;
constexpr ose::OSTIME kSlice = 500;

// Whether `row` holds one of the fields from `from` up to `to`.
bool holdsAKey(const smdb_row& row, unsigned from, unsigned to) {
  for (unsigned fx = from; fx < to; ++fx)
    if (row.haveField(fx)) return true;
  return false;
}

// Where the zero padding behind a field that ends at `end` ends; not a
// multiple of 4 when a padding byte is not zero or `length` cuts it. A
// field starts at a multiple of 4, so its padding is the low bytes of the
// big-endian word that holds its end.
uint32_t paddedEnd(const uint8_t* payload, uint32_t end, uint32_t length) {
  const uint32_t padding = -end & 3;
  if (padding == 0) return end;
  if (padding > length - end) return end | 1;
  const uint32_t word = ose::get32(payload, end & ~3u);
  return (word & ((1u << 8 * padding) - 1)) == 0 ? end + padding : end | 1;
}

// Whether a field of `form` keeps its `size` bytes at `value` through a
// decode and an encode: a number of its type's size, a text with its one
// zero at its end; for a field whose type names no signal form, what
// `decodesBack` finds.
template <class DecodesBack>
bool keepsItsBytes(smdb_field_form form, const uint8_t* value, uint32_t size, DecodesBack decodesBack) {
  switch (form) {
    case smdb_field_form::number4: return size == 4;
    case smdb_field_form::number8: return size == 8;
    case smdb_field_form::text: return size > 0 && std::memchr(value, 0, size) == value + size - 1;
    default: return decodesBack();
  }
}

// The two time items that end an encoded row, in either order; false
// unless both are well formed and the 64-bit one is set (an encoding writes
// the present time for one of 0).
bool readTimes(const uint8_t* times, uint64_t& wide, uint32_t& narrow) {
  const bool wideFirst = ose::get32(times, 0) == kTagTimestamp64;
  const uint32_t at64 = wideFirst ? 0 : 12, at32 = wideFirst ? 16 : 0;
  wide = ose::get64(times, at64 + 8);
  narrow = ose::get32(times, at32 + 8);
  return ose::get32(times, at64) == kTagTimestamp64 && ose::get32(times, at64 + 4) == 8 && wide != 0 &&
         ose::get32(times, at32) == kTagTimestamp32 && ose::get32(times, at32 + 4) == 4;
}

// Signals a wait leaves queued for the code that waits for them itself: two
// of the OS's services, the file system's reply and push messages.
const ose::SIGSELECT kLeftQueued[] = {ose::SIGSELECT(-4), 0x2F17, CAIRN_APPPUSHMSG, 0x75D5, 0x75CF};
const ose::SIGSELECT kInteractive[] = {3, CAIRN_RESPONSE, ose::OS_ATTACH_SIG, CAIRN_ATTACH_SIG};

std::multimap<uint32_t, cairn_Signal_t*> g_stash;
std::vector<ose::PROCESS> g_dead;
// The request ids that waits of the load module wait for (ids are unique in
// the module): only their answers are worth stashing. Waits nest, so the
// list is a stack, whose storage serves every wait; beside it, the
// processes each wait still waits for.
std::vector<uint32_t> g_waiting;
std::vector<const std::vector<ose::PROCESS>*> g_awaited;

// One wait for request `id` from the processes `pending`, listed while it
// lasts; the last wait to end forgets the ended owners, as nothing waits
// for them any more.
class listed_wait {
 public:
  listed_wait(uint32_t id, const std::vector<ose::PROCESS>& pending) : id_(id) {
    g_waiting.push_back(id);
    g_awaited.push_back(&pending);
  }
  ~listed_wait() {
    // The innermost wait for the id; none when a new life of the process
    // forgot the waits of its last.
    const auto at = std::find(g_waiting.rbegin(), g_waiting.rend(), id_);
    if (at != g_waiting.rend()) {
      g_awaited.erase(g_awaited.begin() + (std::next(at).base() - g_waiting.begin()));
      g_waiting.erase(std::next(at).base());
    }
    if (g_waiting.empty()) g_dead.clear();
  }
  listed_wait(const listed_wait&) = delete;
  listed_wait& operator=(const listed_wait&) = delete;

 private:
  uint32_t id_;
};

ose::OSADDRESS process_variable(const char* name) { return ose::get_envp(ose::current_process(), name); }

ose::SIGSELECT number_of(cairn_Signal_t* sig) { return ose::get32(sig, kSigNo); }
cairn_err result_of(cairn_Signal_t* sig) { return ose::get32(sig, kResult); }

bool without_payload(cairn_Signal_t* sig) {
  const uint8_t* payload;
  uint32_t length;
  return !frame_payload(sig, &payload, &length) || length == 0;
}

// Offers a signal the wait does not take itself to the process's handlers,
// then to the session's event display; what nobody took is reported and
// freed.
void dispatch_elsewhere(cairn_Signal_t* sig) {
  request_wait_dispatching(sig);
  auto* dispatcher = reinterpret_cast<utils::Dispatcher*>(process_variable(utils::DISPATCH_HANDLE));
  uint8_t kept = 0;
  const uint32_t found = utils::dispatch_DispatchSignal(dispatcher, sig, &kept);
  if (kept) return;
  if (found != utils::DISPATCH_DONE) {
    if (cli::cli_CliEvent_DefaultHandler(sig, nullptr)) return;
    loadmod::genevent(&cairn_evt_unhandled_signal, number_of(sig), cairn_sender(&sig));
  }
  cairn_free_buf(&sig);
}

// The queries and command lines of the load module hold request
// iterators of this build.
smdb_iterator* make_request_iterator(smdb_table& table, cairn_env* env) {
  return new (std::nothrow) sig_iterator(table, env);
}
const bool request_iterator_set = (makeRequestIterator = make_request_iterator, true);

}  // namespace

std::multimap<uint32_t, cairn_Signal_t*>& stashed_responses() { return g_stash; }
std::vector<ose::PROCESS>& dead_procs() { return g_dead; }

bool awaited(ose::PROCESS pid) {
  return std::any_of(g_awaited.begin(), g_awaited.end(), [pid](const std::vector<ose::PROCESS>* pending) {
    return std::find(pending->begin(), pending->end(), pid) != pending->end();
  });
}

void stash_answer(cairn_Signal_t* sig) {
  const uint32_t id = ose::get32(sig, kRequestId);
  if (std::find(g_waiting.begin(), g_waiting.end(), id) != g_waiting.end())
    g_stash.emplace(id, sig);
  else if (!request_answer_elsewhere(sig))
    cairn_free_buf(&sig);
}

void clear_wait_state() {
  for (auto& [id, sig] : g_stash) cairn_free_buf(&sig);
  g_stash.clear();
  g_dead.clear();
  g_dead.shrink_to_fit();
}

void forget_wait_state() {
  g_stash.clear();
  g_dead.clear();
  g_waiting.clear();
  g_awaited.clear();
}

bool rm_process(std::vector<ose::PROCESS>& pending, ose::PROCESS pid) {
  auto it = std::find(pending.begin(), pending.end(), pid);
  if (it == pending.end()) return false;
  pending.erase(it);
  return true;
}

// ---------------------------------------------------------------------------
// Waiting

cairn_Signal_t* waitForResponse(smdb_iterator& it) {
  auto push = reinterpret_cast<push_message_handler>(process_variable("PUSHMSG_HANDLER"));
  if (!push) return nullptr;
  auto interrupted = reinterpret_cast<user_interrupt_handler>(process_variable("USER_INTERRUPT_HANDLER"));
  ose::OSTIME left = it.env() ? it.env()->responseTimeout : ose::OS_NO_TIMEOUT;
  const ose::OSTIME slice = std::min(left, kSlice);
  while (left >= slice) {
    left -= slice;
    cairn_Signal_t* sig = nullptr;
    cairn_receive_w_tmo(slice, kInteractive, &sig);
    if (!sig) {
      if (interrupted && interrupted()) return nullptr;
      continue;
    }
    if (number_of(sig) != CAIRN_RESPONSE || result_of(sig) != CAIRN_APP_MESSAGES_RESPONSE) return sig;
    it.ownerProcess = ose::get32(sig, kEnvWord);
    cairn_free_buf(&sig);
    push(it);
  }
  return nullptr;
}

bool take_answer(cairn_Signal_t* sig, std::vector<ose::PROCESS>& pending, cairn_err& result, cairn_Signal_t*& answer,
                 std::list<cairn_Signal_t*>* collected) {
  if (!rm_process(pending, cairn_sender(&sig))) {
    loadmod::genevent(&cairn_evt_unhandled_signal, number_of(sig), cairn_sender(&sig));
    cairn_free_buf(&sig);
    return false;
  }
  const cairn_err code = result_of(sig);
  if (result != CAIRN_SUCCESS && result != CAIRN_CONFIRM_NEEDED) result = code;
  // Collected, every answer counts: owners that disagree are told to undo.
  if (collected) {
    collected->push_back(sig);
    return false;
  }
  if (code != CAIRN_SUCCESS && code != CAIRN_APP_MESSAGES && without_payload(sig)) {
    cairn_free_buf(&sig);
    return false;
  }
  answer = sig;
  return true;
}

// The wait's signals, each a case of the protocol, in one loop.
// NOLINTNEXTLINE(readability-function-cognitive-complexity)
cairn_err temp_wait_for_response(std::vector<ose::PROCESS>& pending, cairn_Signal_t*& answer, uint32_t requestId,
                                 smdb_iterator& it, std::list<cairn_Signal_t*>* collected) {
  listed_wait listed(requestId, pending);
  const cairn_env* env = it.env();
  const bool interactive = env && env->appType == CAIRN_APP_CLI;
  const ose::OSTIME timeout = env ? env->responseTimeout : ose::OS_NO_TIMEOUT;
  auto* override = reinterpret_cast<const ose::SIGSELECT*>(process_variable("SIG_SEL_OVERRIDE"));
  const ose::SIGSELECT* selection = override ? override : kLeftQueued;
  answer = nullptr;
  cairn_err result = CAIRN_NO_ENTRY;

  auto consume = [&](cairn_Signal_t* sig) { return take_answer(sig, pending, result, answer, collected); };

  while (!pending.empty()) {
    cairn_Signal_t* sig = nullptr;
    if (interactive)
      sig = waitForResponse(it);
    else
      cairn_receive_w_tmo(timeout, selection, &sig);
    if (!sig) return CAIRN_NOT_RESPONDING;
    switch (number_of(sig)) {
      case CAIRN_RESPONSE:
        if (ose::get32(sig, kRequestId) != requestId) {
          if (interactive)
            cairn_free_buf(&sig);
          else
            stash_answer(sig);
        } else if (consume(sig)) {
          return result;
        }
        continue;
      case CAIRN_ATTACH_SIG: {
        const ose::PROCESS ended = cairn_sender(&sig);
        request_peer_ended(ended);
        rm_process(pending, ended);
        g_dead.push_back(ended);
        cairn_free_buf(&sig);
        continue;
      }
      case ose::OS_ATTACH_SIG: {
        // For the process's own loop, which watches its peers with it.
        const ose::PROCESS from = cairn_sender(&sig);
        cairn_send_w_s(&sig, from, ose::current_process());
        return CAIRN_NOT_RESPONDING;
      }
      default: break;
    }
    dispatch_elsewhere(sig);
    // What the handlers' own waits parked and saw.
    for (auto at = g_stash.find(requestId); at != g_stash.end(); at = g_stash.find(requestId)) {
      cairn_Signal_t* parked = at->second;
      g_stash.erase(at);
      if (consume(parked)) return result;
    }
    for (ose::PROCESS ended : g_dead) rm_process(pending, ended);
  }
  return result;
}

// ---------------------------------------------------------------------------
// The iterator

sig_iterator::sig_iterator(smdb_table& table, cairn_env* env) : smdb_iterator(table, env) {}
sig_iterator::sig_iterator(smdb_table& table, cairn_env* env, std::unique_ptr<smdb_row> row)
    : smdb_iterator(table, env, std::move(row)) {}

sig_iterator::~sig_iterator() {
  for (cairn_Signal_t*& sig : responses_) cairn_free_buf(&sig);
  cairn_free_buf(&passedOn_);
}

cairn_err sig_iterator::upgrade_imp(op_t, uint32_t) { return CAIRN_SUCCESS; }
cairn_err sig_iterator::downgrade_imp(op_t, uint32_t) { return CAIRN_SUCCESS; }

cairn_err sig_iterator::setup_app_or_broker_sig(ose::SIGSELECT number, uint32_t version, cairn_Signal_t*& request,
                                                cairn_Signal_t*& answer, bool collect, bool ownersOwnChange) {
  answer = nullptr;
  std::vector<ose::PROCESS> sentTo;
  uint32_t id = 0;
  const cairn_err sent = send_request(number, version, request, sentTo, id, collect, ownersOwnChange);
  if (sent != CAIRN_SUCCESS || sentTo.empty()) return sent;
  return temp_wait_for_response(sentTo, answer, id, *this, collect ? &responses_ : nullptr);
}

cairn_err sig_iterator::send_request(ose::SIGSELECT number, uint32_t version, cairn_Signal_t*& request,
                                     std::vector<ose::PROCESS>& sentTo, uint32_t& id, bool collect,
                                     bool ownersOwnChange) {
  request = nullptr;
  const unsigned char* payload;
  uint32_t length;
  if (!toSignalScratch(payload, length)) return CAIRN_RESOURCE_LIMIT;
  request = cairn_kalloc(length + 80, number);
  if (!request) return CAIRN_RESOURCE_LIMIT;
  const ose::PROCESS origin = env() ? env()->originProcess : 0;
  CairnHeader header;
  cairn_env::setupCairnHeader(header, env());
  ose::put32(header.bytes, CairnHeader::kOrigin, origin);
  ose::put32(header.bytes, CairnHeader::kTableId, table().id());
  ose::put32(header.bytes, CairnHeader::kTableVersion, table().version());
  auto* s = reinterpret_cast<uint8_t*>(request);
  std::memcpy(s + kSubRealm, header.bytes, CairnHeader::kBytes);
  ose::put32(s, kSigVersion, version);
  ose::put32(s, kAreaLength, length);
  if (length) std::memcpy(s + kArea, payload, length);
  ose::put32(s, kArea + length, 0);

  const cairn_err routed = signal_app_or_broker(request, sentTo, origin, id, false, !collect);
  if (!sentTo.empty()) return CAIRN_SUCCESS;
  if (routed != CAIRN_SUCCESS) return routed;
  // Registrations matched, but each was the requester's own.
  return ownersOwnChange ? CAIRN_SUCCESS : CAIRN_APP_UNAVAILABLE;
}

bool sig_iterator::decodeAnswer(cairn_Signal_t* answer) {
  const uint8_t* payload;
  uint32_t length;
  if (!frame_payload(answer, &payload, &length)) return false;
  return fromSignal(payload, length);
}

cairn_err sig_iterator::get_imp() {
  sentTo_.clear();
  uint32_t id = 0;
  const cairn_err sent = sendGet(sentTo_, id);
  if (sent != CAIRN_SUCCESS) return sent;
  cairn_Signal_t* answer = nullptr;
  const cairn_err result = temp_wait_for_response(sentTo_, answer, id, *this);
  return takeGetAnswer(result, answer);
}

cairn_err sig_iterator::sendGet(std::vector<ose::PROCESS>& sentTo, uint32_t& id) {
  cairn_Signal_t* request = nullptr;
  const cairn_err sent = send_request(CAIRN_GET, CAIRN_SIG_VERSION, request, sentTo, id, false);
  cairn_free_buf(&request);
  return sent;
}

cairn_err sig_iterator::takeGetAnswer(cairn_err result, cairn_Signal_t* answer) {
  if (answer && result == CAIRN_SUCCESS && passesOnAsItCame(answer))
    std::swap(passedOn_, answer);
  else if (answer && (result == CAIRN_SUCCESS || result == CAIRN_CONFIRM_NEEDED) && !decodeAnswer(answer))
    result = CAIRN_INVALID_FIELD;
  cairn_free_buf(&answer);
  return result;
}

cairn_Signal_t* sig_iterator::takePassedOn() { return std::exchange(passedOn_, nullptr); }

// The owner's answer to a get may go back as it came when that is allowed,
// nothing of the get would change its row, nothing of the request would be
// added to it (questions, a message), its payload is what decoding and
// encoding it again would give, and the signal takes the answer's size.
bool sig_iterator::passesOnAsItCame(cairn_Signal_t*& answer) {
  if (!passOnAllowed_ || !readsRowUntouched() || !message().empty() || (env() && !env()->questions().empty()))
    return false;
  const uint8_t* payload;
  uint32_t length;
  stamps_t stamps;
  if (!frame_payload(answer, &payload, &length) || !encodesAsItCame(payload, length, stamps) ||
      !cairn_set_sigsize(&answer, std::max<ose::OSBUFSIZE>(kArea + length, kAnswerWithoutRow)))
    return false;
  // The times in the encoder's order: the 64-bit one first.
  uint8_t* times = reinterpret_cast<uint8_t*>(answer) + kArea + length - kTimes;
  ose::put32(times, 0, kTagTimestamp64);
  ose::put32(times, 4, 8);
  ose::put64(times, 8, stamps.wide);
  ose::put32(times, 16, kTagTimestamp32);
  ose::put32(times, 20, 4);
  ose::put32(times, 24, stamps.narrow);
  return true;
}

// Whether encoding the row that `payload` decodes into would give the same
// bytes but for the order of the times: the fields in ascending order,
// every field the row holds among them, each of a type whose signal form a
// decode and an encode keep as it is (a number of the type's size, a text
// with its one zero at its end), zero padding, and behind them only the two
// times in either order (`stamps`), the 64-bit one set (an encoding writes
// the present time for one of 0).
bool sig_iterator::encodesAsItCame(const uint8_t* payload, uint32_t length, stamps_t& stamps) {
  const smdb_field_form* forms = table().fieldForms();
  const unsigned fields = table().nFields() + table().nDeprecatedFields();
  // A get's row holds keys only, and the answer must have each it holds.
  const unsigned keys = nKeys();
  smdb_row& held = row();
  unsigned next = 0;  // the lowest field that may come
  uint32_t at = 0;
  while (length - at >= 8 && ose::get32(payload, at) >= kFieldTags) {
    const unsigned fx = ose::get32(payload, at) - kFieldTags;
    const uint32_t size = ose::get32(payload, at + 4);
    const uint8_t* value = payload + at + 8;
    if (fx < next || fx >= fields || size > length - at - 8 || holdsAKey(held, next, std::min(fx, keys)) ||
        !keepsItsBytes(forms[fx], value, size, [&] { return decodesBack(held, fx, value, size); }))
      return false;
    next = fx + 1;
    at = paddedEnd(payload, at + 8 + size, length);
    if (at & 3) return false;  // the fields end before the times
  }
  return !holdsAKey(held, next, keys) && length - at == kTimes && readTimes(payload + at, stamps.wide, stamps.narrow);
}

// Whether field fx of `size` bytes at `value` decodes into `row` and
// encodes to the same bytes again (a get that passes its answer on does
// not read its row).
bool sig_iterator::decodesBack(smdb_row& row, unsigned fx, const uint8_t* value, uint32_t size) {
  const smdb_row::slot field = row.slotOf(fx);
  if (!field.type.fromSignal(field.value, smdb_bytes(value, int(size), false), *this)) return false;
  const smdb_bytes back = field.type.toSignal(field.value, *this);
  return back.length == size && (size == 0 || std::memcmp(back.data, value, size) == 0);
}

cairn_err sig_iterator::change(ose::SIGSELECT number) {
  cairn_Signal_t *request, *answer;
  // An owner writes its own rows through the broker so that the observers
  // hear of them, and applies them itself: no copy goes back to it.
  cairn_err result = setup_app_or_broker_sig(number, CAIRN_SIG_VERSION, request, answer, false, true);
  if (answer) {
    ownerProcess = isBroker() ? cairn_sender(&answer) : ose::get32(answer, kEnvWord);
    if (!decodeAnswer(answer) && result == CAIRN_SUCCESS) result = CAIRN_INVALID_FIELD;
    cairn_free_buf(&answer);
  }
  if (result == CAIRN_SUCCESS) {
    // The observers hear of the change; nothing waits for them.
    std::vector<ose::PROCESS> observers;
    uint32_t id = 0;
    signal_app_or_broker(request, observers, env() ? env()->originProcess : 0, id, true, true);
  } else if (result == CAIRN_APP_UNAVAILABLE) {
    setOwnerRequiredMessage();
  }
  cairn_free_buf(&request);
  return result;
}

cairn_err sig_iterator::create_imp() { return change(CAIRN_CREATE); }
cairn_err sig_iterator::modify_imp() { return change(CAIRN_MODIFY); }
cairn_err sig_iterator::remove_imp() { return change(CAIRN_DELETE); }

cairn_err sig_iterator::next_imp() {
  if (nKeys() == 0) return smdb_iterator::next_imp();
  cairn_Signal_t *request, *answer;
  cairn_err result = setup_app_or_broker_sig(CAIRN_NEXT, CAIRN_SIG_VERSION, request, answer, true);
  responses_.remove_if([](cairn_Signal_t* sig) {
    const cairn_err code = result_of(sig);
    if (code == CAIRN_SUCCESS || code == CAIRN_CONFIRM_NEEDED || code == CAIRN_CONTINUE_QUERY) return false;
    cairn_free_buf(&sig);
    return true;
  });
  responses_.sort([this](cairn_Signal_t* a, cairn_Signal_t* b) { return (*this)(a, b); });
  const bool useful = result == CAIRN_SUCCESS || result == CAIRN_CONFIRM_NEEDED || result == CAIRN_CONTINUE_QUERY;
  if (useful && !responses_.empty() && !decodeAnswer(responses_.front())) result = CAIRN_INVALID_FIELD;
  for (cairn_Signal_t*& sig : responses_) cairn_free_buf(&sig);
  responses_.clear();
  cairn_free_buf(&request);
  cairn_free_buf(&answer);
  return result;
}

// The key fields of an answer's row into `keys`; false when one is missing
// or does not decode.
bool sig_iterator::keysOf(cairn_Signal_t* answer, smdb_row& keys) const {
  const uint8_t* payload;
  uint32_t length;
  if (!frame_payload(answer, &payload, &length)) return false;
  for (uint32_t at = 0; at + 8 <= length;) {
    const uint32_t tag = ose::get32(payload, at), size = ose::get32(payload, at + 4);
    if (size > length - at - 8) return false;
    const unsigned fx = tag - kFieldTags;
    if (tag >= kFieldTags && fx < nKeys() &&
        !keys.fromSignal(fx, smdb_bytes(payload + at + 8, int(size), false), *this))
      return false;
    at += 8 + ((size + 3) & ~3u);
  }
  return keys.haveAllKeys();
}

bool sig_iterator::operator()(cairn_Signal_t* a, cairn_Signal_t* b) const {
  std::unique_ptr<smdb_row> ka(smdb_row::newInstance(table())), kb(smdb_row::newInstance(table()));
  if (ka && kb && keysOf(a, *ka) && keysOf(b, *kb)) return *ka < *kb;
  // Rows whose keys do not decode sort by their fields as they stand.
  const uint8_t *pa = nullptr, *pb = nullptr;
  uint32_t la = 0, lb = 0;
  frame_payload(a, &pa, &la);
  frame_payload(b, &pb, &lb);
  return lessOfKeyFields(la, pa, lb, pb);
}

}  // namespace cairn
