// The developers' print commands as a developer meets them: registered by
// the processes that own the objects, run by the card's shell daemon
// "ose_shelld" in those processes' proxies, their output read as text from
// where the registering process prints.
#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <string>

#include "agent_fixture.h"
#include "appmgr/shell_daemon.h"
#include "fulcrum/shc_group_record.h"
#include "fulcrum/shc_probe.h"
#include "fulcrum/shc_profile_record.h"
#include "fulcrum/shc_scheduler.h"
#include "fulcrum/shc_signals.h"
#include "fulcrum/shc_shell.h"
#include "fulcrum/shc_utility.h"
#include "kslsock_standin.h"
#include "ose/bytes.h"
#include "ose/files.h"
#include "ose/services.h"
#include "appmgr/testing/shell_client.h"
#include "utils/fmt.h"

namespace fulcrum::test {
namespace {

using namespace ose::test;
using appmgr::test::ShellClient;
using cairn::test::settle;

// A probe object that prints its slot.
struct RecordingProbe : ShcProbePrinter {
  explicit RecordingProbe(int slot) : slot(slot) {}
  void PrintServerHealthInfo() const override { utils::fdprintf(1, "L4 probe of slot %d\n", slot); }
  int slot;
};

class ShcShell : public cairn::test::AgentTest {
 protected:
  // Runs `body` with the shell daemon and a block of vSwitch 2.
  void withShell(const std::function<void()>& body) {
    shcForgetShellObjects();
    run([&] {
      client.daemon = appmgr::start_shell_daemon();
      block = ose::create_block("fulcrum", 0, false, 0, false);
      ose::set_env(block, "VAZI_SUBSCRIBER", "2");
      body();
    });
  }

  // A probe process of vSwitch 2 that prints into `file` and stores its
  // object with the L4 init function.
  ose::PROCESS probe(const char* name, int slot, const std::string& file) {
    const ose::PROCESS pid = spawn(
        name, 20,
        [slot, file] {
          int fd = ose::open(file.c_str(), ose::EFS_O_WRONLY | ose::EFS_O_CREAT | ose::EFS_O_TRUNC);
          ose::dup2(fd, 1);
          ose::close(fd);
          RecordingProbe object(slot);
          shc_initL4InfoShellCmd(&object);
          ose::delay(100000000);
        },
        block);
    settle();
    return pid;
  }

  void shell(const char* line) { ASSERT_TRUE(client.run(line)) << line; }
  std::string said(const std::string& file) { return client.said(file); }

