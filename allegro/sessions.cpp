// The web server's login sessions.

#include "allegro/sessions.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <string_view>

#include "authentication/auth_api.h"

namespace allegro {
namespace {

// Copies `text` into `out`, cut to its size.
template <size_t N>
void copy_cut(char (&out)[N], std::string_view text) {
  const size_t n = std::min(text.size(), N - 1);
  std::memcpy(out, text.data(), n);
  out[n] = '\0';
}

// Where the value of the first parameter named by `tag` begins: the tag
// starts the text or follows a separator ("&" or "%07"); npos without one.
size_t value_after(std::string_view text, std::string_view tag) {
  for (size_t at = text.find(tag); at != std::string_view::npos; at = text.find(tag, at + tag.size()))
    if (at == 0 || text[at - 1] == '&' || (at >= 3 && text.substr(at - 3, 3) == "%07")) return at + tag.size();
  return std::string_view::npos;
}

}  // namespace

void tqSplitUsernameAndSession(const char* user, char (&login)[httpd::kRpUserNameBytes],
                               char (&session)[httpd::kRpUserNameBytes]) {
  const std::string_view name(user);
  const size_t colon = name.find(':');
  copy_cut(login, colon == std::string_view::npos ? name : name.substr(colon + 1));
  copy_cut(session, colon == std::string_view::npos ? std::string_view("0") : name.substr(0, colon));
}

void tqMakeAllegroUsername(char (&user)[httpd::kRpUserNameBytes], const char* login, const char* session) {
  if (std::strcmp(session, "0") == 0)
    copy_cut(user, login);
  else
    copy_cut(user, std::string(session) + ":" + login);
}

bool tqAddSessionIdToUsername(char (&user)[httpd::kRpUserNameBytes], const char* arguments) {
  if (!user[0] || !arguments) return false;
  const std::string_view text(arguments);
  size_t start = value_after(text, "sid=");
  if (start == std::string_view::npos) start = value_after(text, "sid%08");
  if (start == std::string_view::npos) return false;
  size_t end = text.find('&', start);
  if (end == std::string_view::npos) end = text.find("%07", start);
  const std::string_view id = text.substr(start, end == std::string_view::npos ? end : end - start);
  if (id.size() != kSessionIdLength) return false;
  copy_cut(user, std::string(id) + ":" + user);
  return true;
}

uint8_t tqDetermineObjectAccess(const char* path) {
  const std::string_view p(path);
  for (int realm = 1; realm <= 8; ++realm) {
    const char tag[] = {'/', 'r', char('0' + realm), '/', '\0'};
    if (p.find(tag) != std::string_view::npos) return uint8_t(1u << (realm - 1));
  }
  for (const char* open : {"/scripts/", "/images/", "/help/", "/flash/", "/noFlash/"})
    if (p.starts_with(open)) return 0;
  for (const char* page : {"/default.htm", "/webmgr.htm", "/off.htm"})
    if (p == page) return 0;
  return 2;
}

void tqHandleSessionHelper(httpd::RpData* kit, const char* user, int code) {
  const auto* cookie = static_cast<const SessionCookie*>(httpd::RpGetPasswordCookie(kit, user));
  if (cookie && cookie->order) authentication::authApi_ReqOrder_EditTermCode(cookie->order, code);
  httpd::RpResetUserSession(kit, user);
}

void tqHandleSessionAbort(httpd::RpData* kit, const char* user) { tqHandleSessionHelper(kit, user, kTermAbort); }

bool lookupAllegroUsername(httpd::RpData* kit, unsigned index, char (&name)[httpd::kRpUserNameBytes]) {
  httpd::RpUserAttributes user;
  if (httpd::RpGetUserAttributes(kit, index, &user) != 0) return false;
  std::memcpy(name, user.name, sizeof name);
  return true;
}

void tqSessionCloseAll(httpd::RpData* kit) {
  char name[httpd::kRpUserNameBytes];
  for (unsigned n = 0; lookupAllegroUsername(kit, n, name); ++n)
    if (name[0]) tqHandleSessionHelper(kit, name, kTermKill);
}

void tqHandleAuthSessionKill(httpd::RpData* kit, const authentication::authRequestOrderV1* order) {
  char name[httpd::kRpUserNameBytes];
  for (unsigned n = 0; lookupAllegroUsername(kit, n, name); ++n) {
    const auto* cookie = static_cast<const SessionCookie*>(httpd::RpGetPasswordCookie(kit, name));
    if (name[0] && cookie && authentication::authApi_ReqOrder_RoMatch(cookie->order, order) == 1) {
      tqHandleSessionHelper(kit, name, kTermKill);
      return;
    }
  }
}

}  // namespace allegro
