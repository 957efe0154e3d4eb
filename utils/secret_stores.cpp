// The box's secret stores.

#include "utils/secret_stores.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <string>

namespace utils {
namespace {

const char* const kSecretStores[] = {
    kShellAccountFile,
    kLocalAccountsFile,
    kTesseraBoxSecretFile,
    kTesseraExportKeyFile,
    // Stores cut short between their write and their rename.
    "/ftl0/tesseraBoxSecret.tmp",
    "/ftl0/tesseraExportKey.tmp",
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

bool write_all(int fd, const uint8_t* bytes, size_t size) {
  for (size_t done = 0; done < size;) {
    const ssize_t n = ose::write(fd, bytes + done, size - done);
    if (n <= 0) return false;
    done += size_t(n);
  }
  return true;
}

bool read_all(int fd, uint8_t* bytes, size_t size) {
  for (size_t done = 0; done < size;) {
    const ssize_t n = ose::read(fd, bytes + done, size - done);
    if (n <= 0) return false;
    done += size_t(n);
  }
  return true;
}

// The directory part of a volume path ("/ftl0" of "/ftl0/name").
std::string directory_of(const char* path) {
  const char* slash = std::strrchr(path, '/');
  return slash && slash != path ? std::string(path, slash) : std::string("/");
}

int make_store(const char* path, size_t size, bool (*make)(uint8_t*, size_t)) {
  std::string bytes(size, '\0');
  auto* data = reinterpret_cast<uint8_t*>(bytes.data());
  const std::string temporary = std::string(path) + kSecretStoreTemporary;
  bool made = make(data, size);
  ose::unlink(temporary.c_str());
  const int fd = made ? ose::open(temporary.c_str(), ose::EFS_O_WRONLY | ose::EFS_O_CREAT | ose::EFS_O_EXCL, 0600) : -1;
  made = fd >= 0 && write_all(fd, data, size) && ose::fsync(fd) == 0;
  if (fd >= 0) made = ose::close(fd) == 0 && made;
  std::memset(bytes.data(), 0, size);
  made = made && ose::rename(temporary.c_str(), path) == 0;
  if (!made) {
    ose::unlink(temporary.c_str());
    return SECRET_STORE_NOT_MADE;
  }
  ose::fsync_dir(directory_of(path).c_str());
  return SECRET_STORE_OK;
}

}  // namespace

bool is_secret_store(const ose::Stat& st) {
  for (const char* path : kSecretStores) {
    ose::Stat store;
    if (ose::stat(path, &store) == 0 && (store.mode & S_IFMT) == S_IFREG && same_file(store, st)) return true;
  }
  return false;
}

int load_secret_store(const char* path, uint8_t* out, size_t size, bool (*make)(uint8_t* bytes, size_t size)) {
  ose::Stat st;
  if (ose::stat(path, &st) != 0) {
    if (errno != ose::BSD_ENOENT) return SECRET_STORE_BAD;
    if (const int made = make_store(path, size, make); made != SECRET_STORE_OK) return made;
  }
  const int fd = ose::open(path, ose::EFS_O_RDONLY);
  if (fd < 0) return SECRET_STORE_BAD;
  const bool read =
      ose::fstat(fd, &st) == 0 && (st.mode & S_IFMT) == S_IFREG && st.size == size && read_all(fd, out, size);
  ose::close(fd);
  return read ? SECRET_STORE_OK : SECRET_STORE_BAD;
}

}  // namespace utils
