// The management tables of the HTTP object definitions: per kind a config
// table (create, modify, remove, each change tried against the object rules
// it touches) and a status table, their deferred answers in the entity
// pending queue, and the built-in definitions made when a kind's start-up
// replay is done.

#include <array>
#include <optional>
#include <string>

#include "cairn/embmgt/em.h"
#include "corral_schema.h"
#include "loadmod/event.h"
#include "strata/babel/babel.h"
#include "strata/corral/corral.h"
#include "strata/corral/corral_entity.h"
#include "strata/corral/corral_evt.h"
#include "strata/corral/corral_l7defs.h"
#include "strata/corral/corral_objrules.h"

namespace strata {

namespace {

using cairn::CAIRN_CMD_FAILED;
using cairn::CAIRN_CONFIRM_NEEDED;
using cairn::CAIRN_DUPLICATE_ENTRY;
using cairn::cairn_err;
using cairn::CAIRN_INVALID_FIELD;
using cairn::CAIRN_NO_ENTRY;
using cairn::CAIRN_RESOURCE_IN_USE;
using cairn::CAIRN_SUCCESS;

constexpr size_t kMaxName = 64, kMaxText = 512;
constexpr const char* kSystem = "system";

// The messages the five definition tables share.
constexpr uint8_t kMsgNoNamespace = 1, kMsgSystemCreate = 2, kMsgSystemRemove = 3, kMsgSystemModify = 4, kMsgInUse = 5,
                  kMsgCompileError = 6;

// What the deferred answers of one kind need: its kind, the display name of
// its lines, the acknowledgements of the services using a definition by
// name, and the table that answers.
class L7Kind : public CorralEntityKind {
 public:
  L7Kind(Corral& corral, uint16_t kind, cairn::em_Table& table)
      : corral_(corral), kind_(kind), table_(table), info_(corral_kind_info(kind)) {
    corral_.setEntityKind(kind_, this);
  }
  ~L7Kind() override { corral_.setEntityKind(kind_, nullptr); }
  L7Kind(const L7Kind&) = delete;
  L7Kind& operator=(const L7Kind&) = delete;

  virtual bool acksPendingFor(const std::string& name) = 0;
  // The kind's start-up replay is done: its built-ins are made.
  virtual void handleReplayDone() = 0;

  bool sendCairnResponseIfNoAcksPending(corralEntityQueueStruct& parked, bool) override {
    const std::string name = parked.name ? *parked.name : std::string();
    if (acksPendingFor(name)) return false;
    if (parked.application) cairn::em_appPushMessage(corral_.l_emHandle(), parked.application, "", CAIRN_SUCCESS, 0);
    corral_.LOGEVT(7, "%s %s pending complete", info_.display, name.c_str());
    answer(parked);
    return true;
  }

  // As every parked answer: progress dots, and after the time-out the
  // change stays stored and the user learns the data path never confirmed.
  bool pendingQueueTimeout(corralEntityQueueStruct& parked) override {
    if (parked.application)
      cairn::em_appPushMessage(corral_.l_emHandle(), parked.application, ".", cairn::CAIRN_APP_MESSAGES, 0);
    if (parked.ticks++ < Corral::kPendingTimeoutTicks - 1) return false;
    corral_.LOGEVT(7, "%s pending TimedOut", info_.display);
    if (parked.application)
      cairn::em_appPushMessage(corral_.l_emHandle(), parked.application, "Data path did not acknowledge the change\n",
                               CAIRN_SUCCESS, 0);
    answer(parked);
    return true;
  }

  Reenable reenableAfterChange(uint16_t) override { return Reenable::kNotHeld; }
  bool quiesceTick(const corralQuiesceQueueStruct&) override { return true; }
  std::optional<Entity> entity(uint16_t) override { return std::nullopt; }
  void unmapAndFree(uint16_t) override {}
  void osmDeleteComplete(uint16_t) override {}
  void deleteInOsm(uint16_t) override {}
  void configure(uint16_t) override {}
  void resendToVipr(CorralDnlink&) override {}
  void replayToHal(ose::OSTIME) override {}

 protected:
  // Parks the request being served: 3; 0 when it cannot be parked (the
  // change stays).
  cairn_err addRequestToQueue(uint16_t index, const std::string& name) {
    cairn::cairn_Signal_t* request = table_.currentRequest();
    ose::PROCESS application = 0;
    if (corral_.cairnInitComplete && request && table_.agent()->initPushMessageCookie(request) == CAIRN_SUCCESS)
      application = table_.getMgmtAppPid();
    if (!corral_.addToEntityPendingQueue(request, kind_, index, name.c_str(), application, 0)) return CAIRN_SUCCESS;
    table_.takeRequest();
    return cairn::CAIRN_PENDING_RESPONSE;
  }

  Corral& corral_;
  uint16_t kind_;

 private:
  void answer(corralEntityQueueStruct& parked) {
    if (!parked.request) return;
    table_.clearValues();
    table_.sendResponse(&parked.request, CAIRN_SUCCESS, 0);
    parked.request = nullptr;
  }

  cairn::em_Table& table_;
  const CorralKindInfo& info_;
};

// A value the table sends or a check refuses: the config-failed event with
// `text`, the field flagged, optionally a message.
template <class Table>
cairn_err refuse(Table& table, const loadmod::EventRecord& event, const char* text, unsigned fx, cairn_err rc,
                 uint8_t message = 0) {
  loadmod::genevent(&event, text);
  if (fx != ~0u) table.flagField(fx);
  if (message) table.message(message);
  return rc;
}
constexpr unsigned kNoField = ~0u;

// A config codec as a client of the broker: the built-ins are stored
// through it (the broker does not hand the process its own writes).
template <class Codec>
class L7Client final : public Codec {
 public:
  explicit L7Client(cairn::em_Lib* agent) : Codec(agent) {}

 protected:
  cairn_err create_imp() override { return CAIRN_CMD_FAILED; }
  cairn_err modify_imp() override { return CAIRN_CMD_FAILED; }
  cairn_err remove_imp() override { return CAIRN_CMD_FAILED; }
};

// =========================================================================
// Namespace precedence

class NamespacePrecedenceTable final : public namespacePrecedence_tableBaseTable, public L7Kind {
 public:
  explicit NamespacePrecedenceTable(Corral& corral)
      : namespacePrecedence_tableBaseTable(corral.l_agent()),
        L7Kind(corral, kKindNamespacePrecedence, *this),
        defs_(*corral.l7defs),
        client_(corral.l_agent()) {}

  bool acksPendingFor(const std::string& name) override {
    return defs_.acksPending(
        [&](const ObjectRuleTableStruct& r) { return defs_.ruleUsesNamespace(r, name, "checkForNSAcksPending"); });
  }

  void handleReplayDone() override {
    static const struct {
      uint32_t precedence;
      const char* name;
    } kBuiltIns[] = {{10, "user"}, {20, "system"}};  // bootstrapNamespacePrecedences
    for (const auto& entry : kBuiltIns) {
      if (defs_.findNamespacePrecedence(entry.precedence)) continue;
      client_.clearValues();
      client_.set_precedence(entry.precedence);
      client_.set_ns(entry.name);
      if (cairn_err rc = client_.create()) corral_.LOGEVT(7, "namespace %s not stored: %d", entry.name, int(rc));
      clearValues();
      set_precedence(entry.precedence);
      set_ns(entry.name);
      createNamespace();
    }
    corral_.LOGEVT(7, "Replay done for NamespacePrecedence table");
    replayDone = 1;
  }

  uint8_t replayDone = 0;

 protected:
  cairn_err create_imp() override { return createNamespace(); }

