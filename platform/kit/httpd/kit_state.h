// The kit instance's records, shared by its units.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "kit/httpd/httpd.h"
#include "kit/httpd/request.h"
#include "tls.h"

typedef struct evp_md_st EVP_MD;
typedef struct evp_md_ctx_st EVP_MD_CTX;

namespace httpd {

// The salted SHA-256 the sessions keep of their passwords. The digest is
// fetched once and its context reused: a fetch per request (the implicit one
// of EVP_sha256) takes the library's locks, and cost more than the rest of a
// small page's request.
class PasswordDigest {
 public:
  PasswordDigest() = default;
  PasswordDigest(const PasswordDigest&) = delete;
  PasswordDigest& operator=(const PasswordDigest&) = delete;
  ~PasswordDigest();
  // Fetches the digest and draws the salt; false when either failed.
  bool init();
  // The salted hash of `password` into `hash`; false when the library failed.
  bool hash(const char* password, std::array<uint8_t, 32>* hash) const;

 private:
  EVP_MD* sha256_ = nullptr;
  EVP_MD_CTX* context_ = nullptr;
  std::array<uint8_t, 16> salt_ = {};
};

// The connection's own states besides idle (0) and waiting (4).
inline constexpr int kRpConnectionReading = 1;
inline constexpr int kRpConnectionInExit = 2;  // the CGI exit has the request
inline constexpr int kRpConnectionSending = 3;
inline constexpr int kRpConnectionFile = 5;  // reading a page from the file layer

// Where a page's file is on its way.
enum class FilePhase { none, opening, reading, closing };

// A connection's request record.
struct RpRequest {
  RpData* kit = nullptr;
  unsigned index = 0;
  int state = kRpConnectionIdle;
  bool secure = false;
  uint32_t remote = 0, local = 0;
  uint16_t local_port = 0;
  std::unique_ptr<TlsSession> tls;

  RequestReader reader;
  std::string in;  // plaintext read but not yet taken by the reader
  // The credentials of the request, from its Authorization header.
  char user[kRpUserNameBytes] = {};
  char password[kRpPasswordBytes] = {};

  // Bytes in the TCP layer's hands (they must stay put until it is done),
  // and those that follow.
  std::string sending, queued;
  bool send_busy = false;
  bool close_after_send = false;
  // After the bytes in flight: the request is done (the exit is called once
  // more when it handed over a text).
  bool answer_queued = false;
  bool exit_text_sent = false;

  // The query split (RpCheckQuery) and the form of the request.
  std::string argument;
  bool argument_set = false;
  std::string stored_query;
  char cookie[kRpCookieBytes] = {};

  // A page function's answer: a redirect to the next page.
  std::string next_page;
  bool redirect = false;

  // The page of a request outside "/cgi/".
  FilePhase file_phase = FilePhase::none;
  std::string file_path;
  RpFileObject file;
  std::string file_data;
  std::array<uint8_t, 4096> file_chunk = {};

  rpCgi cgi = {};
  char* texts = nullptr;  // the exit's texts, one block of the porting's memory
  size_t texts_bytes = 0;

  RpConnectionCloseFunction close_function = nullptr;
  void* close_argument = nullptr;

  uint32_t first_byte = 0;  // kit seconds: the request's first byte
  uint32_t progress = 0;    // the last send started or completed
  uint32_t idle_since = 0;  // waiting for a request
};

struct RpUser {
  char name[kRpUserNameBytes] = {};   // empty: a free entry
  bool starting = false;              // inside the start call-back
  std::array<uint8_t, 32> hash = {};  // of the password, salted
  uint8_t access = 0;
  uint32_t remote = 0;
  uint32_t timeout = 0;
  uint32_t seconds_left = 0;
  void* cookie = nullptr;
  RpSessionCloseFunction close = nullptr;
  void* close_cookie = nullptr;
};

struct RpData {
  RpPorting porting;
  unsigned port_count = 0;
  std::array<uint16_t, kRpPorts> ports = {};
  std::array<int, kRpPorts> kinds = {};
  bool started = false;
  std::unique_ptr<TlsContext> tls;
  std::array<RpRequest, kRpConnections> connections;

  std::array<RpUser, kRpUsers> users;
  PasswordDigest passwords;
  uint32_t password_timeout = 0;
  RpSessionStartFunction session_start = nullptr;
  RpExternalPasswordFunction external_password = nullptr;
  RpUser* current_session = nullptr;  // the one whose start call-back runs
  RpRequest* in_exit = nullptr;       // the request the CGI exit is called for
  struct Realm {
    std::string name;
    uint8_t security_level = 0;
  };
  std::array<Realm, 4> realms;
  std::string server_name;
  struct Page {
    std::string path;
    RpPageFunction function;
  };
  std::vector<Page> pages;       // the object list
  RpRequest* in_page = nullptr;  // the request a page function runs for

  // The kit's seconds, counted from its ticks so that their wrap does not
  // turn time back.
  uint32_t seconds = 0;
  uint32_t last_ticks = 0;
  uint32_t ms_carry = 0;
  uint32_t timer_seconds = 0;  // of the last timer task
};

// The kit's time, advanced from the clock.
uint32_t kit_now(RpData* kit);

// The user store's part of the timer task: `elapsed` seconds went by.
void count_sessions_down(RpData* kit, uint32_t elapsed);
// Ends every session without its close call-back (de-initialisation).
void drop_sessions(RpData* kit);
// Checks `user`'s password against the session's: true when they agree.
bool session_password_matches(const RpData* kit, const RpUser& user, const char* password);
RpUser* find_user(RpData* kit, const char* name);

}  // namespace httpd
