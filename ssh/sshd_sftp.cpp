// The SFTP server: the request decoder and its handlers, the attribute
// codec and long names, the handle table, and the SFTP process's loop.
#include "ssh/sshd_sftp.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <functional>
#include <new>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "kit/ssh2/wire.h"
#include "ose/bytes.h"
#include "ssh/sshd_auth.h"
#include "ssh/sshd_env.h"
#include "ssh/sshd_signals.h"
#include "ssh/sshd_util.h"
#include "utils/secret_stores.h"

namespace ssh {
namespace {

// Request and answer types of version 3.
enum : uint8_t {
  SSH2_FXP_INIT = 1,
  SSH2_FXP_VERSION = 2,
  SSH2_FXP_OPEN = 3,
  SSH2_FXP_CLOSE = 4,
  SSH2_FXP_READ = 5,
  SSH2_FXP_WRITE = 6,
  SSH2_FXP_LSTAT = 7,
  SSH2_FXP_FSTAT = 8,
  SSH2_FXP_SETSTAT = 9,
  SSH2_FXP_FSETSTAT = 10,
  SSH2_FXP_OPENDIR = 11,
  SSH2_FXP_READDIR = 12,
  SSH2_FXP_REMOVE = 13,
  SSH2_FXP_MKDIR = 14,
  SSH2_FXP_RMDIR = 15,
  SSH2_FXP_REALPATH = 16,
  SSH2_FXP_STAT = 17,
  SSH2_FXP_RENAME = 18,
  SSH2_FXP_READLINK = 19,
  SSH2_FXP_SYMLINK = 20,
  SSH2_FXP_STATUS = 101,
  SSH2_FXP_HANDLE = 102,
  SSH2_FXP_DATA = 103,
  SSH2_FXP_NAME = 104,
  SSH2_FXP_ATTRS = 105,
  SSH2_FXP_EXTENDED = 200,
};
constexpr uint32_t SSH2_FXF_READ = 0x1, SSH2_FXF_WRITE = 0x2, SSH2_FXF_CREAT = 0x8, SSH2_FXF_TRUNC = 0x10,
                   SSH2_FXF_EXCL = 0x20;
constexpr uint32_t kPrivSftpRead = 3, kPrivSftpWrite = 4;
constexpr size_t kHandleBytes = 4, kLongestHandle = 255, kLongestPath = 1023;
constexpr std::time_t kRecentSeconds = 15768000;  // 182.5 days
constexpr ose::OSTIME kSftpWaitMs = 20000, kNoStateWaitMs = 500;
constexpr char kBadLength[] = "process - bad msg-length";

const char* const kStatusTexts[] = {"Success",           "End of file",     "No such file",
                                    "Permission denied", "Failure",         "Bad message",
                                    "No connection",     "Connection lost", "Operation unsupported"};

// An answer being built: its type and id first, framed by its length when
// it goes to the output.
class Answer {
 public:
  Answer(uint8_t type, uint32_t id) : bytes_{type} { ssh2::put_u32(bytes_, id); }
  Answer& u32(uint32_t v) { return ssh2::put_u32(bytes_, v), *this; }
  Answer& u64(uint64_t v) { return u32(uint32_t(v >> 32)).u32(uint32_t(v)); }
  Answer& str(std::string_view s) { return ssh2::put_string(bytes_, s), *this; }
  Answer& attrib(const SftpAttrib& a) {
    u32(a.flags);
    if (a.flags & SSH_FILEXFER_ATTR_SIZE) u64(a.size);
    if (a.flags & SSH_FILEXFER_ATTR_UIDGID) u32(a.uid).u32(a.gid);
    if (a.flags & SSH_FILEXFER_ATTR_PERMISSIONS) u32(a.perm);
    if (a.flags & SSH_FILEXFER_ATTR_ACMODTIME) u32(a.atime).u32(a.mtime);
    return *this;
  }
  void to(std::string& output) const {
    std::vector<uint8_t> framed;
    ssh2::put_u32(framed, uint32_t(bytes_.size()));
    output.append(framed.begin(), framed.end());
    output.append(bytes_.begin(), bytes_.end());
  }

