// The Tcl platform layer as a script meets it, in a process of the OS kernel
// on a volume of its own.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "ose/files.h"
#include "ose/test_kernel.h"
#include "tcl_ose/tcl_ose.h"

namespace tcl_ose {
namespace {

// The outcome of one script: the completion code and the interpreter's result string, which holds
// the error message when the code is TCL_ERROR. The text is a copy, so it outlives the
// interpreter.
struct Result {
  int code;
  std::string text;
};

class TclOse : public ::testing::Test {
 protected:
  // Tcl wants this call before the first interpreter is created, and once per process is enough,
  // so it belongs to the suite and not to each test.
  static void SetUpTestSuite() { Tcl_FindExecutable(nullptr); }

  // Runs `body` in a kernel process whose volume "/ftl0" is empty.
  void inKernel(const std::function<void()>& body) {
    // The volume is a plain directory of the host below the kernel's root, so it has to exist
    // before the kernel starts. Tests can also reach it from outside as root_.path() + "/ftl0".
    std::filesystem::create_directories(root_.path() + "/ftl0");
    ose::KernelConfig config = ose::test::virtual_config();
    config.root = root_.path();
    EXPECT_EQ(ose::test::in_kernel(body, config), 0);
  }

  // A new interpreter with the layer, evaluating `script`.
  static Result eval(const std::string& script) {
    // Each call has its own interpreter, so variables and procs end with the script. What one call
    // leaves for the next is in the volume or the process: files, descriptors and environment.
    Tcl_Interp* interp = Tcl_CreateInterp();
    Tcl_OseInit(interp);
    const int code = Tcl_Eval(interp, script.c_str());
    // The result string belongs to the interpreter, so it is copied before the interpreter is
    // deleted.
    Result r{code, Tcl_GetStringResult(interp)};
    Tcl_DeleteInterp(interp);
    return r;
  }

