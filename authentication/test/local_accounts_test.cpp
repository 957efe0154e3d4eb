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
#include <utility>
#include <vector>

#include "authentication/auth_api.h"
#include "authentication/local_accounts.h"

namespace authentication {
namespace {

// Tests the account functions in memory, the account tool as a separate program, and the order
// setters that fill in a login's device and address. The tool's tests run it through a shell on a
// fresh temporary root, then read its file back with parse_accounts and check_login, so tool and
// library must agree on the format. run_tool yields the exit status alone, printed also the
// output. Each test builds its own lists and roots, so none depends on another having run.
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
  // The logins below run on accounts that went through text and back, not on set_account's own
  // result. The added line fails at its third word, "that", which is no vSwitch number.
  const std::vector<local_account> read = parse_accounts(text + "a line that is no account\n");
  // Fatal on a mismatch, since the next lines index the second account.
  ASSERT_EQ(read.size(), 2u);
  EXPECT_EQ(read[1].profile, "vSwitchOperator");
  EXPECT_EQ(read[1].vSwitch, 1u);

  const local_account* op = check_login(read, "op", "s3cret pass");
  ASSERT_NE(op, nullptr);
  EXPECT_EQ(op->profile, "systemAdmin");
  // The beginning of the right password must not be enough.
  EXPECT_EQ(check_login(read, "op", "s3cret"), nullptr);
  EXPECT_EQ(check_login(read, "op", ""), nullptr);
  EXPECT_EQ(check_login(read, "op", nullptr), nullptr);
  EXPECT_EQ(check_login(read, "nobody", "other"), nullptr);
  EXPECT_EQ(check_login(read, "vsop", "s3cret pass"), nullptr) << "another account's password";

