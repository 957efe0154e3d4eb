// The hub of the box.

#include "appmgr/hub.h"

#include <fcntl.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>

#include "ose/arena.h"

namespace appmgr {

using namespace ose::box;
using ose::PROCESS;

namespace {

// epoll data: slot numbers, and this marker for the hub's own wake-up.
constexpr uint64_t kWakeup = ~uint64_t{0};

// A message shorter than T leaves the remaining fields zero and a longer one is cut, so a handler
// gets a whole T whatever length the module sent. T must be a type that can be copied byte by
// byte.
template <class T>
T as(const std::vector<uint8_t>& message) {
  T out{};
  std::memcpy(&out, message.data(), std::min(message.size(), sizeof out));
  return out;
}

// A name that fills its array has no terminating zero; strnlen then stops at the array's end.
std::string text_of(const HubName& n) { return std::string(n.name, strnlen(n.name, sizeof n.name)); }

std::string hex(PROCESS pid) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%x", pid);
  return text;
}

// The first line of a file of /proc, "" when it cannot be read.
std::string proc_line(const std::string& path) {
  FILE* file = std::fopen(path.c_str(), "r");
  if (file == nullptr) return "";
  // A longer line is cut to 255 characters, and a line that was cut has no newline to strip.
  char line[256] = {};
  const bool read = std::fgets(line, sizeof line, file) != nullptr;
  std::fclose(file);
  std::string text = read ? line : "";
  if (!text.empty() && text.back() == '\n') text.pop_back();
  return text;
}

// What the scheduler thread (the process's first) of a module taken as
// dead was doing: its state, the kernel function it waits in and its
// system call, as /proc tells them.
std::string scheduler_thread_of(pid_t pid) {
  const std::string task = "/proc/" + std::to_string(pid) + "/task/" + std::to_string(pid) + "/";
  const std::string stat = proc_line(task + "stat");
  // The command name stands in parentheses and may hold ") " itself, so the last one is searched:
  // in "12 (a) b) S 1" the state is the S after "b) ".
  const size_t command = stat.rfind(") ");
  const std::string state = command == std::string::npos ? "?" : stat.substr(command + 2, 1);
  // The first word of this line is the system call's number or a word such as "running". When the
  // file cannot be read the line is empty, and so is that part of the text.
  const std::string call = proc_line(task + "syscall");
  return " (its scheduler thread: state " + state + ", waiting in " + proc_line(task + "wchan") + ", system call " +
         call.substr(0, call.find(' ')) + ")";
}

}  // namespace

Hub::Hub(const HubArea& area, HubLimits limits, uint32_t range_bits)
    : area_(area), limits_(limits), ids_(range_bits), range_owner_(ids_.ranges(), 0) {
  epoll_ = epoll_create1(EPOLL_CLOEXEC);
  wakeup_ = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  epoll_event ev{};
  ev.events = EPOLLIN;
  ev.data.u64 = kWakeup;
  epoll_ctl(epoll_, EPOLL_CTL_ADD, wakeup_, &ev);
  // The control blocks lie in the shared area, so they are constructed in place, one for each
  // slot, before a module can be given its block's address.
  for (uint32_t s = 0; s < kMaxModules; ++s)
    new (reinterpret_cast<void*>(area_.controls + s * sizeof(ModuleControl))) ModuleControl{0, 0, 0, -1};
}

// The loop's thread has to end first: it works on modules_ and the queues without a lock, so they
// can be taken apart only after the join.
Hub::~Hub() {
  stop();
  for (Module& m : modules_) {
    if (m.fd >= 0) ::close(m.fd);
    if (m.doorbell >= 0) ::close(m.doorbell);
    for (Outgoing& o : m.queue)
      if (o.fd >= 0) ::close(o.fd);
  }
  // Modules that were added but not yet taken in by the loop: their channels are still held only
  // in this list.
  for (Added& a : added_) ::close(a.fd);
  ::close(epoll_);
  ::close(wakeup_);
}

void Hub::start() {
  thread_ = std::thread([this] { loop(); });
}

