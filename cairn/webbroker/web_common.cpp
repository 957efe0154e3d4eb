// The web commands' access rights.

#include "cairn/webbroker/web_common.h"

#include <cerrno>
#include <cstring>
#include <cstdlib>
#include <string_view>

#include "cairn/smdb/htmlform.h"
#include "cairn/util/token.h"
#include "loadmod/heap/heap.h"

namespace cairn {

namespace {

// Views, compared by their lengths first: every command of a menu is asked.
constexpr std::string_view kLogout = "switchServices httpd debug logout";
constexpr std::string_view kVersion = "switchServices httpd debug version";
constexpr std::string_view kSaveCfg = "switchServices httpd debug saveCfg";
constexpr std::string_view kVSwitchTree = "vSwitch";
constexpr unsigned kNone = 1, kReadOnly = 2, kAll = 4;

}  // namespace

bool WebCommon::profileIsVSwitchContext(const refp<cairn_env>& env) {
  const std::string_view profile = env->profile;
  return profile == "vSwitchAdmin" || profile == "vSwitchOperator";
}

bool WebCommon::commandIsSystemContext(const std::string& command) { return command.rfind(kVSwitchTree, 0) != 0; }

bool WebCommon::ConfineToVSwitch(std::ostringstream& page, wwwCommon* request) {
  if (!string2Uint32(request->vs, &request->vSwitchNumber, 10)) {
    simpleHtmlErrorPage(page, request, "Invalid vSwitch");
    return false;
  }
  if (!string2Uint32(request->vr, &request->vRouterNumber, 10)) {
    simpleHtmlErrorPage(page, request, "Invalid vRouter");
    return false;
  }
  const std::string_view profile = request->profile;
  if (profile == "vSwitchAdmin" || profile == "vSwitchOperator") {
    request->vSwitchNumber = request->sessionVSwitch;
    AttrValParser::Replace(&request->vs, request->sessionVSwitch);
  }
  return true;
}

refp<cairn_env> WebCommon::RequestEnvironment(const wwwCommon* request, const char* profile, uint32_t context,
                                              cairn_app_type type) {
  refp<cairn_env> env = new cairn_env(false, type);
  env->set_profile(request->user ? request->user : "", "http", "password",
                   request->clientAddress ? request->clientAddress : "", profile);
  env->subRealm = context;
  return env;
}

unsigned WebCommon::getCommandAccessRights(const refp<cairn_env>& env, const std::string& command) {
  if (command == kLogout) return kAll;
  const bool vSwitchProfile = profileIsVSwitchContext(env);
  if (command == kVersion) {
    const unsigned level = std::string_view(env->profile) == "systemAdmin" ? kAll : kReadOnly;
    if (vSwitchProfile) {
      env->set_profile(env->user.c_str(), env->application, env->authMethod, env->device, "systemAdmin");
      env->subRealm = 0;
      env->systemContextLifted = true;
    }
    return level;
  }
  if (vSwitchProfile && ((commandIsSystemContext(command) && command != kSaveCfg) || command == kVSwitchTree))
    return kNone;
  return env->getCommandAccessRights(command.c_str());
}

namespace {

// The number of `text` in `base` (0: "0x" hexadecimal, a leading "0" octal,
// else decimal), the whole text read. A negated number is taken modulo the
// width, as strtoul takes it, when its magnitude fits.
bool parseUnsigned(const char* text, unsigned long long largest, unsigned long long* value, int base) {
  *value = 0;
  if (!text) return false;
  char* end = nullptr;
  errno = 0;
  const unsigned long long number = std::strtoull(text, &end, base);
  const char* sign = text + std::strspn(text, " \t\n\v\f\r");
  const unsigned long long magnitude = *sign == '-' ? 0 - number : number;
  if (errno != 0 || end == nullptr || *end != '\0' || magnitude > largest) return false;
  *value = number;
  return true;
}

}  // namespace

bool WebCommon::string2Uint32(const char* text, unsigned* value, int base) {
  unsigned long long number = 0;
  const bool parsed = parseUnsigned(text, 0xFFFFFFFFull, &number, base);
  *value = unsigned(number);
  return parsed;
}

bool WebCommon::string2Uint64(const char* text, unsigned long long* value, int base) {
  return parseUnsigned(text, ~0ull, value, base);
}

void WebCommon::simpleHtmlErrorPage(std::ostringstream& page, const wwwCommon* request, const std::string& message) {
  HtmlFormat::OpenPage(page, "Error", DEFAULT, DEFAULT, COLOR_MAIN_PAGE_BG, false, true);
  page << "<P>Error: ";
  htmlEscape(page, message);
  page << "</P>\n<P>";
  htmlEscape(page, request->query ? request->query : "");
  page << "</P>\n</BODY>\n</HTML>\n";
}

namespace {

// The text with every octet that `keep` refuses written as "%" and two
// upper-case hexadecimal digits.
template <typename Keep>
std::string percentEncoded(std::string_view text, Keep keep) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string encoded;
  for (const char c : text) {
    const auto octet = static_cast<unsigned char>(c);
    if (keep(octet)) {
      encoded += c;
    } else {
      encoded += '%';
      encoded += kHex[octet >> 4];
      encoded += kHex[octet & 0xF];
    }
  }
  return encoded;
}

bool is_unreserved(unsigned char c) {
  const bool alphanumeric = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
  return alphanumeric || c == '-' || c == '.' || c == '_' || c == '~';
}

}  // namespace

std::string urlEncoded(std::string_view text) { return percentEncoded(text, is_unreserved); }

std::string queryValue(std::string_view text) {
  return percentEncoded(text, [](unsigned char c) { return is_unreserved(c) || c == ' '; });
}

std::string swfValue(std::string_view text) { return searchReplace(queryValue(text), '%', "%25"); }

std::string urlQuoted(std::string_view text) {
  return percentEncoded(text, [](unsigned char c) {
    return c > 0x20 && c < 0x7F && c != '\'' && c != '"' && c != '<' && c != '>' && c != '\\';
  });
}

std::string xmlQueryText(std::string_view query) {
  return xmlEscape(percentEncoded(
      query, [](unsigned char c) { return (c >= 0x20 && c < 0x7F) || c == '\t' || c == '\n' || c == '\r'; }));
}

char* pageOnModuleHeap(std::string_view text) {
  auto* page = static_cast<char*>(loadmod::malloc(text.size() + 1));
  if (!page) return nullptr;
  std::memcpy(page, text.data(), text.size());
  page[text.size()] = '\0';
  return page;
}

}  // namespace cairn