  cairn_err remove_imp() override {
    NamespacePrecedenceStruct* record = defs_.findNamespacePrecedence(precedence);
    if (!record) return refuse(*this, corral_evt_np_config_failed, "could not find", kNoField, CAIRN_NO_ENTRY);
    const std::string name = record->name;
    if (!defs_.rulesUsing(usesNamespace(name, "findNextOrFromNS")).empty())
      return refuse(*this, corral_evt_np_config_failed, "cannot remove, namespace is in objectRule", kNoField,
                    CAIRN_CMD_FAILED, kMsgNamespaceInUseRemove);
    defs_.rmNamespacePrecedence(precedence);
    if (acksPendingFor(name)) {
      corral_.LOGEVT(7, "namespacePrecedence %s remove pending", name.c_str());
      return addRequestToQueue(uint16_t(precedence), name);
    }
    loadmod::genevent(&corral_evt_remove_success, "namespacePrecedence", int(corral_.l_vSwitch()));
    return CAIRN_SUCCESS;
  }

  cairn_err modify_imp() override {
    NamespacePrecedenceStruct* record = defs_.findNamespacePrecedence(precedence);
    if (!record)
      return refuse(*this, corral_evt_np_config_failed, "namespacePrecedence not found", kNoField, CAIRN_NO_ENTRY);
    if (isPresent(ns_fx) && ns != record->name) {
      if (!defs_.rulesUsing(usesNamespace(record->name, "findNextOrFromNS")).empty())
        return refuse(*this, corral_evt_np_config_failed, "cannot rename, namespace is in objectRule", kNoField,
                      CAIRN_CMD_FAILED, kMsgNamespaceInUseRename);
      if (defs_.findNamespace(ns))
        return refuse(*this, corral_evt_np_config_failed, "namespace already exists", ns_fx, CAIRN_INVALID_FIELD,
                      kMsgNamespaceNotUnique);
      if (cairn_err rc = checkName(); rc != CAIRN_SUCCESS) return rc;
    }
    if (acksPendingFor(record->name)) return CAIRN_RESOURCE_IN_USE;
    const std::string oldName = record->name;
    if (isPresent(ns_fx)) record->name = ns;
    std::string error;
    if (!defs_.compileCheck(defs_.rulesUsing([](const ObjectRuleTableStruct&) { return true; }), error)) {
      set_predicateError(error);
      record->name = oldName;
      corral_.LOGEVT(7, "Modify failed with lint failure %s", oldName.c_str());
      message(kMsgNamespaceCompileError);
      return CAIRN_CMD_FAILED;
    }
    defs_.configureUsers(usesNamespace(record->name, "namespacePrecedenceModifiedCheck"));
    if (acksPendingFor(record->name)) {
      corral_.LOGEVT(7, "namespacePrecedence %u -- %s modify pending", unsigned(precedence), record->name.c_str());
      return addRequestToQueue(uint16_t(precedence), record->name);
    }
    loadmod::genevent(&corral_evt_config_success, "namespacePrecedence", record->name.c_str(),
                      int(corral_.l_vSwitch()));
    return CAIRN_SUCCESS;
  }

 private:
  static constexpr uint8_t kMsgNamespaceNotUnique = 1, kMsgNamespaceInUseRename = 2, kMsgNamespaceInUseRemove = 3,
                           kMsgNamespaceCompileError = 4;

  L7RuleUse usesNamespace(const std::string& name, const char* search) {
    return [this, name, search](const ObjectRuleTableStruct& r) { return defs_.ruleUsesNamespace(r, name, search); };
  }

  cairn_err checkName() {
    const auto bad = [&](const char* text) {
      return refuse(*this, corral_evt_np_config_failed, text, ns_fx, CAIRN_INVALID_FIELD);
    };
    if (ns.size() > kMaxName) return bad("namespace too long");
    if (ns.empty()) return bad("namespace too short");
    if (ns.find(':') != std::string::npos) return bad("namespace contains :");
    // Written into the compiler's input as one word.
    if (!BabelPendingConfig::nameValid(ns)) return bad("namespace contains invalid character");
    return CAIRN_SUCCESS;
  }

  cairn_err createNamespace() {
    if (cairn_err rc = checkName(); rc != CAIRN_SUCCESS) return rc;
    if (defs_.findNamespace(ns))
      return refuse(*this, corral_evt_np_config_failed, "namespace already exists", ns_fx, CAIRN_INVALID_FIELD,
                    kMsgNamespaceNotUnique);
    auto record = std::make_unique<NamespacePrecedenceStruct>();
    record->precedence = precedence;
    record->name = ns;
    if (!defs_.addNamespacePrecedence(std::move(record)))
      return refuse(*this, corral_evt_np_config_failed, "add failed", kNoField, CAIRN_DUPLICATE_ENTRY);
    if (acksPendingFor(ns)) {
      corral_.LOGEVT(7, "namespacePrecedence %u -- %s create pending", unsigned(precedence), ns.c_str());
      return addRequestToQueue(uint16_t(precedence), ns);
    }
    loadmod::genevent(&corral_evt_config_success, "namespacePrecedence", ns.c_str(), int(corral_.l_vSwitch()));
    return CAIRN_SUCCESS;
  }

  CorralL7Definitions& defs_;
  L7Client<namespacePrecedence_tableBaseTable> client_;
};

class NamespacePrecedenceStatusTable final : public namespacePrecedence_dynTableBaseTable {
 public:
  explicit NamespacePrecedenceStatusTable(Corral& corral)
      : namespacePrecedence_dynTableBaseTable(corral.l_agent()), defs_(*corral.l7defs) {}

 protected:
  cairn_err get_imp() override {
    const NamespacePrecedenceStruct* record = defs_.findNamespace(ns);
    if (!record) return CAIRN_NO_ENTRY;
    set_precedence(record->precedence);
    return set_dynamic_values();
  }
  cairn_err next_imp() override {
    const NamespacePrecedenceStruct* found = defs_.findNamespace(ns);
    const NamespacePrecedenceStruct* record = defs_.findNextNamespacePrecedence(found ? found->precedence : 0);
    if (!record) return CAIRN_NO_ENTRY;
    set_ns(record->name);
    set_precedence(record->precedence);
    return set_dynamic_values();
  }

 private:
  template <class Map>
  std::list<std::string> members(const Map& map) const {
    std::list<std::string> names;
    for (const auto& [key, record] : map)
      if (l7_namespace_of(record->scopedName) == ns) names.push_back(record->scopedName);
    return names;
  }
  cairn_err set_dynamic_values() {
    set_headers(members(defs_.httpHeaderMap));
    set_regularExpressions(members(defs_.httpRegularExpressionMap));
    set_parsedVariables(members(defs_.httpParsedVariableMap));
    set_parsedLists(members(defs_.httpParsedListMap));
    set_derivedVariables(members(defs_.httpDerivedVariableMap));
    return CAIRN_SUCCESS;
  }

  CorralL7Definitions& defs_;
};

// =========================================================================
// The five definition kinds: one frame, the kind's own checks and values in
// its class.

template <class Codec, class Record>
class L7DefinitionTable : public Codec, public L7Kind {
 public:
  using Map = CorralL7Definitions::Map<Record>;

  L7DefinitionTable(Corral& corral, uint16_t kind, const char* lower, const loadmod::EventRecord& failed)
      : Codec(corral.l_agent()),
        L7Kind(corral, kind, *this),
        defs_(*corral.l7defs),
        client_(corral.l_agent()),
        lower_(lower),
        failed_(failed) {}

  bool acksPendingFor(const std::string& name) override {
    const Record* record = defs_.find(map(), name);
    return record && defs_.acksPending(usersOf(*record));
  }

  uint8_t replayDone = 0;

