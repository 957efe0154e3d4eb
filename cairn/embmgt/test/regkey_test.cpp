// Registration keys: the order the agent keeps its registrations in, which
// registrations serve a request, and the leading key fields of a request.
#include <gtest/gtest.h>

#include <functional>
#include <vector>

#include "cairn/embmgt/regkey.h"
#include "ose/bytes.h"
#include "ose/test_kernel.h"

namespace cairn::test {
namespace {

void in_kernel(const std::function<void()>& body) { EXPECT_EQ(ose::test::in_kernel(body), 0); }

// Key fields from {tag, text} pairs (texts with their NUL) or {tag, number}.
struct Field {
  uint32_t tag;
  std::string text;
  bool number = false;
  uint32_t value = 0;
};
std::vector<uint8_t> fields(std::initializer_list<Field> list) {
  std::vector<uint8_t> bytes;
  for (const Field& f : list) {
    size_t at = bytes.size();
    uint32_t n = f.number ? 4 : uint32_t(f.text.size() + 1);
    bytes.resize(at + 8 + ((n + 3) & ~3u));
    ose::put32(bytes.data(), at, f.tag);
    ose::put32(bytes.data(), at + 4, n);
    if (f.number)
      ose::put32(bytes.data(), at + 8, f.value);
    else
      std::memcpy(bytes.data() + at + 8, f.text.c_str(), n);
  }
  return bytes;
}
Field num(uint32_t tag, uint32_t v) { return {tag, "", true, v}; }

em_TableKeys view(const std::vector<uint8_t>& b) { return em_TableKeys(b.data(), uint16_t(b.size())); }

TEST(RegKey, KeyFieldsMatchWhereBothHaveThem) {
  in_kernel([] {
    auto a = fields({{256, "a"}}), a5 = fields({{256, "a"}, num(257, 5)}), b = fields({{256, "b"}}),
         n5 = fields({num(257, 5)}), n6 = fields({num(257, 6)});
    auto va = view(a), va5 = view(a5), vb = view(b), vn5 = view(n5), vn6 = view(n6);
    EXPECT_TRUE(em_TableKeys::keysMatch(va, va5));
    EXPECT_TRUE(em_TableKeys::keysMatch(va5, va));
    EXPECT_FALSE(em_TableKeys::keysMatch(va, vb));
    EXPECT_TRUE(em_TableKeys::keysMatch(va5, vn5)) << "tags only one side has are skipped";
    EXPECT_FALSE(em_TableKeys::keysMatch(va5, vn6));
  });
}

TEST(RegKey, OrderOfRegistrations) {
  in_kernel([] {
    auto a = fields({{256, "a"}}), a5 = fields({{256, "a"}, num(257, 5)}), b = fields({{256, "b"}}),
         ab = fields({{256, "ab"}});
    auto va = view(a), va5 = view(a5), vb = view(b), vab = view(ab);
    // Each key sorts before the next.
    const std::vector<em_RegKey> ordered = {
        {0x0000, OWNER, 0, nullptr},    {0x0000, OWNER, 1, &va5},    {0x0000, OWNER, 1, &va},
        {0x0000, OWNER, 1, &vab},       {0x0000, OWNER, 1, &vb},     {0x0000, OWNER, 1, nullptr},
        {0x0000, OBSERVER, 1, nullptr}, {0x0102, OWNER, 2, nullptr}, {0x0103, OWNER, 2, nullptr},
        {0x0101, OWNER, 2, nullptr},    {0x0200, OWNER, 2, nullptr},
    };
    for (size_t i = 0; i + 1 < ordered.size(); ++i) {
      EXPECT_TRUE(ordered[i] < ordered[i + 1]) << i;
      EXPECT_FALSE(ordered[i + 1] < ordered[i]) << i;
    }
    em_RegKey realm1(0x0101, OWNER, 2, nullptr), other1(0x0101, OWNER, 2, nullptr);
    EXPECT_FALSE(realm1 < other1);
    em_RegKey withState = realm1;
    withState.state = emlib_regstate::NACKED;
    withState.option = true;
    EXPECT_FALSE(withState < realm1) << "state and option are not part of the order";
    EXPECT_FALSE(realm1 < withState);
    EXPECT_TRUE(withState == realm1);
  });
}

TEST(RegKey, WildcardsServeEverySubscriberOrRealm) {
  in_kernel([] {
    struct Case {
      uint32_t request, registration;
      bool match;
    };
    const Case cases[] = {
        {0x0305, 0x0305, true},  {0x0305, 0xFE05, true},  {0x0305, 0x0301, true}, {0x0305, 0xFE01, true},
        {0x0305, 0x0405, false}, {0x0305, 0x0306, false}, {0xFE01, 0x0305, true},
    };
    for (const Case& c : cases)
      EXPECT_EQ(em_RegKey::keysMatch({c.request, OWNER, 3, nullptr}, {c.registration, OWNER, 3, nullptr}), c.match)
          << std::hex << c.request << " " << c.registration;
    EXPECT_FALSE(em_RegKey::keysMatch({0, OWNER, 3, nullptr}, {0, OWNER, 4, nullptr})) << "another table";
    auto a = fields({{256, "a"}});
    auto va = view(a);
    EXPECT_TRUE(em_RegKey::keysMatch({0, OWNER, 3, &va}, {0, OWNER, 3, nullptr}))
        << "a registration without key fields serves every row";
    EXPECT_EQ(em_maskSubRealm(0x0305, 0u << 30), 0u);
    EXPECT_EQ(em_maskSubRealm(0x0305, 1u << 30), 0x0300u);
    EXPECT_EQ(em_maskSubRealm(0x0305, 2u << 30), 0x0005u);
    EXPECT_EQ(em_maskSubRealm(0x0305, 3u << 30), 0x0305u);
  });
}

TEST(RegKey, ARequestKeyIsItsLeadingKeyFields) {
  in_kernel([] {
    const uint32_t tags[] = {256, 257};
    const em_TableProps_t props = {"t", 1, 2, tags, 0};
    auto row = fields({{256, "a"}, num(257, 5), num(258, 9)});
    EXPECT_EQ(getTlvLengthOfKeys(&props, uint32_t(row.size()), row.data()), 24u);
    auto cut = fields({{256, "a"}, num(258, 9)});
    EXPECT_EQ(getTlvLengthOfKeys(&props, uint32_t(cut.size()), cut.data()), 8u + 4) << "cut at the missing key";
    EXPECT_EQ(getTlvLengthOfKeys(&props, 0, nullptr), 0u);
    std::vector<uint8_t> lying = row;
    ose::put32(lying.data(), 4, 0xFFFF);  // a value beyond the bytes
    EXPECT_EQ(getTlvLengthOfKeys(&props, uint32_t(lying.size()), lying.data()), 0u);

    em_TableKeys* owned = em_TableKeys::newInstance(&props, uint32_t(row.size()), row.data(), true);
    ASSERT_NE(owned, nullptr);
    EXPECT_EQ(owned->length(), 24u);
    EXPECT_NE(owned->bytes(), row.data()) << "a copy";
    {
      em_RegKey k1(0, OWNER, 0, owned);
      em_RegKey k2 = k1;  // NOLINT(performance-unnecessary-copy-initialization): the copy is tested
      EXPECT_TRUE(k1 == k2);
    }
    owned->release();
    EXPECT_EQ(em_TableKeys::newInstance(&props, 0, nullptr, true), nullptr);
  });
}

}  // namespace
}  // namespace cairn::test
