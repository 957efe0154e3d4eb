// TCP channels over non-blocking Linux sockets. A channel in blocking mode
// waits for its socket through the OS kernel (ose::wait_fd), so the module's
// other processes run meanwhile; output is sent. A server socket accepts
// from the event loop (the layer's notifier) and runs its command with the
// new channel, the peer's address and port.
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

// Implements the script-level socket command: options are parsed into SocketOptions, then the work
// goes either to a listening socket or to a client connect, and both end in makeSocketChannel.
// Each channel owns one heap-allocated Socket, which Tcl hands back as client data to the driver
// functions and closeSocket deletes. The descriptor itself is non-blocking from creation; the
// blocking flag only decides whether a read or write that would stall waits in the OS kernel or
// returns EAGAIN. Accepted connections become channels of the same type as outgoing ones. Helpers
// that fail report through errno, which the command functions turn into the interpreter's error
// message.
struct Socket {
  int fd;
  bool blocking = true;
  bool connecting = false;  // an asynchronous connect not yet finished
  Tcl_Channel channel = nullptr;
  // A server socket: the interpreter and the command that take its
  // connections.
  Tcl_Interp* interp = nullptr;
  Tcl_Obj* acceptCommand = nullptr;
};

Socket* socketOf(ClientData data) { return static_cast<Socket*>(data); }

// Waits for a pending connect; false when it failed (errno set).
bool connected(Socket& s) {
  if (!s.connecting) return true;
  if (!s.blocking) {
    errno = EAGAIN;
    return false;
  }
  // The descriptor turns writable when the connect ends, whether it succeeded or not, so SO_ERROR
  // has to be read afterwards to tell the two apart.
  ose::wait_fd(s.fd, EPOLLOUT);
  // Cleared before the outcome is known, so that the wait happens once; later calls go straight to
  // recv or send, which report the state of the socket themselves.
  s.connecting = false;
  int error = 0;
  socklen_t length = sizeof error;
  getsockopt(s.fd, SOL_SOCKET, SO_ERROR, &error, &length);
  errno = error;
  return error == 0;
}

