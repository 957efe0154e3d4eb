// The TTE: the model's TCP sessions on kernel sockets. The command
// processor (any thread, any module) changes the model's record and wakes
// the TTE's thread, which alone holds the sockets and does their part.
#include "hw/c14/tte.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <net/if.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sched.h>
#include <signal.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <algorithm>
#include <array>
#include <atomic>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "model_state.h"
#include "ose/bytes.h"
#include "ose/kernel.h"
#include "ose/robust_lock.h"
#include "tte_sender.h"

namespace hw::c14 {

using model::post_connect_return;
using model::send_wake;

namespace {

// Word 0 of SESC (and, but the first, the same bits of SENDSTRC).
constexpr uint32_t kDiscardRxData = 1u << 17;
constexpr uint32_t kAbortSession = 1u << 11;
constexpr uint32_t kRlsSession = 1u << 10;
constexpr uint32_t kSendFin = 1u << 9;
constexpr uint32_t kSendRst = 1u << 8;

constexpr uint32_t kCreateSession2Rtn = 112;
// A socket's stream starts at sequence number 0, where the engines' curSn
// of a new session stands.
constexpr uint32_t kFirstSn = 0;
constexpr uint32_t kStatNoStreamId = 3;
constexpr uint32_t kStatNoSessionId = 4;
constexpr uint32_t kStatNoConnect = 17;

// What an epoll event names: a session's slot, a listener, the wake socket
// or a closing socket (by descriptor).
enum class Kind : uint32_t { slot, listener, wake, lingering };
uint64_t tag(Kind kind, uint32_t index) { return uint64_t(kind) << 32 | index; }

uint64_t now_ns() {
  return uint64_t(
      std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
          .count());
}

constexpr uint64_t kNsPerMs = 1000000;
constexpr size_t kSparePipes = 64;
// The descriptors beside its sessions' sockets a TTE counts on: the module's
// own (its hub links, files, the log), the listeners, epoll and the wakes,
// the pipes of auto streams.
constexpr uint64_t kDescriptorsBesideSessions = 256;
// A service's listener queues as many connections as the host lets it
// (net.core.somaxconn caps the ask): the engine answers each client's SYN,
// where a queue of a thousand drops those of a burst of clients, each then
// waiting a second or more for its SYN's retry.
constexpr int kListenQueue = 65535;
// Under load one sender's thread is busy all the time, and the TTE's then
// about half of it.
constexpr unsigned kSenderThreads = 2;

sockaddr_in inet(uint32_t address, uint16_t port) {
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(address);
  a.sin_port = htons(port);
  return a;
}

// The local address and port a socket is bound to.
sockaddr_in bound_address(int fd) {
  sockaddr_in bound{};
  socklen_t bytes = sizeof bound;
  getsockname(fd, reinterpret_cast<sockaddr*>(&bound), &bytes);
  return bound;
}

uint16_t bound_port(int fd) { return ntohs(bound_address(fd).sin_port); }

bool set_flag(int fd, int level, int option) {
  const int on = 1;
  return setsockopt(fd, level, option, &on, sizeof on) == 0;
}

std::string errno_text(const char* what) { return std::string(what) + ": " + std::strerror(errno); }

// The last port of a listener's range (its one port without a range).
uint16_t last_port(const TteListener& l) { return l.lastPort > l.port ? l.lastPort : l.port; }

bool owner_alive(pid_t pid) { return pid != 0 && (::kill(pid, 0) == 0 || errno != ESRCH); }

// The socket that wakes another process's TTE or interrupt service (one
// per process: the wakes come under the model's lock).
int wake_sender() {
  static const int sender = socket(AF_UNIX, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  return sender;
}

}  // namespace

void model::make_wake_sender() { wake_sender(); }

void model::send_wake(const char* name, uint32_t bytes) {
  sockaddr_un to{};
  to.sun_family = AF_UNIX;
  std::memcpy(to.sun_path, name, bytes);
  const char one = 1;
  // A full queue means the thread is woken already; a gone owner is no one's.
  sendto(wake_sender(), &one, 1, MSG_DONTWAIT | MSG_NOSIGNAL, reinterpret_cast<sockaddr*>(&to),
         socklen_t(offsetof(sockaddr_un, sun_path) + bytes));
}

void model::post_connect_return(C14Model* model, DleSession& ses, uint32_t status) {
  if (ses.ftpMacro) {
    post_ftp_session_return(model, ses, status);
    return;
  }
  uint8_t msg[12] = {};
  ose::put32(msg, 0, kCreateSession2Rtn << 21 | (status & 0x1F) << 16);
  ose::put32(msg, 4, ses.connect.word1);
  ose::put32(msg, 8, ses.connect.word2 | ses.info.session);
  model::post_record(model, ses.connect.vi, ses.connect.head, msg, sizeof msg);
}

// The process's side of a session slot: its socket and, while it is the
// source of an ENDSESSION auto stream, the pipe its bytes pass through.
struct TteSlot {
  int fd = -1;
  // A client's idle time (its listener's; 0: none) and since when its
  // session waits for a request (0: it does not).
  uint32_t idleMs = 0;
  uint64_t waitingSince = 0;
  uint32_t waitsEndedSeen = 0;  // the session's waitsEnded when waitingSince was taken
  uint32_t fedSeen = 0;         // where its stream's bytes ended then
  uint32_t events = 0;          // what epoll watches; 0: not registered
  // Whether a read may find bytes: a new socket, epoll's word on it, a read
  // that filled the room. Work asked by a command or a send reads nothing
  // new, and a read that would find nothing costs a system call; epoll,
  // level-triggered, tells again of bytes left.
  bool mayRead = true;
  // Whether a send may find room: a new socket, epoll's word on it, a send
  // that took all it was given.
  bool mayWrite = true;
  // Epoll told of room on the socket while it connected, with no error:
  // its connect is made.
  bool connected = false;
  bool finSent = false;
  bool finRead = false;  // the socket read its peer's FIN: nothing more comes
  // The stream's pipe, made as the stream begins so that the socket keeps
  // its watch while the window's bytes go first or the target waits for its
  // peer; the socket's own bytes pass through it after (`pumping`).
  int pipe[2] = {-1, -1};
  uint32_t piped = 0;  // bytes in the pipe
  bool pumping = false;
  bool sourceDone = false;
  // The sessions whose ENDSESSION auto streams come into this one: each
  // noted when a round first takes it streaming, and checked where used
  // (its stream may have ended since, its slot another session's).
  std::vector<uint32_t> feeders;
};

// A released socket closing with FIN: what still waits for it, then the
// peer's FIN (what it sends is discarded), else a reset at the deadline.
struct Lingering {
  std::vector<uint8_t> pending;
  size_t written = 0;
  bool finSent = false;
  bool finRead = false;  // the peer's FIN came before the close: no read waits for it
  uint64_t deadline = 0;
  uint32_t events = 0;  // what epoll watches
};

struct ListenRequest {
  TteListener listener;
  uint16_t port = 0;  // the port bound
  bool done = false;
  bool ok = false;
  std::string error;
};

// What one splice(2) of an auto stream did.
enum class Moved { none, some, failed };

struct C14Tte {
  C14Model* model = nullptr;
  int epoll = -1;
  int wake = -1;
  int netns = -1;
  std::string wakeName;
  std::vector<TteSlot> slots;                          // by session slot
  std::vector<std::pair<int, TteListener>> listeners;  // closed ones keep their place, with fd -1
  // The listen entries followed: by entry, its serial and its listeners'
  // indexes, one a port of its range (none when it failed).
  struct Followed {
    uint32_t serial;
    uint32_t listener;
    uint32_t count;
  };
  std::map<uint32_t, Followed> followed;
  bool followedOnce = false;
  uint32_t followedChanges = 0;
  std::map<int, Lingering> lingering;
  // Source addresses a connect found not the namespace's (a client's, for
  // a transparent connect), by a hash of the address: the next connect from
  // one takes IP_TRANSPARENT before its bind, not after a bind that fails.
  std::array<uint32_t, 256> foreignSources{};
  std::vector<uint32_t> touched;                 // the slots a round worked or whose watch it must look at
  std::vector<model::OwnerWakeName> ownersOwed;  // the VI owners the last round's returns wake
  std::vector<uint32_t> windowWaiters;           // the slots a window given back wakes, in their turn
  std::unique_ptr<TteSender> sender;
  bool sentHere = false;     // a round's send went from its own thread
  bool serveDue = false;     // the DLE's pass waits for the end of the sweep's pass
  uint64_t sessionsDue = 0;  // the earliest time of a session that expire knows
  // Empty pipes of ended auto streams, for the next: a short connection's
  // pipes cost more than its bytes (kSparePipes at most).
  std::vector<std::array<int, 2>> sparePipes;
  std::mutex requestsLock;  // the listen requests, from the caller's thread
  std::condition_variable answered;
  std::vector<ListenRequest*> requests;
  bool stopping = false;  // under requestsLock
  std::thread thread;
  // Clients reset for want of a session, and those a line told of.
  std::atomic<uint64_t> clientsRefused{0};
  uint64_t refusalsLogged = 0;
  uint64_t refusalLoggedNs = 0;
  // Clients reset for want of a descriptor (the process's limit reached):
  // the spare one, given up for a moment, takes each from the backlog, which
  // else stays readable and spins the thread.
  int spare = -1;
  uint64_t descriptorLimit = 0;
  uint64_t descriptorsRefused = 0;
  uint64_t descriptorRefusalsLogged = 0;
  uint64_t descriptorRefusalLoggedNs = 0;
  std::function<void(const std::string&)> log;
  std::function<void()> beforeRound;

