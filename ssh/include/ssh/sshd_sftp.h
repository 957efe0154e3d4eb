// The SFTP server of a session: SFTP version 3 (draft-ietf-secsh-filexfer-02)
// over the files of the flash and RAM volumes, in an SFTP process of its
// own that the session process feeds with the client's channel bytes.
//
// Contract. sshd_sftp_init() gives the caller's session slot its SFTP state
// (the input and output buffers, 100 handle slots, the last attributes);
// sshd_sftp_free() frees it with the slot (what its handles hold are the
// SFTP process's descriptors, released when that process ends). The
// SFTP process (sftp_spawn) takes SSHD_SFTP_REQUEST_FRAG_SIG (more to come)
// and SSHD_SFTP_REQUEST_SIG (the last piece of a forwarding) from its
// session process (the slot's spawnPid) only, processes one request per
// signal or per pass while input waits, and answers in reply signals of at
// most 4096 bytes. The slot's sftpInputBytes follows the input as it
// changes; when a request handled brings what waits for the process below
// the flow-control mark, the session is woken (its window adjustment was
// held). Paths are the client's, resolved by the OS file library
// against the process's working directory; no path leaves its volume (the
// library refuses ".." and links out with EACCES), and the box's secret
// stores are neither opened, listed, renamed nor removed ("Permission
// denied"). A request longer than 262144 bytes ends the session.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <ctime>
#include <string>

#include "ose/files.h"
#include "ose/ose.h"

namespace ssh {

struct SshdSession;

inline constexpr size_t kSftpHandles = 100;
inline constexpr uint32_t kSftpMaxRequest = 0x40000;
inline constexpr size_t kSftpReplyPiece = 4096;
// The pace of the SFTP process: a wait after each reply piece, and after
// each write one by its size (it paces writes to flash), in milliseconds.
inline constexpr uint32_t kSftpPieceWaitMs = 1;
constexpr uint32_t sshd_sftp_write_pause(size_t length) {
  return length > 30720 ? 15 : length > 20480 ? 10 : length > 10240 ? 5 : length > 5120 ? 2 : 1;
}
inline constexpr uint32_t kSftpReadMax = 4096;
inline constexpr size_t kSftpReaddirEntries = 10;
inline constexpr uint32_t kSftpVersion = 3;

// Attribute flags and the status codes of version 3.
inline constexpr uint32_t SSH_FILEXFER_ATTR_SIZE = 0x1, SSH_FILEXFER_ATTR_UIDGID = 0x2,
                          SSH_FILEXFER_ATTR_PERMISSIONS = 0x4, SSH_FILEXFER_ATTR_ACMODTIME = 0x8,
                          SSH_FILEXFER_ATTR_EXTENDED = 0x80000000;
inline constexpr uint32_t SSH2_FX_OK = 0, SSH2_FX_EOF = 1, SSH2_FX_NO_SUCH_FILE = 2, SSH2_FX_PERMISSION_DENIED = 3,
                          SSH2_FX_FAILURE = 4, SSH2_FX_BAD_MESSAGE = 5, SSH2_FX_OP_UNSUPPORTED = 8;

struct SftpAttrib {
  uint32_t flags = 0;
  uint64_t size = 0;
  uint32_t uid = 0, gid = 0, perm = 0, atime = 0, mtime = 0;
};

// The SFTP process's pauses kept to their schedule: the platform's timer
// ends each wait a little late (some 70 us a millisecond here), which,
// added to every answer piece and every write, made a paced transfer a
// tenth slower than its pace. A pause that begins within two milliseconds
// of the last one's due end continues the run and is due a whole pause
// after that end (waited to the nearest millisecond); so a late end, or the
// work between two pauses, is made good by the next wait, and a run keeps
// its pace on average, never more than half a millisecond ahead of it. A
// pause after a longer break starts a new run in full.
class SftpPace {
 public:
  // The milliseconds to wait now, at `now_us`, for a pause of `ms`.
  ose::OSTIME wait_ms(ose::OSTIME ms, uint64_t now_us);

 private:
  uint64_t due_us_ = 0;  // when the last pause was to end; 0 before the first
};

enum class SftpUse : uint32_t { free = 0, directory = 1, file = 2 };

struct SftpHandle {
  SftpUse use = SftpUse::free;
  ose::DIR* dir = nullptr;
  int fd = -1;
  std::string name;  // the path of the open request
};

// A session's SFTP state (`sftpInfo`).
struct SftpInfo {
  uint32_t version = 0;
  std::string input, output;
  std::array<SftpHandle, kSftpHandles> handles;
  SftpAttrib attributes;
  SftpPace pace;
};

// The caller's slot gets a new SFTP state: 1; 0 when it cannot be made; -1
// when the caller has no slot.
int sshd_sftp_init();
// Ends the slot's SFTP process (unless it is the caller) and frees the
// SFTP state; nothing without one.
void sshd_sftp_free(SshdSession* slot);

// process(): decodes and performs one request of `info`'s input and leaves
// its answer in the output; a write's pause comes once the request is out
// of the input, so that the session lets the client send the next one
// meanwhile. False when the session must end: `failure`
// then names where ("process - bad msg-length"), for the reason "sftp
// internal error in '%s'".
bool sftp_process_request(SftpInfo& info, SshdSession* slot, std::string* failure);
// One request, then the whole output to `requester` (sftp_send_reply).
bool sftp_Process(SftpInfo& info, SshdSession* slot, ose::PROCESS requester, std::string* failure);
// `length` bytes of the output in reply signals: 4096-byte
// SSHD_SFTP_REPLY_FRAG_SIGs while more remain, the rest in one
// SSHD_SFTP_REPLY_SIG, 1 ms after each; then consumed from the output.
void sftp_send_reply(SftpInfo& info, SshdSession* slot, ose::PROCESS requester, size_t length);
// The SFTP process's entry; never returns.
[[noreturn]] void sftp_spawn();

// The status code of a BSD error number of the file library.
uint32_t errno_to_portable(int error);
// The file library's open flags of SFTP pflags.
int flags_from_portable(uint32_t pflags);
// The text of a status code ("Operation unsupported" above 8).
const char* sftp_status_text(uint32_t code);
// The file library reports <sys/stat.h> type bits: passed unchanged.
uint32_t sshd_AdjustAttrMode(uint32_t mode);
SftpAttrib stat_to_attrib(const ose::Stat& st);
// The ten characters of `mode`: the type, then owner, group and others.
std::string strmode(uint32_t mode);
// The long name of a directory entry as `ls -l` prints it; `now` decides
// between the time of day and the year.
std::string ls_file(const char* name, const ose::Stat& st, std::time_t now);

}  // namespace ssh
