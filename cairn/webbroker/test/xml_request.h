// "/cgi/xml" requests as a logged-in user's reach the dispatcher, and the
// documents they answered, checked by xmllint once the test's kernel is
// gone.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "cairn/webbroker/www_common.h"

namespace cairn::test::xml_request {

inline constexpr char kDeclaration[] = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";

// Runs `body` in a test kernel; a failure there fails the running test.
void in_kernel(const std::function<void()>& body);
bool has(const std::string& text, const std::string& part);
// How often `part` stands in `text`, without overlaps.
size_t count_of(const std::string& text, const std::string& part);

struct User {
  const char* profile = "systemAdmin";
  uint32_t vSwitch = 0;  // the session's
  const char* name = "ann";
};
constexpr User kSystemAdmin{"systemAdmin", 0}, kSystemOperator{"systemOperator", 0}, kVSwitchAdmin{"vSwitchAdmin", 3},
    kVSwitchOperator{"vSwitchOperator", 3};

struct Answer {
  std::optional<std::string> text;  // nullopt: no body
  HttpResponse kind = kResponseServerError;
  wwwCommon request{};  // as the dispatcher left it (its query values freed)
};

// The body of "/cgi/xml?<query>" for the user "ann" (the table pages'
// commands registered).
Answer request_xml(const std::string& query, User user = kSystemAdmin);

// The documents a test made, each with the schema it must follow.
struct Documents {
  std::vector<std::pair<std::string, std::string>> made;
  void add(const std::string& document, const char* schema) { made.emplace_back(document, schema); }
  // Each document's complaints as a failure of the running test.
  void check() const;
};

}  // namespace cairn::test::xml_request
