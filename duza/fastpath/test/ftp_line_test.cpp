// The FTP control lines that carry a data-connection address: matching,
// reading and rewriting with the fast path's compiled pattern, against a
// table of lines and against a reference rewriter over a seeded stream of
// malformed ones.
#include "duza/fastpath/ftp_line.h"

#include <gtest/gtest.h>

#include <array>
#include <cctype>
#include <cstdint>
#include <cstring>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "duza/fastpath/fp_startup.h"

namespace duza {
namespace {

// The default output room in `rewritten` and one of the two rooms in the seeded test.
// `random_line` sizes its long runs from it too, so some lines outgrow it; a change here moves
// both.
constexpr uint32_t kRoom = 4096;

// The compiled pattern is built once for the suite and only handed to the matcher afterwards, so
// the tests share it and must not free or replace it.
class FtpLineRewrite : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { pattern_ = fp_compileFtpPattern(); }
  static void TearDownTestSuite() { fp_freeFtpPattern(pattern_); }
  // A fatal assertion in SetUp keeps the test body from running, so a pattern that failed to
  // compile shows up here and not as a series of FTP_NOMATCH results.
  void SetUp() override { ASSERT_NE(pattern_, nullptr); }

  // `line` matched from a buffer of exactly its bytes, so that a read past
  // the given length is the sanitizer's to see.
  static ftp_lineType match(std::string_view line, ftp_ctldata_t& ctldata, std::unique_ptr<char[]>& copy) {
    copy.reset(new char[line.size() + 1]);
    std::memcpy(copy.get(), line.data(), line.size());
    return parse_data(pattern_, copy.get(), ctldata, uint32_t(line.size()));
  }

