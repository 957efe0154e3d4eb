// The box's secret stores: the files that hold passwords, password hashes
// or keys, in one list (secret_stores.cpp).
//
// Whatever opens files on an operator's behalf and shows or sends what it
// reads (the file-reference input) refuses these. A store is known by the
// identity of its file, not by its name, so every path that leads to it
// counts: "..", "//" and "./" spellings, relative paths, links and other
// names of the same file. A new store joins by adding its path to the list.
#pragma once

#include "ose/files.h"

namespace utils {

// The maintenance account: its name and the hash of its password.
inline constexpr char kShellAccountFile[] = "/ftl0/shellAccount";
// The operators' local accounts: names, profiles, vSwitches, password hashes.
inline constexpr char kLocalAccountsFile[] = "/ftl0/accounts";

// Whether the file of status `st` (from ose::stat or ose::fstat) is one of
// the stores as they are now; a store that does not exist matches nothing.
// Called from a process of the running kernel.
bool is_secret_store(const ose::Stat& st);

}  // namespace utils
