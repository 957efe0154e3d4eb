// The web server process "www": it carries one instance of the HTTP kit
// and drives it cooperatively, alternating between polling one signal and
// running the kit's connection tasks, twenty steps at a time, each step the
// action of the state table `stt` for (loopState, loopEvent).
//
// Administrative up and down, port changes and access-mode changes reach
// the loop as changes of the control block (server_control_block.h) made by
// the web tables' code, which runs in this process while a management
// signal is dispatched: while loopState is 0 directly, afterwards through
// the change flags and event 5 (reconfigure), 2 (go down) or 3 (go up).
//
// After twenty steps the process waits 50 ms. Once it has served, that wait
// is a poll with a time-out: a signal that comes (an answer, SIGIO of a
// client) ends it and is dispatched, and the next step serves.
#pragma once

#include <cstdint>

#include "allegro/server_control_block.h"
#include "kit/httpd/httpd.h"
#include "ose/ose.h"

namespace utils {
class Dispatcher;
class EZNS;
}  // namespace utils

namespace allegro {

// Steps between two waits, and the wait.
inline constexpr int kStepsPerRound = 20;
inline constexpr ose::OSTIME kRoundWaitMs = 50;

// The process entry (LMPOC_AsTask): never returns while the process runs.
void AsTask();

// Start-up: 1 started (the kit too, when the saved configuration enables
// it), 0 failed with nothing left behind.
int AsInitTask(httpd::RpData** kit, ServerControlBlock** block, utils::Dispatcher** dispatcher, utils::EZNS** ezns);
// A kit instance with its ports, the request pool, and with `open_listeners`
// and the socket layer up, the listeners of the access mode: 1, or 0 with
// nothing of it left.
int AsTaskAdminUp(httpd::RpData** kit, ServerControlBlock* block, int open_listeners);

// The state table's actions.
enum Action : int { kInvalid = -1, kPoll = 1, kAdminDown = 2, kRestart = 3, kServe = 4, kConfigure = 5 };
extern const int stt[kLoopStates][kLoopEvents];
// One step: the action of (loopState, loopEvent); an invalid pair is an
// assertion failure, which ends the process.
void AsTaskStep(httpd::RpData** kit, ServerControlBlock* block);

void AsTaskCheckForSignals(ServerControlBlock* block);
// The wait after twenty steps: while up, until a signal comes (at most
// 50 ms), and none while a connection that reads has input waiting.
void AsTaskRoundWait(const httpd::RpData* kit, ServerControlBlock* block);
void AsTaskAdminDown(httpd::RpData** kit, ServerControlBlock* block);
int AsTaskRestart(httpd::RpData** kit, ServerControlBlock* block);
void AsTaskCheckConnections(httpd::RpData* kit, ServerControlBlock* block);
void AsTaskConfiguring(httpd::RpData* kit, ServerControlBlock* block);
// kind 0 (HTTP) or 2 (HTTPS).
void AsPortChange(httpd::RpData* kit, ServerControlBlock* block, int kind);
void AsModeChange(httpd::RpData* kit, ServerControlBlock* block);

// The socket library's call-backs.
void AsHandleSocketLayerUp(void* user);
void AsHandleSocketLayerDeath(void* user);
// The name service's call-backs for "tesseraService".
void TesseraSubscribeCallBack(const char* name, const char* path, uint32_t user);
void TesseraRemoveCallBack(const char* name, const char* path, uint32_t user);

// The process's error handler: the memory event on 0x820105; 0 always.
ose::OSADDRESS portico_err_hand(bool user_called, ose::OSERRCODE ecode, ose::OSERRCODE extra);
// "OSE_HEAP_EXT_PAGES": the pages that make 8 KiB, rounded up.
uint32_t AsHeapExtensionPages(uint32_t page_size);

// The handlers of the process's signal map; 1 when they kept the buffer.
int AsTaskAttach(ose::SIGNAL* sig, uint32_t user);
int tqHandleAuthReqSig(ose::SIGNAL* sig, uint32_t user);
int AsHandleTesseraHuntSig(ose::SIGNAL* sig, uint32_t user);
int AsHandleTesseraAttachSig(ose::SIGNAL* sig, uint32_t user);
int AsHandleCountersInsertMapSig(ose::SIGNAL* sig, uint32_t user);

// The management side, bound by the module that carries it: the start-up
// (broker hunt, registration and replay of the web tables, which write the
// saved configuration into the control block; it returns once they are
// replayed; www ignores its status) and the new hunt after the broker died.
// Null: none (the saved configuration is the control block's defaults).
extern int (*wbInitWebBrokerApi)(utils::Dispatcher* dispatcher, utils::EZNS* ezns);
extern void (*wbResetWebBrokerApi)();

// The process id of www (the target of the request processes' signals).
extern ose::PROCESS g_wwwMainPID;

// The pointer-valued variable `name` where the server keeps a process-wide
// record: the calling process's (www's own, or a test's), else www's, so
// that the request processes, which serve the server's tables to the
// pages, find the records there.
ose::OSADDRESS AsWwwVariable(const char* name);
// The kit instance of the running server (the variable "HTTP_DATA"), null
// while it is down.
httpd::RpData* AsKitInstance();
// Ends every process of the load module: the socket service is gone, or a
// listener the server must have cannot be opened.
[[noreturn]] void AsKillSegment(const char* why);

}  // namespace allegro
