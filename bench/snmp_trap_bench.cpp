// Standard traps in the running default box, as Debian's snmptrapd receives
// them: link-down events raised at full rate by a bench module
// ("eventRaiser", trap_raiser) through bedrock's event manager to the
// notification process "trap" of the snmp module (the box's originator:
// target selection through the broker, the message built and encoded, sent
// from the trap socket) as SNMPv2c linkDown traps to the one trap
// destination op made over telnet, beside as many events of the same
// layout to the bare sender of the same module ("bareTrapSender": the same
// broker reads per event as the selection, then a pre-encoded trap of the
// same form and size to each target found). snmptrapd (`-Lf` a file of one
// line per trap: its community, "c-ro" for the box's, "bare" for the bare
// sender's, and its bindings) counts what each side delivered.
//
// Rounds interleaved, after one of warm-up; traps per second of each side
// in each round (the events a side handled, each one trap handed to its
// socket, over the round's time), the medians and the median of the rounds'
// ratios (goal: at least 0.9); then the CPU seconds of the box and of
// snmptrapd over the rounds and the traps received per CPU-second of each.
//
// snmp_trap_bench [--events N] [--rounds R]: N events a side a round
// (8,000), R rounds (5). Exit 1 when a side lost events, snmptrapd
// received fewer traps of a side than it handled, or the box did not come
// up.

#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "box_fixture.h"
#include "default_box.h"
#include "hw/testing/free_port.h"
#include "net_snmp_peer.h"
#include "raiser_rounds.h"
#include "ssh_peers.h"

namespace {

namespace fs = std::filesystem;
using appmgr::test::eventually;
using appmgr::test::output_of;

// snmptrapd takes fewer traps a second than either side sends: a round's
// burst waits in its receive buffer (8 MB), which the pause after each
// side's round empties.
constexpr int kPauseMs = 1000;

int fail(const std::string& why, const appmgr::test::BoxRun* box = nullptr) {
  return bench::raiser::fail("snmp_trap_bench", why, box);
}

std::string session(const std::string& mode, uint16_t telnet, const std::string& argument = "") {
  return output_of("KIOSK_TEST_DIR=" KIOSK_TEST_DIR " python3 " SNMP_SESSION " " + mode + " " + std::to_string(telnet) +
                   " " + argument);
}

// snmptrapd on 127.0.0.1 of a free port, logging one line per trap (its
// community) to a file of its directory.
struct Receiver {
  Receiver()
      : port(cairn::snmp_test::freeUdpPort()),
        log(dir.path() + "/traps.log"),
        program(
            {"snmptrapd", "-f", "-Lf", log, "-n", "-C", "-m", "", "-On", "-c",
             dir.write(
                 "snmptrapd.conf",
                 "authCommunity log c-ro\nauthCommunity log bare\n[snmp] serverRecvBuf 4194304\nformat2 %P %v\\n\n"),
             "udp:127.0.0.1:" + std::to_string(port)},
            cairn::snmp_test::netSnmpEnvironment(dir.path())) {}
  std::string lines() const {
    std::ifstream in(log);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  }
  // The traps received of `community`.
  long received(const std::string& community) const {
    const std::string text = lines(), line = "community " + community + " ";
    long n = 0;
    for (size_t at = text.find(line); at != std::string::npos; at = text.find(line, at + 1)) ++n;
    return n;
  }
  // The last trap of `community` as snmptrapd printed it.
  std::string last(const std::string& community) const {
    const std::string text = lines();
    const size_t at = text.rfind("community " + community + " ");
    return at == std::string::npos ? "" : text.substr(at, text.find('\n', at) - at);
  }
  cairn::snmp_test::TempDir dir;
  uint16_t port;
  std::string log;
  cairn::snmp_test::Program program;
};

}  // namespace

