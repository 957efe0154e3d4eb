// The request and response programs as the engine runs them after a
// parse: what they derive of every message (keep-alive, version, message
// length, tunnels, the Connection header's place, the end of the headers,
// the host and port entries) and the first rule that holds.
#include <gtest/gtest.h>

#include <string>

#include "duza/fastpath/ope_policy_programs.h"
#include "ope_language.h"

namespace ObjectPolicy::test {
namespace {

using ObjectProcessing::kContentLength;
using ObjectProcessing::kNoBody;
using ObjectProcessing::kTransferCoded;
using ObjectProcessing::kUntilClose;

using OpePrograms = Language;

// Builds whole HTTP messages, has the fixture parse them and run a request or response program,
// then reads the results from the shared context and extraction. This helper joins a start line,
// the header lines and the closing empty line, so each header passed in must bring its own line
// end. A program's prologue derives the message's properties first and then the rules are tried in
// order, so a matching verb can still change what the prologue set. RQP programs go with requests
// and RSP programs with responses, for which evaluate gets false.
std::string request(const std::string& start, const std::string& headers = "") {
  return start + "\r\n" + headers + "\r\n";
}

// HTTP/1.1 stays open unless told to close, and HTTP/1.0 closes unless told to stay. In the
// Connection header keep-alive wins over close when both are listed, but a Keep-Alive header does
// not outweigh "Connection: close". A request whose version is neither of the two counts as not
// persistent and is tunnelled.
TEST_F(OpePrograms, WhetherTheConnectionStaysOpen) {
  const struct {
    const char* start;
    const char* headers;
    bool keepalive, version11, tunnel;
    // As the rows show, 3 stands for HTTP/1.1, 2 for HTTP/1.0 and 1 for a version that is missing
    // or not recognised.
    uint32_t httpVersion;
  } cases[] = {
      {"GET / HTTP/1.1", "", true, true, false, 3},
      {"GET / HTTP/1.0", "", false, false, false, 2},
      {"GET / HTTP/1.0", "Keep-Alive: 300\r\n", true, false, false, 2},
      {"GET / HTTP/1.0", "Connection: keep-alive\r\n", true, false, false, 2},
      {"GET / HTTP/1.1", "Connection: close\r\n", false, true, false, 3},
      {"GET / HTTP/1.1", "Connection: close, keep-alive\r\n", true, true, false, 3},
      {"GET / HTTP/1.1", "Keep-Alive: 5\r\nConnection: close\r\n", false, true, false, 3},
      {"GET / HTTP/1.10", "", false, false, true, 1},  // nine characters: no known version
      {"GET / HTTP/1.2", "", false, false, true, 1},
      {"GET /", "", false, false, true, 1},  // no version at all
  };
  Program* built = program("RQP 16384 0");
  for (const auto& c : cases) {
    evaluate(built, request(c.start, c.headers));
    SCOPED_TRACE(std::string(c.start) + " " + c.headers);
    EXPECT_EQ(context_.keepalive, c.keepalive);
    EXPECT_EQ(context_.version11, c.version11);
    EXPECT_EQ(context_.tunnel, c.tunnel);
    EXPECT_EQ(context_.httpVersion, c.httpVersion);
  }
  Program* response = program("RSP 0");
  evaluate(response, request("HTTP/1.10 200 OK", "Content-Length: 0\r\n"), false);
  EXPECT_EQ(context_.httpVersion, 1u);
  EXPECT_FALSE(context_.tunnel);  // a response's version tunnels nothing
  EXPECT_FALSE(context_.keepalive);
}

// A request can be retried while its body fits the receive limit. A length equal to the limit fits
// and one byte more does not: 16384 passes and 16385 sets dontRetry. A chunked body has no length
// known beforehand, so it sets dontRetry whatever the limit.
TEST_F(OpePrograms, ARequestsLengthAndWhetherItCanBeRetried) {
  const struct {
    const char* headers;
    uint32_t limit;
    uint32_t msgLen;
    bool dontRetry, tunnel, head;
  } cases[] = {
      {"", 16384, kNoBody, false, false, false},
      {"Content-Length: 16384\r\n", 16384, kContentLength, false, false, false},
      {"Content-Length: 16385\r\n", 16384, kContentLength, true, false, false},
      // The engine lowers the limit by its receive reserve when it installs the program.
      {"Content-Length: 16284\r\n", 16384 - 100, kContentLength, false, false, false},
      {"Content-Length: 16285\r\n", 16384 - 100, kContentLength, true, false, false},
      {"Transfer-Encoding: chunked\r\n", 16384, kTransferCoded, true, false, false},
      {"Transfer-Encoding: gzip, chunked\r\n", 16384, kTransferCoded, true, false, false},
      {"Expect: 100-continue\r\n", 16384, kNoBody, false, true, false},
      {"Range: bytes=0-1\r\n", 16384, kNoBody, false, true, false},
  };
  for (const auto& c : cases) {
    // The limit is part of the program, so each row needs one of its own.
    Program* built = program("RQP " + std::to_string(c.limit) + " 0");
    evaluate(built, request("GET / HTTP/1.1", c.headers));
    SCOPED_TRACE(c.headers);
    EXPECT_EQ(context_.msgLenEnum, c.msgLen);
    EXPECT_EQ(context_.dontRetry, c.dontRetry);
    EXPECT_EQ(context_.tunnel, c.tunnel);
    // rfind from position 0 asks whether the row's text starts with the name, which takes the
    // expected flag from the row itself.
    EXPECT_EQ(context_.contentLengthPresent, std::string(c.headers).rfind("Content-Length", 0) == 0);
  }
  evaluate(program("RQP 16384 0"), request("HEAD / HTTP/1.1", "Content-Length: 3\r\n"));
  EXPECT_TRUE(context_.headRequest);
  // The declared length is still recorded for HEAD, next to the flag that marks the method.
  EXPECT_EQ(context_.contentLength, 3u);
  // A request framed by a coding alone is refused by the parse (a bad
  // header, OBJSCANERR), never framed on a guess.
  parse(request("POST / HTTP/1.1", "Transfer-Encoding: gzip\r\n"));
  EXPECT_STREQ(extraction_.badHeaderMsg, duza::kMsgTransferCodingNotChunked);
}

// Whether a request may be sent twice (on a new server connection, when a
// kept one closed before answering): by its method alone.
TEST_F(OpePrograms, ARequestsMethodTellsWhetherItMayBeSentTwice) {
  const struct {
    const char* line;
    bool idempotent;
  } cases[] = {
      {"GET / HTTP/1.1", true},    {"HEAD / HTTP/1.1", true},       {"PUT / HTTP/1.1", true},
      {"DELETE / HTTP/1.1", true}, {"OPTIONS * HTTP/1.1", true},    {"TRACE / HTTP/1.1", true},
      {"POST / HTTP/1.1", false},  {"CONNECT h:1 HTTP/1.1", false}, {"LOCK / HTTP/1.1", false},
      {"PATCH / HTTP/1.1", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    // No headers are sent, so the method is the one thing that can decide between the rows.
    evaluate(program("RQP 16384 0"), request(c.line, ""));
    EXPECT_EQ(context_.idempotent, c.idempotent);
  }
}

// Heads a server could frame another way than the engine reports: refused
// by the parse as bad headers (the engine answers OBJSCANERR and counts
// them), never framed by a coding or a length on a guess.
TEST_F(OpePrograms, RequestsFramedTwoWaysAreRefused) {
  // Each row gives two readings of where the body ends, or one that depends on how lenient the
  // reader is. The overflow row shows why range matters: 4294967302 is 2^32 + 6, which 32-bit
  // arithmetic would turn into a plausible length of 6.
  const struct {
    const char* name;
    const char* headers;
    const char* refusal;
  } cases[] = {
      {"CL.TE", "Content-Length: 6\r\nTransfer-Encoding: chunked\r\n", duza::kMsgTransferEncodingWithLength},
      {"TE.CL", "Transfer-Encoding: chunked\r\nContent-Length: 6\r\n", duza::kMsgTransferEncodingWithLength},
      {"TE before its colon", "Transfer-Encoding : chunked\r\n", duza::kMsgSpaceBeforeColon},
      {"TE of an unknown coding", "Transfer-Encoding: xchunked\r\n", duza::kMsgTransferCodingNotChunked},
      {"TE not last", "Transfer-Encoding: chunked, identity\r\n", duza::kMsgTransferCodingNotChunked},
      {"two CLs", "Content-Length: 6\r\nContent-Length: 60\r\n", duza::kMsgContentLengthsDiffer},
      {"CL overflow", "Content-Length: 4294967302\r\n", duza::kMsgContentLengthTooLarge},
      {"CL signed", "Content-Length: +6\r\n", duza::kMsgNegativeContentLength},
      {"TE folded", "Transfer-Encoding: identity\r\n chunked\r\n", duza::kMsgFoldedFramingHeader},
      {"CL folded", "Content-Length:\r\n 6\r\n", duza::kMsgFoldedFramingHeader},
  };
  for (const auto& c : cases) {
    // A Host header is always present, so the framing header is the one odd part of the request.
    // The parse alone must refuse it; no program is run.
    parse(request("POST / HTTP/1.1", std::string("Host: h\r\n") + c.headers));
    // The exact text is compared, so a request refused for some other reason fails the row as
    // well.
    EXPECT_STREQ(extraction_.badHeaderMsg, c.refusal) << c.name;
  }
}

// The status decides first: 1xx, 204 and 304 have no body even with "Content-Length: 5". Otherwise
// a known coding comes first, then a length, and with neither the body runs until the connection
// closes. An unknown coding such as x-foo is passed over in favour of the length. An Upgrade
// header makes a tunnel with status 101 but not with 200.
TEST_F(OpePrograms, AResponsesLengthAndTunnel) {
  const struct {
    const char* start;
    const char* headers;
    uint32_t msgLen;
    bool tunnel;
  } cases[] = {
      {"HTTP/1.1 100 Continue", "", kNoBody, true},
      {"HTTP/1.1 101 Switching Protocols", "Upgrade: websocket\r\n", kNoBody, true},
      {"HTTP/1.1 101 Switching Protocols", "", kNoBody, false},
      {"HTTP/1.1 199 X", "Content-Length: 5\r\n", kNoBody, false},
      {"HTTP/1.1 204 No Content", "Content-Length: 5\r\n", kNoBody, false},
      {"HTTP/1.1 304 Not Modified", "Content-Length: 5\r\n", kNoBody, false},
      {"HTTP/1.1 200 OK", "", kUntilClose, false},
      {"HTTP/1.1 200 OK", "Content-Length: 5\r\n", kContentLength, false},
      {"HTTP/1.1 200 OK", "Transfer-Encoding: gzip\r\n", kTransferCoded, false},
      {"HTTP/1.1 200 OK", "Transfer-Encoding: x-foo\r\nContent-Length: 5\r\n", kContentLength, false},
      {"HTTP/1.1 206 Partial", "Range: bytes=0-1\r\nContent-Length: 2\r\n", kContentLength, true},
      {"HTTP/1.1 200 OK", "Upgrade: websocket\r\nContent-Length: 0\r\n", kContentLength, false},
  };
  Program* built = program("RSP 0");
  for (const auto& c : cases) {
    evaluate(built, request(c.start, c.headers), false);
    SCOPED_TRACE(std::string(c.start) + " " + c.headers);
    EXPECT_EQ(context_.msgLenEnum, c.msgLen);
    EXPECT_EQ(context_.tunnel, c.tunnel);
    // "HTTP/1.1 " takes nine characters, so the three digits of the status start at index 9.
    EXPECT_EQ(context_.responseCode, std::stoi(std::string(c.start).substr(9, 3)));
  }
}

TEST_F(OpePrograms, TheConnectionHeaderAndTheEndOfTheHeaders) {
  const std::string object =
      request("GET / HTTP/1.1", "Host: h\r\nConnection: close\r\nAccept: a\r\nConnection: TE\r\n");
  evaluate(program("RQP 16384 0"), object);
  EXPECT_TRUE(context_.connectionHeader);
  // The second header sets this flag, while offset and length go on describing the first one.
  EXPECT_TRUE(context_.multipleConnectionHeaders);
  EXPECT_EQ(context_.connectionOffset, object.find("Connection: close"));
  EXPECT_EQ(context_.connectionLength, std::string("Connection: close\r\n").size());
  // The headers end where the empty line begins, two bytes before the end of this 73-byte message,
  // so at 71.
  EXPECT_EQ(context_.headersEnd, object.size() - 2);
  // The same place as a pointer, which fields need in order to act as insertion points in the
  // message.
  EXPECT_EQ(extraction_.EoH.start, extraction_.RxData.start + object.size() - 2);
  EXPECT_EQ(extraction_.EoH.line, extraction_.EoH.start);
  EXPECT_EQ(extraction_.EoH.length, 1u);

  evaluate(program("RSP 0"), request("HTTP/1.1 200 OK", "Content-Length: 0\r\n"), false);
  EXPECT_FALSE(context_.connectionHeader);
  EXPECT_FALSE(context_.multipleConnectionHeaders);
  // An offset of 0 says nothing by itself; connectionHeader tells whether a header was found.
  EXPECT_EQ(context_.connectionOffset, 0);
}

// Host and port are settled separately. The URL's host wins over the Host header, but when the URL
// has no port the header's is used, so the third row pairs a1 with 8080. If neither gives one, the
// value falls back to the connection's port and the text stays empty.
TEST_F(OpePrograms, TheHostAndPortOfARequest) {
  const struct {
    const char* start;
    const char* headers;
    const char* host;  // null: absent
    const char* portText;
    uint32_t port;
  } cases[] = {
      {"GET http://a1:81/x HTTP/1.1", "Host: b2\r\n", "a1", "81", 81},
      {"GET /x HTTP/1.1", "Host: b2:8080\r\n", "b2", "8080", 8080},
      {"GET http://a1/x HTTP/1.1", "Host: b2:8080\r\n", "a1", "8080", 8080},
      {"GET /x HTTP/1.1", "Host: b2\r\n", "b2", "", 8443},  // the port the client connected to
      {"GET /x HTTP/1.1", "", nullptr, "", 8443},
  };
  Program* built = program("RQP 16384 0");
  for (const auto& c : cases) {
    evaluate(built, request(c.start, c.headers));
    SCOPED_TRACE(std::string(c.start) + " " + c.headers);
    if (c.host != nullptr) {
      ASSERT_NE(extraction_.HOST.start, nullptr);
      EXPECT_EQ(std::string(extraction_.HOST.start, extraction_.HOST.length), c.host);
    } else {
      EXPECT_EQ(extraction_.HOST.start, nullptr);
    }
    // The port's start is set even when its text is empty, unlike the host's, which is null when
    // there is no host.
    ASSERT_NE(extraction_.PORT.start, nullptr);
    EXPECT_EQ(std::string(extraction_.PORT.start, extraction_.PORT.length), c.portText);
    EXPECT_EQ(extraction_.PORT.value, c.port);
  }
  // The entries are the language's like any other.
  evaluate(built, request("GET http://a1:81/x HTTP/1.1"));
  // Both entries are filled in by the program's run, so this predicate has to be tested after
  // evaluate.
  EXPECT_TRUE(holds("AND [sEQ a1 $::DR(HOST)] [iEQ 81 $::DR(PORT)]"));
}

// OPP puts a rule in front of the list it is given, so the rule added last is tried first. "/ab"
// matches "/a*" and gets id 1, "/b" fails that rule and runs both verbs of the second, and "/c"
// falls through to the rule that always holds.
TEST_F(OpePrograms, TheFirstRuleThatHoldsRunsItsVerb) {
  // Built from the last rule to the first, as the compiler writes them.
  Program* built = program(
      "set rp 0\n"
      "set rp [OPP [T] [fpID 3] $rp]\n"
      "set rp [OPP [matches /b* $::DR(URI)] [fpID 2 [tunnel]] $rp]\n"
      "set rp [OPP [matches /a* $::DR(URI)] [fpID 1] $rp]\n"
      "RQP 16384 $rp");
  const struct {
    const char* uri;
    uint16_t id;
    bool tunnel;
  } cases[] = {{"/a", 1, false}, {"/b", 2, true}, {"/ab", 1, false}, {"/c", 3, false}};
  for (const auto& c : cases) {
    evaluate(built, request(std::string("GET ") + c.uri + " HTTP/1.1"));
    EXPECT_TRUE(context_.policyMatched) << c.uri;
    EXPECT_EQ(context_.policyId, c.id) << c.uri;
    EXPECT_EQ(context_.tunnel, c.tunnel) << c.uri;
  }

  // No rule holds: no verb runs, and the prologue's values stay.
  Program* none = program("RQP 16384 [OPP [F] [fpID 9 [tunnel]] [OPP [iEQ 5 $::DR(URI_PORT)] [tunnel] 0]]");
  evaluate(none, request("GET / HTTP/1.1", "Content-Length: 2\r\n"));
  // After a first run has filled the context, two fields are given stale values and the program is
  // run again, to show which of them the prologue resets.
  context_.policyId = 77;
  context_.stickyHashValid = true;
  (*none)(&context_);
  EXPECT_FALSE(context_.policyMatched);
  EXPECT_FALSE(context_.stickyHashValid);  // cleared by the prologue
  // The id is not reset, so it has a meaning only when policyMatched is true.
  EXPECT_EQ(context_.policyId, 77);
  EXPECT_FALSE(context_.tunnel);
  EXPECT_EQ(context_.msgLenEnum, kContentLength);

  Program* response =
      program("RSP [OPP [iEQ 302 $::DR(RESPONSE_CODE)] [loc $::DR(LOCATION) http://o $::DR(RxData)] 0]");
  evaluate(response, request("HTTP/1.1 302 Found", "Location: http://o/a\r\nContent-Length: 0\r\n"), false);
  EXPECT_TRUE(context_.locationRewrite);
  EXPECT_EQ(context_.locationLength, 8);
  // Status 301 fails the test for 302, so the loc verb does not run. The flag set by hand
  // afterwards can then be cleared by nothing but the program's own prologue.
  evaluate(response, request("HTTP/1.1 301 Moved", "Location: http://o/a\r\nContent-Length: 0\r\n"), false);
  context_.locationRewrite = true;
  (*response)(&context_);
  EXPECT_FALSE(context_.locationRewrite);  // cleared for every response
}

}  // namespace
}  // namespace ObjectPolicy::test