void Hub::stop() {
  {
    // The lock ends before the join. The loop takes mutex_ to look at stopping_, so joining while
    // holding it would wait forever. A second call finds stopping_ set and returns.
    std::lock_guard lock(mutex_);
    if (stopping_) return;
    stopping_ = true;
  }
  wake();
  if (thread_.joinable()) thread_.join();
}

// Wake-ups written before the loop reads the eventfd add up in its counter and arrive as one, so
// the loop has to look at everything that may have changed, both new modules and stopping_.
void Hub::wake() {
  uint64_t one = 1;
  ssize_t ignored = ::write(wakeup_, &one, sizeof one);
  (void)ignored;
}

// Called from outside the hub's thread: it only reserves ids and leaves the module in added_, and
// the loop does the rest in take_new_modules(). The result is the first id of the module's range,
// 0 when no range was left; the module is added even then.
PROCESS Hub::add_module(uint32_t slot, int fd, uint32_t card, const std::string& name, bool manager) {
  PROCESS first_id = 0;
  {
    std::lock_guard lock(mutex_);
    auto now = std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - started_);
    if (std::optional<uint32_t> range = ids_.take(uint64_t(now.count()))) first_id = ids_.first_id(*range);
    added_.push_back({slot, fd, first_id, card, name, manager});
    // A slot can be used again, so the hello of its previous module must not make connected() true
    // for the new one.
    hello_[slot] = false;
  }
  wake();
  return first_id;
}

// The pid decides how the hub treats a module: without one above 0 it is not asked for signs of
// life, and fail() has no process to kill.
void Hub::set_linux_pid(uint32_t slot, pid_t pid) {
  std::lock_guard lock(mutex_);
  pids_[slot] = pid;
}

bool Hub::connected(uint32_t slot) {
  std::lock_guard lock(mutex_);
  return hello_[slot];
}

uint64_t Hub::control_of(uint32_t slot) const { return area_.controls + slot * sizeof(ModuleControl); }

void Hub::log(const std::string& text) { std::fprintf(stderr, "hub: %s\n", text.c_str()); }

// "module kiosk on card 0", as the hub's lines name a module.
std::string Hub::module_text(uint32_t slot) const {
  const Module& m = modules_[slot];
  if (m.name.empty()) return "module slot " + std::to_string(slot);
  return "module " + m.name + " on card " + std::to_string(m.card);
}

// ---------------------------------------------------------------------------

void Hub::loop() {
  for (;;) {
    epoll_event events[32];
    // When a signal interrupts the wait, n is -1: the events are skipped and the deadlines are
    // still checked.
    int n = epoll_wait(epoll_, events, 32, next_timeout_ms());
    for (int i = 0; i < n; ++i) {
      if (events[i].data.u64 == kWakeup) {
        uint64_t count;
        ssize_t ignored = ::read(wakeup_, &count, sizeof count);
        (void)ignored;
        // Runs before the lock below, because it takes mutex_ itself.
        take_new_modules();
        std::lock_guard lock(mutex_);
        if (!stopping_) continue;
        HubHeader stop{HubType::stop, 0};
        for (uint32_t s = 0; s < kMaxModules; ++s)
          if (modules_[s].hello) send(s, &stop, sizeof stop);
        return;
      }
      auto slot = uint32_t(events[i].data.u64);
      if (events[i].events & EPOLLOUT) write_channel(slot);
      // A hang-up or an error is handled by reading: the read returns the end of the channel and
      // down() follows. The event may be stale when its module went earlier in this batch;
      // read_channel() then finds no descriptor, or nothing to read from the slot's new module.
      if (events[i].events & (EPOLLIN | EPOLLHUP | EPOLLERR)) read_channel(slot);
      // fail() only marks a module. down() runs here, between events, so no handler loses the
      // tables it is walking through.
      let_failed_go();
    }
    check_deadlines();
    let_failed_go();
  }
}

// Until the earliest of: a stalled channel's limit, a missing sign of
// life's, a forwarded request's, the next round of sign-of-life requests.
int Hub::next_timeout_ms() {
  const auto stall = std::chrono::milliseconds(limits_.stall_ms);
  Clock::time_point next = next_ask_;
  for (const Module& m : modules_) {
    if (!m.queue.empty()) next = std::min(next, m.stalled + stall);
    if (m.asked) next = std::min(next, m.asked_at + stall);
  }
  for (const auto& [token, wait] : env_waits_) next = std::min(next, wait.deadline);
  // The cast cuts to whole milliseconds, so 1 is added lest the wait end just before the deadline:
  // 2.7 ms left become 2, and the wait is 3. A deadline 5 ms past gives -4, which the clamp makes
  // 0.
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(next - Clock::now()).count();
  return int(std::clamp<long long>(left + 1, 0, 60000));
}

