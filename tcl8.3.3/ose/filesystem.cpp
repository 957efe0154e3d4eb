// The interpreter's files: a Tcl filesystem over the OS's file calls, which
// claims every path, so that a script's paths resolve against the process's
// working directory and never leave their volume. The OS has no links, no
// owners and no file copies.
#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "layer.h"
#include "ose/files.h"
#include "tcl_ose/tcl_ose.h"

namespace tcl_ose {
namespace {

const char* path(Tcl_Obj* p) { return Tcl_GetString(p); }

// Turns the OS's failure into the errno Tcl reads.
int failed() {
  errno = linuxErrno(errno);
  return -1;
}

// The same, for the calls that answer a Tcl result.
int failedResult() {
  failed();
  return TCL_ERROR;
}

int inFilesystem(Tcl_Obj*, ClientData* data) {
  *data = nullptr;
  return TCL_OK;
}

int normalize(Tcl_Interp*, Tcl_Obj* p, int) {
  int length = 0;
  Tcl_GetStringFromObj(p, &length);
  return length;
}

Tcl_Obj* separator(Tcl_Obj*) { return Tcl_NewStringObj("/", 1); }

int statPath(Tcl_Obj* p, Tcl_StatBuf* buf) {
  ose::Stat st{};
  if (ose::stat(path(p), &st) != 0) return failed();
  std::memset(buf, 0, sizeof *buf);
  buf->st_mode = st.mode;
  buf->st_size = off_t(st.size);
  buf->st_mtime = st.mtime;
  buf->st_atime = st.mtime;
  buf->st_ctime = st.mtime;
  buf->st_dev = st.dev;
  buf->st_ino = st.ino;
  buf->st_nlink = 1;
  return 0;
}

int accessPath(Tcl_Obj* p, int) {
  ose::Stat st{};
  return ose::stat(path(p), &st) == 0 ? 0 : failed();
}

int efsFlags(int mode) {
  int flags = 0;
  switch (mode & O_ACCMODE) {
    case O_WRONLY: flags = ose::EFS_O_WRONLY; break;
    case O_RDWR: flags = ose::EFS_O_RDWR; break;
    default: flags = ose::EFS_O_RDONLY;
  }
  if (mode & O_CREAT) flags |= ose::EFS_O_CREAT;
  if (mode & O_TRUNC) flags |= ose::EFS_O_TRUNC;
  if (mode & O_EXCL) flags |= ose::EFS_O_EXCL;
  if (mode & O_APPEND) flags |= ose::EFS_O_APPEND;
  return flags;
}

Tcl_Channel openChannel(Tcl_Interp* interp, Tcl_Obj* p, int mode, int permissions) {
  const int fd = ose::open(path(p), efsFlags(mode), permissions);
  if (fd < 0) {
    failed();
    if (interp) Tcl_AppendResult(interp, "couldn't open \"", path(p), "\": ", Tcl_PosixError(interp), nullptr);
    return nullptr;
  }
  int channelMode = 0;
  if ((mode & O_ACCMODE) != O_WRONLY) channelMode |= TCL_READABLE;
  if ((mode & O_ACCMODE) != O_RDONLY) channelMode |= TCL_WRITABLE;
  return makeFileChannel(fd, channelMode);
}

bool isDirectory(const std::string& p) {
  ose::Stat st{};
  return ose::stat(p.c_str(), &st) == 0 && S_ISDIR(st.mode);
}

int matchInDirectory(Tcl_Interp*, Tcl_Obj* result, Tcl_Obj* dirPath, const char* pattern, Tcl_GlobTypeData* types) {
  std::string dir = path(dirPath);
  if (!pattern) {
    // Only the path itself is asked for.
    if (isDirectory(dir) || !types || !(types->type & TCL_GLOB_TYPE_DIR))
      Tcl_ListObjAppendElement(nullptr, result, dirPath);
    return TCL_OK;
  }
  ose::DIR* walk = ose::opendir(dir.empty() ? "." : dir.c_str());
  if (!walk) return TCL_OK;
  const std::string prefix = dir.empty() || dir.back() == '/' ? dir : dir + "/";
  while (ose::dirent* e = ose::readdir(walk)) {
    if (!Tcl_StringCaseMatch(e->d_name, pattern, 0)) continue;
    const std::string full = prefix + e->d_name;
    if (types && (types->type & TCL_GLOB_TYPE_DIR) && !isDirectory(full)) continue;
    if (types && (types->type & TCL_GLOB_TYPE_FILE) && isDirectory(full)) continue;
    Tcl_ListObjAppendElement(nullptr, result, Tcl_NewStringObj(full.c_str(), -1));
  }
  ose::closedir(walk);
  return TCL_OK;
}

int noTimes(Tcl_Obj*, struct utimbuf*) {
  errno = ENOTSUP;
  return -1;
}

// The OS has no links: reading or making one fails.
Tcl_Obj* noLinks(Tcl_Obj*, Tcl_Obj*, int) {
  errno = EINVAL;
  return nullptr;
}

Tcl_Obj* volumes() { return Tcl_NewStringObj("/", 1); }

enum Attribute { kGroup, kOwner, kPermissions };
const char* const kAttributes[] = {"-group", "-owner", "-permissions", nullptr};

const char* const* attributeNames(Tcl_Obj*, Tcl_Obj** objects) {
  *objects = nullptr;
  return kAttributes;
}

int getAttribute(Tcl_Interp* interp, int index, Tcl_Obj* p, Tcl_Obj** value) {
  if (index == kGroup || index == kOwner) {
    Tcl_SetObjResult(interp, Tcl_NewStringObj(index == kGroup ? "Kestrane has not implemented GetGroupAttribute."
                                                              : "Kestrane has not implemented GetOwnerAttribute.",
                                              -1));
    return TCL_ERROR;
  }
  ose::Stat st{};
  if (ose::stat(path(p), &st) != 0) {
    failed();
    Tcl_SetObjResult(interp, Tcl_ObjPrintf("could not read \"%s\": %s", path(p), Tcl_PosixError(interp)));
    return TCL_ERROR;
  }
  *value = Tcl_ObjPrintf("%0#5lo", static_cast<unsigned long>(st.mode & 07777));
  return TCL_OK;
}

// A number changes nothing and succeeds with the note; a name is looked up
// in a user database the OS does not have.
int setOwnership(Tcl_Interp* interp, int index, Tcl_Obj* p, Tcl_Obj* value) {
  long number = 0;
  if (Tcl_GetLongFromObj(nullptr, value, &number) == TCL_OK) {
    Tcl_SetObjResult(interp, Tcl_NewStringObj(index == kGroup ? "Kestrane has not implemented chown."
                                                              : "Kestrane has not implemented chown(2).",
                                              -1));
    return TCL_OK;
  }
  if (index == kGroup) {
    Tcl_SetObjResult(interp, Tcl_ObjPrintf("Kestrane has not implemented getgrnam.could not set group for file "
                                           "\"%s\": group \"%s\" does not exist",
                                           path(p), Tcl_GetString(value)));
  } else {
    Tcl_SetObjResult(interp, Tcl_ObjPrintf("Kestrane has not implemented getpwnam.could not set owner for file "
                                           "\"%s\": user \"%s\" does not exist",
                                           path(p), Tcl_GetString(value)));
  }
  return TCL_ERROR;
}

int setAttribute(Tcl_Interp* interp, int index, Tcl_Obj* p, Tcl_Obj* value) {
  if (index != kPermissions) return setOwnership(interp, index, p, value);
  // The OS's file library has no call that changes permissions.
  errno = ENOTSUP;
  Tcl_SetObjResult(interp,
                   Tcl_ObjPrintf("could not set permissions for file \"%s\": %s", path(p), Tcl_PosixError(interp)));
  return TCL_ERROR;
}

int createDirectory(Tcl_Obj* p) { return ose::mkdir(path(p), 0777) == 0 ? TCL_OK : failedResult(); }

int removeTree(const std::string& dir) {
  ose::DIR* walk = ose::opendir(dir.c_str());
  if (!walk) return -1;
  int status = 0;
  while (ose::dirent* e = ose::readdir(walk)) {
    const std::string full = dir + "/" + e->d_name;
    if (isDirectory(full) ? removeTree(full) != 0 : ose::unlink(full.c_str()) != 0) {
      status = -1;
      break;
    }
  }
  ose::closedir(walk);
  return status == 0 ? ose::rmdir(dir.c_str()) : -1;
}

int removeDirectory(Tcl_Obj* p, int recursive, Tcl_Obj** errorPtr) {
  if (ose::rmdir(path(p)) == 0) return TCL_OK;
  if (errno == ose::BSD_ENOTEMPTY && recursive && removeTree(path(p)) == 0) return TCL_OK;
  if (errno == ose::BSD_ENOTEMPTY) errno = ose::BSD_EEXIST;
  *errorPtr = p;
  Tcl_IncrRefCount(p);
  return failedResult();
}

int deleteFile(Tcl_Obj* p) { return ose::unlink(path(p)) == 0 ? TCL_OK : failedResult(); }

// Copies are not supported. The answer is TCL_ERROR, not -1, which Tcl
// would take as a copy across filesystems and do through channels instead.
int copyFile(Tcl_Obj*, Tcl_Obj*) {
  errno = ENOTSUP;
  return TCL_ERROR;
}

int renameFile(Tcl_Obj* from, Tcl_Obj* to) {
  if (ose::rename(path(from), path(to)) == 0) return TCL_OK;
  if (errno == ose::BSD_ENOTEMPTY) errno = ose::BSD_EEXIST;
  if (errno == ose::BSD_EIO) errno = ose::BSD_EINVAL;
  return failedResult();
}

// The directory is made; its first file (or its own attributes) cannot be
// copied, so the copy fails there.
int copyDirectory(Tcl_Obj* from, Tcl_Obj* to, Tcl_Obj** errorPtr) {
  if (ose::mkdir(path(to), 0777) != 0) {
    *errorPtr = to;
    Tcl_IncrRefCount(to);
    return failedResult();
  }
  *errorPtr = from;
  Tcl_IncrRefCount(from);
  errno = ENOTSUP;
  return TCL_ERROR;
}

// Tcl takes over the reference.
Tcl_Obj* getCwd(Tcl_Interp*) {
  Tcl_Obj* cwd = Tcl_NewStringObj(ose::getcwd().c_str(), -1);
  Tcl_IncrRefCount(cwd);
  return cwd;
}

int changeDirectory(Tcl_Obj* p) { return ose::chdir(path(p)) == 0 ? 0 : failed(); }

const Tcl_Filesystem kOseFilesystem = {
    "ose",
    sizeof(Tcl_Filesystem),
    TCL_FILESYSTEM_VERSION_1,
    inFilesystem,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    normalize,
    nullptr,
    separator,
    statPath,
    accessPath,
    openChannel,
    matchInDirectory,
    noTimes,
    noLinks,
    volumes,
    attributeNames,
    getAttribute,
    setAttribute,
    createDirectory,
    removeDirectory,
    deleteFile,
    copyFile,
    renameFile,
    copyDirectory,
    statPath,  // lstat is stat: there are no links
    nullptr,
    getCwd,
    changeDirectory,
};

}  // namespace

void registerFilesystem() { Tcl_FSRegister(nullptr, &kOseFilesystem); }

int linuxErrno(int bsd) {
  switch (bsd) {
    case ose::BSD_EAGAIN: return EAGAIN;
    case ose::BSD_ENOTEMPTY: return ENOTEMPTY;
    case ose::BSD_ENAMETOOLONG: return ENAMETOOLONG;
    case ose::BSD_ELOOP: return ELOOP;
    case ose::BSD_EINPROGRESS: return EINPROGRESS;
    case ose::BSD_ECONNRESET: return ECONNRESET;
    case ose::BSD_ECONNREFUSED: return ECONNREFUSED;
    case ose::BSD_ETIMEDOUT: return ETIMEDOUT;
    default:
      // The numbers up to 34 are the same on both.
      return bsd;
  }
}

}  // namespace tcl_ose
