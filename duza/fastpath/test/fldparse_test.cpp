// The HTTP header field parser: the grammar of the start lines, the header
// parsers, the framing headers read as a server reads them, the cookie
// splitter and the debug print.
#include <gtest/gtest.h>

#include <cstdarg>
#include <cstdio>
#include <map>
#include <vector>

#include "fldparse_support.h"

namespace duza::test {
namespace {

// Maps the names used in the expectation strings to members of Extraction, so that one string
// format can address the whole record. The map is a function-local static, built on the first call
// and shared by the calls after it. A misspelt name makes at() in entry() throw instead of passing
// unnoticed, and a new entry needs a row here before a case can name it.
const std::map<std::string, Delineation Extraction::*>& entries() {
  static const std::map<std::string, Delineation Extraction::*> byName = {
      {"REQUEST_LINE", &Extraction::REQUEST_LINE},
      {"headers", &Extraction::headers},
      {"METHOD", &Extraction::METHOD},
      {"URI", &Extraction::URI},
      {"HTTP_VERSION", &Extraction::HTTP_VERSION},
      {"RESPONSE_CODE", &Extraction::RESPONSE_CODE},
      {"URI_SCHEME", &Extraction::URI_SCHEME},
      {"URI_HOST", &Extraction::URI_HOST},
      {"URI_PORT", &Extraction::URI_PORT},
      {"URI_PATH", &Extraction::URI_PATH},
      {"URI_ALLFILE", &Extraction::URI_ALLFILE},
      {"URI_BASENAME", &Extraction::URI_BASENAME},
      {"URI_SUFFIX", &Extraction::URI_SUFFIX},
      {"URI_QUERY", &Extraction::URI_QUERY},
      {"ACCEPT", &Extraction::ACCEPT},
      {"ACCEPT_LANGUAGE", &Extraction::ACCEPT_LANGUAGE},
      {"COOKIE", &Extraction::COOKIE},
      {"CONNECTION", &Extraction::CONNECTION},
      {"CONTENT_LENGTH", &Extraction::CONTENT_LENGTH},
      {"HOST_HEADER", &Extraction::HOST_HEADER},
      {"HOST_HEADER_PORT", &Extraction::HOST_HEADER_PORT},
      {"KEEP_ALIVE", &Extraction::KEEP_ALIVE},
      {"REFERER", &Extraction::REFERER},
      {"TRANSFER_ENCODING", &Extraction::TRANSFER_ENCODING},
      {"USER_AGENT", &Extraction::USER_AGENT},
      {"LOCATION", &Extraction::LOCATION},
      {"SERVER", &Extraction::SERVER},
  };
  return byName;
}

// An entry by name: the record's, or "argN", "cookieN" of the lists.
const Delineation& entry(const Extraction& x, const std::string& name) {
  // rfind with position 0 matches at the start of the name alone, so this is a prefix test. The
  // number behind the prefix is the index: "arg19" gives queryArgs[19]. The prefixes are lower
  // case, which keeps "cookie0", a single cookie, apart from "COOKIE", the header's own entry
  // found in the map.
  if (name.rfind("arg", 0) == 0) return x.queryArgs[std::stoi(name.substr(3))];
  if (name.rfind("cookie", 0) == 0) return x.cookies[std::stoi(name.substr(6))];
  if (name.rfind("cut", 0) == 0) return x.extraConnection[std::stoi(name.substr(3))];
  return x.*entries().at(name);
}

// Reads the number behind a "NAME#n" expectation: one of the record's plain counters, or else the
// value field of the named entry, as in "HOST_HEADER_PORT#8080". The counters have to be compared
// first. "cookieCount" also starts with "cookie", so entry() would take it for a list index and
// std::stoi would throw on "Count".
uint32_t counter(const Extraction& x, const std::string& name) {
  if (name == "queryArgCount") return x.queryArgCount;
  if (name == "cookieCount") return x.cookieCount;
  if (name == "connectionCount") return x.connectionCount;
  if (name == "truncated") return x.truncated;
  if (name == "badHeaderId") return x.badHeaderId;
  return entry(x, name).value;
}

// One expectation: "NAME=text" (present with that text; for "cutN" the cut
// line without its line feed), "NAME#n" (the number or counter), "NAME:n"
// (present with that length), "!NAME" (absent), "bad=text" (badHeaderMsg,
// "bad=" for none).
void check(const Extraction& x, const std::string& e) {
  // Adds the expectation's text to a failure report. Without it a failed row would show this
  // function's line and not which of its strings did not hold.
  SCOPED_TRACE(e);
  // The absent form is handled before the split because it carries no separator. It looks at start
  // alone, so "!cut0" can hold beside "cut0=Connection: te1\r": a cut entry has line set and start
  // null.
  if (e[0] == '!') {
    EXPECT_EQ(entry(x, e.substr(1)).start, nullptr);
    return;
  }
  const size_t at = e.find_first_of("=#:");
  const std::string name = e.substr(0, at);
  const std::string want = e.substr(at + 1);
  if (name == "bad") {
    // A null message is compared as an empty text, so "bad=" states that nothing was refused and a
    // failure prints the message that was set.
    EXPECT_STREQ(x.badHeaderMsg ? x.badHeaderMsg : "", want.c_str());
  } else if (e[at] == '#') {
    EXPECT_EQ(counter(x, name), std::stoul(want));
  } else if (e[at] == ':') {
    EXPECT_EQ(entry(x, name).length, std::stoul(want));
  } else if (name.rfind("cut", 0) == 0) {
    // A cut entry is read through line and lineLength. The length counts the closing line feed,
    // which the subtraction drops, while the carriage return stays and has to be written in the
    // expectation: "cut0=Connection: te1\r". The assertion leaves check() alone, so the remaining
    // expectations of the case are still tried.
    const Delineation& d = entry(x, name);
    ASSERT_NE(d.line, nullptr);
    EXPECT_EQ(std::string(d.line, d.lineLength - 1), want);
  } else {
    // text() answers "<absent>" for a null start, so "URI_SUFFIX=" demands an entry that is
    // present with length 0 and fails on one that was not set at all. That is the difference
    // between the target "/file." and the target "/a/b/".
    EXPECT_EQ(ParsedMessage::text(entry(x, name)), want);
  }
}

// One message with the expectations it has to meet. The last member picks the dispatch table
// through ParsedMessage: true reads the start line as a request line, false as a status line,
// which rows holding a response have to give explicitly.
struct Case {
  const char* title;
  std::string data;
  std::vector<std::string> expect;
  bool request = true;
};

// Builds a GET request around a target. The blank line is added here, so the headers passed in
// must each bring their own CR LF; without it the last header would run into the line that ends
// the block.
std::string request(const std::string& target, const std::string& headers = "") {
  return "GET " + target + " HTTP/1.1\r\n" + headers + "\r\n";
}

// Builds numbered items such as "a0=0&a1=1", where the number tells the position in the list. The
// rows ask for 22 items against lists that stop at 20, so "arg19=a19=19" checks the last one kept,
// while URI_QUERY must still hold the text of all 22.
std::string joined(const char* prefix, int n, const char* separator) {
  std::string s;
  for (int i = 0; i < n; ++i)
    s += (i ? separator : "") + std::string(prefix) + std::to_string(i) + "=" + std::to_string(i);
  return s;
}

// Builds n Connection lines: the first with two known tokens, the others te1 to te(n-1). With n =
// 6 the first line becomes the CONNECTION entry and the five behind it are counted as cut, hence
// connectionCount#5, cut0 for te1 and cut3 for te4.
std::string connections(int n) {
  std::string s = "Connection: close, keep-alive\r\n";
  for (int i = 1; i < n; ++i) s += "Connection: te" + std::to_string(i) + "\r\n";
  return s;
}

// The rows also pin where parsing goes on after a refusal. Behind a refused Content-Length the
// next header is not recorded, so such rows place an Accept there and expect it absent. Behind a
// refused start line the next header is still read: ACCEPT=x in the garbage request, LOCATION=/y
// in the status line without a code. A refusal may keep what came earlier, as CONTENT_LENGTH#5
// shows when a second length of 6 differs from the first.
const std::vector<Case>& cases() {
  // METHOD, CONNECTION and TRANSFER_ENCODING are sets of bits, one for each id that NameTables
  // checks: OPTIONS has id 0 and gives 1; close (0) and keep-alive (1) give 1 + 2 = 3; chunked (0)
  // and gzip (1) also give 3. An unknown name adds no bit, so BREW and x-foo give 0. badHeaderId
  // is the plain id of the header, 5 for Content-Length and 12 for Transfer-Encoding. Long values
  // are shortened: 5000 bytes of Accept are recorded with length 4094.
  static const std::vector<Case> table = {
      {"origin form with Host",
       request("/index.html", "Host: origin1:8080\r\n"),
       {"METHOD#2", "METHOD=GET", "REQUEST_LINE=GET /index.html HTTP/1.1", "URI=/index.html", "HTTP_VERSION=HTTP/1.1",
        "URI_PATH=/", "URI_ALLFILE=index.html", "URI_BASENAME=index", "URI_SUFFIX=html", "HOST_HEADER=origin1",
        "HOST_HEADER_PORT#8080", "!URI_SCHEME", "!URI_HOST", "truncated#0", "bad=", "headers=Host: origin1:8080\r\n"}},
      {"absolute form",
       request("http://origin1:8080/dir/sub/file.tar.gz?a=1&b=2"),
       {"URI_SCHEME=http", "URI_HOST=origin1", "URI_PORT#8080", "URI_PATH=/dir/sub/", "URI_ALLFILE=file.tar.gz",
        "URI_BASENAME=file.tar", "URI_SUFFIX=gz", "URI_QUERY=a=1&b=2", "queryArgCount#2", "arg0=a=1", "arg1=b=2"}},
      {"user information",
       request("http://user:pw@host/path"),
       {"URI_SCHEME=http", "URI_HOST=host", "!URI_PORT", "URI_PATH=/", "URI_ALLFILE=path", "bad="}},
      {"user information without scheme",
       request("user@host/p"),
       {"!URI_SCHEME", "URI_HOST=host", "URI_PATH=/", "URI_ALLFILE=p", "bad="}},
      {"numeric password is no port", request("http://user:80@host/"), {"URI_HOST=host", "!URI_PORT", "bad="}},
      {"authority form",
       "CONNECT origin1:443 HTTP/1.1\r\n\r\n",
       {"METHOD#128", "URI_HOST=origin1", "URI_PORT#443", "!URI_SCHEME", "!URI_PATH", "bad="}},
      {"asterisk form", "OPTIONS * HTTP/1.1\r\n\r\n", {"METHOD#1", "URI_SCHEME=*", "URI=*", "bad="}},
      {"query after host", request("http://h?q"), {"URI_HOST=h", "URI_QUERY=q", "bad="}},
      {"query after open port",
       request("http://h:80?q"),
       {"bad=Unexpected character while parsing URI", "URI=http://h:80?q", "badHeaderId#0"}},
      {"query after bare port", request("h:80?q"), {"bad=Unexpected character while parsing URI"}},
      {"path parameters",
       request("/dir/file;jsessionid=123?x=y"),
       {"URI_PATH=/dir/", "URI_ALLFILE=file;jsessionid=123", "URI_BASENAME=file", "!URI_SUFFIX", "URI_QUERY=x=y"}},
      {"dots in parameters", request("/a.b;c.d"), {"URI_BASENAME=a", "URI_SUFFIX=b"}},
      {"two dots", request("/a..b"), {"URI_BASENAME=a.", "URI_SUFFIX=b"}},
      {"hidden file", request("/.hidden"), {"URI_BASENAME=", "URI_SUFFIX=hidden"}},
      {"trailing dot", request("/file."), {"URI_BASENAME=file", "URI_SUFFIX="}},
      {"directory", request("/a/b/"), {"URI_PATH=/a/b/", "!URI_ALLFILE", "!URI_BASENAME", "!URI_SUFFIX"}},
      {"22 query arguments",
       request("/q?" + joined("a", 22, "&")),
       {"queryArgCount#20", "URI_QUERY=" + joined("a", 22, "&"), "arg0=a0=0", "arg19=a19=19", "bad="}},
      {"empty argument", request("/?a&&b"), {"queryArgCount#3", "arg0=a", "arg1=", "arg2=b"}},
      {"bare question mark", request("/?"), {"queryArgCount#1", "arg0=", "URI_QUERY="}},
      {"question mark in query", request("/?b?c"), {"queryArgCount#1", "arg0=b?c"}},
      {"fragment in path", request("/a#b"), {"bad=Unexpected character while parsing URI", "URI=/a#b"}},
      {"fragment in query", request("/a?x#"), {"bad=Unexpected character while parsing URI"}},
      {"fragment alone", request("#"), {"bad=Unexpected character while parsing URI"}},
      {"brace conservative", request("/a?{"), {"bad=Unexpected character while parsing URI"}},
      {"lower-case method", "get / HTTP/1.1\r\n\r\n", {"METHOD#2", "METHOD=get"}},
      {"unknown method", "BREW / HTTP/1.1\r\n\r\n", {"METHOD#0", "METHOD=BREW", "URI=/", "bad="}},
      {"HTTP/0.9 with LF",
       "GET /index.html\nAccept: x\n\n",
       {"!HTTP_VERSION", "!ACCEPT", "truncated#0", "REQUEST_LINE=GET /index.html", "!headers"}},
      {"HTTP/0.9 with CR LF",
       "GET /index.html\r\nAccept: x\r\n\r\n",
       {"!HTTP_VERSION", "!ACCEPT", "truncated#0", "REQUEST_LINE=GET /index.html"}},
      {"HTTP/0.9 without line end", "GET /index.html", {"!HTTP_VERSION", "truncated#1"}},
      {"second token is the version",
       "GET /a b HTTP/1.1\r\nAccept: x\r\n\r\n",
       {"HTTP_VERSION=b", "URI=/a", "REQUEST_LINE=GET /a b HTTP/1.1", "ACCEPT=x"}},
      {"garbage request line",
       "@@@ / HTTP/1.1\r\nAccept: x\r\nReferer: y\r\n\r\n",
       {"bad=Request line appears to be garbage", "!METHOD", "!REQUEST_LINE", "ACCEPT=x", "!REFERER"}},
      {"method glued to the target", "GET/ HTTP/1.1\r\n\r\n", {"bad=Request line appears to be garbage"}},
      {"names and colons",
       request("/", "Accept : x\r\nReferer\r\naccept-LANGUAGE: en\r\nUSER-agent: ua\r\n"),
       {"!ACCEPT", "!REFERER", "ACCEPT_LANGUAGE=en", "USER_AGENT=ua"}},
      {"continuation line", request("/", "Accept: a,\r\n b  \r\nHost: h\r\n"), {"ACCEPT=a,\r\n b", "HOST_HEADER=h"}},
      {"six Connection headers",
       request("/", connections(6)),
       {"CONNECTION#3", "CONNECTION=close, keep-alive", "connectionCount#5", "cut0=Connection: te1\r",
        "cut3=Connection: te4\r", "!cut0"}},
      {"Connection tokens in any case", request("/", "Connection: Keep-Alive\r\n"), {"CONNECTION#2"}},
      {"cookies and an attribute",
       request("/", "Cookie: a=1; b=\"x;y\"; $Version=1, c=3\r\nCookie: d=4\r\n"),
       {"cookieCount#3", "cookie0=a=1", "cookie1=b=\"x;y\"", "cookie2=d=4\r", "COOKIE=d=4"}},
      {"22 cookies",
       request("/", "Cookie: " + joined("c", 22, "; ") + "\r\nCookie: late=1\r\n"),
       {"cookieCount#20", "cookie19=c19=19", "COOKIE=" + joined("c", 22, "; ")}},
      {"empty values",
       request("/", "Accept:\r\nCookie:\r\nUser-Agent:   \r\n"),
       {"ACCEPT=", "COOKIE=", "USER_AGENT=", "cookieCount#0"}},
      {"negative Content-Length",
       request("/", "Content-Length: -5\r\nAccept: x\r\n"),
       {"bad=Negative Content-Length", "badHeaderId#5", "!ACCEPT", "!CONTENT_LENGTH"}},
      {"letters as Content-Length",
       request("/", "Content-Length:abc\r\n"),
       {"bad=Negative Content-Length", "badHeaderId#5"}},
      {"Content-Length",
       request("/", "Content-Length: 42 \r\nContent-Length: 42\r\n"),
       {"CONTENT_LENGTH#42", "CONTENT_LENGTH=42", "bad="}},
      {"Content-Length beyond 32 bits",
       request("/", "Content-Length: 4294967338\r\nAccept: x\r\n"),
       {"bad=Content-Length does not fit in 32 bits", "badHeaderId#5", "!CONTENT_LENGTH", "!ACCEPT"}},
      {"Content-Lengths that differ",
       request("/", "Content-Length: 5\r\nContent-Length: 6\r\n"),
       {"bad=Content-Length headers differ", "badHeaderId#5", "CONTENT_LENGTH#5"}},
      {"space before a framing colon",
       request("/", "Content-Length : 5\r\n"),
       {"bad=White space before the colon of a framing header", "badHeaderId#5", "!CONTENT_LENGTH"}},
      {"tab before a framing colon",
       request("/", "Transfer-Encoding\t: chunked\r\n"),
       {"bad=White space before the colon of a framing header", "badHeaderId#12", "!TRANSFER_ENCODING"}},
      {"Transfer-Encoding accumulates",
       request("/", "Transfer-Encoding: gzip\r\nTransfer-Encoding: chunked\r\n"),
       {"TRANSFER_ENCODING#3", "TRANSFER_ENCODING=chunked", "bad="}},
      // A request's body framed one way only: what a server could read
      // another way is refused.
      {"Content-Length then Transfer-Encoding",
       request("/", "Content-Length: 5\r\nTransfer-Encoding: chunked\r\n"),
       {"bad=Transfer-Encoding together with Content-Length", "badHeaderId#12"}},
      {"Transfer-Encoding then Content-Length",
       request("/", "Transfer-Encoding: chunked\r\nContent-Length: 5\r\n"),
       {"bad=Transfer-Encoding together with Content-Length", "badHeaderId#12"}},
      {"a coding alone",
       request("/", "Transfer-Encoding: gzip\r\n"),
       {"bad=Transfer-Encoding does not end in chunked", "badHeaderId#12"}},
      {"an unknown coding alone",
       request("/", "Transfer-Encoding: x-foo\r\n"),
       {"bad=Transfer-Encoding does not end in chunked", "TRANSFER_ENCODING#0"}},
      {"chunked before a coding",
       request("/", "Transfer-Encoding: chunked, gzip\r\n"),
       {"bad=Transfer-Encoding does not end in chunked"}},
      {"chunked with a parameter",
       request("/", "Transfer-Encoding: chunked;x=1\r\n"),
       {"bad=Transfer-Encoding does not end in chunked"}},
      {"a coding list ending in chunked",
       request("/", "Transfer-Encoding: gzip ,\tCHUNKED , \r\n"),
       {"bad=", "TRANSFER_ENCODING#3"}},
      {"Transfer-Encoding folded",
       request("/", "Transfer-Encoding: gzip\r\n chunked\r\n"),
       {"bad=Framing header folded over lines", "badHeaderId#12"}},
      {"Content-Length folded",
       request("/", "Content-Length: 5\r\n\t5\r\n"),
       {"bad=Framing header folded over lines", "badHeaderId#5"}},
      {"another header folded", request("/", "Accept: a\r\n b\r\nContent-Length: 5\r\n"), {"bad=", "CONTENT_LENGTH#5"}},
      {"a response's coding alone",
       "HTTP/1.1 200 OK\r\nTransfer-Encoding: x-foo\r\nContent-Length: 5\r\n\r\n",
       {"bad=", "TRANSFER_ENCODING#0", "CONTENT_LENGTH#5"},
       false},
      {"Keep-Alive", request("/", "Keep-Alive: 300\r\n"), {"KEEP_ALIVE#1", "KEEP_ALIVE="}},
      {"bracketed host",
       request("/", "Host: [::1]:80\r\n"),
       {"HOST_HEADER=[", "HOST_HEADER_PORT=", "HOST_HEADER_PORT#0"}},
      {"port without host", request("/", "Host: :80\r\n"), {"!HOST_HEADER", "HOST_HEADER_PORT#80"}},
      {"long value",
       request("/", "Accept: " + std::string(5000, 'x') + "\r\nHost: a\r\n"),
       {"ACCEPT:4094", "HOST_HEADER=a"}},
      {"a long line's remainder is no header",
       request("/", "Accept: " + std::string(8189, 'x') + "Content-Length: 99\r\nHost: a\r\n"),
       {"ACCEPT:4094", "!CONTENT_LENGTH", "HOST_HEADER=a", "bad="}},
      {"an unknown long line's remainder is no header",
       request("/", "X-Pad: " + std::string(8189, 'x') + "Content-Length: 99\r\n"),
       {"!CONTENT_LENGTH", "bad="}},
      {"no line feed at all", "GET / HTTP/1.1\r\nHost: a", {"truncated#1", "HOST_HEADER=a"}},
      {"no blank line", "GET / HTTP/1.1\r\nHost: a\r\n", {"truncated#0", "HOST_HEADER=a"}},
      {"status line",
       "HTTP/1.1 200 OK\r\nLocation: /y\r\nServer: s\r\nAccept: a\r\n\r\n",
       {"RESPONSE_CODE#200", "RESPONSE_CODE=200", "HTTP_VERSION=HTTP/1.1", "LOCATION=/y", "!SERVER", "ACCEPT=a",
        "!REQUEST_LINE", "bad="},
       false},
      {"status without code",
       "HTTP/1.1 OK\r\nLocation: /y\r\n\r\n",
       {"bad=Non digit in response code", "LOCATION=/y"},
       false},
  };
  return table;
}

TEST(FieldParser, TableOfCases) {
  // Each row is parsed from scratch in a message of its own. The entries hold pointers and
  // lengths, not text, so the message has to stay alive while its expectations are checked.
  for (const Case& c : cases()) {
    SCOPED_TRACE(c.title);
    ParsedMessage m(c.data, c.request);
    for (const std::string& e : c.expect) check(m.x, e);
  }
}

TEST(FieldParser, WritesOnlyTheTwoBytesOfRoom) {
  // The message has 23 bytes, 16 for the request line and 7 for a header without a line end. The
  // buffer's two extra bytes held spaces before the parse and hold line feeds after it, which
  // close the open line and the block. Comparing all 25 bytes also shows that the message itself
  // is unchanged.
  ParsedMessage m("GET / HTTP/1.1\r\nHost: a");
  EXPECT_EQ(std::string(m.data(), m.length() + 2), "GET / HTTP/1.1\r\nHost: a\n\n");
  // The end lies at offset 24, behind the first added line feed and at the second, which serves as
  // the blank line.
  EXPECT_EQ(m.end(), m.data() + m.length() + 1) << "the limit of an unclosed block";
}

TEST(FieldParser, ReturnsTheBlankLine) {
  ParsedMessage crlf("GET / HTTP/1.1\r\nHost: a\r\n\r\nbody");
  EXPECT_EQ(crlf.x.truncated, 0u) << "the block is closed inside the data";
  // The request line takes 16 bytes and the header 9, so offset 25 is the carriage return of the
  // blank line. A caller looking for the body still has to step over that line.
  EXPECT_EQ(crlf.end() - crlf.data(), 25) << "at the blank line, before the body";
  ParsedMessage closed("GET / HTTP/1.1\r\nHost: a\r\n\r\n");
  EXPECT_EQ(closed.end() - closed.data(), 25);
  // The headers entry stops before the blank line, yet keeps the line end of the last header.
  EXPECT_EQ(ParsedMessage::text(closed.x.headers), "Host: a\r\n");
  ParsedMessage lf("GET / HTTP/1.1\nHost: a\n\n");
  // With bare line feeds the same block is shorter, 15 + 8 = 23, and the end is again the blank
  // line.
  EXPECT_EQ(lf.end() - lf.data(), 23);
  // A message of one byte holds no complete start line. It is reported as truncated and the end is
  // the end of the data, offset 1, not one past it as for the open header block above.
  ParsedMessage tiny("G");
  EXPECT_EQ(tiny.x.truncated, 1u);
  EXPECT_EQ(tiny.end(), tiny.data() + 1);
}

// The parse with braces passes here and is refused by the conservative set in the table of cases.
// Calling init_charsets(0) afterwards must not take the liberal set back, nor may the
// fldparse_init() that each ParsedMessage runs. The verdict leaves the child as its exit code: 0
// when both messages were accepted and the query text is complete, 1 otherwise. Run in the test's
// own process, this would make the rows that expect a refusal depend on the order of the tests.
TEST(FieldParser, LiberalQueryCharacters) {
  // The liberal set stays for the rest of the process: a child of its own.
  EXPECT_EXIT(
      {
        fldparse_init();
        init_charsets(1);
        ParsedMessage liberal(request("/a?{x}|[y]"));
        init_charsets(0);
        ParsedMessage still(request("/a?^"));
        std::exit(liberal.x.badHeaderMsg == nullptr && still.x.badHeaderMsg == nullptr &&
                          ParsedMessage::text(liberal.x.URI_QUERY) == "{x}|[y]"
                      ? 0
                      : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

TEST(FieldParser, NameTables) {
  struct Name {
    const char* text;
    const HashSlot* table;
    uint32_t size;
    int id;
  };
  // The expected id is a name's place in the dispatch table or its bit number in a set, and -1
  // stands for a name the table lacks. The mixed spellings show that case does not matter, and the
  // empty text shows that a line starting with a colon yields no id.
  const Name names[] = {
      {"Accept", hdr_lookup, hdr_lookup_size, 1},
      {"content-length", hdr_lookup, hdr_lookup_size, 5},
      {"TRANSFER-ENCODING", hdr_lookup, hdr_lookup_size, 12},
      {"WWW-Authenticate", hdr_lookup, hdr_lookup_size, 50},
      {"Timeout", hdr_lookup, hdr_lookup_size, 61},
      {"X-Forwarded-For", hdr_lookup, hdr_lookup_size, -1},
      {"OPTIONS", method_lookup, method_lookup_size, 0},
      {"unlock", method_lookup, method_lookup_size, 14},
      {"close", connection_lookup, connection_lookup_size, 0},
      {"keep-alive", connection_lookup, connection_lookup_size, 1},
      {"chunked", XferEnc_lookup, XferEnc_lookup_size, 0},
      {"gzip", XferEnc_lookup, XferEnc_lookup_size, 1},
      {"deflate", XferEnc_lookup, XferEnc_lookup_size, -1},
      {"", hdr_lookup, hdr_lookup_size, -1},
  };
  for (const Name& n : names) {
    SCOPED_TRACE(n.text);
    // A colon behind the name ends the token, as in a header line. The string is a local of the
    // loop body because the cursor points into it during the lookup.
    const std::string text = std::string(n.text) + ": x";
    const char* cursor = text.c_str();
    // The lookup moves the cursor through the pointer it is given, and it does so for unknown
    // names as well: X-Forwarded-For returns -1 with the cursor on the colon, from where a caller
    // can go on.
    EXPECT_EQ(spe_EnumHashLookup(&cursor, n.table, n.size), n.id);
    EXPECT_EQ(*cursor, ':') << "the cursor stops after the token";
  }
  // The sizes are pinned since they are handed to the lookup together with the table; a
  // regenerated table of another size shows up here first.
  EXPECT_EQ(hdr_lookup_size, 406u);
  EXPECT_EQ(method_lookup_size, 48u);
}

TEST(FieldParser, DispatchMask) {
  HdrParser table[kDispatchEntries];
  // A cleared bit leaves out the parser of that number. This mask is 0xFFFFFF7D, so entries 1 and
  // 7 come out null while entry 3 keeps the cookie parser. Entry 0 is the start line's and follows
  // the first argument: 1 for requests, 0 for responses.
  const uint32_t mask = ~((1u << 1) | (1u << 7));
  fillParseDispatchTable(1, &mask, table);
  EXPECT_EQ(table[0], parseRequestLine);
  EXPECT_EQ(table[1], nullptr);
  EXPECT_EQ(table[7], nullptr);
  EXPECT_EQ(table[3], parseCookie);
  EXPECT_EQ(table[44], nullptr) << "the Server parser is the parse programs' to install";
  fillParseDispatchTable(0, &mask, table);
  EXPECT_EQ(table[0], parseResponseLine);
  // Installed by hand after the fill, which leaves this entry null. The status line row of the
  // table expects no SERVER from the shared response table; with this entry set the header is
  // recorded.
  table[44] = parseServer;
  // The literal ends in two written zero bytes and the implied one, so sizeof data - 3 is the
  // length of the message and the two written ones are the room the parser needs behind it. The
  // array must be writable for that reason.
  char data[] = "HTTP/1.1 204 No\r\nAccept: a\r\nServer: s\r\n\r\n\0\0";
  Extraction x{};
  parseFields(data, sizeof data - 3, x, table);
  // Accept has id 1, whose parser the mask left out: the header is passed over and the Server
  // header behind it is still read.
  EXPECT_EQ(x.ACCEPT.start, nullptr);
  EXPECT_EQ(ParsedMessage::text(x.SERVER), "s");
}

TEST(FieldParser, CookieValue) {
  ParsedMessage m(request("/", "Cookie: hex=0x10; oct = 010;q=\"quoted v\" ; bare; n=\"open\r\n"));
  // The indexes below rely on five cookies having been split, so a wrong count ends the test here.
  ASSERT_EQ(m.x.cookieCount, 5u);
  // A copy, because parseCookieValue rewrites the entry it is given: start and length move from
  // the whole "name=value" to the value alone. The record's own entry stays as the parser left it.
  Delineation hex = m.x.cookies[0];
  parseCookieValue(hex, 1);
  EXPECT_EQ(ParsedMessage::text(hex), "0x10");
  // The number is read with the base its prefix names: 0x10 gives 16, and 010 further down gives
  // 8.
  EXPECT_EQ(hex.value, 16u);
  EXPECT_EQ(std::string(hex.line, 3), "hex") << "the name stays at line";
  const Delineation split = hex;
  parseCookieValue(hex, 0);
  EXPECT_EQ(hex.start, split.start) << "a second call changes nothing";
  EXPECT_EQ(hex.value, 16u);
  // The white space around the equals sign belongs neither to the name nor to the value.
  Delineation oct = m.x.cookies[1];
  parseCookieValue(oct, 1);
  EXPECT_EQ(ParsedMessage::text(oct), "010");
  EXPECT_EQ(oct.value, 8u);
  Delineation quoted = m.x.cookies[2];
  parseCookieValue(quoted, 1);
  EXPECT_EQ(ParsedMessage::text(quoted), "quoted v");
  EXPECT_EQ(quoted.value, 0u) << "not a number";
  Delineation bare = m.x.cookies[3];
  // The end is saved before the call, which may change the entry. A cookie without an equals sign
  // has no value: start and line both move to its end and the length becomes 0.
  const char* bareEnd = bare.end;
  parseCookieValue(bare, 1);
  EXPECT_EQ(bare.start, bareEnd);
  EXPECT_EQ(bare.line, bareEnd);
  EXPECT_EQ(bare.length, 0u);
  // The quote is never closed, so the value runs to the end of the cookie with the opening quote
  // removed.
  Delineation open = m.x.cookies[4];
  parseCookieValue(open, 0);
  EXPECT_EQ(ParsedMessage::text(open), "open") << "the CR of the header's end is trimmed";
}

// Collects the dump's text. It is a global because the dump takes a plain function with printf's
// signature, which has no place for a context; a test therefore clears it before each dump.
std::string g_dumped;
// Formats one piece of the dump and appends it. A piece is held to 8191 characters by the buffer,
// while the result is the full length, as with printf.
int capture(const char* format, ...) {
  va_list args;
  va_start(args, format);
  char text[8192];
  const int n = std::vsnprintf(text, sizeof text, format, args);
  va_end(args);
  g_dumped += text;
  return n;
}

TEST(FieldParser, DumpExtraction) {
  ParsedMessage m(
      "GET http://h:81/d/f.txt?a=1&b HTTP/1.1\r\nCookie: s=\"v\"; t=2\r\n"
      "Connection: close, keep-alive, TE, upgrade, something-long-enough\r\nConnection: TE\r\n"
      "Content-Length: 7\r\nHost: h:81\r\nKeep-Alive: 5\r\nTransfer-Encoding: chunked\r\n\r\n");
  g_dumped.clear();
  dumpExtraction(m.x, capture);
  const std::string rx(m.data(), m.length());
  // The headers start at offset 40 and end before the blank line's two bytes, hence the length of
  // rx.size() - 42. Absent entries such as RESPONSE_CODE have no line. The message carries both
  // framing headers, so the dump also shows a refusal beside the entries that were read.
  EXPECT_EQ(g_dumped,
            "_________________________________________________\n"
            "struct Extraction = {\n"
            "   RxData = \"" +
                rx +
                "\"\n"
                "   REQUEST_LINE = \"GET http://h:81/d/f.txt?a=1&b HTTP/1.1\"\n"
                "   headers = \"" +
                rx.substr(40, rx.size() - 42) +
                "\"\n"
                "   METHOD = 2 (GET)\n"
                "   URI = \"http://h:81/d/f.txt?a=1&b\"\n"
                "   HTTP_VERSION = \"HTTP/1.1\"\n"
                "   URI_SCHEME = \"http\"\n"
                "   URI_HOST = \"h\"\n"
                "   URI_PORT = 81\n"
                "   URI_PATH = \"/d/\"\n"
                "   URI_ALLFILE = \"f.txt\"\n"
                "   URI_BASENAME = \"f\"\n"
                "   URI_SUFFIX = \"txt\"\n"
                "   URI_QUERY = \"a=1&b\"\n"
                "   --- a => <1>\n"
                "   --- b => <>\n"
                "   COOKIE = \"s=\"v\"; t=2\"\n"
                "   --- s => <v>\n"
                "   --- t => <2>\n"
                "   CONNECTION = 3 (close, keep-alive, TE, upgrade, somethin...)\n"
                "   --- CUT from 127, 16 bytes: <Connection: TE\r\\n>\n"
                "   CONTENT_LENGTH = 7\n"
                "   HOST_HEADER = \"h\"\n"
                "   HOST_HEADER_PORT = 81\n"
                "   KEEP_ALIVE = yes\n"
                "   TRANSFER_ENCODING = 1 (chunked)\n"
                "\n   truncated  = FALSE\n"
                "   badHeaderMsg = Transfer-Encoding together with Content-Length\n   badHeaderId  = 12\n"
                "}\n");
  ParsedMessage bad(request("/", "Content-Length: x\r\n"));
  // The warning is set by hand to make the dump print its two lines; the first dump, without a
  // warning, ends after badHeaderId.
  bad.x.warnMsg = kWarnAdvancedTooFar;
  bad.x.warnHeaderId = 9;
  g_dumped.clear();
  dumpExtraction(bad.x, capture);
  EXPECT_NE(g_dumped.find("   METHOD = 2 (GET)\n   URI = \"/\"\n"), std::string::npos) << g_dumped;
  // KEEP_ALIVE is printed as "no" when the header is absent, unlike the entries that leave no
  // line.
  EXPECT_NE(g_dumped.find("   KEEP_ALIVE = no\n\n   truncated  = FALSE\n"
                          "   badHeaderMsg = Negative Content-Length\n   badHeaderId  = 5\n"
                          "   warnMsg      = %INTERNAL ERROR: Input has advanced too far.\n"
                          "   warnHeaderId = 9\n}\n"),
            std::string::npos)
      << g_dumped;
}

}  // namespace
}  // namespace duza::test
