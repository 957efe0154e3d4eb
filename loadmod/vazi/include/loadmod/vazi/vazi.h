// The runtime's two processes: the load module's main process and its
// control process, which starts the module's processes from their
// descriptions (loadmod/lmdef.h), restarts and kills them, reports heap
// status, and serves the heap, the event plumbing and the configuration-key
// cache.
//
// The application manager tells main the control process's name (0x1800);
// main creates the control process and creates it again whenever it dies.
// Requests are answered with the request buffer itself, its number plus one
// and the status at +0x08. A request for one application process (kill,
// heap status) is addressed to that process wrapped as 0x1802 with the real
// number at +0x0C; the process's redirection table sends 0x1802 to the
// control process, which acts on the addressee.
//
// Requests that change the module (start, kill, 0x1811, heap growth, 0x1821)
// are taken only from the application manager ("appMgr"), the box
// ("appliance") and the module's own processes; death notices (252, 0x1821)
// only from the kernel, for the process they name by handle.
#pragma once

#include <cstdint>
#include <map>

#include "loadmod/signals/control_signals.h"
#include "ose/ose.h"

namespace utils {
class Dispatcher;
class EZNS;
}  // namespace utils

namespace loadmod {

struct POC;
struct MMSRegion;
class MemoryClient;
class VaziHeap;

inline constexpr ose::SIGSELECT VAZI_PRESENCE = 0x1800;  // +0x10 char[16]: the control process's name
inline constexpr ose::SIGSELECT VAZI_PRESENCE_REPLY = 0x1801;
inline constexpr ose::SIGSELECT VAZI_WRAPPED = 0x1802;     // +0x0C the inner number
inline constexpr ose::SIGSELECT VAZI_END_MODULE = 0x1811;  // to main: the module ends
inline constexpr ose::SIGSELECT VAZI_KILL = 0x1880;
inline constexpr ose::SIGSELECT VAZI_KILL_REPLY = 0x1881;
inline constexpr ose::SIGSELECT VAZI_HEAP_STATUS = 0x1882;  // reply +0x10: the block
inline constexpr ose::SIGSELECT VAZI_HEAP_STATUS_REPLY = 0x1883;
inline constexpr ose::SIGSELECT VAZI_VERSION = 0x1884;
inline constexpr ose::SIGSELECT VAZI_VERSION_REPLY = 0x1885;  // 16 bytes: +0x08 status, +0x0C the version
inline constexpr ose::SIGSELECT AM_PRESENCE = 270;
inline constexpr ose::SIGSELECT AM_PRESENCE_REPLY = 271;

// The runtime's signal version towards the application manager.
inline constexpr uint32_t VAZI_SIGNAL_VERSION = 2;

// Offsets of the requests and replies.
inline constexpr uint32_t VAZI_OFF_INNER = 0x0C;
inline constexpr uint32_t VAZI_OFF_NAME = 0x10;  // 0x1800: the control process's name (16 bytes)

// The OS block a started process runs in.
struct OSEBlock {
  MMSRegion* region = nullptr;  // holds the block's pool
  ose::PROCESS bid = 0;
};

// One process the runtime started.
struct VAZI_Process {
  // waiting: its region was refused while regions of dead processes wait
  // for their pools to go; it is created as soon as one of them is freed.
  enum State : uint32_t { none = 0, created = 1, started = 2, failed = 3, waiting = 4 };

  POC* description = nullptr;
  uint32_t state = none;
  ose::PROCESS process = 0;
  OSEBlock* block = nullptr;
  struct ArgRecord* args = nullptr;  // published as VAZI_ARGS
  bool restart = false;
  bool critical = false;
  uint8_t subscriber = 0;
  uint8_t realm = 0;
  VaziHeap* heap = nullptr;  // none for a process of the pool type
  uint32_t tag = 0;
  uint32_t argc = 0;
  uint32_t arglen = 0;
  char* arguments = nullptr;  // a copy of the argument block
  MemoryClient* client = nullptr;
  uint32_t handle = 0;  // how its death signal names it
};

// OS process id to record, ordered by id.
extern std::map<ose::PROCESS, VAZI_Process*> vaziProcessList;

// The control process's dispatcher and name-service client (null until its
// first start).
extern utils::Dispatcher* vazi_dispatcher;
extern utils::EZNS* vazi_ezns;

// The entry of main, "DEDIDO:<identity>": creates the control process and
// keeps it alive; ends the module on 0x1811.
void main(int argc, char** argv);

// The entry of the control process.
void vazi_main();

// Starts a process of the description `name` for (subscriber, realm): its
// OS id, or 0 when there is no such description, it cannot be made, or it
// waits for room (its state says so; it is made later). An existing
// instance of the pair is returned unless `new_instance`. The full name (28
// bytes) and the tag go to the outputs when given.
ose::PROCESS vazi_start_process(const char* name, char* name_out, bool restart, bool do_not_start,
                                uint32_t restart_indication, bool new_instance, bool critical, uint8_t subscriber,
                                uint8_t realm, uint32_t tag, uint32_t* tag_out, uint32_t arglen, const char* args);

// Answers the start request `*request` (0x1804 or 0x1806, sound) in its own
// buffer: status 0 with the process, its full name and tag when `pid` is
// not 0, else status 1.
void vazi_answer_start(ose::SIGNAL** request, ose::PROCESS pid, const char* full_name, uint32_t tag);

// Keeps the start request `*request` when the instance of the description
// `name` for (subscriber, realm) waits for room: true, and the request is
// answered once the instance is created (or has failed). False, the
// request untouched, otherwise.
bool vazi_hold_start(ose::SIGNAL** request, const char* name, uint8_t subscriber, uint8_t realm);

// The control process freed regions that waited for their pools: every
// process waiting for room is created again, in the order they began to
// wait; one refused again waits on while regions still wait, else fails.
void vazi_retry_waiting_starts();

// 252 for a started process (the control process's loop).
void vazi_process_died(ose::SIGNAL** sig);

// Answers a kill request (0x1880, unwrapped) for its addressee: status 0
// when it was a started process (it is killed and not restarted), else 1.
void vazi_kill_process(ose::SIGNAL** request);

// Hunts `name` with a 16-byte signal `number`, delivered when it exists.
void vazi_hunt(const char* name, ose::SIGSELECT number);

// The block error handler of the control process and of every started
// process's block.
ose::OSADDRESS vazi_block_error_handler(bool user_called, ose::OSERRCODE ecode, ose::OSERRCODE extra);

// The presence check 270: answered as 271 by any process that registers it.
void am_registerDefaultHandlers(utils::Dispatcher* dispatcher);
int am_handle_signal(ose::SIGNAL* sig, uint32_t user);

}  // namespace loadmod
