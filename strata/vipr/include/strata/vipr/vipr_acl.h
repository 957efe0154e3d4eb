// The access lists of an IP layer: the table of lists (AclTblImpl, what
// viprEngineFactory makes for the layer), each list (Acl) with its rules in
// index order ending with the implicit deny-all rule, and its bindings to
// the layer's interfaces (AclIf). On data interfaces a list's rules are
// installed in the network processors through the agent's policy service,
// kept in index order there: a new or changed rule is installed by taking
// the rules after it out and adding them again after it. On the management
// interface the layer filters in software with the same rules.
//
// Every change that needs the agent runs as the layer's one download
// (ViprPolicyDownload): opened by suspending the agent's downloads of the
// realm, carried out in batches of at most 10 outstanding requests, closed
// by resuming them, then polled once a second until the agent reports the
// new rule table taken; the management request that caused it is answered
// then (Vipr::vipr_endDownload).
#pragma once

#include <cstdint>
#include <list>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "strata/vipr/vipr_acl_rule.h"
#include "strata/vipr/vipr_download.h"
#include "strata/vipr/vipr_share.h"

namespace strata {

class AclTblImpl;
class Vipr;
class ViprDnlink;
class ip_acl_cfgTable;
class ip_acl_rule_cfgTable;
class ip_if_acl_cfgTable;

// The states of lists and bindings (ipAclState).
enum AclState : uint32_t { kAclActive = 1, kAclInactive = 2, kAclDisabled = 3, kAclPending = 4 };

// A binding of a list to an interface in one direction.
struct AclIf {
  // What a binding that met another batch's outstanding requests waits
  // for.
  enum class Waits : uint8_t { nothing, activation, deactivation };
  bool inbound = true;
  ViprDnlink* intf = nullptr;
  uint32_t state = kAclInactive;
  // The list that takes the interface over in this direction once this
  // binding is out of the network processor.
  Acl* next = nullptr;
  Waits waits = Waits::nothing;
};

class Acl {
 public:
  // Rules by index; the last is the implicit one.
  using Rules = std::map<uint32_t, std::unique_ptr<AclRule>>;
  static constexpr uint16_t kMaxRules = 256;
  // Agent requests outstanding per batch at most.
  static constexpr uint32_t kBatch = 10;
  // The result of an operation whose answer follows the download.
  static constexpr uint32_t kPending = 3;

  // A list with its implicit rule; `description` may be absent.
  Acl(AclTblImpl& table, const char* name, const char* description, bool mode, uint32_t serial);
  // The stored rows are not touched.
  ~Acl();
  Acl(const Acl&) = delete;
  Acl& operator=(const Acl&) = delete;

  const char* name() const { return name_.c_str(); }
  // The list's name as a named index of its rows (false when the name
  // cannot be stored).
  bool nameValue(cairn::cairn_NamedIndex_t& out) const;
  bool enabled() const { return mode_; }
  uint32_t serial() const { return serial_; }
  uint16_t ruleCount() const { return ruleCount_; }
  const std::string& description() const { return description_; }
  bool hasDescription() const { return hasDescription_; }
  void setDescr(const char* description);
  AclTblImpl& table() const { return table_; }
  Vipr& layer() const;

  // The list's state (ipAclState) and status row.
  uint32_t getState() const;
  cairn::cairn_err getStatus(ip_acl_statusBaseTable& row) const;
  // Stores the list's ip_acl_cfg row (a management create); ...IfMissing
  // only when the configuration has none.
  cairn::cairn_err save();
  cairn::cairn_err saveIfMissing();
  // Deletes the stored rows of its rules (the list is being deleted).
  void unsaveRules();

  // --- Rules

  // Whether rule `index` exists; `at` is left at the first rule whose index
  // is not smaller.
  bool findRule(uint32_t index, Rules::iterator& at);
  AclRule* getRule(uint32_t index);
  // The first configured rule after `index`; none at the implicit rule.
  AclRule* nextRule(uint32_t index);
  const Rules& rules() const { return rules_; }
  // The software filter's decision about the IPv4 packet at `ip` from `src`
  // to `dst`: the first configured rule that is not overlapped and
  // matches, or none.
  AclRule* firstMatch(const uint8_t* ip, size_t length, uint32_t src, uint32_t dst) const;

  // The rule rows: 0 (the row carries the summary), 3 (answered when the
  // download ends), or a management code with the row's message.
  uint32_t addRule(ip_acl_rule_cfgTable& row);
  uint32_t setRule(ip_acl_rule_cfgTable& row);
  uint32_t delRule(ip_acl_rule_cfgTable& row);

  // --- Bindings