  void run();
  void work_round(const epoll_event* events, int n, int& timeout);
  int log_refusals(int timeout);
  void check_descriptor_limit();
  void refuse_beyond_descriptors(int listenFd);
  void drain_wake();
  void take_event(const epoll_event& event);
  void sweep();
  void serve_due();
  void wake_window_waiters();
  bool dirty_left() const;
  void serve_requests();
  bool listen_on(ListenRequest& request);
  bool listen_port(ListenRequest& request, uint16_t port);
  void follow_listens();
  void take_entry(uint32_t index, ListenEntry& entry);
  void close_listener(uint32_t index);
  std::string route_note(uint32_t address) const;
  void accept_all(uint32_t index);
  uint32_t slot_of(const DleSession& ses) const { return model::slot_of(model, ses); }
  void note_feeder(uint32_t index);
  void renew_slot(uint32_t index, int fd);
  bool piping_into(uint32_t index);
  bool spliced(const DleSession& ses) const;
  void work(uint32_t index);
  void work_connecting(uint32_t index);
  void start_connect(uint32_t index);
  void start_listen(uint32_t index);
  void accept_peer(uint32_t index);
  void end_listen(uint32_t index);
  void listen_expired(uint32_t index);
  void finish_connect(uint32_t index, bool failed);
  void connect_progress(uint32_t index);
  void read_window(uint32_t index);
  void write_sent(uint32_t index);
  void take_sent();
  void sent_done(uint32_t index, uint32_t asked, ssize_t sent, int error);
  void splice_stream(uint32_t index);
  Moved pipe_to_target(TteSlot& slot, uint32_t targetIndex);
  Moved source_to_pipe(DleSession& ses, TteSlot& slot);
  bool pump_pipe(DleSession& ses, TteSlot& slot, uint32_t targetIndex);
  bool open_pipe(TteSlot& slot);
  void close_pipe(TteSlot& slot);
  void peer_gone(uint32_t index, bool reset);
  void close_socket(uint32_t index, bool reset);
  void free_session(uint32_t index);
  void close_released(uint32_t index);
  bool linger(int fd, Lingering& l);
  void go_on_lingering(int fd);
  void watch(uint32_t index);
  void dead_socket(uint32_t index);
  uint64_t request_deadline(uint32_t index, uint64_t now);
  uint64_t expire_session(uint32_t index, uint64_t now, bool& dirty);
  int expire(bool& dirty);
  void self_wake() { send_wake(wakeName.data(), uint32_t(wakeName.size())); }
  // A system call that reads and writes nothing the model's lock guards,
  // made without the lock, which every caller holds: the slice's thread
  // serves commands meanwhile, where it would wait for the kernel's work
  // behind the call (a splice into a socket on the box's own links runs
  // the peer's receive and its wake-up).
  template <class Call>
  auto unlocked(Call call) {
    ose::RobustUnlocked free(&model->lock);
    return call();
  }
  bool open_wake(std::string& why);
  bool start_thread(std::string& why);
  ~C14Tte();
};

namespace {

void set_events(int epoll, int fd, uint32_t& watched, uint32_t wanted, uint64_t data) {
  if (wanted == watched) return;
  epoll_event e{};
  e.events = wanted;
  e.data.u64 = data;
  if (wanted == 0) {
    epoll_ctl(epoll, EPOLL_CTL_DEL, fd, nullptr);
  } else {
    epoll_ctl(epoll, watched == 0 ? EPOLL_CTL_ADD : EPOLL_CTL_MOD, fd, &e);
  }
  watched = wanted;
}

// A source address's place among the foreign sources remembered.
uint32_t foreign_source_hash(uint32_t address) { return (address * 2654435761u) >> 24; }

// A closing socket's: its peer's FIN, and room while bytes wait.
uint32_t lingering_events(const Lingering& l) {
  return uint32_t(EPOLLIN) | (l.written < l.pending.size() ? uint32_t(EPOLLOUT) : 0u);
}

}  // namespace

// --- The command processor's side (the model's lock held).

void model::tte_work(C14Model* model, DleSession& ses) {
  mark_tte_dirty(model, ses);
  wake_tte(model);
}

void model::wake_tte(C14Model* model) {
  if (model->tteOwner == 0 || model->tteWoken) return;
  model->tteWoken = true;
  send_wake(model->tteWakeName, model->tteWakeNameBytes);
}

void model::close_bits(C14Model* model, DleSession& ses, uint32_t word0) {
  const bool reset = (word0 & (kAbortSession | kSendRst)) != 0;
  const bool release = (word0 & kRlsSession) != 0;
  const bool fin = (word0 & kSendFin) != 0;
  if (!reset && !release && !fin) return;
  if (ses.tcp == Tcp::none) {
    if (release) close_session(model, ses);
    return;
  }
  ses.resetAsked = ses.resetAsked || reset;
  ses.finAsked = ses.finAsked || fin || release;
  ses.released = ses.released || release;
  tte_work(model, ses);
}

uint32_t model::session_command(C14Model* model, const Command& c) {
  // A scrub's abort of a session of the SRP that its CCB shows: the CCB
  // is the SRP's own, whatever the DLE holds under that id.
  if (c.chip == kSrpChip && srp_release_ccb(model, c.msg)) return 0;
  DleSession* ses = session_of(model, ose::get32(c.msg, 8));
  if (ses == nullptr || ses->released) return kStatTargetSession;
  if (pass_release_to_srp_engine(model, *ses, c)) return 0;
  const uint32_t word0 = ose::get32(c.msg, 0);
  const uint32_t closing = c.chip == kSrpChip && ses->info.ssl ? srp_session_command(model, *ses, word0) : word0;
  // The engine takes nothing more of the session but its end.
  if ((word0 & kDiscardRxData) != 0 && (word0 & kRlsSession) == 0) ses->discarding = true;
  close_bits(model, *ses, closing);
  serve_sessions(model);
  return 0;
}

uint32_t model::create_session(C14Model* model, const Command& c) {
  constexpr uint32_t kListenOnly = 1u << 16;
  const uint32_t word0 = ose::get32(c.msg, 0);
  const bool listenOnly = (word0 & kListenOnly) != 0;
  const ServerSession s{word0, ose::get32(c.msg, 12), ose::get32(c.msg, 20), ose::get32(c.msg, 24),
                        ose::get32(c.msg, 28), listenOnly,
                        // A listening session's bytes go only by auto streams.
                        listenOnly ? DleFraming::deferred : DleFraming::headerBlocks, ose::get32(c.msg, 8)};
  DleSession* opened = nullptr;
  return open_server_session(model, c, s, opened);
}

uint32_t model::open_server_session(C14Model* model, const Command& c, const ServerSession& s, DleSession*& opened) {
  if (model->tteOwner == 0) return kStatNoConnect;
  if (streams_left(model) == 0) return kStatNoStreamId;
  DleSessionInfo info{};
  info.vsId = s.peHandle & 0xFFF;
  info.policyOffset = (s.peHandle >> 12) & 0xFFF;
  info.realm = s.word0 & 0xFF;
  info.remoteAddress = s.destination;
  info.localAddress = s.source;
  info.remotePort = uint16_t(s.ports >> 16);
  info.localPort = uint16_t(s.ports);
  info.isn = kFirstSn;
  info.active = true;
  // A connection made for a subscriber's engine is that subscriber's: its
  // objects go to that subscriber's GetObject buffers alone.
  info.subscriber = vi_subscriber(model, c.vi);
  info.framing = s.framing;
  info.statGroup = c14_stat_group(s.nsHandle);
  // A session to an SSL server (Pe the SRP) is the SRP's, its objects
  // carrying the PeHandle.
  info.ssl = ((s.word0 >> 8) & 0xF) == kSrpChip;
  info.srpPeHandle = info.ssl ? s.peHandle : 0;
  DleSession* ses = open_new_session(model, info, true);
  if (ses == nullptr) return kStatNoSessionId;
  ses->tcp = Tcp::connecting;
  ses->listenOnly = s.listenOnly;
  ses->connect = {c.vi,
                  {c.head[0], c.head[1], c.head[2], c.head[3]},
                  c.chip << 28 | (ose::get32(c.msg, 4) & 0x0FFFFFFF),
                  ose::get32(c.msg, 8) & 0xFF000000u};
  ses->connectBy = now_ns() + uint64_t(kConnectMs) * kNsPerMs;
  take_tcb(model, *ses);
  tte_work(model, *ses);
  opened = ses;
  return kReturnLater;
}

// --- The TTE's thread.

void C14Tte::run() {
  epoll_event events[64];
  int timeout = -1;
  {
    ose::RobustLocked held(&model->lock);
    follow_listens();
  }
  for (;;) {
    const int n = epoll_wait(epoll, events, 64, timeout);
    // The wakes are read before what they announce: one drained after the
    // stop or a request was looked at would leave it unseen until the next.
    // One that came after the wait is still there for the next.
    if (std::any_of(events, events + n, [](const epoll_event& e) { return Kind(e.data.u64 >> 32) == Kind::wake; }))
      drain_wake();
    {
      std::lock_guard<std::mutex> held(requestsLock);
      if (stopping) return;
    }
    if (beforeRound) beforeRound();
    serve_requests();
    // The rounds follow each other at once under load: the card's other
    // threads waiting for the lock go first.
    model::let_lock_takers_in(model);
    work_round(events, n, timeout);
    // Once the lock is free: the owners woken ring their next commands,
    // which their own threads then serve at once.
    for (const model::OwnerWakeName& owner : ownersOwed) send_wake(owner.name, owner.bytes);
  }
}

// A round: the events, the listens, the dirty sessions, the deadlines;
// `timeout` (ms, -1 none) the next wait's. The VI owners' wakes its returns
// owe go to `ownersOwed`, sent once the lock is let go: one wake-up a round
// for an owner in place of one a return.
void C14Tte::work_round(const epoll_event* events, int n, int& timeout) {
  ose::RobustLocked held(&model->lock);
  model::hold_owner_wakes(model);
  model::take_bells_in_round(model);
  // Wakes during the sweep are needless: it runs until nothing is dirty.
  model->tteWoken = true;
  model::compact_sessions(model);
  touched.clear();
  sentHere = false;
  take_sent();
  for (int i = 0; i < n; ++i) take_event(events[i]);
  follow_listens();
  sweep();
  // What epoll watches changes only with a session's work, and all work
  // is listed: a session no round touched keeps its events.
  for (const uint32_t slot : touched)
    if (model->sessions[slot].open) watch(slot);
  bool dirty = false;
  timeout = log_refusals(expire(dirty));
  serve_due();
  // The commands rung meanwhile, whose work the next round then does.
  model::serve_bells_rung_in_round(model);
  // After the pass, which may close sessions and give their windows back.
  if (model::take_windows_returned(model)) wake_window_waiters();
  model->tteWoken = false;
  // More than the passes took: the next round goes on at once.
  if (dirty || dirty_left()) self_wake();
  model::release_owner_wakes(model, ownersOwed);
}

namespace {

// A line for the clients reset since the last (`logged` of `refused`), a
// second after the last line (at `loggedNs`) at the earliest: a flood costs
// one line a second. The wait `timeout` (ms, -1 none), shortened to the next
// line's time while some wait to be told of.
int log_reset_clients(const std::function<void(const std::string&)>& log, uint64_t refused, uint64_t& logged,
                      uint64_t& loggedNs, const std::string& why, int timeout) {
  if (!log || refused == logged) return timeout;
  constexpr uint64_t kLineNs = 1000 * kNsPerMs;
  const uint64_t now = now_ns();
  if (loggedNs != 0 && now - loggedNs < kLineNs) {
    const int left = int((loggedNs + kLineNs - now + kNsPerMs - 1) / kNsPerMs);
    return timeout < 0 ? left : std::min(timeout, left);
  }
  log(std::to_string(refused - logged) + " client" + (refused - logged == 1 ? "" : "s") + " reset: " + why + " (" +
      std::to_string(refused) + " since the TTE started)");
  logged = refused;
  loggedNs = now;
  return timeout;
}

}  // namespace

int C14Tte::log_refusals(int timeout) {
  timeout = log_reset_clients(log, clientsRefused.load(std::memory_order_relaxed), refusalsLogged, refusalLoggedNs,
                              "all " + std::to_string(slots.size()) + " sessions of the slice taken", timeout);
  return log_reset_clients(log, descriptorsRefused, descriptorRefusalsLogged, descriptorRefusalLoggedNs,
                           "no descriptor free (the process may open " + std::to_string(descriptorLimit) + ")",
                           timeout);
}

// The process may open as many descriptors as its hard limit lets it; one
// line when that is fewer than a socket for each session and what the TTE
// opens beside them (the clients beyond it are reset).
void C14Tte::check_descriptor_limit() {
  descriptorLimit = ose::raise_descriptor_limit();
  const uint64_t need = slots.size() + kDescriptorsBesideSessions;
  if (descriptorLimit >= need || !log) return;
  log("the process may open " + std::to_string(descriptorLimit) + " descriptors, fewer than the " +
      std::to_string(need) + " of its " + std::to_string(slots.size()) +
      " sessions: connections beyond them are reset (raise the hard limit, ulimit -Hn, before the box starts)");
}

// The listener's waiting connections, reset one by one through the spare
// descriptor while none other is free.
void C14Tte::refuse_beyond_descriptors(int listenFd) {
  while (spare >= 0) {
    close(spare);
    const int fd = accept4(listenFd, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd >= 0) {
      reset_close(fd);
      ++descriptorsRefused;
    }
    spare = open("/dev/null", O_RDONLY | O_CLOEXEC);
    if (fd < 0) return;
  }
}

// Every wake waiting, a batch of them a call.
void C14Tte::drain_wake() {
  constexpr unsigned kBatch = 16;
  char drain[kBatch];
  iovec parts[kBatch];
  mmsghdr wakes[kBatch] = {};
  for (unsigned i = 0; i < kBatch; ++i) {
    parts[i] = {&drain[i], 1};
    wakes[i].msg_hdr.msg_iov = &parts[i];
    wakes[i].msg_hdr.msg_iovlen = 1;
  }
  while (recvmmsg(wake, wakes, kBatch, MSG_DONTWAIT, nullptr) == int(kBatch)) {
  }
}

void C14Tte::take_event(const epoll_event& event) {
  const auto kind = Kind(event.data.u64 >> 32);
  const auto index = uint32_t(event.data.u64);
  if (kind == Kind::wake) {
    // Read already, before the round looked at the requests.
  } else if (kind == Kind::listener) {
    accept_all(index);
  } else if (kind == Kind::lingering) {
    go_on_lingering(int(index));
  } else if (index < slots.size()) {
    model::mark_tte_dirty(model, model->sessions[index]);
    if ((event.events & (EPOLLIN | EPOLLHUP | EPOLLERR)) != 0) slots[index].mayRead = true;
    if ((event.events & EPOLLOUT) != 0) slots[index].mayWrite = true;
    // A hang-up may leave bytes to read: only an error, or a hang-up once
    // the peer's bytes are all read, ends the socket.
    const bool error = (event.events & EPOLLERR) != 0;
    const bool hungUp = (event.events & EPOLLHUP) != 0;
    if (!error && !hungUp) {
      if ((event.events & EPOLLOUT) != 0 && model->sessions[index].tcp == Tcp::connecting)
        slots[index].connected = true;
      return;
    }
    work(index);
    if (error || model->sessions[index].ended) dead_socket(index);
  }
}

// Works the dirty sessions until none is (a few passes: work on one may
// give another some); `touched` gains every slot taken.
void C14Tte::sweep() {
  for (int pass = 0; pass < 8; ++pass) {
    serve_due();
    if (model->dirtyCount == 0) break;
    const size_t from = touched.size();
    model::take_tte_dirty(model, touched);
    for (size_t k = from; k < touched.size(); ++k) {
      DleSession& ses = model->sessions[touched[k]];
      if (!ses.open || !ses.tteDirty) continue;
      ses.tteDirty = false;
      note_feeder(touched[k]);
      work(touched[k]);
    }
  }
  serve_due();
}

// A window came back to the pool: the reads that waited for one go on in
// the next round, the longest waiting first, and so do the streams into a
// session without one (the DLE's pass, now). The next round works its
// sessions in the order listed, and the first to read takes the window:
// listed in the order opened, the same first few clients took every window
// given back while thousands waited for good. Of the clients, only as many
// as may take a window now: each woken costs the round its work, and with
// thousands in line most would only wait again. A waiting socket was not
// watched for reading, so its read is tried.
void C14Tte::wake_window_waiters() {
  windowWaiters.clear();
  model::for_each_session(model, [this](DleSession& ses) {
    if (ses.windowWait) windowWaiters.push_back(slot_of(ses));
  });
  const DleSession* sessions = model->sessions;
  std::sort(windowWaiters.begin(), windowWaiters.end(), [sessions](uint32_t a, uint32_t b) {
    return int32_t(sessions[a].windowTurn - sessions[b].windowTurn) < 0;
  });
  uint32_t clientsLet = model::client_windows_to_hand(model);
  for (const uint32_t slot : windowWaiters) {
    DleSession& ses = model->sessions[slot];
    if (model::client_fed(ses) && clientsLet == 0) {
      model->windowsWanted = true;  // woken by the next window given back
      continue;
    }
    if (model::client_fed(ses)) --clientsLet;
    ses.windowWait = false;
    slots[slot].mayRead = true;
    model::mark_tte_dirty(model, ses);
  }
  serveDue = true;
  serve_due();
}

// The DLE's pass over every session, once for all the reads, writes and
// ends of a pass that may let an object or a stream go on: a pass after
// each cost more than the socket calls.
void C14Tte::serve_due() {
  if (!serveDue) return;
  serveDue = false;
  model::serve_sessions(model);
}

// Whether a session listed still waits for a round.
bool C14Tte::dirty_left() const {
  for (uint32_t i = 0; i < model->dirtyCount; ++i) {
    const DleSession& ses = model->sessions[model->dirtySlots[i]];
    if (ses.open && ses.tteDirty) return true;
  }
  return false;
}

void C14Tte::serve_requests() {
  std::vector<ListenRequest*> taken;
  {
    std::lock_guard<std::mutex> held(requestsLock);
    taken.swap(requests);
  }
  for (ListenRequest* request : taken) {
    const bool ok = listen_on(*request);
    std::lock_guard<std::mutex> held(requestsLock);
    request->ok = ok;
    request->done = true;
  }
  if (!taken.empty()) answered.notify_all();
}

// A listener on each port of the request's range (on none when one fails).
bool C14Tte::listen_on(ListenRequest& request) {
  const TteListener& l = request.listener;
  const uint16_t last = last_port(l);
  const size_t first = listeners.size();
  for (uint32_t port = l.port; port <= last; ++port) {
    if (listen_port(request, uint16_t(port))) continue;
    while (listeners.size() > first) {
      close_listener(uint32_t(listeners.size() - 1));
      listeners.pop_back();
    }
    return false;
  }
  return true;
}

bool C14Tte::listen_port(ListenRequest& request, uint16_t port) {
  const TteListener& l = request.listener;
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    request.error = errno_text("socket");
    return false;
  }
  const sockaddr_in at = inet(l.address, port);
  // The slices carrying a service share its port; a port the kernel picks
  // is no service's and stays this listener's alone (with SO_REUSEPORT the
  // kernel may pick one another process's listener holds).
  // TCP_NODELAY passes to each connection accepted.
  const bool shared = port != 0;
  if (!set_flag(fd, SOL_SOCKET, SO_REUSEADDR) || (shared && !set_flag(fd, SOL_SOCKET, SO_REUSEPORT)) ||
      !set_flag(fd, IPPROTO_IP, IP_FREEBIND) || !set_flag(fd, IPPROTO_TCP, TCP_NODELAY) ||
      bind(fd, reinterpret_cast<const sockaddr*>(&at), sizeof at) != 0 || ::listen(fd, kListenQueue) != 0) {
    request.error = errno_text("listen");
    close(fd);
    return false;
  }
  // Each listener keeps the port it holds: its connections' local address
  // and port are its own, known without asking the socket.
  TteListener own = l;
  own.port = port != 0 ? port : bound_port(fd);
  own.lastPort = 0;
  if (port == l.port) request.port = own.port;
  epoll_event e{};
  e.events = EPOLLIN;
  e.data.u64 = tag(Kind::listener, uint32_t(listeners.size()));
  epoll_ctl(epoll, EPOLL_CTL_ADD, fd, &e);
  listeners.emplace_back(fd, own);
  return true;
}

// The listen entries as they are now: a removed (or retaken) entry's
// listener closes, a new entry gets one (model lock held).
void C14Tte::follow_listens() {
  if (followedOnce && followedChanges == model->listenChanges) return;
  followedOnce = true;
  followedChanges = model->listenChanges;
  for (auto it = followed.begin(); it != followed.end();) {
    const ListenEntry& entry = model->listens[it->first];
    if (entry.used && entry.serial == it->second.serial) {
      ++it;
      continue;
    }
    for (uint32_t i = 0; i < it->second.count; ++i) close_listener(it->second.listener + i);
    it = followed.erase(it);
  }
  for (uint32_t i = 0; i < kListenEntries; ++i)
    if (model->listens[i].used && followed.count(i) == 0) take_entry(i, model->listens[i]);
}

void C14Tte::take_entry(uint32_t index, ListenEntry& entry) {
  ListenRequest request;
  request.listener = entry.listener;
  const auto first = uint32_t(listeners.size());
  const bool ok = listen_on(request);
  entry.state = ok ? ListenState::listening : ListenState::failed;
  entry.bound = request.port;
  const std::string note = ok ? route_note(entry.listener.address) : request.error;
  std::snprintf(entry.note, sizeof entry.note, "%s", note.c_str());
  followed[index] = {entry.serial, first, ok ? uint32_t(listeners.size()) - first : 0};
}

void C14Tte::close_listener(uint32_t index) {
  int& fd = listeners[index].first;
  epoll_ctl(epoll, EPOLL_CTL_DEL, fd, nullptr);
  close(fd);
  fd = -1;
}

namespace {

// Whether a socket binds to `address` without IP_FREEBIND: one of the
// namespace's own.
bool is_local(uint32_t address) {
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  const sockaddr_in at = inet(address, 0);
  const bool local = fd >= 0 && bind(fd, reinterpret_cast<const sockaddr*>(&at), sizeof at) == 0;
  if (fd >= 0) close(fd);
  return local;
}

// RTM_NEWROUTE of `address`/32, type local, on the loopback device of the
// calling thread's namespace: "" when made or present, else why not.
std::string add_local_route(uint32_t address) {
  struct {
    nlmsghdr header;
    rtmsg route;
    uint8_t attributes[2 * RTA_SPACE(4)];
  } request{};
  request.header.nlmsg_len = sizeof request;
  request.header.nlmsg_type = RTM_NEWROUTE;
  request.header.nlmsg_flags = NLM_F_REQUEST | NLM_F_ACK | NLM_F_CREATE | NLM_F_EXCL;
  request.route.rtm_family = AF_INET;
  request.route.rtm_dst_len = 32;
  request.route.rtm_table = RT_TABLE_LOCAL;
  request.route.rtm_protocol = RTPROT_STATIC;
  request.route.rtm_scope = RT_SCOPE_HOST;
  request.route.rtm_type = RTN_LOCAL;
  const uint32_t destination = htonl(address);
  const uint32_t loopback = if_nametoindex("lo");
  uint8_t* at = request.attributes;
  for (const auto& [type, value] : {std::pair{RTA_DST, destination}, std::pair{RTA_OIF, loopback}}) {
    auto* attribute = reinterpret_cast<rtattr*>(at);
    attribute->rta_type = type;
    attribute->rta_len = RTA_LENGTH(4);
    std::memcpy(RTA_DATA(attribute), &value, 4);
    at += RTA_SPACE(4);
  }
  const int fd = socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC, NETLINK_ROUTE);
  if (fd < 0) return errno_text("netlink");
  struct {
    nlmsghdr header;
    nlmsgerr error;
  } answer{};
  int code = EIO;
  if (send(fd, &request, sizeof request, 0) == ssize_t(sizeof request) &&
      recv(fd, &answer, sizeof answer, 0) >= ssize_t(sizeof answer) && answer.header.nlmsg_type == NLMSG_ERROR)
    code = -answer.error.error;
  close(fd);
  return code == 0 || code == EEXIST ? "" : std::strerror(code);
}

std::string dotted(uint32_t address) {
  char text[16];
  std::snprintf(text, sizeof text, "%u.%u.%u.%u", address >> 24, address >> 16 & 0xFF, address >> 8 & 0xFF,
                address & 0xFF);
  return text;
}

}  // namespace

