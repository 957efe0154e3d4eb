// smdb_iterator: the row-operation engine.
//
// Every front end, the broker and the table owners operate on the rows of a
// table through an iterator: it holds one row of the table, the caller's
// request environment (null for the system's own uses), an optional query,
// and the caller's access rights to the table. The public operations (get,
// next, create, modify, remove, postop, inactive_transition) are the same
// for every table: they check access, keys, required fields, queries, free
// memory and the write lock-out, take the framework's global mutex, trace,
// and call a hook ending in _imp that a subclass supplies (the broker's
// forwarding iterator, the configuration database's, a table's own). The
// base answers every hook with a fixed default, so a table that overrides
// only get_imp and next_imp is read-only.
//
// Every operation leaves its result code (cairn_err) in the iterator. An
// iterator, its row and its environment belong to one process at a time;
// refp handles count it.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "cairn/util/refp.h"
#include "cairn/embmgt/signals/cairn_err.h"
#include "cairn/embmgt/em_types.h"
#include "ose/ose.h"
#include "cairn/smdb/fieldset.h"
#include "cairn/smdb/smdb_query.h"

namespace cairn {

class cairn_SignalBuffer;
class cairn_env;
class smdb_row;
class smdb_table;
class smdb_type;

class smdb_iterator : public refcount {
 public:
  // The values of the "Access" enumeration.
  enum cairn_access_mode : int32_t { none = 1, readonly = 2, modifyonly = 3, all = 4 };

  // The operations, in traces and for postop.
  enum op_t : uint32_t {
    op_get,
    op_next,
    op_nextseq,
    op_create,
    op_modify,
    op_remove,
    op_access,
    op_postop,
    op_create2inactive,
    op_delete2inactive,
    op_inactive2create,
    op_inactive2delete,
  };
  // The transitions of inactive_transition; they trace as op_create2inactive
  // and the three after it.
  enum transition_t : uint32_t { create2inactive, delete2inactive, inactive2create, inactive2delete };

  // What a trace line prints of the row.
  enum trace_range { range_none, range_keys, range_values, range_all };

  // A fresh row of `table`; no query; access "all" unless the environment's
  // effective profile gives less (profile::access); a front end's
  // environment whose profile is empty or unknown gets "none".
  smdb_iterator(smdb_table& table, cairn_env* env);
  // The same over `row`, a row of `table` handed over: a new one, or one
  // made as new again (smdb_row::reset); without one a fresh row.
  smdb_iterator(smdb_table& table, cairn_env* env, std::unique_ptr<smdb_row> row);
  // A fresh iterator on the same table and environment: a new empty row, no
  // query, the rights looked up again.
  smdb_iterator(const smdb_iterator& other);
  smdb_iterator& operator=(const smdb_iterator&) = delete;
  virtual ~smdb_iterator();

  // --- The hooks, with the base behaviour

  // Fields 0 .. (keys of the other row's table) - 1 of `other` into the own
  // row, by index (smdb_row::copyfield).
  virtual void copyKeyFields(const smdb_row& other);
  // Fills missing fields with their schema defaults (set_hcdefaults).
  virtual void default_imp();
  // 0.
  virtual cairn_err postop_imp(op_t op);
  // True; `flag` unchanged (the running-configuration writer's hook).
  virtual bool extern_imp(bool& flag);
  // Nothing.
  virtual void insertPdr();
  // Result and answer 36.
  virtual cairn_err notify_imp(op_t op);
  // 37 "entry doesn't exist".
  virtual cairn_err get_imp();
  // The first call (of a fresh iterator) get_imp(), then 37.
  virtual cairn_err next_imp();
  // next_imp().
  virtual cairn_err nextseq_imp();
  // 36 "command failed".
  virtual cairn_err create_imp();
  virtual cairn_err modify_imp();
  virtual cairn_err remove_imp();
  // delete2inactive and inactive2delete 0; create2inactive remove(),
  // inactive2create create(), each answering its result.
  virtual cairn_err inactive_imp(transition_t t);

  // --- The row operations: true on success; the result stays in the
  // iterator either way.

