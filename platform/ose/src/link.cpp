// The kernel's side of the box.

#include "link.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <utility>

#include "clock.h"
#include "ose/arena.h"

namespace ose::detail {
namespace {

using namespace box;

constexpr int kCallLimitMs = 10000;  // a hub call unanswered this long fails
constexpr int kAnswerSpinUs = 30;    // how long a module that just sent looks for the answer before it sleeps

size_t round8(size_t n) { return (n + 7) & ~size_t{7}; }

template <class T>
T* arena_object(uint64_t address) {
  return static_cast<T*>(fromWord32(uint32_t(address)));
}

template <class T>
T message_as(const std::vector<uint8_t>& message) {
  T out{};
  std::memcpy(&out, message.data(), std::min(message.size(), sizeof out));
  return out;
}

void copy_name(char (&to)[kNameBytes], const std::string& name) {
  std::memset(to, 0, sizeof to);
  std::memcpy(to, name.data(), std::min(name.size(), sizeof to - 1));
}

// Answers to a hub call; one that comes after its call gave up is dropped.
bool is_answer(HubType type) {
  switch (type) {
    case HubType::welcome:
    case HubType::ack:
    case HubType::found:
    case HubType::env_reply:
    case HubType::range: return true;
    default: return false;
  }
}

}  // namespace

Link::Link(Kernel& kernel, const KernelConfig& config)
    : k_(kernel),
      config_(config),
      slot_(config.module_slot),
      hub_(config.hub_fd),
      ranges_(size_t(1) << (config.id_space_bits - config.id_range_bits), kUnknown),
      pairing_(config.module_slot) {
  // A pipe, whose write wakes the reader as the writer's hand-over (Linux's
  // sync wake-up): a module in lock-step with the writer on its processor
  // runs there when the writer sleeps, without another processor's wake-up.
  int ends[2];
  if (pipe2(ends, O_NONBLOCK | O_CLOEXEC) == 0) {
    doorbell_in_ = ends[0];
    doorbell_ = ends[1];
  }
  doorbell_source_.link = this;
}

Link::~Link() {
  for (Peer& p : peers_)
    if (p.doorbell >= 0) ::close(p.doorbell);
  if (doorbell_ >= 0) ::close(doorbell_);
  if (doorbell_in_ >= 0) ::close(doorbell_in_);
}

void Link::start() {
  HubHello hello{{HubType::hello, 0}, slot_, int32_t(getpid())};
  // The welcome comes after a module_up for every module that runs, this one
  // included, and the range_up of their further ranges.
  std::optional<HubWelcome> welcome = call<HubWelcome>(hello, sizeof hello, HubType::welcome, doorbell_);
  if (!welcome) {
    k_.log("the hub did not welcome the module: the module ends");
    std::_Exit(1);
  }
  manager_slot_ = welcome->manager_slot;
  while (!kept_.empty()) {
    auto [message, fd] = std::move(kept_.front());
    kept_.pop_front();
    handle(message, fd);
  }
  k_.watch(hub_, this);
  k_.watch(doorbell_in_, &doorbell_source_, /*each_write=*/true);
}

// ---------------------------------------------------------------------------
// Ids of other modules

int Link::slot_of(PROCESS pid) {
  if (!in_space(pid)) return -1;
  if (range_entry(pid) == kUnknown) take_news();  // a range announced, not read yet
  uint8_t entry = range_entry(pid);
  if (entry == kUnknown || entry == kGone) return -1;
  uint32_t slot = entry - 1u;
  return slot != slot_ && peers_[slot].up ? int(slot) : -1;
}

uint32_t Link::type_of(PROCESS pid) {
  if (slot_of(pid) >= 0) return OS_PHANTOM;
  return in_space(pid) && range_entry(pid) == kGone ? OS_ZOOMBIE : OS_ILLEGAL;
}

std::optional<uint32_t> Link::new_range() {
  HubRange request{{HubType::range_new, 0}, slot_, 0};
  std::optional<HubRange> answer = call<HubRange>(request, sizeof request, HubType::range);
  if (!answer || !answer->first_id) return std::nullopt;
  return uint32_t(uint64_t(answer->first_id) >> config_.id_range_bits);
}

void Link::range_done(uint32_t range) {
  HubRange done{{HubType::range_done, ++seq_}, slot_, PROCESS(uint64_t(range) << config_.id_range_bits)};
  send_hub(&done, sizeof done);
}

void Link::range_up(const HubRange& r) {
  if (r.slot < kMaxModules && r.slot != slot_ && in_space(r.first_id)) range_entry(r.first_id) = uint8_t(r.slot + 1);
}

// ---------------------------------------------------------------------------
// Rings

Link::Peer* Link::open_ring(uint32_t slot) {
  Peer& peer = peers_[slot];
  if (!peer.up) return nullptr;
  if (peer.out) return &peer;
  HubRing request{{HubType::ring_open, 0}, slot_, slot, RingStatus::open, 0, 0, 0};
  int fd = -1;
  std::optional<HubRing> answer = call<HubRing>(request, sizeof request, HubType::ring, -1, &fd);
  if (!answer || answer->status != RingStatus::open || !answer->ring || fd < 0) {
    if (fd >= 0) ::close(fd);
    if (answer && answer->status == RingStatus::no_room) k_.report_error(false, OSE_ENO_RING, slot);
    return nullptr;  // the module went meanwhile, or the box has no room for the ring
  }
  peer.out = arena_object<Ring>(answer->ring);
  peer.doorbell = fd;
  return &peer;
}

bool Link::fits_box(size_t bytes, size_t limit) {
  if (bytes <= limit) return true;
  k_.report_error(false, OSE_EBOX_LIMIT, OSERRCODE(bytes));
  return false;
}

void Link::send(SigHeader* h, PROCESS from, PROCESS to) {
  int slot = slot_of(to);
  if (slot < 0 || !fits_box(h->size, kMaxSignal)) return;
  RecordSignal s{from, to, h->size, h->addressee};
  write_record(uint32_t(slot), RecordType::signal, &s, sizeof s, data_of(h), h->size);
}

// The payload of a record: `a` then `b`.
struct Link::Payload {
  const uint8_t* a;
  size_t alen;
  const uint8_t* b;
  size_t blen;

