// The main process and the control process: start-up, the signal loop, and
// the requests of the application manager.

#include <cstdlib>
#include <cstring>
#include <string>

#include "cairn/embmgt/signals/cairn_signals.h"
#include "cairn/embmgt/em.h"
#include "loadmod/amcpevt.h"
#include "loadmod/event.h"
#include "loadmod/vazi/filter_tables.h"
#include "loadmod/ktc.h"
#include "loadmod/lmdef.h"
#include "loadmod/heap_service.h"
#include "loadmod/runtime.h"
#include "loadmod/vazi/vazi.h"
#include "ose/arena.h"
#include "ose/bytes.h"
#include "ose/files.h"
#include "utils/cfgutil.h"
#include "utils/dispatch.h"
#include "utils/ezns.h"
#include "utils/kalloc.h"
#include "utils/mms.h"
#include "utils/platinfo.h"
#include "utils/pool.h"
#include "utils/proc.h"

namespace loadmod {

utils::Dispatcher* vazi_dispatcher = nullptr;
utils::EZNS* vazi_ezns = nullptr;

namespace {

const ModuleStateForgetter control_state_forgetter([] {
  vazi_dispatcher = nullptr;
  vazi_ezns = nullptr;
});

constexpr ose::OSADDRESS kControlStack = 8192;
constexpr ose::OSPRIORITY kControlPriority = 20;
constexpr ose::OSPRIORITY kBedrockControlPriority = 17;
constexpr ose::OSADDRESS kErrorHandlerStack = 4096;
constexpr uint32_t kNameChars = 15;

bool module_variable_is(const char* key, const char* value) {
  char* text = vazi_getenv(key);
  bool is = text && std::strcmp(text, value) == 0;
  if (text) ose::free_buf(&text);
  return is;
}

// Sends a request back to its sender as its reply: number + 1, the status.
void reply(ose::SIGNAL** sig, ose::SIGSELECT number, uint32_t status) {
  if (ose::sigsize(sig) >= VAZI_OFF_STATUS + 4) ose::put32(*sig, VAZI_OFF_STATUS, status);
  ose::put32(*sig, 0, number + 1);
  ose::send(sig, ose::sender(sig));
}

// ---------------------------------------------------------------------------
// main

ose::PROCESS create_control_process(const char* name) {
  ose::OSPRIORITY priority =
      module_variable_is("OSE_LM_IDENTITY", "bedrock") ? kBedrockControlPriority : kControlPriority;
  ose::PROCESS pid =
      ose::create_process(ose::OS_PRI_PROC, name, vazi_main, kControlStack, priority, 0, 0, nullptr, 0, 0);
  ose::efs_clone(pid);
  ose::attach(nullptr, pid);
  ose::start(pid);
  return pid;
}

bool alive(ose::PROCESS pid) { return pid && is_module_process(pid); }

// Takes the control process's name from the presence request, when it holds
// one, and answers it.
void answer_presence(ose::SIGNAL** sig, ose::PROCESS from) {
  if (ose::sigsize(sig) >= VAZI_OFF_NAME + 16) {
    ose::put_text(vazi_name, 0, sizeof vazi_name, "");
    size_t n = ose::text_length(*sig, VAZI_OFF_NAME, kNameChars);
    std::memcpy(vazi_name, reinterpret_cast<char*>(*sig) + VAZI_OFF_NAME, n);
  }
  ose::put32(*sig, 0, VAZI_PRESENCE_REPLY);
  ose::send(sig, from);
}

}  // namespace

void main(int, char**) {
  dedido_pid = ose::current_process();
  ose::PROCESS control = 0;
  if (module_variable_is("VAZI_STANDALONE", "1")) control = create_control_process("vazi");
  static const ose::SIGSELECT kSelection[] = {3, ose::OS_ATTACH_SIG, VAZI_PRESENCE, VAZI_END_MODULE};
  for (;;) {
    ose::SIGNAL* sig = ose::receive(kSelection);
    ose::PROCESS from = ose::sender(&sig);
    switch (ose::get32(sig, 0)) {
      case VAZI_PRESENCE:
        answer_presence(&sig, from);
        // One control process at a time: a repeated 0x1800 finds it alive.
        if (!alive(control)) control = create_control_process(vazi_name[0] ? vazi_name : "vazi");
        break;
      case ose::OS_ATTACH_SIG:
        if (from == control && is_death_notice(from))
          control = create_control_process(vazi_name[0] ? vazi_name : "vazi");
        break;
      case VAZI_END_MODULE:
        if (may_change_module(from)) ose::kill_proc(dedido_pid);
        break;
    }
    if (sig) ose::free_buf(&sig);
  }
}

// ---------------------------------------------------------------------------
// The control process

namespace {

// A build keyword's value: what follows "$", ":" and " " met in that order,
// without a trailing '"' and a trailing " $"; "[N/A]" when it is missing.
std::string keyword(const char* key) {
  char* text = vazi_getenv(key);
  if (!text) return "[N/A]";
  std::string value = text;
  ose::free_buf(&text);
  size_t at = 0;
  for (char c : {'$', ':', ' '}) {
    at = value.find(c, at);
    if (at == std::string::npos) return value;
    ++at;
  }
  std::string word = value.substr(at);
  if (!word.empty() && word.back() == '"') word.pop_back();
  if (word.size() >= 2 && word.compare(word.size() - 2, 2, " $") == 0) word.resize(word.size() - 2);
  return word;
}

void raise_build_event() {
  genevent(&amcpevt_build_info, keyword("LMDEF_NAME").c_str(), keyword("RELNO").c_str(), keyword("CHGNO").c_str(),
           keyword("BUILD").c_str());
}

void copy_from_main(const char* name) {
  char* value = main_bid ? ose::get_env(main_bid, name) : nullptr;
  if (!value) return;
  ose::set_env(ose::get_bid(vazi_pid), name, value);
  ose::free_buf(&value);
}

void first_initialisation() {
  if (uint32_t status = utils::dispatch_Init(&vazi_dispatcher)) {
    genevent(&amcpevt_dispatch_failure, status);
    ose::assertion_failed("dispatch_Init", __FILE__, __LINE__);
  }
  if (uint32_t status = utils::ezns_Init(&vazi_ezns, vazi_dispatcher)) {
    genevent(&amcpevt_ezns_failure, status);
    ose::assertion_failed("ezns_Init", __FILE__, __LINE__);
  }
  init_event_filters(cairn::em_Init(vazi_dispatcher, 0, nullptr), 0);
  vazi_init_ktc(vazi_ezns);
  ose::create_error_handler(ose::get_bid(vazi_pid), vazi_block_error_handler, kErrorHandlerStack);
  vazi_compute_lmoffset();
  if (const uint8_t* rec = utils::platGetInfo()) {
    vazi_address = utils::platGetAddress(rec);
    vazi_platform_type = utils::platGetPlatType(rec);
  }
  vazi_subscribe_logmgr(vazi_ezns);
  vazi_subscribe_evtmgr(vazi_ezns);
  parse_lmdef("LMDEF");
  vazi_coldstart = false;
}

void start_every_description() {
  for (auto& [name, poc] : pocmap)
    vazi_start_process(name.c_str(), nullptr, true, false, 0, false, false, 255, 0, 0, nullptr, 0, nullptr);
}

// 0x1804 and 0x1806.
void handle_start(ose::SIGNAL** sig, ose::SIGSELECT number) {
  ose::OSBUFSIZE size = ose::sigsize(sig);
  size_t name_length = size >= START_OFF_ARGS ? ose::text_length(*sig, START_OFF_DESCRIPTION, START_NAME_BYTES) : 0;
  uint32_t arglen = size >= START_OFF_ARGS ? ose::get32(*sig, START_OFF_ARGLEN) : 0;
  bool sound = size >= START_OFF_ARGS && name_length < START_NAME_BYTES && arglen <= size - START_OFF_ARGS;
  if (!sound || !may_change_module(ose::sender(sig))) {
    reply(sig, number, VAZI_STATUS_FAILED);
    return;
  }
  auto* b = reinterpret_cast<char*>(*sig);
  std::string name(b + START_OFF_DESCRIPTION, name_length);
  uint32_t options = ose::get32(*sig, START_OFF_OPTIONS);
  const uint8_t subscriber = ose::get8(*sig, START_OFF_SUBSCRIBER), realm = ose::get8(*sig, START_OFF_REALM);
  char full_name[START_FULL_NAME_BYTES] = "";
  uint32_t tag = 0;
  ose::PROCESS pid =
      vazi_start_process(name.c_str(), full_name, number == VAZI_START_RESTART, options & START_NO_START,
                         (options & START_RESTARTED) ? 1 : 0, options & START_NEW_INSTANCE, options & START_CRITICAL,
                         subscriber, realm, ose::get32(*sig, START_OFF_TAG), &tag, arglen, b + START_OFF_ARGS);
  // A process waiting for room answers once it is made.
  if (!pid && vazi_hold_start(sig, name.c_str(), subscriber, realm)) return;
  vazi_answer_start(sig, pid, full_name, tag);
}

// 0x1882: the addressee's block, when it has a heap.
void handle_heap_status(ose::SIGNAL** sig) {
  ose::PROCESS target = ose::addressee(sig);
  ose::PROCESS block = is_module_process(target) ? ose::get_bid(target) : 0;
  bool heap = block && ose::get_envp(block, "H") && ose::sigsize(sig) >= START_OFF_PID + 4;
  if (heap) ose::put32(*sig, START_OFF_PID, block);
  reply(sig, VAZI_HEAP_STATUS, heap ? VAZI_STATUS_OK : VAZI_STATUS_FAILED);
}

// 0x1884: a 16-byte answer with the signal version, or the request back with
// status 2 when no answer can be had.
void handle_version(ose::SIGNAL** sig) {
  ose::SIGNAL* answer = utils::kalloc(16, VAZI_VERSION_REPLY);
  if (!answer) {
    reply(sig, VAZI_VERSION, VAZI_STATUS_NO_SIGNAL);
    return;
  }
  ose::put32(answer, 4, 0);
  ose::put32(answer, VAZI_OFF_STATUS, VAZI_STATUS_OK);
  ose::put32(answer, VAZI_OFF_INNER, VAZI_SIGNAL_VERSION);
  ose::send(&answer, ose::sender(sig));
  ose::free_buf(sig);
}

// A peer found by its hunt signal: the same buffer watches it from now on.
ose::PROCESS watch_found_peer(ose::SIGNAL** sig, ose::SIGSELECT gone) {
  ose::PROCESS peer = ose::sender(sig);
  ose::put32(*sig, 0, gone);
  ose::attach(sig, peer);
  return peer;
}

void handle(ose::SIGNAL** sig) {
  ose::SIGSELECT number = ose::get32(*sig, 0);
  ose::PROCESS from = ose::sender(sig);
  if (number == VAZI_WRAPPED) {
    if (ose::sigsize(sig) < VAZI_OFF_INNER + 4) return;
    number = ose::get32(*sig, VAZI_OFF_INNER);
    ose::put32(*sig, 0, number);
  }
  switch (number) {
    case VAZI_PRESENCE: reply(sig, number, VAZI_STATUS_OK); return;
    case VAZI_START:
    case VAZI_START_RESTART: handle_start(sig, number); return;
    case VAZI_HEAP_EXTEND: vazi_handle_heap_extend(sig); return;
    case VAZI_CLIENT_REQUEST: vazi_handle_client_request(sig); return;
    case VAZI_REGION_TICK:
      if (vazi_handle_region_tick(sig)) vazi_retry_waiting_starts();
      return;
    case VAZI_HEAP_USER_DIED: vazi_handle_heap_user_died(sig); return;
    case VAZI_CFG_FILL: utils::cfgUtilServeFill(sig); return;
    case EVT_CREDIT_ACK: vazi_handle_fc_ack(sig); return;
    case VAZI_KILL:
      if (may_change_module(from))
        vazi_kill_process(sig);
      else
        reply(sig, number, VAZI_STATUS_FAILED);
      return;
    case VAZI_HEAP_STATUS: handle_heap_status(sig); return;
    case VAZI_VERSION: handle_version(sig); return;
    case ose::OS_ATTACH_SIG: vazi_process_died(sig); return;
    case EVT_LOGMGR_FOUND:
      vazi_logmgr_pid = watch_found_peer(sig, EVT_LOGMGR_GONE);
      vazi_register_events();
      return;
    case EVT_LOGMGR_GONE:
      if (from == vazi_logmgr_pid) vazi_logmgr_pid = 0;
      return;
    case EVT_EVTMGR_FOUND:
      vazi_evtmgr_pid = watch_found_peer(sig, EVT_EVTMGR_GONE);
      vazi_init_events();
      vazi_advertise_ktc(lmoffset, uint16_t(vazi_address >> 16 & 0xFF));
      send_saved_early_events();
      return;
    case EVT_EVTMGR_GONE:
      if (from != vazi_evtmgr_pid) return;
      vazi_evtmgr_pid = 0;
      vazi_reset_events();
      return;
    case cairn::CAIRN_INIT_COMPLETE:
      if (!is_module_process(from)) return;
      vazi_event_create_default_filters();
      vazi_filter_tables_replayed();
      return;
    default: {
      if (vazi_handle_ktc_signal(sig)) return;
      uint8_t consumed = 0;
      utils::dispatch_DispatchSignal(vazi_dispatcher, *sig, &consumed);
      if (consumed) *sig = nullptr;
    }
  }
}

}  // namespace

void vazi_main() {
  utils::platInitLibrary();
  utils::kos_add_static_commands();
  vazi_pid = ose::current_process();
  ose::PROCESS card_main = 0;
  if (ose::hunt("main", 0, &card_main, nullptr)) {
    // A process of another module shows its block's variables itself.
    ose::PROCESS bid = ose::get_bid(card_main);
    main_bid = bid ? bid : card_main;
  }
  utils::cfgUtilInit();
  copy_from_main("ROOT");
  copy_from_main("VERSION");
  genevent(&amcpevt_vazi_started, vazi_coldstart ? "" : "re", VAZI_SIGNAL_VERSION_TEXT);
  raise_build_event();
  if (vazi_coldstart) first_initialisation();
  if (module_variable_is("VAZI_STANDALONE", "1")) start_every_description();
  for (;;) {
    ose::SIGNAL* sig = ose::receive(ose::kAnySignal);
    handle(&sig);
    if (sig) ose::free_buf(&sig);
  }
}

void vazi_hunt(const char* name, ose::SIGSELECT number) {
  ose::SIGNAL* sig = utils::kalloc(16, number);
  if (!sig) {
    vazi_print("VAZI: Cannot allocate signal to hunt for %s - terminating\n", name);
    ose::assertion_failed("sig", __FILE__, __LINE__);
  }
  ose::hunt(name, 0, nullptr, &sig);
}

// ---------------------------------------------------------------------------
// The block error handler

namespace {

// A variable of `pid` (0: the card's fixed set) as a number, 0 without it.
uint32_t number_variable(ose::PROCESS pid, const char* name) {
  char* text = ose::get_env(pid, name);
  if (!text) return 0;
  uint32_t n = uint32_t(std::strtoul(text, nullptr, 0));
  ose::free_buf(&text);
  return n;
}

constexpr ose::OSERRCODE kNoBufferSpace = 0x20;
constexpr ose::OSERRCODE kOsHeapExhausted = 0x820105;
constexpr uint32_t kExtraSizeOffset = 0x28;

// Extends the OS heap by OSE_HEAP_EXT_PAGES pages from the memory service,
// when that covers what was asked for; whether it did.
bool extend_os_heap(ose::OSERRCODE extra) {
  uint32_t pages = number_variable(0, "OSE_HEAP_EXT_PAGES");
  if (!pages) pages = number_variable(ose::current_process(), "OSE_HEAP_EXT_PAGES");
  void* record = ose::arena::contains(reinterpret_cast<void*>(uintptr_t{extra}), kExtraSizeOffset + 4)
                     ? ose::fromWord32(extra)
                     : nullptr;
  uint64_t bytes = uint64_t(pages) * utils::mmsPageSize();
  if (!record || !pages || ose::get32(record, kExtraSizeOffset) > bytes) return false;
  void* region = utils::allocateMmsMemory(uint32_t(bytes), nullptr, "mms_heap", region_owner, 0);
  if (!region) return false;
  ose::os_heap_extend(region, bytes);
  return true;
}

}  // namespace

ose::OSADDRESS vazi_block_error_handler(bool, ose::OSERRCODE ecode, ose::OSERRCODE extra) {
  ose::PROCESS self = ose::current_process();
  ose::set_env(self, "POOL_CORRUPT_TEST", "0");
  if (utils::corruptPool(self)) {
    ose::set_env(self, "POOL_CORRUPT", "2");
    return 0;
  }
  ose::set_env(self, "POOL_CORRUPT", "1");
  uint32_t stop = (main_bid ? number_variable(main_bid, "STOP_ON_ERROR") : 0) | number_variable(self, "STOP_ON_ERROR") |
                  number_variable(ose::get_bid(self), "STOP_ON_ERROR");
  ose::OSERRCODE code = ecode & ~ose::OSE_FATAL;
  if (((stop & 2) && code == kNoBufferSpace) || ((stop & 1) && code != kNoBufferSpace)) {
    ose::OSTICK micros;
    ose::OSTICK ticks = ose::get_systime(&micros);
    ose::set_env(0, "STOP_ON_ERROR_TICKS", std::to_string(ticks).c_str());
    ose::set_env(0, "STOP_ON_ERROR_MICRO", std::to_string(micros).c_str());
    ose::stop(self);
  }
  if (code == kOsHeapExhausted && extend_os_heap(extra)) {
    ose::set_env(self, "POOL_CORRUPT", "0");
    return 1;
  }
  // The control process makes the module's processes: one whose stack the
  // OS heap cannot give is refused as one whose region the module cannot
  // give (create_os_process), and the control process serves on.
  if (code == kOsHeapExhausted && self == vazi_pid) {
    ose::set_env(self, "POOL_CORRUPT", "0");
    return 1;
  }
  return 0;
}

// ---------------------------------------------------------------------------
// The presence check 270

int am_handle_signal(ose::SIGNAL* sig, uint32_t) {
  if (ose::get32(sig, 0) != AM_PRESENCE) return 0;
  ose::put32(sig, 0, AM_PRESENCE_REPLY);
  ose::send(&sig, ose::sender(&sig));
  return 1;
}

void am_registerDefaultHandlers(utils::Dispatcher* dispatcher) {
  static const utils::dispatch_map_s kTable[] = {{AM_PRESENCE, am_handle_signal}};
  uint32_t id;
  if (uint32_t status = utils::dispatch_Register(dispatcher, kTable, 1, &id, 0)) {
    vazi_print("Cannot register signals with dispatcher, status = 0x%x\n", status);
    ose::assertion_failed("dispatch_Register", __FILE__, __LINE__);
  }
}

}  // namespace loadmod
