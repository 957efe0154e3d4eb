// The SNMP agent process: its start-up, main loop, socket and signals.

#include "cairn/snmp/agent/snmpd.h"

#include <cstdio>
#include <new>
#include <string>

#include "cairn/ami/metadata_api.h"
#include "cairn/ami/metadata_client.h"
#include "cairn/broker/broker_client.h"
#include "cairn/snmp/agent/snmp_persistent_data.h"
#include "cairn/snmp/snmp/transport.h"
#include "cairn/snmp/snmp_events.h"
#include "cairn/snmp/snmp/snmp_stats.h"
#include "cairn/system/sysuptime.h"
#include "cairn/util/message.h"
#include "kosInetApi/ksl.h"
#include "loadmod/event.h"
#include "loadmod/runtime.h"
#include "ose/bytes.h"
#include "utils/dispatch.h"
#include "utils/kalloc.h"
#include "utils/operator_port.h"
#include "utils/unixSignal/unixSignal.h"

namespace cairn {

snmpd snmpMod;

namespace {

constexpr ose::OSADDRESS kErrorHandlerStack = 200;
constexpr uint32_t kMaxDatagram = 1450;
constexpr ose::OSTIME kRetryMs = 1000;
constexpr uint32_t kBrokerAttach = 0xa17;

void debug(const char* text) { loadmod::genevent(&snmpevt_generic_debug, text); }

// The end of a start that cannot go on: its event, a second, the process
// ended.
[[noreturn]] void give_up(const loadmod::EventRecord& event) {
  loadmod::genevent(&event);
  ose::delay(kRetryMs);
  for (;;) ose::kill_proc(ose::current_process());
}

bool from_an_snmp_process(ose::PROCESS sender) {
  if (sender == snmpMod.process()) return true;
  ose::PROCESS trap = 0;
  return ose::hunt(snmpTrapProcess, 0, &trap, nullptr) && trap == sender;
}

int proc_stat(ose::SIGNAL* sig, uint32_t) {
  const ose::PROCESS from = ose::sender(&sig);
  if (ose::sigsize(&sig) < SNMP_STAT_INCR_SIZE || !from_an_snmp_process(from)) {
    message_fmt(4, "snmp", "statistics increment of %u bytes from process %#x freed", unsigned(ose::sigsize(&sig)),
                unsigned(from));
    ose::free_buf(&sig);
    return 1;
  }
  ++*getSnmpUdpEngine().stats.counter(ose::get32(sig, SNMP_STAT_INCR_TYPE));
  ose::free_buf(&sig);
  return 1;
}

// The end of the greeted broker; any other attach signal goes on to the
// agent library's handler (its own watch, its requesters').
int proc_detach(ose::SIGNAL* sig, uint32_t) {
  const ose::PROCESS from = ose::sender(&sig);
  if (from != broker_pid || !loadmod::is_death_notice(from)) return 0;
  snmpMod.handleDetach();
  return 0;
}

const utils::dispatch_map_s kAgentMap[] = {{kBrokerAttach, proc_detach}, {SNMP_STAT_INCR, proc_stat}};

// The broker's notices of the metadata tables, for the metadata watcher,
// offered before the agent library's row handlers see them.
int pass_notification(ose::SIGNAL* sig, uint32_t) { return MetaDataApi::takeNotification(sig) ? 1 : 0; }
const utils::dispatch_map_s kMetadataMap[] = {
    {0xa02, pass_notification}, {0xa03, pass_notification}, {0xa04, pass_notification}};

void proc_sigio(int) {
  while (snmpMod.snmpUdpHandler()) {
  }
}

void snmpHandleSocketLayerDeath(void*) { snmpMod.handleSocketDeath(); }

ose::OSADDRESS snmp_err_hand(bool user_called, ose::OSERRCODE ecode, ose::OSERRCODE extra) {
  loadmod::genevent(&snmpevt_error_handler, int(user_called), unsigned(ecode), unsigned(extra));
  if (ecode == 2) debug("Need to extend pool size");
  return 0;
}

}  // namespace

void snmpd::announceToTrap() {
  ose::SIGNAL* hunt = utils::kalloc(4, SNMP_TRAP_HUNT);
  if (!hunt) give_up(snmpevt_signal_pool);
  ose::hunt(snmpTrapProcess, 0, nullptr, &hunt);
  const ose::SIGSELECT found[] = {1, SNMP_TRAP_HUNT};
  for (;;) {
    ose::SIGNAL* answer = ose::receive(found);
    const ose::PROCESS from = ose::sender(&answer);
    ose::PROCESS trap = 0;
    if (ose::hunt(snmpTrapProcess, 0, &trap, nullptr) && trap == from) {
      ose::put32(answer, 0, SNMP_AGENT_UP);
      ose::send(&answer, trap);
      return;
    }
    message_fmt(4, "snmp", "trap hunt answer from process %#x, which is no notification process, freed",
                unsigned(from));
    ose::free_buf(&answer);
  }
}

namespace {

utils::Dispatcher* make_dispatcher() {
  utils::Dispatcher* dispatcher = nullptr;
  if (utils::dispatch_Init(&dispatcher) != utils::DISPATCH_DONE) give_up(snmpevt_memory_pool);
  ose::set_envp(ose::current_process(), utils::DISPATCH_HANDLE, reinterpret_cast<ose::OSADDRESS>(dispatcher));
  if (!snmpd::registerSignals(dispatcher)) give_up(snmpevt_memory_pool);
  return dispatcher;
}

}  // namespace

snmpUdpEngine& getSnmpUdpEngine() {
  // Never destroyed: the engine's tables are the broker's, which a
  // destructor at the module's exit could no longer reach.
  static snmpUdpEngine* engine = new snmpUdpEngine;
  return *engine;
}

snmpd::snmpd() : cairn_app_module(0) {}

bool snmpd::registerSignals(utils::Dispatcher* dispatcher) {
  uint32_t id = 0;
  return utils::dispatch_Register(dispatcher, kAgentMap, std::size(kAgentMap), &id, 0) == utils::DISPATCH_DONE &&
         utils::dispatch_Register(dispatcher, kMetadataMap, std::size(kMetadataMap), &id, 0) == utils::DISPATCH_DONE;
}

void snmpd::module_init() { pid_ = ose::current_process(); }

void snmpd::setEngineBoots() {
  if (!SnmpPersistentData::init()) debug("EngineBoots not configured properly from persistent storage");
}

void snmpd::setPort(uint16_t port) {
  if (port == port_) return;
  port_ = port;
  restart_ = 1;
}

void snmpd::cannotServe(int error) {
  if (error == toldCause_) return;
  toldCause_ = error;
  std::fprintf(stderr, "[CAIRNSNMP] cannot serve snmp on %s: %s; trying again in %u s\n",
               utils::listen_where(utils::operator_listen_address(), port_).c_str(), utils::listen_cause(error).c_str(),
               unsigned(kRetryMs / 1000));
}

void snmpd::openSocket() {
  if (!socket_.createSocket(kosInetApi::BSD_AF_INET, kosInetApi::BSD_SOCK_DGRAM)) {
    debug("Socket creation failed.");
    cannotServe(socket_.lastError());
    return;
  }
  const uint32_t address = utils::operator_listen_address();
  if (!socket_.bindSocket(address, port_)) {
    debug("Address bind failed.");
    const int cause = socket_.lastError();
    if (!socket_.closeSocket()) socket_.forget();
    cannotServe(cause);
    return;
  }
  socket_.setNonBlocking();
  socket_.configAsyncIo(proc_sigio);
  socket_.setRcvDestAddr();
  socketState_ = kOpen;
  restart_ = 0;
  toldCause_ = 0;
  std::fprintf(stderr, "[CAIRNSNMP] serves snmp on %s\n", utils::listen_where(address, port_).c_str());
}

void snmpd::closeSocket() {
  if (!socket_.closeSocket()) {
    debug("Socket close failed.");
    return;
  }
  socketState_ = kClosed;
}

void snmpd::handleSocketDeath() {
  socket_.forget();
  socketState_ = kClosed;
}

// The socket service's descriptors belong to the attachment the broker's
// end interrupted: the socket is forgotten as closed, so that the next
// round opens a new one (kept in state 3 it would stay deaf).
void snmpd::handleDetach() {
  debug("Received broker attach sig. Trying to re-attach");
  if (socket_.isOpen()) socket_.closeSocket();
  socket_.forget();
  if (socketState_ == kOpen) socketState_ = kClosed;
  hunt_broker();
}

bool snmpd::snmpUdpHandler() {
  if (!socket_.isOpen()) return false;
  unsigned char buffer[kMaxDatagram];
  snmpUdpTransportMap transport(socket_.descriptor(), kMaxDatagram, this);
  if (!transport.RecvMsg(buffer, sizeof buffer)) return false;
  asn1istream in(buffer, transport.receivedLength);
  getSnmpUdpEngine().inPktHandler(transport, in);
  return true;
}

void snmpd::followConfiguration() {
  if (adminState_ == kEnabled && socketState_ == kClosed) openSocket();
  if (adminState_ != kEnabled && socketState_ == kOpen) closeSocket();
  if (restart_ && socketState_ == kOpen) {
    closeSocket();
    openSocket();
  }
  // A closed socket opens on the port of the moment: no restart is left.
  restart_ = 0;
}

void snmpd::mainLoopRound(utils::Dispatcher* dispatcher, ose::OSTIME timeoutMs) {
  followConfiguration();
  // A signal some handler is registered for is theirs, whether one kept it
  // or not (the agent library's and the name service's handlers leave what
  // they read to the dispatcher to free): only a number nobody registered
  // is unknown.
  if (ose::SIGNAL* sig = ose::receive_w_tmo(timeoutMs, ose::kAnySignal)) {
    if (!utils::dispatch_Offer(dispatcher, &sig)) {
      loadmod::genevent(&snmpevt_unknown_sig, unsigned(ose::get32(sig, 0)));
      ose::free_buf(&sig);
    }
  }
  MetaDataProcessUpdates();
  SnmpSysUpTime::update();
}

void snmpTask(int, char**) {
  ose::create_error_handler(ose::current_process(), snmp_err_hand, kErrorHandlerStack);
  hunt_broker();
  module::startup("cairn0");
  module::startup("cairn1");
  snmpd::announceToTrap();
  utils::Dispatcher* dispatcher = make_dispatcher();
  kosInetApi::ksl_Init(dispatcher, true, loadmod::own_realm(), 0, snmpHandleSocketLayerDeath, nullptr, -1, nullptr,
                       nullptr, nullptr);
  utils::sig_Init(dispatcher);
  SnmpSysUpTime::init();
  snmpMod.brokerIfcInit(dispatcher);
  snmpMod.setEngineBoots();
  startMetaDataWatcher(MetaDataApi::snmp);
  loadmod::genevent(&snmpevt_ready);
  for (;;) snmpMod.mainLoopRound(dispatcher);
}

}  // namespace cairn
