// Directory walks.

#include "files_dir.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <string_view>

#include "files_state.h"
#include "files_volume.h"

namespace ose {

using detail::fail;
using detail::g_library;
using detail::ResolvedPath;

namespace {

// A name too long for d_name is cut to leave room for the ending zero, which is written here
// because a string_view need not have one.
dirent* set_name(dirent* entry, std::string_view name) {
  size_t length = std::min(name.size(), sizeof entry->d_name - 1);
  std::memcpy(entry->d_name, name.data(), length);
  entry->d_name[length] = '\0';
  return entry;
}

// Opens the Linux walk of a directory in a volume; null with a BSD errno.
::DIR* open_linux_walk(const ResolvedPath& where) {
  const detail::Volume* volume = g_library->volume(where.volume);
  if (volume == nullptr) return detail::fail_null<::DIR>(BSD_ENOENT);
  int fd = volume->open(where.relative, O_RDONLY | O_DIRECTORY, 0);
  if (fd < 0) return nullptr;
  ::DIR* walk = ::fdopendir(fd);
  if (walk == nullptr) {
    // fdopendir takes over the descriptor only when it succeeds, so here it must still be closed.
    // The error is read first, since close may change errno.
    int error = errno;
    ::close(fd);
    return detail::fail_null<::DIR>(bsd_errno(error));
  }
  return walk;
}

}  // namespace

// The walk belongs to the caller's `walks`; the pointer returned is only a loan, valid until
// closedir or until the process's state goes.
DIR* opendir(const char* path) {
  detail::ProcessFiles* self = detail::caller_files();
  if (self == nullptr) return nullptr;
  ResolvedPath where;
  if (int error = detail::resolve(*self, path, &where)) return detail::fail_null<DIR>(error);
  if (where.kind == ResolvedPath::Kind::device) {
    bool known = g_library->devices.count(where.absolute) != 0;
    return detail::fail_null<DIR>(known ? BSD_ENOTDIR : BSD_ENOENT);
  }
  auto dir = std::make_unique<DIR>();
  dir->owner = current_process();
  // For "/" linux_walk stays null, and by that readdir knows to list volumes instead.
  if (where.kind == ResolvedPath::Kind::volume) {
    dir->linux_walk = open_linux_walk(where);
    if (dir->linux_walk == nullptr) return nullptr;
  }
  self->walks.push_back(std::move(dir));
  return self->walks.back().get();
}

// The entry returned lies inside `dir`, so the next readdir on the same walk overwrites it.
dirent* readdir(DIR* dir) {
  if (dir == nullptr) return detail::fail_null<dirent>(BSD_EBADF);
  if (dir->linux_walk == nullptr) {
    while (dir->next_volume < detail::kVolumeCount) {
      // The index moves on before the test, so an absent volume is passed once: with volume 1
      // absent, the calls give 0, then 2.
      int i = dir->next_volume++;
      if (g_library && g_library->volume(i)) return set_name(&dir->entry, detail::kVolumeNames[i]);
    }
    return nullptr;
  }
  // Linux tells the end from an error only by errno.
  int caller_errno = errno;
  errno = 0;
  while (const ::dirent* linux_entry = ::readdir(dir->linux_walk)) {
    std::string_view name = linux_entry->d_name;
    if (name == "." || name == "..") continue;
    errno = caller_errno;
    return set_name(&dir->entry, name);
  }
  // Still 0 means the end of the directory, and the caller's errno is put back; otherwise Linux's
  // error is translated.
  errno = errno == 0 ? caller_errno : bsd_errno(errno);
  return nullptr;
}

// The walk is sought in the state of the process that opened it, not the caller's. Erasing it runs
// ~DIR, which closes the Linux walk.
int closedir(DIR* dir) {
  detail::ProcessFiles* owner = g_library && dir ? g_library->find(dir->owner) : nullptr;
  if (owner == nullptr) return fail(BSD_EBADF);
  auto& walks = owner->walks;
  auto it = std::find_if(walks.begin(), walks.end(), [dir](const auto& walk) { return walk.get() == dir; });
  if (it == walks.end()) return fail(BSD_EBADF);
  walks.erase(it);
  return 0;
}

}  // namespace ose
