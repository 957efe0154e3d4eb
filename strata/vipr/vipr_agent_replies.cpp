// The agent's replies that the IP layer takes itself: the interface add,
// the global IP statistics, the policy rule adds and removals, and the
// replies that follow an access-list operation's policy download.

#include <utility>

#include "cairn/embmgt/em.h"
#include "hal/api/hal_policy_api.h"
#include "hal/api/halapi.h"
#include "strata/layer/lcm.h"
#include "strata/vipr/vipr.h"
#include "strata/vipr/vipr_acl_rule.h"
#include "strata/vipr/vipr_evt.h"
#include "strata/vipr/vipr_lcm.h"
#include "strata/vipr/vipr_tables.h"

namespace strata {
namespace {

using hal::HalHeader;

// The replies by number (request + 1), and the size each must have for
// what is read of it.
constexpr ose::SIGSELECT kIfAddRsp = hal::HalViprIfAddReq::kNumber + 1;
constexpr ose::SIGSELECT kGlobalStatsRsp = hal::HalViprGlobalStatsReq::kNumber + 1;
constexpr ose::SIGSELECT kPolicyAddRsp = hal::HalPolicyAddRuleReq::kNumber + 1;
constexpr ose::SIGSELECT kPolicyRmRsp = hal::HalPolicyRmRuleReq::kNumber + 1;
constexpr ose::SIGSELECT kDownloadRsp = hal::HalPolicyManageDownloadReq::kNumber + 1;
constexpr ose::SIGSELECT kPolicyStatsRsp = hal::HalPolicyQueryStatsReq::kNumber + 1;

uint32_t octet(uint32_t address, int n) { return (address >> (24 - 8 * n)) & 0xFF; }

bool ok(ose::SIGNAL* reply) { return ose::get8(reply, HalHeader::kStatus) == HalHeader::kStatusOk; }

}  // namespace

std::optional<bool> Vipr::vipr_rxReply(ose::SIGNAL** sig, ose::PROCESS sender) {
  const ose::SIGSELECT number = ose::get32(*sig, 0);
  if (number == appmgr::GatedWakeUp::kNumber) {
    vipr_wakeUpAcked(sender);
    return false;
  }
  static constexpr std::pair<ose::SIGSELECT, ose::OSBUFSIZE> kReplies[] = {
      {kIfAddRsp, HalHeader::kSize},
      {kGlobalStatsRsp, HalHeader::kSize},
      {kPolicyAddRsp, hal::HalPolicyAddRuleReq::kHandle + 4},
      {kPolicyRmRsp, hal::HalPolicyRmRuleReq::kSecond + 4},
      {kDownloadRsp, hal::HalPolicyManageDownloadReq::kDownloadId + 4},
      {kPolicyStatsRsp, hal::HalPolicyQueryStatsReq::kLastFailed + 4},
  };
  for (auto [reply, size] : kReplies) {
    if (number != reply) continue;
    // Only the agent and its policy service answer; a reply too short for
    // what is read is dropped.
    if (!sender || (sender != l_halPid && sender != v_policyPid)) return false;
    if (ose::sigsize(sig) < size) {
      LOGEVT(7, "%s dropping agent reply 0x%x of %u bytes", l_nameStr(), number, unsigned(ose::sigsize(sig)));
      return false;
    }
    switch (number) {
      case kIfAddRsp: handle_hal_addIfRsp(*sig); break;
      case kGlobalStatsRsp: handle_hal_globalIpRsp(*sig); break;
      case kPolicyAddRsp: handle_hal_policyAddRsp(*sig); break;
      case kPolicyRmRsp: handle_hal_policyRmRsp(*sig); break;
      case kDownloadRsp: handle_hal_policyDownloadRsp(*sig); break;
      default: handle_hal_policyQueryStatsRsp(*sig); break;
    }
    return false;
  }
  return std::nullopt;
}

// ---------------------------------------------------------------------------
// Interfaces

void Vipr::handle_hal_addIfRsp(ose::SIGNAL* reply) {
  const LayerIfIndex tag{ose::get32(reply, HalHeader::kTag)};
  if (tag.layerId() != l_id || dirOf(tag.ifId()) != kDownlink) return;
  auto* lif = static_cast<ViprDnlink*>(l_findIf(tag.ifId()));
  if (!lif) return;
  lif->vdl_halAddAnswered(ose::get8(reply, HalHeader::kStatus) != HalHeader::kStatusOk);
  lif->lif_updateState(lif->lif_selfTest());
}

// ---------------------------------------------------------------------------
// Policy rules

void ViprDnlink::vdl_setRuleHandle(uint32_t address, uint32_t handle) {
  for (IpIfAddr& a : v_addrs)
    if (a.address == address) {
      a.handle = handle;
      return;
    }
}

uint32_t Vipr::vipr_addPolicyCallback(const ViprPolicyCallback& callback) {
  do {
    ++v_lastPolicyTag;
  } while (v_lastPolicyTag == 0 || v_policyCallbacks.count(v_lastPolicyTag));
  v_policyCallbacks[v_lastPolicyTag] = callback;
  return v_lastPolicyTag;
}

uint32_t Vipr::vipr_cancelPolicyCallback(uint32_t tag) {
  auto it = v_policyCallbacks.find(tag);
  if (it == v_policyCallbacks.end()) return 0;
  const uint32_t argument = it->second.argument;
  v_policyCallbacks.erase(it);
  return argument;
}

bool Vipr::vipr_queryRuleHits(uint32_t handle, uint64_t& hits, uint8_t flag) {
  uint32_t words[2] = {};
  uint8_t died = 0;
  if (hal::halapi_policy_query_rule(handle, flag, words, v_policyPid, LCM_detach::kHalNumber, &died) != 0) {
    if (died) vipr_halDied();
    return false;
  }
  hits = uint64_t(words[0]) << 32 | words[1];
  return true;
}

void Vipr::handle_hal_policyAddRsp(ose::SIGNAL* reply) {
  const uint32_t tag = ose::get32(reply, HalHeader::kTag);
  const uint32_t handle = ose::get32(reply, hal::HalPolicyAddRuleReq::kHandle);
  if (tag) {
    auto it = v_policyCallbacks.find(tag);
    if (it == v_policyCallbacks.end()) {
      LOGEVT(7, "%s Mismatched policy add response %0x", l_nameStr(), tag);
      return;
    }
    const ViprPolicyCallback callback = it->second;
    v_policyCallbacks.erase(it);
    if (callback.function) callback.function(*this, callback.argument, handle, 0, ok(reply));
    return;
  }
  // A redirect rule of an interface address.
  const uint32_t address = ose::get32(reply, hal::HalPolicyAddRuleReq::kRuleAddress);
  const uint32_t priority = ose::get16(reply, hal::HalPolicyAddRuleReq::kPriority);
  ViprDnlink* lif = vipr_findIfAddr(address);
  if (!lif) {
    LOGEVT(7, "%s Mismatched CORRAL policy add response %d.%d.%d.%d priority %d", l_nameStr(), octet(address, 0),
           octet(address, 1), octet(address, 2), octet(address, 3), priority);
    return;
  }
  if (ose::get8(reply, HalHeader::kStatus) != HalHeader::kStatusOk) {
    lif->LOGEVT(4, "%s HAL Vipr policy add failed 1", lif->lif_peerName());
    if (lif->lif_getPrintLevel() >= 4)
      loadmod::genevent(&vipr_evt_ip_rule_hal_add_fail, lif->lif_peerName(), octet(address, 0), octet(address, 1),
                        octet(address, 2), octet(address, 3), priority);
    return;
  }
  lif->vdl_setRuleHandle(address, handle);
  LOGEVT(7, "%s HAL Vipr policy add succeeded %d.%d.%d.%d priority %d", l_nameStr(), octet(address, 0),
         octet(address, 1), octet(address, 2), octet(address, 3), priority);
}

void Vipr::handle_hal_policyRmRsp(ose::SIGNAL* reply) {
  const uint32_t tag = ose::get32(reply, HalHeader::kTag);
  const uint32_t first = ose::get32(reply, hal::HalPolicyRmRuleReq::kHandle);
  if (tag) {
    auto it = v_policyCallbacks.find(tag);
    if (it == v_policyCallbacks.end()) {
      LOGEVT(7, "%s Mismatched policy remove response %0x", l_nameStr(), tag);
      return;
    }
    const ViprPolicyCallback callback = it->second;
    v_policyCallbacks.erase(it);
    if (callback.function)
      callback.function(*this, callback.argument, first, ose::get32(reply, hal::HalPolicyRmRuleReq::kSecond),
                        ok(reply));
    return;
  }
  if (ose::get8(reply, HalHeader::kStatus) == HalHeader::kStatusOk)
    LOGEVT(7, "HAL removed IP policy rule handle %d", first);
  else if (l_printLevel >= 4)
    loadmod::genevent(&vipr_evt_ip_rule_hal_rm_failed, first);
}

// ---------------------------------------------------------------------------
// Policy downloads

void Vipr::handle_hal_policyDownloadRsp(ose::SIGNAL* reply) {
  // The flag word: non-zero while the realm's downloads stay suspended (the
  // answer to a suspension).
  const bool suspended = ose::get32(reply, hal::HalPolicyManageDownloadReq::kSuspend) != 0;
  if (!ok(reply)) {
    if (l_printLevel >= 4) loadmod::genevent(&vipr_evt_bad_download_rsp);
    // A resumption the agent refused leaves the waiting operation as a
    // failed download would; a refused suspension only means the changes
    // reach the network processors one by one.
    if (v_download.aclDownloading && !suspended && !v_download.aclSuspended) vipr_endDownload(cairn::CAIRN_CMD_FAILED);
    return;
  }
  if (suspended) return;
  const uint32_t downloadId = ose::get32(reply, hal::HalPolicyManageDownloadReq::kDownloadId);
  if (l_printLevel >= 7) loadmod::genevent(&vipr_evt_download_rsp, downloadId);
  v_download.aclDownloadId = downloadId;
  if (hal::halapi_policy_get_stats(v_policyPid) != 0) loadmod::genevent(&vipr_evt_bad_policy_get_stats);
}

void Vipr::handle_hal_policyQueryStatsRsp(ose::SIGNAL* reply) {
  if (!ok(reply)) {
    if (l_printLevel >= 4) loadmod::genevent(&vipr_evt_bad_policy_get_stats_rsp);
    if (v_download.aclDownloading && !v_download.aclSuspended) vipr_endDownload(cairn::CAIRN_CMD_FAILED);
    return;
  }
  // A download still suspended (its batches running) is not the one the
  // agent reports on.
  if (!v_download.aclDownloading || v_download.aclSuspended) return;
  const uint32_t d = v_download.aclDownloadId;
  if (d > 0 && d <= ose::get32(reply, hal::HalPolicyQueryStatsReq::kLastCompleted)) {
    if (l_printLevel >= 7) loadmod::genevent(&vipr_evt_policy_download_done, d);
    vipr_endDownload(cairn::CAIRN_SUCCESS);
  } else if (d > 0 && d <= ose::get32(reply, hal::HalPolicyQueryStatsReq::kLastFailed)) {
    if (l_printLevel >= 4) loadmod::genevent(&vipr_evt_policy_download_failed, d);
    vipr_endDownload(cairn::CAIRN_CMD_FAILED);
  } else if (l_printLevel >= 7) {
    loadmod::genevent(&vipr_evt_policy_query_stats_rsp, d);
  }
}

void Vipr::vipr_endDownload(cairn::cairn_err result) {
  ViprPolicyDownload download = std::exchange(v_download, {});
  delete download.aclNewRule;
  if (download.aclPushPid) cairn::em_appPushMessage(l_em, download.aclPushPid, "\n", result, 0);
  // The operation's table, and its message of a failed download.
  cairn::em_Table* table = nullptr;
  uint8_t failure = 0;
  switch (download.aclOp) {
    case ViprPolicyDownload::kAclRule:
      table = shareTable(ShareTable::ip_acl_rule_cfg);
      failure = 4;
      break;
    case ViprPolicyDownload::kAcl:
      table = shareTable(ShareTable::ip_acl_cfg);
      failure = 3;
      break;
    case ViprPolicyDownload::kIfAcl:
      table = shareTable(ShareTable::ip_if_acl_cfg);
      failure = 6;
      // The layer takes every signal again.
      l_prioritySel = kNotPackets;
      l_normalSel = nullptr;
      break;
    case ViprPolicyDownload::kIfAdd:
      table = v_ipIfAdd.get();
      failure = 17;
      break;
    case ViprPolicyDownload::kNone: break;
  }
  if (!download.aclRequest) return;
  if (!table) {
    cairn::em_sendResponse(l_em, &download.aclRequest, result);
    return;
  }
  // The answer carries the request's fields (the row the broker stores)
  // with what the operation adds.
  table->unmarshall(download.aclRequest);
  if (download.aclOp == ViprPolicyDownload::kIfAdd)
    v_ipIfAdd->set_loLayer(download.aclDoneIfIndex);
  else
    v_aclTbl->fillDownloadAnswer(download, *table);
  if (result != cairn::CAIRN_SUCCESS) table->message(failure);
  table->sendResponse(&download.aclRequest, result);
  table->resetState();
}

cairn::em_Table* Vipr::shareTable(ShareTable which) const {
  auto it = v_shareTables.find(which);
  return it == v_shareTables.end() ? nullptr : it->second.get();
}

}  // namespace strata
