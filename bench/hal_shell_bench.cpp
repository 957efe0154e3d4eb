// The debug shell's memory read in a running box: "hal dbg rdmem"'s request
// (4896, 16 bytes of D0) sent by the shell's exchange from a process of the
// agent's load module (where the box runs the "hal" command's processes)
// to the agent's debug module, read through the card's NP model's debug
// services and answered, beside the bare HAL request round trip of the
// agent core's benchmark (a request of the same size from another load
// module, answered at once by a test module of the agent) and a bare
// signal of that size between the two modules, and the same rdmem sent
// from the other module, in the same box, blocks interleaved. Round trips in microseconds (median of nine blocks each,
// wall-clock time) and the ratios; a failed round trip, or figures that do
// not come, end the run with status 1.
//
// Then, in one kernel of the benchmark's own process, the same read beside
// a request the same module answers at once (its refusal of a memory name
// it does not know) and a bare echo of the request's size.
//
// Then "hal l2am dumpuc" of a table of 4,096 static MAC entries (the
// shell's walk, one query after the other, each entry printed into a file)
// beside the bare walk of the same table by the benchmark's process
// sending the same queries, interleaved: entries listed per second (median
// of nine walks each) and the ratio; a walk that does not list every
// entry ends the run with status 1 (the listing's lines are counted after
// its time).
//
// Then "hal corral pico query" of all 36 picocode counter sets (one request
// a set, the reply's buffer sent again) beside the same 36 requests sent by
// the benchmark's process, interleaved: sets per second (median of nine
// queries each) and the ratio; a set not answered, or a listing other than
// the heading of counters all zero, ends the run with status 1. The
// shell's output goes to a file opened once, as an operator's is open
// before the command.

#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "agent_nps.h"
#include "box_figures.h"
#include "hal/agent/hal_signals.h"
#include "hal/agent/shell/hal_shell.h"
#include "hal/agent/testing/vipr_testing.h"
#include "ose/bytes.h"
#include "ose/files.h"
#include "ose/ose.h"
#include "ose/test_kernel.h"
#include "hal_memory_requests.h"
#include "round_trips.h"

