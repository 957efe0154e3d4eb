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

// Termination codes of the ways a session is ended (4: the kit's
// inactivity time-out, set at the start).
inline constexpr int kTermLogoff = 2, kTermTimeout = 4, kTermAbort = 7, kTermKill = 11;

// Sets up a new kit instance: the server's name "VeycoAppSwitch HTTPD" and
// its realms, 0 "VeycoAppSwitch_1" (security level 16), 1 "VeycoAppSwitch"
// (2), 2 "VeycoAppSwitch_3" and 3 "VeycoAppSwitch_4" (18); no user is
// predefined.
void RpInitializeBox(httpd::RpData* kit);

// The profile check of an authenticated web login (the management side's
// tqValidProfile, bound by it): 1 when the order's profile may use the web
// interface; otherwise it ends the order's accounting and answers 0. Null:
// every login is refused.
extern int (*wbValidProfile)(authentication::authRequestOrderV1* order);

// The login of kit user `user` (its part after the first colon) with
// `password` from `client` at the authentication service, the terminal "xml"
// for a user without a session id, else "https" or "http" by `secure`; the
// order (owned by the caller), or null when refused.
authentication::authRequestOrderV1* tqSessionLogin(const char* user, const char* password, bool secure,
                                                   uint32_t client);
// The kit's password check: the login, whose order is deleted at once; 1
// when accepted (the word 0 and every realm), else 0.
int SpwdGetExternalPassword(httpd::RpRequest* request, void* argument, const char* user, const char* password,
                            uint32_t* word, uint8_t* access);
// The kit's session start: logs in again and keeps the order in the
// session's cookie, counts the session, gives a session with an id its
// cleared-counter map, and starts its accounting. 0 refuses the session.
int tqSessionStarted(httpd::RpRequest* request, const char* user, const char* password);
// The session's end: its map goes, its accounting stops with the order's
// termination code, the order and the cookie are freed.
void tqSessionClosed(httpd::RpData* kit, void* cookie);

// The sessions as the wwwSessions table lists them, keyed by (login name,
// session id; "0" without one). Found: the seconds left, the client, the
// accounting start (calendar seconds) and the type (1 HTTP, 2 HTTPS).
struct SessionInfo {
  uint32_t secondsLeft = 0, remoteAddress = 0, startTime = 0, sessionType = 0;
};
bool tqFindSession(const char* login, const char* session, SessionInfo* info);
// The session with the smallest key greater than (login, session), both
// compared byte by byte, login first; its key replaces the given one.
bool tqGetNextSession(char (&login)[httpd::kRpUserNameBytes], char (&session)[httpd::kRpUserNameBytes],
                      SessionInfo* info);
// The kit's users (its low 8 bits), 0 without a kit.
unsigned tqGetUserCount();
// The kit's user store: its entries and the bytes of a name.
void tqGetUserStructInfo(unsigned* entries, unsigned* nameBytes);
// Ends the session (login, session) with code 11; nothing when none.
void tqRemoveSession(const char* login, const char* session);
// Ends every session of `sessionType` (1 HTTP, 2 HTTPS) with code 11.
void tqRemoveSessions(uint32_t sessionType);
void tqHandleSessionLogoff(httpd::RpData* kit, const char* user);

// The log-off page of the kit's object list (kLogoutPage): the session of
// the request's user ends with code 2 when the request's credentials hold
// it; the answer is a redirect to "/off.htm" in every case.
inline constexpr const char* kLogoutPage = "/logout.htm";
void PgLogout_Func(httpd::RpData* kit);
void tqHandleSessionKill(httpd::RpData* kit, const char* user);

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
