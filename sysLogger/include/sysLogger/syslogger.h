// The system logger: the process "sysLogger:255.0" of bedrock, publishing
// "sysLogger".
//
// It observes every loggable event (the event manager's class key 0x40001,
// window 100), keeps the formats that every load module registers with it,
// counts each event, makes it one log line and offers the line to its
// destinations: remote syslog hosts, the debug console, the RAM event log,
// the log file and process loggers. It owns the tables of its hosts, of the
// events and of its configuration, and follows the vSwitch, vRouter and
// filter profile tables. Events that arrive before the IP layer of its
// vRouter reports a usable management address wait in a backlog for the
// remote hosts, which is replayed, one entry per loop, once the address is
// usable and the socket is open.
#pragma once

#include <cstdint>

#include "loadmod/event.h"
#include "ose/ose.h"
#include "sysLogger/event_counter.h"
#include "sysLogger/message.h"
#include "utils/fmt_table.h"

namespace utils {
class Dispatcher;
class EZNS;
}  // namespace utils

namespace sysLogger {

// The signal-buffer size classes of the logger's process.
extern const uint32_t sysLogger_buffer_sizes[];

// The service name the logger publishes.
inline constexpr char kSysLoggerService[] = "sysLogger";

// The logger's own signals.
inline constexpr ose::SIGSELECT SL_REPLAY_COMPLETE = 0x200;  // the broker replayed the logger's tables
inline constexpr ose::SIGSELECT SL_VIPR_HUNT = 0x201;        // the IP layer of the vRouter appeared
inline constexpr ose::SIGSELECT SL_VIPR_ATTACH = 0x202;      // it died
inline constexpr ose::SIGSELECT SL_TIMER_EXPIRED = 0x203;    // ask the IP layer again
inline constexpr ose::SIGSELECT SL_EVTMGR_HUNT = 0x204;      // the event manager appeared
inline constexpr ose::SIGSELECT SL_EVTMGR_ATTACH = 0x205;    // it died
inline constexpr ose::SIGSELECT SL_ROWS_LATE = 0x209;        // the broker's rows did not come in time

// The IP layer's address request and its answer: +0x0C a 16-bit word, 4 in
// its top four bits and the vRouter in its low 12; +0x14 the byte 0x71; the
// answer's +0x18 a 16-bit entry count, entries of 28 bytes from +0x1C. The
// management interface is usable when an entry's second word is 3.
inline constexpr ose::SIGSELECT VIPR_ADDR_REQUEST = 0xF0D;
inline constexpr ose::SIGSELECT VIPR_ADDR_REPLY = 0xF0E;
inline constexpr uint32_t VIPR_REQUEST_BYTES = 24;
inline constexpr uint32_t VIPR_OFF_REALM = 0x0C;
inline constexpr uint32_t VIPR_OFF_KIND = 0x14;
inline constexpr uint8_t VIPR_KIND = 0x71;
inline constexpr uint32_t VIPR_OFF_COUNT = 0x18;
inline constexpr uint32_t VIPR_OFF_ENTRIES = 0x1C;
inline constexpr uint32_t VIPR_ENTRY_BYTES = 28;
inline constexpr uint32_t VIPR_USABLE = 3;

// What every handler of the logger works on.
struct SysLoggerState {
  utils::FormatTable formats;
  EventCounter counter;
  EventSummary summary;
  ose::PROCESS evtmgr = 0;  // the event manager the logger is registered with
  ose::PROCESS vipr = 0;    // the IP layer of the logger's vRouter; 0 while unknown
  utils::EZNS* ezns = nullptr;
  utils::Dispatcher* dispatcher = nullptr;
  uint32_t agent = 0;  // the management agent's handle
  // The schema parser whose word the logger's tables wait for; 0 once they
  // are registered.
  ose::PROCESS rows_source = 0;
  // The parser's answers still awaited (the logger's module, provisioning).
  unsigned rows_awaited = 0;
  // What the RAM event log holds: records ("EVTLOG_NUM_ENTRIES") and the
  // bytes of their texts ("EVTLOG_SIZE").
  uint32_t evtlog_entries = 0;
  uint32_t evtlog_size = 0;
};

// The logger's state (null until it runs).
extern SysLoggerState* sl_state;

// The logger's process id (0 until it runs), for the shell commands of the
// load module.
extern ose::PROCESS syslogger_pid;
// Loggable events received.
extern uint32_t numRcvd;

// The logger's own events, which never reach the log file.
extern const loadmod::EventRecord slmgr_persistent_file_open_error;
extern const loadmod::EventRecord slmgr_persistent_file_write_error;

// The process's entry.
void sysLogger_main(int argc, char** argv);

// Frees what a dead life of the logger made (its process killed, or its
// kernel ended), running none of its teardown: the agent, the signals, the
// timer, the attaches, the descriptors, the region and the heap blocks that
// it names went with that process. Each life starts with it; it makes no
// kernel call.
void bury_dead_life();

// The low byte of the calling process's variable `name` (0 without it).
uint8_t vazi_byte(const char* name);

// Hunts `name` with a 4-byte SL_EVTMGR_HUNT and waits for it: the process
// that answered.
ose::PROCESS hunt_forever(const char* name);

// Registers with the event manager for every loggable event, window 100,
// retrying until it is accepted; handles nothing else meanwhile.
void sysLoggerRegisterForLogEvents();

// Logs one event live and keeps it in the backlog while there is one.
void sysLoggerHandleLogEvent(SysLoggerState& state, EventView event);

// A format registration (0x305): added and answered when asked. Whether the
// buffer was kept (sent back).
bool logManagerHandleRegFmtRqst(utils::FormatTable& table, ose::SIGNAL* sig);

// An event of id 0x40001 carries a format entry in its argument area: added.
bool sysLoggerHandleTableUpdateEvent(utils::FormatTable& table, EventView event);

// The IP layer's address request for the logger's vRouter, to `vipr`.
void sysLoggerSendViprRqst(ose::PROCESS vipr);
// Whether the answer shows a usable management address.
bool sysLoggerHandleViprRsp(ose::SIGNAL* answer);

// The socket layer's callbacks: opens the UDP socket; forgets it.
void sysLoggerHandleSocketLayerAvailable(void* argument);
void sysLoggerHandleSocketLayerDeath(void* argument);

}  // namespace sysLogger
