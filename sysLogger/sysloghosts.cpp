// The syslog hosts: the configuration file's keys and the "sysloghosts"
// table.

#include "sysLogger/sysloghosts.h"

#include <vector>

#include "cairn/embmgt/signals/cairn_err.h"
#include "cairn/embmgt/em_lib.h"
#include "sysLogger/destination.h"
#include "sysLogger/syslogger.h"
#include "utils/cfgutil.h"
#include "utils/fmt.h"
#include "utils/kalloc.h"
#include "utils/text.h"

namespace sysLogger {

namespace {

constexpr uint32_t kEveryCardFilter = 0x01000000;
constexpr int32_t kEveryCardSlot = -1;
constexpr int32_t kShownEveryCardSlot = 255;
constexpr uint32_t kConsoleRowPort = 1;
constexpr size_t kValueBytes = 256;

}  // namespace

uint32_t source_filter(int32_t slot) {
  if (slot == kEveryCardSlot || slot == kShownEveryCardSlot) return kEveryCardFilter | uint32_t(slot & 0xFF) << 16;
  return uint32_t(slot & 0xFF) << 16;
}

int parseSysLogConf() {
  for (int n = 0;; ++n) {
    char key[32];
    utils::snprintf(key, sizeof key, "SYSLOG_HOST_%d", n);
    char value[kValueBytes];
    uint32_t length = sizeof value;
    int rc = utils::cfgUtilGetField(nullptr, key, value, &length);
    if (rc != utils::CFG_UTIL_SUCCESS) return rc;
    int32_t slot = 0, low1 = 0, low0 = 0, a = 0, b = 0, c = 0, d = 0, port = 0, facility = 128, profile = -1;
    char name[kValueBytes] = "";
    utils::sscanf(value, "%d %d %d: %d.%d.%d.%d %d %d %255s %d", &slot, &low1, &low0, &a, &b, &c, &d, &port, &facility,
                  name, &profile);
    uint32_t address =
        uint32_t(a & 0xFF) << 24 | uint32_t(b & 0xFF) << 16 | uint32_t(c & 0xFF) << 8 | uint32_t(d & 0xFF);
    uint32_t filter = (slot == kEveryCardSlot ? kEveryCardFilter : 0) | uint32_t(slot & 0xFF) << 16 |
                      uint32_t(low1 & 0xFF) << 8 | uint32_t(low0 & 0xFF);
    sysLoggerUpdateLoghost(address, uint32_t(port), uint32_t(facility), filter, name, profile);
  }
}

sysloghostsTable::sysloghostsTable(cairn::em_Lib* agent) : sysloghostsBaseTable(agent) {}

void sysloghostsTable::init() {
  parseSysLogConf();
  cairn::cairn_Signal_t* done = utils::kalloc(4, SL_REPLAY_COMPLETE);
  agent()->replayAll(&done);
  if (done) ose::free_buf(&done);
}

void sysloghostsTable::initComplete() {
  // Creating a row waits for the broker, and the table's own requests may be
  // served meanwhile: the destinations are read first.
  struct Visible {
    LoggerKey key;
    uint32_t address_filter;
    std::string profile_name;
  };
  std::vector<Visible> visible;
  for (const auto& [key, d] : loggers)
    if (d->user_visible()) visible.push_back({key, d->address_filter, d->filter_profile_name});
  for (const Visible& v : visible) {
    bool console = v.key == LoggerKey{0, kConsoleKey};
    createLogHost(console ? kConsoleAddress : v.key.first, console ? kConsoleRowPort : v.key.second, v.address_filter,
                  v.profile_name.c_str());
  }
}

cairn::cairn_err sysloghostsTable::createLogHost(uint32_t address, uint32_t port, uint32_t address_filter,
                                                 const char* profile_name) {
  clearKeys();
  clearValues();
  set_host(address);
  set_port(port);
  set_slot(address_filter >> 24 ? kShownEveryCardSlot : int32_t(address_filter >> 16 & 0xFF));
  if (profile_name && *profile_name) {
    cairn::cairn_NamedIndex_t profile;
    profile.setName(profile_name);
    set_filter(profile);
  }
  return create(cairn::kDefaultSubRealm);
}

cairn::cairn_err sysloghostsTable::refuse(uint8_t number) {
  flagField(host_fx);
  message(number);
  return cairn::CAIRN_INVALID_FIELD;
}

void sysloghostsTable::update() {
  auto it = loggers.find(LoggerKey{host, port & 0xFFFF});
  const SysLoggerDestination* d = it != loggers.end() ? it->second : nullptr;
  uint32_t cards = isPresent(slot_fx) ? source_filter(slot) : d ? d->address_filter : source_filter(kEveryCardSlot);
  uint32_t code = isPresent(facility_fx) ? uint32_t(facility)
                  : d                    ? d->facility
                                         : SysLoggerDestination::kDefaultFacility;
  char name[SysLoggerDestination::kProfileNameChars + 1] = "";
  int32_t number = -1;
  if (isPresent(filter_fx)) {
    utils::strlcpy(name, filter.name() ? filter.name() : "", sizeof name);
    number = int32_t(filter.index);
  } else if (d) {
    utils::strlcpy(name, d->filter_profile_name, sizeof name);
    number = d->filter_profile;
  }
  sysLoggerUpdateLoghost(host, port, code, cards, name, number);
}

bool sysloghostsTable::portRefused() {
  if (port >= 1 && port <= 0xFFFF) return false;
  flagField(port_fx);
  return true;
}

cairn::cairn_err sysloghostsTable::create_imp() {
  if (hosts() >= kMaxHosts) return refuse(kMsgTooManyHosts);
  if (host == kConsoleAddress) return refuse(kMsgReservedAddress);
  if (portRefused()) return cairn::CAIRN_INVALID_FIELD;
  update();
  created_.insert(LoggerKey{host, port & 0xFFFF});
  return cairn::CAIRN_SUCCESS;
}

cairn::cairn_err sysloghostsTable::modify_imp() {
  if (portRefused()) return cairn::CAIRN_INVALID_FIELD;
  update();
  return cairn::CAIRN_SUCCESS;
}

cairn::cairn_err sysloghostsTable::remove_imp() {
  sysLoggerDeleteLoghost(host, port);
  created_.erase(LoggerKey{host, port & 0xFFFF});
  return cairn::CAIRN_SUCCESS;
}

}  // namespace sysLogger
