// The kernel's side of the box.

#include "link.h"

#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "ose/arena.h"

namespace ose::detail {
namespace {

using namespace box;

size_t round8(size_t n) { return (n + 7) & ~size_t{7}; }

template <class T>
T* arena_object(uint64_t address) {
  return static_cast<T*>(fromWord32(uint32_t(address)));
}

void copy_name(char (&to)[kNameBytes], const std::string& name) {
  std::memset(to, 0, sizeof to);
  std::memcpy(to, name.data(), std::min(name.size(), sizeof to - 1));
}

}  // namespace

Link::Link(Kernel& kernel, const KernelConfig& config)
    : k_(kernel), config_(config), slot_(config.module_slot), hub_(config.hub_fd) {
  doorbell_ = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  doorbell_source_.link = this;
}

Link::~Link() {
  for (Peer& p : peers_)
    if (p.doorbell >= 0) ::close(p.doorbell);
  if (doorbell_ >= 0) ::close(doorbell_);
}

void Link::start() {
  HubHello hello{{HubType::hello, 0}, slot_, int32_t(getpid())};
  // The welcome comes after a module_up for every module that runs, this one
  // included: those are kept and taken in below.
  call<HubWelcome>(hello, HubType::welcome, doorbell_);
  while (!kept_.empty()) {
    auto [message, fd] = std::move(kept_.front());
    kept_.pop_front();
    handle(message, fd);
  }
  k_.watch(hub_, this);
  k_.watch(doorbell_, &doorbell_source_);
}

// ---------------------------------------------------------------------------
// Ids of other modules

int Link::slot_of(PROCESS pid) const {
  for (uint32_t s = 0; s < kMaxModules; ++s) {
    const Peer& p = peers_[s];
    if (p.up && s != slot_ && pid >= p.first_id && pid - p.first_id < p.ids) return int(s);
  }
  return -1;
}

uint32_t Link::type_of(PROCESS pid) const {
  if (slot_of(pid) >= 0) return OS_PHANTOM;
  for (const DeadRange& d : dead_)
    if (pid >= d.first_id && pid - d.first_id < d.ids) return OS_ZOOMBIE;
  return OS_ILLEGAL;
}

// ---------------------------------------------------------------------------
// Rings

Link::Peer* Link::open_ring(uint32_t slot) {
  Peer& peer = peers_[slot];
  if (!peer.up) return nullptr;
  if (peer.out) return &peer;
  HubRing request{{HubType::ring_open, 0}, slot_, slot, 0, 0};
  int fd = -1;
  HubRing answer = call<HubRing>(request, HubType::ring, -1, &fd);
  if (!answer.ring || fd < 0) return nullptr;  // the module went meanwhile
  peer.out = arena_object<Ring>(answer.ring);
  peer.doorbell = fd;
  return &peer;
}

void Link::send(SigHeader* h, PROCESS from, PROCESS to) {
  int slot = slot_of(to);
  if (slot < 0 || h->size > kMaxSignal) {
    if (h->size > kMaxSignal) k_.log("a signal of %u bytes is too large to leave the module", h->size);
    return;
  }
  RecordSignal s{from, to, h->size, h->addressee};
  write_record(uint32_t(slot), RecordType::signal, &s, sizeof s, data_of(h), h->size);
}

void Link::write_record(uint32_t slot, RecordType type, const void* a, size_t alen, const void* b, size_t blen) {
  Peer* peer = open_ring(slot);
  if (!peer) return;  // gone: what is sent to the dead is dropped
  size_t bytes = round8(sizeof(RecordHeader) + alen + blen);
  std::vector<uint8_t> record(bytes, 0);
  RecordHeader header{uint32_t(bytes), type};
  std::memcpy(record.data(), &header, sizeof header);
  std::memcpy(record.data() + sizeof header, a, alen);
  if (blen) std::memcpy(record.data() + sizeof header + alen, b, blen);
  if (peer->backlog.empty() && try_write(*peer, record.data(), bytes)) {
    ring_doorbell(*peer);
    return;
  }
  peer->backlog.push_back(std::move(record));  // the reader is behind: keep the order
  backlogged_ = true;
}

bool Link::try_write(Peer& peer, const uint8_t* record, size_t bytes) {
  Ring* ring = peer.out;
  uint64_t tail = ring->tail.load(std::memory_order_relaxed);
  uint64_t head = ring->head.load(std::memory_order_acquire);
  size_t at = tail % ring->bytes;
  size_t skip = at + bytes > ring->bytes ? ring->bytes - at : 0;
  if (ring->bytes - (tail - head) < skip + bytes) return false;
  if (skip) {
    RecordHeader wrap{uint32_t(skip), RecordType::wrap};
    std::memcpy(ring->data + at, &wrap, sizeof wrap);
    at = 0;
  }
  std::memcpy(ring->data + at, record, bytes);
  ring->tail.store(tail + skip + bytes, std::memory_order_release);
  return true;
}

void Link::ring_doorbell(Peer& peer) {
  peer.control->ready.fetch_or(uint64_t{1} << slot_);
  if (peer.control->sleeping.load()) {
    uint64_t one = 1;
    ssize_t ignored = ::write(peer.doorbell, &one, sizeof one);
    (void)ignored;
  }
}

void Link::flush_backlogs() {
  if (!backlogged_) return;
  backlogged_ = false;
  for (Peer& peer : peers_) {
    bool wrote = false;
    while (!peer.backlog.empty() && peer.out &&
           try_write(peer, peer.backlog.front().data(), peer.backlog.front().size())) {
      peer.backlog.pop_front();
      wrote = true;
    }
    if (wrote) ring_doorbell(peer);
    if (!peer.backlog.empty()) backlogged_ = true;
  }
}

void Link::drain(uint32_t slot) {
  Ring* ring = peers_[slot].in;
  if (!ring) return;
  uint64_t head = ring->head.load(std::memory_order_relaxed);
  uint64_t tail = ring->tail.load(std::memory_order_acquire);
  while (head < tail) {
    auto* rec = reinterpret_cast<const RecordHeader*>(ring->data + head % ring->bytes);
    if (rec->type != RecordType::wrap) take_record(rec);
    head += rec->bytes;
  }
  ring->head.store(head, std::memory_order_release);
}

void Link::take_record(const RecordHeader* rec) {
  const auto* body = reinterpret_cast<const uint8_t*>(rec + 1);
  switch (rec->type) {
    case RecordType::signal: {
      RecordSignal s;
      std::memcpy(&s, body, sizeof s);
      k_.inbound_signal(s.from, s.to, s.addressee, body + sizeof s, s.size);
      break;
    }
    case RecordType::attach:
    case RecordType::detach:
    case RecordType::death: {
      RecordAttach a;
      std::memcpy(&a, body, sizeof a);
      if (rec->type == RecordType::attach) k_.inbound_attach(a.target, a.ref, a.watcher_slot);
      if (rec->type == RecordType::detach) k_.inbound_detach(a.target, a.ref, a.watcher_slot);
      if (rec->type == RecordType::death) k_.inbound_death(a.target, a.ref);
      break;
    }
    case RecordType::wrap: break;
  }
}

void Link::attach(PROCESS target, OSATTREF ref) {
  RecordAttach a{target, ref, slot_, 0};
  write_record(uint32_t(slot_of(target)), RecordType::attach, &a, sizeof a, nullptr, 0);
}

void Link::detach(PROCESS target, OSATTREF ref) {
  int slot = slot_of(target);
  if (slot < 0) return;
  RecordAttach a{target, ref, slot_, 0};
  write_record(uint32_t(slot), RecordType::detach, &a, sizeof a, nullptr, 0);
}

void Link::death(PROCESS dead, uint32_t watcher_slot, OSATTREF ref) {
  RecordAttach a{dead, ref, watcher_slot, 0};
  write_record(watcher_slot, RecordType::death, &a, sizeof a, nullptr, 0);
}

// ---------------------------------------------------------------------------
// Sleeping and polling

bool Link::may_sleep() {
  control_->sleeping.store(1);
  if (control_->ready.load() == 0 && kept_.empty()) return true;
  control_->sleeping.store(0);
  return false;
}

void Link::woke() { control_->sleeping.store(0); }

void Link::poll() {
  poll_hub();
  poll_rings();
}

void Link::poll_hub() {
  std::vector<uint8_t> message;
  int fd = -1;
  while (read_hub(message, &fd, false)) kept_.emplace_back(std::move(message), fd);
  while (!kept_.empty()) {
    auto [m, f] = std::move(kept_.front());
    kept_.pop_front();
    handle(m, f);
  }
}

void Link::poll_rings() {
  uint64_t ready = control_->ready.exchange(0);
  for (uint32_t s = 0; ready; ++s, ready >>= 1) {
    if (!(ready & 1)) continue;
    if (!peers_[s].in) poll_hub();  // its ring is announced on the hub channel, maybe not read yet
    drain(s);
  }
  flush_backlogs();
}

void Link::on_events(uint32_t) { poll(); }

void Link::Doorbell::on_events(uint32_t) {
  uint64_t count;
  ssize_t ignored = ::read(link->doorbell_, &count, sizeof count);
  (void)ignored;
  link->poll();
}

// ---------------------------------------------------------------------------
// The hub channel

void Link::send_hub(const void* message, size_t bytes, int fd) { send_message(hub_, message, bytes, fd); }

// One hub message, with the descriptor it carries (-1 for none); false when
// none is there (without waiting).
bool Link::read_hub(std::vector<uint8_t>& message, int* fd, bool wait) {
  ssize_t n = receive_message(hub_, message, fd, wait);
  if (n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK)) {
    // The hub is gone: so is the box. The module ends with it.
    k_.log("the hub is gone: the module ends");
    std::_Exit(0);
  }
  return n > 0;
}

