// The vRouter lab as the box tests drive it: the lab program as a child
// process on a TAP in a network namespace, its rows and lines, and the
// peer's end of the TAP as 192.0.2.2/24.
#pragma once

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "hw/testing/netns.h"
#include "shell.h"

namespace strata::box_test {

// The lab as a child process: its standard input a pipe the test writes
// lines to, its standard output read line by line.
class Lab {
 public:
  Lab(const hw::testing::TestNetns& netns, const std::string& tap, const std::vector<std::string>& rows,
      bool mgmtPort) {
    rows_ = std::filesystem::temp_directory_path() / ("lab_rows" + std::to_string(::getpid()));
    std::ofstream(rows_) << [&] {
      std::string text;
      for (const std::string& r : rows) text += r + "\n";
      return text;
    }();
    int in[2], out[2];
    if (::pipe(in) != 0 || ::pipe(out) != 0) return;
    pid_ = ::fork();
    if (pid_ == 0) {
      ::dup2(in[0], 0);
      ::dup2(out[1], 1);
      ::close(in[1]);
      ::close(out[0]);
      ::setenv("ASAN_OPTIONS", "detect_leaks=0", 1);
      std::vector<const char*> argv = {VROUTER_LAB_PROGRAM,  "--tap",  tap.c_str(),  "--netns",
                                       netns.name().c_str(), "--rows", rows_.c_str()};
      if (mgmtPort) {
        argv.push_back("--port");
        argv.push_back("ethMgmt");
      }
      argv.push_back(nullptr);
      ::execv(VROUTER_LAB_PROGRAM, const_cast<char* const*>(argv.data()));
      ::_exit(127);
    }
    ::close(in[0]);
    ::close(out[1]);
    in_ = in[1];
    out_ = out[0];
    ::fcntl(out_, F_SETFL, O_NONBLOCK);
  }
  ~Lab() {
    if (in_ >= 0) ::close(in_);
    if (pid_ > 0) {
      ::kill(pid_, SIGTERM);
      ::waitpid(pid_, nullptr, 0);
    }
    if (out_ >= 0) ::close(out_);
    std::filesystem::remove(rows_);
  }
  // The next line within `seconds`, or "" at the time-out.
  std::string line(int seconds = 10) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (std::chrono::steady_clock::now() < end) {
      if (size_t nl = buffer_.find('\n'); nl != std::string::npos) {
        std::string l = buffer_.substr(0, nl);
        buffer_.erase(0, nl + 1);
        return l;
      }
      char buf[4096];
      const ssize_t n = ::read(out_, buf, sizeof buf);
      if (n > 0)
        buffer_.append(buf, size_t(n));
      else
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return "";
  }
  // A command's output lines up to its "result" line, or the one line of a
  // get.
  std::vector<std::string> ask(const std::string& command) {
    const std::string l = command + "\n";
    if (::write(in_, l.data(), l.size()) != ssize_t(l.size())) return {};
    std::vector<std::string> lines;
    for (std::string got; !(got = line()).empty();) {
      lines.push_back(got);
      if (got.rfind("result ", 0) == 0 || command.rfind("get ", 0) == 0) break;
    }
    return lines;
  }

 private:
  std::filesystem::path rows_;
  pid_t pid_ = 0;
  int in_ = -1, out_ = -1;
  std::string buffer_;
};

// The lab on a TAP whose peer is 192.0.2.2 in the namespace, with the
// tools the tests run there.
class LabPeers : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!netns.made()) GTEST_SKIP() << "no network namespace for the TAP (CAP_NET_ADMIN): " << netns.why();
    for (const char* tool : {"arping", "ping", "tshark", "hping3"})
      if (std::system(("command -v " + std::string(tool) + " >/dev/null").c_str()) != 0)
        GTEST_SKIP() << tool << " is missing (tools/setup installs it)";
    if (std::system("/usr/bin/python3 -c 'import scapy' 2>/dev/null") != 0)
      GTEST_SKIP() << "python3-scapy is missing (tools/setup installs it)";
  }
  // The lab on the TAP, and the peer's end up as 192.0.2.2/24: the
  // interface's MAC, "" when it did not come up.
  std::string start(bool mgmtPort = false) {
    lab = std::make_unique<Lab>(netns, tap, std::vector<std::string>{address(mgmtPort)}, mgmtPort);
    std::string ready;
    for (std::string l; ready.empty() && !(l = lab->line(90)).empty();)
      if (l.rfind("ready ", 0) == 0) ready = l.substr(6);
    if (ready.empty() || netns.run("ip addr add 192.0.2.2/24 dev " + tap) != 0) return "";
    return ready;
  }
  static std::string address(bool mgmtPort) {
    return std::string("ipIfAddr loLayer=") + (mgmtPort ? "ethMgmt.1" : "eth.1.1") +
           " ipAddr=192.0.2.1 netMask=255.255.255.0";
  }
  std::string in() const { return "ip netns exec " + netns.name() + " "; }
  // Runs a scapy script inside the namespace.
  std::string scapy(const std::string& script) const {
    const std::filesystem::path file =
        std::filesystem::temp_directory_path() / ("lab" + std::to_string(::getpid()) + ".py");
    std::ofstream(file) << "from scapy.all import *\nconf.verb = 0\n" << script;
    std::string out = output(in() + "/usr/bin/python3 " + file.string() + " 2>&1");
    std::filesystem::remove(file);
    return out;
  }

  hw::testing::TestNetns netns{"labns"};
  const std::string tap = "lab" + std::to_string(::getpid() % 100000);
  std::unique_ptr<Lab> lab;
};

}  // namespace strata::box_test