 protected:
  // --- The kind's part
  virtual Map& map() = 0;
  // The object rules that use the definition (by its scoped name).
  virtual L7RuleUse usersOf(const Record& record) = 0;
  // The rules a new definition touches: by default those that use it.
  virtual L7RuleUse newUsersOf(const Record& record) { return usersOf(record); }
  virtual void link(std::string_view bare) = 0;
  // Text lengths and characters of the given value fields.
  virtual cairn_err checkOptionalStrings() = 0;
  // The create's own checks of its references and sources.
  virtual cairn_err checkCreate() { return CAIRN_SUCCESS; }
  // A new record's references, copied and resolved.
  virtual void fillNew(Record&) {}
  // Copies the given value fields; whether one changed anything.
  virtual bool copyValues(Record& record) = 0;
  // The modify's own checks and source change; may ask a question.
  virtual cairn_err modifySources(Record&, bool& changed) {
    (void)changed;
    return CAIRN_SUCCESS;
  }
  // After a passed modify: what the source change gave up is emptied.
  virtual void afterModify(Record&) {}
  // The chaining rule's message, 0 for a kind it does not concern.
  virtual uint8_t recursionMessage() const { return 0; }

  cairn_err refuseField(const char* text, unsigned fx, cairn_err rc = CAIRN_INVALID_FIELD, uint8_t msg = 0) {
    return refuse(*this, failed_, text, fx, rc, msg);
  }

  // The keys and the values of one built-in, given to the broker and made.
  template <class Fill>
  void makeBuiltIn(const std::string& scoped, Fill&& fill) {
    if (defs_.find(map(), scoped)) return;
    const std::string bare(l7_bare_of(scoped)), ns(l7_namespace_of(scoped));
    client_.clearValues();
    client_.set_name(cairn::cairn_NamedIndex_t(cairn::cairn_NamedIndex_t::kNoIndex, bare.c_str()));
    client_.set_ns(ns);
    fill(client_);
    if (cairn_err rc = client_.create()) corral_.LOGEVT(7, "%s %s not stored: %d", lower_, scoped.c_str(), int(rc));
    this->clearValues();
    this->set_name(cairn::cairn_NamedIndex_t(client_.name.index, bare.c_str()));
    this->set_ns(ns);
    fill(*this);
    create_imp();
  }
  void replayDoneAs(const char* display) {
    corral_.LOGEVT(7, "Replay done for %s table", display);
    replayDone = 1;
  }

  // The codec refuses a request without its key `ns`; the schema's default
  // "user" is filled in before the table sees it.
  const std::string& nsKey() const { return this->ns; }
  std::string bareKey() const { return this->name.name() ? this->name.name() : ""; }

  cairn_err create_imp() override {
    const std::string& ns = nsKey();
    const std::string bare = bareKey();
    if (ns.size() > kMaxName) return refuseField("namespace too long", Codec::ns_fx);
    if (ns.find(':') != std::string::npos) return refuseField("namespace contains :", Codec::ns_fx);
    if (replayDone && ns == kSystem)
      return refuseField("tried to create entry in system namespace", Codec::ns_fx, CAIRN_INVALID_FIELD,
                         kMsgSystemCreate);
    if (!defs_.findNamespace(ns))
      return refuseField("namespace does not exist", Codec::ns_fx, CAIRN_INVALID_FIELD, kMsgNoNamespace);
    if (bare.size() > kMaxName) return refuseField("name too long", Codec::name_fx);
    if (bare.find(':') != std::string::npos) return refuseField("name contains :", Codec::name_fx);
    // Names go into the compiler's input as one word each.
    if (!BabelPendingConfig::nameValid(bare)) return refuseField("name contains invalid character", Codec::name_fx);
    if (cairn_err rc = checkOptionalStrings(); rc != CAIRN_SUCCESS) return rc;
    if (cairn_err rc = checkCreate(); rc != CAIRN_SUCCESS) return rc;

    auto owned = std::make_unique<Record>();
    Record* record = owned.get();
    record->index = uint16_t(this->name.index);
    record->scopedName = ns + ":" + bare;
    fillNew(*record);
    copyValues(*record);
    if (!defs_.add(map(), std::move(owned))) return refuseField("add failed", kNoField, CAIRN_DUPLICATE_ENTRY);
    link(bare);
    const auto undo = [&] {
      std::unique_ptr<Record> gone = defs_.rm(map(), record);
      link(bare);
    };
    if (recursionMessage() && !defs_.checkHttpParsedVariableRecursionDepth()) {
      corral_.LOGEVT(7, "Create failed with recursion failure %s", record->scopedName.c_str());
      undo();
      this->message(recursionMessage());
      return CAIRN_CMD_FAILED;
    }
    if (!defs_.replaying) {
      std::string error;
      if (!defs_.compileCheck(defs_.rulesUsing(newUsersOf(*record)), error)) {
        this->set_predicateError(error);
        corral_.LOGEVT(7, "Create failed with lint failure %s", record->scopedName.c_str());
        undo();
        this->message(kMsgCompileError);
        return CAIRN_CMD_FAILED;
      }
      defs_.configureUsers(usersOf(*record));
    }
    return answer(*record, "create");
  }

  cairn_err remove_imp() override {
    const std::string& ns = nsKey();
    if (replayDone && ns == kSystem)
      return refuseField("tried to remove entry in system namespace", Codec::ns_fx, CAIRN_INVALID_FIELD,
                         kMsgSystemRemove);
    Record* record = defs_.find(map(), ns + ":" + bareKey());
    if (!record) return refuseField("could not find", kNoField, CAIRN_NO_ENTRY);
    const std::string scoped = record->scopedName;
    const std::string bare(l7_bare_of(scoped));
    const std::vector<ObjectRuleTableStruct*> users = defs_.rulesUsing(usersOf(*record));
    std::unique_ptr<Record> owned = defs_.rm(map(), record);
    link(bare);
    const auto putBack = [&] {
      defs_.add(map(), std::move(owned));
      link(bare);
    };
    if (recursionMessage() && !defs_.checkHttpParsedVariableRecursionDepth()) {
      corral_.LOGEVT(7, "Remove failed with recursion failure %s", scoped.c_str());
      putBack();
      this->message(recursionMessage());
      return CAIRN_CMD_FAILED;
    }
    std::string error;
    if (!defs_.compileCheck(users, error)) {
      this->set_predicateError(error);
      corral_.LOGEVT(7, "Remove failed with lint failure %s", scoped.c_str());
      putBack();
      this->message(kMsgInUse);
      return CAIRN_CMD_FAILED;
    }
    if (const Record* other = defs_.find(map(), bare)) defs_.configureUsers(usersOf(*other));
    corral_.LOGEVT(7, "Freeing %s %s", lower_, scoped.c_str());
    owned.reset();
    if (defs_.acksPending(
            [&](const ObjectRuleTableStruct& r) { return std::find(users.begin(), users.end(), &r) != users.end(); })) {
      corral_.LOGEVT(7, "%s %s remove pending", lower_, scoped.c_str());
      return addRequestToQueue(uint16_t(this->name.index), scoped);
    }
    loadmod::genevent(&corral_evt_remove_success, lower_, int(corral_.l_vSwitch()));
    return CAIRN_SUCCESS;
  }

