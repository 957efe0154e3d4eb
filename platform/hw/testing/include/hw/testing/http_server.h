// For the tests whose probes reach a real server: Debian's python3 serving
// an empty directory of the test's own over HTTP on 127.0.0.1, logging each
// request it answers.
#pragma once

#include <signal.h>
#include <stdio.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include "hw/testing/free_port.h"

namespace hw::testing {

class HttpServer {
 public:
  explicit HttpServer(uint16_t port) : port_(port) {
    char pattern[] = "/tmp/box-http-XXXXXX";
    directory_ = ::mkdtemp(pattern);
    std::filesystem::create_directory(directory_ / "www");
    pid_ = ::fork();
    if (pid_ == 0) {
      if (!std::freopen((directory_ / "requests.log").c_str(), "w", stderr) || !std::freopen("/dev/null", "w", stdout))
        ::_exit(126);
      ::execl("/usr/bin/python3", "python3", "-m", "http.server", "--bind", "127.0.0.1", "--directory",
              (directory_ / "www").c_str(), std::to_string(port).c_str(), nullptr);
      ::_exit(127);
    }
  }
  ~HttpServer() {
    stop();
    std::filesystem::remove_all(directory_, ignored_);
  }
  HttpServer(const HttpServer&) = delete;
  HttpServer& operator=(const HttpServer&) = delete;

  // Whether it accepts connections within 30 s.
  bool serves() const {
    for (auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
         std::chrono::steady_clock::now() < deadline; std::this_thread::sleep_for(std::chrono::milliseconds(100)))
      if (tcp_listening(port_)) return true;
    return false;
  }
  // Ends the server: its port is closed from then on.
  void stop() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
    pid_ = -1;
  }
  uint16_t port() const { return port_; }
  std::string requests() const {
    std::ifstream in(directory_ / "requests.log");
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
  }

 private:
  uint16_t port_;
  std::filesystem::path directory_;
  pid_t pid_ = -1;
  std::error_code ignored_;
};

}  // namespace hw::testing
