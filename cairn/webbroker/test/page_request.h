// A page generator asked as the web server's request process asks it: a
// request record of the test's, the answer copied off the module heap.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "cairn/webbroker/www_common.h"

namespace cairn::test {

struct Page {
  std::optional<std::string> text;  // nullopt: no page
  HttpResponse kind;
};

// The generator's answer to `query` for the user "ann" of `profile` whose
// session lies in `sessionVSwitch`, asked in the calling process (which
// must be a module's).
Page answer(PageGenerator generator, const std::string& query, const char* profile = "systemAdmin",
            uint32_t sessionVSwitch = 0);

// As answer, in a module of a fresh kernel.
Page ask(PageGenerator generator, const std::string& query, const char* profile = "systemAdmin",
         uint32_t sessionVSwitch = 0);

}  // namespace cairn::test
