/*
 * Turns stream modes into the platform's open flags, and those into Linux's. The result of
 * stream_open_flags is still in platform bits and needs linux_open_flags before Linux can take it.
 * Both report bad input as -1 and leave errno to the caller.
 */
#include "files_flags.h"

#include <fcntl.h>

#include "ose/files.h"

namespace ose::detail {

namespace {

constexpr int kKnownFlags = EFS_O_RDWR | EFS_O_APPEND | EFS_O_CREAT | EFS_O_EXCL | EFS_O_NONBLOCK | EFS_O_TRUNC;

struct FlagPair {
  int efs;
  int linux_flag;
};
constexpr FlagPair kFlagBits[] = {
    {EFS_O_APPEND, O_APPEND},     {EFS_O_CREAT, O_CREAT}, {EFS_O_EXCL, O_EXCL},
    {EFS_O_NONBLOCK, O_NONBLOCK}, {EFS_O_TRUNC, O_TRUNC},
};

}  // namespace

int linux_open_flags(int efs_flags) {
  if ((efs_flags & ~kKnownFlags) != 0) return -1;
  int result;
  switch (efs_flags & kAccessMask) {
    case EFS_O_RDONLY: result = O_RDONLY; break;
    case EFS_O_WRONLY: result = O_WRONLY; break;
    case EFS_O_RDWR: result = O_RDWR; break;
    default: return -1;
  }
  for (const FlagPair& bit : kFlagBits) {
    if (efs_flags & bit.efs) result |= bit.linux_flag;
  }
  return result;
}

// "rb+" starts as read-only, and the plus swaps just the access bits for read-write; "w+" thus
// keeps create and truncate. Anything left over, as in "rb+b", gives -1.
int stream_open_flags(const char* mode) {
  if (mode == nullptr) return -1;
  int flags;
  switch (mode[0]) {
    case 'r': flags = EFS_O_RDONLY; break;
    case 'w': flags = EFS_O_WRONLY | EFS_O_CREAT | EFS_O_TRUNC; break;
    case 'a': flags = EFS_O_WRONLY | EFS_O_CREAT | EFS_O_APPEND; break;
    default: return -1;
  }
  const char* rest = mode + 1;
  bool binary = *rest == 'b';
  if (binary) ++rest;
  if (*rest == '+') {
    flags = (flags & ~kAccessMask) | EFS_O_RDWR;
    ++rest;
    if (!binary && *rest == 'b') ++rest;  // "r+b" as well as "rb+"
  }
  return *rest == '\0' ? flags : -1;
}

}  // namespace ose::detail
