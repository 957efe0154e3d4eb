// The SNMP bulk walk of a 10,000-row table (an INTEGER and a 16-byte
// OCTET STRING per row, at .1.3.6.1.4.1.32473.12.1.1): `snmpbulkwalk -v2c
// -Cr25 -Oqn` against the engine's driver (snmp_engine_driver: the engine
// over the real broker from an in-memory owner) and against snmpd (`-f -Lo
// -C -c`, the same rows from the dlmod module snmp/bulkwalk_table.c, built
// here with net-snmp-config), and the bare broker reader (the driver's
// --bare: the same rows through the iterator the MIB groups use), rounds
// interleaved. Each round prints each side's varbinds per second, the CPU
// seconds the serving process used (all its threads) and varbinds per
// CPU-second; at the end the spreads, the engine's ratio to snmpd (goal:
// at least 1.0) and to the bare reader. Also, no goal: the same walk at
// -v3 -l authPriv (SHA-1, DES) on both sides. It exits 1 when a walk did
// not print every row as it should, 2 when a tool is missing or a side
// did not start.
//
//   snmp_bulkwalk_bench [--rows N] [--rounds R]

#include <sys/stat.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "bulk_walk.h"
#include "net_snmp_peer.h"
#include "spread.h"

namespace {

using cairn::snmp_test::bulkWalkLines;
using cairn::snmp_test::kBulkWalkTable;
using cairn::snmp_test::missing;
using cairn::snmp_test::netSnmpEnvironment;
using cairn::snmp_test::Program;
using cairn::snmp_test::TempDir;
using namespace std::chrono_literals;

const char kCommunity[] = "bench-walk";
const char kPassword[] = "bench-walk-password";

// The CPU seconds every thread of `pid` now running has spent on a
// processor, from each task's schedstat (nanoseconds).
double cpuSeconds(pid_t pid) {
  double seconds = 0;
  std::error_code ignored;
  for (const auto& task : std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/task", ignored)) {
    std::ifstream in(task.path() / "schedstat");
    unsigned long long ns = 0;
    if (in >> ns) seconds += double(ns) / 1e9;
  }
  return seconds;
}

// `out` without the line of the end of the MIB view that a walk prints
// after the last row when the table is the last object of the agent's MIB
// (the driver's is; snmpd's goes on).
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

// A serving side: its process and the walk's security options.
struct Side {
  const char* name;
  Program* server;
  uint16_t port;
};

class Bench {
 public:
  Bench(int rows, int rounds) : rows_(rows), rounds_(rounds), expected_(bulkWalkLines(rows)) {}

