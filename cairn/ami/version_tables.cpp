// The software versions on flash.

#include "cairn/ami/version_tables.h"

#include <string>

#include "cairn/platform/ppc/platform.h"
#include "ose/files.h"

namespace cairn {
namespace {

constexpr char kVersionFile[] = "/ftl0/version.conf";
constexpr char kNewVersionFile[] = "/ftl0/version.conf.new";
constexpr char kDist[] = "/ftl0/dist";
constexpr char kToc[] = ".toc";
constexpr char kNotAvailable[] = "Not available";
// The table's messages, numbered from 1.
enum : uint8_t { kNotInstalled = 2, kFileFailed = 3, kNextBoot = 4 };

using loadmod::EventArg;
constexpr EventArg kVersionArg[] = {loadmod::evt_arg(loadmod::EVT_KIND_STRING, loadmod::EVT_HEADER_BYTES, 32)};

// The first line of the file, at most kMaxName characters, without its
// newline; false when the file cannot be opened.
bool first_line(std::string& line) {
  const int fd = ose::open(kVersionFile, ose::EFS_O_RDONLY);
  if (fd < 0) return false;
  char buffer[softwareVersion_iterator::kMaxName + 1];
  const ssize_t n = ose::read(fd, buffer, sizeof buffer - 1);
  ose::close(fd);
  line.assign(buffer, n > 0 ? size_t(n) : 0);
  line = line.substr(0, line.find('\n'));
  return true;
}

// The installed versions, "A; B", in the directory's order.
std::string installed() {
  std::string text;
  ose::DIR* dir = ose::opendir(kDist);
  if (!dir) return text;
  while (const ose::dirent* e = ose::readdir(dir)) {
    std::string name = e->d_name;
    const size_t toc = name.find(kToc);
    if (toc == std::string::npos) continue;
    text += name.erase(toc, sizeof kToc - 1) + "; ";
  }
  ose::closedir(dir);
  return text.empty() ? text : text.substr(0, text.size() - 2);
}

// A name that stays one file name in "/ftl0/dist" and fits the file's line.
bool plain_name(const std::string& name) {
  return !name.empty() && name.size() <= softwareVersion_iterator::kMaxName && name.find('/') == std::string::npos &&
         name.find("..") == std::string::npos;
}

// Writes the next-boot file anew: a file beside it, read-only, synced and
// renamed over it, so that a failure leaves the old one.
bool write_version_file(const std::string& name) {
  ose::unlink(kNewVersionFile);
  const int fd = ose::open(kNewVersionFile, ose::EFS_O_WRONLY | ose::EFS_O_CREAT | ose::EFS_O_TRUNC, 0444);
  if (fd < 0) return false;
  const std::string line = name + "\n";
  const bool written = ose::write(fd, line.data(), line.size()) == ssize_t(line.size()) && ose::fsync(fd) == 0;
  ose::close(fd);
  if (written && ose::rename(kNewVersionFile, kVersionFile) == 0) {
    ose::fsync_dir("/ftl0");
    return true;
  }
  ose::unlink(kNewVersionFile);
  return false;
}

const loadmod::EventRecord* const version_records[] = {&version_soft_change, nullptr};

}  // namespace

const loadmod::EventRecord version_soft_change =
    loadmod::evt_record(0x580000, 5, "Version %s will start on next boot", kVersionArg);

namespace {
loadmod::EventTable version_events(version_records);
}  // namespace

cairn_err softwareVersion_iterator::get_imp() {
  std::string running;
  getSoftwareVersion(running);
  if (running.empty()) running = kNotAvailable;
  set_currentVersion(running);
  std::string next;
  if (!first_line(next))
    next = kNotAvailable;
  else if (next.empty())
    next = running;
  set_nextBootVersion(next);
  const std::string versions = installed();
  if (!versions.empty()) set_availableVers(versions);
  return CAIRN_SUCCESS;
}

cairn_err softwareVersion_iterator::modify_imp() {
  if (!isPresent(nextBootVersion_fx)) return CAIRN_SUCCESS;
  ose::Stat st{};
  const std::string toc = std::string(kDist) + "/" + nextBootVersion + kToc;
  if (!plain_name(nextBootVersion) || ose::stat(toc.c_str(), &st) != 0) {
    message(kNotInstalled);
    flagField(nextBootVersion_fx);
    return CAIRN_INVALID_FIELD;
  }
  if (!write_version_file(nextBootVersion)) {
    message(kFileFailed);
    return CAIRN_CMD_FAILED;
  }
  message(kNextBoot);
  loadmod::genevent(&version_soft_change, nextBootVersion.c_str());
  return CAIRN_SUCCESS;
}

}  // namespace cairn
