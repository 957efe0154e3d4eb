// The health-check profile table (see shc_cfg.h): its list of profile
// records, the copy of a row into a record, and the row operations.
#include "fulcrum/shc_cfg.h"

#include <cstring>

#include "fulcrum/shc_profile_record.h"
#include "fulcrum/shc_service_group.h"
#include "fulcrum/shc_utility.h"
#include "ose/arena.h"
#include "ose/bytes.h"
#include "utils/cfgutil.h"
#include "utils/kalloc.h"
#include "utils/text.h"

namespace fulcrum {

using cairn::cairn_err;

namespace {

constexpr uint32_t kSubRealm = 0xFF00;
// Stored at kShcProfileAction of a record, these say what last happened to it. kActionDelete also
// decides ownership: it marks a loose copy that ClearList must free, so it must not be set on a
// record that is still linked in the list.
constexpr uint32_t kActionCreate = 1;
constexpr uint32_t kActionModify = 2;
constexpr uint32_t kActionDelete = 3;
constexpr uint8_t kMaxProfilesReached = 20;
constexpr uint8_t kConfirmActiveDelete = 21;

// List links are kept in the record as 32-bit words, not as C++ pointers. They pass through here
// on reading and through ose::toWord32 on writing, and a zero word ends the list.
uint8_t* at(uint32_t word) { return ose::fromWord32<uint8_t>(word); }
uint8_t* next_of(const uint8_t* record) { return at(ose::get32(record, kShcProfileNext)); }

// The lengths are compared before the bytes, so a prefix does not match: "web" (3) against a
// stored "web1" (4) fails without looking at the text.
bool named(const uint8_t* record, const char* name) {
  const size_t length = ose::text_length(record, kShcProfileName, kShcProfileNameWidth);
  return std::strlen(name) == length && std::memcmp(record + kShcProfileName, name, length) == 0;
}

// A text field of the record, cleared and then filled, cut to its width.
void put_field(uint8_t* record, size_t at, size_t width, const std::string& text) {
  ose::put_text(record, at, width, text.c_str());
}

// The default password: the configuration key's value, cut to a login
// field; empty without the key.
std::string default_password() {
  // A failed lookup gives the empty string, and applyDefaultLogin takes an empty password as the
  // sign to fill in nothing.
  char value[kShcText65] = {};
  uint32_t length = sizeof value;
  if (utils::cfgUtilGetField(nullptr, kShcDefaultPasswordKey, value, &length) != utils::CFG_UTIL_SUCCESS) return {};
  return value;
}

// The request slot of an HTTP profile: escapes replaced, a simple request's
// terminator dropped, and a simple request expanded into the full one.
void put_http_request(uint8_t* record, const std::string& typed) {
  // The zeroed buffer and the cut at sizeof text - 1 keep a terminator behind the text: of 200
  // typed characters the first 128 are kept and byte 128 stays 0.
  char text[kShcProfileRequestWidth] = {};
  std::memcpy(text, typed.data(), std::min(typed.size(), sizeof text - 1));
  // Escapes go first, because the next call looks for real carriage returns and line feeds; a
  // terminator typed as escapes would not be found before this. Dropping the terminator in turn
  // keeps it out of the path that the expansion inserts.
  utils::translateEscapeSequences(text);
  shc_RequestString_SimpleTypeTranslate(text);
  char expanded[kShcProfileRequestWidth] = {};
  // Expand returns 0 both for text that is no simple request and for one whose expansion does not
  // fit in the buffer. In both cases the text itself is stored instead of a shortened expansion.
  const bool simple = shc_RequestString_Expand(text, expanded, sizeof expanded) > 0;
  ose::put_text(record, kShcProfileRequest, kShcProfileRequestWidth, simple ? expanded : text);
}

// The text is cut to the field first and translated in place afterwards, so escapes count towards
// the width at their typed length, not at the length they have once replaced.
void put_translated(uint8_t* record, size_t at, size_t width, const std::string& typed) {
  put_field(record, at, width, typed);
  utils::translateEscapeSequences(reinterpret_cast<char*>(record + at));
}

}  // namespace

// The default password is read here and kept in the object; applyDefaultLogin works from this copy
// and does not go back to the configuration.
ServerHealthCheckConfig::ServerHealthCheckConfig(cairn::em_Lib* agent)
    : ServerHealthCheckTypeBaseTable(agent, cairn::OWNER, kSubRealm), defaultPassword_(default_password()) {}

// The table owns the records in its list. ClearList has to come first, while changed_ still points
// to valid memory: it reads the action word of that record, which may be one the loop frees.
ServerHealthCheckConfig::~ServerHealthCheckConfig() {
  ClearList();
  for (uint8_t* r = serverHealthCheckListHead; r;) {
    // The link is read before the record is freed, since it lies inside that memory.
    uint8_t* next = next_of(r);
    utils::bfree(r);
    r = next;
  }
}

uint32_t ServerHealthCheckConfig::count_CurrentProfiles() const {
  uint32_t n = 0;
  for (const uint8_t* r = serverHealthCheckListHead; r; r = next_of(r)) ++n;
  return n;
}

// Appends at the tail, so the list keeps the order of creation, and takes over the record. The
// previous link is taken from the old tail before the tail moves on. Whatever action the record
// had is replaced by kActionCreate.
void ServerHealthCheckConfig::AddHealthCheckListEntry(uint8_t* record) {
  ose::put32(record, kShcProfileNext, 0);
  ose::put32(record, kShcProfilePrev, ose::toWord32(serverHealthCheckListTail));
  if (serverHealthCheckListTail) {
    ose::put32(serverHealthCheckListTail, kShcProfileNext, ose::toWord32(record));
  } else {
    serverHealthCheckListHead = record;
  }
  serverHealthCheckListTail = record;
  ose::put32(record, kShcProfileAction, kActionCreate);
}

// Builds a record from the current row and links it. The memory comes zero-filled, so a field the
// row does not carry reads as 0 or as empty text. Null means that no memory was had and that
// neither the list nor changed_ was touched.
uint8_t* ServerHealthCheckConfig::AddHealthCheckListEntry(uint32_t action) {
  auto* record = static_cast<uint8_t*>(shc_bmalloc(kShcProfileSize));
  if (!record) return nullptr;
  CopyTableData(record);
  AddHealthCheckListEntry(record);
  // This must follow the linking call, which has just written kActionCreate over the action word.
  ose::put32(record, kShcProfileAction, action);
  setChanged(record);
  return record;
}

// Joins the neighbours, or moves head or tail when the record has none on that side; for a single
// record both become null. The record's own links keep their old values and its memory stays with
// the caller.
void ServerHealthCheckConfig::unlink(uint8_t* record) {
  uint8_t* prev = at(ose::get32(record, kShcProfilePrev));
  uint8_t* next = next_of(record);
  if (prev) {
    ose::put32(prev, kShcProfileNext, ose::toWord32(next));
  } else {
    serverHealthCheckListHead = next;
  }
  if (next) {
    ose::put32(next, kShcProfilePrev, ose::toWord32(prev));
  } else {
    serverHealthCheckListTail = prev;
  }
}

// Removes the profile named by the row and leaves a separate copy in changed_ to report the
// deletion, since the stored record is freed here. A name that is not in the list changes nothing.
void ServerHealthCheckConfig::DeleteHealthCheckListEntry() {
  uint8_t* stored = SearchForProfile(nullptr, name.name() ? name.name() : "");
  if (!stored) return;
  if (auto* copy = static_cast<uint8_t*>(shc_bmalloc(kShcProfileSize))) {
    // The copy is filled from the row and not from the stored record, so beyond the name it holds
    // only what the delete row itself carried.
    CopyTableData(copy);
    ose::put32(copy, kShcProfileAction, kActionDelete);
    setChanged(copy);
  }
  // After a successful copy, changed_ already points to that copy. The test matters when the
  // allocation failed: changed_ may then still be this record from an earlier create or modify,
  // and would point to freed memory.
  if (changed_ == stored) changed_ = nullptr;
  unlink(stored);
  utils::bfree(stored);
}

// Only the latest change is held. The previous one is released before the pointer is replaced, as
// a deleted record's copy has no other owner and would leak.
void ServerHealthCheckConfig::setChanged(uint8_t* record) {
  ClearList();
  changed_ = record;
}

// Records that were created or modified are merely forgotten here, because the list still owns
// them.
void ServerHealthCheckConfig::ClearList() {
  // A deleted record's copy is in no list: it goes with the change.
  if (changed_ && ose::get32(changed_, kShcProfileAction) == kActionDelete) utils::bfree(changed_);
  changed_ = nullptr;
}

// The search begins after `start`, or at the head when it is null, so passing the last hit back in
// finds the next one without returning the same record again. The name must match in full.
uint8_t* ServerHealthCheckConfig::SearchForProfile(const uint8_t* start, const char* wanted) const {
  if (!wanted) return nullptr;
  for (uint8_t* r = start ? next_of(start) : serverHealthCheckListHead; r; r = next_of(r))
    if (named(r, wanted)) return r;
  return nullptr;
}

// Finds a record whose request slot lists `wanted` as one of its blank-separated names. As in
// SearchForProfile, `start` itself is skipped, which lets shcIsProfileActive step through several
// parents.
uint8_t* ServerHealthCheckConfig::FindParentProfile(const uint8_t* start, const char* wanted) const {
  if (!wanted) return nullptr;
  for (uint8_t* r = start ? next_of(start) : serverHealthCheckListHead; r; r = next_of(r)) {
    char slot[kShcProfileRequestWidth] = {};
    // The slot is copied out because shc_searchProfileList takes a C string, while the record
    // holds a field of fixed width.
    std::memcpy(slot, r + kShcProfileRequest, ose::text_length(r, kShcProfileRequest, kShcProfileRequestWidth));
    if (shc_searchProfileList(slot, wanted)) return r;
  }
  return nullptr;
}

// Without a group table the answer is null, the same as for a profile that no group uses, so
// shcIsProfileActive then reports 0.
uint8_t* ServerHealthCheckConfig::SearchForServiceGroup(const char* profile) const {
  return groups_ && profile ? groups_->SearchForServiceGroup(nullptr, profile) : nullptr;
}

// Returns 1 when a service group uses the profile directly or uses a profile that lists it, 0 when
// neither holds and -1 for a null name. It looks one level up: if A lists B and B lists C, a group
// using A makes B active but not C.
int ServerHealthCheckConfig::shcIsProfileActive(const char* profile) const {
  if (!profile) return -1;
  if (SearchForServiceGroup(profile)) return 1;
  for (const uint8_t* parent = FindParentProfile(nullptr, profile); parent;
       parent = FindParentProfile(parent, profile)) {
    char parent_name[kShcProfileNameWidth] = {};
    std::memcpy(parent_name, parent + kShcProfileName, ose::text_length(parent, kShcProfileName, kShcProfileNameWidth));
    if (SearchForServiceGroup(parent_name)) return 1;
  }
  return 0;
}

// Joins the row's profile names with single blanks. Returns 1 normally, 0 when the text was cut,
// and -1, with the buffer untouched, for a null buffer or a length below 128.
int ServerHealthCheckConfig::unpackProfileList(char* buffer, int length) const {
  if (!buffer || length < 128) return -1;
  std::memset(buffer, 0, size_t(length));
  const size_t room = size_t(length - 1);
  size_t used = 0;
  int names = 0;
  for (const cairn::cairn_NamedIndex_t& item : profileList) {
    // Names after the tenth are left out, and the result is still 1.
    if (names++ == 10) break;
    std::string piece = names > 1 ? " " : "";
    piece += item.name() ? item.name() : "";
    // The cut may fall inside a name. With a length of 129 the room is 128; if 125 bytes are used,
    // the piece " web1" would need 130, so only " we" is copied. The last byte stays 0 from the
    // memset.
    if (used + piece.size() > room) {
      std::memcpy(buffer + used, piece.data(), room - used);
      return 0;
    }
    std::memcpy(buffer + used, piece.data(), piece.size());
    used += piece.size();
  }
  return 1;
}

namespace {

using Row = ServerHealthCheckTypeBaseTable;

// The methods whose member holds each method field; 0 for the fields the
// record does not keep, all for the common ones.
uint32_t field_methods(unsigned fx) {
  constexpr uint32_t kRtsp = shcMethodBit(kShcTypeRtsp), kScript = shcMethodBit(kShcTypeScript);
  constexpr uint32_t kSmtp = shcMethodBit(kShcTypeSmtp), kImap4 = shcMethodBit(kShcTypeImap4);
  switch (fx) {
    case Row::HTTPMode_fx:
    case Row::requestString_fx: return kShcHttpMethods;
    case Row::responseString_fx: return kShcHttpMethods | kShcRadiusMethods;
    case Row::DNSMode_fx:
    case Row::dnsReqString_fx:
    case Row::dnsRspString_fx: return kShcDnsMethods;
    case Row::RAWMode_fx:
    case Row::rawReqString_fx:
    case Row::rawRspString_fx: return kShcRawMethods;
    case Row::RADIUSMode_fx:
    case Row::radiusReqAttrs_fx:
    case Row::secret_fx:
    case Row::nasId_fx: return kShcRadiusMethods;
    case Row::userName_fx:
    case Row::userPassword_fx: return kShcRadiusMethods | kShcLoginMethods;
    case Row::profileList_fx: return shcMethodBit(kShcTypeList);
    case Row::RTSPMode_fx:
    case Row::rtspReqString_fx:
    case Row::rtspUrlName_fx: return kRtsp;
    case Row::scriptFile_fx:
    case Row::scriptCommands_fx:
    case Row::scriptArg1_fx:
    case Row::scriptArg2_fx:
    case Row::scriptArg3_fx:
    case Row::scriptArg4_fx: return kScript;
    case Row::FTPMode_fx:
    case Row::FTPTerminationMode_fx: return shcMethodBit(kShcTypeFtp);
    case Row::POP3Mode_fx:
    case Row::POP3TerminationMode_fx: return shcMethodBit(kShcTypePop3);
    case Row::IMAP4Mode_fx:
    case Row::IMAP4TerminationMode_fx:
    case Row::mboxName_fx: return kImap4;
    case Row::SMTPMode_fx:
    case Row::SMTPTerminationMode_fx:
    case Row::srcName_fx:
    case Row::dstName_fx:
    case Row::msgSubject_fx:
    case Row::msgBody_fx: return kSmtp;
    // Common and passive fields such as interval_fx end up here too; CopyTableData writes those by
    // their presence alone and does not ask this function.
    default: return 0;
  }
}

}  // namespace

// The fields the row carries, in this order: the common part; the method
// fields, each only into the member of the record's own method (a field of
// another method would land in a slot that means something else there); the
// passive settings. Texts are cut to their fields. The description and the
// pass-through settings are not kept.
void ServerHealthCheckConfig::CopyTableData(uint8_t* record) {
  put_field(record, kShcProfileName, kShcProfileNameWidth, name.name() ? name.name() : "");
  const std::pair<unsigned, std::pair<uint32_t, size_t>> common[] = {
      {type_fx, {type, kShcProfileType}},
      {interval_fx, {interval, kShcProfileInterval}},
      {retries_fx, {retries, kShcProfileRetries}},
      {failureThreshold_fx, {failureThreshold, kShcProfileFailureThreshold}},
      {timeout_fx, {timeout, kShcProfileTimeout}},
      {count_fx, {count, kShcProfileCount}},
  };
  // A field missing from the row leaves the record's value alone. This is what lets modify_imp run
  // the same copy over a stored record: a row with only the interval changes just that word,
  // besides rewriting the name.
  for (const auto& [fx, value] : common)
    if (isPresent(fx)) ose::put32(record, value.second, value.first);
  // The method is read back from the record, not from the row, so a modify without a type uses the
  // stored one. The loop above must therefore have written the type first.
  copyMethodFields(record, ose::get32(record, kShcProfileType));
  const std::pair<unsigned, std::pair<uint32_t, size_t>> passive[] = {
      {passiveSuccessiveCount_fx, {passiveSuccessiveCount, kShcProfilePassiveSuccessiveCount}},
      {passiveActivityThreshold_fx, {passiveActivityThreshold, kShcProfilePassiveActivityThreshold}},
      {passiveUpdateTolerance_fx, {passiveUpdateTolerance, kShcProfilePassiveUpdateTolerance}},
      {passiveMinPollCycles_fx, {passiveMinPollCycles, kShcProfilePassiveMinPollCycles}},
      {passiveInterProcessTimeout_fx, {passiveInterProcessTimeout, kShcProfilePassiveInterProcessTimeout}},
  };
  for (const auto& [fx, value] : passive)
    if (isPresent(fx)) ose::put32(record, value.second, value.first);
}

void ServerHealthCheckConfig::copyMethodFields(uint8_t* record, uint32_t method) {
  // A field is written only if the row carries it and the record's method has a place for it. Many
  // slots are shared: kShcProfileRequest takes the DNS request, the RADIUS attributes, the profile
  // list or the script commands, depending on the method.
  const auto mine = [&](unsigned fx) { return isPresent(fx) && (field_methods(fx) & shcMethodBit(method)) != 0; };
  const auto word = [&](unsigned fx, uint32_t value, size_t at) {
    if (mine(fx)) ose::put32(record, at, value);
  };
  const auto text = [&](unsigned fx, const std::string& value, size_t at, size_t width) {
    if (mine(fx)) put_field(record, at, width, value);
  };
  const bool radius = method == kShcTypeRadius;

  word(HTTPMode_fx, HTTPMode, kShcProfileMode);
  word(DNSMode_fx, DNSMode, kShcProfileMode);
  word(RAWMode_fx, RAWMode, kShcProfileMode);
  word(RADIUSMode_fx, RADIUSMode, kShcRadiusMode);
  word(RTSPMode_fx, RTSPMode, kShcRtspMode);
  if (mine(requestString_fx)) put_http_request(record, requestString);
  if (mine(responseString_fx)) {
    put_translated(record, kShcProfileResponse, kShcProfileResponseWidth, responseString);
  }
  text(dnsReqString_fx, dnsReqString, kShcProfileRequest, kShcProfileRequestWidth);
  text(dnsRspString_fx, dnsRspString, kShcProfileResponse, kShcProfileResponseWidth);
  text(rawReqString_fx, rawReqString, kShcProfileRequest, kShcProfileRequestWidth);
  text(rawRspString_fx, rawRspString, kShcProfileResponse, kShcProfileResponseWidth);
  text(radiusReqAttrs_fx, radiusReqAttrs, kShcProfileRequest, kShcProfileRequestWidth);
  // RADIUS keeps its login at offsets of its own; the other login methods share the mail ones.
  text(userName_fx, userName, radius ? kShcRadiusUserName : kShcMailUserName, kShcText65);
  text(userPassword_fx, userPassword, radius ? kShcRadiusPassword : kShcMailPassword, kShcText65);
  text(secret_fx, secret, kShcRadiusSecret, kShcText65);
  text(nasId_fx, nasId, kShcRadiusNasId, kShcText33);
  if (mine(rtspReqString_fx)) put_translated(record, kShcRtspRequest, kShcProfileRequestWidth, rtspReqString);
  text(rtspUrlName_fx, rtspUrlName, kShcRtspRequestFile, kShcText65);
  if (mine(profileList_fx)) {
    // The array needs no initial value: its 129 bytes pass the minimum length of
    // unpackProfileList, which then clears it before writing.
    char joined[kShcProfileRequestWidth];
    unpackProfileList(joined, sizeof joined);
    put_field(record, kShcProfileRequest, kShcProfileRequestWidth, joined);
  }
  if (mine(scriptFile_fx)) {
    put_field(record, kShcScriptFile, kShcText65, scriptFile);
    // The pending descriptor and found flag belong to the script file just stored. They are
    // cleared once taken over, so that a later row cannot inherit those of another script.
    std::memcpy(record + kShcScriptDescriptor, pendingScriptDescriptor_, kShcScriptDescriptorWidth);
    ose::put8(record, kShcScriptFound, pendingScriptFound_);
    std::memset(pendingScriptDescriptor_, 0, sizeof pendingScriptDescriptor_);
    pendingScriptFound_ = 0;
  }
  text(scriptCommands_fx, scriptCommands, kShcProfileRequest, kShcProfileRequestWidth);
  const std::string* arguments[] = {&scriptArg1, &scriptArg2, &scriptArg3, &scriptArg4};
  for (unsigned i = 0; i < 4; ++i) {
    // This relies on the four scriptArg field numbers being consecutive and on the four slots
    // lying side by side: the third argument, i = 2, goes 2 * kShcText33 bytes behind the first.
    text(scriptArg1_fx + i, *arguments[i], kShcScriptArg1 + i * kShcText33, kShcText33);
  }
  for (const auto& [fx, value] : {std::pair{FTPMode_fx, FTPMode}, std::pair{POP3Mode_fx, POP3Mode},
                                  std::pair{SMTPMode_fx, SMTPMode}, std::pair{IMAP4Mode_fx, IMAP4Mode}}) {
    // All four modes go to the same slot, but field_methods gives each a single method of its own,
    // so at most one of them is written.
    word(fx, value, kShcMailMode);
  }
  for (const auto& [fx, value] :
       {std::pair{FTPTerminationMode_fx, FTPTerminationMode}, std::pair{POP3TerminationMode_fx, POP3TerminationMode},
        std::pair{SMTPTerminationMode_fx, SMTPTerminationMode},
        std::pair{IMAP4TerminationMode_fx, IMAP4TerminationMode}}) {
    word(fx, value, kShcMailTerminationMode);
  }
  if (mine(srcName_fx)) {
    put_field(record, kShcSmtpFromName, kShcText33, srcName);
    const size_t at_sign = srcName.find('@');
    put_field(record, kShcSmtpDomainName, kShcText33,
              at_sign == std::string::npos ? std::string() : srcName.substr(at_sign + 1));
  }
  text(dstName_fx, dstName, kShcSmtpToName, kShcText33);
  text(msgSubject_fx, msgSubject, kShcSmtpMsgSubject, kShcText33);
  text(msgBody_fx, msgBody, kShcSmtpMsgBody, kShcText65);
  text(mboxName_fx, mboxName, kShcImap4Mbox, kShcText33);
}

// With a default password configured, the RADIUS, POP3 and IMAP4 profiles
// created without a login take it as user name and password (and RADIUS as
// its secret), as a front end's defaults would have given them.
void ServerHealthCheckConfig::applyDefaultLogin() {
  // Presence is what counts here and below, not content: a user name sent as empty text is left
  // empty.
  if (defaultPassword_.empty() || !isPresent(type_fx)) return;
  if (type != kShcTypeRadius && type != kShcTypePop3 && type != kShcTypeImap4) return;
  if (!isPresent(userName_fx)) set_userName(defaultPassword_);
  if (!isPresent(userPassword_fx)) set_userPassword(defaultPassword_);
  if (type == kShcTypeRadius && !isPresent(secret_fx)) set_secret(defaultPassword_);
}

// The default login is filled in before the test, so the values checked are the ones that will be
// stored. The limit is tested before anything is allocated.
cairn_err ServerHealthCheckConfig::create_imp() {
  applyDefaultLogin();
  if (cairn_err result = test_input_values(nullptr); result != cairn::CAIRN_SUCCESS) return result;
  // With kShcMaxProfiles records in the list the next create is refused. A failed allocation below
  // returns the same error code, but without this message.
  if (count_CurrentProfiles() >= kShcMaxProfiles) {
    message(kMaxProfilesReached);
    replyMessage_ = kMaxProfilesReached;
    return cairn::CAIRN_RESOURCE_LIMIT;
  }
  return AddHealthCheckListEntry(kActionCreate) ? cairn::CAIRN_SUCCESS : cairn::CAIRN_RESOURCE_LIMIT;
}

// A row without a name ends in CAIRN_NO_ENTRY as well, since SearchForProfile returns null for a
// null name.
cairn_err ServerHealthCheckConfig::modify_imp() {
  uint8_t* stored = SearchForProfile(nullptr, name.name());
  if (!stored) return cairn::CAIRN_NO_ENTRY;
  // The test comes before the copy because the copy works directly on the stored record; a
  // rejected row thus leaves it as it was.
  if (cairn_err result = test_input_values(stored); result != cairn::CAIRN_SUCCESS) return result;
  CopyTableData(stored);
  ose::put32(stored, kShcProfileAction, kActionModify);
  setChanged(stored);
  return cairn::CAIRN_SUCCESS;
}

cairn_err ServerHealthCheckConfig::remove_imp() {
  replyMessage_ = 0;
  const char* profile = name.name() ? name.name() : "??";
  // Only a profile in use needs the confirmation. Until it is given, the function returns with the
  // list and changed_ untouched.
  if (shcIsProfileActive(profile) > 0 && !confirm(kConfirmActiveDelete)) return cairn::CAIRN_CONFIRM_NEEDED;
  // Deleting a name that is not in the list does nothing, and the operation still reports success.
  DeleteHealthCheckListEntry();
  return cairn::CAIRN_SUCCESS;
}

}  // namespace fulcrum
