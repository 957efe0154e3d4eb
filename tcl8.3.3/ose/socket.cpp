// TCP client channels over non-blocking Linux sockets. A channel in
// blocking mode waits for its socket through the OS kernel (ose::wait_fd),
// so the module's other processes run meanwhile; output is sent.
#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "layer.h"
#include "ose/ose.h"

namespace tcl_ose {
namespace {

struct Socket {
  int fd;
  bool blocking = true;
  bool connecting = false;  // an asynchronous connect not yet finished
};

Socket* socketOf(ClientData data) { return static_cast<Socket*>(data); }

// Waits for a pending connect; false when it failed (errno set).
bool connected(Socket& s) {
  if (!s.connecting) return true;
  if (!s.blocking) {
    errno = EAGAIN;
    return false;
  }
  ose::wait_fd(s.fd, EPOLLOUT);
  s.connecting = false;
  int error = 0;
  socklen_t length = sizeof error;
  getsockopt(s.fd, SOL_SOCKET, SO_ERROR, &error, &length);
  errno = error;
  return error == 0;
}

int closeSocket(ClientData data, Tcl_Interp*) {
  Socket* s = socketOf(data);
  const int status = ::close(s->fd) == 0 ? 0 : errno;
  delete s;
  return status;
}

int inputSocket(ClientData data, char* buf, int toRead, int* errorCode) {
  Socket& s = *socketOf(data);
  *errorCode = 0;
  if (!connected(s)) {
    *errorCode = errno;
    return -1;
  }
  for (;;) {
    const ssize_t n = ::recv(s.fd, buf, size_t(toRead), 0);
    if (n >= 0) return int(n);
    if (errno == ECONNRESET) return 0;
    if ((errno != EAGAIN && errno != EINTR) || !s.blocking) {
      *errorCode = errno;
      return -1;
    }
    ose::wait_fd(s.fd, EPOLLIN);
  }
}

int outputSocket(ClientData data, const char* buf, int toWrite, int* errorCode) {
  Socket& s = *socketOf(data);
  *errorCode = 0;
  if (!connected(s)) {
    *errorCode = errno;
    return -1;
  }
  for (;;) {
    const ssize_t n = ::send(s.fd, buf, size_t(toWrite), MSG_NOSIGNAL);
    if (n >= 0) return int(n);
    if ((errno != EAGAIN && errno != EINTR) || !s.blocking) {
      *errorCode = errno;
      return -1;
    }
    ose::wait_fd(s.fd, EPOLLOUT);
  }
}

// Address, host name (the address: no lookups) and port.
void appendAddress(Tcl_DString* value, const sockaddr_in& a) {
  char host[INET_ADDRSTRLEN] = {};
  inet_ntop(AF_INET, &a.sin_addr, host, sizeof host);
  Tcl_DStringAppendElement(value, host);
  Tcl_DStringAppendElement(value, host);
  Tcl_DStringAppendElement(value, std::to_string(ntohs(a.sin_port)).c_str());
}

int getOption(ClientData data, Tcl_Interp* interp, const char* name, Tcl_DString* value) {
  Socket& s = *socketOf(data);
  const bool all = name == nullptr;
  if (all || std::strcmp(name, "-error") == 0) {
    int error = 0;
    socklen_t length = sizeof error;
    getsockopt(s.fd, SOL_SOCKET, SO_ERROR, &error, &length);
    if (all) Tcl_DStringAppendElement(value, "-error");
    Tcl_DStringAppendElement(value, error ? Tcl_ErrnoMsg(error) : "");
    if (!all) return TCL_OK;
  }
  struct Query {
    const char* option;
    int (*get)(int, sockaddr*, socklen_t*);
    const char* failure;
  };
  const Query queries[] = {{"-peername", getpeername, "can't get peername: "},
                           {"-sockname", getsockname, "can't get sockname: "}};
  for (const Query& q : queries) {
    if (!all && std::strcmp(name, q.option) != 0) continue;
    sockaddr_in a{};
    socklen_t length = sizeof a;
    if (q.get(s.fd, reinterpret_cast<sockaddr*>(&a), &length) != 0) {
      if (all) continue;
      if (interp) Tcl_AppendResult(interp, q.failure, Tcl_ErrnoMsg(errno), nullptr);
      return TCL_ERROR;
    }
    if (all) {
      Tcl_DStringAppendElement(value, q.option);
      Tcl_DStringStartSublist(value);
    }
    appendAddress(value, a);
    if (!all) return TCL_OK;
    Tcl_DStringEndSublist(value);
  }
  return all ? TCL_OK : Tcl_BadChannelOption(interp, name, "error peername sockname");
}

void watchSocket(ClientData, int) {}

int handleOfSocket(ClientData data, int, ClientData* handle) {
  *handle = reinterpret_cast<ClientData>(static_cast<intptr_t>(socketOf(data)->fd));
  return TCL_OK;
}

// Only recorded: the socket itself stays non-blocking.
int blockModeSocket(ClientData data, int mode) {
  socketOf(data)->blocking = mode == TCL_MODE_BLOCKING;
  return 0;
}

Tcl_ChannelType kTcpChannelType = {
    "tcp",       TCL_CHANNEL_VERSION_5, closeSocket, inputSocket,     outputSocket, nullptr, nullptr, getOption,
    watchSocket, handleOfSocket,        nullptr,     blockModeSocket, nullptr,      nullptr, nullptr, nullptr,
    nullptr,
};

// The address of `host`: a dotted address, else a name looked up on a
// worker thread.
bool resolve(const char* host, int port, sockaddr_in& a) {
  a = {};
  a.sin_family = AF_INET;
  a.sin_port = htons(uint16_t(port));
  if (inet_pton(AF_INET, host, &a.sin_addr) == 1) return true;
  return ose::blocking([&] {
    addrinfo hints{};
    hints.ai_family = AF_INET;
    addrinfo* found = nullptr;
    if (getaddrinfo(host, nullptr, &hints, &found) != 0 || !found) return false;
    a.sin_addr = reinterpret_cast<sockaddr_in*>(found->ai_addr)->sin_addr;
    freeaddrinfo(found);
    return true;
  });
}

int openFailure(Tcl_Interp* interp, int error) {
  Tcl_SetErrno(error);
  Tcl_SetObjResult(interp, Tcl_ObjPrintf("couldn't open socket: %s", Tcl_PosixError(interp)));
  return TCL_ERROR;
}

// Connects a new socket; the socket, or -1 with errno set.
int connectTo(const sockaddr_in& to, const sockaddr_in* from, bool async, bool& pending) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  if (from && ::bind(fd, reinterpret_cast<const sockaddr*>(from), sizeof *from) != 0) {
    const int error = errno;
    ::close(fd);
    errno = error;
    return -1;
  }
  pending = false;
  if (::connect(fd, reinterpret_cast<const sockaddr*>(&to), sizeof to) == 0) return fd;
  if (errno != EINPROGRESS) {
    const int error = errno;
    ::close(fd);
    errno = error;
    return -1;
  }
  pending = true;
  if (async) return fd;
  Socket probe{fd};
  probe.connecting = true;
  if (!connected(probe)) {
    const int error = errno;
    ::close(fd);
    errno = error;
    return -1;
  }
  pending = false;
  return fd;
}

}  // namespace

