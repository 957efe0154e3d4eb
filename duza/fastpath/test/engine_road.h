// The fast path's FTP control and data engines and its layer-4 engine on
// two VIs of a slice's model, with the model's TTE on kernel sockets: the
// road that the model's tests run on the loopback and the box's tests
// between network namespaces. The test's thread runs the fast path's loop
// (`until`).
#pragma once

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "context_managers.h"
#include "duza/fastpath/fp_global_data.h"
#include "hw/c14/tte.h"
#include "model_support.h"

namespace duza::test {

inline constexpr uint32_t kRoadFtpVs = 4, kRoadDataVs = 7, kRoadL4Vs = 3;
inline constexpr uint32_t kRoadFtpSg = 9, kRoadL4Sg = 10, kRoadFtpRs = 17, kRoadL4Rs = 18, kRoadPool = 3;
inline constexpr uint32_t kRoadRealm = 0x07;
inline constexpr Subscr kRoadSubscr = 5;
inline constexpr uint16_t kRoadActiveDataPort = 2020;

// A back end: its address and port (host order).
struct RoadServer {
  uint32_t address;
  uint16_t port;
};

// Where the road takes its connections and where it sends them.
struct RoadPlaces {
  uint32_t vip = 0;             // the virtual address of the three services
  uint32_t proxy = 0;           // the proxy address the server sessions come from
  std::string netns;            // the TTE's sockets' namespace ("": the test's)
  uint16_t ftpPort = 0;         // 0: one the kernel picks (ftpPort tells it)
  uint16_t l4Port = 0;          // 0: one the kernel picks (l4Port tells it)
  uint16_t passiveLow = 30000;  // the data service's passive ports, below the ephemeral range
  uint16_t passivePorts = 4;
  RoadServer ftpServer{};
  std::vector<RoadServer> l4Servers;          // the layer-4 group, in equal shares
  uint32_t l4Method = 0;                      // its load-balancing method (0 round robin)
  uint32_t l4Retries = 0;                     // its retry count
  uint32_t catMask = 0xFFFFFFFF;              // the real services' translation mask
  uint32_t sessions = hw::c14::kDleSessions;  // what the slice's model holds
};

// The six numbers of an FTP address line (PORT, 227).
inline std::string ftp_numbers(uint32_t address, uint16_t port) {
  char text[32];
  std::snprintf(text, sizeof text, "%u,%u,%u,%u,%u,%u", address >> 24, address >> 16 & 0xFF, address >> 8 & 0xFF,
                address & 0xFF, unsigned(port >> 8), unsigned(port & 0xFF));
  return text;
}

struct EngineRoad {
  explicit EngineRoad(const RoadPlaces& places);
  ~EngineRoad();
  EngineRoad(const EngineRoad&) = delete;
  EngineRoad& operator=(const EngineRoad&) = delete;

  // What the fast path's loop does: both VIs' returns, the engines' queue
  // entries and the timers.
  void pump();
  // Runs the loop until `done` or `limit` passed.
  template <typename Done>
  bool until(Done done, std::chrono::milliseconds limit = std::chrono::seconds(60)) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!done()) {
      pump();
      if (done()) return true;
      if (std::chrono::steady_clock::now() > deadline) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
  }
  // Nothing left of any connection: contexts, sessions, pool buffers and
  // ports (proxy and passive).
  bool allReleased();
  uint32_t proxyPortsInUse() const;
  std::string state() const;

  RoadPlaces places;
  ModelSlice slice;
  fp_GlobalData* gd;
  std::unique_ptr<ContextManagers> contexts;
  std::vector<scpifulcrum_TargetEntry> weights[2];
  hw::c14::C14Tte* tte = nullptr;
  std::string tteError;  // why there is no TTE
  uint16_t ftpPort = 0;
  uint16_t l4Port = 0;

 private:
  void bindEngines();
  void group(uint32_t vsId, uint32_t appType, uint32_t sgId, uint32_t firstRs, const std::vector<RoadServer>& servers);
  void configureFtp();
  void subscribeEvents();
  void writeSharedTexts();
  void listen();
};

}  // namespace duza::test
