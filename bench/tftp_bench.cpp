// TFTP downloads of a 16 MiB file in octet mode, each way of the box beside
// Debian's tftp-hpa, rounds interleaved (the order turned every round):
// - the server: Debian's tftp gets the file from the default box's TFTP
//   server (enabled over telnet; the file on the flash volume) and from
//   in.tftpd, the same client and options;
// - the client: the box's client ("switchServices tftp ... direction get",
//   typed into one op session held over telnet, block size 512 as tftp's
//   only one) gets the file from in.tftpd, beside Debian's tftp from the
//   same in.tftpd.
// in.tftpd serves port 69, the box client's, of a loopback address of its
// own (root only). Each transfer prints its time and the CPU seconds of the
// side measured (every process of the box; in.tftpd with the transfer
// processes it reaped; tftp's own), and the client's or the server's beside
// them; at the end the spreads of MiB per second and per CPU-second and the
// ratio box/Debian per CPU-second (goal: at least 1.0 each way), then the
// lines of bench/socket_bench (the socket road alone). It exits 1 when a
// transfer failed or a file came back changed, 2 when a tool is missing or
// a side did not start.
//
//   tftp_bench [--mib N] [--rounds R]

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "box_fixture.h"
#include "default_box.h"
#include "hw/testing/free_port.h"
#include "socket_road.h"
#include "spread.h"
#include "transfer_files.h"
#include "ssh_peers.h"
#include "tftp_box_account.h"

namespace {

namespace fs = std::filesystem;
using appmgr::test::BoxRun;
using appmgr::test::eventually;
using appmgr::test::output_of;

constexpr const char* kTftp = "/usr/bin/tftp";
constexpr const char* kInTftpd = "/usr/sbin/in.tftpd";
constexpr const char* kFile = "bench.bin";

// A loopback address no other run uses at once: it is spelled from a port
// the benchmark holds.
std::string own_loopback_address() {
  const uint16_t held = hw::testing::test_port();
  return "127." + std::to_string(held >> 8) + "." + std::to_string(held & 0xFF) + ".2";
}

// Runs `args` with `in` and `out` as its standard input and output (-1:
// the benchmark's), in the CPU group whose task list is `group` when one is
// named.
pid_t spawn(const std::vector<std::string>& args, int in, int out, const fs::path& group = {}) {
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

// A CPU accounting group of its own (cgroup v1's cpuacct, else v2's), whose
// processes' children are counted even when nobody reaps them: in.tftpd
// ignores SIGCHLD, so the CPU seconds of its transfer processes reach no
// stat line.
class CpuGroup {
 public:
  CpuGroup() {
    const std::string name = "tftp-bench-" + std::to_string(getpid());
    for (const auto& [base, usage] :
         {std::pair{"/sys/fs/cgroup/cpuacct", "cpuacct.usage"}, std::pair{"/sys/fs/cgroup", "cpu.stat"},
          std::pair{"/sys/fs/cgroup/unified", "cpu.stat"}}) {
      std::error_code error;
      if (!fs::exists(fs::path(base) / usage) || !fs::create_directory(fs::path(base) / name, error)) continue;
      dir_ = fs::path(base) / name;
      usage_ = usage;
      return;
    }
  }
  ~CpuGroup() {
    if (!dir_.empty()) rmdir(dir_.c_str());
  }
  CpuGroup(const CpuGroup&) = delete;
  CpuGroup& operator=(const CpuGroup&) = delete;
  bool made() const { return !dir_.empty(); }
  fs::path tasks() const { return dir_ / "cgroup.procs"; }
  // The CPU seconds its processes have used.
  double seconds() const {
    std::ifstream in(dir_ / usage_);
    if (usage_ == "cpuacct.usage") {
      double nanoseconds = 0;
      in >> nanoseconds;
      return nanoseconds / 1e9;
    }
    std::string key;
    double microseconds = 0;
    while (in >> key >> microseconds)
      if (key == "usage_usec") return microseconds / 1e6;
    return 0;
  }

 private:
  fs::path dir_;
  std::string usage_;
};

// in.tftpd serving `served` on `address`:69 while it lives, in a CPU group
// of its own.
class InTftpd {
 public:
  InTftpd(const std::string& address, const fs::path& served) : address_(address) {
    if (!group_.made()) return;
    const int null = ::open("/dev/null", O_RDWR);
    pid_ =
        spawn({kInTftpd, "-L", "-a", address + ":69", "-u", "root", "-s", served.string()}, null, null, group_.tasks());
    ::close(null);
  }
  ~InTftpd() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGTERM);
    waitpid(pid_, nullptr, 0);
    eventually([&] { return empty_file(group_.tasks()); }, 30);  // its transfer processes gone
  }
  InTftpd(const InTftpd&) = delete;
  InTftpd& operator=(const InTftpd&) = delete;
  bool up() const {
    if (!group_.made()) std::fprintf(stderr, "no CPU accounting group could be made for in.tftpd\n");
    return pid_ > 0 &&
           eventually(
               [&] { return output_of("ss -Hlun 'src " + address_ + ":69'").find(address_) != std::string::npos; }, 30);
  }
  // Its CPU seconds and those of its transfer processes, once every one
  // has ended.
  double cpu() const {
    const std::string children = "/proc/" + std::to_string(pid_) + "/task/" + std::to_string(pid_) + "/children";
    eventually([&] { return empty_file(children); }, 30);
    return group_.seconds();
  }

