// The request environment: identity, push message, questions, the request
// header and the command access list.

#include "cairn/smdb/cairn_env.h"

#include <algorithm>
#include <cstring>
#include <string_view>

#include "ose/bytes.h"
#include "cairn/smdb/named_index_value.h"
#include "cairn/smdb/smdb_iterator.h"
#include "cairn/smdb/smdb_row.h"
#include "cairn/smdb/smdb_table.h"

namespace cairn {

cairn_env::extension_base* cairn_env::extension_base::create() { return nullptr; }

bool (*cairn_env::userProfileKnown)(const std::string& profile) = nullptr;

cairn_env::cairn_env(bool interactive_, cairn_app_type type)
    : interactive(interactive_),
      appType(type),
      extension(extension_base::create()),
      effectiveProfile(type == CAIRN_APP_INTERNAL ? "systemAdmin" : "") {}

cairn_env::~cairn_env() {
  delete extension;
  aborted = false;
  questions_.clear();
  donepush();
}

void cairn_env::set_profile(const char* user_, const std::string& application_, const std::string& authMethod_,
                            const std::string& device_, const std::string& profile_) {
  user = user_ ? user_ : "";
  application = application_;
  authMethod = authMethod_;
  device = device_;
  profile = profile_;
  effectiveProfile = profile_;
}

namespace {

// Reads the row of `table` whose key field 0 is `name` and gives its field 1
// as a number; false when the table is not registered, the name does not
// parse or no row has it.
bool number_of(const char* table, const std::string& name, cairn_env& env, uint32_t& number) {
  smdb_table* t = smdb_table::lookupTableByName(table);
  if (!t || t->nFields() < 2) return false;
  refp<smdb_iterator> it = t->makeIterator(&env);
  if (!it || !it->row().fromString(0, name) || !it->get() || !it->row().haveField(1)) return false;
  return it->row().toBytes(1).convert(number);
}

}  // namespace

bool cairn_env::set_subscriberRealm(const std::string& vSwitch, const std::string& vRouter) {
  refp<cairn_env> lookup = new cairn_env(false, CAIRN_APP_INTERNAL);
  uint32_t vSwitchNumber = 0, vRouterNumber = 0;
  if (!number_of("subscriberConfig", vSwitch, *lookup, vSwitchNumber)) return false;
  if (!vRouter.empty()) {
    lookup->subRealm = (vSwitchNumber & 0xFF) << 8;
    if (!number_of("realmConfig", vRouter, *lookup, vRouterNumber)) return false;
  }
  subRealm = (subRealm & 0xFFFF0000u) | (vSwitchNumber & 0xFF) << 8 | (vRouterNumber & 0xFF);
  vSwitchName = vSwitch;
  vRouterName = vRouter;
  return true;
}

bool cairn_env::set_subscriberRealm(const NamedIndex& sharedVRouter) {
  subRealm = (subRealm & 0xFFFF0000u) | (sharedVRouter.index() & 0xFFFF);
  return splitSubAndRealmNames(sharedVRouter.name(), vSwitchName, vRouterName);
}

void cairn_env::pushmsg(const std::string& text, unsigned long word1, unsigned long word2, bool flag) {
  pushText = text;
  pushWord1 = uint32_t(word1);
  pushWord2 = uint32_t(word2);
  pushFlag = flag;
}

// --- Questions

std::list<refp<qrelem>>::const_iterator cairn_env::findEqual(const qrelem& key) const {
  return std::find_if(questions_.begin(), questions_.end(), [&](const refp<qrelem>& q) { return *q == key; });
}

namespace {

uint16_t length_or_text(uint16_t cmpLength, const std::string& text) {
  return cmpLength ? cmpLength : uint16_t(text.size());
}

}  // namespace

bool cairn_env::ask(const std::string& text, std::string& answer, bool yesno, bool echo, uint16_t cmpLength,
                    uint8_t questionMsg, uint16_t tableId) {
  if (!interactive) return false;
  const uint8_t flags = uint8_t((yesno ? qrelem::YESNO : 0) | (echo ? qrelem::ECHO : 0));
  refp<qrelem> key = new qrelem(text, flags, length_or_text(cmpLength, text), questionMsg, 0, tableId);
  auto at = findEqual(*key);
  if (at == questions_.end()) {
    questions_.push_back(key);
    return false;
  }
  answer = (*at)->answer;
  (*at)->setFlag(qrelem::ANSWERED, true);
  return true;
}

bool cairn_env::confirm(const std::string& text, uint8_t questionMsg, uint16_t tableId) {
  if (!interactive) return true;
  refp<qrelem> key = qrelem::newconfirm(text, questionMsg, tableId);
  auto at = findEqual(*key);
  if (at != questions_.end()) return (*at)->isconfirmed();
  questions_.push_back(key);
  return false;
}

bool cairn_env::reject(const std::string& text, const std::string& rejection, uint8_t questionMsg, uint16_t tableId) {
  if (!interactive) return false;
  auto at = findEqual(qrelem(text, 0, uint16_t(text.size()), questionMsg, 0, tableId));
  if (at == questions_.end()) return false;
  (*at)->rejection = rejection;
  (*at)->setFlag(qrelem::ANSWERED, false);
  return true;
}

bool cairn_env::unask(const std::string& text, uint16_t cmpLength, uint8_t questionMsg, uint16_t tableId) {
  if (!interactive) return false;
  const qrelem key(text, 0, length_or_text(cmpLength, text), questionMsg, 0, tableId);
  const size_t before = questions_.size();
  for (auto at = questions_.begin(); at != questions_.end();) {
    if (**at == key) {
      if (at == cursor_) cursor_ = questions_.end();
      at = questions_.erase(at);
    } else {
      ++at;
    }
  }
  return questions_.size() != before;
}

bool cairn_env::find(const std::string& text, uint8_t questionMsg, uint16_t tableId) const {
  return findEqual(qrelem(text, 0, uint16_t(text.size()), questionMsg, 0, tableId)) != questions_.end();
}

bool cairn_env::findq(const qrelem& key, refp<qrelem>& out) const {
  auto at = findEqual(key);
  if (at == questions_.end()) return false;
  out = *at;
  return true;
}

void cairn_env::addquestion(const refp<qrelem>& q) {
  for (refp<qrelem>& listed : questions_) {
    if (*listed == *q) {
      listed = q;
      return;
    }
  }
  questions_.push_back(q);
}

bool cairn_env::step(refp<qrelem>& cursor, bool (*stopsAt)(const qrelem&)) const {
  auto at = questions_.begin();
  if (cursor) {
    at = std::find_if(questions_.begin(), questions_.end(),
                      [&](const refp<qrelem>& q) { return q.get() == cursor.get(); });
    if (at == questions_.end()) return false;
    ++at;
  }
  at = std::find_if(at, questions_.end(), [&](const refp<qrelem>& q) { return stopsAt(*q); });
  if (at == questions_.end()) return false;
  cursor = *at;
  return true;
}

bool cairn_env::getanswered(refp<qrelem>& cursor) const {
  return step(cursor, [](const qrelem& q) { return !q.answer.empty(); });
}

bool cairn_env::getunanswered(refp<qrelem>& cursor) const {
  return step(cursor, [](const qrelem& q) { return !q.answered(); });
}

bool cairn_env::nextquestion(refp<qrelem>& q) {
  if (!q)
    cursor_ = questions_.begin();
  else if (cursor_ != questions_.end())
    ++cursor_;
  if (cursor_ == questions_.end()) return false;
  q = *cursor_;
  return true;
}

bool cairn_env::toStringQuestions(std::string& out) const {
  out.clear();
  for (const refp<qrelem>& q : questions_) q->toString(out);
  return true;
}

bool cairn_env::fromStringQuestions(char* text, size_t length) {
  questions_.clear();
  cursor_ = questions_.end();
  for (size_t at = 0; at < length;) {
    refp<qrelem> q;
    const unsigned used = qrelem::fromString(text + at, length - at, q);
    if (!used) return false;
    questions_.push_back(q);
    at += used;
  }
  return true;
}

// --- The request header

void cairn_env::setupCairnHeader(CairnHeader& header, const cairn_env* env) {
  uint8_t* h = header.bytes;
  std::memset(h + CairnHeader::kProfile, 0, CairnHeader::kProfileChars + 1);
  if (!env) {
    ose::put32(h, CairnHeader::kSubRealm, 0);
    return;
  }
  uint16_t flags = ose::get16(h, CairnHeader::kFlags);
  if (env->interactive) flags |= CairnHeader::INTERACTIVE;
  if (env->switch1) flags |= CairnHeader::SWITCH1;
  if (env->externalizing) flags |= CairnHeader::EXTERNALIZING;
  if (env->internalizing) flags |= CairnHeader::INTERNALIZING;
  ose::put16(h, CairnHeader::kFlags, flags);
  std::memcpy(h + CairnHeader::kProfile, env->profile.data(),
              std::min(env->profile.size(), CairnHeader::kProfileChars));
  ose::put32(h, CairnHeader::kSubRealm, env->subRealm);
}

void cairn_env::setupCairnEnv(const CairnHeader& header, cairn_env& env) {
  const uint8_t* h = header.bytes;
  const uint16_t flags = ose::get16(h, CairnHeader::kFlags);
  env.interactive = flags & CairnHeader::INTERACTIVE;
  const char* name = reinterpret_cast<const char*>(h + CairnHeader::kProfile);
  const std::string profile(name, strnlen(name, CairnHeader::kProfileChars));
  if (!profile.empty()) {
    env.profile = profile;
    env.effectiveProfile = profile;
  }
  env.switch1 = flags & CairnHeader::SWITCH1;
  env.externalizing = flags & CairnHeader::EXTERNALIZING;
  env.internalizing = flags & CairnHeader::INTERNALIZING;
  env.subRealm = ose::get32(h, CairnHeader::kSubRealm);
}

// --- Rights

bool cairn_env::isKnownProfile(const std::string& profile) {
  // As a view, compared by length first: asked for every command of a menu.
  const std::string_view p = profile;
  if (p == "systemAdmin" || p == "systemOperator" || p == "vSwitchAdmin" || p == "vSwitchOperator") return true;
  return !p.empty() && userProfileKnown && userProfileKnown(profile);
}

bool cairn_env::profileMayHaveRights() const { return !isFrontEnd() || isKnownProfile(effectiveProfile); }

namespace {

// isspace and tolower of the C locale, which the system never leaves,
// inline: the menus ask for every command of the registry.
bool is_blank(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }
char lower(char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; }

// The path's words joined by single blanks, in lower case, so that the
// list below sees one spelling of every command. It is asked for every
// command a walk of the command tree meets, and every command of a menu:
// no stream, and the text kept from call to call.
const std::string& canonical_path(const char* path) {
  thread_local std::string canonical;
  const std::string_view text = path ? path : "";
  // Never longer than the path: a blank for one or more.
  canonical.resize(text.size());
  char* const start = canonical.data();
  char* out = start;
  for (size_t at = 0; at < text.size();) {
    if (is_blank(text[at])) {
      ++at;
      continue;
    }
    if (out != start) *out++ = ' ';
    for (; at < text.size() && !is_blank(text[at]); ++at) *out++ = lower(text[at]);
  }
  canonical.resize(size_t(out - start));
  return canonical;
}

// The list's paths are written with single blanks: a canonical path
// matches one when they differ in case only.
bool same_words(std::string_view canonical, std::string_view listed) {
  return canonical.size() == listed.size() &&
         std::equal(canonical.begin(), canonical.end(), listed.begin(), [](char a, char b) { return a == lower(b); });
}

bool is_one_of(const std::string& path, std::initializer_list<std::string_view> paths) {
  return std::any_of(paths.begin(), paths.end(), [&](std::string_view p) { return same_words(path, p); });
}

bool starts_with_one_of(const std::string& path, std::initializer_list<std::string_view> prefixes) {
  return std::any_of(prefixes.begin(), prefixes.end(), [&](std::string_view p) {
    return path.size() >= p.size() && same_words(std::string_view(path).substr(0, p.size()), p);
  });
}

}  // namespace

unsigned cairn_env::getCommandAccessRights(const char* commandPath) const {
  constexpr unsigned none = 1, readonly = 2, all = 4;
  if (isFrontEnd() && !isKnownProfile(profile)) return none;
  const std::string& path = canonical_path(commandPath);
  const std::string_view p = profile;  // compared by length first
  const bool systemAdmin = p == "systemAdmin";
  if (vSwitch() == 0 && (starts_with_one_of(path, {"vSwitch loadBalance"}) ||
                         is_one_of(path, {"vSwitch resource serviceBandwidth", "vSwitch resource debug"})))
    return none;
  if ((systemAdmin || p == "systemOperator") && starts_with_one_of(path, {"vSwitch switchServices"})) return none;
  if (is_one_of(path, {"switchServices reset", "switchServices chassis privateKeySalt",
                       "switchServices software removecfg", "switchServices tftp"}) ||
      starts_with_one_of(path, {"switchServices ftp"}))
    return systemAdmin ? all : none;
  if (is_one_of(path, {"switchServices ping", "vSwitch vRouter ping", "vSwitch vRouter traceroute",
                       "vSwitch vRouter ipUtils ping", "vSwitch vRouter ipUtils traceroute"}))
    return all;
  if (p == "vSwitchAdmin" && is_one_of(path, {"vSwitch resource portBandwidth", "vSwitch resource serviceBandwidth"}))
    return readonly;
  if (is_one_of(path, {"switchServices httpd debug savecfg", "vSwitch tessera csr", "vSwitch tessera generate",
                       "vSwitch loadBalance healthCheckTest", "vSwitch vRouter ip arp flush",
                       "vSwitch vRouter vlan address flush", "vSwitch vRouter debug stack connect",
                       "vSwitch vRouter debug stack disconnect", "vSwitch loadBalance debug vsWizard testRule"}) ||
      starts_with_one_of(path, {"vSwitch tessera import", "vSwitch tessera export"}))
    return systemAdmin || p == "vSwitchAdmin" ? all : none;
  return p == "systemOperator" || p == "vSwitchOperator" ? readonly : all;
}

}  // namespace cairn
