// The address ranges of proxy-IP pools: the texts a row may give and the
// checks of the ranges they make.
#include <gtest/gtest.h>

#include <list>
#include <string>
#include <vector>

#include "strata/corral/corral_pip.h"

namespace strata {
namespace {

constexpr uint32_t ip(uint32_t a, uint32_t b, uint32_t c, uint32_t d) { return a << 24 | b << 16 | c << 8 | d; }

struct PipCase {
  std::list<std::string> texts;
  uint32_t result;
  const char* event;  // none: accepted
  uint8_t message;
  std::vector<PipRange> ranges;  // when accepted
};

// Parsed and, when that passes, checked: the refusal of either.
PipRefusal read_and_check(const std::list<std::string>& texts, std::vector<PipRange>& ranges) {
  uint32_t count = 0;
  PipRefusal refusal = parseRangeList(texts, ranges, count);
  return refusal.result ? refusal : checkRangeList(ranges, count);
}

TEST(CorralPools, RangeTextsAndTheirChecks) {
  const PipRange sixtyFour{ip(1, 1, 1, 0), ip(1, 1, 1, 63)};
  const PipCase cases[] = {
      {{"1.1.1.0/255.255.255.192"}, 0, nullptr, 0, {sixtyFour}},
      {{"1.1.1.0/0.0.0.63"}, 0, nullptr, 0, {sixtyFour}},
      {{"1.1.1.0/26"}, 0, nullptr, 0, {sixtyFour}},
      {{"1.1.1.1/26"}, 36, "Proxy IP range invalid", 0, {}},
      {{"1.1.1.1-1.1.1.64"}, 0, nullptr, 0, {{ip(1, 1, 1, 1), ip(1, 1, 1, 64)}}},
      {{"1.1.1.1-1.1.1.65"}, 35, "Too many PIP addresses", 1, {}},
      {{"1.1.1.1-1.1.1.10", "1.1.1.5-1.1.1.20"}, 35, "PIP addresses overlap", 2, {}},
      {{"1.1.1.1-1.1.1.20", "1.1.1.5-1.1.1.6"}, 35, "PIP addresses overlap", 2, {}},
      {{"1.1.1.9", "1.1.1.9"}, 0, nullptr, 0, {{ip(1, 1, 1, 9), ip(1, 1, 1, 9)}}},
      // Stored in the texts' byte order.
      {{"1.1.1.9", "1.1.1.10"}, 0, nullptr, 0, {{ip(1, 1, 1, 10), ip(1, 1, 1, 10)}, {ip(1, 1, 1, 9), ip(1, 1, 1, 9)}}},
      {{"any"}, 35, "Proxy IP address cannot be 0", 0, {}},
      {{"ANY"}, 35, "Proxy IP address cannot be 0", 0, {}},
      {{"10.0.0.1-255.255.255.255"}, 35, "Too many PIP addresses", 1, {}},
      {{"255.255.255.255"}, 35, "Proxy IP address cannot be 0xFFFFFFFF", 0, {}},
      {{"0.0.0.0"}, 35, "Proxy IP address cannot be 0", 0, {}},
      {{"1.1.1.1 -1.1.1.2"}, 36, "Proxy IP range invalid", 0, {}},
      {{"1.1.1.1- 1.1.1.2"}, 36, "Proxy IP range invalid", 0, {}},
      // Texts of 31 characters are read, of 32 refused.
      {{"001.001.001.001-001.001.001.002"}, 0, nullptr, 0, {{ip(1, 1, 1, 1), ip(1, 1, 1, 2)}}},
      {{"001.001.001.001-001.001.001.0002"}, 36, "Proxy IP string too long", 0, {}},
  };
  for (const PipCase& c : cases) {
    SCOPED_TRACE(c.texts.front());
    std::vector<PipRange> ranges;
    const PipRefusal refusal = read_and_check(c.texts, ranges);
    EXPECT_EQ(uint32_t(refusal.result), c.result);
    EXPECT_EQ(refusal.message, c.message);
    EXPECT_STREQ(refusal.event, c.event);
    if (c.result == 0) {
      EXPECT_EQ(ranges, c.ranges);
    }
  }
}

TEST(CorralPools, TheAddressCountSumsTheRanges) {
  std::vector<PipRange> ranges;
  uint32_t count = 0;
  ASSERT_EQ(parseRangeList({"1.1.1.1-1.1.1.10", "2.2.2.0/30", "3.3.3.3"}, ranges, count).result, 0u);
  EXPECT_EQ(count, 15u);
  EXPECT_EQ(ranges.size(), 3u);
}

}  // namespace
}  // namespace strata