  cairn_err modify_imp() override {
    const std::string& ns = nsKey();
    if (replayDone && ns == kSystem)
      return refuseField("tried to modify entry in system namespace", Codec::ns_fx, CAIRN_INVALID_FIELD,
                         kMsgSystemModify);
    Record* record = defs_.find(map(), ns + ":" + bareKey());
    if (!record) return refuseField((std::string(lower_) + " not found").c_str(), kNoField, CAIRN_NO_ENTRY);
    if (defs_.acksPending(usersOf(*record))) return CAIRN_RESOURCE_IN_USE;
    if (cairn_err rc = checkOptionalStrings(); rc != CAIRN_SUCCESS) return rc;
    const Record backup = *record;
    bool changed = false;
    if (cairn_err rc = modifySources(*record, changed); rc != CAIRN_SUCCESS) {
      *record = backup;
      return rc;
    }
    changed = copyValues(*record) || changed;
    if (recursionMessage() && !defs_.checkHttpParsedVariableRecursionDepth()) {
      corral_.LOGEVT(7, "Modify failed with recursion failure %s", record->scopedName.c_str());
      *record = backup;
      this->message(recursionMessage());
      return CAIRN_CMD_FAILED;
    }
    std::string error;
    if (!defs_.compileCheck(defs_.rulesUsing(usersOf(*record)), error)) {
      this->set_predicateError(error);
      corral_.LOGEVT(7, "Modify failed with lint failure %s", record->scopedName.c_str());
      *record = backup;
      this->message(kMsgCompileError);
      return CAIRN_CMD_FAILED;
    }
    afterModify(*record);
    if (changed) defs_.configureUsers(usersOf(*record));
    return answer(*record, "modify");
  }

  cairn_err extern_imp() override { return nsKey() == kSystem ? CAIRN_CMD_FAILED : CAIRN_SUCCESS; }

  // The answer of a passed change: parked while a service that uses the
  // definition waits for acknowledgements.
  cairn_err answer(const Record& record, const char* operation) {
    if (defs_.acksPending(usersOf(record))) {
      corral_.LOGEVT(7, "%s %s %s pending", lower_, record.scopedName.c_str(), operation);
      return addRequestToQueue(record.index, record.scopedName);
    }
    loadmod::genevent(&corral_evt_config_success, lower_, record.scopedName.c_str(), int(corral_.l_vSwitch()));
    return CAIRN_SUCCESS;
  }

  CorralL7Definitions& defs_;
  L7Client<Codec> client_;
  const char* lower_;
  const loadmod::EventRecord& failed_;
};

// The text of a named-index field, empty when it has none.
std::string text_of(const cairn::cairn_NamedIndex_t& field) { return field.name() ? field.name() : ""; }
cairn::cairn_NamedIndex_t named(const std::string& text) {
  return cairn::cairn_NamedIndex_t(cairn::cairn_NamedIndex_t::kNoIndex, text.c_str());
}

// How a status row shows a reference: with what it resolves to.
template <class Target>
std::string shown(const std::string& text, const Target* resolved) {
  if (text.empty()) return {};
  if (!resolved) return text + " (unresolved)";
  if (text.find(':') != std::string::npos) return resolved->scopedName;
  return text + " (" + resolved->scopedName + ")";
}

// =========================================================================
// Headers

class HttpHeaderTable final : public L7DefinitionTable<httpHeader_tableBaseTable, HttpHeaderTableStruct> {
 public:
  explicit HttpHeaderTable(Corral& corral)
      : L7DefinitionTable(corral, kKindHttpHeader, "httpHeader", corral_evt_hh_config_failed) {}

  void handleReplayDone() override {
    static const std::pair<const char*, const char*> kBuiltIns[] = {// bootstrapHttpHeaders
                                                                    {"system:REQUEST", ""},
                                                                    {"system:RESPONSE", ""},
                                                                    {"system:Connection", "Connection"},
                                                                    {"system:Range", "Range"},
                                                                    {"system:Upgrade", "Upgrade"},
                                                                    {"system:ContentLength", "Content-Length"},
                                                                    {"system:KeepAlive", "Keep-Alive"},
                                                                    {"system:TransferEncoding", "Transfer-Encoding"},
                                                                    {"system:Host", "Host"},
                                                                    {"system:Referer", "Referer"},
                                                                    {"system:Cookie", "Cookie"},
                                                                    {"system:Accept", "Accept"},
                                                                    {"system:AcceptLanguage", "Accept-Language"},
                                                                    {"system:UserAgent", "User-Agent"},
                                                                    {"system:AcceptESI", "Accept-ESI"}};
    for (const auto& [scoped, text] : kBuiltIns)
      makeBuiltIn(scoped, [&](httpHeader_tableBaseTable& row) { row.set_text(text); });
    replayDoneAs("HttpHeader");
  }

