// Debian's FTP servers as the servers of the FTP client's tests: pyftpdlib,
// and vsftpd where the test runs as root.
#pragma once

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "hw/testing/free_port.h"

namespace oselib::ftp::test {

// A server program on 127.0.0.1 and a port of the test's own while it
// lives, started by the class that knows its command line.
class ServerProcess {
 public:
  ~ServerProcess() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGTERM);
    waitpid(pid_, nullptr, 0);
  }
  ServerProcess(const ServerProcess&) = delete;
  ServerProcess& operator=(const ServerProcess&) = delete;
  uint16_t port() const { return port_; }
  bool up() const { return hw::testing::tcp_listening(port_); }
  pid_t pid() const { return pid_; }

 protected:
  ServerProcess() : port_(hw::testing::test_port()) {}
  // Runs `argv` and waits up to 10 s for it to listen.
  void start(std::vector<std::string> argv) {
    pid_ = fork();
    if (pid_ == 0) {
      std::vector<char*> args;
      for (std::string& a : argv) args.push_back(a.data());
      args.push_back(nullptr);
      execv(args[0], args.data());
      _exit(127);
    }
    for (int i = 0; i < 1000 && !up(); ++i) usleep(10000);
  }

 private:
  uint16_t port_;
  pid_t pid_ = -1;
};

// Debian's pyftpdlib serving `dir` to "op" (password "op-secret-1", every
// right); `settings` are lines of Python run before it serves (on the
// handler `h`).
class PyFtpd : public ServerProcess {
 public:
  explicit PyFtpd(const std::filesystem::path& dir, const std::string& settings = "") {
    start({"/usr/bin/python3", "-c",
           "import logging\n"
           "from pyftpdlib.authorizers import DummyAuthorizer\n"
           "from pyftpdlib.handlers import FTPHandler\n"
           "from pyftpdlib.servers import FTPServer\n"
           "logging.basicConfig(level=logging.ERROR)\n"
           "a = DummyAuthorizer()\n"
           "a.add_user('op', 'op-secret-1', '" +
               dir.string() +
               "', perm='elradfmwMT')\n"
               "h = FTPHandler\n"
               "h.authorizer = a\n" +
               settings + "FTPServer(('127.0.0.1', " + std::to_string(port()) + "), h).serve_forever()\n"});
  }
};

// Debian's vsftpd serving root() to anonymous users, who upload into its
// "pub"; it runs as the test's user, which must be root.
class Vsftpd : public ServerProcess {
 public:
  explicit Vsftpd(const std::filesystem::path& dir) : dir_(dir) {
    namespace fs = std::filesystem;
    fs::create_directories(root() / "pub");
    fs::create_directories(dir / "empty");
    // A root anonymous users may write refuses to serve.
    fs::permissions(root(), fs::perms::owner_read | fs::perms::owner_exec | fs::perms::group_read |
                                fs::perms::group_exec | fs::perms::others_read | fs::perms::others_exec);
    fs::permissions(root() / "pub", fs::perms::all);
    std::ofstream(dir / "vsftpd.conf") << "listen=YES\nlisten_address=127.0.0.1\nlisten_port=" << port()
                                       << "\nanonymous_enable=YES\nlocal_enable=NO\nanon_root=" << root().string()
                                       << "\nno_anon_password=YES\nwrite_enable=YES\nanon_upload_enable=YES\n"
                                          "anon_umask=022\nsecure_chroot_dir="
                                       << (dir / "empty").string()
                                       << "\nrun_as_launching_user=YES\nseccomp_sandbox=NO\nbackground=NO\n"
                                          "xferlog_enable=NO\n";
    start({"/usr/sbin/vsftpd", (dir / "vsftpd.conf").string()});
  }
  std::filesystem::path root() const { return dir_ / "root"; }

 private:
  std::filesystem::path dir_;
};

inline bool have_pyftpdlib() { return std::system("/usr/bin/python3 -c 'import pyftpdlib' 2>/dev/null") == 0; }

}  // namespace oselib::ftp::test
