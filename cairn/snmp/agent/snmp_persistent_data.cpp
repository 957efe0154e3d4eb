// The engine's boot count on the flash.

#include "cairn/snmp/agent/snmp_persistent_data.h"

#include <cerrno>
#include <cstdio>

#include "ose/files.h"

namespace cairn {

std::string SnmpPersistentData::m_filename;
const char* const SnmpPersistentData::m_homeDir = "/ftl0/config";
const char* const SnmpPersistentData::m_defaultDir = "/ftl0";
const char* const SnmpPersistentData::m_defaultFileName = "/snmp.dat";
uint32_t SnmpPersistentData::m_engineBoots = 0;

namespace {

// The count's line holds at most "EngineBoots=" and ten digits; more is
// never read.
constexpr size_t kLineBytes = 32;

enum class Stored { none, unreadable, empty, line };

// The store's first bytes as a terminated text in `line`.
Stored read_store(const std::string& path, char (&line)[kLineBytes]) {
  ose::Stat st{};
  if (ose::stat(path.c_str(), &st) != 0) return errno == ose::BSD_ENOENT ? Stored::none : Stored::unreadable;
  const int fd = ose::open(path.c_str(), ose::EFS_O_RDONLY);
  if (fd < 0) return Stored::unreadable;
  const ssize_t got = ose::read(fd, line, sizeof line - 1);
  ose::close(fd);
  if (got < 0) return Stored::unreadable;
  line[got] = '\0';
  return got == 0 ? Stored::empty : Stored::line;
}

// The count after the stored line: one more than the line's, 2 for a line
// that holds none; the limit for one at or beyond it (the line's at most
// 19 digits fit the 64-bit number).
uint32_t next_boots(const char* line) {
  unsigned long long stored = 0;
  if (std::sscanf(line, "EngineBoots=%llu", &stored) != 1) stored = 1;
  return stored >= SnmpPersistentData::kMaxEngineBoots ? SnmpPersistentData::kMaxEngineBoots : uint32_t(stored + 1);
}

bool write_all(int fd, const char* text, size_t length) {
  return ose::write(fd, text, length) == ssize_t(length) && ose::fsync(fd) == 0;
}

}  // namespace

bool SnmpPersistentData::init() {
  ose::Stat st{};
  m_filename = ose::stat(m_homeDir, &st) == 0 ? m_homeDir : m_defaultDir;
  m_filename += m_defaultFileName;
  char line[kLineBytes];
  uint32_t boots = 1;
  bool read = true;
  switch (read_store(m_filename, line)) {
    case Stored::none: break;
    case Stored::unreadable:
    case Stored::empty: read = false; break;
    case Stored::line: boots = next_boots(line); break;
  }
  setEngineBoots(boots);
  return read;
}

bool SnmpPersistentData::setEngineBoots(uint32_t value) {
  m_engineBoots = value;
  if (m_filename.empty()) return false;
  char line[kLineBytes];
  const int length = std::snprintf(line, sizeof line, "EngineBoots=%u\n", unsigned(value));
  const std::string fresh = m_filename + ".new";
  const int fd = ose::open(fresh.c_str(), ose::EFS_O_WRONLY | ose::EFS_O_CREAT | ose::EFS_O_TRUNC);
  if (fd < 0) return false;
  const bool written = write_all(fd, line, size_t(length));
  ose::close(fd);
  if (!written || ose::rename(fresh.c_str(), m_filename.c_str()) != 0) {
    ose::unlink(fresh.c_str());
    return false;
  }
  // The rename itself reaches the flash with its directory.
  ose::fsync_dir(m_filename.substr(0, m_filename.rfind('/')).c_str());
  return true;
}

}  // namespace cairn
