// Debug lines through the print proxy, and debug commands registered with the
// card's registry by handle and run by the module's command runner.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "appmgr/dozud_registry.h"
#include "appmgr/signals/dozud_signals.h"
#include "kos/dozud.h"
#include "ose/bytes.h"
#include "ose/kernel.h"

namespace kos {
namespace {

// On a virtual clock the delays in these tests cost no real time. The arena is 256 MiB.
ose::KernelConfig config() {
  ose::KernelConfig c;
  c.name = "test";
  c.virtual_clock = true;
  c.arena_bytes = 256u << 20;
  return c;
}

void in_kernel(std::function<void()> body) { EXPECT_EQ(ose::run(config(), "test", std::move(body)), 0); }

// A process is created stopped, so it has to be started before its body can run.
ose::PROCESS spawn(const char* name, std::function<void()> body) {
  ose::PROCESS pid = ose::create_process(ose::OS_PRI_PROC, name, std::move(body), 0, 16, 0, 0, nullptr, 0, 0);
  ose::start(pid);
  return pid;
}

// Filled from within the proxy process, one entry for each line it receives, and emptied whenever
// a new collecting proxy starts.
std::vector<std::string> g_printed;

ose::PROCESS collecting_proxy() {
  g_printed.clear();
  return appmgr::start_print_proxy("proxy", [](const std::string& line) { g_printed.push_back(line); });
}

// dozudPrintf finds its proxy through this variable, written as a decimal process number. It is
// set on the calling process, so it has to be called in the process that will print.
void use_proxy(ose::PROCESS proxy) {
  char text[16];
  std::snprintf(text, sizeof text, "%u", proxy);
  ose::set_env(ose::current_process(), "DOZUD_PRINT_PROXY_PID", text);
}

TEST(DozudPrintf, LinesGoToTheProxy) {
  in_kernel([] {
    use_proxy(collecting_proxy());
    // The result is the number of characters, here the 7 of "slot 3\n".
    EXPECT_EQ(dozudPrintf("slot %d\n", 3), 7);
    // The two lengths lie on either side of the limit: 1023 characters go through, while 1024 are
    // dropped whole and not cut. An empty line gives 0 as well and sends nothing, so just two
    // lines are printed.
    std::string longest(1023, 'a'), too_long(1024, 'b');
    EXPECT_EQ(dozudPrintf("%s", longest.c_str()), 1023);
    EXPECT_EQ(dozudPrintf("%s", too_long.c_str()), 0) << "dropped";
    EXPECT_EQ(dozudPrintf("%s", ""), 0);
    EXPECT_EQ(g_printed, (std::vector<std::string>{"slot 3\n", longest}));
  });
}

TEST(DozudPrintf, AProxyThatDiesEndsTheWait) {
  in_kernel([] {
    // Takes the line and dies without answering. The writer must not wait for ever, and it still
    // returns the full length of 5.
    ose::PROCESS proxy = spawn("proxy", [] {
      ose::SIGNAL* line = ose::receive(ose::kAnySignal);
      ose::free_buf(&line);
      ose::kill_proc(ose::current_process());
    });
    use_proxy(proxy);
    EXPECT_EQ(dozudPrintf("lost\n"), 5);
    EXPECT_EQ(dozudPrintf("to a dead proxy\n"), 16) << "the attach fires at once";
  });
}

TEST(DozudPrintf, WithoutAProxyToStandardOutput) {
  in_kernel([] { EXPECT_EQ(dozudPrintf("to stdout %d\n", 1), 12); });
}

TEST(DozudHeld, WhatIsCollectedIsPrintedLaterLineByLine) {
  in_kernel([] {
    use_proxy(collecting_proxy());
    // Longer than the 1023 characters that dozudPrintf takes, so it shows that collecting is not
    // bound by that limit and that printing has to split the line.
    const std::string wide(2500, 'w');
    DozudHeld held;
    EXPECT_EQ(dozudHold("not collected\n"), 0);
    held.collect([&] {
      EXPECT_EQ(dozudHold("one %d\n", 1), 6);
      dozudHold("two ");
      dozudHold("halves\n%s\n", wide.c_str());
      dozudHold("unended");
    });
    EXPECT_EQ(dozudHold("after\n"), 0) << "outside the collection";
    EXPECT_TRUE(g_printed.empty()) << "nothing printed while collecting";
    EXPECT_EQ(held.text(), "one 1\ntwo halves\n" + wide + "\nunended");
    held.print();
    // The text is cut at its newlines and a long line into pieces of 1000, so 2500 characters give
    // 1000, 1000 and 500 with the newline. The two halves held separately come out as one line,
    // and the last one gets no newline added.
    EXPECT_EQ(g_printed, (std::vector<std::string>{"one 1\n", "two halves\n", wide.substr(0, 1000),
                                                   wide.substr(1000, 1000), wide.substr(2000) + "\n", "unended"}));
    EXPECT_TRUE(held.text().empty());
    g_printed.clear();
    held.print();
    EXPECT_TRUE(g_printed.empty()) << "printed once";
  });
}

// A command: prints its words through dozudPrintf and returns their count.
int echo(int argc, char** argv) {
  for (int i = 0; i < argc; ++i) dozudPrintf("%s|", argv[i]);
  char block[16];
  std::snprintf(block, sizeof block, "%x", ose::get_bid(ose::current_process()));
  dozudPrintf("%s", block);
  return argc;
}

TEST(DozudCommands, RegisteredByHandleRunInTheBlocksRunner) {
  in_kernel([] {
    EXPECT_EQ(dozudInstallCmd("echo", "prints its words", echo), 0) << "no registry yet";
    std::shared_ptr<appmgr::DozudRegistry> registry = appmgr::start_dozud_registry();
    ose::PROCESS block = ose::create_block("layer", 0, false, 0, false);
    ose::PROCESS caller = ose::current_process();
    // Both commands are registered from a process inside the new block, so they belong to it and
    // not to the test's own block. The signal tells the test that this is done.
    ose::start(ose::create_process(
        ose::OS_PRI_PROC, "layer",
        [caller] {
          EXPECT_EQ(dozudInstallCmd("echo", "prints its words", echo), 1);
          EXPECT_EQ(dozudInstallCmd(std::string(40, 'n').c_str(), std::string(70, 'h').c_str(), echo), 1);
          ose::SIGNAL* done = ose::alloc(4, 0x7E57);
          ose::send(&done, caller);
        },
        0, 16, 0, block, nullptr, 0, 0));
    const ose::SIGSELECT done[] = {1, 0x7E57};
    ose::SIGNAL* sig = ose::receive(done);
    ose::free_buf(&sig);
    // Lets the other processes run on before the registry is read.
    ose::delay(1);

    const appmgr::DozudRegistry::Command* cmd = registry->find("echo");
    ASSERT_NE(cmd, nullptr);
    EXPECT_EQ(cmd->help, "prints its words");
    EXPECT_EQ(ose::get_bid(cmd->runner), block) << "the runner lives in the registering block";
    ASSERT_EQ(registry->commands().size(), 2u);
    EXPECT_EQ(registry->commands()[1].name, std::string(32, 'n')) << "names are cut to 32";
    EXPECT_EQ(registry->commands()[1].help, std::string(64, 'h'));
    EXPECT_EQ(registry->commands()[1].runner, cmd->runner) << "one runner a block";

    ose::PROCESS proxy = collecting_proxy();
    int32_t result = 0;
    // The blanks around and between the words make no empty ones. The name counts as the first
    // word, so the command returns 3, while the 0 is dozud_run's own result.
    EXPECT_EQ(appmgr::dozud_run(*cmd, "  one two  ", proxy, &result), 0);
    EXPECT_EQ(result, 3);
    char block_text[16];
    std::snprintf(block_text, sizeof block_text, "%x", block);
    EXPECT_EQ(g_printed, (std::vector<std::string>{"echo|", "one|", "two|", block_text}));

    appmgr::DozudRegistry::Command forged = *cmd;
    forged.handle = 999;
    EXPECT_EQ(appmgr::dozud_run(forged, "", proxy, &result), 1) << "an unknown handle runs nothing";

    // A request in the name of another module's process runs nothing.
    ose::PROCESS outsider = ose::create_process(ose::OS_PHANTOM, "shell", nullptr, 0, 0, 0, 0, nullptr, 0, 0);
    ose::set_phantom_slot(outsider, 5);
    g_printed.clear();
    // One byte more than the fixed part, for the zero that ends an empty argument string. The
    // handle is the right one, so only the sender can be the reason for a refusal.
    ose::SIGNAL* request = ose::alloc(appmgr::kDozudRunBytes + 1, appmgr::DOZUD_RUN_CMD);
    ose::put32(request, 4, cmd->handle);
    ose::put32(request, 8, proxy);
    reinterpret_cast<char*>(request)[appmgr::kDozudRunBytes] = 0;
    ose::send_w_s(&request, outsider, cmd->runner);
    ose::delay(10);
    EXPECT_EQ(g_printed, std::vector<std::string>{}) << "0x1F05 only from the box's own processes";

    ose::kill_proc(cmd->runner);
    // The third result of dozud_run, after 0 for a command that ran and 1 for an unknown handle.
    // It returns even though nobody is left to answer.
    EXPECT_EQ(appmgr::dozud_run(*cmd, "", proxy, &result), 2) << "the runner is gone";
  });
}

}  // namespace
}  // namespace kos
