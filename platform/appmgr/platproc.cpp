// The platform process of a card.

#include "appmgr/platproc.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <vector>

#include "appmgr/signals/platproc_signals.h"
#include "ose/bytes.h"

namespace appmgr {
namespace {

namespace pi = plat_info;

uint8_t* bytes(ose::SIGNAL* sig) { return reinterpret_cast<uint8_t*>(sig); }

// A file's bytes (none when it is missing).
std::vector<uint8_t> read_file(const std::string& path) {
  std::vector<uint8_t> data;
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return data;
  uint8_t chunk[4096];
  for (ssize_t n; (n = ::read(fd, chunk, sizeof chunk)) > 0;) data.insert(data.end(), chunk, chunk + n);
  ::close(fd);
  return data;
}

// Replaces a file's bytes, so that a crash leaves either the old or the new
// ones: a temporary file, synced, renamed over it.
bool replace_file(const std::string& path, const std::vector<uint8_t>& data) {
  std::string temporary = path + ".new";
  int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) return false;
  bool ok = ::write(fd, data.data(), data.size()) == ssize_t(data.size()) && ::fsync(fd) == 0;
  ok = ::close(fd) == 0 && ok;
  return ok && ::rename(temporary.c_str(), path.c_str()) == 0;
}

class PlatProc {
 public:
  PlatProc(const Profile& profile, const Card& card, const std::string& root, PlatProcHooks hooks)
      : card_(card), nvram_dir_(root + "/nvram"), hooks_(std::move(hooks)) {
    build_record(profile);
    if (!hooks_.log)
      hooks_.log = [slot = card.slot](const std::string& line) {
        std::fprintf(stderr, "[platProc %u] %s\n", slot, line.c_str());
      };
  }

  void run() {
    for (;;) {
      ose::SIGNAL* sig = ose::receive(ose::kAnySignal);
      serve(sig);
    }
  }

 private:
  void build_record(const Profile& profile);
  void serve(ose::SIGNAL* sig);
  void answer_record(ose::SIGNAL* request);
  void answer_nvram(ose::SIGNAL* request);
  void card_request(ose::SIGNAL* request, bool shutdown);
  void set_hardware_clock(ose::SIGNAL* request);
  void store(ose::SIGNAL* request, size_t record_offset, size_t n, const char* what);
  void log(const std::string& line) { hooks_.log(line); }

  std::string nvram_path(uint32_t area) const {
    return nvram_dir_ + "/slot" + std::to_string(card_.slot) + "-area" + std::to_string(area);
  }

