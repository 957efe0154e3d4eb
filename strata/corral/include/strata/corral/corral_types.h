// The kinds of object of the virtual-services layer: each record and each
// queue entry names its object by kind and 16-bit row index (queue keys are
// kind x 65536 + index).
#pragma once

#include <cstdint>

namespace strata {

enum CorralObjectKind : uint8_t {
  kCorralHost = 1,
  kCorralRealService = 2,
  kCorralServiceGroup = 3,
  kCorralRequestPolicy = 4,
  kCorralRequestTransform = 5,
  kCorralResponsePolicy = 6,
  kCorralResponseTransform = 7,
  kCorralVirtualService = 8,
  kCorralObjectRule = 9,
  kCorralCookiePersistence = 10,
  kCorralVirtualServiceGroup = 11,
  kCorralStaticNat = 12,
  kCorralDynamicNat = 13,
  kCorralProxyIpPool = 14,
  kCorralSorryData = 15,
  kCorralNamespacePrecedence = 16,
  kCorralHttpHeader = 17,
  kCorralHttpRegularExpression = 18,
  kCorralHttpParsedVariable = 19,
  kCorralHttpParsedList = 20,
  kCorralHttpDerivedVariable = 21,
};

}  // namespace strata
