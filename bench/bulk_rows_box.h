// The default box of the bulk-row benchmarks: beside the default modules
// the module snmp_bulkwalk_rows, whose "bulkRows" holds rows 1 to N of the
// table benchBulkWalk in memory (an INTEGER and the 16-byte text of
// bulk_walk.h, at .1.3.6.1.4.1.32473.12.1.1), and the module
// bulkwalk_reader, whose "bulkReader", the bare broker reader, reads
// them all through the broker when asked, from a module of its own as every
// front end does; the account op (systemAdmin) for the operator's telnet
// sessions.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>

#include "box_fixture.h"

namespace bench {

class BulkRowsBox {
 public:
  // A walk of the table: the rows read and the seconds it took (0 rows
  // when it failed).
  struct Walk {
    int rows = 0;
    double seconds = 0;
  };

  // Starts the box in `root` with `rows` rows and the default profile's
  // lines followed by `profile` (a module's program, say).
  BulkRowsBox(const std::filesystem::path& root, int rows, const std::string& profile);

  // Telnet listening within 180 s; false, and why on standard error, else.
  bool up() const;
  uint16_t telnet() const { return telnet_; }
  // A port of the box's profile ("port.snmp").
  uint16_t port(const std::string& key) const;
  appmgr::test::BoxRun& box() { return *box_; }
  // The CPU seconds every process of the box has used.
  double cpu() const;

  // The bare reader's walk of round `round` (600 s at most), as it timed it.
  Walk bareWalk(int round);
  // The walks of the table that other requesters than the bare reader
  // made, in their order, as bulkRows timed them (from its first next to
  // the answer that ends the table).
  std::vector<Walk> otherWalks() const;

  // Stops the box; false when it did not stop cleanly.
  bool stop();

 private:
  std::filesystem::path flash(const char* name) const;

  std::filesystem::path root_;
  std::string profile_;
  uint16_t telnet_;
  std::unique_ptr<appmgr::test::BoxRun> box_;
};

// The options --rows N and --rounds R of a bulk-row benchmark (10,000 and
// 5 without them); false, with the usage of `program` on standard error,
// when one is not a positive number.
bool rowsAndRounds(int argc, char** argv, const char* program, int* rows, int* rounds);

}  // namespace bench
