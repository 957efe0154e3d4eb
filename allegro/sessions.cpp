// The web server's login sessions.

#include "allegro/sessions.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <string_view>
#include <utility>

#include "allegro/as_task.h"
#include "allegro/clear_counters.h"
#include "allegro/server_control_block.h"
#include "authentication/auth_api.h"
#include "loadmod/heap/heap.h"
#include "utils/text.h"

namespace allegro {
namespace {

// Copies `text` into `out`, cut to its size.
template <size_t N>
void copy_cut(char (&out)[N], std::string_view text) {
  // One byte is kept for the terminator: a text of 20 characters put into 16 bytes leaves 15 of
  // them.
  const size_t n = std::min(text.size(), N - 1);
  std::memcpy(out, text.data(), n);
  out[n] = '\0';
}

// Where the value of the first parameter named by `tag` begins: the tag
// starts the text or follows a separator ("&" or "%07"); npos without one.
size_t value_after(std::string_view text, std::string_view tag) {
  // A hit inside a longer name is passed over and the search goes on behind it. In "xsid=1&sid=2"
  // the hit at 1 follows an "x", the one at 7 follows "&", and the result is 11.
  for (size_t at = text.find(tag); at != std::string_view::npos; at = text.find(tag, at + tag.size()))
    if (at == 0 || text[at - 1] == '&' || (at >= 3 && text.substr(at - 3, 3) == "%07")) return at + tag.size();
  return std::string_view::npos;
}

}  // namespace

// The kit knows a user as "session:login", or as the bare login when there is no session id.
// "ab12:joe" gives login "joe" and session "ab12"; "joe" gives session "0". The first colon
// splits, so a login may contain further colons but a session id may not.
void tqSplitUsernameAndSession(const char* user, char (&login)[httpd::kRpUserNameBytes],
                               char (&session)[httpd::kRpUserNameBytes]) {
  const std::string_view name(user);
  const size_t colon = name.find(':');
  copy_cut(login, colon == std::string_view::npos ? name : name.substr(colon + 1));
  copy_cut(session, colon == std::string_view::npos ? std::string_view("0") : name.substr(0, colon));
}

// The reverse of tqSplitUsernameAndSession: session "0" means no id, so the login stands alone
// without a colon.
void tqMakeAllegroUsername(char (&user)[httpd::kRpUserNameBytes], const char* login, const char* session) {
  if (std::strcmp(session, "0") == 0)
    copy_cut(user, login);
  else
    copy_cut(user, std::string(session) + ":" + login);
}

// Turns "joe" into "<id>:joe" with the id found in the request's arguments, in the plain or the
// "%08" spelling. When it returns false, `user` is unchanged.
bool tqAddSessionIdToUsername(char (&user)[httpd::kRpUserNameBytes], const char* arguments) {
  if (!user[0] || !arguments) return false;
  const std::string_view text(arguments);
  size_t start = value_after(text, "sid=");
  if (start == std::string_view::npos) start = value_after(text, "sid%08");
  if (start == std::string_view::npos) return false;
  // The value ends at the next "&", else at the next "%07", else with the text.
  size_t end = text.find('&', start);
  if (end == std::string_view::npos) end = text.find("%07", start);
  const std::string_view id = text.substr(start, end == std::string_view::npos ? end : end - start);
  // Any other length is refused outright; the id is neither cut nor padded.
  if (id.size() != kSessionIdLength) return false;
  // The joined string is a temporary, complete before copy_cut writes, so `user` can be both
  // source and target.
  copy_cut(user, std::string(id) + ":" + user);
  return true;
}

// Gives the access bits a path asks for: realm n is bit n - 1, so "/r1/" gives 1, "/r3/" gives 4
// and "/r8/" gives 128. 0 means that no realm is asked for.
uint8_t tqDetermineObjectAccess(const char* path) {
  const std::string_view p(path);
  // The realm tag may stand anywhere in the path and is tested before the open folders, so
  // "/images/r3/a.gif" gives 4, not 0. With several tags the lowest realm wins.
  for (int realm = 1; realm <= 8; ++realm) {
    const char tag[] = {'/', 'r', char('0' + realm), '/', '\0'};
    if (p.find(tag) != std::string_view::npos) return uint8_t(1u << (realm - 1));
  }
  for (const char* open : {"/scripts/", "/images/", "/help/", "/flash/", "/noFlash/"})
    if (p.starts_with(open)) return 0;
  for (const char* page : {"/default.htm", "/webmgr.htm", "/off.htm"})
    if (p == page) return 0;
  // A path matched by nothing above falls to realm 2, so a new page is not open unless it is
  // listed.
  return 2;
}

void tqHandleSessionHelper(httpd::RpData* kit, const char* user, int code) {
  const auto* cookie = static_cast<const SessionCookie*>(httpd::RpGetPasswordCookie(kit, user));
  // The code must go in before the reset: the session's close function, tqSessionClosed, stops the
  // accounting with this order and then deletes it.
  if (cookie && cookie->order) authentication::authApi_ReqOrder_EditTermCode(cookie->order, code);
  httpd::RpResetUserSession(kit, user);
}

void tqHandleSessionAbort(httpd::RpData* kit, const char* user) { tqHandleSessionHelper(kit, user, kTermAbort); }
void tqHandleSessionLogoff(httpd::RpData* kit, const char* user) { tqHandleSessionHelper(kit, user, kTermLogoff); }
void tqHandleSessionKill(httpd::RpData* kit, const char* user) { tqHandleSessionHelper(kit, user, kTermKill); }

void PgLogout_Func(httpd::RpData* kit) {
  // Only the session's own credentials end it: a user name alone is no
  // proof of anything.
  if (httpd::RpCurrentUserHasSession(kit)) tqHandleSessionLogoff(kit, httpd::RpGetCurrentUserName(kit));
  // The redirect happens with or without a session, to a page that tqDetermineObjectAccess leaves
  // open, so it still loads after the logoff.
  httpd::RpSetNextFilePage(kit, "/off.htm");
  httpd::RpSetRedirect(kit);
}

void RpInitializeBox(httpd::RpData* kit) {
  httpd::RpAddPageFunction(kit, kLogoutPage, PgLogout_Func);
  httpd::RpSetServerName(kit, "VeycoAppSwitch HTTPD");
  httpd::RpSetRealmInformation(kit, 0, "VeycoAppSwitch_1", 16);
  httpd::RpSetRealmInformation(kit, 1, "VeycoAppSwitch", 2);
  httpd::RpSetRealmInformation(kit, 2, "VeycoAppSwitch_3", 18);
  httpd::RpSetRealmInformation(kit, 3, "VeycoAppSwitch_4", 18);
}

// While this is null, tqSessionLogin refuses every login.
int (*wbValidProfile)(authentication::authRequestOrderV1* order) = nullptr;

// Checks the credentials and returns the authenticated order, which the caller must delete, or
// null with the order already deleted. "ab12:joe" logs in as "joe" from terminal "http" or
// "https"; a name without a colon counts as "xml", whatever `secure` says.
authentication::authRequestOrderV1* tqSessionLogin(const char* user, const char* password, bool secure,
                                                   uint32_t client) {
  using namespace authentication;
  const char* colon = std::strchr(user, ':');
  char dotted[16];
  copy_cut(dotted, utils::ipAddrToChar(client));
  authRequestOrderV1* order = authApi_ReqOrder_Create();
  if (!order) return nullptr;
  const char* terminal = !colon ? "xml" : secure ? "https" : "http";
  // The first edit that fails stops the chain, and authentication is then not tried with a
  // half-filled order.
  const bool edited = authApi_ReqOrder_EditUser(order, colon ? colon + 1 : user) == 1 &&
                      authApi_ReqOrder_EditPassword(order, password) == 1 &&
                      authApi_ReqOrder_SetDevInfo(order, terminal) == 1 &&
                      authApi_ReqOrder_SetIpAddress(order, dotted) == 1;
  if (edited && authApi_ReqOrder_AuthUserSession(order) == 1 && wbValidProfile && wbValidProfile(order) == 1)
    return order;
  authApi_ReqOrder_Delete(order);
  return nullptr;
}

// Answers only whether the credentials hold: the order is deleted again and no session is kept.
// Access 255 has all eight realm bits of tqDetermineObjectAccess set, and is written even when the
// login fails.
int SpwdGetExternalPassword(httpd::RpRequest* request, void*, const char* user, const char* password, uint32_t* word,
                            uint8_t* access) {
  *word = 0;
  *access = 255;
  authentication::authRequestOrderV1* order =
      tqSessionLogin(user, password, httpd::RpRequestIsSecure(request), httpd::RpGetRemoteIpAddress(request));
  if (!order) return 0;
  authentication::authApi_ReqOrder_Delete(order);
  return 1;
}

// Logs in anew and keeps the order, unlike SpwdGetExternalPassword. The cookie owns the order from
// here on, and tqSessionClosed releases both.
int tqSessionStarted(httpd::RpRequest* request, const char* user, const char* password) {
  const bool secure = httpd::RpRequestIsSecure(request);
  authentication::authRequestOrderV1* order =
      tqSessionLogin(user, password, secure, httpd::RpGetRemoteIpAddress(request));
  if (!order) return 0;
  auto* cookie = static_cast<SessionCookie*>(loadmod::calloc(1, sizeof(SessionCookie)));
  if (!cookie) {
    authentication::authApi_ReqOrder_Delete(order);
    return 0;
  }
  // The name is kept in the cookie because tqSessionClosed looks there for the colon.
  copy_cut(cookie->userName, user);
  cookie->order = order;
  cookie->remoteAddress = httpd::RpGetRemoteIpAddress(request);
  // tqRemoveSessions selects by this value: 2 for a secure login, 1 for a plain one.
  cookie->sessionType = secure ? 2 : 1;
  if (ServerControlBlock* block = ktcsDataPtr()) ++block->sessionsStarted;
  httpd::RpData* kit = AsKitInstance();
  httpd::RpSetPasswordCookie(kit, user, cookie);
  httpd::RpSetCurrentSessionCloseFunction(kit, tqSessionClosed, cookie);
  if (std::strchr(user, ':')) InitClearCounters(order);
  authentication::authApi_ReqOrder_ActgStart(order);
  // Timeout is the code set in advance: abort, logoff and kill overwrite it through
  // tqHandleSessionHelper, so a session that ends without them keeps it.
  authentication::authApi_ReqOrder_EditTermCode(order, kTermTimeout);
  return 1;
}

void tqSessionClosed(httpd::RpData*, void* cookie) {
  auto* session = static_cast<SessionCookie*>(cookie);
  if (!session) return;
  // The same colon test as at the start, so that counters are released only for sessions that had
  // them set up.
  if (std::strchr(session->userName, ':')) DeInitClearCounters(session->order);
  authentication::authApi_ReqOrder_ActgStop(session->order);
  // Deleted only after the counters and the accounting, which both still use the order.
  authentication::authApi_ReqOrder_Delete(session->order);
  loadmod::free(session);
}

namespace {

// The cookie of kit entry `index` and its name, or null for a free entry or
// one without a cookie.
const SessionCookie* session_at(httpd::RpData* kit, unsigned index, httpd::RpUserAttributes* user) {
  if (httpd::RpGetUserAttributes(kit, index, user) != 0 || !user->name[0]) return nullptr;
  return static_cast<const SessionCookie*>(httpd::RpGetPasswordCookie(kit, user->name));
}

void fill(const httpd::RpUserAttributes& user, const SessionCookie& cookie, SessionInfo* info) {
  info->secondsLeft = user.secondsLeft;
  info->remoteAddress = cookie.remoteAddress;
  info->startTime = authentication::authApi_ReqOrder_GetStartTime(cookie.order);
  info->sessionType = cookie.sessionType;
}

}  // namespace

// `info` is filled only when the result is true.
bool tqFindSession(const char* login, const char* session, SessionInfo* info) {
  httpd::RpData* kit = AsKitInstance();
  if (!kit) return false;
  char name[httpd::kRpUserNameBytes];
  tqMakeAllegroUsername(name, login, session);
  httpd::RpUserAttributes user;
  for (unsigned n = 0; n < httpd::kRpUsers; ++n)
    if (const SessionCookie* cookie = session_at(kit, n, &user); cookie && std::strcmp(user.name, name) == 0) {
      fill(user, *cookie, info);
      return true;
    }
  return false;
}

// Walks the sessions in text order of login, then session id, though the kit's table has no such
// order. Each call scans the whole table for the smallest key above the given one. With ("amy",
// "0") and ("joe", "ab12"), starting from two empty strings gives amy, then joe, then false. The
// position is a key and not an index, so a session that ends between calls does not upset the
// walk.
bool tqGetNextSession(char (&login)[httpd::kRpUserNameBytes], char (&session)[httpd::kRpUserNameBytes],
                      SessionInfo* info) {
  httpd::RpData* kit = AsKitInstance();
  if (!kit) return false;
  const std::pair<std::string, std::string> given(login, session);
  std::pair<std::string, std::string> best;
  bool found = false;
  httpd::RpUserAttributes user;
  for (unsigned n = 0; n < httpd::kRpUsers; ++n) {
    const SessionCookie* cookie = session_at(kit, n, &user);
    if (!cookie) continue;
    char its_login[httpd::kRpUserNameBytes], its_session[httpd::kRpUserNameBytes];
    tqSplitUsernameAndSession(user.name, its_login, its_session);
    const std::pair<std::string, std::string> key(its_login, its_session);
    // Strictly greater, or the walk would return the given session for ever.
    if (key > given && (!found || key < best)) {
      best = key;
      found = true;
      // Overwritten each time a smaller key turns up, so `info` ends up matching `best`.
      fill(user, *cookie, info);
    }
  }
  if (!found) return false;
  // The key found replaces the given one, ready to be passed to the next call.
  copy_cut(login, best.first);
  copy_cut(session, best.second);
  return true;
}

unsigned tqGetUserCount() {
  httpd::RpData* kit = AsKitInstance();
  return kit ? httpd::RpGetUserCount(kit) & 0xFF : 0;
}

void tqGetUserStructInfo(unsigned* entries, unsigned* nameBytes) {
  *entries = httpd::kRpUsers;
  *nameBytes = httpd::kRpUserNameBytes;
}

void tqRemoveSession(const char* login, const char* session) {
  SessionInfo ignored;
  // An unknown session is left at that. A hit also proves that the kit exists, so it is not tested
  // again below.
  if (!tqFindSession(login, session, &ignored)) return;
  char name[httpd::kRpUserNameBytes];
  tqMakeAllegroUsername(name, login, session);
  tqHandleSessionKill(AsKitInstance(), name);
}

void tqRemoveSessions(uint32_t sessionType) {
  httpd::RpData* kit = AsKitInstance();
  if (!kit) return;
  httpd::RpUserAttributes user;
  for (unsigned n = 0; n < httpd::kRpUsers; ++n)
    if (const SessionCookie* cookie = session_at(kit, n, &user); cookie && cookie->sessionType == sessionType)
      tqHandleSessionKill(kit, user.name);
}

// False means the kit has no such index, which is what ends the loops of the two callers below. A
// free entry gives true with an empty name, so they must test for that themselves.
bool lookupAllegroUsername(httpd::RpData* kit, unsigned index, char (&name)[httpd::kRpUserNameBytes]) {
  httpd::RpUserAttributes user;
  if (httpd::RpGetUserAttributes(kit, index, &user) != 0) return false;
  std::memcpy(name, user.name, sizeof name);
  return true;
}

void tqSessionCloseAll(httpd::RpData* kit) {
  char name[httpd::kRpUserNameBytes];
  for (unsigned n = 0; lookupAllegroUsername(kit, n, name); ++n)
    if (name[0]) tqHandleSessionKill(kit, name);
}

// Ends the first session whose order matches, and no more than that one.
void tqHandleAuthSessionKill(httpd::RpData* kit, const authentication::authRequestOrderV1* order) {
  char name[httpd::kRpUserNameBytes];
  for (unsigned n = 0; lookupAllegroUsername(kit, n, name); ++n) {
    const auto* cookie = static_cast<const SessionCookie*>(httpd::RpGetPasswordCookie(kit, name));
    if (name[0] && cookie && authentication::authApi_ReqOrder_RoMatch(cookie->order, order) == 1) {
      tqHandleSessionKill(kit, name);
      return;
    }
  }
}

}  // namespace allegro