// What became of a listener's `local` route: none needed (a local
// address), made, or why not.
std::string C14Tte::route_note(uint32_t address) const {
  if (is_local(address)) return "";
  if (netns < 0) return "no local route for " + dotted(address) + ": the sockets are in the host's namespace";
  const std::string why = add_local_route(address);
  return why.empty() ? "local route for " + dotted(address) : "no local route for " + dotted(address) + ": " + why;
}

// Each waiting connection becomes a session of the listener's service;
// with every slot taken it is reset.
void C14Tte::accept_all(uint32_t index) {
  if (index >= listeners.size() || listeners[index].first < 0) return;
  const auto& [listenFd, l] = listeners[index];
  for (;;) {
    sockaddr_in peer{};
    socklen_t bytes = sizeof peer;
    const int fd = accept4(listenFd, reinterpret_cast<sockaddr*>(&peer), &bytes, SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (fd < 0) {
      if (errno == EMFILE || errno == ENFILE) refuse_beyond_descriptors(listenFd);
      // A control connection's session information goes before its first byte.
      model::serve_sessions(model);
      return;
    }
    const sockaddr_in local = l.address != 0 ? inet(l.address, l.port) : bound_address(fd);
    DleSessionInfo info{};
    info.vsId = l.vsId;
    info.policyOffset = l.policyOffset;
    info.realm = l.realm;
    info.remoteAddress = ntohl(peer.sin_addr.s_addr);
    info.localAddress = ntohl(local.sin_addr.s_addr);
    info.remotePort = ntohs(peer.sin_port);
    info.localPort = ntohs(local.sin_port);
    info.isn = kFirstSn;
    info.framing = l.framing;
    info.ssl = l.ssl;
    info.srpPeHandle = l.srpPeHandle;
    info.subscriber = l.subscriber;
    info.statGroup = l.statGroup;
    DleSession* ses = model::open_new_session(model, info, true);
    if (ses == nullptr) {
      clientsRefused.fetch_add(1, std::memory_order_relaxed);
      reset_close(fd);
      continue;
    }
    // An SSL session's handshake is the SRP's first: it is announced once
    // the SRP deciphers it.
    if (info.framing == DleFraming::deferred && !info.ssl && !model::announce_session(model, *ses)) {
      model::close_session(model, *ses);
      reset_close(fd);
      continue;
    }
    ses->tcp = Tcp::open;
    model::take_tcb(model, *ses);
    model::tte_count(model, info.statGroup, kPassiveOpens);
    model::mark_tte_dirty(model, *ses);
    TteSlot& slot = slots[slot_of(*ses)];
    slot = TteSlot{};
    slot.fd = fd;
    slot.idleMs = l.idleMs;
  }
}

void C14Tte::work(uint32_t index) {
  DleSession& ses = model->sessions[index];
  TteSlot& slot = slots[index];
  if (!ses.open || ses.tcp == Tcp::none) return;
  if (ses.tcp == Tcp::connecting) {
    work_connecting(index);
    return;
  }
  if (ses.tcp == Tcp::listening) {
    if (ses.released || ses.resetAsked) {
      end_listen(index);
      return;
    }
    accept_peer(index);
    if (ses.tcp == Tcp::listening) return;
  }
  if (ses.resetAsked && slot.fd >= 0) {
    // The bytes sent before the reset was asked go first, as far as the
    // socket takes them at once (an FTP engine's 421 before its abort):
    // those on their way, then the rest.
    if (sender->busy(index)) return;
    write_sent(index);
    if (slot.fd >= 0) peer_gone(index, true);
  }
  read_window(index);
  write_sent(index);
  splice_stream(index);
  model::settle_windows(model, ses);
  // The sources streaming into this session may go on once it took bytes:
  // those with bytes in their pipe, and those whose window's bytes it had
  // first to write (they pump only then).
  // Those that no longer do are forgotten.
  std::erase_if(slots[index].feeders, [&](uint32_t j) {
    DleSession& source = model->sessions[j];
    if (j == index || !source.open || !model::streaming_to_end(source) || source.autoStream.target != ses.info.session)
      return true;
    if (slots[j].piped != 0 || !slots[j].pumping) model::mark_tte_dirty(model, source);
    return false;
  });
  // What is on its way goes before the close, which lingers for the rest.
  if (ses.released && !model::streaming_to_end(ses) && !sender->busy(index)) close_released(index);
}

// A session asked to connect or to listen: its socket made, or its
// connect followed.
void C14Tte::work_connecting(uint32_t index) {
  const DleSession& ses = model->sessions[index];
  const TteSlot& slot = slots[index];
  if (ses.released) {
    free_session(index);
  } else if (slot.fd < 0 && ses.listenOnly) {
    start_listen(index);
  } else if (slot.fd < 0) {
    start_connect(index);
  } else {
    connect_progress(index);
  }
}

// Connects from the session's local address and port: transparently when
// the address is not one of this host's. Where the namespace is the host's,
// its own sockets hold ports too: a port one of them listens on (which the
// engines cannot know of) gives way to one the kernel picks on the same
// address, and the session's information names it.
void C14Tte::start_connect(uint32_t index) {
  DleSession& ses = model->sessions[index];
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    finish_connect(index, true);
    return;
  }
  renew_slot(index, fd);
  set_flag(fd, SOL_SOCKET, SO_REUSEADDR);
  set_flag(fd, IPPROTO_TCP, TCP_NODELAY);
  sockaddr_in from = inet(ses.info.localAddress, ses.info.localPort);
  if (ses.info.localAddress != 0 || ses.info.localPort != 0) {
    uint32_t& foreign = foreignSources[foreign_source_hash(ses.info.localAddress)];
    const bool knownForeign = foreign == ses.info.localAddress && foreign != 0;
    if (knownForeign) set_flag(fd, IPPROTO_IP, IP_TRANSPARENT);
    bool bound = bind(fd, reinterpret_cast<const sockaddr*>(&from), sizeof from) == 0;
    if (!bound && !knownForeign && errno == EADDRNOTAVAIL && set_flag(fd, IPPROTO_IP, IP_TRANSPARENT)) {
      bound = bind(fd, reinterpret_cast<const sockaddr*>(&from), sizeof from) == 0;
      if (bound) foreign = ses.info.localAddress;
    }
    if (!bound && errno == EADDRINUSE && netns < 0 && from.sin_port != 0) {
      from.sin_port = 0;
      bound = bind(fd, reinterpret_cast<const sockaddr*>(&from), sizeof from) == 0;
      if (bound) ses.info.localPort = bound_port(fd);
    }
    if (!bound) {
      finish_connect(index, true);
      return;
    }
  }
  const sockaddr_in to = inet(ses.info.remoteAddress, ses.info.remotePort);
  if (connect(fd, reinterpret_cast<const sockaddr*>(&to), sizeof to) == 0) {
    finish_connect(index, false);
  } else if (errno != EINPROGRESS) {
    finish_connect(index, true);
  }
}