  ose::PROCESS block = 0;
  ShellClient client;
};

TEST_F(ShcShell, TheFirstProbeOfAMethodRegistersAndLaterOnesFillTheirSlots) {
  withShell([&] {
    probe("shcL4.5", 5, "/ram/first");
    ASSERT_NE(ose::shell_find_cmd("shc-pL4.2"), 0u) << "registered with the vSwitch of the block";
    const ose::PROCESS second = probe("shcL4.7", 7, "/ram/second");
    // The command runs in the first process's proxy, so everything it prints
    // lands where the first process prints.
    const struct {
      const char* line;
      const char* output;
    } cases[] = {
        {"shc-pL4.2 5", "L4 probe of slot 5\n"},
        {"shc-pL4.2 7", "L4 probe of slot 7\n"},
        {"shc-pL4.2 6", "\n No such service group...\n"},
        {"shc-pL4.2 100", "\n No such service group...\n"},
        {"shc-pL4.2 -1", "\n No such service group...\n"},
        {"shc-pL4.2 5x", "\n No such service group...\n"},
        {"shc-pL4.2 4294967301", "\n No such service group...\n"},
        {"shc-pL4.2", "\t Please enter a service group..."},
    };
    for (const auto& c : cases) {
      shell(c.line);
      EXPECT_EQ(said("/ram/first"), c.output) << c.line;
    }
    EXPECT_EQ(said("/ram/second"), "") << "the second process registered nothing";
    // A probe process that ends leaves no object behind to print.
    ose::kill_proc(second);
    settle();
    shell("shc-pL4.2 7");
    EXPECT_EQ(said("/ram/first"), "\n No such service group...\n");
  });
}

TEST_F(ShcShell, AProbeProcessBeyondTheTableRegistersNothing) {
  withShell([&] {
    probe("shcL4.100", 100, "/ram/out");
    EXPECT_EQ(ose::shell_find_cmd("shc-pL4.2"), 0u);
    probe("shcL4.99", 99, "/ram/out");
    ASSERT_NE(ose::shell_find_cmd("shc-pL4.2"), 0u);
    shell("shc-pL4.2 99");
    EXPECT_EQ(said("/ram/out"), "L4 probe of slot 99\n");
  });
}

// A real probe of `Probe`'s method, configured as the realm master would
// (it plays its own realm master), printing into `file`; it stays.
template <class Probe>
void configuredProbe(const char* file) {
  int fd = ose::open(file, ose::EFS_O_WRONLY | ose::EFS_O_CREAT | ose::EFS_O_TRUNC);
  ose::dup2(fd, 1);
  ose::close(fd);
  ose::set_envp(ose::current_process(), "RealmMasterProcId", ose::current_process());
  Probe probe;
  probe.Initialize();
  ose::SIGNAL* profile = ose::alloc(632, RM_PROBE_CFG_UPDATE);
  std::memset(reinterpret_cast<uint8_t*>(profile) + 4, 0, 628);
  ose::put32(profile, 8, kShcOperCreate);
  ose::put_text(profile, 12 + kShcProfileName, kShcProfileNameWidth, "web");
  ose::put32(profile, 12 + kShcProfileInterval, 30);
  ose::put32(profile, 12 + kShcProfileTimeout, 2);
  ose::SIGNAL* group = ose::alloc(272 + 92, RM_PROBE_CFG_UPDATE);
  std::memset(reinterpret_cast<uint8_t*>(group) + 4, 0, 268 + 92);
  ose::put32(group, 4, 1000);
  ose::put32(group, 8, kShcOperCreate);
  ose::put32(group, 16, 1);
  ose::put32(group, 24, 12);
  ose::put_text(group, 32, 65, "shop");
  ose::put_text(group, 97, 66, "web");
  ose::put32(group, 164 + kShcRealServiceAddress, 0x0A000105);
  ose::put16(group, 164 + kShcRealServicePort, 8080);
  for (ose::SIGNAL* sig : {profile, group}) {
    ose::send(&sig, ose::current_process());
    probe.ServeSignal(ose::receive(Sel{RM_PROBE_CFG_UPDATE}));
  }
  ose::delay(100000000);
}

// Each method's print command with the subscriber suffix, in the process of
// slot 3: the banner, the profile, the group and its targets.
TEST_F(ShcShell, TheProbesPrintCommandsShowTheirProfilesAndTargets) {
  struct Case {
    const char* process;
    void (*body)(const char* file);
    const char* command;
    const char* banner;
  };
  const Case cases[] = {
      {"shcLayerThree.3", configuredProbe<ShcLayerThree>, "shc-pL3.2 3", "ShcLayerThree (ICMP) process"},
      {"shcLayerThreeRcv.3", configuredProbe<ShcLayerThreeReceive>, "shc-pL3r.2 3",
       "ShcLayerThreeReceive (ICMP) process"},
      {"shcLayerFour.3", configuredProbe<ShcLayerFour>, "shc-pL4.2 3", "ShcLayerFour (TCP) process"},
      {"shcHttp.3", configuredProbe<ShcHttp>, "shc-pHttp.2 3", "ShcHttp (HTTP) process"},
      {"shcFtp.3", configuredProbe<ShcFtp>, "shc-pFtp.2 3", "ShcFtp (FTP) process"},
      {"shcUDns.3", configuredProbe<ShcUDns>, "shc-pUdns.2 3", "ShcUDns (DNS over UDP) process"},
      {"shcTDns.3", configuredProbe<ShcTDns>, "shc-pTdns.2 3", "ShcTDns (DNS over TCP) process"},
      {"shcURadius.3", configuredProbe<ShcURadius>, "shc-pRadius.2 3", "ShcURadius (RADIUS) process"},
      {"shcURaw.3", configuredProbe<ShcURaw>, "shc-pUraw.2 3", "ShcURaw (raw UDP) process"},
      {"shcTRaw.3", configuredProbe<ShcTRaw>, "shc-pTraw.2 3", "ShcTRaw (raw TCP) process"},
  };
  withShell([&] {
    kosInetApi::test::start_kslsock(0);
    for (const Case& c : cases) {
      const std::string file = std::string("/ram/") + c.process;
      spawn(
          c.process, 20, [&c, file] { c.body(file.c_str()); }, block);
    }
    settle();
    for (const Case& c : cases) {
      shell(c.command);
      const std::string out = said(std::string("/ram/") + c.process);
      for (const char* part : {c.banner, "profile 'web' interval 30 timeout 2", "service group 12 'shop' profile 'web'",
                               "10.0.1.5:8080 status"})
        EXPECT_NE(out.find(part), std::string::npos) << c.command << ": " << part << " in\n" << out;
    }
  });
}

// The developer command of vSwitch 2, registered by a stand-in for its realm
// master that prints into /ram/shc.
class ShcDevCommand : public ShcShell {
 protected:
  void withShc(const std::function<void()>& body) {
    withShell([&] {
      spawn(
          "shcRealmMaster.2", 20,
          [] {
            int fd = ose::open("/ram/shc", ose::EFS_O_WRONLY | ose::EFS_O_CREAT | ose::EFS_O_TRUNC);
            ose::dup2(fd, 1);
            ose::close(fd);
            shc_initRMInfoShellCmd(nullptr);
            ose::delay(100000000);
          },
          block);
      settle();
      body();
    });
    shcEnv = ShcEnv{};
  }
  std::string shc(const std::string& line) {
    shell(("shc.2 " + line).c_str());
    return said("/ram/shc");
  }
  static bool has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }
};

TEST_F(ShcDevCommand, DebugLevelSetsTheMaskAndPrintsTheLegend) {
  withShc([&] {
    const std::string out = shc("debug-level 33");
    EXPECT_EQ(shcEnv.debugLevel, kShcDbgError | kShcDbgInfo);
    EXPECT_TRUE(has(out, "...shc_dev_api called...argc 3, cmd: debug-level, arg1 33, arg2 , arg3 , arg4  arg5 \n"))
        << out;
    EXPECT_TRUE(has(out, " the current debug level is 33\n\n   where...  \n")) << out;
    EXPECT_TRUE(has(out, "      Error:  00000001 1\n")) << out;
    EXPECT_TRUE(has(out, "       Info:  00000020 1\n")) << out;
    EXPECT_TRUE(has(out, "    RxError:  00000002 0\n")) << out;
    EXPECT_TRUE(has(out, "   SigTrace:  00000800 0\n")) << out;
    size_t legend = 0;
    for (size_t at = 0; (at = out.find(":  00000", at)) != std::string::npos; ++at) ++legend;
    EXPECT_EQ(legend, 12u);
  });
}

TEST_F(ShcDevCommand, MallocModeChangesOnlyWhatIsGiven) {
  withShc([&] {
    const std::string out = shc("malloc-mode 1");
    EXPECT_EQ(shcEnv.mallocMode, 1u);
    EXPECT_EQ(shcEnv.mallocRetries, ShcEnv{}.mallocRetries);
    EXPECT_EQ(shcEnv.mallocDelay, ShcEnv{}.mallocDelay);
    EXPECT_TRUE(has(out, " Malloc-Cfg mode: 1, retries: 1000, delay: 2 (mode: 1-simple, 2-graceful, 3-stop)\n")) << out;
    shc("malloc-mode 3 7 9");
    EXPECT_EQ(shcEnv.mallocRetries, 7u);
    EXPECT_EQ(shcEnv.mallocDelay, 9u);
  });
}

TEST_F(ShcDevCommand, EachWordIsSetAndPrinted) {
  const struct {
    const char* cmd;
    uint32_t ShcEnv::*field;
    const char* line;
  } cases[] = {
      {"wait-delay", &ShcEnv::waitDelay, " the current wait-delay is 1\n\n"},
      {"otw-retry", &ShcEnv::otwRetry, " the current on-the-wire-retry is 1\n\n"},
      {"stagger", &ShcEnv::stagger, " the current stagger value is 1\n\n"},
      {"proc-priority", &ShcEnv::procPriority, " the current proc-priority is 1\n\n"},
      {"far-end-offset", &ShcEnv::farEndOffset, " the current far-end-offset is 1\n\n"},
      {"raw-tcp-frag-delay", &ShcEnv::rawTcpFragDelay, " the current raw-tcp-frag-delay is 1 ms\n\n"},
      {"scriptDebugMode", &ShcEnv::scriptDebugMode, " the current scriptDebugMode is 1 \n\n"},
      {"proc-share", &ShcEnv::procSharing, " the current proc-sharing is 1\n\n"},
      {"probe-list-dump", &ShcEnv::probeListDump, " the current probe-list-dump is 1\n\n"},
      {"error-stop", &ShcEnv::errorStop, " the current ErrorStop value is 1\n\n"},
      {"il-failure-wgt-adj", &ShcEnv::ilFailureWgtAdj, " the current il-failure-wgt-adj is 1\n\n"},
  };
  withShc([&] {
    for (const auto& c : cases) {
      shcEnv.*c.field = 0;
      const std::string out = shc(std::string(c.cmd) + " 1");
      EXPECT_EQ(shcEnv.*c.field, 1u) << c.cmd;
      EXPECT_TRUE(has(out, c.line)) << out;
    }
  });
}

TEST_F(ShcDevCommand, BadNumbersAndExtraArgumentsChangeNothing) {
  withShc([&] {
    for (const char* args : {"33x", "-1", "4294967296", "1 2", "99999999999999999999999999999999999999999999"}) {
      shcEnv.debugLevel = 5;
      const std::string out = shc(std::string("debug-level ") + args);
      EXPECT_EQ(shcEnv.debugLevel, 5u) << args;
      EXPECT_TRUE(has(out, "..usage: shc debug-level [mask]\n")) << out;
    }
    shcEnv.procPriority = 20;
    EXPECT_TRUE(has(shc("proc-priority 32"), "..error: invalid: arg1 32")) << "priorities run 0 to 31";
    EXPECT_EQ(shcEnv.procPriority, 20u);
    EXPECT_TRUE(has(shc("malloc-mode 4"), "..error: invalid: arg1 4"));
    EXPECT_EQ(shcEnv.mallocMode, ShcEnv{}.mallocMode);
    // Arguments are cut to 39 characters.
    const std::string out = shc("string-tests cmp " + std::string(50, 'a') + " " + std::string(39, 'a'));
    EXPECT_TRUE(has(out, "': 0\n")) << out;
    EXPECT_TRUE(has(shc("no-such-thing"), "shcDuza: unhandled command\n"));
  });
}

TEST_F(ShcDevCommand, TheSchedulerTableAsOneOperationEach) {
  withShc([&] {
    shc_SchedulerOutstanding_Clear();
    EXPECT_TRUE(has(shc("max-outstanding 30"), " the current max-outstanding is 30\n\n"));
    EXPECT_EQ(shc_ProbeReqSched.maxOutstanding, 30u);
    shc_SchedulerOutstanding_Add(0x1234)->count = 2;
    shc_ProbeReqSched.outstandingReqs = 5;
    EXPECT_TRUE(has(shc("calc-outstanding"), " the current calc-outstanding is expected: 5, total: 2, procs: 1\n\n"));
    EXPECT_EQ(shc_ProbeReqSched.outstandingReqs, 2u);
    shc_ProbeReqSched.startGood = 7;
    shc_ProbeReqSched.finished = 4;
    shc_ProbeReqSched.rejectPriority = 3;
    shc_ProbeReqSched.lastFlushTime = 1000;
    shc_ProbeReqSched.entries[0].lastTime = 1001;
    const std::string shown = shc("show-outstanding");
    EXPECT_TRUE(has(shown,
                    " curr-outstanding usedProcs: 1, max-outstanding: 30, outstanding-reqs: 2\n"
                    " start-good: 7, start-good-reserved: 0, start-bad: 0, finished: 4\n"
                    " Reject-Priority: 3, Reject-reserve: 2\n"
                    " Flush-stats: last time: 1000, curr-time: "))
        << shown;
    EXPECT_TRUE(has(
        shown, "\n  0 - 00001234 " + std::string(shc_ProbeReqSched.entries[0].name) + " - curr: 2, lastTime: 1001\n"))
        << "the entry: " << shown;
    shc("clear-outstanding");
    EXPECT_EQ(shc_ProbeReqSched.maxOutstanding, shc_ProbeReqSchedDefault.maxOutstanding);
    EXPECT_EQ(shc_SchedulerOutstanding_Find(0x1234), nullptr);
  });
}

TEST_F(ShcDevCommand, CountersHistoryAndTheSocketCount) {
  withShc([&] {
    shcEnv.rm_tx_cfg_sg = 4;
    shcEnv.mallocFailures = 2;
    EXPECT_TRUE(has(shc("stats-show"), "    rm_tx_cfg_sg    4\n"));
    shc("stats-clear");
    EXPECT_EQ(shcEnv.rm_tx_cfg_sg + shcEnv.mallocFailures, 0u);
    char history[40] = {};
    int percent = 0;
    const int rv = shc_FormatHistoryString(2684354560u, 3, history, sizeof history, &percent);
    char line[160];
    std::snprintf(line, sizeof line,
                  "..test-history:  samples: 3, value: 2684354560, buf: '%s', rv: %d, percentOK: %d\n", history, rv,
                  percent);
    EXPECT_TRUE(has(shc("test-history 3 2684354560"), line)) << line;
    for (const char* n : {"0", "2000", "3x", ""}) {
      EXPECT_TRUE(has(shc(std::string("socket-open ") + n), "should be called with arg1 1-1024\n")) << n;
    }
  });
}

TEST_F(ShcDevCommand, SocketOpenOpensAndClosesThroughTheSocketService) {
  withShc([&] {
    kosInetApi::test::start_kslsock(0);
    settle();
    const uint32_t before = kosInetApi::test::kslsock_requests();
    const std::string out = shc("socket-open 3");
    EXPECT_TRUE(has(out, "..socket-open: socks opened\n..socket-open: socks closed\n")) << out;
    EXPECT_TRUE(has(out, "..socket-open: mem free'ed.  Summary: req: 3, good: 3, bad: 0\n")) << out;
    EXPECT_GE(kosInetApi::test::kslsock_requests() - before, 6u) << "three opened, three closed";
    const uint32_t after = kosInetApi::test::kslsock_requests();
    shc("socket-open 0");
    shc("socket-open 2000");
    EXPECT_EQ(kosInetApi::test::kslsock_requests(), after) << "the usage opens nothing";
  });
}

TEST_F(ShcDevCommand, FlashCrowdNeedsTheResultsDatabaseAndTestAssertEndsOnlyTheCommand) {
  withShc([&] {
    const std::string out = shc("flash-crowd 7 high");
    EXPECT_TRUE(has(out, "..flash-crowd: ResultDB CLASS invalid\n")) << out;
    EXPECT_TRUE(has(out, "..flash-crowd: <sgNumber> <none|low|high>\n")) << out;
    EXPECT_TRUE(has(shc("test-assert"), "\n..error: invalid: arg1 must be set\n\n..test-assert <0 or 1> \n"));
    EXPECT_TRUE(has(shc("test-assert 1"), "\n...test-assert: testing 1 --DONE--\n\n"));
    const std::string asserted = shc("test-assert 0");
    EXPECT_TRUE(has(asserted, "\n...test-assert: testing 0  (val > 0)\n\n")) << asserted;
    EXPECT_FALSE(has(asserted, "--DONE--")) << "the assertion ended the command";
    EXPECT_TRUE(has(shc("help"), "  flash-crowd <sgNumber> <none|low|high>\n")) << "the module goes on";
  });
}

}  // namespace
}  // namespace fulcrum::test
