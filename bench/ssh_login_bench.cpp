// SSH logins, one after another, by Debian's ssh: connect, the key exchange
// (curve25519-sha256, an RSA host key signing with rsa-sha2-512, aes128-ctr
// and hmac-sha2-256), an RSA client key, a session channel with a terminal
// and a shell, closed at the first byte the shell prints. Against the
// default box's SSH server (enabled over telnet by telnet_session.py
// sshbench, op's client key configured; the shell is the CLI, whose login
// prints first) and against OpenSSH's sshd (a port, host key, client key and
// configuration of its own in a temporary directory, never the system's;
// the user the benchmark runs as, whose forced command prints one byte),
// rounds interleaved. Each round prints each side's logins per second, the
// CPU seconds the serving side used (every process of the box; sshd with
// the connection processes it reaped) and logins per CPU-second; at the
// end the spreads and the box's ratio to sshd per CPU-second (goal: at
// least 1.0) and per second. It exits 1 when a login of either side did not
// print its byte, 2 when a tool is missing or a side did not start.
//
// With --keyscan, each login is a key exchange alone: ssh-keyscan (its
// exchange offer, curve25519-sha256 agreed, the RSA host key's signature
// with rsa-sha2-512) until it prints the host key, both servers holding the
// same RSA host key (sshd a copy of the box's), counted as exchanges.
//
//   ssh_login_bench [--logins N] [--rounds R] [--keyscan]

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "box_fixture.h"
#include "default_box.h"
#include "hw/testing/free_port.h"
#include "spread.h"
#include "ssh_peers.h"

namespace {

namespace fs = std::filesystem;
using appmgr::test::BoxRun;
using appmgr::test::eventually;
using bench::connections_on;
using bench::cpu_seconds;
using bench::kSsh;
using namespace std::chrono_literals;

// The client's options, the same for both sides.
std::vector<std::string> ssh_command(uint16_t port, const fs::path& key, const std::string& user) {
  return {kSsh,
          "-F",
          "/dev/null",
          "-o",
          "StrictHostKeyChecking=no",
          "-o",
          "UserKnownHostsFile=/dev/null",
          "-o",
          "BatchMode=yes",
          "-o",
          "IdentitiesOnly=yes",
          "-o",
          "LogLevel=ERROR",
          "-o",
          "ConnectTimeout=60",
          "-o",
          "KexAlgorithms=curve25519-sha256",
          "-o",
          "HostKeyAlgorithms=rsa-sha2-512",
          "-o",
          "PubkeyAcceptedAlgorithms=rsa-sha2-512",
          "-o",
          "Ciphers=aes128-ctr",
          "-o",
          "MACs=hmac-sha2-256",
          "-i",
          key.string(),
          "-tt",
          "-p",
          std::to_string(port),
          user + "@127.0.0.1"};
}

// The key exchange alone, as ssh-keyscan does it for the RSA host key.
std::vector<std::string> keyscan_command(uint16_t port) {
  return {bench::kSshKeyscan, "-t", "rsa", "-T", "60", "-p", std::to_string(port), "127.0.0.1"};
}

// What one unit of the run is called: "logins", or "exchanges" with
// --keyscan.
const char* gUnit = "logins";

// One login: true once ssh printed a byte within `seconds`; ssh is then
// killed (its input, a pipe, stays open till then: an end of file would
// end the session first).
bool login(const std::vector<std::string>& command, int seconds = 60) {
  int out[2], in[2];
  if (pipe2(out, O_CLOEXEC) != 0) return false;
  if (pipe2(in, O_CLOEXEC) != 0) {
    ::close(out[0]);
    ::close(out[1]);
    return false;
  }
  const pid_t pid = fork();
  if (pid == 0) {
    dup2(in[0], 0);
    dup2(out[1], 1);
    const int null = ::open("/dev/null", O_WRONLY);
    dup2(null, 2);
    std::vector<char*> argv;
    for (const std::string& a : command) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    execv(argv[0], argv.data());
    _exit(127);
  }
  ::close(out[1]);
  ::close(in[0]);
  pollfd p{out[0], POLLIN, 0};
  char byte = 0;
  const bool printed = pid > 0 && ::poll(&p, 1, seconds * 1000) == 1 && ::read(out[0], &byte, 1) == 1;
  if (pid > 0) {
    ::kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
  }
  ::close(out[0]);
  ::close(in[1]);
  return printed;
}

// A serving side: the client's command line, its processes, its port and
// the end of its log.
struct Side {
  const char* name;
  std::vector<std::string> command;
  std::function<std::vector<pid_t>()> processes;
  uint16_t port;
  std::function<std::string()> log;
};

struct Round {
  int logins = 0, failed = 0;
  double seconds = 0, cpu = 0;
  double per_second() const { return seconds > 0 ? logins / seconds : 0; }
  double per_cpu() const { return cpu > 0 ? logins / cpu : 0; }
};

// `count` logins to `side`; the CPU seconds are taken once the server
// holds no connection any more (its work on the last one done).
Round run(const Side& side, int count) {
  Round r;
  const double cpu0 = cpu_seconds(side.processes());
  const auto t0 = std::chrono::steady_clock::now();
  for (int i = 0; i < count; ++i) (login(side.command) ? r.logins : r.failed)++;
  r.seconds = bench::seconds_since(t0);
  eventually([&] { return !connections_on(side.port); }, 30);
  r.cpu = cpu_seconds(side.processes()) - cpu0;
  std::printf("  %-5s %3d %s in %6.2f s: %6.1f/s, CPU %6.2f s, %6.1f %s per CPU-second%s\n", side.name, r.logins, gUnit,
              r.seconds, r.per_second(), r.cpu, r.per_cpu(), gUnit,
              r.failed ? (", " + std::to_string(r.failed) + " FAILED").c_str() : "");
  std::fflush(stdout);
  return r;
}

// The rounds, the box's side and sshd's interleaved, and the spreads; 0, or
// 1 when a login failed.
int compare(const Side (&sides)[2], int logins, int rounds) {
  // A login of each before the rounds: the first connection's costs (the
  // box's first session, sshd's first re-exec) stay out.
  for (const Side& side : sides)
    if (!login(side.command)) {
      std::fprintf(stderr, "%s: the first login failed\n%s\n", side.name, side.log().c_str());
      return 1;
    }
  int status = 0;
  std::vector<double> per_cpu[2], per_second[2], ratio_cpu, ratio_second;
  for (int r = 0; r < rounds && status == 0; ++r) {
    std::printf("round %d\n", r + 1);
    Round got[2];
    for (int s = 0; s < 2; ++s) {
      got[s] = run(sides[s], logins);
      per_cpu[s].push_back(got[s].per_cpu());
      per_second[s].push_back(got[s].per_second());
      if (got[s].failed) status = 1;
    }
    if (got[1].per_cpu() > 0) ratio_cpu.push_back(got[0].per_cpu() / got[1].per_cpu());
    if (got[1].per_second() > 0) ratio_second.push_back(got[0].per_second() / got[1].per_second());
  }
  const std::string unit = gUnit;
  bench::print_spread(("box " + unit + " per CPU-second").c_str(), per_cpu[0], 34, 8, 1);
  bench::print_spread(("sshd " + unit + " per CPU-second").c_str(), per_cpu[1], 34, 8, 1);
  bench::print_spread(("box " + unit + " per second").c_str(), per_second[0], 34, 8, 1);
  bench::print_spread(("sshd " + unit + " per second").c_str(), per_second[1], 34, 8, 1);
  bench::print_spread("box/sshd per CPU-second (goal 1.0)", ratio_cpu, 34, 8, 2);
  bench::print_spread("box/sshd per second", ratio_second, 34, 8, 2);
  if (status) std::printf("FAILED: a login did not print its byte\n");
  return status;
}

}  // namespace

