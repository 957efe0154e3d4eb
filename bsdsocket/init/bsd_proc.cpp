// A proxy's process context: its record and descriptor table, its sleep,
// the stack's signals to its application, and hand-overs between proxies.

#include "bsdsocket/init/bsd_proc.h"

#include <sys/epoll.h>
#include <sys/random.h>
#include <unistd.h>

#include "bsdsocket/init/bsd_if.h"
#include "kit/bsdnet/bsd.h"
#include "kosInetApi/ksl_signals.h"
#include "ose/files.h"
#include "strata/layer/layer_util.h"
#include "utils/proc.h"
#include "utils/unixSignal/unixSignal.h"

namespace bsdsocket {

// A socket on its way from one proxy to another.
struct Handover {
  uint32_t token;
  BsdProc* giver;
  int s;               // the giver's descriptor, reserved meanwhile
  ose::PROCESS taker;  // the proxy that is to take it
  ose::PROCESS app;    // the application that asked
  Handover* next;
};

namespace {

constexpr char kProcVariable[] = "PROXY_PROC";
constexpr int kSigUrg = 16;
constexpr int kSigIo = 23;

// The notices that end a proxy's sleep in the stack: its application's
// death and the server's.
constexpr ose::SIGSELECT kDeaths[] = {2, ose::OS_ATTACH_SIG, kosInetApi::KSL_PROXY_ATTACH};

BsdProc* find_proc(const BsdStack* stack, ose::PROCESS pid) {
  for (BsdProc* p = stack->procs; p; p = p->next)
    if (p->pid == pid) return p;
  return nullptr;
}

void unlink_proc(BsdProc* p) {
  for (BsdProc** at = &p->stack->procs; *at; at = &(*at)->next)
    if (*at == p) {
      *at = p->next;
      return;
    }
}

// The socket leaves the signal watch that holds it.
void unwatch(const BsdStack* stack, BsdSocket* so) {
  if (!so->watched_by) return;
  if (BsdProc* holder = find_proc(stack, so->watched_by))
    epoll_ctl(holder->signal_watch, EPOLL_CTL_DEL, so->fd, nullptr);
  so->watched_by = 0;
}

bool valid_descriptor(const BsdProc* p, int fd) { return fd >= 0 && fd < p->maxfiles; }

void take_slot(BsdProc* p, int fd, BsdSocket* so) {
  p->files[fd] = {so, 0, 0};
  ++so->refs;
  if (fd == p->freefile) ++p->freefile;
}

void free_slot(BsdProc* p, int fd) {
  p->files[fd] = {};
  if (fd < p->freefile) p->freefile = fd;
}

// A fresh token: random, never 0, not in use in the stack.
uint32_t new_token(const BsdStack* stack) {
  for (;;) {
    uint32_t token = 0;
    if (getrandom(&token, sizeof token, 0) != sizeof token || token == 0) continue;
    bool used = false;
    for (const Handover* h = stack->handovers; h; h = h->next) used = used || h->token == token;
    if (!used) return token;
  }
}

// Unlinks and frees the hand-overs `which` selects, after `done` saw each.
template <class Which, class Done>
void drop_handovers(BsdStack* stack, Which&& which, Done&& done) {
  for (Handover** at = &stack->handovers; *at;) {
    Handover* h = *at;
    if (!which(*h)) {
      at = &h->next;
      continue;
    }
    *at = h->next;
    done(*h);
    bsdfree(h);
  }
}

// The giver's reserved descriptor is its own again.
void give_back(const Handover& h) { h.giver->files[h.s].in_flight = 0; }

struct Name {
  char text[64];
};
Name name_of(ose::PROCESS pid) {
  Name n;
  utils::get_proc_name(pid, n.text, sizeof n.text);
  return n;
}

}  // namespace

BsdProc* bsdcurproc() { return reinterpret_cast<BsdProc*>(ose::get_envp(ose::current_process(), kProcVariable)); }

void bsdsetcurproc(BsdProc* p) {
  ose::set_envp(ose::current_process(), kProcVariable, reinterpret_cast<ose::OSADDRESS>(p));
}

bool proc0_init(BsdProc* p) {
  p->stack = bsd_stack();
  if (!p->stack) return false;
  p->signal_watch = epoll_create1(EPOLL_CLOEXEC);
  if (p->signal_watch < 0) return false;
  p->maxfiles = p->stack->maxfiles;
  p->pid = ose::current_process();
  p->next = p->stack->procs;
  p->stack->procs = p;
  bsdsetcurproc(p);
  return true;
}

void proc0_delete(BsdProc* p) {
  BsdStack* stack = p->stack;
  drop_handovers(
      stack, [p](const Handover& h) { return h.giver == p; }, [](const Handover&) {});
  drop_handovers(
      stack, [p](const Handover& h) { return h.taker == p->pid; }, give_back);
  for (int fd = 0; fd < p->maxfiles; ++fd)
    if (p->files[fd].so) bsd_close_descriptor(p, fd);
  unlink_proc(p);
  ::close(p->signal_watch);
}

BsdSocket* bsd_file(const BsdProc* p, int fd) {
  if (!valid_descriptor(p, fd) || p->files[fd].in_flight) return nullptr;
  return p->files[fd].so;
}

int falloc_socket(BsdProc* p, int* fd, int wanted, BsdSocket* so) {
  if (!valid_descriptor(p, wanted)) return ose::BSD_EINVAL;
  for (int i = wanted < p->freefile ? p->freefile : wanted; i < p->maxfiles; ++i)
    if (!p->files[i].so) {
      take_slot(p, i, so);
      *fd = i;
      return 0;
    }
  return ose::BSD_EMFILE;
}

int bsdclose_half(BsdProc* p, int* fd) {
  if (!valid_descriptor(p, *fd) || !p->files[*fd].so) return ose::BSD_EBADF;
  --p->files[*fd].so->refs;
  free_slot(p, *fd);
  return 0;
}

void bsd_close_descriptor(BsdProc* p, int fd) {
  BsdSocket* so = p->files[fd].so;
  free_slot(p, fd);
  bsd_socket_release(so);
}

BsdSocket* bsd_socket_new(BsdProc* creator, int fd, int type) {
  auto* so = static_cast<BsdSocket*>(bsdmalloc(sizeof(BsdSocket)));
  if (!so) {
    ::close(fd);
    return nullptr;
  }
  so->fd = fd;
  so->uid = creator->pid;
  so->type = type;
  return so;
}

void bsd_socket_release(BsdSocket* so) {
  if (so->refs > 0 && --so->refs > 0) return;
  if (const BsdStack* stack = bsd_stack()) unwatch(stack, so);
  // A connection's end still leaves after the close, marked as the rest.
  if (so->flowed && so->type == bsdnet::BSD_SOCK_STREAM)
    bsd_flow_release_socket(so->fd);
  else if (so->flowed)
    bsd_flow_forget_socket(so->fd);
  ::close(so->fd);
  bsdfree(so);
}

int bsdPendProc(BsdProc* p, int fd, uint32_t events, ose::OSTIME timeout) {
  if (strata::DBGPRINTF_TEST_PRI(2)) strata::DBGPRINTF(2, "%s: bsdPendProc\n", name_of(0).text);
  const uint32_t seen = ose::wait_fd(fd, events, kDeaths, timeout);
  if (seen & ose::OS_FD_SIGNAL) {
    p->flags |= P_INTERRUPTED;
    return ose::BSD_EINTR;
  }
  return seen ? 0 : ose::BSD_EAGAIN;
}

void bsdSendSig(BsdProc* p, int n) {
  const uint32_t bit = n >= 0 && n < 32 ? 1u << n : 0;
  const bool tracing = strata::DBGPRINTF_TEST_PRI(2);
  if (p->sig_outstanding & bit) {
    p->sig_suppressed |= bit;
    if (tracing)
      strata::DBGPRINTF(2, "%s: bsdSendSig: NOT sending signal 0x%x to %s.  Previous signal not handled yet\n",
                        name_of(0).text, n, name_of(p->pid).text);
    return;
  }
  p->sig_outstanding |= bit;
  if (tracing)
    strata::DBGPRINTF(2, "%s: bsdSendSig: sending signal 0x%x to %s\n", name_of(0).text, n, name_of(p->pid).text);
  utils::sigsend(p->app_pid, n, p->pid, true);
}

void bsd_signal_returned(BsdProc* p, int n) {
  const uint32_t bit = 1u << n;
  p->sig_outstanding &= ~bit;
  if (!(p->sig_suppressed & bit)) return;
  p->sig_suppressed &= ~bit;
  bsdSendSig(p, n);
}

void bsd_watch_signals(BsdProc* p, BsdSocket* so) {
  unwatch(p->stack, so);
  BsdProc* owner = so->owner ? find_proc(p->stack, so->owner) : nullptr;
  if (!owner) return;
  epoll_event ev{};
  ev.events = EPOLLET | EPOLLPRI | (so->fflags & bsdnet::BSD_O_ASYNC ? uint32_t(EPOLLIN | EPOLLRDHUP) : 0u);
  ev.data.ptr = so;
  if (epoll_ctl(owner->signal_watch, EPOLL_CTL_ADD, so->fd, &ev) == 0) so->watched_by = owner->pid;
}

void bsd_post_signals(BsdProc* p) {
  epoll_event events[32];
  const int n = epoll_wait(p->signal_watch, events, 32, 0);
  for (int i = 0; i < n; ++i) {
    const auto* so = static_cast<const BsdSocket*>(events[i].data.ptr);
    if (events[i].events & EPOLLPRI) bsdSendSig(p, kSigUrg);
    if ((events[i].events & (EPOLLIN | EPOLLRDHUP | EPOLLHUP)) && (so->fflags & bsdnet::BSD_O_ASYNC))
      bsdSendSig(p, kSigIo);
  }
}

int bsd_handover_give(BsdProc* p, int s, ose::PROCESS taker, ose::PROCESS app, uint32_t* token) {
  if (!bsd_file(p, s)) return ose::BSD_EBADF;
  auto* h = static_cast<Handover*>(bsdmalloc(sizeof(Handover)));
  if (!h) return ose::BSD_ENOBUFS;
  *h = {new_token(p->stack), p, s, taker, app, p->stack->handovers};
  p->stack->handovers = h;
  p->files[s].in_flight = 1;
  *token = h->token;
  return 0;
}

int bsd_handover_take(BsdProc* p, uint32_t token, int s, ose::PROCESS app) {
  Handover* found = nullptr;
  for (Handover* h = p->stack->handovers; h; h = h->next)
    if (h->token == token && h->taker == p->pid && h->app == app) found = h;
  if (!found) return ose::BSD_EBADF;
  int error = ose::BSD_EMFILE;
  drop_handovers(
      p->stack, [found](const Handover& h) { return &h == found; },
      [&](const Handover& h) {
        if (!valid_descriptor(p, s) || p->files[s].so) {
          give_back(h);
          return;
        }
        take_slot(p, s, h.giver->files[h.s].so);
        int given = h.s;
        bsdclose_half(h.giver, &given);
        error = 0;
      });
  return error;
}

void bsd_handover_refuse(BsdProc* p, uint32_t token) {
  drop_handovers(
      p->stack, [&](const Handover& h) { return h.token == token && h.taker == p->pid; }, give_back);
}

}  // namespace bsdsocket
