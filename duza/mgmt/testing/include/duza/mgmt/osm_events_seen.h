// Test support: the events that reach the test's process, rendered with
// their record's format, so a test compares the text an operator would
// read.
#pragma once

#include <cstdint>
#include <string>

#include "ose/ose.h"

namespace duza::test {

struct SeenOsmEvent {
  uint32_t id = 0;  // 0: none came
  uint32_t level = 0;
  ose::PROCESS raiser = 0;
  std::string text;   // the format with the event's arguments
  std::string first;  // the first text argument, whole
};

// Renders an event signal (0x505) of the load module's records.
SeenOsmEvent render_event(ose::SIGNAL* sig);

// The next event signal that reaches the caller within `timeout` ms (the
// caller being the module's event manager), rendered and freed.
SeenOsmEvent next_event(ose::OSTIME timeout = 1000);

}  // namespace duza::test

namespace duza::test {

// The card's debug ring, which dbgprintf writes, installed on the running
// kernel with its BIOS under `root`.
class CardRing {
 public:
  explicit CardRing(const std::string& root);
  std::string text() const;

 private:
  uint32_t ring_;
};

}  // namespace duza::test
