// The support functions' results on their edge cases, each a table of cases.
// (Their trace lines are shown in shc_trace_test.cpp, on a kernel with a
// debug ring.)
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "fulcrum/shc_utility.h"
#include "ose/bytes.h"

namespace fulcrum {
namespace {

TEST(ShcUtility, EnvironmentStartsAsDocumented) {
  const ShcEnv env;
  const uint32_t expected[] = {0, 3, 0, 1, 0, 20, 1, 0, 1, 2, 1000, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
  // Stops the build when a field is added or removed without changing the table, and keeps the
  // memcpy below from reading past either side.
  static_assert(sizeof(ShcEnv) == sizeof expected);
  uint32_t actual[std::size(expected)];
  // Copying the bytes lets the fields be compared by position, without naming them or reading the
  // struct through a pointer of another type.
  std::memcpy(actual, &env, sizeof actual);
  for (size_t i = 0; i < std::size(expected); ++i) EXPECT_EQ(actual[i], expected[i]) << "field " << i;
}

TEST(ShcUtility, TimeDiffIsExactToTheMicrosecond) {
  struct Case {
    ShcTimeval a, b, want;
  };
  // The result is b minus a: 12.1 less 10.9 gives 1.2 seconds. With the two swapped, both parts
  // are negative, {-1, -200000}, and not the normalised {-2, 800000}.
  const Case cases[] = {
      {{10, 900000}, {12, 100000}, {1, 200000}},
      {{1000, 123456}, {1000 + 7200, 123456}, {7200, 0}},
      {{12, 100000}, {10, 900000}, {-1, -200000}},  // truncated toward zero
      {{5, 0}, {5, 0}, {0, 0}},
  };
  for (const Case& c : cases) {
    // Starts at 99 so that a part left unwritten shows, even where 0 is expected.
    ShcTimeval r{99, 99};
    shc_TimeDiff(&c.a, &c.b, &r);
    EXPECT_EQ(r.tv_sec, c.want.tv_sec) << c.a.tv_sec << "." << c.a.tv_usec;
    EXPECT_EQ(r.tv_usec, c.want.tv_usec) << c.a.tv_sec << "." << c.a.tv_usec;
  }
  ShcTimeval r{99, 99};
  // A null time leaves the result as it was, so the 99 survives until shc_TimeClear sets both
  // parts to 0.
  shc_TimeDiff(nullptr, &cases[0].b, &r);
  EXPECT_EQ(r.tv_sec, 99);
  shc_TimeClear(&r);
  EXPECT_EQ(r.tv_sec, 0);
  EXPECT_EQ(r.tv_usec, 0);
  shc_TimeClear(nullptr);
}

TEST(ShcUtility, FormatHistoryString) {
  struct Case {
    uint32_t history;
    int samples;
    const char* text;
    int result, percent;
  };
  const std::string blanks(32, ' ');
  // Samples are read from the top bit down and set flush right in 32 columns. 0xA0000000 starts
  // with the bits 1, 0, 1, which give "+-+", and 2 of 3 is 66 percent, rounded down. A count of 40
  // is limited to 32, and a count of 0 gives all blanks and 0 percent.
  const Case cases[] = {
      {0xA0000000, 3, "                             +-+", 3, 66},
      {0xFFFFFFFF, 40, "++++++++++++++++++++++++++++++++", 32, 100},
      {0x00000000, 1, "                               -", 1, 0},
      {0xFFFFFFFF, 0, "                                ", 0, 0},
  };
  for (const Case& c : cases) {
    char buffer[40];
    // The fill shows that the function ends the text with its own NUL.
    std::memset(buffer, 'x', sizeof buffer);
    int percent = -7;
    EXPECT_EQ(shc_FormatHistoryString(c.history, c.samples, buffer, sizeof buffer, &percent), c.result);
    EXPECT_EQ(std::string(buffer), c.text);
    EXPECT_EQ(percent, c.percent);
  }
  // 32 bytes have no room for the NUL after 32 columns, so the call fails with -1. The percentage
  // is still set, to 0.
  char small[32];
  int percent = 5;
  EXPECT_EQ(shc_FormatHistoryString(0xA0000000, 3, small, sizeof small, &percent), -1);
  EXPECT_EQ(percent, 0);
  // 33 bytes is the smallest buffer accepted. The null shows that the percentage is optional.
  char exact[33];
  EXPECT_EQ(shc_FormatHistoryString(0x80000000, 1, exact, sizeof exact, nullptr), 1);
  EXPECT_EQ(std::string(exact), blanks.substr(1) + "+");
}

TEST(ShcUtility, StringToIp) {
  struct Case {
    const char* text;
    int result;
    uint32_t address;
  };
  // Refused text must leave the caller's address alone, and this value shows it.
  const uint32_t untouched = 0xDEADBEEF;
  const Case cases[] = {
      {"10.1.2.3", 1, 0x0A010203},
      {"255.255.255.255", 1, 0xFFFFFFFF},
      {"0.0.0.0", 1, 0},
      {"1.2.3", -1, untouched},
      {".1.2.3", -1, untouched},
      {"1.2.3.", -1, untouched},
      {"1..2.3", -1, untouched},
      {"1.2.3.256", -1, untouched},
      {"1.2.3.4a", -1, untouched},
      {"1.2.34", -1, untouched},            // 6 characters
      {"100.100.100.1000", -1, untouched},  // 16 characters
      {"1.2.3.4.5", -1, untouched},         // four dots
      {"1 2.3.4.5", -1, untouched},
  };
  for (const Case& c : cases) {
    uint32_t address = untouched;
    EXPECT_EQ(shc_StringToIp(c.text, &address), c.result) << c.text;
    EXPECT_EQ(address, c.address) << c.text;
  }
}

TEST(ShcUtility, RequestStringIsSimple) {
  struct Case {
    const char* text;
    int bufferLength;
    uint32_t result;
    const char* prefix;
  };
  // The result names the matched prefix: 1 for "GET ", 10 for "GET-1.0 " and 11 for "GET-1.1 ", in
  // either case of letters. 1000 is added when the text ends in an empty line, hence 1001. Further
  // blanks or line breaks make the request not simple, giving 0.
  const Case cases[] = {
      {"get /x", 128, 1, "GET "},
      {"GET-1.1 /x", 128, 11, "GET-1.1 "},
      {"get-1.0 /x", 128, 10, "GET-1.0 "},
      {"GET /x\r\n\r\n", 128, 1001, "GET "},
      {"GET /a b", 128, 0, nullptr},
      {"HEAD /x", 128, 0, nullptr},
      {"GET /x\r\nHost: a", 128, 0, nullptr},
      {"GET /x\nb", 128, 0, nullptr},
      {"GET /x", 30, 0, nullptr},     // buffer of 30 or less
      {"GET ", 128, 0, nullptr},      // 4 characters
      {"GET /abcd", 36, 0, nullptr},  // 9 + 27 is not below 36
      {"GET /abcd", 37, 1, "GET "},
  };
  for (const Case& c : cases) {
    // Reset for each case, so an entry found earlier cannot pass for the result of a refused text.
    const shcSimpleRequestEntry* entry = nullptr;
    EXPECT_EQ(shc_RequestString_IsSimple(c.text, c.bufferLength, &entry), c.result) << c.text;
    if (c.prefix != nullptr && entry != nullptr) {
      EXPECT_STREQ(entry->prefix, c.prefix) << c.text;
    } else {
      EXPECT_EQ(entry, nullptr) << c.text;
    }
  }
  // Null text is refused, and the entry pointer may be null as well.
  EXPECT_EQ(shc_RequestString_IsSimple(nullptr, 128, nullptr), 0u);
  // The length includes the blank: "GET-1.0 " and "GET-1.1 " both have 8 characters.
  EXPECT_EQ(shcSimpleRequestTable[2].prefixLength, 8u);
  // A null prefix follows the three usable rows and marks the end of the table.
  EXPECT_EQ(shcSimpleRequestTable[3].prefix, nullptr);
}

TEST(ShcUtility, SimpleTypeTranslateClearsTheTerminator) {
  // An array and not a pointer to a literal, because the function writes into the text.
  char terminated[] = "GET /x\r\n\r\n";
  EXPECT_EQ(shc_RequestString_SimpleTypeTranslate(terminated), 1);
  EXPECT_EQ(std::string(terminated), "GET /x");
  // All four bytes of the terminator are cleared. A NUL over the first alone would pass the string
  // comparison above.
  EXPECT_EQ(std::memcmp(terminated + 6, "\0\0\0\0", 4), 0);
  char plain[] = "GET /x";
  EXPECT_EQ(shc_RequestString_SimpleTypeTranslate(plain), 0);
  // Ends in the same four bytes but is not a simple request, so it must keep them: here they are
  // part of the full HTTP request.
  char full[] = "HEAD / HTTP/1.0\r\n\r\n";
  EXPECT_EQ(shc_RequestString_SimpleTypeTranslate(full), 0);
  EXPECT_EQ(std::string(full), "HEAD / HTTP/1.0\r\n\r\n");
}

// A profile record holding `request` in its request slot.
std::vector<uint8_t> profile_with(const std::string& request) {
  // Zero-filled, so the other fields of the record are empty and a shorter request is followed by
  // NULs.
  std::vector<uint8_t> profile(616, 0);
  ose::put_text(profile.data(), kShcProfileRequest, kShcProfileRequestWidth, request.c_str());
  return profile;
}

TEST(ShcUtility, BuildRequestString) {
  ShcProbeTarget target;
  const uint8_t address[] = {10, 1, 2, 3};
  std::memcpy(target.address, address, 4);
  struct Case {
    std::string request;
    int bufferLength;
    std::string built;
  };
  // A simple request gets its HTTP version and an empty HOST line added, with 1.0 unless the
  // prefix asks for 1.1. Other text is copied as it stands, with each $SvrIP replaced by the
  // target's dotted address.
  const Case cases[] = {
      {"get /index.html", 256, "GET /index.html HTTP/1.0\r\nHOST: \r\n\r\n"},
      {"GET-1.1 /a", 256, "GET /a HTTP/1.1\r\nHOST: \r\n\r\n"},
      {"GET /a\r\n\r\n", 256, "GET /a HTTP/1.0\r\nHOST: \r\n\r\n"},
      {"HEAD / HTTP/1.0\r\nHost: $SvrIP\r\n\r\n", 256, "HEAD / HTTP/1.0\r\nHost: 10.1.2.3\r\n\r\n"},
      {"$SvrIP$SvrIP", 256, "10.1.2.310.1.2.3"},
      {"HEAD / HTTP/1.0", 256, "HEAD / HTTP/1.0"},  // no line ending added
      // Cut at the length minus 1, in the text before an address and in one.
      {"HEAD / HTTP/1.0\r\n", 10, "HEAD / HT"},
      {"Host: $SvrIP\r\n", 10, "Host: 10."},
  };
  for (const Case& c : cases) {
    std::vector<uint8_t> profile = profile_with(c.request);
    // Exactly as large as the length passed, so a write beyond that length would leave the vector.
    // The fill shows that the NUL is written.
    std::vector<char> buffer(size_t(c.bufferLength), 'x');
    // The return value is the length of what was stored, not of the full request: with a buffer of
    // 10 the text is cut to 9 characters and 9 comes back.
    EXPECT_EQ(shc_BuildRequestString(&target, profile.data(), buffer.data(), c.bufferLength), int(c.built.size()))
        << c.request;
    EXPECT_EQ(std::string(buffer.data()), c.built) << c.request;
  }
  char buffer[16];
  std::vector<uint8_t> profile = profile_with("GET /");
  // A null target, a null profile or a length of 0 each gives 0.
  EXPECT_EQ(shc_BuildRequestString(nullptr, profile.data(), buffer, sizeof buffer), 0);
  EXPECT_EQ(shc_BuildRequestString(&target, nullptr, buffer, sizeof buffer), 0);
  EXPECT_EQ(shc_BuildRequestString(&target, profile.data(), buffer, 0), 0);
  // A request slot without its NUL is read to its width only.
  std::vector<uint8_t> full(616, 'A');
  // Wider than the request slot, so the limit seen below is the slot's width and not the buffer's.
  std::vector<char> wide(400, 'x');
  EXPECT_EQ(shc_BuildRequestString(&target, full.data(), wide.data(), int(wide.size())), int(kShcProfileRequestWidth));
}

TEST(ShcUtility, RealServiceLongName) {
  struct Case {
    const char* group;
    const char* server;
    int length;
    int result;
    const char* name;
  };
  // The name is the server followed by the group in brackets. "rs1 (web)" is 9 characters and
  // needs 10 with its NUL, so a length of 9 is refused instead of cut. An empty server name is
  // refused, while an empty group is not.
  const Case cases[] = {
      {"web", "rs1", 64, 1, "rs1 (web)"}, {"web", "rs1", 10, 1, "rs1 (web)"},  // 9 characters fit in 10 - 1
      {"web", "rs1", 9, -1, ""},          {"web", "", 64, -1, ""},
      {"", "rs1", 64, 1, "rs1 ()"},
  };
  for (const Case& c : cases) {
    char buffer[64];
    // On refusal the buffer must hold an empty string, and the fill shows that the function writes
    // it.
    std::memset(buffer, 'x', sizeof buffer);
    EXPECT_EQ(shc_CalculateRSLongName(c.group, c.server, buffer, c.length), c.result) << c.length;
    EXPECT_EQ(std::string(buffer), c.name) << c.length;
  }
  char buffer[16];
  EXPECT_EQ(shc_CalculateRSLongName(nullptr, "rs1", buffer, 16), -1);
  EXPECT_EQ(shc_CalculateRSLongName("web", nullptr, buffer, 16), -1);
  EXPECT_EQ(shc_CalculateRSLongName("web", "rs1", nullptr, 16), -1);
}

TEST(ShcUtility, NamesOfOperationsAndStandbyCauses) {
  // The position in the array is the operation number. 1 to 5 have names, while 0 and the first
  // number past the end both give the fallback.
  const char* operations[] = {"Unknown-operation", "CREATE-OPER", "MODIFY-OPER",      "DELETE-OPER",
                              "ADD-RS-OPER",       "DEL-RS-OPER", "Unknown-operation"};
  for (uint32_t i = 0; i < std::size(operations); ++i) EXPECT_STREQ(shc_CfgOperationToName(i), operations[i]);
  // Here 0 has a text of its own, "--", and 4 is the first number that gives "unknown".
  const char* causes[] = {"--", "for low volume flashCrowd support", "for high volume flashCrowd support",
                          "as a replacementService", "unknown"};
  for (uint32_t i = 0; i < std::size(causes); ++i) EXPECT_STREQ(shc_StandbyCause_ToString(i), causes[i]);
}

TEST(ShcUtility, SearchProfileListMatchesWholeNames) {
  const char* list = "http-a http web";
  // The result points into the list itself. "http" also begins "http-a" at offset 0, but the match
  // must be a whole name between blanks, so the one at offset 7 is returned.
  EXPECT_EQ(shc_searchProfileList(list, "http"), list + 7);
  EXPECT_EQ(shc_searchProfileList(list, "http-a"), list);
  EXPECT_EQ(shc_searchProfileList(list, "web"), list + 12);
  // The start of a listed name is not a match, neither in the middle of the list nor in its last
  // name.
  EXPECT_EQ(shc_searchProfileList(list, "htt"), nullptr);
  EXPECT_EQ(shc_searchProfileList(list, "we"), nullptr);
  EXPECT_EQ(shc_searchProfileList(nullptr, "web"), nullptr);
  EXPECT_EQ(shc_searchProfileList(list, nullptr), nullptr);
}

TEST(ShcUtility, SortRealServicesByName) {
  // Chosen for the order of plain text: capitals come before small letters, "rs10" comes before
  // "rs3", and "rs1" occurs twice to show what happens to equal names.
  const std::vector<std::string> names = {"rs3", "rs10", "alpha", "rs1", "Zed", "rs1"};
  std::vector<uint8_t> group(244 + 92 * names.size(), 0);
  // The sort is given only the group pointer, so this count is how it knows where the entries end.
  ose::put32(group.data(), kShcGroupNumEntries, uint32_t(names.size()));
  for (size_t i = 0; i < names.size(); ++i) {
    uint8_t* entry = group.data() + kShcGroupEntries + i * kShcRealServiceSize;
    ose::put32(entry, 0, uint32_t(100 + i));  // the id travels with its entry
    ose::put_text(entry, kShcRealServiceName, kShcRealServiceNameWidth, names[i].c_str());
  }
  shcSortRealServices(group.data());
  // The two entries named "rs1" keep their order, 103 before 105. The ids also show that whole
  // entries move and not just the names.
  const std::vector<std::pair<std::string, uint32_t>> sorted = {{"Zed", 104}, {"alpha", 102}, {"rs1", 103},
                                                                {"rs1", 105}, {"rs10", 101},  {"rs3", 100}};
  for (size_t i = 0; i < sorted.size(); ++i) {
    const uint8_t* entry = group.data() + kShcGroupEntries + i * kShcRealServiceSize;
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(entry + kShcRealServiceName)), sorted[i].first) << i;
    EXPECT_EQ(ose::get32(entry, 0), sorted[i].second) << i;
  }
}

TEST(ShcUtility, ProbeTargetLists) {
  ShcProbeTarget a, b, c;
  a.next = &b;
  b.next = &c;
  const uint8_t address[] = {10, 0, 0, 5};
  // All three share one address, so the look-up below has to choose by the state of the target.
  for (ShcProbeTarget* t : {&a, &b, &c}) std::memcpy(t->address, address, 4);
  a.probeStatus = 2;
  b.onTheWire = 1;
  c.onTheWire = 1;
  EXPECT_EQ(shc_CountTargetsOnTheWire(&a), 2);
  EXPECT_EQ(shc_CountTargetsOnTheWire(nullptr), 0);
  // The first target has the address but is not on the wire, so it is passed over. The first match
  // that is on the wire is returned.
  EXPECT_EQ(shc_srcAddressInProbeList(0x0A000005, &a), &b);
  EXPECT_EQ(shc_srcAddressInProbeList(0x0A000006, &a), nullptr);
}

// RFC 1321, appendix A.5; the empty message is refused (length 0).
TEST(ShcUtility, Md5OnTheRfc1321Suite) {
  struct Case {
    std::string message;
    const char* digest;
  };
  // The last two messages need two 64-byte blocks. 62 bytes leave no room for the 9 bytes that MD5
  // adds at least, and 80 bytes are more than one block by themselves.
  const Case cases[] = {
      {"a", "0cc175b9c0f1b6a831c399e269772661"},
      {"abc", "900150983cd24fb0d6963f7d28e17f72"},
      {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
      {"abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
      {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789", "d174ab98d277d9f5a5611c2c9f419d9f"},
      {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
       "57edf4a22be3c955ac49da2e2107b67a"},
  };
  for (const Case& c : cases) {
    const std::string message = c.message;  // the input is left as it was
    uint8_t digest[16];
    ASSERT_EQ(shc_Md5Hash(reinterpret_cast<const uint8_t*>(message.data()), int(message.size()), digest), 1);
    char hex[33];
    // Each call writes two digits and a NUL, and the next call overwrites that NUL. The last one
    // lands in hex[32], which is why the array has 33 bytes.
    for (int i = 0; i < 16; ++i) std::snprintf(hex + 2 * i, 3, "%02x", digest[i]);
    EXPECT_STREQ(hex, c.digest) << c.message;
    EXPECT_EQ(message, c.message);
  }
  uint8_t digest[16];
  const uint8_t byte = 0;
  // An empty message, a null message and a null digest are all refused with 0.
  EXPECT_EQ(shc_Md5Hash(&byte, 0, digest), 0);
  EXPECT_EQ(shc_Md5Hash(nullptr, 1, digest), 0);
  EXPECT_EQ(shc_Md5Hash(&byte, 1, nullptr), 0);
}

// Random buffers of odd and even length, against the checksum of scapy.
TEST(ShcUtility, IcmpChecksumAgreesWithScapy) {
  // The reference result comes from another program, so the test is skipped, not failed, where
  // that cannot be loaded.
  if (std::system("/usr/bin/python3 -c 'import scapy.utils' 2>/dev/null") != 0)
    GTEST_SKIP() << "python3-scapy is not installed";
  // The fixed seed gives the same buffers on each run, so a failure can be repeated.
  std::mt19937 random(104);
  // The fixed cases are an empty buffer, a lone odd byte, a single 16-bit word, and 1500 bytes of
  // 0xFF, whose sum overflows 16 bits many times and tests the folding of carries.
  std::vector<std::vector<uint8_t>> buffers = {{}, {0xFF}, {0x45, 0x00}, std::vector<uint8_t>(1500, 0xFF)};
  // The step of 7 makes the lengths alternate between odd and even: 1, 8, 15, up to 64.
  for (size_t length = 1; length <= 64; length += 7) {
    std::vector<uint8_t> b(length);
    for (uint8_t& x : b) x = uint8_t(random());
    buffers.push_back(b);
  }
  // Reads one line of hex for each buffer and prints one decimal number. It stands between single
  // quotes in the shell command below, so it must contain none itself.
  std::string script =
      "import sys\nfrom scapy.utils import checksum\nfor line in sys.stdin:\n"
      "    print(checksum(bytes.fromhex(line.strip())))\n";
  std::string input;
  for (const auto& b : buffers) {
    for (uint8_t x : b) {
      char hex[3];
      std::snprintf(hex, sizeof hex, "%02x", x);
      input += hex;
    }
    // Written for the empty buffer too. Its blank line keeps the numbers in step with the buffers.
    input += "\n";
  }
  // Must be a writable array, since mkstemp puts the name it chose over the X's.
  char in_path[] = "/tmp/shc_checksum_XXXXXX";
  int fd = mkstemp(in_path);
  ASSERT_GE(fd, 0);
  // The whole input goes to a file first, because popen opens a pipe in one direction only and
  // that one is needed for the results.
  ASSERT_EQ(write(fd, input.data(), input.size()), ssize_t(input.size()));
  close(fd);
  std::string command = "/usr/bin/python3 -c '" + script + "' < " + in_path;
  FILE* scapy = popen(command.c_str(), "r");
  ASSERT_NE(scapy, nullptr);
  for (const auto& b : buffers) {
    unsigned expected = 0;
    // Results arrive in the order of the buffers. If the script stopped early, the read fails here
    // instead of comparing with a stale number.
    ASSERT_EQ(std::fscanf(scapy, "%u", &expected), 1);
    EXPECT_EQ(shcLayerThreeIcmpChecksum(b.data(), uint16_t(b.size())), expected) << "length " << b.size();
  }
  pclose(scapy);
  unlink(in_path);
}

TEST(ShcUtility, RandomBytesChangeAndComeFromTheRandomSource) {
  uint8_t buffer[16] = {};
  uint8_t previous[16];
  std::memcpy(previous, buffer, 16);
  uint32_t first = shc_GetRandom(buffer);
  // The return value is the first word of the 16 bytes just written, not a further random number.
  EXPECT_EQ(first, ose::get32(buffer, 0));
  EXPECT_NE(std::memcmp(buffer, previous, 16), 0);
  // Remembers the first draw, so the next comparison is between two draws and no longer with the
  // zeros. Two equal draws of 16 random bytes are too unlikely to matter.
  std::memcpy(previous, buffer, 16);
  shc_GetRandom(buffer);
  EXPECT_NE(std::memcmp(buffer, previous, 16), 0);
  // Without a buffer there is nothing to fill, and the result is 0.
  EXPECT_EQ(shc_GetRandom(nullptr), 0u);
}

}  // namespace
}  // namespace fulcrum