// Two things count as not reading: a queue whose front has not moved for stall_ms, and a sign of
// life owed for as long. Failed modules are only marked here; the loop calls let_failed_go() next.
void Hub::check_deadlines() {
  Clock::time_point now = Clock::now();
  const auto stall = std::chrono::milliseconds(limits_.stall_ms);
  for (uint32_t s = 0; s < kMaxModules; ++s) {
    Module& m = modules_[s];
    if ((!m.queue.empty() && now - m.stalled >= stall) || (m.asked && now - m.asked_at >= stall))
      fail(s, "took no hub message for " + std::to_string(limits_.stall_ms) + " ms");
  }
  ask_for_life();
  // The tokens are collected first, because env_fails() erases from env_waits_ and would break the
  // iteration.
  std::vector<uint32_t> late;
  for (const auto& [token, wait] : env_waits_)
    if (now >= wait.deadline) late.push_back(token);
  for (uint32_t token : late) env_fails(token, EnvFound::no_answer);
}

void Hub::take_new_modules() {
  std::vector<Added> added;
  {
    // Only the swap needs the lock. The work below runs without it, as down() locks mutex_ itself.
    std::lock_guard lock(mutex_);
    added.swap(added_);
  }
  for (const Added& a : added) {
    if (modules_[a.slot].fd >= 0) down(a.slot);  // its last incarnation is gone
    Module& m = modules_[a.slot];
    m = Module{};
    m.fd = a.fd;
    m.card = a.card;
    m.name = a.name;
    if (a.first_id) give_range(a.slot, ids_.range_of(a.first_id));
    if (a.manager) manager_slot_ = a.slot;
    // The block still holds what the slot's previous module left in it, so it is reset before the
    // new module's channel is watched.
    auto* control = reinterpret_cast<ModuleControl*>(control_of(a.slot));
    control->ready.store(0);
    control->sleeping.store(0);
    control->hub_news.store(0);
    control->pinned_cpu.store(-1);
    epoll_event ev{};
    // Without EPOLLET epoll reports the state and not the change, so what the module wrote before
    // this registration is still reported.
    ev.events = EPOLLIN;
    ev.data.u64 = a.slot;
    epoll_ctl(epoll_, EPOLL_CTL_ADD, a.fd, &ev);
  }
}

// Reads until the channel is empty. The slot is tested again for each message, since handling one
// can mark this very module as failed, and nothing more is taken from it then.
void Hub::read_channel(uint32_t slot) {
  for (;;) {
    Module& m = modules_[slot];
    if (m.fd < 0 || m.failed) return;
    std::vector<uint8_t> message;
    int fd = -1;
    ssize_t n = receive_message(m.fd, message, &fd, false);
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return;
    if (n <= 0) {  // the module is gone
      down(slot);
      return;
    }
    if (message.size() < sizeof(HubHeader)) {
      log("a short message from " + module_text(slot));
      if (fd >= 0) ::close(fd);
      continue;
    }
    handle(slot, message, fd);
  }
}

