// The NTP manager of a card.

#include "appmgr/ntp_manager.h"

#include <cstdio>
#include <cstring>
#include <memory>

#include "oselib/ntp/ntp_signals.h"
#include "ose/bytes.h"

namespace appmgr {
namespace {

using namespace ntpk;

constexpr ose::SIGSELECT kServiceFound = 0x85F0;  // the hunt signal of the service
constexpr char kServiceName[] = "tq_ntp";

// The words of NTP_GLOBAL_CONFIG_REQUEST that the profile does not set.
constexpr uint32_t kStepoutSeconds = 900;
constexpr uint32_t kWeights[] = {10, 15, 60, 5, 1};
constexpr uint32_t kRequestTimeout = 10;

// The requests whose refusals are logged, by the number of their reply.
struct Request {
  ose::SIGSELECT reply;
  const char* name;
};
constexpr Request kRequests[] = {
    {NTP_SET_PARAMETERS_REQUEST + 1, "NTP_SET_PARAMETERS_REQUEST"},
    {NTP_AUTH_KEYS_REQUEST + 1, "NTP_AUTH_KEYS_REQUEST"},
    {NTP_ADD_LOCAL_CLOCK_REQUEST + 1, "NTP_ADD_LOCAL_CLOCK_REQUEST"},
    {NTP_ADD_IP_SERVER_REQUEST + 1, "NTP_ADD_IP_SERVER_REQUEST"},
    {NTP_ADD_LNH_SERVER_REQUEST + 1, "NTP_ADD_LNH_SERVER_REQUEST"},
};

std::string dotted(uint32_t a) {
  char text[16];
  std::snprintf(text, sizeof text, "%u.%u.%u.%u", a >> 24, a >> 16 & 0xFF, a >> 8 & 0xFF, a & 0xFF);
  return text;
}

// The NUL-terminated text at `off` of a signal, cut at the signal's end.
std::string text_at(ose::SIGNAL* sig, size_t off) {
  const uint32_t size = ose::sigsize(&sig);
  if (size <= off) return "";
  return std::string(reinterpret_cast<const char*>(sig) + off, ose::text_length(sig, off, size - off));
}

ose::SIGNAL* cleared(ose::OSBUFSIZE size, ose::SIGSELECT number) {
  ose::SIGNAL* sig = ose::alloc(size, number);
  std::memset(reinterpret_cast<uint8_t*>(sig) + 4, 0, size - 4);
  return sig;
}

class NtpManager {
 public:
  NtpManager(std::string own_name, uint32_t slot, NtpConfig config, NtpManagerHooks hooks)
      : own_name_(std::move(own_name)), config_(std::move(config)), hooks_(std::move(hooks)) {
    if (!hooks_.log)
      hooks_.log = [slot](const std::string& line) { std::fprintf(stderr, "[NTP %u] %s\n", slot, line.c_str()); };
  }

  void run() {
    for (;;) {
      find_service();
      start_service();
      serve();
      hooks_.log(std::string(kServiceName) + " ended");
    }
  }

 private:
  void find_service();
  void start_service();
  void serve();
  void configure();
  void report(ose::SIGNAL* sig);
  void refused(ose::SIGNAL* reply);
  void send(ose::SIGNAL* sig) { ose::send(&sig, service_); }