  // 0, 3 (the network processors are being updated) or 36.
  uint32_t addIf(ViprDnlink& intf, bool inbound);
  uint32_t remIf(ViprDnlink& intf, bool inbound, Acl* next);
  // The binding's state, inactive when there is none.
  uint32_t getState(const ViprDnlink& intf, bool inbound) const;
  AclIf* findIf(const ViprDnlink& intf, bool inbound);
  // Activates or deactivates the interface's binding (it registered with
  // the agent, or went down); nothing without one.
  void activate(ViprDnlink& intf, bool inbound);
  void deactivate(ViprDnlink& intf, bool inbound);
  // The interface is going away: its bindings leave at once, nothing sent.
  void dropIf(ViprDnlink& intf);
  // The list's mode: 0, or 3 when bindings on data interfaces are being
  // updated (the request of `row` then waits for the download).
  uint32_t setMode(bool mode, ip_acl_cfgTable& row);
  // Every active binding deactivated (the list is deleted): how many on
  // data interfaces were started (the request of `row` then waits).
  int deactivateAll(ip_acl_cfgTable& row);
  bool activeMgmtIf() const;
  bool hasDataBinding() const;
  const std::list<AclIf>& bindings() const { return bindings_; }

  // The binding rows: 0, 37, or 41 when the name cannot be stored.
  cairn::cairn_err getIfAclStatus(ViprDnlink& intf, ip_if_acl_statusBaseTable& row);
  cairn::cairn_err getIfAclRuleStatus(ViprDnlink& intf, ip_if_acl_rule_statusBaseTable& row);

  // An agent reply to a request of `callback` for rule `rule` (none when it
  // has gone) on `intf` (none when it has gone).
  void onReply(AclCallback callback, AclRule* rule, ViprDnlink* intf, bool inbound, uint32_t first, uint32_t second,
               bool ok);

  // The named index the list's rows carry.
  uint32_t nameIndex = cairn::cairn_NamedIndex_t::kNoIndex;
  // Set while the list waits for its bindings to leave before it goes.
  bool deleting = false;

 private:
  friend class AclTblImpl;

  ViprPolicyDownload& download() const;
  // Whether a running download refuses a change of this list.
  bool downloadBlocks() const;

  // --- Rule downloads
  void findOverlaps(AclRule& added, ip_acl_rule_cfgBaseTable* row);
  // The later rules that `index` overlapped are tested again against the
  // rules from `index` on (flagged to be downloaded when `pending`).
  void retestOverlapped(uint32_t index, bool pending);
  void completeRuleDeletion(uint32_t index);
  void completeRuleModify(uint32_t index, AclRule* replacement);
  const AclIf* nextDataBinding(const AclIf* after) const;
  AclIf* nextPassBinding(const AclIf* after);
  AclIf* cursorBinding();
  void pendBindings();
  void activatePendingBindings();
  // Starts the download of rule `index` (added, or replaced by
  // `replacement`) when bindings on data interfaces are active: whether it
  // started (the row's request then waits for it).
  bool startRuleDownload(uint32_t index, ip_acl_rule_cfgTable* row, AclRule* replacement);
  // The cursor index a binding's pass starts after.
  uint32_t passStart() const;
  // The pass goes on at `binding` (none: the passes are done), after the
  // pass's start.
  void moveCursor(const AclIf* binding);
  // Sends the removal or addition of `rule` on `binding`: whether it went.
  bool sendPassRule(AclRule& rule, const AclIf& binding, AclCallback callback);
  // Sends the binding's rules after the cursor, counting them in `sent`,
  // until the batch is full: false when it filled before the implicit rule.
  bool passBinding(const AclIf& binding, AclCallback callback, uint32_t& sent);
  // Issues the next batch of the current pass (removals or additions) over
  // the pending data bindings: true when every binding is done.
  bool runPass(AclCallback callback);
  // Opens the download (`start`) or takes a reply to its batch: what to
  // answer while the batch waits for more replies, none when it is done.
  std::optional<uint32_t> batchStep(bool start);
  // The rule download is done: the activations and the close follow.
  uint32_t finishRuleDownload(bool start, bool activation);
  // The removal and add passes of a rule download (`activation`: of a rule
  // made reachable by a deletion); a reply continues them (`start` false).
  uint32_t ruleDownload(bool start, bool activation);
  uint32_t delRuleDownload(bool start);
  // Downloads the rules flagged by a deletion one at a time, then closes.
  uint32_t activatePendingRules();
  // Whether the rule's download waits for replies.
  bool activateRule(AclRule& rule);
  void setupHalInfo(AclRule& rule, ViprDnlink& intf, bool inbound, uint32_t handle);
  void restoreHalPolicyCounters(AclRule& rule, ViprDnlink& intf, bool inbound, uint32_t counter);

  // --- Binding downloads
  uint32_t activate(AclIf& binding, uint32_t from);
  uint32_t activateNoHal(AclIf& binding);
  void deactivate(AclIf& binding, uint32_t from);
  void openDownload(bool inbound);
  // Issues the next batch of a binding's activation or deactivation from
  // rule `from` on.
  void bindingBatch(AclIf& binding, bool activating, uint32_t from);
  // A binding's batch was answered: the binding goes on, then the bindings
  // that wait in list order; 1 when the chain finished.
  int checkIntfPending(ViprDnlink* intf, bool inbound, bool activating);
  int continueBindings(AclIf& first, bool activating);
  // The binding is out of the network processor: its interface moves to the
  // list that takes it over.
  int moveToNext(AclIf& binding);
  int finishBinding(AclIf& binding, bool activating);
  // A waiting binding of this list takes its turn.
  void resumeWaiting(AclIf& binding);
  int activateAll(ip_acl_cfgTable& row);
  void removeBinding(const AclIf& binding, bool withRow);

