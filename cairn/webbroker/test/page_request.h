// A page generator asked as the web server's request process asks it: a
// request record of the test's, the answer copied off the module heap.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "cairn/webbroker/www_common.h"
#include "loadmod/heap/heap.h"
#include "runtime_fixture.h"

namespace cairn::test {

struct Page {
  std::optional<std::string> text;  // nullopt: no page
  HttpResponse kind;
};

// The generator's answer to `query` for the user "ann" of `profile` whose
// session lies in `sessionVSwitch`, asked in the calling process (which
// must be a module's).
inline Page answer(PageGenerator generator, const std::string& query, const char* profile = "systemAdmin",
                   uint32_t sessionVSwitch = 0) {
  Page page{std::nullopt, kResponseServerError};
  std::string text = query;
  char user[] = "ann", client[] = "10.1.1.1";
  wwwCommon request = {};
  request.query = text.data();
  request.profile = profile;
  request.user = user;
  request.clientAddress = client;
  request.sessionVSwitch = sessionVSwitch;
  char* page_text = generator(&request, &page.kind);
  if (page_text) page.text = page_text;
  loadmod::free(page_text);
  return page;
}

// As answer, in a module of a fresh kernel.
inline Page ask(PageGenerator generator, const std::string& query, const char* profile = "systemAdmin",
                uint32_t sessionVSwitch = 0) {
  Page page{std::nullopt, kResponseServerError};
  EXPECT_EQ(loadmod::test::in_module([&] { page = answer(generator, query, profile, sessionVSwitch); }), 0);
  return page;
}

}  // namespace cairn::test
