// cairn_env: the environment of a management request, and CairnHeader, the
// request header of every broker signal that carries it.
//
// Front ends (CLI, web, SNMP) build one per session or request, the broker
// one per incoming request from its header; every iterator is made over a
// table and an environment and consults it for access, questions and the
// header of the signals it sends. An environment belongs to one process at
// a time and has no lock; refp handles count it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <list>
#include <string>

#include "cairn/util/refp.h"
#include "cairn/smdb/qrelem.h"

namespace cairn {

class NamedIndex;

// "vs:vr" into its two names: false for null, a text without colon, or a
// colon at the start or the end; else the texts before and after the first
// colon.
inline bool splitSubAndRealmNames(const char* name, std::string& vSwitch, std::string& vRouter) {
  const char* colon = name ? std::strchr(name, ':') : nullptr;
  if (!colon || colon == name || colon[1] == '\0') return false;
  vSwitch.assign(name, colon);
  vRouter.assign(colon + 1);
  return true;
}

// Which kind of front end built an environment.
enum cairn_app_type : uint32_t {
  CAIRN_APP_INTERNAL = 0,  // the system's own: broker, table owners, helpers that read tables
  CAIRN_APP_CLI = 1,       // console, telnet, SSH, batch and script runs
  CAIRN_APP_SNMP = 2,
  CAIRN_APP_SNMPTRAP = 3,
  CAIRN_APP_HTTP = 4,  // web pages
  CAIRN_APP_XML = 5,   // web XML feeds
};

// The 64-byte request header, big-endian, as it stands in a signal from
// offset 8 (cairn/embmgt/signals/cairn_signals.h gives the signal's offsets).
struct CairnHeader {
  static constexpr size_t kBytes = 64;
  static constexpr size_t kSubRealm = 0;  // bits 15-8 vSwitch, 7-0 vRouter
  static constexpr size_t kRequestId = 4;
  static constexpr size_t kOrigin = 8;  // origin process
  static constexpr size_t kReplyCookie = 12;
  static constexpr size_t kTableId = 16;
  static constexpr size_t kTableVersion = 20;
  static constexpr size_t kResult = 24;
  static constexpr size_t kFlags = 28;    // 16 bits
  static constexpr size_t kProfile = 30;  // up to 32 characters, NUL at 62
  static constexpr size_t kProfileChars = 32;

  static constexpr uint16_t REGTYPE = 0x01;  // registration type 1 (observer)
  static constexpr uint16_t REGOPTION = 0x04;
  static constexpr uint16_t INTERACTIVE = 0x10;
  static constexpr uint16_t SWITCH1 = 0x20;
  static constexpr uint16_t EXTERNALIZING = 0x40;
  static constexpr uint16_t INTERNALIZING = 0x80;

  uint8_t bytes[kBytes] = {};
};

class cairn_env : public refcount {
 public:
  // The per-application object an environment may carry.
  class extension_base {
   public:
    virtual ~extension_base() = default;
    // The load module's factory; none here.
    static extension_base* create();
  };

  // Not aborted, no push message, no question; strings empty; switches
  // off; vSwitch/vRouter word 0, origin 0, response time-out 0xFFFFFFFF.
  // The effective profile (the one iterators check a table's access with)
  // is "systemAdmin" for the system's own environments (CAIRN_APP_INTERNAL)
  // and empty for a front end's until set_profile names one: a front end
  // that has not said who asks gets no rights.
  cairn_env(bool interactive, cairn_app_type type);
  virtual ~cairn_env();
  cairn_env(const cairn_env&) = delete;
  cairn_env& operator=(const cairn_env&) = delete;

  // Who asks: stores the five values; the profile becomes the effective one.
  void set_profile(const char* user, const std::string& application, const std::string& authMethod,
                   const std::string& device, const std::string& profile);

  // Selects vSwitch and vRouter by name through the tables "subscriberConfig"
  // and "realmConfig" (key field 0 the name, field 1 the number), the
  // vRouter looked up inside the vSwitch; an empty vRouter name selects
  // vRouter 0. On success the low 16 bits of the vSwitch/vRouter word become
  // vSwitch << 8 | vRouter and both names are stored; false, with nothing
  // changed, when a table is not registered, a name does not parse or no
  // row has it.
  bool set_subscriberRealm(const std::string& vSwitch, const std::string& vRouter);
  // Selects the vRouter of a shared-vRouter value ("vSwitch:vRouter"): the
  // low 16 bits of the word become its index (0xFFFF for the empty value)
  // and the name's parts the vSwitch and vRouter names. False when the name
  // has no colon or an empty part; the word is set all the same.
  bool set_subscriberRealm(const NamedIndex& sharedVRouter);

  // The aborted flag when interactive, else false.
  bool isAborted() const { return interactive && aborted; }

  // --- The pending push message: `pushing` while a push word is not 0;
  // donepush clears the words (text and flag stay).
  void pushmsg(const std::string& text, unsigned long word1, unsigned long word2, bool flag);
  bool pushing() const { return pushWord1 != 0 || pushWord2 != 0; }
  void donepush() { pushWord1 = pushWord2 = 0; }

  // --- Questions. A key is a question of the given text, comparison
  // length (0: the text's length), question message number and table id.

