// A socket proxy: the process that makes one application's socket calls on
// the realm's stack, delivers its asynchronous sockets' input, relays the
// stack's signals to it, and hands its sockets over to other applications.

#include <sys/epoll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>

#include "bsdsocket/init/bsd_calls.h"
#include "bsdsocket/init/bsd_proc.h"
#include "kit/bsdnet/bsd.h"
#include "kit/bsdnet/fd_set.h"
#include "kosInet/kosInet.h"
#include "kosInetApi/ksl_signals.h"
#include "kosInet_impl.h"
#include "loadmod/heap/heap.h"
#include "ose/bytes.h"
#include "ose/files.h"
#include "proxy_calls.h"
#include "strata/layer/layer_util.h"
#include "utils/kalloc.h"

namespace kosInet {

using namespace detail;
using namespace kosInetApi;
using namespace bsdsocket;
using ose::get32;
using ose::put32;
using strata::DBGPRINTF;

namespace {

constexpr ose::SIGSELECT kSaLookupReply = 0x1002;  // the IP layer's late answer to a source lookup
constexpr uint32_t kMaxReads = 10;
// The watch's events taken at one wake-up; more wait for the next.
constexpr int kMostWatchEvents = 64;
constexpr uint64_t kSignalWatch = ~uint64_t(0);  // the watch's entry of the stack's signal watch
constexpr ose::SIGSELECT kSetsockopt[] = {1, KSL_SETSOCKOPT};
const uint8_t kNoWait[8] = {};  // a select time-out of 0

struct Time {
  ose::OSTICK ticks, micros;
};
Time now() {
  Time t;
  t.ticks = ose::get_systime(&t.micros);
  return t;
}

void answer(ose::SIGNAL** sig, const Outcome& o) {
  put32(*sig, KSL_RESULT, uint32_t(o.result));
  put32(*sig, KSL_ERRNO, uint32_t(o.error));
}

bool is_listening(const BsdSocket* so) {
  int listening = 0;
  socklen_t length = sizeof listening;
  return getsockopt(so->fd, SOL_SOCKET, SO_ACCEPTCONN, &listening, &length) == 0 && listening;
}

class Proxy {
 public:
  [[noreturn]] void run();

 private:
  ose::SIGNAL* start();
  [[noreturn]] void cannot_start(ose::SIGNAL* kept);
  ose::SIGNAL* next_signal();
  void handle(ose::SIGNAL* sig);
  void request(ose::SIGNAL* sig);
  void reply(ose::SIGNAL** sig, const Outcome& o, ose::PROCESS to);
  Outcome perform(const Request& r);
  Outcome async_delivery(const Request& r);
  Outcome accept_call(const Request& r);
  bool hand_over(ose::SIGNAL** sig, const Request& r, Outcome* o);
  void take_over(ose::SIGNAL* sig);
  bool is_handover(const Request& r) const;
  [[noreturn]] void application_died(ose::SIGNAL* sig);
  [[noreturn]] void server_died(ose::SIGNAL* sig);
  void close_everything();
  void watch_events();
  void async_poll(const int* ready, int count);
  bool still_readable(int d);
  void add_async(int d, const BsdSocket* so);
  void drop_async(int d);