  static pcre2_real_code_8* pattern_;
};
pcre2_real_code_8* FtpLineRewrite::pattern_ = nullptr;

// Runs the rewriter into a buffer of `room` bytes and returns the text it reports through
// `length`. A refusal comes back as a marker string that equals no expected line, so callers can
// compare the result directly.
std::string rewritten(const char* line, const ftp_ctldata_t& ctldata, const ftp_addr_t& to, uint32_t room = kRoom) {
  // The filler is not zero, so the terminator check below passes only if the rewriter itself wrote
  // the NUL.
  std::vector<char> out(room, '\x5a');
  uint32_t length = 0;
  if (!rewrite(line, ctldata, to, out.data(), room, length)) return "(does not fit)";
  EXPECT_EQ(out[length], '\0') << "terminated";
  return std::string(out.data(), length);
}

// Each case goes through the whole chain: match the line, read the address it names, then write it
// again with another address. `named` is what the original line must parse to, and `to` is what
// replaces it. The port is the fifth number times 256 plus the sixth: 195,80 is 50000, and 40000
// is written as 156,64.
TEST_F(FtpLineRewrite, TheAddressIsReplacedAndEverythingAroundItKept) {
  struct Case {
    const char* what;
    std::string line;
    ftp_lineType type;
    ftp_addr_t named;
    ftp_addr_t to;
    std::string out;
  };
  // Numbers count modulo 256, so 300 reads as 44. For 1234 the match starts at the 2, because a
  // number has at most three digits: 234 is 0xEA, the 1 stays in the prefix, and writing 10 behind
  // it gives 110. For 6789 the last number is 678, which is 166 modulo 256, and the 9 is left
  // behind the new address. Output stops where the trailer ends, so NOOP is absent from the last
  // case.
  const Case cases[] = {
      {"a lower-case PORT keeps its prefix",
       "port 10,0,0,5,4,1\r\n",
       FTP_PORT,
       {0x0A000005, 1025},
       {0xC0A80709, 40000},
       "port 192,168,7,9,156,64\r\n"},
      {"the usual 227 keeps its text around the address",
       "227 Entering Passive Mode (10,0,2,10,195,80).\r\n",
       FTP_227,
       {0x0A00020A, 50000},
       {0xAC100001, 2049},
       "227 Entering Passive Mode (172,16,0,1,8,1).\r\n"},
      {"leading zeros are dropped",
       "PORT 010,000,000,005,004,001\r\n",
       FTP_PORT,
       {0x0A000005, 1025},
       {0x0A000005, 1025},
       "PORT 10,0,0,5,4,1\r\n"},
      {"300 contributes 44, in the first number too",
       "PORT 300,300,0,5,300,1\r\n",
       FTP_PORT,
       {0x2C2C0005, 44 * 256 + 1},
       {0x01020304, 0x0506},
       "PORT 1,2,3,4,5,6\r\n"},
      {"a four-digit first number keeps its first digit in the prefix",
       "PORT 1234,0,0,5,4,1\r\n",
       FTP_PORT,
       {0xEA000005, 1025},
       {0x0A000001, 0xFFFF},
       "PORT 110,0,0,1,255,255\r\n"},
      {"a long last number: three digits taken, the rest kept",
       "PORT 1,2,3,4,5,6789\r\n",
       FTP_PORT,
       {0x01020304, 5 * 256 + (678 & 0xFF)},
       {0, 0},
       "PORT 0,0,0,0,0,09\r\n"},
      {"a line end of LF alone, text after the address",
       "227 ok (1,2,3,4,5,6) now\n",
       FTP_227,
       {0x01020304, 0x0506},
       {0x0A0A0A0A, 0x0A0A},
       "227 ok (10,10,10,10,10,10) now\n"},
      {"the first six numbers are the ones replaced",
       "PORT 1,1,1,1,1,1,2,2,2,2,2,2\r\n",
       FTP_PORT,
       {0x01010101, 0x0101},
       {0x02020202, 0x0202},
       "PORT 2,2,2,2,2,2,2,2,2,2,2,2\r\n"},
      {"the match ends at the last line end of its run",
       "PORT 1,2,3,4,5,6\r\n\r\nNOOP\r\n",
       FTP_PORT,
       {0x01020304, 0x0506},
       {0x01020304, 0x0506},
       "PORT 1,2,3,4,5,6\r\n\r\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ftp_ctldata_t ctldata;
    // Must outlive the use of `ctldata`, whose `line` points into this copy, as the check after
    // the match confirms.
    std::unique_ptr<char[]> copy;
    ASSERT_EQ(match(c.line, ctldata, copy), c.type);
    EXPECT_EQ(ctldata.line, copy.get());
    const ftp_addr_t named = ftp_parse_ip_port(copy.get(), ctldata);
    EXPECT_EQ(named.address, c.named.address);
    EXPECT_EQ(named.port, c.named.port);
    EXPECT_EQ(rewritten(copy.get(), ctldata, c.to), c.out);
  }
}

TEST_F(FtpLineRewrite, LinesWithoutAWholeAddressAndLineEndPassUnchanged) {
  const char* const lines[] = {
      "PORT 10,0,0,5,4,1",           // no line end
      "PORT 10,0,0,5,4\r\n",         // five numbers
      "PORT 10,0,0,5,,4,1\r\n",      // an empty number
      "PORT\n10,0,0,5,4,1\r\n",      // a line end before the address
      " PORT 10,0,0,5,4,1\r\n",      // the keyword not first
      "USER anonymous\r\n",          //
      "EPRT |1|10.0.0.5|1025|\r\n",  // the extended forms are not rewritten
      "229 Entering Extended Passive Mode (|||50000|)\r\n",
      "228 Entering Long Passive Mode (4,4,10,0,0,5,2,4,1)\r\n",
      "",
  };
  for (const char* line : lines) {
    SCOPED_TRACE(line);
    ftp_ctldata_t ctldata;
    std::unique_ptr<char[]> copy;
    EXPECT_EQ(match(line, ctldata, copy), FTP_NOMATCH);
  }
  ftp_ctldata_t ctldata;
  // The length 16 covers the line up to and including the 6; the CR and LF are bytes 17 and 18.
  // The bytes are there in memory, so only respect for the given length yields no match.
  EXPECT_EQ(parse_data(pattern_, "PORT 1,2,3,4,5,6\r\n", ctldata, 16), FTP_NOMATCH)
      << "the line end beyond the given length is not seen";
  EXPECT_EQ(parse_data(nullptr, "PORT 1,2,3,4,5,6\r\n", ctldata, 18), FTP_NOMATCH) << "no pattern";
}

// The rewritten line has 53 bytes against 47 in the original, because the new address has more
// digits. With the NUL it needs 54: a room of 54 must succeed and a room of 53 must be refused.
TEST_F(FtpLineRewrite, ALineThatWouldNotFitIsNotWritten) {
  const std::string line = "227 Entering Passive Mode (10,0,2,10,195,80).\r\n";
  const std::string out = "227 Entering Passive Mode (172,16,100,200,255,255).\r\n";
  ftp_ctldata_t ctldata;
  std::unique_ptr<char[]> copy;
  ASSERT_EQ(match(line, ctldata, copy), FTP_227);
  const ftp_addr_t to{0xAC1064C8, 0xFFFF};
  EXPECT_EQ(rewritten(copy.get(), ctldata, to, uint32_t(out.size()) + 1), out) << "the line and its NUL";
  std::vector<char> tight(out.size(), '\x5a');
  // An arbitrary starting value, there to show that a refused rewrite leaves the caller's length
  // as it was.
  uint32_t length = 77;
  EXPECT_FALSE(rewrite(copy.get(), ctldata, to, tight.data(), uint32_t(tight.size()), length));
  EXPECT_EQ(std::string(tight.data(), tight.size()), std::string(out.size(), '\x5a')) << "nothing written";
  EXPECT_EQ(length, 77u);
}

TEST_F(FtpLineRewrite, NumbersAndAddressesPrintInDecimal) {
  for (uint32_t n = 0; n < 256; ++n) {
    uint32_t length = 0;
    // The text is read by its reported length, so this loop checks both the digits and the count
    // for each possible byte value.
    const char* text = numtoasc(uint8_t(n), length);
    EXPECT_EQ(std::string(text, length), std::to_string(n));
  }
  char buffer[kFtpIpTextBytes];
  std::memset(buffer, 'x', sizeof buffer);
  EXPECT_STREQ(ftp_print_ip_addr(0xFFFFFFFF, buffer), "255.255.255.255");
  EXPECT_STREQ(ftp_print_ip_addr(0x0A00020A, buffer), "10.0.2.10");
  EXPECT_EQ(std::memcmp(buffer + 10, "\0\0\0\0\0\0", 6), 0) << "the buffer is cleared first";
  EXPECT_STREQ(ftp_print_ip_addr(0, buffer), "0.0.0.0");
}

TEST_F(FtpLineRewrite, APortCommandMayNameOnlyItsOwnClientOnAnUnprivilegedPort) {
  constexpr uint32_t kClient = 0x0A000005;
  struct Case {
    const char* what;
    ftp_addr_t named;
    bool allowed;
  };
  // The ports 1023 and 1024 sit on either side of the limit. The third-host case uses a port that
  // would be allowed, so the address alone must cause the refusal.
  const Case cases[] = {
      {"its own address, port 1024", {kClient, 1024}, true},
      {"its own address, port 65535", {kClient, 65535}, true},
      {"a third host (FTP bounce)", {0x0A000006, 2000}, false},
      {"a privileged port of the client", {kClient, 1023}, false},
      {"port 0", {kClient, 0}, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ftp_portCommandAllowed(kClient, c.named), c.allowed) << c.what;
  }
}

TEST_F(FtpLineRewrite, A227NamingAnotherHostStillLeadsToTheRealService) {
  constexpr uint32_t kServer = 0x0A00020A;
  // Starts out false so that the first call has to set it. It is then passed on while true, so the
  // second call has to clear it and cannot merely leave it alone.
  bool otherHost = false;
  ftp_addr_t to = ftp_passiveTarget(kServer, {0xC6336401, 50000}, otherHost);
  EXPECT_TRUE(otherHost);
  EXPECT_EQ(to.address, kServer) << "not the host the reply named";
  EXPECT_EQ(to.port, 50000) << "on the port it named";
  to = ftp_passiveTarget(kServer, {kServer, 50001}, otherHost);
  EXPECT_FALSE(otherHost);
  EXPECT_EQ(to.address, kServer);
  EXPECT_EQ(to.port, 50001);
}

// --- The reference: the pattern's meaning written out by hand.
struct Reference {
  ftp_lineType type = FTP_NOMATCH;
  size_t addressStart = 0;
  size_t addressEnd = 0;
  size_t trailerEnd = 0;
  uint32_t numbers[6] = {};
};

bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_line_end(char c) { return c == '\r' || c == '\n'; }

// The keyword, caseless, at the start: its length, 0 for none.
size_t reference_keyword(std::string_view s, ftp_lineType& type) {
  // The cast matters because std::tolower is undefined for negative values, which a plain char can
  // hold when the stream supplies a byte above 127.
  auto lower = [&](size_t i) { return char(std::tolower(static_cast<unsigned char>(s[i]))); };
  if (s.size() >= 4 && lower(0) == 'p' && lower(1) == 'o' && lower(2) == 'r' && lower(3) == 't') {
    type = FTP_PORT;
    return 4;
  }
  // substr clamps its count to the string, so a line shorter than three bytes simply compares
  // unequal.
  if (s.substr(0, 3) == "227") {
    type = FTP_227;
    return 3;
  }
  return 0;
}

// Six numbers of one to three digits from `p`, separated by commas (the
// sixth takes up to three of its digits); where they end, or npos.
size_t reference_numbers(std::string_view s, size_t p, uint32_t (&numbers)[6]) {
  size_t q = p;
  for (int i = 0; i < 6; ++i) {
    size_t run = 0;
    while (q + run < s.size() && is_digit(s[q + run])) ++run;
    const bool last = i == 5;
    // The first five numbers need one to three digits and a comma straight after them. The sixth
    // needs only one digit, and whatever follows it is for the trailer search to judge.
    if (run == 0 || (!last && (run > 3 || q + run >= s.size() || s[q + run] != ','))) return std::string_view::npos;
    // Only the sixth number can still be longer than three digits here. Cutting the run also keeps
    // std::stoul within range, however many digits the line holds.
    run = run > 3 ? 3 : run;
    numbers[i] = uint32_t(std::stoul(std::string(s.substr(q, run))));
    q += run + (last ? 0 : 1);
  }
  return q;
}

// Some CR or LF at or after `q`: the trailer runs to the end of the CR/LF
// run at the first LF, or without an LF to the last CR; npos for none.
size_t reference_trailer_end(std::string_view s, size_t q) {
  // Anything may stand between the address and the LF, such as `) now`. With `\r\n\r\nNOOP\r\n`
  // behind the address, the run starts at the first LF, takes in the second pair and stops at the
  // N.
  size_t end = s.find('\n', q);
  if (end != std::string_view::npos) {
    while (end < s.size() && is_line_end(s[end])) ++end;
    return end;
  }
  // rfind searches the whole line, so a CR that lies before the address has to be ruled out by
  // comparing it with `q`.
  const size_t cr = s.rfind('\r');
  return cr == std::string_view::npos || cr < q ? std::string_view::npos : cr + 1;
}

// After the keyword, the shortest prefix without an LF behind which the
// six numbers and a trailer follow.
std::optional<Reference> reference_match(std::string_view s) {
  Reference r;
  const size_t keyword = reference_keyword(s, r.type);
  if (keyword == 0) return std::nullopt;
  for (size_t p = keyword; p < s.size(); ++p) {
    // Once an LF has been passed, each later start would have it in the prefix, so the search
    // ends. A CR does not stop it.
    if (p > keyword && s[p - 1] == '\n') break;
    // A failed start may leave some numbers filled in. That does no harm, since a successful call
    // overwrites all six.
    const size_t q = reference_numbers(s, p, r.numbers);
    if (q == std::string_view::npos) continue;
    const size_t end = reference_trailer_end(s, q);
    if (end == std::string_view::npos) continue;
    r.addressStart = p;
    r.addressEnd = q;
    r.trailerEnd = end;
    return r;
  }
  return std::nullopt;
}

std::string reference_rewrite(std::string_view s, const Reference& r, const ftp_addr_t& to) {
  // Shifts bind tighter than `&`, so each entry is one byte, the highest first: 0x0A000005 with
  // port 1025 gives 10,0,0,5,4,1.
  const uint32_t bytes[6] = {to.address >> 24,  to.address >> 16 & 0xFF, to.address >> 8 & 0xFF,
                             to.address & 0xFF, uint32_t(to.port >> 8),  uint32_t(to.port & 0xFF)};
  std::string out(s.substr(0, r.addressStart));
  for (int i = 0; i < 6; ++i) out += (i != 0 ? "," : "") + std::to_string(bytes[i]);
  out += s.substr(r.addressEnd, r.trailerEnd - r.addressEnd);
  return out;
}

// A line of keywords, numbers, commas, line ends, stray bytes and long
// runs, up to a little beyond a pool buffer.
std::string random_line(std::mt19937& rng) {
  // Returns 0 to n - 1, so `n` must not be zero.
  auto pick = [&rng](uint32_t n) { return uint32_t(rng() % n); };
  static const char* const kStarts[] = {"PORT ", "port ", "PoRt", "227 ", "227 Entering Passive Mode (",
                                        "",      "USER ", "22",   "POR",  "EPRT |1|"};
  static const char* const kPieces[] = {",", ",", " ", "(", ")", ".", "\r", "\n", "\r\n", "\r\n", ",,"};
  std::string s = kStarts[pick(std::size(kStarts))];
  const uint32_t pieces = pick(24);
  for (uint32_t i = 0; i < pieces; ++i) {
    switch (pick(6)) {
      case 0:
      case 1:
        for (uint32_t d = pick(5) + 1; d > 0; --d) s += char('0' + pick(10));
        break;
      case 2: {
        // Five, six or seven numbers, so lists come out too short, exact or with one to spare. The
        // first may reach 1499 and the others 299, which exercises both the three-digit limit and
        // the reduction modulo 256.
        const uint32_t numbers = pick(3) + 5;
        for (uint32_t n = 0; n < numbers; ++n) s += (n != 0 ? "," : "") + std::to_string(pick(n == 0 ? 1500 : 300));
        break;
      }
      case 3: s += kPieces[pick(std::size(kPieces))]; break;
      // This can be any byte, NUL included, so the line has to be handled by its length and not as
      // a C string.
      case 4: s += char(pick(256)); break;
      default:
        if (pick(8) == 0) s.append(pick(kRoom + 600), char('a' + pick(26)));
        break;
    }
  }
  return s;
}

TEST_F(FtpLineRewrite, ASeededStreamOfLinesAgreesWithTheReference) {
  std::mt19937 rng(140);
  uint32_t matched = 0;
  uint32_t tooLong = 0;
  for (int i = 0; i < 20000; ++i) {
    const std::string line = random_line(rng);
    SCOPED_TRACE(::testing::Message() << "line " << i << ": " << ::testing::PrintToString(line));
    const std::optional<Reference> expected = reference_match(line);
    ftp_ctldata_t ctldata;
    std::unique_ptr<char[]> copy;
    const ftp_lineType type = match(line, ctldata, copy);
    // Compared for unmatched lines as well, so a line that the pattern accepts and the reference
    // rejects fails here, not just the reverse.
    ASSERT_EQ(type, expected ? expected->type : FTP_NOMATCH);
    if (!expected) continue;
    ++matched;
    ASSERT_EQ(ctldata.groupStart[0], expected->addressStart);
    ASSERT_EQ(ctldata.trailerEnd, expected->trailerEnd);
    const ftp_addr_t named = ftp_parse_ip_port(copy.get(), ctldata);
    const uint32_t* n = expected->numbers;
    // The first number needs no mask: shifting by 24 in 32 bits already drops everything above its
    // low byte, so 300 leaves 0x2C on top. The cast to 16 bits does the same for the fifth number
    // in the port below.
    ASSERT_EQ(named.address, n[0] << 24 | (n[1] & 0xFF) << 16 | (n[2] & 0xFF) << 8 | (n[3] & 0xFF));
    ASSERT_EQ(named.port, uint16_t(n[4] << 8 | (n[5] & 0xFF)));

    // Braces evaluate their initialisers from left to right, so the address takes the earlier draw
    // and the port the later one.
    const ftp_addr_t to{uint32_t(rng()), uint16_t(rng())};
    const std::string out = reference_rewrite(line, *expected, to);
    // The room of a pool buffer, or one that the line may just miss.
    const uint32_t room = rng() % 2 == 0 ? kRoom : uint32_t(out.size()) + uint32_t(rng() % 3);
    const bool fits = out.size() + 1 <= room;
    tooLong += fits ? 0 : 1;
    std::vector<char> buffer(room, '\x5a');  // exactly the room: a write past it is the sanitizer's
    uint32_t length = 0;
    ASSERT_EQ(rewrite(copy.get(), ctldata, to, buffer.data(), room, length), fits);
    if (fits) {
      ASSERT_EQ(std::string(buffer.data(), length), out);
      ASSERT_EQ(buffer[length], '\0');
    } else {
      // A refusal must leave the whole buffer untouched; a partly written line would show up
      // against the filler.
      ASSERT_EQ(std::string(buffer.data(), room), std::string(room, '\x5a'));
    }
  }
  // Both counts guard the test itself. If the generator changed so that few lines matched or
  // overflowed, the loop would pass while checking very little.
  EXPECT_GT(matched, 2000u) << "the stream reaches the rewriter often";
  EXPECT_GT(tooLong, 100u) << "and the lines that do not fit";
}

}  // namespace
}  // namespace duza
