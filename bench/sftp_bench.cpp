// SFTP throughput by Debian's sftp: a put and a get of a 64 MiB file, one
// after the other, against the default box's SSH server (an account with
// SFTP write rights and its client key, enabled over telnet; the file on
// the flash volume) and against OpenSSH's sshd with its "internal-sftp" (a
// port, keys and configuration of its own; the file in a temporary
// directory), the same client options, rounds interleaved. The box's SFTP
// process paces what it does: it waits a millisecond after each reply
// piece of 4096 bytes and 1 to 15 ms after each write, by its size. Each
// transfer prints its time, that pace (what the box's answers to it waited
// at the least: 16 ms a 32 KiB write with its status, 2 ms a 4096-byte
// read's data in two pieces) and both sides' CPU seconds (every process of
// the box; sshd with the connection processes it reaped); at the end the
// spreads of MiB per second and per CPU-second, the ratio box/sshd raw and
// with the pace taken out (goal: at least 1.0), and beside them the
// 64 KiB-send ratio of bench/socket_bench run right after (the socket road
// alone). It exits 1 when a transfer failed or a file came back changed, 2
// when a tool is missing or a side did not start.
//
//   sftp_bench [--mib N] [--rounds R]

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
#include <vector>

#include "box_fixture.h"
#include "default_box.h"
#include "hw/testing/free_port.h"
#include "socket_road.h"
#include "spread.h"
#include "transfer_files.h"
#include "ssh/sshd_sftp.h"
#include "ssh_peers.h"

namespace {

namespace fs = std::filesystem;
using appmgr::test::BoxRun;
using appmgr::test::eventually;
using appmgr::test::output_of;

constexpr const char* kSftp = "/usr/bin/sftp";
// What sftp asks for in one request, reading and writing.
constexpr size_t kRequestBytes = 32768;
// A DATA answer's header: the packet's length, its type, id and the data's
// length.
constexpr size_t kDataHeader = 13;
// A STATUS answer to a write: header, code and two empty texts.
constexpr size_t kStatusAnswer = 4 + 1 + 4 + 4 + 4 + 4;

size_t pieces(size_t answer) { return (answer + ssh::kSftpReplyPiece - 1) / ssh::kSftpReplyPiece; }

// What the box's answers to a transfer of `bytes` waited at the least.
double paced_seconds(bool put, size_t bytes) {
  if (put) {
    const size_t writes = (bytes + kRequestBytes - 1) / kRequestBytes;
    return double(writes *
                  (ssh::sshd_sftp_write_pause(kRequestBytes) + pieces(kStatusAnswer) * ssh::kSftpPieceWaitMs)) /
           1000;
  }
  const size_t reads = (bytes + ssh::kSftpReadMax - 1) / ssh::kSftpReadMax;
  return double(reads * pieces(ssh::kSftpReadMax + kDataHeader) * ssh::kSftpPieceWaitMs) / 1000;
}

// A serving side: who logs in with which key, where the file goes, its
// processes and the end of its log.
struct Side {
  const char* name;
  uint16_t port;
  fs::path key;
  std::string user;
  std::string remote;  // the file's path on the server
  bool paced;
  std::function<std::vector<pid_t>()> processes;
  std::function<std::string()> log;
};

// Runs sftp's batch `lines` against `side`: true when it ended well.
bool sftp_batch(const Side& side, const fs::path& dir, const std::vector<std::string>& lines) {
  const fs::path batch = dir / "batch";
  {
    std::ofstream out(batch);
    for (const std::string& line : lines) out << line << "\n";
  }
  const std::string command = std::string(kSftp) +
                              " -F /dev/null -o StrictHostKeyChecking=no -o UserKnownHostsFile=/dev/null"
                              " -o IdentitiesOnly=yes -o LogLevel=ERROR -o ConnectTimeout=60"
                              " -o KexAlgorithms=curve25519-sha256 -o HostKeyAlgorithms=rsa-sha2-512"
                              " -o PubkeyAcceptedAlgorithms=rsa-sha2-512 -o Ciphers=aes128-ctr -o MACs=hmac-sha2-256"
                              " -i " +
                              side.key.string() + " -P " + std::to_string(side.port) + " -b " + batch.string() + " " +
                              side.user + "@127.0.0.1 >" + (dir / "sftp.out").string() + " 2>&1";
  return std::system(command.c_str()) == 0;
}

struct Transfer {
  double seconds = 0, cpu = 0, paced = 0;
  bool ok = false;
};

// One put (or get) of `local` to (or from) the side's file; the CPU seconds
// are taken once the server holds no connection any more.
Transfer transfer(const Side& side, bool put, const fs::path& local, const fs::path& dir, size_t bytes) {
  Transfer t;
  const double cpu0 = bench::cpu_seconds(side.processes());
  const auto t0 = std::chrono::steady_clock::now();
  t.ok = sftp_batch(side, dir,
                    {put ? "put " + local.string() + " " + side.remote : "get " + side.remote + " " + local.string()});
  t.seconds = bench::seconds_since(t0);
  eventually([&] { return !bench::connections_on(side.port); }, 30);
  t.cpu = bench::cpu_seconds(side.processes()) - cpu0;
  t.paced = side.paced ? paced_seconds(put, bytes) : 0;
  const double mib = double(bytes) / (1 << 20);
  std::printf("  %-5s %s %5.1f MiB in %6.2f s (paced %5.2f s): %7.1f MiB/s, CPU %6.2f s, %7.1f MiB per CPU-second%s\n",
              side.name, put ? "put" : "get", mib, t.seconds, t.paced, mib / t.seconds, t.cpu,
              t.cpu > 0 ? mib / t.cpu : 0, t.ok ? "" : ", FAILED");
  if (!t.ok) std::printf("%s\n%s\n", output_of("tail -5 " + (dir / "sftp.out").string()).c_str(), side.log().c_str());
  std::fflush(stdout);
  return t;
}

// The figures of one kind of transfer over the rounds, per side.
struct Figures {
  std::vector<double> rate[2], per_cpu[2], ratio, ratio_unpaced;
  void add(const Transfer (&t)[2], double mib) {
    for (int s = 0; s < 2; ++s) {
      rate[s].push_back(mib / t[s].seconds);
      if (t[s].cpu > 0) per_cpu[s].push_back(mib / t[s].cpu);
    }
    ratio.push_back(t[1].seconds / t[0].seconds);
    if (t[0].seconds > t[0].paced) ratio_unpaced.push_back(t[1].seconds / (t[0].seconds - t[0].paced));
  }
  void print(const char* what) const {
    std::printf("%s\n", what);
    bench::print_spread("  box MiB per second", rate[0], 44, 8, 1);
    bench::print_spread("  sshd MiB per second", rate[1], 44, 8, 1);
    bench::print_spread("  box MiB per CPU-second", per_cpu[0], 44, 8, 1);
    bench::print_spread("  sshd MiB per CPU-second", per_cpu[1], 44, 8, 1);
    bench::print_spread("  box/sshd, raw", ratio, 44, 8, 3);
    bench::print_spread("  box/sshd, the pace taken out (goal 1.0)", ratio_unpaced, 44, 8, 3);
  }
};

// The rounds; 0, or 1 when a transfer failed or a file came back changed.
int compare(const Side (&sides)[2], const fs::path& dir, size_t bytes, int rounds) {
  const fs::path sent = dir / "sent.bin", back = dir / "back.bin";
  bench::make_file(sent, bytes);
  const double mib = double(bytes) / (1 << 20);
  Figures puts, gets;
  int status = 0;
  for (int r = 0; r < rounds && status == 0; ++r) {
    std::printf("round %d\n", r + 1);
    Transfer put[2], get[2];
    for (int s = 0; s < 2 && status == 0; ++s) {
      fs::remove(back);
      put[s] = transfer(sides[s], true, sent, dir, bytes);
      get[s] = transfer(sides[s], false, back, dir, bytes);
      if (!put[s].ok || !get[s].ok) status = 1;
      if (status == 0 && !bench::same_file(sent, back)) {
        std::printf("FAILED: %s's file came back changed\n", sides[s].name);
        status = 1;
      }
    }
    if (status == 0) {
      puts.add(put, mib);
      gets.add(get, mib);
    }
  }
  puts.print("put");
  gets.print("get");
  if (status) std::printf("FAILED: a transfer did not end well\n");
  return status;
}

}  // namespace

