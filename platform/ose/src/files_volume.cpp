/*
 * Carries out the volume side of the path calls on Linux descriptors. Each volume holds a
 * descriptor of its directory, and opening, stat and canonical names all pass through
 * openat2_beneath, which keeps the resolution beneath that directory and turns errors into BSD
 * numbers. open_parent serves the calls that then act on a last component by name.
 */
#include "files_volume.h"

#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <utility>

#include "files_path.h"
#include "files_state.h"

namespace ose::detail {

namespace {

// Linux gives EAGAIN when a rename or mount raced the resolution; a few
// attempts see it through.
constexpr int kResolveAttempts = 8;

int openat2_beneath(int dirfd, const char* path, int linux_flags, mode_t mode) {
  open_how how{};
  how.flags = static_cast<uint64_t>(linux_flags | O_CLOEXEC);
  // openat2 is stricter than open: it refuses a mode without O_CREAT and unknown mode bits with
  // EINVAL.
  how.mode = (linux_flags & O_CREAT) ? (mode & 07777) : 0;
  how.resolve = RESOLVE_BENEATH | RESOLVE_NO_MAGICLINKS;
  for (int attempt = 0;; ++attempt) {
    long fd = ::syscall(SYS_openat2, dirfd, path, &how, sizeof how);
    if (fd >= 0) return static_cast<int>(fd);
    // EINTR is retried without limit. EAGAIN is retried while `attempt` is 0 to 7, so the ninth
    // call is the last.
    if (errno == EINTR || (errno == EAGAIN && attempt < kResolveAttempts)) continue;
    // EXDEV is Linux's word for a resolution that would leave the volume.
    return fail(errno == EXDEV ? BSD_EACCES : bsd_errno(errno));
  }
}

}  // namespace

int stat_linux_fd(int fd, Stat* st) {
  struct ::stat linux_st;
  // fstat also works on an O_PATH descriptor, which Volume::stat relies on. On failure *st is left
  // untouched.
  if (::fstat(fd, &linux_st) != 0) return fail(bsd_errno(errno));
  st->mode = linux_st.st_mode;
  st->size = static_cast<uint64_t>(linux_st.st_size);
  st->mtime = static_cast<uint32_t>(linux_st.st_mtim.tv_sec);
  st->dev = static_cast<uint64_t>(linux_st.st_dev);
  st->ino = static_cast<uint64_t>(linux_st.st_ino);
  return 0;
}

Volume::Volume(std::string name, const std::string& path) : name_(std::move(name)), path_(path) {
  // A directory that is already there is fine. If the name belongs to a plain file, O_DIRECTORY
  // makes the open below fail, dirfd_ stays -1 and ok() is false.
  if (::mkdir(path.c_str(), 0777) != 0 && errno != EEXIST) {
    std::fprintf(stderr, "files: volume %s: cannot make %s: %s\n", name_.c_str(), path.c_str(), std::strerror(errno));
    return;
  }
  dirfd_ = ::open(path.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  if (dirfd_ < 0) {
    std::fprintf(stderr, "files: volume %s: cannot open %s: %s\n", name_.c_str(), path.c_str(), std::strerror(errno));
  }
}

Volume::~Volume() {
  if (dirfd_ >= 0) ::close(dirfd_);
}

int Volume::open(const std::string& relative, int linux_flags, mode_t mode) const {
  return openat2_beneath(dirfd_, relative.c_str(), linux_flags, mode);
}

int Volume::open_parent(const std::string& relative, std::string* last) const {
  std::string parent;
  // "a/b/c" opens "a/b" and stores "c"; "c" alone opens "." and so the volume itself.
  split_parent(relative, &parent, last);
  return openat2_beneath(dirfd_, parent.c_str(), O_PATH | O_DIRECTORY, 0);
}

int Volume::stat(const std::string& relative, Stat* st) const {
  int fd = open(relative, O_PATH, 0);
  if (fd < 0) return -1;
  int result = stat_linux_fd(fd, st);
  ::close(fd);
  return result;
}

namespace {

// The Linux path a descriptor is open on, by its /proc entry; empty when
// it cannot be read.
std::string linux_path_of(int fd) {
  char link[32];
  std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
  char target[4096];
  const ssize_t n = ::readlink(link, target, sizeof target);
  // readlink adds no terminating zero and cuts a long path without an error, so a completely
  // filled buffer counts as unreadable.
  return n > 0 && size_t(n) < sizeof target ? std::string(target, size_t(n)) : std::string();
}

}  // namespace

std::string Volume::canonical(const std::string& relative) const {
  // The entry must exist, since the open is what follows its links; O_PATH asks for no read
  // permission on it.
  const int fd = open(relative, O_PATH, 0);
  if (fd < 0) return {};
  const std::string entry = linux_path_of(fd);
  ::close(fd);
  const std::string base = linux_path_of(dirfd_);
  if (base.empty() || entry.empty()) {
    fail(BSD_ENOENT);
    return {};
  }
  if (entry == base) return name_;
  // With base /box/ftl0, the entry /box/ftl0/x becomes "/ftl0/x". The test for '/' keeps a
  // neighbour such as /box/ftl01 from passing as part of the volume.
  if (entry.size() > base.size() && entry.compare(0, base.size(), base) == 0 && entry[base.size()] == '/')
    return name_ + entry.substr(base.size());
  fail(BSD_EACCES);  // beneath the volume by openat2, so only a rename racing it lands here
  return {};
}

}  // namespace ose::detail
