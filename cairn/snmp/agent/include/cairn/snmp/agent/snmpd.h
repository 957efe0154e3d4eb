// The SNMP agent process "CAIRNSNMP" of the snmp load module (one for the
// whole box: "CAIRNSNMP:255.0"): the UDP socket it answers SNMP on, the
// engine it hands each datagram to, the tables it owns through the
// management agent library, and its start-up and main loop.
//
// Start-up (snmpTask): the OS error handler; the broker greeted; the
// framework's and the applications' start-up modules; the notification
// process "trap:255.0" waited for and told SNMP_AGENT_UP (0x2802, in the
// buffer of the hunt's 0x2801); the dispatcher published in
// "DISPATCH_HANDLE" with the agent's handlers (0xa17, 0x2800); the socket
// client on the realm's socket service; the POSIX signals and the up-time;
// the tables created, registered and the stored configuration replayed
// (brokerIfcInit); the engine's boots; the metadata watcher; "Process
// ready - waiting for requests". Then the main loop for ever: each round
// moves the socket after the admin state and the port, waits up to 1000 ms
// for a signal, dispatches it and applies the metadata's news.
//
// The socket: bound to 127.0.0.1 while the card's "realm.0.0.netns" is "no",
// else to every address of the management vRouter's namespace; on the
// configured port (the card's "port.snmp" until a stored row gives one, 161
// without it). Served: "[CAIRNSNMP] serves snmp on <address>:<port>" on
// standard error; a bind that fails: "[CAIRNSNMP] cannot serve snmp on
// <address>:<port>: <cause>; trying again in 1 s", once per cause, and the
// next round tries again.
//
// Whom the agent takes its signals from: 0x2800 from itself and the
// notification process only, 0x2801 only as the answer of its own hunt,
// 0xa17 only as the end of the broker it greeted; others are freed with a
// log line.
#pragma once

#include <cstdint>

#include "cairn/cairn/cairn_module.h"
#include "cairn/snmp/agent/snmp_socket_util.h"
#include "cairn/snmp/snmp/snmp_engines.h"
#include "ose/ose.h"

namespace utils {
class Dispatcher;
}

namespace cairn {

inline constexpr ose::SIGSELECT SNMP_TRAP_HUNT = 0x2801;
inline constexpr ose::SIGSELECT SNMP_AGENT_UP = 0x2802;
inline constexpr ose::SIGSELECT SNMP_REPLAY_MARK = 0x2803;

class snmpd : public cairn_app_module {
 public:
  enum SocketState : uint32_t { kBeforeReplay = 0, kOpen = 3, kClosed = 4 };
  enum AdminState : uint32_t { kDisabled = 1, kEnabled = 2 };
  static constexpr uint16_t kDefaultPort = 161;

  snmpd();

  // Gives `dispatcher` the agent's handlers: the broker's end (0xa17) and
  // the statistics increments (0x2800), then the metadata watcher's
  // notices. False without memory.
  static bool registerSignals(utils::Dispatcher* dispatcher);

  // Records the current process (module group "cairn1").
  void module_init() override;

  // Waits for "trap:255.0" and tells it the agent is up (SNMP_AGENT_UP in
  // the buffer of the hunt's SNMP_TRAP_HUNT); another process's 0x2801 is
  // freed with a log line. Without a buffer for the hunt: its event, a
  // second, the process ended.
  static void announceToTrap();

  // Creates the tables, registers them and waits for the replay of the
  // stored configuration; the socket state is then 4 (closed).
  void brokerIfcInit(utils::Dispatcher* dispatcher);
  // The stored configuration is replayed: the socket state becomes 4, so
  // that the next round opens the socket if the agent is enabled.
  void replayed() { socketState_ = kClosed; }
  void setEngineBoots();

  // Steps 1 to 3 of a main-loop round: the socket after the admin state,
  // the port and the restart flag, which it clears (a closed socket opens
  // on the port of the moment).
  void followConfiguration();
  // A whole round: followConfiguration, one signal (waited for up to
  // `timeoutMs`) dispatched or refused, the metadata's news, the up-time.
  void mainLoopRound(utils::Dispatcher* dispatcher, ose::OSTIME timeoutMs = 1000);

  void openSocket();
  void closeSocket();
  void handleSocketDeath();
  void handleDetach();
  // Reads and answers one datagram; false when none waited.
  bool snmpUdpHandler();

  // What the configuration's change hook sets.
  void setAdminState(uint32_t state) { adminState_ = state; }
  void setPort(uint16_t port);

  uint32_t socketState() const { return socketState_; }
  uint32_t adminState() const { return adminState_; }
  uint16_t port() const { return port_; }
  bool restartPending() const { return restart_ != 0; }
  ose::PROCESS process() const { return pid_; }
  const SnmpSocketUtil& socket() const { return socket_; }

 private:
  // Tells the operator once per cause why the port is not served.
  void cannotServe(int error);

  SnmpSocketUtil socket_;
  uint32_t socketState_ = kBeforeReplay;
  uint32_t adminState_ = kDisabled;
  ose::PROCESS pid_ = 0;
  uint16_t port_ = kDefaultPort;
  uint8_t restart_ = 0;
  // The cause of the last "cannot serve" line; 0 once served.
  int toldCause_ = 0;
};

// The process's one agent object.
extern snmpd snmpMod;

// The process's engine, made at its first use and kept for the module's
// life.
snmpUdpEngine& getSnmpUdpEngine();

// The process entry (LMPOC_snmpTask); returns only when the first signal
// buffer cannot be had.
void snmpTask(int argc, char** argv);

}  // namespace cairn
