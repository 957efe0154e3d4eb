// The service process "sshd" (sshd:<vSwitch>.<vRouter>): the root of one
// SSH server's family of processes.
//
// It owns the SshdEnv of the family, registers the five SSH tables, waits
// until the configuration replay is complete, starts its cleanup process
// (the watchdog of its main loop) and the daemon, and then supervises them
// and every session: configuration changes, client keys, idle and
// authentication time, sessions told to end that did not, stalled loops and
// unanswered keep-alives. A daemon that ends is made again at once; a
// cleanup process that ends is made again as the main monitor.
//
// Signals it takes, each only from the process its protocol names (any
// other is traced and freed):
//   0xA19 the replay's completion, from itself, only while starting;
//   11520 its attach on the daemon, 11521 on the cleanup process, 11526 on
//         a session process: each only as the attachment it armed, the
//         dead process the sender;
//   11525 a new session process, from the recorded daemon: answered to
//         its sender, and an attach on the session process armed;
//   11532 a wake-up, from a process of the family.
#pragma once

#include <cstdint>

#include "ose/ose.h"
#include "ssh/sshd_checks.h"

namespace ssh {

// The entry of the daemon (sshdD:<vSwitch>.<vRouter>), which the daemon's
// unit registers; create_sshd_proc makes no daemon while none is.
using SshdDaemonEntry = void (*)();
void sshd_SetDaemonEntry(SshdDaemonEntry entry);

// Creates the daemon in the caller's block, attached with
// SSHD_DAEMON_ATTACH_SIG, and starts it while adminState is 1 (the event
// "Secure Shell Server Start - Started", else "... - Disabled": it stays
// created, and is made again when the state changes); its id, or 0 when
// there is no daemon entry.
ose::PROCESS create_sshd_proc(uint32_t subscriber, uint32_t realm);

// Gives `child`, a new process of the family, the caller's environment,
// the caller as its parent (SSHD_PARENT_PID) and its vSwitch and vRouter.
void sshd_Adopt(ose::PROCESS child, uint32_t subscriber, uint32_t realm);

// The kinds of cleanup process, and their letters in "sshdCln%s:%d.%d".
inline constexpr uint32_t SSHD_CLEANUP_MAIN = 400;     // "M"
inline constexpr uint32_t SSHD_CLEANUP_DAEMON = 401;   // "D": a main monitor made again
inline constexpr uint32_t SSHD_CLEANUP_SESSION = 402;  // "S"
inline constexpr uint32_t SSHD_CLEANUP_LOGIN = 403;    // "L"
inline constexpr uint32_t SSHD_CLEANUP_SFTP = 404;     // "F"

// Creates and starts a cleanup process in `block` (0: the caller's) that
// attaches to the caller and kills its own block when the caller ends; the
// caller attaches to it with SSHD_CLEANUP_ATTACH_SIG. Its id.
ose::PROCESS create_sshd_cleanup_proc(uint32_t subscriber, uint32_t realm, ose::PROCESS block, uint32_t kind);

// The cleanup process's entry. As the main monitor (the process recorded
// in pidMainCleanup) it also watches the main loop: past a grace of 49 s
// without a pass it kills its block in active monitor mode, and only
// warns in passive mode.
void sshd_cleanup();
inline constexpr uint32_t kSshdMainGraceSeconds = 49;

// The service process's entry: never returns after its start-up; 1 when a
// table could not be registered.
int sshd_main(int argc, char** argv);

}  // namespace ssh