  int run() {
    if (const std::string m = missing({"snmpd", "snmpbulkwalk", "net-snmp-config", "cc"}); !m.empty()) {
      std::fprintf(stderr, "snmp_bulkwalk_bench: %s\n", m.c_str());
      return 2;
    }
    if (!buildModule() || !startSnmpd() || !startEngine()) return 2;
    std::printf("SNMP bulk walk of %d rows (%d varbinds), %d rounds interleaved; load %s\n", rows_, 2 * rows_, rounds_,
                bench::load_average().c_str());
    const std::vector<std::string> v2c = {"-v2c", "-c", kCommunity};
    const std::vector<std::string> v3 = {"-v3", "-l",      "authPriv", "-u",  "u3", "-a",     "SHA",
                                         "-A",  kPassword, "-x",       "DES", "-X", kPassword};
    std::vector<double> engine, snmpd, bare, engineCpu, snmpdCpu, engineV3, snmpdV3, ratio, bareRatio;
    bool failed = false;
    for (int r = 1; r <= rounds_; ++r) {
      // The order alternates, so neither side always walks first.
      const bool engineFirst = r % 2 == 1;
      Run e, s;
      if (engineFirst) e = walk(engineSide(), v2c);
      s = walk(snmpdSide(), v2c);
      if (!engineFirst) e = walk(engineSide(), v2c);
      const Run b = bareWalk();
      const Run ev3 = walk(engineSide(), v3), sv3 = walk(snmpdSide(), v3);
      for (const auto& [name, run] : {std::pair<const char*, const Run&>{"engine v2c", e},
                                      {"snmpd v2c", s},
                                      {"bare broker reader", b},
                                      {"engine v3 authPriv", ev3},
                                      {"snmpd v3 authPriv", sv3}}) {
        std::printf("  round %d %-20s %10.0f varbinds/s, %6.3f CPU-s, %10.0f varbinds/CPU-s%s%s\n", r, name,
                    run.perSecond(), run.cpu, run.perCpu(),
                    run.failure.empty() ? "" : "  FAILED: ", run.failure.c_str());
        failed |= !run.failure.empty();
      }
      engine.push_back(e.perSecond());
      snmpd.push_back(s.perSecond());
      bare.push_back(b.perSecond());
      engineCpu.push_back(e.perCpu());
      snmpdCpu.push_back(s.perCpu());
      engineV3.push_back(ev3.perSecond());
      snmpdV3.push_back(sv3.perSecond());
      ratio.push_back(s.perSecond() > 0 ? e.perSecond() / s.perSecond() : 0);
      bareRatio.push_back(b.perSecond() > 0 ? e.perSecond() / b.perSecond() : 0);
    }
    std::printf("varbinds/s (CPU-s: the serving process, all its threads)\n");
    bench::print_spread("engine v2c", engine, 28, 10, 0);
    bench::print_spread("snmpd v2c", snmpd, 28, 10, 0);
    bench::print_spread("bare broker reader", bare, 28, 10, 0);
    bench::print_spread("engine v2c per CPU-s", engineCpu, 28, 10, 0);
    bench::print_spread("snmpd v2c per CPU-s", snmpdCpu, 28, 10, 0);
    bench::print_spread("engine v3 authPriv", engineV3, 28, 10, 0);
    bench::print_spread("snmpd v3 authPriv", snmpdV3, 28, 10, 0);
    bench::print_spread("ratio engine/snmpd", ratio, 28, 10, 2);
    bench::print_spread("ratio engine/bare reader", bareRatio, 28, 10, 2);
    const double median = bench::spread(ratio).median;
    std::printf("goal engine/snmpd >= 1.0: %s (median %.2f)\n", median >= 1.0 ? "met" : "not met", median);
    if (failed) std::printf("a side's work failed: the figures do not count\n");
    return failed ? 1 : 0;
  }

 private:
  Side engineSide() { return {"engine", engine_.get(), enginePort_}; }
  Side snmpdSide() { return {"snmpd", snmpd_.get(), snmpdPort_}; }

  bool buildModule() {
    module_ = dir_.path() + "/bulkwalk_table.so";
    const std::string command = "cc -shared -fPIC $(net-snmp-config --cflags) " BULKWALK_TABLE_SOURCE " -o " + module_ +
                                " $(net-snmp-config --agent-libs) > " + dir_.path() + "/cc.log 2>&1";
    if (std::system(command.c_str()) == 0) return true;
    std::fprintf(stderr, "snmp_bulkwalk_bench: the snmpd module did not build (%s/cc.log)\n", dir_.path().c_str());
    return false;
  }

