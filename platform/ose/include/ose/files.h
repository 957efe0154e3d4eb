// The file library of the OS: volumes, devices, per-process descriptors and
// stdio-style streams.
//
// Paths are those of the real-time OS: the volumes "/ftl0" (flash) and "/ram"
// (RAM disk), which lie in directories under the box root, and the devices
// "/null", "/tty" (the console) and the terminals that servers register
// ("/telnet/<n>", ...). "/" itself is a directory that lists the volumes. A
// relative path resolves against the calling process's working directory.
// No path leaves its volume: one that would, by "..", an absolute link or a
// link that points outside, is refused with EACCES, never clamped. A path of
// more than 255 characters gives ENAMETOOLONG.
//
// Every process has its own descriptor table and working directory; 0, 1 and
// 2 are its standard input, output and error. A new process has none until
// its creator clones its own into it (efs_clone) or it opens them itself (an
// open takes the lowest free descriptor). Calls report failure by -1 (or
// null) and the BSD error number in errno, which the kernel keeps per
// process. All calls are made from a process of the running kernel; outside
// one they fail with EINVAL.
//
// The constants carry a prefix because <errno.h> and <fcntl.h> define the
// bare names as macros.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "ose/ose.h"

namespace ose {

// Open flags of the platform's file library. The access mode is one of the
// first three; 0 as access mode or an unknown bit is refused (EINVAL).
inline constexpr int EFS_O_RDONLY = 0x1;
inline constexpr int EFS_O_WRONLY = 0x2;
inline constexpr int EFS_O_RDWR = 0x3;
inline constexpr int EFS_O_APPEND = 0x4;
inline constexpr int EFS_O_CREAT = 0x8;
inline constexpr int EFS_O_EXCL = 0x10;
inline constexpr int EFS_O_NONBLOCK = 0x20;  // a device read or write that would wait fails (EAGAIN)
inline constexpr int EFS_O_TRUNC = 0x40;

// Error numbers as the system tests them (BSD values).
inline constexpr int BSD_EPERM = 1;
inline constexpr int BSD_ENOENT = 2;
inline constexpr int BSD_EINTR = 4;
inline constexpr int BSD_EIO = 5;
inline constexpr int BSD_EBADF = 9;
inline constexpr int BSD_ENOMEM = 12;
inline constexpr int BSD_EACCES = 13;
inline constexpr int BSD_EBUSY = 16;
inline constexpr int BSD_EEXIST = 17;
inline constexpr int BSD_EXDEV = 18;
inline constexpr int BSD_ENOTDIR = 20;
inline constexpr int BSD_EISDIR = 21;
inline constexpr int BSD_EFAULT = 14;
inline constexpr int BSD_EINVAL = 22;
inline constexpr int BSD_ENFILE = 23;
inline constexpr int BSD_EMFILE = 24;
inline constexpr int BSD_ENOTTY = 25;
inline constexpr int BSD_ENOSPC = 28;
inline constexpr int BSD_ESPIPE = 29;
inline constexpr int BSD_EROFS = 30;
inline constexpr int BSD_EPIPE = 32;
inline constexpr int BSD_EAGAIN = 35;  // also EWOULDBLOCK
// The sockets' numbers (the socket service answers them).
inline constexpr int BSD_EINPROGRESS = 36;
inline constexpr int BSD_EALREADY = 37;
inline constexpr int BSD_ENOTSOCK = 38;
inline constexpr int BSD_EDESTADDRREQ = 39;
inline constexpr int BSD_EMSGSIZE = 40;
inline constexpr int BSD_EPROTOTYPE = 41;
inline constexpr int BSD_ENOPROTOOPT = 42;
inline constexpr int BSD_EPROTONOSUPPORT = 43;
inline constexpr int BSD_EOPNOTSUPP = 45;
inline constexpr int BSD_EAFNOSUPPORT = 47;
inline constexpr int BSD_EADDRINUSE = 48;
inline constexpr int BSD_EADDRNOTAVAIL = 49;
inline constexpr int BSD_ENETDOWN = 50;
inline constexpr int BSD_ENETUNREACH = 51;
inline constexpr int BSD_ECONNABORTED = 53;
inline constexpr int BSD_ECONNRESET = 54;
inline constexpr int BSD_ENOBUFS = 55;
inline constexpr int BSD_EISCONN = 56;
inline constexpr int BSD_ENOTCONN = 57;
inline constexpr int BSD_ETIMEDOUT = 60;
inline constexpr int BSD_ECONNREFUSED = 61;
inline constexpr int BSD_ELOOP = 62;
inline constexpr int BSD_ENAMETOOLONG = 63;
inline constexpr int BSD_EHOSTUNREACH = 65;
inline constexpr int BSD_ENOTEMPTY = 66;

// The BSD number of a Linux error number (EIO for one without a match).
// Callable anywhere.
int bsd_errno(int linux_errno);

// ---------------------------------------------------------------------------
// Descriptors

// Opens a volume file or a device; returns the lowest free descriptor.
// EFS_O_CREAT creates a volume file with `mode` (permission bits) when it is
// missing; EFS_O_TRUNC, EFS_O_EXCL and EFS_O_APPEND are as in POSIX; a device
// gets the flags and ignores what does not apply to it. Fails with ENOENT
// (no such file, volume or device), EISDIR ("/", or a directory for writing),
// EACCES (the path leaves its volume), EMFILE (the table is full), EINVAL
// (bad flags) or what Linux or the device reports.
int open(const char* path, int flags, int mode = 0666);

// Closes a descriptor. The open file goes when its last descriptor, in any
// process, is closed. -1 (EBADF) for a descriptor that is not open.
int close(int fd);

// Read and write: the count transferred (0 at the end of a file), or -1
// (EBADF for a descriptor not open for that direction). A console or device
// read waits for input while the other processes run; a device write returns
// once all `n` bytes are taken.
ssize_t read(int fd, void* buf, size_t n);
ssize_t write(int fd, const void* buf, size_t n);

// The new offset of a volume file; whence is SEEK_SET, SEEK_CUR or SEEK_END
// as in <cstdio>. -1 with ESPIPE for a device, EINVAL for a bad whence or a
// negative result, EBADF for a descriptor not open.
off_t lseek(int fd, off_t offset, int whence);

// dup: the lowest free descriptor, on the same open file (offset shared).
// dup2: makes `to` a descriptor on the open file of `fd` (closing what `to`
// had) and returns `to`; `fd` itself when the two are equal. EBADF for a
// descriptor not open or `to` outside the table, EMFILE when it is full.
int dup(int fd);
int dup2(int fd, int to);

// Writes a volume file's data and size through to the medium, so that they
// survive a power cut; on a worker thread (ose::blocking), the other
// processes running meanwhile. 0, or -1: EBADF for a descriptor not open,
// EINVAL for a device, or what Linux reports (EIO).
int fsync(int fd);

// 1 when the descriptor is on a terminal device, else 0 with errno ENOTTY
// (or EBADF for a descriptor not open).
int isatty(int fd);

struct Stat {
  uint32_t mode;  // S_IFREG / S_IFDIR / S_IFCHR and permission bits as in <sys/stat.h>
  uint64_t size;
  uint32_t mtime;  // seconds since 1970
  // The file's identity: the same for every name of one volume file (links
  // and every spelling of its path included); 0 for "/" and the devices.
  uint64_t dev;
  uint64_t ino;
};
// stat follows links (inside the volume); "/" and the volumes are
// directories, a registered device is S_IFCHR with size and time 0.
int stat(const char* path, Stat* st);
int fstat(int fd, Stat* st);

// Namespace changes inside one volume. unlink, rmdir and rename refuse to
// act on "/", a volume itself or a device (EACCES), and mkdir gives EEXIST
// for them; rename gives EXDEV when the new name lies outside the old one's
// volume. A name in no volume that is no device gives ENOENT.
// The Linux path of a directory on a volume, for a library that does its
// file work with Linux calls (the policy compiler's core runs in a
// directory of its own that nobody else writes); empty for anything else,
// or when the path leaves its volume or is no directory.
std::string linux_directory(const char* path);

// The path of an existing entry of a volume with its links and ".." steps
// resolved ("/ftl0/www/a.htm" for "/ftl0/www/x/../b" where b links to
// a.htm), for a caller that confines names to a directory of its own.
// Empty with errno set when the path does not resolve (ENOENT, EACCES for
// one that leaves its volume) or names "/", a volume root's parent or a
// device.
std::string realpath(const char* path);

int rename(const char* from, const char* to);
int unlink(const char* path);
int mkdir(const char* path, int mode = 0777);
int rmdir(const char* path);

// Writes the entries of the directory `path` of a volume (the names that
// renames, creations and removals in it made) through to the medium, on a
// worker thread as fsync does. 0, or -1: ENOTDIR for a file, EINVAL for "/"
// or a device, or an error of the path.
int fsync_dir(const char* path);

// The working directory of the caller. chdir takes a directory ("/" or one
// in a volume; ENOTDIR otherwise) and also sets the caller's process variable
// "CWD" to it. A process starts in the directory its "CWD" variable names,
// or "/ftl0" when it has none.
int chdir(const char* path);
std::string getcwd();

// Directory walks. readdir returns the next entry (valid until the next call
// on the same walk) or null at the end; "." and ".." are not listed, and "/"
// lists the volumes. Walks belong to the process that opened them and end
// with it.
struct DIR;
struct dirent {
  char d_name[256];
};
DIR* opendir(const char* path);
dirent* readdir(DIR* dir);
int closedir(DIR* dir);

// What a descriptor is open on: the process that serves it (0 for a volume
// file or a device without a server), its handle at that server (0 without
// one), and the device name ("/ftl0" or "/ram" for a volume file, "/tty",
// "/telnet/3", ...).
struct FdInfo {
  PROCESS server;
  uint32_t handle;
  std::string device;
};
int efs_examine_fd(int fd, FdInfo* info);

// Copies the caller's descriptors (sharing their open files, so offsets are
// shared) and working directory into process `to`, replacing what it had.
// Does nothing for oneself or an id that is not a live process of this
// module.
void efs_clone(PROCESS to);

// A test's view of the steps that change volume files: called on the
// scheduler thread just before each open, write, fsync, close, rename,
// unlink and directory sync of a volume file (never a device's), with the
// step's name ("open", "write", "fsync", "close", "rename", "unlink",
// "fsync_dir") and the path ("/ftl0/config/cdb.tmp"; the old name for a
// rename). A test counts them, or ends its Linux process at one to play a
// power cut there. Null (the default) calls nothing.
using FileStepHook = void (*)(const char* step, const char* path);
void set_file_step_hook(FileStepHook hook);

// ---------------------------------------------------------------------------
// Devices

// Terminal configuration item 0x800: the terminal's mode word. 0 is
// character-at-a-time input, delivered as typed, without the terminal's echo,
// line editing or signal keys. Other values are EFS_TERM_* bits; a mode word
// read with query and configured back restores that mode.
inline constexpr uint32_t EFS_TERM_MODE = 0x800;
inline constexpr uint32_t EFS_TERM_ECHO = 0x1;  // the terminal echoes input
inline constexpr uint32_t EFS_TERM_LINE = 0x2;  // input by lines, edited and with signal keys

// An open device, shared by every descriptor on it. Reads and writes may wait
// (through the kernel's calls). The destructor runs when the last descriptor
// closes, possibly while the kernel ends a process: it must not wait.
class DeviceFile {
 public:
  virtual ~DeviceFile() = default;
  // The count transferred, or -1 with errno set.
  virtual ssize_t read(void* buf, size_t n) = 0;
  virtual ssize_t write(const void* buf, size_t n) = 0;
  virtual PROCESS server() const { return 0; }
  virtual uint32_t handle() const { return 0; }
  virtual bool is_terminal() const { return false; }
  // Terminal configuration items; 0 when done, -1 with errno EINVAL for a
  // device or item that has none.
  virtual int configure(uint32_t item, uint32_t value);
  virtual int query(uint32_t item, uint32_t* value);
};

// Registers the device `path` ("/tty", "/telnet/3": outside the volumes;
// "/" or a path in a volume is ignored); each open calls `open` with the
// open flags, which returns the open file or null with errno set. Replaces an earlier registration of the
// same path ("/null" and "/tty", the console on the Linux process's standard
// input and output, are registered when the kernel starts). Registrations
// live as long as the kernel; open files outlive an unregistration.
using DeviceOpen = std::function<std::shared_ptr<DeviceFile>(int flags)>;
void register_device(const char* path, DeviceOpen open);
void unregister_device(const char* path);

// A device's configuration items: 0, or -1 with EINVAL (a volume file, or
// an item the device has not), EBADF (a descriptor not open).
int efs_configure(int fd, uint32_t item, uint32_t value);
int efs_query(int fd, uint32_t item, uint32_t* value);

// ---------------------------------------------------------------------------
// Served terminals

// A terminal served by the terminal server, a process of the box
// (appmgr/terminal_server.h has the whole contract). A module reaches it by
// signals: the device's open asks the server for the terminal's handle, and
// each read, write and configuration item is one request answered by the
// server (the sender of every answer). efs_examine_fd names the server and
// the handle, so that a caller may send read requests of its own. A load
// module of a box has "/tty" served so, by the server on its card.
//
// Returns the opener of the terminal named `terminal` at the server process
// named `server`, which is hunted at each open. The open fails with ENOENT
// when the server or the terminal is not there. A read or write fails with
// EIO when the server dies or the terminal has ended, with EAGAIN on a
// non-blocking open when no input is there.
DeviceOpen served_terminal(std::string server, std::string terminal);

// The terminal server's messages. Words are big-endian 32-bit, at the byte
// offsets given; every answer goes to the requester with the server as
// sender, and carries the handle at +4 and a status at +8 (0, or a BSD error
// number: EBADF for an unknown handle, EINVAL for a malformed request, EIO
// for a terminal that has ended).
namespace term {
inline constexpr const char* kServerName = "confm";
inline constexpr uint32_t kNameBytes = 64;      // a terminal's name, NUL-terminated
inline constexpr uint32_t kMaxTransfer = 4096;  // bytes of one read answer, write, input or output

// The users' side.
inline constexpr SIGSELECT kOpen = 0x75C0;  // +8 the name; answer: the handle
inline constexpr SIGSELECT kOpenReply = 0x75C1;
inline constexpr SIGSELECT kRead = 0x75CE;  // +4 handle, +8 most bytes (<= 0: any), +12 fewest (0: answer now), +16 1
inline constexpr SIGSELECT kReadReply = 0x75CF;   // +12 count, +16 the bytes
inline constexpr SIGSELECT kInterrupt = 0x3100;   // a read answer holding the interrupt key (Ctrl-C)
inline constexpr SIGSELECT kCtrlCQuery = 0x3101;  // 16 bytes: +4 handle; whether Ctrl-C was typed
inline constexpr SIGSELECT kCtrlCReply = 0x3102;  // +12 1 when it was (the typed bytes up to it dropped), else 0
inline constexpr SIGSELECT kWrite = 0x75D0;       // +4 handle, +8 count, +12 the bytes
inline constexpr SIGSELECT kWriteReply = 0x75D1;  // +12 count written
inline constexpr SIGSELECT kInfo = 0x75F0;        // +4 handle
inline constexpr SIGSELECT kInfoReply = 0x75F1;   // 52 bytes: +48 the mode word
inline constexpr SIGSELECT kConfigure = 0x75F2;   // +4 handle, +8 item, +12 value
inline constexpr SIGSELECT kConfigureReply = 0x75F3;
// A wait for typed input that takes none of it: +8 handle, +12 1 (20 bytes);
// answered once input waits to be read: +12 the bytes that wait.
inline constexpr SIGSELECT kWait = 0x75D4;
inline constexpr SIGSELECT kWaitReply = 0x75D5;

// The side of a pseudo-terminal's master, the process that carries its bytes
// (a telnet server's session, a terminal of the box itself).
inline constexpr SIGSELECT kCreate = 0x75C4;  // +8 the name; answer: the handle
inline constexpr SIGSELECT kCreateReply = 0x75C5;
inline constexpr SIGSELECT kInput = 0x75C6;       // +4 handle, +8 count, +12 the typed bytes
inline constexpr SIGSELECT kInputTaken = 0x75C7;  // the next input may come
inline constexpr SIGSELECT kOutput = 0x75C8;      // server to master: +4 handle, +8 count, +12 the bytes
inline constexpr SIGSELECT kOutputDone = 0x75C9;  // master to server: +4 handle
inline constexpr SIGSELECT kClose = 0x75CA;       // +4 handle: the terminal ends

inline constexpr uint32_t kInterruptKey = 0x03;
}  // namespace term

// ---------------------------------------------------------------------------
// Streams

// Buffered streams on descriptors, as in C: a stream on a terminal is line
// buffered, standard error unbuffered, anything else buffered by
// kStreamBuffer bytes (a file written in steps of a kilobyte costs the host
// a write per buffer).
// Reading from a terminal first writes out the caller's line-buffered
// streams. Streams belong to the process that opened them: its exit closes
// them (writing out what they hold); its death drops them unwritten.
// Failures are reported as in C: EOF (-1) from fgetc, fputc, fputs, fflush
// and fclose, a short count from fread and fwrite.
inline constexpr size_t kStreamBuffer = 65536;
struct FILE;

// "r", "w", "a", "r+", "w+", "a+", each with an optional "b" after its
// letter; any other mode fails with EINVAL. fdopen checks the mode against
// the descriptor's access (EINVAL) and an "a" mode makes it append.
FILE* fopen(const char* path, const char* mode);
FILE* fdopen(int fd, const char* mode);
// Writes out the buffer, closes the descriptor and frees the stream (also
// when that fails): 0 or EOF.
int fclose(FILE* f);
size_t fread(void* buf, size_t size, size_t count, FILE* f);
size_t fwrite(const void* buf, size_t size, size_t count, FILE* f);
// Reads up to n - 1 bytes, through the first line feed, and ends them with a
// NUL. Null at the end of input before any byte, on an error, or for n < 1;
// n == 1 gives "" without reading.
char* fgets(char* buf, int n, FILE* f);
int fputs(const char* s, FILE* f);
int fgetc(FILE* f);
int fputc(int c, FILE* f);
// Writes out the buffer; null flushes every stream of the caller.
int fflush(FILE* f);
int fseek(FILE* f, long offset, int whence);
long ftell(FILE* f);
int feof(FILE* f);
int ferror(FILE* f);
void clearerr(FILE* f);
int fileno(FILE* f);
// Sets how `f` buffers its writes from now on, after writing out what it
// holds: C's _IOFBF (by kStreamBuffer bytes), _IOLBF (at each line feed) or _IONBF.
// 0, or EOF with EINVAL for another mode.
int set_buffering(FILE* f, int mode);

// The caller's standard streams, on its descriptors 0, 1 and 2 (made on
// first use; fclose of one closes its descriptor, and the next call makes a
// new stream).
FILE* stdin_stream();
FILE* stdout_stream();
FILE* stderr_stream();

// ---------------------------------------------------------------------------
// Ending a process

// Runs `handler` when the caller exits (last registered first). 0.
int atexit(std::function<void()> handler);

// What exit does short of ending the process: runs the exit handlers, each
// taken off the list before it runs; closes every stream, then every
// descriptor and directory walk; sends `status` and the error number the
// caller had on entry to a parent waiting in wait_child (kExitStatusSignal);
// frees the caller's file-library state. errno keeps its value from entry.
// The caller may go on and use files afresh.
void efs_release(int status);

// efs_release, then the caller ends as kill_proc ends it.
[[noreturn]] void exit(int status);

// The signal a child sends its waiting parent when it exits: 12 bytes,
// +4 the status, +8 the error number the child had.
inline constexpr SIGSELECT kExitStatusSignal = 30301;

// Waits until process `child` ends: 0 with its exit status in *status and
// errno set to the child's error number, or -1 (errno EINVAL) when it ended
// without exit (killed, its entry returned, or it exited before the wait
// began) or is not a live process of this module. Of the caller's queue it
// takes only the child's exit status signal and the attach signal it asks
// for itself.
int wait_child(PROCESS child, int* status);

}  // namespace ose