template <class Reply, class Request>
Reply Link::call(Request& request, HubType answer, int send_fd, int* fd) {
  request.h.seq = ++seq_;
  send_hub(&request, sizeof request, send_fd);
  std::vector<uint8_t> message;
  int got_fd = -1;
  for (;;) {
    read_hub(message, &got_fd, true);
    HubHeader h;
    std::memcpy(&h, message.data(), sizeof h);
    if (h.type == answer && h.seq == request.h.seq) {
      Reply reply{};
      std::memcpy(&reply, message.data(), std::min(message.size(), sizeof reply));
      if (fd) *fd = got_fd;
      return reply;
    }
    if (h.type == HubType::env_request) {  // another module waits on this one: answer now
      HubEnv env{};
      std::memcpy(&env, message.data(), std::min(message.size(), sizeof env));
      answer_env(env);
      continue;
    }
    // A module's ids are known before any answer that names one of its
    // processes (a found name) is acted on.
    if (h.type == HubType::module_up) {
      handle(message, got_fd);
      continue;
    }
    kept_.emplace_back(std::move(message), got_fd);
  }
}

void Link::handle(const std::vector<uint8_t>& message, int fd) {
  HubHeader h;
  std::memcpy(&h, message.data(), sizeof h);
  auto as = [&](auto& out) { std::memcpy(&out, message.data(), std::min(message.size(), sizeof out)); };
  switch (h.type) {
    case HubType::module_up: {
      HubModule m{};
      as(m);
      module_up(m);
      break;
    }
    case HubType::module_down: {
      HubModule m{};
      as(m);
      module_down(m);
      break;
    }
    case HubType::ring: {  // a module writes to this one from now on
      HubRing r{};
      as(r);
      if (r.from < kMaxModules && r.ring) peers_[r.from].in = arena_object<Ring>(r.ring);
      break;
    }
    case HubType::hunt_fired: {
      HubName n{};
      as(n);
      k_.hunt_fired(n.token, n.pid);
      break;
    }
    case HubType::env_request: {
      HubEnv env{};
      as(env);
      answer_env(env);
      break;
    }
    case HubType::stop: k_.request_stop(0); break;
    default: k_.log("unexpected hub message %u", unsigned(h.type)); break;
  }
  if (fd >= 0 && h.type != HubType::ring) ::close(fd);
}

