// The policy language's actions on the evaluation context as a matching
// rule runs them: the policy id, tunnels, the sticky hashes of a cookie or
// a query argument, the Location part a redirect rewrite replaces, and the
// two Location predicates that cut the field to its path.
#include <gtest/gtest.h>

#include <string>
#include <typeinfo>

#include "duza/fastpath/ope_programs.h"
#include "duza/fastpath/xtte_engines.h"
#include "ope_language.h"

namespace ObjectPolicy::test {
namespace {

using OpeVerbs = Language;

// The actions write their results straight into `context_`, so each group of checks reads the
// fields the action just before it set. Nothing clears them in between but an explicit `context_ =
// {}`.
TEST_F(OpeVerbs, ThePolicyIdAndTheTunnels) {
  act("fpID 7 [tunnel]");
  EXPECT_TRUE(context_.policyMatched);
  EXPECT_EQ(context_.policyId, 7);
  EXPECT_TRUE(context_.tunnel);
  act("fpID 65537");
  EXPECT_EQ(context_.policyId, 1);  // the low 16 bits

  // The tunnel flag is still true from the first rule. Without this reset the check that `CO`
  // leaves a kept connection alone would fail for a reason that has nothing to do with `CO`.
  context_ = {};
  context_.keepalive = true;
  act("CO");
  EXPECT_FALSE(context_.tunnel);  // a kept connection is parsed further
  context_.keepalive = false;     // HTTP/1.0 without Keep-Alive
  act("CO");
  EXPECT_TRUE(context_.tunnel);
  context_ = {};
  act("NOP x y");
  act("cookiePersist [pSMC a b]");
  EXPECT_NE(context_.cookiePersistence, nullptr);
}

// The value is read as a number with its C prefix: 0x2a gives 42 and octal 017 gives 15. Text that
// is no number, such as abc, still counts as a found cookie and gives 0. The name is
// case-sensitive, so sid is not SID, and of two cookies with the same name the first one counts.
TEST_F(OpeVerbs, TheStickyHashOfACookie) {
  const struct {
    const char* cookies;  // null: no Cookie header
    bool valid;
    uint32_t hash;
  } cases[] = {
      {"SID=0x2a", true, 42}, {"a=1; SID=abc", true, 0},    {nullptr, false, 99},
      {"sid=5", false, 99},   {"SID=017; SID=1", true, 15},
  };
  for (const auto& c : cases) {
    parse(std::string("GET / HTTP/1.1\r\n") + (c.cookies ? std::string("Cookie: ") + c.cookies + "\r\n" : "") + "\r\n");
    // The preset false and 99 show whether the action wrote anything. A missing cookie must leave
    // both as they were, which differs from the valid hash 0 that abc produces.
    context_.stickyHashValid = false;
    context_.stickyHash = 99;
    act("cookie SID [fpID 3]");
    SCOPED_TRACE(c.cookies != nullptr ? c.cookies : "(none)");
    EXPECT_EQ(context_.stickyHashValid, c.valid);
    EXPECT_EQ(context_.stickyHash, c.hash);
    EXPECT_EQ(context_.policyId, 3);  // the chain goes on in every case
  }
}

// Unlike the cookie's value, abc is hashed here instead of being read as a number, and its place
// in the query does not change the result. An empty value is valid with hash 0, while uu must not
// be taken for u.
TEST_F(OpeVerbs, TheStickyHashOfAQueryArgument) {
  const struct {
    const char* query;
    bool valid;
    uint32_t hash;
  } cases[] = {
      {"?u=abc&v=1", true, 0xCA6598D0}, {"?u=&v=1", true, 0}, {"?uu=1", false, 99}, {"", false, 99},
      {"?v=1&u=abc", true, 0xCA6598D0},
  };
  for (const auto& c : cases) {
    parse(std::string("GET /a") + c.query + " HTTP/1.1\r\n\r\n");
    context_.stickyHashValid = false;
    context_.stickyHash = 99;
    act("query u");
    EXPECT_EQ(context_.stickyHashValid, c.valid) << c.query;
    EXPECT_EQ(context_.stickyHash, c.hash) << c.query;
  }
}

TEST_F(OpeVerbs, ARedirectsLocationPartIsRecorded) {
  const struct {
    const char* verb;
    uint16_t status;
    const char* location;
    bool rewrite;
    uint16_t length;
  } cases[] = {
      {"loc", 302, "http://origin:8080/a", true, 18},
      {"loc", 200, "http://origin:8080/a", false, 0},
      {"loc", 302, "http://other/a", false, 0},
      {"loc", 301, "http://origin", true, 13},
      {"loc", 399, "http://origin/a/b", true, 13},
      {"loc", 400, "http://origin/a/b", false, 0},
      {"loc", 302, "http://orig", false, 0},
      {"loc", 302, "HTTP://origin/a", false, 0},
      {"locP", 302, "http://origin:8080/a", true, 18},
      {"locP", 302, "http://origin:8080", false, 0},
      {"locP", 302, "http://origin:80800/a", false, 0},
  };
  for (const auto& c : cases) {
    // The status line says 302 in every case. The action goes by `responseCode` in the context, so
    // the table varies the status there and not in the parsed text.
    parse(std::string("HTTP/1.1 302 Found\r\nServer: s\r\nLocation: ") + c.location + "\r\n\r\n", false);
    // The whole context is cleared so that a rewrite recorded by the case before cannot pass for
    // one of this case. The response code has to be set after this, or it would be wiped too.
    context_ = {};
    context_.responseCode = c.status;
    const std::string match = std::string(c.verb) == "loc" ? "http://origin" : "http://origin:8080";
    act(std::string(c.verb) + " $::DR(LOCATION) " + match + " $::DR(RxData) [fpID 4]");
    SCOPED_TRACE(std::string(c.verb) + " " + std::to_string(c.status) + " " + c.location);
    EXPECT_EQ(context_.locationRewrite, c.rewrite);
    EXPECT_EQ(context_.locationLength, c.length);
    // The offset counts from the first byte of the response and not from the header field, so it
    // is the distance between the two extracted pointers. It stays 0 when nothing is to be
    // rewritten.
    EXPECT_EQ(context_.locationOffset, c.rewrite ? extraction_.LOCATION.start - extraction_.RxData.start : 0);
    // The `fpID` behind the action runs in each case, so a Location that does not match does not
    // end the rule's chain.
    EXPECT_EQ(context_.policyId, 4);
  }
}

// The program that served the request names the host and port a Location
// must carry.
struct ServingProgram final : Program {
  // The strings are borrowed, not copied, so they must outlive the program. The table's literals
  // do, and a null pointer stands for a program that names no host or no port.
  ServingProgram(const char* host, const char* port) : host(host), port(port) {}
  void operator()(Context*) override {}
  const char* locationHost() const override { return host; }
  const char* locationPort() const override { return port; }
  const char* host;
  const char* port;
};

TEST_F(OpeVerbs, TheLocationPredicatesCutTheFieldToItsPath) {
  duza::OPE ope;
  ObjectProcessing::EvaluationBlock block;
  Context request;
  request.evaluationBlock = &block;
  // The predicates find the host through a chain: the response's context leads to the request's
  // context, that one to its evaluation block, and the block's policy is a handle into the table
  // of this engine. Each link has to be set before a predicate runs.
  context_.ope = &ope;
  const struct {
    const char* predicate;
    const char* host;  // of the serving program, null: none
    const char* port;
    const char* location;
    bool result;
    const char* after;  // the field's text afterwards
  } cases[] = {
      {"APR", "www", "8080", "http://www:8080/x", true, "/x"},
      {"APR", "www", "8080", "https://www/x", false, "https://www/x"},
      {"APR", "www", "8080", "HTTP://www/x", false, "HTTP://www/x"},
      {"APR", "www", "8080", "http://www", true, ""},
      {"APR", "www", "8080", "http://www2/x/y", true, "/x/y"},  // the host's end is not examined
      {"APR", nullptr, nullptr, "http://www/x", false, "http://www/x"},
      {"OPR", "www", "8080", "http://www:8080", true, ""},
      {"OPR", "www", "8080", "http://www:8080/x", true, "/x"},
      {"OPR", "www", "8080", "http://www:8081/x", false, "http://www:8081/x"},
      {"OPR", "www", "8080", "http://www/x", false, "http://www/x"},
      {"OPR", "www", "8080", "http://www:80801", false, "http://www:80801"},
      {"OPR", "www", nullptr, "http://www:/x", false, "http://www:/x"},
  };
  for (const auto& c : cases) {
    // The handle table takes ownership of the new program, and the block keeps just the handle.
    // Each case therefore serves with its own host and port.
    block.policy =
        ope.handles().add(HandleKind::PolicyProgram, std::unique_ptr<Program>(new ServingProgram(c.host, c.port)));
    context_.requestContext = &request;
    parse(std::string("HTTP/1.1 302 Found\r\nLocation: ") + c.location + "\r\n\r\n", false);
    SCOPED_TRACE(std::string(c.predicate) + " " + c.location);
    // The predicate changes `extraction_` as a side effect, so it has to run before the field is
    // read back. When it is false the field must keep its full text.
    EXPECT_EQ(holds(std::string(c.predicate) + " $::DR(LOCATION)"), c.result);
    EXPECT_EQ(std::string(extraction_.LOCATION.start, extraction_.LOCATION.length), c.after);
  }
  parse("HTTP/1.1 302 Found\r\n\r\n", false);
  EXPECT_FALSE(holds("APR $::DR(LOCATION)"));
  // The last case left a serving program with the host www, which is also the host in this
  // Location. Taking the request away is thus the one reason left for the predicate to fail.
  context_.requestContext = nullptr;  // no request: no served host
  parse("HTTP/1.1 302 Found\r\nLocation: http://www/x\r\n\r\n", false);
  EXPECT_FALSE(holds("APR $::DR(LOCATION)"));
}

}  // namespace
}  // namespace ObjectPolicy::test
