// The box's secret stores.

#include "utils/secret_stores.h"

#include <sys/stat.h>

namespace utils {
namespace {

const char* const kSecretStores[] = {
    kShellAccountFile,
    kLocalAccountsFile,
    // The saved configuration keeps password values, to load them again:
    // its files in "/ftl0/config", or in "/ftl0" when that is no writable
    // directory, and a file that failed to load under its name with
    // ".corrupt" added.
    "/ftl0/config/cdb.dat",
    "/ftl0/config/cdb.tmp",
    "/ftl0/config/cdb.bak",
    "/ftl0/config/cdb.dat.corrupt",
    "/ftl0/config/cdb.tmp.corrupt",
    "/ftl0/config/cdb.bak.corrupt",
    "/ftl0/cdb.dat",
    "/ftl0/cdb.tmp",
    "/ftl0/cdb.bak",
    "/ftl0/cdb.dat.corrupt",
    "/ftl0/cdb.tmp.corrupt",
    "/ftl0/cdb.bak.corrupt",
};

bool same_file(const ose::Stat& a, const ose::Stat& b) { return a.ino != 0 && a.dev == b.dev && a.ino == b.ino; }

}  // namespace

bool is_secret_store(const ose::Stat& st) {
  for (const char* path : kSecretStores) {
    ose::Stat store;
    if (ose::stat(path, &store) == 0 && (store.mode & S_IFMT) == S_IFREG && same_file(store, st)) return true;
  }
  return false;
}

}  // namespace utils
