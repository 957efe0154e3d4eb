// The TFTP client's main process "tftp": its records, the signals of its
// family, the transfer processes it makes for the table `Tftp` and the put
// service it runs for other processes.
//
// An operator's create of a `Tftp` row becomes a transfer process
// "tftp_client_session" of the main process's block with the transfer's
// context (process variable "TFTP_CONTEXT"). The transfer process sends each
// line it tells its user to the main process (0x3702), which pushes it to
// the operator's CLI and kills the transfer when the operator interrupts
// (result 47). The main process owns every context: it releases one when
// its transfer process died (0x3701), so a context is never released twice
// nor while its process runs.
//
// Other processes stream a file to a TFTP server through 0x4501-0x4503: an
// open answers a handle, which only its opener can use.
#pragma once

#include <cstddef>
#include <cstdint>

#include "ose/ose.h"

namespace oselib::tftp {

// --- The signals of the family, word 0 the number.
inline constexpr ose::SIGSELECT TFTP_CLEANUP_DIED = 0x3700;  // the cleanup process's end, 132 bytes
inline constexpr ose::SIGSELECT TFTP_SESSION_DIED = 0x3701;  // a transfer process's end, 116 bytes
// A line for the user, from a transfer process to the main process.
inline constexpr ose::SIGSELECT TFTP_PUSH_LINE = 0x3702;
inline constexpr ose::OSBUFSIZE kTftpCleanupSignalBytes = 132, kTftpSignalBytes = 116;
namespace push_line {
inline constexpr size_t kAgent = 4, kRequester = 8, kText = 12, kTextBytes = 100, kResult = 112;
}

// The put service: each request is answered with the same signal, its
// result (a code of tftp_client.h) filled in.
inline constexpr ose::SIGSELECT TFTP_PUT_OPEN = 0x4501;   // host, remote name in; handle out
inline constexpr ose::SIGSELECT TFTP_PUT_DATA = 0x4502;   // handle, count, the bytes
inline constexpr ose::SIGSELECT TFTP_PUT_CLOSE = 0x4503;  // handle
namespace put_request {
inline constexpr size_t kResult = 8, kHandle = 12;
inline constexpr size_t kHost = 16, kHostBytes = 16, kRemote = 32;  // open: NUL-terminated texts
inline constexpr size_t kCount = 16, kBytes = 20;                   // data
}  // namespace put_request

// Transfer directions (the table's `DirectionType`).
inline constexpr uint32_t kTftpGet = 1, kTftpPut = 2;

// The client's data, block variable "TFTP_DATA".
struct TftpData {
  uint32_t mainPid;
  uint32_t cleanupPid;
};

// One transfer, process variable "TFTP_CONTEXT" of its process.
struct TftpContext {
  uint32_t direction;  // kTftpGet or kTftpPut
  uint32_t agent;      // the main process's agent handle
  uint32_t requester;  // the front end whose request made the row
  char host[100];      // dotted quad
  char first[100];     // get: the local path; put: the remote name
  char second[100];    // get: the remote name; put: the local path
  uint32_t binary;
  uint32_t output;
  uint32_t blockSize;
};

// --- The records. A missing one raises its event, waits 5 s and kills the
// caller's block (a getter then answers 0); making an existing one raises
// an event and keeps it.
void tftp_init_data();
void tftp_clear_data();
uint32_t tftp_get_tftp_main_pid();
void tftp_set_tftp_main_pid(uint32_t pid);
uint32_t tftp_get_tftp_cleanup_pid();
void tftp_set_tftp_cleanup_pid(uint32_t pid);
// The cleanup process's main process: the getter reads the caller's
// variable "TFTP_PARENT_PID", the setter writes `pid`'s (the caller's id).
ose::PROCESS tftp_get_parent_pid();
void tftp_set_parent_pid(ose::PROCESS pid);
// The caller's transfer context (null when none); `pid`'s.
TftpContext* tftp_get_context();
void tftp_set_context(ose::PROCESS pid, TftpContext* context);

// --- The processes.

// The main process: 1 when its table cannot be registered; otherwise it
// serves for ever.
int tftp_main(int argc, char** argv);
// Makes and starts "tftpCleanup:<s>.<r>" in `block`, attached to give its
// end notice (0x3700); the new process.
ose::PROCESS tftp_create_cleanup_proc(uint32_t subscriber, uint32_t realm, ose::PROCESS block);
// The cleanup process: kills its block at the main process's end.
void tftp_cleanup();
// A transfer process: runs the transfer of its context, tells the user the
// final line (result 0 after success, 36 after a failure) and ends.
void tftp_session();

}  // namespace oselib::tftp
