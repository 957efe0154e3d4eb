// The object rules and cookie-persistence profiles of the vSwitch. An object
// rule is a named predicate over an HTTP object; the policies and transforms
// apply where theirs matches. Its predicate is accepted only when the
// policy compiler's lint takes it, and the names it uses are kept with it.
// A cookie-persistence profile describes the cookie the switch inserts to
// keep a client on one real service; a request policy persisting by cookie
// names one. Both reach the data path only through the virtual services
// that use them.
#pragma once

#include <cstdint>
#include <string>

#include "corral_schema.h"
#include "strata/babel/babel.h"
#include "strata/corral/corral.h"
#include "strata/corral/corral_entity.h"

namespace strata {

struct ObjectRuleTableStruct {
  uint16_t index = 0;
  std::string name;
  uint16_t flags = 0;
  uint32_t pendingMsg = 0;
  std::string predicate;
  // The names the predicate uses, and those of the last lint until they
  // are committed.
  BabelDependencies deps, pendingDeps;
  // Replayed while no compiler ran: the predicate waits for its lint.
  bool unlinted = false;
};

// The expiry kinds of a cookie: none or an absolute time, or a delta.
enum CorralCookieExpiry : uint8_t { kCookieExpiryAbsolute = 0, kCookieExpiryDelta = 1 };

struct CookiePersistenceTableStruct {
  uint16_t index = 0;
  std::string name;
  std::string cookieName = "tqSessionID";
  std::string cookieDomain;
  std::string cookiePath = "/";
  std::string expires;
  uint32_t deltaSeconds = 0;
  uint8_t expiryKind = kCookieExpiryAbsolute;
  uint8_t secure = 0;
  uint32_t pendingMsg = 0;
  uint16_t flags = 0;
};

// An expiry text read as the cookie takes it: none (empty) or an absolute
// "Wdy, DD-Mon-YYYY HH:MM:SS GMT" (kind absolute), or seconds, alone or
// with a unit (kind delta, with the seconds); none when it is neither. The
// text is cut to 30 characters first.
struct CookieExpiry {
  uint8_t kind = kCookieExpiryAbsolute;
  uint32_t seconds = 0;
};
std::optional<CookieExpiry> parseCookieExpires(std::string_view text);
// A domain the cookie can name: empty, ".local", or one with a letter or
// digit, later a '.', later again a letter or digit.
bool cookieDomainValid(std::string_view domain);

class ObjectRulesTable final : public ObjectRulesBaseTable {
 public:
  static constexpr size_t kMaxPredicate = 512;

  explicit ObjectRulesTable(Corral& corral);
  ~ObjectRulesTable() override;
  ObjectRulesTable(const ObjectRulesTable&) = delete;
  ObjectRulesTable& operator=(const ObjectRulesTable&) = delete;

  // The entity table's hooks.
  cairn::cairn_NamedIndex_t& entityKey() { return name; }
  ObjectRuleTableStruct* allocEntity(const char* text, uint16_t index);
  void freeEntity(ObjectRuleTableStruct* record) { delete record; }
  cairn::cairn_err checkConfirmation(ObjectRuleTableStruct* record, bool removing);
  cairn::cairn_err checkEntity(ObjectRuleTableStruct* record, bool creating);
  cairn::cairn_err updateEntity(ObjectRuleTableStruct* record, bool* changed);
  cairn::cairn_err handleEntityChanges(const ObjectRuleTableStruct*, ObjectRuleTableStruct* record) {
    configureEntity(record);
    return cairn::CAIRN_SUCCESS;
  }
  bool checkForEntityAcksPending(const char* text);
  const loadmod::EventRecord* entityCfgErrEvent() { return &corral_evt_or_config_failed; }
  void configureEntity(ObjectRuleTableStruct* record);
  bool disableEntity(ObjectRuleTableStruct* record);

  // The compiler appeared (its link found it): the rules replayed without
  // it are linted now; one it refuses keeps its predicate out of use, with
  // its event.
  void lintReplayedRules();

  CorralEntityTable<ObjectRulesTable, ObjectRuleTableStruct> entities;

 protected:
  cairn::cairn_err create_imp() override { return entities.create_imp(); }
  cairn::cairn_err modify_imp() override { return entities.modify_imp(); }
  cairn::cairn_err remove_imp() override { return entities.remove_imp(); }

 private:
  Corral& corral_;
};

class CookiePersistenceTable final : public CookiePersistenceBaseTable {
 public:
  static constexpr size_t kMaxText = 512, kMaxExpires = 30;

  explicit CookiePersistenceTable(Corral& corral);
  ~CookiePersistenceTable() override;
  CookiePersistenceTable(const CookiePersistenceTable&) = delete;
  CookiePersistenceTable& operator=(const CookiePersistenceTable&) = delete;

  // The entity table's hooks.
  cairn::cairn_NamedIndex_t& entityKey() { return name; }
  CookiePersistenceTableStruct* allocEntity(const char* text, uint16_t index);
  void freeEntity(CookiePersistenceTableStruct* record) { delete record; }
  cairn::cairn_err checkEntity(CookiePersistenceTableStruct* record, bool creating);
  cairn::cairn_err updateEntity(CookiePersistenceTableStruct* record, bool* changed);
  cairn::cairn_err handleEntityChanges(const CookiePersistenceTableStruct*, CookiePersistenceTableStruct* record) {
    configureEntity(record);
    return cairn::CAIRN_SUCCESS;
  }
  // A request policy naming the profile has acknowledgements pending.
  bool checkForEntityAcksPending(const char* text);
  const loadmod::EventRecord* entityCfgErrEvent() { return &corral_evt_cp_config_failed; }
  // Each service is configured again once for every request policy of it
  // that names the profile; whether any had work to do.
  bool configureEntity(CookiePersistenceTableStruct* record);
  bool disableEntity(CookiePersistenceTableStruct* record) { return configureEntity(record); }

  CorralEntityTable<CookiePersistenceTable, CookiePersistenceTableStruct> entities;

 protected:
  cairn::cairn_err create_imp() override { return entities.create_imp(); }
  cairn::cairn_err modify_imp() override { return entities.modify_imp(); }
  cairn::cairn_err remove_imp() override { return entities.remove_imp(); }

 private:
  cairn::cairn_err refuse(unsigned field, const char* text, uint8_t answerMessage = 0);

  Corral& corral_;
};

// The rule editor's check of a predicate: the lint's verdict, nothing kept.
class www_vsw_testRuleTable final : public www_vsw_testRuleBaseTable {
 public:
  explicit www_vsw_testRuleTable(Corral& corral) : www_vsw_testRuleBaseTable(corral.l_agent()), corral_(corral) {}

 protected:
  cairn::cairn_err create_imp() override;

 private:
  Corral& corral_;
};

}  // namespace strata
