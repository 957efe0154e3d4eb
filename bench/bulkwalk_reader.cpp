// The bare broker reader of the bulk-row benchmarks, a front end of its own
// module as the RMON poller and the SNMP agent are: each time
// /ftl0/bulkwalk.go holds a new round number, "bulkReader" reads the whole
// table benchBulkWalk through the broker with the request iterator the
// agent's MIB groups and the poller use, as the SNMP agent's requester
// (systemAdmin), and writes "<round> <rows read> <seconds>" to
// /ftl0/bulkwalk.out.

#include <chrono>
#include <cstdio>
#include <string>

#include "bench_bulkwalk_remote_tables.h"
#include "cairn/broker/broker_client.h"
#include "cairn/broker/sig_iterator.h"
#include "cairn/platform/ppc/startup_module.h"
#include "cairn/smdb/cairn_env.h"
#include "flash_files.h"
#include "loadmod/lmdef.h"
#include "ose/ose.h"

namespace {

// One read of the whole table: the rows read.
int read_table(cairn::cairn_env& env) {
  cairn::sig_iterator rows(bench::bulkwalk::remote::smdb_table__benchBulkWalk, &env);
  int read = 0;
  while (rows.next()) ++read;
  return read;
}

void reader_main(int, char**) {
  cairn::module::startup("cairn0");
  cairn::hunt_broker();
  cairn::cairn_env env(false, cairn::CAIRN_APP_SNMP);
  env.set_profile("bench", "snmp", "community", "127.0.0.1", "systemAdmin");
  env.subRealm = cairn::kDefaultSubRealm;
  std::string done;
  for (;; ose::delay(20)) {
    const std::string round = bench::first_line("/ftl0/bulkwalk.go");
    if (round.empty() || round == done) continue;
    const auto start = std::chrono::steady_clock::now();
    const int read = read_table(env);
    const std::chrono::duration<double> wall = std::chrono::steady_clock::now() - start;
    char line[96];
    std::snprintf(line, sizeof line, "%s %d %.6f\n", round.c_str(), read, wall.count());
    bench::write_file("/ftl0/bulkwalk.out", line);
    done = round;
  }
}

// The reader keeps the place it had beside bulkRows (At(1)).
constexpr uint32_t At(uint32_t i) { return loadmod::VAZI_ANCHOR_ADDRESS + 0x30 * i; }

}  // namespace

VAZI_POCDEF(reader_main, At(2), "bulkReader", "1.0", 0, reader_main, 32768, 20, 0, 65536,
            loadmod::vazi_default_sigsizes, 65536, 0, "%p");