  std::string own_name_;
  NtpConfig config_;
  NtpManagerHooks hooks_;
  ose::PROCESS service_ = 0;
};

// Waits for the card's service to exist, and watches it.
void NtpManager::find_service() {
  ose::SIGNAL* found = ose::alloc(4, kServiceFound);
  ose::hunt(kServiceName, 0, nullptr, &found);
  static const ose::SIGSELECT kFound[] = {1, kServiceFound};
  found = ose::receive(kFound);
  service_ = ose::sender(&found);
  ose::free_buf(&found);
  ose::attach(nullptr, service_);
}

void NtpManager::start_service() {
  const size_t n = own_name_.size();
  ose::SIGNAL* start = cleared(ose::OSBUFSIZE(kStartName + n + 1), NTP_START_REQUEST);
  uint64_t drift;
  std::memcpy(&drift, &config_.drift, sizeof drift);
  ose::put64(start, kStartDrift, drift);
  ose::put32(start, kStartDriftInterval, config_.drift_interval);
  ose::put32(start, kStartManager, ose::current_process());
  ose::put32(start, kStartUseNameServer, 0);
  std::memcpy(reinterpret_cast<char*>(start) + kStartName, own_name_.c_str(), n + 1);
  send(start);
}

// What the service sends, until it ends.
void NtpManager::serve() {
  for (;;) {
    ose::SIGNAL* sig = ose::receive(ose::kAnySignal);
    const ose::SIGSELECT number = ose::get32(sig, 0);
    if (ose::sender(&sig) != service_) {
      char line[80];
      std::snprintf(line, sizeof line, "signal 0x%x from 0x%x, not the service, ignored", number, ose::sender(&sig));
      hooks_.log(line);
    } else if (number == ose::OS_ATTACH_SIG) {
      ose::free_buf(&sig);
      return;
    } else if (number == NTP_REQUEST_CONFIG) {
      configure();
    } else {
      report(sig);
    }
    ose::free_buf(&sig);
  }
}

// A notification, a drift report or a reply: logged when there is
// something to say.
void NtpManager::report(ose::SIGNAL* sig) {
  const ose::SIGSELECT number = ose::get32(sig, 0);
  const uint32_t size = ose::sigsize(&sig);
  const uint32_t least = number == NTP_NEW_DRIFT ? kDriftRate + 4 : kNotifyText;
  if (size < least) {
    char line[64];
    std::snprintf(line, sizeof line, "a short signal 0x%x of %u bytes, ignored", number, size);
    hooks_.log(line);
  } else if (number == NTP_NOTIFY) {
    const std::string text = text_at(sig, kNotifyText);
    hooks_.log("NTP_NOTIFY " + std::to_string(ose::get32(sig, kNotifyCode)) + (text.empty() ? "" : " " + text));
  } else if (number == NTP_NEW_DRIFT) {
    double drift, offset;
    const uint64_t d = ose::get64(sig, kDriftDrift), o = ose::get64(sig, kDriftOffset);
    std::memcpy(&drift, &d, sizeof drift);
    std::memcpy(&offset, &o, sizeof offset);
    char line[96];
    std::snprintf(line, sizeof line, "NTP_NEW_DRIFT drift %.9f offset %.6f scale %u", drift, offset,
                  ose::get32(sig, kDriftRate));
    hooks_.log(line);
  } else if (ose::get32(sig, 4) != NTP_OK) {
    refused(sig);
  }
}

void NtpManager::refused(ose::SIGNAL* reply) {
  const ose::SIGSELECT number = ose::get32(reply, 0);
  std::string what;
  if (number == NTP_START_REPLY) what = "NTP_START_REQUEST";
  for (const Request& r : kRequests)
    if (r.reply == number) what = r.name;
  if (what.empty()) return;  // not one of ours, or a reply without a result (the global configuration's)
  if (number == NTP_ADD_IP_SERVER_REQUEST + 1 && ose::sigsize(&reply) >= kIpAddress + 4)
    what += " " + dotted(ose::get32(reply, kIpAddress));
  if (number == NTP_ADD_LNH_SERVER_REQUEST + 1) what += " " + text_at(reply, kLnhPath);
  char result[24];
  std::snprintf(result, sizeof result, " refused: 0x%x", ose::get32(reply, 4));
  hooks_.log(what + result);
}

// The profile's configuration: the global words, the parameters, the keys,
// the local clock, then the servers (whose keys must be known by then).
void NtpManager::configure() {
  ose::SIGNAL* global = cleared(kConfigBytes, NTP_GLOBAL_CONFIG_REQUEST);
  const uint32_t words[] = {config_.enabled ? 1u : 2u,
                            config_.debug_mask,
                            config_.time_options,
                            kStepoutSeconds,
                            kWeights[0],
                            kWeights[1],
                            kWeights[2],
                            kWeights[3],
                            kWeights[4],
                            kRequestTimeout,
                            config_.rtc_interval};
  ose::put32(global, kConfigOperation, kConfigOperationSet);
  for (size_t i = 0; i < std::size(words); ++i) ose::put32(global, kConfigWords + 4 * i, words[i]);
  send(global);

  ose::SIGNAL* parameters = cleared(kParametersBytes, NTP_SET_PARAMETERS_REQUEST);
  ose::put32(parameters, kParameters, config_.parameters);
  send(parameters);

  if (!config_.keys.empty()) {
    ose::SIGNAL* keys = cleared(ose::OSBUFSIZE(kKeys + kKeyEntryBytes * config_.keys.size()), NTP_AUTH_KEYS_REQUEST);
    ose::put32(keys, kKeyCount, uint32_t(config_.keys.size()));
    size_t at = kKeys;
    for (const auto& [id, text] : config_.keys) {
      ose::put32(keys, at, id);
      ose::put_text(keys, at + 4, kKeyTextBytes, text.c_str());
      at += kKeyEntryBytes;
    }
    send(keys);
  }

  if (config_.local_clock) {
    ose::SIGNAL* local = cleared(kLocalStratum + 1, NTP_ADD_LOCAL_CLOCK_REQUEST);
    ose::put8(local, kLocalStratum, config_.local_clock);
    send(local);
  }

  for (const NtpServer& s : config_.servers) {
    if (s.path.empty()) {
      ose::SIGNAL* add = cleared(kIpRequestBytes, NTP_ADD_IP_SERVER_REQUEST);
      ose::put32(add, kIpAddress, s.address);
      ose::put32(add, kIpKey, s.key);
      ose::put32(add, kIpPrefer, s.prefer);
      ose::put32(add, kIpBurst, s.burst);
      ose::put8(add, kIpMinPoll, s.minpoll);
      ose::put8(add, kIpMaxPoll, s.maxpoll);
      ose::put8(add, kIpVersion, s.version);
      send(add);
    } else {
      ose::SIGNAL* add = cleared(ose::OSBUFSIZE(kLnhPath + s.path.size() + 1), NTP_ADD_LNH_SERVER_REQUEST);
      ose::put32(add, kLnhPrefer, s.prefer);
      ose::put32(add, kLnhBurst, s.burst);
      ose::put8(add, kLnhMinPoll, s.minpoll);
      ose::put8(add, kLnhMaxPoll, s.maxpoll);
      std::memcpy(reinterpret_cast<char*>(add) + kLnhPath, s.path.c_str(), s.path.size() + 1);
      send(add);
    }
  }
}

}  // namespace

ose::PROCESS start_ntp_manager(const std::string& system_name, uint32_t slot, const NtpConfig& config,
                               NtpManagerHooks hooks) {
  auto body = std::make_shared<NtpManager>(system_name + "_" + std::to_string(slot) + "/" + kServiceName, slot, config,
                                           std::move(hooks));
  ose::PROCESS pid = ose::create_process(
      ose::OS_PRI_PROC, kManagerName, [body] { body->run(); }, 0, 20, 0, 0, nullptr, 0, 0);
  ose::start(pid);
  return pid;
}

}  // namespace appmgr
