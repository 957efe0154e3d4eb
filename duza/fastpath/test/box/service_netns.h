// The least topology of a virtual service between network namespaces,
// for the box's tests that run Linux's clients and servers through the
// fast path's engines on the slice's model:
//
//   client 10.201.1.2 --veth-- 10.201.1.1 card 10.201.2.1 --veth-- 10.201.2.2-4 back ends
//
// The card's namespace is the model's "c14.netns": the TTE's sockets are
// there, its virtual addresses (10.201.3.x, routed to the card) get their
// local routes from the TTE; the card's own back-end side address is the
// proxy address. The client's and the back ends' default routes go
// through the card; the card takes what the back ends send to a client's
// address itself (a transparent proxy's route). Every name carries the
// test's pid; the namespaces (and with them the veths) go with the object.
// Commands and daemons run in a namespace by `ip netns exec`, as children
// the test waits for while it runs the fast path's loop.
#pragma once

#include <fcntl.h>
#include <netinet/in.h>
#include <sched.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "hw/testing/netns.h"
#include "model_support.h"

namespace duza::box_test {

inline constexpr uint32_t kClient = 0x0AC90102;      // 10.201.1.2
inline constexpr uint32_t kCardClient = 0x0AC90101;  // 10.201.1.1
inline constexpr uint32_t kCardServer = 0x0AC90201;  // 10.201.2.1, the proxy address
inline constexpr uint32_t kBackEnd = 0x0AC90202;     // 10.201.2.2, .3 and .4
inline constexpr uint32_t kBackEnds = 3;
inline constexpr uint32_t kVip = 0x0AC90364;        // 10.201.3.100
inline constexpr uint32_t kThirdHost = 0x0AC90109;  // 10.201.1.9: no one's

// The parts one after the other.
template <typename... Parts>
std::string cat(const Parts&... parts) {
  std::string text;
  (text += ... += parts);
  return text;
}

inline std::string dotted(uint32_t a) {
  return std::to_string(a >> 24) + "." + std::to_string(a >> 16 & 0xFF) + "." + std::to_string(a >> 8 & 0xFF) + "." +
         std::to_string(a & 0xFF);
}

// The thread the test's children are forked from, which lives as long as
// the test's process: a child's parent-death signal follows the thread that
// forked it, and so comes when the process ends, however (ctest's time-out
// kills it, and no destructor runs). A fork is made on a thread of its own
// anyway: the test's kernel runs on fibers whose stacks are in the box's
// shared arena (a child's write there would be the parent's too), too
// small for the sanitizers' fork besides.
class Forker {
 public:
  // Runs `fork` on the thread and gives what it returned.
  static pid_t run(const std::function<pid_t()>& fork) {
    static Forker* const forker = new Forker;  // never ends: see above
    std::unique_lock<std::mutex> lock(forker->mutex_);
    forker->job_ = &fork;
    forker->changed_.notify_all();
    forker->changed_.wait(lock, [&] { return forker->job_ == nullptr; });
    return forker->result_;
  }

