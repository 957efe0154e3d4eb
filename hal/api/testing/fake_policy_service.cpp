// The fake agent's policy service.

#include <cstring>

#include "hal/api/fake_hal_agent.h"
#include "ose/bytes.h"

namespace hal::test {
namespace {

// Subscribers the agent keeps rules for, and the largest counter a rule
// add may name (0xffffffff: no counter).
constexpr uint8_t kSubscriberLimit = 251;
constexpr uint32_t kLargestCounter = 32767, kNoCounter = 0xFFFFFFFF;
// The realms whose downloads can be suspended.
constexpr uint32_t kRealmLimit = 255;
constexpr uint8_t kReadAndClear = 1;

uint8_t* bytes(ose::SIGNAL* sig) { return reinterpret_cast<uint8_t*>(sig); }

}  // namespace

// Fills the agent's handler table with the policy requests. Each lambda captures this, so a copied
// or moved agent would still call into the old object. Only the rule add uses the sender.
void FakeHalAgent::addPolicyService() {
  handlers[HalPolicyAddRuleReq::kNumber] = {
      HalPolicyAddRuleReq::kSize, [this](ose::SIGNAL** sig, ose::PROCESS from) { return onRuleAdd(*sig, from); }};
  handlers[HalPolicyRmRuleReq::kNumber] = {HalPolicyRmRuleReq::kSize,
                                           [this](ose::SIGNAL** sig, ose::PROCESS) { return onRuleRm(*sig); }};
  handlers[HalPolicyManageDownloadReq::kNumber] = {
      HalPolicyManageDownloadReq::kSize, [this](ose::SIGNAL** sig, ose::PROCESS) { return onManageDownload(*sig); }};
  handlers[HalPolicyQueryRuleHitsReq::kNumber] = {HalPolicyQueryRuleHitsReq::kSize,
                                                  [this](ose::SIGNAL** sig, ose::PROCESS) { return onRuleHits(*sig); }};
  handlers[HalPolicyQueryStatsReq::kNumber] = {HalPolicyQueryStatsReq::kSize,
                                               [this](ose::SIGNAL** sig, ose::PROCESS) { return onPolicyStats(*sig); }};
  handlers[HalPolicySetSubLimitsReq::kNumber] = {
      HalPolicySetSubLimitsReq::kSize, [this](ose::SIGNAL** sig, ose::PROCESS) {
        // A percentage above the maximum is stored as the maximum. Zero is kept as given and makes
        // onRuleAdd refuse every rule of that subscriber.
        ruleLimits[ose::get8(*sig, HalPolicySetSubLimitsReq::kSubscriber)] =
            std::min(ose::get16(*sig, HalPolicySetSubLimitsReq::kPercent), HalPolicySetSubLimitsReq::kPercentMax);
        return Outcome{};
      }};
}

Outcome FakeHalAgent::onRuleAdd(ose::SIGNAL* sig, ose::PROCESS from) {
  using R = HalPolicyAddRuleReq;
  FakeRule rule;
  rule.subscriber = ose::get8(sig, R::kSubscriber);
  rule.realm = ose::get32(sig, R::kRealm);
  if (!policyMaster || rule.subscriber >= kSubscriberLimit || rule.realm >= HalViprRealmAddReq::kRealmLimit)
    return Outcome::failed();
  const auto limit = ruleLimits.find(rule.subscriber);
  const size_t held = size_t(
      std::count_if(rules.begin(), rules.end(), [&](const auto& r) { return r.second.subscriber == rule.subscriber; }));
  // A subscriber without an entry may fill the whole capacity. Otherwise, with a capacity of 10
  // and 50 percent, 10 * 50 / 100 = 5, so the sixth add is refused.
  if (held >= (limit == ruleLimits.end() ? policy.ruleCapacity : policy.ruleCapacity * limit->second / 100))
    return Outcome::failed();
  rule.counter = ose::get8(sig, R::kCounter);
  rule.value = ose::get32(sig, R::kValue);
  // The last refusal: up to here no table has changed, so a refused add takes neither a counter
  // nor a handle.
  if (rule.counter && rule.value > kLargestCounter && rule.value != kNoCounter) return Outcome::failed();
  if (!rule.counter) {
    // The lowest free counter of the pool, or none.
    rule.value = kNoCounter;
    // With 0, 1 and 3 taken this picks 2. When the pool is used up the add still succeeds, without
    // a counter.
    for (uint32_t c = 0; c < policy.counterPool; ++c)
      if (!policy.counters.count(c)) {
        rule.value = c;
        break;
      }
  }
  if (rule.value != kNoCounter) policy.counters.insert(rule.value);
  std::memcpy(rule.rule.bytes, bytes(sig) + R::kRule, sizeof rule.rule.bytes);
  // Without the flag the owner stays 0 and no watch is asked for.
  if (ose::get8(sig, R::kAttach)) {
    rule.owner = from;
    watchRuleOwner(from);
  }
  const uint32_t handle = nextHandle_++;
  rules[handle] = rule;
  ose::put32(sig, R::kHandle, handle);
  // The reply reuses the request's buffer, so this tells the caller which counter was picked.
  ose::put32(sig, R::kValue, rule.value);
  return {};
}

Outcome FakeHalAgent::onRuleRm(ose::SIGNAL* sig) {
  using R = HalPolicyRmRuleReq;
  const uint8_t subscriber = ose::get8(sig, R::kSubscriber);
  const bool subscriberHasRules =
      std::any_of(rules.begin(), rules.end(), [&](const auto& r) { return r.second.subscriber == subscriber; });
  auto rule = rules.find(ose::get32(sig, R::kHandle));
  if (!policyMaster || subscriber >= kSubscriberLimit || !subscriberHasRules || rule == rules.end())
    return Outcome::failed();
  ose::put32(sig, R::kSecond, rule->second.value);
  // A zero flag frees the counter for later adds; otherwise it stays taken and the automatic
  // choice passes over it. The value is read through the iterator, so the rule must be erased
  // last.
  if (!ose::get8(sig, R::kFlag)) policy.counters.erase(rule->second.value);
  rules.erase(rule);
  return {};
}

Outcome FakeHalAgent::onManageDownload(ose::SIGNAL* sig) {
  using R = HalPolicyManageDownloadReq;
  const uint32_t realm = ose::get32(sig, R::kRealm);
  if (realm >= kRealmLimit) return Outcome::failed();
  // The first request for a realm creates its count at 0. The range check comes before, so a
  // refused realm leaves no entry.
  uint32_t& suspended = policy.suspensions[realm];
  if (ose::get8(sig, R::kSuspend)) {
    ++suspended;
  } else {
    if (suspended) --suspended;
    // Suspensions nest: after two suspends the first resume leaves 1 and starts nothing, the
    // second reaches 0 and starts a download. A resume with none in force also starts one. The new
    // id replaces a download not yet reported.
    if (!suspended) {
      // The collected changes go to the network processors.
      policy.unreported = ++lastDownloadId;
      policy.queries = 0;
      ++policy.downloads;
    }
  }
  // The count is kept even for a realm that has not been added; only an existing one gets the
  // flag.
  if (auto r = realms.find(realm); r != realms.end()) r->second.downloadsSuspended = suspended != 0;
  // The flag word: the suspensions still in force.
  ose::put32(sig, R::kSuspend, suspended);
  ose::put32(sig, R::kDownloadId, lastDownloadId);
  return {};
}

Outcome FakeHalAgent::onPolicyStats(ose::SIGNAL* sig) {
  using R = HalPolicyQueryStatsReq;
  // Queries count only while a download is unreported. With reportAfter 2, the first two still
  // give the old ids and the third reports the outcome; with never, it stays unreported.
  if (policy.unreported && ++policy.queries > policy.reportAfter) {
    if (policy.outcome == FakePolicy::Download::completes) policy.lastCompleted = policy.unreported;
    if (policy.outcome == FakePolicy::Download::fails) policy.lastFailed = policy.unreported;
    if (policy.outcome != FakePolicy::Download::never) policy.unreported = 0;
  }
  // Cleared before the ids are written, so that they survive wherever they lie in the reply.
  std::memset(bytes(sig) + R::kCounters, 0, ose::sigsize(&sig) - R::kCounters);
  ose::put32(sig, R::kLastCompleted, policy.lastCompleted);
  ose::put32(sig, R::kLastFailed, policy.lastFailed);
  return {};
}

Outcome FakeHalAgent::onRuleHits(ose::SIGNAL* sig) {
  using R = HalPolicyQueryRuleHitsReq;
  auto rule = rules.find(ose::get32(sig, R::kHandle));
  if (!policyMaster || rule == rules.end()) return Outcome::failed();
  ose::put64(sig, R::kHits, rule->second.hits);
  // The hits are already in the reply, so the caller gets the count from before the reset. Other
  // flag values leave it running.
  if (ose::get8(sig, R::kFlag) == kReadAndClear) rule->second.hits = 0;
  return {};
}

}  // namespace hal::test