// A descriptor that came with a message belongs to this function. hello() keeps it as the module's
// doorbell, hence the return there; the other cases break and it is closed at the end.
void Hub::handle(uint32_t slot, const std::vector<uint8_t>& message, int fd) {
  HubHeader h = as<HubHeader>(message);
  switch (h.type) {
    case HubType::hello: hello(slot, h.seq, fd); return;
    case HubType::name_add: name_add(slot, as<HubName>(message)); break;
    case HubType::name_remove: name_remove(slot, as<HubName>(message)); break;
    case HubType::name_find: name_find(slot, as<HubName>(message)); break;
    case HubType::name_of: name_of(slot, as<HubName>(message)); break;
    case HubType::hunt_wait: hunt_wait(slot, as<HubName>(message)); break;
    case HubType::hunt_cancel: {
      HubName n = as<HubName>(message);
      // The token alone does not suffice: modules send their own, so two of them may use the same
      // number. A hunt that fired already is no longer in the list, and cancelling it does
      // nothing.
      std::erase_if(hunts_, [&](const PendingHunt& p) { return p.slot == slot && p.token == n.token; });
      break;
    }
    case HubType::range_new: range_new(slot, as<HubRange>(message)); break;
    case HubType::range_done: range_done(slot, as<HubRange>(message)); break;
    case HubType::ring_open: ring_open(slot, as<HubRing>(message)); break;
    case HubType::down_done: down_done(slot, as<HubRing>(message).from); break;
    case HubType::env: env(slot, as<HubEnv>(message)); break;
    case HubType::env_reply: env_reply(slot, as<HubEnv>(message)); break;
    case HubType::alive: alive(slot, h.seq); break;
    default: log("unexpected message " + std::to_string(unsigned(h.type)) + " from " + module_text(slot));
  }
  if (fd >= 0) ::close(fd);
}

// ---------------------------------------------------------------------------
// Sending: never waiting

// What the channel does not take waits, in order, in the module's queue;
// the module's death is seen on its channel, or decided here.
void Hub::send(uint32_t slot, const void* message, size_t bytes, int fd) {
  Module& m = modules_[slot];
  if (m.fd < 0 || m.failed) return;
  reinterpret_cast<ModuleControl*>(control_of(slot))->hub_news.store(1);
  // Only an empty queue allows a direct write; otherwise this message would overtake those that
  // wait. The stall time starts with the first message that has to wait, not with later ones.
  if (m.queue.empty()) {
    if (send_message(m.fd, message, bytes, fd, false) >= 0) return;
    if (errno != EAGAIN && errno != EWOULDBLOCK) return;  // gone: the end of its channel is seen next
    m.stalled = Clock::now();
    watch_output(slot, true);
  }
  if (m.queue.size() >= limits_.queue) {
    fail(slot, "let " + std::to_string(m.queue.size()) + " hub messages wait");
    return;
  }
  const auto* bytes_of = static_cast<const uint8_t*>(message);
  // The queue gets its own duplicate of the descriptor. The caller's may be closed before the
  // message leaves, for example the doorbell of a module that goes down meanwhile. The duplicate
  // is closed after sending, or with the queue.
  m.queue.push_back({std::vector<uint8_t>(bytes_of, bytes_of + bytes), fd >= 0 ? ::fcntl(fd, F_DUPFD_CLOEXEC, 0) : -1});
}

// Continues the queue when the channel has room again. If it fills up once more, the message stays
// at the front and EPOLLOUT stays watched. On another error the message is dropped, and the end of
// the channel shows when it is read.
void Hub::write_channel(uint32_t slot) {
  Module& m = modules_[slot];
  while (!m.queue.empty() && m.fd >= 0) {
    Outgoing& o = m.queue.front();
    if (send_message(m.fd, o.bytes.data(), o.bytes.size(), o.fd, false) < 0 &&
        (errno == EAGAIN || errno == EWOULDBLOCK))
      return;
    if (o.fd >= 0) ::close(o.fd);
    m.queue.pop_front();
    m.stalled = Clock::now();  // it reads: the limit counts from now
  }
  // With nothing left to write, EPOLLOUT must go: a writable channel would otherwise end each
  // epoll_wait at once and keep the loop spinning.
  watch_output(slot, false);
}

void Hub::watch_output(uint32_t slot, bool on) {
  epoll_event ev{};
  // EPOLL_CTL_MOD replaces the whole set of events, so EPOLLIN is named in both cases.
  ev.events = on ? EPOLLIN | EPOLLOUT : EPOLLIN;
  ev.data.u64 = slot;
  epoll_ctl(epoll_, EPOLL_CTL_MOD, modules_[slot].fd, &ev);
}

