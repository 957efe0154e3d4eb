// Reading corral's requests within their signals, and answering them.
#include "duza/mgmt/osm_requests.h"

#include <algorithm>
#include <cstring>

#include "duza/mgmt/osm_output.h"
#include "duza/osmapi/osm_signals.h"
#include "ose/bytes.h"

namespace duza {
namespace {

constexpr size_t kSorryCharacters = kOaSorryBytes - 1;

uint64_t size_of(ose::SIGNAL* sig) { return ose::sigsize(&sig); }

// The length a request's layout needs; 0 for a signal that is no request.
uint64_t layout_size(ose::SIGNAL* sig) {
  const uint64_t size = size_of(sig);
  // A record with two lengths of data behind it: as long as the sender
  // makes it, the fixed part and both lengths.
  auto with_tail = [&](uint64_t fixed, size_t first, size_t second) -> uint64_t {
    if (size < fixed) return fixed;
    return fixed + ose::get32(sig, first) + ose::get32(sig, second);
  };
  switch (ose::get32(sig, 0)) {
    case OA_PURG: return kOaPurgeSize;
    case OA_VSAD: return with_tail(OsmVsAdd::kSize, OsmVsAdd::kKeyLength, OsmVsAdd::kCertLength);
    case OA_RSAD: return with_tail(OsmRsAdd::kSize, OsmRsAdd::kCertLength, OsmRsAdd::kPublicKeyLength);
    case OA_SGAD: return size < OsmSgAdd::kBase ? OsmSgAdd::kBase : OsmSgAdd::size(ose::get32(sig, OsmSgAdd::kRsCount));
    case OA_QPAD: return OsmQpAdd::kSize;
    case OA_PPAD: return OsmPpAdd::kSize;
    case OA_VRAD:
    case OA_VRDL: return OsmPoolRanges::kSize;
    case OA_PIPQ: return kOaPoolQuerySize;
    case OA_VSDL:
    case OA_VSDE:
    case OA_QPDL:
    case OA_QPDE:
    case OA_SGDL:
    case OA_SGDE:
    case OA_RSDL:
    case OA_RSDE:
    case OA_PPDL:
    case OA_PPDE: return kOaIndexSize;
    default: return 0;
  }
}

// `count` 32-bit words from `at`, at most `most`.
std::vector<uint32_t> words(ose::SIGNAL* sig, size_t at, uint32_t count, uint32_t most) {
  std::vector<uint32_t> out(std::min(count, most));
  for (size_t i = 0; i < out.size(); ++i) out[i] = ose::get32(sig, at + 4 * i);
  return out;
}

void copy_bytes(ose::SIGNAL* sig, size_t at, uint8_t* out, size_t n) {
  std::memcpy(out, reinterpret_cast<const uint8_t*>(sig) + at, n);
}

std::vector<uint8_t> bytes(ose::SIGNAL* sig, size_t at, uint32_t n) {
  const auto* from = reinterpret_cast<const uint8_t*>(sig) + at;
  return std::vector<uint8_t>(from, from + n);
}

std::string sorry_text(ose::SIGNAL* sig, size_t at) {
  const auto* from = reinterpret_cast<const char*>(sig) + at;
  return std::string(from, ose::text_length(sig, at, kSorryCharacters));
}

template <size_t N>
void codes(ose::SIGNAL* sig, size_t at, uint16_t (&out)[N]) {
  for (size_t i = 0; i < N; ++i) out[i] = ose::get16(sig, at + 2 * i);
}

}  // namespace

bool osm_requestFits(ose::SIGNAL* sig) { return size_of(sig) >= layout_size(sig); }

osm_VsAddRequest osm_decodeVsAdd(ose::SIGNAL* sig) {
  using T = OsmVsAdd;
  osm_VsAddRequest r;
  r.vsId = ose::get32(sig, T::kIndex);
  r.appSvcType = ose::get32(sig, T::kServiceType);
  r.requestPolicies = words(sig, T::kPolicies, ose::get32(sig, T::kPolicyCount), T::kMaxPolicies);
  r.serviceGroups = words(sig, T::kGroups, ose::get32(sig, T::kGroupCount), T::kMaxGroups);
  r.tteGroupId = ose::get32(sig, T::kIndexAgain);
  const uint32_t ttes = std::min(ose::get32(sig, T::kEngineCount), T::kMaxEngines);
  for (uint32_t i = 0; i < ttes; ++i) {
    r.ttes.push_back({ose::get16(sig, T::kEngines + 4 * i), ose::get16(sig, T::kEngines + 4 * i + 2)});
  }
  copy_bytes(sig, T::kPolicyAddr, r.policyAddrSpace, sizeof r.policyAddrSpace);
  copy_bytes(sig, T::kTcb, r.tcbTemplate, sizeof r.tcbTemplate);
  r.srcAddrPersist = ose::get8(sig, T::kSourcePersist);
  r.srcAddrMask = ose::get32(sig, T::kSourceMask);
  codes(sig, T::kSslProtocols, r.sslProtocols);
  codes(sig, T::kSslCiphers, r.sslCiphers);
  r.renegotiation = ose::get8(sig, T::kReneg);
  r.sgc = ose::get8(sig, T::kSgc);
  r.resumption = ose::get8(sig, T::kResume);
  r.sslStatsGroup = ose::get32(sig, T::kStatsGroup);
  r.ftpDataVsId = ose::get32(sig, T::kFtp);
  r.ftpActivePort = ose::get16(sig, T::kFtp + 4);
  r.ftpPassiveStart = ose::get16(sig, T::kFtp + 6);
  r.ftpPassiveEnd = ose::get16(sig, T::kFtp + 8);
  r.ftpPassivePairs = ose::get32(sig, T::kFtp + 12);
  r.forwardedWord = ose::get32(sig, T::kHandle);
  r.disableSynCookies = ose::get8(sig, T::kNoSynCookies);
  r.clientFirstProtocol = ose::get8(sig, T::kClientFirst);
  r.privateKeyBits = ose::get16(sig, T::kKeyBits);
  const uint32_t keyLength = ose::get32(sig, T::kKeyLength);
  r.privateKey = bytes(sig, T::kKeyMaterial, keyLength);
  r.certificate = bytes(sig, T::kKeyMaterial + keyLength, ose::get32(sig, T::kCertLength));
  r.listenPlace = {ose::get32(sig, T::kListenAddress), ose::get16(sig, T::kListenPort),
                   ose::get8(sig, T::kListenRealm)};
  return r;
}

osm_QpAddRequest osm_decodeQpAdd(ose::SIGNAL* sig) {
  using T = OsmQpAdd;
  osm_QpAddRequest r;
  r.qpId = ose::get32(sig, T::kIndex);
  r.actionType = ose::get32(sig, T::kAction);
  r.serviceGroupId = ose::get32(sig, T::kGroup);
  r.sorryActionType = ose::get32(sig, T::kSorryType);
  r.sorryActionData = sorry_text(sig, T::kSorryText);
  r.usePooled = ose::get8(sig, T::kPooled);
  r.persistType = ose::get32(sig, T::kSticky);
  r.srcAddrMask = ose::get32(sig, T::kSourceMask);
  return r;
}

osm_PpAddRequest osm_decodePpAdd(ose::SIGNAL* sig) {
  using T = OsmPpAdd;
  osm_PpAddRequest r;
  r.ppId = ose::get32(sig, T::kIndex);
  r.actionType = ose::get32(sig, T::kAction);
  r.sorryActionType = ose::get32(sig, T::kSorryType);
  r.sorryServiceString = sorry_text(sig, T::kSorryText);
  r.insertCookie = ose::get8(sig, T::kCookie);
  r.inlineFailure = ose::get8(sig, T::kInline);
  return r;
}

osm_SgAddRequest osm_decodeSgAdd(ose::SIGNAL* sig) {
  using T = OsmSgAdd;
  osm_SgAddRequest r;
  r.sgId = ose::get32(sig, T::kIndex);
  r.lbType = ose::get32(sig, T::kLbType);
  const uint32_t policies = ose::get32(sig, T::kPolicyCount);
  if (policies > T::kMaxPolicies) OSM_RAISE(duza_osm_unexpected_internal_app_error, "too many response policies");
  r.responsePolicies = words(sig, T::kPolicies, policies, T::kMaxPolicies);
  copy_bytes(sig, T::kPolicyAddr, r.policyAddrSpace, sizeof r.policyAddrSpace);
  r.inlineHealthCheck = ose::get8(sig, T::kInline);
  r.retryCount = ose::get8(sig, T::kRetry);
  const uint32_t count = ose::get32(sig, T::kRsCount);
  if (count > kOsmMaxGroupRealServices) OSM_RAISE(duza_osm_unexpected_internal_app_error, "too many real services");
  r.realServices.resize(std::min(count, kOsmMaxGroupRealServices));
  for (size_t i = 0; i < r.realServices.size(); ++i) r.realServices[i] = ose::get16(sig, T::kRealServices + 2 * i);
  return r;
}

osm_RsAddRequest osm_decodeRsAdd(ose::SIGNAL* sig) {
  using T = OsmRsAdd;
  osm_RsAddRequest r;
  r.rsId = ose::get16(sig, T::kIndex);
  r.ipAddress = ose::get32(sig, T::kHostAddress);
  r.port = ose::get16(sig, T::kPort);
  r.realm = ose::get32(sig, T::kHostRealm);
  r.appSvcType = ose::get32(sig, T::kServiceType);
  r.npHandle = ose::get32(sig, T::kHandle);
  r.cookieKey = ose::get32(sig, T::kNameKey);
  r.persistNameKey = ose::get32(sig, T::kPersistKey);
  r.translationMask = ose::get32(sig, T::kTranslationMask);
  r.poolId = ose::get32(sig, T::kPool);
  r.ilShcFailureRateThreshold = ose::get32(sig, T::kInlineThreshold);
  r.quiesceInProgress = ose::get8(sig, T::kQuiescing);
  copy_bytes(sig, T::kTcb, r.tcbTemplate, sizeof r.tcbTemplate);
  codes(sig, T::kSslProtocols, r.sslProtocols);
  codes(sig, T::kSslCiphers, r.sslCiphers);
  r.renegotiation = ose::get8(sig, T::kReneg);
  r.resumption = ose::get8(sig, T::kResume);
  r.sslStatsGroup = ose::get32(sig, T::kStatsGroup);
  r.certVerificationType = ose::get32(sig, T::kVerification);
  const uint32_t certLength = ose::get32(sig, T::kCertLength);
  r.certificate = bytes(sig, T::kCertMaterial, certLength);
  r.publicKey = bytes(sig, T::kCertMaterial + certLength, ose::get32(sig, T::kPublicKeyLength));
  return r;
}

osm_RangeRequest osm_decodeRanges(ose::SIGNAL* sig) {
  using T = OsmPoolRanges;
  osm_RangeRequest r;
  r.poolId = ose::get32(sig, T::kPool);
  const uint32_t count = std::min(ose::get32(sig, T::kCount), T::kMaxRanges);
  for (uint32_t i = 0; i < count; ++i) {
    r.ranges.emplace_back(ose::get32(sig, T::kRanges + 8 * i), ose::get32(sig, T::kRanges + 8 * i + 4));
  }
  return r;
}

uint32_t osm_requestEntityId(ose::SIGNAL* sig) {
  const ose::SIGSELECT number = ose::get32(sig, 0);
  return number == OA_RSDL || number == OA_RSDE ? ose::get16(sig, kOaIndex) : ose::get32(sig, kOaIndex);
}

void osm_answerRequest(ose::SIGNAL** request) {
  ose::put32(*request, 0, osm_completion(ose::get32(*request, 0)));
  ose::send(request, ose::sender(request));
}

}  // namespace duza
