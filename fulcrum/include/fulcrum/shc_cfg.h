// The health-check profile table `ServerHealthCheckConfig`: the realm
// master's owner of the rows of "ServerHealthCheckType". Every create and
// modify passes the profile rules (an error pass that refuses the request
// with 35, a message and the field in error, then a warning pass that lets it
// succeed with one advisory message); an accepted row is mirrored into a
// profile record (shc_profile_record.h), the records kept in a list in order
// of creation. The record the last request changed waits for the realm master
// to propagate it and then clear it. The broker keeps and replays the rows:
// the table answers no reads of its own (get and next answer 36).
//
// Records are zero-filled module-heap blocks; their links are arena
// addresses. Every text is copied into its record field bounded by the
// field's width, whether or not a rule measured it first (rows replayed from
// an older configuration pass the same copy).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "serverHealthCheck_schema.h"

namespace fulcrum {

class ServiceGroupConfig;

// The codes of ValidateProfileList.
inline constexpr int kShcListValid = 100;
inline constexpr int kShcListTooLong = 101;
inline constexpr int kShcListTooMany = 102;
inline constexpr int kShcListNameTooLong = 103;
inline constexpr int kShcListBadType = 104;
inline constexpr int kShcListHasItself = 105;
inline constexpr int kShcListCrossCheck = 120;

// The configuration key that gives the probes' default password (and the
// default user name and RADIUS secret): without it there is none, and every
// password a profile sets draws the warning that it is kept in the clear.
inline constexpr char kShcDefaultPasswordKey[] = "SHC_DEFAULT_PASSWORD";
// The FTP probe's default password: an anonymous login gives a mail address,
// by custom one that names no real user.
inline constexpr char kShcDefaultFtpPassword[] = "probe@example.com";
// The value of scriptCommands or scriptFile that asks for the script help.
inline constexpr char kShcScriptHelp[] = "begodxasoqfjshs";

// The most profiles the list holds, the built-in one among them.
inline constexpr uint32_t kShcMaxProfiles = 512;

class ServerHealthCheckConfig : public ServerHealthCheckTypeBaseTable {
 public:
  // Binds the table to the agent (registration type 0, sub-realm 0xFF00)
  // and reads the default password from the configuration key.
  explicit ServerHealthCheckConfig(cairn::em_Lib* agent);
  ~ServerHealthCheckConfig() override;
  ServerHealthCheckConfig(const ServerHealthCheckConfig&) = delete;
  ServerHealthCheckConfig& operator=(const ServerHealthCheckConfig&) = delete;

  // The service groups that tell whether a profile is in use.
  void shc_cfgSetRmRawGroupListPtr(const ServiceGroupConfig* groups) { groups_ = groups; }

  // The number of records, the built-in one included.
  uint32_t count_CurrentProfiles() const;
  // Appends a record built elsewhere (the built-in profile) with action 1.
  void AddHealthCheckListEntry(uint8_t* record);
  // A record filled from the decoded row, appended, made the changed entry
  // with `action`; null when the heap has no room.
  uint8_t* AddHealthCheckListEntry(uint32_t action);
  // Removes the record of the row's name, leaving as changed entry a copy
  // built from the row with action 3; nothing for an unknown name.
  void DeleteHealthCheckListEntry();

  // The first record after `start` (from the head when null) named `name`,
  // or whose request slot holds `name` as a word; null when none.
  uint8_t* SearchForProfile(const uint8_t* start, const char* wanted) const;
  uint8_t* FindParentProfile(const uint8_t* start, const char* wanted) const;
  // The first service group whose profile is `profile`, or null.
  uint8_t* SearchForServiceGroup(const char* profile) const;
  // 1 when a service group names the profile, or names a profile whose
  // request slot (a LIST's list) holds it; 0 when not; -1 for a null name.
  int shcIsProfileActive(const char* profile) const;

  // The record the last request changed (a deleted record's copy), or null;
  // ClearList forgets it (and frees a deleted record's copy).
  uint8_t* ServeChangedEntriesList() const { return changed_; }
  void ClearList();

  uint8_t* head() const { return serverHealthCheckListHead; }

  // The names of the row's profileList, at most 10, joined by single spaces
  // into `buffer`: 1 complete, 0 cut at length - 1 characters, -1 without a
  // buffer or with a length below 128.
  int unpackProfileList(char* buffer, int length) const;
  // Copies the fields the row carries into `record` (see shc_cfg.cpp).
  void CopyTableData(uint8_t* record);

  // The rules: `record` is the stored profile of a modify, null for a
  // create. test_input_values answers 0 (after the warning pass) or 35 with
  // the message and the field in error set; warn_input_values sets at most
  // one message and always answers 0.
  cairn::cairn_err test_input_values(const uint8_t* record);
  cairn::cairn_err warn_input_values(const uint8_t* record);
  // 1 with *code 100 when `list` is a valid profile list for the profile
  // `self` of method `selfType`, else 0 with one of the kShcList* codes.
  int ValidateProfileList(const char* list, const char* self, uint32_t selfType, int* code) const;
  bool CrossCheckProfileTypes(const char* a, const char* b, uint32_t type) const;

  // The message the last request's answer carries (0 none).
  uint8_t replyMessage() const { return replyMessage_; }
  const std::string& defaultPassword() const { return defaultPassword_; }

  cairn::cairn_err create_imp() override;
  cairn::cairn_err modify_imp() override;
  cairn::cairn_err remove_imp() override;

 private:
  struct Effective;
  Effective effective(const uint8_t* record) const;
  cairn::cairn_err refuse(uint8_t message, unsigned field);
  cairn::cairn_err warn(uint8_t message);
  cairn::cairn_err errorRules(const uint8_t* record);
  cairn::cairn_err textRules();
  cairn::cairn_err combinationRules(const uint8_t* record);
  cairn::cairn_err listRules(const Effective& e);
  cairn::cairn_err loginRules(const Effective& e);
  cairn::cairn_err listedInRule(const Effective& e);
  uint8_t warningRule(const Effective& e);
  uint8_t dnsWarning(const Effective& e) const;
  uint8_t passwordWarning(const Effective& e) const;
  uint8_t smtpWarning(const Effective& e) const;
  void applyDefaultLogin();
  void copyMethodFields(uint8_t* record, uint32_t method);
  void setChanged(uint8_t* record);
  void unlink(uint8_t* record);

  uint8_t* serverHealthCheckListHead = nullptr;
  uint8_t* serverHealthCheckListTail = nullptr;
  uint8_t* changed_ = nullptr;
  const ServiceGroupConfig* groups_ = nullptr;
  // What the warning pass found for a script file, for the next copy.
  char pendingScriptDescriptor_[16] = {};
  uint8_t pendingScriptFound_ = 0;
  std::string defaultPassword_;
  uint8_t replyMessage_ = 0;
};

}  // namespace fulcrum