// The module does not read its channel: it is dead to the box. Its Linux
// process is killed (the box starts it again); the others hear of it once
// the event at hand is done.
void Hub::fail(uint32_t slot, const std::string& why) {
  Module& m = modules_[slot];
  if (m.fd < 0 || m.failed) return;
  // From here on send() and read_channel() leave the module alone, and a second fail() returns
  // early, so there is one line of the log and one kill.
  m.failed = true;
  pid_t pid;
  {
    std::lock_guard lock(mutex_);
    pid = pids_[slot];
  }
  // The state is read from /proc before the kill, as it would no longer tell what the thread was
  // stuck in.
  log(module_text(slot) + " " + why + ": taken as dead" + (pid > 0 ? scheduler_thread_of(pid) : ""));
  if (pid > 0) ::kill(pid, SIGKILL);
}

// ---------------------------------------------------------------------------
// Signs of life

// Each module with a Linux process of its own that joined is asked, unless
// it still owes the last answer.
void Hub::ask_for_life() {
  Clock::time_point now = Clock::now();
  if (now < next_ask_) return;
  next_ask_ = now + std::chrono::milliseconds(limits_.alive_ms);
  // The pids are copied so that the lock is free again before send(), which may end in fail(), and
  // that takes mutex_ too.
  pid_t pids[kMaxModules];
  {
    std::lock_guard lock(mutex_);
    std::copy(std::begin(pids_), std::end(pids_), pids);
  }
  for (uint32_t s = 0; s < kMaxModules; ++s) {
    Module& m = modules_[s];
    // A module that still owes an answer keeps its old asked_at, so check_deadlines() measures
    // from the request it left open and not from the latest round.
    if (!m.hello || m.failed || m.asked || pids[s] <= 0) continue;
    m.asked = true;
    m.asked_at = now;
    HubHeader ask{HubType::alive_ask, ++m.ask_seq};
    send(s, &ask, sizeof ask);
  }
}

void Hub::alive(uint32_t slot, uint32_t seq) {
  Module& m = modules_[slot];
  // Only the answer to the latest request counts: after request 7, an answer with 6 leaves the
  // module owing.
  if (m.asked && seq == m.ask_seq) m.asked = false;
}

// down() sends to the others and can thereby fail another module: one in a higher slot goes in
// this same pass, one in a lower slot at the next call.
void Hub::let_failed_go() {
  for (uint32_t s = 0; s < kMaxModules; ++s)
    if (modules_[s].failed) down(s);
}

// ---------------------------------------------------------------------------
// Coming and going

HubModule Hub::record_of(uint32_t slot) const {
  const Module& m = modules_[slot];
  // The first id is 0 for a module without a range. The record is built from the module's entry,
  // so down() has to make it before clearing that entry.
  PROCESS first = m.ranges.empty() ? 0 : ids_.first_id(m.ranges.front());
  return HubModule{{HubType::module_up, 0}, slot, first, m.card, slot == manager_slot_ ? 1u : 0u, control_of(slot)};
}

// The new module hears of every module that runs (itself included) and of
// their further ranges; they hear of it.
void Hub::hello(uint32_t slot, uint32_t seq, int doorbell) {
  Module& me = modules_[slot];
  // Set before the loop below, which goes by this flag; that is how the module finds itself in its
  // own list.
  me.hello = true;
  me.doorbell = doorbell;
  {
    std::lock_guard lock(mutex_);
    hello_[slot] = true;
  }
  uint32_t count = 0;
  for (uint32_t s = 0; s < kMaxModules; ++s) {
    if (!modules_[s].hello || modules_[s].failed) continue;
    HubModule up = record_of(s);
    send(slot, &up, sizeof up);
    // Starts at 1, since the first range is already in the module's record.
    for (size_t i = 1; i < modules_[s].ranges.size(); ++i) {
      HubRange range{{HubType::range_up, 0}, s, ids_.first_id(modules_[s].ranges[i])};
      send(slot, &range, sizeof range);
    }
    ++count;
    if (s != slot) {
      HubModule news = record_of(slot);
      send(s, &news, sizeof news);
    }
  }
  // Sent last: the channel keeps the order, so with the welcome the module has been sent the
  // records of the `count` modules it names.
  HubWelcome welcome{{HubType::welcome, seq}, count, manager_slot_};
  send(slot, &welcome, sizeof welcome);
}