  // Reads the row named by the key fields (all must be present; else 37).
  // 40 without read access.
  bool get();
  // get() in two halves, for a caller whose get_imp ends later: beginGet
  // makes the checks before get_imp (false with the result when the get ends
  // there), endGet takes get_imp's code and makes the rest of get() (its
  // return value).
  bool beginGet();
  bool endGet(cairn_err code);
  // The row after the one the keys name (missing keys start from their
  // minimum); false with 37 after the last. Skips rows that the query or
  // the profile's row query refuse.
  bool next();
  // Creates the row; 35 with the invalid field when a key or required field
  // is missing, 41 when the heap has no more than 128 KiB free (actions
  // excepted), 43 under the write lock-out, 40 without the right.
  bool create();
  // Changes the row named by the keys (37 when a key is missing); 41 when
  // the heap has no more than 96 KiB free, 43 under the write lock-out. A
  // caller with read rights only and no value in the row reads it instead.
  bool modify();
  // Removes the row named by the keys (37 when a key is missing).
  bool remove();
  // Runs postop_imp; true when it answers 0.
  bool postop(op_t op);
  // Runs inactive_imp(t) under the lock (t of transition_t, else a fatal
  // assertion).
  bool inactive_transition(transition_t t);

  // Makes the iterator fresh for another request: not positioned, its first
  // step pending, no field of the row present, the texts empty.
  void reset();

  // The caller's best access to the table, 1 when the vSwitch check
  // refuses it.
  cairn_access_mode getAccessRights();

  // --- Keys and defaults

  // Completes partial keys: when a key is missing, it and every later key
  // get their minimum (a range field its range's minimum) and become
  // present; true then, false when all keys were present.
  bool minimizeKeys();
  // Every key and value field that is absent, creatable and not required
  // gets its default (set_hcdefault with origin -1).
  void set_hcdefaults();
  // Field fx's default: the entry of its default list at the position that
  // its controlling field's value has in that field's list (that field
  // first given its own default when it is missing), else the first; the
  // last entry when the list is shorter. A chain of dependencies stops at
  // `origin` (-1: none yet).
  void set_hcdefault(unsigned fx, int origin);

  // --- Keys, defaults and queries: preparing the row before an operation.
  // Every key these operations set clears the positioned flag, so that the
  // next step starts from the keys.

  // Removes every present value field (keys excepted) that holds its
  // default (unset_hcdefault with origin -1).
  virtual void unset_hcdefaults();
  // Clears field fx when it holds its default: the entry that set_hcdefault
  // would choose for the controlling field's value (the controlling field
  // is first cleared itself when it holds its own default).
  void unset_hcdefault(unsigned fx, int origin);
  // Every absent key with a default list gets its default and becomes
  // present.
  void ProvideDefaultKeys();
  // Every key is present, has a default list or is of the "TestAndIncr"
  // type.
  bool haveProvidedAndDefaultKeys() const;
  // The keys' texts joined by `sep` ("" without keys). With "." the
  // separator before key k is ":" when field k + 1 (a key, or the first
  // value field) prints as decimal digits only or as nothing.
  virtual std::string row_identifier(const std::string& sep) const;
  // Sets keys 0, 1 ... from the pieces of `id` between runs of characters
  // of `seps`, up to the first piece a key refuses (then false). True,
  // without change, when either text is empty or the table has no keys.
  virtual bool setKeysUsingRowId(const std::string& id, const std::string& seps);
  // Each present field of `other` (keys and values) into the first field of
  // this table of exactly the same display name; the number copied. The
  // fields' types must be one type (else a fatal assertion).
  unsigned copySameNamedFields(const smdb_row& other);
  // Each present key of `other` into the first key of this table of the
  // same display name ignoring case, with `asQueries` also as a query for
  // that value (addQuery); the number copied.
  unsigned copySameNamedKeyFields(const smdb_row& other, bool asQueries);
  // The first key or value field whose display name is exactly `name`;
  // false for none or a null name.
  bool getFieldIndex(const char* name, unsigned& fx) const;
  // Appends a copy of `element` (a value of the field's base type) to list
  // field fx, which an absent field first empties (not a list field: a
  // fatal assertion).
  void push_back(unsigned fx, const void* element);
  // Adds a condition on field fx given as query text (cairn/lib/query_parser.h;
  // "" asks for the empty value); false, adding nothing, when it does not
  // parse.
  bool addQuery(unsigned fx, const std::string& text);
  // Joins `q` to the iterator's query by AND; the first one becomes the
  // query.
  void addQuery(const refp<smdb_query>& q);
  // Joins the other iterator's query to this one's (addQuery): true; false,
  // changing nothing, when the other holds none.
  bool copyQueriesFromItr(const smdb_iterator& other);
  // For each present key, in order: with `withNames` its display name and a
  // blank, then its value text and a blank ("Name web1 Port 80 ").
  std::string getSimpleQueryString(bool withNames) const;

