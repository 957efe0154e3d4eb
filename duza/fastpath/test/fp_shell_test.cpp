// The developer commands as an operator runs them from the OS shell: in a
// process of the fast path's block, their lines on its standard output.
#include "duza/fastpath/fp_shell.h"

#include <gtest/gtest.h>

#include <memory>
#include <functional>
#include <string>
#include <vector>

#include "duza/fastpath/fp_global_data.h"
#include "duza/fastpath/fp_output.h"
#include "ose/files.h"
#include "ose/services.h"
#include "ose/test_kernel.h"
#include "runtime_fixture.h"

namespace duza {
namespace {

constexpr char kUnderline[] = "______________________________________________________\n";

// A slice's fast path: its global data and a process that counts its passes.
struct StandInFastPath {
  std::unique_ptr<fp_GlobalData> gd = std::make_unique<fp_GlobalData>();
  ose::PROCESS block = 0;
  ose::PROCESS pid = 0;
  uint64_t passes = 0;

  ~StandInFastPath() {
    if (pid != 0) ose::kill_proc(pid);
  }
  void start(const char* name) {
    block = ose::create_block(name, 0, false, 0, false);
    scpiframe_nameContexts(gd->requestContexts);
    pid = ose::test::spawn(
        name, 16,
        [this] {
          for (;;) {
            ++passes;
            ose::delay(1);
          }
        },
        block);
  }
  void publish() const {
    ose::set_envp(block, fp::kFpGlobalDataVar,
                  reinterpret_cast<ose::OSADDRESS>(static_cast<fp::fp_FatalSettings*>(gd.get())));
    ose::set_envp(block, kFpPidVar, pid);
  }
  // Whether the process goes on with its passes (within a deadline).
  bool runsOn() const {
    const uint64_t seen = passes;
    for (int i = 0; i < 1000 && passes == seen; ++i) ose::delay(1);
    return passes != seen && ose::get_pcb(pid)->status != ose::ProcStatus::stopped;
  }
};

struct CommandRun {
  int result = -1;
  std::string printed;
};

// The whole text of the file `path`.
std::string file_text(const std::string& path) {
  std::string text;
  const int fd = ose::open(path.c_str(), ose::EFS_O_RDONLY);
  if (fd < 0) return text;
  char chunk[512];
  for (int n; (n = int(ose::read(fd, chunk, sizeof chunk))) > 0;) text.append(chunk, size_t(n));
  ose::close(fd);
  return text;
}

// The command `words` run in a process of `block`, its standard output a
// file of its own.
CommandRun run_command(ose::PROCESS block, std::vector<std::string> words) {
  static int serial = 0;
  const std::string out = "/ftl0/fpshell_out" + std::to_string(++serial);
  CommandRun run;
  bool done = false;
  ose::test::spawn(
      "shell", 10,
      [&] {
        // Descriptors 0 and 1: the commands print on 1.
        ose::open(out.c_str(), ose::EFS_O_WRONLY | ose::EFS_O_CREAT);
        ose::open(out.c_str(), ose::EFS_O_WRONLY);
        std::vector<char*> argv;
        for (std::string& word : words) argv.push_back(word.data());
        run.result = ose::shell_run_cmd(ose::shell_find_cmd(argv[0]), int(argv.size()), argv.data());
        done = true;
      },
      block);
  for (int i = 0; i < 1000 && !done; ++i) ose::delay(1);
  EXPECT_TRUE(done) << words[0];
  run.printed = file_text(out);
  return run;
}

class FpDebugShell : public ::testing::Test {
 protected:
  // `body` in a card's module, the commands of subscriber 3 installed.
  static void in_box(const std::function<void()>& body) {
    loadmod::test::in_module(
        [&] {
          fpshell_installCmds(3);
          body();
        },
        true);
  }
  static CommandRun run(ose::PROCESS block, std::vector<std::string> words) {
    words[0] = "S3_" + words[0];
    return run_command(block, std::move(words));
  }
};

TEST_F(FpDebugShell, EveryCommandIsRegisteredInOrderWithItsHelpText) {
  in_box([] {
    const std::vector<std::pair<std::string, std::string>> expected = {
        {"fpshell_setDbg", "Set all FP debug bits"},
        {"fpshell_setFpframeDebug", "Set fpframe debug bits"},
        {"fpshell_clrDbg", "Clear all FP debug bits"},
        {"fpshell_showDbg", "Show all FP debug bits"},
        {"fpshell_setViDbg", "Set VI debug level"},
        {"fpshell_showPIP", "Show SCPI PIP cfg and state"},
        {"fpshell_showVS", "Show SCPI VS cfg"},
        {"fpshell_showQP", "Show SCPI QP cfg"},
        {"fpshell_showSG", "Show SCPI SG cfg"},
        {"fpshell_showPP", "Show SCPI PP cfg"},
        {"fpshell_showRS", "Show SCPI RS cfg"},
        {"fpshell_dumpFulcrumWeightTable", "Dump the FULCRUM weight table"},
        {"fpshell_dumpTlsCtxBlk", "Dump TLS Context Block Mgr"},
        {"fpshell_dumpFwdCtxBlk", "Dump Fwd Engine Context Block Mgr"},
        {"fpshell_dumpSSLBufBlk", "Dump SSL Buffer Block Mgr"},
        {"fpshell_dumpDLEGORBlk", "Dump DLE GOR Block Mgr"},
        {"fpshell_dumpSRPGORBlk", "Dump SRP GOR Block Mgr"},
        {"fpshell_showViCounters", "Show VI Counters"},
        {"fpshell_showRandom", "Show ``random'' details"},
        {"fpshell_showWmurRcvLimitCount", "Show WMUR::RCVLIMIT count"},
        {"fpshell_ftpTest", "Ftp Test"},
    };
    std::vector<std::string> names;
    for (const std::string& name : ose::shell_cmd_names())
      if (name.rfind("S3_", 0) == 0) names.push_back(name);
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

TEST_F(FpDebugShell, WithoutTheFastPathsVariablesEveryCommandFailsAndTouchesNoProcess) {
  in_box([] {
    StandInFastPath fp;
    fp.start("RD.3.1");
    for (const char* command : {"fpshell_setDbg", "fpshell_showDbg", "fpshell_showVS", "fpshell_dumpTlsCtxBlk",
                                "fpshell_showViCounters", "fpshell_showRandom", "fpshell_showWmurRcvLimitCount"}) {
      SCOPED_TRACE(command);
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

    EXPECT_EQ(run(fp.block, {"fpshell_clrDbg"}).printed,
              std::string(">> DuZA FP - Clearing all FP debug bits\n") + kUnderline);
    EXPECT_EQ(fp.gd->debugBits, 0u);
    EXPECT_EQ(fp::g_debug, 0u);
    EXPECT_EQ(fp.gd->fulcrum.debugFlag, 0);
    EXPECT_EQ(fp.gd->fulcrum.debugLevel, 0);
    for (int kind : {0, 1, 2, 3}) EXPECT_EQ(fp.gd->requestContexts[kind].debugLevel, 0u) << kind;

    EXPECT_EQ(run(fp.block, {"fpshell_setFpframeDebug"}).result, 0);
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
    ASSERT_TRUE(fp.gd->tables.allocateVSEntry(5));
    struct Case {
      std::vector<std::string> words;
      int result;
      std::string printed;  // the whole output, or its start when `prefix`
      bool prefix = false;
    };
    const std::string line = kUnderline;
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
    EXPECT_EQ(vs.rfind(">> SCPI VS Dump Complete\n"), vs.size() - 25) << "the trailer after the dump";
    EXPECT_TRUE(fp.runsOn());
  });
}

// Each command reaches the fast path of the block it runs in.
TEST_F(FpDebugShell, EachSubscribersCommandFindsItsOwnFastPath) {
  in_box([] {
    StandInFastPath first, second;
    first.start("RD.3.1");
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

}  // namespace
}  // namespace duza