  Card card_;
  std::string nvram_dir_;
  PlatProcHooks hooks_;
  uint8_t record_[kPlatInfoBytes] = {};  // the statistics, hardware configuration and clock live in it too
};

void PlatProc::build_record(const Profile& profile) {
  uint8_t* r = record_;
  ose::put32(r, pi::kValid, 1);
  ose::put32(r, pi::kPlatType, platform_type_of(profile, card_));
  ose::put_text(r, pi::kSystemName, pi::kSystemNameBytes, profile.system_name.c_str());
  std::copy(card_.mac.begin(), card_.mac.end(), r + pi::kMac);
  ose::put32(r, pi::kStandAlone, card_.stand_alone ? 1 : 0);
  ose::put32(r, pi::kMaxSlots, profile.max_slots);
  ose::put8(r, pi::kBootFlags, card_.boot_flags);
  ose::put32(r, pi::kNumNps, card_.nps);
  ose::put32(r, pi::kCyclesPerUsec, profile.time_base_rate ? profile.time_base_rate : ose::time_base_rate());
  ose::put32(r, pi::kIpAddress, card_.ip);
  ose::put32(r, pi::kIpMask, card_.mask);
  ose::put32(r, pi::kComplete1, 1);
  ose::put8(r, pi::kSlot, uint8_t(card_.slot));
  ose::put8(r, pi::kSlice, card_.slice);
  ose::put8(r, pi::kUnit, card_.unit);
  ose::put32(r, pi::kComplete2, 1);
  ose::put32(r, pi::kSysMemSize, card_.memory);
  ose::put32(r, pi::kComplete3, 1);
  // No memory controllers are described: the profile carries no SPD data.
  uint8_t* hw = r + pi::kHwConfig;
  ose::put_text(hw, hw_config::kPartNumber, hw_config::kPartNumberBytes, card_.part.c_str());
  ose::put_text(hw, hw_config::kSerialNumber, hw_config::kSerialNumberBytes, card_.serial.c_str());
  ose::put8(hw, hw_config::kRevision, uint8_t(card_.revision));
}

// The environmental statistics: the host's first four thermal zones as
// temperatures; fans and power supplies as working.
void fill_statistics(uint8_t* stats) {
  std::memset(stats, 0, kStatsBytes);
  for (int i = 0; i < 4; ++i) {
    std::ifstream zone("/sys/class/thermal/thermal_zone" + std::to_string(i) + "/temp");
    long millidegrees = 0;
    if (zone >> millidegrees)
      stats[pi::kStatsTemps - pi::kStats + size_t(i)] = uint8_t(std::clamp(millidegrees / 1000, 0L, 255L));
  }
  stats[pi::kStatsFanOper - pi::kStats] = 1;
  for (size_t power : {pi::kStatsPowerAac, pi::kStatsPowerAdc, pi::kStatsPowerBac, pi::kStatsPowerBdc,
                       pi::kStatsPowerOptAdc, pi::kStatsPowerOptBdc})
    stats[power - pi::kStats] = 1;
}

// The host's load over the last minute, as a percentage of its processors.
uint32_t cpu_load() {
  double average = 0;
  long processors = sysconf(_SC_NPROCESSORS_ONLN);
  if (getloadavg(&average, 1) != 1 || processors < 1) return 0;
  return uint32_t(std::clamp(average * 100.0 / double(processors), 0.0, 100.0));
}

void reply(ose::SIGNAL** request, ose::SIGNAL* answer) {
  ose::send(&answer, ose::sender(request));
  ose::free_buf(request);
}

// Renumbers the request as its reply and returns it to its sender.
void turn_around(ose::SIGNAL** request, ose::SIGSELECT number) {
  ose::put32(*request, 0, number);
  ose::send(request, ose::sender(request));
}

void PlatProc::serve(ose::SIGNAL* sig) {
  switch (ose::get32(sig, 0)) {
    case PLAT_PROC_SIG_REQUEST: return answer_record(sig);
    case PLAT_PROC_RESET_REQUEST: return card_request(sig, false);
    case PLAT_PROC_SHUTDOWN_REQUEST: return card_request(sig, true);
    case PLAT_PROC_STATS_REQUEST: {
      ose::SIGNAL* answer = ose::alloc(4 + kStatsBytes, PLAT_PROC_STATS_REPLY);
      fill_statistics(record_ + pi::kStats);
      std::memcpy(bytes(answer) + 4, record_ + pi::kStats, kStatsBytes);
      return reply(&sig, answer);
    }
    case PLAT_PROC_GETHWCONFIGINFO_REQUEST: {
      ose::SIGNAL* answer = ose::alloc(kPlatSignalBytes, PLAT_PROC_GETHWCONFIGINFO_REPLY);
      std::memcpy(bytes(answer) + 4, record_, kPlatInfoBytes);
      return reply(&sig, answer);
    }
    case PLAT_PROC_PUTHWCONFIGINFO_REQUEST:
      store(sig, pi::kHwConfig, kHwConfigBytes, "hardware configuration");
      return turn_around(&sig, PLAT_PROC_PUTHWCONFIGINFO_REPLY);
    case PLAT_PROC_SETHWCLOCK_REQUEST: return set_hardware_clock(sig);
    case PLAT_PROC_NVRAM_REQUEST: return answer_nvram(sig);
    case PLAT_PROC_SWT_BNA_REQUEST:
      log("B/A switch toggle " + std::to_string(ose::sigsize(&sig) >= 8 ? ose::get32(sig, 4) : 0));
      if (ose::sigsize(&sig) >= 8) ose::put32(sig, 4, 0);
      return turn_around(&sig, PLAT_PROC_SWT_BNA_REPLY);
    case PLAT_PROC_CPULOAD_REQUEST: {
      ose::SIGNAL* answer = ose::alloc(12, PLAT_PROC_CPULOAD_REQUEST);
      ose::put32(answer, 4, 0);
      ose::put32(answer, 8, cpu_load());
      return reply(&sig, answer);
    }
    case PLAT_PROC_SOFTWARE_WATCHDOG_REQUEST: {
      ose::SIGNAL* answer = ose::alloc(16, PLAT_PROC_SOFTWARE_WATCHDOG_REPLY);
      std::memset(bytes(answer) + 4, 0, 12);  // status 0; the watchdog is not armed
      return reply(&sig, answer);
    }
    default: ose::free_buf(&sig);
  }
}

void PlatProc::answer_record(ose::SIGNAL* request) {
  ose::SIGNAL* answer = ose::alloc(kPlatSignalBytes, PLAT_PROC_SIG_REPLY);
  std::memcpy(bytes(answer) + 4, record_, kPlatInfoBytes);
  reply(&request, answer);
}

// Keeps the part of a full-size request that lies at `record_offset` in the
// record image; a request too short for it is reported and changes nothing.
void PlatProc::store(ose::SIGNAL* request, size_t record_offset, size_t n, const char* what) {
  if (ose::sigsize(&request) < 4 + record_offset + n) {
    log(std::string("a short ") + what + " request was ignored");
    return;
  }
  std::memcpy(record_ + record_offset, bytes(request) + 4 + record_offset, n);
}

// The hardware clock takes a broken-down time whose fields are in range
// (seconds, minutes, hours, day of month, month, years since 1900, weekday,
// day of year; the daylight flag as it comes); the result is 0 when it was
// set, 1 when the time was refused and the clock kept.
void PlatProc::set_hardware_clock(ose::SIGNAL* request) {
  struct Range {
    int32_t low, high;
  };
  constexpr Range kFields[] = {{0, 60}, {0, 59}, {0, 23}, {1, 31}, {0, 11}, {0, 8099}, {0, 6}, {0, 365}};
  bool valid = ose::sigsize(&request) >= kPlatSignalBytes;
  for (size_t i = 0; valid && i < std::size(kFields); ++i) {
    const int32_t v = int32_t(ose::get32(request, 4 + pi::kTimeRecord + 4 * i));
    valid = v >= kFields[i].low && v <= kFields[i].high;
  }
  if (valid)
    store(request, pi::kTimeRecord, kTimeRecordBytes, "clock");
  else
    log("a hardware clock time out of range, or a short request, was refused");
  if (ose::sigsize(&request) >= kPlatSignalBytes) ose::put32(request, 4 + pi::kClockResult, valid ? 0 : 1);
  turn_around(&request, PLAT_PROC_SETHWCLOCK_REPLY);
}

void PlatProc::card_request(ose::SIGNAL* request, bool shutdown) {
  uint32_t address = 0;
  if (ose::sigsize(&request) >= 4 + pi::kUnit + 1)
    address = uint32_t(ose::get8(request, 4 + pi::kSlot)) << 16 | uint32_t(ose::get8(request, 4 + pi::kSlice)) << 8 |
              ose::get8(request, 4 + pi::kUnit);
  char line[96];
  std::snprintf(line, sizeof line, "%s of the card at slot %u, slice %u, unit %u requested by 0x%x",
                shutdown ? "shutdown" : "reset", address >> 16, address >> 8 & 0xFF, address & 0xFF,
                ose::sender(&request));
  ose::free_buf(&request);
  log(line);
  if (shutdown && hooks_.shutdown) hooks_.shutdown(address);
  if (!shutdown && hooks_.reset) hooks_.reset(address);
}

void PlatProc::answer_nvram(ose::SIGNAL* request) {
  namespace nv = nvram;
  uint32_t size = ose::sigsize(&request);
  bool read = false;
  uint32_t length = 0, area = 0, offset = 0;
  bool valid = size >= nv::kOverhead;
  if (valid) {
    read = ose::get32(request, nv::kDirection) == 1;
    length = ose::get32(request, nv::kLength);
    area = ose::get32(request, nv::kArea);
    offset = ose::get32(request, nv::kOffset);
    valid = area < kNvramAreas && offset <= kNvramAreaBytes && length <= kNvramAreaBytes - offset &&
            (read || length <= size - nv::kData);
  }
  std::vector<uint8_t> data;
  uint32_t done = 0;
  if (valid) {
    std::string path = nvram_path(area);
    const uint8_t* written = bytes(request) + nv::kData;
    valid = ose::blocking([&] {
      data = read_file(path);
      if (read) {
        done = offset < data.size() ? std::min<uint32_t>(length, uint32_t(data.size()) - offset) : 0;
        return true;
      }
      ::mkdir(nvram_dir_.c_str(), 0700);
      if (data.size() < offset + length) data.resize(offset + length);
      std::copy(written, written + length, data.begin() + offset);
      done = length;
      return replace_file(path, data);
    });
  }
  ose::SIGNAL* answer = ose::alloc(ose::OSBUFSIZE(nv::kOverhead + (read ? done : 0)), PLAT_PROC_NVRAM_REPLY);
  std::memset(bytes(answer) + 4, 0, nv::kData - 4);
  ose::put32(answer, nv::kDirection, read ? 1 : 0);
  ose::put32(answer, nv::kStatus, valid ? 0 : 1);
  ose::put32(answer, nv::kLength, valid ? done : 0);
  ose::put32(answer, nv::kArea, area);
  ose::put32(answer, nv::kOffset, offset);
  if (valid && read && done) std::memcpy(bytes(answer) + nv::kData, data.data() + offset, done);
  reply(&request, answer);
}

}  // namespace

// A function card's processors see the card's own board type, which its
// part number names (the C14 access layer knows the complex by it); every
// other card sees the system's platform type.
uint32_t platform_type_of(const Profile& profile, const Card& card) {
  constexpr uint32_t kFunctionBoard = 8, kFunctionBoardWithSsl = 11;
  if (card.kind != Card::Kind::function) return profile.platform;
  if (card.part == "510002400") return kFunctionBoard;
  if (card.part == "510002900") return kFunctionBoardWithSsl;
  return profile.platform;
}

ose::PROCESS start_platproc(const Profile& profile, const Card& card, const std::string& root, PlatProcHooks hooks) {
  auto body = std::make_shared<PlatProc>(profile, card, root, std::move(hooks));
  ose::PROCESS pid = ose::create_process(
      ose::OS_PRI_PROC, "platProc", [body] { body->run(); }, 0, 10, 0, 0, nullptr, 0, 0);
  ose::start(pid);
  return pid;
}

}  // namespace appmgr
