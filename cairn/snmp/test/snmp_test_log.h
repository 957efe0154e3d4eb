// For the SNMP engine's module tests: the log lines and events that the test
// process raised, as the event manager that it is takes them.
#pragma once

#include <string>
#include <vector>

#include "loadmod/event.h"
#include "ose/bytes.h"
#include "runtime_fixture.h"

namespace cairn::snmp_test {

struct Logged {
  uint32_t id = 0;  // 0: nothing
  std::string text;
};

// The next event the calling process raised to itself, if any (waiting at
// most `wait` ms).
inline Logged logged(ose::OSTIME wait = 0) {
  ose::SIGNAL* sig = ose::receive_w_tmo(wait, loadmod::test::Sel{loadmod::EVT_SIGNAL});
  if (!sig) return {};
  Logged l{ose::get32(sig, loadmod::EVT_OFF_ID), loadmod::test::text_at(sig, loadmod::EVT_HEADER_BYTES, 192)};
  ose::free_buf(&sig);
  return l;
}

// Every event raised so far, in order.
inline std::vector<Logged> allLogged() {
  std::vector<Logged> all;
  for (Logged l = logged(); l.id; l = logged()) all.push_back(l);
  return all;
}

// The log event ids of the levels.
inline constexpr uint32_t logEvent(int level) { return 0x3D0000u + uint32_t(level); }

}  // namespace cairn::snmp_test