 protected:
  Map& map() override { return defs_.httpHeaderMap; }
  L7RuleUse usersOf(const HttpHeaderTableStruct& header) override {
    return
        [this, h = &header](const ObjectRuleTableStruct& r) { return defs_.ruleUsesHeader(r, h, "findNextOrFromHH"); };
  }
  void link(std::string_view bare) override { defs_.linkHttpHeader(bare); }
  cairn_err checkOptionalStrings() override {
    if (!isPresent(text_fx)) return CAIRN_SUCCESS;
    if (text.size() > kMaxText) return refuseField("text too long", text_fx);
    // Quoted in the compiler's input: a line end would end the statement.
    if (!BabelPendingConfig::quotedTextValid(text)) return refuseField("text contains control character", text_fx);
    return CAIRN_SUCCESS;
  }
  bool copyValues(HttpHeaderTableStruct& record) override {
    if (isPresent(text_fx)) record.text = text;
    return isPresent(text_fx);
  }
};

// =========================================================================
// Regular expressions

class HttpRegularExpressionTable final
    : public L7DefinitionTable<httpRegularExpression_tableBaseTable, HttpRegularExpressionTableStruct> {
 public:
  explicit HttpRegularExpressionTable(Corral& corral)
      : L7DefinitionTable(corral, kKindHttpRegularExpression, "httpRegularExpression", corral_evt_hre_config_failed) {}

  void handleReplayDone() override {
    static const struct {
      const char *scoped, *pattern, *speHandle;
    } kBuiltIns[] = {{"system:parseRequest", "god-awful", "something"},  // bootstrapHttpRegularExpressions
                     {"system:parseResponse", "almost-god-awful", "something"},
                     {"system:copy", "{(.*)}", ""},
                     {"system:trim", "{\\s*(.*)\\s*}", ""}};
    for (const auto& entry : kBuiltIns)
      makeBuiltIn(entry.scoped, [&](httpRegularExpression_tableBaseTable& row) {
        row.set_pattern(entry.pattern);
        if (*entry.speHandle) row.set_speHandle(entry.speHandle);
      });
    replayDoneAs("HttpRegularExpression");
  }

 protected:
  Map& map() override { return defs_.httpRegularExpressionMap; }
  L7RuleUse usersOf(const HttpRegularExpressionTableStruct& re) override {
    return [this, p = &re](const ObjectRuleTableStruct& r) {
      return defs_.ruleUsesRegularExpression(r, p, "findNextOrFromHRE");
    };
  }
  void link(std::string_view bare) override { defs_.linkHttpRegularExpression(bare); }
  cairn_err checkOptionalStrings() override {
    if (isPresent(pattern_fx)) {
      if (pattern.size() > kMaxText) return refuseField("pattern too long", pattern_fx);
      if (!BabelPendingConfig::quotedTextValid(pattern))
        return refuseField("pattern contains control character", pattern_fx);
    }
    if (isPresent(speHandle_fx)) {
      if (speHandle.size() > kMaxText) return refuseField("speHandle too long", speHandle_fx);
      // The compiler reads the handle as one word.
      if (speHandle.find(' ') != std::string::npos || !BabelPendingConfig::wordsValid(speHandle))
        return refuseField("speHandle contains invalid character", speHandle_fx);
    }
    return CAIRN_SUCCESS;
  }
  bool copyValues(HttpRegularExpressionTableStruct& record) override {
    if (isPresent(pattern_fx)) record.pattern = pattern;
    if (isPresent(speHandle_fx)) record.speHandle = speHandle;
    return isPresent(pattern_fx) || isPresent(speHandle_fx);
  }
};

// =========================================================================
// Derived variables

class HttpDerivedVariableTable final
    : public L7DefinitionTable<httpDerivedVariable_tableBaseTable, HttpDerivedVariableTableStruct> {
 public:
  explicit HttpDerivedVariableTable(Corral& corral)
      : L7DefinitionTable(corral, kKindHttpDerivedVariable, "httpDerivedVariable", corral_evt_hdv_config_failed) {}

  void handleReplayDone() override {
    makeBuiltIn("system:dummyDerivedVar",
                [](httpDerivedVariable_tableBaseTable& row) {  // bootstrapHttpDerivedVariables
                  row.set_expression("whatever");
                  row.set_type(kTypeString);
                });
    replayDoneAs("HttpDerivedVariable");
  }

 protected:
  Map& map() override { return defs_.httpDerivedVariableMap; }
  L7RuleUse usersOf(const HttpDerivedVariableTableStruct& d) override {
    return [name = d.scopedName](const ObjectRuleTableStruct& r) {
      return CorralL7Definitions::ruleNamesDerivedVariable(r, name);
    };
  }
  L7RuleUse newUsersOf(const HttpDerivedVariableTableStruct& d) override {
    return [bare = std::string(l7_bare_of(d.scopedName))](const ObjectRuleTableStruct& r) {
      return CorralL7Definitions::ruleNamesDerivedVariable(r, bare);
    };
  }
  void link(std::string_view) override {}
  cairn_err checkOptionalStrings() override {
    if (!isPresent(expression_fx)) return CAIRN_SUCCESS;
    if (expression.size() > kMaxText) return refuseField("expression too long", expression_fx);
    // Braced in the compiler's input: it must not close them nor end the
    // statement.
    if (!BabelPendingConfig::derivedExpressionValid(expression))
      return refuseField("expression not balanced", expression_fx);
    return CAIRN_SUCCESS;
  }
  bool copyValues(HttpDerivedVariableTableStruct& record) override {
    bool changed = isPresent(expression_fx);
    if (changed) record.expression = expression;
    if (isPresent(type_fx) && type != record.type) {
      record.type = uint8_t(type);
      record.typeName = http_type_token(type);
      if (record.typeName.empty()) loadmod::genevent(&failed_, "unknown enumeration type");
      changed = true;
    }
    return changed;
  }
};

// =========================================================================
// Parsed variables and lists: references to other definitions and one
// source of three (variables) or two (lists) kinds.

// The reference checks: at most one ':', a name after it, a namespace
// before it that exists, and the reader's characters throughout.
template <class Table>
cairn_err check_reference(Table& table, CorralL7Definitions& defs, const cairn::cairn_NamedIndex_t& field, unsigned fx,
                          const char* what) {
  const std::string text = text_of(field);
  const auto bad = [&](const char* problem, uint8_t message = 0) {
    return table.refuseField((std::string(what) + problem).c_str(), fx, CAIRN_INVALID_FIELD, message);
  };
  const size_t colon = text.find(':');
  if (colon == std::string::npos) {
    if (!text.empty() && !BabelPendingConfig::nameValid(text)) return bad(" contains invalid character");
    return CAIRN_SUCCESS;
  }
  if (text.find(':', colon + 1) != std::string::npos) return bad(" contains multiple :");
  if (colon + 1 == text.size()) return bad(" contains namespace but no name");
  if (!defs.findNamespace(text.substr(0, colon))) return bad(" namespace does not exist", kMsgNoNamespace);
  if (!BabelPendingConfig::nameValid(text.substr(colon + 1))) return bad(" contains invalid character");
  return CAIRN_SUCCESS;
}

// One source kind of a variable or list: its row field, its record texts.
template <class Record>
struct SourceSlot {
  unsigned fx;
  uint8_t confirmMessage;
  std::string Record::*text;
  cairn::cairn_NamedIndex_t* row;
  std::function<void(Record&)> resolve, clear;
};

// The slot of a source whose text is `text` and whose record, found by
// `find`, is `ref`.
template <class Record, class Target, class Find>
SourceSlot<Record> source_slot(unsigned fx, uint8_t confirmMessage, std::string Record::*text, Target* Record::*ref,
                               cairn::cairn_NamedIndex_t* row, Find find) {
  return {fx,
          confirmMessage,
          text,
          row,
          [=](Record& r) { r.*ref = find(r.*text); },
          [=](Record& r) {
            (r.*text).clear();
            r.*ref = nullptr;
          }};
}

// After a passed modify: the source given up is emptied, in the record and
// in the answer.
template <class Table, class Record>
void empty_abandoned(Table& table, Record& record, std::vector<SourceSlot<Record>> slots, int& abandoned) {
  if (abandoned < 0) return;
  SourceSlot<Record>& slot = slots[size_t(abandoned)];
  slot.clear(record);
  *slot.row = named("");
  table.setPresent(slot.fx);
  abandoned = -1;
}

// The source change of a modify: the current kind's new text replaces the
// old; another kind's text replaces the current source once the user
// agrees, and the abandoned one is emptied after the check.
template <class Table, class Record>
cairn_err change_source(Table& table, Corral& corral, Record& record, std::vector<SourceSlot<Record>>& slots,
                        bool& changed, int& abandoned) {
  abandoned = -1;
  int current = -1;
  for (size_t i = 0; i < slots.size() && current < 0; ++i)
    if (!(record.*slots[i].text).empty()) current = int(i);
  const auto given = [&](size_t i) { return table.isPresent(slots[i].fx) && !text_of(*slots[i].row).empty(); };
  const auto take = [&](size_t i) {
    record.*slots[i].text = text_of(*slots[i].row);
    slots[i].resolve(record);
    changed = true;
  };
  if (current >= 0 && given(size_t(current))) {
    take(size_t(current));
    return CAIRN_SUCCESS;
  }
  for (size_t i = 0; i < slots.size(); ++i) {
    if (int(i) == current || !given(i)) continue;
    if (current >= 0) {
      *slots[size_t(current)].row = named(record.*slots[size_t(current)].text);
      table.setPresent(slots[size_t(current)].fx);
      if (!table.confirm(slots[size_t(current)].confirmMessage)) {
        corral.LOGEVT(7, "expecting confirm");
        return CAIRN_CONFIRM_NEEDED;
      }
      abandoned = current;
    }
    take(i);
    return CAIRN_SUCCESS;
  }
  return CAIRN_SUCCESS;
}

class HttpParsedVariableTable final
    : public L7DefinitionTable<httpParsedVariable_tableBaseTable, HttpParsedVariableTableStruct> {
 public:
  using Base = L7DefinitionTable<httpParsedVariable_tableBaseTable, HttpParsedVariableTableStruct>;
  using Base::refuseField;

  explicit HttpParsedVariableTable(Corral& corral)
      : L7DefinitionTable(corral, kKindHttpParsedVariable, "httpParsedVariable", corral_evt_hpv_config_failed) {}

  void handleReplayDone() override {
    static const struct {
      const char *scoped, *re;
      uint32_t field;
      const char *header, *list;
      uint8_t type;
      const char* keywords;
    } kBuiltIns[] = {
        // bootstrapHttpParsedVariables
        {"system:METHOD", "parseRequest", 1, "REQUEST", "", kTypeKeyword,
         "GET HEAD POST PUT TRACE OPTIONS DELETE CONNECT PROPFIND MKCOL MOVE COPY PROPPATCH LOCK UNLOCK"},
        {"system:URI", "parseRequest", 2, "REQUEST", "", kTypeString, ""},
        {"system:URI_SCHEME", "parseRequest", 3, "REQUEST", "", kTypeString, ""},
        {"system:URI_HOST", "parseRequest", 4, "REQUEST", "", kTypeString, ""},
        {"system:URI_PORT", "parseRequest", 5, "REQUEST", "", kTypeInteger, ""},
        {"system:RESPONSE_VERSION", "parseResponse", 1, "RESPONSE", "", kTypeString, ""},
        {"system:RESPONSE_CODE", "parseResponse", 2, "RESPONSE", "", kTypeInteger, ""},
        {"system:USER_AGENT", "copy", 1, "UserAgent", "", kTypeString, ""},
        {"system:KEEP_ALIVE", "copy", 1, "KeepAlive", "", kTypeString, ""},
        {"system:RANGE", "copy", 1, "Range", "", kTypeString, ""},
        {"system:REFERER", "copy", 1, "Referer", "", kTypeString, ""},
        {"system:UPGRADE", "copy", 1, "Upgrade", "", kTypeString, ""},
        {"system:ACCEPT", "copy", 1, "Accept", "", kTypeString, ""},
        {"system:ACCEPT_LANGUAGE", "copy", 1, "AcceptLanguage", "", kTypeString, ""},
        {"system:ACCEPT_ESI", "copy", 1, "AcceptESI", "", kTypeString, ""},
        {"system:CONTENT_LENGTH", "copy", 1, "ContentLength", "", kTypeInteger, ""},
        {"system:TRANSFER_ENCODING", "trim", 1, "", "TRANSFER_ENCODING_LIST", kTypeKeywordSet, "gzip chunked"},
        {"system:CONNECTION", "trim", 1, "", "CONNECTION_LIST", kTypeKeywordSet, "close keep-alive"}};
    for (const auto& e : kBuiltIns)
      makeBuiltIn(e.scoped, [&](httpParsedVariable_tableBaseTable& row) {
        row.set_regularExpression(named(e.re));
        row.set_regularExpressionField(e.field);
        row.set_header(named(e.header));
        row.set_parsedVariable(named(""));
        row.set_parsedList(named(e.list));
        row.set_type(e.type);
        row.set_keywords(e.keywords);
      });
    replayDoneAs("HttpParsedVariable");
  }

 protected:
  static constexpr uint8_t kMsgTwoSources = 7, kMsgNoRegularExpression = 8, kMsgNoSource = 9, kMsgRecursive = 10;

  Map& map() override { return defs_.httpParsedVariableMap; }
  L7RuleUse usersOf(const HttpParsedVariableTableStruct& v) override {
    return [name = v.scopedName](const ObjectRuleTableStruct& r) {
      return CorralL7Definitions::ruleNamesParsedVariable(r, name);
    };
  }
  L7RuleUse newUsersOf(const HttpParsedVariableTableStruct& v) override {
    return [bare = std::string(l7_bare_of(v.scopedName))](const ObjectRuleTableStruct& r) {
      return CorralL7Definitions::ruleNamesParsedVariable(r, bare);
    };
  }
  void link(std::string_view bare) override { defs_.linkHttpParsedVariable(bare); }
  uint8_t recursionMessage() const override { return kMsgRecursive; }

  cairn_err checkOptionalStrings() override {
    if (!isPresent(keywords_fx)) return CAIRN_SUCCESS;
    if (keywords.size() > kMaxText) return refuseField("keywords too long", keywords_fx);
    // The compiler reads the keywords as words in braces.
    if (!BabelPendingConfig::wordsValid(keywords))
      return refuseField("keywords contain invalid character", keywords_fx);
    return CAIRN_SUCCESS;
  }

  cairn_err checkReferences() {
    const std::pair<unsigned, const char*> fields[] = {{regularExpression_fx, "regularExpression"},
                                                       {header_fx, "header"},
                                                       {parsedVariable_fx, "parsedVariable"},
                                                       {parsedList_fx, "parsedList"}};
    for (const auto& [fx, what] : fields)
      if (isPresent(fx))
        if (cairn_err rc = check_reference(*this, defs_, row(fx), fx, what); rc != CAIRN_SUCCESS) return rc;
    return CAIRN_SUCCESS;
  }

  cairn_err checkCreate() override {
    if (cairn_err rc = checkReferences(); rc != CAIRN_SUCCESS) return rc;
    if (!isPresent(regularExpression_fx) || text_of(regularExpression).empty())
      return refuseField("Missing regularExpression", kNoField, CAIRN_CMD_FAILED, kMsgNoRegularExpression);
    if (!isPresent(header_fx) || !isPresent(parsedVariable_fx) || !isPresent(parsedList_fx))
      return refuseField("Either header, parsedVariable or parsedList not defined", kNoField, CAIRN_CMD_FAILED);
    const int sources =
        int(!text_of(header).empty()) + int(!text_of(parsedVariable).empty()) + int(!text_of(parsedList).empty());
    if (sources > 1)
      return refuseField("More than one of header, parsedVariable and parsedList defined", kNoField, CAIRN_CMD_FAILED,
                         kMsgTwoSources);
    if (sources == 0)
      return refuseField("Missing one of header, parsedVariable or parsedList", kNoField, CAIRN_CMD_FAILED,
                         kMsgNoSource);
    return CAIRN_SUCCESS;
  }

  void fillNew(HttpParsedVariableTableStruct& v) override {
    v.regularExpression = text_of(regularExpression);
    v.regularExpressionRef = defs_.findHttpRegularExpression(v.regularExpression);
    for (auto& slot : slots()) {
      v.*slot.text = text_of(*slot.row);
      slot.resolve(v);
    }
  }

  bool copyValues(HttpParsedVariableTableStruct& v) override {
    bool changed = isPresent(keywords_fx);
    if (changed) v.keywords = keywords;
    if (isPresent(regularExpressionField_fx) && regularExpressionField != v.regularExpressionField) {
      v.regularExpressionField = regularExpressionField;
      changed = true;
    }
    if (isPresent(type_fx) && type != v.type) {
      v.type = uint8_t(type);
      v.typeName = http_type_token(type);
      if (v.typeName.empty()) loadmod::genevent(&failed_, "unknown enumeration type");
      changed = true;
    }
    return changed;
  }

  cairn_err modifySources(HttpParsedVariableTableStruct& v, bool& changed) override {
    if (cairn_err rc = checkReferences(); rc != CAIRN_SUCCESS) return rc;
    if (isPresent(regularExpression_fx) && text_of(regularExpression).empty())
      return refuseField("Missing regularExpression", kNoField, CAIRN_CMD_FAILED, kMsgNoRegularExpression);
    int given = 0, filled = 0;
    for (unsigned fx : {header_fx, parsedVariable_fx, parsedList_fx})
      if (isPresent(fx)) {
        ++given;
        filled += !text_of(row(fx)).empty();
      }
    if (filled > 1)
      return refuseField("More than one of header, parsedVariable and parsedList defined", kNoField, CAIRN_CMD_FAILED,
                         kMsgTwoSources);
    if (given > 0 && filled == 0)
      return refuseField("Missing one of header, parsedVariable or parsedList", kNoField, CAIRN_CMD_FAILED,
                         kMsgNoSource);
    auto s = slots();
    if (cairn_err rc = change_source(*this, corral_, v, s, changed, abandoned_); rc != CAIRN_SUCCESS) return rc;
    if (isPresent(regularExpression_fx)) {
      v.regularExpression = text_of(regularExpression);
      v.regularExpressionRef = defs_.findHttpRegularExpression(v.regularExpression);
      changed = true;
    }
    return CAIRN_SUCCESS;
  }

  void afterModify(HttpParsedVariableTableStruct& v) override { empty_abandoned(*this, v, slots(), abandoned_); }

 private:
  cairn::cairn_NamedIndex_t& row(unsigned fx) {
    return fx == regularExpression_fx ? regularExpression
           : fx == header_fx          ? header
           : fx == parsedVariable_fx  ? parsedVariable
                                      : parsedList;
  }
  std::vector<SourceSlot<HttpParsedVariableTableStruct>> slots() {
    using V = HttpParsedVariableTableStruct;
    return {source_slot(header_fx, 11, &V::header, &V::headerRef, &header,
                        [this](const std::string& t) { return defs_.findHttpHeader(t); }),
            source_slot(parsedVariable_fx, 12, &V::parsedVariable, &V::parsedVariableRef, &parsedVariable,
                        [this](const std::string& t) { return defs_.findHttpParsedVariable(t); }),
            source_slot(parsedList_fx, 13, &V::parsedList, &V::parsedListRef, &parsedList,
                        [this](const std::string& t) { return defs_.findHttpParsedList(t); })};
  }
  int abandoned_ = -1;
};

class HttpParsedListTable final : public L7DefinitionTable<httpParsedList_tableBaseTable, HttpParsedListTableStruct> {
 public:
  using Base = L7DefinitionTable<httpParsedList_tableBaseTable, HttpParsedListTableStruct>;
  using Base::refuseField;