  // False at once when not interactive. An equal question listed: its
  // answer into `answer`, its answered flag set, true. Otherwise the
  // question is appended (not answered) and the result is false.
  bool ask(const std::string& text, std::string& answer, bool yesno, bool echo, uint16_t cmpLength, uint8_t questionMsg,
           uint16_t tableId);
  // True at once when not interactive. An equal question listed: its
  // isconfirmed(). Otherwise a confirmation is appended and false.
  bool confirm(const std::string& text, uint8_t questionMsg, uint16_t tableId);
  // False when not interactive. An equal question listed: its rejection
  // text set, its answered flag cleared, true; otherwise false.
  bool reject(const std::string& text, const std::string& rejection, uint8_t questionMsg, uint16_t tableId);
  // False when not interactive; removes every equal question and tells
  // whether there was one.
  bool unask(const std::string& text, uint16_t cmpLength, uint8_t questionMsg, uint16_t tableId);
  // Whether an equal question is listed (also when not interactive).
  bool find(const std::string& text, uint8_t questionMsg, uint16_t tableId) const;
  // The first listed question equal to `key` into `out`; false when none.
  bool findq(const qrelem& key, refp<qrelem>& out) const;
  // Replaces the first listed question equal to `q` by it, or appends it.
  void addquestion(const refp<qrelem>& q);
  // The next question after `cursor` (from the first when null) with a
  // non-empty answer / with the answered flag clear, into `cursor`; false
  // at the end, or when `cursor` is not listed.
  bool getanswered(refp<qrelem>& cursor) const;
  bool getunanswered(refp<qrelem>& cursor) const;
  // With a null handle the cursor moves to the first question, otherwise
  // one further; the question there into `q`; false at the end.
  bool nextquestion(refp<qrelem>& q);
  // The text forms of every question, concatenated; true.
  bool toStringQuestions(std::string& out) const;
  // Empties the list, then decodes questions from the first `length`
  // characters of `text` (in place) and appends them; false at the first
  // that does not decode (those before it stay).
  bool fromStringQuestions(char* text, size_t length);

  const std::list<refp<qrelem>>& questions() const { return questions_; }
  // Drops every question (a CLI session after each line).
  void clearQuestions() {
    questions_.clear();
    cursor_ = questions_.end();
  }

  // --- The request header

  // Sets the header's flags 0x10, 0x20, 0x40, 0x80 from the environment
  // (never clears one), its profile name (at most 32 characters, NUL at 62)
  // and its vSwitch/vRouter word. Without an environment: an empty profile
  // name and word 0, flags untouched.
  static void setupCairnHeader(CairnHeader& header, const cairn_env* env);
  // Interactive and the three switches from the flags, the word from the
  // header; a profile name that is not empty becomes profile and effective
  // profile. Nothing else is carried.
  static void setupCairnEnv(const CairnHeader& header, cairn_env& env);

  // --- Rights

  // The access level (1 "none", 2 "readonly", 3 "modifyonly", 4 "all") of
  // a CLI command path for the environment's profile, the path's words
  // compared with the list of restricted commands whatever their spacing
  // and letter case. A front end's environment whose profile is empty or
  // unknown gets 1.
  unsigned getCommandAccessRights(const char* path) const;

  // Whether the environment's effective profile may be granted rights: the
  // system's own environments always; a front end's only for a known
  // profile.
  bool profileMayHaveRights() const;

  // Whether a profile name other than the four built-in ones names a
  // profile: installed by the authorization module, which knows the
  // user-defined profiles; none until then.
  static bool (*userProfileKnown)(const std::string& profile);
  // "systemAdmin", "systemOperator", "vSwitchAdmin", "vSwitchOperator", or
  // a profile userProfileKnown accepts.
  static bool isKnownProfile(const std::string& profile);

  uint8_t vSwitch() const { return uint8_t(subRealm >> 8); }
  uint8_t vRouter() const { return uint8_t(subRealm); }
  bool isFrontEnd() const { return appType != CAIRN_APP_INTERNAL; }

  uint32_t pushWord1 = 0;
  uint32_t pushWord2 = 0;
  bool interactive;
  bool aborted = false;
  bool pushFlag = false;
  std::string pushText;
  std::string user;
  std::string application;
  std::string authMethod;
  std::string device;
  std::string profile;
  std::string vSwitchName;
  std::string vRouterName;
  bool switch1 = false;
  bool externalizing = false;
  bool internalizing = false;
  uint32_t subRealm = 0;  // bits 15-8 vSwitch, 7-0 vRouter; 31-16 carried unchanged
  uint32_t originProcess = 0;
  cairn_app_type appType;
  uint32_t responseTimeout = 0xFFFFFFFF;  // milliseconds
  extension_base* extension;
  std::string effectiveProfile;
  // Set when a vSwitch user's request for the web's software version page
  // was moved to "systemAdmin" in vSwitch 0 (the page reads system rows):
  // such a request may read, never change a row.
  bool systemContextLifted = false;

 private:
  std::list<refp<qrelem>>::const_iterator findEqual(const qrelem& key) const;
  bool step(refp<qrelem>& cursor, bool (*stopsAt)(const qrelem&)) const;

  std::list<refp<qrelem>> questions_;
  std::list<refp<qrelem>>::iterator cursor_ = questions_.end();
};

}  // namespace cairn
