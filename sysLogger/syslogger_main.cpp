// The system logger's process: start-up, the registration with the event
// manager, the signal map, the main loop and the backlog's replay.

#include <cstdlib>
#include <cstring>
#include <iterator>
#include <memory>
#include <vector>

#include "appmgr/signals/parser_signals.h"
#include "cairn/embmgt/em.h"
#include "cairn/embmgt/em_lib.h"
#include "evtMgr/event_dispatch.h"
#include "evtMgr/evtmgr_signals.h"
#include "kosInetApi/ksl.h"
#include "loadmod/event.h"
#include "loadmod/heap/module_base.h"
#include "loadmod/lmdef.h"
#include "ose/bytes.h"
#include "sysLogger/defs.h"
#include "sysLogger/destination.h"
#include "sysLogger/event_log.h"
#include "sysLogger/event_tables.h"
#include "sysLogger/msg_list.h"
#include "sysLogger/persistent_log.h"
#include "sysLogger/process_logger.h"
#include "sysLogger/roster_ifc.h"
#include "sysLogger/syslogger.h"
#include "sysLogger/sysloghosts.h"
#include "utils/dispatch.h"
#include "utils/ezns.h"
#include "utils/fmt.h"
#include "utils/kalloc.h"

namespace sysLogger {

const uint32_t sysLogger_buffer_sizes[] = {32, 64, 128, 256, 1024, 2048, 4096, 8192, 0};

ose::PROCESS syslogger_pid = 0;
uint32_t numRcvd = 0;
SysLoggerState* sl_state = nullptr;

namespace {

using loadmod::EVT_HEADER_BYTES;
using loadmod::EVT_OFF_ADDRESS;
using loadmod::EVT_OFF_ID;
using loadmod::EVT_OFF_MASK_HI;
using loadmod::EVT_OFF_REALM;
using loadmod::EVT_OFF_SUBSCRIBER;

constexpr uint32_t kLoggerWindow = 100;
constexpr uint32_t kEventLogEntries = 128;
constexpr uint32_t kEventLogBytes = 65536;
constexpr ose::OSTIME kViprRetry = 1000;
constexpr ose::OSTIME kBacklogPoll = 1;
// The longest wait for the broker to hold the rows of the logger's tables.
constexpr ose::OSTIME kRowsWait = 20000;

// The format registration: answer wanted at +0x08, the entry from +0x0C;
// 192 bytes and the text.
constexpr uint32_t kFmtOffReply = 0x08;
constexpr uint32_t kFmtOffEntry = 0x0C;
constexpr uint32_t kFmtLeastBytes = 192;

// The logger's own events; those of the log file never reach the file.
constexpr uint32_t H = EVT_HEADER_BYTES;
using loadmod::evt_arg;
const loadmod::EventArg kFileError[] = {evt_arg(loadmod::EVT_KIND_STRING, H, 64),
                                        evt_arg(loadmod::EVT_KIND_INT, H + 64, 4)};
const loadmod::EventArg kCliEvent[] = {
    evt_arg(loadmod::EVT_KIND_STRING, H, 500, false), evt_arg(loadmod::EVT_KIND_INT, 0x244, 4, false),
    evt_arg(loadmod::EVT_KIND_INT, 0x248, 4, false), evt_arg(loadmod::EVT_KIND_INT, 0x24C, 4, false)};

}  // namespace

const loadmod::EventRecord slmgr_persistent_file_open_error = {
    0x10000, 152, 0, 3, "Cannot open persistent log file \"%s\". errno = %d\n", 2, kFileError};
const loadmod::EventRecord slmgr_persistent_file_write_error = {
    0x10001, 152, 0, 3, "Cannot write to persistent log file \"%s\". errno = %d\n", 2, kFileError};

namespace {

const loadmod::EventRecord slmgr_formatted_cli_event = {0x10002, 600, 0, 7, nullptr, 4, kCliEvent};
const loadmod::EventRecord* const kRecords[] = {&slmgr_persistent_file_open_error, &slmgr_persistent_file_write_error,
                                                &slmgr_formatted_cli_event, nullptr};
const loadmod::EventTable kEventModule(kRecords);

// The tables of the logger's life, which it owns; never destroyed at the
// program's exit, where the last life ends without its teardown as a
// killed process does.
using Tables = std::vector<std::unique_ptr<cairn::em_Table>>;
Tables& tables = *new Tables;

// Those it names.
sysloghostsTable* sysLogHosts = nullptr;
eventModuleTable* eventModule = nullptr;
eventConfigTable* eventConfig = nullptr;

void register_tables();

[[noreturn]] void stop() {
  ose::delay(1000);
  ose::kill_proc(ose::current_process());
  for (;;) {
  }
}

// The calling process's variable `name` as a decimal number, or `fallback`.
uint32_t decimal_variable(const char* name, uint32_t fallback) {
  char* text = ose::get_env(ose::current_process(), name);
  if (!text) return fallback;
  auto value = uint32_t(std::strtoul(text, nullptr, 10));
  ose::free_buf(&text);
  return value;
}

EventView view(ose::SIGNAL* sig) { return {reinterpret_cast<const uint8_t*>(sig), ose::sigsize(&sig)}; }

// Makes the event one message, carrying its mask, vSwitch and vRouter.
void format_event(SyslogMessage& message, EventView event) {
  sysLoggerFormatMessage(message, sl_state->formats, event);
  message.mask = ose::get64(event.bytes, EVT_OFF_MASK_HI);
  message.subscriber = ose::get8(event.bytes, EVT_OFF_SUBSCRIBER);
  message.realm = ose::get8(event.bytes, EVT_OFF_REALM);
}

// Offers the oldest event of the backlog to the network destinations, or
// ends the backlog when it is empty.
void replay_one() {
  size_t bytes = 0;
  const uint8_t* event = UDPLogger::savedMsgs->pop(&bytes);
  if (!event) {
    delete UDPLogger::savedMsgs;
    UDPLogger::savedMsgs = nullptr;
    return;
  }
  SyslogMessage message;
  format_event(message, {event, bytes});
  message.send(ose::get32(event, EVT_OFF_ADDRESS), true);
}

// ---------------------------------------------------------------------------
// Handlers

// Events come from the event manager the logger registered with.
int handle_evt_mgr_event(ose::SIGNAL* sig, uint32_t) {
  EventView event = view(sig);
  if (event.size < EVT_HEADER_BYTES || ose::sender(&sig) != sl_state->evtmgr) return 0;
  if (ose::get32(sig, EVT_OFF_ID) == evtMgr::EVT_MGR_LOGGABLE_KEY) {
    sysLoggerHandleTableUpdateEvent(sl_state->formats, event);
    return 0;
  }
  ++numRcvd;
  uint8_t subscriber = ose::get8(sig, EVT_OFF_SUBSCRIBER);
  auto level = int32_t(ose::get32(sig, loadmod::EVT_OFF_LEVEL));
  sl_state->counter.countEvent(ose::get32(sig, EVT_OFF_ID), subscriber, ose::get8(sig, EVT_OFF_REALM));
  sl_state->summary.count(subscriber, level);
  eventLog->count_event(level);
  sysLoggerHandleLogEvent(*sl_state, event);
  return 0;
}

int handle_log_mgr_reg_fmt_sig(ose::SIGNAL* sig, uint32_t) {
  if (ose::sigsize(&sig) >= kFmtLeastBytes) sl_state->counter.addEvent(ose::get32(sig, kFmtOffEntry));
  return logManagerHandleRegFmtRqst(sl_state->formats, sig) ? 1 : 0;
}

int handle_evtmgr_attach_sig(ose::SIGNAL*, uint32_t) {
  sysLoggerRegisterForLogEvents();
  return 0;
}

int handle_sl_replay_complete(ose::SIGNAL*, uint32_t) {
  sysLogHosts->initComplete();
  eventModule->initComplete();
  eventConfig->initComplete();
  return 0;
}

// The schema parser has the rows of the logger's tables in the broker.
int handle_rows_ready(ose::SIGNAL* sig, uint32_t) {
  if (!sl_state->rows_source || ose::sender(&sig) != sl_state->rows_source) return 0;
  if (sl_state->rows_awaited > 1) {
    --sl_state->rows_awaited;
    return 0;
  }
  register_tables();
  return 0;
}

// The parser did not say so in time: the tables are registered all the same.
int handle_rows_late(ose::SIGNAL* sig, uint32_t) {
  if (ose::sender(&sig) != ose::current_process() || !sl_state->rows_source) return 0;
  register_tables();
  return 0;
}

int handle_sl_vipr_hunt_sig(ose::SIGNAL* sig, uint32_t) {
  sl_state->vipr = ose::sender(&sig);
  ose::put32(sig, 0, SL_VIPR_ATTACH);
  ose::attach(&sig, sl_state->vipr);
  sysLoggerSendViprRqst(sl_state->vipr);
  return 1;
}

int handle_sl_vipr_attach_sig(ose::SIGNAL*, uint32_t) {
  sl_state->vipr = 0;
  return 0;
}

// Only the IP layer the logger asked has a say.
int handle_vipr_lcm_addr_resp(ose::SIGNAL* sig, uint32_t) {
  if (!sl_state->vipr || ose::sender(&sig) != sl_state->vipr) return 0;
  UDPLogger::mgmtIfcUp = sysLoggerHandleViprRsp(sig);
  if (!UDPLogger::mgmtIfcUp) {
    ose::SIGNAL* retry = utils::kalloc(4, SL_TIMER_EXPIRED);
    if (retry) ose::request_tmo(kViprRetry, &retry);
  }
  return 0;
}

int handle_sl_timer_expired_sig(ose::SIGNAL*, uint32_t) {
  if (sl_state->vipr) sysLoggerSendViprRqst(sl_state->vipr);
  return 0;
}

template <ose::SIGSELECT kNumber, utils::dispatch_handler kHandler>
constexpr utils::dispatch_handler guarded = evtMgr::only<kNumber, kHandler, handle_evt_mgr_event>;

const utils::dispatch_map_s kSignalMap[] = {
    {loadmod::EVT_FORMAT, guarded<loadmod::EVT_FORMAT, handle_log_mgr_reg_fmt_sig>},
    {evtMgr::EVT_MGR_FC, guarded<evtMgr::EVT_MGR_FC, handle_evt_mgr_fc>},
    {evtMgr::EVT_MGR_EVENT, handle_evt_mgr_event},
    {SL_EVTMGR_ATTACH, guarded<SL_EVTMGR_ATTACH, handle_evtmgr_attach_sig>},
    {SL_REPLAY_COMPLETE, guarded<SL_REPLAY_COMPLETE, handle_sl_replay_complete>},
    {appmgr::KTC_ROWS_READY, guarded<appmgr::KTC_ROWS_READY, handle_rows_ready>},
    {SL_ROWS_LATE, guarded<SL_ROWS_LATE, handle_rows_late>},
    {SL_VIPR_HUNT, guarded<SL_VIPR_HUNT, handle_sl_vipr_hunt_sig>},
    {SL_VIPR_ATTACH, guarded<SL_VIPR_ATTACH, handle_sl_vipr_attach_sig>},
    {VIPR_ADDR_REPLY, guarded<VIPR_ADDR_REPLY, handle_vipr_lcm_addr_resp>},
    {SL_TIMER_EXPIRED, guarded<SL_TIMER_EXPIRED, handle_sl_timer_expired_sig>},
    {SL_FLUSH_TIMER, guarded<SL_FLUSH_TIMER, handle_sl_flush_timer_sig>},
    {SL_FLUSH_LOG, guarded<SL_FLUSH_LOG, handle_sl_flush_log_sig>},
    {SL_SET_FLUSH_INTERVAL, guarded<SL_SET_FLUSH_INTERVAL, handle_syslogger_set_flush_interval_sig>},
    {SL_REGISTER_LOGGER, guarded<SL_REGISTER_LOGGER, handle_syslogger_register_logger>},
    {SL_DEREGISTER_LOGGER, guarded<SL_DEREGISTER_LOGGER, handle_syslogger_deregister_logger>},
    {SL_PROC_LOGGER_ATTACH, guarded<SL_PROC_LOGGER_ATTACH, handle_sl_proc_logger_attach_sig>},
    {SL_LOGGER_FC, guarded<SL_LOGGER_FC, handle_syslogger_fc_sig>},
};

// ---------------------------------------------------------------------------
// Start-up

void start_dispatcher() {
  uint32_t registration = 0;
  if (utils::dispatch_Init(&sl_state->dispatcher) != utils::DISPATCH_DONE ||
      utils::dispatch_InitReceive(sl_state->dispatcher, 0, 0) != utils::DISPATCH_DONE ||
      utils::dispatch_Register(sl_state->dispatcher, kSignalMap, std::size(kSignalMap), &registration, 0) !=
          utils::DISPATCH_DONE)
    stop();
  if (utils::ezns_Init(&sl_state->ezns, sl_state->dispatcher) != utils::EZNS_DONE ||
      utils::ezns_RegisterName(sl_state->ezns, kSysLoggerService) != utils::EZNS_DONE)
    stop();
}

void start_socket_client(uint8_t realm) {
  kosInetApi::ksl_Init(sl_state->dispatcher, true, realm, 0, sysLoggerHandleSocketLayerDeath, nullptr, -1,
                       sysLoggerHandleSocketLayerAvailable, nullptr, nullptr);
}

// Registers a table of the life (and has its stored rows replayed at once):
// stop when the broker refuses.
template <class Table>
Table* registered(Table* table, bool replay = false) {
  tables.emplace_back(table);
  if (table->registerRows() != cairn::CAIRN_SUCCESS) stop();
  cairn::cairn_Signal_t* no_completion = nullptr;
  if (replay && table->replay(&no_completion) != cairn::CAIRN_SUCCESS) stop();
  return table;
}

// The module whose documents describe the vSwitch and vRouter tables.
constexpr char kProvisioningModule[] = "roster";

// The management tables, created and registered in their order.
void create_tables(cairn::em_Lib* agent) {
  SysLoggerState& s = *sl_state;
  sysLogHosts = registered(new sysloghostsTable(agent));
  registered(new eventListTable(agent, *eventLog));
  registered(new lexEventListTable(agent, *eventLog));
  registered(new eventStatisticsTable(agent, *eventLog));
  eventModule = registered(new eventModuleTable(agent));
  eventConfig = registered(new eventConfigTable(agent), true);
  subscribers = registered(new subscriberConfigTable(agent, s.summary), true);
  realms = registered(new realmConfigTable(agent), true);
  registered(new filterTable(agent));
  registered(new eventCountTable(agent, s.counter));
  // The one logger answers every vSwitch's requests of its vSwitch tables.
  registered(new vsEventCountTable(agent, s.counter, cairn::kWildcardSubRealm));
  registered(new vsEventCountSummaryTable(agent, s.summary, cairn::kWildcardSubRealm));
  registered(new vsEventListTable(agent, *eventLog, cairn::kWildcardSubRealm));
  registered(new lexVsEventListTable(agent, *eventLog, cairn::kWildcardSubRealm));
}

// Registers the logger's tables and takes the hosts of the configuration
// file, once.
void register_tables() {
  sl_state->rows_source = 0;
  create_tables(cairn::em_Lib::fromHandle(sl_state->agent));
  sysLogHosts->init();
}

// Asks the parser to say when the rows of `module`'s documents are in;
// each module under a tag of its own (a wait replaces the one of its tag).
void await_rows(ose::PROCESS parser, const char* module) {
  ose::SIGNAL* wait = ose::alloc(appmgr::KTC_ROWS_WAIT_BYTES, appmgr::KTC_ROWS_WAIT);
  std::memset(reinterpret_cast<uint8_t*>(wait) + 4, 0, appmgr::KTC_ROWS_WAIT_BYTES - 4);
  ose::put32(wait, appmgr::KTC_ROWS_OFF_TAG, sl_state->rows_awaited);
  ose::put_text(wait, appmgr::KTC_ROWS_OFF_MODULE, appmgr::KTC_ROWS_MODULE_BYTES, module);
  ose::send(&wait, parser);
  ++sl_state->rows_awaited;
}

// The broker learns the rows of the logger's tables from the box's schema
// parser, which writes them only once the broker is there; the logger
// starts before it, and a table refused now would be registered again only
// a minute later. So the tables wait for the parser's word that the rows of
// the logger's module are in, and those of the module whose documents
// bring the vSwitch and vRouter tables it follows (20 s at most); without
// a parser, they are registered at once.
void register_tables_when_known() {
  char parser_name[96];
  ose::PROCESS parser = 0;
  char* module = loadmod::vazi_getenv("ARGV");
  if (module && loadmod::vazi_make_hunt_name(parser_name, sizeof parser_name, appmgr::kKtcParserProcess, 0) &&
      ose::hunt(parser_name, 0, &parser, nullptr)) {
    sl_state->rows_source = parser;
    sl_state->rows_awaited = 0;
    await_rows(parser, module);
    if (std::strcmp(module, kProvisioningModule) != 0) await_rows(parser, kProvisioningModule);
    ose::SIGNAL* late = ose::alloc(4, SL_ROWS_LATE);
    ose::request_tmo(kRowsWait, &late);
  }
  if (module) ose::free_buf(&module);
  if (!parser) register_tables();
}

// Hunts the IP layer of the vRouter: "ip.<vRouter>".
void hunt_ip_layer(uint8_t realm) {
  ose::SIGNAL* found = utils::kalloc(4, SL_VIPR_HUNT);
  if (!found) stop();
  char name[64];
  utils::snprintf(name, sizeof name, "%s.%u", "ip", uint32_t(realm));
  ose::hunt(name, 0, nullptr, &found);
}

}  // namespace

// ---------------------------------------------------------------------------
// A dead life

void bury_dead_life() {
  for (auto& [key, destination] : loggers) destination->abandon();
  sysLoggerCleanupHosts();
  eventLog = nullptr;
  evtMgrFcSig = nullptr;
  for (auto& table : tables) table->abandon();
  tables.clear();
  sysLogHosts = nullptr;
  eventModule = nullptr;
  eventConfig = nullptr;
  subscribers = nullptr;
  realms = nullptr;
  if (UDPLogger::savedMsgs) UDPLogger::savedMsgs->abandon();
  delete UDPLogger::savedMsgs;
  UDPLogger::savedMsgs = nullptr;
  if (sl_state) sl_state->formats.abandon();
  delete sl_state;
  sl_state = nullptr;
}

// ---------------------------------------------------------------------------
// Events and formats

uint8_t vazi_byte(const char* name) {
  char* text = ose::get_env(ose::current_process(), name);
  if (!text) return 0;
  auto value = uint8_t(std::strtoul(text, nullptr, 0));
  ose::free_buf(&text);
  return value;
}

void sysLoggerHandleLogEvent(SysLoggerState&, EventView event) {
  SyslogMessage message;
  format_event(message, event);
  message.send(ose::get32(event.bytes, EVT_OFF_ADDRESS), false);
  if (UDPLogger::savedMsgs) UDPLogger::savedMsgs->add(event.bytes, event.size);
}

bool logManagerHandleRegFmtRqst(utils::FormatTable& table, ose::SIGNAL* sig) {
  ose::OSBUFSIZE size = ose::sigsize(&sig);
  if (size >= kFmtLeastBytes) table.addFmt(reinterpret_cast<const uint8_t*>(sig) + kFmtOffEntry, size - kFmtOffEntry);
  if (size <= kFmtOffReply || !ose::get8(sig, kFmtOffReply)) return false;
  ose::put32(sig, 0, loadmod::EVT_FORMAT_REPLY);
  ose::send(&sig, ose::sender(&sig));
  return true;
}

bool sysLoggerHandleTableUpdateEvent(utils::FormatTable& table, EventView event) {
  return table.addFmt(event.bytes + EVT_HEADER_BYTES, event.size - EVT_HEADER_BYTES);
}

// ---------------------------------------------------------------------------
// The event manager

ose::PROCESS hunt_forever(const char* name) {
  ose::SIGNAL* found = ose::alloc(4, SL_EVTMGR_HUNT);
  ose::hunt(name, 0, nullptr, &found);
  static const ose::SIGSELECT kFound[] = {1, SL_EVTMGR_HUNT};
  found = ose::receive(kFound);
  ose::PROCESS pid = ose::sender(&found);
  ose::free_buf(&found);
  return pid;
}

void sysLoggerRegisterForLogEvents() {
  static const ose::SIGSELECT kAnswer[] = {2, SL_EVTMGR_ATTACH, evtMgr::EVT_MGR_REG_REPLY};
  for (;;) {
    ose::PROCESS evtmgr = hunt_forever(evtMgr::kEvtMgrProcess);
    ose::SIGNAL* death = ose::alloc(4, SL_EVTMGR_ATTACH);
    ose::OSATTREF attached = ose::attach(&death, evtmgr);
    ose::SIGNAL* request = ose::alloc(evtMgr::REG_BYTES, evtMgr::EVT_MGR_REG_OBS);
    std::memset(reinterpret_cast<uint8_t*>(request) + 4, 0, evtMgr::REG_BYTES - 4);
    ose::put32(request, evtMgr::REG_OFF_KEY, evtMgr::EVT_MGR_LOGGABLE_KEY);
    ose::put32(request, evtMgr::REG_OFF_WINDOW, kLoggerWindow);
    ose::send(&request, evtmgr);
    ose::SIGNAL* answer = ose::receive(kAnswer);
    bool died = ose::get32(answer, 0) == SL_EVTMGR_ATTACH && ose::sender(&answer) == evtmgr;
    bool accepted = !died && ose::sender(&answer) == evtmgr && ose::sigsize(&answer) >= evtMgr::REG_BYTES &&
                    ose::get32(answer, evtMgr::REG_OFF_WINDOW) == 0;
    if (!accepted && !died) ose::detach(&attached);
    ose::free_buf(&answer);
    if (accepted) {
      sl_state->evtmgr = evtmgr;
      return;
    }
  }
}

// ---------------------------------------------------------------------------
// The IP layer and the socket layer

void sysLoggerSendViprRqst(ose::PROCESS vipr) {
  ose::SIGNAL* request = utils::kalloc(VIPR_REQUEST_BYTES, VIPR_ADDR_REQUEST);
  if (!request) return;
  std::memset(reinterpret_cast<uint8_t*>(request) + 4, 0, VIPR_REQUEST_BYTES - 4);
  ose::put16(request, VIPR_OFF_REALM, uint16_t(0x4000 | (vazi_byte("VAZI_REALM") & 0xFFF)));
  ose::put8(request, VIPR_OFF_KIND, VIPR_KIND);
  ose::send(&request, vipr);
}

bool sysLoggerHandleViprRsp(ose::SIGNAL* answer) {
  ose::OSBUFSIZE size = ose::sigsize(&answer);
  if (size < VIPR_OFF_ENTRIES) return false;
  uint32_t count = ose::get16(answer, VIPR_OFF_COUNT);
  for (uint32_t i = 0; i < count; ++i) {
    size_t at = VIPR_OFF_ENTRIES + size_t{i} * VIPR_ENTRY_BYTES;
    if (at + 8 > size) break;
    if (ose::get32(answer, at + 4) == VIPR_USABLE) return true;
  }
  return false;
}

void sysLoggerHandleSocketLayerAvailable(void*) {
  sock = kosInetApi::ksl_socket(kosInetApi::BSD_AF_INET, kosInetApi::BSD_SOCK_DGRAM, kosInetApi::BSD_IPPROTO_UDP);
}

void sysLoggerHandleSocketLayerDeath(void*) { sock = -1; }

// ---------------------------------------------------------------------------
// The process

void sysLogger_main(int, char**) {
  syslogger_pid = ose::current_process();
  bury_dead_life();
  UDPLogger::savedMsgs = new SysLoggerMsgList;
  UDPLogger::mgmtIfcUp = false;
  start_box_log();
  sl_state = new SysLoggerState;
  sl_state->evtlog_entries = decimal_variable("EVTLOG_NUM_ENTRIES", kEventLogEntries);
  sl_state->evtlog_size = decimal_variable("EVTLOG_SIZE", kEventLogBytes);
  eventLog = new EventLog(sl_state->evtlog_entries, sl_state->evtlog_size);
  if (!eventLog->has_storage()) stop();
  eventLog->register_dump();
  init_persistent_log();
  uint8_t realm = vazi_byte("VAZI_REALM");
  start_dispatcher();
  start_socket_client(realm);
  sysLoggerRegisterForLogEvents();
  sl_state->agent = cairn::em_InitWithEzns(sl_state->dispatcher, sl_state->ezns,
                                           uint32_t(vazi_byte("VAZI_SUBSCRIBER")) << 8 | realm, nullptr);
  if (!sl_state->agent) stop();
  sysLoggerUpdateDefs();
  register_tables_when_known();
  hunt_ip_layer(realm);

  static const ose::SIGSELECT kFormatsFirst[] = {1, loadmod::EVT_FORMAT};
  for (;;) {
    ose::SIGNAL* sig = nullptr;
    if (UDPLogger::savedMsgs && UDPLogger::mgmtIfcUp && sock != -1) {
      replay_one();
      utils::dispatch_receive_w_tmo(sl_state->dispatcher, &sig, kBacklogPoll, kFormatsFirst, nullptr);
      if (!sig) continue;
    } else {
      utils::dispatch_receive(sl_state->dispatcher, &sig, kFormatsFirst, nullptr);
    }
    uint8_t consumed = 0;
    utils::dispatch_DispatchSignal(sl_state->dispatcher, sig, &consumed);
    if (!consumed) ose::free_buf(&sig);
  }
}

}  // namespace sysLogger