int main(int argc, char** argv) {
  int logins = 50, rounds = 4;
  bool keyscan = false;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--keyscan") == 0) keyscan = true;
    if (i + 1 < argc && std::strcmp(argv[i], "--logins") == 0) logins = std::max(1, std::atoi(argv[++i]));
    if (i + 1 < argc && std::strcmp(argv[i], "--rounds") == 0) rounds = std::max(1, std::atoi(argv[++i]));
  }
  if (!bench::ssh_tools_present({bench::kSsh, bench::kSshd, bench::kSshKeygen, bench::kSshKeyscan})) return 2;
  if (keyscan) gUnit = "exchanges";
  std::printf("SSH %s (%d a round, %d rounds), load %s\n", keyscan ? "key exchanges by ssh-keyscan" : "logins", logins,
              rounds, bench::load_average().c_str());

  const uint16_t telnet = hw::testing::test_port();
  const std::string profile = appmgr::test::default_box(telnet);
  BoxRun box(profile);
  bench::BoxSshServer server;
  if (!bench::enable_box_server(box, telnet, bench::ssh_port_of(profile), "op", "", &server)) return 2;

  char pattern[] = "/tmp/ssh-login-bench-XXXXXX";
  const fs::path dir = mkdtemp(pattern);
  const uint16_t sshd_port = hw::testing::test_port();
  int status = 2;
  {
    bench::OpenSshd sshd(dir, sshd_port, "ForceCommand printf x\n", keyscan ? server.host_key : fs::path());
    if (sshd.up()) {
      const Side sides[2] = {
          {"box", keyscan ? keyscan_command(server.port) : ssh_command(server.port, server.key, server.user),
           [&] { return bench::box_processes(box); }, server.port, [&] { return box.box_log(); }},
          {"sshd", keyscan ? keyscan_command(sshd_port) : ssh_command(sshd_port, sshd.client_key(), bench::user_name()),
           [&] { return std::vector<pid_t>{sshd.pid()}; }, sshd_port, [&] { return sshd.log(); }}};
      status = compare(sides, logins, rounds);
    } else {
      std::fprintf(stderr, "sshd did not start: %s\n", sshd.log().c_str());
    }
  }
  fs::remove_all(dir);
  if (box.stop(30) != 0 && status == 0) status = 1;
  return status;
}
