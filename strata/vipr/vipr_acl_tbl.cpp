// The table of an IP layer's access lists: the lists by name, their rows,
// and the framing of every download (suspend, resume, the poll), with the
// agent requests of the lists' rules.

#include <cstring>

#include "cairn/embmgt/em.h"
#include "cairn/embmgt/em_lib.h"
#include "cairn/embmgt/signals/cairn_signals.h"
#include "hal/api/hal_policy_api.h"
#include "strata/vipr/vipr.h"
#include "strata/vipr/vipr_acl.h"
#include "strata/vipr/vipr_acl_tables.h"
#include "strata/vipr/vipr_evt.h"
#include "strata/vipr/vipr_lcm.h"

namespace strata {
namespace {

using cairn::cairn_err;

const char* direction(bool inbound) { return inbound ? "inbound" : "outbound"; }

bool descriptionValid(const std::string& text) { return !text.empty() && text.size() <= kAclDescrLimit; }

}  // namespace

AclTblImpl::AclTblImpl(Vipr& layer) : layer_(layer) {
  if (layer_.l_getPrintLevel() >= 6) loadmod::genevent(&vipr_evt_acl_table_create, layer_.l_nameStr());
}

AclTblImpl::~AclTblImpl() {
  ViprPolicyDownload& d = download();
  delete d.aclNewRule;
  d.aclNewRule = nullptr;
  d.aclDoneAcl = nullptr;
  lists_.clear();
  if (layer_.l_getPrintLevel() >= 6) loadmod::genevent(&vipr_evt_acl_table_rm, layer_.l_nameStr());
}

ViprPolicyDownload& AclTblImpl::download() const { return layer_.policyDownload(); }

ViprDnlink* AclTblImpl::dnlink(uint16_t id) const {
  return static_cast<ViprDnlink*>(layer_.l_findIf(makeLayerIfId(kDownlink, id)));
}

// ---------------------------------------------------------------------------
// Lists

bool AclTblImpl::findAcl(const char* name, Lists::iterator& at) {
  for (at = lists_.begin(); at != lists_.end(); ++at) {
    const int order = std::strcmp((*at)->name(), name);
    if (order >= 0) return order == 0;
  }
  return false;
}

Acl* AclTblImpl::getAcl(const char* name) {
  Lists::iterator at;
  return name && findAcl(name, at) ? at->get() : nullptr;
}

Acl* AclTblImpl::nextAcl(const char* name) {
  for (auto& list : lists_)
    if (std::strcmp(list->name(), name) > 0) return list.get();
  return nullptr;
}

Acl* AclTblImpl::listBySerial(uint32_t serial) const {
  for (const auto& list : lists_)
    if (list->serial() == serial) return list.get();
  return nullptr;
}

uint32_t AclTblImpl::addAcl(const char* name, const char* description, bool mode) {
  Lists::iterator at;
  if (findAcl(name, at)) return kExists;
  lists_.insert(at, std::make_unique<Acl>(*this, name, description, mode, ++lastSerial_));
  ++listCount_;
  return 0;
}

void AclTblImpl::destroy(Lists::iterator at) {
  ViprPolicyDownload& d = download();
  if (d.aclDoneAcl == at->get()) d.aclDoneAcl = nullptr;
  (*at)->unsaveRules();
  lists_.erase(at);
  --listCount_;
}

cairn_err AclTblImpl::addAcl(ip_acl_cfgTable& row) {
  const char* name = row.IpAclName.name();
  if (!name || !*name) {
    row.flagField(ip_acl_cfgBaseTable::IpAclName_fx);
    return cairn::CAIRN_INVALID_FIELD;
  }
  const bool described = row.isPresent(ip_acl_cfgBaseTable::IpAclDescr_fx);
  if (described && !descriptionValid(row.IpAclDescr)) {
    row.flagField(ip_acl_cfgBaseTable::IpAclDescr_fx);
    return cairn::CAIRN_INVALID_FIELD;
  }
  if (listCount_ >= kMaxLists) {
    row.message(AclListMsg::TOO_MANY_ACLS);
    return cairn::CAIRN_RESOURCE_LIMIT;
  }
  const bool mode = !row.isPresent(ip_acl_cfgBaseTable::IpAclMode_fx) || row.IpAclMode;
  const uint32_t result = addAcl(name, described ? row.IpAclDescr.c_str() : nullptr, mode);
  if (result == kExists) return cairn::CAIRN_DUPLICATE_ENTRY;
  if (result != 0) return cairn::CAIRN_RESOURCE_LIMIT;
  getAcl(name)->nameIndex = row.IpAclName.index;
  return cairn::CAIRN_SUCCESS;
}

cairn_err AclTblImpl::setAcl(ip_acl_cfgTable& row) {
  Acl* acl = getAcl(row.IpAclName.name());
  if (!acl) return cairn::CAIRN_NO_ENTRY;
  const bool modeGiven = row.isPresent(ip_acl_cfgBaseTable::IpAclMode_fx);
  if (download().aclDownloading && modeGiven) {
    row.message(AclListMsg::DOWNLOAD_IN_PROGRESS);
    return cairn::CAIRN_RESOURCE_IN_USE;
  }
  if (row.isPresent(ip_acl_cfgBaseTable::IpAclDescr_fx)) {
    if (!descriptionValid(row.IpAclDescr)) {
      row.flagField(ip_acl_cfgBaseTable::IpAclDescr_fx);
      return cairn::CAIRN_INVALID_FIELD;
    }
    acl->setDescr(row.IpAclDescr.c_str());
  }
  if (!modeGiven || row.IpAclMode == acl->enabled()) return cairn::CAIRN_SUCCESS;
  return cairn_err(acl->setMode(row.IpAclMode, row));
}

cairn_err AclTblImpl::delAcl(ip_acl_cfgTable& row) {
  Lists::iterator at;
  const char* name = row.IpAclName.name();
  if (!name || !findAcl(name, at)) return cairn::CAIRN_NO_ENTRY;
  Acl& acl = **at;
  // Its bindings on data interfaces cannot leave the network processors
  // while another download runs.
  const uint32_t state = acl.getState();
  if (download().aclDownloading && acl.hasDataBinding() && (state == kAclActive || state == kAclPending)) {
    row.message(AclListMsg::DOWNLOAD_IN_PROGRESS);
    return cairn::CAIRN_RESOURCE_IN_USE;
  }
  if (!acl.bindings().empty()) {
    acl.deleting = true;
    if (acl.deactivateAll(row) > 0) return cairn::CAIRN_PENDING_RESPONSE;
    acl.deleting = false;
    while (!acl.bindings().empty()) {
      const AclIf& b = acl.bindings().front();
      b.intf->vdl_aclSlot(b.inbound) = nullptr;
      acl.removeBinding(b, true);
    }
  }
  destroy(at);
  return cairn::CAIRN_SUCCESS;
}

uint32_t AclTblImpl::delAcl(const char* name) {
  Lists::iterator at;
  if (!findAcl(name, at)) return kNoList;
  if ((*at)->getState() == kAclActive) return kActive;
  destroy(at);
  return 0;
}

// ---------------------------------------------------------------------------
// The layer's access-list table objects

namespace {
template <class Codec>
Codec* shareTable(Vipr& layer, ShareTable which) {
  return dynamic_cast<Codec*>(layer.shareTable(which));
}
}  // namespace

ip_acl_cfgBaseTable* AclTblImpl::cfgTable() const {
  return shareTable<ip_acl_cfgBaseTable>(layer_, ShareTable::ip_acl_cfg);
}
ip_acl_rule_cfgBaseTable* AclTblImpl::ruleCfgTable() const {
  return shareTable<ip_acl_rule_cfgBaseTable>(layer_, ShareTable::ip_acl_rule_cfg);
}
ip_if_acl_cfgBaseTable* AclTblImpl::ifCfgTable() const {
  return shareTable<ip_if_acl_cfgBaseTable>(layer_, ShareTable::ip_if_acl_cfg);
}

void AclTblImpl::deleteBindingRow(const ViprDnlink& intf, bool inbound) {
  ip_if_acl_cfgBaseTable* rows = ifCfgTable();
  if (!rows) return;
  rows->clearKeys();
  rows->clearValues();
  rows->set_IpInterface(intf.vdl_rowKey());
  rows->set_IpIfAclDir(inbound ? 1 : 2);
  rows->remove(cairn::kDefaultSubRealm);
}

void AclTblImpl::fillDownloadAnswer(const ViprPolicyDownload& d, cairn::em_Table& table) {
  if (d.aclOp == ViprPolicyDownload::kAclRule) {
    auto* row = dynamic_cast<ip_acl_rule_cfgBaseTable*>(&table);
    Acl* acl = nullptr;
    for (auto& list : lists_)
      if (list.get() == d.aclDoneAcl) acl = list.get();
    AclRule* rule = acl ? acl->getRule(d.aclStartIndex) : nullptr;
    if (!row || !rule) return;
    row->set_IpAclRuleIndex(rule->index);
    row->set_IpAclRuleSummary(rule->summary);
  } else if (d.aclOp == ViprPolicyDownload::kIfAcl) {
    auto* row = dynamic_cast<ip_if_acl_cfgBaseTable*>(&table);
    if (!row) return;
    row->set_IpInterface(d.aclDoneIfIndex);
    row->set_IpIfAclDir(d.aclDoneIn ? 1 : 2);
  }
}

// ---------------------------------------------------------------------------
// Downloads

void AclTblImpl::awaitDownload(ose::SIGNAL* request, ViprPolicyDownload::Op op) {
  ViprPolicyDownload& d = download();
  d.aclOp = op;
  if (!request) return;
  if (d.aclRequest) {
    // Never two at a time: the changes that need the agent are refused
    // while a download runs.
    cairn::em_sendResponse(layer_.l_emHandle(), &request, cairn::CAIRN_RESOURCE_IN_USE);
    return;
  }
  d.aclRequest = request;
  const uint16_t flags = ose::get16(request, cairn::kFlags);
  if ((flags & cairn::CAIRN_FLAG_PUSH) && !(flags & cairn::CAIRN_FLAG_REPLAYED) &&
      layer_.l_agent()->initPushMessageCookie(request) == cairn::CAIRN_SUCCESS)
    d.aclPushPid = ose::get32(request, cairn::kEnvWord);
}

void AclTblImpl::aclDownloadToHalStart() {
  ViprPolicyDownload& d = download();
  d.aclDownloading = true;
  if (d.aclSuspended) return;
  d.aclSuspended = true;
  hal::halapi_policy_manage_download(layer_.l_vSwitch(), layer_.l_vRouter(), 1, layer_.policyPid(), 0);
  if (layer_.l_getPrintLevel() >= 7) loadmod::genevent(&vipr_evt_acl_start_download);
}

void AclTblImpl::aclDownloadToHalDone() {
  ViprPolicyDownload& d = download();
  d.aclSuspended = false;
  hal::halapi_policy_manage_download(layer_.l_vSwitch(), layer_.l_vRouter(), 0, layer_.policyPid(), 0);
  if (layer_.l_getPrintLevel() >= 7) loadmod::genevent(&vipr_evt_acl_stop_download);
  polls_ = 0;
  if (pollArmed_) return;
  ose::SIGNAL* timer = ose::alloc(kAclTmoSize, VIPR_LCM_aclTmo);
  std::memset(reinterpret_cast<uint8_t*>(timer) + 4, 0, kAclTmoSize - 4);
  ose::put32(timer, VIPR_LCM::kDest, layer_.l_ifIndex().word);
  ose::request_tmo(kPollPeriod, &timer);
  pollArmed_ = true;
}

bool AclTblImpl::aclTimerExpired(ose::SIGNAL** sig) {
  // Only the layer's own timer polls.
  if (ose::sender(sig) != ose::current_process()) return false;
  if (layer_.l_getPrintLevel() >= 7) loadmod::genevent(&vipr_evt_acl_tmo);
  ViprPolicyDownload& d = download();
  if (!d.aclDownloading) {
    pollArmed_ = false;
    return false;
  }
  if (++polls_ > kPollLimit) {
    // The agent never said: the download is taken as failed.
    pollArmed_ = false;
    if (layer_.l_getPrintLevel() >= 4) loadmod::genevent(&vipr_evt_policy_download_failed, d.aclDownloadId);
    layer_.vipr_endDownload(cairn::CAIRN_CMD_FAILED);
    return false;
  }
  if (d.aclPushPid && !d.aclPushStopped &&
      cairn::em_appPushMessage(layer_.l_emHandle(), d.aclPushPid, ".", cairn::CAIRN_APP_MESSAGES, 0) ==
          cairn::CAIRN_CONTROL_C)
    d.aclPushStopped = true;
  if (hal::halapi_policy_get_stats(layer_.policyPid()) != 0) loadmod::genevent(&vipr_evt_bad_policy_get_stats);
  ose::request_tmo(kPollPeriod, sig);
  return true;
}

void AclTblImpl::finishChain() {
  for (auto& list : lists_)
    for (AclIf& b : list->bindings_)
      if (b.waits != AclIf::Waits::nothing) {
        list->resumeWaiting(b);
        return;
      }
  aclDownloadToHalDone();
}

// ---------------------------------------------------------------------------
// Rule requests

uint32_t AclTblImpl::newRequest(const AclIntfCBData& data) {
  do {
    ++lastRequest_;
  } while (lastRequest_ == 0 || requests_.count(lastRequest_));
  requests_[lastRequest_] = data;
  return layer_.vipr_addPolicyCallback({&AclTblImpl::onReply, lastRequest_});
}

uint32_t AclTblImpl::sendRuleAdd(const AclIntfCBData& data, const AclRuleDescr& rule, bool counterGiven,
                                 uint32_t counter) {
  const uint32_t tag = newRequest(data);
  hal::hal_policy_rule_s wire;
  const std::array<uint8_t, AclRuleDescr::kSize> bytes = rule.wire();
  std::memcpy(wire.bytes, bytes.data(), bytes.size());
  if (hal::halapi_policy_add_rule(layer_.l_vSwitch(), layer_.l_vRouter(), &wire, layer_.policyPid(), tag,
                                  counterGiven ? 1 : 0, counter) == 0)
    return 0;
  dropRequest(tag);
  return 1;
}

uint32_t AclTblImpl::sendRuleRemove(const AclIntfCBData& data, uint32_t handle, bool keepCounter) {
  const uint32_t tag = newRequest(data);
  if (hal::halapi_policy_rm_rule(layer_.l_vSwitch(), handle, layer_.policyPid(), tag, keepCounter ? 1 : 0) == 0)
    return 0;
  dropRequest(tag);
  return 1;
}

void AclTblImpl::dropRequest(uint32_t tag) { requests_.erase(layer_.vipr_cancelPolicyCallback(tag)); }

void AclTblImpl::onReply(Vipr& layer, uint32_t id, uint32_t first, uint32_t second, bool ok) {
  auto& self = static_cast<AclTblImpl&>(layer.aclTbl());
  auto request = self.requests_.find(id);
  if (request == self.requests_.end()) return;
  const AclIntfCBData data = request->second;
  self.requests_.erase(request);
  if (Acl* acl = self.listBySerial(data.list))
    acl->onReply(data.callback, acl->getRule(data.rule), self.dnlink(data.intf), data.inbound, first, second, ok);
}

void AclTblImpl::raiseAddFailed(const ViprDnlink& intf, bool inbound, const Acl& acl, uint32_t index) const {
  raiseRefused(intf, inbound, acl, index, true);
}

void AclTblImpl::raiseRefused(const ViprDnlink& intf, bool inbound, const Acl& acl, uint32_t index, bool adding) const {
  if (layer_.l_getPrintLevel() < 4) return;
  loadmod::genevent(adding ? &vipr_evt_acl_rule_hal_add_fail : &vipr_evt_acl_rule_hal_rm_fail, intf.lif_nameStr(),
                    direction(inbound), acl.name(), index);
}

}  // namespace strata
