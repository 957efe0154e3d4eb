// The object-rule and cookie-persistence tables: a predicate through the
// compiler's lint (and, replayed while no compiler runs, kept until one
// appears), the cookie's expiry and domain, the duplicate cookies of one
// virtual service's policies, and the rule editor's check.

#include "strata/corral/corral_objrules.h"

#include <array>
#include <charconv>
#include <cstring>

#include "strata/babel/babel_signals.h"
#include "strata/corral/corral_policies.h"
#include "strata/corral/corral_sg.h"
#include "strata/corral/corral_transforms.h"
#include "strata/corral/corral_types.h"
#include "strata/corral/corral_vs.h"

namespace strata {

namespace {

// The schema's messages.
constexpr uint8_t kOrPredicateCompileError = 3, kOrConfirmDelete = 5, kOrPredicateTooLong = 6;
constexpr uint8_t kCpInvalidExpires = 2, kCpDuplicateCookiePath = 3, kCpSecureForHttpsOnly = 4;
constexpr uint8_t kTestRuleInvalid = 2, kTestRuleTooLong = 3;

// Matching is exact and case-sensitive, so "Nov" passes and "nov" does not.
constexpr std::array<std::string_view, 7> kWeekdays{"Mon", "Tue", "Wed", "Thu", "Fri", "Sat", "Sun"};
constexpr std::array<std::string_view, 12> kMonths{"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                   "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

// N is deduced from the array, so the same search serves both the seven weekdays and the twelve
// months.
template <size_t N>
bool one_of(const std::array<std::string_view, N>& names, std::string_view text) {
  for (std::string_view name : names)
    if (name == text) return true;
  return false;
}

// The leading digits of `text` as a number; none without one.
std::optional<uint32_t> leading_number(std::string_view text) {
  uint32_t value = 0;
  // from_chars skips no blanks and takes no sign for an unsigned value, so " 5" and "+5" give
  // none. A number too large for 32 bits, such as 4294967296, sets ec and also gives none instead
  // of wrapping.
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end == text.data()) return std::nullopt;
  return value;
}

// Both bounds are inclusive, and text without a leading digit is out of range whatever the bounds
// are.
bool in_range(std::string_view text, uint32_t low, uint32_t high) {
  const std::optional<uint32_t> value = leading_number(text);
  return value && *value >= low && *value <= high;
}

// "Wdy, DD-Mon-YYYY HH:MM:SS GMT", the separators at their places.
bool absolute_expiry(std::string_view t) {
  // The two tests together fix the length at exactly 29: the last three characters must be all
  // that follows place 26. The size test has to come first, because substr throws when its start
  // lies past the end, and the fixed indexes below rely on it too.
  if (t.size() < 29 || t.substr(26) != "GMT") return false;
  // In "Wed, 09-Nov-2033 08:05:30 GMT" the comma is at 3, the dashes at 7 and 11, the colons at 19
  // and 22, and the blanks at 4, 16 and 25. That leaves the day at 5, the month at 8, the year at
  // 12 and the time fields at 17, 20 and 23, which is where the checks below cut the text.
  for (const auto& [at, c] :
       {std::pair{3, ','}, {4, ' '}, {7, '-'}, {11, '-'}, {16, ' '}, {19, ':'}, {22, ':'}, {25, ' '}})
    if (t[size_t(at)] != c) return false;
  return one_of(kWeekdays, t.substr(0, 3)) && one_of(kMonths, t.substr(8, 3)) && in_range(t.substr(5, 2), 1, 31) &&
         in_range(t.substr(12, 4), 1, 3000) && in_range(t.substr(17, 2), 0, 23) && in_range(t.substr(20, 2), 0, 59) &&
         in_range(t.substr(23, 2), 0, 59);
}

// Digits alone (seconds), or digits, one blank and a unit.
std::optional<uint32_t> delta_expiry(std::string_view t) {
  // find_first_not_of gives npos when the text is all digits, and the min turns that into the
  // text's length. "90" therefore has digits == 2 == size and is returned below as 90 seconds.
  const size_t digits = std::min(t.find_first_not_of("0123456789"), t.size());
  if (digits == 0) return std::nullopt;
  const std::optional<uint32_t> count = leading_number(t.substr(0, digits));
  if (!count) return std::nullopt;
  if (digits == t.size()) return *count;
  // Exactly one blank is skipped. A second one would become the first character of the unit and
  // match no form.
  if (t[digits] != ' ') return std::nullopt;
  const std::string_view unit = t.substr(digits + 1);
  static constexpr struct {
    std::string_view name;
    uint32_t seconds;
  } kUnits[] = {{"day", 86400}, {"hour", 3600}, {"minute", 60}, {"second", 1}};
  // For "3 days" the count is 3 and the unit "days", which matches the second form of "day" and
  // gives 3 * 86400 = 259200 seconds.
  for (const auto& [name, seconds] : kUnits) {
    std::string capital(name);
    capital[0] = char(capital[0] - 'a' + 'A');
    // Four spellings are taken for each unit, such as day, days, Day and Days; "DAY" is refused.
    // Singular and plural are not held against the count, so "1 days" is accepted.
    for (const std::string& form : {std::string(name), std::string(name) + "s", capital, capital + "s"})
      if (unit == form) return *count * seconds;
  }
  return std::nullopt;
}

// Name and path joined: the cookie a browser tells apart.
std::optional<std::string> cookie_key(const std::string& cookieName, const std::string& path) {
  // A cookie without a name or a path has no key, and cookiesClash treats a missing key as no
  // clash.
  if (cookieName.empty() || path.empty()) return std::nullopt;
  return cookieName + path;
}

}  // namespace

// The result has three cases a caller must keep apart: a default CookieExpiry for empty text, a
// filled one for either accepted form, and nullopt for text that fits neither. Empty text is
// therefore valid, and checkEntity lets a client clear the field with it.
std::optional<CookieExpiry> parseCookieExpires(std::string_view text) {
  // checkEntity refuses longer text before it calls this, so the cut matters only to callers that
  // have not tested the length themselves.
  text = text.substr(0, CookiePersistenceTable::kMaxExpires);
  if (text.empty()) return CookieExpiry{};
  if (absolute_expiry(text)) return CookieExpiry{kCookieExpiryAbsolute, 0};
  // The order of the two attempts cannot change the result: an absolute date starts with a
  // weekday's letter, a delta with a digit.
  if (std::optional<uint32_t> seconds = delta_expiry(text)) return CookieExpiry{kCookieExpiryDelta, *seconds};
  return std::nullopt;
}

// Looks for a letter or digit, then a dot somewhere after it, then another letter or digit after
// that dot. ".example.com" passes, since the dot before "com" follows the 'e'. ".com" fails
// because its only dot comes before the first letter, and "com." fails because nothing follows the
// dot.
bool cookieDomainValid(std::string_view domain) {
  // An empty domain means none is set. ".local" would fail the search below for want of an inner
  // dot, so it is let through by name.
  if (domain.empty() || domain == ".local") return true;
  // isalnum is undefined for negative values other than EOF, which a plain char above 127 can be;
  // hence the cast.
  const auto alnum = [](char c) { return std::isalnum(static_cast<unsigned char>(c)) != 0; };
  const auto first = std::find_if(domain.begin(), domain.end(), alnum);
  const auto dot = std::find(first, domain.end(), '.');
  return dot != domain.end() && std::find_if(dot, domain.end(), alnum) != domain.end();
}

// ---------------------------------------------------------------------------
// The queries over rules and profiles

ObjectRuleTableStruct* Corral::findObjectRule(const std::string& name) const {
  return objectRules && !name.empty() ? objectRules->entities.findEntity(name.c_str()) : nullptr;
}

// Stricter than findObjectRule, which also returns a rule still waiting for its first lint. Use
// this one to ask whether a rule is usable and the other to reach its record.
bool Corral::objectRuleExists(const std::string& name) const {
  const ObjectRuleTableStruct* rule = findObjectRule(name);
  return rule && !rule->unlinted;
}

namespace {

// Asks an active policy naming a rule to drop out of `vs`.
template <class Policy>
void request_disable(Policy& policy, const VirtServiceTableStruct& vs) {
  // An inactive policy is left unmarked. For an active one the index of the service is stored
  // beside the flag, so a later request from another service overwrites it.
  if (!(policy.flags & kEntityActive)) return;
  policy.flags |= kEntityDisableRequested;
  policy.disablingVs = vs.index;
}

}  // namespace

// With `disablingVs` null this is a plain query. With a service given, it also marks the group's
// active response policies that name the rule; transforms count as users but are not marked.
bool Corral::groupUsesObjectRule(const ServiceGroupTableStruct& group, const std::string& rule,
                                 const VirtServiceTableStruct* disablingVs) {
  // The result is gathered in a flag instead of returned at the first hit, because each further
  // policy naming the rule still has to be marked.
  bool uses = false;
  for (const _corralNameList* node = group.ppList; node && responsePolicies; node = node->next) {
    RespPolicyTableStruct* pp = responsePolicies->entities.findEntity(node->name.c_str());
    if (!pp || pp->objectRule != rule) continue;
    uses = true;
    if (disablingVs) request_disable(*pp, *disablingVs);
  }
  for (const _corralNameList* node = group.ptList; node && responseTransforms; node = node->next)
    if (const RespTransformTableStruct* pt = responseTransforms->entities.findEntity(node->name.c_str()))
      uses |= pt->objectRule == rule;
  return uses;
}

// Covers the direct users, which are the service's request policies and request transforms, and
// the indirect ones in the groups those policies forward to. `requestDisables` makes the walk
// change policy flags, so pass false for a mere question.
bool Corral::vsUsesObjectRule(const VirtServiceTableStruct& vs, const std::string& rule, bool requestDisables) {
  if (vsIsLayer4(vs.appServiceType)) return false;
  bool uses = false;
  for (const std::string& listed : vs.reqPolicies) {
    ReqPolicyTableStruct* qp = findRequestPolicy(listed);
    if (!qp) continue;
    if (qp->objectRule == rule) {
      uses = true;
      if (requestDisables) request_disable(*qp, vs);
    }
    // The group is looked at even when the policy itself does not name the rule, since its
    // response policies and transforms may. The |= does not short-circuit, so the call and its
    // marking happen even if a use has already been found.
    if (const ServiceGroupTableStruct* group =
            serviceGroups ? serviceGroups->entities.findEntity(qp->serviceGroup.c_str()) : nullptr)
      uses |= groupUsesObjectRule(*group, rule, requestDisables ? &vs : nullptr);
  }
  for (const std::string& listed : vs.reqTransforms) {
    const ReqTransformTableStruct* qt =
        requestTransforms ? requestTransforms->entities.findEntity(listed.c_str()) : nullptr;
    uses |= qt && qt->objectRule == rule;
  }
  return uses;
}

// Asks with requestDisables false, so checking whether a removal needs confirmation leaves the
// policies' flags untouched.
bool Corral::objectRuleInActiveVS(const std::string& rule) {
  for (VirtServiceTableStruct* vs = findNextVirtService(0); vs; vs = findNextVirtService(vs->index))
    if ((vs->flags & kEntityActive) && vsUsesObjectRule(*vs, rule, false)) return true;
  return false;
}

// Steps through the rules in index order, not by name: null starts the walk, and a name continues
// after that rule. A name no longer in the table ends the walk with null, so a caller that deletes
// while walking must fetch the next rule first.
ObjectRuleTableStruct* Corral::findNextObjectRule(const char* name) const {
  if (!objectRules) return nullptr;
  const auto& records = objectRules->entities.records();
  if (!name) return records.empty() ? nullptr : records.begin()->second;
  const ObjectRuleTableStruct* after = findObjectRule(name);
  if (!after) return nullptr;
  // upper_bound gives the first index greater than the current one, so gaps left by removed rules
  // are skipped.
  const auto next = records.upper_bound(after->index);
  return next == records.end() ? nullptr : next->second;
}

// Drops the staged dependencies of every rule in the table. The committed `deps` stay as they are.
void Corral::abandonObjectRulePendingLists() {
  if (!objectRules) return;
  for (const auto& [index, rule] : objectRules->entities.records()) rule->pendingDeps.clear();
}

void Corral::commitObjectRulePendingLists(ObjectRuleTableStruct& rule) {
  // The staged list replaces the old one entirely instead of being merged, so dependencies of the
  // former predicate do not linger. The clear after the move makes the pending list empty whatever
  // state the move left it in.
  rule.deps = std::move(rule.pendingDeps);
  rule.pendingDeps.clear();
}

bool Corral::vsUsesCookiePersistence(const VirtServiceTableStruct& vs, const std::string& profile) const {
  for (const std::string& listed : vs.reqPolicies)
    if (const ReqPolicyTableStruct* qp = findRequestPolicy(listed); qp && qp->cookiePersist == profile) return true;
  return false;
}

// `key` belongs to the cookie being checked, and the other side's key is built here from its
// stored profile. If the other profile has no name or path, its key is nullopt and compares
// unequal to a present one.
bool Corral::cookiesClash(const std::string& otherProfile, const std::optional<std::string>& key) {
  const CookiePersistenceTableStruct* other =
      cookieProfiles ? cookieProfiles->entities.findEntity(otherProfile.c_str()) : nullptr;
  if (!other || !key) return false;
  const bool clash = cookie_key(other->cookieName, other->cookiePath) == key;
  if (clash) LOGEVT(7, "Found duplicate CookiePath+Name %s", key->c_str());
  return clash;
}

bool Corral::checkDupCookieQPChanged(const ReqPolicyTableStruct& qp, const std::string& profile) {
  const CookiePersistenceTableStruct* own =
      cookieProfiles ? cookieProfiles->entities.findEntity(profile.c_str()) : nullptr;
  // Finding `own` also proves that cookieProfiles is not null, which the lookup inside the loop
  // relies on.
  if (!own) return false;
  for (VirtServiceTableStruct* vs = findNextVirtService(0); vs; vs = findNextVirtService(vs->index)) {
    if (!vsUsesRequestPolicy(*vs, qp.name)) continue;
    for (const std::string& listed : vs->reqPolicies) {
      const ReqPolicyTableStruct* other = findRequestPolicy(listed);
      // The policy under change is recognised by address, so it is never held against itself.
      if (!other || other == &qp || other->cookiePersist.empty()) continue;
      // Two policies of one service naming the same profile would set the same cookie, so no keys
      // need comparing.
      if (other->cookiePersist == profile) return true;
      if (cookieProfiles->entities.findEntity(other->cookiePersist.c_str()))
        return cookiesClash(other->cookiePersist, cookie_key(own->cookieName, own->cookiePath));
    }
  }
  return false;
}

// Name and path arrive as arguments because this runs before the record is updated. Reading them
// from the stored profile would test the old cookie instead of the requested one.
bool Corral::checkDupCookieCPChanged(const std::string& profile, const std::string& cookieName,
                                     const std::string& path) {
  for (VirtServiceTableStruct* vs = findNextVirtService(0); vs; vs = findNextVirtService(vs->index)) {
    if (!vsUsesCookiePersistence(*vs, profile)) continue;
    for (const std::string& listed : vs->reqPolicies) {
      const ReqPolicyTableStruct* qp = findRequestPolicy(listed);
      if (qp && !qp->cookiePersist.empty() && qp->cookiePersist != profile &&
          cookieProfiles->entities.findEntity(qp->cookiePersist.c_str()))
        return cookiesClash(qp->cookiePersist, cookie_key(cookieName, path));
    }
  }
  return false;
}

// Works on a candidate list of policies instead of a service's stored one, so a list can be tested
// before it is taken over.
bool Corral::checkDupCookieVSChanged(const std::vector<std::string>& list, const ReqPolicyTableStruct& qp) {
  const CookiePersistenceTableStruct* own =
      cookieProfiles ? cookieProfiles->entities.findEntity(qp.cookiePersist.c_str()) : nullptr;
  if (!own) return false;
  // The whole list is searched for the same profile before any keys are compared, because the
  // second loop returns at the first policy with another known profile.
  for (const std::string& listed : list) {
    const ReqPolicyTableStruct* other = findRequestPolicy(listed);
    if (other && other != &qp && other->cookiePersist == qp.cookiePersist) return true;
  }
  for (const std::string& listed : list) {
    const ReqPolicyTableStruct* other = findRequestPolicy(listed);
    if (other && other != &qp && !other->cookiePersist.empty() &&
        cookieProfiles->entities.findEntity(other->cookiePersist.c_str()))
      return cookiesClash(other->cookiePersist, cookie_key(own->cookieName, own->cookiePath));
  }
  return false;
}

// ---------------------------------------------------------------------------
// The object-rule table

ObjectRulesTable::ObjectRulesTable(Corral& corral)
    : ObjectRulesBaseTable(corral.l_agent()), entities(&corral, this, kKindObjectRule), corral_(corral) {
  // The table makes itself known to the Corral object, and the destructor takes the pointer back.
  // The queries above test objectRules for null because they can run while no table exists.
  corral_.objectRules = this;
}

ObjectRulesTable::~ObjectRulesTable() { corral_.objectRules = nullptr; }

ObjectRuleTableStruct* ObjectRulesTable::allocEntity(const char* text, uint16_t index) {
  auto* record = new ObjectRuleTableStruct;
  record->index = index;
  record->name = text;
  return record;
}

// The tests run from cheap to final: only a removal of a rule that an active service uses gets as
// far as asking for the confirmation.
cairn::cairn_err ObjectRulesTable::checkConfirmation(ObjectRuleTableStruct* record, bool removing) {
  if (!removing || !corral_.objectRuleInActiveVS(record->name) || confirm(kOrConfirmDelete))
    return cairn::CAIRN_SUCCESS;
  corral_.LOGEVT(7, "expecting confirm");
  return cairn::CAIRN_CONFIRM_NEEDED;
}

cairn::cairn_err ObjectRulesTable::checkEntity(ObjectRuleTableStruct* record, bool) {
  // An absent or unchanged predicate is accepted without a lint, so resending the stored text
  // costs nothing and leaves the staged dependencies alone.
  if (!isPresent(predicate_fx) || predicate == record->predicate) return cairn::CAIRN_SUCCESS;
  if (predicate.size() > kMaxPredicate) {
    loadmod::genevent(&corral_evt_or_config_failed, "predicate too long");
    message(kOrPredicateTooLong);
    flagField(predicate_fx);
    return cairn::CAIRN_INVALID_FIELD;
  }
  // A stored rule replayed before the compiler runs would be lost at every
  // start: it is kept and linted once the compiler is there.
  if (internalizing() && !Babel::find(corral_.l_vSwitch())) {
    corral_.LOGEVT(7, "ObjectRule %s kept unlinted until the compiler runs", record->name.c_str());
    // While this is set, objectRuleExists answers false for the rule, though its record is in the
    // table. lintReplayedRules clears it once the predicate compiles.
    record->unlinted = true;
    return cairn::CAIRN_SUCCESS;
  }
  std::string error;
  // The lint fills pendingDeps and not deps, so the rule keeps its current dependencies until
  // updateEntity commits the new ones together with the new predicate.
  if (Babel::lint(predicate, false, error, record->pendingDeps, corral_.l_vSwitch())) return cairn::CAIRN_SUCCESS;
  // A refusal drops what is staged for all the table's rules, not just for this one.
  corral_.abandonObjectRulePendingLists();
  record->pendingDeps.clear();
  set_predicateError(error);
  loadmod::genevent(&corral_evt_or_config_failed, "predicate error");
  message(kOrPredicateCompileError);
  flagField(predicate_fx);
  return cairn::CAIRN_INVALID_FIELD;
}

cairn::cairn_err ObjectRulesTable::updateEntity(ObjectRuleTableStruct* record, bool* changed) {
  bool differs = false;
  // The same condition under which checkEntity lints, so the dependencies committed here belong to
  // the predicate being stored. For a replayed rule kept unlinted, the compiler has supplied none
  // yet.
  if (isPresent(predicate_fx) && predicate != record->predicate) {
    record->predicate = predicate;
    corral_.commitObjectRulePendingLists(*record);
    differs = true;
  }
  if (differs) record->flags |= kEntityChanged;
  if (changed) *changed = differs;
  return cairn::CAIRN_SUCCESS;
}

bool ObjectRulesTable::checkForEntityAcksPending(const char* text) {
  const std::string rule = text ? text : "";
  return corral_users_have_acks_pending(corral_,
                                        [&](const auto& vs) { return corral_.vsUsesObjectRule(vs, rule, false); });
}

// Configures the services using the rule again so that they pick up its new predicate; the false
// keeps the search from marking any policy.
void ObjectRulesTable::configureEntity(ObjectRuleTableStruct* record) {
  corral_for_each_user(
      corral_, [&](const auto& vs) { return corral_.vsUsesObjectRule(vs, record->name, false); },
      [&](auto& vs) { corral_.virtualServices->configureEntity(&vs); });
}

// The test given here has a side effect: the true marks the policies naming the rule with a
// disable request, which the configure of the service can then act on. The active flag is tested
// first, so an inactive service's policies are not marked on its account.
bool ObjectRulesTable::disableEntity(ObjectRuleTableStruct* record) {
  return corral_for_each_user(
      corral_,
      [&](const auto& vs) { return (vs.flags & kEntityActive) && corral_.vsUsesObjectRule(vs, record->name, true); },
      [&](auto& vs) { corral_.virtualServices->configureEntity(&vs); });
}

// Catches up on the rules that checkEntity accepted without a compiler. It must be called once the
// compiler can be reached; rules already linted are skipped, so calling it again does them no
// harm.
void ObjectRulesTable::lintReplayedRules() {
  for (const auto& [index, rule] : entities.records()) {
    if (!rule->unlinted) continue;
    std::string error;
    if (!Babel::lint(rule->predicate, false, error, rule->pendingDeps, corral_.l_vSwitch())) {
      rule->pendingDeps.clear();
      loadmod::genevent(&corral_evt_or_config_failed, "predicate error");
      corral_.LOGEVT(7, "ObjectRule %s refused by the compiler: %s", rule->name.c_str(), error.c_str());
      // A refused rule keeps its predicate and stays unlinted, so it goes on not existing for
      // objectRuleExists. The loop continues, so one bad rule does not hold up the rest.
      continue;
    }
    corral_.commitObjectRulePendingLists(*rule);
    // Cleared before configureEntity, so objectRuleExists already answers true for the rule while
    // its services are configured.
    rule->unlinted = false;
    configureEntity(rule);
  }
}

// ---------------------------------------------------------------------------
// The cookie-persistence table

CookiePersistenceTable::CookiePersistenceTable(Corral& corral)
    : CookiePersistenceBaseTable(corral.l_agent()), entities(&corral, this, kKindCookiePersistence), corral_(corral) {
  corral_.cookieProfiles = this;
}

CookiePersistenceTable::~CookiePersistenceTable() { corral_.cookieProfiles = nullptr; }

CookiePersistenceTableStruct* CookiePersistenceTable::allocEntity(const char* text, uint16_t index) {
  auto* record = new CookiePersistenceTableStruct;
  record->index = index;
  record->name = text;
  return record;
}

// Raises the event and flags the field in each case, but answers with a message only when
// `answerMessage` is not 0.
cairn::cairn_err CookiePersistenceTable::refuse(unsigned field, const char* text, uint8_t answerMessage) {
  loadmod::genevent(&corral_evt_cp_config_failed, text);
  if (answerMessage) message(answerMessage);
  flagField(field);
  return cairn::CAIRN_INVALID_FIELD;
}

// Stops at the first failing field and leaves the stored settings alone; updateEntity copies them
// later. Lengths are tested before contents, so the domain and expiry parsers see bounded text.
cairn::cairn_err CookiePersistenceTable::checkEntity(CookiePersistenceTableStruct* record, bool) {
  if (isPresent(cookieName_fx) && cookieName.size() > kMaxText) return refuse(cookieName_fx, "cookieName too long");
  if (isPresent(cookieDomain_fx)) {
    if (cookieDomain.size() > kMaxText) return refuse(cookieDomain_fx, "domain too long");
    if (!cookieDomainValid(cookieDomain)) return refuse(cookieDomain_fx, "domain does not have embedded dots");
  }
  if (isPresent(cookiePath_fx) && cookiePath.size() > kMaxText) return refuse(cookiePath_fx, "path too long");
  if (isPresent(cookieExpires_fx)) {
    if (cookieExpires.size() > kMaxExpires) return refuse(cookieExpires_fx, "expires field too long");
    if (!parseCookieExpires(cookieExpires)) return refuse(cookieExpires_fx, "expires field invalid", kCpInvalidExpires);
  }
  if (isPresent(cookieName_fx) || isPresent(cookiePath_fx)) {
    // A request may carry just one half of the pair. If only the path is sent, the new path is
    // checked together with the stored name, which is the cookie that would result.
    const std::string& newName = isPresent(cookieName_fx) ? cookieName : record->cookieName;
    const std::string& newPath = isPresent(cookiePath_fx) ? cookiePath : record->cookiePath;
    if (corral_.checkDupCookieCPChanged(record->name, newName, newPath)) {
      loadmod::genevent(&corral_evt_cp_config_failed, "CP Name/Path in another QP");
      message(kCpDuplicateCookiePath);
      // The clash concerns name and path together, so the command fails as a whole and no single
      // field is flagged.
      return cairn::CAIRN_CMD_FAILED;
    }
  }
  // Turning secure on is not refused: the message is left on the record, and only for a change
  // from off to on.
  if (isPresent(secure_fx) && secure && !record->secure) record->pendingMsg = kCpSecureForHttpsOnly;
  return cairn::CAIRN_SUCCESS;
}

cairn::cairn_err CookiePersistenceTable::updateEntity(CookiePersistenceTableStruct* record, bool* changed) {
  bool differs = false;
  if (isPresent(cookieName_fx)) updateString(record->cookieName, cookieName, &differs);
  if (isPresent(cookieDomain_fx)) updateString(record->cookieDomain, cookieDomain, &differs);
  if (isPresent(cookiePath_fx)) updateString(record->cookiePath, cookiePath, &differs);
  if (isPresent(cookieExpires_fx)) {
    bool expiryChanged = false;
    updateString(record->expires, cookieExpires, &expiryChanged);
    // The parsed kind and seconds are derived from the text and must change with it, so they are
    // refreshed only when the text did. Emptying the text resets both to the defaults of
    // CookieExpiry.
    if (const std::optional<CookieExpiry> expiry = parseCookieExpires(record->expires); expiry && expiryChanged) {
      record->expiryKind = expiry->kind;
      record->deltaSeconds = expiry->seconds;
    }
    differs |= expiryChanged;
  }
  if (isPresent(secure_fx)) differs |= updateField(record->secure, secure);
  if (differs) record->flags |= kEntityChanged;
  if (changed) *changed = differs;
  return cairn::CAIRN_SUCCESS;
}

// A profile has no services of its own; it reaches them through request policies, so the question
// is passed on for each policy naming it.
bool CookiePersistenceTable::checkForEntityAcksPending(const char* text) {
  RequestPolicyTableTable* policies = corral_.requestPolicies;
  if (!policies || !text) return false;
  for (const auto& [index, qp] : policies->entities.records())
    if (qp->cookiePersist == text && policies->checkForEntityAcksPending(qp->name.c_str())) return true;
  return false;
}

// Returns whether configuring any service reported work. The |= always makes the call, so an
// earlier true does not keep later services from being configured.
bool CookiePersistenceTable::configureEntity(CookiePersistenceTableStruct* record) {
  CORRALTable* services = corral_.virtualServices;
  bool work = false;
  for (VirtServiceTableStruct* vs = corral_.findNextVirtService(0); services && vs;
       vs = corral_.findNextVirtService(vs->index))
    for (const std::string& listed : vs->reqPolicies)
      if (const ReqPolicyTableStruct* qp = corral_.findRequestPolicy(listed); qp && qp->cookiePersist == record->name)
        work |= services->configureEntity(vs);
  return work;
}

// ---------------------------------------------------------------------------
// The rule editor's check

cairn::cairn_err www_vsw_testRuleTable::create_imp() {
  if (!isPresent(ruleText_fx)) return cairn::CAIRN_SUCCESS;
  // The same limit as in the rule table, so a text that passes here is not refused there for its
  // length.
  if (ruleText.size() > ObjectRulesTable::kMaxPredicate) {
    message(kTestRuleTooLong);
    flagField(ruleText_fx);
    return cairn::CAIRN_INVALID_FIELD;
  }
  std::string error;
  // The lint needs somewhere to put the dependencies, but a test stores no rule, so they are
  // dropped on return.
  BabelDependencies thrownAway;
  if (Babel::lint(ruleText, false, error, thrownAway, corral_.l_vSwitch())) return cairn::CAIRN_SUCCESS;
  // The compiler's own text goes back in the answer, so the editor can show why the rule was
  // refused.
  set_ruleError(error);
  message(kTestRuleInvalid);
  flagField(ruleText_fx);
  return cairn::CAIRN_INVALID_FIELD;
}

}  // namespace strata
