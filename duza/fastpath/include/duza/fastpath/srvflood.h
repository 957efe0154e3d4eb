// The server-flood generator: a load test of the servers behind a layer-4
// virtual service. While "srvflood" is set, the first client connection to
// such a service reaches no server; the process keeps "srvflood_sessions"
// server connections in flight to the real services of the service's group
// instead, opening each again as soon as the last one was created, until a
// second client connection asks it to stop; then it reports the rate.
#pragma once

#include <cstdint>

#include "duza/fastpath/xtte_context.h"
#include "duza/system/c14vi.h"
#include "duza/system/util/duza_ostringstream.h"

namespace duza {

struct fp_GlobalData;
struct _srvfloodContext;

// One connection of the flood: the client's, or one to a real service.
struct _srvfloodSession {
  xtteContext* tlsg_p = nullptr;  // its TLS glue context, if any
  uint32_t localAddress = 0;
  uint16_t localPort = 0;
  uint32_t remoteAddress = 0;
  uint16_t remotePort = 0;
  uint32_t pipPid = 0;  // the proxy-IP pool of the local address
  uint32_t id = 0;      // the client's virtual service, a flood session's real service
  _srvfloodContext* owner = nullptr;
  uint32_t sessionId = 0;
  uint8_t open = 0;
};

// The process's one flood (in its global data).
struct _srvfloodContext {
  uint32_t sgId = 0;
  _srvfloodSession client;
  _srvfloodSession* sessions = nullptr;  // "srvflood_sessions" of them, in the module heap
  uint32_t instance = 0;
  uint8_t running = 0;
  uint8_t stopping = 0;
  uint64_t started = 0;      // time base
  uint64_t connections = 0;  // creations answered
  uint32_t outstanding = 0;  // creations not answered yet
  uint32_t noconnects = 0;
  uint32_t nosessionid = 0;
};

struct Clock {
  // Time-base ticks as microseconds.
  static uint64_t microseconds(uint64_t ticks, uint64_t ticksPerUsec);
};

// The accept handler of a layer-4 service's InitParserCmd while "srvflood"
// is set: the first connection starts a flood, one during a flood stops it.
void srvfloodcb_INITPARSC_OpenPassiveSession(C14Vi* vi, void* userHandle, C14RespWrap* resp, fp_GlobalData* gd,
                                             const uint8_t* payload);
// The answer to one flood session's creation; its user handle the session.
void srvfloodcb_CRSES2R_OpenActiveSession(C14Vi* vi, void* user, C14RespWrap* resp, void* userHandle);

// "srvflood(<instance>)         ", the tag every line of the generator starts with.
duzaOstringstream& operator<<(duzaOstringstream& out, const _srvfloodContext& ctx);

}  // namespace duza
