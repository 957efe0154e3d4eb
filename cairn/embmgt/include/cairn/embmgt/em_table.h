// The table base of the management agent.
//
// Every management table a process owns or reads is an em_Table. The class
// generated from the table's schema document (<table>BaseTable) holds the
// row's fields and its codecs; the hand-written class (<table>Table) derives
// from it and implements the row operations the table serves. The agent
// (cairn/embmgt/em_lib.h) hands each row request that the broker routes to the
// process to the tables whose registrations match; the table decodes the
// request into its fields, runs the operation and answers from its fields.
// The same object is also a client of its table through the broker.
#pragma once

#include <bitset>
#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "cairn/embmgt/signals/cairn_err.h"
#include "cairn/embmgt/em_types.h"
#include "cairn/embmgt/signal_buffer.h"

namespace cairn {

class em_Lib;

// A registration's callback: serves one request, and says whether it kept
// the request signal (to answer it later). A response it makes is left in
// *response for the agent to route.
class em_TableCB {
 public:
  virtual bool operator()(cairn_Signal_t* request, cairn_Signal_t** response) = 0;
  virtual ~em_TableCB() = default;
};

class em_Table : public em_TableCB {
 public:
  // Binds the table to `agent` (never null: a null agent stops the process)
  // and adds its properties to the agent's table list.
  em_Table(em_Lib* agent, const em_TableProps_t* props, em_RegType_t type, uint32_t subRealm);

  // Serves one request routed by the agent (GET to DOWNGRADE): decodes it,
  // runs the operation, and leaves the answer in *response unless the
  // operation kept the request (result 3) or no answer is wanted.
  bool operator()(cairn_Signal_t* request, cairn_Signal_t** response) override;

  // Withdraws every registration of the object; frees a kept request.
  ~em_Table() override;

  // The table's process died: its agent, its signals and its heap blocks
  // went with it. The table forgets them, so that deleting it afterwards
  // calls on none of them.
  void abandon() {
    agent_ = nullptr;
    currentRequest_ = nullptr;
    abandonFields_();
  }
  // The generated codec forgets the heap blocks its fields hold.
  virtual void abandonFields_() {}

  // The codecs, generated: every present field under tag 256 + its index;
  // decoding needs every key field and fails on a present field that does
  // not decode (its error bit is then set).
  virtual bool toSignal_(cairn_SignalBuffer&) { return false; }
  virtual bool fromSignal_(cairn_SignalBuffer&) { return false; }

  // --- Registration and replay (results: 0, 33 unknown table, 41 no memory)

  // Registers the rows selected by the key fields the owner set (all rows
  // when none is set); the values are cleared first.
  cairn_err registerRows();
  cairn_err deregisterRows();
  // The broker's answer to a registration of the object that it refused and
  // that still waits for the agent to send it again; CAIRN_SUCCESS when none
  // does. (Registrations are answered asynchronously: registerRows fails
  // only for what the agent itself refuses.)
  cairn_err registrationRefusal() const;

  // Asks the broker to replay the stored rows into the table, restricted to
  // the fields now present; the agent takes the completion signal (a pointer
  // to null for none) and sends it to the process when the replay ended.
  cairn_err replay(cairn_Signal_t** completion);
  cairn_err replaySubRealm(uint32_t subRealm, cairn_Signal_t** completion);

  // --- The table as a client of the broker: sends the present fields and
  // reads the answer back into the fields. kDefaultSubRealm means the
  // object's own. Results: the answer's, or CAIRN_NO_TABLE,
  // CAIRN_INVALID_FIELD, CAIRN_CMD_FAILED, CAIRN_RESOURCE_LIMIT,
  // CAIRN_NOT_RESPONDING, CAIRN_NOT_INITIALIZED.
  cairn_err get(uint32_t subRealm = kDefaultSubRealm);
  cairn_err next(uint32_t subRealm = kDefaultSubRealm);
  cairn_err create(uint32_t subRealm = kDefaultSubRealm);
  cairn_err modify(uint32_t subRealm = kDefaultSubRealm);
  cairn_err remove(uint32_t subRealm = kDefaultSubRealm);

  // --- Deferred answers to a request the table kept (result
  // CAIRN_PENDING_RESPONSE): answered from the fields now set. `ticks` (0:
  // now) stamps a GET or NEXT row. Results: CAIRN_SUCCESS, CAIRN_CMD_FAILED
  // without a request, CAIRN_RESOURCE_LIMIT when the answer cannot be made.
  cairn_err sendResponse(cairn_Signal_t** request, cairn_err result, ose::OSTICK ticks = 0);
  cairn_err sendResponse(cairn_err result, ose::OSTICK ticks = 0);

  // --- Questions to the user of an interactive request (the front end
  // re-sends the request with the answer).

  // True when the request is not interactive or carries a "y" answer to
  // question `message`; otherwise the answer asks it (return result 1).
  bool confirm(uint8_t message);
  // As confirm for a question with two options; the answer into *answer.
  bool ask(uint8_t message, std::string* answer, bool option1, bool option2);
  // Marks question `message` rejected with `code`; false without a request.
  bool reject(uint8_t message, uint8_t code);
  // The password the user gave for exporting private data, or null (the
  // answer then asks for it).
  const char* getExportPassword();

  // Names message `number` of the table's schema in the answer (field 2).
  void message(uint8_t number);
  // The number of the message or question the answer names, 0 for none.
  uint8_t getErrorMessageId() const;

  // --- Fields

