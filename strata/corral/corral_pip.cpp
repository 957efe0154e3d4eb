/*
 * Turns the texts of a proxy-IP list into numeric ranges and judges them. parseRangeList comes
 * first and yields the ranges with their address total; checkRangeList then takes both and tests
 * limits, bounds and overlap. A refusal without a result means success.
 */
#include "strata/corral/corral_pip.h"

#include <algorithm>

#include "strata/layer/layer_util.h"

namespace strata {

namespace {

// The reader takes texts shorter than this.
constexpr size_t kMaxRangeText = 32;
constexpr uint8_t kTooManyAddresses = 1, kRangesOverlap = 2;

bool inside(uint32_t address, const PipRange& range) { return address >= range.low && address <= range.high; }

}  // namespace

PipRefusal parseRangeList(const std::list<std::string>& texts, std::vector<PipRange>& ranges, uint32_t& count) {
  std::vector<std::string> sorted(texts.begin(), texts.end());
  std::sort(sorted.begin(), sorted.end());
  // Identical texts count once; equal ranges written differently remain and are refused as
  // overlapping by checkRangeList.
  sorted.erase(std::unique(sorted.begin(), sorted.end()), sorted.end());
  // Cleared before parsing, so after a refusal the output holds just the ranges read before the
  // bad text.
  ranges.clear();
  count = 0;
  for (const std::string& text : sorted) {
    if (text.size() >= kMaxRangeText) return {cairn::CAIRN_CMD_FAILED, "Proxy IP string too long"};
    PipRange range;
    if (!parseIpAddrRange(text.c_str(), range.low, range.high, true))
      return {cairn::CAIRN_CMD_FAILED, "Proxy IP range invalid"};
    // The whole space wraps to 0 here; its address 0 is refused anyway.
    count += range.high - range.low + 1;
    ranges.push_back(range);
  }
  return {};
}

PipRefusal checkRangeList(const std::vector<PipRange>& ranges, uint32_t count) {
  if (count > kMaxPipAddresses) return {cairn::CAIRN_INVALID_FIELD, "Too many PIP addresses", kTooManyAddresses};
  for (const PipRange& range : ranges) {
    if (range.low == 0 || range.high == 0) return {cairn::CAIRN_INVALID_FIELD, "Proxy IP address cannot be 0"};
    if (range.low == 0xFFFFFFFF || range.high == 0xFFFFFFFF)
      return {cairn::CAIRN_INVALID_FIELD, "Proxy IP address cannot be 0xFFFFFFFF"};
    if (range.low > range.high) return {cairn::CAIRN_INVALID_FIELD, "Proxy IP address lower is greater than upper"};
  }
  // Both orders of a pair are tried, since 5-30 has no end inside 10-20, while 10-20 has both ends
  // inside 5-30.
  for (size_t i = 0; i < ranges.size(); ++i)
    for (size_t j = 0; j < ranges.size(); ++j)
      if (i != j && (inside(ranges[i].low, ranges[j]) || inside(ranges[i].high, ranges[j])))
        return {cairn::CAIRN_INVALID_FIELD, "PIP addresses overlap", kRangesOverlap};
  return {};
}

}  // namespace strata
