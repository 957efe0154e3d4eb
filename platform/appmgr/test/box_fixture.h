// Running the appliance in a test: a box of its own, in a temporary root.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace appmgr::test {

namespace fs = std::filesystem;

inline std::string read_text(const fs::path& path) {
  std::ifstream in(path);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// What a command line prints, standard error with it.
inline std::string output_of(const std::string& command) {
  FILE* pipe = ::popen((command + " 2>&1").c_str(), "r");
  std::string text;
  char buffer[512];
  while (size_t n = std::fread(buffer, 1, sizeof buffer, pipe)) text.append(buffer, n);
  ::pclose(pipe);
  return text;
}

// Waits up to `seconds` for `done`; whether it came.
inline bool eventually(const std::function<bool()>& done, double seconds = 20) {
  auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  while (std::chrono::steady_clock::now() < end) {
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return done();
}

// The children of `parent`, its dead ones only `with_dead`: their pids and
// command names.
inline std::vector<std::pair<pid_t, std::string>> children_of(pid_t parent, bool with_dead) {
  std::vector<std::pair<pid_t, std::string>> found;
  for (const auto& entry : fs::directory_iterator("/proc")) {
    std::string stat = read_text(entry.path() / "stat");
    size_t close = stat.rfind(')');
    if (close == std::string::npos) continue;
    std::istringstream rest(stat.substr(close + 2));
    char state;
    pid_t of;
    rest >> state >> of;
    if (of != parent || (state == 'Z' && !with_dead)) continue;
    std::string name = read_text(entry.path() / "comm");
    if (!name.empty() && name.back() == '\n') name.pop_back();
    found.emplace_back(std::stoi(entry.path().filename()), name);
  }
  return found;
}

// Where the appliance's standard output and error go: files the test reads,
// or pipes that are full before it starts and that nobody reads.
enum class Output { files, full_pipes };

class BoxRun {
 public:
  // Starts the appliance on `profile` (none: its embedded default) with a
  // root of its own, or `root` when given, unless `args` name one; under `launcher` when one is
  // given (a program and its arguments, the appliance's command line after
  // them; pid() is then the launcher's, and module_pid("appliance") the
  // appliance's).
  explicit BoxRun(const std::string& profile = "", std::vector<std::string> args = {}, Output output = Output::files,
                  const fs::path& root = {}, const std::vector<std::string>& launcher = {}) {
    // What the appliance leaves behind when it ends comes to the test.
    prctl(PR_SET_CHILD_SUBREAPER, 1);
    char pattern[] = "/tmp/box-test-XXXXXX";
    dir_ = mkdtemp(pattern);
    root_ = root.empty() ? dir_ / "root" : root;
    std::vector<std::string> argv = launcher;
    argv.push_back(APPLIANCE_PROGRAM);
    if (!profile.empty()) {
      std::ofstream(dir_ / "profile") << profile;
      argv.insert(argv.end(), {"--profile", (dir_ / "profile").string()});
    }
    if (std::find(args.begin(), args.end(), "--root") == args.end())
      argv.insert(argv.end(), {"--root", root_.string()});
    argv.insert(argv.end(), args.begin(), args.end());
    launched_ = !launcher.empty();
    int out = ::open((dir_ / "stdout").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    int err = ::open((dir_ / "stderr").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (output == Output::full_pipes) {
      ::close(out);
      ::close(err);
      out = full_pipe(&out_reader_);
      err = full_pipe(&err_reader_);
    }
    const pid_t test = getpid();
    pid_ = fork();
    appliance_ = pid_;
    if (pid_ == 0) {
      // A test killed outright (ctest's time-out) takes its box along, also
      // when it died before the box could ask for that.
      prctl(PR_SET_PDEATHSIG, SIGKILL);
      if (getppid() != test) _exit(127);
      dup2(out, 1);
      dup2(err, 2);
      std::vector<char*> cargv;
      for (std::string& a : argv) cargv.push_back(a.data());
      cargv.push_back(nullptr);
      execv(cargv[0], cargv.data());
      _exit(127);
    }
    ::close(out);
    ::close(err);
  }

  ~BoxRun() {
    if (pid_ > 0) {
      // A launcher's end need not end what it launched (a tracer detaches).
      if (launched_)
        for (const auto& [pid, name] : children()) ::kill(pid, SIGKILL);
      ::kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
    for (int fd : {out_reader_, err_reader_})
      if (fd >= 0) ::close(fd);
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }

  pid_t pid() const { return pid_; }
  const fs::path& root() const { return root_; }
  std::string stderr_text() const { return read_text(dir_ / "stderr"); }
  std::string stdout_text() const { return read_text(dir_ / "stdout"); }
  std::string box_log() const { return read_text(root_ / "box.log"); }
  // The box log from offset `from` on (its size before a test's step, such
  // as a shell command whose printout goes there), once `until` is in that
  // part, waited for up to `seconds`; what is there when it did not come.
  std::string box_log_until(size_t from, const std::string& until, double seconds = 30) const {
    eventually([&] { return box_log().find(until, from) != std::string::npos; }, seconds);
    const std::string log = box_log();
    return from < log.size() ? log.substr(from) : "";
  }
  std::string volume_file(uint32_t card, const std::string& name) const {
    return read_text(root_ / ("card" + std::to_string(card)) / "ftl0" / name);
  }

  // The management port's UDP ends as the box log names them ("management
  // port udp 127.0.0.1:<box> to :<peer>"), the box's first; waited for up to
  // `seconds`, {0, 0} when the log names none.
  std::pair<uint16_t, uint16_t> management_ports(double seconds = 30) const {
    static const std::regex named(R"(management port udp 127\.0\.0\.1:(\d+) to :(\d+))");
    std::smatch m;
    std::string log;
    eventually([&] { return std::regex_search(log = box_log(), m, named); }, seconds);
    if (m.empty()) return {0, 0};
    return {uint16_t(std::stoi(m[1])), uint16_t(std::stoi(m[2]))};
  }

  // Waits up to `seconds` for `done`, killing the module `name` once (the box
  // starts it again) when a test module of card 0 asks for it by the file
  // "restart" (hal::test::await_clients_built_after_agent).
  bool eventually_restarting(const std::string& name, const std::function<bool()>& done, double seconds) {
    bool restarted = false;
    return eventually(
        [&] {
          if (!restarted && fs::exists(root_ / "card0" / "ftl0" / "restart")) {
            const pid_t pid = module_pid(name);
            restarted = pid > 0 && ::kill(pid, SIGKILL) == 0;
          }
          return done();
        },
        seconds);
  }

  // The Linux processes the appliance started and that still run, by their
  // command names.
  std::vector<std::string> modules() const {
    std::vector<std::string> names;
    for (const auto& [pid, name] : children()) names.push_back(name);
    return names;
  }

  // The Linux process of the module whose command name is `name`; 0 when
  // none runs.
  pid_t module_pid(const std::string& name) const {
    for (const auto& [pid, command] : children())
      if (command == name) return pid;
    return 0;
  }

  // The Linux process of the module `name` on `card` (the slot its
  // environment's "OSE_CARD", "<system name> <slot>", names); 0 when none
  // runs.
  pid_t module_pid(const std::string& name, uint32_t card) const {
    const std::string slot = " " + std::to_string(card);
    for (const auto& [pid, command] : children()) {
      if (command != name) continue;
      const std::string environment = read_text(fs::path("/proc") / std::to_string(pid) / "environ");
      for (size_t at = 0, end; at < environment.size(); at = end + 1) {
        end = std::min(environment.find('\0', at), environment.size());
        const std::string variable = environment.substr(at, end - at);
        if (variable.rfind("OSE_CARD=", 0) == 0 && variable.size() > slot.size() &&
            variable.compare(variable.size() - slot.size(), slot.size(), slot) == 0)
          return pid;
      }
    }
    return 0;
  }

  // The Linux processes of the modules that run now.
  std::vector<pid_t> module_pids() const {
    std::vector<pid_t> pids;
    for (const auto& [pid, name] : children()) pids.push_back(pid);
    return pids;
  }

  // Those of `pids` that the appliance left behind when it ended: they came
  // to the test, alive or dead. Each is reaped.
  static std::vector<pid_t> left_behind(const std::vector<pid_t>& pids) {
    std::vector<pid_t> left;
    for (pid_t pid : pids)
      if (waitpid(pid, nullptr, WNOHANG) != -1) left.push_back(pid);
    for (pid_t pid : left) {
      ::kill(pid, SIGKILL);
      waitpid(pid, nullptr, 0);
    }
    return left;
  }

  // Sends SIGTERM and waits at most `seconds` for the end; the exit status
  // (1 when a module failed as it ended), -1 when the appliance did not end
  // in time, or kSanitizerReport when it ended but the sanitizer of one of
  // its modules reported (a leak at the module's end among them), which the
  // box log then holds. The report's lines go to standard error.
  static constexpr int kSanitizerReport = 125;
  int stop(double seconds = 5) {
    ::kill(pid_, SIGTERM);
    const int status = wait(seconds);
    const std::string log = box_log();
    if (status == -1 || log.find("Sanitizer") == std::string::npos) return status;
    std::istringstream lines(log);
    for (std::string line; std::getline(lines, line);)
      if (line.find("Sanitizer") != std::string::npos || line.find(" leak of ") != std::string::npos ||
          line.find("    #") != std::string::npos)
        std::fprintf(stderr, "%s\n", line.c_str());
    return kSanitizerReport;
  }

  int wait(double seconds) {
    int status = 0;
    bool ended = eventually([&] { return waitpid(pid_, &status, WNOHANG) == pid_; }, seconds);
    if (!ended) return -1;
    pid_ = 0;
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  }

 private:
  // The appliance's running children.
  std::vector<std::pair<pid_t, std::string>> children() const { return children_of(appliance_, false); }

  // A pipe that holds all it can; its write end, and its read end in *reader.
  static int full_pipe(int* reader) {
    int p[2];
    if (pipe2(p, O_CLOEXEC) != 0) return -1;
    ::fcntl(p[1], F_SETFL, O_NONBLOCK);
    char block[4096] = {};
    while (::write(p[1], block, sizeof block) > 0) {
    }
    while (::write(p[1], block, 1) > 0) {
    }
    ::fcntl(p[1], F_SETFL, 0);
    *reader = p[0];
    return p[1];
  }

  fs::path dir_;
  fs::path root_;
  pid_t pid_ = 0;          // 0 once it ended and was waited for
  pid_t appliance_ = 0;    // the appliance's pid (or its launcher's), also after it ended
  bool launched_ = false;  // the appliance is the launcher's child
  int out_reader_ = -1;    // the read ends of full pipes, kept open and never read
  int err_reader_ = -1;
};

// A module's program as the box knows it: a link that a test points at one
// program first and at another later, so that the module, killed, starts
// again from the other.
class ProgramLink {
 public:
  ProgramLink(const std::string& name, const char* program)
      : dir_(fs::temp_directory_path() / (name + "-" + std::to_string(getpid()))), link_(dir_ / name) {
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    point_at(program);
  }
  ~ProgramLink() {
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }
  ProgramLink(const ProgramLink&) = delete;
  ProgramLink& operator=(const ProgramLink&) = delete;

  const fs::path& path() const { return link_; }
  // Points the link at `program` in one step.
  void point_at(const char* program) {
    const fs::path next = dir_ / (link_.filename().string() + ".next");
    fs::create_symlink(program, next);
    fs::rename(next, link_);
  }

 private:
  fs::path dir_;
  fs::path link_;
};

// What the calendar reader of `card` (the test module box_clock_reader) last
// wrote: how far the card's calendar is from the host's clock (ms), and its
// rate. False before it wrote.
inline bool clock_reader_state(const BoxRun& box, uint32_t card, long long* ahead_ms, unsigned* rate) {
  return std::sscanf(box.volume_file(card, "calendar.state").c_str(), "%lld %u", ahead_ms, rate) == 2;
}

}  // namespace appmgr::test
