// Writing volume files through to the medium, and the test hook of the file
// steps.

#include <fcntl.h>
#include <unistd.h>

#include "files_state.h"
#include "files_volume.h"

namespace ose {

using detail::caller_files;
using detail::fail;
using detail::g_library;
using detail::OpenFile;
using detail::ProcessFiles;
using detail::ResolvedPath;

namespace detail {
FileStepHook g_file_step_hook = nullptr;
}  // namespace detail

void set_file_step_hook(FileStepHook hook) { detail::g_file_step_hook = hook; }

namespace {

// fsync of the Linux descriptor of `file` on a worker thread: 0 or -1 with
// a BSD errno. The file stays pinned while the caller is parked, so that a
// close by another process or the caller's death cannot take the
// descriptor away from the worker.
int sync_on_worker(std::shared_ptr<OpenFile> file) {
  const int linux_fd = file->linux_fd();
  detail::Pin pin(std::move(file));
  const int error = ose::blocking([linux_fd] { return ::fsync(linux_fd) == 0 ? 0 : errno; });
  return error ? fail(bsd_errno(error)) : 0;
}

}  // namespace

int fsync(int fd) {
  ProcessFiles* self = caller_files();
  if (self == nullptr) return -1;
  std::shared_ptr<OpenFile> file = detail::descriptor(*self, fd);
  if (!file) return -1;
  if (file->device()) return fail(BSD_EINVAL);
  detail::file_step("fsync", file->path());
  return sync_on_worker(std::move(file));
}

int fsync_dir(const char* path) {
  ProcessFiles* self = caller_files();
  if (self == nullptr) return -1;
  ResolvedPath where;
  if (int error = detail::resolve(*self, path, &where)) return fail(error);
  if (where.kind != ResolvedPath::Kind::volume) return fail(BSD_EINVAL);
  const detail::Volume* volume = g_library->volume(where.volume);
  if (volume == nullptr) return fail(BSD_ENOENT);
  detail::file_step("fsync_dir", where.absolute);
  int linux_fd = volume->open(where.relative, O_RDONLY | O_DIRECTORY, 0);
  if (linux_fd < 0) return -1;
  return sync_on_worker(std::make_shared<OpenFile>(volume->name(), linux_fd, EFS_O_RDONLY, where.absolute));
}

}  // namespace ose