  explicit HttpParsedListTable(Corral& corral)
      : L7DefinitionTable(corral, kKindHttpParsedList, "httpParsedList", corral_evt_hpl_config_failed) {}

  void handleReplayDone() override {
    static const struct {
      const char *scoped, *header, *split;
    } kBuiltIns[] = {{"system:TRANSFER_ENCODING_LIST", "TransferEncoding", ","},  // bootstrapHttpParsedLists
                     {"system:CONNECTION_LIST", "Connection", ","},
                     {"system:COOKIE", "Cookie", ";"}};
    for (const auto& e : kBuiltIns)
      makeBuiltIn(e.scoped, [&](httpParsedList_tableBaseTable& row) {
        row.set_header(named(e.header));
        row.set_parsedVariable(named(""));
        row.set_splitChar(e.split);
      });
    replayDoneAs("HttpParsedList");
  }

 protected:
  static constexpr uint8_t kMsgTwoSources = 7, kMsgNoSource = 8, kMsgRecursive = 9;

  Map& map() override { return defs_.httpParsedListMap; }
  L7RuleUse usersOf(const HttpParsedListTableStruct& l) override {
    return [name = l.scopedName](const ObjectRuleTableStruct& r) {
      return CorralL7Definitions::ruleNamesParsedList(r, name);
    };
  }
  L7RuleUse newUsersOf(const HttpParsedListTableStruct& l) override {
    return [bare = std::string(l7_bare_of(l.scopedName))](const ObjectRuleTableStruct& r) {
      return CorralL7Definitions::ruleNamesParsedList(r, bare);
    };
  }
  void link(std::string_view bare) override { defs_.linkHttpParsedList(bare); }
  uint8_t recursionMessage() const override { return kMsgRecursive; }

