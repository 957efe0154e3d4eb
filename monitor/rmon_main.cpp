// The monitor process "vigil": its start-up with the tables and their
// replay, the tick, the poller's supervision and the main loop.

#include "monitor/rmon_main.h"

#include <cstdlib>
#include <iterator>
#include <memory>
#include <new>
#include <string>

#include "cairn/broker/broker_client.h"
#include "cairn/broker/sig_iterator.h"
#include "cairn/embmgt/em.h"
#include "cairn/platform/ppc/startup_module.h"
#include "cairn/smdb/cairn_env.h"
#include "cairn/smdb/emlib_shim.h"
#include "loadmod/runtime.h"
#include "monitor/rmon.h"
#include "monitor/vigil_events.h"
#include "utils/dbg.h"
#include "utils/dispatch.h"
#include "utils/kalloc.h"
#include "vigil_schema.h"
#include "vigil_tables.h"

namespace monitor {

namespace {

constexpr ose::SIGSELECT kInitComplete = 0xA19;
constexpr ose::OSBUFSIZE kSelfAttachBytes = 4, kPollerAttachBytes = 8;
constexpr ose::OSADDRESS kErrorHandlerStack = 100;
constexpr uint32_t kMemoryPoolError = 2;

// The monitor's own state: the dispatcher and the tables it serves.
struct Monitor {
  utils::Dispatcher* dispatcher = nullptr;
  uint32_t agent = 0;
  refp<cairn::cairn_env> env;
};

// Kept for the process's life.
Monitor* g_monitor = nullptr;
// A tick requested from the time-out server and not yet received.
bool g_tickPending = false;

[[noreturn]] void give_up(const loadmod::EventRecord& event) {
  loadmod::genevent(&event);
  ose::delay(kGiveUpMs);
  for (;;) ose::kill_proc(ose::current_process());
}

void refused(const char* what, ose::PROCESS from) {
  utils::dbgprintf("vigil: %s from 0x%x freed\n", what, unsigned(from));
}

// --- The tables, in their order of registration

struct Table {
  const cairn::em_TableProps_t* props;
  cairn::smdb_iterator* (*make)(cairn::cairn_env*);
  const char* name;  // in the events
};

const Table kTables[] = {
    {&rmonStatusBaseTable::tableprops_, makeRmonStatusIterator, "rmonStatusTable"},
    {&rmonConfigBaseTable::tableprops_, makeRmonConfigIterator, "rmonConfigTable"},
    {&rmonAlarmPollResultBaseTable::tableprops_, makeRmonAlarmPollResultIterator, "alarmPollResult"},
    {&alarmConfigBaseTable::tableprops_, makeAlarmConfigIterator, "alarmConfigTable"},
    {&alarmStatusBaseTable::tableprops_, makeAlarmStatusIterator, "alarmStatusTable"},
};

// Live as long as the process: a destructor at the module's exit could no
// longer reach the agent library.
struct Served {
  std::unique_ptr<cairn::smdb_iterator> iterators[std::size(kTables)];
  std::unique_ptr<cairn::emlib_shim_t> shims[std::size(kTables)];
};

Served* g_served = nullptr;

// Registers every table and asks for its replay, the last with the
// completion signal; false when any failed (each told).
bool register_tables(Monitor& m) {
  auto* served = new (std::nothrow) Served;
  if (!served) give_up(vigil_evt_memory_pool);
  g_served = served;
  bool failed = false;
  for (size_t i = 0; i < std::size(kTables); ++i) {
    served->iterators[i].reset(kTables[i].make(m.env.get()));
    served->shims[i].reset(new (std::nothrow)
                               cairn::emlib_shim_t(m.agent, kTables[i].props, served->iterators[i].get()));
    const bool last = i + 1 == std::size(kTables);
    cairn::cairn_Signal_t* complete = last ? cairn::cairn_kalloc(4, kInitComplete) : nullptr;
    cairn::cairn_err code = served->shims[i]->registerRows(cairn::kDefaultSubRealm, cairn::OWNER, false);
    if (code == cairn::CAIRN_SUCCESS) code = served->shims[i]->replay(&complete, cairn::kDefaultSubRealm, cairn::OWNER);
    if (complete) cairn::cairn_free_buf(&complete);
    if (code != cairn::CAIRN_SUCCESS) {
      loadmod::genevent(&vigil_evt_registration_failure, kTables[i].name, int(code));
      failed = true;
    }
  }
  return !failed;
}

const utils::dispatch_map_s kMonitorMap[] = {
    {RMON_TICK_SIG, handle_timer_tick},
    {RMON_POLL_ATTACH_SIG, handle_poll_process_attach},
    {kInitComplete, handle_cairn_init_complete},
    {CAIRN_BROKER_ATTACH_SIG, handle_cairn_disconnect},
};

// The number of a signal of the environment (low 8 bits).
uint8_t env_number(const char* name) {
  char* value = ose::get_env(ose::current_process(), name);
  if (!value) return 0;
  const auto number = uint8_t(std::strtoul(value, nullptr, 10));
  ose::free_buf(&value);
  return number;
}

// Empties the request iterators' store of ended owners and frees the
// answers nobody waits for any more.
void drop_unclaimed_answers() {
  cairn::dead_procs().clear();
  for (auto& [id, answer] : cairn::stashed_responses()) cairn::cairn_free_buf(&answer);
  cairn::stashed_responses().clear();
}

}  // namespace

uint32_t register_monitor_signals(utils::Dispatcher* dispatcher) {
  uint32_t id = 0;
  return utils::dispatch_Register(dispatcher, kMonitorMap, std::size(kMonitorMap), &id, 0);
}

void serve_signal(utils::Dispatcher* dispatcher, ose::SIGNAL* sig) {
  const auto number = unsigned(ose::get32(sig, 0));
  if (!utils::dispatch_Offer(dispatcher, &sig)) {
    loadmod::genevent(&vigil_evt_unhandled_signal, number);
    ose::free_buf(&sig);
  }
}

void init_cairn_modules(bool firstStart) {
  cairn::hunt_broker();
  if (firstStart) cairn::module::startup("cairn0");
}

void request_tick(ose::OSTIME ms) {
  ose::SIGNAL* tick = utils::kalloc(4, RMON_TICK_SIG);
  if (!tick) {
    loadmod::genevent(&vigil_evt_memory_pool);
    return;
  }
  ose::request_tmo(ms, &tick);
  g_tickPending = true;
}

int handle_timer_tick(ose::SIGNAL* sig, uint32_t) {
  // The time-out server answers the monitor's own request, as the monitor.
  if (ose::sender(&sig) != ose::current_process() || !g_tickPending) {
    refused("tick", ose::sender(&sig));
    return 0;
  }
  g_tickPending = false;
  if (!db->enabled) {
    request_tick(kTickDisabledMs);
    return 0;
  }
  request_tick(kTickEnabledMs);
  db->tick();
  return 0;
}

int handle_poll_process_attach(ose::SIGNAL* sig, uint32_t) {
  const ose::PROCESS from = ose::sender(&sig);
  const ose::OSBUFSIZE size = ose::sigsize(&sig);
  const bool atStart = size == kSelfAttachBytes && from == ose::current_process() && !db->poller;
  const bool pollerEnded =
      size == kPollerAttachBytes && db->poller && from == db->poller->pid && loadmod::is_death_notice(from);
  if (!atStart && !pollerEnded) {
    refused("poller attach signal", from);
    return 0;
  }
  loadmod::genevent(&vigil_evt_poll_process_attach);
  db->poller.reset(new (std::nothrow) RmonPollProcess(*db, env_number("VAZI_SUBSCRIBER"), env_number("VAZI_REALM")));
  if (!db->poller) give_up(vigil_evt_no_poll_process);
  db->poller->startPoller();
  ose::SIGNAL* attach = utils::kalloc(kPollerAttachBytes, RMON_POLL_ATTACH_SIG);
  if (!attach) give_up(vigil_evt_no_attach_sig);
  ose::attach(&attach, db->poller->pid);
  return 0;
}

int handle_cairn_init_complete(ose::SIGNAL*, uint32_t) { return 0; }

// The end of the greeted broker; any other attach signal of that number
// goes on to the agent library's handler.
int handle_cairn_disconnect(ose::SIGNAL* sig, uint32_t) {
  const ose::PROCESS from = ose::sender(&sig);
  if (from != cairn::broker_pid || !loadmod::is_death_notice(from)) return 0;
  init_cairn_modules(false);
  return 0;
}

namespace {

ose::OSADDRESS handle_error(const loadmod::EventRecord& event, ose::OSERRCODE ecode, ose::OSERRCODE extra) {
  const bool fatal = (ecode & ose::OSE_FATAL) != 0;
  loadmod::genevent(&event, int(fatal), unsigned(ecode), unsigned(extra));
  if (fatal) {
    ose::kill_proc(ose::current_process());
    return 1;
  }
  if (ecode == kMemoryPoolError) loadmod::genevent(&vigil_evt_memory_pool);
  return 0;
}

}  // namespace

ose::OSADDRESS rmon_err_hand(bool, ose::OSERRCODE ecode, ose::OSERRCODE extra) {
  return handle_error(vigil_evt_error_handler, ecode, extra);
}

ose::OSADDRESS rmon_poll_err_hand(bool, ose::OSERRCODE ecode, ose::OSERRCODE extra) {
  return handle_error(vigil_evt_poll_error_handler, ecode, extra);
}

void RmonPollProcess::startPoller() {
  pid = ose::create_process(ose::OS_PRI_PROC, "rmonAlarmPoll", poll_loop_main, 8192, 20, 0,
                            ose::get_bid(ose::current_process()), nullptr, 0, 0);
  ose::create_error_handler(pid, rmon_poll_err_hand, kErrorHandlerStack);
  ose::set_env(pid, "VAZI_SUBSCRIBER", std::to_string(subscriber).c_str());
  ose::set_env(pid, "VAZI_REALM", std::to_string(realm).c_str());
  ose::start(pid);
}

void rmon_main(int, char**) {
  ose::create_error_handler(ose::current_process(), rmon_err_hand, kErrorHandlerStack);
  init_cairn_modules(true);
  auto* m = new Monitor;
  g_monitor = m;
  if (utils::dispatch_Init(&m->dispatcher) != utils::DISPATCH_DONE) give_up(vigil_evt_memory_pool);
  m->agent = cairn::em_Init(m->dispatcher, 0, nullptr);
  const uint32_t status = register_monitor_signals(m->dispatcher);
  if (status != utils::DISPATCH_DONE || !m->agent) {
    loadmod::genevent(&vigil_evt_dispatch_reg_err, unsigned(status));
    ose::delay(kGiveUpMs);
    for (;;) ose::kill_proc(ose::current_process());
  }
  ose::set_envp(ose::current_process(), utils::DISPATCH_HANDLE, reinterpret_cast<ose::OSADDRESS>(m->dispatcher));
  loadmod::genevent(&vigil_evt_started);

  db = new (std::nothrow) RmonDb;
  if (!db) give_up(vigil_evt_failed_construct_app_db);
  m->env = new cairn::cairn_env(false, cairn::CAIRN_APP_INTERNAL);
  if (!register_tables(*m)) give_up(vigil_evt_failed_registration);

  request_tick(kTickEnabledMs);
  if (ose::SIGNAL* start = utils::kalloc(kSelfAttachBytes, RMON_POLL_ATTACH_SIG))
    ose::send(&start, ose::current_process());
  else
    give_up(vigil_evt_no_attach_sig);

  for (;;) {
    serve_signal(m->dispatcher, ose::receive(ose::kAnySignal));
    drop_unclaimed_answers();
  }
}

}  // namespace monitor
