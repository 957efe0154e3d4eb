// The HTTP engine's pool of server sessions.
#include "duza/fastpath/http_context.h"

#include <cstddef>
#include <new>
#include <type_traits>

#include "duza/fastpath/fp_global_data.h"
#include "duza/fastpath/xtte_faults.h"

namespace duza {
namespace {

// One pool buffer: the link, then the session.
struct HttpSessionBuffer {
  // Keeping the link outside _httpSession but in the same allocation lets http_link reach it from
  // a bare session pointer, with no lookup.
  HttpSessLink link;
  _httpSession session;
};
// freeSession hands the buffer back without running a destructor, so nothing in it may come to
// need one.
static_assert(std::is_trivially_destructible_v<HttpSessionBuffer>);

HttpSessionBuffer* buffer_of(_httpSession* session) {
  // This holds only for a session that lies inside an HttpSessionBuffer, as those from getSession
  // do. A session embedded elsewhere, such as a context's embeddedPassive, has no link before it
  // and must not be passed here.
  return reinterpret_cast<HttpSessionBuffer*>(reinterpret_cast<char*>(session) - offsetof(HttpSessionBuffer, session));
}

}  // namespace

HttpSessLink& http_link(_httpSession* session) { return buffer_of(session)->link; }

void HttpSessBlkMgr::init(uint32_t bufs, const char* text) {
  initialize(sizeof(HttpSessionBuffer), bufs, text, false, true, nullptr);
}

_httpSession* HttpSessBlkMgr::getSession() {
  void* buffer = initialized != 0 ? allocBuf() : nullptr;
  if (buffer == nullptr) return nullptr;
  // The empty parentheses zero the whole buffer before any constructor runs, so flags and pointers
  // of its last use do not carry over.
  return &(new (buffer) HttpSessionBuffer())->session;
}

void HttpSessBlkMgr::freeSession(_httpSession* session) { freeBuf(buffer_of(session)); }

bool HttpSessBlkMgr::ownsSession(const _httpSession* session) const {
  return session != nullptr && ownsInUse(buffer_of(const_cast<_httpSession*>(session)));
}

uint32_t http_closeFlags(const _httpSession* session, bool graceful) {
  uint32_t flags = SESC_RLS_SESSION | (graceful ? SESC_SEND_FIN : SESC_ABORT_SESSION);
  if ((session->flags & HTTP_SESS_NO_AUTODEC_ON_CLOSE) == 0) flags |= SESC_AUTO_DEC_USE;
  if ((session->flags & HTTP_SESS_AS_ACTIVE) == 0) flags |= SESC_DISCARD_RX_DATA;
  return flags;
}

void http_sendSessionCmd(fp_GlobalData* gd, const _httpSession* session, uint32_t flags) {
  xtte_sendSessionCmd(gd->vi, session->tlsg_p != nullptr ? kSessionChipDuza : kSessionChipTte, flags, session->id());
}

void http_givePortBack(fp_GlobalData* gd, _httpSession* session) {
  // Clearing the flag below makes a second call do nothing, so a port is freed once.
  if ((session->flags & HTTP_SESS_PIP) == 0) return;
  gd->pipAgent.freePort(session->pipPid, session->localAddress, session->localPort);
  session->flags &= ~HTTP_SESS_PIP;
}

}  // namespace duza
