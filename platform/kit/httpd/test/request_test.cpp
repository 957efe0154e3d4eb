// The kit's request reader: what it takes, what it refuses, and that bytes
// given one at a time read as the same request.

#include "kit/httpd/request.h"

#include <gtest/gtest.h>

#include <string>

#include "kit/httpd/httpd.h"

namespace httpd {
namespace {

// Feeds `bytes` whole, then one at a time into a second reader; both must
// agree. Returns the first.
RequestReader read(const std::string& bytes) {
  // The readers share nothing, so a difference between them can only come from how the bytes were
  // split.
  RequestReader whole, single;
  const size_t used = whole.feed(bytes.data(), bytes.size());
  size_t used_single = 0;
  // Stops as soon as the request is complete or refused; what follows would belong to the next
  // request.
  for (size_t i = 0; i < bytes.size() && single.status() == RequestReader::Status::incomplete; ++i)
    used_single += single.feed(bytes.data() + i, 1);
  EXPECT_EQ(int(whole.status()), int(single.status())) << bytes;
  EXPECT_EQ(whole.error(), single.error()) << bytes;
  // How much a refused or unfinished request consumed is not compared, only its status, error and
  // body.
  if (whole.status() == RequestReader::Status::complete) {
    EXPECT_EQ(used, used_single) << bytes;
  }
  EXPECT_EQ(whole.request().body, single.request().body) << bytes;
  return whole;
}

TEST(HttpKit, ReaderTakesTheRequestsOfRealClients) {
  // curl's GET, a form POST, chunked, HTTP/1.0 and a pipelined pair.
  RequestReader get = read(
      "GET /cgi/xml?act=a&b=2 HTTP/1.1\r\nHost: x\r\nUser-Agent: curl/7.88\r\n"
      "Accept: */*\r\n\r\n");
  ASSERT_EQ(get.status(), RequestReader::Status::complete);
  EXPECT_EQ(get.request().method, kRpGet);
  EXPECT_EQ(get.request().path, "/cgi/xml");
  EXPECT_EQ(get.request().query, "act=a&b=2");
  EXPECT_TRUE(get.request().keep_alive);

  RequestReader post = read(
      "POST /cgi/action HTTP/1.1\r\nContent-Length: 7\r\n"
      "Content-Type: application/x-www-form-urlencoded\r\n\r\nact=new");
  ASSERT_EQ(post.status(), RequestReader::Status::complete);
  EXPECT_EQ(post.request().method, kRpPost);
  EXPECT_EQ(post.request().body, "act=new");

  // The body is the data of the two chunks, 4 bytes "act=" and 3 bytes "new". The chunk extension
  // and the trailer must be taken without ending up in it.
  RequestReader chunked = read(
      "POST /cgi/a HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n"
      "4;ext=1\r\nact=\r\n3\r\nnew\r\n0\r\nX-Trailer: 1\r\n\r\n");
  ASSERT_EQ(chunked.status(), RequestReader::Status::complete);
  EXPECT_EQ(chunked.request().body, "act=new");

  // Bare line feeds end lines too, and HTTP/1.0 without a Connection header is not kept alive.
  RequestReader old = read("GET / HTTP/1.0\n\n");
  ASSERT_EQ(old.status(), RequestReader::Status::complete);
  EXPECT_FALSE(old.request().keep_alive);
  RequestReader old_kept = read("GET / HTTP/1.0\r\nConnection: Keep-Alive\r\n\r\n");
  EXPECT_TRUE(old_kept.request().keep_alive);
  RequestReader closing = read("GET / HTTP/1.1\r\nConnection: close\r\n\r\n");
  EXPECT_FALSE(closing.request().keep_alive);

  // Each request is 19 bytes of the 38. feed must stop at the end of the first and return 19, so
  // that the caller can give the rest to the next reader.
  const std::string two = "GET /a HTTP/1.1\r\n\r\nGET /b HTTP/1.1\r\n\r\n";
  RequestReader first;
  const size_t used = first.feed(two.data(), two.size());
  EXPECT_EQ(used, two.size() / 2);
  EXPECT_EQ(first.request().path, "/a");
}

TEST(HttpKit, ReaderAsksForContinueOnlyBeforeTheBody) {
  RequestReader r;
  const std::string head = "POST /cgi/a HTTP/1.1\r\nContent-Length: 3\r\nExpect: 100-continue\r\n\r\n";
  // The head alone leaves the reader waiting for 3 body bytes, the one moment when an interim
  // answer is of use.
  r.feed(head.data(), head.size());
  EXPECT_TRUE(r.wants_continue());
  // The reader does not send anything itself; the caller reports the answer as sent, and the
  // request to continue is withdrawn so that it goes out once.
  r.continue_sent();
  EXPECT_FALSE(r.wants_continue());
  r.feed("abc", 3);
  EXPECT_EQ(r.status(), RequestReader::Status::complete);

  RequestReader old;  // HTTP/1.0 knows no Expect
  const std::string head10 = "POST /cgi/a HTTP/1.0\r\nContent-Length: 3\r\nExpect: 100-continue\r\n\r\n";
  old.feed(head10.data(), head10.size());
  EXPECT_FALSE(old.wants_continue());
}

// Pins the status of each refusal. Ambiguous framing is refused even where a reading seems
// obvious: two equal Content-Length headers, or one beside a chunked encoding, give 400.
TEST(HttpKit, ReaderRefusesWhatItMustNotGuess) {
  // One byte over the limit, with no body following: the refusal must come from the header alone.
  const std::string big_body = "POST /a HTTP/1.1\r\nContent-Length: " + std::to_string(kMaxBody + 1) + "\r\n\r\n";
  const std::string long_head = "GET /a HTTP/1.1\r\nX: " + std::string(kMaxHead, 'h') + "\r\n\r\n";
  // The chunk sizes 32768 and 32769 add up to 65537. The text ends at the second size line, so the
  // total must be refused before that chunk's data arrives.
  const std::string big_chunks =
      "POST /a HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n8000\r\n" + std::string(0x8000, 'a') + "\r\n8001\r\n";
  // The URL cases stand on both sides of the limit: "/" and kMaxUrl letters are one too long, "/"
  // and kMaxUrl - 1 letters just fit. The case with a NUL byte gives its length, 27, because a
  // string built from the literal alone would end at the NUL.
  const struct {
    std::string request;
    // The expected error, or 0 for a request that must be read as complete.
    int status;
  } cases[] = {
      {"GET /" + std::string(kMaxUrl, 'u') + " HTTP/1.1\r\n\r\n", 414},
      {"GET /" + std::string(2 * kMaxUrl, 'u'), 414},  // refused before the line ends
      {"GET /" + std::string(kMaxUrl - 1, 'u') + " HTTP/1.1\r\n\r\n", 0},
      {long_head, 431},
      {big_body, 413},
      {big_chunks, 413},
      {"POST /a HTTP/1.1\r\nTransfer-Encoding: chunked\r\nContent-Length: 3\r\n\r\n", 400},
      {"POST /a HTTP/1.1\r\nContent-Length: 3\r\nContent-Length: 3\r\n\r\n", 400},
      {"POST /a HTTP/1.1\r\nContent-Length: 3, 3\r\n\r\n", 400},
      {"POST /a HTTP/1.1\r\nContent-Length: abc\r\n\r\n", 400},
      {"POST /a HTTP/1.1\r\nContent-Length: -1\r\n\r\n", 400},
      {"POST /a HTTP/1.1\r\nTransfer-Encoding: gzip, chunked\r\n\r\n", 501},
      {"POST /a HTTP/1.1\r\nTransfer-Encoding: chunked, chunked\r\n\r\n", 501},
      {"POST /a HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\nzz\r\n", 400},
      {"POST /a HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n1\r\nab\r\n", 400},
      {std::string("GET /a HTTP/1.1\r\nX: a\0b\r\n\r\n", 27), 400},
      {"GET /a HTTP/1.1\r\nX: a\rb\r\n\r\n", 400},
      {"GET /a HTTP/1.1\r\n folded\r\n\r\n", 400},
      {"GET /a HTTP/1.1\r\nX : a\r\n\r\n", 400},
      {"GET /a HTTP/1.1\r\nno colon\r\n\r\n", 400},
      {"PUT /a HTTP/1.1\r\n\r\n", 501},
      {"GET /a HTTP/2.0\r\n\r\n", 505},
      {"GET /a HTTP/1.1 x\r\n\r\n", 400},
      {"GET a HTTP/1.1\r\n\r\n", 400},
      {"GET /a\r\n\r\n", 400},
  };
  for (const auto& c : cases) {
    // Going through read() also checks that each refusal is the same when the bytes come one at a
    // time.
    RequestReader r = read(c.request);
    if (c.status == 0) {
      EXPECT_EQ(r.status(), RequestReader::Status::complete) << c.request.substr(0, 60);
    } else {
      // The status is checked beside the error, so a reader that merely waits for more bytes does
      // not pass as a refusal.
      EXPECT_EQ(r.status(), RequestReader::Status::failed) << c.request.substr(0, 60);
      EXPECT_EQ(r.error(), c.status) << c.request.substr(0, 60);
    }
  }
}

}  // namespace
}  // namespace httpd
