// The web server's login sessions in the kit's user store: the record the
// program attaches to each kit user, and the ways a session is ended.
#pragma once

#include <cstdint>

#include "kit/httpd/httpd.h"

namespace authentication {
struct authRequestOrderV1;
}

namespace allegro {

// One per session, the kit user's password cookie; on the module heap.
struct SessionCookie {
  char userName[httpd::kRpUserNameBytes];     // session id, colon, login name; or the login name alone
  authentication::authRequestOrderV1* order;  // the session's, owned by it
  uint32_t remoteAddress;
  uint32_t sessionType;  // 1 HTTP, 2 HTTPS
};

// Termination codes of the ways a session is ended.
inline constexpr int kTermLogoff = 2, kTermAbort = 7, kTermKill = 11;

// Ends the session of kit user `user` with termination code `code`: the
// order of its cookie gets the code, then the kit resets the session.
void tqHandleSessionHelper(httpd::RpData* kit, const char* user, int code);
// The CGI exit found no cookie for a checked user: code 7.
void tqHandleSessionAbort(httpd::RpData* kit, const char* user);
// Every session ends with code 11 (admin down).
void tqSessionCloseAll(httpd::RpData* kit);
// The authentication service ends the session of `order`: the first whose
// order matches it ends with code 11.
void tqHandleAuthSessionKill(httpd::RpData* kit, const authentication::authRequestOrderV1* order);
// The user name of the kit's entry `index` ("" for a free one), copied;
// false past the last entry.
bool lookupAllegroUsername(httpd::RpData* kit, unsigned index, char (&name)[httpd::kRpUserNameBytes]);

}  // namespace allegro
