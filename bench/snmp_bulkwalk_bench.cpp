// The SNMP bulk walk of a 10,000-row table (an INTEGER and a 16-byte
// OCTET STRING per row, at .1.3.6.1.4.1.32473.12.1.1): `snmpbulkwalk -v2c
// -Cr25 -Oqn` against the default box's agent, whose snmp module (bench_snmp)
// links the table's MIB unit and reads the rows through the broker from the
// module snmp_bulkwalk_rows, and against snmpd (`-f -Lo -C -c`, the same
// rows from the dlmod module snmp/bulkwalk_table.c, built here with
// net-snmp-config); beside them the bare broker reader (the rows module's
// "bulkReader": the same rows through the iterator the MIB groups use, in
// the box), rounds interleaved. The box's agent is enabled and its
// communities configured over telnet as an operator does. Each round prints
// each side's varbinds per second, the CPU seconds the serving side used
// (every process of the box; snmpd's threads) and varbinds per CPU-second;
// at the end the spreads, the box's ratio to snmpd per CPU-second and per
// second (goal: at least 1.0) and to the bare reader. It exits 1 when a
// side's work failed (a walk did not print every row as it should, the bare
// reader did not read them all), 2 when a tool is missing or a side did not
// start.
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

// A serving side: its name, port, community and the CPU seconds it has used.
struct Side {
  const char* name;
  uint16_t port;
  const char* community;
  std::function<double()> cpu;
};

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
    std::vector<double> box, snmpd, bare, boxCpu, snmpdCpu, ratio, cpuRatio, bareRatio;
    bool failed = false;
    for (int r = 1; r <= rounds_; ++r) {
      // The order alternates, so neither side always walks first.
      const bool boxFirst = r % 2 == 1;
      Run b, s;
      if (boxFirst) b = walk(boxSide());
      s = walk(snmpdSide());
      if (!boxFirst) b = walk(boxSide());
      const Run bareRun = bareWalk(r);
      for (const auto& [name, run] : {std::pair<const char*, const Run&>{"box agent v2c", b},
                                      {"snmpd v2c", s},
                                      {"bare broker reader", bareRun}}) {
        std::printf("  round %d %-20s %10.0f varbinds/s, %6.3f CPU-s, %10.0f varbinds/CPU-s%s%s\n", r, name,
                    run.perSecond(), run.cpu, run.perCpu(),
                    run.failure.empty() ? "" : "  FAILED: ", run.failure.c_str());
        failed |= !run.failure.empty();
      }
      box.push_back(b.perSecond());
      snmpd.push_back(s.perSecond());
      bare.push_back(bareRun.perSecond());
      boxCpu.push_back(b.perCpu());
      snmpdCpu.push_back(s.perCpu());
      ratio.push_back(s.perSecond() > 0 ? b.perSecond() / s.perSecond() : 0);
      cpuRatio.push_back(s.perCpu() > 0 ? b.perCpu() / s.perCpu() : 0);
      bareRatio.push_back(bareRun.perSecond() > 0 ? b.perSecond() / bareRun.perSecond() : 0);
    }
    std::printf("varbinds/s (CPU-s: every process of the box; snmpd's threads)\n");
    bench::print_spread("box agent v2c", box, 30, 10, 0);
    bench::print_spread("snmpd v2c", snmpd, 30, 10, 0);
    bench::print_spread("bare broker reader", bare, 30, 10, 0);
    bench::print_spread("box agent per CPU-s", boxCpu, 30, 10, 0);
    bench::print_spread("snmpd per CPU-s", snmpdCpu, 30, 10, 0);
    bench::print_spread("ratio box/snmpd", ratio, 30, 10, 2);
    bench::print_spread("ratio box/snmpd per CPU-s", cpuRatio, 30, 10, 2);
    bench::print_spread("ratio box/bare reader", bareRatio, 30, 10, 2);
    const double median = bench::spread(ratio).median;
    std::printf("goal box/snmpd >= 1.0: %s (median %.2f)\n", median >= 1.0 ? "met" : "not met", median);
    if (failed) std::printf("a side's work failed: the figures do not count\n");
    stopBox();
    return failed ? 1 : 0;
  }

 private:
  Side boxSide() {
    return {"box", boxPort_, kBoxCommunity, [this] { return box_->cpu(); }};
  }
  Side snmpdSide() {
    return {"snmpd", snmpdPort_, kCommunity, [this] { return threadSeconds(snmpd_->pid()); }};
  }

  bool buildModule() {
    module_ = dir_.path() + "/bulkwalk_table.so";
    const std::string command = "cc -shared -fPIC $(net-snmp-config --cflags) " BULKWALK_TABLE_SOURCE " -o " + module_ +
                                " $(net-snmp-config --agent-libs) > " + dir_.path() + "/cc.log 2>&1";
    if (std::system(command.c_str()) == 0) return true;
    std::fprintf(stderr, "snmp_bulkwalk_bench: the snmpd module did not build (%s/cc.log)\n", dir_.path().c_str());
    return false;
  }

  // Until the last row of the table answers at `port` (a request before the
  // side serves it is lost), at most 120 s: what the last try printed, or "".
  std::string servesLastRow(uint16_t port, const char* community) {
    std::string answer;
    const bool served = eventually(
        [&] {
          answer = tool({"snmpget", "-v2c", "-c", community, "-Oqv"}, port,
                        {kBulkWalkTable + ".1.1." + std::to_string(rows_)}, 1);
          return answer == std::to_string(rows_) + "\n";
        },
        120);
    return served ? "" : "snmpget: " + answer;
  }

  bool startSnmpd() {
    snmpdPort_ = cairn::snmp_test::freeUdpPort();
    const std::string conf = dir_.write("bulkwalk.conf", "agentaddress udp:127.0.0.1:" + std::to_string(snmpdPort_) +
                                                             "\nrocommunity " + kCommunity +
                                                             " 127.0.0.1\ndontLogTCPWrappersConnects yes\n"
                                                             "dlmod bulkwalk_table " +
                                                             module_ + "\n");
    std::vector<std::string> env = netSnmpEnvironment(dir_.path());
    env.push_back("BULKWALK_ROWS=" + std::to_string(rows_));
    // Its log goes to a file: a pipe nobody reads would stop it once full.
    const std::string log = dir_.path() + "/snmpd.log";
    snmpd_ = std::make_unique<Program>(
        std::vector<std::string>{"sh", "-c", "exec snmpd -f -Lo -C -c " + conf + " > " + log + " 2>&1"}, env);
    const std::string failure = servesLastRow(snmpdPort_, kCommunity);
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
  // the operator op enables the agent and adds the communities over telnet.
  bool startBox() {
    box_ = std::make_unique<bench::BulkRowsBox>(fs::path(dir_.path()) / "box", rows_,
                                                "module.snmp.program = " BENCH_SNMP "\n");
    boxPort_ = box_->port("port.snmp");
    if (!box_->up()) return false;
    std::string failure;
    if (const std::string s = session("enable", box_->telnet(), boxPort_); s != "OK\n")
      failure = "enable over telnet: " + s;
    else if (const std::string u = session("users", box_->telnet()); u != "OK\n")
      failure = "the communities over telnet: " + u;
    else
      failure = servesLastRow(boxPort_, kBoxCommunity);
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
    const std::string out =
        tool({"snmpbulkwalk", "-Cr25", "-Oqn", "-v2c", "-c", side.community}, side.port, {kBulkWalkTable});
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
