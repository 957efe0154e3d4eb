// The box's dump store.

#include "board/dump_store.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

namespace board {

// Keeps at most one append descriptor per section, with -1 marking a closed one. Public calls
// check the section number before it indexes the array. Writing needs an earlier open, while
// clearing also reaches a closed section by its path. The object owns the descriptors: the
// destructor closes those still open, and with copying disabled no second object closes them
// again.
DumpStore::DumpStore(std::string root) : dir_(std::move(root) + "/dump") {
  std::fill(std::begin(fds_), std::end(fds_), -1);
}

DumpStore::~DumpStore() {
  for (int fd : fds_)
    if (fd >= 0) ::close(fd);
}

std::string DumpStore::path(uint32_t section) const { return dir_ + "/section" + std::to_string(section); }

uint32_t DumpStore::open(uint32_t section) {
  if (section >= appmgr::kDumpSections) return appmgr::DUMP_BAD_SECTION;
  if (fds_[section] >= 0) return appmgr::DUMP_OK;
  ::mkdir(dir_.c_str(), 0700);
  // O_APPEND keeps earlier content and makes writes after a clear start at the new end, offset 0.
  fds_[section] = ::open(path(section).c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
  return fds_[section] >= 0 ? appmgr::DUMP_OK : appmgr::DUMP_IO_ERROR;
}

uint32_t DumpStore::close(uint32_t section) {
  if (section >= appmgr::kDumpSections) return appmgr::DUMP_BAD_SECTION;
  if (fds_[section] < 0) return appmgr::DUMP_NOT_OPEN;
  int result = ::close(fds_[section]);
  // Forgotten even when close reports an error, since Linux may already have reused the number for
  // another file.
  fds_[section] = -1;
  return result == 0 ? appmgr::DUMP_OK : appmgr::DUMP_IO_ERROR;
}

uint32_t DumpStore::clear(uint32_t section) {
  if (section >= appmgr::kDumpSections) return appmgr::DUMP_BAD_SECTION;
  int result = fds_[section] >= 0 ? ::ftruncate(fds_[section], 0) : ::truncate(path(section).c_str(), 0);
  // A file that was never created counts as already empty.
  return result == 0 || errno == ENOENT ? appmgr::DUMP_OK : appmgr::DUMP_IO_ERROR;
}

uint32_t DumpStore::write(uint32_t section, const void* data, size_t n) {
  if (section >= appmgr::kDumpSections) return appmgr::DUMP_BAD_SECTION;
  int fd = fds_[section];
  if (fd < 0) return appmgr::DUMP_NOT_OPEN;
  struct stat st;
  if (::fstat(fd, &st) != 0) return appmgr::DUMP_IO_ERROR;
  // Checked before the first write: 8192 sectors of 512 bytes are 4,194,304 bytes, so a file of
  // 4,194,300 takes 4 more but not 5.
  if (uint64_t(st.st_size) + n > uint64_t(kDumpSectionSectors) * appmgr::kDumpSectorBytes) return appmgr::DUMP_FULL;
  const auto* p = static_cast<const uint8_t*>(data);
  while (n) {
    ssize_t written = ::write(fd, p, n);
    if (written <= 0) return appmgr::DUMP_IO_ERROR;
    p += written;
    n -= size_t(written);
  }
  return appmgr::DUMP_OK;
}

void DumpStore::sizes(uint32_t (&sectors)[appmgr::kDumpSections]) const {
  std::fill(std::begin(sectors), std::end(sectors), kDumpSectionSectors);
}

}  // namespace board
