// An access list: its rules, their changes, and the rule downloads that
// keep the rules in index order in the network processors of the list's
// data bindings.

#include "strata/vipr/vipr_acl.h"

#include <cstring>

#include "strata/vipr/vipr.h"
#include "strata/vipr/vipr_acl_tables.h"
#include "strata/vipr/vipr_evt.h"

namespace strata {
namespace {

using cairn::cairn_err;

// The callback kind tells the direction of a request. Those not named here, aclAddRuleCB,
// activateRulesAddCB and aclAddIntfCB, count as additions.
bool removal(AclCallback callback) {
  return callback == AclCallback::aclDelMultipleRuleCB || callback == AclCallback::activateRulesDeleteCB ||
         callback == AclCallback::aclDelSingleRuleCB || callback == AclCallback::aclDelIntfCB;
}

const char* direction(bool inbound) { return inbound ? "inbound" : "outbound"; }

// The list's ip_acl_cfg row object with the list's name as its key: 0, or
// why there is none.
cairn_err keyedRow(const Acl& acl, ip_acl_cfgBaseTable*& rows) {
  // The row object is the table's one shared instance, so earlier keys and values are cleared and
  // callers use it before anything else fills it.
  rows = acl.table().cfgTable();
  if (!rows) return cairn::CAIRN_NO_ENTRY;
  rows->clearKeys();
  rows->clearValues();
  if (!acl.nameValue(rows->IpAclName)) return cairn::CAIRN_RESOURCE_LIMIT;
  // nameValue writes the field directly, which does not mark it as present, so that is done by
  // hand.
  rows->setPresent(ip_acl_cfgBaseTable::IpAclName_fx);
  return cairn::CAIRN_SUCCESS;
}

}  // namespace

Acl::Acl(AclTblImpl& table, const char* name, const char* description, bool mode, uint32_t serial)
    : table_(table), name_(name), mode_(mode), serial_(serial) {
  setDescr(description);
  // Each list holds the implicit rule from the start. Its index is above all that addRule accepts,
  // so it sorts last in the map, and ruleCount_ does not include it.
  rules_[AclRule::kImplicitIndex] = std::make_unique<AclRule>(*this, AclRule::kImplicitIndex);
  if (layer().l_getPrintLevel() >= 7) loadmod::genevent(&vipr_evt_acl_created, name_.c_str());
}

Acl::~Acl() {
  if (layer().l_getPrintLevel() >= 7) loadmod::genevent(&vipr_evt_acl_deleted, name_.c_str());
}

Vipr& Acl::layer() const { return table_.layer(); }
ViprPolicyDownload& Acl::download() const { return table_.download(); }

void Acl::setDescr(const char* description) {
  // Null means no description, while an empty text is one; save() writes the field only in the
  // second case.
  hasDescription_ = description != nullptr;
  description_ = description ? description : "";
}

bool Acl::nameValue(cairn::cairn_NamedIndex_t& out) const {
  if (!out.setName(name_.c_str())) return false;
  out.index = nameIndex;
  return true;
}

// The first binding that is active or pending decides. A pending one shows even when the mode is
// off, while an active one is reported as disabled then; with neither, only the mode counts.
uint32_t Acl::getState() const {
  for (const AclIf& b : bindings_) {
    if (b.state == kAclActive) return mode_ ? kAclActive : kAclDisabled;
    if (b.state == kAclPending) return kAclPending;
  }
  return mode_ ? kAclInactive : kAclDisabled;
}

cairn_err Acl::getStatus(ip_acl_statusBaseTable& row) const {
  row.set_IpAclState(getState());
  std::string ifs;
  for (const AclIf& b : bindings_) {
    std::unique_ptr<char[]> name = LayerDescr::ld_allocIfName(LayerIfIndex{b.intf->vdl_rowKey()});
    // Each binding adds its name, direction and a space, as in "name-in name-out ". An interface
    // without a name still leaves its direction.
    ifs += std::string(name ? name.get() : "") + (b.inbound ? "-in " : "-out ");
  }
  row.set_IpAclIfs(ifs);
  return cairn::CAIRN_SUCCESS;
}

cairn_err Acl::save() {
  ip_acl_cfgBaseTable* rows = nullptr;
  if (cairn_err refused = keyedRow(*this, rows)) return refused;
  rows->set_IpAclMode(mode_);
  if (hasDescription_) rows->set_IpAclDescr(description_);
  return rows->create(cairn::kDefaultSubRealm);
}

cairn_err Acl::saveIfMissing() {
  ip_acl_cfgBaseTable* rows = nullptr;
  if (cairn_err refused = keyedRow(*this, rows)) return refused;
  // Only a missing row leads to save(); an existing one keeps its stored contents.
  return rows->get(cairn::kDefaultSubRealm) == cairn::CAIRN_NO_ENTRY ? save() : cairn::CAIRN_SUCCESS;
}

void Acl::unsaveRules() {
  for (auto& [index, rule] : rules_)
    if (index != AclRule::kImplicitIndex) rule->unsave();
}

// ---------------------------------------------------------------------------
// Rules

bool Acl::findRule(uint32_t index, Rules::iterator& at) {
  // Even when the rule is not found, the iterator is left at the place where it would go, which
  // addRule uses as its insertion hint.
  at = rules_.lower_bound(index);
  return at != rules_.end() && at->first == index;
}

AclRule* Acl::getRule(uint32_t index) {
  auto at = rules_.find(index);
  return at == rules_.end() ? nullptr : at->second.get();
}

AclRule* Acl::nextRule(uint32_t index) {
  // Starting with index 0 and passing back each result walks the rules in order; the implicit rule
  // ends the walk and is not returned.
  auto at = rules_.upper_bound(index);
  return at == rules_.end() || at->first == AclRule::kImplicitIndex ? nullptr : at->second.get();
}

AclRule* Acl::firstMatch(const uint8_t* ip, size_t length, uint32_t src, uint32_t dst) const {
  for (const auto& [index, rule] : rules_) {
    if (index == AclRule::kImplicitIndex) break;
    // Rules are tried in index order. An overlapped one is skipped, as an earlier rule already
    // takes its packets. Null means that none matched and leaves the implicit rule to the caller.
    if (rule->overlappedBy == 0 && rule->descr.matches(ip, length, src, dst)) return rule.get();
  }
  return nullptr;
}

bool Acl::hasDataBinding() const {
  for (const AclIf& b : bindings_)
    if (!b.intf->vdl_isMgmtPort()) return true;
  return false;
}

bool Acl::downloadBlocks() const {
  const uint32_t state = getState();
  // The download context is shared by the table's lists, so another list's download blocks too. A
  // list that is not on a data port needs no download and can change meanwhile.
  return download().aclDownloading && (state == kAclActive || state == kAclPending) && hasDataBinding();
}

uint32_t Acl::addRule(ip_acl_rule_cfgTable& row) {
  const uint32_t index = row.IpAclRuleIndex;
  // The limits keep 0 free as the "not overlapped" mark in overlappedBy and the top index for the
  // implicit rule. All checks come before the insertion, so a refused row leaves the list
  // unchanged.
  if (index == 0 || index >= AclRule::kImplicitIndex) {
    row.flagField(ip_acl_rule_cfgBaseTable::IpAclRuleIndex_fx);
    return cairn::CAIRN_INVALID_FIELD;
  }
  if (ruleCount_ >= kMaxRules) {
    row.message(AclRuleMsg::TOO_MANY_ACL_RULES);
    return cairn::CAIRN_RESOURCE_LIMIT;
  }
  Rules::iterator at;
  if (findRule(index, at)) return cairn::CAIRN_DUPLICATE_ENTRY;
  if (downloadBlocks()) {
    row.message(AclRuleMsg::DOWNLOAD_IN_PROGRESS);
    return cairn::CAIRN_RESOURCE_IN_USE;
  }
  AclRuleDescr descr;
  if (cairn_err refused = AclRule::cairnToAclRuleCfg(row, descr)) return refused;
  const bool wasActive = getState() == kAclActive;
  const bool described = row.isPresent(ip_acl_rule_cfgBaseTable::IpAclRuleDescr_fx);
  AclRule& added = *rules_
                        .emplace_hint(at, index,
                                      std::make_unique<AclRule>(*this, index, descr,
                                                                described ? row.IpAclRuleDescr.c_str() : nullptr))
                        ->second;
  ++ruleCount_;
  findOverlaps(added, &row);
  // A rule hidden by an earlier one is not downloaded. kPending means the row's request was handed
  // over and is answered when the download ends; without a data binding the change is complete at
  // once.
  if (wasActive && added.overlappedBy == 0 && startRuleDownload(index, &row, nullptr)) return kPending;
  row.set_IpAclRuleSummary(added.summary);
  return cairn::CAIRN_SUCCESS;
}

uint32_t Acl::setRule(ip_acl_rule_cfgTable& row) {
  const uint32_t index = row.IpAclRuleIndex;
  AclRule* old = index < AclRule::kImplicitIndex ? getRule(index) : nullptr;
  if (!old) return cairn::CAIRN_NO_ENTRY;
  if (downloadBlocks()) {
    row.message(AclRuleMsg::DOWNLOAD_IN_PROGRESS);
    return cairn::CAIRN_RESOURCE_IN_USE;
  }
  // The update works on a copy, so a refused field leaves the present rule as it is.
  AclRuleDescr descr = old->descr;
  if (cairn_err refused = AclRule::updateCairnToAclRuleCfg(row, descr)) return refused;
  // A modification without a description keeps the rule's.
  const std::string& text =
      row.isPresent(ip_acl_rule_cfgBaseTable::IpAclRuleDescr_fx) ? row.IpAclRuleDescr : old->description;
  // The old rule stays in the list while its removal is under way. Ownership of the new one passes
  // to the download context, or, when no download starts, straight to completeRuleModify.
  auto* replacement = new AclRule(*this, index, descr, text.c_str());
  if (getState() == kAclActive && startRuleDownload(index, &row, replacement)) return kPending;
  completeRuleModify(index, replacement);
  // The rule is looked up again because completeRuleModify has deleted the one old points to.
  row.set_IpAclRuleSummary(getRule(index)->summary);
  return cairn::CAIRN_SUCCESS;
}

uint32_t Acl::delRule(ip_acl_rule_cfgTable& row) {
  const uint32_t index = row.IpAclRuleIndex;
  AclRule* rule = index < AclRule::kImplicitIndex ? getRule(index) : nullptr;
  if (!rule) return cairn::CAIRN_NO_ENTRY;
  // An overlapped rule is not installed anywhere, so it can be deleted even during a download.
  const bool reachable = rule->overlappedBy == 0;
  if (reachable && downloadBlocks()) {
    row.message(AclRuleMsg::DOWNLOAD_IN_PROGRESS);
    return cairn::CAIRN_RESOURCE_IN_USE;
  }
  --ruleCount_;
  if (reachable && getState() == kAclActive && hasDataBinding()) {
    ViprPolicyDownload& d = download();
    d.aclRemoving = true;
    d.aclStartIndex = index;
    d.aclNewRule = nullptr;
    d.aclDoneAcl = this;
    // Cannot be null: hasDataBinding() was true in the condition above.
    const AclIf* first = nextDataBinding(nullptr);
    d.aclCursorIf = first->intf;
    d.aclCursorIn = first->inbound;
    table_.awaitDownload(row.takeRequest(), ViprPolicyDownload::kAclRule);
    // The rule remains in the map until the replies are in, though the count has already dropped.
    // Only this one rule is removed, since taking it out does not disturb the order of the others.
    delRuleDownload(true);
    return kPending;
  }
  completeRuleDeletion(index);
  // No download follows: the rules it made reachable are installed as any
  // other by the next activation.
  for (auto& [i, r] : rules_) r->pendingActivation = false;
  return cairn::CAIRN_SUCCESS;
}

// Compares a new or replaced rule with the others in index order. Once it proves to match
// everything, the comparisons stop and all later rules are marked as hidden by it.
void Acl::findOverlaps(AclRule& added, ip_acl_rule_cfgBaseTable* row) {
  bool matchesAll = false;
  for (auto& [index, rule] : rules_) {
    if (index == AclRule::kImplicitIndex) break;
    if (rule.get() == &added) continue;
    if (matchesAll) {
      // overlappedBy keeps the lowest index that hides a rule. If rule 10 matches all, a rule 20
      // hidden by 15 is now hidden by 10, but one hidden by 5 stays with 5.
      if (index > added.index && (rule->overlappedBy == 0 || rule->overlappedBy > added.index))
        rule->overlappedBy = added.index;
      continue;
    }
    // A rule that is already hidden by one at or before the new index cannot be affected by the
    // new rule.
    if (rule->overlappedBy != 0 && rule->overlappedBy <= added.index) continue;
    matchesAll = added.rulesOverlap(*rule, row) == added.index;
  }
}

// Frees the rules that were hidden by this index and tests each against the visible rules from
// there up to itself. If 10 hid 20 and 30 and is deleted, 20 becomes visible and 30 is then tested
// against 20. The ascending order matters, since each result is used by the next test.
void Acl::retestOverlapped(uint32_t index, bool pending) {
  for (auto& [i, rule] : rules_) {
    if (i <= index || i == AclRule::kImplicitIndex || rule->overlappedBy != index) continue;
    rule->overlappedBy = 0;
    rule->pendingActivation = pending;
    for (auto h = rules_.lower_bound(index); h != rules_.end() && h->first < i; ++h) {
      if (h->second->overlappedBy != 0) continue;
      h->second->rulesOverlap(*rule, nullptr);
      if (rule->overlappedBy != 0) {
        // Another rule hides it after all, so there is nothing to install.
        rule->pendingActivation = false;
        break;
      }
    }
  }
}

void Acl::completeRuleDeletion(uint32_t index) {
  auto at = rules_.find(index);
  if (at == rules_.end()) return;
  // Read before the erase destroys the rule. An overlapped rule hides no others, so its removal
  // needs no new test.
  const bool overlapped = at->second->overlappedBy != 0;
  rules_.erase(at);
  if (!overlapped) retestOverlapped(index, true);
}

void Acl::completeRuleModify(uint32_t index, AclRule* replacement) {
  ViprPolicyDownload& d = download();
  // The list takes ownership below, so the context must let go of the pointer first.
  if (d.aclNewRule == replacement) d.aclNewRule = nullptr;
  rules_[index].reset(replacement);
  // Nothing is flagged for activation: in a download, the adding pass that follows starts at this
  // index and installs the newly visible rules behind it as well.
  retestOverlapped(index, false);
  findOverlaps(*replacement, nullptr);
}

// ---------------------------------------------------------------------------
// Rule downloads

const AclIf* Acl::nextDataBinding(const AclIf* after) const {
  // Null starts at the front. Otherwise the given binding is found by its address, so it has to be
  // an element of bindings_; a copy would end the search with null.
  bool past = after == nullptr;
  for (const AclIf& b : bindings_) {
    if (!past) {
      past = &b == after;
      continue;
    }
    if (!b.intf->vdl_isMgmtPort()) return &b;
  }
  return nullptr;
}

AclIf* Acl::nextPassBinding(const AclIf* after) {
  bool past = after == nullptr;
  for (AclIf& b : bindings_) {
    if (!past) {
      past = &b == after;
      continue;
    }
    // Pending marks the bindings that take part in the current download. One added meanwhile in
    // another state is passed over.
    if (b.state == kAclPending && !b.intf->vdl_isMgmtPort()) return &b;
  }
  return nullptr;
}

void Acl::pendBindings() {
  // Management ports are left out, as no rules are downloaded for them, and so keep their state.
  for (AclIf& b : bindings_)
    if (b.state == kAclActive && !b.intf->vdl_isMgmtPort()) b.state = kAclPending;
}

void Acl::activatePendingBindings() {
  for (AclIf& b : bindings_)
    if (b.state == kAclPending) b.state = kAclActive;
}

// Keeps the rules in order by removing those behind the changed one on each data binding and
// adding them again after it. Returns false, with the context untouched, if there is no data
// binding; the caller then still owns the replacement.
bool Acl::startRuleDownload(uint32_t index, ip_acl_rule_cfgTable* row, AclRule* replacement) {
  pendBindings();
  AclIf* first = nextPassBinding(nullptr);
  if (!first) return false;
  ViprPolicyDownload& d = download();
  d.aclRemoving = true;
  d.aclStartIndex = index;
  d.aclNewRule = replacement;
  d.aclDoneAcl = this;
  d.aclCursorIf = first->intf;
  d.aclCursorIn = first->inbound;
  // Must come after the fields above, because passStart works from them.
  d.aclCursorIndex = passStart();
  table_.awaitDownload(row ? row->takeRequest() : nullptr, ViprPolicyDownload::kAclRule);
  ruleDownload(true, false);
  return true;
}

uint32_t Acl::passStart() const {
  const ViprPolicyDownload& d = download();
  // The pass starts behind the index returned. For a new rule 20 between 10 and 30, removal starts
  // behind 20 and takes 30 and the implicit rule, then adding starts behind 19 and brings 20, 30
  // and the implicit one. Modifying 20 also removes from behind 19, as the old 20 is installed.
  return d.aclRemoving && !d.aclNewRule ? d.aclStartIndex : d.aclStartIndex - 1;
}

AclIf* Acl::cursorBinding() {
  const ViprPolicyDownload& d = download();
  if (!d.aclCursorIf) return nullptr;
  // The binding is looked up by interface and direction each time, since it may have gone while
  // replies were awaited; null then ends the pass.
  AclIf* b = findIf(*d.aclCursorIf, d.aclCursorIn);
  return b && b->state == kAclPending ? b : nullptr;
}

void Acl::moveCursor(const AclIf* binding) {
  ViprPolicyDownload& d = download();
  d.aclCursorIf = binding ? binding->intf : nullptr;
  d.aclCursorIn = binding ? binding->inbound : false;
  d.aclCursorIndex = passStart();
}

bool Acl::sendPassRule(AclRule& rule, const AclIf& binding, AclCallback callback) {
  // A rule that is not installed there (not yet activated) has nothing to
  // remove.
  if (removal(callback)) return rule.unapply(*binding.intf, callback, binding.inbound) == 0;
  // Cleared before the request goes out, so activatePendingRules does not pick the rule again. A
  // failed add is reported but not counted, so no reply is awaited for it.
  rule.pendingActivation = false;
  if (rule.apply(*binding.intf, callback, binding.inbound) == 0) return true;
  table_.raiseAddFailed(*binding.intf, binding.inbound, *this, rule.index);
  return false;
}

bool Acl::passBinding(const AclIf& binding, AclCallback callback, uint32_t& sent) {
  ViprPolicyDownload& d = download();
  for (auto it = rules_.upper_bound(d.aclCursorIndex); it != rules_.end(); ++it) {
    AclRule& rule = *it->second;
    if (rule.overlappedBy != 0) continue;
    // The cursor moves before the rule is sent, so after a full batch the pass resumes at the next
    // rule instead of repeating this one.
    d.aclCursorIndex = rule.index;
    if (sendPassRule(rule, binding, callback)) ++sent;
    // With the batch full, the binding is finished only if this was the implicit rule, which is
    // the last one.
    if (sent == kBatch) return rule.index == AclRule::kImplicitIndex;
  }
  return true;
}

// Sends up to one batch of requests, going on to the next binding as each is finished. True means
// that no binding is left; otherwise the cursor holds the place where the next call resumes.
bool Acl::runPass(AclCallback callback) {
  ViprPolicyDownload& d = download();
  uint32_t sent = 0;
  AclIf* b = cursorBinding();
  if (!b) d.aclCursorIf = nullptr;
  while (b) {
    if (!passBinding(*b, callback, sent)) {
      d.aclPending += sent;
      return false;
    }
    b = nextPassBinding(b);
    // Moved before the batch test, so a batch that ends exactly with a binding resumes at the
    // following one.
    moveCursor(b);
    if (sent == kBatch) break;
  }
  d.aclPending += sent;
  return d.aclCursorIf == nullptr;
}

// An empty result tells the caller to go on; a value is returned to its caller as it is. With
// three requests out, the first two replies give kPending and the third lets the next batch be
// sent.
std::optional<uint32_t> Acl::batchStep(bool start) {
  ViprPolicyDownload& d = download();
  if (start) {
    table_.aclDownloadToHalStart();
    return std::nullopt;
  }
  // A reply that comes when no download runs or none is awaited is ignored, which also keeps the
  // unsigned count from wrapping.
  if (!d.aclDownloading || d.aclPending == 0) return 0;
  if (--d.aclPending) return kPending;
  return std::nullopt;
}

// One download is two passes, removal and then addition, entered again with each reply. The loop
// only turns without waiting when no request is outstanding.
uint32_t Acl::ruleDownload(bool start, bool activation) {
  if (std::optional<uint32_t> waiting = batchStep(start)) return *waiting;
  ViprPolicyDownload& d = download();
  for (;;) {
    if (d.aclRemoving) {
      if (runPass(activation ? AclCallback::activateRulesDeleteCB : AclCallback::aclDelMultipleRuleCB)) {
        // The phase changes before the cursor moves, since passStart gives a different start for
        // adding.
        d.aclRemoving = false;
        moveCursor(nextPassBinding(nullptr));
      }
      if (d.aclPending) return kPending;
      continue;
    }
    // Reached only after every removal has been answered, so the old rule's handles are no longer
    // needed when it is replaced.
    if (d.aclNewRule) completeRuleModify(d.aclStartIndex, d.aclNewRule);
    const bool done = runPass(activation ? AclCallback::activateRulesAddCB : AclCallback::aclAddRuleCB);
    // Even a finished pass waits for its replies. On the next entry the cursor has no binding, so
    // runPass reports done at once.
    if (d.aclPending) return kPending;
    if (done) return finishRuleDownload(start, activation);
  }
}

uint32_t Acl::finishRuleDownload(bool start, bool activation) {
  download().aclDoneAcl = this;
  // An activation started by the loop of activatePendingRules returns to
  // it; one that waited for replies goes on with it.
  if (activation) return start ? 0 : activatePendingRules();
  // The bindings are active again before the end of the download is signalled, so what follows
  // sees the list's proper state.
  activatePendingBindings();
  table_.aclDownloadToHalDone();
  return kPending;
}

uint32_t Acl::delRuleDownload(bool start) {
  if (std::optional<uint32_t> waiting = batchStep(start)) return *waiting;
  ViprPolicyDownload& d = download();
  AclRule* rule = getRule(d.aclStartIndex);
  for (const AclIf* b = d.aclCursorIf ? findIf(*d.aclCursorIf, d.aclCursorIn) : nullptr; b && rule;) {
    if (rule->unapply(*b->intf, AclCallback::aclDelSingleRuleCB, b->inbound) == 0) ++d.aclPending;
    // The cursor moves on before the batch test, so the next call continues with a binding not yet
    // served. Requests that were not sent are not counted.
    b = nextDataBinding(b);
    d.aclCursorIf = b ? b->intf : nullptr;
    d.aclCursorIn = b ? b->inbound : false;
    if (d.aclPending == kBatch) return kPending;
  }
  d.aclCursorIf = nullptr;
  // When the last reply arrives, the cursor is empty, the loop is skipped and the rule is finally
  // deleted. Rules that this uncovers are then activated.
  if (d.aclPending) return kPending;
  d.aclDoneAcl = this;
  completeRuleDeletion(d.aclStartIndex);
  return activatePendingRules();
}

uint32_t Acl::activatePendingRules() {
  for (;;) {
    AclRule* flagged = nullptr;
    for (auto& [index, rule] : rules_)
      if (rule->pendingActivation) {
        flagged = rule.get();
        break;
      }
    if (!flagged) {
      activatePendingBindings();
      table_.aclDownloadToHalDone();
      return kPending;
    }
    // True means requests are on their way and the replies lead back here. activateRule clears the
    // flag first, so each turn of the loop leaves one flagged rule fewer.
    if (activateRule(*flagged)) return kPending;
  }
}

bool Acl::activateRule(AclRule& rule) {
  rule.pendingActivation = false;
  if (getState() != kAclActive) return false;
  pendBindings();
  AclIf* first = nextPassBinding(nullptr);
  if (!first) return false;
  ViprPolicyDownload& d = download();
  // As for an added rule, the ones behind it are taken out first and then installed again in
  // order.
  d.aclRemoving = true;
  d.aclStartIndex = rule.index;
  d.aclNewRule = nullptr;
  d.aclCursorIf = first->intf;
  d.aclCursorIn = first->inbound;
  d.aclCursorIndex = passStart();
  // If nothing was sent, ruleDownload finishes with 0 and the caller's loop goes on to the next
  // flagged rule.
  return ruleDownload(true, true) == kPending;
}

// ---------------------------------------------------------------------------
// The agent's replies

void Acl::setupHalInfo(AclRule& rule, ViprDnlink& intf, bool inbound, uint32_t handle) {
  const uint16_t id = uint16_t(idOf(intf.lif_id()));
  // A reused counter is the rule's already; a new one is read once, to
  // start it from 0.
  if (rule.kept(inbound).erase(id) == 0) {
    uint64_t ignored = 0;
    layer().vipr_queryRuleHits(handle, ignored, 1);
  }
  rule.handles(inbound)[id] = handle;
}

void Acl::restoreHalPolicyCounters(AclRule& rule, ViprDnlink& intf, bool inbound, uint32_t counter) {
  const uint16_t id = uint16_t(idOf(intf.lif_id()));
  rule.handles(inbound).erase(id);
  auto kept = rule.kept(inbound).find(id);
  // The counter is noted only where the rule already has a kept entry for this interface;
  // setupHalInfo uses that entry up when the rule is added again.
  if (kept != rule.kept(inbound).end()) kept->second = counter;
}

void Acl::onReply(AclCallback callback, AclRule* rule, ViprDnlink* intf, bool inbound, uint32_t first, uint32_t second,
                  bool ok) {
  const bool adding = !removal(callback);
  // Without a rule or an interface there is nothing to record, but the reply still counts below,
  // as the download would otherwise wait for it forever.
  if (rule && intf) {
    const uint16_t id = uint16_t(idOf(intf->lif_id()));
    if (!ok) {
      // Refused: the rule is not (or no longer) in the agent there.
      table_.raiseRefused(*intf, inbound, *this, rule->index, adding);
      if (!adding) rule->handles(inbound).erase(id);
      rule->kept(inbound).erase(id);
    } else if (adding) {
      setupHalInfo(*rule, *intf, inbound, first);
    } else if (callback == AclCallback::aclDelSingleRuleCB) {
      // The rule itself is going away, so its handle is dropped and no counter is kept for a later
      // add.
      rule->handles(inbound).erase(id);
    } else {
      restoreHalPolicyCounters(*rule, *intf, inbound, second);
    }
    if (ok && intf->lif_getPrintLevel() >= 7)
      loadmod::genevent(adding ? &vipr_evt_acl_rule_hal_add : &vipr_evt_acl_rule_hal_rm, intf->lif_nameStr(),
                        direction(inbound), name_.c_str(), rule->index);
  }
  // The records are updated before this point because a download step may delete the rule.
  switch (callback) {
    case AclCallback::aclAddRuleCB:
    case AclCallback::aclDelMultipleRuleCB: ruleDownload(false, false); break;
    case AclCallback::activateRulesAddCB:
    case AclCallback::activateRulesDeleteCB: ruleDownload(false, true); break;
    case AclCallback::aclDelSingleRuleCB: delRuleDownload(false); break;
    case AclCallback::aclAddIntfCB: checkIntfPending(intf, inbound, true); break;
    case AclCallback::aclDelIntfCB: {
      // The binding's own requests are counted apart from the rule passes; a result of 1 means the
      // last removal is in. The list may be deleted right after, so no member may be used from
      // there on.
      const bool finished = checkIntfPending(intf, inbound, false) == 1;
      // The last binding of a list being deleted is out: the list goes
      // (and this object with it).
      if (finished && deleting && bindings_.empty()) table_.delAcl(name_.c_str());
      break;
    }
  }
}

}  // namespace strata
