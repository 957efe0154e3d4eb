// FTP downloads of a 512 MiB file in binary and passive mode from Debian's
// pyftpdlib on loopback, by the default box's FTP client ("switchServices
// ftp get", typed into one op session held over telnet, whose FTP session
// stays open) beside curl ftp:// from the same server, rounds interleaved
// (the order turned every round). Each transfer prints its time and the
// CPU seconds of the side measured (every process of the box; curl's own)
// and the server's beside them; at the end the spreads of MiB per second
// and per CPU-second and the ratio box/curl per CPU-second (goal: at least
// 1.0), then the lines of bench/socket_bench (the socket road alone). It
// exits 1 when a transfer failed or a file came back changed, 2 when a tool
// is missing or a side did not start.
//
//   ftp_bench [--mib N] [--rounds R]

#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include "box_fixture.h"
#include "default_box.h"
#include "ftp_servers.h"
#include "hw/testing/free_port.h"
#include "socket_road.h"
#include "ssh_peers.h"
#include "tftp_box_account.h"
#include "transfer_compare.h"

namespace {

namespace fs = std::filesystem;
using appmgr::test::BoxRun;

constexpr const char* kCurl = "/usr/bin/curl";
constexpr const char* kFile = "bench.bin";
// The box's CPU seconds are read in ticks of 10 ms: a transfer of 64 MiB
// costs it about 0.1 s, a tenth of which is one tick; 512 MiB cost about
// 0.8 s, and a tick is about 1% of the figure.
constexpr int kDefaultMib = 512;

bool tools_present() {
  if (access(kCurl, X_OK) != 0) {
    std::fprintf(stderr, "no %s (tools/setup installs curl)\n", kCurl);
    return false;
  }
  if (!oselib::ftp::test::have_pyftpdlib()) {
    std::fprintf(stderr, "no pyftpdlib (tools/setup installs python3-pyftpdlib)\n");
    return false;
  }
  return true;
}

// The rounds of the box's client beside curl; 0, or 1 when a transfer
// failed.
int compare(const bench::Side (&clients)[2], const fs::path& sent, size_t bytes, int rounds) {
  const double mib = double(bytes) / (1 << 20);
  bench::Figures fetched;
  int status = 0;
  for (int r = 0; r < rounds && status == 0; ++r) {
    std::printf("round %d\n", r + 1);
    bench::Transfer client[2];
    for (int i = 0; i < 2 && status == 0; ++i) {
      const int s = (r + i) % 2;  // who goes first turns every round
      client[s] = bench::transfer(clients[s], "pyftpdlib", sent, bytes);
      if (!client[s].ok) status = 1;
    }
    if (status == 0) fetched.add(client, mib);
  }
  fetched.print("client: the box and curl get from pyftpdlib", "curl");
  if (status) std::printf("FAILED: a transfer did not end well\n");
  return status;
}

}  // namespace

int main(int argc, char** argv) {
  const auto [mib, rounds] = bench::transfer_options(argc, argv, {kDefaultMib, 3});
  if (!tools_present()) return 2;
  std::printf("FTP binary passive downloads of %d MiB, %d rounds, load %s\n", mib, rounds,
              bench::load_average().c_str());
  const size_t bytes = size_t(mib) << 20;

  const bench::TransferDirs dirs("ftp-bench", kFile, bytes);
  const fs::path &dir = dirs.dir, &root = dirs.root, &flash = dirs.flash, &served = dirs.served;
  oselib::tftpd::test::make_op_account(root);

  const uint16_t telnet = hw::testing::test_port();
  int status = 2;
  {
    BoxRun box(appmgr::test::default_box(telnet), {}, appmgr::test::Output::files, root);
    oselib::ftp::test::PyFtpd server(served);
    const bool box_up = appmgr::test::cli_ready(box, telnet, 180);
    bench::CliSession cli({std::string("KIOSK_TEST_DIR=") + KIOSK_TEST_DIR,
                           std::string("TFTP_TEST_DIR=") + TFTP_TEST_DIR, std::string("FTP_TEST_DIR=") + FTP_TEST_DIR,
                           "/usr/bin/python3", FTP_BENCH_SESSION, std::to_string(telnet),
                           std::to_string(server.port())});
    if (!server.up()) {
      std::fprintf(stderr, "pyftpdlib did not listen on 127.0.0.1:%u\n", unsigned(server.port()));
    } else if (!box_up || !cli.ready()) {
      std::fprintf(stderr, "the box's FTP session did not open: %s\n%s\n", cli.last().c_str(), box.box_log().c_str());
    } else {
      const auto box_cpu = [&] { return bench::cpu_seconds(bench::box_processes(box)); };
      bench::print_idle_cpu(box_cpu);
      const auto server_cpu = [&] { return bench::cpu_seconds({server.pid()}); };
      const std::string url = "ftp://op:op-secret-1@127.0.0.1:" + std::to_string(server.port()) + "/" + kFile;
      const std::string line = std::string("switchServices ftp get remote ") + kFile + " local /ftl0/dist/got.bin";
      const bench::Side clients[2] = {
          {"box", [&](double*) { return cli.transferred(line); }, box_cpu, server_cpu, flash / "dist" / "got.bin",
           [&] { return cli.last() + "\n" + box.box_log(); }},
          {"curl",
           [&](double* own) {
             return bench::run_tool({kCurl, "-sS", "--disable-epsv", "-o", (dir / "curl.bin").string(), url}, own);
           },
           nullptr, server_cpu, dir / "curl.bin", [] { return std::string(); }}};
      status = compare(clients, served / kFile, bytes, rounds);
    }
  }
  if (status == 0) bench::print_socket_road(SOCKET_BENCH, "realm's sockets");
  return status;
}