  // --- Questions, confirmations and messages. "Interactive": there is an
  // environment and it is interactive. Message numbers are 1-based into the
  // table's message list; an invalid number answers as without environment.

  // The environment's ask (yes/no `yesno`, echo `echo`, comparison length
  // `cmpLength`); false unless interactive.
  bool ask(const std::string& text, std::string& answer, bool yesno, bool echo, uint16_t cmpLength);
  bool ask(unsigned message, std::string& answer, bool yesno, bool echo, uint16_t cmpLength);
  bool unask(const std::string& text, uint16_t cmpLength);
  bool unask(unsigned message, uint16_t cmpLength);
  // True unless interactive; else the environment's confirm.
  bool confirm(const std::string& text);
  bool confirm(unsigned message);
  // Whether the question is listed; false unless interactive.
  bool find(const std::string& text);
  bool find(unsigned message);
  bool reject(const std::string& text, const std::string& reason);
  bool reject(unsigned message, unsigned reasonMessage);
  bool pushing() const;
  void donepush();
  std::string getpushmsg() const;
  void pushmsg(const std::string& text, unsigned long word1, unsigned long word2, bool flag);
  bool isInteractive() const;
  bool isAborted() const;
  std::string username() const;
  std::string application() const;
  std::string auth_method() const;
  // While the environment writes the running configuration: asks for the
  // password that protects private data; false otherwise or while it is
  // not answered.
  bool getExportPassword(std::string& answer);
  bool rejectExportPassword(const std::string& reason);
  // The message text becomes message `number` expanded; false for an
  // invalid number.
  bool setMessage(unsigned number);
  // While the message text is empty: the table's owner-required message
  // (its first message) expanded with the row, when it is not empty.
  void setOwnerRequiredMessage();
  // `templ` with "$<digits>" and "$<field name>" replaced by that field's
  // value text (absent: "N/A" in double quotes) and "\$" by "$"; a "$"
  // that names no field stays. A text holding a line feed then begins with
  // one. "" for null.
  std::string formatMessage(const char* templ) const;
  // The message text; when it is empty, the text for the result: "" for
  // 0, the invalid field and its refused value (or that it is required)
  // for 35, else the code's text. `useDescription` names the field by its
  // description instead of its display name.
  const std::string& getErrorText(bool useDescription);
  // The other iterator's result; for 35 its invalid field translated to the
  // field of this table with the same schema name, or the name `map`
  // (pairs: name there, name here; null-terminated) gives; 36 when none.
  cairn_err translateError(const smdb_iterator& other, const char* const* map);
  // The first key or required field that is absent becomes the invalid
  // field, result 35; nothing changes when there is none. The result.
  cairn_err missingValue();
  // Before create and modify of tables that ask for it: confirms every
  // present field of the confirmed-password type. True when the operation
  // must stop: 1 while the confirmation is not answered, 35 when it differs.
  bool confirmPassword();

  // The confirmed-password type (the text types' unit sets it when it makes
  // the object).
  static const smdb_type* confirmedPasswordType;

  // --- Per-session counter offsets (cairn/smdb/counter_offsets.h)

