// File channels over the OS's descriptors.
#include <cerrno>
#include <cstdio>

#include "layer.h"
#include "ose/files.h"

namespace tcl_ose {
namespace {

struct FileState {
  int fd;
  bool standard = false;  // one of the process's standard channels
};

int fdOf(ClientData data) { return static_cast<FileState*>(data)->fd; }

int closeFile(ClientData data, Tcl_Interp*) {
  auto* state = static_cast<FileState*>(data);
  // The standard channels' descriptors are the process's, never closed here.
  const int status = !state->standard && ose::close(state->fd) != 0 ? linuxErrno(errno) : 0;
  delete state;
  return status;
}

int inputFile(ClientData data, char* buf, int toRead, int* errorCode) {
  const ssize_t n = ose::read(fdOf(data), buf, size_t(toRead));
  *errorCode = n < 0 ? linuxErrno(errno) : 0;
  return int(n);
}

int outputFile(ClientData data, const char* buf, int toWrite, int* errorCode) {
  const ssize_t n = ose::write(fdOf(data), buf, size_t(toWrite));
  *errorCode = n < 0 ? linuxErrno(errno) : 0;
  return int(n);
}

Tcl_WideInt wideSeekFile(ClientData data, Tcl_WideInt offset, int mode, int* errorCode) {
  const off_t at = ose::lseek(fdOf(data), off_t(offset), mode);
  *errorCode = at < 0 ? linuxErrno(errno) : 0;
  return at;
}

int seekFile(ClientData data, long offset, int mode, int* errorCode) {
  return int(wideSeekFile(data, offset, mode, errorCode));
}

void watchFile(ClientData, int) {}

int handleOfFile(ClientData data, int, ClientData* handle) {
  *handle = reinterpret_cast<ClientData>(static_cast<intptr_t>(fdOf(data)));
  return TCL_OK;
}

// A volume file never waits; the mode is accepted and changes nothing.
int blockModeFile(ClientData, int) { return 0; }

Tcl_ChannelType kFileChannelType = {
    "file",    TCL_CHANNEL_VERSION_5, closeFile, inputFile,     outputFile, seekFile, nullptr,      nullptr,
    watchFile, handleOfFile,          nullptr,   blockModeFile, nullptr,    nullptr,  wideSeekFile, nullptr,
    nullptr,
};

}  // namespace

Tcl_Channel makeFileChannel(int fd, int mode) {
  // Descriptors are per OS process, and the Linux process's own standard
  // channels already hold the low names in the interpreter's thread: the
  // number counts channels instead.
  static int opened = 2;
  char name[24];
  std::snprintf(name, sizeof name, "file%d", ++opened);
  return Tcl_CreateChannel(&kFileChannelType, name, new FileState{fd}, mode);
}

void setStdChannels() {
  struct Standard {
    int type;
    int fd;
    const char* name;
    int mode;
    const char* buffering;
  };
  const Standard standards[] = {{TCL_STDIN, 0, "stdin", TCL_READABLE, "line"},
                                {TCL_STDOUT, 1, "stdout", TCL_WRITABLE, "line"},
                                {TCL_STDERR, 2, "stderr", TCL_WRITABLE, "none"}};
  for (const Standard& s : standards) {
    // The descriptor is taken at each call: the calling process's own.
    Tcl_Channel channel = Tcl_CreateChannel(&kFileChannelType, s.name, new FileState{s.fd, true}, s.mode);
    Tcl_SetChannelOption(nullptr, channel, "-translation", "auto");
    Tcl_SetChannelOption(nullptr, channel, "-buffering", s.buffering);
    // Held for the process life, so that no interpreter's end closes it.
    Tcl_RegisterChannel(nullptr, channel);
    Tcl_SetStdChannel(channel, s.type);
  }
}

}  // namespace tcl_ose
