// Calls on names: stat, rename, unlink, mkdir, rmdir and the working
// directory.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "files_state.h"
#include "files_volume.h"

namespace ose {

using detail::caller_files;
using detail::fail;
using detail::g_library;
using detail::ProcessFiles;
using detail::ResolvedPath;
using detail::Volume;

namespace {

// The whole normalised path must be a registered name: with only "/telnet" registered, "/telnet/3"
// does not count. Call this after a successful resolve_for_caller, which proves that g_library is
// set.
bool is_registered_device(const ResolvedPath& where) {
  return where.kind == ResolvedPath::Kind::device && g_library->devices.count(where.absolute) != 0;
}

// The error for a call that needs an entry inside a volume but got `where`:
// `for_existing` for "/", a volume itself or a device; ENOENT for a name
// that is none of these.
int not_an_entry(const ResolvedPath& where, int for_existing) {
  // With EACCES passed in, "/ftl0" gives EACCES, while a top name that is neither a volume nor
  // registered gives ENOENT.
  if (where.kind == ResolvedPath::Kind::device && !is_registered_device(where)) return BSD_ENOENT;
  return for_existing;
}

bool is_entry(const ResolvedPath& where) { return where.kind == ResolvedPath::Kind::volume && !where.is_volume_root(); }

// Resolves `path` for the caller into *where: 0 or a BSD error.
int resolve_for_caller(const char* path, ResolvedPath* where) {
  ProcessFiles* self = caller_files();
  if (self == nullptr) return BSD_EINVAL;
  return detail::resolve(*self, path, where);
}

// Runs `op(parent_fd, last_component)`, a Linux *at call, on the entry
// `where` (is_entry): 0, or -1 with a BSD errno.
template <class Op>
int at_entry(const ResolvedPath& where, Op op) {
  // The name of a volume resolves even when its directory could not be opened at the library's
  // start, so a null volume has to be caught here.
  const Volume* volume = g_library->volume(where.volume);
  if (volume == nullptr) return fail(BSD_ENOENT);
  std::string last;
  int parent = volume->open_parent(where.relative, &last);
  if (parent < 0) return -1;
  int result = op(parent, last.c_str());
  // Taken before close, which may overwrite errno. It is still a Linux number here; bsd_errno
  // turns it into a BSD one.
  int error = errno;
  ::close(parent);
  return result < 0 ? fail(bsd_errno(error)) : 0;
}

}  // namespace

int stat(const char* path, Stat* st) {
  ResolvedPath where;
  if (int error = resolve_for_caller(path, &where)) return fail(error);
  switch (where.kind) {
    // No directory of a volume stands behind "/", so its Stat is made up, with only the mode
    // filled in.
    case ResolvedPath::Kind::root: *st = Stat{S_IFDIR | 0755, 0, 0, 0, 0}; return 0;
    case ResolvedPath::Kind::device:
      if (!is_registered_device(where)) return fail(BSD_ENOENT);
      *st = Stat{S_IFCHR | 0666, 0, 0, 0, 0};
      return 0;
    case ResolvedPath::Kind::volume: break;
  }
  const Volume* volume = g_library->volume(where.volume);
  return volume ? volume->stat(where.relative, st) : fail(BSD_ENOENT);
}

// Gives the Linux path of a directory in a volume, or an empty string for "/", a device, a plain
// file or a missing name. Links are followed to check for a directory but stay unresolved in the
// result: with the volume in /box/ftl0, "/ftl0/a" gives "/box/ftl0/a".
std::string linux_directory(const char* path) {
  ResolvedPath where;
  if (resolve_for_caller(path, &where) != 0 || where.kind != ResolvedPath::Kind::volume) return {};
  const Volume* volume = g_library->volume(where.volume);
  Stat st{};
  if (!volume || volume->stat(where.relative, &st) != 0 || !S_ISDIR(st.mode)) return {};
  return where.is_volume_root() ? volume->linux_path() : volume->linux_path() + "/" + where.relative;
}

std::string realpath(const char* path) {
  ResolvedPath where;
  if (int error = resolve_for_caller(path, &where)) {
    fail(error);
    return {};
  }
  const Volume* volume = where.kind == ResolvedPath::Kind::volume ? g_library->volume(where.volume) : nullptr;
  if (!volume) {
    fail(not_an_entry(where, BSD_EINVAL));
    return {};
  }
  return volume->canonical(where.relative);
}

int rename(const char* from, const char* to) {
  ResolvedPath source, target;
  if (int error = resolve_for_caller(from, &source)) return fail(error);
  if (int error = resolve_for_caller(to, &target)) return fail(error);
  if (!is_entry(source)) return fail(not_an_entry(source, BSD_EACCES));
  // Both volumes lie under one root directory, so Linux itself might allow a rename between them.
  // This test keeps it inside one volume: "/ftl0/a" to "/ram/a" compares index 0 with 1 and gives
  // EXDEV.
  if (target.kind != ResolvedPath::Kind::volume || target.volume != source.volume) return fail(BSD_EXDEV);
  if (target.is_volume_root()) return fail(BSD_EACCES);

  const Volume* volume = g_library->volume(target.volume);
  if (volume == nullptr) return fail(BSD_ENOENT);
  std::string target_last;
  // The target's directory stays open until at_entry has opened the source's, so renameat gets
  // both ends as a held directory and a last component.
  int target_parent = volume->open_parent(target.relative, &target_last);
  if (target_parent < 0) return -1;
  detail::file_step("rename", source.absolute);
  int result = at_entry(source, [&](int parent, const char* last) {
    return ::renameat(parent, last, target_parent, target_last.c_str());
  });
  // at_entry has left a BSD errno for the caller; closing the target's directory must not change
  // it.
  int error = errno;
  ::close(target_parent);
  errno = error;
  return result;
}

int unlink(const char* path) {
  ResolvedPath where;
  if (int error = resolve_for_caller(path, &where)) return fail(error);
  if (!is_entry(where)) return fail(not_an_entry(where, BSD_EACCES));
  detail::file_step("unlink", where.absolute);
  // With flag 0 unlinkat refuses a directory, which is left to rmdir. A link as the last component
  // is removed itself, not its target.
  return at_entry(where, [](int parent, const char* last) { return ::unlinkat(parent, last, 0); });
}

int mkdir(const char* path, int mode) {
  ResolvedPath where;
  if (int error = resolve_for_caller(path, &where)) return fail(error);
  // "/", a volume and a registered device are already there, hence EEXIST where unlink and rmdir
  // give EACCES.
  if (!is_entry(where)) return fail(not_an_entry(where, BSD_EEXIST));
  return at_entry(where, [mode](int parent, const char* last) {
    return ::mkdirat(parent, last, static_cast<mode_t>(mode) & 07777);
  });
}

int rmdir(const char* path) {
  ResolvedPath where;
  if (int error = resolve_for_caller(path, &where)) return fail(error);
  if (!is_entry(where)) return fail(not_an_entry(where, BSD_EACCES));
  return at_entry(where, [](int parent, const char* last) { return ::unlinkat(parent, last, AT_REMOVEDIR); });
}

int chdir(const char* path) {
  ProcessFiles* self = caller_files();
  if (self == nullptr) return -1;
  ResolvedPath where;
  if (int error = detail::resolve(*self, path, &where)) return fail(error);
  if (where.kind == ResolvedPath::Kind::device) return fail(not_an_entry(where, BSD_ENOTDIR));
  if (where.kind == ResolvedPath::Kind::volume) {
    const Volume* volume = g_library->volume(where.volume);
    if (volume == nullptr) return fail(BSD_ENOENT);
    // Opened only to prove that the path leads to a directory beneath the volume; the descriptor
    // is not kept. The Linux working directory stays as it is, since all processes share one
    // thread.
    int fd = volume->open(where.relative, O_PATH | O_DIRECTORY, 0);
    if (fd < 0) return -1;
    ::close(fd);
  }
  // The normalised name is stored, not the target of a link in it, so a later ".." takes away the
  // link's name. It is set only after every check has passed: a failed chdir leaves the old
  // directory.
  self->cwd = where.absolute;
  set_env(current_process(), "CWD", self->cwd.c_str());
  return 0;
}

std::string getcwd() {
  ProcessFiles* self = caller_files();
  return self ? self->cwd : std::string();
}

}  // namespace ose
