// The SNMP bulk walk of a 10,000-row table (an INTEGER and a 16-byte
// OCTET STRING per row, at .1.3.6.1.4.1.32473.12.1.1): `snmpbulkwalk
// -Cr25 -Oqn`, at SNMPv2c and at SNMPv3 authPriv (SHA and DES), against the
// default box's agent, whose snmp module (bench_snmp) links the table's MIB
// unit and reads the rows through the broker from the module
// snmp_bulkwalk_rows, and against snmpd (`-f -Lo -C -c`, the same rows from
// the dlmod module snmp/bulkwalk_table.c, built here with net-snmp-config,
// the same SNMPv3 user); beside them the bare broker reader ("bulkReader" of
// the module bulkwalk_reader: the same rows through the iterator the
// MIB groups use, in the box), rounds interleaved. The box's agent is enabled and its
// communities and USM users configured over telnet as an operator does.
// Each round prints each side's varbinds per second, the CPU seconds the
// serving side used (every process of the box; snmpd's threads) and
// varbinds per CPU-second; at the end the spreads, the box's ratio to snmpd
// per CPU-second and per second (goal at SNMPv2c: at least 1.0), the box's
// SNMPv3 walk to its SNMPv2c walk (goal: at least 0.9: the keys are
// localised once, a message costs only its hash and cipher), the same per
// CPU-second, snmpd's SNMPv3 walk to its own SNMPv2c walk (what the cipher
// and the digests cost the same tools against another agent) and the box's
// ratio to the bare reader. It exits 1 when a side's work failed (a walk did
// not print every row as it should, the bare reader did not read them all),
// 2 when a tool is missing or a side did not start.
//
//   snmp_bulkwalk_bench [--rows N] [--rounds R]

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "box_fixture.h"
#include "bulk_rows_box.h"
#include "bulk_walk.h"
#include "net_snmp_peer.h"
#include "spread.h"

namespace {

namespace fs = std::filesystem;
using appmgr::test::eventually;
using appmgr::test::output_of;
using cairn::snmp_test::bulkWalkLines;
using cairn::snmp_test::kBulkWalkTable;
using cairn::snmp_test::missing;
using cairn::snmp_test::netSnmpEnvironment;
using cairn::snmp_test::Program;
using cairn::snmp_test::TempDir;
using namespace std::chrono_literals;

// The community of the snmpd side, and the box's read-only community that
// the operator configures over telnet (snmp_session.py "users").
const char kCommunity[] = "bench-walk";
const char kBoxCommunity[] = "c-ro";
// The SNMPv3 user of both sides: on the box one the operator adds over
// telnet (snmp_session.py "v3users"), in snmpd's configuration the same.
const char kV3User[] = "v3sha";
const char kV3AuthPassword[] = "shapass-1";
const char kV3PrivPassword[] = "despass-12";

std::vector<std::string> v2c(const char* community) { return {"-v2c", "-c", community}; }
std::vector<std::string> v3AuthPriv() {
  return {"-v3",           "-l", "authPriv", "-u", kV3User,        "-a", "SHA", "-A",
          kV3AuthPassword, "-x", "DES",      "-X", kV3PrivPassword};
}

// The CPU seconds every thread of `pid` now running has spent on a
// processor, from each task's schedstat (nanoseconds).
double threadSeconds(pid_t pid) {
  double seconds = 0;
  std::error_code ignored;
  for (const auto& task : fs::directory_iterator("/proc/" + std::to_string(pid) + "/task", ignored)) {
    std::ifstream in(task.path() / "schedstat");
    unsigned long long ns = 0;
    if (in >> ns) seconds += double(ns) / 1e9;
  }
  return seconds;
}

// `out` without the line of the end of the MIB view that a walk prints
// after the last row when the table is the last object of the agent's MIB.
std::string withoutEndOfView(const std::string& out) {
  const size_t last = out.rfind('\n', out.size() >= 2 ? out.size() - 2 : 0);
  if (last != std::string::npos && out.find("No more variables left in this MIB View", last) != std::string::npos)
    return out.substr(0, last + 1);
  return out;
}

struct Run {
  double varbinds = 0, seconds = 0, cpu = 0;
  std::string failure;
  double perSecond() const { return seconds > 0 ? varbinds / seconds : 0; }
  double perCpu() const { return cpu > 0 ? varbinds / cpu : 0; }
};

// A serving side: its name, port, the tools' version and security
// arguments and the CPU seconds it has used.
struct Side {
  const char* name;
  uint16_t port;
  std::vector<std::string> security;
  std::function<double()> cpu;
};

// A side's figures over the rounds.
struct Figures {
  std::vector<double> perSecond, perCpu;
  void add(const Run& run) {
    perSecond.push_back(run.perSecond());
    perCpu.push_back(run.perCpu());
  }
};

// Round by round, `a`'s figure over `b`'s (0 where `b` has none).
std::vector<double> ratios(const std::vector<double>& a, const std::vector<double>& b) {
  std::vector<double> out;
  for (size_t i = 0; i < a.size() && i < b.size(); ++i) out.push_back(b[i] > 0 ? a[i] / b[i] : 0);
  return out;
}

// The line of a goal on the median of `ratio`.
void printGoal(const char* what, const std::vector<double>& ratio, double goal) {
  const double median = bench::spread(ratio).median;
  std::printf("goal %s >= %.1f: %s (median %.2f)\n", what, goal, median >= goal ? "met" : "not met", median);
}

class Bench {
 public:
  Bench(int rows, int rounds) : rows_(rows), rounds_(rounds), expected_(bulkWalkLines(rows)) {}