// A listen-only session listens once on its local address and port (port
// 0: one the kernel picks), freely bound: its return tells the listen is
// up, or NOCONNECT when it cannot be. On an address not the namespace's
// (an untranslated client's) it answers its peer's SYN from that address,
// which takes IP_TRANSPARENT as a connect from one does.
void C14Tte::start_listen(uint32_t index) {
  DleSession& ses = model->sessions[index];
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd >= 0 && !is_local(ses.info.localAddress)) set_flag(fd, IPPROTO_IP, IP_TRANSPARENT);
  const sockaddr_in at = inet(ses.info.localAddress, ses.info.localPort);
  if (fd < 0 || !set_flag(fd, SOL_SOCKET, SO_REUSEADDR) || !set_flag(fd, IPPROTO_IP, IP_FREEBIND) ||
      bind(fd, reinterpret_cast<const sockaddr*>(&at), sizeof at) != 0 || ::listen(fd, 1) != 0) {
    if (fd >= 0) close(fd);
    finish_connect(index, true);
    return;
  }
  renew_slot(index, fd);
  ses.info.localPort = bound_port(fd);
  ses.tcp = Tcp::listening;
  post_connect_return(model, ses, 0);
}

// The listen's connection: only from the peer's address (its port is the
// peer's choice); any other is reset and the listen goes on. The first from
// the peer becomes the session's socket.
void C14Tte::accept_peer(uint32_t index) {
  DleSession& ses = model->sessions[index];
  TteSlot& slot = slots[index];
  for (;;) {
    sockaddr_in peer{};
    socklen_t bytes = sizeof peer;
    const int fd = accept4(slot.fd, reinterpret_cast<sockaddr*>(&peer), &bytes, SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (fd < 0) return;
    if (ntohl(peer.sin_addr.s_addr) != ses.info.remoteAddress) {
      reset_close(fd);
      continue;
    }
    set_events(epoll, slot.fd, slot.events, 0, 0);
    close(slot.fd);
    slot.fd = fd;
    slot.mayRead = true;
    set_flag(fd, IPPROTO_TCP, TCP_NODELAY);
    ses.info.remotePort = ntohs(peer.sin_port);
    ses.tcp = Tcp::open;
    model::tcb_established(model, ses);
    model::tte_count(model, ses.info.statGroup, kPassiveOpens);
    model::mark_tte_dirty(model, ses);
    return;
  }
}

// A listening session released (or reset) before its peer came: what
// streamed from it ends, then it is gone.
void C14Tte::end_listen(uint32_t index) {
  DleSession& ses = model->sessions[index];
  if (model::streaming_to_end(ses)) model::complete_auto_stream(model, ses, kStatTargetSession);
  free_session(index);
}

// A listen-only session whose peer did not come within the connect time
// ends as a reset one: what streams from or into it completes with 20 (the
// engine's data connection gives up), the session stays the engine's until
// it releases it.
void C14Tte::listen_expired(uint32_t index) {
  DleSession& ses = model->sessions[index];
  ses.tcp = Tcp::open;
  peer_gone(index, true);
  if (model::streaming_to_end(ses)) model::complete_auto_stream(model, ses, kStatTargetSession);
  for (const uint32_t j : slots[index].feeders) {
    DleSession& source = model->sessions[j];
    if (source.open && model::streaming_to_end(source) && source.autoStream.target == ses.info.session)
      model::mark_tte_dirty(model, source);
  }
}

// The connect's outcome (made: connect(2) said so, epoll told of room
// with no error, or the socket has its peer): CRSES2R, OK with the session open, else NOCONNECT and the session
// gone.
void C14Tte::finish_connect(uint32_t index, bool failed) {
  DleSession& ses = model->sessions[index];
  TteSlot& slot = slots[index];
  if (failed) {
    model::tte_count(model, ses.info.statGroup, kConnFailures);
    post_connect_return(model, ses, kStatNoConnect);
    free_session(index);
    return;
  }
  // What the kernel chose of the local address and port.
  if (ses.info.localAddress == 0 || ses.info.localPort == 0) {
    const sockaddr_in local = bound_address(slot.fd);
    ses.info.localAddress = ntohl(local.sin_addr.s_addr);
    ses.info.localPort = ntohs(local.sin_port);
  }
  ses.tcp = Tcp::open;
  model::tcb_established(model, ses);
  model::tte_count(model, ses.info.statGroup, kActiveOpens);
  // An SSL session's handshake engine hears of it before its opener, which
  // looks for that engine when the return comes.
  if (ses.info.ssl) model::deliver_record(model, ses);
  post_connect_return(model, ses, 0);
}

// A connect in progress: made (epoll's room, or it has a peer), failed
// (its error), or not yet. Only a socket without its peer is asked for its
// error.
void C14Tte::connect_progress(uint32_t index) {
  const int fd = slots[index].fd;
  sockaddr_in peer{};
  socklen_t bytes = sizeof peer;
  if (slots[index].connected || getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &bytes) == 0) {
    finish_connect(index, false);
    return;
  }
  int error = 0;
  bytes = sizeof error;
  if (getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &bytes) != 0 || error != 0) finish_connect(index, true);
}

