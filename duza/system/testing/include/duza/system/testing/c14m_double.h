// Test support: the slot's control point "C14M.<slot>" as a process that
// serves the virtual-interface requests.
//
// VI new (0x802) is answered with 0x833 by a status plan: one status per
// request, the last one repeated (0 success with the given VI record, 2 the
// subscriber cannot be served yet, else failure). Register memory (0x80c) is
// answered with 0x836; close-drain, close-final and set-callback
// (0x803-0x805) are only recorded. Once asked to serve the configuration,
// it also grants every TCB template asked (0x807, a new template each) and
// hands out the policy-memory block (0x88e). Every request is kept byte for
// byte, with the tick it came at. The VI notification 0x834 and the
// provisioning update 0x874 go out on demand.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "duza/system/c14vi.h"
#include "ose/ose.h"

namespace duza::test {

class C14mDouble {
 public:
  // `record` must lie in the arena: the answer carries it as a word.
  C14mDouble(uint32_t slot, std::vector<uint32_t> statusPlan, C14ViRecord* record, ose::PROCESS block = 0);
  ~C14mDouble();  // ends the process
  C14mDouble(const C14mDouble&) = delete;
  C14mDouble& operator=(const C14mDouble&) = delete;

  ose::PROCESS pid() const { return pid_; }
  // Ends the process (the control point's module died), and starts another
  // of the same name (the module started again); plan and record stay.
  void end();
  void start();
  // Sends the VI notification 0x834 from the control point to `to`.
  void notify(ose::PROCESS to) const;
  // Sends the provisioning update 0x874 from the control point to `to`:
  // its eight words after the signal number.
  void provision(ose::PROCESS to, const std::array<uint32_t, 8>& words) const;
  // From now on answers the requests a fast path's configuration makes.
  void serveConfiguration() { servesConfiguration_ = true; }

  std::vector<std::vector<uint8_t>> requests;
  std::vector<ose::OSTICK> requestTicks;  // when each request came

 private:
  void serve();
  ose::SIGNAL* answer(const ose::SIGNAL* request);
  ose::SIGNAL* configurationAnswer(const ose::SIGNAL* request);

  std::vector<uint32_t> plan_;
  size_t planned_ = 0;
  C14ViRecord* record_;
  std::string name_;
  ose::PROCESS block_;
  ose::PROCESS pid_ = 0;
  bool servesConfiguration_ = false;
  uint32_t templates_ = 0;  // granted so far
};

}  // namespace duza::test