  int run() {
    if (const std::string m = missing({"snmpd", "snmpbulkwalk", "snmpget", "net-snmp-config", "cc", "python3"});
        !m.empty()) {
      std::fprintf(stderr, "snmp_bulkwalk_bench: %s\n", m.c_str());
      return 2;
    }
    if (!buildModule() || !startSnmpd() || !startBox()) return 2;
    std::printf("SNMP bulk walk of %d rows (%d varbinds), %d rounds interleaved; load %s\n", rows_, 2 * rows_, rounds_,
                bench::load_average().c_str());
    const std::vector<Side> sides = {
        boxSide("box agent v2c", v2c(kBoxCommunity)), boxSide("box agent v3 SHA+DES", v3AuthPriv()),
        snmpdSide("snmpd v2c", v2c(kCommunity)), snmpdSide("snmpd v3 SHA+DES", v3AuthPriv())};
    std::vector<Figures> figures(sides.size());
    Figures bare;
    bool failed = false;
    for (int r = 1; r <= rounds_; ++r) failed |= !walkRound(r, sides, figures, bare);
    report(sides, figures, bare);
    if (failed) std::printf("a side's work failed: the figures do not count\n");
    stopBox();
    return failed ? 1 : 0;
  }

 private:
  // The sides in the order run() lists them.
  enum { kBoxV2c, kBoxV3, kSnmpdV2c, kSnmpdV3 };

  // Round `round`: each side's walk, the order turned round each round so
  // that no side always walks first, then the bare reader's; each printed
  // and added to its figures. False when any work failed.
  bool walkRound(int round, const std::vector<Side>& sides, std::vector<Figures>& figures, Figures& bare) {
    std::vector<Run> runs(sides.size());
    for (size_t n = 0; n < sides.size(); ++n) {
      const size_t at = round % 2 == 1 ? n : sides.size() - 1 - n;
      runs[at] = walk(sides[at]);
    }
    runs.push_back(bareWalk(round));
    bool ok = true;
    for (size_t at = 0; at < runs.size(); ++at) {
      const Run& run = runs[at];
      std::printf("  round %d %-22s %10.0f varbinds/s, %6.3f CPU-s, %10.0f varbinds/CPU-s%s%s\n", round,
                  at < sides.size() ? sides[at].name : "bare broker reader", run.perSecond(), run.cpu, run.perCpu(),
                  run.failure.empty() ? "" : "  FAILED: ", run.failure.c_str());
      ok &= run.failure.empty();
      (at < sides.size() ? figures[at] : bare).add(run);
    }
    return ok;
  }

