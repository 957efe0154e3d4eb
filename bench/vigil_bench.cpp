// The RMON monitor's poll of a 10,000-row table beside a bare walk of it in
// the default box: one absoluteValue alarm on the field "number" of
// benchBulkWalk, made by the operator over telnet (vigil_session.py watch),
// polled every 5 s by the vigil module bench_vigil (the default one, which
// also knows that table); the rows held by snmp_bulkwalk_rows' "bulkRows",
// which times each walk of the poller from its first next to the answer
// that ends the table; beside it the bare broker reader ("bulkReader" of the
// module bulkwalk_reader, a front end of its own module as the poller
// is) walking the same rows with next through the broker. Rounds
// interleaved: each round waits for the next poll, the bare walk before or
// after it in turn (never during it). Each round prints both sides' rows
// per second and the ratio; at the end the spreads and the goal (poll /
// bare >= 0.9). Exit 1 when a walk did not read every row, 2 when the box
// or the alarm did not come up.
//
//   vigil_bench [--rows N] [--rounds R]

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "box_fixture.h"
#include "bulk_rows_box.h"
#include "net_snmp_peer.h"
#include "spread.h"

namespace {

using appmgr::test::eventually;
using appmgr::test::output_of;
using bench::BulkRowsBox;

double perSecond(const BulkRowsBox::Walk& w) { return w.seconds > 0 ? w.rows / w.seconds : 0; }

class Bench {
 public:
  Bench(int rows, int rounds) : rows_(rows), rounds_(rounds) {}

  int run() {
    BulkRowsBox box(std::filesystem::path(dir_.path()) / "box", rows_, "module.vigil.program = " BENCH_VIGIL "\n");
    if (!box.up()) return 2;
    const std::string made = output_of("KIOSK_TEST_DIR=" KIOSK_TEST_DIR " python3 " VIGIL_SESSION " watch " +
                                       std::to_string(box.telnet()) + " benchBulkWalk number");
    if (made != "OK\n") {
      std::fprintf(stderr, "vigil_bench: the alarm was not made: %s\n", made.c_str());
      return 2;
    }
    std::printf("RMON poll of %d rows beside the bare broker walk, %d rounds interleaved; load %s\n", rows_, rounds_,
                bench::load_average().c_str());
    std::vector<double> poll, bare, ratio;
    bool failed = false;
    for (int r = 1; r <= rounds_; ++r) {
      const bool bareFirst = r % 2 == 0;
      // After a poll ended, the next one is 5 s away: the bare walk runs
      // alone.
      BulkRowsBox::Walk p = nextPoll(box), b;
      if (bareFirst) b = box.bareWalk(r);
      p = nextPoll(box);
      if (!bareFirst) b = box.bareWalk(r);
      for (const auto& [name, walk] :
           {std::pair<const char*, const BulkRowsBox::Walk&>{"poll", p}, {"bare broker walk", b}}) {
        const bool whole = walk.rows == rows_;
        std::printf("  round %d %-18s %10.0f rows/s (%d rows in %.3f s)%s\n", r, name, perSecond(walk), walk.rows,
                    walk.seconds, whole ? "" : "  FAILED: not every row");
        failed |= !whole;
      }
      poll.push_back(perSecond(p));
      bare.push_back(perSecond(b));
      ratio.push_back(perSecond(b) > 0 ? perSecond(p) / perSecond(b) : 0);
    }
    std::printf("rows/s\n");
    bench::print_spread("poll", poll, 20, 10, 0);
    bench::print_spread("bare broker walk", bare, 20, 10, 0);
    bench::print_spread("ratio poll/bare", ratio, 20, 10, 2);
    const double median = bench::spread(ratio).median;
    std::printf("goal poll/bare >= 0.9: %s (median %.2f)\n", median >= 0.9 ? "met" : "not met", median);
    if (failed) std::printf("a walk failed: the figures do not count\n");
    if (!box.stop()) std::fprintf(stderr, "vigil_bench: the box did not stop cleanly\n");
    return failed ? 1 : 0;
  }

 private:
  // The poller's next walk (120 s at most): the first one timed after the
  // walks seen so far.
  BulkRowsBox::Walk nextPoll(const BulkRowsBox& box) {
    BulkRowsBox::Walk walk;
    eventually(
        [&] {
          const std::vector<BulkRowsBox::Walk> walks = box.otherWalks();
          if (walks.size() <= seen_) return false;
          walk = walks[seen_];
          seen_ = walks.size();
          return true;
        },
        120);
    return walk;
  }

  const int rows_, rounds_;
  cairn::snmp_test::TempDir dir_;
  size_t seen_ = 0;
};

}  // namespace

int main(int argc, char** argv) {
  int rows = 0, rounds = 0;
  if (!bench::rowsAndRounds(argc, argv, "vigil_bench", &rows, &rounds)) return 2;
  return Bench(rows, rounds).run();
}
