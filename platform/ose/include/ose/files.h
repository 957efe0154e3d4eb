// The file library of the OS: volumes, devices, per-process descriptors and
// stdio-style streams.
//
// Paths are those of the real-time OS: the volumes "/ftl0" (flash) and "/ram"
// (RAM disk), which lie in directories under the box root, and the devices
// "/null", "/tty" (the console) and the terminals that servers register
// ("/telnet/<n>", ...). A relative path resolves against the calling
// process's working directory. No path leaves its volume: one that would, by
// "..", an absolute link or a link that points outside, is refused.
//
// Every process has its own descriptor table and working directory; 0, 1 and
// 2 are its standard input, output and error. A new process has none until
// its creator clones its own into it (efs_clone). Calls report failure by -1
// (or null) and the BSD error number in errno, which the kernel keeps per
// process.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "ose/ose.h"

namespace ose {

// Open flags of the platform's file library.
inline constexpr int O_RDONLY = 0x1;
inline constexpr int O_WRONLY = 0x2;
inline constexpr int O_RDWR = 0x3;
inline constexpr int O_APPEND = 0x4;
inline constexpr int O_CREAT = 0x8;
inline constexpr int O_EXCL = 0x10;
inline constexpr int O_NONBLOCK = 0x20;
inline constexpr int O_TRUNC = 0x40;

// Error numbers as the system tests them (BSD values).
inline constexpr int EPERM = 1;
inline constexpr int ENOENT = 2;
inline constexpr int EINTR = 4;
inline constexpr int EIO = 5;
inline constexpr int EBADF = 9;
inline constexpr int ENOMEM = 12;
inline constexpr int EACCES = 13;
inline constexpr int EEXIST = 17;
inline constexpr int EXDEV = 18;
inline constexpr int ENOTDIR = 20;
inline constexpr int EISDIR = 21;
inline constexpr int EINVAL = 22;
inline constexpr int EMFILE = 24;
inline constexpr int ENOSPC = 28;
inline constexpr int ESPIPE = 29;
inline constexpr int EROFS = 30;
inline constexpr int EPIPE = 32;
inline constexpr int EAGAIN = 35;  // also EWOULDBLOCK
inline constexpr int ETIMEDOUT = 60;
inline constexpr int ELOOP = 62;
inline constexpr int ENAMETOOLONG = 63;
inline constexpr int ENOTEMPTY = 66;

// The BSD number of a Linux error number (EIO for one without a match).
int bsd_errno(int linux_errno);

// ---------------------------------------------------------------------------
// Descriptors

int open(const char* path, int flags, int mode = 0666);
int close(int fd);
ssize_t read(int fd, void* buf, size_t n);
ssize_t write(int fd, const void* buf, size_t n);
off_t lseek(int fd, off_t offset, int whence);  // SEEK_SET, SEEK_CUR, SEEK_END as in <cstdio>
int dup(int fd);
int dup2(int fd, int to);
int isatty(int fd);

struct Stat {
  uint32_t mode;  // S_IFREG / S_IFDIR / S_IFCHR and permission bits as in <sys/stat.h>
  uint64_t size;
  uint32_t mtime;  // seconds since 1970
};
int stat(const char* path, Stat* st);
int fstat(int fd, Stat* st);

int rename(const char* from, const char* to);
int unlink(const char* path);
int mkdir(const char* path, int mode = 0777);
int rmdir(const char* path);

// The working directory of the caller (also its process variable "CWD"
// once set). A process that never changed it works in "/ftl0".
int chdir(const char* path);
std::string getcwd();

// Directory walks.
struct DIR;
struct dirent {
  char d_name[256];
};
DIR* opendir(const char* path);
dirent* readdir(DIR* dir);  // null at the end
int closedir(DIR* dir);

// What a descriptor is open on: the process that serves it (0 for a volume
// file or a device without a server), its handle at that server, and the
// device name ("/ftl0" for a flash file, "/tty", "/telnet/3", ...).
struct FdInfo {
  PROCESS server;
  uint32_t handle;
  std::string device;
};
int efs_examine_fd(int fd, FdInfo* info);

// Copies the caller's descriptors (sharing their open files) and working
// directory into process `to`, replacing what it had.
void efs_clone(PROCESS to);

// ---------------------------------------------------------------------------
// Devices

// An open device. Reads and writes may wait (through the kernel's calls).
class DeviceFile {
 public:
  virtual ~DeviceFile() = default;
  virtual ssize_t read(void* buf, size_t n) = 0;
  virtual ssize_t write(const void* buf, size_t n) = 0;
  virtual PROCESS server() const { return 0; }
  virtual uint32_t handle() const { return 0; }
  virtual bool is_terminal() const { return false; }
  // Terminal configuration items (0x800: the character mode); -1 with
  // errno EINVAL for a device or item that has none.
  virtual int configure(uint32_t item, uint32_t value);
  virtual int query(uint32_t item, uint32_t* value);
};

// Registers the device `path` ("/tty", "/telnet/3"); each open calls `open`,
// which returns the open file or null with errno set. Replaces an earlier
// registration of the same path. Devices live as long as the kernel.
using DeviceOpen = std::function<std::shared_ptr<DeviceFile>(int flags)>;
void register_device(const char* path, DeviceOpen open);
void unregister_device(const char* path);

int efs_configure(int fd, uint32_t item, uint32_t value);
int efs_query(int fd, uint32_t item, uint32_t* value);

// ---------------------------------------------------------------------------
// Streams

struct FILE;
FILE* fopen(const char* path, const char* mode);  // "r", "w", "a", "r+", "w+", "a+", with "b"
FILE* fdopen(int fd, const char* mode);
int fclose(FILE* f);
size_t fread(void* buf, size_t size, size_t count, FILE* f);
size_t fwrite(const void* buf, size_t size, size_t count, FILE* f);
char* fgets(char* buf, int n, FILE* f);
int fputs(const char* s, FILE* f);
int fgetc(FILE* f);
int fputc(int c, FILE* f);
int fflush(FILE* f);
int fseek(FILE* f, long offset, int whence);
long ftell(FILE* f);
int feof(FILE* f);
int ferror(FILE* f);
void clearerr(FILE* f);
int fileno(FILE* f);

// The caller's standard streams, on its descriptors 0, 1 and 2.
FILE* stdin_stream();
FILE* stdout_stream();
FILE* stderr_stream();

// ---------------------------------------------------------------------------
// Ending a process

// Runs `handler` when the caller exits (last registered first).
int atexit(std::function<void()> handler);

// What exit does short of ending the process: runs the exit handlers, closes
// every stream and descriptor, reports `status` to a parent waiting in
// wait_child, and frees the caller's file-library state.
void efs_release(int status);

// efs_release, then the caller ends as kill_proc ends it.
[[noreturn]] void exit(int status);

// The signal a child sends its waiting parent when it exits: 12 bytes,
// +4 the status, +8 the error number the child had.
inline constexpr SIGSELECT kExitStatusSignal = 30301;

// Waits until process `child` ends: 0 with its exit status, or -1 (errno
// EINVAL) when it ended without exit (killed) or does not exist.
int wait_child(PROCESS child, int* status);

}  // namespace ose
