// Process loggers and the event manager's flow control through them.

#include "sysLogger/process_logger.h"

#include <cstring>
#include <new>

#include "ose/bytes.h"
#include "utils/dbg.h"
#include "utils/kalloc.h"

namespace sysLogger {

// Registered processes receive log lines as signals, and their pace holds back the event manager.
// A process's registration puts a ProcessLogger in the shared loggers map; its deregistration or
// death removes it. When the event manager's probe arrives, each logger in FLOW_READY is sent a
// probe of its own and becomes FLOW_PROBED, while the event manager's stays in evtMgrFcSig. It
// goes back once no logger is FLOW_PROBED, whether through returned probes or removed loggers.
ose::SIGNAL* evtMgrFcSig = nullptr;

namespace {

LoggerKey key_of(ose::PROCESS pid) { return LoggerKey{pid, kProcessLoggerKey}; }

ProcessLogger* find_logger(ose::PROCESS pid) {
  auto it = loggers.find(key_of(pid));
  // The cast relies on entries under kProcessLoggerKey being the ProcessLogger objects stored at
  // registration.
  return it != loggers.end() ? static_cast<ProcessLogger*>(it->second) : nullptr;
}

// Returns the event manager's held probe once no process logger has one out.
void release_held_probe() {
  if (!evtMgrFcSig || !process_loggers_ready()) return;
  ose::send(&evtMgrFcSig, ose::sender(&evtMgrFcSig));
  evtMgrFcSig = nullptr;
}

// Reuses the request's buffer as the reply and sends it away, so callers must read all they need
// from sig first and then return 1, or the main loop would free it.
void answer(ose::SIGNAL* sig, ose::SIGSELECT number, uint32_t status) {
  ose::put32(sig, PL_OFF_STATUS, status);
  ose::put32(sig, 0, number);
  ose::send(&sig, ose::sender(&sig));
}

}  // namespace

ProcessLogger::ProcessLogger(ose::PROCESS pid_, uint16_t flags, int32_t level, uint8_t subscriber, uint8_t realm)
    : pid(pid_), flags_(flags), level_(level), subscriber_(subscriber), realm_(realm) {
  ose::SIGNAL* death = utils::kalloc(4, SL_PROC_LOGGER_ATTACH);
  if (death) attach_ = ose::attach(&death, pid);
}

ProcessLogger::~ProcessLogger() {
  if (attach_) ose::detach(&attach_);
}

// The level limit must hold first: with level_ 3, a message of level 4 is dropped and one of 3
// goes on. With both other flags set, a match of either subscriber or realm is enough; with
// neither, the message passes.
bool ProcessLogger::filter_checks(const SyslogMessage& message) {
  if ((flags_ & PL_BY_LEVEL) && message.level > level_) return false;
  bool pass = !(flags_ & (PL_BY_SUBSCRIBER | PL_BY_REALM));
  if (flags_ & PL_BY_SUBSCRIBER) pass = message.subscriber == subscriber_;
  if ((flags_ & PL_BY_REALM) && !pass) pass = message.realm == realm_;
  return pass;
}

bool ProcessLogger::append(const SyslogMessage& message, int32_t level, const char* text, size_t length) {
  ose::SIGNAL* line = utils::kalloc(ose::OSBUFSIZE(length + kLineOverhead), SL_LOG_LINE);
  if (!line) return false;
  // The first 4 bytes hold the signal number and must survive the clearing.
  std::memset(reinterpret_cast<uint8_t*>(line) + 4, 0, LINE_OFF_TEXT - 4);
  ose::put32(line, LINE_OFF_LEVEL, uint32_t(level));
  ose::put32(line, LINE_OFF_ID, message.event_id);
  ose::put32(line, LINE_OFF_TIME, message.time);
  ose::put32(line, LINE_OFF_CARD, message.card);
  ose::put32(line, LINE_OFF_PID, message.pid);
  ose::put8(line, LINE_OFF_SUBSCRIBER, message.subscriber);
  ose::put8(line, LINE_OFF_REALM, message.realm);
  ose::put64(line, LINE_OFF_MASK, message.mask);
  char* out = reinterpret_cast<char*>(line) + LINE_OFF_TEXT;
  std::memcpy(out, text, length);
  out[length] = 0;
  // The line goes out without its last newline: "up\n", length 3, arrives as "up".
  if (length && out[length - 1] == '\n') out[length - 1] = 0;
  ose::send(&line, pid);
  return true;
}

bool ProcessLogger::send_fc() {
  ose::SIGNAL* probe = utils::kalloc(kProbeBytes, SL_LOGGER_FC);
  // A failed allocation leaves the logger in FLOW_READY and uncounted, so the event manager never
  // waits for a probe that was not sent.
  if (!probe) return false;
  std::memset(reinterpret_cast<uint8_t*>(probe) + 4, 0, kProbeBytes - 4);
  flow_state = FLOW_PROBED;
  ose::send(&probe, pid);
  return true;
}

uint32_t deregister_process_logger(ose::PROCESS pid, bool died) {
  ProcessLogger* logger = find_logger(pid);
  if (!logger) return PL_NOT_REGISTERED;
  if (died) logger->attach_fired();
  // The entry must go before release_held_probe() scans the map, or a removed logger still in
  // FLOW_PROBED would keep the event manager waiting.
  loggers.erase(key_of(pid));
  delete logger;
  // Its probe, if it had one out, never comes back.
  release_held_probe();
  return PL_REGISTERED;
}

int send_process_loggers_fc() {
  int sent = 0;
  for (auto& [key, d] : loggers)
    if (d->flow_state == FLOW_READY && d->send_fc()) ++sent;
  return sent;
}

// True for an empty map too, so the departure of the last logger also frees the held probe.
bool process_loggers_ready() {
  for (const auto& [key, d] : loggers)
    if (d->flow_state == FLOW_PROBED) return false;
  return true;
}

uint32_t update_process_logger_ready(ose::PROCESS pid) {
  ProcessLogger* logger = find_logger(pid);
  if (!logger) return PL_NOT_REGISTERED;
  logger->flow_state = FLOW_READY;
  return PL_REGISTERED;
}

// ---------------------------------------------------------------------------
// Handlers

int handle_syslogger_register_logger(ose::SIGNAL* sig, uint32_t) {
  ose::OSBUFSIZE size = ose::sigsize(&sig);
  if (size < kRegisterBytes) {
    utils::dbgprintf("sysLogger: a process logger's registration of %u bytes refused\n", size);
    // Too short even to carry a status: no reply, and the main loop frees the signal.
    if (size < PL_OFF_STATUS + 4) return 0;
    answer(sig, SL_REGISTER_LOGGER_REPLY, PL_REFUSED);
    return 1;
  }
  ose::PROCESS from = ose::sender(&sig);
  if (find_logger(from)) {
    answer(sig, SL_REGISTER_LOGGER_REPLY, PL_ALREADY_REGISTERED);
    return 1;
  }
  auto* logger =
      new (std::nothrow) ProcessLogger(from, ose::get16(sig, PL_OFF_FLAGS), int32_t(ose::get32(sig, PL_OFF_LEVEL)),
                                       ose::get8(sig, PL_OFF_SUBSCRIBER), ose::get8(sig, PL_OFF_REALM));
  if (!logger) {
    answer(sig, SL_REGISTER_LOGGER_REPLY, PL_REFUSED);
    return 1;
  }
  // The process picks its own starting state; with anything but FLOW_READY it gets no probes until
  // it sends SL_LOGGER_FC itself.
  logger->flow_state = ose::get32(sig, PL_OFF_FLOW);
  loggers[key_of(from)] = logger;
  answer(sig, SL_REGISTER_LOGGER_REPLY, PL_REGISTERED);
  return 1;
}

int handle_syslogger_deregister_logger(ose::SIGNAL* sig, uint32_t) {
  if (ose::sigsize(&sig) < kDeregisterBytes) {
    utils::dbgprintf("sysLogger: a process logger's deregistration of %u bytes refused\n", ose::sigsize(&sig));
    return 0;
  }
  answer(sig, SL_DEREGISTER_LOGGER_REPLY, deregister_process_logger(ose::sender(&sig), false));
  return 1;
}

int handle_sl_proc_logger_attach_sig(ose::SIGNAL* sig, uint32_t) {
  deregister_process_logger(ose::sender(&sig), true);
  return 0;
}

int handle_syslogger_fc_sig(ose::SIGNAL* sig, uint32_t) {
  update_process_logger_ready(ose::sender(&sig));
  release_held_probe();
  return 0;
}

int handle_evt_mgr_fc(ose::SIGNAL* sig, uint32_t) {
  // With two loggers in FLOW_READY, two probes go out and the signal is held until both are
  // settled; with none sent, it returns at once.
  if (send_process_loggers_fc() == 0) {
    ose::send(&sig, ose::sender(&sig));
    return 1;
  }
  // The event manager has one probe out at a time: a held one is of an
  // event manager that died since.
  if (evtMgrFcSig) ose::free_buf(&evtMgrFcSig);
  evtMgrFcSig = sig;
  return 1;
}

}  // namespace sysLogger
