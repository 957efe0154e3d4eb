// What the benchmarks of a box's file transfers beside Debian's tools share:
// a tool run as a process of its own (its CPU seconds from its rusage), the
// operator's CLI session that types the box's transfer lines (a session
// script of the benchmark's, over Debian's telnet), one timed transfer of
// either side with both sides' CPU seconds, and the spreads over the rounds.
#pragma once

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "spread.h"
#include "transfer_files.h"

namespace bench {

// The directories of one run under /tmp ("<name>-XXXXXX", gone with it):
// the box's root with the "dist" of its flash volume, and what the other
// side serves, holding `file` of `bytes` bytes.
struct TransferDirs {
  TransferDirs(const std::string& name, const char* file, size_t bytes) {
    std::string pattern = "/tmp/" + name + "-XXXXXX";
    dir = mkdtemp(pattern.data());
    root = dir / "box";
    flash = root / "card0" / "ftl0";
    served = dir / "served";
    std::filesystem::create_directories(flash / "dist");
    std::filesystem::create_directories(served);
    make_file(served / file, bytes);
  }
  ~TransferDirs() { std::filesystem::remove_all(dir); }
  TransferDirs(const TransferDirs&) = delete;
  TransferDirs& operator=(const TransferDirs&) = delete;
  std::filesystem::path dir, root, flash, served;
};

// Runs `args` with `in` and `out` as its standard input and output (-1:
// the benchmark's), in the CPU group whose task list is `group` when one is
// named.
inline pid_t spawn(const std::vector<std::string>& args, int in, int out, const std::filesystem::path& group = {}) {
  const pid_t pid = fork();
  if (pid == 0) {
    if (!group.empty()) std::ofstream(group) << getpid() << std::endl;
    if (in >= 0) dup2(in, 0);
    if (out >= 0) {
      dup2(out, 1);
      dup2(out, 2);
    }
    std::vector<char*> argv;
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    execv(argv[0], argv.data());
    _exit(127);
  }
  return pid;
}

// Runs the tool `args`, its output to /dev/null: whether it ended well,
// and its CPU seconds.
inline bool run_tool(const std::vector<std::string>& args, double* cpu) {
  const int null = ::open("/dev/null", O_RDWR);
  const pid_t pid = spawn(args, null, null);
  ::close(null);
  int status = 0;
  rusage used{};
  wait4(pid, &status, 0, &used);
  *cpu =
      double(used.ru_utime.tv_sec + used.ru_stime.tv_sec) + double(used.ru_utime.tv_usec + used.ru_stime.tv_usec) / 1e6;
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// op's CLI session in the box, run by the session script `argv` (python3
// and its arguments, after the variables it reads): it prints "ready" once
// set up, then answers each line it is given with "ok" when the line
// reported a successful transfer.
class CliSession {
 public:
  explicit CliSession(const std::vector<std::string>& argv) {
    int to[2], from[2];
    if (pipe2(to, O_CLOEXEC) != 0 || pipe2(from, O_CLOEXEC) != 0) return;
    std::vector<std::string> command = {"/usr/bin/env"};
    command.insert(command.end(), argv.begin(), argv.end());
    pid_ = spawn(command, to[0], from[1]);
    ::close(to[0]);
    ::close(from[1]);
    to_ = fdopen(to[1], "w");
    from_ = fdopen(from[0], "r");
    ready_ = answer() == "ready";
  }
  ~CliSession() {
    if (to_) std::fclose(to_);
    if (from_) std::fclose(from_);
    if (pid_ > 0) waitpid(pid_, nullptr, 0);
  }
  CliSession(const CliSession&) = delete;
  CliSession& operator=(const CliSession&) = delete;
  bool ready() const { return ready_; }
  const std::string& last() const { return last_; }
  bool transferred(const std::string& line) {
    std::fprintf(to_, "%s\n", line.c_str());
    std::fflush(to_);
    return answer() == "ok";
  }

 private:
  std::string answer() {
    char line[4096];
    last_ = from_ && std::fgets(line, sizeof line, from_) ? line : "(no answer)";
    if (!last_.empty() && last_.back() == '\n') last_.pop_back();
    return last_;
  }
  pid_t pid_ = -1;
  FILE* to_ = nullptr;
  FILE* from_ = nullptr;
  bool ready_ = false;
  std::string last_;
};

struct Transfer {
  double seconds = 0, cpu = 0, other_cpu = 0;  // the side measured, and its peer
  bool ok = false;
};

// A side of a comparison: its name, what it runs (whether it ended well,
// and the CPU seconds of the tool it ran), what its CPU seconds and those
// of its peer read (none: the tool's), the file it leaves and what went
// wrong when it failed.
struct Side {
  const char* name;
  std::function<bool(double* tool_cpu)> run;
  std::function<double()> cpu, other_cpu;
  std::filesystem::path got;
  std::function<std::string()> why;
};

inline double read_cpu(const std::function<double()>& cpu) { return cpu ? cpu() : 0; }

// One transfer of `side`, its figures printed (`peer` names the other end),
// checked against `sent`.
inline Transfer transfer(const Side& side, const char* peer, const std::filesystem::path& sent, size_t bytes) {
  Transfer t;
  std::filesystem::remove(side.got);
  const double cpu0 = read_cpu(side.cpu), other0 = read_cpu(side.other_cpu);
  double tool = 0;
  const auto t0 = std::chrono::steady_clock::now();
  t.ok = side.run(&tool);
  t.seconds = seconds_since(t0);
  t.cpu = side.cpu ? side.cpu() - cpu0 : tool;
  t.other_cpu = side.other_cpu ? side.other_cpu() - other0 : tool;
  const bool changed = t.ok && !same_file(sent, side.got);
  const double mib = double(bytes) / (1 << 20);
  std::printf("  %-8s %5.1f MiB in %6.2f s: %7.2f MiB/s, CPU %6.2f s, %7.1f MiB per CPU-second (%s %.2f s)%s\n",
              side.name, mib, t.seconds, mib / t.seconds, t.cpu, t.cpu > 0 ? mib / t.cpu : 0, peer, t.other_cpu,
              !t.ok     ? ", FAILED"
              : changed ? ", FAILED: the file came changed"
                        : "");
  if (!t.ok) std::printf("%s\n", side.why().c_str());
  t.ok = t.ok && !changed;
  std::fflush(stdout);
  return t;
}

// The figures of one comparison over the rounds: the box (0) beside the
// other side (1).
struct Figures {
  std::vector<double> rate[2], per_cpu[2], ratio;
  void add(const Transfer (&t)[2], double mib) {
    for (int s = 0; s < 2; ++s) {
      rate[s].push_back(mib / t[s].seconds);
      if (t[s].cpu > 0) per_cpu[s].push_back(mib / t[s].cpu);
    }
    if (t[0].cpu > 0 && t[1].cpu > 0) ratio.push_back(t[1].cpu / t[0].cpu);
  }
  void print(const char* what, const char* peer) const {
    std::printf("%s\n", what);
    const std::string box = "  box MiB per ", other = std::string("  ") + peer + " MiB per ";
    print_spread((box + "second").c_str(), rate[0], 44, 8, 2);
    print_spread((other + "second").c_str(), rate[1], 44, 8, 2);
    print_spread((box + "CPU-second").c_str(), per_cpu[0], 44, 8, 1);
    print_spread((other + "CPU-second").c_str(), per_cpu[1], 44, 8, 1);
    print_spread((std::string("  box/") + peer + " per CPU-second (goal 1.0)").c_str(), ratio, 44, 8, 3);
  }
};

// What the box's CPU seconds count besides a transfer: its use at rest.
inline void print_idle_cpu(const std::function<double()>& box_cpu) {
  const double cpu0 = box_cpu();
  const auto t0 = std::chrono::steady_clock::now();
  std::this_thread::sleep_for(std::chrono::seconds(3));
  std::printf("the box at rest: %.3f CPU-seconds per second\n", (box_cpu() - cpu0) / seconds_since(t0));
}

}  // namespace bench
