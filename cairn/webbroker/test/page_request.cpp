// Asking a page generator as the web server does.
#include "page_request.h"

#include <gtest/gtest.h>

#include "loadmod/heap/heap.h"
#include "runtime_fixture.h"

namespace cairn::test {

Page answer(PageGenerator generator, const std::string& query, const char* profile, uint32_t sessionVSwitch) {
  Page page{std::nullopt, kResponseServerError};
  // The request record points at these locals instead of holding copies, so they have to stay
  // alive until the generator returns.
  std::string text = query;
  char user[] = "ann", client[] = "10.1.1.1";
  wwwCommon request = {};
  request.query = text.data();
  request.profile = profile;
  request.user = user;
  request.clientAddress = client;
  request.sessionVSwitch = sessionVSwitch;
  char* page_text = generator(&request, &page.kind);
  // A null result leaves text at nullopt, which keeps "no page" distinct from an empty page; the
  // copy has to come before the free.
  if (page_text) page.text = page_text;
  loadmod::free(page_text);
  return page;
}

Page ask(PageGenerator generator, const std::string& query, const char* profile, uint32_t sessionVSwitch) {
  Page page{std::nullopt, kResponseServerError};
  // If the body does not run, page keeps its preset server error.
  EXPECT_EQ(loadmod::test::in_module([&] { page = answer(generator, query, profile, sessionVSwitch); }), 0);
  return page;
}

}  // namespace cairn::test
