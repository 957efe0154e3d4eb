// Process loggers: processes that registered with the logger for a copy of
// every log line, filtered by level, vSwitch and vRouter. Each is a
// destination of `loggers` under (its process id, 0x40000) and gets each
// line as a signal.
//
// They take part in the event manager's flow control: when the event
// manager probes the logger (0x507), the logger probes every ready process
// logger (0x388) and answers the event manager only once all of them have
// returned their probe, so a slow process logger slows the logger's intake
// instead of being flooded. A process logger returns its probe only after
// every line sent before it.
#pragma once

#include <cstddef>
#include <cstdint>

#include "ose/ose.h"
#include "sysLogger/destination.h"

namespace sysLogger {

// The signals of process loggers (32-bit words unless said).
// 0x383 register (28 bytes): +0x08 status (answer), +0x0C filter flags
// (16-bit), +0x10 level, +0x14 vSwitch (8-bit), +0x15 vRouter (8-bit), +0x18
// initial flow state. Answered 0x384 in the same buffer: 0 registered, 2
// already registered, 1 refused (a request shorter than its layout).
inline constexpr ose::SIGSELECT SL_REGISTER_LOGGER = 0x383;
inline constexpr ose::SIGSELECT SL_REGISTER_LOGGER_REPLY = 0x384;
// 0x385 deregister (12 bytes): +0x08 status. Answered 0x386: 0 removed, 3
// not registered.
inline constexpr ose::SIGSELECT SL_DEREGISTER_LOGGER = 0x385;
inline constexpr ose::SIGSELECT SL_DEREGISTER_LOGGER_REPLY = 0x386;
// 0x387 a line (48 + its length): +0x08 level, +0x0C event id, +0x10 time,
// +0x14 card address high half, +0x18 raiser, +0x1C vSwitch (8-bit), +0x1D
// vRouter (8-bit), +0x20 destination mask (64-bit), +0x28 the text without
// its final newline, NUL-terminated.
inline constexpr ose::SIGSELECT SL_LOG_LINE = 0x387;
// 0x388 the probe (48 bytes), returned by the process logger.
inline constexpr ose::SIGSELECT SL_LOGGER_FC = 0x388;
// 0x208 a process logger died (its attach signal, 4 bytes).
inline constexpr ose::SIGSELECT SL_PROC_LOGGER_ATTACH = 0x208;

inline constexpr uint32_t PL_OFF_STATUS = 0x08, PL_OFF_FLAGS = 0x0C, PL_OFF_LEVEL = 0x10, PL_OFF_SUBSCRIBER = 0x14,
                          PL_OFF_REALM = 0x15, PL_OFF_FLOW = 0x18;
inline constexpr ose::OSBUFSIZE kRegisterBytes = 0x1C, kDeregisterBytes = 0x0C;
inline constexpr uint32_t LINE_OFF_LEVEL = 0x08, LINE_OFF_ID = 0x0C, LINE_OFF_TIME = 0x10, LINE_OFF_CARD = 0x14,
                          LINE_OFF_PID = 0x18, LINE_OFF_SUBSCRIBER = 0x1C, LINE_OFF_REALM = 0x1D, LINE_OFF_MASK = 0x20,
                          LINE_OFF_TEXT = 0x28;
inline constexpr ose::OSBUFSIZE kLineOverhead = 48, kProbeBytes = 48;

inline constexpr uint32_t PL_REGISTERED = 0, PL_REFUSED = 1, PL_ALREADY_REGISTERED = 2, PL_NOT_REGISTERED = 3;

// Filter flags and flow states.
inline constexpr uint16_t PL_BY_LEVEL = 1, PL_BY_SUBSCRIBER = 2, PL_BY_REALM = 4;
inline constexpr uint32_t FLOW_NONE = 0, FLOW_READY = 1, FLOW_PROBED = 2;

class ProcessLogger : public SysLoggerDestination {
 public:
  // Supervises the process with an attach (0x208).
  ProcessLogger(ose::PROCESS pid, uint16_t flags, int32_t level, uint8_t subscriber, uint8_t realm);
  // Cancels the attach while it is armed.
  ~ProcessLogger() override;

  // Level (flag 1) and then vSwitch (flag 2) or vRouter (flag 4): with both,
  // a line passes that matches either.
  bool filter_checks(const SyslogMessage& message) override;
  // Sends the line as 0x387; false without a buffer.
  bool append(const SyslogMessage& message, int32_t level, const char* text, size_t length) override;
  // Sends a probe: false without a buffer.
  bool send_fc() override;

  // The attach fired: nothing left to cancel.
  void attach_fired() { attach_ = 0; }
  void abandon() override { attach_ = 0; }

  const ose::PROCESS pid;

 private:
  ose::OSATTREF attach_ = 0;
  uint16_t flags_;
  int32_t level_;
  uint8_t subscriber_;
  uint8_t realm_;
};

// The event manager's probe while the logger waits for its process loggers.
extern ose::SIGNAL* evtMgrFcSig;

// Removes the process logger of `pid` (`died`: its attach has fired): 0, or
// 3 when it is not registered. A held probe of the event manager goes back
// when no process logger is left with a probe out.
uint32_t deregister_process_logger(ose::PROCESS pid, bool died);
// Probes every ready process logger: how many probes went out.
int send_process_loggers_fc();
// Whether no destination has a probe out.
bool process_loggers_ready();
// The probe of `pid` came back: 0, or 3 when it is not registered.
uint32_t update_process_logger_ready(ose::PROCESS pid);

// The handlers of the logger's map.
int handle_syslogger_register_logger(ose::SIGNAL* sig, uint32_t user);
int handle_syslogger_deregister_logger(ose::SIGNAL* sig, uint32_t user);
int handle_sl_proc_logger_attach_sig(ose::SIGNAL* sig, uint32_t user);
int handle_syslogger_fc_sig(ose::SIGNAL* sig, uint32_t user);
int handle_evt_mgr_fc(ose::SIGNAL* sig, uint32_t user);

}  // namespace sysLogger