  bool startSnmpd() {
    snmpdPort_ = cairn::snmp_test::freeUdpPort();
    const std::string conf =
        dir_.write("bulkwalk.conf",
                   "agentaddress udp:127.0.0.1:" + std::to_string(snmpdPort_) + "\nrocommunity " + kCommunity +
                       " 127.0.0.1\ncreateUser u3 SHA " + kPassword + " DES " + kPassword +
                       "\nrouser u3 priv\ndontLogTCPWrappersConnects yes\ndlmod bulkwalk_table " + module_ + "\n");
    std::vector<std::string> env = netSnmpEnvironment(dir_.path());
    env.push_back("BULKWALK_ROWS=" + std::to_string(rows_));
    // Its log goes to a file: a pipe nobody reads would stop it once full.
    const std::string log = dir_.path() + "/snmpd.log";
    snmpd_ = std::make_unique<Program>(
        std::vector<std::string>{"sh", "-c", "exec snmpd -f -Lo -C -c " + conf + " > " + log + " 2>&1"}, env);
    // snmpd says nothing once up: the table's last row answers (a request
    // before it bound its socket is lost).
    std::string answer;
    for (auto deadline = std::chrono::steady_clock::now() + 30s; std::chrono::steady_clock::now() < deadline;) {
      answer = tool({"snmpget", "-v2c", "-c", kCommunity, "-Oqv"}, snmpdPort_,
                    {kBulkWalkTable + ".1.1." + std::to_string(rows_)}, 1);
      if (answer == std::to_string(rows_) + "\n") return true;
      std::this_thread::sleep_for(200ms);
    }
    std::ifstream in(log);
    const std::string logged((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::fprintf(stderr, "snmp_bulkwalk_bench: snmpd did not serve the table (snmpget: %s); its log:\n%s\n",
                 answer.c_str(), logged.substr(0, 2000).c_str());
    return false;
  }

  bool startEngine() {
    secrets_ = dir_.write("secrets", std::string("community ") + kCommunity + "\npassword " + kPassword + "\n");
    engine_ = std::make_unique<Program>(std::vector<std::string>{SNMP_ENGINE_DRIVER, "--port", "0", "--rows",
                                                                 std::to_string(rows_), "--secrets", secrets_});
    enginePort_ = cairn::snmp_test::servedPort(*engine_, 120s);
    if (enginePort_ != 0) return true;
    std::fprintf(stderr, "snmp_bulkwalk_bench: the engine's driver did not start:\n%s\n", engine_->output().c_str());
    return false;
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
  Run walk(const Side& side, const std::vector<std::string>& security) {
    std::vector<std::string> argv = {"snmpbulkwalk", "-Cr25", "-Oqn"};
    argv.insert(argv.end(), security.begin(), security.end());
    Run run;
    const double cpu = cpuSeconds(side.server->pid());
    const auto start = std::chrono::steady_clock::now();
    const std::string out = tool(argv, side.port, {kBulkWalkTable});
    run.seconds = bench::seconds_since(start);
    run.cpu = cpuSeconds(side.server->pid()) - cpu;
    if (withoutEndOfView(out) == expected_)
      run.varbinds = 2.0 * rows_;
    else
      run.failure = std::string(side.name) + " printed " + std::to_string(out.size()) + " bytes, not the " +
                    std::to_string(expected_.size()) + " of the table: " + out.substr(0, 200);
    return run;
  }

  // The bare reader: the driver's --bare, one walk, its own figures.
  Run bareWalk() {
    Program p({SNMP_ENGINE_DRIVER, "--rows", std::to_string(rows_), "--secrets", secrets_, "--bare", "1"});
    Run run;
    int rows = 0;
    if (p.wait(600s) == 0 &&
        std::sscanf(p.output().c_str(), "walked %d rows in %lf s, %lf s CPU", &rows, &run.seconds, &run.cpu) == 3 &&
        rows == rows_)
      run.varbinds = 2.0 * rows;
    else
      run.failure = "the bare reader: " + p.output().substr(0, 200);
    return run;
  }

  const int rows_, rounds_;
  const std::string expected_;
  TempDir dir_;
  std::string module_, secrets_;
  uint16_t snmpdPort_ = 0, enginePort_ = 0;
  std::unique_ptr<Program> snmpd_, engine_;
};

}  // namespace

int main(int argc, char** argv) {
  int rows = 10000, rounds = 5;
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string name = argv[i];
    if (name == "--rows")
      rows = std::atoi(argv[i + 1]);
    else if (name == "--rounds")
      rounds = std::atoi(argv[i + 1]);
  }
  if (rows <= 0 || rounds <= 0) {
    std::fprintf(stderr, "usage: snmp_bulkwalk_bench [--rows N] [--rounds R]\n");
    return 2;
  }
  return Bench(rows, rounds).run();
}
