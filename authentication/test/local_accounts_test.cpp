// The local accounts: the file's lines, adding and changing, the refusals,
// the login check; and the host's tool over a box root.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "authentication/local_accounts.h"

namespace authentication {
namespace {

std::string read_text(const std::string& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

TEST(LocalAuth, AccountsAreSetChangedAndChecked) {
  std::vector<local_account> accounts;
  std::string reason;
  ASSERT_TRUE(set_account(accounts, "op", "systemAdmin", 0, "s3cret pass", &reason)) << reason;
  ASSERT_TRUE(set_account(accounts, "vsop", "vSwitchOperator", 1, "other", &reason)) << reason;
  const std::string text = format_accounts(accounts);
  EXPECT_EQ(text.find("s3cret"), std::string::npos) << "only a hash is kept";
  const std::vector<local_account> read = parse_accounts(text + "a line that is no account\n");
  ASSERT_EQ(read.size(), 2u);
  EXPECT_EQ(read[1].profile, "vSwitchOperator");
  EXPECT_EQ(read[1].vSwitch, 1u);

  const local_account* op = check_login(read, "op", "s3cret pass");
  ASSERT_NE(op, nullptr);
  EXPECT_EQ(op->profile, "systemAdmin");
  EXPECT_EQ(check_login(read, "op", "s3cret"), nullptr);
  EXPECT_EQ(check_login(read, "op", ""), nullptr);
  EXPECT_EQ(check_login(read, "op", nullptr), nullptr);
  EXPECT_EQ(check_login(read, "nobody", "other"), nullptr);
  EXPECT_EQ(check_login(read, "vsop", "s3cret pass"), nullptr) << "another account's password";

  // A change keeps one account of the name.
  std::vector<local_account> changed = read;
  ASSERT_TRUE(set_account(changed, "vsop", "vSwitchAdmin", 2, "new one", &reason)) << reason;
  ASSERT_EQ(changed.size(), 2u);
  EXPECT_EQ(check_login(changed, "vsop", "other"), nullptr);
  ASSERT_NE(check_login(changed, "vsop", "new one"), nullptr);
  EXPECT_EQ(check_login(changed, "vsop", "new one")->vSwitch, 2u);
}

TEST(LocalAuth, Refusals) {
  struct {
    const char* name;
    const char* profile;
    unsigned vSwitch;
    std::string password;
  } const cases[] = {
      {"", "systemAdmin", 0, "pw"},
      {"two words", "systemAdmin", 0, "pw"},
      {"a\"b", "systemAdmin", 0, "pw"},
      {"abcdefghijabcdefghijabcdefghijabc", "systemAdmin", 0, "pw"},
      {"op", "root", 0, "pw"},
      {"op", "systemadmin", 0, "pw"},
      {"op", "systemAdmin", 256, "pw"},
      {"op", "systemAdmin", 0, ""},
      {"op", "systemAdmin", 0, std::string(129, 'p')},
  };
  for (const auto& c : cases) {
    std::vector<local_account> accounts;
    std::string reason;
    EXPECT_FALSE(set_account(accounts, c.name, c.profile, c.vSwitch, c.password, &reason))
        << c.name << " " << c.profile;
    EXPECT_FALSE(reason.empty());
    EXPECT_TRUE(accounts.empty());
  }
}

// The tool, its password on standard input.
int run_tool(const std::string& root, const std::string& arguments, const std::string& password) {
  const std::string command = "printf '%s\\n' '" + password + "' | " ACCOUNT_TOOL " --root " + root + " --stdin " +
                              arguments + " >/dev/null 2>&1";
  return WEXITSTATUS(std::system(command.c_str()));
}

TEST(LocalAuth, TheToolWritesTheBoxesFileForItsOwnerOnly) {
  char pattern[] = "/tmp/account-test-XXXXXX";
  const std::string root = mkdtemp(pattern);
  const std::string file = root + "/card0/ftl0/accounts";
  EXPECT_EQ(run_tool(root, "op systemAdmin", "first pw"), 0);
  EXPECT_EQ(run_tool(root, "vsop vSwitchOperator 1", "second pw"), 0);
  EXPECT_EQ(run_tool(root, "op systemOperator", "third pw"), 0);
  EXPECT_NE(run_tool(root, "x rootAdmin", "pw"), 0);
  EXPECT_NE(run_tool(root, "x systemAdmin 1x", "pw"), 0);
  EXPECT_NE(run_tool(root, "x", "pw"), 0);
  struct stat st {};
  ASSERT_EQ(::stat(file.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  const std::string text = read_text(file);
  EXPECT_EQ(text.find(" pw"), std::string::npos) << text;
  const std::vector<local_account> accounts = parse_accounts(text);
  ASSERT_EQ(accounts.size(), 2u) << text;
  ASSERT_NE(check_login(accounts, "op", "third pw"), nullptr);
  EXPECT_EQ(check_login(accounts, "op", "third pw")->profile, "systemOperator");
  EXPECT_EQ(check_login(accounts, "op", "first pw"), nullptr);
  ASSERT_NE(check_login(accounts, "vsop", "second pw"), nullptr);
  EXPECT_EQ(check_login(accounts, "vsop", "second pw")->vSwitch, 1u);
  std::filesystem::remove_all(root);
}

}  // namespace
}  // namespace authentication
