// The framework's error lines (level 3) that a test process raised while it
// stands as the module's event manager (loadmod::test::be_the_event_manager).
#pragma once

#include <string>

#include "loadmod/event.h"
#include "ose/bytes.h"
#include "runtime_fixture.h"

namespace cairn::test {

// The last error line raised since the previous call ("" for none); the
// other events are dropped.
inline std::string logged_error() {
  const ose::SIGSELECT events[] = {1, loadmod::EVT_SIGNAL};
  std::string text;
  while (ose::SIGNAL* sig = ose::receive_w_tmo(0, events)) {
    if (ose::get32(sig, loadmod::EVT_OFF_ID) == 0x3D0003u)
      text = loadmod::test::text_at(sig, loadmod::EVT_HEADER_BYTES, 192);
    ose::free_buf(&sig);
  }
  return text;
}

}  // namespace cairn::test
