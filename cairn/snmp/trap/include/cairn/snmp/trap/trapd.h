// The notification process "trap" of the snmp load module (one for the
// whole box: "trap:255.0"): it observes the event manager for the
// standard-trap events (module 0x3b) and, while system-event traps are on,
// the system logger for every log line, and hands both to the notification
// originator in run state 4, when its socket is open.
//
// Start-up (trapTask): the broker's answer list in "SIG_SEL_OVERRIDE"; the
// OS error handler; SNMP_AGENT_UP (0x2802) waited for, from the agent only;
// the dispatcher with the process's map in "DISPATCH_HANDLE"; the
// name-service client; the broker interface (its tables registered and the
// replay of the stored switches asked for: run state 2, and 3 once the
// replay's marker comes back in the main loop); the names
// "eventMgrService" and "sysLogger" followed; the socket client; "Trap
// process ready - waiting for requests"; the main loop.
//
// Whom it takes signals from: 0x505 and 0x507 from the event manager it
// found, 0x387 and 0x388 from the logger it found (the flow-control probes
// go back to them only), 0x2881 and 0x2883 as the death notices of those
// two, 0x2880 only as the answer of its own hunt, 0x2885 (an inform's
// time-out, to the inform queue) only as its own request's; any other
// sender's is freed with a log line. Every signal is read only within its
// size. The socket's SIGIO hands each datagram waiting on it to the
// process's engine, whose applications take the answers to informs.
//
// Where the system logger ends (0x2883), the logger is forgotten and its
// registration needed again, so that a restarted logger gets the
// registration and system-event traps go on.
#pragma once

#include <cstdint>
#include <string>

#include "cairn/cairn/cairn_module.h"
#include "cairn/snmp/agent/snmp_socket_util.h"
#include "cairn/snmp/snmp/snmp_engines.h"
#include "cairn/snmp/trap/inform_queue.h"
#include "ose/ose.h"

namespace utils {
class Dispatcher;
class EZNS;
}  // namespace utils

namespace cairn {

inline constexpr ose::SIGSELECT TRAP_OBSERVER_HUNT = 0x2880;
inline constexpr ose::SIGSELECT TRAP_EVTMGR_ATTACH = 0x2881;
inline constexpr ose::SIGSELECT TRAP_LOGGER_ATTACH = 0x2883;
inline constexpr ose::SIGSELECT TRAP_INFORM_TIMEOUT = 0x2885;

// The event and the logger signals the process takes.
inline constexpr ose::SIGSELECT EVT_REG_OBSERVER = 0x501, EVT_REG_OBSERVER_REPLY = 0x502, EVT_EVENT = 0x505,
                                EVT_FLOW_CONTROL = 0x507;
inline constexpr ose::SIGSELECT LOG_REG_LOGGER = 0x383, LOG_REG_LOGGER_REPLY = 0x384, LOG_DEREG_LOGGER = 0x385,
                                LOG_DEREG_LOGGER_REPLY = 0x386, LOG_MESSAGE_DATA = 0x387, LOG_FLOW_CONTROL = 0x388;

// A log line as the notification originator gets it.
struct FormattedTrap {
  std::string text;
  uint32_t maskHigh = 0, maskLow = 0;
  uint32_t level = 0;
  uint8_t vSwitch = 0, vRouter = 0;
};

// Where the process's notifications go (in the box, NotificationOriginator;
// without one none is sent).
class TrapOriginator {
 public:
  virtual ~TrapOriginator() = default;
  // A notification by name, with the filter mask and the vSwitch/vRouter
  // code it is sent for.
  virtual void sendTrap(const char* name, uint32_t maskHigh, uint32_t maskLow, uint32_t code) = 0;
  // A standard-trap event (0x3b0000 to 0x3b0008) with its three arguments,
  // raised in the vSwitch/vRouter `code`.
  virtual void handleRfcTrapEvent(uint32_t eventId, const uint32_t (&arguments)[3], uint32_t code) = 0;
  // A system log line.
  virtual void sendFormattedTrap(const FormattedTrap& line) = 0;
};

class trapd : public cairn_app_module {
 public:
  enum RunState : uint32_t { kNoBroker = 0, kRegistered = 1, kReplaying = 2, kReady = 3, kSending = 4 };
  enum AdminState : uint32_t { kDisabled = 1, kEnabled = 2 };

  trapd();
  void module_init() override {}

  // Gives `dispatcher` the process's map (events, log lines, flow control,
  // death notices, timers, the broker's end). False without memory.
  static bool registerSignals(utils::Dispatcher* dispatcher);

  // Waits for SNMP_AGENT_UP from "CAIRNSNMP:255.0"; another sender's is
  // freed with a log line and the wait goes on.
  static void awaitAgentUp();

  // Greets the broker, registers the process's tables (run state 1) and
  // asks for the replay of the stored switches (run state 2); the replay's
  // marker, dispatched in the main loop, ends it (replayed).
  void brokerIfcInit(utils::Dispatcher* dispatcher);
  // The broker's interface is done: run state 3, so that the next pass
  // opens the socket if traps are enabled.
  void replayed() { runState_ = kReady; }