// A module went: its ranges die, its names go, the others are told, and its
// rings are freed once each other module has taken in what it sent.
// NOLINTNEXTLINE(readability-function-cognitive-complexity): every table a dead module leaves, cleared in one place
void Hub::down(uint32_t slot) {
  Module& m = modules_[slot];
  // An empty slot has no descriptor, which makes a second down() for the same module do nothing.
  if (m.fd < 0) return;
  epoll_ctl(epoll_, EPOLL_CTL_DEL, m.fd, nullptr);
  ::close(m.fd);
  if (m.doorbell >= 0) ::close(m.doorbell);
  for (Outgoing& o : m.queue)
    if (o.fd >= 0) ::close(o.fd);
  // What the rest of the function needs (the hello flag, the record, the ranges) is saved before
  // the entry is reset. After the reset send() ignores the slot, so the module gets none of the
  // messages below.
  bool was_up = m.hello;
  HubModule gone = record_of(slot);
  gone.h.type = HubType::module_down;
  std::vector<uint32_t> ranges = std::move(m.ranges);
  m = Module{};
  {
    // The lock guards ids_, from which add_module() takes ranges on other threads.
    std::lock_guard lock(mutex_);
    auto now = std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - started_);
    for (uint32_t r : ranges) ids_.release(r, uint64_t(now.count()));
  }
  for (uint32_t r : ranges) range_owner_[r] = 0;
  if (manager_slot_ == slot) manager_slot_ = ose::kNoSlot;

  // Goes by the saved ranges, because owner_of() no longer knows the module.
  auto was_its = [&](PROCESS p) { return std::find(ranges.begin(), ranges.end(), ids_.range_of(p)) != ranges.end(); };
  for (auto it = names_.begin(); it != names_.end();) {
    std::erase_if(it->second, was_its);
    it = it->second.empty() ? names_.erase(it) : std::next(it);
  }
  std::erase_if(hunts_, [&](const PendingHunt& p) { return p.slot == slot; });
  // Requests the dead module asked are dropped; those it was to answer are
  // answered for it: the variable is not there.
  std::vector<uint32_t> unanswered;
  // A request whose asker and owner are both this module lands in `unanswered` and is erased as
  // well; env_fails() then finds no entry and returns.
  for (auto it = env_waits_.begin(); it != env_waits_.end();) {
    if (it->second.owner == slot) unanswered.push_back(it->first);
    it = it->second.asker == slot ? env_waits_.erase(it) : std::next(it);
  }
  for (uint32_t token : unanswered) env_fails(token, EnvFound::no);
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
  // A module that went before its hello was not announced to the others, so they are not told of
  // its end either.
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
// Ranges of ids

int Hub::owner_of(PROCESS pid) const {
  uint32_t range = ids_.range_of(pid);
  // The table holds the slot plus 1, so that 0 can mean no owner: slot 3 is stored as 4 and read
  // back as 4 - 1. The result is -1 for an id outside the ranges, a range without owner or a slot
  // without a channel.
  if (range >= range_owner_.size() || !range_owner_[range]) return -1;
  uint32_t slot = range_owner_[range] - 1u;
  return modules_[slot].fd >= 0 ? int(slot) : -1;
}

// The module's list and the owner table say the same thing from two sides and have to change
// together, as they also do in range_done() and down().
void Hub::give_range(uint32_t slot, uint32_t range) {
  modules_[slot].ranges.push_back(range);
  range_owner_[range] = uint8_t(slot + 1);
}

// The others hear of the range before the module can name a process of it.
void Hub::range_new(uint32_t slot, const HubRange& r) {
  // The range is taken under the lock, but the messages go out after it. A module that has not
  // said hello yet misses the news and gets the range from hello() instead.
  std::optional<uint32_t> range;
  {
    std::lock_guard lock(mutex_);
    auto now = std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - started_);
    range = ids_.take(uint64_t(now.count()));
  }
  // A first id of 0 tells the module that there are no ids left.
  HubRange answer{{HubType::range, r.h.seq}, slot, range ? ids_.first_id(*range) : 0};
  if (!range) log(module_text(slot) + " asked for ids: the box has none left");
  if (range) {
    give_range(slot, *range);
    HubRange news{{HubType::range_up, 0}, slot, answer.first_id};
    for (uint32_t s = 0; s < kMaxModules; ++s)
      if (s != slot && modules_[s].hello) send(s, &news, sizeof news);
  }
  send(slot, &answer, sizeof answer);
}

