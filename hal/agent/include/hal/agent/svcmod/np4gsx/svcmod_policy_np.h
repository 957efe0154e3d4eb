// The classifier policy service module (POLICY): the static rules of the
// NPs' packet classifier, with their counters, per-subscriber shares of the
// rule table and batched downloads of the driver's software table.
//
// Every agent builds it; only the policy master defines the classifier's
// actions, publishes "ANVIL_POLICY" and takes rules (the others answer
// status 1). Clients: the IP layer of each realm (4832-4848, attached on
// its first per-realm rule, so that its realm's rules go when it dies), the
// virtual-service module of the same agent (handlePolicyAddRuleReq and
// handlePolicyRmRuleReq directly) and the debug shell.
//
// Every change (re)starts a 5-second download timer, so that a burst costs
// one download, but a stream of changes waits at most about 300 seconds.
// A download that some NP leaves unanswered for five expiries is reset;
// a reset that stays unanswered for five more is given up for the silent
// NPs, and the others download again.
//
// The module keeps each rule's owner, so that a removal is refused for
// another subscriber's rule and lowers its owner's count, and the clean-up
// after a client lowers the counts and frees the counters of the rules it
// deletes.
//
// Everything runs in the agent process, one event at a time. Traces go to
// SM_POLICY.
#pragma once

#include <cstdint>
#include <map>

#include "hal/agent/svcmod.h"
#include "hal/agent/utils/np4gsx/aso_cls_objects.h"
#include "hal/agent/utils/np4gsx/aso_object.h"
#include "hw/np4gs3/npdd.h"
#include "ose/ose.h"

namespace hal {

// The rule as clients pass it (64 bytes, big-endian), by offset.
struct hal_policy_rule_fields {
  static constexpr uint32_t kSal = 0, kSau = 4, kDal = 8, kDau = 12, kIif = 16, kEif = 20, kFrg = 24, kPri = 28,
                            kAct = 32, kDes = 48;
  // Action attributes by action type.
  static constexpr uint32_t kFlt = 36;                           // ACL
  static constexpr uint32_t kNhp = 36, kIpi = 40;                // IpRedirect
  static constexpr uint32_t kNho = 36;                           // IpNhRedirect
  static constexpr uint32_t kPol = 36, kTok = 40, kVFlags = 44;  // ViprRedirect
  static constexpr uint32_t kSub = 36, kPcb = 38, kCFlags = 40;  // CORRAL
  // Description attributes.
  static constexpr uint32_t kPrl = 52, kPru = 53, kB1m = 54, kB1v = 55, kB2m = 56, kB2v = 57;
  static constexpr uint32_t kSpl = 52, kSpu = 54, kDpl = 56, kDpu = 58, kCem = 60, kCev = 61;
  static constexpr uint32_t kSize = 64;
};

class SvcMod_POLICY_NP : public SvcMod_NP {
 public:
  static constexpr uint32_t kDispatchEntries = 9;
  static constexpr uint32_t kSubscribers = 251, kRealms = 255, kRuleTable = 32767;
  static constexpr uint32_t kNoCounter = 0xFFFFFFFF;
  static constexpr uint32_t kDownloadPeriodMs = 5000, kMaxBatchSeconds = 300, kMaxDownloadTimeouts = 5;
  // The refusal of the module's own checks.
  static constexpr int kRefused = -1;

  struct SubscriberLimit {
    uint32_t maxRules = kRuleTable;
    uint32_t currentRules = 0;
  };
  struct RealmClient {
    uint8_t attached = 0;
    ose::PROCESS pid = 0;
    ose::OSATTREF attachRef = 0;
    uint8_t suspended = 0;
  };
  // Who a rule belongs to, and its counter (kNoCounter: none).
  struct RuleOwner {
    uint8_t subscriber = 0;
    uint8_t category = 0;
    uint32_t counter = kNoCounter;
  };

  explicit SvcMod_POLICY_NP(AnvilNP* agent);
  ~SvcMod_POLICY_NP() override;

