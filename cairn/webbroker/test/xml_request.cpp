// "/cgi/xml" requests of the feeds' tests.
#include "xml_request.h"

#include <gtest/gtest.h>

#include "cairn/webbroker/xml_api.h"
#include "loadmod/heap/heap.h"
#include "ose/test_kernel.h"
#include "table_pages_fixture.h"
#include "xml_check.h"

namespace cairn::test::xml_request {

// Sends a query through XmlApi::ProcessRequest as a given user and keeps the body, the response
// kind and the request for the test to inspect. Documents collected along the way are validated
// separately by check().
void in_kernel(const std::function<void()>& body) { EXPECT_EQ(ose::test::in_kernel(body), 0); }

bool has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

size_t count_of(const std::string& text, const std::string& part) {
  size_t n = 0;
  // Each search resumes after the whole match, so "aa" counts once in "aaa". `part` must not be
  // empty, or the position would never advance.
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size())) ++n;
  return n;
}

Answer request_xml(const std::string& query, User user) {
  tp::register_commands();
  // Static because the returned Answer's request still points into these buffers; the next call
  // overwrites them.
  static std::vector<char> text;
  text.assign(query.begin(), query.end());
  text.push_back('\0');
  static std::string name;
  name = user.name;
  static char address[] = "10.1.1.9", path[] = "/cgi/xml";
  Answer answer;
  wwwCommon& request = answer.request;
  request.query = text.data();
  request.path = path;
  request.user = name.data();
  request.clientAddress = address;
  request.profile = user.profile;
  request.sessionVSwitch = user.vSwitch;
  request.vSwitchNumber = user.vSwitch;
  request.sessionType = kSessionHttp;
  char* body = XmlApi::ProcessRequest(&request, &answer.kind);
  // A null body leaves the text as nullopt, distinct from an empty string.
  if (body) answer.text = body;
  loadmod::free(body);
  return answer;
}

void Documents::check() const {
  for (const auto& [document, schema] : made) EXPECT_EQ(xmllintErrors(document, schema), "") << document;
}

}  // namespace cairn::test::xml_request
