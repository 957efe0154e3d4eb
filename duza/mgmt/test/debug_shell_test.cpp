// The OSM's debug-shell commands as an operator runs them: from a shell's
// process, in the OSM's block or elsewhere, their lines through the debug
// print to a print proxy.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "appmgr/dozud_registry.h"
#include "duza/mgmt/duza_events.h"
#include "duza/mgmt/osm_global_data.h"
#include "duza/mgmt/osm_output.h"
#include "duza/mgmt/osm_test_processes.h"
#include "duza/mgmt/osmcairntable_qp.h"
#include "duza/osmapi/osm_signals.h"
#include "ose/services.h"
#include "ose/test_kernel.h"
#include "osm_box.h"

namespace duza {
namespace {

using test::eventually;
using test::OsmBox;
using test::TestFastPath;

// The order matters: the registration test compares entry i with the i-th "S5_" name of the shell
// and the i-th command of the debug registry.
const std::vector<std::pair<std::string, std::string>> kCommands = {
    {"S5_osmshell_showSCPI_SL", "Show SCPI Sub-Layer Info"},
    {"S5_osmshell_showCAIRN_SL", "Show CAIRN Sub-Layer Info"},
    {"S5_osmshell_clearDebug", "Clear CAIRN debug bits"},
    {"S5_osmshell_setDebug", "Set CAIRN debug bits"},
};

// Six tables with a header and an end line each. The comparison is with the complete text, so any
// extra line fails.
const char kEmptyTables[] =
    "--== CAIRN-SubLayer Virtual Services ==--\n"
    "--== End CAIRN-SubLayer Virtual Services ==--\n"
    "--== CAIRN-SubLayer Request Policy ==--\n"
    "--== End CAIRN-SubLayer Request Policy ==--\n"
    "--== CAIRN-SubLayer Response Policy ==--\n"
    "--== End CAIRN-SubLayer Response Policy ==--\n"
    "--== CAIRN-SubLayer Service Group ==--\n"
    "--== End CAIRN-SubLayer Service Group ==--\n"
    "--== CAIRN-SubLayer Real Service ==--\n"
    "--== End CAIRN-SubLayer Real Service ==--\n"
    "--== CAIRN-SubLayer proxy IP Pools ==--\n"
    "--== End CAIRN-SubLayer proxy IP Pools ==--\n";

bool stopped(ose::PROCESS pid) {
  // A process that no longer exists has no control block and counts as not stopped.
  const auto pcb = ose::get_pcb(pid);
  return pcb.has_value() && pcb->status == ose::ProcStatus::stopped;
}

// What a command printed, and whether OSM was stopped at any of its lines.
struct CommandRun {
  // -1 remains if the command never returned, which keeps that case apart from the results 0 and
  // 20 that the tests expect.
  int result = -1;
  std::string printed;
  bool printedWhileStopped = false;
};

// Runs the command line `words` in a shell's process of `block`, its lines
// going to a print proxy.
CommandRun run_in(ose::PROCESS block, const std::vector<std::string>& words, ose::PROCESS osm) {
  // The counter gives each proxy a name of its own, "osmshell_proxy1", "osmshell_proxy2" and so
  // on, however many runs one test makes.
  static int serial = 0;
  CommandRun run;
  const std::string proxyName = "osmshell_proxy" + std::to_string(++serial);
  // The proxy's function writes into the local `run`, so the proxy is killed before this function
  // returns.
  const ose::PROCESS proxy = appmgr::start_print_proxy(proxyName.c_str(), [&run, osm](const std::string& line) {
    run.printed += line;
    // The state is sampled as each line reaches the proxy, and |= keeps a single hit through all
    // later lines.
    run.printedWhileStopped |= stopped(osm);
  });
  bool done = false;
  const ose::PROCESS shell = ose::test::spawn(
      "shell", 10,
      [&] {
        // The variable is set in the shell's own process before the command starts; it tells the
        // debug print which proxy gets the lines.
        ose::set_env(ose::current_process(), "DOZUD_PRINT_PROXY_PID", std::to_string(proxy).c_str());
        // The command takes writable char pointers, so the words are copied. The copy lives in the
        // shell's function and stays valid until the command has returned.
        std::vector<std::string> copy = words;
        std::vector<char*> argv;
        for (std::string& word : copy) argv.push_back(word.data());
        run.result = ose::shell_run_cmd(ose::shell_find_cmd(argv[0]), int(argv.size()), argv.data());
        // Set after the result is stored, so a caller that sees `done` also sees the final result.
        done = true;
      },
      block);
  EXPECT_TRUE(eventually([&] { return done; })) << words[0];
  // A command that hangs is ended here, since its process still refers to `run`, `done` and
  // `words`, which go away with this call.
  if (!done) ose::kill_proc(shell);
  ose::kill_proc(proxy);
  return run;
}

// A request policy whose printout notes whether OSM was stopped meanwhile.
struct StopProbe : osmcairntable_RequestPolicyEntry {
  // Static, because the test sets the process and resets the count before the table has created
  // the entry.
  static inline ose::PROCESS osm = 0;
  static inline int stoppedPrints = 0;
  void printInfo(int (*printer)(const char*, ...)) override {
    // The count is taken before the base class prints, so it records the state of OSM at the
    // moment its table is being read. The normal printout follows unchanged.
    if (stopped(osm)) ++stoppedPrints;
    osmcairntable_RequestPolicyEntry::printInfo(printer);
  }
};

TEST(OsmDebugShell, TheFourCommandsAreRegisteredWithTheShellAndTheDebugRegistry) {
  OsmBox::run("", "5", [](OsmBox& box) {
    box.until(duza_osm_cairn_replay_complete.id);
    std::vector<std::string> names;
    // The shell may know other commands as well; the prefix picks out those of this module and
    // leaves their order as the shell has it.
    for (const std::string& name : ose::shell_cmd_names())
      if (name.rfind("S5_", 0) == 0) names.push_back(name);
    // Fatal for the test, because the loop below indexes `names` up to the size of kCommands.
    ASSERT_EQ(names.size(), kCommands.size());
    // The debug registry is filled by a process of its own, so its list may lag behind the shell's
    // and has to be waited for.
    ASSERT_TRUE(eventually([&] { return box.dozud().commands().size() == kCommands.size(); }));
    for (size_t i = 0; i < kCommands.size(); ++i) {
      SCOPED_TRACE(kCommands[i].first);
      EXPECT_EQ(names[i], kCommands[i].first);
      const ose::ShellCommand* command = ose::shell_cmd(ose::shell_find_cmd(names[i].c_str()));
      EXPECT_EQ(command->usage, kCommands[i].first);
      EXPECT_EQ(command->description, kCommands[i].second);
      EXPECT_EQ(command->options[0], 0u);
      EXPECT_EQ(command->options[1], 20u);
      EXPECT_EQ(command->options[2], 0u);
      const appmgr::DozudRegistry::Command& registered = box.dozud().commands()[i];
      EXPECT_EQ(registered.name, kCommands[i].first);
      EXPECT_EQ(registered.help, kCommands[i].second);
      // The runner is compared by block: a command finds its OSM through the environment of the
      // block it runs in, so a runner elsewhere would get the error of the next test.
      EXPECT_EQ(ose::get_bid(registered.runner), box.card()) << "run in the OSM's block";
    }
  });
}

TEST(OsmDebugShell, OutsideTheOsmsBlockEveryCommandFailsAndTouchesNothing) {
  OsmBox::run("", "5", [](OsmBox& box) {
    osm_GlobalData& g = box.global();
    box.until(duza_osm_cairn_replay_complete.id);
    // This block is given no variables at all, so the command has nothing that leads it to an OSM.
    const ose::PROCESS elsewhere = ose::create_block("elsewhere", 0, false, 0, false);
    for (const auto& [name, help] : kCommands) {
      SCOPED_TRACE(name);
      // The two extra words show that arguments do not change the outcome. The running OSM is
      // passed along only so that its state can be watched.
      const CommandRun run = run_in(elsewhere, {name, "1", "2"}, box.osm());
      EXPECT_EQ(run.result, 20);
      EXPECT_EQ(run.printed, "ERROR - Unable to get OSM info from env!\n");
      // The list includes setDebug, which sets the bits to 7 when it works, so 0 shows that the
      // command stopped before it touched the OSM.
      EXPECT_EQ(g.debugBits, 0u);
      EXPECT_FALSE(stopped(box.osm()));
    }
    // Another subscriber's block that has no OSM of its own.
    const ose::PROCESS other = ose::create_block("subscriber6", 0, false, 0, false);
    // A subscriber number alone does not help: the block names subscriber 6, while the one running
    // OSM serves 5, and the command fails just as it does without any number.
    ose::set_env(other, "VAZI_SUBSCRIBER", "6");
    EXPECT_EQ(run_in(other, {"S5_osmshell_setDebug"}, box.osm()).result, 20);
    EXPECT_EQ(g.debugBits, 0u);
  });
}

TEST(OsmDebugShell, ShowTablesStopsOsmForTheWorkAndPrintsOnceItRunsAgain) {
  OsmBox::run("", "5", [](OsmBox& box) {
    osm_GlobalData& g = box.global();
    box.until(duza_osm_cairn_replay_complete.id);
    // Run before the probe is added, while all six tables are empty. The extra words are accepted
    // and have no effect.
    CommandRun run = run_in(box.card(), {"S5_osmshell_showCAIRN_SL", "ignored", "words"}, box.osm());
    EXPECT_EQ(run.result, 0);
    EXPECT_EQ(run.printed, kEmptyTables) << "the twelve header and end lines only";

    StopProbe::osm = box.osm();
    StopProbe::stoppedPrints = 0;
    // The probe takes the place of an ordinary request policy with index 9, so the table's own
    // printing calls its overridden printInfo.
    auto* probe = g.tables.requestPolicies.add<StopProbe>(9);
    ose::SIGNAL* creating = ose::alloc(OsmQpAdd::kSize, OA_QPAD);
    // A request of the base size with nothing but the index filled in is enough for the
    // initialization; the same 9 then appears in the printout.
    ose::put32(creating, OsmQpAdd::kIndex, 9);
    probe->initTableEntryData(&creating, &g.slices, &g.tables, 5, 1);
    ose::free_buf(&creating);
    run = run_in(box.card(), {"S5_osmshell_showCAIRN_SL"}, box.osm());
    EXPECT_EQ(run.result, 0);
    // Exactly 1: the entry was printed once, and OSM was stopped during that call. Together with
    // the next check this shows two phases: the text is gathered while OSM is stopped, and sent to
    // the proxy after it has been started again.
    EXPECT_EQ(StopProbe::stoppedPrints, 1) << "OSM stopped while its tables are read";
    EXPECT_FALSE(run.printedWhileStopped) << "no line printed before OSM runs again";
    // The searched text spans the table's header and the entry's first line, so it also proves
    // that nothing stands between them.
    EXPECT_NE(run.printed.find("--== CAIRN-SubLayer Request Policy ==--\n   -= Request Policy (9) =-\n"),
              std::string::npos)
        << run.printed;
    EXPECT_NE(run.printed.find("   -= End Request Policy (9) =-\n--== End CAIRN-SubLayer Request Policy ==--\n"),
              std::string::npos);
    EXPECT_FALSE(stopped(box.osm()));
    g.tables.requestPolicies.erase(9);
  });
}

TEST(OsmDebugShell, SetDebugTracesLaterSlicesAndClearDebugStopsThat) {
  OsmBox::run("", "5", [](OsmBox& box) {
    osm_GlobalData& g = box.global();
    box.until(duza_osm_cairn_replay_complete.id);
    // This slice exists before the bits are set and serves later as the one whose trace must not
    // change.
    TestFastPath before(5, 3, 1);
    before.present(box.osm());
    ASSERT_TRUE(eventually([&] { return g.slices.getSlice({3, 1}) != nullptr; }));
    // Kept for the comparison after the command, because the value depends on how the process was
    // started.
    const uint32_t level = g_debug;

    CommandRun run = run_in(box.card(), {"S5_osmshell_setDebug"}, box.osm());
    EXPECT_EQ(run.result, 0);
    // The underline is as long as the line above it: 31 characters for "Setting", 32 for
    // "Clearing" further down.
    EXPECT_EQ(run.printed, ">> OSM - Setting all debug bits\n" + std::string(31, '_') + "\n");
    EXPECT_EQ(g.debugBits, 7u);
    // The command changes the trace held by the slice registry, which a slice takes over when it
    // is created. Slice 3/1 therefore stays at 0 and slice 4/0, presented afterwards, starts with
    // 1 and 999.
    EXPECT_EQ(g.slices.trace.flag, 1);
    EXPECT_EQ(g.slices.trace.level, 999u);
    EXPECT_EQ(g_debug, level) << "the process's own trace stays";
    EXPECT_EQ(g.slices.getSlice({3, 1})->trace.flag, 0) << "a slice that exists keeps its trace";
    TestFastPath traced(5, 4, 0);
    traced.present(box.osm());
    ASSERT_TRUE(eventually([&] { return g.slices.getSlice({4, 0}) != nullptr; }));
    EXPECT_EQ(g.slices.getSlice({4, 0})->trace.flag, 1);
    EXPECT_EQ(g.slices.getSlice({4, 0})->trace.level, 999u);

    run = run_in(box.card(), {"S5_osmshell_clearDebug"}, box.osm());
    EXPECT_EQ(run.result, 0);
    EXPECT_EQ(run.printed, ">> OSM - Clearing all debug bits\n" + std::string(32, '_') + "\n");
    EXPECT_EQ(g.debugBits, 0u);
    EXPECT_EQ(g.slices.trace.flag, 0);
    EXPECT_EQ(g.slices.trace.level, 0u);
    // Clearing works the same way round: slice 4/0 keeps the trace it was created with, and slice
    // 6/0, created after the clearing, has none.
    EXPECT_EQ(g.slices.getSlice({4, 0})->trace.flag, 1);
    TestFastPath untraced(5, 6, 0);
    untraced.present(box.osm());
    ASSERT_TRUE(eventually([&] { return g.slices.getSlice({6, 0}) != nullptr; }));
    EXPECT_EQ(g.slices.getSlice({6, 0})->trace.flag, 0);

    // The slices' printout, framed per slice in identifier order.
    run = run_in(box.card(), {"S5_osmshell_showSCPI_SL"}, box.osm());
    EXPECT_EQ(run.result, 0);
    EXPECT_FALSE(run.printedWhileStopped);
    // Slot and engine index are printed with two digits, so slice 3/1 appears as 03 and 01.
    const size_t first = run.printed.find("--== SCPI-SubLayer Slice (slot:03 engineIndex:01) ==--\n");
    const size_t firstEnd = run.printed.find("--== End SCPI-SubLayer Slice (slot:03 engineIndex:01) ==--\n");
    const size_t last = run.printed.find("--== SCPI-SubLayer Slice (slot:06 engineIndex:00) ==--\n");
    // Position 0 means that no text comes before the first slice.
    EXPECT_EQ(first, 0u) << run.printed;
    // The first slice's frame is closed before the last one begins, so the frames neither overlap
    // nor nest; 3/1 comes ahead of 6/0.
    EXPECT_LT(first, firstEnd);
    EXPECT_LT(firstEnd, last);
    EXPECT_NE(run.printed.find("--== End SCPI-SubLayer Slice (slot:06 engineIndex:00) ==--\n"), std::string::npos);
  });
}

// A shell process killed while it prints (its print proxy never answers)
// leaves OSM running: nothing is printed while OSM is stopped.
TEST(OsmDebugShell, AShellKilledWhilePrintingLeavesOsmRunning) {
  OsmBox::run("", "5", [](OsmBox& box) {
    box.until(duza_osm_cairn_replay_complete.id);
    bool reached = false;
    // The process takes each line and frees it but sends nothing back, so the shell stays in the
    // middle of its printing.
    const ose::PROCESS mute = ose::test::spawn("mute_proxy", 10, [&reached] {
      for (;;) {
        ose::SIGNAL* line = ose::receive(ose::kAnySignal);
        ose::free_buf(&line);
        reached = true;
      }
    });
    const ose::PROCESS shell = ose::test::spawn(
        "shell", 10,
        [mute] {
          ose::set_env(ose::current_process(), "DOZUD_PRINT_PROXY_PID", std::to_string(mute).c_str());
          // A writable array, since the command takes char pointers and not string literals. The
          // list ends with a null pointer that the count of 1 leaves out.
          char name[] = "S5_osmshell_showCAIRN_SL";
          char* argv[] = {name, nullptr};
          ose::shell_run_cmd(ose::shell_find_cmd(name), 1, argv);
        },
        box.card());
    // The kill has to come after the first line has arrived; earlier, the shell might not have
    // reached its printing at all.
    ASSERT_TRUE(eventually([&] { return reached; })) << "the first line reached the proxy";
    ose::kill_proc(shell);
    EXPECT_FALSE(stopped(box.osm()));
    // A state other than stopped does not prove that OSM works. This signal makes it report the
    // end of a replay again, which takes a running signal loop.
    box.send(OO_SRPL, 4, box.osm());
    EXPECT_FALSE(box.until(duza_osm_cairn_replay_complete.id).empty()) << "OSM still handles its signals";
    // The process writes to the local `reached`, so it has to end before the test's function does.
    ose::kill_proc(mute);
  });
}

}  // namespace
}  // namespace duza
