// snmp_engine_driver: the SNMP engine as the tests drive it, as a program
// for checks by hand and the driver's peer test. In a kernel of the
// broker's tests it starts the broker, the agent's stand-in, the security
// tables (one community; the users u0 (noAuthNoPriv), u1 (MD5), u2 (SHA-1)
// and u3 (SHA-1 and DES) of test/v3_messages.h under the secrets' password)
// and the owner of the bulk-walk table (test/bulk_table.h), then serves
// every datagram to 127.0.0.1:<port> through the engine's packet flow until
// SIGTERM or SIGINT.
//
//   snmp_engine_driver --port P [--rows N] --secrets FILE
//
// FILE holds "community <name>" and "password <text>" lines; neither is
// ever printed. "serving on port P" says it is up; errors go
// to standard error with exit status 2. Port 0 serves on one the kernel
// picks (the line names it): a caller that probes for a free port and
// passes it on races every other socket being bound meanwhile.

#include <signal.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <optional>
#include <string>

#include "agent_stand_in.h"
#include "bulk_table.h"
#include "cairn/snmp/snmp/snmp_engines.h"
#include "community_driver.h"
#include "kslsock_standin.h"
#include "security_tables.h"
#include "v3_messages.h"

namespace cairn::test {
namespace {

std::atomic<bool> stopping{false};
void stop(int) { stopping = true; }

struct Options {
  std::optional<uint16_t> port;
  int32_t rows = 10000;
  std::string community, password;
};

// The options, or a message on standard error and nothing.
std::optional<Options> parse(int argc, char** argv) {
  Options o;
  std::string secrets;
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string name = argv[i], value = argv[i + 1];
    if (name == "--port")
      o.port = uint16_t(std::stoul(value));
    else if (name == "--rows")
      o.rows = int32_t(std::stol(value));
    else if (name == "--secrets")
      secrets = value;
    else {
      std::fprintf(stderr, "snmp_engine_driver: unknown option %s\n", name.c_str());
      return std::nullopt;
    }
  }
  std::ifstream file(secrets);
  for (std::string key, value; file >> key >> value;) {
    if (key == "community")
      o.community = value;
    else if (key == "password")
      o.password = value;
  }
  if (!o.port || o.rows <= 0 || o.community.empty() || o.password.empty()) {
    std::fprintf(stderr,
                 "usage: snmp_engine_driver --port P [--rows N] --secrets FILE\n"
                 "  FILE: lines \"community <name>\" and \"password <text>\" (8 characters or more)\n");
    return std::nullopt;
  }
  return o;
}

class EngineDriver : public EngineBrokerTest {
 public:
  void TestBody() override {}

  int run(const Options& o) {
    realClock = true;
    int status = 0;
    runWithBroker([&] {
      kosInetApi::test::start_kslsock(0);
      AgentStandIn standIn;
      SecurityTables owners;
      owners.communities.table->add({"1", o.community, ""});
      // The users of the box's shared vRouter: a user of none reaches no
      // table.
      if (!SecurityTables::addSharedVRouter() || !SecurityTables::addUser({o.community}) ||
          !v3::addUsers(standIn, owners, kSharedVRouter, o.password)) {
        std::fprintf(stderr, "snmp_engine_driver: the users were refused\n");
        status = 2;
        return;
      }
      OwnerOf<BulkWalkOwner> bulk("bulkWalkOwner");
      bulk.process.act([&] { bulk.table->fill(o.rows); });
      inTrapProcess([&] { status = serve(o); });
    });
    return status;
  }

 private:
  static int serve(const Options& o) {
    constexpr uint32_t kLoopback = 0x7F000001;
    CommunityDriver driver(*o.port, kLoopback);
    if (driver.port() == 0 || (*o.port != 0 && driver.port() != *o.port)) {
      std::fprintf(stderr, "snmp_engine_driver: cannot bind UDP port %u\n", unsigned(*o.port));
      return 2;
    }
    snmpUdpEngine engine;
    std::printf("serving on port %u\n", unsigned(driver.port()));
    std::fflush(stdout);
    driver.serve(
        engine, [] { return stopping.load(); }, std::chrono::hours(24 * 365));
    return 0;
  }
};

}  // namespace
}  // namespace cairn::test

int main(int argc, char** argv) {
  const std::optional<cairn::test::Options> options = cairn::test::parse(argc, argv);
  if (!options) return 2;
  signal(SIGTERM, cairn::test::stop);
  signal(SIGINT, cairn::test::stop);
  signal(SIGPIPE, SIG_IGN);
  return cairn::test::EngineDriver().run(*options);
}