  // The spreads, the ratios and the goals.
  static void report(const std::vector<Side>& sides, const std::vector<Figures>& figures, const Figures& bare) {
    std::printf("varbinds/s (CPU-s: every process of the box; snmpd's threads)\n");
    for (size_t at = 0; at < sides.size(); ++at) bench::print_spread(sides[at].name, figures[at].perSecond, 30, 10, 0);
    bench::print_spread("bare broker reader", bare.perSecond, 30, 10, 0);
    for (size_t at = 0; at < sides.size(); ++at)
      bench::print_spread((std::string(sides[at].name) + " per CPU-s").c_str(), figures[at].perCpu, 30, 10, 0);
    const auto& box = figures[kBoxV2c].perSecond;
    const auto& boxV3 = figures[kBoxV3].perSecond;
    const std::vector<double> ratio = ratios(box, figures[kSnmpdV2c].perSecond);
    const std::vector<double> v3Ratio = ratios(boxV3, box);
    bench::print_spread("ratio box/snmpd v2c", ratio, 30, 10, 2);
    bench::print_spread("ratio box/snmpd v2c per CPU-s", ratios(figures[kBoxV2c].perCpu, figures[kSnmpdV2c].perCpu), 30,
                        10, 2);
    bench::print_spread("ratio box/snmpd v3", ratios(boxV3, figures[kSnmpdV3].perSecond), 30, 10, 2);
    bench::print_spread("ratio box/snmpd v3 per CPU-s", ratios(figures[kBoxV3].perCpu, figures[kSnmpdV3].perCpu), 30,
                        10, 2);
    bench::print_spread("ratio box v3/box v2c", v3Ratio, 30, 10, 2);
    bench::print_spread("ratio box v3/box v2c per CPU-s", ratios(figures[kBoxV3].perCpu, figures[kBoxV2c].perCpu), 30,
                        10, 2);
    bench::print_spread("ratio snmpd v3/snmpd v2c", ratios(figures[kSnmpdV3].perSecond, figures[kSnmpdV2c].perSecond),
                        30, 10, 2);
    bench::print_spread("ratio box/bare reader", ratios(box, bare.perSecond), 30, 10, 2);
    printGoal("box/snmpd v2c", ratio, 1.0);
    printGoal("box v3/box v2c", v3Ratio, 0.9);
  }

  Side boxSide(const char* name, std::vector<std::string> security) {
    return {name, boxPort_, std::move(security), [this] { return box_->cpu(); }};
  }
  Side snmpdSide(const char* name, std::vector<std::string> security) {
    return {name, snmpdPort_, std::move(security), [this] { return threadSeconds(snmpd_->pid()); }};
  }

  bool buildModule() {
    module_ = dir_.path() + "/bulkwalk_table.so";
    const std::string command = "cc -shared -fPIC $(net-snmp-config --cflags) " BULKWALK_TABLE_SOURCE " -o " + module_ +
                                " $(net-snmp-config --agent-libs) > " + dir_.path() + "/cc.log 2>&1";
    if (std::system(command.c_str()) == 0) return true;
    std::fprintf(stderr, "snmp_bulkwalk_bench: the snmpd module did not build (%s/cc.log)\n", dir_.path().c_str());
    return false;
  }

  // Until the last row of the table answers at `port` to a request with
  // `security` (a request before the side serves it is lost), at most
  // 120 s: what the last try printed, or "".
  std::string servesLastRow(uint16_t port, const std::vector<std::string>& security) {
    std::string answer;
    std::vector<std::string> get = {"snmpget", "-Oqv"};
    get.insert(get.end(), security.begin(), security.end());
    const bool served = eventually(
        [&] {
          answer = tool(get, port, {kBulkWalkTable + ".1.1." + std::to_string(rows_)}, 1);
          return answer == std::to_string(rows_) + "\n";
        },
        120);
    return served ? "" : "snmpget: " + answer;
  }
  std::string servesLastRowAtBothVersions(uint16_t port, const char* community) {
    const std::string failure = servesLastRow(port, v2c(community));
    return failure.empty() ? servesLastRow(port, v3AuthPriv()) : failure;
  }