  // Copies bytes [from, from + n) of the payload to `out`.
  void copy(uint8_t* out, size_t from, size_t n) const {
    size_t from_a = from < alen ? std::min(n, alen - from) : 0;
    if (from_a) std::memcpy(out, a + from, from_a);
    if (n > from_a) std::memcpy(out + from_a, b + (from + from_a - alen), n - from_a);
  }
};

// A record goes whole when it takes at most a quarter of the ring; a larger
// one goes in pieces of that size, the last one under the record's type.
void Link::write_record(uint32_t slot, RecordType type, const void* a, size_t alen, const void* b, size_t blen) {
  Peer* peer = open_ring(slot);
  if (!peer) return;  // gone: what is sent to the dead is dropped
  const Payload payload{static_cast<const uint8_t*>(a), alen, static_cast<const uint8_t*>(b), blen};
  size_t bytes = alen + blen;
  size_t largest = peer->out->bytes / 4;
  if (round8(sizeof(RecordHeader) + bytes) <= largest) {
    put_record(*peer, type, payload, 0, bytes);
    return;
  }
  size_t piece = (largest - sizeof(RecordHeader)) & ~size_t{7};
  for (size_t at = 0; at < bytes; at += piece) {
    size_t n = std::min(piece, bytes - at);
    put_record(*peer, at + n == bytes ? type : RecordType::part, payload, at, n);
  }
}

// A record of `type` holding bytes [from, from + n) of the payload, at `out`
// (`bytes` long, the padding zeroed).
void Link::fill_record(uint8_t* out, size_t bytes, RecordType type, const Payload& payload, size_t from, size_t n) {
  RecordHeader header{uint32_t(bytes), type};
  std::memcpy(out, &header, sizeof header);
  payload.copy(out + sizeof header, from, n);
  std::memset(out + sizeof header + n, 0, bytes - sizeof header - n);
}

// Straight into the ring when it has room and nothing waits before the
// record; otherwise behind the backlog, in order.
void Link::put_record(Peer& peer, RecordType type, const Payload& payload, size_t from, size_t n) {
  size_t bytes = round8(sizeof(RecordHeader) + n);
  uint64_t end;
  if (peer.backlog.empty()) {
    if (uint8_t* room = ring_room(*peer.out, bytes, &end)) {
      fill_record(room, bytes, type, payload, from, n);
      peer.out->tail.store(end, std::memory_order_release);
      ring_doorbell(peer);
      return;
    }
  }
  std::vector<uint8_t> record(bytes);
  fill_record(record.data(), bytes, type, payload, from, n);
  peer.backlog.push_back(std::move(record));  // the reader is behind: keep the order
  backlogged_ = true;
}

// Room for a record of `bytes` at the ring's tail, with the wrap mark
// written where the record would pass the end of the data; null while the
// reader has not made room. The record is published by storing *end as the
// tail.
uint8_t* Link::ring_room(Ring& ring, size_t bytes, uint64_t* end) {
  uint64_t tail = ring.tail.load(std::memory_order_relaxed);
  uint64_t head = ring.head.load(std::memory_order_acquire);
  size_t at = tail % ring.bytes;
  size_t skip = at + bytes > ring.bytes ? ring.bytes - at : 0;
  if (ring.bytes - (tail - head) < skip + bytes) return nullptr;
  if (skip) {
    RecordHeader wrap{uint32_t(skip), RecordType::wrap};
    std::memcpy(ring.data + at, &wrap, sizeof wrap);
    at = 0;
  }
  *end = tail + skip + bytes;
  return ring.data + at;
}

bool Link::try_write(Peer& peer, const std::vector<uint8_t>& record) {
  uint64_t end;
  uint8_t* room = ring_room(*peer.out, record.size(), &end);
  if (!room) return false;
  std::memcpy(room, record.data(), record.size());
  peer.out->tail.store(end, std::memory_order_release);
  return true;
}

// The first record to find the module asleep wakes it and takes its flag:
// the records behind it, until the module sleeps again, find it woken and
// cost no write (a module answering four requests wakes its peer once).
// A peer on this module's processor is rung only as the module goes idle:
// woken at once, it would take the processor from the module before the
// module sent the rest of what it has (a request in two records run as two
// exchanges). Rung before the module says it sleeps, the peer, which runs
// there and then, finds the module awake: its answer costs no doorbell, and
// the module takes it in without having slept.
void Link::ring_doorbell(Peer& peer) {
  const uint64_t bit = uint64_t{1} << (&peer - peers_);
  sent_to_ |= bit;
  asked_ |= bit;
  peer.control->ready.fetch_or(uint64_t{1} << slot_);
  if (pairing_.shares_cpu(*peer.control))
    held_rings_ |= bit;
  else
    wake(peer);
}

void Link::wake(Peer& peer) {
  if (peer.control->sleeping.load() && peer.control->sleeping.exchange(0)) {
    const uint8_t ring = 1;
    ssize_t ignored = ::write(peer.doorbell, &ring, sizeof ring);
    (void)ignored;
  }
}

void Link::ring_held_doorbells() {
  for (uint64_t held = std::exchange(held_rings_, 0); held; held &= held - 1) {
    Peer& peer = peers_[__builtin_ctzll(held)];
    if (peer.control) wake(peer);
  }
}

void Link::flush_backlogs() {
  if (!backlogged_) return;
  backlogged_ = false;
  for (Peer& peer : peers_) {
    bool wrote = false;
    while (!peer.backlog.empty() && peer.out && try_write(peer, peer.backlog.front())) {
      peer.backlog.pop_front();
      wrote = true;
    }
    if (wrote) ring_doorbell(peer);
    if (!peer.backlog.empty()) backlogged_ = true;
  }
}

// The pieces of a record sent in parts gather until its last piece, which
// carries its type; the record is then taken whole. A signal the pool has no
// buffer for stops the drain there, keeping the ring's order: false.
bool Link::drain(uint32_t slot) {
  Peer& peer = peers_[slot];
  Ring* ring = peer.in;
  if (!ring) return true;
  bool whole = true;
  uint64_t head = ring->head.load(std::memory_order_relaxed);
  uint64_t tail = ring->tail.load(std::memory_order_acquire);
  while (head < tail) {
    auto* rec = reinterpret_cast<const RecordHeader*>(ring->data + head % ring->bytes);
    const uint8_t* body = reinterpret_cast<const uint8_t*>(rec + 1);
    size_t body_bytes = rec->bytes - sizeof(RecordHeader);
    if (rec->type == RecordType::part) {
      if (peer.pieces.empty()) peer.pieces.resize(sizeof(RecordHeader));  // room for the record's header
      peer.pieces.insert(peer.pieces.end(), body, body + body_bytes);
    } else if (rec->type != RecordType::wrap && peer.pieces.empty()) {
      whole = take_record(rec);
    } else if (rec->type != RecordType::wrap) {
      whole = take_pieces(peer, *rec, body, body_bytes);
    }
    if (!whole) break;
    head += rec->bytes;
  }
  ring->head.store(head, std::memory_order_release);
  return whole;
}

// The last piece of a record sent in parts: the record is taken whole from
// the pieces gathered, which keep their room for the next one (a stream of
// large signals makes no allocation). Those kept when it cannot be taken yet.
bool Link::take_pieces(Peer& peer, const RecordHeader& last, const uint8_t* body, size_t body_bytes) {
  const size_t gathered = peer.pieces.size();
  peer.pieces.insert(peer.pieces.end(), body, body + body_bytes);
  const RecordHeader header{uint32_t(peer.pieces.size()), last.type};
  std::memcpy(peer.pieces.data(), &header, sizeof header);
  const bool taken = take_record(reinterpret_cast<const RecordHeader*>(peer.pieces.data()));
  peer.pieces.resize(taken ? 0 : gathered);
  return taken;
}

bool Link::take_record(const RecordHeader* rec) {
  const auto* body = reinterpret_cast<const uint8_t*>(rec + 1);
  switch (rec->type) {
    case RecordType::signal: {
      RecordSignal s;
      std::memcpy(&s, body, sizeof s);
      return k_.inbound_signal(s.from, s.to, s.addressee, body + sizeof s, s.size);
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
    case RecordType::wrap:
    case RecordType::part: break;
  }
  return true;
}

void Link::attach(PROCESS target, OSATTREF ref) {
  int slot = slot_of(target);
  if (slot < 0) return;
  RecordAttach a{target, ref, slot_, 0};
  write_record(uint32_t(slot), RecordType::attach, &a, sizeof a, nullptr, 0);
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

bool Link::answer_soon() {
  idle_ = true;
  const uint64_t sent_to = sent_to_;
  sent_to_ = 0;
  if (!sent_to || !answer_may_come(sent_to) || !spin_.worth_looking()) return false;
  const auto until = std::chrono::steady_clock::now() + std::chrono::microseconds(kAnswerSpinUs);
  bool answered = false;
  do {
    answered = control_->ready.load(std::memory_order_acquire) || control_->hub_news.load(std::memory_order_relaxed);
    if (answered) break;
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();  // lets the sibling hyperthread run while this one only looks
#endif
  } while (std::chrono::steady_clock::now() < until);
  spin_.looked(answered);
  return answered;
}

void Link::poll() {
  control_->hub_news.store(0);
  poll_hub();
  poll_rings();
}

void Link::take_in() {
  if (control_->hub_news.load(std::memory_order_relaxed) && control_->hub_news.exchange(0))
    poll_hub();
  else
    handle_kept();
  poll_rings();
}

void Link::poll_hub() {
  std::vector<uint8_t> message;
  int fd = -1;
  while (read_hub(message, &fd, false)) kept_.emplace_back(std::move(message), fd);
  handle_kept();
}

void Link::handle_kept() {
  while (!kept_.empty()) {
    auto [m, f] = std::move(kept_.front());
    kept_.pop_front();
    handle(m, f);
  }
}

// Peers that share this module's processor answer only once it sleeps.
bool Link::answer_may_come(uint64_t sent_to) const {
  for (uint32_t s = 0; sent_to; ++s, sent_to >>= 1)
    if ((sent_to & 1) && peers_[s].control && !pairing_.shares_cpu(*peers_[s].control)) return true;
  return false;
}

// Records from the one peer this module sent to since it last took any in,
// found once it went idle, are its answer: an exchange in lock-step. The
// rest of a batch of the peer's records, taken in while the module works
// on the first, counts for nothing; records of another peer end the streak.
void Link::note_exchanges(uint64_t came) {
  const bool pinned = pairing_.pinned();
  if (!came && !pinned) return;
  const uint64_t now = monotonic_ns();
  if (came) {
    const auto peer = uint32_t(__builtin_ctzll(came));
    if (idle_ && came == asked_ && (came & (came - 1)) == 0 && peers_[peer].control)
      pairing_.exchanged(peer, *peers_[peer].control, now, k_.last_outside_input_ns());
    else if (came & ~pairing_.streak_peer())
      pairing_.other_records();
    asked_ = 0;
    idle_ = false;
  }
  if (pinned) {
    const uint32_t leader = pairing_.leader();
    pairing_.review(now, leader < kMaxModules && peers_[leader].up ? peers_[leader].control : nullptr);
  }
}

void Link::poll_rings() {
  const uint64_t came = control_->ready.exchange(0);
  note_exchanges(came);
  uint64_t ready = came | starved_;
  starved_ = 0;
  for (uint32_t s = 0; ready; ++s, ready >>= 1) {
    if (!(ready & 1)) continue;
    if (!peers_[s].in) poll_hub();  // its ring is announced on the hub channel, maybe not read yet
    // A ring whose news still waits in the hub's queue for this module's
    // channel is tried again, as one whose signal found no buffer.
    const bool unannounced = peers_[s].up && !peers_[s].in;
    if (unannounced || !drain(s)) starved_ |= uint64_t{1} << s;
  }
  flush_backlogs();
}

void Link::on_events(uint32_t) { poll(); }

// The doorbell's bytes only wake the module. Watched edge-triggered, each
// ring wakes it whether or not earlier bytes were read (epoll hears of every
// write to a pipe it watches), so they are read away only at every
// kDrainEvery-th wake-up, not at each at the cost of a system call: one ring
// comes per sleep of the module (the ringer takes its sleeping flag), so a
// few hundred bytes at most wait in a pipe of 64 KiB.
void Link::Doorbell::on_events(uint32_t) {
  if (++wakeups % kDrainEvery == 0) {
    uint8_t rings[256];
    while (::read(link->doorbell_in_, rings, sizeof rings) == ssize_t(sizeof rings)) {
    }
  }
  link->take_in();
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
  return n >= ssize_t(sizeof(HubHeader));
}

// A message that came while a call waits: the ids of a module (module_up,
// range_up) are known before any answer that names one of its processes (a
// found name) is acted on, and another module waiting on this one, or the
// hub asking for a sign of life, is answered now; the rest waits for poll().
void Link::absorb(std::vector<uint8_t>& message, int fd) {
  HubType type = message_as<HubHeader>(message).type;
  if (type == HubType::module_up || type == HubType::range_up || type == HubType::env_request ||
      type == HubType::alive_ask) {
    handle(message, fd);
    return;
  }
  kept_.emplace_back(std::move(message), fd);
}

// What the hub sent and this module has not read yet.
void Link::take_news() {
  std::vector<uint8_t> message;
  int fd = -1;
  while (read_hub(message, &fd, false)) absorb(message, fd);
}

template <class Reply, class Request>
std::optional<Reply> Link::call(Request& request, size_t bytes, HubType answer, int send_fd, int* fd) {
  ring_held_doorbells();  // the peer beside it may be what the hub waits for
  request.h.seq = ++seq_;
  send_hub(&request, bytes, send_fd);
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kCallLimitMs);
  std::vector<uint8_t> message;
  int got_fd = -1;
  for (auto now = std::chrono::steady_clock::now(); now < deadline; now = std::chrono::steady_clock::now()) {
    // Whole milliseconds rounded up: a wait rounded down would give up
    // short of the limit whenever the poll wakes without slack.
    auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - now);
    pollfd ready{hub_, POLLIN, 0};
    if (::poll(&ready, 1, int(left.count())) <= 0 || !read_hub(message, &got_fd, false)) continue;
    HubHeader h = message_as<HubHeader>(message);
    if (h.type == answer && h.seq == request.h.seq) {
      if (fd) *fd = got_fd;
      return message_as<Reply>(message);
    }
    absorb(message, got_fd);
  }
  k_.report_error(false, OSE_EHUB_TIMEOUT, OSERRCODE(request.h.type));
  return std::nullopt;
}

void Link::handle(const std::vector<uint8_t>& message, int fd) {
  HubHeader h = message_as<HubHeader>(message);
  switch (h.type) {
    case HubType::module_up: module_up(message_as<HubModule>(message)); break;
    case HubType::module_down: module_down(message_as<HubModule>(message)); break;
    case HubType::range_up: range_up(message_as<HubRange>(message)); break;
    case HubType::ring: {
      HubRing r = message_as<HubRing>(message);
      if (h.seq == 0 && r.from < kMaxModules && r.ring) peers_[r.from].in = arena_object<Ring>(r.ring);
      break;
    }
    case HubType::hunt_fired: {
      HubName n = message_as<HubName>(message);
      k_.hunt_fired(n.token, n.pid);
      break;
    }
    case HubType::env_request: answer_env(message_as<HubEnv>(message)); break;
    case HubType::alive_ask: {
      // Read on the scheduler's thread between two processes: a process
      // that never yields leaves it unanswered.
      HubHeader alive{HubType::alive, h.seq};
      send_hub(&alive, sizeof alive);
      break;
    }
    case HubType::stop: k_.request_stop(0); break;
    default:
      if (!is_answer(h.type)) k_.log("unexpected hub message %u", unsigned(h.type));
      break;
  }
  if (fd >= 0) ::close(fd);
}

void Link::module_up(const HubModule& m) {
  if (m.slot >= kMaxModules) return;
  Peer& p = peers_[m.slot];
  if (p.doorbell >= 0) ::close(p.doorbell);
  p = Peer{};
  p.up = true;
  p.control = arena_object<ModuleControl>(m.control);
  if (m.slot == slot_) {
    control_ = p.control;
    pairing_.attach(control_);
  }
  if (m.manager) manager_slot_ = m.slot;
  if (m.slot != slot_ && in_space(m.first_id)) range_entry(m.first_id) = uint8_t(m.slot + 1);
}

// A module is gone: what it sent before is taken in, then its processes are
// dead to this module's attaches.
void Link::module_down(const HubModule& m) {
  if (m.slot >= kMaxModules) return;
  if (!drain(m.slot)) k_.log("module slot %u went: what it sent that the pool has no buffer for is dropped", m.slot);
  starved_ &= ~(uint64_t{1} << m.slot);
  Peer& p = peers_[m.slot];
  if (p.doorbell >= 0) ::close(p.doorbell);
  p = Peer{};
  if (m.slot == manager_slot_) manager_slot_ = kNoSlot;
  const uint32_t ids = uint32_t(1) << config_.id_range_bits;
  for (size_t r = 0; r < ranges_.size(); ++r) {
    if (ranges_[r] != m.slot + 1) continue;
    ranges_[r] = kGone;
    k_.module_down(PROCESS(uint64_t(r) << config_.id_range_bits), ids);
  }
  HubRing done{{HubType::down_done, ++seq_}, m.slot, slot_, RingStatus::open, 0, 0, 0};
  send_hub(&done, sizeof done);
}

// ---------------------------------------------------------------------------
// Names and variables through the hub

// A name longer than a hub message holds stays within the module.
void Link::name_added(uint32_t card, const std::string& name, PROCESS pid) {
  if (!fits_box(name.size(), kMaxBoxName)) return;
  HubName n{{HubType::name_add, 0}, card, pid, 0, {}};
  copy_name(n.name, name);
  std::optional<HubAck> ack = call<HubAck>(n, name_bytes(n), HubType::ack);
  if (ack && ack->status != 0) k_.log("the hub refused the name \"%s\" of 0x%x", name.c_str(), pid);
}

void Link::name_removed(uint32_t card, const std::string& name, PROCESS pid) {
  if (name.size() > kMaxBoxName) return;
  HubName n{{HubType::name_remove, ++seq_}, card, pid, 0, {}};
  copy_name(n.name, name);
  send_hub(&n, name_bytes(n));
}

PROCESS Link::find(uint32_t card, const std::string& name) {
  if (!fits_box(name.size(), kMaxBoxName)) return 0;
  HubName n{{HubType::name_find, 0}, card, 0, 0, {}};
  copy_name(n.name, name);
  std::optional<HubName> found = call<HubName>(n, name_bytes(n), HubType::found);
  return found ? found->pid : 0;
}

bool Link::name_of(PROCESS pid, std::string* name, uint32_t* card) {
  HubName n{{HubType::name_of, 0}, 0, pid, 0, {}};
  std::optional<HubName> answer = call<HubName>(n, name_bytes(n), HubType::found);
  if (!answer || !answer->pid) return false;
  *name = std::string(answer->name, strnlen(answer->name, sizeof answer->name));
  *card = answer->card;
  return true;
}

uint32_t Link::hunt_wait(uint32_t card, const std::string& name) {
  if (name.size() > kMaxBoxName) return 0;  // find() reported it
  HubName n{{HubType::hunt_wait, ++seq_}, card, 0, next_token_++, {}};
  copy_name(n.name, name);
  send_hub(&n, name_bytes(n));
  return n.token;
}

void Link::hunt_cancel(uint32_t token) {
  HubName n{{HubType::hunt_cancel, ++seq_}, 0, 0, token, {}};
  send_hub(&n, name_bytes(n));
}

std::optional<std::string> Link::env(PROCESS pid, box::EnvOp op, const char* name, const char* value) {
  if (!fits_box(std::strlen(name), kMaxBoxEnvName) || (value && !fits_box(std::strlen(value), kMaxBoxEnvValue)))
    return std::nullopt;
  HubEnv e{};
  e.h.type = HubType::env;
  e.pid = pid;
  e.asker = slot_;
  e.op = op;
  std::strcpy(e.name, name);
  if (value) std::strcpy(e.value, value);
  std::optional<HubEnv> answer = call<HubEnv>(e, sizeof e, HubType::env_reply);
  if (!answer) return std::nullopt;
  switch (answer->found) {
    case EnvFound::yes: break;
    case EnvFound::too_long: k_.report_error(false, OSE_EBOX_LIMIT, kEnvValueBytes); return std::nullopt;
    case EnvFound::no_answer: k_.report_error(false, OSE_EHUB_TIMEOUT, OSERRCODE(HubType::env)); return std::nullopt;
    default: return std::nullopt;
  }
  answer->value[sizeof answer->value - 1] = 0;
  return std::string(answer->value);
}

// The hub asks for, sets or removes a variable of this module's process or
// block. A value longer than the answer holds is refused, never cut.
void Link::answer_env(const HubEnv& request) {
  HubEnv reply = request;
  reply.h.type = HubType::env_reply;
  reply.name[sizeof reply.name - 1] = 0;
  reply.value[sizeof reply.value - 1] = 0;
  reply.found = EnvFound::no;
  switch (request.op) {
    case EnvOp::get:
      if (std::optional<std::string> v = k_.env_for_peer(request.pid, reply.name)) {
        std::memset(reply.value, 0, sizeof reply.value);
        reply.found = v->size() > kMaxBoxEnvValue ? EnvFound::too_long : EnvFound::yes;
        if (reply.found == EnvFound::yes) std::memcpy(reply.value, v->data(), v->size());
      }
      break;
    case EnvOp::set:
      reply.found = k_.set_env_for_peer(request.pid, reply.name, reply.value) ? EnvFound::yes : EnvFound::no;
      break;
    case EnvOp::remove:
      reply.found = k_.set_env_for_peer(request.pid, reply.name, nullptr) ? EnvFound::yes : EnvFound::no;
      break;
  }
  send_hub(&reply, sizeof reply);
}

}  // namespace ose::detail
