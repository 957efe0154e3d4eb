// POSIX-style signals over OS signals.
//
// Code written for a POSIX system expects sigaction, kill and signal masks;
// the OS has only message signals. POSIX signal n (1 to 31) travels as the OS
// signal SIG_POSIX_BASE + n. A process that wants POSIX signals calls
// sig_Init on its dispatcher; an arriving signal then runs the installed
// action at once when the signal is enabled, or stays pending (once, however
// often it arrives) until it is enabled.
//
// Unlike their POSIX namesakes, sigaddset, sigdelset, sigemptyset and
// sigfillset change the calling process's enabled set as well as the set they
// are given: a set bit means "delivered on arrival" (the complement of the
// POSIX blocked mask).
//
// Everything runs in the process that owns the signal record, inside its
// dispatcher loop: handlers are ordinary calls made there, never
// asynchronous.
//
// Results: 0 done, -1 failed, unless a call says otherwise. Every call that
// takes a signal number fails for one outside 1 to 31, and every call but
// sigismember, sigsend and kill fails in a process that has not called
// sig_Init (a sender needs no record: the socket service's proxies send the
// stack's signals to their applications).
#pragma once

#include <cstdint>

#include "ose/ose.h"
#include "utils/dispatch.h"

namespace utils {

// OS signal SIG_POSIX_BASE + n carries POSIX signal n (8 bytes: +4 u8 1 asks
// the receiver to send it back to its sender when it is delivered).
inline constexpr ose::SIGSELECT SIG_POSIX_BASE = 0x2F00;
// The attach signal on the process that asked for an acknowledgement of a
// pending signal (8 bytes: +4 u32 the signal number).
inline constexpr ose::SIGSELECT SIG_POSIX_SENDER_DIED = 0x2F20;

// The OS error codes of the emulation.
inline constexpr ose::OSERRCODE SIG_ENOT_SUPPORTED = 0x5300000;  // sigsuspend, sigwait, a bad `how`
inline constexpr ose::OSERRCODE SIG_ENO_MEMORY = 0x5300002;      // no signal record: the process is killed

// A set of signals: bit n - 1 of the words for signal n.
struct sig_set {
  uint32_t bits[4];
};

using sig_handler = void (*)(int n);

// The handler values that are no functions.
inline const sig_handler SIGACT_DEFAULT = nullptr;
inline const sig_handler SIGACT_IGNORE = reinterpret_cast<sig_handler>(1);

// An action: the handler, called with the signal number. The mask and flags
// are the caller's; the emulation only keeps them.
struct sig_action {
  sig_handler handler;
  sig_set mask;
  uint32_t flags;
};

// How sigprocmask changes the enabled set.
inline constexpr int SIG_BLOCK_SET = 1;    // disable the signals of the set
inline constexpr int SIG_UNBLOCK_SET = 2;  // enable them, delivering pending ones
inline constexpr int SIG_SET_MASK = 3;     // disable those of the set, enable all others

// Creates the calling process's signal record (or reuses it, keeping its
// actions), clears its pending and enabled sets, and registers the 32 signal
// numbers with `dispatcher`. Without memory for the record the OS error
// SIG_ENO_MEMORY is reported and the process is killed; a failed registration
// is reported as an OS error carrying the dispatcher's status, and gives -1.
int sig_Init(Dispatcher* dispatcher);

// Replaces the action of signal n with a copy of *action; the ignore handler
// removes it. The replaced action is copied to *old when one was installed
// and `old` is given. Fails without an action.
int sigaction(int n, const sig_action* action, sig_action* old);

// Sets bit n in *set and enables n for the calling process; a pending n is
// delivered at once. The bit is set in *set also when there is no record.
int sigaddset(sig_set* set, int n);

// Clears bit n in *set and disables n for the calling process.
int sigdelset(sig_set* set, int n);

// sigdelset, or sigaddset, for every signal 1 to 31; always 0.
int sigemptyset(sig_set* set);
int sigfillset(sig_set* set);

// 1 when bit n is set, 0 when not, -1 for a bad n or no set. Needs no record.
int sigismember(const sig_set* set, int n);

// Copies the calling process's pending set into *set.
int sigpending(sig_set* set);

// Stores the complement of the enabled set (signals 1 to 31) in *old when
// given, then changes the enabled set by *set (when given) as `how` says. Any
// other `how` reports SIG_ENOT_SUPPORTED and gives -1.
int sigprocmask(int how, const sig_set* set, sig_set* old);

// Not supported: report SIG_ENOT_SUPPORTED and give -1.
int sigsuspend(const sig_set* mask);
int sigwait(const sig_set* set, int* n);

// Sends signal n to `process`, in the name of `sender` when that is not 0,
// asking for an acknowledgement when `acknowledge` is set. Fails also when no
// buffer is had.
int sigsend(ose::PROCESS process, int n, ose::PROCESS sender, bool acknowledge);

// Sends signal n to `process` without acknowledgement.
int kill(ose::PROCESS process, int n);

// The dispatcher's registration id of the 32 numbers, or 0xFFFFFFFF without a
// record.
uint32_t siggethandle();

}  // namespace utils
