// The TLV area reader: finding fields by their whole tag word inside the
// area only, appending fields while the signal grows, and bare answers.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <vector>

#include "cairn/embmgt/signals/cairn_signals.h"
#include "ose/bytes.h"
#include "ose/test_kernel.h"
#include "cairn/tlvlib/tlv.h"

namespace cairn {
namespace {

// Checks the field functions on two kinds of input: plain byte vectors built from 32-bit words for
// get_field, and real OS signals inside a test kernel for put_field and make_cairn_rsp. The
// put_field results are read back through get_field, so the writer and the reader must agree on
// the layout. put_field consumes the signal it is given, so the tests go on with the returned
// pointer only. This helper makes a failed kernel run fail the test as well.
void in_kernel(const std::function<void()>& body) { EXPECT_EQ(ose::test::in_kernel(body), 0); }

// Writes the words with put32, the counterpart of the get32 used for reading, so a test can spell
// out tags, lengths and values as numbers.
std::vector<uint8_t> area_of(const std::vector<uint32_t>& words) {
  std::vector<uint8_t> area(4 * words.size());
  for (size_t i = 0; i < words.size(); ++i) ose::put32(area.data(), 4 * i, words[i]);
  return area;
}

TEST(GetField, FindsTheWholeTagInsideTheArea) {
  // Three fields, at offsets 0, 12 and 28. The value of 5 bytes takes two words, so the search
  // must step over the padding to find tag 3.
  const std::vector<uint8_t> area = area_of({0x01000002, 4, 11, 2, 5, 0x61626364, 0x65000000, 3, 4, 33});
  const auto length = uint32_t(area.size());
  uint32_t n = 99;
  const uint8_t* v = get_field(area.data(), length, 2, &n);
  ASSERT_NE(v, nullptr);
  EXPECT_EQ(n, 5u);
  // The second field starts at 12 and its value follows 8 bytes of tag and length, hence 20.
  EXPECT_EQ(v, area.data() + 20) << "a high byte in the tag word makes another tag";
  v = get_field(area.data(), length, 0x01000002, &n);
  ASSERT_NE(v, nullptr);
  EXPECT_EQ(ose::get32(v, 0), 11u);
  EXPECT_EQ(ose::get32(get_field(area.data(), length, 3), 0), 33u);
  EXPECT_EQ(get_field(area.data(), length, 9, &n), nullptr);
  EXPECT_EQ(n, 4u) << "the length of the last field examined";
  n = 99;
  EXPECT_EQ(get_field(area.data(), 0, 2, &n), nullptr);
  EXPECT_EQ(n, 99u) << "an empty area does not touch the length";
}

TEST(GetField, NeverReadsPastTheArea) {
  struct Case {
    const char* what;
    std::vector<uint32_t> words;
    uint32_t length;
  };
  // Tag 2 occurs as a word in each case, so a search without bounds could find it. In the last
  // one, 8 + 0xFFFFFFFC in 32 bits is 4, which would lead back into the area.
  const Case cases[] = {
      {"a value past the end", {2, 16, 1}, 12},
      {"a header past the end", {1, 0, 2}, 12},
      {"a length that wraps the offset", {1, 0xFFFFFFFC, 2, 4, 7}, 20},
  };
  for (const Case& c : cases) {
    std::vector<uint8_t> area = area_of(c.words);
    EXPECT_EQ(get_field(area.data(), c.length, 2), nullptr) << c.what;
  }
}

TEST(PutField, AppendsAndGrows) {
  in_kernel([] {
    ose::SIGNAL* req = ose::alloc(80, CAIRN_GET);
    ose::SIGNAL* sig = make_cairn_rsp(req, 0);
    ose::free_buf(&req);
    ASSERT_NE(sig, nullptr);
    const char five[] = "abcde";
    // The old pointer may have been freed by the call, so the result replaces it at once.
    sig = put_field(sig, 7, five, 5);
    ASSERT_NE(sig, nullptr);
    EXPECT_EQ(ose::get32(sig, kAreaLength), 16u) << "8 of tag and length, 8 of padded value";
    EXPECT_EQ(ose::get32(sig, kArea), 7u);
    EXPECT_EQ(ose::get32(sig, kArea + 4), 5u);
    EXPECT_EQ(std::memcmp(reinterpret_cast<uint8_t*>(sig) + kArea + 8, five, 5), 0);

    // 3000 bytes do not fit the small answer, which forces a move to a new signal; being a
    // multiple of 4, they need no padding.
    std::vector<uint8_t> big(3000, 0x5A);
    sig = put_field(sig, 8, big.data(), uint32_t(big.size()));
    ASSERT_NE(sig, nullptr);
    EXPECT_EQ(ose::get32(sig, kAreaLength), 16u + 8 + 3000);
    EXPECT_GE(ose::sigsize(&sig), 76u + 16 + 8 + 3000 + 4 + 64) << "a new signal has 64 bytes to spare";
    uint32_t n = 0;
    const uint8_t* v = get_field(reinterpret_cast<uint8_t*>(sig) + kArea, ose::get32(sig, kAreaLength), 8, &n);
    ASSERT_NE(v, nullptr);
    EXPECT_EQ(n, 3000u);
    // The last byte shows that the whole value was copied.
    EXPECT_EQ(v[2999], 0x5A);

    // Beyond 8192 bytes a new signal has exactly the size needed.
    std::vector<uint8_t> huge(9000, 0xC3);
    // Read before the call, since put_field may free this signal. It is 3024 here: 16 for the
    // first field and 3008 for the second.
    const uint32_t area = ose::get32(sig, kAreaLength);
    sig = put_field(sig, 9, huge.data(), uint32_t(huge.size()));
    ASSERT_NE(sig, nullptr);
    // 88 is the 76 bytes before the fields, 8 of tag and length, and 4 more: 3024 + 88 + 9000 =
    // 12112.
    EXPECT_EQ(ose::sigsize(&sig), area + 88 + 9000);
    EXPECT_EQ(ose::get32(sig, kAreaLength), area + 8 + 9000);
    v = get_field(reinterpret_cast<uint8_t*>(sig) + kArea, ose::get32(sig, kAreaLength), 8, &n);
    ASSERT_NE(v, nullptr);
    EXPECT_EQ(v[2999], 0x5A) << "the fields before are kept";
    v = get_field(reinterpret_cast<uint8_t*>(sig) + kArea, ose::get32(sig, kAreaLength), 9, &n);
    ASSERT_NE(v, nullptr);
    EXPECT_EQ(n, 9000u);
    EXPECT_EQ(v[8999], 0xC3);
    ose::free_buf(&sig);
    EXPECT_EQ(put_field(nullptr, 1, five, 1), nullptr);
  });
}

TEST(PutField, AnAreaLengthFromOutsideThatRunsPastTheSignalIsRefused) {
  in_kernel([] {
    // The first length wraps a 32-bit sum (76 + 0xFFFFFFF0 gives 60), the second is plainly too
    // long, and the third is one more than the 4 bytes an 80-byte signal has after offset 76.
    for (uint32_t area : {0xFFFFFFF0u, 100000u, 5u}) {
      ose::SIGNAL* sig = ose::alloc(80, CAIRN_RESPONSE);
      ose::put32(sig, kAreaLength, area);
      // The signal is freed on refusal too, so the test must not free it again.
      EXPECT_EQ(put_field(sig, 2, "x", 1), nullptr) << area;
    }
  });
}

TEST(MakeCairnRsp, CopiesTheRequestHeader) {
  in_kernel([] {
    ose::SIGNAL* req = ose::alloc(120, CAIRN_MODIFY);
    // Fills everything behind the signal number, so that a header word copied by mistake would
    // show up as 0xEE bytes in the answer.
    std::memset(reinterpret_cast<uint8_t*>(req) + 4, 0xEE, 116);
    ose::put32(req, kSigVersion, 6);
    ose::put32(req, kSubRealm, 0x0102);
    ose::put32(req, kRequestId, 9);
    ose::put32(req, kTableId, 33);
    ose::put32(req, kTableVersion, 2);

    ose::SIGNAL* rsp = make_cairn_rsp(req, 37);
    ASSERT_NE(rsp, nullptr);
    // The answer has its own fixed size, whatever the request's 120 bytes.
    EXPECT_EQ(ose::sigsize(&rsp), 80u);
    EXPECT_EQ(ose::get32(rsp, kSigNo), CAIRN_RESPONSE);
    EXPECT_EQ(ose::get32(rsp, kSigVersion), 6u);
    EXPECT_EQ(ose::get32(rsp, kSubRealm), 0x0102u);
    EXPECT_EQ(ose::get32(rsp, kRequestId), 9u);
    EXPECT_EQ(ose::get32(rsp, kTableId), 33u);
    EXPECT_EQ(ose::get32(rsp, kTableVersion), 2u);
    EXPECT_EQ(ose::get32(rsp, kEnvWord), 0u) << "the rest of the header is cleared";
    EXPECT_EQ(ose::get32(rsp, kResult), 37u);
    EXPECT_EQ(ose::get16(rsp, kFlags), CAIRN_FLAG_NO_RESPONSE);
    EXPECT_EQ(ose::get8(rsp, kProfile), 0);
    EXPECT_EQ(ose::get32(rsp, kAreaLength), 0u);
    ose::free_buf(&rsp);

    rsp = make_cairn_rsp(req, 1, 0);
    EXPECT_EQ(ose::get32(rsp, kAreaLength), 0u) << "message 0 adds no field";
    ose::free_buf(&rsp);
    rsp = make_cairn_rsp(req, 1, 3);
    ASSERT_NE(rsp, nullptr);
    // 4 bytes each of tag, length and value; the value is therefore read at kArea + 8.
    EXPECT_EQ(ose::get32(rsp, kAreaLength), 12u);
    EXPECT_EQ(ose::get32(rsp, kArea), 2u);
    EXPECT_EQ(ose::get32(rsp, kArea + 8), 3u);
    ose::free_buf(&rsp);
    // make_cairn_rsp leaves the request with its caller, which is why it could serve three answers
    // and is freed here.
    ose::free_buf(&req);
  });
}

}  // namespace
}  // namespace cairn
