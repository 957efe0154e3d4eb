// scapy on the far side of a TAP port, in the port's network namespace:
// Linux's own frames into the port and what leaves it, for the tests of
// real frames across the NP model.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace hw::np4gs3 {

class ScapyPort {
 public:
  // Whether python3-scapy is installed.
  static bool available();

  // scapy on TAP `tap` in namespace `netns`.
  ScapyPort(const std::string& netns, const std::string& tap);
  ~ScapyPort();
  ScapyPort(const ScapyPort&) = delete;
  ScapyPort& operator=(const ScapyPort&) = delete;

  // Sends UDP frames (to port kPort) of 60, 61 and 1514 bytes and an
  // 802.1Q-tagged one of 1518 into the port: the frames as they went.
  std::vector<std::vector<uint8_t>> send();
  // Starts sniffing the port for `count` UDP frames to port kPort: true
  // once the sniff runs.
  bool start_sniff(size_t count);
  // What the sniff saw, once it has `count` frames or gave up (20 s).
  std::vector<std::vector<uint8_t>> sniffed();

  static constexpr uint16_t kPort = 9999;

 private:
  std::string script_, python_;
  FILE* sniff_ = nullptr;
  size_t count_ = 0;
};

}  // namespace hw::np4gs3
