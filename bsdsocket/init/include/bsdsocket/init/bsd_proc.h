// The process context of a socket proxy in the stack: its process record,
// its descriptor table, its sleep on a socket, the signals the stack posts
// to its application, and the hand-over of a socket between proxies.
#pragma once

#include <cstdint>

#include "bsdsocket/init/bsd_init.h"
#include "ose/ose.h"

namespace bsdsocket {

inline constexpr int kBsdMaxFiles = 1024;  // what a select set holds

struct BsdProc;

// Option 70 of a socket: the address asked (network order; 0: its own),
// and whether the realm's namespace held the address `judged` when its
// addresses were those of `epoch` (BsdStack::address_epoch).
struct BsdSendSource {
  uint32_t asked;
  uint32_t judged;
  uint32_t epoch;
  bool held;
};

// A socket of the realm: one Linux socket, named by the descriptors of one
// or more proxies.
struct BsdSocket {
  int fd;                   // Linux: non-blocking, closed on exec
  uint32_t refs;            // descriptors naming it, and a hand-over carrying it
  ose::PROCESS uid;         // its user id: the pid of the proxy that created it
  int type;                 // BSD socket type
  int protocol;             // its protocol (the probe filter of raw ICMP sockets)
  uint8_t flowed;           // its connection is in the realm's flow table
  uint8_t dontroute;        // SO_DONTROUTE, kept for the flow table, not the kernel's
  int fflags;               // BSD file flags: O_NONBLOCK, O_ASYNC
  ose::PROCESS owner;       // the process its signals go to (F_SETOWN); 0: none
  ose::PROCESS watched_by;  // the proxy whose signal watch holds it; 0: none
  BsdSendSource send_source;
};

// One slot of a descriptor table.
struct BsdDescriptor {
  BsdSocket* so;      // null: free
  uint8_t cloexec;    // FD_CLOEXEC (kept, meaningless here)
  uint8_t in_flight;  // handed over, not yet taken: neither usable nor free
};

// P_INTERRUPTED: the process saw a death notice while it slept.
inline constexpr uint32_t P_INTERRUPTED = 0x2000;

// The stack's record of a proxy (process variable "PROXY_PROC"). The
// proxy allocates it (bsdmalloc), sets app_pid, calls proc0_init, sets pid.
struct BsdProc {
  ose::PROCESS pid;          // the proxy
  ose::PROCESS app_pid;      // the application it serves
  uint32_t sig_outstanding;  // bit n: notice n sent, not yet returned
  uint32_t sig_suppressed;   // bit n: posted again meanwhile
  uint32_t flags;
  int32_t result;  // the last call's result
  BsdStack* stack;
  int signal_watch;  // Linux epoll of the sockets it is the owner of
  int maxfiles;
  int freefile;   // no free descriptor below it
  BsdProc* next;  // the stack's process table
  BsdDescriptor files[kBsdMaxFiles];
};

// The record of the calling process ("PROXY_PROC"); null in others.
BsdProc* bsdcurproc();
void bsdsetcurproc(BsdProc* p);

// Sets up the record of the calling proxy in the block's stack (its
// descriptor limit, its signal watch), enters it in the stack's process
// table and makes it the caller's. False without a stack, or when the watch
// cannot be had (no Linux descriptor).
bool proc0_init(BsdProc* p);

// Undoes proc0_init: closes every descriptor (a socket goes when its last
// descriptor does), gives the hand-overs it issued up (their sockets
// closed) and those waiting for it back to their givers, and leaves the
// process table. The caller frees the record.
void proc0_delete(BsdProc* p);

// The socket of descriptor fd; null for one not open (or in flight).
BsdSocket* bsd_file(const BsdProc* p, int fd);

// A new descriptor of p, the lowest free one not below `wanted`, for the
// socket `so` (whose reference count it raises). 0 with the descriptor in
// *fd, or EINVAL (22) for `wanted` past the limit, EMFILE (24) when no
// descriptor is free.
int falloc_socket(BsdProc* p, int* fd, int wanted, BsdSocket* so);

// Drops descriptor *fd of p without closing its socket, whose reference
// count goes down (the caller holds the socket otherwise). 0, or EBADF (9).
int bsdclose_half(BsdProc* p, int* fd);

// Closes descriptor fd of p (open or in flight); its socket goes with its
// last descriptor.
void bsd_close_descriptor(BsdProc* p, int fd);

// A new socket record for the Linux socket `fd` (closed when the record
// cannot be had: null, counted).
BsdSocket* bsd_socket_new(BsdProc* creator, int fd, int type);

// One reference to `so` less; the last closes its Linux socket and frees it.
void bsd_socket_release(BsdSocket* so);

// Parks the calling proxy until `fd` is ready for `events`, `timeout` ms
// passed (OS_NO_TIMEOUT: no limit), or a death notice it watches for (the
// attach signals 252 and KSL_PROXY_ATTACH) waits in its queue, which the
// proxy handles after the call. 0 when ready; EINTR (4) for a death
// (P_INTERRUPTED is set); EAGAIN (35) when the time ran out.
int bsdPendProc(BsdProc* p, int fd, uint32_t events, ose::OSTIME timeout);

// Posts signal n (1 to 31) of the stack to the application behind p: the
// notice KSL_UNIX_SIGNAL + n from p's proxy, at most one of each number
// until the application returns it; one posted meanwhile follows then.
void bsdSendSig(BsdProc* p, int n);

// The application returned notice n: the one posted meanwhile goes now.
void bsd_signal_returned(BsdProc* p, int n);

// Follows the owner and the O_ASYNC flag of `so` after they changed: its
// owner's record watches it for input (SIGIO, 23, with O_ASYNC) and urgent
// data (SIGURG, 16).
void bsd_watch_signals(BsdProc* p, BsdSocket* so);

// Posts the signals of the owned sockets whose input came since the last
// look (p->signal_watch was readable).
void bsd_post_signals(BsdProc* p);

// The hand-over of descriptor s of proxy p to the proxy `taker` for the
// application `app` (the one that asked): 0 with a one-time token in
// *token, or EBADF (9) when p holds no such descriptor. Until it is taken
// the descriptor is reserved: neither usable nor free.
int bsd_handover_give(BsdProc* p, int s, ose::PROCESS taker, ose::PROCESS app, uint32_t* token);

// Takes the socket of a hand-over token, issued in this stack for p and
// `app`, under exactly descriptor s. 0; EBADF (9) for any other token;
// EMFILE (24) when s is not free in p or past its limit, and the socket
// goes back to its giver under s. The token is spent unless it was not p's.
int bsd_handover_take(BsdProc* p, uint32_t token, int s, ose::PROCESS app);

// Gives the hand-over back to its giver as bsd_handover_take does when it
// fails: for a proxy that ends with the request in its queue.
void bsd_handover_refuse(BsdProc* p, uint32_t token);

}  // namespace bsdsocket