  // Records the current values of the chosen counters of the row as their
  // zero points in the session's offsets (a counter at 0 records none).
  void clearCounters(const smdb_field_set& fields);
  // Subtracts the session's offsets from the row's counters, forgetting an
  // offset above its counter's value; get and next call it after a read.
  void mangle();
  // The text of field fx with its raw value, the offset added back.
  std::string toUnmangledString(unsigned fx, const char* format);
  // Whether the row holds field fx relative to the session's offset.
  bool isCleared(unsigned fx) const { return mangled_.test(fx); }
  // Forgets the session's offsets of the row; remove calls it.
  void removeMangleRow();

  // --- Rows in management signals (tag-length-value items)

  // Encodes the present fields and, with an environment, the reserved
  // items (questions, message text, invalid field, timestamps) into a new
  // module-heap buffer that the caller frees (loadmod::free); `length` the
  // bytes used. False with 41 when memory runs out (nothing handed over).
  bool toSignal(unsigned char*& buffer, uint32_t& length);
  // The same items (only the reserved ones without `fields`), into the load
  // module's scratch block, which the next such encoding by any process of
  // the module reuses: the caller copies the bytes before its next kernel
  // call and frees nothing. For the paths that copy a row into a signal at
  // once. False with 41 when memory runs out.
  bool toSignalScratch(const unsigned char*& bytes, uint32_t& length, bool fields = true);
  // The same items through the agent's buffer; false when it cannot grow.
  bool toSignal(cairn_SignalBuffer& b);
  // Only the reserved items; true without environment.
  bool toSignalReserved(unsigned char*& buffer, uint32_t& length);
  bool toSignalReserved(cairn_SignalBuffer& b);
  // Decodes a block into the row and the iterator's state. False with 35
  // and the invalid field when a field's value is refused or a tag names no
  // field; malformed reserved items are logged and passed over.
  bool fromSignal(const unsigned char* block, uint32_t length);
  // One reserved item (tag below 256).
  void fromSignalReserved(uint32_t tag, const unsigned char* value, uint32_t length);
  // The table registration 0xa09 (tag 1 the table name, then the encoded
  // row of the registration keys) to `broker`: 0, 49 without a broker, 41
  // without memory.
  cairn_err sendRegisterSig(uint32_t requestId, ose::PROCESS broker, em_RegType_t type, bool option);
  // The replay request 0xa0e: 0, 49 without a broker, 41 without memory.
  cairn_err sendReplaySig(uint32_t requestId, ose::PROCESS broker, em_RegType_t type);

  // --- State

  smdb_row& row() const { return *row_; }
  smdb_table& table() const { return table_; }
  cairn_env* env() const { return env_; }
  unsigned nKeys() const;
  cairn_err result() const { return result_; }
  void setResult(cairn_err r) { result_ = r; }
  const std::string& message() const { return message_; }
  // Whether a get leaves the row as its hook read it: no query or row query
  // to check it against, no counters to adjust, no trace that shows it.
  bool readsRowUntouched() const {
    return !query_ && !rowQuery_ && !countersManglable_ && !traceCalls_ && !traceHooks_;
  }
  void setMessageText(const std::string& text) { message_ = text; }
  uint32_t getInvalidField() const { return invalidField_; }
  void setInvalidField(uint32_t fx) {
    invalidField_ = fx;
    result_ = CAIRN_INVALID_FIELD;
  }
  bool positioned() const { return positioned_; }
  void clearPositioned() { positioned_ = false; }
  // The caller's query (null: none).
  void setQuery(const refp<smdb_query>& q) { query_ = q; }
  const refp<smdb_query>& query() const { return query_; }
  cairn_access_mode accessMode() const { return accessMode_; }
  cairn_access_mode rowQueryAccessMode() const { return rowQueryAccessMode_; }
  // Replaces the caller's rights: `mode` outside the profile's row query,
  // `rowQueryMode` inside it (a view gives the iterators of its bases full
  // access, as its own iterator carries the user's rights).
  void setAccessModes(cairn_access_mode mode, cairn_access_mode rowQueryMode) {
    accessMode_ = mode;
    rowQueryAccessMode_ = rowQueryMode;
  }
  uint32_t timestamp32 = 0;
  uint64_t timestamp64 = 0;
  // The request id of the request the iterator serves (in the broker) or
  // sent last (in a management application), and the process that answered
  // its last change (or pushed a message for it).
  uint32_t requestId = 0;
  ose::PROCESS ownerProcess = 0;
  // Set while notify_imp serves a row of the saved configuration's replay
  // (request flag 0x0100).
  bool replaying = false;
  // Emptied at the start of every operation; free for subclasses.
  std::string auxText1;
  std::string auxText2;

