// The operators' local accounts.

#include "authentication/local_accounts.h"

#include <algorithm>
#include <cctype>
#include <sstream>

#include "ose/files.h"
#include "utils/password_hash.h"
#include "utils/secret_stores.h"

namespace authentication {

namespace {

// Turns the text of the accounts file into records and back, edits a list of them in memory, and
// checks a login against it. read_accounts feeds the file's text to parse_accounts, and the caller
// passes the resulting vector to find_account or check_login. Both return pointers into that
// vector, so it must outlive them and stay unchanged while they are used. set_account changes the
// vector alone; storing the text of format_accounts is left to its caller.
constexpr size_t kMaxName = 32, kMaxPassword = 128, kMaxFile = 1 << 20;
constexpr unsigned kMaxVSwitch = 255;

// The cast matters because isalnum is undefined for a negative char. Refusing blanks also keeps a
// name one word of its line.
bool valid_name(const std::string& name) {
  return !name.empty() && name.size() <= kMaxName && std::all_of(name.begin(), name.end(), [](char c) {
    return std::isalnum(static_cast<unsigned char>(c)) || c == '.' || c == '-' || c == '_';
  });
}

}  // namespace

bool is_profile(const std::string& profile) {
  static const char* const profiles[] = {"systemAdmin", "systemOperator", "vSwitchAdmin", "vSwitchOperator"};
  return std::find(std::begin(profiles), std::end(profiles), profile) != std::end(profiles);
}

const char* const kSshPrivsNames[] = {"none", "session", "sftpRead", "sftpWrite"};

// Words start at 1 and the table at 0: "sftpRead" sits at index 2 and gives 3. That leaves 0 free
// to mean no match.
unsigned ssh_privs_named(const std::string& name) {
  for (unsigned word = kSshNoPrivs; word <= kSshSftpWritePrivs; ++word)
    if (name == kSshPrivsNames[word - 1]) return word;
  return 0;
}

// The empty string for a word out of range doubles as set_account's range check.
const char* ssh_privs_name(unsigned word) {
  return word >= kSshNoPrivs && word <= kSshSftpWritePrivs ? kSshPrivsNames[word - 1] : "";
}

std::vector<local_account> parse_accounts(const std::string& text) {
  std::vector<local_account> accounts;
  std::istringstream lines(text);
  for (std::string line; std::getline(lines, line);) {
    std::istringstream words(line);
    local_account a;
    std::string privs, rest;
    // A failed extraction ends the test first, so the checks see four words that were really read.
    if (!(words >> a.name >> a.profile >> a.vSwitch >> a.hash) || !valid_name(a.name) || !is_profile(a.profile) ||
        a.vSwitch > kMaxVSwitch)
      continue;
    // Without a fifth word the default, session, stands; an unknown one gives 0, which drops the
    // line below.
    if (words >> privs) a.sshPrivs = ssh_privs_named(privs);
    if (a.sshPrivs && !(words >> rest)) accounts.push_back(a);
  }
  return accounts;
}

std::string format_accounts(const std::vector<local_account>& accounts) {
  std::string text;
  for (const local_account& a : accounts) {
    text += a.name + " " + a.profile + " " + std::to_string(a.vSwitch) + " " + a.hash;
    // Session is left out because parse_accounts supplies it.
    if (a.sshPrivs != kSshSessionPrivs) text += std::string(" ") + ssh_privs_name(a.sshPrivs);
    text += "\n";
  }
  return text;
}

bool set_account(std::vector<local_account>& accounts, const std::string& name, const std::string& profile,
                 unsigned vSwitch, const std::string& password, std::string* reason, unsigned sshPrivs) {
  if (!valid_name(name)) {
    *reason = "a name is 1 to 32 letters, digits, '.', '-' or '_'";
  } else if (!is_profile(profile)) {
    *reason = "\"" + profile + "\" is no profile (systemAdmin, systemOperator, vSwitchAdmin, vSwitchOperator)";
  } else if (vSwitch > kMaxVSwitch) {
    *reason = "a vSwitch is 0 to 255";
  } else if (password.empty() || password.size() > kMaxPassword) {
    *reason = "a password is 1 to 128 characters";
  } else if (!*ssh_privs_name(sshPrivs)) {
    *reason = "an SSH privilege is none, session, sftpRead or sftpWrite";
  } else {
    // Hashed before the list is touched, so a failure here leaves the accounts as they were.
    const std::string hash = utils::password_hash(password.c_str());
    if (hash.empty()) {
      *reason = "no password hash could be made";
      return false;
    }
    auto at = std::find_if(accounts.begin(), accounts.end(), [&](const local_account& a) { return a.name == name; });
    // Adding may move the vector's elements, which invalidates pointers from find_account. The
    // assignment then replaces every field, so a caller that omits sshPrivs sets session again.
    if (at == accounts.end()) at = accounts.insert(accounts.end(), local_account{});
    *at = local_account{name, profile, vSwitch, hash, sshPrivs};
    return true;
  }
  return false;
}

// Of two lines with the same name, the first counts.
const local_account* find_account(const std::vector<local_account>& accounts, const char* user) {
  if (!user) return nullptr;
  for (const local_account& a : accounts)
    if (a.name == user) return &a;
  return nullptr;
}

const local_account* check_login(const std::vector<local_account>& accounts, const char* user, const char* password) {
  if (!password || !*password) return nullptr;
  const local_account* account = find_account(accounts, user);
  int cost = 0;
  return account && utils::password_matches(account->hash, password, &cost) ? account : nullptr;
}

std::vector<local_account> read_accounts() {
  const int fd = ose::open(utils::kLocalAccountsFile, ose::EFS_O_RDONLY);
  if (fd < 0) return {};
  std::string text;
  char buffer[4096];
  // The size is tested before each read, so the text can pass the limit by less than one buffer.
  for (ssize_t n; text.size() < kMaxFile && (n = ose::read(fd, buffer, sizeof buffer)) > 0;)
    text.append(buffer, size_t(n));
  ose::close(fd);
  return parse_accounts(text);
}

}  // namespace authentication
