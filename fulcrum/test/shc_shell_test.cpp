// The developers' print commands as a developer meets them: registered by
// the processes that own the objects, run by the card's shell daemon
// "ose_shelld" in those processes' proxies, their output read as text from
// where the registering process prints.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "agent_fixture.h"
#include "appmgr/shell_daemon.h"
#include "fulcrum/shc_shell.h"
#include "ose/files.h"
#include "ose/services.h"
#include "shc_shell_client.h"
#include "utils/fmt.h"

namespace fulcrum::test {
namespace {

using namespace ose::test;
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

}  // namespace
}  // namespace fulcrum::test