// Reads into the session's window while it has room (not while an
// ENDSESSION auto stream takes the socket's bytes).
void C14Tte::read_window(uint32_t index) {
  DleSession& ses = model->sessions[index];
  TteSlot& slot = slots[index];
  // A released session still feeds its ENDSESSION auto stream.
  if (slot.fd < 0 || !slot.mayRead || ses.ended || (ses.released && !model::streaming_to_end(ses)) || spliced(ses))
    return;
  uint32_t room = 0;
  uint8_t* into = model::intake(model, ses, &room);
  if (room == 0) return;
  const ssize_t n = recv(slot.fd, into, room, MSG_DONTWAIT);
  // A read that filled the room may have left bytes; a shorter one took
  // all there were, and epoll tells of the next.
  slot.mayRead = n > 0 && uint32_t(n) == room;
  if (n > 0) {
    model::tte_count_bytes(model, ses.info.statGroup, kRcvByteHi, uint64_t(n));
    model::took_in(ses, uint32_t(n));
    if (slot.mayRead) model::mark_tte_dirty(model, ses);
  } else if (n == 0) {
    slot.finRead = true;
    ses.ended = true;
    ses.stat = kSessFinRcv;
  } else if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) {
    peer_gone(index, true);
  }
  if (n != -1 || ses.ended) serveDue = true;
}

// Hands what waits for the socket to the sender; then, once all went, the
// FIN asked for, once nothing more is to come before it.
void C14Tte::write_sent(uint32_t index) {
  DleSession& ses = model->sessions[index];
  TteSlot& slot = slots[index];
  if (slot.fd < 0 || sender->busy(index)) return;
  if (ses.sentFlushed < ses.sentBytes) {
    if (!slot.mayWrite) return;
    const uint8_t* waiting = ses.sent + ses.sentFlushed;
    const uint32_t bytes = ses.sentBytes - ses.sentFlushed;
    // A round's first send, while none is on its way, goes from here: a
    // lone request's hand-offs to the sender and back cost more than its
    // send.
    const bool alone = !sentHere && sender->idle();
    sentHere = sentHere || alone;
    if (!alone) {
      sender->send(index, slot.fd, waiting, bytes);
      return;
    }
    const ssize_t n = send(slot.fd, waiting, bytes, MSG_DONTWAIT | MSG_NOSIGNAL);
    sent_done(index, bytes, n, errno);
    if (slot.fd < 0 || ses.sentFlushed < ses.sentBytes) return;
  }
  // A released session's FIN goes with its close, which follows.
  const bool closing = ses.released && !model::streaming_to_end(ses);
  if (ses.finAsked && !ses.resetAsked && !slot.finSent && !closing && ses.sentBytes == 0 && !piping_into(index)) {
    shutdown(slot.fd, SHUT_WR);
    slot.finSent = true;
  }
}

// The sends the sender made since the last round. An orphan's slot may
// hold a new session by now, whose bytes waited for the slot's send.
void C14Tte::take_sent() {
  sender->take_done([this](uint32_t index, const TteSender::Outcome& done) {
    DleSession& ses = model->sessions[index];
    if (!done.orphaned) {
      sent_done(index, done.asked, done.sent, done.error);
    } else if (ses.open) {
      model::mark_tte_dirty(model, ses);
    }
  });
}