 private:
  std::vector<uint8_t> bytes_;
};

// The request being handled: its arguments, read in order, and where its
// answer goes.
struct Request {
  SftpInfo& info;
  SshdSession* slot;
  ssh2::WireReader& in;
  uint32_t id;
  ose::OSTIME pause = 0;  // once the request is done with (a write's)

  uint64_t u64() {
    const uint64_t high = in.u32();
    return high << 32 | in.u32();
  }
  // A path: the client's bytes, refused with a NUL inside.
  std::string path() {
    const std::string_view text = in.text();
    return text.find('\0') == std::string_view::npos ? std::string(text) : std::string();
  }
  SftpAttrib attrib() {
    SftpAttrib a;
    a.flags = in.u32();
    if (a.flags & SSH_FILEXFER_ATTR_SIZE) a.size = u64();
    if (a.flags & SSH_FILEXFER_ATTR_UIDGID) {
      a.uid = in.u32();
      a.gid = in.u32();
    }
    if (a.flags & SSH_FILEXFER_ATTR_PERMISSIONS) a.perm = in.u32();
    if (a.flags & SSH_FILEXFER_ATTR_ACMODTIME) {
      a.atime = in.u32();
      a.mtime = in.u32();
    }
    if (a.flags & SSH_FILEXFER_ATTR_EXTENDED) {
      // Bounded by the request: a count past its bytes stops at the end.
      for (uint32_t count = in.u32(); count > 0 && in.ok() && in.remaining() > 0; --count) {
        const std::string name(in.text());
        in.bytes();
        _sshd_dSftp("Got file attribute \"%s\"\n", name.c_str());
      }
    }
    info.attributes = a;
    return a;
  }
  // The handle slot a handle string names when it is in use (for `use`
  // when given); -1 else.
  int handle(std::optional<SftpUse> use = std::nullopt) {
    const std::span<const uint8_t> bytes = in.bytes();
    if (bytes.size() != kHandleBytes || bytes.size() > kLongestHandle) return -1;
    const uint32_t index = ose::get32(bytes.data(), 0);
    if (index >= kSftpHandles) return -1;
    const SftpUse held = info.handles[index].use;
    return held != SftpUse::free && (!use || held == *use) ? int(index) : -1;
  }

