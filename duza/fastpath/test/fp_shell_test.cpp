// The developer commands as an operator runs them from the OS shell: in a
// process of the fast path's block, their lines on its standard output.
#include "duza/fastpath/fp_shell.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "appmgr/dozud_registry.h"
#include "appmgr/memory_service.h"
#include "duza/fastpath/fp_global_data.h"
#include "duza/fastpath/fp_output.h"
#include "duza/fastpath/tls_glue.h"
#include "duza/system/testing/c14_double.h"
#include "ose/bytes.h"
#include "ose/files.h"
#include "ose/services.h"
#include "ose/test_kernel.h"
#include "runtime_fixture.h"

namespace duza {
namespace {

// The commands' output is compared byte for byte, so this has to equal the rule they print under a
// title, or alone where they print no title.
constexpr char kUnderline[] = "______________________________________________________\n";

// A slice's fast path: its global data and a process that counts its passes.
struct StandInFastPath {
  // Kept on the heap, so the address that publish() hands out stays the same for the life of this
  // object.
  std::unique_ptr<fp_GlobalData> gd = std::make_unique<fp_GlobalData>();
  ose::PROCESS block = 0;
  ose::PROCESS pid = 0;
  // Counted by the process and read by runsOn(). The process reaches it through this, so the
  // object must stay where it is once started.
  uint64_t passes = 0;

