// NpSimulator: the model's simulator front end for one NP (README "The
// simulator front end"), what the agent's simulator transport connects to
// in place of an NP on PCI. Its ports are links as NpPorts' are; the
// control point is a TCP connection on 127.0.0.1 carrying simulator
// messages ({u16 flags, u16 length, body}, big-endian).
//
// Contract:
// - One connection at a time: a second waits in the backlog until the
//   first ends. Without a connection a port's frame is dropped and counted.
// - A frame from a port goes to the connection as a frame message (flags
//   0) whose body is the d204 the NP makes of it.
// - A frame message from the connection is a d205: it leaves the port its
//   uj3 names, without the 4 bytes behind the payload. A command (flags
//   bit 0) is counted and answered by nothing: the model runs no picocode
//   and has no simulated CAB. A connection that ends mid-message loses
//   that message only.
// - One thread serves the links, the listener and the connection (so the
//   connection needs no lock); destruction stops it and closes everything.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "hw/np4gs3/np_ports.h"

namespace hw::np4gs3 {

class NpSimulator : public NpPortLinks {
 public:
  // The front end of NP `np` with the links of its ports (links of other
  // NPs are closed), listening on 127.0.0.1:`port` (0: a free port). Null
  // with the reason in *error when it cannot listen.
  static std::unique_ptr<NpSimulator> create(uint32_t np, std::vector<NpPortLink> links, uint16_t port,
                                             std::string* error);
  ~NpSimulator() override;

  uint16_t port() const { return port_; }
  // Connections accepted so far, and commands taken.
  uint64_t connections() const { return connections_; }
  uint64_t commands() const { return commands_; }

 private:
  NpSimulator(uint32_t np, std::vector<NpPortLink> links, int listener, uint16_t port);
  bool send_up(uint32_t np, const std::vector<uint8_t>& d204) override;
  void ready(int fd);
  void take_messages();
  void end_connection();

  const uint32_t np_;
  const int listener_;
  const uint16_t port_;
  int connection_ = -1;
  std::vector<uint8_t> pending_;  // what the connection sent of its next message
  std::atomic<uint64_t> connections_{0}, commands_{0};
};

}  // namespace hw::np4gs3