  ose::test::TempDir root_;
};

TEST_F(TclOse, OwnersAndGroupsAreNotImplemented) {
  inKernel([] {
    // Runs before every case, so each starts from a new file. puts adds a line feed to "x", hence
    // the size of 2 in the last case. The cases name the file plainly as f, since relative names
    // resolve in /ftl0.
    const std::string file = "set f [open /ftl0/f w]; puts $f x; close $f; ";
    // A numeric id needs no lookup: the script succeeds and the notice is its result. A name fails
    // at the lookup, and Tcl's own message follows the notice in the same string with no
    // separator.
    const struct {
      const char* script;
      int code;
      const char* text;
    } cases[] = {
        {"file attributes f -owner 0", TCL_OK, "Kestrane has not implemented chown(2)."},
        {"file attributes f -owner bob", TCL_ERROR,
         "Kestrane has not implemented getpwnam.could not set owner for file \"f\": user \"bob\" does not exist"},
        {"file attributes f -group 0", TCL_OK, "Kestrane has not implemented chown."},
        {"file attributes f -group staff", TCL_ERROR,
         "Kestrane has not implemented getgrnam.could not set group for file \"f\": group \"staff\" does not exist"},
        {"file attributes f -owner", TCL_ERROR, "Kestrane has not implemented GetOwnerAttribute."},
        {"file attributes f -group", TCL_ERROR, "Kestrane has not implemented GetGroupAttribute."},
        {"regexp {^00[0-7]{3}$} [file attributes f -permissions]", TCL_OK, "1"},
        {"file size f", TCL_OK, "2"},
    };
    for (const auto& c : cases) {
      SCOPED_TRACE(c.script);
      const Result r = eval(file + c.script);
      EXPECT_EQ(r.code, c.code);
      EXPECT_EQ(r.text, c.text);
    }
  });
}

TEST_F(TclOse, NoCopiesNoLinks) {
  inKernel([] {
    // The 0 at the end shows that a refused copy leaves no target behind. The file a stays in the
    // volume and is what the readlink below is tried on.
    Result r = eval("close [open a w]; list [catch {file copy a b} msg] $msg [file exists b]");
    EXPECT_EQ(r.text, "1 {error copying \"a\" to \"b\": operation not supported} 0");
    r = eval(
        "file mkdir src; close [open src/x w]; list [catch {file copy src dst}] [file isdirectory dst] "
        "[file exists dst/x]");
    EXPECT_EQ(r.text, "1 1 0") << "the directory is made, its first file fails";
    r = eval("list [catch {file readlink a} msg] $msg");
    EXPECT_EQ(r.text, "1 {could not read link \"a\": invalid argument}");
    // With -nonewline the file holds exactly the 5 bytes of 12345. As there are no links, lstat
    // and stat have to describe the same file.
    r = eval(
        "set f [open a w]; puts -nonewline $f 12345; close $f; file lstat a l; file stat a s;"
        "list $l(size) $l(type) [expr {$l(ino) == $s(ino) && $l(mtime) == $s(mtime)}]");
    EXPECT_EQ(r.text, "5 file 1");
    // Moves a into d, which also gives the next script a directory that is not empty.
    r = eval("file mkdir d; file rename a d/x; lsort [glob -directory d *]");
    EXPECT_EQ(r.text, "d/x");
    // The list shows the three steps in order: the plain delete fails (1), the forced one returns
    // an empty result ({}), and d is gone (0).
    r = eval("list [catch {file delete d} msg] [file delete -force d] [file exists d]");
    EXPECT_EQ(r.text, "1 {} 0") << "a directory that is not empty goes only by force";
  });
}

TEST_F(TclOse, NoChildProcesses) {
  inKernel([this] {
    // Running a command and opening a pipeline, with or without an access mode, all need a pipe
    // first, so they end in the same error before any program is looked for.
    for (const char* script : {"exec ls", "open |ls", "open {|cat /ftl0/f} r"}) {
      SCOPED_TRACE(script);
      const Result r = eval(script);
      EXPECT_EQ(r.code, TCL_ERROR);
      EXPECT_EQ(r.text, "couldn't create pipe: function not implemented");
    }
    // Tcl's pid is the number of the kernel process, not that of the Linux process around it. The
    // script is evaluated in the calling process, so the two sides agree.
    EXPECT_EQ(eval("pid").text, std::to_string(ose::current_process()));
    // A child interpreter starts by sourcing Tcl's library, through the
    // layer: from the volume, where "./lib/tcl8.6" of Tcl's search list
    // finds it.
    const std::filesystem::path library = root_.path() + "/ftl0/lib/tcl8.6";
    std::filesystem::create_directories(library);
    // The iterator does not descend, so just the files at the top of the library directory are
    // copied and its subdirectories are left out.
    for (const auto& file : std::filesystem::directory_iterator(TCL_LIBRARY_DIR)) {
      if (file.is_regular_file()) std::filesystem::copy(file.path(), library / file.path().filename());
    }
    EXPECT_EQ(eval("interp create c; list [catch {c eval {exec ls}} msg] $msg").text,
              "1 {couldn't create pipe: function not implemented}")
        << "a child interpreter has the layer's commands";
    EXPECT_EQ(eval("interp create -safe s; s eval {info commands socket}").text, "") << "a safe one gets none of them";
  });
}

TEST_F(TclOse, PlatformValues) {
  inKernel([] {
    EXPECT_EQ(eval("list $tcl_platform(user) $tcl_platform(os) $tclDefaultLibrary $tcl_pkgPath").text,
              "kos ose /ftl0/lib/tcl /ftl0");
    // The checks build on each other. With neither variable set the user is "kos", LOGNAME
    // replaces that, and USER then wins although LOGNAME is still set. A new interpreter per eval
    // is what picks up each change.
    ose::set_env(ose::current_process(), "LOGNAME", "oper");
    EXPECT_EQ(eval("set tcl_platform(user)").text, "oper");
    ose::set_env(ose::current_process(), "USER", "admin");
    EXPECT_EQ(eval("set tcl_platform(user)").text, "admin");
  });
}

TEST_F(TclOse, EnvironmentOfTheOsProcess) {
  inKernel([] {
    const ose::PROCESS self = ose::current_process();
    // These three are set like SITE but must not appear in Tcl's env array, nor be found by
    // TclpFindVariable.
    for (const char* hidden : {"ose_errno", "ose_heap", "efs_flib_vars"}) ose::set_env(self, hidden, "1");
    ose::set_env(self, "SITE", "lab");
    // Tcl substitutes from left to right, so the names are listed before NEW is set, and the first
    // element is SITE alone.
    const Result r = eval("list [lsort [array names env]] $env(SITE) [set env(NEW) 1]");
    EXPECT_EQ(r.text, "SITE lab 1");
    EXPECT_EQ(std::getenv("NEW"), nullptr) << "the Linux process's environment is not touched";
    int length = 0;
    EXPECT_GE(TclpFindVariable("SITE", &length), 0);
    EXPECT_EQ(length, 5);
    EXPECT_EQ(TclpFindVariable("ose_heap", &length), -1);
  });
}

TEST_F(TclOse, StandardChannelsAreTheProcesssDescriptors) {
  inKernel([] {
    // Tcl writes and closes the input file before descriptors 0 and 1 are taken, so the two opens
    // below get exactly those numbers. The order of the opens decides which is stdin and which
    // stdout.
    ASSERT_EQ(eval("set f [open in w]; puts $f {line one}; close $f").code, TCL_OK);
    ASSERT_EQ(ose::open("/ftl0/in", ose::EFS_O_RDONLY), 0);
    ASSERT_EQ(ose::open("/ftl0/out", ose::EFS_O_WRONLY | ose::EFS_O_CREAT), 1);
    // gets drops the line feed of "line one" and puts adds one back, then "more" follows without
    // any. The file therefore holds "read: line one\nmore", which the last check reads back.
    EXPECT_EQ(eval("puts \"read: [gets stdin]\"; puts -nonewline stdout more; flush stdout").code, TCL_OK);
    const Result r = eval("puts stderr oops");
    EXPECT_EQ(r.code, TCL_ERROR) << "this process has no descriptor 2";
    EXPECT_EQ(eval("set f [open out]; set text [read $f]; close $f; set text").text, "read: line one\nmore");
  });
}

TEST_F(TclOse, PathsStayInTheirVolume) {
  inKernel([] {
    // The path starts in a volume but climbs out of it with "..". It is refused as a matter of
    // permission, and the message quotes the path as the script wrote it.
    const Result r = eval("list [catch {open /ftl0/../../etc/passwd} msg] $msg");
    EXPECT_EQ(r.text, "1 {couldn't open \"/ftl0/../../etc/passwd\": permission denied}");
    EXPECT_EQ(eval("file exists /etc/passwd").text, "0") << "no path outside the volumes";
    EXPECT_EQ(eval("cd /ftl0; close [open here w]; pwd").text, "/ftl0");
  });
  // Looked up on the host after the kernel has ended: the file the script made by a relative name
  // after cd lies in the volume's directory.
  EXPECT_TRUE(std::filesystem::exists(root_.path() + "/ftl0/here"));
}

// A peer on a loopback socket in another process of the kernel: it answers
// each line with "got " and the line. Both wait in the kernel, so a channel
// that blocked the thread would stop them both.
void echoPeer(int listener) {
  ose::wait_fd(listener, EPOLLIN);
  // An accepted socket does not inherit the listener's non-blocking mode on Linux, so it is asked
  // for here. Without it recv would block the thread, and the Tcl side with it.
  const int fd = accept4(listener, nullptr, nullptr, SOCK_NONBLOCK);
  ASSERT_GE(fd, 0);
  std::string line;
  char c = 0;
  while (line.empty() || line.back() != '\n') {
    if (::recv(fd, &c, 1, 0) == 1) {
      line += c;
    } else {
      ose::wait_fd(fd, EPOLLIN);
    }
  }
  // The line keeps its line feed, which also ends the answer, so the script's gets returns "got
  // hello".
  const std::string answer = "got " + line;
  ASSERT_EQ(::send(fd, answer.data(), answer.size(), MSG_NOSIGNAL), ssize_t(answer.size()));
  ::close(fd);
}

// A socket on a free loopback port, listening or (so that connects are
// refused) only bound.
int loopbackSocket(int& port, bool listening, int flags = 0) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | flags, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof a;
  EXPECT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  if (listening) {
    EXPECT_EQ(::listen(fd, 4), 0);
  }
  // The bind was to port 0, which lets the system choose a free one. The address is read back to
  // learn which.
  getsockname(fd, reinterpret_cast<sockaddr*>(&a), &length);
  port = ntohs(a.sin_port);
  return fd;
}

TEST_F(TclOse, SocketWaitsInTheKernel) {
  inKernel([] {
    int port = 0;
    const int listener = loopbackSocket(port, true, SOCK_NONBLOCK);
    ose::test::spawn("peer", 20, [listener] { echoPeer(listener); });
    // The third element of -peername is the port, so the script must report the listener's own.
    // With port 40001 the result would be "{got hello} 40001", the braces being Tcl's list quoting
    // of an element with a space.
    const Result r = eval("set s [socket 127.0.0.1 " + std::to_string(port) +
                          "]; puts $s hello; flush $s; set line [gets $s];"
                          "set peer [lindex [fconfigure $s -peername] 2]; close $s; list $line $peer");
    EXPECT_EQ(r.code, TCL_OK);
    EXPECT_EQ(r.text, "{got hello} " + std::to_string(port));
    ::close(listener);
    // A port bound but not listening refuses, and stays this test's.
    int closed = 0;
    const int bound = loopbackSocket(closed, false);
    const Result refused = eval("socket 127.0.0.1 " + std::to_string(closed));
    ::close(bound);
    EXPECT_EQ(refused.code, TCL_ERROR);
    EXPECT_EQ(refused.text, "couldn't open socket: connection refused");
  });
}

// A client of the server socket in another process of the kernel: it says
// "hi" and keeps the answer.
void greetingClient(int port, std::string* answer) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(uint16_t(port));
  // A non-blocking connect usually reports EINPROGRESS. The socket becomes writable once the
  // connection is made, hence the wait for EPOLLOUT before sending.
  ASSERT_TRUE(::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 || errno == EINPROGRESS);
  ose::wait_fd(fd, EPOLLOUT);
  ASSERT_EQ(::send(fd, "hi\n", 3, MSG_NOSIGNAL), 3);
  char buf[64];
  // Reads until the server closes its end, so the answer is whole when the process ends, however
  // many pieces it came in.
  for (;;) {
    const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n == 0) break;
    if (n > 0) {
      answer->append(buf, size_t(n));
    } else {
      ose::wait_fd(fd, EPOLLIN);
    }
  }
  ::close(fd);
}

