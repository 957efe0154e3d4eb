// The vRouter lab for the box tests that run Linux's tools against it: the
// lab as a child process on a TAP in a test namespace, and tshark capturing
// on the namespace's end.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "hw/testing/netns.h"
#include "hw/testing/tshark.h"
#include "shell.h"

namespace strata::box_test {

using hw::testing::TestNetns;

// Whether `done` holds within `seconds`, asked every 200 ms.
template <class Done>
bool within(double seconds, Done done) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  for (;;) {
    if (done()) return true;
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
  }
}

// The lab as a child process: its standard input a pipe the test writes
// lines to, its standard output read line by line.
class Lab {
 public:
  // `options` go on the lab's command line after --tap, --netns and --rows.
  Lab(const TestNetns& netns, const std::string& tap, const std::vector<std::string>& rows,
      const std::vector<std::string>& options = {}) {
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
      for (const std::string& o : options) argv.push_back(o.c_str());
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

// tshark on the namespace's end of the TAP, writing a capture file: made,
// it captures (its capture child has the device open, within 30 s), and
// what it captured is read while it runs.
class Capture {
 public:
  Capture(const TestNetns& netns, const std::string& tap, const std::string& filter) {
    file_ = std::filesystem::temp_directory_path() / ("lab" + std::to_string(::getpid()) + ".pcap");
    said_ = file_.string() + ".said";
    pid_ = ::fork();
    if (pid_ == 0) {
      const int said = ::open(said_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
      if (said >= 0) ::dup2(said, 2);
      ::execlp("ip", "ip", "netns", "exec", netns.name().c_str(), "tshark", "-q", "-i", tap.c_str(), "-f",
               filter.c_str(), "-w", file_.c_str(), static_cast<char*>(nullptr));
      ::_exit(127);
    }
    capturing_ = within(30, [&] { return said().find(hw::testing::Tshark::kCaptureStarted) != std::string::npos; });
  }
  ~Capture() {
    stop();
    std::filesystem::remove(file_);
    std::filesystem::remove(said_);
  }
  void stop() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGINT);
    ::waitpid(pid_, nullptr, 0);
    pid_ = 0;
  }
  // tshark's reading of the capture: `fields` of the frames `filter` takes.
  std::string read(const std::string& filter, const std::string& fields) const {
    return output("tshark -r " + file_.string() + " -Y '" + filter + "' -T fields " + fields + " 2>/dev/null");
  }
  // Whether the capture holds `count` frames that `filter` takes within
  // `seconds`.
  bool holds(const std::string& filter, size_t count, double seconds) const {
    return capturing_ && within(seconds, [&] { return frames(filter) >= count; });
  }

 private:
  size_t frames(const std::string& filter) const {
    const std::string numbers = read(filter, "-e frame.number");
    return size_t(std::count(numbers.begin(), numbers.end(), '\n'));
  }
  std::string said() const {
    std::ifstream in(said_);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }

  std::filesystem::path file_;
  std::string said_;
  pid_t pid_ = 0;
  bool capturing_ = false;
};

}  // namespace strata::box_test
