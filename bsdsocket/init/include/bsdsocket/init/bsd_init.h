// The socket service's stack of a realm: the Linux kernel's, in a network
// namespace of the realm's own (bsdsocket/init/README.md says what the
// stack's glue means on Linux).
//
// Everything here runs in the processes of one socket-service block: the
// socket layer's process, the monitor and server, and the proxies. They are
// fibers of one Linux process and switch only inside kernel calls, so the
// stack's records need no lock.
#pragma once

#include <cstddef>
#include <cstdint>

#include "ose/ose.h"

namespace bsdsocket {

struct BsdProc;
struct BsdFlows;
struct BsdIfCounters;
struct BsdSnapshots;
struct Handover;

// The stack of one realm, reached through the block's pointer variable
// "BSD_STACK".
struct BsdStack {
  uint32_t realm;
  int host_netns;  // the module's own namespace, to come back to
  int netns;       // the realm's; -1: the realm's sockets live in the host's
  // The descriptors one process record may hold (at most kBsdMaxFiles).
  int maxfiles;
  BsdProc* procs;       // the process table: every proxy's record
  Handover* handovers;  // sockets on their way from one proxy to another
  // The interface "eth": its TUN (-1 until the first address), the
  // process that reads it, what passed it, and the flows whose datagrams
  // are marked.
  int tun;
  ose::PROCESS tun_reader;
  BsdIfCounters* if_counters;
  BsdFlows* flows;
  BsdSnapshots* snapshots;  // the connection tables' last reads
  // Grows with each change of the addresses in the realm's namespace.
  uint32_t address_epoch;
};

// The stack of the caller's block; null before bsdInit.
BsdStack* bsd_stack();

// Brings the stack of the caller's block up for the realm named by the
// block's text variable "REALM", once: a later call (a socket service
// started again in the block) keeps it, and its namespace.
//
// With the rights (CAP_NET_ADMIN and CAP_SYS_ADMIN), the realm gets a
// network namespace of its own, with loopback (127.0.0.1) up, in which every
// socket of the realm is opened; its path, for `nsenter --net=`, is the
// block's text variable "REALM_NETNS" ("/proc/<pid>/fd/<n>": it lasts as
// long as the module). Without the rights, or where the card's "main" says
// "no" in its variable "realm.<subscriber>.<realm>.netns" (the box sets it
// from the profile key of that name; subscriber 0), the realm's sockets are
// the host's and "REALM_NETNS" is not set. The module's soft descriptor
// limit is raised to its hard one.
// False when the stack cannot be had: no memory, or a namespace that the
// rights allowed but that could not be made.
bool bsdInit();

// Opens a Linux socket (non-blocking, closed on exec) in the realm's
// namespace; -1 with errno otherwise.
int bsd_realm_socket(const BsdStack* stack, int domain, int type, int protocol);

// Moves the scheduler thread into the realm's namespace (false: it could
// not, or the realm has none), and back (errno kept). What is opened in
// between lives there.
bool bsd_enter_realm(const BsdStack* stack);
void bsd_leave_realm(const BsdStack* stack);

// Zeroed memory of the module heap for the stack's records; null when the
// heap has none, counted in bsdHeapAllocFail. The service's calls fail with
// ENOBUFS (55) then; nothing waits for memory.
void* bsdmalloc(size_t size);
void bsdfree(void* p);
extern uint32_t bsdHeapAllocFail;

}  // namespace bsdsocket
