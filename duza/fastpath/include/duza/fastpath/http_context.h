// The HTTP engine's records: one `_httpContext` per client connection (an
// engine context of type 3), holding the client's session and pointing at
// the server's, and the `_httpSession` of one C14 TCP session. Server
// sessions come from the pool `HttpSessBlkMgr`; in a pool buffer a session
// is preceded by the link that chains it on the idle-session list or in
// the pooled-connection table.
#pragma once

#include <cstdint>

#include "duza/fastpath/block_mgr.h"
#include "duza/fastpath/xtte_context.h"

namespace duza {

struct _httpSession;

// The list link ahead of a pooled session.
struct HttpSessLink {
  _httpSession* next = nullptr;
  _httpSession* prev = nullptr;
};

enum : uint32_t {
  HTTP_SESS_OPEN = 0x1,                 // the C14 session exists
  HTTP_SESS_OPE_HAS_OBJ = 0x2,          // the policy engine holds an object to free
  HTTP_SESS_NO_AUTODEC_ON_CLOSE = 0x4,  // the close leaves the stream's use count alone
  HTTP_SESS_PIP = 0x40,                 // the local address and port came from a proxy-IP pool
  HTTP_SESS_KEPT = 0x80,                // a server session kept idle or pooled after a response
  HTTP_SESS_AS_ACTIVE = 0x80000000,     // an auto-stream reads from this session
};

struct _httpSession {
  uint32_t flags = 0;
  _ctxRegEntry registration;  // the 20-bit session id and the owning context
  uint32_t curObj = 0;        // the policy engine's handle of the current object
  uint32_t policyId = 0;      // client: the request policy; server: the response policy
  uint8_t keepalive = 0;
  uint8_t finTerminated = 0;
  // The request is held whole and may be sent twice (a client's session).
  uint8_t repeatable = 0;
  uint8_t stickyHashValid = 0;
  uint32_t stickyHash = 0;
  uint32_t curSn = 0;         // where the session's next object starts
  uint32_t policyOffset = 0;  // the program the policy engine runs on its objects
  xtteContext* tlsg_p = nullptr;
  uint32_t pipPid = 0;  // the proxy-IP pool of the local address (with PIP)
  uint32_t localAddress = 0;
  uint32_t remoteAddress = 0;
  uint16_t localPort = 0;
  uint16_t remotePort = 0;
  uint64_t pooledAt = 0;  // time base when it entered the pooled-connection table

  uint32_t id() const { return registration.id; }
};

enum : uint32_t {
  HTTP_CTX_ALLOCATED = 0x2,   // held by the engine
  HTTP_CTX_SET_COOKIE = 0x4,  // the response carries a switch-managed cookie
  HTTP_CTX_TUNNEL = 0x8,      // the connection is spliced
  HTTP_CTX_MUX = 0x10,        // the request uses a pooled server connection
};

inline constexpr uint32_t kHttpNoCipher = 101;
inline constexpr uint32_t kHttpRsHistory = 2;

struct _httpContext : xtteContext {
  _httpSession* active;
  _httpSession* passive;
  _httpSession embeddedPassive;
  uint32_t flags;
  uint32_t vsId;
  uint32_t sgId;
  uint32_t rsId;
  uint32_t ar;  // attempts remaining for the current request
  uint32_t rsHist[kHttpRsHistory];
  uint32_t rsHistCount;
  uint32_t instance;
  uint32_t cipher;
};

// The pool of server sessions, one session a buffer behind its link.
class HttpSessBlkMgr : public BlockMgr {
 public:
  void init(uint32_t bufs, const char* text);
  // A cleared session (no flags, unlinked); null when the pool has none.
  _httpSession* getSession();
  void freeSession(_httpSession* session);
  // Whether `session` is one of this pool's sessions handed out.
  bool ownsSession(const _httpSession* session) const;
};

// The link ahead of a pool session.
HttpSessLink& http_link(_httpSession* session);

struct fp_GlobalData;

// The SessionCmd flags that close `session`: released, with FIN when
// `graceful`, else aborted; the stream's use count dropped unless
// NO_AUTODEC_ON_CLOSE; received data discarded unless an auto-stream reads
// it.
uint32_t http_closeFlags(const _httpSession* session, bool graceful);
// Sends SessionCmd with `flags` for the session: to the TTE, or to DuZA
// when a TLS glue context terminates its TLS.
void http_sendSessionCmd(fp_GlobalData* gd, const _httpSession* session, uint32_t flags);
// With PIP: the local address and port go back to their proxy-IP pool and
// PIP is cleared.
void http_givePortBack(fp_GlobalData* gd, _httpSession* session);

}  // namespace duza