int closeSocket(ClientData data, Tcl_Interp*) {
  Socket* s = socketOf(data);
  // Must come before the close: the notifier takes the descriptor out of its epoll set, and its
  // number can be reused as soon as it is closed.
  Tcl_DeleteFileHandler(s->fd);
  // Gives back the reference taken in serve; client and accepted sockets have no command.
  if (s->acceptCommand) Tcl_DecrRefCount(s->acceptCommand);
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
    // Zero bytes means that the peer has closed, which Tcl reads as end of file.
    if (n >= 0) return int(n);
    // A reset by the peer is shown to the script as end of file, not as a read error.
    if (errno == ECONNRESET) return 0;
    // Only a blocking channel retries. In non-blocking mode EAGAIN goes back to Tcl, which takes
    // it as no data yet.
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
    // MSG_NOSIGNAL makes a write to a closed connection fail with EPIPE; otherwise SIGPIPE could
    // end the whole Linux process, with every OS process in it.
    const ssize_t n = ::send(s.fd, buf, size_t(toWrite), MSG_NOSIGNAL);
    // The count may be less than toWrite; Tcl keeps the rest and calls again.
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

// A null name asks for all options and yields a flat list of names and values, with each address
// as a sublist. A single name yields its bare value.
int getOption(ClientData data, Tcl_Interp* interp, const char* name, Tcl_DString* value) {
  Socket& s = *socketOf(data);
  const bool all = name == nullptr;
  if (all || std::strcmp(name, "-error") == 0) {
    int error = 0;
    socklen_t length = sizeof error;
    // Reading SO_ERROR also clears it, so a second query answers empty unless a new error has
    // occurred.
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
      // In the full listing an address that cannot be read is left out, as -peername is for a
      // listening socket; asked for by name, it is an error.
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

// fileevent: the channel is told through the notifier.
void watchSocket(ClientData data, int mask) {
  Socket& s = *socketOf(data);
  // A server socket's handler is acceptConnections, installed by serve. Going on would replace it
  // or, with a zero mask, remove it.
  if (s.acceptCommand) return;
  if (mask) {
    // The handler's data is the channel, not the Socket, because Tcl_NotifyChannel takes a channel
    // as its first argument.
    Tcl_CreateFileHandler(s.fd, mask, reinterpret_cast<Tcl_FileProc*>(Tcl_NotifyChannel), s.channel);
  } else {
    Tcl_DeleteFileHandler(s.fd);
  }
}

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
  // getaddrinfo can block for long, so it must not run on the scheduler thread. The lambda writes
  // into the caller's address by reference, and only the first address found is used.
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

Tcl_Channel makeSocketChannel(Socket* state) {
  char name[24];
  // Descriptor numbers are unique while open, so the name is too: descriptor 12 gives "sock12". A
  // number, and with it the name, can return after a close.
  std::snprintf(name, sizeof name, "sock%d", state->fd);
  state->channel = Tcl_CreateChannel(&kTcpChannelType, name, state, TCL_READABLE | TCL_WRITABLE);
  // Two values set the directions apart: input accepts any line ending, output writes CR LF.
  Tcl_SetChannelOption(nullptr, state->channel, "-translation", "auto crlf");
  return state->channel;
}

// Takes the waiting connections of a server socket, each to its command.
void acceptConnections(ClientData data, int) {
  Socket& server = *socketOf(data);
  for (;;) {
    sockaddr_in peer{};
    socklen_t length = sizeof peer;
    // The flags are given here because on Linux an accepted socket does not inherit non-blocking
    // mode from its listener.
    const int fd = accept4(server.fd, reinterpret_cast<sockaddr*>(&peer), &length, SOCK_NONBLOCK | SOCK_CLOEXEC);
    // The usual way out, once no connection is left waiting.
    if (fd < 0) return;
    Tcl_Channel channel = makeSocketChannel(new Socket{fd});
    Tcl_RegisterChannel(server.interp, channel);
    char host[INET_ADDRSTRLEN] = {};
    inet_ntop(AF_INET, &peer.sin_addr, host, sizeof host);
    // The words are appended to a copy, since the stored command serves every later connection and
    // must stay as the script gave it.
    Tcl_Obj* command = Tcl_DuplicateObj(server.acceptCommand);
    Tcl_IncrRefCount(command);
    Tcl_ListObjAppendElement(nullptr, command, Tcl_NewStringObj(Tcl_GetChannelName(channel), -1));
    Tcl_ListObjAppendElement(nullptr, command, Tcl_NewStringObj(host, -1));
    Tcl_ListObjAppendElement(nullptr, command, Tcl_NewIntObj(ntohs(peer.sin_port)));
    Tcl_Interp* interp = server.interp;
    // The command may delete its own interpreter; this keeps the memory valid until the error
    // report below is done.
    Tcl_Preserve(interp);
    const int code = Tcl_EvalObjEx(interp, command, TCL_EVAL_GLOBAL);
    if (code != TCL_OK) Tcl_BackgroundException(interp, code);
    Tcl_Release(interp);
    Tcl_DecrRefCount(command);
  }
}

// A listening socket; -1 with errno set.
int listenOn(const sockaddr_in& at) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  const int on = 1;
  setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  if (::bind(fd, reinterpret_cast<const sockaddr*>(&at), sizeof at) != 0 || ::listen(fd, SOMAXCONN) != 0) {
    // Saved because close may overwrite errno, which the caller reports.
    const int error = errno;
    ::close(fd);
    errno = error;
    return -1;
  }
  return fd;
}

int openFailure(Tcl_Interp* interp, int error) {
  // Tcl_PosixError takes the error from errno, so it is set first.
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
  // A temporary Socket lets connected do the waiting. It is blocking by default and does not own
  // the descriptor, so each failure path here closes it by hand.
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

// socket -server command ?-myaddr addr? port
int serve(Tcl_Interp* interp, Tcl_Obj* command, const char* myaddr, Tcl_Obj* portArg) {
  int port = 0;
  if (!portArg || Tcl_GetIntFromObj(interp, portArg, &port) != TCL_OK) {
    Tcl_ResetResult(interp);
    Tcl_SetObjResult(interp,
                     Tcl_NewStringObj("wrong # args: should be \"socket -server command ?-myaddr addr? port\"", -1));
    return TCL_ERROR;
  }
  sockaddr_in at{};
  if (!resolve(myaddr ? myaddr : "0.0.0.0", port, at)) return openFailure(interp, EADDRNOTAVAIL);
  const int fd = listenOn(at);
  if (fd < 0) return openFailure(interp, errno);
  auto* state = new Socket{fd};
  state->interp = interp;
  state->acceptCommand = command;
  // The Socket outlives this command call, so it holds its own reference until closeSocket.
  Tcl_IncrRefCount(command);
  Tcl_Channel channel = makeSocketChannel(state);
  Tcl_CreateFileHandler(fd, TCL_READABLE, acceptConnections, state);
  Tcl_RegisterChannel(interp, channel);
  Tcl_SetObjResult(interp, Tcl_NewStringObj(Tcl_GetChannelName(channel), -1));
  return TCL_OK;
}

struct SocketOptions {
  bool async = false;
  Tcl_Obj* acceptCommand = nullptr;
  const char* myaddr = nullptr;
  int myport = 0;
  int next = 1;  // the first argument after the options
};

int readOptions(Tcl_Interp* interp, int objc, Tcl_Obj* const objv[], SocketOptions& o) {
  // Stops at the first argument without a leading dash. For "socket -myport 5000 host 80", next
  // goes from 1 to 2 for the value and then to 3, leaving two arguments.
  for (; o.next < objc && Tcl_GetString(objv[o.next])[0] == '-'; ++o.next) {
    const std::string option = Tcl_GetString(objv[o.next]);
    const bool hasValue = o.next + 1 < objc;
    if (option == "-async") {
      o.async = true;
    } else if (option == "-myaddr" && hasValue) {
      o.myaddr = Tcl_GetString(objv[++o.next]);
    } else if (option == "-myport" && hasValue) {
      if (Tcl_GetIntFromObj(interp, objv[++o.next], &o.myport) != TCL_OK) return TCL_ERROR;
    } else if (option == "-server" && hasValue) {
      o.acceptCommand = objv[++o.next];
    } else {
      Tcl_SetObjResult(
          interp, Tcl_ObjPrintf("bad option \"%s\", must be -async, -myaddr, -myport, or -server", option.c_str()));
      return TCL_ERROR;
    }
  }
  return TCL_OK;
}

// socket ?-myaddr addr? ?-myport myport? ?-async? host port
int connectClient(Tcl_Interp* interp, const SocketOptions& o, const char* host, int port) {
  sockaddr_in to{};
  sockaddr_in from{};
  if (!resolve(host, port, to)) return openFailure(interp, EHOSTUNREACH);
  // Without -myaddr or a non-zero -myport the kernel picks the local end; with only a port, the
  // wildcard address is bound.
  const bool bound = o.myaddr || o.myport;
  if (bound && !resolve(o.myaddr ? o.myaddr : "0.0.0.0", o.myport, from)) return openFailure(interp, EADDRNOTAVAIL);
  bool pending = false;
  const int fd = connectTo(to, bound ? &from : nullptr, o.async, pending);
  if (fd < 0) return openFailure(interp, errno);
  auto* state = new Socket{fd};
  // An async connect still under way is finished by the first read or write in blocking mode.
  state->connecting = pending;
  Tcl_Channel channel = makeSocketChannel(state);
  Tcl_RegisterChannel(interp, channel);
  Tcl_SetObjResult(interp, Tcl_NewStringObj(Tcl_GetChannelName(channel), -1));
  return TCL_OK;
}

}  // namespace

int socketCommand(ClientData, Tcl_Interp* interp, int objc, Tcl_Obj* const objv[]) {
  SocketOptions o;
  if (readOptions(interp, objc, objv, o) != TCL_OK) return TCL_ERROR;
  const int i = o.next;
  // With -server exactly one argument, the port, must remain; any other number is passed as null,
  // which serve answers with its usage message.
  if (o.acceptCommand) return serve(interp, o.acceptCommand, o.myaddr, objc - i == 1 ? objv[i] : nullptr);
  int port = 0;
  if (objc - i != 2 || Tcl_GetIntFromObj(interp, objv[i + 1], &port) != TCL_OK) {
    Tcl_ResetResult(interp);
    Tcl_WrongNumArgs(interp, 1, objv, "?-myaddr addr? ?-myport myport? ?-async? host port");
    return TCL_ERROR;
  }
  return connectClient(interp, o, Tcl_GetString(objv[i]), port);
}

}  // namespace tcl_ose
