// The interpreter's event loop on the OS kernel: Tcl's notifier waits on an
// epoll set of the file handlers through ose::wait_fd, so that vwait and
// update let the module's other processes run instead of stopping the
// scheduler thread in select.
#include <sys/epoll.h>
#include <unistd.h>

#include <map>

#include "layer.h"
#include "ose/ose.h"

namespace tcl_ose {
namespace {

struct Handler {
  int mask;
  int ready = 0;
  bool queued = false;
  Tcl_FileProc* proc;
  ClientData data;
};

struct FileEvent {
  Tcl_Event header;
  int fd;
};

std::map<int, Handler> g_handlers;
int g_epoll = -1;

uint32_t epollEvents(int mask) {
  return ((mask & TCL_READABLE) ? uint32_t(EPOLLIN) : 0u) | ((mask & TCL_WRITABLE) ? uint32_t(EPOLLOUT) : 0u) |
         ((mask & TCL_EXCEPTION) ? uint32_t(EPOLLPRI) : 0u);
}

int tclMask(uint32_t events) {
  return ((events & (EPOLLIN | EPOLLHUP | EPOLLERR)) ? TCL_READABLE : 0) | ((events & EPOLLOUT) ? TCL_WRITABLE : 0) |
         ((events & EPOLLPRI) ? TCL_EXCEPTION : 0);
}

void createFileHandler(int fd, int mask, Tcl_FileProc* proc, ClientData data) {
  if (g_epoll < 0) g_epoll = epoll_create1(EPOLL_CLOEXEC);
  epoll_event ev{};
  ev.events = epollEvents(mask);
  ev.data.fd = fd;
  const bool known = g_handlers.count(fd) != 0;
  Handler& h = g_handlers[fd];
  h.mask = mask;
  h.proc = proc;
  h.data = data;
  epoll_ctl(g_epoll, known ? EPOLL_CTL_MOD : EPOLL_CTL_ADD, fd, &ev);
}

void deleteFileHandler(int fd) {
  if (g_handlers.erase(fd) == 1) epoll_ctl(g_epoll, EPOLL_CTL_DEL, fd, nullptr);
}

int fileEventProc(Tcl_Event* event, int flags) {
  if (!(flags & TCL_FILE_EVENTS)) return 0;
  const auto it = g_handlers.find(reinterpret_cast<FileEvent*>(event)->fd);
  if (it == g_handlers.end()) return 1;
  Handler h = it->second;
  it->second.queued = false;
  it->second.ready = 0;
  // The handler may delete itself: it is called on a copy.
  if (const int mask = h.ready & h.mask) h.proc(h.data, mask);
  return 1;
}

// Queues an event for each handler whose descriptor is ready; the count.
int queueReady() {
  epoll_event events[32];
  const int n = epoll_wait(g_epoll, events, 32, 0);
  int queued = 0;
  for (int i = 0; i < n; ++i) {
    const auto it = g_handlers.find(events[i].data.fd);
    if (it == g_handlers.end()) continue;
    it->second.ready |= tclMask(events[i].events);
    if (it->second.queued) continue;
    it->second.queued = true;
    auto* event = reinterpret_cast<FileEvent*>(Tcl_Alloc(sizeof(FileEvent)));
    event->header.proc = fileEventProc;
    event->fd = events[i].data.fd;
    Tcl_QueueEvent(&event->header, TCL_QUEUE_TAIL);
    ++queued;
  }
  return queued;
}

int waitForEvent(const Tcl_Time* time) {
  const ose::OSTIME timeout = time ? ose::OSTIME(time->sec * 1000 + (time->usec + 999) / 1000) : ose::OS_NO_TIMEOUT;
  if (g_handlers.empty()) {
    // Nothing could ever wake a wait without limit.
    if (!time) return -1;
    if (timeout > 0) ose::delay(timeout);
    return 0;
  }
  ose::wait_fd(g_epoll, EPOLLIN, timeout);
  return queueReady() > 0 ? 1 : 0;
}

void setTimer(const Tcl_Time*) {}
ClientData initNotifier() { return nullptr; }
void finalizeNotifier(ClientData) {}
void alertNotifier(ClientData) {}
void serviceModeHook(int) {}

}  // namespace

void setNotifier() {
  Tcl_NotifierProcs procs = {setTimer,     waitForEvent,     createFileHandler, deleteFileHandler,
                             initNotifier, finalizeNotifier, alertNotifier,     serviceModeHook};
  Tcl_SetNotifier(&procs);
}

}  // namespace tcl_ose