 private:
  static bool empty_file(const fs::path& path) {
    std::ifstream in(path);
    return in.peek() == std::ifstream::traits_type::eof();
  }
  CpuGroup group_;
  std::string address_;
  pid_t pid_ = -1;
};

// Debian's tftp getting `remote` from `host`:`port` into `local`: whether
// it ended well, and its CPU seconds.
bool debian_get(const std::string& host, uint16_t port, const fs::path& local, double* cpu) {
  const int null = ::open("/dev/null", O_RDWR);
  const pid_t pid =
      spawn({kTftp, "-m", "octet", host, std::to_string(port), "-c", "get", kFile, local.string()}, null, null);
  ::close(null);
  int status = 0;
  rusage used{};
  wait4(pid, &status, 0, &used);
  *cpu =
      double(used.ru_utime.tv_sec + used.ru_stime.tv_sec) + double(used.ru_utime.tv_usec + used.ru_stime.tv_usec) / 1e6;
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// op's CLI session in the box (bench/tftp_session.py), which enabled the
// box's TFTP server: a line typed, whether it reported a successful
// transfer.
class CliSession {
 public:
  explicit CliSession(uint16_t telnet) {
    int to[2], from[2];
    if (pipe2(to, O_CLOEXEC) != 0 || pipe2(from, O_CLOEXEC) != 0) return;
    pid_ =
        spawn({"/usr/bin/env", std::string("KIOSK_TEST_DIR=") + KIOSK_TEST_DIR,
               std::string("TFTPD_TEST_DIR=") + TFTPD_TEST_DIR, "python3", TFTP_BENCH_SESSION, std::to_string(telnet)},
              to[0], from[1]);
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
// and Debian's tftp's CPU seconds), what its CPU seconds and those of its
// peer read (none: tftp's), the file it leaves and what went wrong when it
// failed.
struct Side {
  const char* name;
  std::function<bool(double* tftp_cpu)> run;
  std::function<double()> cpu, other_cpu;
  fs::path got;
  std::function<std::string()> why;
};

double read_cpu(const std::function<double()>& cpu) { return cpu ? cpu() : 0; }

Transfer transfer(const Side& side, const char* peer, const fs::path& sent, size_t bytes) {
  Transfer t;
  fs::remove(side.got);
  const double cpu0 = read_cpu(side.cpu), other0 = read_cpu(side.other_cpu);
  double tftp = 0;
  const auto t0 = std::chrono::steady_clock::now();
  t.ok = side.run(&tftp);
  t.seconds = bench::seconds_since(t0);
  t.cpu = side.cpu ? side.cpu() - cpu0 : tftp;
  t.other_cpu = side.other_cpu ? side.other_cpu() - other0 : tftp;
  const bool changed = t.ok && !bench::same_file(sent, side.got);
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

// The figures of one comparison over the rounds: the box (0) beside Debian
// (1).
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
    const std::string box = "  box MiB per ", debian = std::string("  ") + peer + " MiB per ";
    bench::print_spread((box + "second").c_str(), rate[0], 44, 8, 2);
    bench::print_spread((debian + "second").c_str(), rate[1], 44, 8, 2);
    bench::print_spread((box + "CPU-second").c_str(), per_cpu[0], 44, 8, 1);
    bench::print_spread((debian + "CPU-second").c_str(), per_cpu[1], 44, 8, 1);
    bench::print_spread((std::string("  box/") + peer + " per CPU-second (goal 1.0)").c_str(), ratio, 44, 8, 3);
  }
};

// The rounds of both comparisons; 0, or 1 when a transfer failed.
int compare(const Side (&servers)[2], const Side (&clients)[2], const fs::path& sent, size_t bytes, int rounds) {
  const double mib = double(bytes) / (1 << 20);
  Figures served, fetched;
  int status = 0;
  for (int r = 0; r < rounds && status == 0; ++r) {
    std::printf("round %d\n", r + 1);
    Transfer server[2], client[2];
    for (int i = 0; i < 2 && status == 0; ++i) {
      const int s = (r + i) % 2;  // who goes first turns every round
      server[s] = transfer(servers[s], "tftp", sent, bytes);
      client[s] = transfer(clients[s], "in.tftpd", sent, bytes);
      if (!server[s].ok || !client[s].ok) status = 1;
    }
    if (status == 0) {
      served.add(server, mib);
      fetched.add(client, mib);
    }
  }
  served.print("server: tftp gets from the box and from in.tftpd", "in.tftpd");
  fetched.print("client: the box and tftp get from in.tftpd", "tftp");
  if (status) std::printf("FAILED: a transfer did not end well\n");
  return status;
}

// What the box's CPU seconds count besides a transfer: its use at rest.
void print_idle_cpu(const std::function<double()>& box_cpu) {
  const double cpu0 = box_cpu();
  const auto t0 = std::chrono::steady_clock::now();
  std::this_thread::sleep_for(std::chrono::seconds(3));
  std::printf("the box at rest: %.3f CPU-seconds per second\n", (box_cpu() - cpu0) / bench::seconds_since(t0));
}

bool tools_present() {
  for (const char* tool : {kTftp, kInTftpd})
    if (access(tool, X_OK) != 0) {
      std::fprintf(stderr, "no %s (tools/setup installs tftp-hpa and tftpd-hpa)\n", tool);
      return false;
    }
  if (geteuid() != 0) {
    std::fprintf(stderr, "in.tftpd serves port 69, the box client's, only as root\n");
    return false;
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  const auto [mib, rounds] = bench::transfer_options(argc, argv, {16, 3});
  if (!tools_present()) return 2;
  std::printf("TFTP octet downloads of %d MiB, %d rounds, load %s\n", mib, rounds, bench::load_average().c_str());
  const size_t bytes = size_t(mib) << 20;

  char pattern[] = "/tmp/tftp-bench-XXXXXX";
  const fs::path dir = mkdtemp(pattern);
  const fs::path root = dir / "box", flash = root / "card0" / "ftl0", served = dir / "served";
  fs::create_directories(flash / "dist");
  fs::create_directories(served);
  bench::make_file(served / kFile, bytes);
  fs::copy_file(served / kFile, flash / "dist" / kFile);
  oselib::tftpd::test::make_op_account(root);

  const uint16_t telnet = hw::testing::test_port();
  const std::string profile = appmgr::test::default_box(telnet);
  const uint16_t box_port = bench::profile_port(profile, "port.tftp");
  const std::string address = own_loopback_address();
  int status = 2;
  {
    BoxRun box(profile, {}, appmgr::test::Output::files, root);
    InTftpd in_tftpd(address, served);
    const bool box_up = eventually([&] { return hw::testing::tcp_listening(telnet); }, 180);
    CliSession cli(telnet);
    if (!box_up || !cli.ready()) {
      std::fprintf(stderr, "the box's TFTP server did not start: %s\n%s\n", cli.last().c_str(), box.box_log().c_str());
    } else if (!in_tftpd.up()) {
      std::fprintf(stderr, "in.tftpd did not bind %s:69\n", address.c_str());
    } else {
      const auto box_cpu = [&] { return bench::cpu_seconds(bench::box_processes(box)); };
      print_idle_cpu(box_cpu);
      const auto server_cpu = [&] { return in_tftpd.cpu(); };
      const auto box_log = [&] { return box.box_log(); };
      const auto no_log = [] { return std::string(); };
      const Side servers[2] = {
          {"box", [&](double* tftp) { return debian_get("127.0.0.1", box_port, dir / "from-box.bin", tftp); }, box_cpu,
           nullptr, dir / "from-box.bin", box_log},
          {"in.tftpd", [&](double* tftp) { return debian_get(address, 69, dir / "from-in.tftpd.bin", tftp); },
           server_cpu, nullptr, dir / "from-in.tftpd.bin", no_log}};
      const std::string line = "switchServices tftp host " + address + " direction get source " + kFile +
                               " destination /ftl0/dist/got.bin block_size 512";
      const Side clients[2] = {{"box", [&](double*) { return cli.transferred(line); }, box_cpu, server_cpu,
                                flash / "dist" / "got.bin", [&] { return cli.last() + "\n" + box.box_log(); }},
                               {"tftp", [&](double* own) { return debian_get(address, 69, dir / "tftp.bin", own); },
                                nullptr, server_cpu, dir / "tftp.bin", no_log}};
      status = compare(servers, clients, served / kFile, bytes, rounds);
    }
  }
  fs::remove_all(dir);
  if (status == 0) bench::print_socket_road(SOCKET_BENCH, "realm's sockets");
  return status;
}
