// BIOS entries and shell commands.

#include <string>

#include "ose/test_kernel.h"
#include "ose/services.h"

namespace ose::test {
namespace {

// Checks two registries that hand out numeric handles: BIOS entries and shell commands. In both, 0
// stands for a name not found or a registration refused, and calls go through the handle, not the
// name. Installing an entry under a known name swaps its function but keeps the handle, so those
// who opened it earlier reach the new function.
TEST(Services, BiosEntriesByName) {
  in_kernel([] {
    EXPECT_EQ(bios_open("kos_pool_info"), 0u);
    uint32_t h = bios_install("kos_pool_info", [](OSADDRESS a, OSADDRESS b, OSADDRESS, OSADDRESS) { return a + b; });
    EXPECT_NE(h, 0u);
    EXPECT_EQ(bios_open("kos_pool_info"), h);
    EXPECT_EQ(bios_call(h, 2, 3), 5u);
    EXPECT_EQ(bios_install("kos_pool_info", [](OSADDRESS, OSADDRESS, OSADDRESS, OSADDRESS) { return OSADDRESS{9}; }),
              h);
    EXPECT_EQ(bios_call(h), 9u);
    EXPECT_EQ(bios_call(h + 100), 0u) << "an unknown handle is an error, not a call";
  });
}

TEST(Services, ShellCommandsByHandle) {
  in_kernel([] {
    std::string seen;
    uint32_t h = shell_add_cmd(
        "dozud", "dozud <n>", "debug",
        [&](int argc, char** argv) {
          // The command's own name arrives as argument 0, so two arguments leave "dozud;7;".
          for (int i = 0; i < argc; ++i) seen += std::string(argv[i]) + ";";
          return argc;
        },
        0, 20, 0);
    EXPECT_EQ(shell_find_cmd("dozud"), h);
    EXPECT_EQ(shell_find_cmd("nope"), 0u);
    const ShellCommand* cmd = shell_cmd(h);
    ASSERT_NE(cmd, nullptr);
    EXPECT_EQ(cmd->usage, "dozud <n>");
    // The trailing numbers 0, 20, 0 are kept in order, which puts 20 at index 1.
    EXPECT_EQ(cmd->options[1], 20u);
    char a0[] = "dozud", a1[] = "7";
    char* argv[] = {a0, a1};
    EXPECT_EQ(shell_run_cmd(h, 2, argv), 2);
    EXPECT_EQ(seen, "dozud;7;");
    // An unknown handle gives -1, while a known one gives what the command returned, here its argc
    // of 2.
    EXPECT_EQ(shell_run_cmd(999, 2, argv), -1);
    EXPECT_EQ(shell_cmd_names(), (std::vector<std::string>{"dozud"}));
  });
}

TEST(Services, ShellCommandsWithAttributes) {
  in_kernel([] {
    auto run = [](int, char**) { return 5; };
    const uint32_t h = shell_add_cmd_attrs("hal02_profile_dump", "hal02_profile_dump", "Dump", run, 0, 20, nullptr);
    ASSERT_NE(h, 0u);
    const ShellCommand* cmd = shell_cmd(h);
    ASSERT_NE(cmd, nullptr);
    EXPECT_EQ(cmd->usage, "hal02_profile_dump");
    EXPECT_EQ(cmd->description, "Dump");
    EXPECT_EQ(cmd->options[0], 0u);
    EXPECT_EQ(cmd->options[1], 20u);
    EXPECT_EQ(shell_run_cmd(h, 0, nullptr), 5);
    const int record = 1;
    // A non-null attribute record refuses the whole command: the handle is 0 and the name stays
    // unregistered.
    EXPECT_EQ(shell_add_cmd_attrs("other", "other", "", run, 0, 20, &record), 0u) << "no attribute is defined";
    EXPECT_EQ(shell_find_cmd("other"), 0u);
  });
}

}  // namespace
}  // namespace ose::test
