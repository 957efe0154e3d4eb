// The device-access client.

#include "kos/ddal.h"

#include <cerrno>
#include <cstring>
#include <deque>
#include <map>
#include <new>
#include <string>

#include "appmgr/signals/ddal_signals.h"
#include "loadmod/heap/heap.h"
#include "ose/arena.h"
#include "ose/bytes.h"
#include "ose/services.h"
#include "utils/kalloc.h"
#include "utils/receive_own.h"

namespace kos {

namespace d = appmgr;

// A request kept until it can go, with the key of its transaction.
struct Pending {
  ose::SIGNAL* sig;
  uint32_t key;
};

struct DdalHandle {
  uint32_t key;        // the handle's name towards the server
  int32_t device = 0;  // the server's id of the device, from the open's answer
  uint32_t server_word = 0;
  uint8_t open = 0;             // 1 once the open's answer came, 0 again once a close is issued
  bool answered = false;        // the open's answer came
  std::deque<Pending> pending;  // closes, information and control requests made before that
};

namespace {

enum class Kind { query, open, close, info, ioctl };

// What the client remembers of a request until its answer: the server sees
// only the key.
struct Transaction {
  Kind kind;
  uint32_t user;
  uint32_t handle;  // the handle's key; 0 for a query
  ddal_query_cb query = nullptr;
  ddal_handle_cb handle_cb = nullptr;
  ddal_info_cb info = nullptr;
  ddal_ioctl_cb ioctl = nullptr;
};

constexpr uint8_t kAsynchronous = 1, kSynchronous = 0;
constexpr uint32_t kFirstTransaction = 31089;  // the first query carries the next one
constexpr size_t kNameChars = d::kDdalNameBytes - 1;

// Keys are unique in the module, so that clients sharing a dispatcher each
// take only their own answers.
uint32_t g_last_key = 0;
uint32_t next_key() {
  if (++g_last_key == 0) ++g_last_key;
  return g_last_key;
}

}  // namespace

struct DdalClient {
  ose::PROCESS server = 0;
  ose::OSATTREF attach = 0;
  uint8_t up = 0;
  uint32_t transaction = kFirstTransaction;
  ddal_event_cb event = nullptr;
  uint32_t event_user = 0;
  std::deque<Pending> pending;  // queries and opens made while the server is down
  uint32_t registration = 0;
  uint32_t rootbios = 0;
  uint8_t mode = kSynchronous;
  utils::Dispatcher* dispatcher = nullptr;
  // The hunt or attach signal the OS holds for the client: only that buffer
  // coming back says that the server appeared or died.
  ose::SIGNAL* supervision = nullptr;
  std::map<uint32_t, Transaction> transactions;
  std::map<uint32_t, DdalHandle*> handles;
};

namespace {

template <class T>
T* make() {
  void* memory = loadmod::malloc(sizeof(T));
  return memory ? new (memory) T() : nullptr;
}

template <class T>
void destroy(T* object) {
  object->~T();
  loadmod::free(object);
}

// --- Handles

DdalHandle* new_handle(DdalClient* c) {
  auto* h = make<DdalHandle>();
  if (!h) return nullptr;
  h->key = next_key();
  c->handles[h->key] = h;
  return h;
}

DdalHandle* handle_of(DdalClient* c, uint32_t key) {
  auto it = c->handles.find(key);
  return it == c->handles.end() ? nullptr : it->second;
}

bool owns(const DdalClient* c, const DdalHandle* h) {
  for (const auto& [key, held] : c->handles)
    if (held == h) return true;
  return false;
}

void drop(DdalClient* c, Pending& p) {
  c->transactions.erase(p.key);
  ose::free_buf(&p.sig);
}

void drop_all(DdalClient* c, std::deque<Pending>& list) {
  for (Pending& p : list) drop(c, p);
  list.clear();
}

void free_handle(DdalClient* c, DdalHandle* h) {
  drop_all(c, h->pending);
  c->handles.erase(h->key);
  destroy(h);
}

// --- Requests

// A request buffer, zeroed but for its number; null when none is had.
ose::SIGNAL* request(ose::OSBUFSIZE size, ose::SIGSELECT number) { return utils::bkalloc(size, number); }

// Writes `name` lower-cased ('A'-'Z' only), cut to `chars` characters and
// NUL-terminated, at `off`.
void put_lower(ose::SIGNAL* sig, size_t off, const char* name, size_t chars) {
  auto* out = reinterpret_cast<char*>(sig) + off;
  size_t i = 0;
  for (; name && name[i] && i < chars; ++i)
    out[i] = name[i] >= 'A' && name[i] <= 'Z' ? char(name[i] - 'A' + 'a') : name[i];
  out[i] = 0;
}

void put_text_cut(ose::SIGNAL* sig, size_t off, const char* text, size_t chars) {
  auto* out = reinterpret_cast<char*>(sig) + off;
  size_t n = text ? strnlen(text, chars) : 0;
  std::memcpy(out, text ? text : "", n);
  out[n] = 0;
}

void send_to_server(DdalClient* c, ose::SIGNAL* sig) { ose::send(&sig, c->server); }

// Sends a query or an open, or keeps it until the server appears.
void submit(DdalClient* c, ose::SIGNAL* sig, uint32_t key) {
  if (c->up)
    send_to_server(c, sig);
  else
    c->pending.push_back({sig, key});
}

// Sends a request of a handle, or keeps it until the handle's open answer.
void submit(DdalClient* c, DdalHandle* h, ose::SIGNAL* sig, uint32_t key) {
  if (h->answered)
    send_to_server(c, sig);
  else
    h->pending.push_back({sig, key});
}

// Writes the handle's device into a close, information or control request
// (all three name it at the same offset; a close also the server's word).
void name_device(const DdalHandle* h, ose::SIGNAL* sig) {
  static_assert(d::ddal_close::kDevice == d::ddal_info::kDevice && d::ddal_info::kDevice == d::ddal_ioctl::kDevice);
  ose::put32(sig, d::ddal_close::kDevice, uint32_t(h->device));
  if (ose::get32(sig, 0) == d::DDAL_CLOSE_REQUEST) ose::put32(sig, d::ddal_close::kServerWord, h->server_word);
}

void send_all(DdalClient* c, std::deque<Pending>& list) {
  for (Pending& p : list) send_to_server(c, p.sig);
  list.clear();
}

// --- The server's coming and going

void server_found(DdalClient* c, ose::SIGNAL* sig) {
  c->server = ose::sender(&sig);
  c->up = 1;
  ose::put32(sig, 0, d::DDAL_ATTACH_SIG);
  c->supervision = sig;
  c->attach = ose::attach(&sig, c->server);
  send_all(c, c->pending);
  if (c->event) c->event(DDAL_EVENT_SERVER_UP, c->event_user, DDAL_STATUS_OK);
}

void server_lost(DdalClient* c, ose::SIGNAL* sig) {
  c->attach = 0;
  c->up = 0;
  ose::put32(sig, 0, d::DDAL_HUNT_SIG);
  c->supervision = sig;
  ose::hunt("ddal", 0, nullptr, &sig);
  if (c->event) c->event(DDAL_EVENT_SERVER_LOST, c->event_user, uint32_t(DDAL_ERR_SERVER_DOWN));
}

void start_hunt(DdalClient* c) {
  ose::SIGNAL* sig = utils::kalloc(d::kDdalSupervisionBytes, d::DDAL_HUNT_SIG);
  c->supervision = sig;
  ose::hunt("ddal", 0, nullptr, &sig);
}

// --- Answers

uint32_t status_of(uint32_t word) { return word ? DDAL_STATUS_OK : uint32_t(DDAL_ERR_NOT_FOUND); }

// The transaction an answer's key names, if it is of `kind`; it is forgotten.
bool take(DdalClient* c, uint32_t key, Kind kind, Transaction* t) {
  auto it = c->transactions.find(key);
  if (it == c->transactions.end() || it->second.kind != kind) return false;
  *t = it->second;
  c->transactions.erase(it);
  return true;
}

// A text of the answer from `off` to its NUL or its end.
std::string text_at(ose::SIGNAL* sig, size_t off) {
  size_t size = ose::sigsize(&sig);
  if (off >= size) return {};
  return std::string(reinterpret_cast<const char*>(sig) + off, ose::text_length(sig, off, size - off));
}

uint32_t word_at(ose::SIGNAL* sig, size_t off) { return off + 4 <= ose::sigsize(&sig) ? ose::get32(sig, off) : 0; }

int on_query_reply(DdalClient* c, ose::SIGNAL* sig) {
  Transaction t;
  if (!take(c, word_at(sig, d::ddal_query::kKey), Kind::query, &t)) return 0;
  std::string result = text_at(sig, d::ddal_query::kResult);
  ose::free_buf(&sig);
  if (t.query) t.query(t.user, result.c_str());
  return 1;
}

int on_open_reply(DdalClient* c, ose::SIGNAL* sig) {
  Transaction t;
  if (!take(c, word_at(sig, d::ddal_open::kReplyKey), Kind::open, &t)) return 0;
  DdalHandle* h = handle_of(c, t.handle);
  bool named = word_at(sig, d::ddal_open::kHandle) == t.handle;
  auto device = int32_t(word_at(sig, d::ddal_open::kDevice));
  uint32_t server_word = word_at(sig, d::ddal_open::kServerWord);
  ose::free_buf(&sig);
  if (!h) return 1;
  if (!named) {
    // The answer names no handle of this client: the open cannot complete.
    free_handle(c, h);
    if (t.handle_cb) t.handle_cb(nullptr, t.user, uint32_t(DDAL_ERR_NOT_FOUND));
    return 1;
  }
  h->device = device;
  h->server_word = server_word;
  h->open = 1;
  h->answered = true;
  if (device == 0) {
    if (t.handle_cb) t.handle_cb(h, t.user, uint32_t(DDAL_ERR_NOT_FOUND));
    free_handle(c, h);
    return 1;
  }
  // What was asked of the handle leaves before anything its callback asks,
  // naming the device that was not known when it was asked.
  if (c->up) {
    for (Pending& p : h->pending) name_device(h, p.sig);
    send_all(c, h->pending);
  } else {
    drop_all(c, h->pending);
  }
  if (t.handle_cb) t.handle_cb(h, t.user, DDAL_STATUS_OK);
  return 1;
}

int on_close_reply(DdalClient* c, ose::SIGNAL* sig) {
  Transaction t;
  if (!take(c, word_at(sig, d::ddal_close::kKey), Kind::close, &t)) return 0;
  uint32_t status = status_of(word_at(sig, d::ddal_close::kStatus));
  ose::free_buf(&sig);
  DdalHandle* h = handle_of(c, t.handle);
  if (t.handle_cb) t.handle_cb(h, t.user, status);
  if (h) free_handle(c, h);
  return 1;
}

int on_info_reply(DdalClient* c, ose::SIGNAL* sig) {
  Transaction t;
  if (!take(c, word_at(sig, d::ddal_info::kKey), Kind::info, &t)) return 0;
  uint8_t block[d::kDdalInfoBytes] = {};
  uint32_t status = status_of(word_at(sig, d::ddal_info::kStatus));
  if (ose::sigsize(&sig) >= d::ddal_info::kReplyBytes)
    std::memcpy(block, reinterpret_cast<uint8_t*>(sig) + d::ddal_info::kBlock, sizeof block);
  else
    status = uint32_t(DDAL_ERR_NOT_FOUND);
  if (t.info) t.info(handle_of(c, t.handle), t.user, block, status);
  return 0;
}

int on_ioctl_reply(DdalClient* c, ose::SIGNAL* sig) {
  Transaction t;
  if (!take(c, word_at(sig, d::ddal_ioctl::kReplyKey), Kind::ioctl, &t)) return 0;
  size_t size = ose::sigsize(&sig);
  uint32_t length = word_at(sig, d::ddal_ioctl::kReplyLength);
  uint32_t status = status_of(word_at(sig, d::ddal_ioctl::kStatus));
  if (size < d::ddal_ioctl::kReplyHeaderBytes || length > size - d::ddal_ioctl::kReplyHeaderBytes) {
    length = 0;
    status = uint32_t(DDAL_ERR_NOT_FOUND);
  }
  if (t.ioctl)
    t.ioctl(t.user, word_at(sig, d::ddal_ioctl::kReplyCode),
            reinterpret_cast<const uint8_t*>(sig) + d::ddal_ioctl::kReplyData, length, status);
  return 0;
}

// The dispatcher's handler of the client's numbers.
int on_signal(ose::SIGNAL* sig, uint32_t user) {
  auto* c = ose::fromWord32<DdalClient>(user);
  ose::SIGSELECT number = ose::get32(sig, 0);
  if (number == d::DDAL_HUNT_SIG || number == d::DDAL_ATTACH_SIG) {
    if (sig != c->supervision) return 0;
    if (number == d::DDAL_HUNT_SIG)
      server_found(c, sig);
    else
      server_lost(c, sig);
    return 1;
  }
  if (!c->up || ose::sender(&sig) != c->server) return 0;
  switch (number) {
    case d::DDAL_QUERY_REPLY: return on_query_reply(c, sig);
    case d::DDAL_OPEN_REPLY: return on_open_reply(c, sig);
    case d::DDAL_CLOSE_REPLY: return on_close_reply(c, sig);
    case d::DDAL_INFO_REPLY: return on_info_reply(c, sig);
    case d::DDAL_IOCTL_REPLY: return on_ioctl_reply(c, sig);
    default: return 0;  // the numbers the server never sends
  }
}

constexpr utils::dispatch_map_s kTable[] = {
    {d::DDAL_RESERVED_1, on_signal},  {d::DDAL_QUERY_REPLY, on_signal}, {d::DDAL_OPEN_REPLY, on_signal},
    {d::DDAL_CLOSE_REPLY, on_signal}, {d::DDAL_RESERVED_7, on_signal},  {d::DDAL_RESERVED_8, on_signal},
    {d::DDAL_IOCTL_REPLY, on_signal}, {d::DDAL_INFO_REPLY, on_signal},  {d::DDAL_HUNT_SIG, on_signal},
    {d::DDAL_ATTACH_SIG, on_signal},
};

// --- Building the requests shared by both forms

ose::SIGNAL* query_request(DdalClient* c, int32_t query_class, const char* first, const char* second, uint32_t key,
                           uint32_t user) {
  ose::SIGNAL* sig = request(d::ddal_query::kBytes, d::DDAL_QUERY_REQUEST);
  if (!sig) return nullptr;
  ose::put32(sig, d::ddal_query::kTransaction, ++c->transaction);
  ose::put32(sig, d::ddal_query::kKey, key);
  ose::put32(sig, d::ddal_query::kUser, user);
  ose::put32(sig, d::ddal_query::kClass, uint32_t(query_class));
  put_lower(sig, d::ddal_query::kFirst, first, kNameChars);
  put_lower(sig, d::ddal_query::kSecond, second, kNameChars);
  return sig;
}

ose::SIGNAL* open_request(const DdalHandle* h, const char* device, const char* mode, size_t mode_chars, uint32_t key,
                          uint32_t user) {
  ose::SIGNAL* sig = request(d::ddal_open::kBytes, d::DDAL_OPEN_REQUEST);
  if (!sig) return nullptr;
  ose::put32(sig, d::ddal_open::kHandle, h->key);
  put_lower(sig, d::ddal_open::kName, device, kNameChars);
  put_text_cut(sig, d::ddal_open::kMode, mode, mode_chars);
  // The synchronous form's 16-character mode ends on the key's first byte,
  // which it leaves 0.
  if (key) {
    ose::put32(sig, d::ddal_open::kKey, key);
    ose::put32(sig, d::ddal_open::kUser, user);
  }
  return sig;
}

// A request about a handle's device: the handle's key at +4 and the device
// at +8 (as every such request has them), the transaction's key and the
// user word at `key_at` and after it.
ose::SIGNAL* device_request(ose::OSBUFSIZE size, ose::SIGSELECT number, const DdalHandle* h, size_t key_at,
                            uint32_t key, uint32_t user) {
  static_assert(d::ddal_close::kHandle == d::ddal_info::kHandle && d::ddal_info::kHandle == d::ddal_ioctl::kHandle);
  static_assert(d::ddal_close::kUser == d::ddal_close::kKey + 4 && d::ddal_info::kUser == d::ddal_info::kKey + 4 &&
                d::ddal_ioctl::kUser == d::ddal_ioctl::kKey + 4);
  ose::SIGNAL* sig = request(size, number);
  if (!sig) return nullptr;
  ose::put32(sig, d::ddal_close::kHandle, h->key);
  name_device(h, sig);
  ose::put32(sig, key_at, key);
  ose::put32(sig, key_at + 4, user);
  return sig;
}

ose::SIGNAL* close_request(const DdalHandle* h, uint32_t key, uint32_t user) {
  return device_request(d::ddal_close::kBytes, d::DDAL_CLOSE_REQUEST, h, d::ddal_close::kKey, key, user);
}

ose::SIGNAL* info_request(const DdalHandle* h, uint32_t key, uint32_t user) {
  return device_request(d::ddal_info::kBytes, d::DDAL_INFO_REQUEST, h, d::ddal_info::kKey, key, user);
}

// --- Checks every call shares

int32_t check_client(const DdalClient* c, uint8_t mode) {
  if (!c) return DDAL_BAD_HANDLE;
  return c->mode == mode ? DDAL_SUCCESS : DDAL_BAD_OP;
}

// The checks of close, information and control on an asynchronous client.
int32_t check_async_handle(DdalClient* c, DdalHandle* h) {
  if (int32_t r = check_client(c, kAsynchronous); r != DDAL_SUCCESS) return r;
  if (!h || !owns(c, h)) return DDAL_BAD_FD;
  if (!c->up) return DDAL_SERVER_NOT_UP;
  if (h->answered && h->device < 1) return DDAL_INVALID_FD;
  return DDAL_SUCCESS;
}

// The checks of the synchronous calls on a handle.
int32_t check_sync_handle(DdalClient* c, DdalHandle* h) {
  if (int32_t r = check_client(c, kSynchronous); r != DDAL_SUCCESS) return r;
  if (!h || !owns(c, h)) return DDAL_BAD_FD;
  if (h->device < 1) return DDAL_INVALID_FD;
  if (!h->open) return DDAL_FD_NOT_OPEN;
  return DDAL_SUCCESS;
}

// Remembers a request of the asynchronous form under a new key.
uint32_t remember(DdalClient* c, Transaction t) {
  uint32_t key = next_key();
  c->transactions.emplace(key, t);
  return key;
}

// --- The synchronous form's wait

// Takes the server as up when the client's hunt signal is waiting (it came
// back after a death), or, with `wait`, when it comes.
void take_hunt_signal(DdalClient* c, bool wait) {
  static const ose::SIGSELECT hunt[] = {1, d::DDAL_HUNT_SIG};
  if (c->up) return;
  ose::SIGNAL* sig =
      utils::receive_own(hunt, 0, wait ? ose::OS_NO_TIMEOUT : 0, [c](ose::SIGNAL* s) { return s == c->supervision; });
  if (sig) server_found(c, sig);
}

// The key an answer of the server echoes; the synchronous form sends 0.
uint32_t answer_key(ose::SIGNAL* sig) {
  return word_at(sig, ose::get32(sig, 0) == d::DDAL_QUERY_REPLY ? d::ddal_query::kKey : d::ddal_open::kReplyKey);
}

// Sends `sig` and waits for the server's answer numbered `reply`; null when
// the server died first (the client then hunts again).
ose::SIGNAL* call(DdalClient* c, ose::SIGNAL* sig, ose::SIGSELECT reply) {
  static_assert(d::ddal_open::kReplyKey == d::ddal_close::kKey && d::ddal_close::kKey == d::ddal_info::kKey);
  const ose::SIGSELECT selection[] = {2, reply, d::DDAL_ATTACH_SIG};
  send_to_server(c, sig);
  ose::SIGNAL* answer = utils::receive_own(selection, c->server, ose::OS_NO_TIMEOUT, [c, reply](ose::SIGNAL* s) {
    return s == c->supervision || (ose::get32(s, 0) == reply && answer_key(s) == 0);
  });
  if (answer != c->supervision) return answer;
  server_lost(c, answer);
  return nullptr;
}

int32_t check_sync_up(DdalClient* c) {
  take_hunt_signal(c, false);
  return c->up ? DDAL_SUCCESS : DDAL_SERVER_NOT_UP;
}

DdalClient* new_client(uint8_t mode) {
  auto* c = make<DdalClient>();
  if (!c) return nullptr;
  c->mode = mode;
  return c;
}

}  // namespace

// ---------------------------------------------------------------------------
// The asynchronous client

int32_t ddal_init(utils::Dispatcher* dispatcher, ddal_event_cb event, uint32_t user, DdalClient** out) {
  if (!out || !dispatcher) return DDAL_FAILURE;
  uint32_t rootbios = ose::bios_open("rootbios");
  if (!rootbios) return DDAL_FAILURE;
  DdalClient* c = new_client(kAsynchronous);
  if (!c) return DDAL_FAILURE;
  c->event = event;
  c->event_user = user;
  c->rootbios = rootbios;
  c->dispatcher = dispatcher;
  if (utils::dispatch_Register(dispatcher, kTable, std::size(kTable), &c->registration, ose::toWord32(c)) !=
      utils::DISPATCH_DONE) {
    destroy(c);
    return DDAL_FAILURE;
  }
  start_hunt(c);
  *out = c;
  return DDAL_SUCCESS;
}

int32_t ddal_finalize(DdalClient** client) {
  if (!client || !*client) return DDAL_BAD_HANDLE;
  DdalClient* c = *client;
  drop_all(c, c->pending);
  while (!c->handles.empty()) free_handle(c, c->handles.begin()->second);
  if (c->attach) ose::detach(&c->attach);
  if (c->dispatcher) utils::dispatch_Deregister(c->dispatcher, c->registration);
  destroy(c);
  *client = nullptr;
  return DDAL_SUCCESS;
}

int32_t ddal_query(DdalClient* c, int32_t query_class, const char* first, const char* second, ddal_query_cb callback,
                   uint32_t user) {
  if (int32_t r = check_client(c, kAsynchronous); r != DDAL_SUCCESS) return r;
  if (query_class < d::DDAL_QUERY_DEVICE || query_class > d::DDAL_QUERY_ATTRIBUTE) return DDAL_DEVICE_NOT_FOUND;
  Transaction t{Kind::query, user, 0};
  t.query = callback;
  uint32_t key = remember(c, t);
  ose::SIGNAL* sig = query_request(c, query_class, first, second, key, user);
  if (!sig) {
    c->transactions.erase(key);
    return DDAL_MEM_ALLOC_FAILURE;
  }
  submit(c, sig, key);
  return DDAL_SUCCESS;
}

int32_t ddal_open(DdalClient* c, const char* device, const char* mode, ddal_handle_cb callback, uint32_t user,
                  DdalHandle** handle) {
  if (int32_t r = check_client(c, kAsynchronous); r != DDAL_SUCCESS) return r;
  if (!handle) return DDAL_FAILURE;
  DdalHandle* h = new_handle(c);
  if (!h) return DDAL_MEM_ALLOC_FAILURE;
  Transaction t{Kind::open, user, h->key};
  t.handle_cb = callback;
  uint32_t key = remember(c, t);
  ose::SIGNAL* sig = open_request(h, device, mode, d::kDdalModeBytes - 1, key, user);
  if (!sig) {
    c->transactions.erase(key);
    free_handle(c, h);
    return DDAL_MEM_ALLOC_FAILURE;
  }
  submit(c, sig, key);
  *handle = h;
  return DDAL_SUCCESS;
}

namespace {

// Sends (or keeps) a request of a handle built by `build` from its key.
template <class Build>
int32_t handle_request(DdalClient* c, DdalHandle* h, Transaction t, Build build) {
  uint32_t key = remember(c, t);
  ose::SIGNAL* sig = build(key);
  if (!sig) {
    c->transactions.erase(key);
    return DDAL_MEM_ALLOC_FAILURE;
  }
  submit(c, h, sig, key);
  return DDAL_SUCCESS;
}

}  // namespace

int32_t ddal_close(DdalClient* c, DdalHandle* h, ddal_handle_cb callback, uint32_t user) {
  if (int32_t r = check_async_handle(c, h); r != DDAL_SUCCESS) return r;
  Transaction t{Kind::close, user, h->key};
  t.handle_cb = callback;
  int32_t r = handle_request(c, h, t, [&](uint32_t key) { return close_request(h, key, user); });
  if (r == DDAL_SUCCESS) h->open = 0;
  return r;
}

int32_t ddal_devinfo(DdalClient* c, DdalHandle* h, ddal_info_cb callback, uint32_t user) {
  if (int32_t r = check_async_handle(c, h); r != DDAL_SUCCESS) return r;
  Transaction t{Kind::info, user, h->key};
  t.info = callback;
  return handle_request(c, h, t, [&](uint32_t key) { return info_request(h, key, user); });
}

int32_t ddal_ioctl(DdalClient* c, DdalHandle* h, uint32_t code, const void* data, uint32_t length,
                   ddal_ioctl_cb callback, uint32_t user) {
  if (int32_t r = check_async_handle(c, h); r != DDAL_SUCCESS) return r;
  if (!data && length) return DDAL_FAILURE;
  Transaction t{Kind::ioctl, user, h->key};
  t.ioctl = callback;
  return handle_request(c, h, t, [&](uint32_t key) -> ose::SIGNAL* {
    ose::SIGNAL* sig =
        device_request(d::ddal_ioctl::kHeaderBytes + length, d::DDAL_IOCTL_REQUEST, h, d::ddal_ioctl::kKey, key, user);
    if (!sig) return nullptr;
    ose::put32(sig, d::ddal_ioctl::kCode, code);
    ose::put32(sig, d::ddal_ioctl::kLength, length);
    if (length) std::memcpy(reinterpret_cast<uint8_t*>(sig) + d::ddal_ioctl::kData, data, length);
    return sig;
  });
}

// ---------------------------------------------------------------------------
// The synchronous client

int32_t ddal_sync_init(DdalClient** out) {
  if (!out) return DDAL_BAD_HANDLE;
  uint32_t rootbios = ose::bios_open("rootbios");
  if (!rootbios) return DDAL_FAILURE;
  DdalClient* c = new_client(kSynchronous);
  if (!c) return DDAL_MEM_ALLOC_FAILURE;
  c->rootbios = rootbios;
  start_hunt(c);
  take_hunt_signal(c, true);
  *out = c;
  return DDAL_SUCCESS;
}

int32_t ddal_sync_query(DdalClient* c, int32_t query_class, const char* first, const char* second, char** result) {
  if (int32_t r = check_client(c, kSynchronous); r != DDAL_SUCCESS) return r;
  if (!result) return DDAL_FAILURE;
  *result = nullptr;
  if (query_class < d::DDAL_QUERY_DEVICE || query_class > d::DDAL_QUERY_ATTRIBUTE) return DDAL_DEVICE_NOT_FOUND;
  if (int32_t r = check_sync_up(c); r != DDAL_SUCCESS) return r;
  ose::SIGNAL* sig = query_request(c, query_class, first, second, 0, 0);
  if (!sig) return DDAL_MEM_ALLOC_FAILURE;
  ose::SIGNAL* answer = call(c, sig, d::DDAL_QUERY_REPLY);
  if (!answer) return DDAL_SERVER_NOT_UP;
  std::string text = text_at(answer, d::ddal_query::kResult);
  ose::free_buf(&answer);
  if (text.empty()) return DDAL_FAILURE;
  auto* copy = static_cast<char*>(loadmod::malloc(text.size() + 1));
  if (!copy) return DDAL_MEM_ALLOC_FAILURE;
  std::memcpy(copy, text.c_str(), text.size() + 1);
  *result = copy;
  return DDAL_SUCCESS;
}

int32_t ddal_sync_open(DdalClient* c, const char* device, const char* mode, DdalHandle** handle) {
  if (int32_t r = check_client(c, kSynchronous); r != DDAL_SUCCESS) return r;
  if (!handle) return DDAL_FAILURE;
  if (int32_t r = check_sync_up(c); r != DDAL_SUCCESS) return r;
  DdalHandle* h = new_handle(c);
  if (!h) return DDAL_MEM_ALLOC_FAILURE;
  ose::SIGNAL* sig = open_request(h, device, mode, d::kDdalModeBytes, 0, 0);
  if (!sig) {
    free_handle(c, h);
    return DDAL_MEM_ALLOC_FAILURE;
  }
  ose::SIGNAL* answer = call(c, sig, d::DDAL_OPEN_REPLY);
  if (!answer) {
    free_handle(c, h);
    return DDAL_SERVER_NOT_UP;
  }
  auto id = int32_t(word_at(answer, d::ddal_open::kDevice));
  bool named = word_at(answer, d::ddal_open::kHandle) == h->key;
  h->server_word = word_at(answer, d::ddal_open::kServerWord);
  ose::free_buf(&answer);
  if (id == 0 || !named) {
    free_handle(c, h);
    return DDAL_ERR_NOT_FOUND;
  }
  h->device = id;
  h->open = 1;
  h->answered = true;
  *handle = h;
  return DDAL_SUCCESS;
}

int32_t ddal_sync_close(DdalClient* c, DdalHandle* h) {
  if (int32_t r = check_sync_handle(c, h); r != DDAL_SUCCESS) return r;
  if (int32_t r = check_sync_up(c); r != DDAL_SUCCESS) return r;
  ose::SIGNAL* sig = close_request(h, 0, 0);
  if (!sig) return DDAL_MEM_ALLOC_FAILURE;
  h->open = 0;
  ose::SIGNAL* answer = call(c, sig, d::DDAL_CLOSE_REPLY);
  free_handle(c, h);
  if (!answer) return DDAL_SERVER_NOT_UP;
  uint32_t status = word_at(answer, d::ddal_close::kStatus);
  ose::free_buf(&answer);
  return status ? DDAL_SUCCESS : DDAL_ERR_NOT_FOUND;
}

int32_t ddal_sync_devinfo(DdalClient* c, DdalHandle* h, uint8_t** info) {
  if (int32_t r = check_sync_handle(c, h); r != DDAL_SUCCESS) return r;
  if (!info) return DDAL_FAILURE;
  *info = nullptr;
  if (int32_t r = check_sync_up(c); r != DDAL_SUCCESS) return r;
  ose::SIGNAL* sig = info_request(h, 0, 0);
  if (!sig) return DDAL_MEM_ALLOC_FAILURE;
  ose::SIGNAL* answer = call(c, sig, d::DDAL_INFO_REPLY);
  if (!answer) return DDAL_SERVER_NOT_UP;
  bool done = word_at(answer, d::ddal_info::kStatus) && ose::sigsize(&answer) >= d::ddal_info::kReplyBytes;
  uint8_t* copy = done ? static_cast<uint8_t*>(loadmod::malloc(d::kDdalInfoBytes)) : nullptr;
  if (copy) std::memcpy(copy, reinterpret_cast<uint8_t*>(answer) + d::ddal_info::kBlock, d::kDdalInfoBytes);
  ose::free_buf(&answer);
  if (!done) return DDAL_ERR_NOT_FOUND;
  if (!copy) return DDAL_MEM_ALLOC_FAILURE;
  *info = copy;
  return DDAL_SUCCESS;
}

namespace {

// The device's answer to a control through "rootbios".
int32_t direct_control(const DdalClient* c, const DdalHandle* h, uint32_t code, const uint32_t args[4]) {
  uint32_t words[6] = {code, uint32_t(h->device), args[0], args[1], args[2], args[3]};
  return int32_t(ose::bios_call(c->rootbios, d::ROOTBIOS_IOCTL, reinterpret_cast<ose::OSADDRESS>(words)));
}

}  // namespace

int32_t ddal_sync_ioctl(DdalClient* c, DdalHandle* h, uint32_t code, uint32_t a, uint32_t b, uint32_t cc, uint32_t dd) {
  if (int32_t r = check_sync_handle(c, h); r != DDAL_SUCCESS) return r;
  const uint32_t args[4] = {a, b, cc, dd};
  return direct_control(c, h, code, args);
}

int32_t ddal_sync_ioctl(DdalClient** client, DdalHandle** handle, uint32_t code, const void* argument,
                        uint32_t argument_length, void* result, uint32_t result_length) {
  const DdalClient* c = client ? *client : nullptr;
  if (!c) return -EIO;
  const DdalHandle* h = handle ? *handle : nullptr;
  if (!h || !owns(c, h)) return -ENXIO;
  if (!h->open) return -ENOEXEC;
  if (h->device < 1) return -ENXIO;
  uint32_t args[4] = {};
  if ((argument_length && !argument) || argument_length > sizeof args || argument_length % 4 ||
      (result_length && !result))
    return DDAL_FAILURE;
  if (argument_length) std::memcpy(args, argument, argument_length);
  if (!result_length) return direct_control(c, h, code, args);
  uint32_t words[6] = {code, uint32_t(h->device), args[0], args[1], args[2], args[3]};
  return int32_t(ose::bios_call(c->rootbios, d::ROOTBIOS_IOCTL_RESULT, reinterpret_cast<ose::OSADDRESS>(words),
                                reinterpret_cast<ose::OSADDRESS>(result), result_length));
}

const char* ddal_err(int32_t code) {
  switch (code) {
    case DDAL_SUCCESS: return "DDAL_SUCCESS";
    case DDAL_FAILURE: return "DDAL_FAILURE";
    case DDAL_DEVICE_NOT_FOUND: return "DDAL_DEVICE_NOT_FOUND";
    case DDAL_MEM_ALLOC_FAILURE: return "DDAL_MEM_ALLOC_FAILURE";
    case DDAL_BAD_OP: return "DDAL_BAD_OP";
    case DDAL_BAD_HANDLE: return "DDAL_BAD_HANDLE";
    case DDAL_BAD_FD: return "DDAL_BAD_FD";
    case DDAL_INVALID_FD: return "DDAL_INVALID_FD";
    case DDAL_FD_NOT_OPEN: return "DDAL_FD_NOT_OPEN";
    case DDAL_ERR_SERVER_DOWN: return "DDAL_ERR_SERVER_DOWN";
    case DDAL_ERR_NOT_FOUND: return "DDAL_ERR_NOT_FOUND";
    default: return "Unknown DDAL ERROR";
  }
}

}  // namespace kos
