// Descriptor calls: open, the transfers, duplication and cloning.

#include <fcntl.h>
#include <sys/stat.h>

#include <utility>

#include "files_flags.h"
#include "files_state.h"
#include "files_volume.h"

namespace ose {

using detail::caller_files;
using detail::descriptor;
using detail::fail;
using detail::g_library;
using detail::OpenFile;
using detail::ProcessFiles;
using detail::ResolvedPath;

namespace {

// Linux gets the translated flags, while the OpenFile keeps the platform's own. open() has already
// refused flags that do not translate, so the -1 of linux_open_flags cannot turn up here.
std::shared_ptr<OpenFile> open_volume_file(const ResolvedPath& where, int flags, int mode) {
  const detail::Volume* volume = g_library->volume(where.volume);
  if (volume == nullptr) {
    errno = BSD_ENOENT;
    return nullptr;
  }
  // O_NONBLOCK: a FIFO or device node that found its way into a volume must
  // not stall the thread that runs every process. Regular files ignore it.
  int linux_flags = detail::linux_open_flags(flags) | O_NONBLOCK;
  detail::file_step("open", where.absolute);
  int fd = volume->open(where.relative, linux_flags, static_cast<mode_t>(mode));
  if (fd < 0) return nullptr;
  return std::make_shared<OpenFile>(volume->name(), fd, flags, where.absolute);
}

// A device is found by its whole absolute path, which must match a registered name exactly.
std::shared_ptr<OpenFile> open_device(const std::string& name, int flags) {
  auto it = g_library->devices.find(name);
  if (it == g_library->devices.end()) {
    errno = BSD_ENOENT;
    return nullptr;
  }
  // The opener may wait for its server, and be unregistered meanwhile.
  const DeviceOpen* opener = it->second.get();
  detail::Pin pin(it->second);
  // Cleared so that an opener that returns null without giving a reason can be told from one that
  // set errno; the first is reported as BSD_EIO.
  errno = 0;
  std::shared_ptr<DeviceFile> device = (*opener)(flags);
  if (!device) {
    if (errno == 0) errno = BSD_EIO;
    return nullptr;
  }
  return std::make_shared<OpenFile>(name, std::move(device), flags);
}

}  // namespace

// Flags are checked before the path, so bad flags give BSD_EINVAL whatever the path is. The
// descriptor table is touched only once the file is open, so a failed open takes no number.
int open(const char* path, int flags, int mode) {
  ProcessFiles* self = caller_files();
  if (self == nullptr) return -1;
  if (detail::linux_open_flags(flags) < 0) return fail(BSD_EINVAL);
  ResolvedPath where;
  if (int error = detail::resolve(*self, path, &where)) return fail(error);

  std::shared_ptr<OpenFile> file;
  switch (where.kind) {
    case ResolvedPath::Kind::root: return fail(BSD_EISDIR);
    case ResolvedPath::Kind::volume: file = open_volume_file(where, flags, mode); break;
    case ResolvedPath::Kind::device: file = open_device(where.absolute, flags); break;
  }
  // errno is left alone here: it already holds the reason from the helper that returned null.
  if (!file) return -1;
  return detail::add_descriptor(*self, std::move(file));
}

// Like read, write and lseek below, this only finds the caller's state and passes it on with the
// descriptor; without a state the answer is -1.
int close(int fd) {
  ProcessFiles* self = caller_files();
  return self ? detail::close_descriptor(*self, fd) : -1;
}

ssize_t read(int fd, void* buf, size_t n) {
  ProcessFiles* self = caller_files();
  return self ? detail::read_descriptor(*self, fd, buf, n) : -1;
}

ssize_t write(int fd, const void* buf, size_t n) {
  ProcessFiles* self = caller_files();
  return self ? detail::write_descriptor(*self, fd, buf, n) : -1;
}

off_t lseek(int fd, off_t offset, int whence) {
  ProcessFiles* self = caller_files();
  return self ? detail::seek_descriptor(*self, fd, offset, whence) : -1;
}

// The new number holds the same OpenFile as `fd`, not a second opening of the file. Closing one of
// them leaves the other usable, as the table entries share ownership.
int dup(int fd) {
  ProcessFiles* self = caller_files();
  if (self == nullptr) return -1;
  std::shared_ptr<OpenFile> file = descriptor(*self, fd);
  return file ? detail::add_descriptor(*self, std::move(file)) : -1;
}

// `fd` is looked up before the test for equal numbers, so dup2 of a closed descriptor onto itself
// fails instead of returning `to`.
int dup2(int fd, int to) {
  ProcessFiles* self = caller_files();
  if (self == nullptr) return -1;
  std::shared_ptr<OpenFile> file = descriptor(*self, fd);
  if (!file) return -1;
  if (to < 0 || to >= detail::kMaxDescriptors) return fail(BSD_EBADF);
  if (fd == to) return to;
  // With 3 entries and `to` 9, the table grows to 10; entries 3 to 8 are null, which means not
  // open.
  if (static_cast<size_t>(to) >= self->fds.size()) self->fds.resize(static_cast<size_t>(to) + 1);
  // What `to` had goes after the table is set: closing a device may call back in.
  std::shared_ptr<OpenFile> replaced = std::exchange(self->fds[to], std::move(file));
  return to;
}

// 0 stands for failure as well as for "no"; BSD_ENOTTY is set only for an open descriptor that is
// no terminal.
int isatty(int fd) {
  ProcessFiles* self = caller_files();
  if (self == nullptr) return 0;
  std::shared_ptr<OpenFile> file = descriptor(*self, fd);
  if (!file) return 0;
  if (file->is_terminal()) return 1;
  errno = BSD_ENOTTY;
  return 0;
}

int fstat(int fd, Stat* st) {
  ProcessFiles* self = caller_files();
  if (self == nullptr) return -1;
  std::shared_ptr<OpenFile> file = descriptor(*self, fd);
  if (!file) return -1;
  // The device itself is not asked: it shows as a character device with mode 0666 and zeros for
  // the rest.
  if (file->device()) {
    *st = Stat{S_IFCHR | 0666, 0, 0, 0, 0};
    return 0;
  }
  return detail::stat_linux_fd(file->linux_fd(), st);
}

// A file in a volume has no DeviceFile behind it, so its server and handle are given as 0.
int efs_examine_fd(int fd, FdInfo* info) {
  ProcessFiles* self = caller_files();
  if (self == nullptr) return -1;
  std::shared_ptr<OpenFile> file = descriptor(*self, fd);
  if (!file) return -1;
  DeviceFile* device = file->device();
  info->server = device ? device->server() : 0;
  info->handle = device ? device->handle() : 0;
  info->device = file->name();
  return 0;
}

// Copies the working directory and the descriptor table; directory walks and exit handlers stay
// with the caller. The OpenFiles are shared, but the tables are separate, so a later close or dup2
// in one process leaves the other's table as it was. A target that is the caller itself, or no
// live local process, is passed over silently.
void efs_clone(PROCESS to) {
  ProcessFiles* self = caller_files();
  if (self == nullptr || to == current_process() || !detail::is_live_local_process(to)) return;
  ProcessFiles& target = g_library->state(to);
  target.cwd = self->cwd;
  // What `to` had goes after its table is set: closing a device may call back in.
  std::vector<std::shared_ptr<OpenFile>> replaced = std::exchange(target.fds, self->fds);
}

}  // namespace ose
