// The bindings of access lists to interfaces: binding and unbinding,
// activating a binding (its rules installed in the network processors),
// deactivating it, moving an interface to another list, taking the lists
// away from an interface that is removed, the whole list enabled or
// disabled, and the bindings' status rows. Bindings on the management
// interface are never downloaded: the layer filters it in software.

#include <cstring>

#include "cairn/embmgt/signals/cairn_signals.h"
#include "strata/vipr/vipr.h"
#include "strata/vipr/vipr_acl.h"
#include "strata/vipr/vipr_acl_tables.h"
#include "strata/vipr/vipr_evt.h"
#include "strata/vipr/vipr_tables.h"

namespace strata {
namespace {

using cairn::cairn_err;

const char* direction(bool inbound) { return inbound ? "inbound" : "outbound"; }

// Whether the interface can carry the list's rules now: the management
// interface, or an interface registered with the agent.
bool ready(const ViprDnlink& intf) { return intf.vdl_isMgmtPort() || intf.vdl_halHandle() != 0; }

// The operation a stored request asks for is its signal number, such as CAIRN_MODIFY or
// CAIRN_DELETE; without a request the answer is 0.
ose::SIGSELECT operationOf(const ose::SIGNAL* request) { return request ? ose::get32(request, cairn::kSigNo) : 0; }

}  // namespace

// ---------------------------------------------------------------------------
// The list's side

AclIf* Acl::findIf(const ViprDnlink& intf, bool inbound) {
  // Interface and direction together are the key of a binding: one list may hold the same
  // interface twice, once inbound and once outbound. addIf() refuses a second entry with the same
  // key, so the first match is the only one.
  for (AclIf& b : bindings_)
    if (b.intf == &intf && b.inbound == inbound) return &b;
  return nullptr;
}

// An interface that is not bound reads as kAclInactive, so the caller cannot tell it here from a
// bound interface with nothing installed.
uint32_t Acl::getState(const ViprDnlink& intf, bool inbound) const {
  for (const AclIf& b : bindings_)
    if (b.intf == &intf && b.inbound == inbound) return b.state;
  return kAclInactive;
}

bool Acl::activeMgmtIf() const {
  for (const AclIf& b : bindings_) {
    // addIf() puts management bindings at the front of the list, so the first binding on another
    // interface ends the search.
    if (!b.intf->vdl_isMgmtPort()) break;
    if (b.state == kAclActive) return true;
  }
  return false;
}

// CAIRN_SUCCESS means the binding is settled, which includes one that stays inactive because its
// interface is not ready, or disabled because the list is. kPending means that rules are being
// sent or that the binding waits for its turn.
uint32_t Acl::addIf(ViprDnlink& intf, bool inbound) {
  if (findIf(intf, inbound)) return cairn::CAIRN_CMD_FAILED;
  AclIf binding;
  binding.inbound = inbound;
  binding.intf = &intf;
  binding.state = mode_ ? kAclInactive : kAclDisabled;
  // The front position is what activeMgmtIf() relies on to stop early.
  AclIf& added = intf.vdl_isMgmtPort() ? bindings_.emplace_front(binding) : bindings_.emplace_back(binding);
  if (mode_ && ready(intf)) activate(added, 0);
  return added.state == kAclPending || added.waits != AclIf::Waits::nothing ? kPending : cairn::CAIRN_SUCCESS;
}

// An installed binding is only marked here: it stays in the list until the agent has answered for
// its rules, and finishBinding() then removes it or moves it to `next`. A binding with nothing
// installed goes at once, and the caller adds the interface to the next list itself.
uint32_t Acl::remIf(ViprDnlink& intf, bool inbound, Acl* next) {
  AclIf* b = findIf(intf, inbound);
  if (!b) return cairn::CAIRN_CMD_FAILED;
  if (!intf.vdl_isMgmtPort() && (b->state == kAclActive || b->state == kAclPending)) {
    b->next = next;
    deactivate(*b, 0);
    return kPending;
  }
  if (intf.vdl_isMgmtPort()) {
    // The software hit counts of this direction start again from 0 for the next binding.
    for (auto& [index, rule] : rules_) rule->mgmtHits(inbound) = 0;
    intf.vdl_aclSlot(inbound) = nullptr;
  }
  removeBinding(*b, false);
  return cairn::CAIRN_SUCCESS;
}

// The binding is found by its address, so the argument must be an element of bindings_. The
// reference is dead after the call; callers copy the interface and direction first if they still
// need them.
void Acl::removeBinding(const AclIf& binding, bool withRow) {
  if (withRow) table_.deleteBindingRow(*binding.intf, binding.inbound);
  bindings_.remove_if([&](const AclIf& b) { return &b == &binding; });
}

// Forgets the interface without a request to the agent: both directions of the binding go, and
// with them the handles and kept counters that the rules hold under the interface's 16-bit id.
void Acl::dropIf(ViprDnlink& intf) {
  const uint16_t id = uint16_t(idOf(intf.lif_id()));
  bindings_.remove_if([&](const AclIf& b) { return b.intf == &intf; });
  for (auto& [index, rule] : rules_)
    for (bool inbound : {true, false}) {
      rule->handles(inbound).erase(id);
      rule->kept(inbound).erase(id);
    }
}

void Acl::activate(ViprDnlink& intf, bool inbound) {
  if (AclIf* b = findIf(intf, inbound)) activate(*b, 0);
}

void Acl::deactivate(ViprDnlink& intf, bool inbound) {
  if (AclIf* b = findIf(intf, inbound)) deactivate(*b, 0);
}

// The rules of a management binding are not sent, so it is active as soon as this is called and
// has no answer to wait for.
uint32_t Acl::activateNoHal(AclIf& binding) {
  binding.state = kAclActive;
  binding.waits = AclIf::Waits::nothing;
  if (binding.intf->lif_getPrintLevel() >= 7)
    loadmod::genevent(&vipr_evt_acl_activated, binding.intf->lif_nameStr(), direction(binding.inbound), name());
  return binding.state;
}

void Acl::openDownload(bool inbound) {
  ViprPolicyDownload& d = download();
  // The cursor's direction is set only when a download opens; a binding that joins a running one
  // leaves it alone.
  if (!d.aclDownloading) d.aclCursorIn = inbound;
  table_.aclDownloadToHalStart();
}

// Starts sending the list's rules for one binding, beginning at rule index `from`; 0 is the start
// of the list and also opens the download. The state becomes active only in finishBinding(), after
// the answers.
uint32_t Acl::activate(AclIf& binding, uint32_t from) {
  if (binding.state == kAclActive || !mode_) return binding.state;
  if (binding.intf->vdl_isMgmtPort()) return activateNoHal(binding);
  ViprPolicyDownload& d = download();
  // The state is left as it was, so a waiting binding still reads as inactive; callers that count
  // started work have to look at `waits` as well as at the state.
  if (d.aclPending > 0) {
    // Another batch is under way: the binding's turn comes after it.
    binding.waits = AclIf::Waits::activation;
    return kAclPending;
  }
  if (from == 0) openDownload(binding.inbound);
  binding.state = kAclPending;
  binding.waits = AclIf::Waits::nothing;
  bindingBatch(binding, true, from);
  return binding.state;
}

// Mirror of activate(): a management binding is switched off directly, and one on another
// interface stays pending until the agent has answered for the removed rules.
void Acl::deactivate(AclIf& binding, uint32_t from) {
  if (binding.intf->vdl_isMgmtPort()) {
    binding.state = kAclDisabled;
    if (binding.intf->lif_getPrintLevel() >= 7)
      loadmod::genevent(&vipr_evt_acl_deactivated, binding.intf->lif_nameStr(), direction(binding.inbound), name());
    return;
  }
  // An inactive or disabled binding has no rules in the agent to take out.
  if (binding.state != kAclActive && binding.state != kAclPending) return;
  ViprPolicyDownload& d = download();
  if (d.aclPending > 0) {
    binding.waits = AclIf::Waits::deactivation;
    return;
  }
  if (from == 0) openDownload(binding.inbound);
  binding.state = kAclPending;
  binding.waits = AclIf::Waits::nothing;
  bindingBatch(binding, false, from);
}

// Sends the requests of one batch and leaves in aclCursorIndex the index of the first rule not
// reached, or 0 when the walk got to the end. Activation counts the requests sent; deactivation
// counts the rules visited. With kBatch + 1 rules to install, the first call sends kBatch and
// leaves the cursor on the last rule; the second call sends that one and leaves 0.
void Acl::bindingBatch(AclIf& binding, bool activating, uint32_t from) {
  ViprPolicyDownload& d = download();
  ViprDnlink& intf = *binding.intf;
  uint32_t sent = 0, visited = 0;
  d.aclCursorIndex = 0;
  // lower_bound() lets the walk resume at the next larger index if the rule at the cursor no
  // longer exists.
  for (auto it = rules_.lower_bound(from); it != rules_.end(); ++it) {
    AclRule& rule = *it->second;
    if (activating) {
      // A rule that an earlier one covers is not installed and takes no place in the batch.
      if (rule.overlappedBy != 0) continue;
      if (sent == kBatch) {
        d.aclCursorIndex = rule.index;
        break;
      }
      if (rule.apply(intf, AclCallback::aclAddIntfCB, binding.inbound) == 0)
        ++sent;
      else
        table_.raiseAddFailed(intf, binding.inbound, *this, rule.index);
      continue;
    }
    // The limit on visited rules bounds the walk even when few of them are installed, so a batch
    // can end with nothing sent and the cursor still set.
    if (visited == kBatch) {
      d.aclCursorIndex = rule.index;
      break;
    }
    ++visited;
    if (rule.overlappedBy != 0) continue;
    const uint32_t result = rule.unapply(intf, AclCallback::aclDelIntfCB, binding.inbound);
    if (result == 0)
      ++sent;
    else if (result == AclRule::kNotSent && intf.lif_getPrintLevel() >= 4)
      loadmod::genevent(&vipr_evt_bad_acl_deactivate, intf.lif_nameStr(), direction(binding.inbound), name(),
                        rule.index);
  }
  // Only requests that were really sent are counted, because checkIntfPending() takes one off for
  // each answer; counting a failed one would keep the batch open for good.
  d.aclPending += sent;
  // The event marks the last request sent, not the last answer received.
  if (d.aclCursorIndex == 0 && intf.lif_getPrintLevel() >= 7)
    loadmod::genevent(activating ? &vipr_evt_acl_activated : &vipr_evt_acl_deactivated, intf.lif_nameStr(),
                      direction(binding.inbound), name());
}

// Counts one answer off the batch and acts only when the count reaches 0: with three requests out,
// the first two calls return 0 and the third goes on. The result is 0 while requests are
// outstanding and 1 once this chain of bindings is finished.
int Acl::checkIntfPending(ViprDnlink* intf, bool inbound, bool activating) {
  ViprPolicyDownload& d = download();
  // An answer outside a download, or with nothing outstanding, must not take the count below 0.
  if (!d.aclDownloading || d.aclPending == 0) return 0;
  if (--d.aclPending) return 0;
  AclIf* binding = intf ? findIf(*intf, inbound) : nullptr;
  if (!binding) {
    // The binding has gone: the bindings that wait go on, or the download
    // closes.
    table_.finishChain();
    return 1;
  }
  return continueBindings(*binding, activating);
}

// Drives the download forward after a batch: first the rest of this binding's rules, then the
// bindings behind it that wait. It returns 0 as soon as requests are out, since their answers call
// it again through checkIntfPending().
int Acl::continueBindings(AclIf& first, bool activating) {
  ViprPolicyDownload& d = download();
  AclIf* binding = &first;
  for (;;) {
    // A batch that sent nothing brings no answer, so the next one has to start from here.
    while (d.aclCursorIndex != 0) {
      bindingBatch(*binding, activating, d.aclCursorIndex);
      if (d.aclPending) return 0;
    }
    // The next binding of this list that waits takes its turn.
    AclIf* waiting = nullptr;
    // Only bindings behind the current one are looked at; `past` turns true after the current one
    // itself.
    for (bool past = false; AclIf & b : bindings_) {
      if (past && b.waits != AclIf::Waits::nothing) {
        waiting = &b;
        break;
      }
      past = past || &b == binding;
    }
    if (!waiting) return finishBinding(*binding, activating);
    activating = waiting->waits == AclIf::Waits::activation;
    waiting->waits = AclIf::Waits::nothing;
    binding = waiting;
    if (activating)
      activate(*binding, 0);
    else
      deactivate(*binding, 0);
    // With nothing sent for this binding, the loop treats it as the current one and looks further.
    if (d.aclPending) return 0;
  }
}

// Gives a waiting binding its turn. `waits` is cleared after its wish has been read, and
// activate() or deactivate() starts from the first rule.
void Acl::resumeWaiting(AclIf& binding) {
  const bool activating = binding.waits == AclIf::Waits::activation;
  binding.waits = AclIf::Waits::nothing;
  if (activating)
    activate(binding, 0);
  else
    deactivate(binding, 0);
  // Without a request there will be no answer to continue the chain, so it is continued here.
  if (download().aclPending == 0) continueBindings(binding, activating);
}

// Completes a move to another list once the rules of the old one are out. If the new list starts a
// download, that download carries the chain on; otherwise the new list is saved if needed and the
// chain ends here.
int Acl::moveToNext(AclIf& binding) {
  ViprDnlink& intf = *binding.intf;
  const bool inbound = binding.inbound;
  // `next` is read before removeBinding() destroys the binding.
  Acl* next = binding.next;
  removeBinding(binding, false);
  intf.vdl_aclSlot(inbound) = next;
  if (next->addIf(intf, inbound) != kPending) {
    next->saveIfMissing();
    download().aclPending = 0;
    table_.finishChain();
  }
  return 1;
}

// Settles the result of the download according to the operation that started it: a move to another
// list, an interface being removed, a list being deleted, or a single binding being deleted. The
// chain is closed at the end unless a further step is still pending.
int Acl::finishBinding(AclIf& binding, bool activating) {
  if (binding.next) return moveToNext(binding);
  ViprPolicyDownload& d = download();
  ViprDnlink& intf = *binding.intf;
  const bool inbound = binding.inbound;
  const ose::SIGSELECT operation = operationOf(d.aclRequest);
  if (operation == cairn::CAIRN_MODIFY && d.aclOp == ViprPolicyDownload::kIfAcl) saveIfMissing();
  const bool rowDelete = operation == cairn::CAIRN_DELETE;
  // Only the bindings this download worked on change: a binding on an
  // interface that is down has nothing installed.
  if (!rowDelete)
    for (AclIf& b : bindings_)
      if (b.state == kAclPending) b.state = activating ? kAclActive : kAclInactive;
  // deactivate() only marks a binding as waiting while aclPending is above 0, so the outbound
  // removal below needs it at 0.
  d.aclPending = 0;
  d.aclCursorIndex = 0;
  if (d.aclOp == ViprPolicyDownload::kIfAdd && intf.vdl_rowKey() == d.aclDoneIfIndex) {
    // The interface is being removed: its inbound list went first, then
    // its outbound one, then the interface goes.
    removeBinding(binding, true);
    intf.vdl_aclSlot(inbound) = nullptr;
    // When the outbound list is the one that finished, there is nothing left to look for and the
    // interface itself is next.
    if (Acl* out = inbound ? intf.vdl_aclSlot(false) : nullptr) {
      // The outbound list now has its own requests out; its finishBinding() comes back here and
      // removes the interface.
      if (out->remIf(intf, false, nullptr) == kPending) return 1;
      table_.deleteBindingRow(intf, false);
      intf.vdl_aclSlot(false) = nullptr;
    }
    if (layer().vipr_rmIf(d.aclDoneIfIndex, true) == kPending) return 1;
  } else if (rowDelete && deleting) {
    // The list is being deleted: every binding and its row go.
    while (!bindings_.empty()) {
      AclIf& b = bindings_.front();
      // The slot is cleared first, because the interface pointer is reached through the binding.
      b.intf->vdl_aclSlot(b.inbound) = nullptr;
      removeBinding(b, true);
    }
  } else if (rowDelete && d.aclOp == ViprPolicyDownload::kIfAcl && intf.vdl_rowKey() == d.aclDoneIfIndex &&
             inbound == d.aclDoneIn) {
    // Only the binding named by the operation goes, and its row is left to the operation itself.
    intf.vdl_aclSlot(inbound) = nullptr;
    removeBinding(binding, false);
  }
  table_.finishChain();
  return 1;
}

// Returns how many bindings now download or wait. For three ready network interfaces the first
// sends its batch, the other two wait, and the result is 3.
int Acl::activateAll(ip_acl_cfgTable& row) {
  int started = 0;
  for (AclIf& b : bindings_) {
    if (b.state != kAclInactive && b.state != kAclDisabled) continue;
    // Also done for an interface that is not ready: its binding belongs to an enabled list now and
    // is no longer disabled.
    b.state = kAclInactive;
    if (!ready(*b.intf)) continue;
    activate(b, 0);
    if (b.intf->vdl_isMgmtPort() || (b.state != kAclPending && b.waits == AclIf::Waits::nothing)) continue;
    // The row's request is handed over once, with the first binding that started; the later ones
    // share that download.
    if (started++ == 0) table_.awaitDownload(row.takeRequest(), ViprPolicyDownload::kAcl);
  }
  return started;
}

int Acl::deactivateAll(ip_acl_cfgTable& row) {
  int started = 0;
  for (AclIf& b : bindings_) {
    if (b.state != kAclActive && b.state != kAclPending) continue;
    deactivate(b, 0);
    // A binding that waits for deactivation still reads as active, so `waits` is what makes it
    // count.
    if (b.intf->vdl_isMgmtPort() || (b.state != kAclPending && b.waits == AclIf::Waits::nothing)) continue;
    if (started++ == 0) table_.awaitDownload(row.takeRequest(), ViprPolicyDownload::kAcl);
  }
  return started;
}

uint32_t Acl::setMode(bool mode, ip_acl_cfgTable& row) {
  if (mode == mode_) return cairn::CAIRN_SUCCESS;
  // Set before the bindings are walked, because activate() does nothing while mode_ is off.
  mode_ = mode;
  return (mode ? activateAll(row) : deactivateAll(row)) ? kPending : cairn::CAIRN_SUCCESS;
}

// ---------------------------------------------------------------------------
// Status rows

cairn_err Acl::getIfAclStatus(ViprDnlink& intf, ip_if_acl_statusBaseTable& row) {
  // Direction 1 in the row is inbound; other values are taken as outbound.
  const bool inbound = row.IpIfAclDir == 1;
  const AclIf* b = findIf(intf, inbound);
  if (!b) return cairn::CAIRN_NO_ENTRY;
  const uint16_t id = uint16_t(idOf(intf.lif_id()));
  uint64_t hits = 0;
  bool added = false;
  for (auto& [index, rule] : rules_) {
    // A rule with a software count gives that count, and the agent is not asked about it.
    if (rule->mgmtHits(inbound) != 0) {
      hits += rule->mgmtHits(inbound);
      added = true;
      continue;
    }
    const auto handle = rule->handles(inbound).find(id);
    uint64_t counted = 0;
    // The agent can be asked only about a rule that is installed for this interface, which takes
    // an enabled list, a rule that is not overlapped and a stored handle.
    if (mode_ && rule->overlappedBy == 0 && handle != rule->handles(inbound).end() &&
        layer().vipr_queryRuleHits(handle->second, counted)) {
      hits += counted;
      added = true;
    }
  }
  row.set_IpIfAclState(b->state);
  // The hits field stays unset when no counter could be read, which keeps "unknown" apart from a
  // real 0.
  if (added || activeMgmtIf()) row.set_IpIfAclHits(hits);
  return cairn::CAIRN_SUCCESS;
}

cairn_err Acl::getIfAclRuleStatus(ViprDnlink& intf, ip_if_acl_rule_statusBaseTable& row) {
  const bool inbound = row.IpIfAclDir == 1;
  const AclIf* b = findIf(intf, inbound);
  // The implicit rule and indexes above it have no status row.
  AclRule* rule = row.IpIfAclRuleIndex < AclRule::kImplicitIndex ? getRule(row.IpIfAclRuleIndex) : nullptr;
  if (!b || !rule) return cairn::CAIRN_NO_ENTRY;
  if (!nameValue(row.IpIfAclName)) return cairn::CAIRN_RESOURCE_LIMIT;
  row.setPresent(ip_if_acl_rule_statusBaseTable::IpIfAclName_fx);
  const auto handle = rule->handles(inbound).find(uint16_t(idOf(intf.lif_id())));
  uint64_t hits = rule->mgmtHits(inbound);
  bool found = hits != 0;
  if (!found && handle != rule->handles(inbound).end()) found = layer().vipr_queryRuleHits(handle->second, hits);
  // A count of 0 is reported for a management interface only while its binding is active.
  if (found || (intf.vdl_isMgmtPort() && b->state == kAclActive)) row.set_IpIfAclRuleHits(hits);
  return cairn::CAIRN_SUCCESS;
}

// ---------------------------------------------------------------------------
// The interface's side

namespace {
// What a binding row cannot bind: a second list in a direction, an
// interface over the virtual-services or loopback layer, no list name.
cairn_err bindingRefused(ip_if_acl_cfgTable& row, bool create, const Acl* slot, LayerType type) {
  // A modification may find the slot in use: the interface is then moved to the other list.
  if (create && slot) {
    row.message(AclBindingMsg::ERR_ACL_SET);
    return cairn::CAIRN_DUPLICATE_ENTRY;
  }
  if (type == kCorral || type == kLoopback) {
    row.message(AclBindingMsg::ERR_BAD_INTF);
    row.flagField(ip_if_acl_cfgBaseTable::IpInterface_fx);
    return cairn::CAIRN_INVALID_FIELD;
  }
  const char* name = row.isPresent(ip_if_acl_cfgBaseTable::IpIfAclName_fx) ? row.IpIfAclName.name() : nullptr;
  if (!name || !*name) {
    row.flagField(ip_if_acl_cfgBaseTable::IpIfAclName_fx);
    return cairn::CAIRN_INVALID_FIELD;
  }
  return cairn::CAIRN_SUCCESS;
}
}  // namespace

// Binds the interface to the named list, creating the list if it does not exist and moving the
// interface if another list holds the slot. When the old rules must come out first, remIf()
// returns kPending and moveToNext() does the rest later.
uint32_t ViprDnlink::vdl_setIfAcl(ip_if_acl_cfgTable& row, bool create) {
  const bool inbound = row.IpIfAclDir == 1;
  // A reference to the slot itself, so a change made by remIf() shows here and the assignment
  // below binds the interface.
  Acl*& slot = vdl_aclSlot(inbound);
  if (cairn_err refused = bindingRefused(row, create, slot, vdl_lowerType())) return refused;
  const char* name = row.IpIfAclName.name();
  ViprPolicyDownload& d = v_ipLayer.policyDownload();
  const bool replayed = row.replayed();
  if (d.aclDownloading && !vdl_isMgmtPort() && !replayed) {
    row.message(AclBindingMsg::DOWNLOAD_IN_PROGRESS);
    return cairn::CAIRN_RESOURCE_IN_USE;
  }
  AclTbl& lists = v_ipLayer.aclTbl();
  Acl* acl = lists.getAcl(name);
  const bool created = !acl;
  if (created) {
    if (lists.addAcl(name, nullptr, true) != 0 || !(acl = lists.getAcl(name))) return cairn::CAIRN_RESOURCE_LIMIT;
    acl->nameIndex = row.IpIfAclName.index;
  }
  if (slot == acl) return cairn::CAIRN_SUCCESS;
  // Only an operation that may start its own download writes the operation fields; while one runs
  // they belong to that one.
  const bool owns = !replayed && !vdl_isMgmtPort() && !d.aclDownloading;
  if (owns) {
    d.aclOp = ViprPolicyDownload::kIfAcl;
    d.aclDoneIfIndex = vdl_rowKey();
    d.aclDoneIn = inbound;
  }
  uint32_t result = slot ? slot->remIf(*this, inbound, acl) : cairn::CAIRN_SUCCESS;
  if (result == cairn::CAIRN_SUCCESS) {
    result = acl->addIf(*this, inbound);
    if (result == cairn::CAIRN_SUCCESS || result == Acl::kPending) {
      slot = acl;
      // A list created by this binding is saved only after the binding was accepted.
      if (created) acl->save();
    }
  }
  if (result != Acl::kPending) {
    // Nothing was started, so the fields set above must not be taken for those of a later
    // download.
    if (!d.aclDownloading) d.forgetOp();
    return result;
  }
  // A replayed binding is taken as it is; its download goes on alone.
  if (!owns) return cairn::CAIRN_SUCCESS;
  acl->table().awaitDownload(row.takeRequest(), ViprPolicyDownload::kIfAcl);
  return result;
}

uint32_t ViprDnlink::vdl_rmIfAcl(ip_if_acl_cfgTable& row) {
  const bool inbound = row.IpIfAclDir == 1;
  Acl*& slot = vdl_aclSlot(inbound);
  if (!slot) return cairn::CAIRN_NO_ENTRY;
  ViprPolicyDownload& d = v_ipLayer.policyDownload();
  if (d.aclDownloading && !vdl_isMgmtPort()) {
    row.message(AclBindingMsg::DOWNLOAD_IN_PROGRESS);
    return cairn::CAIRN_RESOURCE_IN_USE;
  }
  // The list name is optional when unbinding, but a name that is given must be that of the bound
  // list.
  const char* name = row.isPresent(ip_if_acl_cfgBaseTable::IpIfAclName_fx) ? row.IpIfAclName.name() : nullptr;
  if (name && *name && std::strcmp(name, slot->name()) != 0) {
    row.flagField(ip_if_acl_cfgBaseTable::IpIfAclName_fx);
    return cairn::CAIRN_INVALID_FIELD;
  }
  // Kept apart from `slot`, which remIf() sets to null for a management interface.
  Acl* acl = slot;
  if (!vdl_isMgmtPort()) {
    d.aclOp = ViprPolicyDownload::kIfAcl;
    d.aclDoneIfIndex = vdl_rowKey();
    d.aclDoneIn = inbound;
  }
  const uint32_t result = acl->remIf(*this, inbound, nullptr);
  if (result == Acl::kPending) {
    acl->table().awaitDownload(row.takeRequest(), ViprPolicyDownload::kIfAcl);
    return result;
  }
  // In the pending case the slot stays set until finishBinding() clears it.
  if (result == cairn::CAIRN_SUCCESS) slot = nullptr;
  if (!d.aclDownloading) d.forgetOp();
  return result;
}

// Takes both lists off an interface that is going away. The result is 0 when it had none, 1 when
// they are gone, 2 when a download has to finish first, and 3 when another download is in the way
// and `force` is not set.
uint32_t ViprDnlink::vdl_rmAclGroups(bool force) {
  if (!v_aclIn && !v_aclOut) return 0;
  ViprPolicyDownload& d = v_ipLayer.policyDownload();
  if (!vdl_isMgmtPort() && d.aclDownloading && !force) return 3;
  if (!vdl_isMgmtPort()) {
    // finishBinding() recognises the removal by this operation and row key, then goes on to the
    // outbound list and the interface.
    d.aclOp = ViprPolicyDownload::kIfAdd;
    d.aclDoneIfIndex = vdl_rowKey();
  }
  // Inbound goes first because finishBinding() continues from inbound to outbound, not the other
  // way.
  for (bool inbound : {true, false}) {
    Acl*& slot = vdl_aclSlot(inbound);
    if (!slot) continue;
    Acl* acl = slot;
    if (acl->remIf(*this, inbound, nullptr) == Acl::kPending) {
      ipIfAddTable* interfaces = v_ipLayer.ipIfAdd();
      acl->table().awaitDownload(interfaces ? interfaces->takeRequest() : nullptr, ViprPolicyDownload::kIfAdd);
      return 2;
    }
    acl->table().deleteBindingRow(*this, inbound);
    slot = nullptr;
  }
  if (!d.aclDownloading) d.forgetOp();
  return 1;
}

}  // namespace strata