// A send of the session's waiting bytes done: what it took is flushed,
// and the session is worked again (for what waits, its FIN or its close).
// One that took less than it was given found the socket full: the next
// waits for epoll's word of room.
void C14Tte::sent_done(uint32_t index, uint32_t asked, ssize_t sent, int error) {
  DleSession& ses = model->sessions[index];
  TteSlot& slot = slots[index];
  model::mark_tte_dirty(model, ses);
  if (sent < 0 && error != EAGAIN && error != EWOULDBLOCK && error != EINTR) {
    peer_gone(index, true);
    return;
  }
  if (sent > 0) {
    model::tte_count_bytes(model, ses.info.statGroup, kSndByteHi, uint64_t(sent));
    ses.sentFlushed += uint32_t(sent);
    serveDue = true;  // room for an auto stream into this session
  }
  if (sent < ssize_t(asked)) slot.mayWrite = false;
  if (ses.sentFlushed == ses.sentBytes) ses.sentFlushed = ses.sentBytes = 0;
}

// The pipe's bytes into the target's socket.
Moved C14Tte::pipe_to_target(TteSlot& slot, uint32_t targetIndex) {
  if (slot.piped == 0) return Moved::none;
  const int target = slots[targetIndex].fd;
  const ssize_t n = unlocked(
      [&] { return splice(slot.pipe[0], nullptr, target, nullptr, slot.piped, SPLICE_F_NONBLOCK | SPLICE_F_MOVE); });
  if (n > 0) {
    slot.piped -= uint32_t(n);
    model::tte_count_bytes(model, model->sessions[targetIndex].info.statGroup, kSndByteHi, uint64_t(n));
    return Moved::some;
  }
  return n < 0 && errno != EAGAIN ? Moved::failed : Moved::none;
}

// The source socket's bytes into the pipe, as far as it has room; its end
// (FIN or reset) ends the session.
Moved C14Tte::source_to_pipe(DleSession& ses, TteSlot& slot) {
  // A FIN read before the stream began is read again: the socket's end stays.
  if (slot.sourceDone || (!slot.mayRead && !ses.ended) || slot.piped >= kSpliceBytes) return Moved::none;
  const ssize_t n = unlocked([&] {
    return splice(slot.fd, nullptr, slot.pipe[1], nullptr, kSpliceBytes - slot.piped,
                  SPLICE_F_NONBLOCK | SPLICE_F_MOVE);
  });
  if (n > 0) {
    slot.piped += uint32_t(n);
    model::tte_count_bytes(model, ses.info.statGroup, kRcvByteHi, uint64_t(n));
    return Moved::some;
  }
  if (n < 0 && errno == EAGAIN) {
    slot.mayRead = false;
  } else {
    slot.sourceDone = true;
    slot.finRead = n == 0;
    ses.ended = true;
    ses.stat = n == 0 ? kSessFinRcv : kSessReset;
  }
  return Moved::none;
}

// Up to 16 moves through the pipe, fair to the other sessions; false when
// the stream ended within: its target's socket failed, or the slice's
// thread ended it while a splice ran (its target let go; the pipe's bytes
// are then the next stream's, if any).
bool C14Tte::pump_pipe(DleSession& ses, TteSlot& slot, uint32_t targetIndex) {
  const uint32_t targetId = model->sessions[targetIndex].info.session;
  const auto ended = [&] { return !model::streaming_to_end(ses) || ses.autoStream.target != targetId; };
  for (int round = 0; round < 16; ++round) {
    const Moved toTarget = pipe_to_target(slot, targetIndex);
    if (ended()) return false;
    if (toTarget == Moved::failed) {
      peer_gone(targetIndex, true);
      close_pipe(slot);
      model::complete_auto_stream(model, ses, kStatTargetSession);
      return false;
    }
    const Moved fromSource = source_to_pipe(ses, slot);
    if (ended()) return false;
    if (toTarget == Moved::none && fromSource == Moved::none) break;
    if (round == 15) model::mark_tte_dirty(model, ses);  // on in the next pass
  }
  return true;
}

// An ENDSESSION auto stream between two sockets: once what the window held
// reached the target's socket, the source's bytes pass through the pipe by
// splice(2), a pipe's worth at a time; complete once the source's peer
// closed and the pipe is empty.
void C14Tte::splice_stream(uint32_t index) {
  DleSession& ses = model->sessions[index];
  TteSlot& slot = slots[index];
  if (!model::streaming_to_end(ses)) return;
  DleSession* target = model::session_of(model, ses.autoStream.target);
  if (target == nullptr || !model::can_send(*target)) {
    close_pipe(slot);
    model::complete_auto_stream(model, ses, kStatTargetSession);
    return;
  }
  // An SSL session's bytes go through the windows (the model moves them).
  if (!model::splices(ses, *target)) return;
  if (slot.pipe[0] < 0 && !open_pipe(slot)) return;
  TteSlot& out = slots[slot_of(*target)];
  const bool drained = ses.autoStream.nextSn == ses.baseSn + ses.fill && target->sentBytes == 0;
  if (!drained || target->tcp != Tcp::open || out.fd < 0) return;
  slot.pumping = true;
  slot.sourceDone = slot.sourceDone || slot.fd < 0;
  if (!pump_pipe(ses, slot, slot_of(*target))) return;
  // What waits in the pipe needs the target's room: its watch is looked at
  // this round, though nothing else of it changed.
  if (slot.piped != 0) touched.push_back(slot_of(*target));
  if (slot.sourceDone && slot.piped == 0) {
    close_pipe(slot);
    model::complete_auto_stream(model, ses, 0);
    model::mark_tte_dirty(model, *target);  // a FIN asked of it may go now
  }
}

bool C14Tte::open_pipe(TteSlot& slot) {
  if (!sparePipes.empty()) {
    slot.pipe[0] = sparePipes.back()[0];
    slot.pipe[1] = sparePipes.back()[1];
    sparePipes.pop_back();
    return true;
  }
  if (pipe2(slot.pipe, O_NONBLOCK | O_CLOEXEC) != 0) return false;
  fcntl(slot.pipe[1], F_SETPIPE_SZ, int(kSpliceBytes));
  return true;
}

// An empty pipe is kept for the next stream; one with bytes left is closed.
void C14Tte::close_pipe(TteSlot& slot) {
  if (slot.pipe[0] >= 0 && slot.piped == 0 && sparePipes.size() < kSparePipes) {
    sparePipes.push_back({slot.pipe[0], slot.pipe[1]});
  } else {
    for (const int end : slot.pipe)
      if (end >= 0) close(end);
  }
  slot.pipe[0] = slot.pipe[1] = -1;
  slot.piped = 0;
  slot.pumping = false;
}

// The peer is gone (a reset, or a send it could not take): the socket is
// closed, the session ends with the status.
void C14Tte::peer_gone(uint32_t index, bool reset) {
  DleSession& ses = model->sessions[index];
  TteSlot& slot = slots[index];
  close_socket(index, reset);
  slot.sourceDone = true;
  ses.sentBytes = ses.sentFlushed = 0;
  if (reset || ses.stat == kSessEstablished) ses.stat = reset ? kSessReset : kSessFinRcv;
  ses.ended = true;
  model::mark_tte_dirty(model, ses);
  serveDue = true;
}

// An error or hang-up on the socket: it can do nothing more.
void C14Tte::dead_socket(uint32_t index) {
  TteSlot& slot = slots[index];
  DleSession& ses = model->sessions[index];
  if (slot.fd < 0 || !ses.open) return;
  if (ses.tcp == Tcp::connecting) {
    finish_connect(index, true);
    return;
  }
  int error = 0;
  socklen_t bytes = sizeof error;
  getsockopt(slot.fd, SOL_SOCKET, SO_ERROR, &error, &bytes);
  peer_gone(index, error != 0 || !ses.ended);
}

// The slot's socket closed, with a reset or a FIN. One whose send is on
// its way lives on until the send went, the close's reset or FIN after
// it; its events are dropped now, as its descriptor's close would.
void C14Tte::close_socket(uint32_t index, bool reset) {
  TteSlot& slot = slots[index];
  if (slot.fd < 0) return;
  if (sender->busy(index)) {
    set_events(epoll, slot.fd, slot.events, 0, 0);
    sender->orphan(index, reset);
  } else if (reset) {
    reset_close(slot.fd);
  } else {
    close(slot.fd);
  }
  slot.fd = -1;
  slot.events = 0;
}

void C14Tte::free_session(uint32_t index) {
  TteSlot& slot = slots[index];
  const DleSessionInfo& info = model->sessions[index].info;
  // A connection that was made ends: a drop of the side that opened it.
  if (model->sessions[index].tcp == Tcp::open)
    model::tte_count(model, info.statGroup,
                     info.active && !model->sessions[index].listenOnly ? kActiveDrops : kPassiveDrops);
  close_socket(index, true);
  close_pipe(slot);
  slot = TteSlot{};
  model::drop_object_streams(model, model->sessions[index]);
  model::close_session(model, model->sessions[index]);
  model::serve_sessions(model);  // what streamed into it ends
}

// A released session: reset, or closed with FIN after what still waits,
// lingering apart from the session, whose slot is free at once. One whose
// peer closed already with nothing left to send (the common end) closes
// at once, with no epoll change.
void C14Tte::close_released(uint32_t index) {
  DleSession& ses = model->sessions[index];
  TteSlot& slot = slots[index];
  if (slot.fd >= 0 && !ses.resetAsked && ses.stat != kSessReset) {
    const int fd = slot.fd;
    Lingering l;
    l.pending.assign(ses.sent + ses.sentFlushed, ses.sent + ses.sentBytes);
    l.finSent = slot.finSent;
    l.finRead = slot.finRead;
    l.deadline = now_ns() + uint64_t(kLingerMs) * kNsPerMs;
    if (linger(fd, l)) {
      slot.events = 0;  // gone with the descriptor
    } else {
      l.events = lingering_events(l);
      epoll_event e{};
      e.events = l.events;
      e.data.u64 = tag(Kind::lingering, uint32_t(fd));
      epoll_ctl(epoll, slot.events != 0 ? EPOLL_CTL_MOD : EPOLL_CTL_ADD, fd, &e);
      slot.events = 0;
      lingering[fd] = std::move(l);
    }
    slot.fd = -1;
  }
  free_session(index);
}