  bool startSnmpd() {
    snmpdPort_ = cairn::snmp_test::freeUdpPort();
    const std::string conf =
        dir_.write("bulkwalk.conf", "agentaddress udp:127.0.0.1:" + std::to_string(snmpdPort_) + "\nrocommunity " +
                                        kCommunity + " 127.0.0.1\ncreateUser " + kV3User + " SHA " + kV3AuthPassword +
                                        " DES " + kV3PrivPassword + "\nrouser " + kV3User +
                                        " priv\ndontLogTCPWrappersConnects yes\n"
                                        "dlmod bulkwalk_table " +
                                        module_ + "\n");
    std::vector<std::string> env = netSnmpEnvironment(dir_.path());
    env.push_back("BULKWALK_ROWS=" + std::to_string(rows_));
    // Its log goes to a file: a pipe nobody reads would stop it once full.
    const std::string log = dir_.path() + "/snmpd.log";
    snmpd_ = std::make_unique<Program>(
        std::vector<std::string>{"sh", "-c", "exec snmpd -f -Lo -C -c " + conf + " > " + log + " 2>&1"}, env);
    const std::string failure = servesLastRowAtBothVersions(snmpdPort_, kCommunity);
    if (failure.empty()) return true;
    std::ifstream in(log);
    const std::string logged((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::fprintf(stderr, "snmp_bulkwalk_bench: snmpd did not serve the table (%s); its log:\n%s\n", failure.c_str(),
                 logged.substr(0, 2000).c_str());
    return false;
  }

  // One of the operator's telnet sessions of the agent's box test: "OK".
  static std::string session(const std::string& mode, uint16_t telnet, uint16_t snmp = 0) {
    return output_of("KIOSK_TEST_DIR=" KIOSK_TEST_DIR " python3 " SNMP_SESSION " " + mode + " " +
                     std::to_string(telnet) + (snmp ? " " + std::to_string(snmp) : ""));
  }

  // The default box with the benchmark's snmp module and the rows module;
  // the operator op enables the agent and adds the communities, the SNMP
  // users of two of them and the USM users over telnet.
  bool startBox() {
    box_ = std::make_unique<bench::BulkRowsBox>(fs::path(dir_.path()) / "box", rows_,
                                                "module.snmp.program = " BENCH_SNMP "\n");
    boxPort_ = box_->port("port.snmp");
    if (!box_->up()) return false;
    std::string failure;
    if (const std::string s = session("enable", box_->telnet(), boxPort_); s != "OK\n")
      failure = "enable over telnet: " + s;
    else if (const std::string c = session("communities", box_->telnet()); c != "OK\n")
      failure = "the communities over telnet: " + c;
    else if (const std::string u = session("users", box_->telnet()); u != "OK\n")
      failure = "the SNMP users over telnet: " + u;
    else if (const std::string v = session("v3users", box_->telnet()); v != "OK\n")
      failure = "the USM users over telnet: " + v;
    else
      failure = servesLastRowAtBothVersions(boxPort_, kBoxCommunity);
    if (failure.empty()) return true;
    std::fprintf(stderr, "snmp_bulkwalk_bench: the box's agent did not serve the table (%s); the box's log:\n%s\n",
                 failure.c_str(), box_->box().box_log().substr(0, 4000).c_str());
    return false;
  }

  void stopBox() {
    if (box_ && !box_->stop()) std::fprintf(stderr, "snmp_bulkwalk_bench: the box did not stop cleanly\n");
  }

  // A tool's output; one try of `timeout` seconds.
  std::string tool(std::vector<std::string> argv, uint16_t port, const std::vector<std::string>& objects,
                   int timeout = 30) {
    argv.insert(argv.end(), {"-r0", "-t" + std::to_string(timeout), "-m", "", "udp:127.0.0.1:" + std::to_string(port)});
    argv.insert(argv.end(), objects.begin(), objects.end());
    Program p(argv, netSnmpEnvironment(dir_.path()));
    p.wait(600s);
    return p.output();
  }

  // One bulk walk of the table against `side`; the walk's lines must be
  // the table's, every row in order.
  Run walk(const Side& side) {
    Run run;
    const double cpu = side.cpu();
    const auto start = std::chrono::steady_clock::now();
    std::vector<std::string> bulkWalk = {"snmpbulkwalk", "-Cr25", "-Oqn"};
    bulkWalk.insert(bulkWalk.end(), side.security.begin(), side.security.end());
    const std::string out = tool(bulkWalk, side.port, {kBulkWalkTable});
    run.seconds = bench::seconds_since(start);
    run.cpu = side.cpu() - cpu;
    if (withoutEndOfView(out) == expected_)
      run.varbinds = 2.0 * rows_;
    else
      run.failure = std::string(side.name) + " printed " + std::to_string(out.size()) + " bytes, not the " +
                    std::to_string(expected_.size()) + " of the table: " + out.substr(0, 200);
    return run;
  }

  // The bare reader's walk of round `round`: its own wall time, the box's
  // CPU seconds meanwhile. It reads the rows (two varbinds each) once.
  Run bareWalk(int round) {
    Run run;
    const double cpu = box_->cpu();
    const bench::BulkRowsBox::Walk walk = box_->bareWalk(round);
    run.cpu = box_->cpu() - cpu;
    run.seconds = walk.seconds;
    if (walk.rows == rows_)
      run.varbinds = 2.0 * rows_;
    else
      run.failure = "the bare reader read " + std::to_string(walk.rows) + " rows";
    return run;
  }

  const int rows_, rounds_;
  const std::string expected_;
  TempDir dir_;
  std::string module_;
  uint16_t snmpdPort_ = 0, boxPort_ = 0;
  std::unique_ptr<Program> snmpd_;
  std::unique_ptr<bench::BulkRowsBox> box_;
};

}  // namespace

int main(int argc, char** argv) {
  int rows = 0, rounds = 0;
  if (!bench::rowsAndRounds(argc, argv, "snmp_bulkwalk_bench", &rows, &rounds)) return 2;
  return Bench(rows, rounds).run();
}
