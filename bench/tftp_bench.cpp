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
#include "transfer_compare.h"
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
    pid_ = bench::spawn({kInTftpd, "-L", "-a", address + ":69", "-u", "root", "-s", served.string()}, null, null,
                        group_.tasks());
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

// Debian's tftp getting the file from `host`:`port` into `local`: whether
// it ended well, and its CPU seconds.
bool debian_get(const std::string& host, uint16_t port, const fs::path& local, double* cpu) {
  return bench::run_tool({kTftp, "-m", "octet", host, std::to_string(port), "-c", "get", kFile, local.string()}, cpu);
}

// The rounds of both comparisons; 0, or 1 when a transfer failed.
int compare(const bench::Side (&servers)[2], const bench::Side (&clients)[2], const fs::path& sent, size_t bytes,
            int rounds) {
  const double mib = double(bytes) / (1 << 20);
  bench::Figures served, fetched;
  int status = 0;
  for (int r = 0; r < rounds && status == 0; ++r) {
    std::printf("round %d\n", r + 1);
    bench::Transfer server[2], client[2];
    for (int i = 0; i < 2 && status == 0; ++i) {
      const int s = (r + i) % 2;  // who goes first turns every round
      server[s] = bench::transfer(servers[s], "tftp", sent, bytes);
      client[s] = bench::transfer(clients[s], "in.tftpd", sent, bytes);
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

  const bench::TransferDirs dirs("tftp-bench", kFile, bytes);
  const fs::path &dir = dirs.dir, &root = dirs.root, &flash = dirs.flash, &served = dirs.served;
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
    bench::CliSession cli({std::string("KIOSK_TEST_DIR=") + KIOSK_TEST_DIR,
                           std::string("TFTPD_TEST_DIR=") + TFTPD_TEST_DIR, "python3", TFTP_BENCH_SESSION,
                           std::to_string(telnet)});
    if (!box_up || !cli.ready()) {
      std::fprintf(stderr, "the box's TFTP server did not start: %s\n%s\n", cli.last().c_str(), box.box_log().c_str());
    } else if (!in_tftpd.up()) {
      std::fprintf(stderr, "in.tftpd did not bind %s:69\n", address.c_str());
    } else {
      const auto box_cpu = [&] { return bench::cpu_seconds(bench::box_processes(box)); };
      bench::print_idle_cpu(box_cpu);
      const auto server_cpu = [&] { return in_tftpd.cpu(); };
      const auto box_log = [&] { return box.box_log(); };
      const auto no_log = [] { return std::string(); };
      const bench::Side servers[2] = {
          {"box", [&](double* tftp) { return debian_get("127.0.0.1", box_port, dir / "from-box.bin", tftp); }, box_cpu,
           nullptr, dir / "from-box.bin", box_log},
          {"in.tftpd", [&](double* tftp) { return debian_get(address, 69, dir / "from-in.tftpd.bin", tftp); },
           server_cpu, nullptr, dir / "from-in.tftpd.bin", no_log}};
      const std::string line = "switchServices tftp host " + address + " direction get source " + kFile +
                               " destination /ftl0/dist/got.bin block_size 512";
      const bench::Side clients[2] = {
          {"box", [&](double*) { return cli.transferred(line); }, box_cpu, server_cpu, flash / "dist" / "got.bin",
           [&] { return cli.last() + "\n" + box.box_log(); }},
          {"tftp", [&](double* own) { return debian_get(address, 69, dir / "tftp.bin", own); }, nullptr, server_cpu,
           dir / "tftp.bin", no_log}};
      status = compare(servers, clients, served / kFile, bytes, rounds);
    }
  }
  if (status == 0) bench::print_socket_road(SOCKET_BENCH, "realm's sockets");
  return status;
}
