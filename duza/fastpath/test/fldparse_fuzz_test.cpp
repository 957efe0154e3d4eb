// The field parser under seeded random input: messages grown from the cases
// of the table, cut, spliced and sprinkled with the characters the grammar
// turns on, parsed with both tables and both query sets. Each buffer is a
// heap block of exactly length + 2 bytes, so the sanitizer catches any read
// past the room; the data must come back untouched and every entry must lie
// inside the buffer.
#include <gtest/gtest.h>

#include <cstdarg>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "fldparse_support.h"

namespace duza::test {
namespace {

const std::vector<std::string>& seeds() {
  static const std::vector<std::string> list = {
      "GET /index.html HTTP/1.1\r\nHost: origin1:8080\r\n\r\n",
      "GET http://origin1:8080/dir/sub/file.tar.gz?a=1&b=2 HTTP/1.1\r\n\r\n",
      "GET http://user:pw@host/path HTTP/1.1\r\n\r\n",
      "CONNECT origin1:443 HTTP/1.1\r\n\r\n",
      "OPTIONS * HTTP/1.1\r\n\r\n",
      "GET h:80?q HTTP/1.1\r\n\r\n",
      "GET /dir/file;jsessionid=123?x=y HTTP/1.1\r\n\r\n",
      "GET /a..b?a&&b?c#{ HTTP/1.1\r\n\r\n",
      "get /index.html\nAccept: x\n\n",
      "GET /a b HTTP/1.1\r\nAccept : x\r\n\r\n",
      "GET / HTTP/1.1\r\nConnection: close, keep-alive\r\nConnection: a\r\nConnection: b\r\n\r\n",
      "GET / HTTP/1.1\r\nCookie: a=1; b=\"x;y\"; $Version=1, c=3\r\nCookie: d=4\r\n\r\n",
      "GET / HTTP/1.1\r\nAccept:\r\nCookie:\r\nUser-Agent:   \r\n\r\n",
      "GET / HTTP/1.1\r\nContent-Length: -5\r\nContent-Length: 4294967338\r\n\r\n",
      "GET / HTTP/1.1\r\nHost: [::1]:80\r\nHost: :80\r\nKeep-Alive: 3\r\n\r\n",
      "GET / HTTP/1.1\r\nTransfer-Encoding: gzip, \"q\\\"\", chunked\r\n Upgrade: x\r\n\r\n",
      "HTTP/1.1 200 OK\r\nLocation: /y\r\nServer: s\r\n\r\n",
      "HTTP/1.0 x\r\n\r\n",
      "GET / HTTP/1.1\r\nHost: a",
  };
  return list;
}

constexpr char kInteresting[] = ":\r\n \t\"\\;,=?&/@#{}$*.0123456789aZ-%";

std::string mutate(std::mt19937& rng, const std::string& seed) {
  std::string s = seed;
  const int edits = int(rng() % 8);
  for (int i = 0; i < edits; ++i) {
    const size_t at = s.empty() ? 0 : rng() % (s.size() + 1);
    switch (rng() % 6) {
      case 0: s.insert(at, 1, kInteresting[rng() % (sizeof kInteresting - 1)]); break;
      case 1:
        if (at < s.size()) s[at] = char(rng() % 256);
        break;
      case 2: s.erase(at, rng() % 8); break;
      case 3: s.resize(at); break;
      case 4: {
        const std::string& other = seeds()[rng() % seeds().size()];
        const size_t from = rng() % other.size();
        s.insert(at, other, from, rng() % 40);
        break;
      }
      default: s.insert(at, rng() % 2 ? std::string(rng() % 9000, 'x') : std::string("\r\n ")); break;
    }
  }
  return s;
}

int discard(const char* format, ...) {
  va_list args;
  va_start(args, format);
  char text[64];
  const int n = std::vsnprintf(text, sizeof text, format, args);
  va_end(args);
  return n;
}

bool inside(const ParsedMessage& m, const char* p) { return p >= m.data() && p <= m.data() + m.length() + 2; }

void checkEntry(const ParsedMessage& m, const Delineation& d) {
  if (d.start) {
    ASSERT_TRUE(inside(m, d.start));
    ASSERT_TRUE(inside(m, d.end));
    ASSERT_EQ(d.length, uint32_t(d.end - d.start));
  }
  if (d.line) {
    ASSERT_TRUE(inside(m, d.line));
  }
  if (d.line && d.lineLength) {
    ASSERT_TRUE(inside(m, d.line + d.lineLength));
  }
}

void fuzz(uint32_t seed, int rounds) {
  std::mt19937 rng(seed);
  for (int round = 0; round < rounds; ++round) {
    const std::string text = mutate(rng, seeds()[rng() % seeds().size()]);
    SCOPED_TRACE(::testing::Message() << "seed " << seed << " round " << round);
    const ParsedMessage m(text, rng() % 4 != 0);
    ASSERT_EQ(std::string(m.data(), m.length()), text) << "the data is never written";
    ASSERT_TRUE(inside(m, m.end()));
    const auto* first = &m.x.RxData;
    const auto* last = &m.x.cookies[kMaxCookies - 1];
    for (const Delineation* d = first; d <= last; ++d) {
      SCOPED_TRACE(::testing::Message() << "entry " << (d - first) << " of " << text.substr(0, 200));
      checkEntry(m, *d);
    }
    ASSERT_LE(m.x.queryArgCount, uint32_t(kMaxQueryArgs));
    ASSERT_LE(m.x.cookieCount, uint32_t(kMaxCookies));
    ASSERT_LE(m.x.connectionCount, uint32_t(kMaxConnectionHeaders));
    dumpExtraction(m.x, discard);
    for (uint32_t i = 0; i < m.x.cookieCount; ++i) {
      Delineation d = m.x.cookies[i];
      parseCookieValue(d, 1);
      checkEntry(m, d);
    }
  }
}

TEST(FieldParserFuzz, ConservativeCharacters) { fuzz(20261230, 6000); }

TEST(FieldParserFuzz, LiberalCharacters) {
  EXPECT_EXIT(
      {
        fldparse_init();
        init_charsets(1);
        fuzz(7, 6000);
        std::exit(::testing::Test::HasFailure() ? 1 : 0);
      },
      ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace duza::test
