// Test support: a configuration peer of the fast path ("OSM.<n>",
// "shcDatabase.<n>", "babel.<n>", "cv.<n>") as a process with its own
// name-service client: it publishes its name on demand, records every
// signal it receives besides the name server's, and dies on demand.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "ose/ose.h"

namespace duza::test {

class PeerDouble {
 public:
  // Publishes `name`; the process is named `process` (empty: `name`).
  explicit PeerDouble(std::string name, ose::PROCESS block = 0, const std::string& process = "");
  ~PeerDouble();  // dies, when still alive
  PeerDouble(const PeerDouble&) = delete;
  PeerDouble& operator=(const PeerDouble&) = delete;

  // Publishes the name; returns once the peer has asked the name server.
  void publish();
  void die();
  ose::PROCESS pid() const { return pid_; }

  std::vector<std::vector<uint8_t>> received;

 private:
  void serve();

  std::string name_;
  ose::PROCESS pid_ = 0;
  bool alive_ = true;
};

}  // namespace duza::test
