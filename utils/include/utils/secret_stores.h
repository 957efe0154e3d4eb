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
// The key manager's box secret: 40 bytes, one input of the key under which
// it stores private keys.
inline constexpr char kTesseraBoxSecretFile[] = "/ftl0/tesseraBoxSecret";
// The key manager's export key: 48 hexadecimal digits, the key of the inner
// layer of the private keys it exports; appliances that exchange keys hold
// the same.
inline constexpr char kTesseraExportKeyFile[] = "/ftl0/tesseraExportKey";

// A store is made under its name with this ending and renamed into place.
inline constexpr char kSecretStoreTemporary[] = ".tmp";

// Whether the file of status `st` (from ose::stat or ose::fstat) is one of
// the stores as they are now; a store that does not exist matches nothing.
// Called from a process of the running kernel.
bool is_secret_store(const ose::Stat& st);

// Results of load_secret_store.
inline constexpr int SECRET_STORE_OK = 0;
inline constexpr int SECRET_STORE_BAD = 1;       // not a regular file of the size, or unreadable; left as it is
inline constexpr int SECRET_STORE_NOT_MADE = 2;  // missing, and it could not be made

// Reads the store `path`, which must be a regular file of exactly `size`
// bytes, into `out`. A store that does not exist is made first: `make`
// fills `size` new bytes (false: SECRET_STORE_NOT_MADE), which are written
// with mode 0600 to the temporary name, synced and renamed into place, so
// a start cut short leaves no short store. An existing store is never
// replaced. `out` holds nothing of use on failure. Called from a process of
// the running kernel.
int load_secret_store(const char* path, uint8_t* out, size_t size, bool (*make)(uint8_t* bytes, size_t size));

}  // namespace utils