  cairn_err checkOptionalStrings() override {
    if (!isPresent(splitChar_fx)) return CAIRN_SUCCESS;
    if (splitChar.size() > 1) return refuseField("splitChar too long", splitChar_fx);
    if (!BabelPendingConfig::quotedTextValid(splitChar))
      return refuseField("splitChar contains control character", splitChar_fx);
    return CAIRN_SUCCESS;
  }

  cairn_err checkReferences() {
    if (isPresent(header_fx))
      if (cairn_err rc = check_reference(*this, defs_, header, header_fx, "header"); rc != CAIRN_SUCCESS) return rc;
    if (isPresent(parsedVariable_fx))
      return check_reference(*this, defs_, parsedVariable, parsedVariable_fx, "parsedVariable");
    return CAIRN_SUCCESS;
  }

  cairn_err checkCreate() override {
    if (cairn_err rc = checkReferences(); rc != CAIRN_SUCCESS) return rc;
    if (!isPresent(header_fx) || !isPresent(parsedVariable_fx))
      return refuseField("Either header or parsedVariable not defined", kNoField, CAIRN_CMD_FAILED);
    const bool h = !text_of(header).empty(), v = !text_of(parsedVariable).empty();
    if (h && v)
      return refuseField("More than one of header and parsedVariable defined", kNoField, CAIRN_CMD_FAILED,
                         kMsgTwoSources);
    if (!h && !v)
      return refuseField("Missing one of header or parsedVariable", kNoField, CAIRN_CMD_FAILED, kMsgNoSource);
    return CAIRN_SUCCESS;
  }

  void fillNew(HttpParsedListTableStruct& l) override {
    for (auto& slot : slots()) {
      l.*slot.text = text_of(*slot.row);
      slot.resolve(l);
    }
  }

  bool copyValues(HttpParsedListTableStruct& l) override {
    if (isPresent(splitChar_fx)) l.splitChar = splitChar;
    return isPresent(splitChar_fx);
  }

  cairn_err modifySources(HttpParsedListTableStruct& l, bool& changed) override {
    if (cairn_err rc = checkReferences(); rc != CAIRN_SUCCESS) return rc;
    const bool hGiven = isPresent(header_fx), vGiven = isPresent(parsedVariable_fx);
    const bool h = hGiven && !text_of(header).empty(), v = vGiven && !text_of(parsedVariable).empty();
    if (h && v)
      return refuseField("More than one of header or parsedVariable defined", kNoField, CAIRN_CMD_FAILED,
                         kMsgTwoSources);
    if ((hGiven || vGiven) && !h && !v)
      return refuseField("Missing one of header or parsedVariable", kNoField, CAIRN_CMD_FAILED, kMsgNoSource);
    auto s = slots();
    return change_source(*this, corral_, l, s, changed, abandoned_);
  }

  void afterModify(HttpParsedListTableStruct& l) override { empty_abandoned(*this, l, slots(), abandoned_); }

 private:
  std::vector<SourceSlot<HttpParsedListTableStruct>> slots() {
    using L = HttpParsedListTableStruct;
    return {source_slot(header_fx, 10, &L::header, &L::headerRef, &header,
                        [this](const std::string& t) { return defs_.findHttpHeader(t); }),
            source_slot(parsedVariable_fx, 11, &L::parsedVariable, &L::parsedVariableRef, &parsedVariable,
                        [this](const std::string& t) { return defs_.findHttpParsedVariable(t); })};
  }
  int abandoned_ = -1;
};

// =========================================================================
// The status tables of the five kinds: rows by sort key.

template <class Codec, class Record>
class L7StatusTable : public Codec {
 public:
  explicit L7StatusTable(Corral& corral) : Codec(corral.l_agent()), corral_(corral), defs_(*corral.l7defs) {}

 protected:
  virtual const CorralL7Definitions::Map<Record>& map() const = 0;
  virtual void set_dynamic_values(const Record& record) = 0;

  std::string scopedKey() const { return this->ns + ":" + text_of(this->name); }

  cairn_err get_imp() override {
    const std::string scoped = scopedKey();
    const Record* record = scoped.find(':') != 0 ? defs_.find(map(), scoped) : nullptr;
    if (!record) return CAIRN_NO_ENTRY;
    set_dynamic_values(*record);
    return CAIRN_SUCCESS;
  }
  cairn_err next_imp() override {
    const std::string scoped = scopedKey();
    const Record* record = defs_.findNext(map(), &scoped);
    if (!record) return CAIRN_NO_ENTRY;
    this->set_name(named(std::string(l7_bare_of(record->scopedName))));
    this->set_ns(std::string(l7_namespace_of(record->scopedName)));
    set_dynamic_values(*record);
    return CAIRN_SUCCESS;
  }

  // The scoped names of the records of `map` whose `ref` resolves to one
  // matching `scoped`.
  template <class Other, class Target>
  static std::list<std::string> referrers(const CorralL7Definitions::Map<Other>& map, Target* Other::*ref,
                                          const std::string& scoped) {
    std::list<std::string> names;
    for (const auto& [key, other] : map)
      if (other.get()->*ref && (other.get()->*ref)->scopedName == scoped) names.push_back(other->scopedName);
    return names;
  }
  std::list<std::string> rulesNaming(const L7RuleUse& uses) const {
    std::list<std::string> names;
    for (const ObjectRuleTableStruct* rule : defs_.rulesUsing(uses)) names.push_back(rule->name);
    return names;
  }