  AclTblImpl& table_;
  std::string name_;
  std::string description_;
  bool hasDescription_ = false;
  bool mode_;
  uint32_t serial_;
  uint16_t ruleCount_ = 0;
  Rules rules_;
  // Management-interface bindings first.
  std::list<AclIf> bindings_;
};

// The data of an agent request of a rule: the list (by serial), the rule's
// index, the interface's id and the direction, and the reply's handler.
struct AclIntfCBData {
  uint32_t list = 0;
  uint32_t rule = 0;
  uint16_t intf = 0;
  bool inbound = true;
  AclCallback callback = AclCallback::aclAddRuleCB;
};

class AclTblImpl : public AclTbl {
 public:
  using Lists = std::list<std::unique_ptr<Acl>>;
  // Explicit creation refuses a fifth list.
  static constexpr uint8_t kMaxLists = 4;
  // The poll of a closed download, and how many polls a download that the
  // agent never reports is given before it is answered as failed.
  static constexpr ose::OSTIME kPollPeriod = 1000;
  static constexpr uint32_t kPollLimit = 120;
  // What addAcl (by name) and delAcl (by name) answer besides 0.
  static constexpr uint32_t kExists = 0x30000, kNoList = 0x20000, kNoMemory = 0x50000, kActive = 0x50000;

  explicit AclTblImpl(Vipr& layer);
  ~AclTblImpl() override;

  // --- AclTbl
  Acl* getAcl(const char* name) override;
  uint32_t addAcl(const char* name, const char* description, bool mode) override;
  bool aclTimerExpired(ose::SIGNAL** sig) override;
  void fillDownloadAnswer(const ViprPolicyDownload& download, cairn::em_Table& table) override;

  // --- The list rows: 0, 3 (answered when the download ends) or a
  // management code with the row's message.
  cairn::cairn_err addAcl(ip_acl_cfgTable& row);
  cairn::cairn_err setAcl(ip_acl_cfgTable& row);
  cairn::cairn_err delAcl(ip_acl_cfgTable& row);
  // 0, kNoList, or kActive.
  uint32_t delAcl(const char* name);

  // The first list whose name sorts after `name` (byte-wise), or none.
  Acl* nextAcl(const char* name);
  bool findAcl(const char* name, Lists::iterator& at);
  const Lists& lists() const { return lists_; }
  uint8_t listCount() const { return listCount_; }

  // --- Downloads
  void aclDownloadToHalStart();
  void aclDownloadToHalDone();
  // The management request `request` (none: nothing) waits for the
  // running download, as operation `op`; the user gets progress dots when
  // it takes pushed messages.
  void awaitDownload(ose::SIGNAL* request, ViprPolicyDownload::Op op);
  // Sends the rule add or removal of `data` (its tag carries the data): 0,
  // or non-zero when it could not be sent.
  uint32_t sendRuleAdd(const AclIntfCBData& data, const AclRuleDescr& rule, bool counterGiven, uint32_t counter);
  uint32_t sendRuleRemove(const AclIntfCBData& data, uint32_t handle, bool keepCounter);
  // A binding chain finished: the first binding that waits in any list
  // takes its turn, or the download closes.
  void finishChain();
  // The events of a rule add that could not be sent, and of a request the
  // agent refused.
  void raiseAddFailed(const ViprDnlink& intf, bool inbound, const Acl& acl, uint32_t index) const;
  void raiseRefused(const ViprDnlink& intf, bool inbound, const Acl& acl, uint32_t index, bool adding) const;

  // --- The layer and its access-list table objects
  Vipr& layer() const { return layer_; }
  ViprPolicyDownload& download() const;
  ViprDnlink* dnlink(uint16_t id) const;
  ip_acl_cfgBaseTable* cfgTable() const;
  ip_acl_rule_cfgBaseTable* ruleCfgTable() const;
  ip_if_acl_cfgBaseTable* ifCfgTable() const;
  // Deletes the stored ip_if_acl_cfg row of a binding.
  void deleteBindingRow(const ViprDnlink& intf, bool inbound);

 private:
  static void onReply(Vipr& layer, uint32_t id, uint32_t first, uint32_t second, bool ok);
  // Keeps `data` for the reply: the request's tag.
  uint32_t newRequest(const AclIntfCBData& data);
  void dropRequest(uint32_t tag);
  Acl* listBySerial(uint32_t serial) const;
  // Deletes a list whose bindings are gone, with its rules' stored rows.
  void destroy(Lists::iterator at);

  Vipr& layer_;
  Lists lists_;
  uint8_t listCount_ = 0;
  uint32_t lastSerial_ = 0;
  std::map<uint32_t, AclIntfCBData> requests_;  // by the id the callback carries
  uint32_t lastRequest_ = 0;
  bool pollArmed_ = false;
  uint32_t polls_ = 0;
};

}  // namespace strata