void Link::module_up(const HubModule& m) {
  if (m.slot >= kMaxModules) return;
  Peer& p = peers_[m.slot];
  p = Peer{};
  p.up = true;
  p.first_id = m.first_id;
  p.ids = m.ids;
  p.control = arena_object<ModuleControl>(m.control);
  if (m.slot == slot_) control_ = p.control;
}

// A module is gone: what it sent before is taken in, then its processes are
// dead to this module's attaches.
void Link::module_down(const HubModule& m) {
  if (m.slot >= kMaxModules) return;
  drain(m.slot);
  Peer& p = peers_[m.slot];
  if (p.doorbell >= 0) ::close(p.doorbell);
  p = Peer{};
  dead_.push_back({m.first_id, m.ids});
  k_.module_down(m.first_id, m.ids);
  HubRing done{{HubType::down_done, ++seq_}, m.slot, slot_, 0, 0};
  send_hub(&done, sizeof done);
}

// ---------------------------------------------------------------------------
// Names and variables through the hub

void Link::name_added(uint32_t card, const std::string& name, PROCESS pid) {
  HubName n{{HubType::name_add, 0}, card, pid, 0, {}};
  copy_name(n.name, name);
  call<HubAck>(n, HubType::ack);
}

void Link::name_removed(uint32_t card, const std::string& name, PROCESS pid) {
  HubName n{{HubType::name_remove, ++seq_}, card, pid, 0, {}};
  copy_name(n.name, name);
  send_hub(&n, sizeof n);
}

