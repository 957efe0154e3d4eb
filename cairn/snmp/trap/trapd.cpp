// The notification process: its start-up, registrations, main loop, socket
// and signals.

#include "cairn/snmp/trap/trapd.h"

#include <cstdio>
#include <cstring>
#include <iterator>

#include "cairn/broker/broker_client.h"
#include "cairn/snmp/snmp/snmp_stats.h"
#include "cairn/snmp/agent/snmpd.h"
#include "cairn/snmp/snmp/transport.h"
#include "cairn/snmp/trap/originator.h"
#include "cairn/snmp/trap/trap_events.h"
#include "cairn/snmp/trap/trap_tables.h"
#include "cairn/util/message.h"
#include "kosInetApi/ksl.h"
#include "loadmod/event.h"
#include "loadmod/runtime.h"
#include "loadmod/signals/event_signals.h"
#include "ose/bytes.h"
#include "utils/dispatch.h"
#include "utils/ezns.h"
#include "utils/kalloc.h"

namespace cairn {

// The process's one instance: the signal handlers and callbacks below are plain functions without
// a context argument and reach the state through it.
trapd trapMod;

namespace {

constexpr ose::OSADDRESS kErrorHandlerStack = 200;
// Paces the start-up retries, and also the main loop's passes while a registration is still
// missing.
constexpr ose::OSTIME kRetryMs = 1000;
constexpr ose::OSTIME kSubscribeRetryMs = 5000;
constexpr uint32_t kBrokerAttach = 0xa17;
constexpr uint32_t kAgentUp = 0x2802;
// An inform's time-out: word 1 its message ID.
constexpr uint32_t kTimerBytes = 8, kTimerMessageId = 4;
// The largest answer read from the socket.
constexpr uint32_t kMaxDatagram = 1500;

// The registration with the event manager: word 2 the event id, word 3 the
// window (and, answered, 0 for success).
constexpr uint32_t kRegBytes = 20, kRegId = 8, kRegWindow = 12, kRegStatus = 12, kWindow = 32;
// The logger's registration: filter flags (16-bit) at 12, the first flow
// state at 24; its answers' status at 8.
constexpr uint32_t kLogRegBytes = 28, kLogRegFlags = 12, kLogRegReady = 24, kLogDeregBytes = 12, kLogStatus = 8;
// A log line: level, logging process, vSwitch, vRouter, the filter mask and
// the text.
constexpr uint32_t kLineLevel = 8, kLinePid = 24, kLineVSwitch = 28, kLineVRouter = 29, kLineMaskHigh = 32,
                   kLineMaskLow = 36, kLineText = 40;
// Nine consecutive IDs, both ends included. rfcTrapName indexes its names by the distance from the
// first, so the range and that list have to change together.
constexpr uint32_t kFirstRfcEvent = 0x3b0000, kLastRfcEvent = 0x3b0008;
// A standard-trap event's three arguments follow its header; a shorter
// event's missing ones read as 0.
constexpr uint32_t kFirstArgument = loadmod::EVT_HEADER_BYTES;
// The cold start goes to vSwitch 255, vRouter 0, under every filter.
constexpr uint32_t kSystemCode = 0xFF00, kEveryFilter = 0xFFFFFFFF;

// The broker's answers that the agent library's waits take.
const ose::SIGSELECT kBrokerAnswers[] = {3, 0xa05, 252, kBrokerAttach};

void debug(const char* text) { loadmod::genevent(&trapevt_generic_debug, text); }

// A signal from a process it is not taken from: freed, with its line.
int refuse(ose::SIGNAL* sig, const char* why) {
  // The line is written before the signal is freed, since it reads the signal's number and sender.
  message_fmt(4, "snmp trap", "signal %#x from process %#x freed: %s", unsigned(ose::get32(sig, 0)),
              unsigned(ose::sender(&sig)), why);
  ose::free_buf(&sig);
  // The handlers return this value as their own: 1 says that the signal has been used up, whereas
  // 0 leaves it to another handler.
  return 1;
}

int trapEvent(ose::SIGNAL* sig, uint32_t) {
  if (ose::sender(&sig) != trapMod.evtMgr()) return refuse(sig, "not the event manager");
  // handleEvent reads header fields without checking the size, so the whole header has to be there
  // first.
  if (ose::sigsize(&sig) < loadmod::EVT_HEADER_BYTES) return refuse(sig, "shorter than an event");
  trapMod.handleEvent(sig);
  ose::free_buf(&sig);
  return 1;
}

// Checks only the sender; handleSysloggerMessageData checks the size itself. The signal is freed
// here whether or not the line was sent on.
int trapSysloggerMessageData(ose::SIGNAL* sig, uint32_t) {
  if (ose::sender(&sig) != trapMod.logger()) return refuse(sig, "not the system logger");
  trapMod.handleSysloggerMessageData(sig);
  ose::free_buf(&sig);
  return 1;
}

// The probe of the event manager or the logger goes back unchanged to the
// one that sent it: it is the sender's next credit.
int trapFlowControl(ose::SIGNAL* sig, uint32_t) {
  // Taken before the send, which gives the buffer away; nothing is freed here for the same reason.
  const ose::PROCESS from = ose::sender(&sig);
  const bool fromEvtMgr = ose::get32(sig, 0) == EVT_FLOW_CONTROL;
  if (from != (fromEvtMgr ? trapMod.evtMgr() : trapMod.logger()))
    return refuse(sig, fromEvtMgr ? "not the event manager" : "not the system logger");
  ose::send(&sig, from);
  return 1;
}

// A death notice of the watched process only.
bool death_of(ose::SIGNAL* sig, ose::PROCESS watched) {
  const ose::PROCESS from = ose::sender(&sig);
  // A watched process of 0 means that none is attached, and then no signal counts as its death
  // notice.
  return watched && from == watched && loadmod::is_death_notice(from);
}

int trapEmDetach(ose::SIGNAL* sig, uint32_t) {
  if (!death_of(sig, trapMod.evtMgr())) return refuse(sig, "not the event manager's end");
  trapMod.handleEmDetach();
  ose::free_buf(&sig);
  return 1;
}

int trapLoggerDetach(ose::SIGNAL* sig, uint32_t) {
  if (!death_of(sig, trapMod.logger())) return refuse(sig, "not the system logger's end");
  trapMod.handleLoggerDetach();
  ose::free_buf(&sig);
  return 1;
}

// The time-out server gives the process's own requests back as sent by it.
int trapTimer(ose::SIGNAL* sig, uint32_t) {
  if (ose::sender(&sig) != ose::current_process()) return refuse(sig, "not the process's own time-out");
  // The message ID is the word at offset 4, so 8 bytes are the least that handleTimer can read.
  if (ose::sigsize(&sig) < kTimerBytes) return refuse(sig, "shorter than an inform's time-out");
  trapMod.handleTimer(sig);
  ose::free_buf(&sig);
  return 1;
}

// Input waits on the trap socket: every datagram to the engine.
void trap_sigio(int) {
  // One SIGIO can stand for several datagrams, so the socket is read until readSocket reports
  // nothing more or a closed socket.
  while (trapMod.readSocket()) {
  }
}

// The end of the greeted broker; any other attach signal goes on to the
// agent library's handler.
int trapCairnDetach(ose::SIGNAL* sig, uint32_t) {
  const ose::PROCESS from = ose::sender(&sig);
  if (from != broker_pid || !loadmod::is_death_notice(from)) return 0;
  // The signal is neither freed nor claimed after this: the 0 returned lets the agent library's
  // handler see the same death notice.
  trapMod.handleCairnDetach();
  return 0;
}

int trapReplayMark(ose::SIGNAL* sig, uint32_t) {
  if (!trapMod.handleReplayMark(sig)) return refuse(sig, "a replay marker of another process");
  ose::free_buf(&sig);
  return 1;
}

const utils::dispatch_map_s kTrapMap[] = {
    {SNMP_REPLAY_MARK, trapReplayMark},  {kBrokerAttach, trapCairnDetach},
    {TRAP_EVTMGR_ATTACH, trapEmDetach},  {TRAP_LOGGER_ATTACH, trapLoggerDetach},
    {TRAP_INFORM_TIMEOUT, trapTimer},    {EVT_EVENT, trapEvent},
    {EVT_FLOW_CONTROL, trapFlowControl}, {LOG_MESSAGE_DATA, trapSysloggerMessageData},
    {LOG_FLOW_CONTROL, trapFlowControl},
};

// The name service calls these two with the path of the process that offers the name, and the
// attaching is done inside the callback.
void evtSubscribeCB(const char*, const char* path, uint32_t) { trapMod.attachToEvtMgr(path); }
void logSubscribeCB(const char*, const char* path, uint32_t) { trapMod.attachToLogMgr(path); }
// A withdrawn name changes nothing here; the end of either process is learned from its attach
// signal instead.
void removeCB(const char*, const char*, uint32_t) {}

void trapHandleSocketLayerDeath(void*) { trapMod.handleSocketDeath(); }

ose::OSADDRESS trap_err_hand(bool user_called, ose::OSERRCODE ecode, ose::OSERRCODE extra) {
  loadmod::genevent(&trapevt_error_handler, int(user_called), unsigned(ecode), unsigned(extra));
  if (ecode == 2) debug("Need to extend pool size");
  return 0;
}

// The process signal `sig` names, or 0 for a stranger: the hunt answer
// comes from the process found, which must hold `path`.
ose::PROCESS found_process(ose::SIGNAL* sig, const char* path) {
  // The hunt sends no signal and only looks the path up now. A sender that is not the process
  // currently holding the path yields 0.
  ose::PROCESS named = 0;
  const ose::PROCESS from = ose::sender(&sig);
  return ose::hunt(path, 0, &named, nullptr) && named == from ? from : 0;
}

// What the box log says of the process's run state (it sends only in 4).
void tell_sending(const char* what) { std::fprintf(stderr, "[trap] %s\n", what); }

// The box log tells the first datagrams read from the socket (the answers
// to informs' steps).
void tell_answer(const snmpTransportMap& transport) {
  constexpr uint32_t kFirst = 32;
  // Counts across all sockets of the process: the 32nd datagram is still told and the 33rd is not.
  static uint32_t answers = 0;
  if (++answers > kFirst) return;
  const uint32_t a = transport.MsgAddress();
  std::fprintf(stderr, "[trap] %d bytes read from %u.%u.%u.%u:%u\n", int(transport.receivedLength), a >> 24,
               (a >> 16) & 0xFF, (a >> 8) & 0xFF, a & 0xFF, unsigned(transport.MsgPort()));
}

}  // namespace

trapd::trapd() : cairn_app_module(7) {}

bool trapd::registerSignals(utils::Dispatcher* dispatcher) {
  uint32_t id = 0;
  return utils::dispatch_Register(dispatcher, kTrapMap, std::size(kTrapMap), &id, 0) == utils::DISPATCH_DONE;
}

// Blocks the start-up until the agent's signal comes. Only that signal number is received, so
// other signals stay queued; one from a process that does not hold the agent's name is freed and
// the wait goes on.
void trapd::awaitAgentUp() {
  const ose::SIGSELECT agentUp[] = {1, kAgentUp};
  for (;;) {
    ose::SIGNAL* sig = ose::receive(agentUp);
    ose::PROCESS agent = 0;
    if (ose::hunt(snmpAgentProcess, 0, &agent, nullptr) && agent == ose::sender(&sig)) {
      ose::free_buf(&sig);
      return;
    }
    refuse(sig, "not the SNMP agent");
  }
}

// Runs at start-up and again after the broker's end. It walks the run state from kNoBroker through
// kRegistered to kReplaying; leaving kReplaying is the work of replayed(), called by the returning
// marker or by the failure path.
void trapd::brokerIfcInit(utils::Dispatcher* dispatcher) {
  debug("Sending broker registration requests.");
  runState_ = kNoBroker;
  hunt_broker();
  // The tables are made on the first call only. The remembered dispatcher marks that this is done
  // and serves handleCairnDetach for the later calls.
  if (!dispatcher_) {
    if (!makeTrapTables(dispatcher)) debug("Cannot make the trap tables.");
    dispatcher_ = dispatcher;
  }
  runState_ = kRegistered;
  debug("Replaying tables.");
  runState_ = kReplaying;
  if (!replayTrapTables()) {
    debug("Replaying the trap tables failed.");
    // No marker follows a failed replay, so the end of the replay is declared here rather than
    // waited for.
    replayed();
  }
}

// On false the signal is still the caller's and untouched; trapReplayMark frees it in both cases.
bool trapd::handleReplayMark(ose::SIGNAL* sig) {
  if (ose::sender(&sig) != ose::current_process()) return false;
  replayed();
  return true;
}

// Does not return until the name service accepts the subscription. The process sleeps 5 seconds
// between attempts, so no signal is handled meanwhile.
void trapd::subscribe(utils::EZNS* ezns, const char* name, const char* service, bool logger) {
  for (;;) {
    const uint32_t error = utils::ezns_SubscribeName(ezns, name, logger ? logSubscribeCB : evtSubscribeCB, removeCB, 0);
    if (error == utils::EZNS_DONE) return;
    loadmod::genevent(&trapevt_ezns_err, unsigned(error), service);
    ose::delay(kSubscribeRetryMs);
  }
}

void trapd::getEvtMgrPid(utils::EZNS* ezns) { subscribe(ezns, "eventMgrService", "evtMgr", false); }
void trapd::getLogMgrPid(utils::EZNS* ezns) { subscribe(ezns, "sysLogger", "logMgr", true); }

// The attach number tells the two deaths apart: each has its own entry in kTrapMap, and the
// registration waits below select on it too.
void trapd::attachToEvtMgr(const char* path) { attachToProcess(path, TRAP_EVTMGR_ATTACH, evtMgrPid_, evtMgrRef_); }
void trapd::attachToLogMgr(const char* path) { attachToProcess(path, TRAP_LOGGER_ATTACH, loggerPid_, loggerRef_); }

// Finds the process at `path` and attaches to it, so that its end comes back as a signal numbered
// `attachNumber`. It blocks until the process exists. The pid is set only once the attach signal
// is allocated; without one, the old pid and reference stay.
void trapd::attachToProcess(const char* path, ose::SIGSELECT attachNumber, ose::PROCESS& pid, ose::OSATTREF& ref) {
  ose::SIGNAL* hunt = utils::kalloc(4, TRAP_OBSERVER_HUNT);
  if (!hunt) return;
  // The hunt signal comes back when a process of that name is there, at once or later.
  ose::hunt(path, 0, nullptr, &hunt);
  const ose::SIGSELECT found[] = {1, TRAP_OBSERVER_HUNT};
  ose::PROCESS process = 0;
  while (!process) {
    ose::SIGNAL* answer = ose::receive(found);
    process = found_process(answer, path);
    if (process)
      ose::free_buf(&answer);
    else
      refuse(answer, "not the hunted process");
  }
  ose::SIGNAL* attach = utils::kalloc(4, attachNumber);
  if (!attach) return;
  pid = process;
  ref = ose::attach(&attach, process);
}

bool trapd::registerForRfcTrapEvents() {
  // The closing 0 is the end mark that registerForEvents looks for, so 0 itself cannot be
  // registered as an event.
  static constexpr uint32_t kRfcEvents[] = {0x3b0000, 0x3b0001, 0x3b0002, 0x3b0003, 0x3b0004,
                                            0x3b0006, 0x3b0005, 0x3b0007, 0x3b0008, 0};
  if (!registerForEvents(kRfcEvents)) return false;
  // Cleared only after success; otherwise followConfiguration asks again on a later pass.
  rfcRegNeeded_ = 0;
  return true;
}

// Sends one request for each ID up to the closing 0 and then collects the answers by count, not by
// ID. Returns false when there is no event manager or it ends during the wait.
bool trapd::registerForEvents(const uint32_t* ids) {
  if (!evtMgrPid_) return false;
  unsigned waiting = 0;
  for (const uint32_t* id = ids; *id; ++id) {
    ose::SIGNAL* reg = utils::kalloc(kRegBytes, EVT_REG_OBSERVER);
    if (!reg) break;
    // Starts at byte 4 to keep the signal number in the first word; the other 16 bytes are zeroed,
    // so the fields not set below go out as 0.
    std::memset(reinterpret_cast<uint8_t*>(reg) + 4, 0, kRegBytes - 4);
    ose::put32(reg, kRegId, *id);
    ose::put32(reg, kRegWindow, kWindow);
    ose::send(&reg, evtMgrPid_);
    ++waiting;
  }
  // The death notice is selected with the answers, as a wait for answers alone would hang once the
  // event manager is gone. Other signals stay queued for the main loop.
  const ose::SIGSELECT answers[] = {2, EVT_REG_OBSERVER_REPLY, TRAP_EVTMGR_ATTACH};
  while (waiting && evtMgrPid_) {
    ose::SIGNAL* sig = ose::receive(answers);
    if (ose::get32(sig, 0) == TRAP_EVTMGR_ATTACH && death_of(sig, evtMgrPid_)) {
      debug("Received evtMgr attach signal.");
      // Sets evtMgrPid_ to 0, which ends this loop and makes the method return false.
      handleEmDetach();
    } else if (ose::sender(&sig) != evtMgrPid_ || ose::sigsize(&sig) < kRegBytes) {
      refuse(sig, "no registration answer of the event manager");
      // refuse has already freed the signal, so the free at the loop's end must be skipped.
      continue;
    } else if (ose::get32(sig, kRegStatus) == 0) {
      debug("Received reg success ACK from evtMgr.");
      --waiting;
    } else {
      loadmod::genevent(&trapevt_evtmgr_reg_fail, unsigned(ose::get32(sig, kRegStatus)));
    }
    ose::free_buf(&sig);
  }
  return evtMgrPid_ != 0;
}

// Sends the logger a zeroed request of `bytes` (filled by `fill`) and
// waits for its answer `answer`, strangers' signals freed. Null when the
// logger died first: its end goes back to the process, for the main loop's
// handler.
ose::SIGNAL* trapd::askLogger(ose::SIGSELECT number, ose::OSBUFSIZE bytes, ose::SIGSELECT answer,
                              void (*fill)(ose::SIGNAL*)) {
  ose::SIGNAL* request = utils::kalloc(bytes, number);
  if (!request) return nullptr;
  std::memset(reinterpret_cast<uint8_t*>(request) + 4, 0, bytes - 4);
  if (fill) fill(request);
  ose::send(&request, loggerPid_);
  const ose::SIGSELECT answers[] = {2, answer, TRAP_LOGGER_ATTACH};
  for (;;) {
    ose::SIGNAL* sig = ose::receive(answers);
    const ose::PROCESS from = ose::sender(&sig);
    if (ose::get32(sig, 0) == TRAP_LOGGER_ATTACH && death_of(sig, loggerPid_)) {
      // Sent on with the dead logger as its sender, because trapLoggerDetach accepts the notice
      // only from loggerPid_. A plain send would make this process the sender, and the notice
      // would be refused.
      ose::send_w_s(&sig, from, ose::current_process());
      return nullptr;
    }
    // Both kinds of answer carry their status at offset 8, so 12 bytes are enough for the callers
    // to read it.
    if (from == loggerPid_ && ose::sigsize(&sig) >= kLogStatus + 4) return sig;
    refuse(sig, "no answer of the system logger");
  }
}

// Waits for the logger's answer and clears loggerRegNeeded_ only on status 0. After a refusal or
// the logger's end the flag stays set, and a later pass tries again.
bool trapd::registerForLogEvents() {
  if (!loggerPid_) return false;
  ose::SIGNAL* sig = askLogger(LOG_REG_LOGGER, kLogRegBytes, LOG_REG_LOGGER_REPLY, [](ose::SIGNAL* reg) {
    ose::put16(reg, kLogRegFlags, 0);
    ose::put32(reg, kLogRegReady, 1);
  });
  if (!sig) return false;
  const bool registered = ose::get32(sig, kLogStatus) == 0;
  if (registered)
    loggerRegNeeded_ = 0;
  else
    debug("Received unknown response from sysLogger during registration request");
  ose::free_buf(&sig);
  return registered;
}

void trapd::deRegisterForLogEvents() {
  // Set before the logger is asked, so that followConfiguration does not ask for the
  // deregistration again on its next pass, whatever the logger answers.
  loggerRegNeeded_ = 1;
  if (!loggerPid_) return;
  ose::SIGNAL* sig = askLogger(LOG_DEREG_LOGGER, kLogDeregBytes, LOG_DEREG_LOGGER_REPLY, nullptr);
  if (!sig) return;
  debug(ose::get32(sig, kLogStatus) == 0 ? "Received dereg success from sysLogger"
                                         : "Received dereg failure from sysLogger");
  ose::free_buf(&sig);
}

// The logger's registration counts only while system-event traps are wanted; the event manager's
// always does.
bool trapd::awaitingRegistration() const { return rfcRegNeeded_ || (systemEvtTraps_ && loggerRegNeeded_); }

// Brings the socket and the registrations in line with the settings, once before each wait for a
// signal. The order matters: a socket opened by the first step has the run state at kSending, so
// the cold start can go out in the same pass.
void trapd::followConfiguration() {
  if (adminState_ == kEnabled && runState_ == kReady) openSocket();
  if (adminState_ != kEnabled && runState_ == kSending) closeSocket();
  // Sent at most once in the life of the process, and not when it was started with an argument. A
  // socket reopened later does not repeat it.
  if (!withArguments_ && !coldStartSent_ && runState_ == kSending) sendColdStartTrap();
  if (systemEvtTraps_ && loggerRegNeeded_) registerForLogEvents();
  if (!systemEvtTraps_ && !loggerRegNeeded_) deRegisterForLogEvents();
  if (rfcRegNeeded_) registerForRfcTrapEvents();
}

void trapd::mainLoopPass(utils::Dispatcher* dispatcher, ose::OSTIME idleTimeoutMs) {
  followConfiguration();
  // A missing registration has no signal of its own to wake the loop, so the wait is cut to one
  // second and the next pass tries again.
  const ose::OSTIME wait = awaitingRegistration() ? kRetryMs : idleTimeoutMs;
  ose::SIGNAL* sig = wait == kForever ? ose::receive(ose::kAnySignal) : ose::receive_w_tmo(wait, ose::kAnySignal);
  // `sig` is null after a time-out, and then the pass just ends. A signal that no handler takes
  // still belongs to this process and is freed here.
  if (sig && !utils::dispatch_Offer(dispatcher, &sig)) {
    loadmod::genevent(&trapevt_unknown_sig, unsigned(ose::get32(sig, 0)));
    ose::free_buf(&sig);
  }
}

// The socket waits, so that its sends go without waiting for the socket
// service's answer (the socket library's unanswered datagrams), and each read
// asks not to wait (readSocket).
bool trapd::makeSocket() {
  if (!socket_.createSocket(kosInetApi::BSD_AF_INET, kosInetApi::BSD_SOCK_DGRAM)) return false;
  sendSource_ = 0;
  // Not fatal: notifications can still be sent without asynchronous input, so the socket is kept
  // and only the answers to informs are lost.
  if (!socket_.configAsyncIo(trap_sigio)) debug("Socket set-up failed: no answer to an inform is read.");
  return true;
}

TrapEngine& trapd::engine() {
  // Built on the first datagram or other first use. The engine is declared before the two handlers
  // because members are constructed in that order and both take a reference to it.
  static struct {
    TrapEngine engine;
    snmpAppInformHandler informs{engine};
    snmpAppReportHandler reports{engine};
  } answered;
  return answered.engine;
}

// True means that a datagram was taken, even if the engine could make nothing of it, so that
// trap_sigio goes on to the next one.
bool trapd::readSocket() {
  if (!socket_.isOpen()) return false;
  unsigned char buffer[kMaxDatagram];
  snmpUdpTransportMap transport(socket_.descriptor(), kMaxDatagram, this);
  if (!transport.RecvMsg(buffer, sizeof buffer, kosInetApi::BSD_MSG_DONTWAIT)) return false;
  tell_answer(transport);
  // Bounded by the length received, not by the buffer, whose remaining bytes are not initialised.
  asn1istream in(buffer, unsigned(transport.receivedLength));
  engine().inPktHandler(transport, in);
  return true;
}

void trapd::handleTimer(ose::SIGNAL* sig) {
  debug("Received timer expiration notification");
  snmpInformXmit::timeoutHandler(ose::get32(sig, kTimerMessageId));
}

// On failure the run state stays as it was, kReady when followConfiguration calls, so the next
// pass tries again while the administrator's state is enabled.
void trapd::openSocket() {
  if (!makeSocket()) {
    debug("Socket creation failed.");
    tell_sending("cannot open its socket: no notification is sent");
    return;
  }
  runState_ = kSending;
  tell_sending("sends notifications (run state 4)");
}

void trapd::closeSocket() {
  if (!socket_.closeSocket()) {
    debug("Socket close failed.");
    // The descriptor is dropped even when the close fails, so the process still reaches kReady and
    // can open a new socket later.
    socket_.forget();
  }
  runState_ = kReady;
  tell_sending("stopped sending notifications (run state 3)");
}

void trapd::handleSocketDeath() {
  // The service that held the descriptor is gone, so it is dropped without a close.
  socket_.forget();
  if (runState_ != kSending) return;
  if (!makeSocket()) {
    // Back in kReady, an enabled process gets another attempt from followConfiguration. The cold
    // start is not repeated on the new socket.
    runState_ = kReady;
    debug("Socket creation failed. Unable to transmit traps.\n");
    tell_sending("the socket service ended and no socket opens: no notification is sent (run state 3)");
    return;
  }
  tell_sending("the socket service ended: sends on a new socket");
}

void trapd::sendColdStartTrap() {
  if (originator_) originator_->sendTrap("coldStart", kEveryFilter, kEveryFilter, kSystemCode);
  // Set even when no originator was there to send it, so the cold start is attempted once only.
  coldStartSent_ = true;
  loadmod::genevent(&trapevt_cold_start);
}

bool trapd::handleEvent(ose::SIGNAL* sig) {
  // This process generates events of its own, also while it handles traps; turning them into
  // notifications could feed the process with its own output.
  if (ose::get32(sig, loadmod::EVT_OFF_PID) == ose::current_process()) return false;
  if (runState_ != kSending) return false;
  const uint32_t id = ose::get32(sig, loadmod::EVT_OFF_ID);
  if (id < kFirstRfcEvent || id > kLastRfcEvent) {
    loadmod::genevent(&trapevt_rcv_unknown_event, unsigned(id));
    return false;
  }
  // vSwitch in the high byte and vRouter in the low one, as in kSystemCode: subscriber 2 and realm
  // 5 give 0x0205.
  const uint32_t code =
      uint32_t(ose::get8(sig, loadmod::EVT_OFF_SUBSCRIBER)) << 8 | ose::get8(sig, loadmod::EVT_OFF_REALM);
  uint32_t arguments[3] = {};
  // Each argument is read only if the signal holds all four of its bytes. With 8 bytes after the
  // header, arguments 0 and 1 are read and argument 2 stays 0.
  for (uint32_t i = 0; i < 3; ++i)
    if (ose::sigsize(&sig) >= kFirstArgument + 4 * (i + 1)) arguments[i] = ose::get32(sig, kFirstArgument + 4 * i);
  if (originator_) originator_->handleRfcTrapEvent(id, arguments, code);
  return true;
}

bool trapd::handleSysloggerMessageData(ose::SIGNAL* sig) {
  const ose::OSBUFSIZE size = ose::sigsize(&sig);
  const char* text = reinterpret_cast<const char*>(sig) + kLineText;
  // The text has to end inside the signal, as it is used as a C string. A signal of 48 bytes has 8
  // bytes of text to search for the closing 0; one of 40 has none and is dropped.
  if (size <= kLineText || !std::memchr(text, 0, size - kLineText)) {
    message_fmt(4, "snmp trap", "log line of %u bytes without its text freed", unsigned(size));
    return false;
  }
  // Lines that this process logged itself are dropped, so that sending a trap cannot cause the
  // next one.
  if (ose::get32(sig, kLinePid) == ose::current_process() || runState_ != kSending) return false;
  FormattedTrap line;
  line.text = text;
  line.maskHigh = ose::get32(sig, kLineMaskHigh);
  line.maskLow = ose::get32(sig, kLineMaskLow);
  line.level = ose::get32(sig, kLineLevel);
  line.vSwitch = ose::get8(sig, kLineVSwitch);
  line.vRouter = ose::get8(sig, kLineVRouter);
  if (originator_) originator_->sendFormattedTrap(line);
  return true;
}

void trapd::handleEmDetach() {
  debug("Received evtMgr attach sig. Trying to re-register");
  evtMgrPid_ = 0;
  evtMgrRef_ = 0;
  rfcRegNeeded_ = 1;
  loggerRegNeeded_ = 1;
}

// With loggerPid_ at 0, log lines are refused and registration fails at once, until the name
// service reports a path and attachToLogMgr sets a new pid.
void trapd::handleLoggerDetach() {
  debug("Received sysLogger attach sig. Trying to re-register");
  loggerPid_ = 0;
  loggerRef_ = 0;
  loggerRegNeeded_ = 1;
}

// The socket service's descriptors belong to the attachment the broker's
// end interrupted: the socket is forgotten, and the next pass after the
// replay opens a new one.
void trapd::handleCairnDetach() {
  debug("Received broker attach sig. Trying to re-attach");
  if (socket_.isOpen()) socket_.closeSocket();
  socket_.forget();
  // Still inside the signal's handler: it hunts the broker again and replays the existing tables,
  // without making new ones.
  brokerIfcInit(dispatcher_);
}

void trapTask(int argc, char** argv) {
  static NotificationOriginator originator(trapMod);
  trapTask(argc, argv, originator);
}

// Start-up in a fixed order, then the main loop, from which it does not return. The dispatcher
// comes first because the signal library, the name service, the tables and the socket library are
// all given it.
void trapTask(int argc, char** argv, TrapOriginator& originator) {
  ose::set_envp(ose::current_process(), "SIG_SEL_OVERRIDE", reinterpret_cast<ose::OSADDRESS>(kBrokerAnswers));
  ose::create_error_handler(ose::current_process(), trap_err_hand, kErrorHandlerStack);
  trapd::awaitAgentUp();
  utils::Dispatcher* dispatcher = nullptr;
  for (;;) {
    // Both steps have to succeed. If only the registration of the handlers fails, the next round
    // starts again with dispatch_Init.
    if (utils::dispatch_Init(&dispatcher) == utils::DISPATCH_DONE && trapd::registerSignals(dispatcher)) break;
    debug("Cannot make the dispatcher; trying again");
    ose::delay(kRetryMs);
  }
  ose::set_envp(ose::current_process(), utils::DISPATCH_HANDLE, reinterpret_cast<ose::OSADDRESS>(dispatcher));
  // The socket's SIGIO comes through the dispatcher.
  utils::sig_Init(dispatcher);
  utils::EZNS* ezns = nullptr;
  while (utils::ezns_Init(&ezns, dispatcher) != utils::EZNS_DONE) {
    debug("Cannot make the name-service client; trying again");
    ose::delay(kRetryMs);
  }
  // Before the first notification can be sent, since definitions are found by name in this table.
  Traps::addAll();
  trapMod.setOriginator(&originator);
  // An empty first argument counts as none, so the cold start is then still sent.
  trapMod.setStartedWithArguments(argc > 1 && argv[1] && *argv[1]);
  trapMod.brokerIfcInit(dispatcher);
  trapMod.getEvtMgrPid(ezns);
  trapMod.getLogMgrPid(ezns);
  // Has to precede the main loop, whose first pass may already open the socket. The callback given
  // here reports the end of the socket service.
  kosInetApi::ksl_Init(dispatcher, true, loadmod::own_realm(), 0, trapHandleSocketLayerDeath, nullptr, -1, nullptr,
                       nullptr, nullptr);
  loadmod::genevent(&trapevt_ready);
  for (;;) trapMod.mainLoopPass(dispatcher);
}

}  // namespace cairn