  void status(uint32_t code) const {
    Answer a(SSH2_FXP_STATUS, id);
    a.u32(code);
    if (info.version >= 3) a.str(sftp_status_text(code)).str("");
    a.to(info.output);
  }
  void status_of_errno() const { status(errno_to_portable(errno)); }
  void send_handle(int index) const {
    std::vector<uint8_t> bytes;
    ssh2::put_u32(bytes, uint32_t(index));
    Answer(SSH2_FXP_HANDLE, id).str({reinterpret_cast<const char*>(bytes.data()), bytes.size()}).to(info.output);
  }
  void send_attrib(const ose::Stat& st) const { Answer(SSH2_FXP_ATTRS, id).attrib(stat_to_attrib(st)).to(info.output); }
};

// A secret store of the box is out of SFTP's reach, whatever path names it.
bool secret(const std::string& path) {
  ose::Stat st{};
  return ose::stat(path.c_str(), &st) == 0 && utils::is_secret_store(st);
}

int handle_new(SftpInfo& info, SftpUse use, const std::string& name, int fd, ose::DIR* dir) {
  for (size_t i = 0; i < kSftpHandles; ++i) {
    SftpHandle& h = info.handles[i];
    if (h.use != SftpUse::free) continue;
    h.use = use;
    h.fd = fd;
    h.dir = dir;
    h.name = name;
    return int(i);
  }
  return -1;
}

int handle_close(SftpHandle& h) {
  const int result = h.use == SftpUse::file ? ose::close(h.fd) : h.use == SftpUse::directory ? ose::closedir(h.dir) : 0;
  h = SftpHandle{};
  return result;
}

void do_init(Request& r) {
  // INIT carries the version where other requests carry their id.
  r.info.version = r.id;
  std::vector<uint8_t> answer{SSH2_FXP_VERSION};
  ssh2::put_u32(answer, kSftpVersion);
  std::vector<uint8_t> framed;
  ssh2::put_u32(framed, uint32_t(answer.size()));
  r.info.output.append(framed.begin(), framed.end());
  r.info.output.append(answer.begin(), answer.end());
}

void do_open(Request& r) {
  const std::string path = r.path();
  const uint32_t pflags = r.in.u32();
  const SftpAttrib a = r.attrib();
  if (!r.in.ok() || path.empty()) return r.status(SSH2_FX_BAD_MESSAGE);
  const int mode = a.flags & SSH_FILEXFER_ATTR_PERMISSIONS ? int(a.perm) : 0666;
  if (pflags == SSH2_FXF_READ) {
    ose::Stat st{};
    if (ose::stat(path.c_str(), &st) != 0 || (st.mode & S_IFMT) != S_IFREG) return r.status(SSH2_FX_EOF);
  } else if (!sshd_UserValidate_Privs(r.slot, kPrivSftpWrite)) {
    _sshd_dError("sftp-server, process: priv violation\n");
    return;  // the session is being ended
  }
  if (secret(path)) return r.status(SSH2_FX_PERMISSION_DENIED);
  const int fd = ose::open(path.c_str(), flags_from_portable(pflags), mode);
  if (fd < 0) return r.status_of_errno();
  const int index = handle_new(r.info, SftpUse::file, path, fd, nullptr);
  if (index < 0) {
    ose::close(fd);
    return r.status(SSH2_FX_FAILURE);
  }
  r.send_handle(index);
}

void do_close(Request& r) {
  const int index = r.handle();
  if (index < 0) return r.status(SSH2_FX_NO_SUCH_FILE);
  r.status(handle_close(r.info.handles[size_t(index)]) == 0 ? SSH2_FX_OK : errno_to_portable(errno));
}

// The offset of READ and WRITE: only its low 32 bits are used.
bool seek(const SftpHandle& h, uint64_t offset) { return ose::lseek(h.fd, off_t(uint32_t(offset)), 0) >= 0; }

void do_read(Request& r) {
  const int index = r.handle(SftpUse::file);
  const uint64_t offset = r.u64();
  const uint32_t length = std::min(r.in.u32(), kSftpReadMax);
  if (index < 0) return r.status(SSH2_FX_FAILURE);
  const SftpHandle& h = r.info.handles[size_t(index)];
  if (!seek(h, offset)) return r.status_of_errno();
  char buffer[kSftpReadMax];
  const ssize_t n = ose::read(h.fd, buffer, length);
  if (n < 0) return r.status_of_errno();
  if (n == 0) return r.status(SSH2_FX_EOF);
  Answer(SSH2_FXP_DATA, r.id).str({buffer, size_t(n)}).to(r.info.output);
}

void do_write(Request& r) {
  const int index = r.handle(SftpUse::file);
  const uint64_t offset = r.u64();
  const std::span<const uint8_t> data = r.in.bytes();
  if (!r.in.ok()) return r.status(SSH2_FX_BAD_MESSAGE);
  if (index < 0) return r.status(SSH2_FX_FAILURE);
  const SftpHandle& h = r.info.handles[size_t(index)];
  if (!seek(h, offset)) {
    r.status_of_errno();
  } else {
    const ssize_t n = ose::write(h.fd, data.data(), data.size());
    if (n < 0) {
      r.status_of_errno();
    } else if (size_t(n) != data.size()) {
      _sshd_dSftp("sftp-server, process_write: nothing at all written\n");
      r.status(SSH2_FX_FAILURE);
    } else {
      r.status(SSH2_FX_OK);
    }
  }
  r.pause = sshd_sftp_write_pause(data.size());
}

void do_stat(Request& r) {
  const std::string path = r.path();
  if (!r.in.ok() || path.empty()) return r.status(SSH2_FX_BAD_MESSAGE);
  if (secret(path)) return r.status(SSH2_FX_PERMISSION_DENIED);
  ose::Stat st{};
  if (ose::stat(path.c_str(), &st) != 0) return r.status_of_errno();
  r.send_attrib(st);
}

void do_fstat(Request& r) {
  const int index = r.handle(SftpUse::file);
  if (index < 0) return r.status(SSH2_FX_FAILURE);
  ose::Stat st{};
  if (ose::fstat(r.info.handles[size_t(index)].fd, &st) != 0) return r.status_of_errno();
  r.send_attrib(st);
}

// SETSTAT, FSETSTAT, READLINK and SYMLINK: their arguments read, refused.
void do_refused(Request& r, int strings, bool attributes) {
  for (int i = 0; i < strings; ++i) r.in.bytes();
  if (attributes) r.attrib();
  r.status(SSH2_FX_FAILURE);
}

void do_opendir(Request& r) {
  const std::string path = r.path();
  if (!r.in.ok() || path.empty()) return r.status(SSH2_FX_BAD_MESSAGE);
  ose::DIR* dir = ose::opendir(path.c_str());
  if (!dir) return r.status_of_errno();
  const int index = handle_new(r.info, SftpUse::directory, path, -1, dir);
  if (index < 0) {
    ose::closedir(dir);
    return r.status(SSH2_FX_FAILURE);
  }
  r.send_handle(index);
}

void do_readdir(Request& r) {
  const int index = r.handle(SftpUse::directory);
  if (index < 0 || r.info.handles[size_t(index)].name.empty()) return r.status(SSH2_FX_FAILURE);
  const SftpHandle& h = r.info.handles[size_t(index)];
  struct Entry {
    std::string name, long_name;
    SftpAttrib attrib;
  };
  std::vector<Entry> entries;
  const std::time_t now = std::time(nullptr);
  while (entries.size() < kSftpReaddirEntries) {
    const ose::dirent* d = ose::readdir(h.dir);
    if (!d) break;
    const char* name = d->d_name[0] == '/' ? d->d_name + 1 : d->d_name;
    std::string full = h.name == "/" ? h.name + name : h.name + "/" + name;
    if (full.size() > kLongestPath) full.resize(kLongestPath);
    ose::Stat st{};
    if (ose::stat(full.c_str(), &st) != 0) {
      entries.push_back({name, name, SftpAttrib{}});
    } else if (!utils::is_secret_store(st)) {
      entries.push_back({name, ls_file(name, st, now), stat_to_attrib(st)});
    }
  }
  if (entries.empty()) return r.status(SSH2_FX_EOF);
  Answer a(SSH2_FXP_NAME, r.id);
  a.u32(uint32_t(entries.size()));
  for (const Entry& e : entries) a.str(e.name).str(e.long_name).attrib(e.attrib);
  a.to(r.info.output);
}

// REMOVE and RMDIR: one path, one call.
void do_path_call(Request& r, int (*call)(const char*)) {
  const std::string path = r.path();
  if (!r.in.ok() || path.empty()) return r.status(SSH2_FX_BAD_MESSAGE);
  if (secret(path)) return r.status(SSH2_FX_PERMISSION_DENIED);
  r.status(call(path.c_str()) == 0 ? SSH2_FX_OK : errno_to_portable(errno));
}

void do_mkdir(Request& r) {
  const std::string path = r.path();
  const SftpAttrib a = r.attrib();
  if (!r.in.ok() || path.empty()) return r.status(SSH2_FX_BAD_MESSAGE);
  const int mode = a.flags & SSH_FILEXFER_ATTR_PERMISSIONS ? int(a.perm & 0777) : 0777;
  r.status(ose::mkdir(path.c_str(), mode) == 0 ? SSH2_FX_OK : errno_to_portable(errno));
}

void do_realpath(Request& r) {
  std::string path = r.path();
  if (!r.in.ok()) return r.status(SSH2_FX_BAD_MESSAGE);
  if (path.empty()) path = ".";
  const std::string resolved = ose::realpath(path.c_str());
  if (resolved.empty()) return r.status_of_errno();
  Answer(SSH2_FXP_NAME, r.id).u32(1).str(resolved).str(resolved).attrib(SftpAttrib{}).to(r.info.output);
}

void do_rename(Request& r) {
  const std::string from = r.path(), to = r.path();
  if (!r.in.ok() || from.empty() || to.empty()) return r.status(SSH2_FX_BAD_MESSAGE);
  if (secret(from)) return r.status(SSH2_FX_PERMISSION_DENIED);
  ose::Stat st{};
  if (ose::stat(to.c_str(), &st) == 0) return r.status(SSH2_FX_FAILURE);
  r.status(ose::rename(from.c_str(), to.c_str()) == 0 ? SSH2_FX_OK : errno_to_portable(errno));
}

void do_extended(Request& r) {
  r.in.text();
  r.status(SSH2_FX_OP_UNSUPPORTED);
}

// check_top_level_privs: the level a request type needs.
uint32_t needed_level(uint8_t type) {
  switch (type) {
    case SSH2_FXP_INIT:
    case SSH2_FXP_OPEN:
    case SSH2_FXP_CLOSE:
    case SSH2_FXP_READ:
    case SSH2_FXP_LSTAT:
    case SSH2_FXP_FSTAT:
    case SSH2_FXP_OPENDIR:
    case SSH2_FXP_READDIR:
    case SSH2_FXP_REALPATH:
    case SSH2_FXP_STAT:
    case SSH2_FXP_READLINK: return kPrivSftpRead;
    case SSH2_FXP_WRITE:
    case SSH2_FXP_SETSTAT:
    case SSH2_FXP_FSETSTAT:
    case SSH2_FXP_REMOVE:
    case SSH2_FXP_MKDIR:
    case SSH2_FXP_RMDIR:
    case SSH2_FXP_RENAME:
    case SSH2_FXP_SYMLINK:
    case SSH2_FXP_EXTENDED: return kPrivSftpWrite;
    default: _sshd_dError("sshd-server: check_top_level_privs: default type %d\n", type); return kPrivSftpWrite;
  }
}

// Dispatches one request; false for an unknown type.
bool dispatch(uint8_t type, Request& r) {
  switch (type) {
    case SSH2_FXP_INIT: do_init(r); return true;
    case SSH2_FXP_OPEN: do_open(r); return true;
    case SSH2_FXP_CLOSE: do_close(r); return true;
    case SSH2_FXP_READ: do_read(r); return true;
    case SSH2_FXP_WRITE: do_write(r); return true;
    case SSH2_FXP_LSTAT:
    case SSH2_FXP_STAT: do_stat(r); return true;
    case SSH2_FXP_FSTAT: do_fstat(r); return true;
    case SSH2_FXP_SETSTAT:
    case SSH2_FXP_FSETSTAT: do_refused(r, 1, true); return true;
    case SSH2_FXP_OPENDIR: do_opendir(r); return true;
    case SSH2_FXP_READDIR: do_readdir(r); return true;
    case SSH2_FXP_REMOVE: do_path_call(r, ose::unlink); return true;
    case SSH2_FXP_MKDIR: do_mkdir(r); return true;
    case SSH2_FXP_RMDIR: do_path_call(r, ose::rmdir); return true;
    case SSH2_FXP_REALPATH: do_realpath(r); return true;
    case SSH2_FXP_RENAME: do_rename(r); return true;
    case SSH2_FXP_READLINK: do_refused(r, 1, false); return true;
    case SSH2_FXP_SYMLINK: do_refused(r, 2, false); return true;
    case SSH2_FXP_EXTENDED: do_extended(r); return true;
    default: return false;
  }
}

char type_character(uint32_t mode) {
  switch (mode & S_IFMT) {
    case S_IFREG: return '-';
    case S_IFLNK: return 'l';
    case S_IFCHR: return 'c';
    case S_IFBLK: return 'b';
    case S_IFDIR: return 'd';
    case S_IFIFO: return 'F';
    default: return '?';
  }
}

void sftp_pause(SftpInfo& info, ose::OSTIME ms) {
  const ose::OSTIME wait = info.pace.wait_ms(ms, ose::get_time_base() / ose::time_base_rate());
  if (wait > 0) ose::delay(wait);
}

// The slot's count of waiting input follows the input; when a request
// taken out of it lets the client's window open, the session, which held
// the window, is woken to adjust it.
void input_changed(const SftpInfo& info, SshdSession* slot) {
  if (!slot) return;
  const bool held = sshd_FlowControlSession(slot);
  slot->sftpInputBytes = uint32_t(info.input.size());
  if (held && !sshd_FlowControlSession(slot)) sshd_WakeUpProcess(slot->spawnPid, 0, nullptr, 0);
}

}  // namespace

int sshd_sftp_init() {
  SshdSession* slot = sshd_GetPidSessionPtr();
  if (!slot) return -1;
  sshd_sftp_free(slot);
  slot->sftpInfo = new (std::nothrow) SftpInfo();
  if (!slot->sftpInfo) {
    _sshd_dError("sshd_sftp_init: couldn't malloc memory\n");
    return 0;
  }
  return 1;
}

void sshd_sftp_free(SshdSession* slot) {
  if (!slot) return;
  // The state goes only with the process that uses it.
  if (slot->sftpPid && ose::PROCESS(slot->sftpPid) != ose::current_process()) ose::kill_proc(slot->sftpPid);
  slot->sftpPid = 0;
  delete slot->sftpInfo;
  slot->sftpInfo = nullptr;
}

ose::OSTIME SftpPace::wait_ms(ose::OSTIME ms, uint64_t now_us) {
  constexpr uint64_t kTickUs = 1000, kRunGapUs = 2 * kTickUs;
  const bool continued = due_us_ != 0 && now_us <= due_us_ + kRunGapUs;
  due_us_ = (continued ? due_us_ : now_us) + uint64_t(ms) * kTickUs;
  return due_us_ > now_us ? ose::OSTIME((due_us_ - now_us + kTickUs / 2) / kTickUs) : 0;
}

bool sftp_process_request(SftpInfo& info, SshdSession* slot, std::string* failure) {
  if (info.input.size() < 5) return true;
  const auto* bytes = reinterpret_cast<const uint8_t*>(info.input.data());
  const uint32_t length = ose::get32(bytes, 0);
  if (length > kSftpMaxRequest) {
    _sshd_dError("sftpd-process: bad message, exit! len: %lu, ptr%08x, 4xbytes: %02x%02x%02x%02x\n",
                 static_cast<unsigned long>(length), 0u, bytes[0], bytes[1], bytes[2], bytes[3]);
    if (failure) *failure = kBadLength;
    return false;
  }
  if (info.input.size() < size_t(length) + 4) return true;
  ssh2::WireReader in(std::span<const uint8_t>(bytes + 4, length));
  const uint8_t type = in.byte();
  ose::OSTIME wait = 0;
  if (!sshd_UserValidate_Privs(slot, needed_level(type))) {
    _sshd_dError("sftp-server, process: priv violation\n");
  } else {
    Request r{info, slot, in, in.u32()};
    if (!dispatch(type, r)) _sshd_dSftp("sftp-server, process: Unknown message %d\n", type);
    wait = r.pause;
  }
  // The rest of the request, read or not, goes with it.
  info.input.erase(0, size_t(length) + 4);
  input_changed(info, slot);
  if (wait > 0) sftp_pause(info, wait);
  return true;
}

bool sftp_Process(SftpInfo& info, SshdSession* slot, ose::PROCESS requester, std::string* failure) {
  if (!sftp_process_request(info, slot, failure)) return false;
  if (info.output.empty())
    _sshd_dSftp("sftp_Process: ERROR no response to process\n");
  else
    sftp_send_reply(info, slot, requester, info.output.size());
  return true;
}

void sftp_send_reply(SftpInfo& info, SshdSession* slot, ose::PROCESS requester, size_t length) {
  length = std::min(length, info.output.size());
  for (size_t at = 0; at < length;) {
    const size_t piece = std::min(length - at, kSftpReplyPiece);
    const bool last = at + piece == length;
    ose::SIGNAL* sig = ose::alloc(ose::OSBUFSIZE(sftp::kData + piece + sftp::kSlack),
                                  last ? SSHD_SFTP_REPLY_SIG : SSHD_SFTP_REPLY_FRAG_SIG);
    if (!sig) {
      _sshd_dSftp("sftp_send_reply: signal alloc failed\n");
    } else {
      ose::put32(sig, sftp::kLength, uint32_t(piece));
      std::memcpy(reinterpret_cast<uint8_t*>(sig) + sftp::kData, info.output.data() + at, piece);
      ose::send(&sig, requester);
      if (slot) slot->bytesSentSftp += uint32_t(piece);
    }
    at += piece;
    sftp_pause(info, kSftpPieceWaitMs);
  }
  info.output.erase(0, length);
}

namespace {

// A signal's SFTP bytes, bounded by its size.
std::string_view stream_of(ose::SIGNAL** sig) {
  const size_t size = ose::sigsize(sig);
  if (size < sftp::kData) return {};
  const size_t length = std::min<size_t>(ose::get32(*sig, sftp::kLength), size - sftp::kData);
  return {reinterpret_cast<const char*>(*sig) + sftp::kData, length};
}

// The session ends with the SFTP failure's reason.
void tell_failure(const SshdSession* slot, const std::string& failure) {
  sshd_WakeUpProcess(slot->spawnPid, wakeup::kSftpFailed, failure.data(), uint32_t(failure.size()));
}

}  // namespace

namespace {

// Whether a whole request waits in `input` (or a length past the largest,
// which processing refuses): work that needs no further signal.
bool request_waits(const std::string& input) {
  if (input.size() < 4) return false;
  const auto* b = reinterpret_cast<const uint8_t*>(input.data());
  const uint32_t length = uint32_t(b[0]) << 24 | uint32_t(b[1]) << 16 | uint32_t(b[2]) << 8 | b[3];
  return length > kSftpMaxRequest || input.size() - 4 >= length;
}

// The next signal: polled without waiting, after a yield to others of the
// same priority, while a request or an answer waits; else waited for up to
// 20 s (the rest of a request comes as a signal: polling for it only spun).
ose::SIGNAL* next_signal(const SftpInfo& info) {
  if (!request_waits(info.input) && info.output.empty()) return ose::receive_w_tmo(kSftpWaitMs, ose::kAnySignal);
  ose::yield();
  return ose::receive_w_tmo(0, ose::kAnySignal);
}

// A signal of the SFTP process: request bytes of its session, processed at
// the last piece; anything else, and anything from another sender, is only
// traced. False when the session must end (`failure`).
bool take_signal(SftpInfo& info, SshdSession* slot, ose::PROCESS session, ose::SIGNAL** sig, std::string* failure) {
  const ose::SIGSELECT number = ose::get32(*sig, 0);
  const ose::PROCESS from = ose::sender(sig);
  if (from != session) {
    _sshd_dSftp("sftp_spawn: signal from unexpected source orig: %08x, sender: %08x\n", unsigned(session),
                unsigned(from));
    return true;
  }
  if (number != SSHD_SFTP_REQUEST_SIG && number != SSHD_SFTP_REQUEST_FRAG_SIG) {
    _sshd_dSftp("sftp_spawn: got UNEXPECTED signal %08x from %08x\n", unsigned(number), unsigned(from));
    return true;
  }
  const std::string_view bytes = stream_of(sig);
  info.input.append(bytes);
  slot->bytesReceivedSftp += uint32_t(bytes.size());
  input_changed(info, slot);
  return number != SSHD_SFTP_REQUEST_SIG || sftp_Process(info, slot, session, failure);
}

}  // namespace

void sftp_spawn() {
  SshdSession* slot = sshd_GetPidSessionPtr();
  SftpInfo* info = slot ? slot->sftpInfo : nullptr;
  if (!slot || !info) {
    _sshd_dSftp(slot ? "sftp_spawn: null sftp info ptr KILLING sftp\n"
                     : "sftp_spawn: couldn't get session pointer KILLING sftp\n");
    ose::delay(kNoStateWaitMs);
    ose::kill_proc(ose::current_process());
    for (;;) ose::delay(1000);
  }
  sshd_SetRootDirectory(3);
  const ose::PROCESS session = slot->spawnPid;
  std::string failure;
  for (;;) {
    slot->lastLoopTimeSftp = sshd_GetTicks();
    ose::SIGNAL* sig = next_signal(*info);
    bool ok = true;
    if (sig) {
      ok = take_signal(*info, slot, session, &sig, &failure);
      ose::free_buf(&sig);
    } else if (!info->input.empty() || !info->output.empty()) {
      ok = sftp_Process(*info, slot, session, &failure);
    }
    if (!ok) {
      tell_failure(slot, failure);
      info->input.clear();
      input_changed(*info, slot);
    }
  }
}

uint32_t errno_to_portable(int error) {
  switch (error) {
    case 0: return SSH2_FX_OK;
    case ose::BSD_ENOENT:
    case ose::BSD_EBADF:
    case ose::BSD_ENOTDIR:
    case ose::BSD_ELOOP: return SSH2_FX_NO_SUCH_FILE;
    case ose::BSD_EPERM:
    case ose::BSD_EACCES:
    case ose::BSD_EFAULT: return SSH2_FX_PERMISSION_DENIED;
    case ose::BSD_EINVAL:
    case ose::BSD_ENAMETOOLONG: return SSH2_FX_BAD_MESSAGE;
    default: return SSH2_FX_FAILURE;
  }
}

int flags_from_portable(uint32_t pflags) {
  int flags = 0;
  if ((pflags & SSH2_FXF_READ) && (pflags & SSH2_FXF_WRITE))
    flags = ose::EFS_O_RDWR;
  else if (pflags & SSH2_FXF_READ)
    flags = ose::EFS_O_RDONLY;
  else if (pflags & SSH2_FXF_WRITE)
    flags = ose::EFS_O_WRONLY;
  if (pflags & SSH2_FXF_CREAT) flags |= ose::EFS_O_CREAT;
  if (pflags & SSH2_FXF_TRUNC) flags |= ose::EFS_O_TRUNC;
  if (pflags & SSH2_FXF_EXCL) flags |= ose::EFS_O_EXCL;
  return flags;
}

const char* sftp_status_text(uint32_t code) {
  return code < std::size(kStatusTexts) ? kStatusTexts[code] : kStatusTexts[SSH2_FX_OP_UNSUPPORTED];
}

uint32_t sshd_AdjustAttrMode(uint32_t mode) { return mode; }

SftpAttrib stat_to_attrib(const ose::Stat& st) {
  SftpAttrib a;
  a.flags =
      SSH_FILEXFER_ATTR_SIZE | SSH_FILEXFER_ATTR_UIDGID | SSH_FILEXFER_ATTR_PERMISSIONS | SSH_FILEXFER_ATTR_ACMODTIME;
  a.size = uint32_t(st.size);
  a.perm = sshd_AdjustAttrMode(st.mode);
  a.atime = a.mtime = st.mtime;
  return a;
}

std::string strmode(uint32_t mode) {
  std::string text(1, type_character(mode));
  for (const uint32_t shift : {6u, 3u, 0u}) {
    const uint32_t bits = mode >> shift;
    text += bits & 04 ? 'r' : '-';
    text += bits & 02 ? 'w' : '-';
    text += bits & 01 ? 'x' : '-';
  }
  return text;
}

std::string ls_file(const char* name, const ose::Stat& st, std::time_t now) {
  const std::time_t modified = std::time_t(st.mtime);
  std::tm local{};
  char date[13] = "";
  if (localtime_r(&modified, &local))
    std::strftime(date, sizeof date, now - modified < kRecentSeconds ? "%b %e %H:%M" : "%b %e  %Y", &local);
  char line[1400];
  std::snprintf(line, sizeof line, "%s %3d %-s %-s %8lu %s %s", strmode(st.mode).c_str(), 1, "nouser", "nogroup",
                static_cast<unsigned long>(st.size), date, name);
  return line;
}

}  // namespace ssh
