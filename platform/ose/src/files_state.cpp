/*
 * Holds the state behind the file calls: one Library with its volumes, its devices and a record
 * per process, made on first use. A call finds its record through caller_files, turns a descriptor
 * into a shared OpenFile and then works on either a Linux descriptor or a device. An OpenFile ends
 * with its last reference, whether that is held by a descriptor table, a running call or a pin.
 * Closing a device may run code that comes back here, so records and descriptors leave their
 * tables before they are destroyed.
 */
#include "files_state.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <utility>

#include "devices_builtin.h"
#include "files_dir.h"
#include "files_flags.h"
#include "files_hooks.h"
#include "files_volume.h"
#include "stdio_stream.h"

namespace ose::detail {

Library* g_library = nullptr;

namespace {

constexpr const char* kDefaultCwd = "/ftl0";

// The working directory a process starts in: its "CWD" variable when that
// names "/" or a place in a volume.
std::string initial_cwd(PROCESS pid) {
  // The value is resolved against "/", so "ram/x" means "/ram/x". The check is lexical only: the
  // directory need not exist. `where` holds its own copy of the text, so the value can be freed
  // before the result is used.
  char* value = get_env(pid, "CWD");
  if (value == nullptr) return kDefaultCwd;
  ResolvedPath where;
  bool usable = resolve_path("/", value, &where) == 0 && where.kind != ResolvedPath::Kind::device;
  free_buf(&value);
  return usable ? where.absolute : kDefaultCwd;
}

}  // namespace

// ---------------------------------------------------------------------------
// OpenFile

OpenFile::OpenFile(std::string volume_name, int linux_fd, int flags, std::string path)
    : name_(std::move(volume_name)), path_(std::move(path)), linux_fd_(linux_fd), flags_(flags) {}

OpenFile::OpenFile(std::string device_name, std::shared_ptr<DeviceFile> device, int flags)
    : name_(std::move(device_name)), device_(std::move(device)), flags_(flags) {}

OpenFile::~OpenFile() {
  if (linux_fd_ >= 0) ::close(linux_fd_);
}

// The flag and the Linux setting belong to the open file, so each descriptor that shares it
// appends from now on. The present Linux flags are read first because F_SETFL replaces the whole
// set. A device only gets the flag.
int OpenFile::set_append() {
  flags_ |= EFS_O_APPEND;
  if (linux_fd_ < 0) return 0;
  int linux_flags = ::fcntl(linux_fd_, F_GETFL);
  if (linux_flags < 0 || ::fcntl(linux_fd_, F_SETFL, linux_flags | O_APPEND) < 0) {
    return fail(bsd_errno(errno));
  }
  return 0;
}

// ---------------------------------------------------------------------------
// Per-process state

ProcessFiles::ProcessFiles() = default;

ProcessFiles::~ProcessFiles() {
  // Streams and walks go before the descriptors, and pins last. Left to the compiler, members
  // would go in reverse order of declaration, pins first.
  streams.clear();
  walks.clear();
  fds.clear();
  pins.clear();
}

Library::Library(const KernelConfig& config) {
  // Without a root there are no volumes, only devices. With root "/box" the first volume is
  // "/ftl0" in /box/ftl0. A volume that fails to open leaves its slot null, and the library starts
  // without it.
  if (!config.root.empty()) {
    ::mkdir(config.root.c_str(), 0777);
    for (int i = 0; i < kVolumeCount; ++i) {
      std::string name(1, '/');
      name += kVolumeNames[i];
      auto volume = std::make_unique<Volume>(name, config.root + name);
      if (volume->ok()) volumes[i] = std::move(volume);
    }
  }
  register_builtin_devices(this, config);
}

Library::~Library() {
  // Open files first: a device may restore what it changed when it closes.
  processes.clear();
}

ProcessFiles* Library::find(PROCESS pid) {
  auto it = processes.find(pid);
  return it == processes.end() ? nullptr : it->second.get();
}

ProcessFiles& Library::state(PROCESS pid) {
  // The reference stays good while initial_cwd runs, since an unordered_map does not move its
  // elements when it grows.
  std::unique_ptr<ProcessFiles>& record = processes[pid];
  if (!record) {
    record = std::make_unique<ProcessFiles>();
    record->cwd = initial_cwd(pid);
  }
  return *record;
}

void Library::drop(PROCESS pid) {
  auto it = processes.find(pid);
  if (it == processes.end()) return;
  // Out of the table before it goes: closing a device may call back in.
  std::unique_ptr<ProcessFiles> record = std::move(it->second);
  processes.erase(it);
}

ProcessFiles* caller_files() {
  if (!library_running()) return fail_null<ProcessFiles>(BSD_EINVAL);
  return &g_library->state(current_process());
}

bool is_live_local_process(PROCESS pid) {
  return (get_ptype(pid) & (OS_PHANTOM | OS_BLOCK | OS_ZOOMBIE | OS_ILLEGAL)) == 0;
}

// Needs a running library and a calling process. The process id is kept, not the record, because
// the record may be gone when the pin ends.
Pin::Pin(std::shared_ptr<const void> object) : pid_(current_process()), object_(object.get()) {
  g_library->state(pid_).pins.push_back(std::move(object));
}

Pin::~Pin() {
  ProcessFiles* files = g_library ? g_library->find(pid_) : nullptr;
  if (files == nullptr) return;
  auto& pins = files->pins;
  // One object may be pinned several times, and each Pin takes away one entry, the latest. With
  // pins A, B, A the search from the back stops at index 2, and next(it).base() is the forward
  // iterator to that same element.
  auto it = std::find_if(pins.rbegin(), pins.rend(), [this](const auto& p) { return p.get() == object_; });
  if (it != pins.rend()) pins.erase(std::next(it).base());
}

int resolve(const ProcessFiles& files, const char* path, ResolvedPath* out) {
  if (path == nullptr) return BSD_EINVAL;
  return resolve_path(files.cwd, path, out);
}

// ---------------------------------------------------------------------------
// Descriptors

std::shared_ptr<OpenFile> descriptor(const ProcessFiles& files, int fd) {
  if (fd < 0 || static_cast<size_t>(fd) >= files.fds.size() || !files.fds[fd]) {
    errno = BSD_EBADF;
    return nullptr;
  }
  return files.fds[fd];
}

int add_descriptor(ProcessFiles& files, std::shared_ptr<OpenFile> file) {
  // Reuses the first gap: with 0 and 2 in use the file lands on 1. The table never shrinks, so the
  // size limit below matters only when no slot is free.
  auto free_slot = std::find(files.fds.begin(), files.fds.end(), nullptr);
  if (free_slot != files.fds.end()) {
    *free_slot = std::move(file);
    return static_cast<int>(free_slot - files.fds.begin());
  }
  if (files.fds.size() >= kMaxDescriptors) return fail(BSD_EMFILE);
  files.fds.push_back(std::move(file));
  return static_cast<int>(files.fds.size() - 1);
}

int close_descriptor(ProcessFiles& files, int fd) {
  std::shared_ptr<OpenFile> open = descriptor(files, fd);
  if (!open) return -1;
  if (!open->device()) file_step("close", open->path());
  // The local reference goes first, leaving the table's. That one moves into `file` and ends on
  // return, when the slot is already null; other descriptors of the same open keep it alive.
  open.reset();
  // Out of the table before it goes: closing a device may call back in.
  std::shared_ptr<OpenFile> file = std::move(files.fds[fd]);
  return 0;
}

namespace {

// A transfer through descriptor `fd` of `files`, if its access allows:
// `device_io` on a device, which is kept pinned while it may wait, or
// `linux_io` on a volume file's Linux descriptor.
template <class DeviceIo, class LinuxIo>
ssize_t transfer(const ProcessFiles& files, int fd, bool (*allowed)(int), DeviceIo device_io, LinuxIo linux_io) {
  std::shared_ptr<OpenFile> file = descriptor(files, fd);
  if (!file) return -1;
  if (!allowed(file->flags())) return fail(BSD_EBADF);
  if (DeviceFile* device = file->device()) {
    // `file` is empty after the move, so `device` had to be fetched before it; the pin now keeps
    // the device alive.
    Pin pin(std::move(file));
    return device_io(*device);
  }
  // Only an interrupted call is repeated. A short count goes back to the caller as it is.
  for (;;) {
    ssize_t count = linux_io(file->linux_fd());
    if (count >= 0) return count;
    if (errno != EINTR) return fail(bsd_errno(errno));
  }
}

}  // namespace

ssize_t read_descriptor(const ProcessFiles& files, int fd, void* buf, size_t n) {
  return transfer(
      files, fd, can_read, [&](DeviceFile& device) { return device.read(buf, n); },
      [&](int linux_fd) { return ::read(linux_fd, buf, n); });
}

ssize_t write_descriptor(const ProcessFiles& files, int fd, const void* buf, size_t n) {
  std::shared_ptr<OpenFile> file = descriptor(files, fd);
  // A bad descriptor passes silently here; transfer looks it up again and reports EBADF.
  if (file && !file->device()) file_step("write", file->path());
  return transfer(
      files, fd, can_write, [&](DeviceFile& device) { return device.write(buf, n); },
      [&](int linux_fd) { return ::write(linux_fd, buf, n); });
}

off_t seek_descriptor(const ProcessFiles& files, int fd, off_t offset, int whence) {
  std::shared_ptr<OpenFile> file = descriptor(files, fd);
  if (!file) return -1;
  if (file->device()) return fail(BSD_ESPIPE);
  off_t result = ::lseek(file->linux_fd(), offset, whence);
  return result < 0 ? fail(bsd_errno(errno)) : result;
}

// ---------------------------------------------------------------------------
// What the kernel tells the library

void files_start(const KernelConfig& config) {
  // Ends a library left from an earlier start. g_library is set only once the constructor is done,
  // so the built-in devices are registered through the pointer they are given.
  files_stop();
  g_library = new Library(config);
}

void files_stop() {
  // Unreachable before it goes: a device that closes finds no library.
  delete std::exchange(g_library, nullptr);
}

void files_process_ended(PROCESS pid) {
  if (g_library) g_library->drop(pid);
}

}  // namespace ose::detail
