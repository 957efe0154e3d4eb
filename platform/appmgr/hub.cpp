// The hub of the box.

#include "appmgr/hub.h"

#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "ose/arena.h"

namespace appmgr {

using namespace ose::box;
using ose::PROCESS;

namespace {

// epoll data: slot numbers, and this marker for the hub's own wake-up.
constexpr uint64_t kWakeup = ~uint64_t{0};

template <class T>
T as(const std::vector<uint8_t>& message) {
  T out{};
  std::memcpy(&out, message.data(), std::min(message.size(), sizeof out));
  return out;
}

std::string text_of(const HubName& n) { return std::string(n.name, strnlen(n.name, sizeof n.name)); }

}  // namespace

Hub::Hub(const HubArea& area) : area_(area) {
  epoll_ = epoll_create1(EPOLL_CLOEXEC);
  wakeup_ = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  epoll_event ev{};
  ev.events = EPOLLIN;
  ev.data.u64 = kWakeup;
  epoll_ctl(epoll_, EPOLL_CTL_ADD, wakeup_, &ev);
  for (uint32_t s = 0; s < kMaxModules; ++s)
    new (reinterpret_cast<void*>(area_.controls + s * sizeof(ModuleControl))) ModuleControl{};
}

Hub::~Hub() {
  stop();
  for (Module& m : modules_) {
    if (m.fd >= 0) ::close(m.fd);
    if (m.doorbell >= 0) ::close(m.doorbell);
  }
  ::close(epoll_);
  ::close(wakeup_);
}

void Hub::start() {
  thread_ = std::thread([this] { loop(); });
}

void Hub::stop() {
  {
    std::lock_guard lock(mutex_);
    if (stopping_) return;
    stopping_ = true;
  }
  wake();
  if (thread_.joinable()) thread_.join();
}

void Hub::wake() {
  uint64_t one = 1;
  ssize_t ignored = ::write(wakeup_, &one, sizeof one);
  (void)ignored;
}

void Hub::add_module(uint32_t slot, int fd, PROCESS first_id, uint32_t ids, uint32_t card) {
  {
    std::lock_guard lock(mutex_);
    added_.push_back({slot, fd, first_id, ids, card});
    hello_[slot] = false;
  }
  wake();
}

bool Hub::connected(uint32_t slot) {
  std::lock_guard lock(mutex_);
  return hello_[slot];
}

uint64_t Hub::control_of(uint32_t slot) const { return area_.controls + slot * sizeof(ModuleControl); }

// ---------------------------------------------------------------------------

void Hub::loop() {
  for (;;) {
    epoll_event events[32];
    int n = epoll_wait(epoll_, events, 32, -1);
    for (int i = 0; i < n; ++i) {
      if (events[i].data.u64 == kWakeup) {
        uint64_t count;
        ssize_t ignored = ::read(wakeup_, &count, sizeof count);
        (void)ignored;
        take_new_modules();
        std::lock_guard lock(mutex_);
        if (!stopping_) continue;
        HubHeader stop{HubType::stop, 0};
        for (uint32_t s = 0; s < kMaxModules; ++s)
          if (modules_[s].hello) send(s, &stop, sizeof stop);
        return;
      }
      read_channel(uint32_t(events[i].data.u64));
    }
  }
}

void Hub::take_new_modules() {
  std::vector<Added> added;
  {
    std::lock_guard lock(mutex_);
    added.swap(added_);
  }
  for (const Added& a : added) {
    if (modules_[a.slot].fd >= 0) down(a.slot);  // its last incarnation is gone
    Module& m = modules_[a.slot];
    m = Module{};
    m.fd = a.fd;
    m.first_id = a.first_id;
    m.ids = a.ids;
    m.card = a.card;
    auto* control = reinterpret_cast<ModuleControl*>(control_of(a.slot));
    control->ready.store(0);
    control->sleeping.store(0);
    epoll_event ev{};
    ev.events = EPOLLIN;
    ev.data.u64 = a.slot;
    epoll_ctl(epoll_, EPOLL_CTL_ADD, a.fd, &ev);
  }
}

void Hub::read_channel(uint32_t slot) {
  for (;;) {
    std::vector<uint8_t> message;
    int fd = -1;
    ssize_t n = receive_message(modules_[slot].fd, message, &fd, false);
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return;
    if (n <= 0) {  // the module is gone
      down(slot);
      return;
    }
    if (message.size() < sizeof(HubHeader)) {
      std::fprintf(stderr, "hub: a short message from module slot %u\n", slot);
      if (fd >= 0) ::close(fd);
      continue;
    }
    handle(slot, message, fd);
  }
}

void Hub::handle(uint32_t slot, const std::vector<uint8_t>& message, int fd) {
  HubHeader h = as<HubHeader>(message);
  switch (h.type) {
    case HubType::hello: hello(slot, h.seq, fd); return;
    case HubType::name_add: name_add(slot, as<HubName>(message)); break;
    case HubType::name_remove: name_remove(as<HubName>(message)); break;
    case HubType::name_find: name_find(slot, as<HubName>(message)); break;
    case HubType::name_of: name_of(slot, as<HubName>(message)); break;
    case HubType::hunt_wait: hunt_wait(slot, as<HubName>(message)); break;
    case HubType::hunt_cancel: {
      HubName n = as<HubName>(message);
      std::erase_if(hunts_, [&](const PendingHunt& p) { return p.slot == slot && p.token == n.token; });
      break;
    }
    case HubType::ring_open: ring_open(slot, as<HubRing>(message)); break;
    case HubType::down_done: down_done(slot, as<HubRing>(message).from); break;
    case HubType::env: env(slot, as<HubEnv>(message)); break;
    case HubType::env_reply: env_reply(as<HubEnv>(message)); break;
    default: std::fprintf(stderr, "hub: unexpected message %u from module slot %u\n", unsigned(h.type), slot); break;
  }
  if (fd >= 0) ::close(fd);
}

// ---------------------------------------------------------------------------
// Coming and going

HubModule Hub::record_of(uint32_t slot) const {
  const Module& m = modules_[slot];
  return HubModule{{HubType::module_up, 0}, slot, m.first_id, m.ids, m.card, control_of(slot)};
}

void Hub::hello(uint32_t slot, uint32_t seq, int doorbell) {
  Module& me = modules_[slot];
  me.hello = true;
  me.doorbell = doorbell;
  {
    std::lock_guard lock(mutex_);
    hello_[slot] = true;
  }
  uint32_t count = 0;
  for (uint32_t s = 0; s < kMaxModules; ++s) {
    if (!modules_[s].hello) continue;
    HubModule up = record_of(s);
    send(slot, &up, sizeof up);
    ++count;
    if (s != slot) {
      HubModule news = record_of(slot);
      send(s, &news, sizeof news);
    }
  }
  HubWelcome welcome{{HubType::welcome, seq}, count};
  send(slot, &welcome, sizeof welcome);
}

// A module went: its names go, the others are told, and its rings are freed
// once each other module has taken in what it sent.
void Hub::down(uint32_t slot) {
  Module& m = modules_[slot];
  if (m.fd < 0) return;
  epoll_ctl(epoll_, EPOLL_CTL_DEL, m.fd, nullptr);
  ::close(m.fd);
  if (m.doorbell >= 0) ::close(m.doorbell);
  bool was_up = m.hello;
  HubModule gone = record_of(slot);
  gone.h.type = HubType::module_down;
  m = Module{};
  m.first_id = gone.first_id;  // kept until the slot is taken again, for late env answers
  m.ids = gone.ids;

  for (auto it = names_.begin(); it != names_.end();) {
    std::erase_if(it->second, [&](PROCESS p) { return p >= gone.first_id && p - gone.first_id < gone.ids; });
    it = it->second.empty() ? names_.erase(it) : std::next(it);
  }
  std::erase_if(hunts_, [&](const PendingHunt& p) { return p.slot == slot; });
  // Requests the dead module asked are dropped; those it was to answer are
  // answered for it: the variable is not there.
  for (auto it = env_waits_.begin(); it != env_waits_.end();) {
    if (it->second.asker != slot && it->second.owner != slot) {
      ++it;
      continue;
    }
    if (it->second.owner == slot) {
      HubEnv none = it->second.request;
      none.h.type = HubType::env_reply;
      none.h.seq = it->second.seq;
      none.found = 0;
      send(it->second.asker, &none, sizeof none);
    }
    it = env_waits_.erase(it);
  }
  down_rings_.erase(slot);
  for (auto it = rings_.begin(); it != rings_.end();) {
    auto [from, to] = it->first;
    if (from != slot && to != slot) {
      ++it;
      continue;
    }
    uint32_t other = from == slot ? to : from;
    if (modules_[other].hello)
      down_rings_[other].push_back({it->second, other});
    else
      free_ring(it->second);
    it = rings_.erase(it);
  }
  if (!was_up) return;
  for (uint32_t s = 0; s < kMaxModules; ++s)
    if (modules_[s].hello) send(s, &gone, sizeof gone);
}

void Hub::down_done(uint32_t slot, uint32_t) {
  auto it = down_rings_.find(slot);
  if (it == down_rings_.end()) return;
  for (const DownRing& r : it->second) free_ring(r.ring);
  down_rings_.erase(it);
}

// ---------------------------------------------------------------------------
// Names

void Hub::name_add(uint32_t slot, const HubName& n) {
  std::string name = text_of(n);
  names_[{n.card, name}].push_back(n.pid);
  HubAck ack{{HubType::ack, n.h.seq}, 0};
  send(slot, &ack, sizeof ack);
  for (auto it = hunts_.begin(); it != hunts_.end();) {
    if (it->card != n.card || it->name != name) {
      ++it;
      continue;
    }
    HubName fired{{HubType::hunt_fired, 0}, n.card, n.pid, it->token, {}};
    send(it->slot, &fired, sizeof fired);
    it = hunts_.erase(it);
  }
}

// A name may have come between the module's find and its wait: then the
// hunt fires at once.
void Hub::hunt_wait(uint32_t slot, const HubName& n) {
  auto it = names_.find({n.card, text_of(n)});
  if (it == names_.end()) {
    hunts_.push_back({n.card, text_of(n), slot, n.token});
    return;
  }
  HubName fired{{HubType::hunt_fired, 0}, n.card, it->second.front(), n.token, {}};
  send(slot, &fired, sizeof fired);
}

void Hub::name_remove(const HubName& n) {
  auto it = names_.find({n.card, text_of(n)});
  if (it == names_.end()) return;
  std::erase(it->second, n.pid);
  if (it->second.empty()) names_.erase(it);
}

void Hub::name_find(uint32_t slot, const HubName& n) {
  HubName answer = n;
  answer.h.type = HubType::found;
  auto it = names_.find({n.card, text_of(n)});
  answer.pid = it == names_.end() ? 0 : it->second.front();
  send(slot, &answer, sizeof answer);
}

void Hub::name_of(uint32_t slot, const HubName& n) {
  HubName answer{{HubType::found, n.h.seq}, 0, 0, 0, {}};
  for (const auto& [key, pids] : names_)
    if (std::find(pids.begin(), pids.end(), n.pid) != pids.end()) {
      answer.card = key.first;
      answer.pid = n.pid;
      std::strncpy(answer.name, key.second.c_str(), sizeof answer.name - 1);
      break;
    }
  send(slot, &answer, sizeof answer);
}

// ---------------------------------------------------------------------------
// Rings

uintptr_t Hub::new_ring(uint32_t from) {
  uintptr_t ring;
  if (!free_rings_.empty()) {
    ring = free_rings_.back();
    free_rings_.pop_back();
  } else if (rings_carved_ + kRingSpan <= area_.ring_bytes) {
    ring = area_.rings + rings_carved_;
    rings_carved_ += kRingSpan;
  } else {
    return 0;
  }
  auto* r = new (reinterpret_cast<void*>(ring)) Ring{};
  r->bytes = kRingBytes;
  r->from = from;
  return ring;
}

void Hub::free_ring(uintptr_t ring) { free_rings_.push_back(ring); }

void Hub::ring_open(uint32_t slot, const HubRing& r) {
  HubRing answer{{HubType::ring, r.h.seq}, slot, r.to, 0, 0};
  int doorbell = -1;
  if (r.to < kMaxModules && modules_[r.to].hello) {
    uintptr_t& ring = rings_[{slot, r.to}];
    if (!ring) {
      ring = new_ring(slot);
      HubRing news{{HubType::ring, 0}, slot, r.to, ring, control_of(r.to)};
      if (ring) send(r.to, &news, sizeof news);
    }
    if (!ring) {
      std::fprintf(stderr, "hub: no room for a ring from module slot %u to %u\n", slot, r.to);
      rings_.erase({slot, r.to});
    } else {
      answer.ring = ring;
      answer.control = control_of(r.to);
      doorbell = modules_[r.to].doorbell;
    }
  }
  send(slot, &answer, sizeof answer, doorbell);
}

// ---------------------------------------------------------------------------
// Variables of another module's processes

int Hub::owner_of(PROCESS pid) const {
  for (uint32_t s = 0; s < kMaxModules; ++s) {
    const Module& m = modules_[s];
    if (m.hello && pid >= m.first_id && pid - m.first_id < m.ids) return int(s);
  }
  return -1;
}

void Hub::env(uint32_t slot, const HubEnv& e) {
  int owner = owner_of(e.pid);
  if (owner < 0) {
    HubEnv none = e;
    none.h.type = HubType::env_reply;
    none.found = 0;
    send(slot, &none, sizeof none);
    return;
  }
  HubEnv request = e;
  request.h.type = HubType::env_request;
  request.asker = slot;
  request.token = next_token_++;
  env_waits_[request.token] = {slot, e.h.seq, uint32_t(owner), e};
  send(uint32_t(owner), &request, sizeof request);
}

void Hub::env_reply(const HubEnv& e) {
  auto it = env_waits_.find(e.token);
  if (it == env_waits_.end()) return;  // the asker went
  HubEnv answer = e;
  answer.h.type = HubType::env_reply;
  answer.h.seq = it->second.seq;
  uint32_t asker = it->second.asker;
  env_waits_.erase(it);
  send(asker, &answer, sizeof answer);
}

// ---------------------------------------------------------------------------

// A module that does not read its channel holds the hub up; one that went
// fails the send, and the end of its channel is seen next.
void Hub::send(uint32_t slot, const void* message, size_t bytes, int fd) {
  if (modules_[slot].fd >= 0) send_message(modules_[slot].fd, message, bytes, fd);
}

}  // namespace appmgr
