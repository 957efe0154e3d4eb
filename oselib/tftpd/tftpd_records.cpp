// The TFTP server's records, process variables and session list.

#include <cstring>

#include "loadmod/heap/heap.h"
#include "oselib/tftpd/tftp_family.h"
#include "oselib/tftpd/tftpd_main.h"
#include "tftpd_events.h"

namespace oselib::tftpd {

namespace {

constexpr char kConfigVariable[] = "TFTPD_CONFIG";
constexpr char kDataVariable[] = "TFTPD_DATA";
constexpr char kParentVariable[] = "TFTPD_PARENT_PID";
constexpr char kAddressVariable[] = "TFTPD_SESSION_ADDR";
constexpr char kPortVariable[] = "TFTPD_SESSION_PORT";
constexpr ose::OSERRCODE kNoSessionList = 0x5600000;
constexpr uint32_t kKeyBytes = sizeof(TftpdSessionEntry::key);

TftpdConfig* config() {
  auto* c = reinterpret_cast<TftpdConfig*>(tftp_own_variable(kConfigVariable));
  if (!c) tftp_record_missing(tftpd_evt_could_not_get_config_msg);
  return c;
}

TftpdData* data() {
  auto* d = reinterpret_cast<TftpdData*>(tftp_own_variable(kDataVariable));
  if (!d) tftp_record_missing(tftpd_evt_could_not_get_data_msg);
  return d;
}

struct Key {
  uint8_t bytes[kKeyBytes];
};
Key key_of(uint32_t address, uint16_t port) {
  Key k{};
  for (int i = 0; i < 4; ++i) k.bytes[i] = uint8_t(address >> (24 - 8 * i));
  k.bytes[4] = uint8_t(port >> 8);
  k.bytes[5] = uint8_t(port);
  return k;
}

void raise_client(const loadmod::EventRecord& event, uint32_t address, uint16_t port, uint32_t code) {
  loadmod::genevent(&event, int(address >> 24), int(address >> 16 & 0xFF), int(address >> 8 & 0xFF),
                    int(address & 0xFF), unsigned(port), utils::sllHdlError(code));
}

utils::sllHdl* session_list() {
  TftpdData* d = data();
  return d ? d->sessions : nullptr;
}

// Lists `entry` in `list`, or drops it with the event.
void list_or_drop(utils::sllHdl* list, TftpdSessionEntry* entry) {
  const uint32_t code = utils::sllHdlAdd(list, entry);
  if (code == utils::SLL_SUCCESS) return;
  raise_client(tftpd_evt_could_not_add_session_msg, entry->clientAddress, entry->clientPort, code);
  loadmod::free(entry);
}

TftpdSessionEntry* session(uint32_t address, uint16_t port) {
  TftpdSessionEntry* entry = tftpd_find_session_entry(address, port);
  if (!entry) loadmod::genevent(&tftpd_evt_could_not_get_session_msg);
  return entry;
}

}  // namespace

// --- The configuration

void tftpd_init_conf() {
  if (tftp_own_variable(kConfigVariable)) {
    loadmod::genevent(&tftpd_evt_config_not_null_msg);
    return;
  }
  tftp_set_block_variable(kConfigVariable, loadmod::calloc(1, sizeof(TftpdConfig)));
}

void tftpd_clear_conf() {
  loadmod::free(reinterpret_cast<TftpdConfig*>(tftp_own_variable(kConfigVariable)));
  tftp_set_block_variable(kConfigVariable, nullptr);
}

uint32_t tftpd_get_conf_admin_state() {
  const TftpdConfig* c = config();
  return c ? c->adminState : 0;
}
void tftpd_set_conf_admin_state(uint32_t state) {
  if (TftpdConfig* c = config()) c->adminState = state;
}
uint16_t tftpd_get_conf_port() {
  const TftpdConfig* c = config();
  return c ? uint16_t(c->port) : 0;
}
void tftpd_set_conf_port(uint32_t port) {
  if (TftpdConfig* c = config()) c->port = port;
}
uint32_t tftpd_get_conf_max_sessions() {
  const TftpdConfig* c = config();
  return c ? c->maxSessions : 0;
}

void tftpd_set_conf_max_sessions(uint32_t max) {
  TftpdConfig* c = config();
  TftpdData* d = data();
  if (!c || !d || (c->maxSessions == max && d->sessions)) return;
  c->maxSessions = max;
  utils::sllHdl* old = d->sessions;
  tftpd_init_session_list(max);
  while (auto* entry = static_cast<TftpdSessionEntry*>(utils::sllHdlFirst(old))) {
    void* taken = nullptr;
    const uint32_t code = utils::sllHdlRemove(old, entry->key, &taken);
    if (code != utils::SLL_SUCCESS) {
      raise_client(tftpd_evt_could_not_remove_session_msg, entry->clientAddress, entry->clientPort, code);
      break;
    }
    list_or_drop(d->sessions, entry);
  }
  utils::sllHdlDestroy(old);
}

// --- The data

void tftpd_init_data() {
  if (tftp_own_variable(kDataVariable)) {
    loadmod::genevent(&tftpd_evt_data_not_null_msg);
    return;
  }
  auto* d = static_cast<TftpdData*>(loadmod::calloc(1, sizeof(TftpdData)));
  if (d) d->operState = kTftpdOperDown;
  tftp_set_block_variable(kDataVariable, d);
}

void tftpd_clear_data() {
  auto* d = reinterpret_cast<TftpdData*>(tftp_own_variable(kDataVariable));
  if (d && d->sessions) {
    while (void* entry = utils::sllHdlFirst(d->sessions)) {
      utils::sllHdlRemove(d->sessions, entry, nullptr);
      loadmod::free(entry);
    }
    utils::sllHdlDestroy(d->sessions);
  }
  loadmod::free(d);
  tftp_set_block_variable(kDataVariable, nullptr);
}

uint32_t tftpd_get_tftpd_main_pid() {
  const TftpdData* d = data();
  return d ? d->mainPid : 0;
}
void tftpd_set_tftpd_main_pid(uint32_t pid) {
  if (TftpdData* d = data()) d->mainPid = pid;
}
uint32_t tftpd_get_tftpd_cleanup_pid() {
  const TftpdData* d = data();
  return d ? d->cleanupPid : 0;
}
void tftpd_set_tftpd_cleanup_pid(uint32_t pid) {
  if (TftpdData* d = data()) d->cleanupPid = pid;
}
uint32_t tftpd_get_tftpd_pid() {
  const TftpdData* d = data();
  return d ? d->daemonPid : 0;
}
void tftpd_set_tftpd_pid(uint32_t pid) {
  if (TftpdData* d = data()) d->daemonPid = pid;
}
bool tftpd_oper_state_up() {
  const TftpdData* d = data();
  return d && d->operState == kTftpdOperUp;
}
bool tftpd_oper_state_down() {
  const TftpdData* d = data();
  return d && d->operState == kTftpdOperDown;
}
void tftpd_set_oper_state_up() {
  if (TftpdData* d = data()) d->operState = kTftpdOperUp;
}
void tftpd_set_oper_state_down() {
  if (TftpdData* d = data()) d->operState = kTftpdOperDown;
}
uint32_t tftpd_get_current_opened_sessions() {
  const TftpdData* d = data();
  return d ? d->currentOpenedSessions : 0;
}
void tftpd_set_current_opened_sessions(uint32_t count) {
  if (TftpdData* d = data()) d->currentOpenedSessions = count;
}
uint32_t tftpd_get_total_opened_sessions() {
  const TftpdData* d = data();
  return d ? d->totalOpenedSessions : 0;
}
void tftpd_set_total_opened_sessions(uint32_t count) {
  if (TftpdData* d = data()) d->totalOpenedSessions = count;
}

// --- Process variables

ose::PROCESS tftpd_get_parent_pid() {
  const auto parent = ose::PROCESS(tftp_own_variable(kParentVariable));
  if (!parent) loadmod::genevent(&tftpd_evt_could_not_get_parent_pid_msg);
  return parent;
}
void tftpd_set_parent_pid(ose::PROCESS pid) { ose::set_envp(pid, kParentVariable, ose::current_process()); }

uint32_t tftpd_get_session_addr() {
  const auto address = uint32_t(tftp_own_variable(kAddressVariable));
  if (!address) loadmod::genevent(&tftpd_evt_could_not_get_session_addr_msg);
  return address;
}
void tftpd_set_session_addr(ose::PROCESS pid, uint32_t address) { ose::set_envp(pid, kAddressVariable, address); }

uint16_t tftpd_get_session_port() {
  const auto port = uint16_t(tftp_own_variable(kPortVariable));
  if (!port) loadmod::genevent(&tftpd_evt_could_not_get_session_port_msg);
  return port;
}
void tftpd_set_session_port(ose::PROCESS pid, uint16_t port) { ose::set_envp(pid, kPortVariable, port); }

bool tftpd_is_session_process() {
  return tftp_own_variable(kAddressVariable) && uint16_t(tftp_own_variable(kPortVariable));
}

// --- The session list

void tftpd_init_session_list(uint32_t capacity) {
  TftpdData* d = data();
  if (!d) return;
  d->sessions = utils::sllHdlInit(capacity, kKeyBytes, 0);
  if (!d->sessions) ose::error(kNoSessionList);
}

void tftpd_add_session_entry(uint32_t address, uint16_t port, ose::PROCESS pid) {
  utils::sllHdl* list = session_list();
  if (!list) return;
  auto* entry = static_cast<TftpdSessionEntry*>(loadmod::calloc(1, sizeof(TftpdSessionEntry)));
  if (!entry) {
    raise_client(tftpd_evt_could_not_add_session_msg, address, port, utils::SLL_NO_MEMORY);
    return;
  }
  *entry = {{}, address, port, uint32_t(pid), kTftpdSessionDown, 0, 0};
  std::memcpy(entry->key, key_of(address, port).bytes, kKeyBytes);
  list_or_drop(list, entry);
}

void tftpd_remove_session_entry(uint32_t address, uint16_t port) {
  void* entry = nullptr;
  const uint32_t code = utils::sllHdlRemove(session_list(), key_of(address, port).bytes, &entry);
  if (code != utils::SLL_SUCCESS) raise_client(tftpd_evt_could_not_remove_session_msg, address, port, code);
  loadmod::free(entry);
}

TftpdSessionEntry* tftpd_find_session_entry(uint32_t address, uint16_t port) {
  return static_cast<TftpdSessionEntry*>(utils::sllHdlLookup(session_list(), key_of(address, port).bytes));
}

TftpdSessionEntry* tftpd_find_next_session_entry(uint32_t address, uint16_t port) {
  return static_cast<TftpdSessionEntry*>(utils::sllHdlLookupNext(session_list(), key_of(address, port).bytes));
}

void tftpd_kill_all_sessions() {
  utils::sllHdlForEach(
      session_list(), [](void* entry, void*) { ose::kill_proc(static_cast<TftpdSessionEntry*>(entry)->sessionPid); },
      nullptr);
}

uint32_t tftpd_get_session_bytes_tx(uint32_t address, uint16_t port) {
  const TftpdSessionEntry* entry = session(address, port);
  return entry ? entry->bytesSent : 0;
}
void tftpd_set_session_bytes_tx(uint32_t address, uint16_t port, uint32_t bytes) {
  if (TftpdSessionEntry* entry = session(address, port)) entry->bytesSent = bytes;
}
uint32_t tftpd_get_session_bytes_rx(uint32_t address, uint16_t port) {
  const TftpdSessionEntry* entry = session(address, port);
  return entry ? entry->bytesReceived : 0;
}
void tftpd_set_session_bytes_rx(uint32_t address, uint16_t port, uint32_t bytes) {
  if (TftpdSessionEntry* entry = session(address, port)) entry->bytesReceived = bytes;
}
void tftpd_set_session_state_up(uint32_t address, uint16_t port) {
  if (TftpdSessionEntry* entry = session(address, port)) entry->state = kTftpdSessionUp;
}
void tftpd_set_session_state_down(uint32_t address, uint16_t port) {
  if (TftpdSessionEntry* entry = session(address, port)) entry->state = kTftpdSessionDown;
}

}  // namespace oselib::tftpd
