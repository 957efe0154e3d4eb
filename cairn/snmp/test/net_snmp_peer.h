// For the SNMP engine's checks against net-snmp: the tools' presence, a UDP
// socket of loopback that is the test's own, and the tools run as child
// processes whose output the test reads (each stopped by its own pid).
#pragma once

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <optional>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace cairn::snmp_test {

using Bytes = std::vector<uint8_t>;

// "<program> is missing (tools/setup installs it)" for the first of
// `programs` not on the path; empty when all are there.
inline std::string missing(std::initializer_list<const char*> programs) {
  for (const char* p : programs) {
    const std::string probe = std::string("command -v ") + p + " >/dev/null 2>&1";
    if (std::system(probe.c_str()) != 0) return std::string(p) + " is missing (tools/setup installs it)";
  }
  return {};
}

// A fresh directory under the system's temporary one, removed at the end.
class TempDir {
 public:
  TempDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "snmp-peer-XXXXXX").string();
    if (::mkdtemp(pattern.data())) path_ = pattern;
  }
  ~TempDir() {
    std::error_code ignored;
    if (!path_.empty()) std::filesystem::remove_all(path_, ignored);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::string& path() const { return path_; }
  // Writes `text` to the file `name` in the directory; its path.
  std::string write(const std::string& name, const std::string& text) const {
    std::string file = path_ + "/" + name;
    std::ofstream(file) << text;
    return file;
  }

 private:
  std::string path_;
};

// A UDP socket bound to 127.0.0.1 on a port the kernel picked free.
class UdpSocket {
 public:
  explicit UdpSocket(const char* address = "127.0.0.1") : fd_(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0)) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    ::inet_pton(AF_INET, address, &a.sin_addr);
    socklen_t length = sizeof a;
    if (::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &length) == 0)
      port_ = ntohs(a.sin_port);
  }
  ~UdpSocket() { ::close(fd_); }
  UdpSocket(const UdpSocket&) = delete;
  UdpSocket& operator=(const UdpSocket&) = delete;

  int fd() const { return fd_; }
  uint16_t port() const { return port_; }  // 0 when it could not be bound

  // The next datagram, waiting at most `timeout`; its sender in `from`.
  std::optional<Bytes> receive(std::chrono::milliseconds timeout, sockaddr_in* from = nullptr) {
    pollfd p{fd_, POLLIN, 0};
    if (::poll(&p, 1, int(timeout.count())) != 1) return std::nullopt;
    Bytes datagram(65536);
    sockaddr_in peer{};
    socklen_t length = sizeof peer;
    const ssize_t n = ::recvfrom(fd_, datagram.data(), datagram.size(), 0, reinterpret_cast<sockaddr*>(&peer), &length);
    if (n < 0) return std::nullopt;
    datagram.resize(size_t(n));
    if (from) *from = peer;
    return datagram;
  }
  bool sendTo(const sockaddr_in& to, const uint8_t* bytes, size_t n) {
    return ::sendto(fd_, bytes, n, 0, reinterpret_cast<const sockaddr*>(&to), sizeof to) == ssize_t(n);
  }
  bool sendTo(uint16_t port, const Bytes& bytes) {
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(port);
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return sendTo(to, bytes.data(), bytes.size());
  }

 private:
  int fd_;
  uint16_t port_ = 0;
};

// A UDP port of loopback that Linux has free now (0 when none).
inline uint16_t freeUdpPort() { return UdpSocket().port(); }