  Corral& corral_;
  CorralL7Definitions& defs_;
};

class HttpHeaderStatusTable final : public L7StatusTable<httpHeader_dynTableBaseTable, HttpHeaderTableStruct> {
 public:
  using L7StatusTable::L7StatusTable;

 protected:
  const CorralL7Definitions::Map<HttpHeaderTableStruct>& map() const override { return defs_.httpHeaderMap; }
  void set_dynamic_values(const HttpHeaderTableStruct& h) override {
    set_parsedVariables(
        referrers(defs_.httpParsedVariableMap, &HttpParsedVariableTableStruct::headerRef, h.scopedName));
    set_parsedLists(referrers(defs_.httpParsedListMap, &HttpParsedListTableStruct::headerRef, h.scopedName));
  }
};

class HttpRegularExpressionStatusTable final
    : public L7StatusTable<httpRegularExpression_dynTableBaseTable, HttpRegularExpressionTableStruct> {
 public:
  using L7StatusTable::L7StatusTable;

 protected:
  const CorralL7Definitions::Map<HttpRegularExpressionTableStruct>& map() const override {
    return defs_.httpRegularExpressionMap;
  }
  void set_dynamic_values(const HttpRegularExpressionTableStruct& r) override {
    set_parsedVariables(
        referrers(defs_.httpParsedVariableMap, &HttpParsedVariableTableStruct::regularExpressionRef, r.scopedName));
  }
};

class HttpParsedVariableStatusTable final
    : public L7StatusTable<httpParsedVariable_dynTableBaseTable, HttpParsedVariableTableStruct> {
 public:
  using L7StatusTable::L7StatusTable;

 protected:
  const CorralL7Definitions::Map<HttpParsedVariableTableStruct>& map() const override {
    return defs_.httpParsedVariableMap;
  }
  void set_dynamic_values(const HttpParsedVariableTableStruct& v) override {
    set_scopedRegularExpression(shown(v.regularExpression, v.regularExpressionRef));
    set_scopedHeader(shown(v.header, v.headerRef));
    set_scopedParsedVariable(shown(v.parsedVariable, v.parsedVariableRef));
    set_scopedParsedList(shown(v.parsedList, v.parsedListRef));
    set_parsedVariables(
        referrers(defs_.httpParsedVariableMap, &HttpParsedVariableTableStruct::parsedVariableRef, v.scopedName));
    set_parsedLists(referrers(defs_.httpParsedListMap, &HttpParsedListTableStruct::parsedVariableRef, v.scopedName));
    set_objectRules(rulesNaming([name = v.scopedName](const ObjectRuleTableStruct& r) {
      return CorralL7Definitions::ruleNamesParsedVariable(r, name);
    }));
  }
};

class HttpParsedListStatusTable final
    : public L7StatusTable<httpParsedList_dynTableBaseTable, HttpParsedListTableStruct> {
 public:
  using L7StatusTable::L7StatusTable;

 protected:
  const CorralL7Definitions::Map<HttpParsedListTableStruct>& map() const override { return defs_.httpParsedListMap; }
  void set_dynamic_values(const HttpParsedListTableStruct& l) override {
    set_scopedHeader(shown(l.header, l.headerRef));
    set_scopedParsedVariable(shown(l.parsedVariable, l.parsedVariableRef));
    set_parsedVariables(
        referrers(defs_.httpParsedVariableMap, &HttpParsedVariableTableStruct::parsedListRef, l.scopedName));
    set_objectRules(rulesNaming([name = l.scopedName](const ObjectRuleTableStruct& r) {
      return CorralL7Definitions::ruleNamesParsedList(r, name);
    }));
  }
};

class HttpDerivedVariableStatusTable final
    : public L7StatusTable<httpDerivedVariable_dynTableBaseTable, HttpDerivedVariableTableStruct> {
 public:
  using L7StatusTable::L7StatusTable;

 protected:
  const CorralL7Definitions::Map<HttpDerivedVariableTableStruct>& map() const override {
    return defs_.httpDerivedVariableMap;
  }
  void set_dynamic_values(const HttpDerivedVariableTableStruct& d) override {
    set_objectRules(rulesNaming([name = d.scopedName](const ObjectRuleTableStruct& r) {
      return CorralL7Definitions::ruleNamesDerivedVariable(r, name);
    }));
  }
};

// The replay-done notices, in kind order.
constexpr ose::SIGSELECT kFirstL7ReplayDone = 0x270d, kLastL7ReplayDone = 0x2712;

}  // namespace

void Corral::registerL7Definitions() {
  l7defs = std::make_shared<CorralL7Definitions>(*this);
  // Each kind replayed with its notice as completion, so its built-ins are
  // made once its stored rows are in; the object rules come later.
  const auto replayed = [&](Table& member, Table table, ose::SIGSELECT notice, const char* trace) {
    registerTable(member, std::move(table), Replay::kNo);
    ose::SIGNAL* done = ose::alloc(4, notice);
    member->replay(&done);
    LOGEVT(7, "%s", trace);
  };
  replayed(nsPrecedenceTable, std::make_unique<NamespacePrecedenceTable>(*this), 0x270d,
           "Replaying Namespace Precedence table");
  registerTable(nsPrecedenceDynTable, std::make_unique<NamespacePrecedenceStatusTable>(*this), Replay::kNo);
  replayed(httpHeaderTable, std::make_unique<HttpHeaderTable>(*this), 0x270e, "Replaying Http Header table");
  registerTable(httpHeaderDynTable, std::make_unique<HttpHeaderStatusTable>(*this), Replay::kNo);
  replayed(httpRegexTable, std::make_unique<HttpRegularExpressionTable>(*this), 0x270f,
           "Replaying Http Regular Expression table");
  registerTable(httpRegexDynTable, std::make_unique<HttpRegularExpressionStatusTable>(*this), Replay::kNo);
  replayed(httpParsedVarTable, std::make_unique<HttpParsedVariableTable>(*this), 0x2710,
           "Replaying Http ParsedVariable table");
  registerTable(httpParsedVarDynTable, std::make_unique<HttpParsedVariableStatusTable>(*this), Replay::kNo);
  replayed(httpParsedListTable, std::make_unique<HttpParsedListTable>(*this), 0x2711,
           "Replaying Http ParsedList table");
  registerTable(httpParsedListDynTable, std::make_unique<HttpParsedListStatusTable>(*this), Replay::kNo);
  replayed(httpDerivedVarTable, std::make_unique<HttpDerivedVariableTable>(*this), 0x2712,
           "Replaying Http Derived Variable table");
  registerTable(httpDerivedVarDynTable, std::make_unique<HttpDerivedVariableStatusTable>(*this), Replay::kNo);
}

bool Corral::handleL7ReplayDone(ose::SIGSELECT notice) {
  if (notice < kFirstL7ReplayDone || notice > kLastL7ReplayDone) return false;
  const uint16_t kind = uint16_t(kKindNamespacePrecedence + (notice - kFirstL7ReplayDone));
  if (auto* table = dynamic_cast<L7Kind*>(entityKind(kind))) table->handleReplayDone();
  if (notice == kLastL7ReplayDone && l7defs) l7defs->replayFinished();
  return true;
}

void Corral::babelFileFaults(const std::vector<BabelFileReport>& faults) {
  for (const BabelFileReport& fault : faults) {
    const loadmod::EventRecord& event = fault.fault == BabelFileFault::kNotFound ? corral_evt_babel_file_not_found
                                        : fault.fault == BabelFileFault::kStuck  ? corral_evt_babel_file_stuck
                                                                                 : corral_evt_babel_file_not_copied;
    loadmod::genevent(&event, fault.path.c_str());
  }
}

}  // namespace strata