  // The process uses this object, so it has to be gone before the members are destroyed. A pid of
  // 0 means that start() was not called.
  ~StandInFastPath() {
    if (pid != 0) ose::kill_proc(pid);
  }
  // Creates the block, prepares the request contexts and starts the counting process inside the
  // block. Nothing is published yet, so a command run in this block finds no fast path until
  // publish() is called; one of the tests depends on that gap.
  void start(const char* name) {
    block = ose::create_block(name, 0, false, 0, false);
    scpiframe_nameContexts(gd->requestContexts);
    pid = ose::test::spawn(
        name, 16,
        [this] {
          // The delay on each pass lets other processes run, and makes the counter stand still
          // once a command has stopped this process.
          for (;;) {
            ++passes;
            ose::delay(1);
          }
        },
        block);
  }
  // Sets the two variables by which a command finds its fast path: the address of the global data
  // and the pid of the process. Both belong to the block and both are needed. The address goes
  // through fp_FatalSettings, the type published under this name, so the cast must stay even where
  // the two addresses are equal.
  void publish() const {
    ose::set_envp(block, fp::kFpGlobalDataVar,
                  reinterpret_cast<ose::OSADDRESS>(static_cast<fp::fp_FatalSettings*>(gd.get())));
    ose::set_envp(block, kFpPidVar, pid);
  }
  // Whether the process goes on with its passes (within a deadline).
  bool runsOn() const {
    // The counter has to move on from the value seen now, for which the process gets up to 1000
    // delays. The state is checked too, since a pass counted just before a stop would look like
    // progress.
    const uint64_t seen = passes;
    for (int i = 0; i < 1000 && passes == seen; ++i) ose::delay(1);
    return passes != seen && ose::get_pcb(pid)->status != ose::ProcStatus::stopped;
  }
};

// The result starts at -1, which differs from the 0 and 20 the tests expect, so a command that did
// not come to its end cannot pass for one that did.
struct CommandRun {
  int result = -1;
  std::string printed;
};

// The whole text of the file `path`.
std::string file_text(const std::string& path) {
  std::string text;
  const int fd = ose::open(path.c_str(), ose::EFS_O_RDONLY);
  // A file that cannot be opened yields an empty text, so a command that printed nowhere shows up
  // as a difference in the caller's comparison.
  if (fd < 0) return text;
  char chunk[512];
  // The chunk is not terminated, so the number of bytes read decides how much is appended. The
  // loop ends at the end of the file and also on a failed read.
  for (int n; (n = int(ose::read(fd, chunk, sizeof chunk))) > 0;) text.append(chunk, size_t(n));
  ose::close(fd);
  return text;
}

// The command `words` run in a process of `block`, its standard output a
// file of its own.
CommandRun run_command(ose::PROCESS block, std::vector<std::string> words) {
  // Numbers the output files over all runs of the program, so a run starts with a new file and
  // does not read what an earlier command printed.
  static int serial = 0;
  const std::string out = "/ftl0/fpshell_out" + std::to_string(++serial);
  CommandRun run;
  bool done = false;
  // The process works on this function's locals by reference, which is why the function waits for
  // done before it reads the file and returns.
  ose::test::spawn(
      "shell", 10,
      [&] {
        // Descriptors 0 and 1: the commands print on 1.
        ose::open(out.c_str(), ose::EFS_O_WRONLY | ose::EFS_O_CREAT);
        // The second open takes descriptor 1 on the file that the first one created.
        ose::open(out.c_str(), ose::EFS_O_WRONLY);
        // The argument vector points into the strings of words, which must not be changed or moved
        // while the command runs.
        std::vector<char*> argv;
        for (std::string& word : words) argv.push_back(word.data());
        // The result is stored before done is set, so the waiting side sees it complete.
        run.result = ose::shell_run_cmd(ose::shell_find_cmd(argv[0]), int(argv.size()), argv.data());
        done = true;
      },
      block);
  // The delays give the shell process time to run. The wait is bounded, so a command that hangs
  // fails the expectation below instead of blocking the test.
  for (int i = 0; i < 1000 && !done; ++i) ose::delay(1);
  EXPECT_TRUE(done) << words[0];
  run.printed = file_text(out);
  return run;
}

// Base of the tests below. in_box() sets up the surroundings and runs the test's body inside them,
// and run() takes a command's bare name, so the bodies contain neither the installation nor the
// subscriber's prefix.
class FpDebugShell : public ::testing::Test {
 protected:
  // `body` in a card's module, the commands of subscriber 3 installed.
  static void in_box(const std::function<void()>& body) {
    loadmod::test::in_module(
        [&] {
          // The number becomes the prefix of the command names, here "S3_", and the commands have
          // to exist before the body looks one up.
          fpshell_installCmds(3);
          body();
        },
        true);
  }
  static CommandRun run(ose::PROCESS block, std::vector<std::string> words) {
    // Puts the prefix before the name alone; the words behind it are the command's arguments. It
    // is the same prefix whatever the block, since the fast path is found through the block and
    // not through the name.
    words[0] = "S3_" + words[0];
    return run_command(block, std::move(words));
  }
};

TEST_F(FpDebugShell, EveryCommandIsRegisteredInOrderWithItsHelpText) {
  in_box([] {
    // The order matters: names are compared by position with the list the shell returns.
    const std::vector<std::pair<std::string, std::string>> expected = {
        {"fpshell_showIQ", "Show the IQ contents"},
        {"fpshell_showTimer", "Show the timer contents"},
        {"fpshell_showShortTimer", "Show the short timer contents"},
        {"fpshell_setDbg", "Set all FP debug bits"},
        {"fpshell_setFpframeDebug", "Set fpframe debug bits"},
        {"fpshell_clrDbg", "Clear all FP debug bits"},
        {"fpshell_showDbg", "Show all FP debug bits"},
        {"fpshell_setViDbg", "Set VI debug level"},
        {"fpshell_allocTCB", "Fake a TCB allocation"},
        {"fpshell_showPIP", "Show SCPI PIP cfg and state"},
        {"fpshell_showVS", "Show SCPI VS cfg"},
        {"fpshell_showQP", "Show SCPI QP cfg"},
        {"fpshell_showSG", "Show SCPI SG cfg"},
        {"fpshell_showPP", "Show SCPI PP cfg"},
        {"fpshell_showRS", "Show SCPI RS cfg"},
        {"fpshell_dumpFulcrumWeightTable", "Dump the FULCRUM weight table"},
        {"fpshell_makeFulcrumLbd", "Make load balancing decisions"},
        {"fpshell_dumpTlsCtxBlk", "Dump TLS Context Block Mgr"},
        {"fpshell_dumpFwdCtxBlk", "Dump Fwd Engine Context Block Mgr"},
        {"fpshell_dumpSSLBufBlk", "Dump SSL Buffer Block Mgr"},
        {"fpshell_dumpDLEGORBlk", "Dump DLE GOR Block Mgr"},
        {"fpshell_dumpSRPGORBlk", "Dump SRP GOR Block Mgr"},
        {"fpshell_dumpActSesBlk", "Dump HTTP Active Session Block Mgr"},
        {"fpshell_showViCounters", "Show VI Counters"},
        {"fpshell_showDfaCounters", "Show DFA Counters"},
        {"fpshell_showRandom", "Show ``random'' details"},
        {"fpshell_showWmurRcvLimitCount", "Show WMUR::RCVLIMIT count"},
        {"fpshell_ftpTest", "Ftp Test"},
        {"fpshell_showAllContexts", "Dump all the active contexts"},
    };
    std::vector<std::string> names;
    // Restricts the list to subscriber 3's commands, whatever else the shell has registered.
    for (const std::string& name : ose::shell_cmd_names())
      if (name.rfind("S3_", 0) == 0) names.push_back(name);
    // Has to hold before the loop, which reads names at the positions of the expected rows.
    ASSERT_EQ(names.size(), expected.size());
    for (size_t i = 0; i < expected.size(); ++i) {
      SCOPED_TRACE(expected[i].first);
      EXPECT_EQ(names[i], "S3_" + expected[i].first);
      const ose::ShellCommand* command = ose::shell_cmd(ose::shell_find_cmd(names[i].c_str()));
      EXPECT_EQ(command->usage, names[i]);
      EXPECT_EQ(command->description, expected[i].second);
      EXPECT_EQ(command->options[0], 0u);
      EXPECT_EQ(command->options[1], 20u);
      EXPECT_EQ(command->options[2], 0u);
    }
  });
}

// The debug shell keeps names of up to 32 characters.
TEST_F(FpDebugShell, TheSameRowsWithTheDebugShellAndOneRunFromIt) {
  in_box([] {
    // Started after in_box() has installed subscriber 3's commands and before those of subscriber
    // 5, so the rows compared are the latter's.
    const std::shared_ptr<appmgr::DozudRegistry> registry = appmgr::start_dozud_registry();
    fpshell_installCmds(5);
    // The rows may arrive after the installing call has returned, so the test waits for the 29 of
    // them, up to 1000 delays.
    for (int i = 0; i < 1000 && registry->commands().size() < 29; ++i) ose::delay(1);
    std::vector<std::string> shell;
    // Cut to 32 characters like the registry's names. "S5_fpshell_showWmurRcvLimitCount" just
    // fits, while "S5_fpshell_dumpFulcrumWeightTable" has 33 and loses its last letter.
    for (const std::string& name : ose::shell_cmd_names())
      if (name.rfind("S5_", 0) == 0) shell.push_back(name.substr(0, 32));
    std::vector<std::string> debug;
    for (const appmgr::DozudRegistry::Command& command : registry->commands()) debug.push_back(command.name);
    EXPECT_EQ(debug, shell);
    ASSERT_EQ(debug.size(), 29u);
    EXPECT_EQ(registry->commands()[3].help, "Set all FP debug bits");

    const appmgr::DozudRegistry::Command* showDbg = registry->find("S5_fpshell_showDbg");
    ASSERT_NE(showDbg, nullptr);
    StandInFastPath fp;
    fp.start("RD.5.1");
    fp.gd->debugBits = 0x42;
    const ose::PROCESS runnerBlock = ose::get_bid(showDbg->runner);
    ose::set_envp(runnerBlock, fp::kFpGlobalDataVar,
                  reinterpret_cast<ose::OSADDRESS>(static_cast<fp::fp_FatalSettings*>(fp.gd.get())));
    ose::set_envp(runnerBlock, kFpPidVar, fp.pid);
    std::vector<std::string> lines;
    // The proxy receives the printed text piece by piece, and the comparison below also pins the
    // split into three pieces.
    const ose::PROCESS proxy =
        appmgr::start_print_proxy("fpshell_dbg_proxy", [&](const std::string& text) { lines.push_back(text); });
    int32_t result = -1;
    // Two answers are checked: the call's own, that the command was run, and the command's result,
    // which starts at -1 to show that it was written.
    ASSERT_EQ(appmgr::dozud_run(*showDbg, "", proxy, &result), 0);
    EXPECT_EQ(result, 0);
    EXPECT_EQ(lines, (std::vector<std::string>{">> DuZA FP - Debug bits\n", kUnderline, "Debug Bits: 0x00000042\n"}));
    EXPECT_TRUE(fp.runsOn());
    ose::kill_proc(proxy);
    ose::set_envp(runnerBlock, fp::kFpGlobalDataVar, 0);
    ose::set_envp(runnerBlock, kFpPidVar, 0);
  });
}

TEST_F(FpDebugShell, WithoutTheFastPathsVariablesEveryCommandFailsAndTouchesNoProcess) {
  in_box([] {
    StandInFastPath fp;
    // Started but not published: the process and its data exist, yet the commands have no way to
    // find them.
    fp.start("RD.3.1");
    for (const char* command :
         {"fpshell_setDbg", "fpshell_showDbg", "fpshell_showVS", "fpshell_dumpTlsCtxBlk", "fpshell_showViCounters",
          "fpshell_showRandom", "fpshell_showWmurRcvLimitCount", "fpshell_showIQ", "fpshell_showAllContexts",
          "fpshell_allocTCB", "fpshell_showDfaCounters", "fpshell_makeFulcrumLbd"}) {
      SCOPED_TRACE(command);
      // The extra word gives a command that takes an argument one to read, so the failure comes
      // from the lookup and not from a missing argument.
      const CommandRun result = run(fp.block, {command, "1"});
      EXPECT_EQ(result.result, 20);
      EXPECT_EQ(result.printed, "ERROR - Unable to get FP info from env!\n");
      EXPECT_EQ(fp.gd->debugBits, 0u);
      EXPECT_TRUE(fp.runsOn());
    }
    // One of the two is not enough.
    ose::set_envp(fp.block, kFpPidVar, fp.pid);
    EXPECT_EQ(run(fp.block, {"fpshell_setDbg"}).result, 20);
    EXPECT_EQ(fp.gd->debugBits, 0u);
  });
}

TEST_F(FpDebugShell, TheDebugWordsSetAndCleared) {
  in_box([] {
    StandInFastPath fp;
    fp.start("RD.3.1");
    fp.publish();
    CommandRun result = run(fp.block, {"fpshell_setDbg"});
    EXPECT_EQ(result.result, 0);
    EXPECT_EQ(result.printed, std::string(">> DuZA FP - Setting all FP debug bits\n") + kUnderline);
    EXPECT_EQ(fp.gd->debugBits, 0xFFFFFFFFu);
    EXPECT_EQ(fp::g_debug, 999u);
    EXPECT_EQ(fp.gd->fulcrum.debugFlag, 1);
    EXPECT_EQ(fp.gd->fulcrum.debugLevel, 999);
    for (int kind : {0, 1, 2, 3}) EXPECT_EQ(fp.gd->requestContexts[kind].debugLevel, 999u) << kind;
    EXPECT_EQ(fp.gd->requestContexts[4].debugLevel, 0u) << "the response policies' context is not traced";
    EXPECT_EQ(run(fp.block, {"fpshell_showDbg"}).printed,
              std::string(">> DuZA FP - Debug bits\n") + kUnderline + "Debug Bits: 0xffffffff\n");

    // Run after everything was set, so the zeros that follow are the work of this command and not
    // the initial state.
    EXPECT_EQ(run(fp.block, {"fpshell_clrDbg"}).printed,
              std::string(">> DuZA FP - Clearing all FP debug bits\n") + kUnderline);
    EXPECT_EQ(fp.gd->debugBits, 0u);
    EXPECT_EQ(fp::g_debug, 0u);
    EXPECT_EQ(fp.gd->fulcrum.debugFlag, 0);
    EXPECT_EQ(fp.gd->fulcrum.debugLevel, 0);
    for (int kind : {0, 1, 2, 3}) EXPECT_EQ(fp.gd->requestContexts[kind].debugLevel, 0u) << kind;

    EXPECT_EQ(run(fp.block, {"fpshell_setFpframeDebug"}).result, 0);
    // The bits were cleared just before, so equality shows that exactly 0x800, 0x200, 0x2 and 0x1
    // are set and that no other bit is touched.
    EXPECT_EQ(fp.gd->debugBits, 0x00000A03u);
    EXPECT_TRUE(fp.runsOn()) << "started again after its work";
  });
}

TEST_F(FpDebugShell, OutputsOfTheCommands) {
  in_box([] {
    StandInFastPath fp;
    fp.start("RD.3.1");
    fp.publish();
    fp.gd->wmurRcvLimitCount = 0x2a;
    // One entry in the tables gives the VS dump something to print, while the QP dump shows what
    // remains with no entry: the rule and the closing line.
    ASSERT_TRUE(fp.gd->tables.allocateVSEntry(5));
    struct Case {
      std::vector<std::string> words;
      int result;
      std::string printed;  // the whole output, or its start when `prefix`
      bool prefix = false;
    };
    const std::string line = kUnderline;
    // The prefix rows are those whose output goes on with more than the test pins. The first row
    // lacks its argument and gets the usage line with result 20. In the second no VI is attached
    // to the global data, and the command still ends with 0, printing the rule alone.
    const std::vector<Case> cases = {
        {{"fpshell_setViDbg"}, 20, "S3_fpshell_setViDbg <level>\n"},
        {{"fpshell_setViDbg", "0x10"}, 0, line},
        {{"fpshell_showWmurRcvLimitCount"},
         0,
         ">> DuZA FP - WMUR::RCVLIMIT count\n" + line + "WMUR::RCVLIMIT count: 0x0000002a\n"},
        {{"fpshell_showViCounters"},
         0,
         ">> DuZA FP - VI Counters\n" + line +
             "-------------------------------------------------\nVI messages sent  : 0\nVI macros sent    : 0\n"
             "VI responses rcvd : 0\n-------------------------------------------------\n"},
        {{"fpshell_showVS"}, 0, line + "--== Virtual Service Table Entry (0005) ==--\n", true},
        {{"fpshell_showQP"}, 0, line + ">> SCPI QP Dump Complete\n"},
        {{"fpshell_showRandom"}, 0, ">> DuZA FP - Random Class details\n" + line + "Random remaining in buf", true},
        {{"fpshell_ftpTest"}, 0, ""},
    };
    for (const Case& c : cases) {
      SCOPED_TRACE(c.words[0]);
      const CommandRun result = run(fp.block, c.words);
      EXPECT_EQ(result.result, c.result);
      if (c.prefix)
        EXPECT_EQ(result.printed.substr(0, c.printed.size()), c.printed);
      else
        EXPECT_EQ(result.printed, c.printed);
    }
    const std::string vs = run(fp.block, {"fpshell_showVS"}).printed;
    EXPECT_NE(vs.find("\n>> SCPI VS Dump Complete\n"), std::string::npos);
    // The closing line has 25 characters with its line feed, so its last occurrence at size - 25
    // means that nothing follows it.
    EXPECT_EQ(vs.rfind(">> SCPI VS Dump Complete\n"), vs.size() - 25) << "the trailer after the dump";
    EXPECT_TRUE(fp.runsOn());
  });
}

// The block managers' figures as the first provisioning update leaves
// them, the DLE's with its gate.
TEST_F(FpDebugShell, TheBlockManagersDumps) {
  in_box([] {
    // The table and the two processes come first because the managers below get their blocks from
    // this service. The inner scope destroys the managers before the service is killed.
    appmgr::RegionTable regions;
    const ose::PROCESS service = appmgr::start_memory_service(regions);
    const ose::PROCESS cleanup = appmgr::start_memory_cleanup(regions);
    {
      test::C14ViDouble vi;  // outlives the managers that post on it
      StandInFastPath fp;
      fp.start("RD.3.1");
      fp.publish();
      fp.gd->sslBuffers.initialize(3072, 4, "ssl_blk@7", false, true, nullptr);
      // At least 2 and at most 4 blocks of 4 buffers. The minimum is set up at once: the dump
      // shows a block usage of 2 although a single buffer has been taken.
      fp.gd->sslBuffers.setCapacity(2, 4);
      void* taken = fp.gd->sslBuffers.allocBuf();
      fp.gd->dleGorBuffers.init(64, 3, "gor_blk_dle@7", &vi, [](C14Vi*, void*, C14RespWrap*, void*) {});
      // Gives the dump a closing to count. It shows one opening as well, though the test itself
      // does not open the gate.
      fp.gd->dleGorBuffers.closeGate();
      EXPECT_EQ(run(fp.block, {"fpshell_dumpSSLBufBlk"}).printed,
                std::string(kUnderline) +
                    "Block Manager Info for \"ssl_blk@7\"\nBufSize=3072, NumBufsPerBlock=4\nBuf Usage=1, Buf Peak=1\n"
                    "Min=2, Max=4, Block Usage=2, Block Peak=2, Quiesce=false, Global=false, Cacheable=true\n");
      // The times between these pieces vary from run to run, so the text around them is matched
      // instead of the whole output.
      const std::string dle = run(fp.block, {"fpshell_dumpDLEGORBlk"}).printed;
      EXPECT_EQ(dle.rfind(std::string(kUnderline) + "Block Manager Info for \"gor_blk_dle@7\"\n", 0), 0u) << dle;
      EXPECT_NE(dle.find("\nGate Opens: 1\nGate Closes: 1\nGate Open Time: "), std::string::npos) << dle;
      EXPECT_NE(dle.find(" (ms)\nGate Close Time: "), std::string::npos) << dle;
      fp.gd->httpSessions.init(2, "http_act_sess_blk@7");
      fp.gd->httpSessions.setCapacity(1, 3);
      _httpSession* session = fp.gd->httpSessions.getSession();
      // The size of a session buffer is taken from the manager, since it depends on the layout of
      // the session type.
      EXPECT_EQ(run(fp.block, {"fpshell_dumpActSesBlk"}).printed,
                std::string(kUnderline) + "Block Manager Info for \"http_act_sess_blk@7\"\nBufSize=" +
                    std::to_string(fp.gd->httpSessions.bufSize) +
                    ", NumBufsPerBlock=2\nBuf Usage=1, Buf Peak=1\n"
                    "Min=1, Max=3, Block Usage=1, Block Peak=1, Quiesce=false, Global=false, Cacheable=true\n");
      EXPECT_TRUE(fp.runsOn());
      // The session and the buffer go back to their managers before the end of the scope destroys
      // these.
      fp.gd->httpSessions.freeSession(session);
      fp.gd->sslBuffers.freeBuf(taken);
    }
    ose::kill_proc(cleanup);
    ose::kill_proc(service);
  });
}

// Each command reaches the fast path of the block it runs in.
TEST_F(FpDebugShell, EachSubscribersCommandFindsItsOwnFastPath) {
  in_box([] {
    StandInFastPath first, second;
    first.start("RD.3.1");
    // The second block stands for another subscriber, yet the same "S3_" command is run in both:
    // what decides is the block's variables. The bits change in the second global data and stay 0
    // in the first.
    second.start("RD.4.1");
    first.publish();
    second.publish();
    EXPECT_EQ(run(second.block, {"fpshell_setFpframeDebug"}).result, 0);
    EXPECT_EQ(second.gd->debugBits, 0x00000A03u);
    EXPECT_EQ(first.gd->debugBits, 0u);
    EXPECT_EQ(run(first.block, {"fpshell_showDbg"}).printed,
              std::string(">> DuZA FP - Debug bits\n") + kUnderline + "Debug Bits: 0x00000000\n");
  });
}

// The queues, timers and contexts of the stopped fast path, printed after it
// runs again.
TEST_F(FpDebugShell, TheQueuesTimersAndContextsAsTheFastPathHoldsThem) {
  in_box([] {
    StandInFastPath fp;
    fp.start("RD.3.1");
    fp.publish();
    const std::string line = kUnderline;
    EXPECT_EQ(run(fp.block, {"fpshell_showIQ"}).printed, ">> DuZA FP - IQ Status\n" + line +
                                                             "\nInterLayer Q:\n - Q Empty -\n"
                                                             "\nUnblock Q:\n - Q Empty -\n");
    const std::string idleWheel = run(fp.block, {"fpshell_showTimer"}).printed;
    EXPECT_EQ(idleWheel.rfind(">> DuZA FP - Timer Status\n" + line + ">>>SLOT[000]::This=", 0), 0u) << idleWheel;
    // The title, the rule and one line for each of the 256 slots; a timer would add a line.
    EXPECT_EQ(std::count(idleWheel.begin(), idleWheel.end(), '\n'), 2 + 256) << "every slot";
    const std::string shortTimers = run(fp.block, {"fpshell_showShortTimer"}).printed;
    // The clock value differs at each run, so the comparison stops in front of its digits.
    EXPECT_EQ(shortTimers.rfind(">> DuZA FP - Short Timer Status\n" + line + "Current gettbr(): 0x", 0), 0u);
    EXPECT_NE(shortTimers.find("\nThere are no active short timers\n"), std::string::npos) << shortTimers;

    // The inter-layer queue from a head past its first slot; the unblock
    // queue full, so its tail is its head.
    uint8_t contexts[2] = {};
    void* const a = &contexts[0];
    void* const b = &contexts[1];
    // Three messages go in and the first is taken out, leaving the codes 0x200 and 0x100, which
    // the dump has to print in that order, starting at the second slot.
    for (uint32_t code : {0x200u, 0x200u, 0x100u}) fp.gd->interlayerQ.append({a, b, code, {}});
    fp.gd->interlayerQ.removeHead();
    for (uint32_t code : {0x400u, 0x101u, 0x201u, 0x800u}) fp.gd->unblockQ.append({b, a, code, {}});
    char ab[80], ba[80];
    // The addresses are formatted here as the command prints them, at least eight hex digits and
    // more where the address needs them.
    std::snprintf(ab, sizeof ab, "t:0x%08lx, f:0x%08lx", static_cast<unsigned long>(reinterpret_cast<uintptr_t>(a)),
                  static_cast<unsigned long>(reinterpret_cast<uintptr_t>(b)));
    std::snprintf(ba, sizeof ba, "t:0x%08lx, f:0x%08lx", static_cast<unsigned long>(reinterpret_cast<uintptr_t>(b)),
                  static_cast<unsigned long>(reinterpret_cast<uintptr_t>(a)));
    const std::string abs = ab, bas = ba;
    // The codes cover the fallbacks as well: 0x201 belongs to a known class, TIMER, but has no
    // message name, while 0x800 has neither a class nor a message name.
    EXPECT_EQ(run(fp.block, {"fpshell_showIQ"}).printed,
              ">> DuZA FP - IQ Status\n" + line + "\nInterLayer Q:\n" +             //
                  "IQMsg: {" + abs + ", c:TIMER, m:TIMER_FIRED         }\n" +       //
                  "IQMsg: {" + abs + ", c:TLSG , m:TLS Message Received}\n" +       //
                  "\nUnblock Q:\n" +                                                //
                  "IQMsg: {" + bas + ", c:FTP  , m:FTPMSG_CREATE_ACTIVE_CONN}\n" +  //
                  "IQMsg: {" + bas + ", c:TLSG , m:Tx Close Request    }\n" +       //
                  "IQMsg: {" + bas + ", c:TIMER, m:TIMER - UNKNOWN     }\n" +       //
                  "IQMsg: {" + bas + ", c:UNKNOWN, m:UNKNOWN             }\n");

    timerNode node;
    // Nothing turns the wheel in this test, so a timer armed for 3 is found in slot 3.
    ASSERT_TRUE(fp.gd->timerWheel.armTimer(&node, 3));
    char slot[96];
    // The wheel's dump prints the low 32 bits of an address, hence the casts to unsigned. Head and
    // node show the same value because this node is the only one in its slot.
    std::snprintf(slot, sizeof slot,
                  "::Head=%08x\n  NODE::This=%08x::Anchor=", unsigned(reinterpret_cast<uintptr_t>(&node)),
                  unsigned(reinterpret_cast<uintptr_t>(&node)));
    const std::string armed = run(fp.block, {"fpshell_showTimer"}).printed;
    EXPECT_NE(armed.find("\n   SLOT[003]::This="), std::string::npos) << armed;
    EXPECT_NE(armed.find(slot), std::string::npos) << armed;
    // The node is a local that is destroyed before the global data, so it must leave the wheel
    // first.
    fp.gd->timerWheel.disarmTimer(&node);

    // The first timer expires before the second, and the user data 7 and 8 tell them apart in the
    // output, where the position of each shows the order.
    fp.gd->shortTimers.startTimer(a, 7, 1000);
    fp.gd->shortTimers.startTimer(b, 8, 2000);
    const std::string twoTimers = run(fp.block, {"fpshell_showShortTimer"}).printed;
    EXPECT_NE(twoTimers.find("Timer[0]::expirationTime="), std::string::npos) << twoTimers;
    EXPECT_NE(twoTimers.find("Timer[1]::"), std::string::npos) << twoTimers;
    EXPECT_LT(twoTimers.find("userData=0x00000007"), twoTimers.find("userData=0x00000008")) << "in expiry order";
    fp.gd->shortTimers.cancelTimer(a);
    fp.gd->shortTimers.cancelTimer(b);

    // Two registered contexts, one in use: one description, both counted.
    tlsgContext_t registered[2]{};
    for (uint32_t i = 0; i < 2; ++i) {
      registered[i].engineType = XTTE_TLSG;
      registered[i].regEntry.id = 40 + i;
      // Links the registry entry back to the context that contains it, so that the dump can get
      // from the registered entry to the description.
      registered[i].regEntry.ctx = &registered[i];
      fp.gd->contextRegistry.registerContext(&registered[i].regEntry);
    }
    registered[1].inUse = 1;
    const CommandRun all = run(fp.block, {"fpshell_showAllContexts"});
    EXPECT_EQ(all.result, 0);
    const std::string start = ">> DuZA FP - Active Contexts\n" + line + " Context Type: SRV\n";
    EXPECT_EQ(all.printed.rfind(start, 0), 0u) << all.printed;
    // Finds no second description behind the first. The closing count still says 2, as it includes
    // the context that is not in use.
    EXPECT_EQ(all.printed.find(" Context Type:", start.size()), std::string::npos) << "one in use: " << all.printed;
    // How a null pointer looks under %p depends on the C library, so the expected text is made
    // with the same format.
    char nil[24];
    std::snprintf(nil, sizeof nil, "%p", static_cast<void*>(nullptr));
    const std::string end = " writeBack ptr: " + std::string(nil) + "\nActive Contexts = 2\n";
    // Protects the subtraction below, which would wrap around on an output shorter than the
    // expected end.
    ASSERT_GE(all.printed.size(), end.size());
    EXPECT_EQ(all.printed.substr(all.printed.size() - end.size()), end) << all.printed;
    // The contexts are locals, so their entries leave the registry before the array is destroyed.
    for (tlsgContext_t& c : registered) fp.gd->contextRegistry.deregisterContext(&c.regEntry);
    EXPECT_TRUE(fp.runsOn());
  });
}

TEST_F(FpDebugShell, SelectionDecisionsOfEveryGroupWithAWeightTable) {
  in_box([] {
    StandInFastPath fp;
    fp.start("RD.3.1");
    fp.publish();
    const std::string header = std::string(">> DuZA FP - Execute LB Decisions for all known SGs\n") + kUnderline;
    EXPECT_EQ(run(fp.block, {"fpshell_makeFulcrumLbd"}).printed, header) << "no group: the header alone";

    scpitable_Tables& tables = fp.gd->tables;
    ASSERT_TRUE(tables.allocateSGEntry(7));
    ASSERT_TRUE(tables.allocateRSEntry(3));
    // The server is made active so that it can be chosen; it is the single target of group 7.
    tables.getRS(3)->state = ACTIVE;
    ASSERT_TRUE(tables.allocateSGEntry(9));  // configured, but no weight table
    const scpifulcrum_TargetEntry entries[] = {{3, 10}};
    // With one target of weight 10, the first three methods can only answer server 3, which makes
    // the output predictable.
    fp.gd->fulcrum.setSgWeightTable({7, 10, 0, 0, 1, entries});
    // A weight space short of 0xFFFF leaves source-sticky selection out (-2).
    const std::string dashes = "-------------------------------------------------\n";
    // The value fffffffe is -2 printed as eight hex digits. Group 9 must not appear at all, since
    // it has no weight table.
    EXPECT_EQ(run(fp.block, {"fpshell_makeFulcrumLbd"}).printed,
              header + dashes + "Service Group: 7\n" + "\tRR             : 00000003\n" +
                  "\tWRS            : 00000003\n" + "\tLC             : 00000003\n" + "\tSS (0x00000000): fffffffe\n" +
                  "\tSS (0x007EFFC0): fffffffe\n" + dashes);
    EXPECT_TRUE(fp.runsOn());
  });
}

TEST_F(FpDebugShell, TheDfaCountersByName) {
  in_box([] {
    StandInFastPath fp;
    fp.start("RD.3.1");
    fp.publish();
    fp.gd->dfaErrCount[0] = 5;
    // A count above the signed 32-bit range shows that the counters are printed as unsigned
    // numbers.
    fp.gd->dfaErrCount[12] = 4000000000u;
    const std::string printed = run(fp.block, {"fpshell_showDfaCounters"}).printed;
    const std::string head = std::string(">> DuZA FP - DFA Counters\n") + kUnderline +
                             "                              Error Code         Count\n" + kUnderline;
    ASSERT_EQ(printed.rfind(head, 0), 0u) << printed;
    std::vector<std::string> lines;
    // Steps from one line feed to the next behind the heading, and counts on the last line being
    // closed by one.
    for (size_t at = head.size(), end; at < printed.size(); at = end + 1) {
      end = printed.find('\n', at);
      lines.push_back(printed.substr(at, end - at));
    }
    ASSERT_EQ(lines.size(), 13u);
    EXPECT_EQ(lines[0], "        AUTOSTRR_INVALIDTRGTSESSIONSTATE:            5");
    EXPECT_EQ(lines[8], "                        GETOBJR_RCVLIMIT:            0");
    EXPECT_EQ(lines[12], "                                   OTHER:   4000000000");
    EXPECT_STREQ(dfa_err_count_str(11), "CRSES2R_NOSESSIONID");
    // The names end with index 12, and 13 gives the text for an unknown code.
    EXPECT_STREQ(dfa_err_count_str(13), "UNKN");
  });
}

// The request goes from the shell's process, unstopped; the answer, with
// its requester 999, reaches the fast path like any other (FpPeers).
TEST_F(FpDebugShell, ATemplateRequestOfTheShell) {
  in_box([] {
    StandInFastPath fp;
    fp.start("RD.3.1");
    fp.publish();
    // Makes this test the receiver of the request, so it can take the signal out of its own queue
    // and look at its content.
    fp.gd->c14m = ose::current_process();
    test::C14ViDouble vi;
    vi.viIndex = 6;
    fp.gd->vi = &vi;
    struct Case {
      std::vector<std::string> words;
      uint32_t key;
    };
    // The second case leaves out the argument, and the key in the request is then 0.
    for (const Case& c : {Case{{"fpshell_allocTCB", "42"}, 42}, Case{{"fpshell_allocTCB"}, 0}}) {
      SCOPED_TRACE(c.key);
      const CommandRun result = run(fp.block, c.words);
      EXPECT_EQ(result.result, 0);
      EXPECT_EQ(result.printed, std::string(">> TCB Request Sent\n") + kUnderline);
      // The list starts with the number of signals it names. With a timeout of 0 the request must
      // already be waiting when the command has ended.
      const ose::SIGSELECT sel[] = {1, 0x807};
      ose::SIGNAL* request = ose::receive_w_tmo(0, sel);
      ASSERT_NE(request, nullptr);
      // Twenty bytes are the signal number and four words of 4 bytes, read at the offsets 4, 8, 12
      // and 16. The third word is the viIndex of the double, 6, and the last is the key.
      EXPECT_EQ(ose::sigsize(&request), 20u);
      const std::vector<uint32_t> words = {ose::get32(request, 4), ose::get32(request, 8), ose::get32(request, 12),
                                           ose::get32(request, 16)};
      EXPECT_EQ(words, (std::vector<uint32_t>{1, 999, 6, c.key}));
      ose::free_buf(&request);
    }
    // The double is destroyed before the global data, which must not keep its address.
    fp.gd->vi = nullptr;
  });
}

TEST_F(FpDebugShell, TheViDebugLevelParsesAsPercentI) {
  in_box([] {
    StandInFastPath fp;
    fp.start("RD.3.1");
    fp.publish();
    test::C14ViDouble vi;
    fp.gd->vi = &vi;
    // The prefix chooses the base, as %i does for scanf: 0x10 is 16, 010 is octal 8 and 12 is
    // decimal.
    for (const auto& [text, level] : {std::pair{"0x10", 16u}, std::pair{"010", 8u}, std::pair{"12", 12u}}) {
      EXPECT_EQ(run(fp.block, {"fpshell_setViDbg", text}).result, 0) << text;
      EXPECT_EQ(vi.debugLevel, level) << text;
    }
    fp.gd->vi = nullptr;
  });
}

// A shell process killed while it prints what it held: the fast path was
// started before the printing and runs on, and the next command prints only
// its own text.
TEST_F(FpDebugShell, AShellKilledMidPrintLeavesTheFastPathRunning) {
  in_box([] {
    StandInFastPath fp;
    fp.start("RD.3.1");
    fp.publish();
    // Three entries make the dump long enough to go on past the third piece, where the shell is
    // killed.
    for (uint32_t id : {1u, 2u, 3u}) ASSERT_TRUE(fp.gd->tables.allocateVSEntry(id));
    ose::PROCESS shell = 0;
    std::vector<std::string> lines;
    const ose::PROCESS proxy = appmgr::start_print_proxy("fpshell_proxy", [&](const std::string& text) {
      lines.push_back(text);
      // Runs in the proxy while the shell is in the middle of its printing. The pid is known by
      // then, as the shell stores it before it runs the command.
      if (lines.size() == 3) ose::kill_proc(shell);
    });
    ose::test::spawn(
        "shell", 10,
        [proxy, &shell] {
          shell = ose::current_process();
          // Set on the shell's own process, this sends the command's printing to the proxy instead
          // of descriptor 1.
          ose::set_env(ose::current_process(), "DOZUD_PRINT_PROXY_PID", std::to_string(proxy).c_str());
          char name[] = "S3_fpshell_showVS";
          char* argv[] = {name};
          ose::shell_run_cmd(ose::shell_find_cmd(name), 1, argv);
          ADD_FAILURE() << "the shell was to be killed mid-print";
        },
        fp.block);
    // A killed process shows up as this type. Waiting for it keeps the checks below from running
    // while the kill is still under way.
    for (int i = 0; i < 1000 && ose::get_ptype(shell) != ose::OS_ZOOMBIE; ++i) ose::delay(1);
    ASSERT_EQ(ose::get_ptype(shell), ose::OS_ZOOMBIE);
    // Exactly three pieces: the shell printed nothing more after the kill.
    EXPECT_EQ(lines.size(), 3u);
    EXPECT_TRUE(fp.runsOn());
    EXPECT_EQ(run(fp.block, {"fpshell_showDbg"}).printed,
              std::string(">> DuZA FP - Debug bits\n") + kUnderline + "Debug Bits: 0x00000000\n")
        << "nothing left of the killed one's text";
    ose::kill_proc(proxy);
  });
}

// Two shells printing at once (each waits for its proxy between lines):
// each prints its own command's text, whole.
TEST_F(FpDebugShell, TwoShellsPrintingAtOnceEachPrintTheirOwnText) {
  in_box([] {
    StandInFastPath fp;
    fp.start("RD.3.1");
    fp.publish();
    for (uint32_t id : {1u, 2u}) ASSERT_TRUE(fp.gd->tables.allocateVSEntry(id));
    ASSERT_TRUE(fp.gd->tables.allocateSGEntry(4));
    // The reference texts are taken one after the other, with no second shell running, and through
    // the file instead of a proxy.
    const std::string vs = run(fp.block, {"fpshell_showVS"}).printed;
    const std::string sg = run(fp.block, {"fpshell_showSG"}).printed;
    std::string printed[2];
    int ended = 0;
    bool go = false;  // both shells wait for it, then run side by side
    const char* const commands[2] = {"S3_fpshell_showVS", "S3_fpshell_showSG"};
    for (int i = 0; i < 2; ++i) {
      // Each shell gets a proxy and a string of its own, so text printed by the wrong shell would
      // appear in the wrong string.
      const ose::PROCESS proxy =
          appmgr::start_print_proxy(i == 0 ? "fpshell_proxy_vs" : "fpshell_proxy_sg",
                                    [&printed, i](const std::string& text) { printed[i] += text; });
      // The proxy and the index are captured by value because they change or end with the loop,
      // while the process starts its work after it. The shared variables go by reference and live
      // until both shells have ended.
      ose::test::spawn(
          "shell", 10,
          [&, proxy, i] {
            while (!go) ose::delay(1);
            ose::set_env(ose::current_process(), "DOZUD_PRINT_PROXY_PID", std::to_string(proxy).c_str());
            std::string name = commands[i];
            char* argv[] = {name.data()};
            ose::shell_run_cmd(ose::shell_find_cmd(name.c_str()), 1, argv);
            // The shell ends its own proxy once the command has returned, and reports itself as
            // ended last, so the strings are complete when the test compares them.
            ose::kill_proc(proxy);
            ++ended;
          },
          fp.block);
    }
    // Set after both shells exist, so neither can finish its printing before the other has
    // started.
    go = true;
    for (int i = 0; i < 1000 && ended < 2; ++i) ose::delay(1);
    ASSERT_EQ(ended, 2);
    EXPECT_EQ(printed[0], vs);
    EXPECT_EQ(printed[1], sg);
  });
}

}  // namespace
}  // namespace duza
