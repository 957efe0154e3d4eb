// A volume: a directory under the box root, held open for its life.
//
// Every path below a volume is resolved by Linux beneath the volume's
// directory (openat2 with RESOLVE_BENEATH and RESOLVE_NO_MAGICLINKS), so
// neither a ".." inside a link nor a link to an absolute path or out of the
// volume can lead elsewhere; such a path gives EACCES. Calls that name an
// entry rather than open it (stat of a link's target aside) resolve its
// directory that way and act on the last component with the *at calls.
#pragma once

#include <sys/types.h>

#include <string>

#include "ose/files.h"

namespace ose::detail {

class Volume {
 public:
  // Opens (making it when missing) the directory `path` for the volume
  // `name` ("/ftl0"). Check ok() afterwards.
  Volume(std::string name, const std::string& path);
  ~Volume();
  Volume(const Volume&) = delete;
  Volume& operator=(const Volume&) = delete;

  bool ok() const { return dirfd_ >= 0; }
  const std::string& name() const { return name_; }
  // The Linux directory the volume lies in.
  const std::string& linux_path() const { return path_; }

  // Opens `relative` (normalised; "." is the volume itself) with the Linux
  // flags `linux_flags` (O_CLOEXEC added) and `mode` for a file it creates.
  // The Linux descriptor, or -1 with a BSD errno (EACCES for a path that
  // leads out of the volume).
  int open(const std::string& relative, int linux_flags, mode_t mode) const;

  // Opens the directory that holds the last component of `relative` (not
  // ".") as an O_PATH descriptor, which the caller closes, and stores that
  // component in *last. -1 with a BSD errno.
  int open_parent(const std::string& relative, std::string* last) const;

  // stat of `relative`, following links beneath the volume. 0 or -1.
  int stat(const std::string& relative, Stat* st) const;

  // `relative` with its links resolved beneath the volume, as a path of the
  // volume ("/ftl0/..."); empty with a BSD errno when it does not resolve.
  std::string canonical(const std::string& relative) const;

 private:
  std::string name_;
  std::string path_;
  int dirfd_ = -1;
};

// A Stat from a Linux descriptor: 0, or -1 with a BSD errno.
int stat_linux_fd(int fd, Stat* st);

}  // namespace ose::detail
