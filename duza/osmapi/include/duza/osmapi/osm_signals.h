// The requests of the virtual-services layer to the subscriber manager of
// its vSwitch (the OA signals) and the manager's answers, as the layer's
// client (osmapi.h) fills and reads them. Every request has its number at
// +0, the word 1 at +4 and its payload from +8; words are big-endian. The
// manager answers a request, once it is done on every forwarding slice, by
// sending the buffer back renumbered.
#pragma once

#include <cstddef>
#include <cstdint>

#include "ose/ose.h"

namespace duza {

// The names: the layer registers "corral.<vSwitch>", to which the manager
// subscribes; the manager registers "OSM.<vSwitch>".
inline constexpr char kOsmClientName[] = "corral";
inline constexpr char kOsmName[] = "OSM";
inline constexpr char kOsmNameFormat[] = "%s.%d";

struct OsmHeader {
  static constexpr size_t kWord = 4;  // 1 in every request
  static constexpr size_t kPayload = 8;
  static constexpr uint32_t kWordValue = 1;
};

// The manager presents itself; the layer watches it with the attach signal
// OA_ATCH (8 bytes: {0x2101, 1}).
inline constexpr ose::SIGSELECT OA_ATCH = 0x2101;
inline constexpr ose::SIGSELECT OA_PRST = 0x2102;
inline constexpr ose::OSBUFSIZE kOaAttachSize = 8;

// The purge (8 bytes) and its answer.
inline constexpr ose::SIGSELECT OA_PURG = 0x2103;
inline constexpr ose::OSBUFSIZE kOaPurgeSize = 8;
inline constexpr ose::SIGSELECT OA_PURG_DONE = 0x2120;

// Adds, deletes and deactivations. The deletes and deactivations are 12
// bytes with the index at +8 (a real service's as 16 bits).
inline constexpr ose::SIGSELECT OA_VSAD = 0x2104, OA_VSDL = 0x2105, OA_VSDE = 0x2106;
inline constexpr ose::SIGSELECT OA_QPAD = 0x2107, OA_QPDL = 0x2108, OA_QPDE = 0x2109;
inline constexpr ose::SIGSELECT OA_SGAD = 0x210a, OA_SGDL = 0x210b, OA_SGDE = 0x210c;
inline constexpr ose::SIGSELECT OA_RSAD = 0x210d, OA_RSDL = 0x210e, OA_RSDE = 0x210f;
inline constexpr ose::SIGSELECT OA_VRAD = 0x2110, OA_VRDL = 0x2111;
inline constexpr ose::SIGSELECT OA_PPAD = 0x2112, OA_PPDL = 0x2113, OA_PPDE = 0x2114;
inline constexpr ose::OSBUFSIZE kOaIndexSize = 12;
inline constexpr size_t kOaIndex = 8;

// The pool statistics query (40 bytes), asked and answered under the same
// number: the pool at +8, seven counters from +12 in the answer.
inline constexpr ose::SIGSELECT OA_PIPQ = 0x212f;
inline constexpr ose::OSBUFSIZE kOaPoolQuerySize = 40;
inline constexpr size_t kOaPoolCounters = 12;

// The completions: a request of 0x2104-0x2111 comes back as request + 0x1d,
// one of 0x2112-0x2114 as 0x2130-0x2132, the pool query as itself; the
// object's index stays at +8.
inline constexpr ose::SIGSELECT kOaDoneOffset = 0x1d;
inline constexpr ose::SIGSELECT OA_PP_DONE = 0x2130;
constexpr ose::SIGSELECT osm_completion(ose::SIGSELECT request) {
  if (request == OA_PIPQ) return OA_PIPQ;
  return request >= OA_PPAD ? OA_PP_DONE + (request - OA_PPAD) : request + kOaDoneOffset;
}

// OA_VSAD: 1268 bytes; an SSL service's private key and certificate follow
// from +1264. The service's listen place (virtual address, port and realm,
// 0 when none) lies in three words the layout leaves unused, so that a
// manager that does not read it sees the request unchanged.
struct OsmVsAdd {
  static constexpr ose::OSBUFSIZE kSize = 1268;
  static constexpr size_t kIndex = 8, kAdminState = 12, kServiceType = 16, kProtocol = 20, kPolicies = 24,
                          kPolicyCount = 536, kGroups = 540, kGroupCount = 1052, kIndexAgain = 1056,
                          kEngineCount = 1060, kEngines = 1064, kPolicyAddr = 1104, kTcb = 1140,
                          kAdminStateAgain = 1180, kSourcePersist = 1184, kSourceMask = 1188, kSslProtocols = 1192,
                          kSslCiphers = 1196, kReneg = 1216, kSgc = 1217, kResume = 1218, kStatsGroup = 1220,
                          kFtp = 1224, kHandle = 1240, kNoSynCookies = 1244, kClientFirst = 1245, kKeyBits = 1248,
                          kKeyLength = 1252, kCertLength = 1260, kKeyMaterial = 1264, kListenPort = 1246,
                          kListenRealm = 1250, kListenAddress = 1256;
  static constexpr uint32_t kMaxPolicies = 128, kMaxGroups = 128, kMaxEngines = 10;
};

// OA_QPAD (552 bytes) and OA_PPAD (540): the sorry text, at most 512
// characters and a terminator, zero-filled.
inline constexpr size_t kOaSorryBytes = 513;
struct OsmQpAdd {
  static constexpr ose::OSBUFSIZE kSize = 552;
  static constexpr size_t kIndex = 8, kAction = 12, kGroup = 16, kSorryType = 20, kSorryText = 24, kPooled = 540,
                          kSticky = 544, kSourceMask = 548;
};
struct OsmPpAdd {
  static constexpr ose::OSBUFSIZE kSize = 540;
  static constexpr size_t kIndex = 8, kAction = 12, kSorryType = 16, kSorryText = 20, kCookie = 536, kInline = 537;
};

// OA_SGAD: 580 + 2 n bytes.
struct OsmSgAdd {
  static constexpr ose::OSBUFSIZE kBase = 580;
  static constexpr size_t kIndex = 8, kLbType = 12, kPolicies = 16, kPolicyCount = 528, kPolicyAddr = 532,
                          kInline = 568, kRetry = 569, kRsCount = 572, kRealServices = 576;
  static constexpr uint32_t kMaxPolicies = 128;
  static constexpr uint64_t size(uint32_t n) { return kBase + 2 * uint64_t(n); }
};

// OA_RSAD: 156 bytes; an SSL real service's certificate and public key
// follow from +152.
struct OsmRsAdd {
  static constexpr ose::OSBUFSIZE kSize = 156;
  static constexpr size_t kIndex = 8, kAdminState = 12, kHostAddress = 16, kPort = 20, kHostRealm = 24, kProtocol = 28,
                          kServiceType = 32, kHandle = 36, kNameKey = 40, kPersistKey = 44, kTranslationMask = 48,
                          kPool = 52, kInlineThreshold = 56, kQuiescing = 60, kTcb = 64, kSslProtocols = 104,
                          kSslCiphers = 108, kReneg = 128, kResume = 130, kStatsGroup = 132, kPublicKeyLength = 140,
                          kVerification = 144, kCertLength = 148, kCertMaterial = 152;
};

// OA_VRAD, OA_VRDL: 1040 bytes, the pool at +8, at most 128 ranges
// {lower, upper} from +16.
struct OsmPoolRanges {
  static constexpr ose::OSBUFSIZE kSize = 1040;
  static constexpr size_t kPool = 8, kCount = 12, kRanges = 16;
  static constexpr uint32_t kMaxRanges = 128;
};

}  // namespace duza