void Hub::range_done(uint32_t slot, const HubRange& r) {
  uint32_t range = ids_.range_of(r.first_id);
  // Only the owner can give a range back. One that is already free has owner -1 and is ignored, so
  // it is not released twice.
  if (owner_of(r.first_id) != int(slot)) return;
  std::erase(modules_[slot].ranges, range);
  range_owner_[range] = 0;
  std::lock_guard lock(mutex_);
  auto now = std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - started_);
  ids_.release(range, uint64_t(now.count()));
}

// ---------------------------------------------------------------------------
// Names: a module names only its own processes

void Hub::name_add(uint32_t slot, const HubName& n) {
  if (owner_of(n.pid) != int(slot)) {
    log(module_text(slot) + " named " + hex(n.pid) + ", a process of another module: refused");
    HubAck refused{{HubType::ack, n.h.seq}, 1};
    send(slot, &refused, sizeof refused);
    return;
  }
  std::string name = text_of(n);
  // Several processes may bear one name on a card. They are kept in the order they were added, and
  // a search answers with the first.
  names_[{n.card, name}].push_back(n.pid);
  HubAck ack{{HubType::ack, n.h.seq}, 0};
  send(slot, &ack, sizeof ack);
  // Each hunt for this card and name fires once and is erased. Sending inside the loop is possible
  // because send() at most marks a module as failed and does not touch hunts_.
  for (auto it = hunts_.begin(); it != hunts_.end();) {
    if (it->card != n.card || it->name != name) {
      ++it;
      continue;
    }
    HubName fired{{HubType::hunt_fired, 0}, n.card, n.pid, it->token, {}};
    send(it->slot, &fired, name_bytes(fired));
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
  send(slot, &fired, name_bytes(fired));
}

void Hub::name_remove(uint32_t slot, const HubName& n) {
  if (owner_of(n.pid) != int(slot)) return;
  auto it = names_.find({n.card, text_of(n)});
  if (it == names_.end()) return;
  // Removes the process even if it was added twice under the name. A key without processes must
  // not stay, because name_find() and hunt_wait() take the first entry of what they find.
  std::erase(it->second, n.pid);
  if (it->second.empty()) names_.erase(it);
}

void Hub::name_find(uint32_t slot, const HubName& n) {
  // The answer starts as a copy of the question, so its sequence number goes back with it; a pid
  // of 0 means that nobody has the name.
  HubName answer = n;
  answer.h.type = HubType::found;
  auto it = names_.find({n.card, text_of(n)});
  answer.pid = it == names_.end() ? 0 : it->second.front();
  send(slot, &answer, name_bytes(answer));
}

void Hub::name_of(uint32_t slot, const HubName& n) {
  // Searches the lists of all names, as there is no index by process. With no match, card and pid
  // stay 0. A long name is cut one byte short of the array, whose zeros then end it.
  HubName answer{{HubType::found, n.h.seq}, 0, 0, 0, {}};
  for (const auto& [key, pids] : names_)
    if (std::find(pids.begin(), pids.end(), n.pid) != pids.end()) {
      answer.card = key.first;
      answer.pid = n.pid;
      std::memcpy(answer.name, key.second.data(), std::min(key.second.size(), sizeof answer.name - 1));
      break;
    }
  send(slot, &answer, name_bytes(answer));
}

// ---------------------------------------------------------------------------
// Rings

uintptr_t Hub::new_ring(uint32_t from) {
  uintptr_t ring;
  size_t span = ring_span(area_.ring_data);
  if (!free_rings_.empty()) {
    ring = free_rings_.back();
    free_rings_.pop_back();
  } else if (rings_carved_ + span <= area_.ring_bytes) {
    ring = area_.rings + rings_carved_;
    rings_carved_ += span;
  } else {
    return 0;
  }
  // Building the header anew gives a reused ring a fresh start; the data behind it is not cleared
  // here.
  auto* r = new (reinterpret_cast<void*>(ring)) Ring{};
  r->bytes = area_.ring_data;
  r->from = from;
  return ring;
}

// Rings have one size, so a freed one fits any later request; rings_carved_ does not go down.
void Hub::free_ring(uintptr_t ring) { free_rings_.push_back(ring); }

void Hub::ring_open(uint32_t slot, const HubRing& r) {
  // The answer stays `gone` when the target's slot is out of range, has not said hello or has
  // failed.
  HubRing answer{{HubType::ring, r.h.seq}, slot, r.to, RingStatus::gone, 0, 0, 0};
  int doorbell = -1;
  if (r.to < kMaxModules && modules_[r.to].hello && !modules_[r.to].failed) {
    // Looking up a new pair creates an entry of 0, which stands for no ring yet. For a pair that
    // has one, the same ring is answered again and the receiver gets no second notice.
    uintptr_t& ring = rings_[{slot, r.to}];
    if (!ring) {
      ring = new_ring(slot);
      HubRing news{{HubType::ring, 0}, slot, r.to, RingStatus::open, 0, ring, control_of(r.to)};
      if (ring) send(r.to, &news, sizeof news);
    }
    if (!ring) {
      log("no room for a ring from " + module_text(slot) + " to " + module_text(r.to));
      // The entry of 0 must not stay, or down() would later put it among the free rings.
      rings_.erase({slot, r.to});
      answer.status = RingStatus::no_room;
    } else {
      answer.status = RingStatus::open;
      answer.ring = ring;
      answer.control = control_of(r.to);
      doorbell = modules_[r.to].doorbell;
    }
  }
  send(slot, &answer, sizeof answer, doorbell);
}

// ---------------------------------------------------------------------------
// Variables of another module's processes: asked of their owner, answered
// by it alone, failed when it does not answer in time

void Hub::env(uint32_t slot, const HubEnv& e) {
  int owner = owner_of(e.pid);
  // Nobody could answer for this process, so the asker is told at once instead of waiting for the
  // deadline.
  if (owner < 0 || !modules_[owner].hello) {
    HubEnv none = e;
    none.h.type = HubType::env_reply;
    none.found = EnvFound::no;
    send(slot, &none, sizeof none);
    return;
  }
  HubEnv request = e;
  request.h.type = HubType::env_request;
  request.asker = slot;
  // Sequence numbers are the askers' own and may coincide, so the owner gets a token of the hub's.
  // The asker's number waits in env_waits_ until env_reply() or env_fails() puts it back.
  request.token = next_token_++;
  env_waits_[request.token] = {slot, e.h.seq, uint32_t(owner), e,
                               Clock::now() + std::chrono::milliseconds(limits_.env_ms)};
  send(uint32_t(owner), &request, sizeof request);
}

void Hub::env_reply(uint32_t slot, const HubEnv& e) {
  auto it = env_waits_.find(e.token);
  if (it == env_waits_.end()) return;  // the asker went, or the request failed already
  // The entry stays when the wrong module answers, so the owner can still do so until the
  // deadline.
  if (it->second.owner != slot) {
    log(module_text(slot) + " answered a variable request of " + module_text(it->second.owner) + ": ignored");
    return;
  }
  HubEnv answer = e;
  answer.h.type = HubType::env_reply;
  answer.h.seq = it->second.seq;
  // Copied before the erase, after which `it` no longer points to anything.
  uint32_t asker = it->second.asker;
  env_waits_.erase(it);
  send(asker, &answer, sizeof answer);
}

// Answers in the owner's place with the request as it was first asked. The entry goes with it, so
// a reply that comes later finds no token and the asker gets only one answer.
void Hub::env_fails(uint32_t token, EnvFound why) {
  auto it = env_waits_.find(token);
  if (it == env_waits_.end()) return;
  HubEnv none = it->second.request;
  none.h.type = HubType::env_reply;
  none.h.seq = it->second.seq;
  none.found = why;
  uint32_t asker = it->second.asker;
  if (why == EnvFound::no_answer)
    log(module_text(it->second.owner) + " left a variable request of " + module_text(asker) + " unanswered for " +
        std::to_string(limits_.env_ms) + " ms: it fails");
  env_waits_.erase(it);
  send(asker, &none, sizeof none);
}

}  // namespace appmgr