namespace {

using Mem = hal::HalDbgMemReq;
using bench::fail;

constexpr ose::SIGSELECT kEchoEnd = 0x7E94;
// A memory request of the benchmark's word; a run without a buffer ends.
ose::SIGNAL* memory_request(ose::SIGSELECT number, ose::OSBUFSIZE size, const char* memory) {
  ose::SIGNAL* sig = bench::memory_request(number, size, memory);
  if (!sig) fail("no buffer");
  return sig;
}

// One exchange of the shell; false unless answered as `status`, `rc`.
ose::SIGNAL* exchange(ose::SIGNAL* sig, uint8_t status, uint32_t rc) {
  ose::SIGNAL* reply = hal::hal_exchange(&sig);
  if (!reply) fail("no answer from the agent");
  if (ose::get8(reply, hal::HalHeader::kStatus) != status || ose::get32(reply, hal::HalHeader::kReturnCode) != rc)
    fail("the agent's answer is not the one expected");
  return reply;
}

void rdmem() {
  ose::SIGNAL* reply = exchange(memory_request(Mem::kRead, Mem::kReadSize, "D0"), 0, 0);
  if (ose::get16(reply, Mem::kReplyLength) != bench::kMemBytes || ose::get32(reply, Mem::kReplyData) != bench::kMemWord)
    fail("rdmem read other bytes than written");
  ose::free_buf(&reply);
}

void refused() {
  ose::SIGNAL* reply = exchange(memory_request(Mem::kRead, Mem::kReadSize, "X1"), 1, Mem::kBadMemoryName);
  ose::free_buf(&reply);
}

void echoed(ose::PROCESS echo) {
  ose::SIGNAL* sig = ose::alloc(Mem::kReadSize, Mem::kRead);
  std::memset(reinterpret_cast<uint8_t*>(sig) + 4, 0, Mem::kReadSize - 4);
  ose::send(&sig, echo);
  const ose::SIGSELECT back[] = {1, Mem::kRead};
  sig = ose::receive(back);
  ose::free_buf(&sig);
}

// ---------------------------------------------------------------------------
// The MAC table's walks

using Query = hal::HalL2AmQueryReq;
using Entry = hal::hal_l2am_mac_entry_s;
constexpr uint32_t kMacEntries = 4096;
constexpr uint16_t kVlan = 10;
constexpr const char* kListing = "/ram/dumpuc.out";

hal::hal_mac_addr_s mac_of(uint32_t i) {
  hal::hal_mac_addr_s mac;
  mac.addr[0] = 0x02;
  ose::put32(mac.addr, 2, i + 1);
  return mac;
}

// The bare walk: the same queries from the benchmark's process, each
// reply sent again from the entry it found; the entries found.
uint32_t bare_walk() {
  ose::SIGNAL* sig = hal::hal_request(Query::kUc, Query::kSize);
  if (!sig) fail("no buffer");
  ose::put32(sig, hal::HalHeader::kTag, 1234);
  ose::put8(sig, Query::kFirst, 1);
  ose::put8(sig, Query::kNext, 1);
  uint32_t found = 0;
  for (;;) {
    ose::SIGNAL* reply = hal::hal_exchange(&sig);
    if (!reply) fail("no answer to the bare walk's query");
    if (ose::get8(reply, hal::HalHeader::kStatus) != 0) {
      ose::free_buf(&reply);
      return found;
    }
    ++found;
    ose::put32(reply, hal::HalHeader::kNumber, Query::kUc);
    ose::put8(reply, Query::kFirst, 0);
    sig = reply;
  }
}

// The operator's "hal <words>", printing where the process does.
void run_hal(std::vector<std::string> words) {
  words.insert(words.begin(), "hal");
  std::vector<char*> argv;
  for (std::string& w : words) argv.push_back(w.data());
  argv.push_back(nullptr);
  hal::cmd_hal_subsystem_commands(int(words.size()), argv.data());
}

// The process's standard output into the file `listing` of the volume
// while it lives.
class Listing {
 public:
  explicit Listing(const char* listing) {
    const int fd = ose::open(listing, ose::EFS_O_WRONLY | ose::EFS_O_CREAT | ose::EFS_O_TRUNC);
    if (fd < 0) fail("no file for the listing");
    ose::dup2(fd, 1);
    ose::close(fd);
  }
  ~Listing() {
    ose::dup2(saved_, 1);
    ose::close(saved_);
  }
  Listing(const Listing&) = delete;
  Listing& operator=(const Listing&) = delete;

