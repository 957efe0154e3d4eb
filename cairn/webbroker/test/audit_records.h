// The write records a front end raises, as the event manager receives
// them: the tests run in a fresh kernel whose event manager is the test's
// process.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace cairn::test {

// The body in a fresh kernel whose event manager is the test's process,
// with the front end's write switch `audit` on (and off again after).
void in_audited_kernel(bool& audit, const std::function<void()>& body);

// The records of the event `eventId` (0x3E0002 the web pages', 0x3E0003 the
// XML feeds') raised since the last call: "<text> => <status>".
std::vector<std::string> audited(uint32_t eventId);

}  // namespace cairn::test