  // The free heap the create and modify checks see (system_heap_mem_available
  // unless replaced).
  static uint32_t (*heapAvailable)(bool);

 protected:
  // The row, taken back by an iterator that ends (the iterator then has
  // none): for a maker of iterators that gives rows to the next ones.
  std::unique_ptr<smdb_row> takeRow();
  // The vSwitch check: 1 when the environment is outside the table's
  // vSwitch or marked as outside every one, else 4.
  cairn_access_mode subscriberAuthRights() const;
  // 0, 39 when the query refuses the row, 40 when the profile's row query
  // keeps it from the caller.
  cairn_err checkReadQuery();
  // 0, or 40 when the row query keeps the row from being written.
  cairn_err checkModQuery();
  // The queries' guess of the next row (smdb_query::next).
  int guessNext();
  // The write hooks behind the lock-out check, counting the table's changes.
  cairn_err docreate();
  cairn_err domodify();
  cairn_err doremove();
  cairn_err doinactive(transition_t t);
  // One trace line of a public call (hook false) or a hook, of its call or
  // (result true) its result.
  void debug1(op_t op, trace_range range, bool hook, bool result) const;

  bool firstStep_ = true;
  bool positioned_ = false;
  cairn_err result_ = CAIRN_SUCCESS;
  std::string message_;
  uint32_t generationSeen_ = 0;
  uint32_t invalidField_ = 0;

 private:
  bool fieldReference(const char* at, unsigned* fx, const char** end) const;
  class hook_lock;

  void lookUpRights();
  bool allowed(cairn_access_mode least);
  void clearTexts();
  bool validMessage(unsigned number) const;
  std::string messageText(unsigned number) const;
  bool heapAbove(uint32_t bytes) const;
  cairn_err callRead(op_t op, cairn_err (smdb_iterator::*hook)());
  void beginRead(op_t op);
  cairn_err endRead(op_t op, cairn_err code);
  cairn_err dowrite(op_t op, trace_range range, cairn_err (smdb_iterator::*hook)());
  bool nextFiltered();
  bool nextFound();
  bool nextNone();
  bool keysAdvanced(const smdb_row& before) const;
  template <class Out>
  bool encode(Out& out, bool fields);
  void fail(cairn_err r, op_t op, trace_range range);
  bool decode(const unsigned char* block, uint32_t length);
  std::string invalidFieldDump(const unsigned char* value, uint32_t length) const;
  // The reserved items that name the invalid field and carry a question.
  void fromSignalInvalidField(const unsigned char* value, uint32_t length);
  void fromSignalQuestion(const unsigned char* value, uint32_t length);

  std::unique_ptr<smdb_row> row_;
  smdb_table& table_;
  cairn_env* env_;
  refp<smdb_query> query_;
  bool traceCalls_;
  bool traceHooks_;
  cairn_access_mode accessMode_ = all;
  refp<smdb_query> rowQuery_;
  cairn_access_mode rowQueryAccessMode_ = all;
  // The table clears counters per session.
  bool countersManglable_;
  // The fields whose value has the session's offset subtracted.
  smdb_field_set mangled_;
  // The block fromSignal decodes, for the log lines of its items.
  struct {
    const unsigned char* block = nullptr;
    uint32_t length = 0;
  } decoding_;
};

// The rights of a profile to a table, from the authorization module: the
// access mode to rows outside the profile's row query, the row query (null
// when the profile has none), and the mode to rows inside it. A management
// application grants "all" to both and has no row query; the broker looks
// the profile's rights up in its table "profile" and installs its own.
struct profile {
  using access_fn = void (*)(const std::string& profile, const char* table, smdb_iterator::cairn_access_mode& mode,
                             refp<smdb_query>& rowQuery, smdb_iterator::cairn_access_mode& rowQueryMode);
  static access_fn access;
};

}  // namespace cairn