 private:
  int saved_ = ose::dup(1);
};

// "hal <words>" with its lines into `listing`.
void shell_listing(const std::vector<std::string>& words, const char* listing) {
  const Listing into(listing);
  run_hal(words);
}
void shell_walk() { shell_listing({"l2am", "dumpuc"}, kListing); }

// The lines the last listing into `listing` printed. The file goes after:
// truncating it at the next listing would have the host's file system flush
// its blocks first, inside the listing's time.
uint32_t lines_of(const char* listing) {
  const int in = ose::open(listing, ose::EFS_O_RDONLY);
  uint32_t lines = 0;
  char buffer[4096];
  for (ssize_t n; (n = ose::read(in, buffer, sizeof buffer)) > 0;)
    for (ssize_t i = 0; i < n; ++i) lines += buffer[i] == '\n';
  ose::close(in);
  ose::unlink(listing);
  return lines;
}
// The entries the last "hal l2am dumpuc" listed (its lines but the
// heading).
uint32_t listed() {
  const uint32_t lines = lines_of(kListing);
  return lines > 0 ? lines - 1 : 0;
}

// ---------------------------------------------------------------------------
// The picocode's counter sets

using Pico = hal::HalCorralPicoQueryReq;
constexpr uint32_t kCounterSets = 36;
constexpr const char* kPicoListing = "/ram/pico.out";

// The bare query: the same 36 counter-set requests, one buffer sent again
// for each set, from the benchmark's process; the sets answered.
uint32_t bare_pico() {
  ose::SIGNAL* sig = hal::hal_request(Pico::kNumber, Pico::kSize);
  if (!sig) fail("no buffer");
  uint32_t answered = 0;
  for (uint32_t set = 0; set < kCounterSets; ++set) {
    ose::put32(sig, hal::HalHeader::kNumber, Pico::kNumber);
    ose::put8(sig, Pico::kBlock, uint8_t(set));
    ose::put16(sig, Pico::kNpMask, 0xFFFF);
    sig = hal::hal_exchange(&sig);
    if (!sig) fail("no answer to the bare counter-set query");
    answered += ose::get8(sig, hal::HalHeader::kStatus) == 0;
  }
  ose::free_buf(&sig);
  return answered;
}

// Seconds of one call of each, alternating, nine times after a first
// round; the medians. `checkSecond` looks at what the second did, outside
// its time.
template <class F, class G, class C>
std::pair<double, double> interleaved_seconds(F first, G second, C checkSecond) {
  const auto seconds = [](auto& f) {
    const auto t0 = std::chrono::steady_clock::now();
    f();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  };
  std::vector<double> a, b;
  for (int r = 0; r <= bench::kRepetitions; ++r) {
    const double x = seconds(first), y = seconds(second);
    checkSecond();
    if (r == 0) continue;
    a.push_back(x);
    b.push_back(y);
  }
  return {bench::median(a), bench::median(b)};
}

ose::PROCESS start_echo() {
  return ose::test::spawn("benchEcho", 20, [] {
    for (;;) {
      ose::SIGNAL* sig = ose::receive(ose::kAnySignal);
      if (ose::get32(sig, 0) == kEchoEnd) return ose::free_buf(&sig);
      ose::send(&sig, ose::sender(&sig));
    }
  });
}

// The box's figures: bare, request, rdmem, rdmem from another module.
std::vector<double> box_round_trips() {
  std::vector<double> us = bench::box_figures(APPLIANCE_PROGRAM,
                                              "system.name = box\ncard.0.kind = management\ncard.0.nps = 2\n"
                                              "module.hal_bench_agent.cards = 0\n"
                                              "module.hal_bench_agent.program = " HAL_BENCH_AGENT
                                              "\n"
                                              "module.hal_shell_bench_client.cards = 0\n"
                                              "module.hal_shell_bench_client.program = " HAL_SHELL_BENCH_CLIENT "\n",
                                              "hal_shell_bench.txt", 4);
  if (us.empty()) fail("the box's modules wrote no figures");
  if (us[2] < 0) fail("a hal dbg rdmem round trip in the box was not answered as expected");
  return us;
}

}  // namespace