void C14Tte::go_on_lingering(int fd) {
  auto found = lingering.find(fd);
  if (found == lingering.end()) return;
  Lingering& l = found->second;
  if (linger(fd, l)) {
    lingering.erase(found);
    return;
  }
  set_events(epoll, fd, l.events, lingering_events(l), tag(Kind::lingering, uint32_t(fd)));
}

// What waits goes, the peer's bytes are discarded; once all went the FIN
// follows. True when the peer closed: the socket is closed then (with the
// FIN not sent yet, or a reset when bytes were left).
bool C14Tte::linger(int fd, Lingering& l) {
  bool progress = false;
  while (l.written < l.pending.size()) {
    const ssize_t n = send(fd, l.pending.data() + l.written, l.pending.size() - l.written, MSG_DONTWAIT | MSG_NOSIGNAL);
    if (n <= 0) break;
    l.written += size_t(n);
    progress = true;
  }
  const bool allWritten = l.written == l.pending.size();
  char discard[4096];
  // A peer whose FIN was read sends nothing more: a read would find its end.
  bool gone = l.finRead;
  while (!gone) {
    const ssize_t n = recv(fd, discard, sizeof discard, MSG_DONTWAIT);
    if (n > 0) {
      progress = true;
      continue;
    }
    gone = n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR);
    break;
  }
  if (gone) {
    if (allWritten) {
      close(fd);
    } else {
      reset_close(fd);
    }
    return true;
  }
  if (allWritten && !l.finSent) {
    shutdown(fd, SHUT_WR);
    l.finSent = true;
  }
  if (progress) l.deadline = now_ns() + uint64_t(kLingerMs) * kNsPerMs;
  return false;
}

// A session taken streaming to its end is one of its target's feeders.
void C14Tte::note_feeder(uint32_t index) {
  const DleSession& ses = model->sessions[index];
  if (!model::streaming_to_end(ses)) return;
  const DleSession* target = model::session_of(model, ses.autoStream.target);
  if (target == nullptr) return;
  std::vector<uint32_t>& feeders = slots[slot_of(*target)].feeders;
  if (std::find(feeders.begin(), feeders.end(), index) == feeders.end()) feeders.push_back(index);
}

// A session's new socket: its slot afresh, but for what streams into it.
void C14Tte::renew_slot(uint32_t index, int fd) {
  std::vector<uint32_t> feeders = std::move(slots[index].feeders);
  slots[index] = TteSlot{};
  slots[index].fd = fd;
  slots[index].feeders = std::move(feeders);
}

// Whether bytes of a feeder's pipe wait for the session's socket.
bool C14Tte::piping_into(uint32_t index) {
  const uint32_t id = model->sessions[index].info.session;
  for (const uint32_t j : slots[index].feeders)
    if (slots[j].piped != 0 && model->sessions[j].autoStream.target == id &&
        model::streaming_to_end(model->sessions[j]))
      return true;
  return false;
}

// Whether the session's bytes go by splice(2): an ENDSESSION auto stream
// between plain sockets (or into a target gone, which the splice's pass
// ends).
bool C14Tte::spliced(const DleSession& ses) const {
  if (!model::streaming_to_end(ses)) return false;
  const DleSession* target = model::session_of(model, ses.autoStream.target);
  return target == nullptr || model::splices(ses, *target);
}

// What epoll watches of a session's socket: reads while its window (or
// pipe) has room and the peer's side is open, writes while bytes wait.
void C14Tte::watch(uint32_t index) {
  DleSession& ses = model->sessions[index];
  TteSlot& slot = slots[index];
  if (slot.fd < 0) return;
  uint32_t wanted = 0;
  if (ses.tcp == Tcp::connecting) {
    wanted = EPOLLOUT;
  } else if (ses.tcp == Tcp::listening) {
    wanted = EPOLLIN;
  } else if (ses.open) {
    const bool streaming = model::streaming_to_end(ses);
    const bool piped = spliced(ses);
    // Every session is watched every round: its window is compacted only
    // when full. A stream's source stays watched until it pumps, unless
    // epoll told of bytes the pipe cannot take yet (level-triggered, it
    // would tell of them again each round).
    const bool reading =
        piped ? slot.pipe[0] >= 0 && slot.piped < kSpliceBytes && !slot.sourceDone && (slot.pumping || !slot.mayRead)
              : model::has_intake_room(model, ses);
    // A released session still feeds its ENDSESSION auto stream.
    if (!ses.ended && (!ses.released || streaming) && reading) wanted |= EPOLLIN;
    // Not while a send is on its way: the socket has room, most likely.
    if ((ses.sentBytes != ses.sentFlushed && !sender->busy(index)) || piping_into(index)) wanted |= EPOLLOUT;
  }
  set_events(epoll, slot.fd, slot.events, wanted, tag(Kind::slot, index));
}

// A client's session waits for a request while it gave none yet or the
// engine asked for its next: then it must give one within its idle time.
// So it waits for the rest of a request's body while the window has room
// for it (a full one waits for the server): each byte of it must follow
// the last within that time. 0: no deadline.
uint64_t C14Tte::request_deadline(uint32_t index, uint64_t now) {
  TteSlot& slot = slots[index];
  DleSession& ses = model->sessions[index];
  const bool open = slot.idleMs != 0 && slot.fd >= 0 && ses.open && ses.tcp == Tcp::open && !ses.ended && !ses.released;
  const bool bodyDue = open && model::client_body_due(ses) && model::has_intake_room(model, ses);
  // One whose read waits for a window of the pool waits for the box, not
  // the box for it: its time starts again once it is read.
  if (!open || ses.windowWait || !(ses.first || ses.nextAsked || bodyDue)) {
    slot.waitingSince = 0;
    return 0;
  }
  const uint32_t fed = ses.baseSn + ses.fill;
  if (slot.waitingSince == 0 || slot.waitsEndedSeen != ses.waitsEnded || (bodyDue && fed != slot.fedSeen)) {
    slot.waitingSince = now;
    slot.waitsEndedSeen = ses.waitsEnded;
    slot.fedSeen = fed;
  }
  return slot.waitingSince + uint64_t(slot.idleMs) * kNsPerMs;
}

// A session's connect or listen, or its wait for a request, past its
// time; the next such time of it (UINT64_MAX: none).
uint64_t C14Tte::expire_session(uint32_t index, uint64_t now, bool& dirty) {
  const DleSession& ses = model->sessions[index];
  uint64_t next = UINT64_MAX;
  if (const uint64_t by = request_deadline(index, now); by != 0) {
    if (by > now) {
      next = by;
    } else {
      peer_gone(index, true);
      dirty = true;
    }
  }
  const bool waiting = ses.tcp == Tcp::connecting || ses.tcp == Tcp::listening;
  if (!ses.open || !waiting || slots[index].fd < 0) return next;
  if (ses.connectBy <= now && ses.tcp == Tcp::connecting) {
    finish_connect(index, true);
    dirty = true;
  } else if (ses.connectBy <= now) {
    listen_expired(index);
    dirty = true;
  } else {
    next = std::min(next, ses.connectBy);
  }
  return next;
}

// Connects, waits for a request and closing sockets past their time; the
// epoll time-out to the next such time (-1: none), and in `dirty` whether a
// session waits for another round. A session's times change only with its
// work: every session is looked at once the earliest time known is due,
// else only those the round touched (a time gone since only wakes early).
int C14Tte::expire(bool& dirty) {
  const uint64_t now = now_ns();
  if (now >= sessionsDue) {
    sessionsDue = UINT64_MAX;
    model::for_each_session(
        model, [&](DleSession& ses) { sessionsDue = std::min(sessionsDue, expire_session(slot_of(ses), now, dirty)); });
  } else {
    for (const uint32_t slot : touched)
      if (model->sessions[slot].open) sessionsDue = std::min(sessionsDue, expire_session(slot, now, dirty));
  }
  uint64_t next = sessionsDue;
  for (auto it = lingering.begin(); it != lingering.end();) {
    if (it->second.deadline <= now) {
      reset_close(it->first);
      it = lingering.erase(it);
      continue;
    }
    if (it->second.deadline < next) next = it->second.deadline;
    ++it;
  }
  if (next == UINT64_MAX) return -1;
  return int((next - now) / kNsPerMs + 1);
}

// --- Starting and stopping.

namespace {

// The sessions of a TTE whose process died: their sockets went with it.
// A connect never made is NOCONNECT; an open session was reset.
void forget_dead_sockets(C14Model* model) {
  model::for_each_session(model, [model](DleSession& ses) {
    if (ses.tcp == Tcp::none) return;
    if (ses.tcp == Tcp::connecting) {
      post_connect_return(model, ses, kStatNoConnect);
      model::close_session(model, ses);
      return;
    }
    ses.ended = true;
    ses.stat = kSessReset;
    ses.sentBytes = ses.sentFlushed = 0;
    if (model::streaming_to_end(ses)) model::complete_auto_stream(model, ses, 0);
  });
  model::serve_sessions(model);
}

}  // namespace