TEST_F(TclOse, ServerSocketAcceptsFromTheEventLoop) {
  inKernel([] {
    // Not eval(), because the server channel, the procs and ::done have to last over several
    // scripts.
    Tcl_Interp* interp = Tcl_CreateInterp();
    Tcl_OseInit(interp);
    // On a connection Tcl calls take, which only registers answer for when the client's line has
    // arrived. answer replies, closes and sets ::done, which ends the vwait below. The script's
    // result is the port chosen for 0, which the client needs.
    ASSERT_EQ(Tcl_Eval(interp,
                       "proc take {s host port} {"
                       "  fileevent $s readable [list answer $s $host]"
                       "}\n"
                       "proc answer {s host} {"
                       "  set ::line [gets $s]; puts $s \"seen $::line from $host\"; close $s; set ::done 1"
                       "}\n"
                       "set server [socket -server take -myaddr 127.0.0.1 0]\n"
                       "lindex [fconfigure $server -sockname] 2"),
              TCL_OK)
        << Tcl_GetStringResult(interp);
    const int port = std::stoi(Tcl_GetStringResult(interp));
    std::string answer;
    const ose::PROCESS client = ose::test::spawn("client", 20, [port, &answer] { greetingClient(port, &answer); });
    // Closing the server removes the last event source, which is why the next vwait fails instead
    // of waiting forever.
    EXPECT_EQ(Tcl_Eval(interp, "vwait done; close $server; set line"), TCL_OK) << Tcl_GetStringResult(interp);
    EXPECT_STREQ(Tcl_GetStringResult(interp), "hi");
    EXPECT_EQ(Tcl_Eval(interp, "vwait nothing"), TCL_ERROR) << "nothing left to wait for";
    Tcl_DeleteInterp(interp);
    constexpr ose::SIGSELECT kClientEnded = 0x7E02;
    // The kernel delivers this signal when the client process ends. Taking it first makes sure
    // that answer is complete before it is compared, and that the client no longer uses this local
    // variable.
    ose::SIGNAL* watch = ose::alloc(4, kClientEnded);
    ose::attach(&watch, client);
    ose::test::take(kClientEnded);
    // Tcl ends lines with CR LF when it writes to a socket in its default translation, hence
    // "\r\n" for the one puts.
    EXPECT_EQ(answer, "seen hi from 127.0.0.1\r\n");
  });
}

}  // namespace
}  // namespace tcl_ose
