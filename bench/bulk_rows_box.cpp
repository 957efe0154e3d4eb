// The default box of the bulk-row benchmarks.

#include "bulk_rows_box.h"

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <vector>

#include "default_box.h"
#include "hw/testing/free_port.h"
#include "ssh_peers.h"

namespace bench {

namespace fs = std::filesystem;
using appmgr::test::eventually;
using appmgr::test::output_of;

// Sets up a box on disk, starts it and measures table walks by exchanging small files with its
// modules. The constructor writes the row count and creates the account before it launches the
// box, then keeps the profile text for later port lookups. Callers wait for up() before they ask
// for walks. Each bare walk writes a round number to one flash file and polls another for the
// answer.
BulkRowsBox::BulkRowsBox(const fs::path& root, int rows, const std::string& profile)
    : root_(root), telnet_(hw::testing::test_port()) {
  fs::create_directories(root_ / "card0" / "ftl0");
  std::ofstream(flash("bulkwalk.rows")) << rows << "\n";
  output_of("printf '%s\\n' 'op-secret-1' | ACCOUNT_PROGRAM=" ACCOUNT_PROGRAM " " ACCOUNT_SCRIPT " --root " +
            root_.string() + " --create --stdin op systemAdmin");
  profile_ = appmgr::test::default_box(telnet_) + profile +
             "module.snmp_bulkwalk_rows.cards = 0\n"
             "module.snmp_bulkwalk_rows.arena = 64M\n"
             "module.snmp_bulkwalk_rows.start = bulkRows\n"
             "module.snmp_bulkwalk_rows.program = " BULKWALK_ROWS_MODULE
             "\n"
             "module.bulkwalk_reader.cards = 0\n"
             "module.bulkwalk_reader.arena = 16M\n"
             "module.bulkwalk_reader.start = bulkReader\n"
             "module.bulkwalk_reader.program = " BULKWALK_READER_MODULE "\n";
  box_ =
      std::make_unique<appmgr::test::BoxRun>(profile_, std::vector<std::string>{}, appmgr::test::Output::files, root_);
}

bool BulkRowsBox::up() const {
  if (eventually([&] { return hw::testing::tcp_listening(telnet_); }, 180)) return true;
  std::fprintf(stderr, "the box's telnet did not listen; its log:\n%s\n", box_->box_log().substr(0, 4000).c_str());
  return false;
}

uint16_t BulkRowsBox::port(const std::string& key) const { return profile_port(profile_, key); }

double BulkRowsBox::cpu() const { return cpu_seconds(box_processes(*box_)); }

fs::path BulkRowsBox::flash(const char* name) const { return root_ / "card0" / "ftl0" / name; }

// Each call needs a round other than the last: bulkReader skips a number it has just served, and
// the old answer would match at once.
BulkRowsBox::Walk BulkRowsBox::bareWalk(int round) {
  // The trailing space keeps round 1 from matching an answer that begins "10 ".
  const std::string prefix = std::to_string(round) + " ";
  std::ofstream(flash("bulkwalk.go")) << round << "\n";
  std::string line;
  Walk walk;
  const bool done = eventually(
      [&] {
        // Reopened on each poll, so a rewritten file is read from its start.
        std::ifstream in(flash("bulkwalk.out"));
        std::getline(in, line);
        return line.rfind(prefix, 0) == 0;
      },
      600);
  // For round 3, "3 10000 0.25" gives 10000 rows in 0.25 s. The reset also drops a row count
  // parsed without its seconds.
  if (!done || std::sscanf(line.c_str() + prefix.size(), "%d %lf", &walk.rows, &walk.seconds) != 2) walk = {};
  return walk;
}

std::vector<BulkRowsBox::Walk> BulkRowsBox::otherWalks() const {
  std::vector<Walk> walks;
  std::ifstream in(flash("bulkwalk.walks"));
  // A missing file yields no walks.
  for (Walk w; in >> w.rows >> w.seconds;) walks.push_back(w);
  return walks;
}

bool BulkRowsBox::stop() { return box_->stop(30) == 0; }

bool rowsAndRounds(int argc, char** argv, const char* program, int* rows, int* rounds) {
  *rows = 10000;
  *rounds = 5;
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string name = argv[i];
    if (name == "--rows")
      *rows = std::atoi(argv[i + 1]);
    else if (name == "--rounds")
      *rounds = std::atoi(argv[i + 1]);
  }
  // atoi gives 0 for text such as "abc", which therefore ends in the usage line.
  if (*rows > 0 && *rounds > 0) return true;
  std::fprintf(stderr, "usage: %s [--rows N] [--rounds R]\n", program);
  return false;
}

}  // namespace bench
