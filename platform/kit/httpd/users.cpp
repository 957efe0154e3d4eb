// The kit's user store: the logged-in users and their sessions.
//
// A session keeps a salted SHA-256 of its password, never the password: a
// later request's credentials are checked against the hash.

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <cstring>

#include "kit_state.h"

namespace httpd {

PasswordDigest::~PasswordDigest() {
  EVP_MD_CTX_free(context_);
  EVP_MD_free(sha256_);
}

// Draws one random salt, which every password hashed by this object shares. hash() relies on the
// salt and both OpenSSL objects, so this must have returned true first.
bool PasswordDigest::init() {
  sha256_ = EVP_MD_fetch(nullptr, "SHA256", nullptr);
  context_ = EVP_MD_CTX_new();
  return sha256_ && context_ && RAND_bytes(salt_.data(), int(salt_.size())) == 1;
}

// Digests the salt, then the password without its terminating NUL. EVP_DigestInit_ex2 restarts
// context_ each time, so one context serves all calls, but two calls must not overlap even though
// the method is const.
bool PasswordDigest::hash(const char* password, std::array<uint8_t, 32>* hash) const {
  unsigned length = 0;
  return EVP_DigestInit_ex2(context_, sha256_, nullptr) == 1 &&
         EVP_DigestUpdate(context_, salt_.data(), salt_.size()) == 1 &&
         EVP_DigestUpdate(context_, password, std::strlen(password)) == 1 &&
         EVP_DigestFinal_ex(context_, hash->data(), &length) == 1 && length == hash->size();
}

namespace {

// The strict bound leaves room for the terminating NUL in an entry's name.
bool is_name(const char* user) { return user && *user && std::strlen(user) < kRpUserNameBytes; }

// The entry is emptied before the callback runs, so close finds the session already gone. The
// function and its cookie are copied first because the clearing wipes them.
void end_session(RpData* kit, RpUser& user) {
  const RpSessionCloseFunction close = user.close;
  void* cookie = user.close_cookie;
  user = RpUser();
  if (close) close(kit, cookie);
}

}  // namespace

// An empty name marks a free entry. Sessions still starting are found too, so callers that must
// not accept them check starting themselves.
RpUser* find_user(RpData* kit, const char* name) {
  if (!is_name(name)) return nullptr;
  for (RpUser& user : kit->users)
    if (user.name[0] && std::strcmp(user.name, name) == 0) return &user;
  return nullptr;
}

// A null password counts as an empty one. CRYPTO_memcmp takes the same time wherever the hashes
// differ, so the duration does not tell how much of them matched.
bool session_password_matches(const RpData* kit, const RpUser& user, const char* password) {
  std::array<uint8_t, 32> hash;
  return kit->passwords.hash(password ? password : "", &hash) &&
         CRYPTO_memcmp(hash.data(), user.hash.data(), hash.size()) == 0;
}

void count_sessions_down(RpData* kit, uint32_t elapsed) {
  for (RpUser& user : kit->users) {
    // A timeout of 0 means the session does not expire by time.
    if (!user.name[0] || user.starting || user.timeout == 0) continue;
    // Stops at zero where the unsigned subtraction would wrap: with 5 seconds left and 8 elapsed
    // the result is 0, and the session ends.
    user.seconds_left = user.seconds_left > elapsed ? user.seconds_left - elapsed : 0;
    if (user.seconds_left == 0) end_session(kit, user);
  }
}

// Empties the entries without calling their close functions, unlike RpResetUserSession.
void drop_sessions(RpData* kit) {
  for (RpUser& user : kit->users) user = RpUser();
}

void RpSetServerPasswordTimeout(RpData* kit, uint32_t seconds) { kit->password_timeout = seconds; }

void RpSetSessionStartFunction(RpData* kit, RpSessionStartFunction function) { kit->session_start = function; }

void RpSetExternalPasswordFunction(RpData* kit, RpExternalPasswordFunction function) {
  kit->external_password = function;
}

void RpSetCurrentSessionCloseFunction(RpData* kit, RpSessionCloseFunction function, void* cookie) {
  // current_session is set only while session_start runs, so outside that callback this call does
  // nothing.
  if (!kit->current_session) return;
  kit->current_session->close = function;
  kit->current_session->close_cookie = cookie;
}

// On entry *access holds the rights wanted, on success the rights the user has; a refusal leaves
// it alone. One common bit is enough: wanted 0x6 against 0x2 passes and yields 0x2, while wanted 0
// is refused.
int RpCheckUserExitAuthorization(RpData* kit, unsigned connection, const char* user, const char* password, int,
                                 uint8_t* access) {
  if (connection >= kRpConnections || !access || !is_name(user)) return 0;
  const uint8_t wanted = *access;
  if (RpUser* known = find_user(kit, user)) {
    // A user with a session is judged by that session alone; a wrong password here does not fall
    // through to the external function.
    if (known->starting || !session_password_matches(kit, *known, password) || !(known->access & wanted)) return 0;
    // Each successful check restarts the countdown, so the timeout measures idle time.
    known->seconds_left = known->timeout;
    *access = known->access;
    return 1;
  }
  if (!kit->external_password) return 0;
  uint32_t word = 0;
  uint8_t granted = 0;
  RpRequest* request = &kit->connections[connection];
  if (kit->external_password(request, nullptr, user, password ? password : "", &word, &granted) != 1 ||
      !(granted & wanted))
    return 0;
  *access = granted;
  return 1;
}

int RpStartUserExitSession(RpData* kit, const char* user, uint8_t access) {
  if (!is_name(user)) return 0;
  // A user who already has an entry keeps it as it is; the access argument is not applied to it.
  if (find_user(kit, user)) return 1;
  RpUser* entry = nullptr;
  for (RpUser& candidate : kit->users)
    if (!candidate.name[0]) {
      entry = &candidate;
      break;
    }
  if (!kit->session_start || !entry) return 0;
  // The credentials of the request in the exit, whose check just passed.
  RpRequest* request = kit->in_exit;
  // The hash goes into an entry that has no name yet, so a failure here still leaves the entry
  // free.
  if (!request || std::strcmp(request->user, user) != 0 || !kit->passwords.hash(request->password, &entry->hash))
    return 0;
  std::strncpy(entry->name, user, kRpUserNameBytes - 1);
  // While starting is set the entry is taken and can be found by name, but it authorizes no
  // request, does not count down and is left out of the user count.
  entry->starting = true;
  entry->access = access;
  entry->remote = request->remote;
  entry->timeout = entry->seconds_left = kit->password_timeout;
  kit->current_session = entry;
  const int accepted = kit->session_start(request, user, request->password);
  kit->current_session = nullptr;
  if (!accepted) {
    *entry = RpUser();
    return 0;
  }
  entry->starting = false;
  return 1;
}

void RpResetUserSession(RpData* kit, const char* user) {
  if (RpUser* known = find_user(kit, user)) end_session(kit, *known);
}

void* RpGetPasswordCookie(const RpData* kit, const char* user) {
  RpUser* known = find_user(const_cast<RpData*>(kit), user);
  return known ? known->cookie : nullptr;
}

void RpSetPasswordCookie(RpData* kit, const char* user, void* cookie) {
  if (RpUser* known = find_user(kit, user)) known->cookie = cookie;
}

unsigned RpGetUserCount(const RpData* kit) {
  unsigned count = 0;
  for (const RpUser& user : kit->users) count += user.name[0] && !user.starting;
  return count;
}

// Indexes run over all entries, not just those in use. One still starting reports success with
// blank attributes, so it looks like a free one.
int RpGetUserAttributes(const RpData* kit, unsigned index, RpUserAttributes* attributes) {
  if (index >= kRpUsers || !attributes) return -1;
  const RpUser& user = kit->users[index];
  *attributes = {};
  if (user.starting) return 0;
  std::memcpy(attributes->name, user.name, sizeof user.name);
  attributes->access = user.access;
  attributes->remoteAddress = user.remote;
  attributes->timeout = user.timeout;
  attributes->secondsLeft = user.seconds_left;
  return 0;
}

// Only access and timeout are taken over; the name, address and secondsLeft passed in are ignored,
// and the countdown restarts from the new timeout.
int RpSetUserAttributes(RpData* kit, unsigned index, const RpUserAttributes& attributes) {
  if (index >= kRpUsers || !kit->users[index].name[0] || kit->users[index].starting) return -1;
  RpUser& user = kit->users[index];
  user.access = attributes.access;
  user.timeout = user.seconds_left = attributes.timeout;
  return 0;
}

}  // namespace httpd