// The thread's wake socket (an abstract address of the starting process's
// namespace, where the command processor's modules run) and its epoll.
bool C14Tte::open_wake(std::string& why) {
  char name[64];
  const int length = std::snprintf(name, sizeof name, "%cc14-tte-%d-%08x", 0, int(getpid()),
                                   uint32_t(reinterpret_cast<uintptr_t>(model)));
  wakeName.assign(name, size_t(length));
  wake = socket(AF_UNIX, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  epoll = epoll_create1(EPOLL_CLOEXEC);
  sockaddr_un at{};
  at.sun_family = AF_UNIX;
  std::memcpy(at.sun_path, name, size_t(length));
  if (wake < 0 || epoll < 0 ||
      bind(wake, reinterpret_cast<sockaddr*>(&at), socklen_t(offsetof(sockaddr_un, sun_path) + length)) != 0) {
    why = errno_text("the wake socket");
    return false;
  }
  epoll_event e{};
  e.events = EPOLLIN;
  e.data.u64 = tag(Kind::wake, 0);
  epoll_ctl(epoll, EPOLL_CTL_ADD, wake, &e);
  return true;
}

// Starts the thread, which enters the namespace `netns` (when open) before
// it makes any socket; false when it cannot.
bool C14Tte::start_thread(std::string& why) {
  if (netns < 0) {
    thread = std::thread([this] { run(); });
    return true;
  }
  std::mutex startLock;
  std::condition_variable started;
  int entered = 0;
  thread = std::thread([&, this] {
    const bool ok = setns(netns, CLONE_NEWNET) == 0;
    {
      // Notified under the lock: the starter may go (and its lock with it) once it is free.
      std::lock_guard<std::mutex> held(startLock);
      if (!ok) why = errno_text("setns");
      entered = ok ? 1 : -1;
      started.notify_one();
    }
    if (ok) run();
  });
  std::unique_lock<std::mutex> held(startLock);
  started.wait(held, [&] { return entered != 0; });
  return entered > 0;
}

C14Tte::~C14Tte() {
  if (thread.joinable()) thread.join();
  for (const int fd : {wake, epoll, netns, spare})
    if (fd >= 0) close(fd);
  for (const auto& [out, in] : sparePipes) {
    close(out);
    close(in);
  }
}

C14Tte* c14_tte_start(C14Model* model, const TteConfig& config, std::string* error) {
  std::string ignored;
  std::string& why = error != nullptr ? *error : ignored;
  {
    model::ModelLocked held(model);
    if (owner_alive(model->tteOwner)) {
      why = "a TTE serves the model already";
      return nullptr;
    }
  }
  auto tte = std::make_unique<C14Tte>();
  tte->model = model;
  tte->log = config.log;
  tte->beforeRound = config.beforeRound;
  tte->slots.resize(c14_session_capacity(model));
  tte->check_descriptor_limit();
  if (!tte->open_wake(why)) return nullptr;
  tte->spare = open("/dev/null", O_RDONLY | O_CLOEXEC);
  tte->sender = std::make_unique<TteSender>(tte->slots.size(), kSenderThreads, [tte = tte.get()] { tte->self_wake(); });
  if (!config.netns.empty()) {
    if (config.netns.find('/') != std::string::npos || config.netns == "." || config.netns == "..") {
      why = "\"" + config.netns + "\" is no namespace name";
      return nullptr;
    }
    const std::string path = "/run/netns/" + config.netns;
    tte->netns = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (tte->netns < 0) {
      why = errno_text(path.c_str());
      return nullptr;
    }
  }
  model::make_wake_sender();
  if (!tte->start_thread(why)) return nullptr;
  model::ModelLocked held(model);
  forget_dead_sockets(model);
  model->tteOwner = getpid();
  // A count the threads of a killed module left behind goes with them.
  model->lockWanted.store(0, std::memory_order_release);
  std::memcpy(model->tteWakeName, tte->wakeName.data(), tte->wakeName.size());
  model->tteWakeNameBytes = uint32_t(tte->wakeName.size());
  model->tteWoken = false;
  // Entries added before the model knew the thread's wake socket.
  model::wake_tte(model);
  // The bells and the owners' wakes a TTE killed inside its round left.
  model::serve_bells_rung_in_round(model);
  model::release_owner_wakes(model, tte->ownersOwed);
  for (const model::OwnerWakeName& owner : tte->ownersOwed) send_wake(owner.name, owner.bytes);
  return tte.release();
}

uint64_t c14_tte_clients_refused(const C14Tte* tte) { return tte->clientsRefused.load(std::memory_order_relaxed); }

void c14_tte_stop(C14Tte* tte) {
  if (tte == nullptr) return;
  C14Model* model = tte->model;
  {
    std::lock_guard<std::mutex> held(tte->requestsLock);
    tte->stopping = true;
  }
  tte->self_wake();
  tte->thread.join();
  model::ModelLocked held(model);
  model->tteOwner = 0;
  model::for_each_session(model, [tte, model](DleSession& ses) {
    const uint32_t i = tte->slot_of(ses);
    if (ses.tcp == Tcp::connecting && tte->slots[i].fd >= 0) post_connect_return(model, ses, kStatNoConnect);
    if (ses.open && ses.tcp != Tcp::none) tte->free_session(i);
  });
  for (auto& [fd, l] : tte->lingering) reset_close(fd);
  for (auto& [fd, l] : tte->listeners)
    if (fd >= 0) close(fd);
  for (ListenEntry& entry : model->listens) {
    entry.state = ListenState::waiting;
    entry.note[0] = 0;
  }
  delete tte;
}

bool c14_tte_listen(C14Tte* tte, const TteListener& listener, std::string* error, uint16_t* port) {
  ListenRequest request;
  request.listener = listener;
  {
    std::lock_guard<std::mutex> held(tte->requestsLock);
    tte->requests.push_back(&request);
  }
  tte->self_wake();
  std::unique_lock<std::mutex> held(tte->requestsLock);
  tte->answered.wait(held, [&] { return request.done; });
  if (error != nullptr) *error = request.error;
  if (port != nullptr) *port = request.port;
  return request.ok;
}

namespace {

bool same_place(const ListenEntry& entry, uint32_t address, uint16_t port) {
  return entry.used && entry.listener.address == address && entry.listener.port == port;
}

// Whether the entry listens on the address and one of the listener's ports
// (a named one: port 0 is the kernel's pick).
bool holds_port_of(const ListenEntry& entry, const TteListener& l) {
  if (!entry.used || entry.listener.address != l.address || l.port == 0) return false;
  const uint32_t first = entry.listener.port != 0 ? entry.listener.port : entry.bound;
  const uint32_t last = entry.listener.port != 0 ? last_port(entry.listener) : entry.bound;
  return first != 0 && first <= last_port(l) && l.port <= last;
}

bool acceptable_range(const TteListener& l) {
  return l.lastPort == 0 || (l.port != 0 && l.lastPort >= l.port && uint32_t(l.lastPort - l.port) < kListenRangePorts);
}

}  // namespace

bool c14_listen_add(C14Model* model, const TteListener& listener) {
  if (!acceptable_range(listener)) return false;
  model::ModelLocked held(model);
  ListenEntry* free = nullptr;
  for (ListenEntry& entry : model->listens) {
    if (holds_port_of(entry, listener)) return false;
    if (!entry.used && free == nullptr) free = &entry;
  }
  if (free == nullptr) return false;
  *free = ListenEntry{};
  free->used = true;
  free->serial = ++model->listenSerial;
  free->listener = listener;
  ++model->listenChanges;
  model::wake_tte(model);
  return true;
}

bool c14_listen_remove(C14Model* model, uint32_t address, uint16_t port) {
  model::ModelLocked held(model);
  for (ListenEntry& entry : model->listens) {
    if (!same_place(entry, address, port)) continue;
    entry.used = false;
    ++model->listenChanges;
    model::wake_tte(model);
    return true;
  }
  return false;
}

namespace {

// Lets go the queue's GetObject buffers of `subscriber`.
void drop_gocs(GocQueue& queue, uint32_t subscriber) {
  uint32_t kept = queue.taken;
  for (uint32_t at = queue.taken; at != queue.posted; ++at) {
    const PostedGoc& goc = queue.gocs[at % kGocQueueDepth];
    if (goc.subscriber != subscriber) queue.gocs[kept++ % kGocQueueDepth] = goc;
  }
  queue.posted = kept;
}

// The returns a session owes go to no VI: the engine that would take them
// is gone, and its VI's number may be its successor's by now.
void owe_no_returns(DleSession& ses) {
  ses.autoStream.vi = model::kNoVi;
  ses.read.to.vi = model::kNoVi;
  ses.scan.rparsr.vi = model::kNoVi;
  ses.connect.vi = model::kNoVi;
}

}  // namespace

uint32_t model::abort_subscriber_sessions(C14Model* model, uint32_t subscriber, bool evenReleased) {
  uint32_t aborted = 0;
  for_each_session(model, [&](DleSession& ses) {
    if (ses.info.subscriber != subscriber) return;
    owe_no_returns(ses);
    if (ses.released && (!evenReleased || ses.resetAsked)) return;
    close_bits(model, ses, kAbortSession | kRlsSession);
    ++aborted;
  });
  serve_sessions(model);
  return aborted;
}

uint32_t c14_subscriber_reset(C14Model* model, uint32_t subscriber) {
  model::ModelLocked held(model);
  drop_gocs(model->gocs, subscriber);
  drop_gocs(model->srpGocs, subscriber);
  const uint32_t aborted = model::abort_subscriber_sessions(model, subscriber, false);
  // An earlier owner's descriptor is no successor's.
  for (uint32_t vi = 1; vi < model->viCount && vi < kMaxVis; ++vi)
    if ((ose::get32(c14_map(model, kCmpVi + kCmpViBytes * vi, kCmpViBytes), 0) & 0xFF) == subscriber)
      model->ownerWakes[vi].nameBytes = 0;
  return aborted;
}

std::vector<ListenStatus> c14_listens(C14Model* model) {
  std::vector<std::pair<uint32_t, ListenStatus>> taken;
  {
    model::ModelLocked held(model);
    for (const ListenEntry& entry : model->listens)
      if (entry.used) taken.push_back({entry.serial, {entry.listener, entry.state, entry.bound, entry.note}});
  }
  std::sort(taken.begin(), taken.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  std::vector<ListenStatus> listens;
  for (auto& [serial, status] : taken) listens.push_back(std::move(status));
  return listens;
}

}  // namespace hw::c14
