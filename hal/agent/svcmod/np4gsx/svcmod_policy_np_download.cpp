// The classifier policy module: batched downloads, the classifier's
// answers, and the clients of the realms.

#include <cstring>

#include "hal/agent/anvil_np.h"
#include "hal/agent/hal_evt.h"
#include "hal/agent/hal_signals.h"
#include "hal/agent/haltrace.h"
#include "hal/agent/svcmod/np4gsx/svcmod_policy_np.h"
#include "hal/agent/utils/np4gsx/aso_text.h"
#include "hw/np4gs3/np_cls.h"
#include "ose/bytes.h"
#include "utils/kalloc.h"
#include "utils/platinfo.h"

namespace hal {
namespace npdd = hw::np4gs3;

namespace {

#define POLICY_TRACE(level, ...) HALTRACE(HAL_COMP_SM_POLICY, level, __VA_ARGS__)

// Where a classifier answer carries the hit query's counter index and a
// failed download's reason and LUDEF.
constexpr uint32_t kCounterIndexAt = 4, kFailReasonAt = 4, kLudefAt = 5;

void download_timer_fire(_np_timer_s*, void* context) { static_cast<SvcMod_POLICY_NP*>(context)->downloadPolicy(); }

// Counts whole seconds from an earlier gettbr() reading, rounding down, so 1,999,999 microseconds
// give 1. The reading must not lie in the future, since the subtraction is unsigned.
uint64_t elapsed_seconds(uint64_t since) {
  return utils::platConvertToUsec(utils::gettbr() - since, nullptr) / 1000000;
}

}  // namespace

// npMask may hold several NPs. Clearing their given-up bits makes an NP that comes back a target
// of the next download again. The policy master starts the timer here because a newly present NP
// gets the rules by a download.
void SvcMod_POLICY_NP::addNp(np_mask_t npMask) {
  m_npsPresent |= npMask;
  m_npsGivenUp &= np_mask_t(~npMask);
  fwdParmsTable.addNp(npMask);
  ruleHitsTable.addNp(npMask);
  if (npAgent->policyMaster()) startDownloadTimer();
}

// The NP leaves all three state masks, so no later expiry counts it as silent and no completion
// waits for its answer.
void SvcMod_POLICY_NP::removeNp(np_mask_t npMask) {
  m_npsPresent &= np_mask_t(~npMask);
  m_npsAwaitingDownload &= np_mask_t(~npMask);
  m_npsGivenUp &= np_mask_t(~npMask);
  if (m_npsAwaitingReset & npMask) {
    m_npsAwaitingReset &= np_mask_t(~npMask);
    // If the departing NP was the last one a reset waited for, resetAnswer will not run to restart
    // downloads, so the timer is started here. Its expiry finds both waiting masks empty and
    // begins a new download.
    if (!m_npsAwaitingReset && npAgent->policyMaster()) startDownloadTimer();
  }
  fwdParmsTable.removeNp(npMask);
  ruleHitsTable.removeNp(npMask);
}

// ---------------------------------------------------------------------------
// Downloads

void SvcMod_POLICY_NP::startDownloadTimer() {
  // Batches changes: each call restarts a running timer and so pushes the download back, letting a
  // burst of changes go out together. Once the timer has been put off for kMaxBatchSeconds since
  // its first start, it is left to expire, so a steady stream of changes can't hold the download
  // back for good.
  if (!downloadTimer) return;
  if (np_ss_timer_is_active(downloadTimer)) {
    const uint64_t seconds = elapsed_seconds(m_timerFirstStart);
    if (seconds >= kMaxBatchSeconds) {
      POLICY_TRACE(HAL_LVL_DEBUG, "policy download timer not restarted - max time of %d sec", int(seconds));
      return;
    }
  } else {
    // The batch is dated from the first start alone. Restarts of a running timer leave this value
    // as it is, or the limit above would not be reached.
    m_timerFirstStart = utils::gettbr();
  }
  if (np_ss_mgr_start_timer(downloadTimer, kDownloadPeriodMs, download_timer_fire, this))
    POLICY_TRACE(HAL_LVL_ERR, "failed to start download timer");
}

// Raises the failure event and marks the current download id bad. It may run more than once for
// one id: two NPs that both refuse a download raise the event twice.
void SvcMod_POLICY_NP::downloadFailed() {
  loadmod::genevent(&hal_policyUpdateFailed_event);
  lastBadDownloadId = lastDownloadId;
}

// The timer's handler, a small state machine over two masks. With both empty it starts a download;
// with NPs still owing an answer the expiry counts as a timeout. Enough timeouts turn a download
// into a reset, and a reset into giving the silent NPs up.
void SvcMod_POLICY_NP::downloadPolicy() {
  if (!m_npsPresent) {
    POLICY_TRACE(HAL_LVL_DEBUG, "No NPs exist for policy download");
    return;
  }
  if (!m_npsAwaitingDownload && !m_npsAwaitingReset) {
    // Suspension holds back new downloads only; answers already awaited are still timed. The timer
    // is kept going so that the download goes out after the suspension ends, without needing
    // another rule change.
    if (m_suspendDownload) {
      POLICY_TRACE(HAL_LVL_DEBUG, "Downloads are currently suspended, m_suspendDownload: %u", m_suspendDownload);
      startDownloadTimer();
      return;
    }
    const np_mask_t targets = m_npsPresent & np_mask_t(~m_npsGivenUp);
    // Both masks are set before np_cls_download is called, so an answer finds its bit however
    // early it arrives.
    m_npsAwaitingDownload = targets;
    // Kept apart from the waiting mask, which shrinks as answers come in, so downloadAnswer can
    // tell whom the download left out. With NPs 0x7 present and 0x4 given up, the targets are 0x3,
    // and at completion 0x7 & ~0x3 yields 0x4 as missed.
    m_downloadTargets = targets;
    m_downloadTimeouts = 0;
    m_downloadStart = utils::gettbr();
    POLICY_TRACE(HAL_LVL_DEBUG, "Policy download");
    // A download uses up its id even when it fails, so the good and bad ids recorded later refer
    // to distinct attempts.
    lastDownloadId = nextDownloadId++;
    const auto header = npdd::np_req_header(classifierHandle, 0, npdd::NP_DEST_NP_MASK, targets);
    if (const uint32_t rc = npdd::np_cls_download(header)) {
      POLICY_TRACE(HAL_LVL_ERR, "policy download %u failed np_cls_download rc: 0x%0X (%s)", lastDownloadId, rc,
                   asoRcToText(rc));
      downloadFailed();
      // Nothing was sent, so no answer is due. Left set, the mask would make the next expiry count
      // a timeout instead of trying a new download.
      m_npsAwaitingDownload = 0;
      // The rules must not wait for an unrelated change to go out.
      startDownloadTimer();
    }
    return;
  }
  if (m_npsAwaitingDownload)
    POLICY_TRACE(HAL_LVL_DEBUG, "Awaiting download responses from NPs: 0x%04X, timeouts: %u", m_npsAwaitingDownload,
                 m_downloadTimeouts);
  else
    POLICY_TRACE(HAL_LVL_DEBUG, "Awaiting reset responses from NPs: 0x%04X, timeouts: %u", m_npsAwaitingReset,
                 m_downloadTimeouts);
  // The count is raised before the comparison: were the limit 3, the first and second expiries
  // would restart the timer and the third would go on to the failure below.
  if (++m_downloadTimeouts < kMaxDownloadTimeouts) {
    startDownloadTimer();
    return;
  }
  downloadFailed();
  if (m_npsAwaitingDownload) {
    // resetDownload moves the silent NPs to the reset mask and starts the timer itself, so nothing
    // more is needed here.
    resetDownload();
    return;
  }
  // A reset no answer completes: the silent NPs are left out until they
  // come again or answer the reset, and the others download; no download
  // is good meanwhile.
  POLICY_TRACE(HAL_LVL_ERR, "giving up on NPs 0x%04X, which answer no download reset", m_npsAwaitingReset);
  m_npsGivenUp |= m_npsAwaitingReset;
  // With the reset mask empty, the next expiry takes the download path again, and the given-up
  // bits keep these NPs out of its targets.
  m_npsAwaitingReset = 0;
  m_downloadTimeouts = 0;
  startDownloadTimer();
}

void SvcMod_POLICY_NP::resetDownload() {
  if (!m_npsAwaitingDownload) {
    POLICY_TRACE(HAL_LVL_ERR, "No NPs to reset???");
    return;
  }
  POLICY_TRACE(HAL_LVL_DEBUG, "Resetting the policy download id: %u, for NPs: 0x%04X", lastDownloadId,
               m_npsAwaitingDownload);
  POLICY_TRACE(HAL_LVL_DEBUG, "Policy download reset");
  // Only the NPs that have not answered are reset. They move from one mask to the other, so at
  // most one of the two is set, and the timeout count starts afresh for the reset.
  m_npsAwaitingReset = m_npsAwaitingDownload;
  m_npsAwaitingDownload = 0;
  m_downloadTimeouts = 0;
  const auto header = npdd::np_req_header(classifierHandle, 0, npdd::NP_DEST_NP_MASK, m_npsAwaitingReset);
  // A failed call is traced and the wait goes on. The NPs then stay silent, and the expiries lead
  // downloadPolicy to give them up.
  if (const uint32_t rc = npdd::np_cls_resetDownload(header))
    POLICY_TRACE(HAL_LVL_ERR, "np_cls_resetDownload rc: 0x%0X (%s)", rc, asoRcToText(rc));
  // Its expiries count toward giving the silent NPs up.
  startDownloadTimer();
}

// ---------------------------------------------------------------------------
// The classifier's answers

uint32_t SvcMod_POLICY_NP::cls_upcall(const npdd::np_upcall_s& u) {
  const np_mask_t bit = np_bit(u.sourceNp);
  POLICY_TRACE(HAL_LVL_DEBUG, "cls_upcall: upcall_type: %u, sourceNp: %u (mask 0x%0X)", u.type, u.sourceNp, bit);
  aso_object_key_t k;
  switch (u.type) {
    case npdd::NP_CLS_ASYN_FWD_PARMS_1:
    case npdd::NP_CLS_ASYN_FWD_PARMS_2: {
      const bool first = u.type == npdd::NP_CLS_ASYN_FWD_PARMS_1;
      // A failure is still passed on to the object below, which gets the completion code along
      // with the NP's bit and the correlator.
      if (u.completion)
        POLICY_TRACE(HAL_LVL_ERR, first ? "cfgFwdParm1 cc: 0x%0X (%s)" : "cfgFwdParm2 cc: 0x%0X (%s)", u.completion,
                     asoCcToText(u.completion));
      setKey(k, 0, 0);
      if (SvcMod_ASO_CfgFwdParms_Object* parms = fwdParmsTable.find(k)) {
        if (first)
          parms->addUpcall1(bit, u.correlator, u.completion);
        else
          parms->addUpcall2(bit, u.correlator, u.completion);
      }
      return 0;
    }
    case npdd::NP_CLS_ASYN_RULE_COUNT: {
      if (u.completion)
        POLICY_TRACE(HAL_LVL_ERR, "NP_CLS_ASYN_RULE_COUNT cc: 0x%0X (%s)", u.completion, asoCcToText(u.completion));
      // The counter index is 16 bits at offset 4, so at least 6 bytes are needed before it can be
      // read as the key of the waiting query.
      if (u.bytes < kCounterIndexAt + 2 || !u.data) {
        POLICY_TRACE(HAL_LVL_ERR, "rule count answer of %u bytes from NP %u dropped", u.bytes, u.sourceNp);
        return 0;
      }
      setKey(k, ose::get16(u.data, kCounterIndexAt), 0);
      if (SvcMod_ASO_RuleHits_Object* query = ruleHitsTable.find(k))
        query->queryUpcall(bit, u.correlator, u.completion, u.bytes, u.data);
      return 0;
    }
    case npdd::NP_CLS_ASYN_DOWNLOAD: downloadAnswer(bit, u); return 0;
    case npdd::NP_CLS_ASYN_RESET: resetAnswer(bit, u.sourceNp); return 0;
    default: POLICY_TRACE(HAL_LVL_DEBUG, "unexpected cls upcall %u", u.type); return 0;
  }
}

void SvcMod_POLICY_NP::downloadAnswer(np_mask_t bit, const npdd::np_upcall_s& u) {
  if (u.completion) {
    // More than 5 bytes means that both the reason at 4 and the LUDEF at 5 are present; otherwise
    // the trace shows 0 for each.
    const bool detailed = u.data && u.bytes > kLudefAt;
    POLICY_TRACE(HAL_LVL_ERR, "NP_CLS_ASYN_DOWNLOAD; LUDEF %u, cc: 0x%0X (%s), failReason %u",
                 detailed ? u.data[kLudefAt] : 0, u.completion, asoCcToText(u.completion),
                 detailed ? u.data[kFailReasonAt] : 0);
    // A refusal also counts as an answer: the code below still clears the NP's bit, so the
    // download does not go on waiting for it.
    downloadFailed();
  }
  if (!(m_npsAwaitingDownload & bit)) {
    POLICY_TRACE(HAL_LVL_DEBUG, "got an unexpected download response from NP %u (mask 0x%0X)", u.sourceNp, bit);
    return;
  }
  m_npsAwaitingDownload &= np_mask_t(~bit);
  if (m_npsAwaitingDownload) {
    POLICY_TRACE(HAL_LVL_DEBUG, "awaiting download responses from NPs 0x%04X", m_npsAwaitingDownload);
    return;
  }
  if (u.completion) return;
  const uint64_t ticks = utils::gettbr() - m_downloadStart;
  uint32_t ns = 0;
  const uint32_t us = utils::platConvertToUsec(ticks, &ns);
  POLICY_TRACE(HAL_LVL_DEBUG, "policy download (id = %u) completed in 0x%08X%08X ticks, %u.%u uSecs", lastDownloadId,
               uint32_t(ticks >> 32), uint32_t(ticks), us, ns % 1000);
  // Kept in time base ticks, not in microseconds like the trace.
  if (ticks > maxDownloadTime) maxDownloadTime = ticks;
  // The rules are in force only once every NP runs them: an NP given up
  // still runs the old ones.
  if (const np_mask_t missed = m_npsPresent & np_mask_t(~m_downloadTargets)) {
    POLICY_TRACE(HAL_LVL_ERR, "policy download %u missed NPs 0x%04X, which answered no reset", lastDownloadId, missed);
    return;
  }
  lastGoodDownloadId = lastDownloadId;
}

void SvcMod_POLICY_NP::resetAnswer(np_mask_t bit, uint32_t sourceNp) {
  if (m_npsGivenUp & bit) {
    // The reset came through at last: the NP takes the next download.
    POLICY_TRACE(HAL_LVL_ERR, "NP %u answered its download reset at last (mask 0x%0X)", sourceNp, bit);
    m_npsGivenUp &= np_mask_t(~bit);
    startDownloadTimer();
    return;
  }
  // This covers an NP that is not being waited for, such as one that removeNp took out of the mask
  // before its answer came.
  if (!(m_npsAwaitingReset & bit)) {
    POLICY_TRACE(HAL_LVL_DEBUG, "got an unexpected reset response from NP %u (mask 0x%0X)", sourceNp, bit);
    return;
  }
  m_npsAwaitingReset &= np_mask_t(~bit);
  if (m_npsAwaitingReset) {
    POLICY_TRACE(HAL_LVL_DEBUG, "awaiting reset responses from NPs 0x%04X", m_npsAwaitingReset);
    return;
  }
  POLICY_TRACE(HAL_LVL_DEBUG, "download reset complete, restarting download timer");
  // The count is cleared so that the expiries spent on the reset don't shorten the wait for the
  // download that the timer now leads to.
  m_downloadTimeouts = 0;
  startDownloadTimer();
}

// ---------------------------------------------------------------------------
// Clients

void SvcMod_POLICY_NP::attachToPolicyClient(uint32_t realm, ose::PROCESS client) {
  // realm must be below kRealms, the bound handlePolicyAttachSig checks for signals that come
  // back.
  RealmClient& c = realmClients[realm];
  // A realm has one client, the first to come. A second is traced and otherwise ignored, so its
  // end will not remove the realm's rules.
  if (c.attached) {
    if (c.pid != client)
      POLICY_TRACE(HAL_LVL_DEBUG, "two clients adding the policies for the same realm, pids: 0x%0x, 0x%0x", c.pid,
                   client);
    return;
  }
  using S = HalPolicyAttachSig;
  ose::SIGNAL* sig = utils::kalloc(S::kSize, S::kNumber);
  if (!sig) {
    POLICY_TRACE(HAL_LVL_ERR, "can't get attach buffer");
    return;
  }
  // The first 4 bytes hold the signal number and must be left alone; the rest is cleared before
  // the realm goes in.
  std::memset(reinterpret_cast<uint8_t*>(sig) + 4, 0, S::kSize - 4);
  ose::put32(sig, S::kRealm, realm);
  // OSE keeps the attached signal and sends it back when the client process ends. That is how the
  // module learns of the client's death, and the realm in the signal tells which rules to delete.
  c.attachRef = ose::attach(&sig, client);
  c.pid = client;
  c.attached = 1;
}

bool SvcMod_POLICY_NP::handlePolicyAttachSig(ose::SIGNAL** sig) {
  using S = HalPolicyAttachSig;
  // A signal too short to hold a realm is given kRealms, which is out of range, so it falls into
  // the first error branch without a read past its end.
  const uint32_t realm = ose::sigsize(sig) >= S::kSize ? ose::get32(*sig, S::kRealm) : kRealms;
  const ose::PROCESS from = ose::sender(sig);
  if (realm >= kRealms) {
    POLICY_TRACE(HAL_LVL_ERR, "bad realm in attach message??, %u", realm);
  } else if (!realmClients[realm].attached) {
    POLICY_TRACE(HAL_LVL_ERR, "got attach message but not attached to client?? realm: %u", realm);
  } else if (realmClients[realm].pid != from) {
    // Only the end of the realm's own client cleans up after it.
    POLICY_TRACE(HAL_LVL_ERR, "attach message for realm %u from 0x%08X, whose client is 0x%08X", realm, from,
                 realmClients[realm].pid);
  } else {
    POLICY_TRACE(HAL_LVL_DEBUG, "cleaning up after vipr PID: 0x%0x, realm: %u", from, realm);
    deleteRealmRules(realm);
    resumeRealm(realm);
    // The record is emptied so that the next client of the realm can attach.
    realmClients[realm] = RealmClient{};
    ose::free_buf(sig);
    // Deleting the rules changes what the NPs should run, and a download has to carry that to
    // them.
    startDownloadTimer();
    return true;
  }
  ose::free_buf(sig);
  return true;
}

}  // namespace hal
