// The web server's login sessions.

#include "allegro/sessions.h"

#include <cstring>

#include "authentication/auth_api.h"

namespace allegro {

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
