// The signals of the SSH server family: what its processes send each other.
//
// Every buffer is big-endian, read and written through ose/bytes.h at the
// offsets below (the signal number is the word at 0).
#pragma once

#include <cstdint>

#include "ose/ose.h"

namespace ssh {

// The main process's attach on the daemon: it arrives, with the dead
// daemon as sender, when the daemon ends. Nothing but the number.
inline constexpr ose::SIGSELECT SSHD_DAEMON_ATTACH_SIG = 11520;
// The main process's attach on the main cleanup process.
inline constexpr ose::SIGSELECT SSHD_CLEANUP_ATTACH_SIG = 11521;
// Both attach signals are 76 bytes, the size of the session records below.
inline constexpr ose::OSBUFSIZE kSshdAttachBytes = 76;

// A new session process, from the daemon to the main process, which sends
// the buffer back as its acknowledgement; and the main process's attach on
// that session process, which comes back when it ends. Both carry:
inline constexpr ose::SIGSELECT SSHD_HOOKUP_SESSION_SIG = 11525;
inline constexpr ose::SIGSELECT SSHD_UNHOOK_SESSION_SIG = 11526;
namespace hookup {
inline constexpr uint32_t kClientAddress = 4;  // IPv4, host order as a number
inline constexpr uint32_t kClientPort = 8;
inline constexpr uint32_t kSessionPid = 12;  // the session process
inline constexpr uint32_t kName = 16;        // its name, NUL-terminated
inline constexpr uint32_t kNameBytes = 60;
inline constexpr ose::OSBUFSIZE kBytes = 76;
}  // namespace hookup

// The connection a new session process serves, from the daemon, 28 bytes:
// the socket (handed over to the session process), the address length (16)
// and the peer's socket address (length, family, port, IPv4 address, 8
// bytes zero).
inline constexpr ose::SIGSELECT SSHD_ACCEPT_SIG = 30386;
namespace accept {
inline constexpr uint32_t kSocket = 4;
inline constexpr uint32_t kAddressLength = 8;
inline constexpr uint32_t kAddress = 12;
inline constexpr uint32_t kAddressBytes = 16;
inline constexpr ose::OSBUFSIZE kBytes = 28;
}  // namespace accept

// Wakes a process of the family. As sshd_WakeUpProcess sends it, 44 bytes:
// a command (1: the main process runs its daemon check at once), the length
// of the data and 32 bytes of data; as the kill-state service sends it to
// a session process, the number alone (4 bytes).
inline constexpr ose::SIGSELECT SSHD_WAKEUP = 11532;
namespace wakeup {
inline constexpr uint32_t kCommand = 4;
inline constexpr uint32_t kLength = 8;
inline constexpr uint32_t kData = 12;
inline constexpr uint32_t kDataBytes = 32;
inline constexpr ose::OSBUFSIZE kBytes = 44;
inline constexpr ose::OSBUFSIZE kShortBytes = 4;
inline constexpr uint32_t kCheckDaemon = 1;
// From the SFTP process to its session process: the session ends with
// "sftp internal error in '<data>'".
inline constexpr uint32_t kSftpFailed = 2;
}  // namespace wakeup

// The SFTP stream between a session process and its SFTP process, both
// ways: the number, the length, then that many bytes; each buffer is
// allocated 26 bytes longer.
inline constexpr ose::SIGSELECT SSHD_SFTP_REQUEST_SIG = 11528;       // client bytes, the last piece
inline constexpr ose::SIGSELECT SSHD_SFTP_REQUEST_FRAG_SIG = 11529;  // client bytes, more follow
inline constexpr ose::SIGSELECT SSHD_SFTP_REPLY_SIG = 11530;         // answer bytes, the last piece
inline constexpr ose::SIGSELECT SSHD_SFTP_REPLY_FRAG_SIG = 11531;    // 4096 answer bytes, more follow
namespace sftp {
inline constexpr uint32_t kLength = 4;
inline constexpr uint32_t kData = 8;
inline constexpr uint32_t kSlack = 26;
}  // namespace sftp

}  // namespace ssh