  int init() override;
  int cleanup() override;
  const utils::dispatch_map_s* getDispatchMap() const override;
  uint32_t getDispatchMapSize() const override { return kDispatchEntries; }
  void addNp(np_mask_t npMask) override;
  void removeNp(np_mask_t npMask) override;

  // The requests, each taking the signal over.
  bool handlePolicyAddRuleReqSig(ose::SIGNAL** sig);
  bool handlePolicyRmRuleReqSig(ose::SIGNAL** sig);
  bool handlePolicyManageDownloadReqSig(ose::SIGNAL** sig);
  bool handlePolicyQueryRuleHitsReqSig(ose::SIGNAL** sig);
  bool handlePolicyQueryStatsReqSig(ose::SIGNAL** sig);
  bool handlePolicySearchReqSig(ose::SIGNAL** sig);
  bool handlePolicySetSubLimitsReqSig(ose::SIGNAL** sig);
  bool handlePolicyQuerySubLimitsReqSig(ose::SIGNAL** sig);
  bool handlePolicyAttachSig(ose::SIGNAL** sig);

  // The rule operations (also the virtual-service module's): 0, kRefused
  // (traced) or the driver's code. `rule` is the 64-byte client rule.
  int handlePolicyAddRuleReq(uint8_t subscriber, uint32_t realm, const uint8_t* rule, uint8_t perRealm,
                             uint32_t* ruleHandle, uint8_t counterGiven, uint32_t* counter);
  int handlePolicyRmRuleReq(uint8_t subscriber, uint32_t ruleHandle, uint8_t keepCounter, uint32_t* counter);

  // The driver's classifier answers. 0.
  uint32_t cls_upcall(const hw::np4gs3::np_upcall_s& upcall);
  // The download timer expired.
  void downloadPolicy();

  void registerService();
  void deregisterService();

  uint32_t classifierHandle = 0;
  SvcMod_ASO_CfgFwdParms_Object_Table fwdParmsTable;
  SvcMod_ASO_RuleHits_Object_Table ruleHitsTable;
  uint8_t aclActionType = 0;
  uint8_t redirectActionType = 0;
  SvcMod_Index_Pool counterPool{0};
  _np_timer_s* downloadTimer = nullptr;
  SubscriberLimit subscriberLimits[kSubscribers];
  RealmClient realmClients[kRealms];
  std::map<uint32_t, RuleOwner> ruleOwners;  // by rule handle
  uint32_t m_suspendDownload = 0;
  np_mask_t m_npsPresent = 0;
  np_mask_t m_npsAwaitingDownload = 0;
  uint32_t m_downloadTimeouts = 0;
  np_mask_t m_npsAwaitingReset = 0;
  // NPs that answered no download reset: left out of downloads until they
  // come again or answer the reset at last.
  np_mask_t m_npsGivenUp = 0;
  // The NPs the outstanding (or last) download went to: it counts as good
  // only when they are all the NPs present.
  np_mask_t m_downloadTargets = 0;
  uint64_t m_downloadStart = 0;
  uint64_t maxDownloadTime = 0;
  uint64_t m_timerFirstStart = 0;
  uint32_t lastDownloadId = 0;
  uint32_t nextDownloadId = 1;
  uint32_t lastGoodDownloadId = 0;
  uint32_t lastBadDownloadId = 0;
  uint8_t registered = 0;

 private:
  bool master(const char* refusal = "This anvil isn't the policy master") const;
  void startDownloadTimer();
  void resetDownload();
  void downloadFailed();
  void attachToPolicyClient(uint32_t realm, ose::PROCESS client);
  // The clean-up after a realm's client: its rules deleted, their owners'
  // counts lowered and their counters freed.
  void deleteRealmRules(uint32_t realm);
  void resumeRealm(uint32_t realm);
  void downloadAnswer(np_mask_t npBit, const hw::np4gs3::np_upcall_s& upcall);
  void resetAnswer(np_mask_t npBit, uint32_t sourceNp);
  // Answers with status 0 or 1 (return code rc).
  bool answer(ose::SIGNAL** sig, bool ok, uint32_t rc = 0);
  void traceSearchResult(const uint8_t* entry) const;
};

}  // namespace hal