int main(int argc, char** argv) {
  int events = 8000, rounds = 5;
  if (!bench::raiser::read_arguments(argc, argv, events, rounds))
    return fail("usage: snmp_trap_bench [--events N >= 256] [--rounds R]");
  if (const std::string m = cairn::snmp_test::missing({"snmptrapd", "python3"}); !m.empty()) return fail(m);

  Receiver trapd;
  if (!eventually([&] { return trapd.lines().find("NET-SNMP version") != std::string::npos; }, 30))
    return fail("snmptrapd did not start: " + trapd.program.output());
  const fs::path root =
      bench::raiser::box_root("snmp-trap-bench-" + std::to_string(getpid()), ACCOUNT_PROGRAM, ACCOUNT_SCRIPT);
  const uint16_t telnet = hw::testing::test_port();
  // The snmp module's processes, the bare sender besides.
  std::string profile = appmgr::test::default_box(telnet);
  const std::string started = "module.snmp.start = trap; CAIRNSNMP\n";
  const size_t at = profile.find(started);
  if (at == std::string::npos) return fail("the default box starts no snmp module");
  profile.replace(at, started.size(), "module.snmp.start = trap; CAIRNSNMP; bareTrapSender\n");
  profile +=
      "module.snmp.program = " BENCH_SNMP_TRAP_SEND "\n" + bench::raiser::module_lines("trap_raiser", TRAP_RAISER);
  appmgr::test::BoxRun box(profile, {}, appmgr::test::Output::files, root);
  if (!eventually([&] { return hw::testing::tcp_listening(telnet); }, 180))
    return fail("the box's telnet did not listen", &box);
  for (const char* mode : {"communities", "users"})
    if (const std::string done = session(mode, telnet); done != "OK\n")
      return fail(std::string("snmp_session.py ") + mode + ": " + done, &box);
  if (const std::string done = session("trap-receiver-v2c", telnet, std::to_string(trapd.port)); done != "OK\n")
    return fail("the trap destination over telnet: " + done, &box);

  const long coldStart = 1;  // the box's first trap as it starts sending
  const double boxBefore = bench::cpu_seconds(bench::box_processes(box));
  const double trapdBefore = bench::cpu_seconds({trapd.program.pid()});
  const std::string lines = bench::raiser::run_rounds(root, rounds, events, kPauseMs);
  if (lines.empty()) return fail("the rounds did not end", &box);
  // Every trap a side handled reaches snmptrapd (its log may lag the box's
  // last send): the rounds' and the warm-up round's, the raiser's first
  // single events besides.
  const long perSide = long(rounds + 1) * (events / 256 * 256);
  const bool delivered = eventually(
      [&] { return trapd.received("c-ro") >= perSide + coldStart && trapd.received("bare") >= perSide; }, 60);
  const double boxCpu = bench::cpu_seconds(bench::box_processes(box)) - boxBefore;
  const double trapdCpu = bench::cpu_seconds({trapd.program.pid()}) - trapdBefore;

  const bench::raiser::Figures figures = bench::raiser::report_rounds(lines, "notification process", "bare sender");
  const long boxTraps = trapd.received("c-ro"), bareTraps = trapd.received("bare");
  std::printf("traps received by snmptrapd: notification process %ld, bare sender %ld (at least %ld each)\n", boxTraps,
              bareTraps, perSide);
  std::printf("the last of each as snmptrapd printed it:\n  %s\n  %s\n", trapd.last("c-ro").c_str(),
              trapd.last("bare").c_str());
  std::printf(
      "CPU seconds over the rounds: the box %.2f, snmptrapd %.2f; traps received per CPU-second: the box "
      "%.0f, snmptrapd %.0f\n",
      boxCpu, trapdCpu, boxCpu > 0 ? double(boxTraps + bareTraps) / boxCpu : 0,
      trapdCpu > 0 ? double(boxTraps + bareTraps) / trapdCpu : 0);
  if (box.stop(30) != 0) std::fprintf(stderr, "snmp_trap_bench: the box did not stop cleanly\n");
  if (figures.lost) return fail("events were lost");
  if (!delivered) return fail("snmptrapd did not receive every trap");
  fs::remove_all(root);
  return 0;
}
