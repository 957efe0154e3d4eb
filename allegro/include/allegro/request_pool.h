// The request processes of www and the CGI hand-off: the kit's CGI user
// exit sends each "/cgi/" request to one of eight request processes, which
// build the page while www goes on serving, and hands their answers back
// to the kit.
#pragma once

#include <cstdint>

#include "kit/httpd/httpd.h"
#include "ose/ose.h"

namespace allegro {

struct ServerControlBlock;

inline constexpr unsigned kRequestProcesses = 8;
inline constexpr ose::OSADDRESS kRequestProcessStack = 12288;
inline constexpr ose::OSPRIORITY kRequestProcessPriority = 20;
// The connection index of an entry that serves none: no lookup matches it.
inline constexpr uint8_t kNoConnection = kRequestProcesses;
// The connection index of a busy entry whose connection closed before its
// answer came: the answer is dropped when it comes.
inline constexpr uint8_t kOrphaned = 0xFF;

struct RequestPoolEntry {
  ose::PROCESS pid;
  char name[20];  // "wwwReq<index>:<subscriber>.<realm>"
  ose::OSATTREF attachRef;
  uint32_t busy;
  uint32_t responded;
  uint8_t connId;
  char* content;  // the answer text (module heap), or null
  uint32_t kind;
};

// The body of the request processes (bound to WebReqTask by the module that
// carries the page generators); null: no pool can be made.
extern void (*wbWebReqTask)();

// The pool, from admin up to admin down: 1 made, 0 failed (nothing left).
int tqInitRequestThreads(ServerControlBlock* block);
void tqDeInitRequestThreads(ServerControlBlock* block);
// A stopped request process in `entry`, attached: 1, or 0 without one.
int tqCreateReqThread(RequestPoolEntry* entry, uint32_t subscriber, uint32_t realm);
// The lowest free entry, marked busy, its process started; null when all
// are busy.
RequestPoolEntry* tqAllocRequestThread(ServerControlBlock* block);
// Frees the entry of `pid` and stops its process.
void tqFreeRequestThread(ServerControlBlock* block, ose::PROCESS pid);
RequestPoolEntry* tqFindRequestThreadPid(ServerControlBlock* block, ose::PROCESS pid);
// The busy entry that serves kit connection `connection`, or null.
RequestPoolEntry* tqFindRequestThreadConnId(ServerControlBlock* block, uint8_t connection);

// The kit's CGI user exit.
void RpExternalCgi(httpd::RpData* kit, httpd::rpCgi* cgi);
// Answer helpers: the text (or 0, or kRpCgiHandedOut) with a state and a
// kind; the static error page `page` (0 out of memory, 1 processing thread
// died, 2 no credentials) as a final page.
void SetupCgiResponse(httpd::RpData* kit, httpd::rpCgi* cgi, char* text, int state, int kind);
void SetupCgiError(httpd::rpCgi* cgi, int page);
extern const char* const gCgiErrors[3];
// The connection closed before the exit was called again: the text goes.
void connClosedFreeContent(httpd::RpData* kit, unsigned connection, void* text);
int RpUserExitInit(httpd::RpData* kit);
int RpUserExitDeInit(httpd::RpData* kit);

// www's handlers of the answer (0x3a01) and of a request process's death
// (0x3a02); 0: the caller frees the signal.
int AsTaskHandleRsp(ose::SIGNAL* sig, uint32_t user);
int AsReqThreadAttach(ose::SIGNAL* sig, uint32_t user);

// "/cgi/home_f": the redirect to the home frame page under a new session id
// of 20 random digits, on the module heap; null without memory.
char* tqNewHomeFrameRedirect();

}  // namespace allegro