int main(int argc, char** argv) {
  const auto [mib, rounds] = bench::transfer_options(argc, argv, {64, 2});
  if (!bench::ssh_tools_present({kSftp, bench::kSshd, bench::kSshKeygen})) return 2;
  std::printf("SFTP put and get of %d MiB, %d rounds, load %s\n", mib, rounds, bench::load_average().c_str());

  const uint16_t telnet = hw::testing::test_port();
  const std::string profile = appmgr::test::default_box(telnet);
  BoxRun box(profile);
  bench::BoxSshServer server;
  if (!bench::enable_box_server(box, telnet, bench::ssh_port_of(profile), "sftpb", "--ssh sftpWrite", &server))
    return 2;
  fs::create_directories(box.root() / "card0" / "ftl0" / "dist");

  char pattern[] = "/tmp/sftp-bench-XXXXXX";
  const fs::path dir = mkdtemp(pattern);
  const uint16_t sshd_port = hw::testing::test_port();
  int status = 2;
  {
    bench::OpenSshd sshd(dir, sshd_port, "Subsystem sftp internal-sftp\n");
    if (sshd.up()) {
      const Side sides[2] = {{"box", server.port, server.key, server.user, "/ftl0/dist/bench.bin", true,
                              [&] { return bench::box_processes(box); }, [&] { return box.box_log(); }},
                             {"sshd", sshd_port, sshd.client_key(), bench::user_name(), (dir / "remote.bin").string(),
                              false, [&] { return std::vector<pid_t>{sshd.pid()}; }, [&] { return sshd.log(); }}};
      status = compare(sides, dir, size_t(mib) << 20, rounds);
    } else {
      std::fprintf(stderr, "sshd did not start: %s\n", sshd.log().c_str());
    }
  }
  fs::remove_all(dir);
  if (box.stop(30) != 0 && status == 0) status = 1;
  if (status == 0) bench::print_socket_road(SOCKET_BENCH, "MiB per second, 64 KiB sends");
  return status;
}
