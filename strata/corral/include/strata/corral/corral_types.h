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

// The application service types of a virtual service: the schema's and
// the layer's own (4, 8, 10 and the FTP data services 0x1000 and 0x1001).
inline constexpr uint32_t kAppL4Fulcrum = 0, kAppTdlb = 7, kAppFtp = 9, kAppSslFtp = 10, kAppFtpData = 0x1000,
                          kAppSslFtpData = 0x1001;

// Layer 4: below 3, and 7, 8, 9, 10 and the FTP data services.
constexpr bool vsIsLayer4(uint32_t type) {
  return type < 3 || (type >= 7 && type <= 10) || type == 0x1000 || type == 0x1001;
}
// Terminated: every type but 0, 7 and 8.
constexpr bool vsIsTerminatedType(uint32_t type) { return type != 0 && type != 7 && type != 8; }
constexpr bool vsIsSSLEnabled(uint32_t type) {
  return type == 2 || type == 4 || type == 6 || type == 10 || type == 0x1001;
}
// The FTP control (9, 10) and data services.
constexpr bool vsIsFtpType(uint32_t type) { return type == 9 || type == 10 || type == 0x1000 || type == 0x1001; }
// The data path's service type: 1 terminated, 0 L4FULCRUM, 2 the internal 8,
// 5 TDLB.
constexpr uint8_t getHalServiceType(uint32_t type) {
  if (vsIsTerminatedType(type)) return 1;
  return type == 8 ? 2 : type == 7 ? 5 : 0;
}

}  // namespace strata
