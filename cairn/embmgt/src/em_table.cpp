// The table base: serving one request, answers, questions, and the table as
// a client of the broker.

#include "cairn/embmgt/em_table.h"

#include <cstring>
#include <utility>

#include "cairn/embmgt/signals/cairn_signals.h"
#include "cairn/embmgt/em_lib.h"
#include "cairn/embmgt/regkey.h"
#include "embmgt_events.h"
#include "loadmod/heap/heap.h"
#include "messages.h"
#include "ose/bytes.h"

namespace cairn {
namespace {

// Beyond a signal's size, what writing it takes: the length word behind
// its last value.
constexpr ose::OSBUFSIZE kGrowthSlack = 16;

constexpr uint8_t kKindMessage = 2;
constexpr uint8_t kKindQuestion = 18;
constexpr uint8_t kKindPassword = 19;

constexpr uint32_t kTagMessage = 2;
constexpr uint32_t kTagInvalidField = 9;
constexpr uint32_t kTagQuestion = 18;
constexpr uint32_t kTagTicks = 23;
constexpr uint32_t kTagTimestamp = 24;

constexpr uint8_t kOption1 = 0x80;
constexpr uint8_t kOption2 = 0x40;
constexpr uint8_t kYesNo = 0x20;
constexpr uint8_t kAnswered = 0x10;

constexpr char kPasswordPrompt[] = "Enter password to encrypt/decrypt private data";

// The free probe that tells a row too large for the signal from exhausted
// signal memory.
constexpr ose::OSBUFSIZE kProbeBytes = 160;

uint16_t flags_of(cairn_Signal_t* sig) { return ose::get16(sig, kFlags); }

}  // namespace

em_Table::em_Table(em_Lib* agent, const em_TableProps_t* props, em_RegType_t type, uint32_t subRealm)
    : agent_(agent), props_(props), regType_(type), subRealm_(subRealm) {
  if (!agent) ose::assertion_failed("emh != 0", __FILE__, __LINE__);
  tableIndex_ = agent->addTable(props);
}

em_Table::~em_Table() {
  if (agent_) agent_->deregister(this, tableIndex_);
  cairn_free_buf(&currentRequest_);
}

// ---------------------------------------------------------------------------
// Fields

void em_Table::clearKeys() {
  for (unsigned fx = 0; fx < props_->numKeys; ++fx) present_[fx] = false;
  errors_.reset();
  reservedKind_ = 0;
}

void em_Table::clearValues() {
  for (unsigned fx = props_->numKeys; fx < present_.size(); ++fx) present_[fx] = false;
  errors_.reset();
  reservedKind_ = 0;
}

void em_Table::resetState() {
  errors_.reset();
  reservedKind_ = 0;
  currentRequest_ = nullptr;
}

uint32_t em_Table::cdb_table_version() const {
  return currentRequest_ ? ose::get32(currentRequest_, kTableVersion) : props_->version;
}

uint32_t em_Table::getSubscriberRealm() const { return agent_->getValidRealm(subRealm_); }

uint8_t em_Table::getSubscriber() const {
  return uint8_t((currentRequest_ ? ose::get32(currentRequest_, kSubRealm) : getSubscriberRealm()) >> 8);
}

cairn_Signal_t* em_Table::takeRequest() { return std::exchange(currentRequest_, nullptr); }

ose::PROCESS em_Table::getMgmtAppPid() const { return currentRequest_ ? ose::get32(currentRequest_, kEnvWord) : 0; }

bool em_Table::internalizing() const {
  return currentRequest_ && (flags_of(currentRequest_) & CAIRN_FLAG_REPLAYED) != 0;
}

bool em_Table::unmarshall(cairn_Signal_t* request) {
  present_.reset();
  errors_.reset();
  reservedKind_ = 0;
  cairn_SignalBuffer in(request, false);
  if (!fromSignal_(in)) return false;
  currentRequest_ = request;
  return true;
}

void em_Table::stampNow(ose::OSTICK ticks) {
  timestamp_ = uint64_t(ticks ? ticks : ose::get_ticks()) * agent_->tickLength();
}

// ---------------------------------------------------------------------------
// The row operations the base answers

cairn_err em_Table::unserved() {
  present_.reset();
  return CAIRN_CMD_FAILED;
}

cairn_err em_Table::get_imp() { return unserved(); }
cairn_err em_Table::next_imp() { return unserved(); }
cairn_err em_Table::create_imp() { return unserved(); }
cairn_err em_Table::remove_imp() { return unserved(); }
cairn_err em_Table::modify_imp() { return unserved(); }

// ---------------------------------------------------------------------------
// Serving a request

cairn_err em_Table::runOperation(ose::SIGSELECT number) {
  cairn_err result;
  switch (number) {
    case CAIRN_GET:
    case CAIRN_NEXT:
      result = number == CAIRN_GET ? get_imp() : next_imp();
      if (result == CAIRN_SUCCESS && timestamp_ == 0) stampNow(0);
      return result;
    case CAIRN_CREATE: return create_imp();
    case CAIRN_MODIFY: return modify_imp();
    case CAIRN_DELETE: return remove_imp();
    case CAIRN_EXTERNALIZE: return extern_imp();
    case CAIRN_DOWNGRADE: return downgrade_imp();
    case CAIRN_UPGRADE: return upgrade_imp();
    default: return CAIRN_CMD_FAILED;
  }
}

bool em_Table::operator()(cairn_Signal_t* request, cairn_Signal_t** response) {
  *response = nullptr;
  timestamp_ = 0;
  present_.reset();
  errors_.reset();
  reservedKind_ = 0;
  ose::SIGSELECT number = ose::get32(request, kSigNo);
  bool fields = true;
  cairn_err result;
  if (!unmarshall(request)) {
    loadmod::genevent(&embmgtevt_unmarshall_err, agent_->processName(), number, props_->name);
    agent_->count(em_Lib::UNMARSHALL);
    result = CAIRN_INVALID_FIELD;
    fields = false;
  } else if (number < CAIRN_GET || number > CAIRN_DOWNGRADE || number == CAIRN_RESPONSE) {
    result = CAIRN_CMD_FAILED;
    fields = false;
  } else {
    result = runOperation(number);
  }
  agent_->rowAnswered(request, result);
  bool kept = makeResponse(result, fields, request, response);
  if (number == CAIRN_UPGRADE && *response) ose::put16(*response, kFlags, flags_of(*response) | CAIRN_FLAG_REPLAYED);
  resetState();
  return kept;
}

bool em_Table::putReserved(cairn_SignalBuffer& b, cairn_err result) const {
  static const char kEmpty[3] = {};
  if (reservedKind_ == kKindQuestion && result == CAIRN_CONFIRM_NEEDED) {
    if (!b.putTag(kTagQuestion) || !b.put(8, qprops_.bytes, 3, kEmpty)) return false;
  } else if (reservedKind_ == kKindMessage) {
    if (!b.putTag(kTagMessage) || !b.put32(qprops_.bytes[4])) return false;
  } else if (reservedKind_ == kKindPassword && result == CAIRN_CONFIRM_NEEDED) {
    char texts[2 + sizeof kPasswordPrompt] = {};
    std::memcpy(texts + 2, kPasswordPrompt, sizeof kPasswordPrompt);
    if (!b.putTag(kTagQuestion) || !b.put(8, qprops_.bytes, sizeof texts, texts)) return false;
  }
  for (size_t fx = errors_._Find_first(); fx < errors_.size(); fx = errors_._Find_next(fx))
    if (!(b.putTag(kTagInvalidField) && b.put32(uint32_t(fx)))) return false;
  if (timestamp_ != 0) {
    if (!b.putTag(kTagTicks) || !b.put32(agent_->ticksSinceStart())) return false;
    if (!b.putTag(kTagTimestamp) || !b.put64(timestamp_)) return false;
  }
  return true;
}

// Encodes the fields and the reserved fields as an answer into *out. True
// with the answer, or with null when there was nothing to encode; false when
// the encoding failed.
bool em_Table::encodeAnswer(cairn_err result, cairn_Signal_t** out) {
  *out = nullptr;
  cairn_SignalBuffer b(cairn_SignalBuffer::sized{rowBytes_});
  if (!toSignal_(b) || !putReserved(b, result)) return false;
  cairn_Signal_t* sig = b.signalBuffer();
  if (!sig) return !b.failed();
  rowBytes_ = cairn_sigsize(&sig) + kGrowthSlack;
  ose::put32(sig, kSigNo, CAIRN_RESPONSE);
  ose::put32(sig, kSigVersion, CAIRN_SIG_VERSION);
  ose::put32(sig, kResult, result);
  *out = sig;
  return true;
}

bool em_Table::makeResponse(cairn_err result, bool withFields, cairn_Signal_t* request, cairn_Signal_t** response) {
  if (result == CAIRN_PENDING_RESPONSE) return currentRequest_ == nullptr;
  if (flags_of(request) & CAIRN_FLAG_NO_RESPONSE) {
    if (result != CAIRN_SUCCESS) {
      loadmod::genevent(&embmgtevt_table_oper_err, agent_->processName(), result, ose::get32(request, kSigNo),
                        props_->name);
      agent_->count(em_Lib::REPLAY);
    }
    return false;
  }
  if (withFields) {
    if (encodeAnswer(result, response)) {
      if (*response) return false;
    } else {
      cairn_Signal_t* probe = cairn_kalloc(kProbeBytes, CAIRN_RESPONSE);
      if (probe)
        cairn_free_buf(&probe);
      else
        result = agent_->resourceLimit(80);
    }
  }
  // An answer without fields. The request stays whole, so that a NEXT can
  // still be offered to the next registration; only without signal memory
  // does the request itself become the answer.
  *response = new_message(CAIRN_RESPONSE, 0);
  if (*response) {
    ose::put32(*response, kResult, result);
    return false;
  }
  answer_in_place(request, result);
  *response = request;
  return true;
}

// ---------------------------------------------------------------------------
// Deferred answers

cairn_err em_Table::sendResponse(cairn_Signal_t** request, cairn_err result, ose::OSTICK ticks) {
  if (!request || !*request) return CAIRN_CMD_FAILED;
  ose::SIGSELECT number = ose::get32(*request, kSigNo);
  if (result == CAIRN_SUCCESS && (number == CAIRN_GET || number == CAIRN_NEXT)) stampNow(ticks);
  cairn_Signal_t* response = nullptr;
  if (!encodeAnswer(result, &response)) return CAIRN_RESOURCE_LIMIT;
  if (!response) {
    response = new_message(CAIRN_RESPONSE, 0);
    if (!response) return CAIRN_RESOURCE_LIMIT;
    ose::put32(response, kResult, result);
  }
  agent_->sendResponse(request, &response);
  present_.reset();
  errors_.reset();
  reservedKind_ = 0;
  return CAIRN_SUCCESS;
}

cairn_err em_Table::sendResponse(cairn_err result, ose::OSTICK ticks) {
  cairn_Signal_t* request = currentRequest_;
  cairn_err rc = sendResponse(&request, result, ticks);
  currentRequest_ = request;
  return rc;
}

// ---------------------------------------------------------------------------
// Questions

bool em_Table::findQuestion(cairn_qprops_t* props, const char** answer, const char* prompt) const {
  return cairn_SignalBuffer::findq(currentRequest_, props, answer, prompt);
}

bool em_Table::interactive() const { return currentRequest_ && (flags_of(currentRequest_) & CAIRN_FLAG_INTERACTIVE); }

// Puts question `message` with the option bits `options` into the answer,
// and returns the user's answer when the request carries it.
const char* em_Table::askQuestion(uint8_t message, uint8_t options) {
  uint16_t tableId = uint16_t(agent_->getTableId(tableIndex_));
  qprops_ = {};
  qprops_.bytes[0] = options;
  qprops_.bytes[4] = message;
  qprops_.bytes[6] = uint8_t(tableId >> 8);
  qprops_.bytes[7] = uint8_t(tableId);
  reservedKind_ = kKindQuestion;
  cairn_qprops_t found = qprops_;
  const char* text = nullptr;
  if (!findQuestion(&found, &text, nullptr) || !(found.bytes[0] & kAnswered)) return nullptr;
  return text;
}

bool em_Table::confirm(uint8_t message) {
  if (!interactive()) return true;
  const char* text = askQuestion(message, kOption1 | kOption2 | kYesNo);
  if (!text || (text[0] != 'y' && text[0] != 'Y')) return false;
  reservedKind_ = 0;
  return true;
}

bool em_Table::ask(uint8_t message, std::string* answer, bool option1, bool option2) {
  answer->clear();
  if (!interactive()) return true;
  const char* text = askQuestion(message, uint8_t((option1 ? kOption1 : 0) | (option2 ? kOption2 : 0)));
  if (!text) return false;
  answer->assign(text);
  reservedKind_ = 0;
  return true;
}

bool em_Table::reject(uint8_t message, uint8_t code) {
  if (!currentRequest_) return false;
  uint16_t tableId = uint16_t(agent_->getTableId(tableIndex_));
  reservedKind_ = kKindQuestion;
  qprops_.bytes[4] = message;
  qprops_.bytes[6] = uint8_t(tableId >> 8);
  qprops_.bytes[7] = uint8_t(tableId);
  const char* text = nullptr;
  findQuestion(&qprops_, &text, nullptr);
  qprops_.bytes[5] = code;
  qprops_.bytes[0] &= uint8_t(~kAnswered);
  return true;
}

void em_Table::message(uint8_t number) {
  reservedKind_ = kKindMessage;
  qprops_.bytes[4] = number;
}

uint8_t em_Table::getErrorMessageId() const { return reservedKind_ != 0 ? qprops_.bytes[4] : 0; }

const char* em_Table::getExportPassword() {
  qprops_ = {};
  ose::put16(qprops_.bytes, 2, uint16_t(sizeof kPasswordPrompt - 1));
  reservedKind_ = kKindPassword;
  cairn_qprops_t found = qprops_;
  const char* text = nullptr;
  if (!currentRequest_ || !findQuestion(&found, &text, kPasswordPrompt) || !*text) return nullptr;
  reservedKind_ = 0;
  return text;
}

// ---------------------------------------------------------------------------
// Registration, replay and client requests

// The key fields the owner set, encoded into owned keys (*out null when none
// is set). 41 when the encoding fails.
static cairn_err encode_keys(em_Table& table, em_TableKeys** out) {
  *out = nullptr;
  cairn_SignalBuffer b;
  if (!table.toSignal_(b)) return CAIRN_RESOURCE_LIMIT;
  cairn_Signal_t* sig = b.signalBuffer();
  if (!sig) return CAIRN_SUCCESS;
  uint32_t length = ose::get32(sig, kAreaLength);
  *out = em_TableKeys::newInstance(table.props(), length, reinterpret_cast<uint8_t*>(sig) + kArea, true);
  cairn_free_buf(&sig);
  return *out ? CAIRN_SUCCESS : CAIRN_RESOURCE_LIMIT;
}

cairn_err em_Table::registerRows() {
  clearValues();
  em_TableKeys* keys;
  if (cairn_err rc = encode_keys(*this, &keys)) return rc;
  cairn_err rc = agent_->registerRows(tableIndex_, this, keys, regType_, subRealm_, false);
  if (keys) keys->release();
  return rc;
}

cairn_err em_Table::registrationRefusal() const {
  for (const auto& [key, cb] : agent_->registrations())
    if (cb == this && key.state == emlib_regstate::NACKED) return cairn_err(key.refusal);
  return CAIRN_SUCCESS;
}

cairn_err em_Table::deregisterRows() {
  em_TableKeys* keys;
  if (cairn_err rc = encode_keys(*this, &keys)) return rc;
  if (!keys) return agent_->deregister(this, em_Lib::kNoTableId);
  cairn_err rc = agent_->deregisterRows(tableIndex_, this, keys, regType_, subRealm_);
  keys->release();
  return rc;
}

cairn_err em_Table::replay(cairn_Signal_t** completion) { return replaySubRealm(subRealm_, completion); }

cairn_err em_Table::replaySubRealm(uint32_t subRealm, cairn_Signal_t** completion) {
  em_Lib::query_t query;
  cairn_SignalBuffer b;
  if (!toSignal_(b)) {
    if (completion) cairn_free_buf(completion);
    return CAIRN_RESOURCE_LIMIT;
  }
  if (cairn_Signal_t* sig = b.signalBuffer()) {
    query.length = ose::get32(sig, kAreaLength);
    query.bytes = static_cast<uint8_t*>(loadmod::malloc(query.length));
    if (query.bytes) std::memcpy(query.bytes, reinterpret_cast<uint8_t*>(sig) + kArea, query.length);
    cairn_free_buf(&sig);
    if (!query.bytes) {
      if (completion) cairn_free_buf(completion);
      return CAIRN_RESOURCE_LIMIT;
    }
  }
  return agent_->replay(tableIndex_, &query, completion, regType_, subRealm);
}

cairn_err em_Table::encodeRequest(cairn_Signal_t** out) {
  *out = nullptr;
  cairn_SignalBuffer b(cairn_SignalBuffer::sized{rowBytes_});
  if (!toSignal_(b)) return CAIRN_RESOURCE_LIMIT;
  if (agent_->getTableId(tableIndex_) == em_Lib::kNoTableId) {
    uint32_t n = uint32_t(std::strlen(props_->name) + 1);
    if (!b.putTag(1) || !b.put(n, props_->name)) return CAIRN_RESOURCE_LIMIT;
  }
  *out = b.signalBuffer();
  if (*out) rowBytes_ = cairn_sigsize(out) + kGrowthSlack;
  // A request without fields (a keyless table's row): an empty one.
  if (!*out) *out = new_message(CAIRN_GET, 0);
  return *out ? CAIRN_SUCCESS : CAIRN_RESOURCE_LIMIT;
}

cairn_err em_Table::clientRequest(ose::SIGSELECT number, uint32_t subRealm) {
  cairn_Signal_t* request;
  if (cairn_err rc = encodeRequest(&request)) return rc;
  ose::put32(request, kSigNo, number);
  if (subRealm == kDefaultSubRealm) subRealm = subRealm_;
  cairn_err result;
  switch (number) {
    case CAIRN_GET: result = agent_->getRow(tableIndex_, &request, subRealm); break;
    case CAIRN_NEXT: result = agent_->nextRow(tableIndex_, &request, subRealm); break;
    case CAIRN_CREATE: result = agent_->createRow(tableIndex_, &request, subRealm); break;
    case CAIRN_MODIFY: result = agent_->modifyRow(tableIndex_, &request, subRealm); break;
    default: result = agent_->deleteRow(tableIndex_, &request, subRealm); break;
  }
  if (request && ose::get32(request, kSigNo) != number) {
    present_.reset();
    errors_.reset();
    cairn_SignalBuffer in(request, false);
    if (!fromSignal_(in) && result == CAIRN_SUCCESS) result = CAIRN_INVALID_FIELD;
  }
  cairn_free_buf(&request);
  currentRequest_ = nullptr;
  return result;
}

cairn_err em_Table::get(uint32_t subRealm) { return clientRequest(CAIRN_GET, subRealm); }
cairn_err em_Table::next(uint32_t subRealm) { return clientRequest(CAIRN_NEXT, subRealm); }
cairn_err em_Table::create(uint32_t subRealm) { return clientRequest(CAIRN_CREATE, subRealm); }
cairn_err em_Table::modify(uint32_t subRealm) { return clientRequest(CAIRN_MODIFY, subRealm); }
cairn_err em_Table::remove(uint32_t subRealm) { return clientRequest(CAIRN_DELETE, subRealm); }

bool em_registerTables(const std::vector<em_Registration>& tables, const em_RegistrationFailed& failed) {
  for (const auto& [name, table] : tables)
    if (const cairn_err code = table->registerRows(); code != CAIRN_SUCCESS) {
      failed(name, code);
      return false;
    }
  return true;
}

bool em_registrationsTaken(const std::vector<em_Registration>& tables, const em_RegistrationFailed& failed) {
  for (const auto& [name, table] : tables)
    if (const cairn_err code = table->registrationRefusal(); code != CAIRN_SUCCESS) {
      failed(name, code);
      return false;
    }
  return true;
}

}  // namespace cairn
