// The file library's state: open files, the per-process tables and the
// library itself, which lives from the kernel's start to its end.
//
// Everything per process is kept here, keyed by process id: all processes
// are fibers of one thread. A process's record is reached by id, never held
// across a call that may pass the processor (a device's read, a send), except
// the caller's own, which only its own exit or death removes.
//
// Internal calls report failure as the public ones do: -1 or null with the
// BSD error number in errno.
#pragma once

#include <sys/types.h>

#include <cerrno>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "files_path.h"
#include "ose/files.h"
#include "ose/kernel.h"

namespace ose {
struct FILE;  // stdio_stream.h
struct DIR;   // files_dir.h
}  // namespace ose

namespace ose::detail {

class Volume;  // files_volume.h

// Sets errno to a BSD error number and returns -1 (or null).
inline int fail(int bsd_error) {
  errno = bsd_error;
  return -1;
}
template <class T>
T* fail_null(int bsd_error) {
  errno = bsd_error;
  return nullptr;
}

// What the descriptors of one open share, in every process that has them:
// a volume file on a Linux descriptor of its own, or an open device.
class OpenFile {
 public:
  // The file `path` ("/ftl0/a/b") of a volume ("/ftl0") on `linux_fd`,
  // which it closes at the end.
  OpenFile(std::string volume_name, int linux_fd, int flags, std::string path);
  // An open device, under its name ("/tty").
  OpenFile(std::string device_name, std::shared_ptr<DeviceFile> device, int flags);
  ~OpenFile();
  OpenFile(const OpenFile&) = delete;
  OpenFile& operator=(const OpenFile&) = delete;

  const std::string& name() const { return name_; }
  // The volume file's path as it was opened; empty for a device.
  const std::string& path() const { return path_; }
  int flags() const { return flags_; }
  DeviceFile* device() const { return device_.get(); }  // null for a volume file
  int linux_fd() const { return linux_fd_; }            // -1 for a device

  // Makes later writes append (fdopen with an "a" mode). 0 or -1.
  int set_append();
  bool is_terminal() const { return device_ && device_->is_terminal(); }

 private:
  std::string name_;
  std::string path_;
  int linux_fd_ = -1;
  std::shared_ptr<DeviceFile> device_;
  int flags_;
};

// The file-library state of one process.
struct ProcessFiles {
  ProcessFiles();
  ~ProcessFiles();  // drops streams and walks unwritten, then the descriptors

  std::vector<std::shared_ptr<OpenFile>> fds;  // index: descriptor; null: free
  std::string cwd;
  std::vector<std::function<void()>> exit_handlers;
  std::vector<std::unique_ptr<FILE>> streams;
  FILE* standard[3] = {};  // the streams on 0, 1 and 2, once made
  std::vector<std::unique_ptr<DIR>> walks;
  // What the process uses while it may pass the processor (an open device,
  // a device's opener): kept here rather than on its stack, so that a kill,
  // which discards the stack without unwinding, still lets it go.
  std::vector<std::shared_ptr<const void>> pins;
  PROCESS waiting_parent = 0;  // a process in wait_child for this one
};

// The descriptors a process can hold.
inline constexpr int kMaxDescriptors = 1024;

// The library, between files_start and files_stop.
struct Library {
  explicit Library(const KernelConfig& config);
  ~Library();

  // The volume of index `i` (kVolumeNames); null when it is not there.
  const Volume* volume(int i) const { return volumes[i].get(); }

  ProcessFiles* find(PROCESS pid);
  // The state of `pid`, made on first use in the directory its variable
  // "CWD" names ("/ftl0" without one).
  ProcessFiles& state(PROCESS pid);
  // Frees the state of `pid` (without running anything of it).
  void drop(PROCESS pid);

  std::unique_ptr<Volume> volumes[kVolumeCount];
  std::map<std::string, std::shared_ptr<const DeviceOpen>, std::less<>> devices;
  std::unordered_map<PROCESS, std::unique_ptr<ProcessFiles>> processes;
};

extern Library* g_library;

// Whether the caller is a process of a running kernel, with the library.
inline bool library_running() { return g_library != nullptr && in_process(); }

// The caller's state; null (errno EINVAL) outside a process of a running
// kernel.
ProcessFiles* caller_files();

// Keeps `object` in the calling process's pins while it lives.
class Pin {
 public:
  explicit Pin(std::shared_ptr<const void> object);
  ~Pin();
  Pin(const Pin&) = delete;
  Pin& operator=(const Pin&) = delete;

 private:
  PROCESS pid_;
  const void* object_;
};

// Whether `pid` is a live process of this module.
bool is_live_local_process(PROCESS pid);

// Resolves `path` against the working directory of `files`: 0 or a BSD error.
int resolve(const ProcessFiles& files, const char* path, ResolvedPath* out);

// The open file of descriptor `fd` of `files`; null (EBADF) when not open.
std::shared_ptr<OpenFile> descriptor(const ProcessFiles& files, int fd);

// Puts `file` on the lowest free descriptor of `files`: it, or -1 (EMFILE).
int add_descriptor(ProcessFiles& files, std::shared_ptr<OpenFile> file);

// Closes descriptor `fd` of `files`: 0, or -1 (EBADF).
int close_descriptor(ProcessFiles& files, int fd);

// Reads and writes through descriptor `fd` of `files` for the caller, who
// may wait in a device meanwhile.
ssize_t read_descriptor(const ProcessFiles& files, int fd, void* buf, size_t n);
ssize_t write_descriptor(const ProcessFiles& files, int fd, const void* buf, size_t n);
off_t seek_descriptor(const ProcessFiles& files, int fd, off_t offset, int whence);

// Tells the test hook of the file steps (set_file_step_hook), if one is
// installed, that `step` on `path` is about to happen.
extern FileStepHook g_file_step_hook;
inline void file_step(const char* step, const std::string& path) {
  if (g_file_step_hook) g_file_step_hook(step, path.c_str());
}

// Writes out and closes every stream of `pid` (stdio.cpp).
void close_streams(PROCESS pid);

}  // namespace ose::detail
