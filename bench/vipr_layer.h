// The IP layer in the benchmarks: the layer of a vRouter in its own process
// of the benchmark kernel, with steps run inside that process, and lower
// layers that accept its connects.
#pragma once

#include <cstdint>
#include <functional>

#include "ose/ose.h"
#include "strata/vipr/vipr.h"

namespace bench {

// Starts a process of the caller's kernel running `body`.
ose::PROCESS spawn(const char* name, std::function<void()> body);
// A process "echo" that sends every signal `number` back to its sender.
ose::PROCESS spawnEcho(ose::SIGSELECT number);
// Sends `count` signals `number` of `size` bytes to `echo` back to back,
// then takes them back.
void roundTrips(ose::PROCESS echo, ose::SIGSELECT number, ose::OSBUFSIZE size, int count);

// The IP layer with steps run in its process.
class BenchVipr : public strata::Vipr {
 public:
  using Vipr::Vipr;
  int l_rxCtl(ose::SIGNAL** sig) override;
  bool l_rxSig(ose::SIGNAL** sig, ose::PROCESS sender) override;
  std::function<void()> step;
  // The batches of the access lists' downloads completed: the agent's rule
  // add and removal replies that met the last outstanding request.
  uint64_t batches = 0;
};

// The layer of vRouter `vRouter` of vSwitch 0 as "ip.<vRouter>": its
// process, and the layer once it runs.
struct ViprProcess {
  explicit ViprProcess(uint8_t vRouter);
  // Runs `what` in the layer's process and waits until it is done.
  void act(std::function<void()> what);
  ose::PROCESS pid = 0;
  BenchVipr* layer = nullptr;
};

// A lower layer's answer to the IP layer's connect, and its link up (other
// signals are left alone).
void acceptConnect(ose::SIGNAL** sig);
// A lower layer "name" that accepts connects and drops everything else.
ose::PROCESS spawnLower(const char* name);

}  // namespace bench