int socketCommand(ClientData, Tcl_Interp* interp, int objc, Tcl_Obj* const objv[]) {
  bool async = false;
  const char* myaddr = nullptr;
  int myport = 0;
  int i = 1;
  for (; i < objc && Tcl_GetString(objv[i])[0] == '-'; ++i) {
    const std::string option = Tcl_GetString(objv[i]);
    if (option == "-async") {
      async = true;
    } else if (option == "-myaddr" && i + 1 < objc) {
      myaddr = Tcl_GetString(objv[++i]);
    } else if (option == "-myport" && i + 1 < objc) {
      if (Tcl_GetIntFromObj(interp, objv[++i], &myport) != TCL_OK) return TCL_ERROR;
    } else if (option == "-server") {
      Tcl_SetObjResult(interp, Tcl_NewStringObj("couldn't open socket: server sockets are not supported", -1));
      return TCL_ERROR;
    } else {
      Tcl_SetObjResult(
          interp, Tcl_ObjPrintf("bad option \"%s\", must be -async, -myaddr, -myport, or -server", option.c_str()));
      return TCL_ERROR;
    }
  }
  int port = 0;
  if (objc - i != 2 || Tcl_GetIntFromObj(interp, objv[i + 1], &port) != TCL_OK) {
    Tcl_ResetResult(interp);
    Tcl_WrongNumArgs(interp, 1, objv, "?-myaddr addr? ?-myport myport? ?-async? host port");
    return TCL_ERROR;
  }
  sockaddr_in to{};
  sockaddr_in from{};
  if (!resolve(Tcl_GetString(objv[i]), port, to)) return openFailure(interp, EHOSTUNREACH);
  if ((myaddr || myport) && !resolve(myaddr ? myaddr : "0.0.0.0", myport, from)) {
    return openFailure(interp, EADDRNOTAVAIL);
  }
  bool pending = false;
  const int fd = connectTo(to, (myaddr || myport) ? &from : nullptr, async, pending);
  if (fd < 0) return openFailure(interp, errno);
  char name[24];
  std::snprintf(name, sizeof name, "sock%d", fd);
  auto* state = new Socket{fd};
  state->connecting = pending;
  Tcl_Channel channel = Tcl_CreateChannel(&kTcpChannelType, name, state, TCL_READABLE | TCL_WRITABLE);
  Tcl_SetChannelOption(nullptr, channel, "-translation", "auto crlf");
  Tcl_RegisterChannel(interp, channel);
  Tcl_SetObjResult(interp, Tcl_NewStringObj(name, -1));
  return TCL_OK;
}

}  // namespace tcl_ose