int main() {
  // The box first: its modules are programs of their own.
  const std::vector<double> box = box_round_trips();
  std::printf("in a running box, the agent in its load module over the card's NP model:\n");
  std::printf("bare %u-byte signal between two load modules:                %8.2f us (median)\n", Mem::kReadSize,
              box[0]);
  std::printf("HAL request of that size from another module, answered at once: %8.2f us (median)\n", box[1]);
  std::printf("hal dbg rdmem of 16 bytes from a process of the agent's module:  %8.2f us (median)\n", box[2]);
  std::printf("ratio, HAL request between modules / rdmem: %.2f (goal at least 0.9)\n", box[1] / box[2]);
  std::printf(
      "the same rdmem from another module:                            %8.2f us (median; HAL request / it: %.2f)\n",
      box[3], box[1] / box[3]);
  std::printf("in one kernel:\n");
  bench::on_agent_card_with_nps("hal_shell_bench", [](hw::np4gs3::NpModelDriver&, hal::testing::AsoProcess& process) {
    std::unique_ptr<hal::testing::HeldAnvil> agent;
    process.act([&] {
      agent = std::make_unique<hal::testing::HeldAnvil>(2, hal::agent_plat_type_t::Vorn);
      agent->dispatcher_ = process.dispatcher;
      if (agent->dbg.init() != 0) fail("the debug module did not start");
      agent->dbg.addNp(hal::np_bit(2));
    });
    hal::hal_pid = process.pid;
    ose::SIGNAL* written = exchange(memory_request(Mem::kWrite, Mem::kSize + 4, "D0"), 0, 0);
    ose::free_buf(&written);
    const ose::PROCESS echo = start_echo();
    const auto [bare, atOnce] = bench::interleaved_medians([&] { echoed(echo); }, refused);
    const auto [atOnce2, read] = bench::interleaved_medians(refused, rdmem);
    ose::test::send_new(kEchoEnd, echo);

    // The MAC table: 4,096 static entries of one VLAN on a port.
    process.act([&] {
      agent->eth.init();
      agent->l2am.init();
      agent->eth.ifIndexTableAdd(hal::testing::kPort1)->ifHandle = hal::testing::kHandle1;
      agent->l2am.addNp(hal::np_bit(2));
      for (uint32_t i = 0; i < kMacEntries; ++i)
        if (!agent->l2am.learnUcMacAddress(kVlan, mac_of(i), hal::testing::kPort1, 1, 2))
          fail("the MAC table refused an entry");
    });
    ose::mkdir("/ram");
    const auto walked = [](uint32_t entries, const char* who) {
      if (entries != kMacEntries) fail(std::string(who) + " did not list every entry: " + std::to_string(entries));
    };
    const auto [bareWalk, dumpuc] = interleaved_seconds([&] { walked(bare_walk(), "the bare walk"); }, shell_walk,
                                                        [&] { walked(listed(), "hal l2am dumpuc"); });

    // The counter sets of NP 2's picocode, none counted: the shell prints
    // its heading only, every set answered.
    process.act([&] {
      if (agent->corral.init() != 0) fail("the virtual-service module did not start");
      agent->corral.addNp(hal::np_bit(2));
    });
    // The operator's output is open already: the listing's file is opened
    // once, outside the times.
    const auto [barePico, pico] = [] {
      const Listing into(kPicoListing);
      return interleaved_seconds(
          [] {
            if (bare_pico() != kCounterSets) fail("the bare query's sets were not all answered");
          },
          [] {
            run_hal({"corral", "pico", "query"});
          },
          [] {});
    }();
    if (const uint32_t lines = lines_of(kPicoListing); lines != 2 * (bench::kRepetitions + 1))
      fail("hal corral pico query printed " + std::to_string(lines) + " lines, not its heading alone each time");
    process.act([&] {
      agent->corral.cleanup();
      agent->l2am.cleanup();
      agent->eth.cleanup();
      agent->dbg.cleanup();
      agent.reset();
    });
    std::printf("bare %u-byte signal to an echo and back:                 %8.2f us (median)\n", Mem::kReadSize, bare);
    std::printf("HAL request answered at once by the agent's module:       %8.2f us (median; %.2f us beside rdmem)\n",
                atOnce, atOnce2);
    std::printf("hal dbg rdmem of 16 bytes through the NP's debug services: %8.2f us (median)\n", read);
    std::printf("ratio, answered-at-once request / rdmem: %.2f; bare / rdmem: %.2f\n", atOnce2 / read, bare / read);
    std::printf("bare walk of a %u-entry MAC table:  %10.0f entries/s (median of %d)\n", kMacEntries,
                kMacEntries / bareWalk, bench::kRepetitions);
    std::printf("hal l2am dumpuc of the same table:  %10.0f entries/s (median of %d)\n", kMacEntries / dumpuc,
                bench::kRepetitions);
    std::printf("ratio, dumpuc / bare walk: %.2f (goal at least 0.9)\n", bareWalk / dumpuc);
    std::printf("bare query of the %u counter sets:  %10.0f sets/s (median of %d)\n", kCounterSets,
                kCounterSets / barePico, bench::kRepetitions);
    std::printf("hal corral pico query of the same:  %10.0f sets/s (median of %d)\n", kCounterSets / pico,
                bench::kRepetitions);
    std::printf("ratio, pico query / bare query: %.2f (goal at least 0.9)\n", barePico / pico);
  });
  return 0;
}