 private:
  Forker() {
    std::thread([this] {
      for (;;) {
        std::unique_lock<std::mutex> lock(mutex_);
        changed_.wait(lock, [&] { return job_ != nullptr; });
        result_ = (*job_)();
        job_ = nullptr;
        changed_.notify_all();
      }
    }).detach();
  }
  std::mutex mutex_;
  std::condition_variable changed_;
  const std::function<pid_t()>* job_ = nullptr;
  pid_t result_ = -1;
};

// A program as a child process (its output to `output`), killed and
// waited for when the object goes, and with the test's process whatever
// ends it.
class Child {
 public:
  explicit Child(const std::vector<std::string>& argv, const std::string& output = "/dev/null") {
    // Everything the child needs is made before the fork: the test runs
    // threads, and after a fork only async-signal-safe calls are sound.
    std::vector<char*> args;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    const int out = ::open(output.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    const int in = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    const pid_t parent = ::getpid();
    pid_ = Forker::run([&] {
      std::vector<char*> own = args;  // the thread's, not the fiber stack's
      char** const argp = own.data();
      // Copies on the thread's stack: the child reads them after the fork,
      // when the caller's fiber may already reuse its frame in the arena.
      const int input = in, output = out;
      const pid_t test = parent;
      const pid_t pid = ::fork();
      if (pid == 0) {
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        if (::getppid() != test) ::_exit(127);  // the test went before the child could tie itself
        ::dup2(input, 0);
        ::dup2(output, 1);
        ::dup2(output, 2);
        ::execvp(argp[0], argp);
        ::_exit(127);
      }
      return pid;
    });
    if (out >= 0) ::close(out);
    if (in >= 0) ::close(in);
  }
  ~Child() {
    if (pid_ > 0 && !exited()) {
      ::kill(pid_, SIGTERM);
      ::waitpid(pid_, nullptr, 0);
    }
  }
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;

  // Whether it ended (its exit status then in status()); never blocks.
  bool exited() {
    if (pid_ <= 0 || done_) return true;
    int st = 0;
    if (::waitpid(pid_, &st, WNOHANG) != pid_) return false;
    done_ = true;
    status_ = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
    return true;
  }
  int status() const { return status_; }
  pid_t pid() const { return pid_; }

 private:
  pid_t pid_ = -1;
  bool done_ = false;
  int status_ = -1;
};

class ServiceNetns {
 public:
  ServiceNetns() : client_("fcl"), card_("fcd"), servers_("fsv") {
    for (const hw::testing::TestNetns* ns : {&client_, &card_, &servers_})
      if (!ns->made()) {
        why_ = ns->why();
        return;
      }
    why_ = wire();
  }
  ServiceNetns(const ServiceNetns&) = delete;
  ServiceNetns& operator=(const ServiceNetns&) = delete;

  bool made() const { return why_.empty(); }
  const std::string& why() const { return why_; }
  const std::string& card() const { return card_.name(); }

  // `argv` run in the client's or the back ends' namespace.
  std::vector<std::string> in_client(std::vector<std::string> argv) const { return in(client_, std::move(argv)); }
  std::vector<std::string> in_servers(std::vector<std::string> argv) const { return in(servers_, std::move(argv)); }

  // Whether `address`:`port` takes a connection from within the back ends'
  // namespace (a daemon of theirs is up).
  bool server_listens(uint32_t address, uint16_t port) const {
    const int fd = connected(servers_, address, port);
    ::close(fd);
    return fd >= 0;
  }
  // A TCP socket of the client's namespace connected to `address`:`port`;
  // -1 when the connect failed.
  int client_connected(uint32_t address, uint16_t port) const { return connected(client_, address, port); }

  // `work` run on a thread of its own in the client's namespace (the
  // sockets it makes are the client's); false when it could not enter.
  template <typename Work>
  bool within_client(Work&& work) const {
    return within(client_, work);
  }

 private:
  // A socket made in `ns` (it stays there) and connected.
  static int connected(const hw::testing::TestNetns& ns, uint32_t address, uint16_t port) {
    int fd = -1;
    within(ns, [&] {
      fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
      const sockaddr_in to = test::inet(address, port);
      if (fd >= 0 && ::connect(fd, reinterpret_cast<const sockaddr*>(&to), sizeof to) != 0) {
        ::close(fd);
        fd = -1;
      }
    });
    return fd;
  }

  template <typename Work>
  static bool within(const hw::testing::TestNetns& ns, Work&& work) {
    bool entered = false;
    std::thread([&] {
      const int fd = ::open(("/run/netns/" + ns.name()).c_str(), O_RDONLY | O_CLOEXEC);
      if (fd < 0) return;
      entered = ::setns(fd, CLONE_NEWNET) == 0;
      ::close(fd);
      if (!entered) return;
      work();
    }).join();
    return entered;
  }

  static std::vector<std::string> in(const hw::testing::TestNetns& ns, std::vector<std::string> argv) {
    argv.insert(argv.begin(), {"ip", "netns", "exec", ns.name()});
    return argv;
  }

