// For the tests that watch a device's frames with Wireshark's dissectors:
// tshark reading the device in the background while the object lives, each
// frame it takes written as one line of the fields asked for.
#pragma once

#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace hw::testing {

class Tshark {
 public:
  struct Reading {
    std::string netns = "";  // the device's namespace, "" for the test's own
    std::string device = "";
    std::string captureFilter = "";        // a BPF filter, "" for every frame
    std::string displayFilter = "";        // tshark's own (-Y), "" for every frame
    std::vector<std::string> fields = {};  // tshark's field names, e.g. "eth.src"
  };

  explicit Tshark(const Reading& reading) {
    char dir[] = "/tmp/tshark.XXXXXX";
    if (!::mkdtemp(dir)) return;
    dir_ = dir;
    // Everything the child needs is made before the fork: a test process
    // has threads, so the child may not allocate.
    const std::vector<std::string> argv = command(reading);
    std::vector<char*> args;
    for (const std::string& word : argv) args.push_back(const_cast<char*>(word.c_str()));
    args.push_back(nullptr);
    const std::string out = dir_ + "/out", err = dir_ + "/err";
    // Forked from a thread of its own: a test's simulated process runs on
    // a small stack of its own, too small for the child. That stack lies in
    // the box's shared memory, which the child shares rather than copies:
    // the child writes nothing there, and the words it execs with stay put
    // until the exec has taken them, as the close of a pipe that closes on
    // exec tells.
    std::thread([&] {
      int execed[2];
      if (::pipe2(execed, O_CLOEXEC) != 0) return;
      const pid_t pid = ::fork();
      if (pid == 0) run(args.data(), out.c_str(), err.c_str());
      ::close(execed[1]);
      char none;
      while (pid > 0 && ::read(execed[0], &none, 1) < 0 && errno == EINTR) {
      }
      ::close(execed[0]);
      pid_ = pid;
    }).join();
  }
  ~Tshark() {
    stop();
    std::error_code ec;
    if (!dir_.empty()) std::filesystem::remove_all(dir_, ec);
  }
  Tshark(const Tshark&) = delete;
  Tshark& operator=(const Tshark&) = delete;

  // What tshark writes to its standard error once its capture child has
  // the device open. Its "Capturing on" line comes earlier, before that
  // child runs: a frame sent between the two is never read.
  static constexpr std::string_view kCaptureStarted = "Capture started.";

  // Whether tshark captures, within 30 s.
  bool capturing() const {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (pid_ > 0 && errors().find(kCaptureStarted) == std::string::npos) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return pid_ > 0;
  }
  // Every frame read so far: its fields tab-separated, in the order asked,
  // each field's first occurrence, empty where the frame has none.
  std::vector<std::string> frames() const {
    std::string done = text("out");
    done.erase(done.rfind('\n') + 1);  // a line tshark is still writing
    std::istringstream lines(done);
    std::vector<std::string> frames;
    for (std::string line; std::getline(lines, line);) frames.push_back(line);
    return frames;
  }
  std::string errors() const { return text("err"); }
  // Ends the capture: frames() then holds every frame tshark took. tshark
  // heeds an interrupt only once a frame comes, so an idle one is killed
  // after 5 s: its lines are written as it reads. Killed, it is killed with
  // its group, so that its capture child (dumpcap) does not live on.
  void stop() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGINT);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (::waitpid(pid_, nullptr, WNOHANG) == 0) {
      if (std::chrono::steady_clock::now() > deadline) {
        ::kill(-pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    pid_ = 0;
  }

 private:
  // Line-buffered output, so that each frame shows as it is read; IP header
  // checksums checked, so that "ip.checksum.status" says something.
  static std::vector<std::string> command(const Reading& reading) {
    std::vector<std::string> argv;
    if (!reading.netns.empty()) argv = {"ip", "netns", "exec", reading.netns};
    for (const char* word : {"tshark", "-l", "-n", "-o", "ip.check_checksum:TRUE", "-i"}) argv.emplace_back(word);
    argv.push_back(reading.device);
    if (!reading.captureFilter.empty()) argv.insert(argv.end(), {"-f", reading.captureFilter});
    if (!reading.displayFilter.empty()) argv.insert(argv.end(), {"-Y", reading.displayFilter});
    argv.insert(argv.end(), {"-T", "fields", "-E", "occurrence=f"});
    for (const std::string& field : reading.fields) argv.insert(argv.end(), {"-e", field});
    return argv;
  }
  // In the child: tshark, in a process group of its own, with its output in
  // the capture's files.
  [[noreturn]] static void run(char* const* args, const char* outPath, const char* errPath) {
    ::setpgid(0, 0);
    const int out = ::open(outPath, O_WRONLY | O_CREAT | O_TRUNC, 0644);
    const int err = ::open(errPath, O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ::dup2(out, 1);
    ::dup2(err, 2);
    ::execvp(args[0], args);
    ::_exit(127);
  }
  std::string text(const char* file) const {
    std::ifstream in(dir_ + "/" + file);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }

  std::string dir_;
  pid_t pid_ = 0;
};

}  // namespace hw::testing