// A program run as a child, its standard output and error into one pipe;
// stopped (by its pid) when the object goes.
class Program {
 public:
  // `environment`: NAME=VALUE entries added to the test's own.
  explicit Program(const std::vector<std::string>& argv, const std::vector<std::string>& environment = {}) {
    int pipes[2];
    if (::pipe2(pipes, O_CLOEXEC) != 0) return;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, pipes[1], 1);
    posix_spawn_file_actions_adddup2(&actions, pipes[1], 2);
    std::vector<std::string> env = environment;
    for (char** e = environ; *e; ++e) env.emplace_back(*e);
    std::vector<char*> args, envp;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    for (const std::string& e : env) envp.push_back(const_cast<char*>(e.c_str()));
    envp.push_back(nullptr);
    if (::posix_spawnp(&pid_, args[0], &actions, nullptr, args.data(), envp.data()) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
    ::close(pipes[1]);
    out_ = pipes[0];
  }
  ~Program() {
    stop();
    if (out_ >= 0) ::close(out_);
  }
  Program(const Program&) = delete;
  Program& operator=(const Program&) = delete;

  bool started() const { return pid_ > 0; }
  // Its pid while it runs (-1 once it ended).
  pid_t pid() const { return pid_; }

  // Reads what the program wrote until `text` appears in it or `timeout`
  // passes; whether it appeared.
  bool waitFor(const std::string& text, std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (output_.find(text) == std::string::npos) {
      const auto left =
          std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0 || !readSome(left)) return output_.find(text) != std::string::npos;
    }
    return true;
  }
  // Reads what the program wrote until a whole line starting with `prefix`
  // came or `timeout` passed; the rest of that line, or nothing.
  std::optional<std::string> waitForLine(const std::string& prefix, std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
      if (const size_t at = output_.find(prefix); at != std::string::npos)
        if (const size_t end = output_.find('\n', at); end != std::string::npos)
          return output_.substr(at + prefix.size(), end - at - prefix.size());
      const auto left =
          std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0 || !readSome(left)) return std::nullopt;
    }
  }
  // Waits (at most `timeout`) for the program to end, reading its output;
  // its exit status, or -1 when it did not end.
  int wait(std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (pid_ > 0) {
      int status = 0;
      if (::waitpid(pid_, &status, WNOHANG) == pid_) {
        pid_ = -1;
        while (readSome(std::chrono::milliseconds(0))) {
        }
        status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        break;
      }
      if (std::chrono::steady_clock::now() > deadline) return -1;
      readSome(std::chrono::milliseconds(20));
    }
    return status_;
  }
  // Ends the program (SIGTERM to its pid, then SIGKILL after 5 s).
  void stop() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGTERM);
    if (wait(std::chrono::milliseconds(5000)) < 0 && pid_ > 0) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
      pid_ = -1;
    }
  }
  const std::string& output() const { return output_; }

 private:
  bool readSome(std::chrono::milliseconds timeout) {
    if (out_ < 0) return false;
    pollfd p{out_, POLLIN, 0};
    if (::poll(&p, 1, int(timeout.count())) != 1) return false;
    char chunk[4096];
    const ssize_t n = ::read(out_, chunk, sizeof chunk);
    if (n <= 0) return false;
    output_.append(chunk, size_t(n));
    return true;
  }

  pid_t pid_ = -1;
  int out_ = -1;
  int status_ = -1;
  std::string output_;
};

// The port a server program named in its line "serving on port N" within
// `timeout`, or 0.
inline uint16_t servedPort(Program& program, std::chrono::milliseconds timeout) {
  const std::optional<std::string> port = program.waitForLine("serving on port ", timeout);
  if (!port || port->empty() || port->size() > 5) return 0;
  uint32_t n = 0;
  for (const char c : *port) {
    if (c < '0' || c > '9') return 0;
    n = n * 10 + uint32_t(c - '0');
  }
  return n <= 65535 ? uint16_t(n) : 0;
}

// The environment that keeps net-snmp's tools to the test's own files: no
// user or system configuration, no MIB files, persistent data under `dir`.
inline std::vector<std::string> netSnmpEnvironment(const std::string& dir) {
  return {"SNMPCONFPATH=" + dir, "SNMP_PERSISTENT_DIR=" + dir, "MIBS=", "MIBDIRS=" + dir, "HOME=" + dir};
}

}  // namespace cairn::snmp_test