  // The veths, addresses and routes: empty, or the command that failed.
  std::string wire() {
    const std::string pid = std::to_string(::getpid());
    const std::string cl = client_.name(), cd = card_.name(), sv = servers_.name();
    const std::string a = "vca" + pid, b = "vcb" + pid, c = "vsc" + pid, d = "vsd" + pid;
    std::vector<std::string> commands = {
        "ip -n " + cl + " link add " + a + " type veth peer name " + b + " netns " + cd,
        "ip -n " + cd + " link add " + c + " type veth peer name " + d + " netns " + sv,
        "ip -n " + cl + " addr add " + dotted(kClient) + "/24 dev " + a,
        "ip -n " + cd + " addr add " + dotted(kCardClient) + "/24 dev " + b,
        "ip -n " + cd + " addr add " + dotted(kCardServer) + "/24 dev " + c,
    };
    for (uint32_t i = 0; i < kBackEnds; ++i)
      commands.push_back(cat("ip -n ", sv, " addr add ", dotted(kBackEnd + i), "/24 dev ", d));
    for (const auto& [ns, dev] : {std::pair{cl, a}, {cd, b}, {cd, c}, {sv, d}})
      commands.push_back(cat("ip -n ", ns, " link set ", dev, " up"));
    for (const std::string& ns : {cl, cd, sv}) commands.push_back("ip -n " + ns + " link set lo up");
    commands.push_back("ip -n " + cl + " addr add " + dotted(kThirdHost) + "/24 dev " + a);
    commands.push_back("ip -n " + cl + " route add default via " + dotted(kCardClient));
    // What the back ends send to a client's address is the card's own (a
    // transparent proxy's route): the sessions of untranslated clients.
    commands.push_back(cat("ip -n ", cd, " rule add iif ", c, " lookup 100"));
    commands.push_back(cat("ip -n ", cd, " route add local ", dotted(kClient & 0xFFFFFF00), "/24 dev lo table 100"));
    commands.push_back("ip -n " + sv + " route add default via " + dotted(kCardServer));
    for (const std::string& command : commands)
      if (std::system((command + " 2>/dev/null").c_str()) != 0) return "failed: " + command;
    return "";
  }

  hw::testing::TestNetns client_, card_, servers_;
  std::string why_;
};

// Whether the machine has `command`.
inline bool has(const std::string& command) {
  return std::system(("command -v " + command + " >/dev/null 2>&1").c_str()) == 0;
}

// `argv` as a child, the fast path's loop (`road`'s) run until it ended:
// its exit status (-1: still running after `limit`).
template <typename Road>
int run_through(Road& road, const std::vector<std::string>& argv, const std::string& log,
                std::chrono::milliseconds limit = std::chrono::seconds(120)) {
  Child c(argv, log);
  if (!road.until([&] { return c.exited(); }, limit)) return -1;
  return c.status();
}

// Whether the back end's daemon listens at `address`:`port` within a
// minute (a Python server starts in seconds on a busy machine; false at once
// when it ended).
inline bool await_server(const ServiceNetns& net, Child& daemon, uint32_t address, uint16_t port) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (!net.server_listens(address, port)) {
    if (daemon.exited() || std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return true;
}

// A directory of the test's own under the system's temporary one, gone
// with the object.
class TempDir {
 public:
  explicit TempDir(const std::string& name)
      : path_(std::filesystem::temp_directory_path() / (name + std::to_string(::getpid()))) {
    std::filesystem::remove_all(path_);
    std::filesystem::create_directories(path_);
  }
  ~TempDir() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  std::string operator/(const std::string& file) const { return (path_ / file).string(); }
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

inline std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// `bytes` bytes of a pattern no shorter file repeats.
inline void write_pattern(const std::string& path, size_t bytes) {
  std::string text;
  text.reserve(bytes + 16);
  for (uint64_t i = 0; text.size() < bytes; ++i) text += std::to_string(i * 2654435761u) + ',';
  text.resize(bytes);
  std::ofstream(path, std::ios::binary) << text;
}

}  // namespace duza::box_test
