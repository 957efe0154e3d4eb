// Debian's pyftpdlib as the server of the FTP client's tests.
#pragma once

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "hw/testing/free_port.h"

namespace oselib::ftp::test {

// Debian's pyftpdlib serving `dir` on 127.0.0.1 and a port of the test's
// own to "op" (password "op-secret-1", every right) while it lives.
class PyFtpd {
 public:
  explicit PyFtpd(const std::filesystem::path& dir, const std::string& settings = "")
      : port_(hw::testing::test_port()) {
    const std::string script =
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
        settings + std::string("FTPServer(('127.0.0.1', ") + std::to_string(port_) + "), h).serve_forever()\n";
    pid_ = fork();
    if (pid_ == 0) {
      execl("/usr/bin/python3", "python3", "-c", script.c_str(), nullptr);
      _exit(127);
    }
    for (int i = 0; i < 1000 && !hw::testing::tcp_listening(port_); ++i) usleep(10000);
  }
  ~PyFtpd() {
    ::kill(pid_, SIGTERM);
    waitpid(pid_, nullptr, 0);
  }
  PyFtpd(const PyFtpd&) = delete;
  PyFtpd& operator=(const PyFtpd&) = delete;
  uint16_t port() const { return port_; }
  bool up() const { return hw::testing::tcp_listening(port_); }

 private:
  uint16_t port_;
  pid_t pid_ = -1;
};

inline bool have_pyftpdlib() { return std::system("/usr/bin/python3 -c 'import pyftpdlib' 2>/dev/null") == 0; }

}  // namespace oselib::ftp::test