  bool isPresent(unsigned fx) const { return present_[fx]; }
  void setPresent(unsigned fx) { present_[fx] = true; }
  void clearPresent(unsigned fx) { present_[fx] = false; }
  // Names field `fx` in the answer as the one that made the request fail;
  // whether a field is so named (also by a decoding that failed on it).
  void flagField(unsigned fx) { errors_[fx] = true; }
  bool fieldFlagged(unsigned fx) const { return errors_[fx]; }
  void clearKeys();
  void clearValues();
  void resetState();

  // The current request's table version, else the table's.
  uint32_t cdb_table_version() const;
  // The object's sub-realm, the agent's default for kDefaultSubRealm.
  uint32_t getSubscriberRealm() const;
  // The vSwitch of the request being served (its sub-realm's bits 8-15);
  // outside a request, the object's own.
  uint8_t getSubscriber() const;
  // Decodes a request into the fields; on success it becomes the current one.
  bool unmarshall(cairn_Signal_t* request);

  // The request being served, null outside one.
  cairn_Signal_t* currentRequest() const { return currentRequest_; }
  // Takes the request being served over: the agent then does not answer it
  // (the operation answers CAIRN_PENDING_RESPONSE) and the taker answers it
  // later with sendResponse. Null outside a request.
  cairn_Signal_t* takeRequest();
  // The process of the management application whose request is being
  // served (the request's environment word), 0 outside a request.
  ose::PROCESS getMgmtAppPid() const;
  // Whether the request being served is a replay of stored rows.
  bool internalizing() const;

  em_Lib* agent() const { return agent_; }
  const em_TableProps_t* props() const { return props_; }
  uint32_t tableIndex() const { return tableIndex_; }
  em_RegType_t regType() const { return regType_; }
  uint32_t subRealm() const { return subRealm_; }
  void setTimestamp(uint64_t micros) { timestamp_ = micros; }

 protected:
  // The row operations; the base clears the fields and answers
  // CAIRN_CMD_FAILED (the three last answer CAIRN_SUCCESS).
  virtual cairn_err get_imp();
  virtual cairn_err next_imp();
  virtual cairn_err create_imp();
  virtual cairn_err remove_imp();
  virtual cairn_err modify_imp();
  virtual cairn_err extern_imp() { return CAIRN_SUCCESS; }
  virtual cairn_err upgrade_imp() { return CAIRN_SUCCESS; }
  virtual cairn_err downgrade_imp() { return CAIRN_SUCCESS; }

  // The field codecs of the generated classes.
  template <class T>
  bool encodeField(cairn_SignalBuffer& b, unsigned fx, const T& v) const {
    return !isPresent(fx) || toSignalField(256 + fx, v, b);
  }
  template <class T>
  bool decodeKey(cairn_SignalBuffer& b, unsigned fx, T& v) {
    if (b.seek(256 + fx) && fromSignal(v, b)) return mark(fx);
    errors_[fx] = true;
    return false;
  }
  // Inline in the generated decoders' chains: a request holds few of a
  // row's fields, and a call per field it does not hold was most of its
  // decoding.
  template <class T>
  [[gnu::always_inline]] bool decodeValue(cairn_SignalBuffer& b, unsigned fx, T& v) {
    return !b.seek(256 + fx) || decodeFound(b, fx, v);
  }

  // The request being served (null outside one). A table that keeps the
  // request to answer later takes it and sets this to null.
  cairn_Signal_t* currentRequest_ = nullptr;

 private:
  friend class em_Lib;

  template <class T>
  [[gnu::noinline]] bool decodeFound(cairn_SignalBuffer& b, unsigned fx, T& v) {
    if (fromSignal(v, b)) return mark(fx);
    errors_[fx] = true;
    return false;
  }
  bool mark(unsigned fx) {
    present_[fx] = true;
    return true;
  }
  // What an operation the table does not serve answers: no fields,
  // CAIRN_CMD_FAILED.
  cairn_err unserved();
  cairn_err clientRequest(ose::SIGSELECT number, uint32_t subRealm);
  cairn_err encodeRequest(cairn_Signal_t** out);
  bool encodeAnswer(cairn_err result, cairn_Signal_t** out);
  bool putReserved(cairn_SignalBuffer& b, cairn_err result) const;
  bool makeResponse(cairn_err result, bool withFields, cairn_Signal_t* request, cairn_Signal_t** response);
  cairn_err runOperation(ose::SIGSELECT number);
  bool findQuestion(cairn_qprops_t* props, const char** answer, const char* prompt) const;
  bool interactive() const;
  const char* askQuestion(uint8_t message, uint8_t options);
  void stampNow(ose::OSTICK ticks);

  uint32_t tableIndex_;
  em_Lib* agent_;
  const em_TableProps_t* props_;
  em_RegType_t regType_;
  uint32_t subRealm_;
  uint8_t reservedKind_ = 0;  // 0 none, 2 a message number, 18 a question, 19 the export password
  cairn_qprops_t qprops_{};
  uint64_t timestamp_ = 0;
  std::bitset<256> present_;
  std::bitset<256> errors_;
  // The bytes the table's last answer or request signal took: the size its
  // next one starts at, so that it is written without growing.
  ose::OSBUFSIZE rowBytes_ = 0;
};

// An owner's tables by name, in their registration order, and what it does
// with the first one refused (its name and the code).
using em_Registration = std::pair<const char*, em_Table*>;
using em_RegistrationFailed = std::function<void(const char* name, cairn_err code)>;

// Registers the rows of each table in order, up to the first the agent
// refuses: false then, after `failed`.
bool em_registerTables(const std::vector<em_Registration>& tables, const em_RegistrationFailed& failed);

// The broker answers the registrations while the replay goes on: false
// after `failed` for the first table it refused.
bool em_registrationsTaken(const std::vector<em_Registration>& tables, const em_RegistrationFailed& failed);

}  // namespace cairn
