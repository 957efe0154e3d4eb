// The profile rules of the health-check profile table (see shc_cfg.h): the
// error pass, in the order that decides which fault of a request is
// reported, and the warning pass, whose first match is the advisory message.
#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>

#include "fulcrum/shc_cfg.h"
#include "fulcrum/shc_parsers.h"
#include "fulcrum/shc_profile_record.h"
#include "fulcrum/shc_utility.h"
#include "ose/arena.h"
#include "ose/bytes.h"
#include "utils/text.h"

namespace fulcrum {

using cairn::cairn_err;
using Row = ServerHealthCheckTypeBaseTable;

namespace {

// Decides whether a profile request may be accepted and which message the reply carries.
// test_input_values runs errorRules, which checks single fields against two tables and then the
// fields in combination, and refuse ends the pass at the first fault. A request without a fault
// goes on to warn_input_values, which succeeds either way and may add an advisory number. Rules
// that join several fields work on an Effective, the request laid over the stored record, so a
// request that changes one field is judged together with what is already stored. The outcome stays
// in replyMessage_.
constexpr auto bit = shcMethodBit;
constexpr uint32_t kHttp = kShcHttpMethods;
constexpr uint32_t kDns = kShcDnsMethods;
constexpr uint32_t kRaw = kShcRawMethods;
constexpr uint32_t kRadius = kShcRadiusMethods;
constexpr uint32_t kLogin = kShcLoginMethods;
// Methods whose request text is read at kShcProfileRequest. RTSP text has its own offset, and a
// list profile keeps its list at this same one, so effective() reads those two apart from this
// mask.
constexpr uint32_t kRequestSlot = kHttp | kDns | kRaw | kRadius | bit(kShcTypeScript);
constexpr uint32_t kResponseSlot = kHttp | kDns | kRaw | kRadius;

uint32_t stored_type(const uint8_t* record) { return record ? ose::get32(record, kShcProfileType) : 0; }
// Several methods reuse the same record offsets, so a member may be read only after this test on
// the stored type. A null record is owned by no method, which is how a request without a stored
// record falls back to zero and empty values.
bool owned_by(const uint8_t* record, uint32_t methods) { return record && (bit(stored_type(record)) & methods); }

// Needs a record that is not null; callers test it through owned_by or hold a record from the
// chain. The width bounds the length search, so a text that fills its field is not read beyond it.
std::string stored_text(const uint8_t* record, size_t at, size_t width) {
  return std::string(reinterpret_cast<const char*>(record) + at, ose::text_length(record, at, width));
}

// The stored text of a method's member, empty for another method.
std::string member_text(const uint8_t* record, uint32_t methods, size_t at, size_t width) {
  return owned_by(record, methods) ? stored_text(record, at, width) : std::string();
}
// The number counterpart of member_text: zero stands for a null record and for a record of another
// method alike.
uint32_t member_word(const uint8_t* record, uint32_t methods, size_t at) {
  return owned_by(record, methods) ? ose::get32(record, at) : 0;
}

// The comparison settles a list that consists of just this name; in longer lists the search has to
// find the word.
bool holds_word(const std::string& list, const char* name) {
  return list == name || shc_searchProfileList(list.c_str(), name) != nullptr;
}

// The messages of the table's list that the rules answer with.
enum Message : uint8_t {
  // These numbers go to message() and into replyMessage_, so a value must keep its place in the
  // table's list. Zero stays free, since refuse and warn take it as no message.
  kTimeoutTooBig = 1,
  kRetriesAndThreshold = 4,
  kThresholdTooLarge = 5,
  kInvalidList = 6,
  kListHasItself = 9,
  kListTooBig = 10,
  kListTooMany = 11,
  kListBadName = 12,
  kListBadType = 13,
  kNameTooBig = 14,
  kRequestTooBig = 15,
  kResponseTooBig = 16,
  kHttpNeedsResponse = 17,
  kListRequired = 18,
  kNoneReserved = 19,
  kRequestEmpty = 22,
  kDefaultRequest = 23,
  kWeirdRequest = 24,
  kDnsNeedsResponse = 25,
  kWeirdDnsRequest = 26,
  kWeirdDnsAddress = 27,
  kWeirdMx = 28,
  kWeirdMxPreference = 29,
  kNotHostAddress = 30,
  kAttributesTooBig = 31,
  kUserNameTooBig = 32,
  kPasswordTooBig = 33,
  kSecretTooBig = 34,
  kNasIdTooBig = 35,
  kAttrInteger = 36,
  kAttrAddress = 37,
  kAttrString = 38,
  kAttrType = 39,
  kAttrFormat = 40,
  kSecretInTheClear = 41,
  kPasswordInTheClear = 42,
  kRawNeedsResponse = 43,
  kRawResponseFormat = 44,
  kRawRequestFormat = 45,
  kRawRequestStates = 46,
  kRawResponseStates = 47,
  kRawStateMismatch = 48,
  kPassiveTolerance = 49,
  kUrlNameTooBig = 50,
  kRtspNeedsUrl = 51,
  kCommandsTooBig = 53,
  kFileNameTooLong = 54,
  kNoScript = 55,
  kScriptNotFound = 56,
  kScriptArgTooLong = 57,
  kScriptHelp = 58,
  kSrcNameTooBig = 59,
  kDstNameTooBig = 60,
  kSubjectTooBig = 61,
  kBodyTooBig = 62,
  kSrcNameEmpty = 63,
  kDstNameEmpty = 64,
  kWeirdSrcName = 65,
  kWeirdDstName = 66,
  kMboxTooBig = 67,
  kNeedsUserName = 68,
  kNeedsPassword = 69,
};

// Rules 2 to 21: a present number outside its range, flagged, with a
// message only for the success rate.
struct Range {
  // Serves twice: isPresent asks whether the request carries the field, and refuse flags it as the
  // one at fault.
  unsigned fx;
  uint32_t Row::*field;
  // Both ends are allowed values. With a minimum of 0 the lower test cannot fail, as the fields
  // are unsigned, so only the upper end counts for retries and failureThreshold.
  uint32_t min, max;
  uint8_t message;
};
// errorRules walks the rows from the top and stops at the first fault, so the row order is part of
// the behaviour. With type 2 and interval 3601 in one request, only type is flagged.
constexpr Range kRanges[] = {
    {Row::type_fx, &Row::type, 3, 18, 0},
    {Row::timeout_fx, &Row::timeout, 1, 10, 0},
    {Row::interval_fx, &Row::interval, 2, 3600, 0},
    {Row::retries_fx, &Row::retries, 0, 32, 0},
    {Row::failureThreshold_fx, &Row::failureThreshold, 0, 100, kThresholdTooLarge},
    {Row::count_fx, &Row::count, 1, 32, 0},
    {Row::HTTPMode_fx, &Row::HTTPMode, 1, 5, 0},
    {Row::DNSMode_fx, &Row::DNSMode, 1, 7, 0},
    {Row::RADIUSMode_fx, &Row::RADIUSMode, 1, 3, 0},
    {Row::RAWMode_fx, &Row::RAWMode, 1, 2, 0},
    {Row::RTSPMode_fx, &Row::RTSPMode, 1, 4, 0},
    {Row::FTPMode_fx, &Row::FTPMode, 1, 6, 0},
    {Row::FTPTerminationMode_fx, &Row::FTPTerminationMode, 1, 2, 0},
    {Row::POP3Mode_fx, &Row::POP3Mode, 1, 8, 0},
    {Row::POP3TerminationMode_fx, &Row::POP3TerminationMode, 1, 2, 0},
    {Row::SMTPMode_fx, &Row::SMTPMode, 1, 8, 0},
    {Row::SMTPTerminationMode_fx, &Row::SMTPTerminationMode, 1, 2, 0},
    {Row::IMAP4Mode_fx, &Row::IMAP4Mode, 1, 10, 0},
    {Row::IMAP4TerminationMode_fx, &Row::IMAP4TerminationMode, 1, 2, 0},
    {Row::PASSTHRUMode_fx, &Row::PASSTHRUMode, 1, 3, 0},
};

// The format checks that follow a text's length rule: a message, or 0.
uint8_t radius_attributes_fault(const std::string& text) {
  // An empty text is allowed, so attributes can be cleared.
  if (text.empty()) return 0;
  // The parser takes a whole profile record, not a text, so the text is placed in a zeroed scratch
  // record at the offset where a stored one has it. The length rule has already held it to 128
  // characters.
  uint8_t scratch[kShcProfileSize] = {};
  ose::put_text(scratch, kShcProfileRequest, kShcProfileRequestWidth, text.c_str());
  int code = 0;
  // No output is handed in, as only the number of attributes read and the error code matter here.
  const int read = shc_RadiusOptAttrs(scratch, nullptr, 10, &code);
  switch (code) {
    case kShcRadiusAttrIntegerError: return kAttrInteger;
    case kShcRadiusAttrStringError: return kAttrString;
    case kShcRadiusAttrAddressError: return kAttrAddress;
    case kShcRadiusAttrTypeError: return kAttrType;
    // No error code is not enough: a text from which no attribute was read is a format fault too.
    case 0: return read > 0 ? 0 : kAttrFormat;
    default: return kAttrFormat;
  }
}
uint8_t raw_request_fault(const std::string& text) {
  // An odd number of characters is refused before the validator runs, so it is reported as a
  // format fault even if the states are unbalanced as well.
  if (text.size() % 2 != 0) return kRawRequestFormat;
  const int result = shc_Raw_ValidateRequestStreamConfig(text.c_str());
  // Only the unbalanced result has a message of its own; each other failure is reported as a
  // format fault.
  return result == kShcRawValid ? 0 : result == kShcRawUnbalanced ? kRawRequestStates : kRawRequestFormat;
}
// Same order as raw_request_fault, with the response's validator and messages, so the user learns
// which of the two texts is wrong.
uint8_t raw_response_fault(const std::string& text) {
  if (text.size() % 2 != 0) return kRawResponseFormat;
  const int result = shc_Raw_ValidateResponseStreamConfig(text.c_str());
  return result == kShcRawValid ? 0 : result == kShcRawUnbalanced ? kRawResponseStates : kRawResponseFormat;
}
// The help word is answered as a refusal, so the error pass ends there and the reply's message
// number is kScriptHelp.
uint8_t script_help(const std::string& text) { return text == kShcScriptHelp ? kScriptHelp : 0; }

// Rules 23 to 46: a present text longer than its limit, then its format.
struct TextRule {
  unsigned fx;
  std::string Row::*field;
  // Longest allowed length in characters: with a limit of 32, a text of 32 passes and one of 33 is
  // refused.
  size_t max;
  uint8_t message;
  // Null when length is the only rule. It runs after the length test, so a format function can
  // count on a text within the limit.
  uint8_t (*format)(const std::string&);
};
// Order counts here as in kRanges. Rows may share a message, as the four script arguments do; the
// flagged field then tells them apart.
const TextRule kTexts[] = {
    {Row::requestString_fx, &Row::requestString, 128, kRequestTooBig, nullptr},
    {Row::responseString_fx, &Row::responseString, 128, kResponseTooBig, nullptr},
    {Row::dnsReqString_fx, &Row::dnsReqString, 128, kRequestTooBig, nullptr},
    {Row::dnsRspString_fx, &Row::dnsRspString, 128, kResponseTooBig, nullptr},
    {Row::radiusReqAttrs_fx, &Row::radiusReqAttrs, 128, kAttributesTooBig, radius_attributes_fault},
    {Row::userName_fx, &Row::userName, 64, kUserNameTooBig, nullptr},
    {Row::userPassword_fx, &Row::userPassword, 64, kPasswordTooBig, nullptr},
    {Row::secret_fx, &Row::secret, 64, kSecretTooBig, nullptr},
    {Row::nasId_fx, &Row::nasId, 32, kNasIdTooBig, nullptr},
    {Row::mboxName_fx, &Row::mboxName, 32, kMboxTooBig, nullptr},
    {Row::rawReqString_fx, &Row::rawReqString, 128, kRequestTooBig, raw_request_fault},
    {Row::rawRspString_fx, &Row::rawRspString, 128, kResponseTooBig, raw_response_fault},
    {Row::rtspReqString_fx, &Row::rtspReqString, 128, kRequestTooBig, nullptr},
    {Row::rtspUrlName_fx, &Row::rtspUrlName, 32, kUrlNameTooBig, nullptr},
    {Row::scriptCommands_fx, &Row::scriptCommands, 128, kCommandsTooBig, script_help},
    {Row::scriptFile_fx, &Row::scriptFile, 64, kFileNameTooLong, script_help},
    {Row::scriptArg1_fx, &Row::scriptArg1, 32, kScriptArgTooLong, nullptr},
    {Row::scriptArg2_fx, &Row::scriptArg2, 32, kScriptArgTooLong, nullptr},
    {Row::scriptArg3_fx, &Row::scriptArg3, 32, kScriptArgTooLong, nullptr},
    {Row::scriptArg4_fx, &Row::scriptArg4, 32, kScriptArgTooLong, nullptr},
    {Row::srcName_fx, &Row::srcName, 32, kSrcNameTooBig, nullptr},
    {Row::dstName_fx, &Row::dstName, 32, kDstNameTooBig, nullptr},
    {Row::msgSubject_fx, &Row::msgSubject, 32, kSubjectTooBig, nullptr},
    {Row::msgBody_fx, &Row::msgBody, 64, kBodyTooBig, nullptr},
};

// Splits a list at white space into at most six words of at most 128
// characters each; the number of words.
constexpr size_t kListWords = 6;
// One word more than the five a list may have is collected, so that the caller can tell a full
// list from one that is too long.
size_t split_words(std::string_view text, std::string (&words)[kListWords]) {
  size_t count = 0;
  for (size_t at = 0; count < kListWords;) {
    at = text.find_first_not_of(" \t\r\n", at);
    if (at == std::string_view::npos) break;
    // The last word has no white space after it and the search gives npos; the smaller value turns
    // that into the end of the text.
    const size_t end = std::min(text.find_first_of(" \t\r\n", at), text.size());
    // Only the copy is cut at 128. The position moves on to the word's real end, so the rest of a
    // long word is not taken for another word. For "a  b" the words are found at 0 and 3 and the
    // count is 2.
    words[count++] = std::string(text.substr(at, std::min<size_t>(end - at, 128)));
    at = end;
  }
  return count;
}

// Codes without a message of their own, such as kShcListCrossCheck, come out as kInvalidList.
int list_message(int code) {
  switch (code) {
    case kShcListTooLong: return kListTooBig;
    case kShcListTooMany: return kListTooMany;
    case kShcListNameTooLong: return kListBadName;
    case kShcListBadType: return kListBadType;
    case kShcListHasItself: return kListHasItself;
    default: return kInvalidList;
  }
}

}  // namespace

// The value of each field that the rules combine: the request's when it
// carries the field, else the stored record's (a method's field only from
// the member of the record's own method), else zero or empty.
struct ServerHealthCheckConfig::Effective {
  // Comes from the request alone; there is no fallback to the record's name.
  std::string name;
  uint32_t type = 0, interval = 0, retries = 0, failureThreshold = 0, timeout = 0;
  uint32_t httpMode = 0, dnsMode = 0, rawMode = 0, radiusMode = 0, rtspMode = 0;
  uint32_t ftpMode = 0, pop3Mode = 0, imap4Mode = 0, smtpMode = 0;
  uint32_t activityThreshold = 0, updateTolerance = 0;
  // One value stands for the fields of several methods: request may be a DNS name, RADIUS
  // attributes or script commands, and url an RTSP URL or a script file. A rule must therefore
  // look at the type or mode before it reads meaning into them.
  std::string request, response, url, list, userName, password, srcName, dstName;
};

// Presence decides, not content. A field that is present but empty or zero hides the stored value,
// so a request can clear a text and then be refused by a combination rule that needs it. A null
// record is allowed.
ServerHealthCheckConfig::Effective ServerHealthCheckConfig::effective(const uint8_t* record) const {
  // Matches any method's bit, for the fields that sit at the same offset in records of all
  // methods.
  constexpr uint32_t kAny = ~0u;
  const auto word = [&](unsigned fx, uint32_t value, uint32_t methods, size_t at) {
    return isPresent(fx) ? value : member_word(record, methods, at);
  };
  const auto text = [&](unsigned fx, const std::string& value, uint32_t methods, size_t at, size_t width) {
    return isPresent(fx) ? value : member_text(record, methods, at, width);
  };
  // The last present of `fields`, else `stored`.
  const auto last_present = [&](std::initializer_list<std::pair<unsigned, const std::string*>> fields,
                                std::string stored) {
    // Later entries overwrite earlier ones, so the order of the braces below is a priority: if a
    // request carries both dnsReqString and scriptCommands, the commands win.
    for (const auto& [fx, value] : fields)
      if (isPresent(fx)) stored = *value;
    return stored;
  };

  Effective e;
  // A null name becomes an empty one, so that later comparisons and c_str() calls need no test.
  e.name = name.name() ? name.name() : "";
  e.type = word(type_fx, type, kAny, kShcProfileType);
  e.interval = word(interval_fx, interval, kAny, kShcProfileInterval);
  e.retries = word(retries_fx, retries, kAny, kShcProfileRetries);
  e.failureThreshold = word(failureThreshold_fx, failureThreshold, kAny, kShcProfileFailureThreshold);
  e.timeout = word(timeout_fx, timeout, kAny, kShcProfileTimeout);
  // HTTP, DNS and raw modes share one offset, and the mask keeps a stored DNS mode 5 from being
  // read as HTTP mode 5. It is tested against the stored record's method, even when the request
  // carries another type.
  e.httpMode = word(HTTPMode_fx, HTTPMode, kHttp, kShcProfileMode);
  e.dnsMode = word(DNSMode_fx, DNSMode, kDns, kShcProfileMode);
  e.rawMode = word(RAWMode_fx, RAWMode, kRaw, kShcProfileMode);
  e.radiusMode = word(RADIUSMode_fx, RADIUSMode, kRadius, kShcRadiusMode);
  e.rtspMode = word(RTSPMode_fx, RTSPMode, bit(kShcTypeRtsp), kShcRtspMode);
  // The four login and mail methods share kShcMailMode in the same way, each told apart by its
  // single method bit.
  e.ftpMode = word(FTPMode_fx, FTPMode, bit(kShcTypeFtp), kShcMailMode);
  e.pop3Mode = word(POP3Mode_fx, POP3Mode, bit(kShcTypePop3), kShcMailMode);
  e.imap4Mode = word(IMAP4Mode_fx, IMAP4Mode, bit(kShcTypeImap4), kShcMailMode);
  e.smtpMode = word(SMTPMode_fx, SMTPMode, bit(kShcTypeSmtp), kShcMailMode);
  e.activityThreshold =
      word(passiveActivityThreshold_fx, passiveActivityThreshold, kAny, kShcProfilePassiveActivityThreshold);
  e.updateTolerance = word(passiveUpdateTolerance_fx, passiveUpdateTolerance, kAny, kShcProfilePassiveUpdateTolerance);

  // RTSP is asked first because its text lies at another offset. A record of a method without
  // request text leaves this empty.
  std::string stored_request = owned_by(record, bit(kShcTypeRtsp))
                                   ? stored_text(record, kShcRtspRequest, kShcProfileRequestWidth)
                                   : member_text(record, kRequestSlot, kShcProfileRequest, kShcProfileRequestWidth);
  e.request = last_present({{dnsReqString_fx, &dnsReqString},
                            {requestString_fx, &requestString},
                            {radiusReqAttrs_fx, &radiusReqAttrs},
                            {rawReqString_fx, &rawReqString},
                            {rtspReqString_fx, &rtspReqString},
                            {scriptCommands_fx, &scriptCommands}},
                           stored_request);
  e.response = last_present(
      {{dnsRspString_fx, &dnsRspString}, {responseString_fx, &responseString}, {rawRspString_fx, &rawRspString}},
      member_text(record, kResponseSlot, kShcProfileResponse, kShcProfileResponseWidth));
  std::string stored_url = owned_by(record, bit(kShcTypeRtsp))
                               ? stored_text(record, kShcRtspRequestFile, kShcText65)
                               : member_text(record, bit(kShcTypeScript), kShcScriptFile, kShcText65);
  e.url = last_present({{scriptFile_fx, &scriptFile}, {rtspUrlName_fx, &rtspUrlName}}, stored_url);
  // The request holds its list in packed form, so it is joined into one text to match the stored
  // form. errorRules has already refused a joined list of more than 128 characters.
  if (isPresent(profileList_fx)) {
    char joined[kShcProfileRequestWidth] = {};
    unpackProfileList(joined, sizeof joined);
    e.list = joined;
  } else {
    e.list = member_text(record, bit(kShcTypeList), kShcProfileRequest, kShcProfileRequestWidth);
  }
  // RADIUS records keep the user name and password at other offsets than the login methods. The
  // choice of offset does no harm without a record, since text() still checks the owner before it
  // reads.
  const bool radius = owned_by(record, kRadius);
  e.userName =
      text(userName_fx, userName, kRadius | kLogin, radius ? kShcRadiusUserName : kShcMailUserName, kShcText65);
  e.password =
      text(userPassword_fx, userPassword, kRadius | kLogin, radius ? kShcRadiusPassword : kShcMailPassword, kShcText65);
  e.srcName = text(srcName_fx, srcName, bit(kShcTypeSmtp), kShcSmtpFromName, kShcText33);
  e.dstName = text(dstName_fx, dstName, bit(kShcTypeSmtp), kShcSmtpToName, kShcText33);
  return e;
}

// The one way a rule reports an error. With message number 0 the field is still flagged, but no
// message is set and replyMessage_ becomes 0. Callers return the result at once, so one request
// reports one fault.
cairn_err ServerHealthCheckConfig::refuse(uint8_t message_number, unsigned field) {
  flagField(field);
  if (message_number != 0) message(message_number);
  replyMessage_ = message_number;
  return cairn::CAIRN_INVALID_FIELD;
}

// An advisory never fails the request: the result is success with or without a message, and no
// field is flagged.
cairn_err ServerHealthCheckConfig::warn(uint8_t message_number) {
  if (message_number != 0) message(message_number);
  replyMessage_ = message_number;
  return cairn::CAIRN_SUCCESS;
}

// The record may be null, when nothing is stored to fall back on. Warnings are looked for only
// after the error pass succeeds, so an advisory cannot replace an error's message.
cairn_err ServerHealthCheckConfig::test_input_values(const uint8_t* record) {
  replyMessage_ = 0;
  const cairn_err result = errorRules(record);
  return result != cairn::CAIRN_SUCCESS ? result : warn_input_values(record);
}

// Single fields come before combinations, so combinationRules can rely on numbers and texts from
// the request being within their limits.
cairn_err ServerHealthCheckConfig::errorRules(const uint8_t* record) {
  // The count stops at 65, enough to tell that a name is over 64 without reading further. The name
  // is tested whenever there is one, with no presence test.
  if (const char* text = name.name(); text && strnlen(text, 65) > 64) return refuse(kNameTooBig, name_fx);
  for (const Range& r : kRanges) {
    const uint32_t v = this->*r.field;
    if (isPresent(r.fx) && (v < r.min || v > r.max)) return refuse(r.message, r.fx);
  }
  if (isPresent(profileList_fx)) {
    // Larger than the limit on purpose: a list of 129 characters has to fit here to be seen as too
    // long.
    char joined[200] = {};
    unpackProfileList(joined, sizeof joined);
    if (std::strlen(joined) > 128) return refuse(kListTooBig, profileList_fx);
  }
  if (cairn_err result = textRules(); result != cairn::CAIRN_SUCCESS) return result;
  if (isPresent(dstAddress_fx) && dstAddress == 0xFFFFFFFFu) return refuse(0, dstAddress_fx);
  // Both 19 and 128 are allowed; 18 and 129 are refused.
  if (isPresent(echoStringSize_fx) && (echoStringSize < 19 || echoStringSize > 128))
    return refuse(0, echoStringSize_fx);
  if (isPresent(dstPort_fx) && (dstPort < 1 || dstPort > 65535)) return refuse(0, dstPort_fx);
  return combinationRules(record);
}

// Walks kTexts in order and tests each present text for length first, then format. An absent text
// is skipped, so stored texts are not tested again.
cairn_err ServerHealthCheckConfig::textRules() {
  for (const TextRule& t : kTexts) {
    if (!isPresent(t.fx)) continue;
    const std::string& value = this->*t.field;
    if (value.size() > t.max) return refuse(t.message, t.fx);
    if (uint8_t fault = t.format ? t.format(value) : 0; fault != 0) return refuse(fault, t.fx);
  }
  return cairn::CAIRN_SUCCESS;
}

// Works on the merged values, so a request can be refused for a field it does not carry. The
// flagged field is then chosen from what was sent where the rule allows it.
cairn_err ServerHealthCheckConfig::combinationRules(const uint8_t* record) {
  const Effective e = effective(record);
  const unsigned retries_or_threshold = isPresent(retries_fx) ? retries_fx : failureThreshold_fx;
  // Exactly one of the two must be nonzero. Retries 3 with threshold 0 passes; 3 with 50 is
  // refused, and so is 0 with 0. To switch from one to the other, a request must therefore also
  // set the old one to zero.
  if ((e.failureThreshold != 0) == (e.retries != 0)) return refuse(kRetriesAndThreshold, retries_or_threshold);
  // The timeout must be strictly shorter than the interval. With a stored interval of 5, a request
  // for timeout 5 is refused and flags the timeout, while 4 passes.
  if (e.timeout >= e.interval) return refuse(kTimeoutTooBig, isPresent(timeout_fx) ? timeout_fx : interval_fx);
  if (e.name == kShcProfileNone) return refuse(kNoneReserved, name_fx);
  if (e.type == kShcTypeHttp && e.request.empty()) return refuse(kRequestEmpty, requestString_fx);
  // No type test is needed: httpMode is nonzero only when the request carries HTTPMode or the
  // stored record belongs to an HTTP method.
  if (e.httpMode == 5 && e.response.empty()) return refuse(kHttpNeedsResponse, HTTPMode_fx);
  // In these modes the DNS probe compares the answer with the response text, so without one it
  // could never report the server up. The other modes do not read it.
  if ((e.dnsMode == 3 || e.dnsMode == 6 || e.dnsMode == 7) && e.response.empty()) {
    return refuse(kDnsNeedsResponse, DNSMode_fx);
  }
  if (e.rawMode == 2 && e.response.empty()) return refuse(kRawNeedsResponse, RAWMode_fx);
  if (e.rtspMode == 4 && e.url.empty()) return refuse(kRtspNeedsUrl, RTSPMode_fx);
  if (cairn_err result = listRules(e); result != cairn::CAIRN_SUCCESS) return result;
  // Either a command text or a script file is enough; request holds the first and url the second.
  if (e.type == kShcTypeScript && e.url.empty() && e.request.empty()) return refuse(kNoScript, scriptCommands_fx);
  if (cairn_err result = loginRules(e); result != cairn::CAIRN_SUCCESS) return result;
  return listedInRule(e);
}

// Rule 66: the LIST profiles that name this one must stay valid.
cairn_err ServerHealthCheckConfig::listedInRule(const Effective& e) {
  // Follows the stored chain from head() through each record's 32-bit next word, since a change to
  // this profile can break lists that belong to other records.
  for (const uint8_t* r = head(); r; r = ose::fromWord32<uint8_t>(ose::get32(r, kShcProfileNext))) {
    const std::string list = member_text(r, bit(kShcTypeList), kShcProfileRequest, kShcProfileRequestWidth);
    // Skips records without a list, this profile's own record, whose list listRules has judged,
    // and lists that do not name this profile.
    if (list.empty() || stored_text(r, kShcProfileName, kShcProfileNameWidth) == e.name ||
        !holds_word(list, e.name.c_str())) {
      continue;
    }
    int code = 0;
    // A listed profile has to be HTTP. If list L names p1 and a request turns p1 into an FTP
    // profile, the request is refused here. The new type is passed along because the stored record
    // may still have the old one.
    if (e.type != kShcTypeHttp || !ValidateProfileList(list.c_str(), e.name.c_str(), e.type, &code)) {
      return refuse(kInvalidList, profileList_fx);
    }
  }
  return cairn::CAIRN_SUCCESS;
}

// Rules 59 and 60: a LIST profile's list.
cairn_err ServerHealthCheckConfig::listRules(const Effective& e) {
  if (e.type != kShcTypeList) return cairn::CAIRN_SUCCESS;
  // A missing list is flagged on the type, as it is the LIST type that makes the list necessary.
  if (e.list.empty()) return refuse(kListRequired, type_fx);
  // Set in advance for the case where holds_word finds the profile's own name: the validator is
  // then not called, and this code selects the message. Otherwise the validator overwrites it.
  int code = kShcListHasItself;
  if (!holds_word(e.list, e.name.c_str()) && ValidateProfileList(e.list.c_str(), e.name.c_str(), e.type, &code)) {
    return cairn::CAIRN_SUCCESS;
  }
  return refuse(uint8_t(list_message(code)), profileList_fx);
}

// Rules 62 to 65: the probe modes that log in need a user name and a
// password.
cairn_err ServerHealthCheckConfig::loginRules(const Effective& e) {
  // One row for each method that logs in. The mode is a pointer to a member, so that one loop can
  // serve them all.
  struct Login {
    uint32_t type;
    uint32_t Effective::*mode;
    unsigned mode_fx;
    // The lowest mode that needs the user name and the lowest that needs the password; higher
    // modes need them too.
    uint32_t user_from, password_from;
  };
  // FTP and POP3 want a user name from mode 3 but a password only from mode 5, so modes 3 and 4
  // pass with a name alone. RADIUS wants both from mode 2 and IMAP4 both from mode 5.
  static constexpr Login kLogins[] = {
      {kShcTypeFtp, &Effective::ftpMode, FTPMode_fx, 3, 5},
      {kShcTypeRadius, &Effective::radiusMode, RADIUSMode_fx, 2, 2},
      {kShcTypePop3, &Effective::pop3Mode, POP3Mode_fx, 3, 5},
      {kShcTypeImap4, &Effective::imap4Mode, IMAP4Mode_fx, 5, 5},
  };
  for (const Login& l : kLogins) {
    if (e.type != l.type) continue;
    const uint32_t mode = e.*l.mode;
    if (mode >= l.user_from && e.userName.empty()) {
      // If the request itself carried an empty user name, that field is flagged; otherwise the
      // mode is, as it made the name necessary.
      return refuse(kNeedsUserName, isPresent(userName_fx) ? unsigned(userName_fx) : l.mode_fx);
    }
    if (mode >= l.password_from && e.password.empty()) {
      return refuse(kNeedsPassword, isPresent(userPassword_fx) ? unsigned(userPassword_fx) : l.mode_fx);
    }
  }
  return cairn::CAIRN_SUCCESS;
}

// Returns 1 for a valid list and 0 with the reason in *code, which must not be null. self may be
// null; otherwise it names the profile being changed, whose type is taken from selfType and not
// from the chain.
int ServerHealthCheckConfig::ValidateProfileList(const char* list, const char* self, uint32_t selfType,
                                                 int* code) const {
  const auto fail = [&](int c) {
    *code = c;
    return 0;
  };
  // Reads at most 129 characters, so 129 means too long and 128 is the longest list accepted. A
  // null or empty list has no words and counts as valid; listRules refuses an empty one before it
  // gets here.
  const std::string_view text = list ? std::string_view(list, strnlen(list, 129)) : std::string_view();
  if (text.size() >= 129) return fail(kShcListTooLong);
  std::string words[kListWords];
  const size_t count = split_words(text, words);
  if (count > 5) return fail(kShcListTooMany);
  // A word that does not begin with a letter or digit is left out of the name and type checks,
  // though it still counts towards the five. The cast keeps isalnum defined for characters above
  // 127.
  const auto present = [&](size_t i) { return std::isalnum(static_cast<unsigned char>(words[i][0])) != 0; };
  // Lengths are tested for all words before any lookup, so an overlong name later in the list is
  // reported ahead of a wrong type earlier in it.
  for (size_t i = 0; i < count; ++i)
    if (present(i) && words[i].size() > 64) return fail(kShcListNameTooLong);
  const char* previous = nullptr;
  for (size_t i = 0; i < count; ++i) {
    if (!present(i)) continue;
    const char* word = words[i].c_str();
    const uint8_t* stored = SearchForProfile(nullptr, word);
    // A name that is not stored passes as HTTP, so a list may be entered before the profiles it
    // names.
    const uint32_t type = self && words[i] == self ? selfType : stored ? stored_type(stored) : kShcTypeHttp;
    if ((stored || (self && words[i] == self)) && type != kShcTypeHttp) return fail(kShcListBadType);
    // Each name is compared with the nearest one before it that was not skipped, not with all the
    // others.
    if (previous && !CrossCheckProfileTypes(word, previous, selfType)) return fail(kShcListCrossCheck);
    previous = word;
  }
  *code = kShcListValid;
  return 1;
}

// Two stored profiles of one type pass only if that type is HTTP; different types pass. If only
// the second is stored, the given type stands in for the first. If the second is not stored, there
// is nothing to compare and the pair passes.
bool ServerHealthCheckConfig::CrossCheckProfileTypes(const char* a, const char* b, uint32_t type) const {
  const uint8_t* first = SearchForProfile(nullptr, a);
  const uint8_t* second = SearchForProfile(nullptr, b);
  if (first && second) {
    const uint32_t ta = stored_type(first), tb = stored_type(second);
    return ta != tb || ta == kShcTypeHttp;
  }
  if (second) return type != stored_type(second) || type == kShcTypeHttp;
  return true;
}

cairn_err ServerHealthCheckConfig::warn_input_values(const uint8_t* record) {
  return warn(warningRule(effective(record)));
}

namespace {

// W2: the typed request is short, or does not end in one typed blank line.
bool weird_request(const std::string& typed) {
  // Eight visible characters, backslashes and letters, as the user types them; not the four
  // control characters they stand for.
  constexpr std::string_view kTypedEnd = "\\r\\n\\r\\n";
  char translated[kShcProfileRequestWidth] = {};
  // Copies at most one byte less than the buffer, so the zeroed last byte still ends the text.
  std::memcpy(translated, typed.data(), std::min(typed.size(), sizeof translated - 1));
  utils::translateEscapeSequences(translated);
  // The check for a simple request needs the real control characters, so it gets the translated
  // copy; the tests below go by the typed text.
  if (shc_RequestString_IsSimple(translated, 128, nullptr) != 0) return false;
  const size_t end = typed.find(kTypedEnd);
  // The first blank line has to be the end, so anything typed after it is odd. "GET / HTTP/1.0"
  // followed by the typed blank line is 14 + 8 = 22 characters and still counts as short. The npos
  // test must come before substr, which would throw.
  return typed.size() < 23 || end == std::string::npos || typed.substr(end) != kTypedEnd;
}

// The name must not be empty, as front() and back() are read; dnsWarning tests that first. A name
// without a dot, such as "localhost", counts as odd.
bool weird_dns_name(std::string_view name) {
  name = name.substr(0, 128);
  return name.find(' ') != std::string_view::npos || name.front() == '.' || name.back() == '.' ||
         name.find("..") != std::string_view::npos || name.find('.') == std::string_view::npos;
}

bool weird_address(std::string_view text) {
  return text.find(' ') != std::string_view::npos || std::count(text.begin(), text.end(), '.') != 3 ||
         text.front() == '.' || text.back() == '.' || text.find("..") != std::string_view::npos ||
         !std::all_of(text.begin(), text.end(), [](char c) { return c == '.' || std::isdigit(uint8_t(c)); });
}

bool host_address(const std::string& text) {
  int part[4] = {};
  if (std::sscanf(text.c_str(), "%d.%d.%d.%d", &part[0], &part[1], &part[2], &part[3]) != 4) return false;
  // Each of the four parts must be 1 to 254, so a 0 or 255 in any place earns the kNotHostAddress
  // advisory.
  return std::all_of(std::begin(part), std::end(part), [](int p) { return p >= 1 && p <= 254; });
}

bool weird_mx(std::string_view text, uint32_t mode) {
  if (text.find(' ') != std::string_view::npos || text.front() != '{' || text.back() != '}') return true;
  // Two braces side by side are odd, which catches an empty "{}" as well as "{a}{b}", where
  // nothing stands between the elements.
  for (size_t i = 0; i + 1 < text.size(); ++i)
    if ((text[i] == '{' || text[i] == '}') && (text[i + 1] == '{' || text[i + 1] == '}')) return true;
  const std::string copy(text);
  char element[kShcProfileRequestWidth];
  int n = 1;
  // Elements are numbered from 1, and at most 25 are looked at.
  for (; n <= 25 && shc_DnsListGet(copy.c_str(), n, element, sizeof element) > 0; ++n) {
    if (mode != 7) continue;
    const char* dash = std::strchr(element, '-');
    if (!dash) return true;
    // The preference lies between the opening brace and the first dash: for "{10-mail}" it is
    // "10".
    const std::string_view preference(element + 1, size_t(dash - element - 1));
    // The order protects std::stoul: at most five digits and nothing else reach it, so it can
    // neither throw nor overflow. 65535 passes and 65536 is odd.
    if (preference.empty() || preference.size() > 5 ||
        !std::all_of(preference.begin(), preference.end(), [](char c) { return std::isdigit(uint8_t(c)); }) ||
        std::stoul(std::string(preference)) >= 65536) {
      return true;
    }
  }
  // Still 1 when not a single element could be read.
  return n == 1;
}

}  // namespace

// W3 to W7: the DNS request name and the expected answers.
uint8_t ServerHealthCheckConfig::dnsWarning(const Effective& e) const {
  if (isPresent(dnsReqString_fx) && !dnsReqString.empty() && weird_dns_name(dnsReqString)) return kWeirdDnsRequest;
  // The expected answer is looked at when the request carries it or the mode. A change of mode
  // alone is thus checked against the stored text.
  if (!(isPresent(DNSMode_fx) || isPresent(dnsRspString_fx)) || e.response.empty()) return 0;
  if (e.dnsMode == 3) {
    // Shape before values, so that text which is no address at all gets the more basic message.
    if (weird_address(e.response)) return kWeirdDnsAddress;
    if (!host_address(e.response)) return kNotHostAddress;
  }
  if ((e.dnsMode == 6 || e.dnsMode == 7) && weird_mx(e.response, e.dnsMode)) {
    return e.dnsMode == 6 ? kWeirdMx : kWeirdMxPreference;
  }
  return 0;
}

// Returns the number of the first match, or 0 for none. Moving a rule changes which advisory a
// request with several oddities gets.
uint8_t ServerHealthCheckConfig::warningRule(const Effective& e) {
  constexpr char kTypedDefault[] = "GET / HTTP/1.0\\r\\nHOST: \\r\\n\\r\\n";
  if (e.type == kShcTypeHttp && isPresent(requestString_fx)) {
    // Tested before weird_request, so that the default text gets its own message whatever the
    // other test would say.
    if (requestString == kTypedDefault) return kDefaultRequest;
    if (weird_request(requestString)) return kWeirdRequest;
  }
  if (uint8_t dns = dnsWarning(e); dns != 0) return dns;
  // The RADIUS passwords come before the raw, passive and script rules, the
  // others after them (W8 and W9, then W13, W14 and W19).
  if (uint8_t radius = e.type == kShcTypeRadius ? passwordWarning(e) : 0; radius != 0) return radius;
  if (e.type == kShcTypeRawTcp && e.rawMode == 2 &&
      shc_GetAggregateMax(e.request.c_str()) != shc_GetAggregateMax(e.response.c_str())) {
    return kRawStateMismatch;
  }
  // Looked at only when the request carries one of the two. The tolerance has to be smaller than
  // the threshold; equal values, including 0 and 0, bring the warning.
  if ((isPresent(passiveActivityThreshold_fx) || isPresent(passiveUpdateTolerance_fx)) &&
      e.updateTolerance >= e.activityThreshold) {
    return kPassiveTolerance;
  }
  if (e.type == kShcTypeScript && isPresent(scriptFile_fx) && !scriptFile.empty()) {
    // Cleared first, so that nothing of an earlier search remains in the descriptor. The result is
    // kept in members, which is why this method is not const.
    std::memset(pendingScriptDescriptor_, 0, sizeof pendingScriptDescriptor_);
    pendingScriptFound_ = uint8_t(shcFindScriptFile(scriptFile.c_str(), pendingScriptDescriptor_));
    if (!pendingScriptFound_) return kScriptNotFound;
  }
  if (uint8_t login = e.type != kShcTypeRadius ? passwordWarning(e) : 0; login != 0) return login;
  return smtpWarning(e);
}

// W8, W9, W13, W14 and W19: a password or secret set to anything but the
// default is kept in the clear.
uint8_t ServerHealthCheckConfig::passwordWarning(const Effective& e) const {
  const auto set_and_differs = [&](unsigned fx, const std::string& value, const std::string& fallback) {
    // A password that is absent, cleared or equal to the default brings no warning.
    return isPresent(fx) && !value.empty() && value != fallback;
  };
  switch (e.type) {
    case kShcTypeRadius:
      // With both a changed password and a changed secret, the password's message is the one
      // returned.
      if (set_and_differs(userPassword_fx, userPassword, defaultPassword_)) return kPasswordInTheClear;
      return set_and_differs(secret_fx, secret, defaultPassword_) ? kSecretInTheClear : 0;
    case kShcTypeFtp:
      // FTP has a default password of its own; the other methods here are compared with
      // defaultPassword_.
      return set_and_differs(userPassword_fx, userPassword, kShcDefaultFtpPassword) ? kPasswordInTheClear : 0;
    case kShcTypePop3:
    case kShcTypeImap4:
      return set_and_differs(userPassword_fx, userPassword, defaultPassword_) ? kPasswordInTheClear : 0;
    default: return 0;
  }
}

// W15 to W18: the SMTP probe's addresses.
uint8_t ServerHealthCheckConfig::smtpWarning(const Effective& e) const {
  if (e.type != kShcTypeSmtp) return 0;
  // From mode 3 a sender is expected and from mode 5 a recipient too. In lower modes an empty
  // address is fine, but one that is given is still checked below.
  if (e.smtpMode >= 3 && e.srcName.empty()) return kSrcNameEmpty;
  if (e.smtpMode >= 5 && e.dstName.empty()) return kDstNameEmpty;
  if (!e.srcName.empty() && shc_Smtp_MailAddressIsValid(e.srcName.c_str()) < 1) return kWeirdSrcName;
  if (!e.dstName.empty() && shc_Smtp_MailAddressIsValid(e.dstName.c_str()) < 1) return kWeirdDstName;
  return 0;
}

}  // namespace fulcrum
