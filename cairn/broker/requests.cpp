// The broker's requests: the row requests and their answers, the table-id
// query and the purge.

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "cairn/broker/broker.h"
#include "cairn/broker/checks.h"
#include "cairn/broker/events/broker_events.h"
#include "cairn/broker/frame.h"
#include "cairn/broker/sig_iterator.h"
#include "cairn/util/refp.h"
#include "cairn/cdb/smdb_cdb.h"
#include "cairn/cdb/smdb_cdb_iterator.h"
#include "cairn/embmgt/signals/cairn_signals.h"
#include "ose/bytes.h"
#include "cairn/smdb/cairn_env.h"
#include "cairn/smdb/smdb_error.h"
#include "cairn/smdb/smdb_iterator.h"
#include "cairn/smdb/smdb_table.h"

namespace cairn {

unsigned broker_nested_requests = 0;

namespace {

// A requester's get that waits for its owners open: kept here, without a
// wait of its own, while the broker serves its other signals; it ends when
// the answer that decides it comes, or when every owner it went to ended.
struct open_get {
  cairn_Signal_t* request = nullptr;  // the requester's, which carries the answer back
  refp<cairn_env> env;
  refp<smdb_iterator> it;
  sig_iterator* owners = nullptr;  // `it`, the request iterator that asked the owners
  std::vector<ose::PROCESS> pending;
  uint32_t id = 0;  // the get's id at its owners
  cairn_err result = CAIRN_NO_ENTRY;
};
// In the order they were opened. Never destroyed: what a killed broker
// left open goes at its next start, and what a test's kernel ends with
// goes before that kernel ends (forget_open_requests), not at the
// program's exit, where no kernel runs.
std::vector<std::unique_ptr<open_get>>& g_open = *new std::vector<std::unique_ptr<open_get>>;
// The record of the last get that ended, holding nothing of it but the
// storage of its owners' list: the next get takes it rather than making
// its own.
std::unique_ptr<open_get>& g_spareOpen = *new std::unique_ptr<open_get>;

std::unique_ptr<open_get> new_open_get(cairn_Signal_t* request, const refp<cairn_env>& env,
                                       const refp<smdb_iterator>& it, sig_iterator& owners) {
  std::unique_ptr<open_get> open = g_spareOpen ? std::move(g_spareOpen) : std::make_unique<open_get>();
  open->request = request;
  open->env = env;
  open->it = it;
  open->owners = &owners;
  open->id = 0;
  open->result = CAIRN_NO_ENTRY;
  return open;
}

// Lets go of what an ended get held, its owners' list emptied, and keeps
// the record as the spare.
void keep_spare_open_get(std::unique_ptr<open_get> open) {
  open->request = nullptr;
  open->env = nullptr;
  open->it = nullptr;
  open->owners = nullptr;
  open->pending.clear();
  g_spareOpen = std::move(open);
}

constexpr ose::OSBUFSIZE kBareAnswer = 80;
constexpr ose::OSBUFSIZE kTableIdAnswer = 72;
constexpr uint32_t kTagMessageText = 10;
constexpr char kNoAnswerText[] = "Failed to allocat response signal";
constexpr size_t kProcessNameChars = 32;

class nesting {
 public:
  nesting() { ++broker_nested_requests; }
  ~nesting() { --broker_nested_requests; }
  nesting(const nesting&) = delete;
  nesting& operator=(const nesting&) = delete;
};

// The request's header, as far as the signal holds it (the rest 0).
CairnHeader header_of(cairn_Signal_t* sig) {
  CairnHeader h;
  const ose::OSBUFSIZE size = cairn_sigsize(&sig);
  if (size > kSubRealm)
    std::memcpy(h.bytes, reinterpret_cast<const uint8_t*>(sig) + kSubRealm,
                std::min<size_t>(CairnHeader::kBytes, size - kSubRealm));
  return h;
}

// The table a request names: by its id, or by the name in payload field 1
// under the id 0xFFFFFFFF.
smdb_table* table_of(cairn_Signal_t* sig) {
  const uint32_t id = ose::get32(sig, kTableId);
  if (id != 0xFFFFFFFF) return broker_table(id);
  const uint8_t* payload;
  uint32_t length;
  if (!frame_payload(sig, &payload, &length)) return nullptr;
  const char* name = frame_table_name(payload, length);
  return name ? broker_table(name) : nullptr;
}

// The 80-byte answer without row to a request that was not served: the
// header of the request's environment, the request id, table id and table
// version of the request's header, and `code`.
void answer_refused(cairn_Signal_t* request, const CairnHeader& request_header, const cairn_env& env, cairn_err code) {
  cairn_Signal_t* answer = broker_new_answer(CAIRN_RESPONSE, kBareAnswer, "make_iterator()");
  if (!answer) return;
  CairnHeader h;
  cairn_env::setupCairnHeader(h, &env);
  for (size_t offset : {CairnHeader::kRequestId, CairnHeader::kTableId, CairnHeader::kTableVersion})
    ose::put32(h.bytes, offset, ose::get32(request_header.bytes, offset));
  std::memcpy(reinterpret_cast<uint8_t*>(answer) + kSubRealm, h.bytes, CairnHeader::kBytes);
  ose::put32(answer, kResult, code);
  cairn_send(&answer, cairn_sender(&request));
}

// The name of a process (of any module of the box), at most 32 characters.
std::string process_name(ose::PROCESS pid) {
  std::string name;
  uint32_t card;
  if (!ose::get_name_and_card(pid, &name, &card)) return "";
  return name.substr(0, kProcessNameChars);
}

void report_failure(ose::SIGSELECT number, cairn_Signal_t* request, smdb_iterator& it) {
  static const loadmod::EventRecord* const kEvents[][2] = {
      {&cairn_evt_create_failed, &cairn_evt_create_failed_dbg},
      {&cairn_evt_modify_failed, &cairn_evt_modify_failed_dbg},
      {&cairn_evt_delete_failed, &cairn_evt_delete_failed_dbg},
  };
  const unsigned op = number == CAIRN_CREATE ? 0 : number == CAIRN_MODIFY ? 1 : 2;
  const std::string process = process_name(cairn_sender(&request));
  if (generateEvent(number, it))
    loadmod::genevent(kEvents[op][0], process.c_str(), it.table().getDisplayName(), it.getErrorText(false).c_str());
  else
    loadmod::genevent(kEvents[op][1], process.c_str(), it.table().getDisplayName(), smdb_error::text(it.result()));
}

// Runs the request's operation on the iterator.
void run_operation(ose::SIGSELECT number, cairn_Signal_t* request, smdb_iterator& it) {
  switch (number) {
    case CAIRN_GET:
    case CAIRN_NEXT: {
      const bool done = number == CAIRN_GET ? it.get() : it.next();
      bool scratch = false;
      if (done && (ose::get16(request, kFlags) & CairnHeader::EXTERNALIZING) && !it.extern_imp(scratch) &&
          it.result() != CAIRN_CONFIRM_NEEDED)
        it.setResult(CAIRN_CONTINUE_QUERY);
      return;
    }
    case CAIRN_CREATE:
    case CAIRN_MODIFY:
    case CAIRN_DELETE: {
      const bool done = number == CAIRN_CREATE ? it.create() : number == CAIRN_MODIFY ? it.modify() : it.remove();
      if (!done) report_failure(number, request, it);
      return;
    }
    default: it.setResult(CAIRN_CMD_FAILED);
  }
}

// The request's buffer made `size` bytes (at least 80) to carry its answer,
// or a new buffer with the request's header; null when neither can be had.
cairn_Signal_t* answer_buffer(cairn_Signal_t* request, ose::OSBUFSIZE size) {
  size = std::max(size, kBareAnswer);
  if (cairn_sigsize(&request) == size || cairn_set_sigsize(&request, size)) return request;
  cairn_Signal_t* answer = cairn_kalloc(size, CAIRN_RESPONSE);
  if (answer) cairn_sigcpy(answer, request, kAreaLength);
  return answer;
}

// The broker's own checks of the request's context and, on
// "subscriberView", of the user's vSwitch; a refusal leaves its code in the
// iterator.
bool passes_checks(ose::SIGSELECT number, const CairnHeader& header, refp<smdb_iterator>& it) {
  return !invalidSubRealm(it, header) && subscriberViewAuth(it, header, number == CAIRN_NEXT);
}

// Makes the iterator of a request whose header was read (make_iterator).
smdb_iterator* iterator_of(cairn_Signal_t* sig, const CairnHeader& header, cairn_env& env) {
  cairn_env::setupCairnEnv(header, env);
  smdb_table* table = nullptr;
  cairn_err code = CAIRN_SUCCESS;
  if (invalidSigVer(sig))
    code = CAIRN_INVALID_SIGVERS;
  else if (!(table = table_of(sig)))
    code = CAIRN_NO_TABLE;
  smdb_iterator* it = nullptr;
  if (table) {
    env.originProcess = cairn_sender(&sig);
    it = table->makeIterator(&env);
    if (!it) code = CAIRN_RESOURCE_LIMIT;
  }
  if (code != CAIRN_SUCCESS) answer_refused(sig, header, env, code);
  return it;
}

// The owner's answer that the get kept as it came, made the answer to
// `request`: the request's header, the owner's row (`length` its bytes),
// the same bytes as the row's encoding. Null when there is none, or the
// get did not end in 0.
cairn_Signal_t* passed_on(cairn_Signal_t* request, const smdb_iterator& it, sig_iterator* forwarding,
                          uint32_t& length) {
  cairn_Signal_t* answer = forwarding ? forwarding->takePassedOn() : nullptr;
  if (!answer) return nullptr;
  if (it.result() != CAIRN_SUCCESS) {
    cairn_free_buf(&answer);
    return nullptr;
  }
  length = ose::get32(answer, kAreaLength);
  cairn_sigcpy(answer, request, kAreaLength);
  return answer;
}

// The answer to `request` in its own buffer or a new one, carrying the
// iterator's encoding (with the row's fields when `row`) of `length` bytes;
// null when the encoding or the buffer cannot be had.
cairn_Signal_t* encoded_answer(cairn_Signal_t* request, smdb_iterator& it, bool row, uint32_t& length) {
  const unsigned char* bytes = nullptr;
  if (!it.toSignalScratch(bytes, length, row)) return nullptr;
  cairn_Signal_t* answer = answer_buffer(request, kArea + length);
  if (answer && length) std::memcpy(reinterpret_cast<uint8_t*>(answer) + kArea, bytes, length);
  return answer;
}

// Turns the row request into its answer and sends it to the requester:
// 0xA05 with the iterator's code, carrying the row for 0 and 46 and only the
// reserved items otherwise; in the request's own buffer where it fits, else
// in a new one. When the answer cannot be had, the request's buffer carries
// a text that says so, with 41. True when the request's buffer was sent.
bool send_answer(cairn_Signal_t* request, smdb_iterator& it, sig_iterator* forwarding) {
  const ose::PROCESS to = cairn_sender(&request);
  const bool row = it.result() == CAIRN_SUCCESS || it.result() == CAIRN_CONTINUE_QUERY;
  uint32_t length = 0;
  cairn_Signal_t* answer = passed_on(request, it, forwarding, length);
  if (!answer) answer = encoded_answer(request, it, row, length);
  if (!answer) {
    it.setResult(CAIRN_RESOURCE_LIMIT);
    const uint32_t field = 8 + sizeof kNoAnswerText;
    answer = answer_buffer(request, kArea + field);
    length = answer ? field : 0;
    if (answer)
      put_field(reinterpret_cast<uint8_t*>(answer) + kArea, kTagMessageText, sizeof kNoAnswerText, kNoAnswerText);
    else
      answer = request;
  }
  const bool own = answer == request;
  ose::put32(answer, kSigNo, CAIRN_RESPONSE);
  ose::put32(answer, kSigVersion, CAIRN_SIG_VERSION);
  ose::put32(answer, kEnvWord, it.ownerProcess ? it.ownerProcess : ose::current_process());
  ose::put32(answer, kResult, it.result());
  ose::put8(answer, kProfile, 0);
  ose::put32(answer, kAreaLength, length);
  cairn_send(&answer, to);
  return own;
}

// Ends an open get with what its answers made of it: the get's end, then
// its answer to the requester.
void end_open_get(open_get* open, cairn_Signal_t* answer) {
  const auto at = std::find_if(g_open.begin(), g_open.end(), [&](const auto& each) { return each.get() == open; });
  std::unique_ptr<open_get> ended = std::move(*at);
  g_open.erase(at);
  ended->it->endGet(ended->owners->takeGetAnswer(ended->result, answer));
  if (!send_answer(ended->request, *ended->it, ended->owners)) cairn_free_buf(&ended->request);
  keep_spare_open_get(std::move(ended));
}

// Opens the get `sig` of `it`, which asks the owners: true when it went to
// an owner and waits open (the broker keeps `sig`); false when it ended
// before, its code in the iterator.
bool opened_get(cairn_Signal_t* sig, const refp<cairn_env>& env, const refp<smdb_iterator>& it, sig_iterator& owners) {
  if (!it->beginGet()) return false;
  std::unique_ptr<open_get> open = new_open_get(sig, env, it, owners);
  const cairn_err sent = owners.sendGet(open->pending, open->id);
  if (sent != CAIRN_SUCCESS) {
    keep_spare_open_get(std::move(open));
    it->endGet(sent);
    return false;
  }
  g_open.push_back(std::move(open));
  return true;
}

// Whether the get waits for its owners open: a requester's get of the
// broker's request iterator, which waits without time-out (an ended owner
// ends it), while there is room for one more.
bool opens(const smdb_iterator& it, const cairn_env& env) {
  return asks_owners(it) && env.responseTimeout == ose::OS_NO_TIMEOUT && g_open.size() < kMaxOpenRequests;
}

// Runs the request's operation; true when it is a get left open, answered
// when its owners' answers come.
bool left_open(ose::SIGSELECT number, cairn_Signal_t* sig, const refp<cairn_env>& env, const refp<smdb_iterator>& it,
               sig_iterator* forwarding) {
  if (forwarding && opens(*it, *env)) return opened_get(sig, env, it, *forwarding);
  run_operation(number, sig, *it);
  return false;
}

}  // namespace

bool request_answer_elsewhere(cairn_Signal_t* sig) {
  const uint32_t id = ose::get32(sig, kRequestId);
  const auto at = std::find_if(g_open.begin(), g_open.end(), [&](const auto& open) { return open->id == id; });
  if (at == g_open.end()) return false;
  open_get* open = at->get();
  cairn_Signal_t* answer = nullptr;
  if (take_answer(sig, open->pending, open->result, answer) || open->pending.empty()) end_open_get(open, answer);
  return true;
}

void open_requests_peer_ended(ose::PROCESS pid) {
  std::vector<open_get*> ended;
  for (const auto& open : g_open)
    if (rm_process(open->pending, pid) && open->pending.empty()) ended.push_back(open.get());
  for (open_get* open : ended) end_open_get(open, nullptr);
}

bool open_requests() { return !g_open.empty(); }

void forget_open_requests() { g_open.clear(); }

cairn_Signal_t* broker_new_answer(ose::SIGSELECT number, ose::OSBUFSIZE size, const char* handler) {
  cairn_Signal_t* answer = cairn_kalloc(size, number);
  if (!answer) {
    broker_memory_event(size, "signal pool", handler);
    return nullptr;
  }
  std::memset(reinterpret_cast<uint8_t*>(answer) + 4, 0, size - 4);
  ose::put32(answer, kSigVersion, CAIRN_SIG_VERSION);
  return answer;
}

smdb_iterator* make_iterator(cairn_Signal_t* sig, cairn_env& env) { return iterator_of(sig, header_of(sig), env); }

int proc_allimp(ose::SIGNAL* sig, uint32_t user) {
  // The header is read once: every step below works from this copy.
  const CairnHeader header = header_of(sig);
  refp<cairn_env> env = new cairn_env(false, CAIRN_APP_INTERNAL);
  const bool owner = broker_nested_requests < kMaxNestedRequests + kOwnersNestedRequests && awaited(ose::sender(&sig));
  if (broker_nested_requests >= kMaxNestedRequests && !owner) {
    cairn_env::setupCairnEnv(header, *env);
    answer_refused(sig, header, *env, CAIRN_APP_BUSY);
    return 0;
  }
  nesting served;
  refp<smdb_iterator> it = iterator_of(sig, header, *env);
  if (!it) return 0;
  it->requestId = ose::get32(sig, kRequestId);
  const ose::SIGSELECT number = ose::get32(sig, kSigNo);
  // A get's row that the broker only forwards may go back as its owner
  // answered it.
  const bool forwarded =
      number == CAIRN_GET && !(ose::get16(header.bytes, CairnHeader::kFlags) & CairnHeader::EXTERNALIZING);
  auto* forwarding = forwarded ? dynamic_cast<sig_iterator*>(it.get()) : nullptr;
  if (forwarding) forwarding->allowPassingOn();
  auto* stored = user == kReplayingOwner ? dynamic_cast<smdb_cdb_iterator*>(it.get()) : nullptr;
  if (stored) stored->options |= smdb_cdb_iterator::kNoNotice;
  const uint8_t* payload;
  uint32_t length;
  // While the broker replays into an owner, the owner's requests reach
  // stored rows only.
  if ((user == kReplayingOwner && !stored) || !frame_payload(sig, &payload, &length))
    it->setResult(CAIRN_CMD_FAILED);
  else if (it->fromSignal(payload, length) && passes_checks(number, header, it) &&
           left_open(number, sig, env, it, forwarding))
    return 1;
  return send_answer(sig, *it, forwarding) ? 1 : 0;
}

int proc_table_id(ose::SIGNAL* sig, uint32_t) {
  const ose::PROCESS from = cairn_sender(&sig);
  const ose::OSBUFSIZE size = cairn_sigsize(&sig);
  cairn_Signal_t* answer = broker_new_answer(CAIRN_TABLE_ID_RESP, kTableIdAnswer, "proc_table_id()");
  if (!answer) return 0;
  cairn_err code = CAIRN_INVALID_SIGVERS;
  const smdb_table* table = nullptr;
  if (!invalidSigVer(sig)) {
    const auto* name = reinterpret_cast<const char*>(sig) + kAreaLength;
    const bool named = size > kAreaLength && std::memchr(name, 0, size - kAreaLength);
    table = named ? broker_table(name) : nullptr;
    code = table ? CAIRN_SUCCESS : CAIRN_NO_TABLE;
  }
  if (size >= kTableId) {
    ose::put32(answer, kSubRealm, ose::get32(sig, kSubRealm));
    ose::put32(answer, kRequestId, ose::get32(sig, kRequestId));
  }
  ose::put32(answer, kTableId, table ? table->id() : 0);
  ose::put32(answer, kTableVersion, table ? table->version() : 0);
  ose::put32(answer, kResult, code);
  cairn_send(&answer, from);
  return 0;
}

int proc_purge(ose::SIGNAL* sig, uint32_t) {
  cairn_Signal_t* answer = broker_new_answer(CAIRN_RESPONSE, kBareAnswer, "proc_purge()");
  if (!answer) return 0;
  const ose::PROCESS from = cairn_sender(&sig);
  if (invalidSigVer(sig)) {
    ose::put32(answer, kResult, CAIRN_INVALID_SIGVERS);
  } else {
    refp<cairn_env> env = new cairn_env(false, CAIRN_APP_INTERNAL);
    cairn_env::setupCairnEnv(header_of(sig), *env);
    env->originProcess = from;
    CairnHeader h;
    cairn_env::setupCairnHeader(h, env.get());
    ose::put32(h.bytes, CairnHeader::kRequestId, ose::get32(sig, kRequestId));
    std::memcpy(reinterpret_cast<uint8_t*>(answer) + kSubRealm, h.bytes, CairnHeader::kBytes);
    smdb_cdb::default_cdb()->purgeCdb(*env);
    ose::put32(answer, kResult, CAIRN_SUCCESS);
  }
  cairn_send(&answer, from);
  return 0;
}

}  // namespace cairn
