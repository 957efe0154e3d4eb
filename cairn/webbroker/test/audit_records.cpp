// The write records of the web tests.
#include "audit_records.h"

#include <gtest/gtest.h>

#include "loadmod/event.h"
#include "ose/bytes.h"
#include "ose/test_kernel.h"
#include "runtime_fixture.h"

namespace cairn::test {

// Runs a body in a fresh kernel where the test's own process is the event manager, and turns the
// event signals waiting there into "text => status" records. The body has to call audited itself,
// as the signals wait in that kernel.
void in_audited_kernel(bool& audit, const std::function<void()>& body) {
  EXPECT_EQ(loadmod::test::in_fresh_kernel_to_the_end([&](const std::string&) {
              loadmod::test::be_the_event_manager();
              audit = true;
              body();
              audit = false;
            }),
            0);
}

std::vector<std::string> audited(uint32_t eventId) {
  std::vector<std::string> records;
  const ose::SIGSELECT events[] = {1, loadmod::EVT_SIGNAL};
  // The zero timeout ends the loop once no event signal waits. Signals of other ids are freed too,
  // so a second call for another id finds nothing.
  while (ose::SIGNAL* sig = ose::receive_w_tmo(0, events)) {
    if (ose::get32(sig, loadmod::EVT_OFF_ID) == eventId) {
      const uint32_t h = loadmod::EVT_HEADER_BYTES;
      records.push_back(loadmod::test::text_at(sig, h + 160, 256) + " => " + loadmod::test::text_at(sig, h + 416, 12));
    }
    ose::free_buf(&sig);
  }
  return records;
}

}  // namespace cairn::test
