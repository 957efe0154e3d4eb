// The FTP client's main process "ftp": its records, the signals of its
// family, and the service it runs for other processes of the box.
//
// Operators drive the client through the 35 action tables of ftp.ktc
// (ftp_tables.h): each create runs one command on the operator's session,
// in a session process "ftpSession:0x<key>" of the main process's block,
// whose lines come back to the main process (0x4702) to be pushed to the
// operator. The cleanup process "ftpCleanup:<s>.<r>" ends the block once
// the main process died.
//
// Other processes run a session through 0x4801-0x4806: an open answers a
// handle, which only its opener can use.
#pragma once

#include <cstddef>
#include <cstdint>

#include "ose/ose.h"

namespace oselib::ftp {

// --- The signals of the family, word 0 the number.
inline constexpr ose::SIGSELECT FTP_CLEANUP_ATTACH_SIG = 0x4700;  // the cleanup process ended
inline constexpr ose::SIGSELECT FTP_SESSION_ATTACH_SIG = 0x4701;  // a session process ended
inline constexpr ose::SIGSELECT FTP_PUSH_MESSAGE_SIG = 0x4702;    // a line for an operator
inline constexpr ose::SIGSELECT FTP_MGMT_ATTACH_SIG = 0x4703;     // an operator's front end ended
inline constexpr ose::SIGSELECT FTP_RUN_ACTION_SIG = 0x4704;      // run the action; back with its status
inline constexpr ose::OSBUFSIZE kFtpSignalBytes = 2016, kFtpMgmtAttachBytes = 4;
namespace push_line {
inline constexpr size_t kAgent = 4, kKey = 8, kText = 12, kTextBytes = 2000, kResult = 2012;
}
inline constexpr size_t kFtpActionStatus = 4;
// Action statuses: the session is over; the command failed (session kept).
inline constexpr int32_t kFtpSessionOver = -1, kFtpCommandFailed = -2;

// The service for other processes: each request is answered with the same
// signal, its result at +8.
inline constexpr ose::SIGSELECT FTP_OPEN_REQ = 0x4801;
inline constexpr ose::SIGSELECT FTP_OPEN_FILE_REQ = 0x4802;
inline constexpr ose::SIGSELECT FTP_WRITE_REQ = 0x4803;
inline constexpr ose::SIGSELECT FTP_CLOSE_REQ = 0x4804;
inline constexpr ose::SIGSELECT FTP_CLOSE_FILE_REQ = 0x4805;
inline constexpr ose::SIGSELECT FTP_QUOTE_REQ = 0x4806;
namespace service {
inline constexpr size_t kResult = 8, kHandle = 12;
// Open: NUL-terminated texts within their widths.
inline constexpr size_t kHost = 12, kHostBytes = 16, kPort = 28, kPortBytes = 6, kUser = 34, kUserBytes = 30,
                        kPassword = 64;
inline constexpr size_t kName = 16, kNameBytes = 100, kMode = 116;  // open file
inline constexpr size_t kCount = 16, kBytes = 20;                   // write
inline constexpr size_t kCommand = 16;                              // quote
}  // namespace service

// The client's data, block variable "FTP_DATA".
struct FtpData {
  uint32_t mainPid;
  uint32_t cleanupPid;
};

// --- The records. A missing one raises its event, waits 5 s and kills the
// caller's block (a getter then answers 0); making an existing one raises
// an event and keeps it.
void ftp_init_data();
void ftp_clear_data();
uint32_t ftp_get_ftp_main_pid();
void ftp_set_ftp_main_pid(uint32_t pid);
uint32_t ftp_get_ftp_cleanup_pid();
void ftp_set_ftp_cleanup_pid(uint32_t pid);
// The cleanup process's main process: the getter reads the caller's
// "FTP_PARENT_PID", the setter writes `pid`'s (the caller's id).
ose::PROCESS ftp_get_parent_pid();
void ftp_set_parent_pid(ose::PROCESS pid);

// The cleanup process "ftpCleanup:<subscriber>.<realm>" in `block`,
// attached to tell the caller its end (0x4700); its id.
ose::PROCESS ftp_create_cleanup_proc(uint32_t subscriber, uint32_t realm, ose::PROCESS block);
// The cleanup process: kills its block once the main process ended.
void ftp_cleanup();

// The main process (kiosk's LMPOC_ftp_main): 1 when a table could not be
// registered; otherwise it serves for ever.
int ftp_main(int argc, char** argv);

}  // namespace oselib::ftp
