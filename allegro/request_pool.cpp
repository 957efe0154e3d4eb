// The request processes and the CGI hand-off.

#include "allegro/request_pool.h"

#include <openssl/rand.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "allegro/as_task.h"
#include "allegro/server_control_block.h"
#include "allegro/sessions.h"
#include "allegro/www_events.h"
#include "allegro/www_signals.h"
#include "loadmod/heap/heap.h"
#include "loadmod/runtime.h"
#include "ose/arena.h"
#include "ose/bytes.h"
#include "utils/dbg.h"

namespace allegro {

void (*wbWebReqTask)() = nullptr;

const char* const gCgiErrors[3] = {
    "<HTML><HEAD><TITLE>Veyco Application Switch Manager</TITLE></HEAD><BODY><P>Server Error: Out of "
    "Memory</P></BODY></HTML>",
    "<HTML><HEAD><TITLE>Veyco Application Switch Manager</TITLE></HEAD><BODY><P>Server Error: Processing Thread "
    "died</P></BODY></HTML>",
    "<HTML><HEAD><TITLE>Veyco Application Switch Manager</TITLE></HEAD><BODY><P>Server Error: Could not obtain "
    "Authentication Credentials</P></BODY></HTML>",
};

namespace {

using httpd::rpCgi;
using httpd::RpData;

constexpr char kXmlDeclaration[] = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>";
constexpr char kHomeFrameFormat[] = "/home_f.htm?sid=%10.10u%10.10d";
constexpr int kNoPageError = 0, kThreadDiedError = 1, kCredentialsError = 2;

// A text variable of the calling process (its block's when it has none).
std::string own_variable(const char* name) {
  char* text = ose::get_env(ose::current_process(), name);
  std::string value = text ? text : "";
  if (text) ose::free_buf(&text);
  return value;
}

bool is_event_poll(const rpCgi* cgi) {
  return std::strcmp(cgi->fPathPtr, "/cgi/xml") == 0 && cgi->fArgumentBufferPtr &&
         std::strstr(cgi->fArgumentBufferPtr, "act=db-events") != nullptr;
}

// The connection closed while its request was out: the answer, when it
// comes, is thrown away, so that it can never reach the next client of the
// same connection.
void connClosedReleaseRequest(RpData*, unsigned connection, void*) {
  ServerControlBlock* block = ktcsDataPtr();
  if (!block) return;
  RequestPoolEntry* entry = tqFindRequestThreadConnId(block, uint8_t(connection));
  if (!entry) return;
  if (entry->responded) {
    loadmod::free(entry->content);
    tqFreeRequestThread(block, entry->pid);
  } else {
    entry->connId = kOrphaned;  // busy until its answer comes
  }
}

void forget_process(RequestPoolEntry& entry) {
  if (entry.attachRef && ose::get_ptype(entry.pid) != ose::OS_ZOOMBIE) ose::detach(&entry.attachRef);
  if (entry.pid) ose::kill_proc(entry.pid);
  entry.attachRef = 0;
  entry.pid = 0;
}

// Hands the request to a free request process.
void hand_out(RpData* kit, rpCgi* cgi, ServerControlBlock* block) {
  RequestPoolEntry* entry = tqAllocRequestThread(block);
  if (!entry) {
    // All eight are busy: the kit calls again on the connection's next run.
    SetupCgiResponse(kit, cgi, nullptr, httpd::kRpCgiNotReady, 0);
    return;
  }
  ose::SIGNAL* request = ose::alloc_or_null(kWwwRequestBytes, WWW_REQUEST);
  if (!request) {
    tqFreeRequestThread(block, entry->pid);
    SetupCgiError(cgi, kNoPageError);
    return;
  }
  const auto* cookie = static_cast<const SessionCookie*>(httpd::RpGetPasswordCookie(kit, cgi->fUserNamePtr));
  std::memset(reinterpret_cast<uint8_t*>(request) + 4, 0, kWwwRequestBytes - 4);
  ose::put32(request, kWwwRequestPath, ose::toWord32(cgi->fPathPtr));
  ose::put32(request, kWwwRequestArgument, cgi->fArgumentBufferPtr ? ose::toWord32(cgi->fArgumentBufferPtr) : 0);
  const uint32_t a = cgi->fRemoteAddress;
  std::snprintf(reinterpret_cast<char*>(request) + kWwwRequestClient, kWwwRequestClientBytes, "%u.%u.%u.%u", a >> 24,
                a >> 16 & 0xFF, a >> 8 & 0xFF, a & 0xFF);
  ose::put32(request, kWwwRequestUser, ose::toWord32(cgi->fUserNamePtr));
  ose::put32(request, kWwwRequestOrder, cookie && cookie->order ? ose::toWord32(cookie->order) : 0);
  ose::put32(request, kWwwRequestTransport, cookie ? cookie->sessionType : 1);
  ose::send(&request, entry->pid);
  entry->connId = uint8_t(cgi->fConnectionId);
  SetupCgiResponse(kit, cgi, httpd::kRpCgiHandedOut, httpd::kRpCgiNotReady, 0);
  httpd::RpSetConnectionCloseFunction(kit, cgi->fConnectionId, connClosedReleaseRequest, nullptr);
}

// Whether `user` may run the request: 1 yes (the cookie in *cookie), 0
// answered here.
bool authorized(RpData* kit, rpCgi* cgi, void** cookie) {
  const bool event_poll = is_event_poll(cgi);
  *cookie = httpd::RpGetPasswordCookie(kit, cgi->fUserNamePtr);
  if (!*cookie && event_poll) {
    // The dashboard's event poll neither prompts for a login nor starts one.
    SetupCgiResponse(kit, cgi, nullptr, httpd::kRpCgiFinal, httpd::kRpCgiNoPage);
    return false;
  }
  uint8_t access = 2;  // realm 1's
  int r =
      httpd::RpCheckUserExitAuthorization(kit, cgi->fConnectionId, cgi->fUserNamePtr, cgi->fPasswordPtr, 0, &access);
  if (r == 1 && !event_poll) {
    r = httpd::RpStartUserExitSession(kit, cgi->fUserNamePtr, access);
    if (!*cookie && r == 1) *cookie = httpd::RpGetPasswordCookie(kit, cgi->fUserNamePtr);
  }
  switch (r) {
    case 2: SetupCgiResponse(kit, cgi, nullptr, httpd::kRpCgiNotReady, 0); return false;
    case 0: SetupCgiResponse(kit, cgi, nullptr, httpd::kRpCgiFinal, httpd::kRpCgiUnauthorized); return false;
    case 1:
      if (*cookie) return true;
      tqHandleSessionAbort(kit, cgi->fUserNamePtr);
      SetupCgiError(cgi, kCredentialsError);
      return false;
    default: return false;
  }
}

}  // namespace

int tqCreateReqThread(RequestPoolEntry* entry, uint32_t, uint32_t) {
  if (!wbWebReqTask) return 0;
  void (*const body)() = wbWebReqTask;
  const ose::PROCESS pid = ose::create_process(
      ose::OS_PRI_PROC, entry->name, [body] { body(); }, kRequestProcessStack, kRequestProcessPriority, 0, 0, nullptr,
      0, 0);
  if (!pid) return 0;
  ose::SIGNAL* died = ose::alloc_or_null(4, WWW_REQUEST_PROCESS_DIED);
  if (!died) {
    ose::kill_proc(pid);
    entry->pid = 0;
    return 0;
  }
  entry->pid = pid;
  entry->attachRef = ose::attach(&died, pid);
  entry->busy = entry->responded = 0;
  entry->content = nullptr;
  entry->kind = 0;
  entry->connId = kNoConnection;
  for (const char* name : {"VAZI_SUBSCRIBER", "VAZI_REALM"}) {
    const std::string value = own_variable(name);
    if (!value.empty()) ose::set_env(pid, name, value.c_str());
  }
  return 1;
}

int tqInitRequestThreads(ServerControlBlock* block) {
  auto* pool = static_cast<RequestPoolEntry*>(loadmod::calloc(kRequestProcesses, sizeof(RequestPoolEntry)));
  if (!pool) return 0;
  block->requestPool = pool;
  const uint32_t subscriber = loadmod::own_subscriber(), realm = loadmod::own_realm();
  for (unsigned i = 0; i < kRequestProcesses; ++i) {
    std::snprintf(pool[i].name, sizeof pool[i].name, "wwwReq%u:%u.%u", i, subscriber, realm);
    if (!tqCreateReqThread(&pool[i], subscriber, realm)) {
      tqDeInitRequestThreads(block);
      return 0;
    }
  }
  return 1;
}

void tqDeInitRequestThreads(ServerControlBlock* block) {
  RequestPoolEntry* pool = block->requestPool;
  if (!pool) return;
  for (unsigned i = 0; i < kRequestProcesses; ++i) {
    forget_process(pool[i]);
    loadmod::free(pool[i].content);
  }
  loadmod::free(pool);
  block->requestPool = nullptr;
}

RequestPoolEntry* tqAllocRequestThread(ServerControlBlock* block) {
  for (unsigned i = 0; block->requestPool && i < kRequestProcesses; ++i) {
    RequestPoolEntry& entry = block->requestPool[i];
    if (entry.busy || !entry.pid) continue;
    entry.busy = 1;
    ose::start(entry.pid);
    return &entry;
  }
  return nullptr;
}

void tqFreeRequestThread(ServerControlBlock* block, ose::PROCESS pid) {
  RequestPoolEntry* entry = tqFindRequestThreadPid(block, pid);
  if (!entry) return;
  entry->busy = entry->responded = 0;
  entry->content = nullptr;
  entry->connId = kNoConnection;
  ose::stop(pid);
}

RequestPoolEntry* tqFindRequestThreadPid(ServerControlBlock* block, ose::PROCESS pid) {
  for (unsigned i = 0; block->requestPool && pid && i < kRequestProcesses; ++i)
    if (block->requestPool[i].pid == pid) return &block->requestPool[i];
  return nullptr;
}

RequestPoolEntry* tqFindRequestThreadConnId(ServerControlBlock* block, uint8_t connection) {
  for (unsigned i = 0; block->requestPool && i < kRequestProcesses; ++i) {
    RequestPoolEntry& entry = block->requestPool[i];
    if (entry.busy && entry.connId == connection) return &entry;
  }
  return nullptr;
}

char* tqNewHomeFrameRedirect() {
  // The session id must not be guessable: its digits come from the
  // random generator, not from the clock.
  uint32_t numbers[2];
  if (RAND_bytes(reinterpret_cast<unsigned char*>(numbers), sizeof numbers) != 1) return nullptr;
  const size_t bytes = std::strlen(kHomeFrameFormat) + 21;
  auto* text = static_cast<char*>(loadmod::malloc(bytes));
  if (text) std::snprintf(text, bytes, kHomeFrameFormat, numbers[0], int(numbers[1] & 0x7FFFFFFF));
  return text;
}

void RpExternalCgi(RpData* kit, rpCgi* cgi) {
  if (cgi->fResponseMarker && cgi->fResponseMarker != httpd::kRpCgiHandedOut) {
    // The text has been sent.
    loadmod::free(cgi->fResponseMarker);
    SetupCgiResponse(kit, cgi, nullptr, httpd::kRpCgiFinal, 0);
    return;
  }
  if (std::strcmp(cgi->fPathPtr, "/cgi/home_f") == 0) {
    char* redirect = tqNewHomeFrameRedirect();
    if (redirect)
      SetupCgiResponse(kit, cgi, redirect, httpd::kRpCgiTextReady, httpd::kRpCgiRedirect);
    else
      SetupCgiError(cgi, kNoPageError);
    return;
  }
  void* cookie = nullptr;
  if (std::strcmp(cgi->fPathPtr, "/cgi/help") != 0 && !authorized(kit, cgi, &cookie)) return;
  if (cgi->fHttpRequest != httpd::kRpGet && cgi->fHttpRequest != httpd::kRpPost) {
    SetupCgiResponse(kit, cgi, nullptr, httpd::kRpCgiFinal, 0);
    return;
  }
  ServerControlBlock* block = ktcsDataPtr();
  if (!block) ose::assertion_failed("ktcsDataPtr != NULL", __FILE__, __LINE__);
  RequestPoolEntry* entry = tqFindRequestThreadConnId(block, uint8_t(cgi->fConnectionId & 0xFF));
  if (entry) {
    if (!entry->responded) {
      SetupCgiResponse(kit, cgi, httpd::kRpCgiHandedOut, httpd::kRpCgiNotReady, 0);
      return;
    }
    if (entry->content)
      SetupCgiResponse(kit, cgi, entry->content, httpd::kRpCgiTextReady, int(entry->kind));
    else if (entry->kind >= 3 && entry->kind <= 5)
      SetupCgiResponse(kit, cgi, nullptr, httpd::kRpCgiFinal, int(entry->kind));
    else
      SetupCgiError(cgi, kNoPageError);
    tqFreeRequestThread(block, entry->pid);
    return;
  }
  if (cgi->fResponseMarker == httpd::kRpCgiHandedOut) {
    // Handed out, and its process has gone since.
    httpd::RpSetConnectionCloseFunction(kit, cgi->fConnectionId, nullptr, nullptr);
    SetupCgiError(cgi, kThreadDiedError);
    return;
  }
  hand_out(kit, cgi, block);
}

void SetupCgiResponse(RpData* kit, rpCgi* cgi, char* text, int state, int kind) {
  const bool buffer = text && text != httpd::kRpCgiHandedOut;
  cgi->fResponseBufferPtr = buffer ? text : nullptr;
  cgi->fResponseBufferLength = buffer ? uint32_t(std::strlen(text)) : 0;
  if (buffer) {
    if (std::strncmp(text, kXmlDeclaration, sizeof kXmlDeclaration - 1) == 0)
      cgi->fDataType = httpd::kRpMimeXml;
    else if (std::strcmp(cgi->fPathPtr, "/cgi/debug") == 0 || std::strcmp(cgi->fPathPtr, "/cgi/rpdebug") == 0)
      cgi->fDataType = httpd::kRpMimePlain;
  }
  if (state == httpd::kRpCgiTextReady)
    httpd::RpSetConnectionCloseFunction(kit, cgi->fConnectionId, connClosedFreeContent, text);
  if (state == httpd::kRpCgiFinal) httpd::RpSetConnectionCloseFunction(kit, cgi->fConnectionId, nullptr, nullptr);
  cgi->fResponseMarker = text;
  cgi->fResponseState = state;
  cgi->fResponseType = kind;
}

void SetupCgiError(rpCgi* cgi, int page) {
  cgi->fResponseBufferPtr = gCgiErrors[page];
  cgi->fResponseBufferLength = uint32_t(std::strlen(gCgiErrors[page]));
  cgi->fResponseMarker = nullptr;
  cgi->fResponseState = httpd::kRpCgiFinal;
  cgi->fResponseType = 0;
}

void connClosedFreeContent(RpData* kit, unsigned connection, void* text) {
  const bool buffer = text && text != httpd::kRpCgiHandedOut;
  loadmod::genevent(&www_evt_connection_closed, int(connection), buffer ? "was" : "was not");
  if (buffer) loadmod::free(text);
  httpd::RpSetConnectionCloseFunction(kit, connection, nullptr, nullptr);
}

int RpUserExitInit(RpData*) { return 0; }
int RpUserExitDeInit(RpData*) { return 0; }

int AsTaskHandleRsp(ose::SIGNAL* sig, uint32_t) {
  ServerControlBlock* block = ktcsDataPtr();
  const ose::PROCESS from = ose::sender(&sig);
  RequestPoolEntry* entry = block ? tqFindRequestThreadPid(block, from) : nullptr;
  if (!entry || !entry->busy || ose::sigsize(&sig) < kWwwResponseKind + 4) {
    utils::dbgprintf("www: answer 0x%x from 0x%x, no request of its, dropped\n", unsigned(WWW_RESPONSE),
                     unsigned(from));
    return 0;
  }
  const uint32_t text = ose::get32(sig, kWwwResponseText);
  char* content = text ? ose::fromWord32<char>(text) : nullptr;
  if (entry->connId == kOrphaned) {
    // Its connection has gone.
    loadmod::free(content);
    tqFreeRequestThread(block, from);
    return 0;
  }
  entry->responded = 1;
  entry->content = content;
  entry->kind = ose::get32(sig, kWwwResponseKind);
  return 0;
}

int AsReqThreadAttach(ose::SIGNAL* sig, uint32_t) {
  ServerControlBlock* block = ktcsDataPtr();
  const ose::PROCESS from = ose::sender(&sig);
  RequestPoolEntry* entry = block ? tqFindRequestThreadPid(block, from) : nullptr;
  if (!entry || !loadmod::is_death_notice(from)) {
    utils::dbgprintf("www: death notice 0x%x from 0x%x, no request process of its, dropped\n",
                     unsigned(WWW_REQUEST_PROCESS_DIED), unsigned(from));
    return 0;
  }
  loadmod::free(entry->content);
  entry->attachRef = 0;
  tqCreateReqThread(entry, loadmod::own_subscriber(), loadmod::own_realm());
  return 0;
}

}  // namespace allegro
