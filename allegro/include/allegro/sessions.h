// The web server's login sessions in the kit's user store: the record the
// program attaches to each kit user, and the ways a session is ended.
#pragma once

#include <cstddef>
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

// The length of a session id (two 10-digit numbers, "/cgi/home_f").
inline constexpr size_t kSessionIdLength = 20;

// The kit user name of a session: "<session id>:<login name>", or the login
// name alone for a client that carries no session id (XML clients).
// Splits `user` at its first colon: the login name, and the session id ("0"
// without a colon).
void tqSplitUsernameAndSession(const char* user, char (&login)[httpd::kRpUserNameBytes],
                               char (&session)[httpd::kRpUserNameBytes]);
// The kit user name of `login` with `session` ("0": the login name alone),
// cut to 63 characters.
void tqMakeAllegroUsername(char (&user)[httpd::kRpUserNameBytes], const char* login, const char* session);
// Puts the session id that `arguments` (a request's query or posted form)
// carries, and a colon, in front of the non-empty user name `user` (cut to
// 63 characters). The id is the value of "sid" ("sid%08" when no "sid="
// occurs; "%07" stands for "&") where the parameter starts the text or
// follows "&" or "%07", and counts only with exactly 20 characters; false
// when the name stays.
bool tqAddSessionIdToUsername(char (&user)[httpd::kRpUserNameBytes], const char* arguments);

// The realms a file needs a login in (bit n-1: realm n-1), by its path:
// "/r1/" to "/r8/" anywhere give realm 0 to 7; the scripts, images, help
// and Flash files and the start, log-in and log-off pages need none;
// everything else realm 1.
uint8_t tqDetermineObjectAccess(const char* path);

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