  Name name_{};
  ose::PROCESS self_ = 0, app_ = 0, server_ = 0;
  bool attached_ = false;
  bool tracing_ = false;
  BsdProc* proc_ = nullptr;
  int watch_ = -1;  // epoll of the asynchronous sockets and of the stack's signal watch
  uint8_t async_set_[bsdnet::BSD_FD_SET_BYTES] = {};
  uint8_t delivering_listeners_[bsdnet::BSD_FD_SET_BYTES] = {};  // whose accepted sockets are delivered
};

// ---------------------------------------------------------------------------
// Start

ose::SIGNAL* Proxy::start() {
  loadmod::vazi_set_heap_return(0);  // its sockets' records may outlive it in other proxies
  name_ = own_name();
  self_ = ose::current_process();
  app_ = pid_variable("PROXY_APP_PID");
  const ose::PROCESS creator = pid_variable("PARENT_PID");
  for (;;) {
    ose::SIGNAL* sig = ose::receive(ose::kAnySignal);
    if (get32(sig, 0) == KSL_PROXY_INIT && ose::sender(&sig) == creator) {
      server_ = creator;
      ose::free_buf(&sig);
      break;
    }
    DBGPRINTF(4, "KSL: %s Received unknown signal (0x%08x) before init signal.\n", name_.text, get32(sig, 0));
    ose::free_buf(&sig);
  }
  ose::SIGNAL* watch = utils::balloc(12, KSL_PROXY_ATTACH);
  ose::attach(&watch, server_);
  ose::SIGNAL* kept = ose::receive(ose::kAnySignal);
  proc_ = static_cast<BsdProc*>(bsdmalloc(sizeof(BsdProc)));
  if (!proc_) cannot_start(kept);
  proc_->app_pid = app_;
  watch_ = epoll_create1(EPOLL_CLOEXEC);
  if (watch_ < 0 || !proc0_init(proc_)) cannot_start(kept);
  epoll_event ev{};
  ev.events = EPOLLIN;
  ev.data.u64 = kSignalWatch;
  epoll_ctl(watch_, EPOLL_CTL_ADD, proc_->signal_watch, &ev);
  return kept;
}

// No memory for the process record: the request kept fails with ENOBUFS,
// and the proxy ends as after its application's death.
void Proxy::cannot_start(ose::SIGNAL* kept) {
  DBGPRINTF(4, "KSL: %s  Couldn't allocate memory for proxyProc.\n", name_.text);
  if (ksl_fixed(get32(kept, 0)) && ose::sender(&kept) == app_) {
    reply(&kept, failed(ose::BSD_ENOBUFS), app_);
  } else {
    ose::free_buf(&kept);
  }
  if (watch_ >= 0) ::close(watch_);
  bsdfree(proc_);
  kosInetProxyControlledCleanup(app_, server_);
}

void Proxy::run() {
  for (ose::SIGNAL* sig = start();; sig = next_signal()) handle(sig);
}

// ---------------------------------------------------------------------------
// The loop

// The next signal; meanwhile the input of asynchronous sockets goes out,
// and the stack's signals of owned sockets. The watch is the proxy's until
// it ends: a wait that a request ended leaves it armed for the next.
ose::SIGNAL* Proxy::next_signal() {
  for (;;) {
    if (ose::wait_kept_fd(watch_, EPOLLIN, ose::kAnySignal, ose::OS_NO_TIMEOUT) & ose::OS_FD_SIGNAL)
      return ose::receive(ose::kAnySignal);
    watch_events();
  }
}

void Proxy::watch_events() {
  epoll_event events[kMostWatchEvents];
  const int n = epoll_wait(watch_, events, kMostWatchEvents, 0);
  int ready[kMostWatchEvents];
  int count = 0;
  bool signals = false;
  for (int i = 0; i < n; ++i) {
    if (events[i].data.u64 == kSignalWatch)
      signals = true;
    else
      ready[count++] = int(events[i].data.u64);
  }
  // The input first: an application told of a new client (its listener's
  // SIGIO) has the ends of the clients that went before it by then.
  if (count) async_poll(ready, count);
  if (signals) bsd_post_signals(proc_);
}

void Proxy::handle(ose::SIGNAL* sig) {
  if (!attached_) {
    ose::attach(nullptr, app_);
    attached_ = true;
  }
  tracing_ = strata::DBGPRINTF_TEST_PRI(2);
  if (tracing_) {
    const Time t = now();
    DBGPRINTF(2, "KSL: %s received message time: 0x%x ticks 0x%x microseconds.\n", name_.text, t.ticks, t.micros);
  }
  const ose::SIGSELECT number = get32(sig, 0);
  const ose::PROCESS from = ose::sender(&sig);
  if (ksl_fixed(number)) {
    request(sig);
    return;
  }
  if (number > KSL_UNIX_SIGNAL && number < KSL_UNIX_SIGNAL + 32 && from == app_) {
    DBGPRINTF(2, "KSL: %s received Unix signal (0x%x).\n", name_.text, number - KSL_UNIX_SIGNAL);
    bsd_signal_returned(proc_, int(number - KSL_UNIX_SIGNAL));
  } else if (number == ose::OS_ATTACH_SIG && from == app_) {
    application_died(sig);
  } else if (number == KSL_PROXY_ATTACH && from == server_) {
    server_died(sig);
  } else if (number == kSaLookupReply && ose::sigsize(&sig) >= 24) {
    DBGPRINTF(2, "KSL: %s received SA lookup response dest 0x%x src 0x%x id %d.\n", name_.text, get32(sig, 12),
              get32(sig, 16), get32(sig, 20));
  } else {
    DBGPRINTF(4, "KSL: %s Received unknown signal (0x%08x)\n", name_.text, number);
  }
  ose::free_buf(&sig);
}

void Proxy::request(ose::SIGNAL* sig) {
  const Request r(sig);
  if (r.size() < kHeaderBytes) {
    DBGPRINTF(4, "KSL: %s request 0x%08x of %u bytes dropped.\n", name_.text, r.number(), r.size());
    ose::free_buf(&sig);
    return;
  }
  if (ose::sender(&sig) != app_) {
    take_over(sig);
    return;
  }
  if (tracing_ && r.complete()) trace_before(r, name_.text);
  Outcome o = failed(ose::BSD_EINVAL);
  if (r.complete() && !hand_over(&sig, r, &o)) return;  // gone on to the taker
  if (tracing_ && r.complete()) trace_after(r, name_.text, o);
  reply(&sig, o, app_);
}

void Proxy::reply(ose::SIGNAL** sig, const Outcome& o, ose::PROCESS to) {
  answer(sig, o);
  // A send's areas only went in: its reply leaves its data behind, which
  // would cross back to another module for nothing.
  const ose::SIGSELECT number = get32(*sig, 0);
  if ((number == KSL_SENDTO || number == KSL_WRITE || number == KSL_SENDMSG) && ose::sigsize(sig) > ksl_fixed(number))
    ose::set_sigsize(sig, ksl_fixed(number));
  kosInetProxySendReply(sig, name_.text, to, server_);
}

// A complete request of the application: the call made, or the socket
// handed over. False when the request went on to the proxy that takes it.
bool Proxy::hand_over(ose::SIGNAL** sig, const Request& r, Outcome* o) {
  if (!is_handover(r)) {
    *o = perform(r);
    return true;
  }
  uint8_t* value;
  if (r.arg(4) != 4) {
    *o = failed(ose::BSD_EINVAL);
  } else if (int e = r.area(3, 4, &value, true)) {
    *o = failed(e);
  } else {
    ose::PROCESS taker;
    std::memcpy(&taker, value, 4);
    uint32_t token = 0;
    const int error = taker == self_ ? 0 : bsd_handover_give(proc_, r.fd(), taker, app_, &token);
    *o = error ? failed(error) : Outcome{0, 0};
    if (!error && taker != self_) {
      drop_async(r.fd());
      put32(*sig, KSL_ERRNO, token);
      relocate(*sig);
      ose::send_w_s(sig, app_, taker);
      return false;
    }
  }
  return true;
}

bool Proxy::is_handover(const Request& r) const {
  return r.number() == KSL_SETSOCKOPT && r.complete() && r.arg(2) == SO_HANDOVER;
}

Outcome Proxy::perform(const Request& r) {
  if (r.number() == KSL_SETSOCKOPT && r.arg(2) == SO_ASYNC_DELIVERY) return async_delivery(r);
  if (r.number() == KSL_ACCEPT) return accept_call(r);
  if (r.number() == KSL_CLOSE) drop_async(r.fd());
  const bool burst = ose::get8(r.signal(), KSL_BURST) != 0;
  if (!burst || (r.number() != KSL_READ && r.number() != KSL_RECVFROM)) return perform_call(proc_, r);
  // A burst-mode read is tried until it gives something, and answered: its
  // caller waits for the answer.
  Outcome o = failed(ose::BSD_EAGAIN);
  for (uint32_t i = 0; i < kosInetMaxReads() && o.result == -1; ++i) o = perform_call(proc_, r);
  ose::put8(r.signal(), KSL_BURST, 0);
  return o;
}

Outcome Proxy::async_delivery(const Request& r) {
  uint8_t* value;
  if (int e = r.area(3, 4, &value, true)) return failed(e);
  if (r.arg(4) < 4) return failed(ose::BSD_EINVAL);
  const int d = r.fd();
  const BsdSocket* so = bsd_file(proc_, d);
  if (!so) return failed(ose::BSD_EBADF);
  int32_t on;
  std::memcpy(&on, value, 4);  // in the caller's byte order
  if (is_listening(so)) {
    (on ? bsdnet::bsd_fd_set : bsdnet::bsd_fd_clr)(delivering_listeners_, d);
  } else if (!on) {
    drop_async(d);
  } else if (bsdnet::bsd_fd_isset(async_set_, d)) {
    DBGPRINTF(4, "KSL: %s setsockopt(): Could not make socket %d aynchronous\n", name_.text, d);
  } else {
    add_async(d, so);
  }
  return {0, 0};
}

// An accept; the socket it gives, when its listener delivers its accepted
// sockets, is delivered before the answer goes, its input signal-driven no
// more.
Outcome Proxy::accept_call(const Request& r) {
  const Outcome o = perform_call(proc_, r);
  const int listener = r.fd();
  if (o.result < 0 || listener < 0 || listener >= bsdnet::BSD_FD_SETSIZE ||
      !bsdnet::bsd_fd_isset(delivering_listeners_, listener))
    return o;
  const int d = o.result;
  uint8_t off[4] = {};
  const BsdSocket* so = bsd_file(proc_, d);
  if (!so || d >= bsdnet::BSD_FD_SETSIZE || bsd_ioctl(proc_, d, bsdnet::BSD_FIOASYNC, off)) {
    DBGPRINTF(4, "KSL: %s accept(): socket %d could not be made delivered\n", name_.text, d);
    bsd_close_descriptor(proc_, d);
    return failed(ose::BSD_ENOBUFS);
  }
  add_async(d, so);
  return o;
}

// A request from another process than the application: only a hand-over
// from the proxy of the application that gives it is taken.
void Proxy::take_over(ose::SIGNAL* sig) {
  const Request r(sig);
  const ose::PROCESS from = ose::sender(&sig);
  if (!is_handover(r)) {
    DBGPRINTF(4, "KSL: %s signal 0x%08x from 0x%x, not its application: dropped.\n", name_.text, r.number(), from);
    ose::free_buf(&sig);
    return;
  }
  const int error = bsd_handover_take(proc_, get32(sig, KSL_ERRNO), r.fd(), from);
  const Outcome o = error ? failed(error) : Outcome{0, 0};
  if (tracing_) trace_after(r, name_.text, o);
  reply(&sig, o, from);
}

// ---------------------------------------------------------------------------
// The end

void Proxy::close_everything() {
  for (int d = 0; d < proc_->maxfiles; ++d)
    if (proc_->files[d].so) {
      DBGPRINTF(2, "KSL: %s close() called with socket %d.\n", name_.text, d);
      drop_async(d);
      bsd_close_descriptor(proc_, d);
    }
  proc0_delete(proc_);
  bsdfree(proc_);
  ::close(watch_);
}

// Every socket is closed; hand-overs waiting for this proxy go back to their
// givers, their requests refused.
void Proxy::application_died(ose::SIGNAL* sig) {
  DBGPRINTF(2, "KSL: %s Application process (pid 0x%x) died - killing ourselves (pid 0x%x).\n", name_.text, app_,
            self_);
  while (ose::SIGNAL* waiting = ose::receive_w_tmo(0, kSetsockopt)) {
    const Request r(waiting);
    if (ose::sender(&waiting) != app_ && is_handover(r)) {
      bsd_handover_refuse(proc_, get32(waiting, KSL_ERRNO));
      reply(&waiting, failed(ose::BSD_EAGAIN), ose::sender(&waiting));
    } else {
      ose::free_buf(&waiting);
    }
  }
  close_everything();
  ose::free_buf(&sig);
  kosInetProxyControlledCleanup(app_, server_);
}

// The server died: nothing can reach the sockets any more, so they are
// closed too.
void Proxy::server_died(ose::SIGNAL* sig) {
  DBGPRINTF(3, "KSL: %s KOS INET Monitor process died.\n", name_.text);
  close_everything();
  ose::free_buf(&sig);
  ose::kill_proc(self_);
  __builtin_unreachable();
}

// ---------------------------------------------------------------------------
// Asynchronous delivery

void Proxy::add_async(int d, const BsdSocket* so) {
  bsdnet::bsd_fd_set(async_set_, d);
  epoll_event ev{};
  ev.events = EPOLLIN;
  ev.data.u64 = uint64_t(d);
  epoll_ctl(watch_, EPOLL_CTL_ADD, so->fd, &ev);
}

void Proxy::drop_async(int d) {
  if (d < 0 || d >= bsdnet::BSD_FD_SETSIZE) return;
  bsdnet::bsd_fd_clr(delivering_listeners_, d);
  if (!bsdnet::bsd_fd_isset(async_set_, d)) return;
  bsdnet::bsd_fd_clr(async_set_, d);
  if (const BsdSocket* so = proc_->files[d].so) epoll_ctl(watch_, EPOLL_CTL_DEL, so->fd, nullptr);
}

bool Proxy::still_readable(int d) {
  uint8_t one[bsdnet::BSD_FD_SET_BYTES] = {};
  bsdnet::bsd_fd_set(one, d);
  return bsd_select(proc_, d + 1, one, nullptr, nullptr, kNoWait) == 0 && proc_->result > 0;
}

// The input of the asynchronous sockets the watch found readable, in
// signals of up to 200 bytes; a peer's end of stream once, after which the
// socket leaves the set (it stays open). The watch holds the set's sockets
// alone, so that a wake-up costs no poll of every one of them.
void Proxy::async_poll(const int* ready, int count) {
  DBGPRINTF(2, "KSL: %s kosInetProxyAsyncMode() called.\n", name_.text);
  for (int i = 0; i < count; ++i) {
    const int d = ready[i];
    if (d < 0 || d >= bsdnet::BSD_FD_SETSIZE || !bsdnet::bsd_fd_isset(async_set_, d)) continue;
    DBGPRINTF(2, "KSL: %s kosInetProxyAsyncMode() socket %d ready to be read.\n", name_.text, d);
    uint32_t total = 0;
    for (bool more = true; more;) {
      ose::SIGNAL* sig = utils::bkalloc(KSL_ASYNC_BYTES, KSL_ASYNC_DATA);
      if (!sig) {
        DBGPRINTF(4, "kosInetProxyAsyncMode: NULL signal balloc\n");
        return;
      }
      put32(sig, KSL_ASYNC_FD, uint32_t(d));
      uint8_t* data = reinterpret_cast<uint8_t*>(sig) + KSL_ASYNC_DATA_AREA;
      const int error = bsd_recvfrom(proc_, d, data, KSL_ASYNC_MAX_DATA, bsdnet::BSD_MSG_DONTWAIT, nullptr, nullptr);
      if (error == ose::BSD_EAGAIN) {  // its input went meanwhile
        ose::free_buf(&sig);
        break;
      }
      more = false;
      if (!error && proc_->result > 0) {
        const auto n = uint32_t(proc_->result);
        put32(sig, KSL_ASYNC_COUNT, n);
        total += n;
        DBGPRINTF(2, "KSL: %s kosInetProxyAsyncMode() socket %d sending %d bytes to app (0x%x).\n", name_.text, d,
                  int(n), app_);
        more = n == KSL_ASYNC_MAX_DATA && still_readable(d);
      } else {
        DBGPRINTF(2, "KSL: %s kosInetProxyAsyncMode() socket %d closed by remote end.\n", name_.text, d);
        drop_async(d);
        put32(sig, 0, KSL_ASYNC_EOF);
        DBGPRINTF(2, "KSL: %s kosInetProxyAsyncMode() socket %d sending EOF to app (0x%x).\n", name_.text, d, app_);
      }
      ose::send(&sig, app_);
    }
    DBGPRINTF(2, "KSL: %s kosInetProxyAsyncMode() socket %d tot read %d bytes.\n", name_.text, d, int(total));
  }
}

}  // namespace

uint32_t kosInetMaxReads() { return kMaxReads; }

void kosInetProxySendReply(ose::SIGNAL** sig, const char* name, ose::PROCESS to, ose::PROCESS from) {
  const bool tracing = strata::DBGPRINTF_TEST_PRI(2);
  const Time t = tracing ? now() : Time{};
  // A send with the burst flag is answered only when it failed: its caller
  // went on, and takes the error as the socket's next call's. A posted write
  // is answered always: its caller takes its count.
  const uint8_t burst = ose::get8(*sig, KSL_BURST);
  if (burst && burst != KSL_POSTED && int32_t(get32(*sig, KSL_RESULT)) >= 0) {
    if (tracing) DBGPRINTF(2, "KSL: %s not replying. time: 0x%x ticks 0x%x microseconds.\n", name, t.ticks, t.micros);
    ose::free_buf(sig);
    return;
  }
  if (tracing)
    DBGPRINTF(2, "KSL: %s sending message to 0x%x from 0x%x time: 0x%x ticks 0x%x microseconds.\n", name, to, from,
              t.ticks, t.micros);
  relocate(*sig);
  ose::send_w_s(sig, from, to);
}

void kosInetProxyControlledCleanup(ose::PROCESS app, ose::PROCESS server) {
  ose::SIGNAL* cleanup = utils::balloc(12, KSL_PROXY_CLEANUP);
  put32(cleanup, KSL_APP_PID, app);
  ose::send(&cleanup, server);
  ose::kill_proc(ose::current_process());
  __builtin_unreachable();
}

void kosInetProxyMain() { Proxy().run(); }

}  // namespace kosInet