PROCESS Link::find(uint32_t card, const std::string& name) {
  HubName n{{HubType::name_find, 0}, card, 0, 0, {}};
  copy_name(n.name, name);
  return call<HubName>(n, HubType::found).pid;
}

bool Link::name_of(PROCESS pid, std::string* name, uint32_t* card) {
  HubName n{{HubType::name_of, 0}, 0, pid, 0, {}};
  HubName answer = call<HubName>(n, HubType::found);
  if (!answer.pid) return false;
  *name = std::string(answer.name, strnlen(answer.name, sizeof answer.name));
  *card = answer.card;
  return true;
}

uint32_t Link::hunt_wait(uint32_t card, const std::string& name) {
  HubName n{{HubType::hunt_wait, ++seq_}, card, 0, next_token_++, {}};
  copy_name(n.name, name);
  send_hub(&n, sizeof n);
  return n.token;
}

void Link::hunt_cancel(uint32_t token) {
  HubName n{{HubType::hunt_cancel, ++seq_}, 0, 0, token, {}};
  send_hub(&n, sizeof n);
}

std::optional<std::string> Link::env(PROCESS pid, box::EnvOp op, const char* name, const char* value) {
  HubEnv e{};
  e.h.type = HubType::env;
  e.pid = pid;
  e.asker = slot_;
  e.op = op;
  std::strncpy(e.name, name, sizeof e.name - 1);
  if (value) std::strncpy(e.value, value, sizeof e.value - 1);
  HubEnv answer = call<HubEnv>(e, HubType::env_reply);
  if (!answer.found) return std::nullopt;
  answer.value[sizeof answer.value - 1] = 0;
  return std::string(answer.value);
}

// The hub asks for, sets or removes a variable of this module's process or block.
void Link::answer_env(const HubEnv& request) {
  HubEnv reply = request;
  reply.h.type = HubType::env_reply;
  reply.name[sizeof reply.name - 1] = 0;
  reply.value[sizeof reply.value - 1] = 0;
  reply.found = 0;
  switch (request.op) {
    case EnvOp::get:
      if (std::optional<std::string> v = k_.env_for_peer(request.pid, reply.name)) {
        reply.found = 1;
        std::memset(reply.value, 0, sizeof reply.value);
        std::strncpy(reply.value, v->c_str(), sizeof reply.value - 1);
      }
      break;
    case EnvOp::set: reply.found = k_.set_env_for_peer(request.pid, reply.name, reply.value); break;
    case EnvOp::remove: reply.found = k_.set_env_for_peer(request.pid, reply.name, nullptr); break;
  }
  send_hub(&reply, sizeof reply);
}

}  // namespace ose::detail
