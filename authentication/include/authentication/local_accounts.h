// The operators' local accounts: who may log in, with which profile and in
// which vSwitch (0: system-wide). The file (utils::kLocalAccountsFile,
// mode 0600) holds one account a line, "<name> <profile> <vSwitch>
// <password hash> [<SSH privilege>]" (utils/password_hash.h; the privilege
// "none", "session", "sftpRead" or "sftpWrite", session when left out); no
// account is built in. The box reads it at each login; `tools/account`
// writes it.
#pragma once

#include <string>
#include <vector>

namespace authentication {

// The SSH privilege words: none (1, also a user without an account),
// session (2, an account's unless it says otherwise), SFTP read (3), SFTP
// read and write (4).
inline constexpr unsigned kSshNoPrivs = 1, kSshSessionPrivs = 2, kSshSftpReadPrivs = 3, kSshSftpWritePrivs = 4;

struct local_account {
  std::string name;
  std::string profile;
  unsigned vSwitch = 0;
  std::string hash;
  unsigned sshPrivs = kSshSessionPrivs;
};

// The word of an SSH privilege's name ("none", "session", "sftpRead",
// "sftpWrite"); 0 for another text. And the name of a word.
unsigned ssh_privs_named(const std::string& name);
const char* ssh_privs_name(unsigned word);

// The profiles an account may have.
bool is_profile(const std::string& profile);

// The accounts of a file's text; lines that are not an account are passed
// over.
std::vector<local_account> parse_accounts(const std::string& text);
std::string format_accounts(const std::vector<local_account>& accounts);

// Adds the account or changes the one of that name: false with the reason
// for a name that is empty, longer than 32 characters or holds other than
// letters, digits, '.', '-' and '_'; a profile that is none; a vSwitch
// above 255; an empty password or one of more than 128 characters; an SSH
// privilege word outside 1..4.
bool set_account(std::vector<local_account>& accounts, const std::string& name, const std::string& profile,
                 unsigned vSwitch, const std::string& password, std::string* reason,
                 unsigned sshPrivs = kSshSessionPrivs);

// The account named `user`; null when none is.
const local_account* find_account(const std::vector<local_account>& accounts, const char* user);

// The account that `user` and `password` match; null otherwise.
const local_account* check_login(const std::vector<local_account>& accounts, const char* user, const char* password);

// The accounts of the box's file, read now (from a process of the box);
// none when it cannot be read.
std::vector<local_account> read_accounts();

}  // namespace authentication
