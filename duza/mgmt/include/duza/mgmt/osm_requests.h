// The requests of corral's virtual-services process as the OSM process
// reads them (their layouts: duza/osmapi/osm_signals.h), and their answer.
//
// A request is read only as far as its signal reaches: osm_requestFits
// tells whether a request is as long as its layout says (its key,
// certificate or real-service list included); the loop drops one that is
// not before any handler sees it. The decoders then read fixed offsets and
// cut the lists to the arrays that hold them.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "duza/mgmt/osm_slice_id.h"
#include "duza/osmapi/osmapi.h"
#include "ose/ose.h"

namespace duza {

// Whether an OA request (0x2103-0x2114, 0x212f) reaches as far as its
// layout; true for any other signal.
bool osm_requestFits(ose::SIGNAL* sig);

// The real services that a service-group entry holds; an OA_SGAD with more
// keeps the first ones and raises duza_osm_unexpected_internal_app_error
// "too many real services" (not fatal); so does one with more than 128
// response policies ("too many response policies"), which keeps the first.
inline constexpr uint32_t kOsmMaxGroupRealServices = 1024;

// The SSL choices of a service.
inline constexpr size_t kOsmSslProtocolCodes = 2, kOsmSslCipherCodes = 9;

struct osm_VsAddRequest {
  uint32_t vsId = 0;
  uint32_t appSvcType = 0;
  std::vector<uint32_t> requestPolicies;  // at most 128
  std::vector<uint32_t> serviceGroups;    // at most 128
  uint32_t tteGroupId = 0;
  std::vector<osm_sliceId> ttes;  // at most 10
  uint8_t policyAddrSpace[36] = {};
  uint8_t tcbTemplate[40] = {};
  uint8_t srcAddrPersist = 0;
  uint32_t srcAddrMask = 0;
  uint16_t sslProtocols[kOsmSslProtocolCodes] = {};
  uint16_t sslCiphers[kOsmSslCipherCodes] = {};
  uint8_t renegotiation = 0, sgc = 0, resumption = 0;
  uint32_t sslStatsGroup = 0;
  uint32_t ftpDataVsId = 0;
  uint16_t ftpActivePort = 0, ftpPassiveStart = 0, ftpPassiveEnd = 0;
  uint32_t ftpPassivePairs = 0;
  uint32_t forwardedWord = 0;  // +1240, handed to the slices as it is
  uint8_t disableSynCookies = 0, clientFirstProtocol = 0;
  uint16_t privateKeyBits = 0;
  std::vector<uint8_t> privateKey, certificate;
  osmVsListenPlace_t listenPlace;  // zeros when the service has none
};

struct osm_QpAddRequest {
  uint32_t qpId = 0, actionType = 0, serviceGroupId = 0, sorryActionType = 0;
  std::string sorryActionData;  // at most 512 characters
  uint8_t usePooled = 0;
  uint32_t persistType = 0, srcAddrMask = 0;
};

struct osm_PpAddRequest {
  uint32_t ppId = 0, actionType = 0, sorryActionType = 0;
  std::string sorryServiceString;  // at most 512 characters
  uint8_t insertCookie = 0, inlineFailure = 0;
};

struct osm_SgAddRequest {
  uint32_t sgId = 0, lbType = 0;
  std::vector<uint32_t> responsePolicies;  // at most 128
  uint8_t policyAddrSpace[36] = {};
  uint8_t inlineHealthCheck = 0, retryCount = 0;
  std::vector<uint16_t> realServices;  // at most kOsmMaxGroupRealServices
};

struct osm_RsAddRequest {
  uint16_t rsId = 0;
  uint32_t ipAddress = 0;
  uint16_t port = 0;
  uint32_t realm = 0, appSvcType = 0, npHandle = 0, cookieKey = 0, persistNameKey = 0, translationMask = 0;
  uint32_t poolId = 0, ilShcFailureRateThreshold = 0;
  uint8_t quiesceInProgress = 0;
  uint8_t tcbTemplate[40] = {};
  uint16_t sslProtocols[kOsmSslProtocolCodes] = {};
  uint16_t sslCiphers[kOsmSslCipherCodes] = {};
  uint8_t renegotiation = 0, resumption = 0;
  uint32_t sslStatsGroup = 0, certVerificationType = 0;
  std::vector<uint8_t> certificate, publicKey;
};

struct osm_RangeRequest {
  uint32_t poolId = 0;
  std::vector<std::pair<uint32_t, uint32_t>> ranges;  // {lower, upper}, at most 128
};

// Each decoder reads a request that osm_requestFits accepted.
osm_VsAddRequest osm_decodeVsAdd(ose::SIGNAL* sig);
osm_QpAddRequest osm_decodeQpAdd(ose::SIGNAL* sig);
osm_PpAddRequest osm_decodePpAdd(ose::SIGNAL* sig);
osm_SgAddRequest osm_decodeSgAdd(ose::SIGNAL* sig);
osm_RsAddRequest osm_decodeRsAdd(ose::SIGNAL* sig);
osm_RangeRequest osm_decodeRanges(ose::SIGNAL* sig);
// The entity of a delete or deactivation: 32 bits at +8, a real service's
// 16 bits.
uint32_t osm_requestEntityId(ose::SIGNAL* sig);

// Answers a request: the same buffer, renumbered (osm_completion), back to
// its sender.
void osm_answerRequest(ose::SIGNAL** request);

}  // namespace duza