  // Subscribes to "eventMgrService" and "sysLogger" on `ezns`; a refused
  // subscription is told (trapevt_ezns_err) and tried again every 5000 ms.
  void getEvtMgrPid(utils::EZNS* ezns);
  void getLogMgrPid(utils::EZNS* ezns);
  // A service's name appeared: waits for the process `path` and attaches
  // to it.
  void attachToEvtMgr(const char* path);
  void attachToLogMgr(const char* path);

  // Registrations; each true when it went through.
  bool registerForRfcTrapEvents();
  bool registerForEvents(const uint32_t* ids);
  bool registerForLogEvents();
  void deRegisterForLogEvents();

  // One main-loop pass (steps 1 to 6, then one signal waited for and
  // dispatched); `timeoutMs` bounds the wait when nothing is pending
  // (tests), else it is 1000 ms while a registration is needed and no
  // bound otherwise.
  void mainLoopPass(utils::Dispatcher* dispatcher, ose::OSTIME idleTimeoutMs = kForever);
  // Steps 1 to 6 of the pass.
  void followConfiguration();

  void openSocket();
  void closeSocket();
  void handleSocketDeath();
  void sendColdStartTrap();
  // One datagram waiting on the socket (the answer to an inform's step)
  // handed to the engine; false when none waited.
  bool readSocket();

  // The signal handlers' work; each answers the dispatcher's "taken".
  bool handleEvent(ose::SIGNAL* sig);
  bool handleSysloggerMessageData(ose::SIGNAL* sig);
  void handleEmDetach();
  void handleLoggerDetach();
  void handleCairnDetach();
  // A replay marker: from the process itself only.
  bool handleReplayMark(ose::SIGNAL* sig);
  // An inform's time-out (TRAP_INFORM_TIMEOUT, from the time-out server on
  // the process's own request): to the inform queue.
  void handleTimer(ose::SIGNAL* sig);

  // What the configuration's change hook sets.
  void setAdminState(uint32_t state) { adminState_ = state; }
  void setSystemEvtTraps(bool on) { systemEvtTraps_ = on; }
  // Started with arguments: no cold start is sent.
  void setStartedWithArguments(bool with) { withArguments_ = with; }
  void setOriginator(TrapOriginator* originator) { originator_ = originator; }
  // One message handed to the socket.
  void countTrapSent() { ++trapsSent_; }
  // The source address the socket was last given (0 for a new socket).
  uint32_t& sendSource() { return sendSource_; }

  uint32_t runState() const { return runState_; }
  uint32_t adminState() const { return adminState_; }
  bool systemEvtTraps() const { return systemEvtTraps_; }
  bool loggerRegistrationNeeded() const { return loggerRegNeeded_ != 0; }
  bool rfcRegistrationNeeded() const { return rfcRegNeeded_ != 0; }
  bool coldStartSent() const { return coldStartSent_; }
  uint32_t trapsSent() const { return trapsSent_; }
  ose::PROCESS evtMgr() const { return evtMgrPid_; }
  ose::PROCESS logger() const { return loggerPid_; }
  const SnmpSocketUtil& socket() const { return socket_; }
  // The process's engine, one for the module: it encodes the
  // notifications and takes the answers to informs (Responses and Reports,
  // through the inform queue's applications).
  static TrapEngine& engine();

  static constexpr ose::OSTIME kForever = 0xFFFFFFFF;

 private:
  // Waits for the process `path`, attaches `attachNumber` to it; the
  // process id and the reference into the fields given.
  void attachToProcess(const char* path, ose::SIGSELECT attachNumber, ose::PROCESS& pid, ose::OSATTREF& ref);
  void subscribe(utils::EZNS* ezns, const char* name, const char* service, bool logger);
  ose::SIGNAL* askLogger(ose::SIGSELECT number, ose::OSBUFSIZE bytes, ose::SIGSELECT answer,
                         void (*fill)(ose::SIGNAL*));
  bool awaitingRegistration() const;
  // A new socket whose input is told by SIGIO; false, told, when none.
  bool makeSocket();

  SnmpSocketUtil socket_;
  uint32_t runState_ = kNoBroker;
  uint32_t adminState_ = kDisabled;
  uint32_t loggerRegNeeded_ = 1;
  uint32_t rfcRegNeeded_ = 1;
  ose::OSATTREF evtMgrRef_ = 0;
  ose::PROCESS evtMgrPid_ = 0;
  ose::OSATTREF loggerRef_ = 0;
  ose::PROCESS loggerPid_ = 0;
  bool systemEvtTraps_ = false;
  uint32_t trapsSent_ = 0;
  uint32_t sendSource_ = 0;
  bool coldStartSent_ = false;
  bool withArguments_ = false;
  TrapOriginator* originator_ = nullptr;
  utils::Dispatcher* dispatcher_ = nullptr;
};

// The process's one object.
extern trapd trapMod;

// The process entry (LMPOC_trapTask), its notifications to the
// NotificationOriginator; never returns.
void trapTask(int argc, char** argv);
// The same process with its notifications to `originator` (a benchmark's
// module counts them in place of sending).
void trapTask(int argc, char** argv, TrapOriginator& originator);

}  // namespace cairn