  // A change keeps one account of the name.
  std::vector<local_account> changed = read;
  // Changes a copy in place: the size stays 2, the old password stops working, and the new vSwitch
  // comes with the new password.
  ASSERT_TRUE(set_account(changed, "vsop", "vSwitchAdmin", 2, "new one", &reason)) << reason;
  ASSERT_EQ(changed.size(), 2u);
  EXPECT_EQ(check_login(changed, "vsop", "other"), nullptr);
  ASSERT_NE(check_login(changed, "vsop", "new one"), nullptr);
  EXPECT_EQ(check_login(changed, "vsop", "new one")->vSwitch, 2u);
}

TEST(LocalAuth, Refusals) {
  // Each case breaks one rule and keeps the others, so a refusal can be put down to that rule. The
  // limits are passed by one: a name of 33 characters, vSwitch 256, a password of 129.
  // "systemadmin" shows that the case of a profile counts.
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
    // A fresh list and reason for each case, so that nothing left by an earlier one can satisfy
    // the checks below.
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
  // The password stands between single quotes and so must not hold one itself; the root and the
  // arguments are unquoted, and the shell splits them into words. A pipeline's status is that of
  // its last command, here the tool.
  const std::string command = "printf '%s\\n' '" + password + "' | " ACCOUNT_TOOL " --root " + root + " --stdin " +
                              arguments + " >/dev/null 2>&1";
  // system returns a wait status, from which the exit code has to be extracted.
  return WEXITSTATUS(std::system(command.c_str()));
}

TEST(LocalAuth, TheToolWritesTheBoxesFileForItsOwnerOnly) {
  // mkdtemp writes the final name over the X's, so the pattern has to be a writable array.
  char pattern[] = "/tmp/account-test-XXXXXX";
  const std::string root = mkdtemp(pattern);
  const std::string file = root + "/card0/ftl0/accounts";
  // Only the first call needs --create; the later ones find the files it made.
  EXPECT_EQ(run_tool(root, "--create op systemAdmin", "first pw"), 0);
  EXPECT_EQ(run_tool(root, "vsop vSwitchOperator 1", "second pw"), 0);
  // The same name again, with another profile and password: a change, not a third account.
  EXPECT_EQ(run_tool(root, "op systemOperator", "third pw"), 0);
  // Three refusals: an unknown profile, a vSwitch with a letter behind the number, and no profile
  // at all.
  EXPECT_NE(run_tool(root, "x rootAdmin", "pw"), 0);
  EXPECT_NE(run_tool(root, "x systemAdmin 1x", "pw"), 0);
  EXPECT_NE(run_tool(root, "x", "pw"), 0);
  struct stat st {};
  ASSERT_EQ(::stat(file.c_str(), &st), 0);
  // The mask drops the file type bits that st_mode also carries.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  const std::string text = read_text(file);
  // The three accepted passwords end in " pw", so one search covers them.
  EXPECT_EQ(text.find(" pw"), std::string::npos) << text;
  const std::vector<local_account> accounts = parse_accounts(text);
  // Two accounts: "op" was changed in place and the refused calls for "x" added nothing.
  ASSERT_EQ(accounts.size(), 2u) << text;
  ASSERT_NE(check_login(accounts, "op", "third pw"), nullptr);
  EXPECT_EQ(check_login(accounts, "op", "third pw")->profile, "systemOperator");
  EXPECT_EQ(check_login(accounts, "op", "first pw"), nullptr);
  ASSERT_NE(check_login(accounts, "vsop", "second pw"), nullptr);
  EXPECT_EQ(check_login(accounts, "vsop", "second pw")->vSwitch, 1u);
  std::filesystem::remove_all(root);
}

// What a command prints on standard output and error, and its exit status.
std::pair<std::string, int> printed(const std::string& command) {
  // The redirection appended here applies to the last command of the line, so a tool at the end of
  // a pipeline has its error text captured too.
  FILE* pipe = ::popen((command + " 2>&1").c_str(), "r");
  std::string text;
  char buffer[512];
  while (size_t n = std::fread(buffer, 1, sizeof buffer, pipe)) text.append(buffer, n);
  // The output is read to its end before pclose waits for the command and gives its status.
  return {text, WEXITSTATUS(::pclose(pipe))};
}

// The roots the tool takes: one a box made (its management card's volume),
// or any with --create; a root without a box's files, or one that does
// not exist, is refused and left as it was.
TEST(LocalAuth, TheToolRefusesARootWithoutABoxUnlessAskedToCreateIt) {
  char pattern[] = "/tmp/account-roots-XXXXXX";
  const std::string dir = mkdtemp(pattern);
  // The bare directory, without an accounts file, is enough for the tool to take the root as a
  // box's.
  std::filesystem::create_directories(dir + "/boxed/card0/ftl0");
  std::filesystem::create_directories(dir + "/empty");
  // The order counts: "empty" must be refused before the case with --create puts files into it.
  // "missing/deep" needs its parent directory made as well.
  const struct {
    const char* root;
    const char* options;
    int status;
    bool made;
  } cases[] = {
      {"boxed", "", 0, true},
      {"empty", "", 2, false},
      {"missing", "", 2, false},
      {"empty", "--create ", 0, true},
      {"missing/deep", "--create ", 0, true},
  };
  for (const auto& c : cases) {
    const std::string root = dir + "/" + c.root;
    // The options bring their own trailing blank, because "--stdin" follows them directly.
    const auto [text, status] =
        printed("printf 'pw one\\n' | " ACCOUNT_TOOL " --root " + root + " " + c.options + "--stdin op systemAdmin");
    EXPECT_EQ(status, c.status) << c.root << " " << c.options << text;
    EXPECT_EQ(std::filesystem::exists(root + "/card0/ftl0/accounts"), c.made) << c.root << " " << c.options;
    if (c.status) {
      EXPECT_NE(text.find("holds no box's files"), std::string::npos) << text;
      // A refusal must not leave even the first directory of the path behind.
      EXPECT_EQ(std::filesystem::exists(root + "/card0"), false) << c.root;
    }
  }
  std::filesystem::remove_all(dir);
}

// --help names the four profiles; two passwords that differ on the terminal
// say so, once, and set nothing.
TEST(LocalAuth, TheToolSaysWhatItTakesAndWhenThePasswordsDiffer) {
  const auto [help, helped] = printed(ACCOUNT_TOOL " --help");
  EXPECT_EQ(helped, 0);
  for (const char* profile : {"systemAdmin", "systemOperator", "vSwitchAdmin", "vSwitchOperator"})
    EXPECT_NE(help.find(profile), std::string::npos) << help;
  // A new root, used with --create below, so that the refusal comes from the passwords and not
  // from a root without files.
  char pattern[] = "/tmp/account-differ-XXXXXX";
  const std::string root = mkdtemp(pattern);
  // pexpect gives the tool a terminal, and types each line at its prompt.
  const auto [text, status] = printed(
      "python3 -c 'import pexpect, sys\n"
      "c = pexpect.spawn(sys.argv[1], sys.argv[2:], encoding=\"utf-8\")\n"
      "c.expect(\"Password: \"); c.sendline(\"first pw\"); c.expect(\"Again: \"); c.sendline(\"other pw\")\n"
      "c.expect(pexpect.EOF); c.close(); print(c.before); print(\"status\", c.exitstatus)' " ACCOUNT_TOOL " --root " +
      root + " --create op systemAdmin");
  EXPECT_NE(text.find("account: the two passwords differ"), std::string::npos) << text;
  // Differing passwords must not also be reported as a password that could not be read.
  EXPECT_EQ(text.find("no password was read"), std::string::npos) << text;
  // The script prints the tool's exit status into the text, because the status that printed
  // returns is that of python3.
  EXPECT_NE(text.find("status 2"), std::string::npos) << text;
  EXPECT_FALSE(std::filesystem::exists(root + "/card0/ftl0/accounts"));
  std::filesystem::remove_all(root);
}

// What the web server puts into a login's order: its front end and the
// client's dotted address.
TEST(LocalAuth, AWebLoginsOrderTakesItsFrontEndAndTheClientsDottedAddress) {
  // "httpx" and "HTTP" show that the web names match whole and in lower case. The "/sshdTty"
  // device counts as ssh with "_" and a peer behind it, but not with "X".
  const struct {
    const char* device;
    const char* appType;
  } devices[] = {{"http", "http"},        {"https", "https"}, {"xml", "xml"},
                 {"/telnet/0", "telnet"}, {"sshd", "ssh"},    {"/tty", "console"},
                 {"httpx", "other"},      {"HTTP", "other"},  {"/sshdTty_127.0.0.1:5000", "ssh"},
                 {"/sshdTtyX", "other"}};
  for (const auto& d : devices) {
    // A plain local order is enough here; nothing is registered with the authentication process.
    authRequestOrderV1 order;
    ASSERT_EQ(authApi_ReqOrder_SetDevInfo(&order, d.device), 1) << d.device;
    EXPECT_STREQ(order.device, d.device);
    EXPECT_STREQ(order.appType, d.appType) << d.device;
  }

  const struct {
    const char* dotted;
    uint32_t address;  // 0: refused
  } addresses[] = {{"127.0.0.1", 0x7f000001},
                   {"10.20.30.40", 0x0a141e28},
                   {"255.255.255.255", 0xffffffff},
                   {"0.0.0.1", 1},
                   {"256.1.1.1", 0},
                   {"1.2.3", 0},
                   {"1.2.3.4.5", 0},
                   {"1.2.3.x", 0},
                   {"", 0},
                   {" 1.2.3.4", 0},
                   {"1.2.3.4 ", 0},
                   {"-1.2.3.4", 0}};
  for (const auto& a : addresses) {
    authRequestOrderV1 order;
    // A preset other than 0 shows that a refused text leaves the address alone instead of clearing
    // it.
    order.ipAddress = 0x01020304;
    EXPECT_EQ(authApi_ReqOrder_SetIpAddress(&order, a.dotted), a.address ? 1 : -1) << a.dotted;
    EXPECT_EQ(order.ipAddress, a.address ? a.address : 0x01020304u) << a.dotted;
  }
}

// An account's SSH privilege: a fifth word of its line, session without
// one; a line whose fifth word is no privilege, or with a sixth, is no
// account. Written back, session stays left out.
TEST(LocalAuthSsh, TheFifthWordOfAnAccountIsItsSshPrivilege) {
  // parse_accounts takes the hash as a word without looking into it, and no login is checked
  // against this one.
  const std::string hash = "pbkdf2-sha256$1000$c2FsdA$aGFzaA";
  // Each text starts with its own blank, so the empty one leaves a line of four words. "sftpwrite"
  // and "4" show that the name must match exactly and that the number is not accepted in its
  // place.
  const struct {
    const char* words;
    unsigned privs;  // 0: no account
  } lines[] = {{"", kSshSessionPrivs},
               {" none", kSshNoPrivs},
               {" session", kSshSessionPrivs},
               {" sftpRead", kSshSftpReadPrivs},
               {" sftpWrite", kSshSftpWritePrivs},
               {" sftpwrite", 0},
               {" 4", 0},
               {" sftpRead extra", 0}};
  for (const auto& l : lines) {
    const std::string text = "op systemAdmin 0 " + hash + l.words + "\n";
    const std::vector<local_account> accounts = parse_accounts(text);
    ASSERT_EQ(accounts.size(), l.privs ? 1u : 0u) << text;
    // A refused line leaves no element 0 to look at.
    if (!l.privs) continue;
    EXPECT_EQ(accounts[0].sshPrivs, l.privs) << text;
    // The line with " session" comes back shorter than it was read; the other privileges come back
    // unchanged.
    EXPECT_EQ(format_accounts(accounts), l.privs == kSshSessionPrivs ? "op systemAdmin 0 " + hash + "\n" : text);
  }
  std::vector<local_account> accounts;
  std::string reason;
  // 5 is one above the highest word, and the reason must name the privilege, which shows that no
  // earlier check refused the call.
  EXPECT_FALSE(set_account(accounts, "op", "systemAdmin", 0, "pw", &reason, 5));
  EXPECT_NE(reason.find("SSH privilege"), std::string::npos) << reason;
  ASSERT_TRUE(set_account(accounts, "op", "systemAdmin", 0, "pw", &reason, kSshSftpReadPrivs)) << reason;
  EXPECT_EQ(check_login(accounts, "op", "pw")->sshPrivs, kSshSftpReadPrivs);
}

// `tools/account --ssh LEVEL` sets the privilege; a change without it keeps
// the account's own; an unknown level is refused.
TEST(LocalAuthSsh, TheToolSetsAndKeepsTheSshPrivilege) {
  char pattern[] = "/tmp/account-ssh-XXXXXX";
  const std::string root = mkdtemp(pattern);
  EXPECT_EQ(run_tool(root, "--create --ssh sftpWrite op systemAdmin", "first pw"), 0);
  // set_account would set session when given no privilege, so keeping sftpWrite here depends on
  // the tool handing over the account's present one.
  EXPECT_EQ(run_tool(root, "op systemOperator", "second pw"), 0);
  EXPECT_EQ(run_tool(root, "--ssh none vsop vSwitchOperator 1", "third pw"), 0);
  // A new account has no earlier privilege to keep and gets session.
  EXPECT_EQ(run_tool(root, "vsnew vSwitchOperator 1", "fourth pw"), 0);
  EXPECT_NE(run_tool(root, "--ssh root x systemAdmin", "pw"), 0);
  const std::vector<local_account> accounts = parse_accounts(read_text(root + "/card0/ftl0/accounts"));
  // Three accounts, as the unknown level "root" added none; the lookups below dereference their
  // results without a check of their own.
  ASSERT_EQ(accounts.size(), 3u);
  EXPECT_EQ(find_account(accounts, "op")->sshPrivs, kSshSftpWritePrivs);
  EXPECT_EQ(find_account(accounts, "op")->profile, "systemOperator");
  EXPECT_EQ(find_account(accounts, "vsop")->sshPrivs, kSshNoPrivs);
  EXPECT_EQ(find_account(accounts, "vsnew")->sshPrivs, kSshSessionPrivs);
  std::filesystem::remove_all(root);
}

}  // namespace
}  // namespace authentication
