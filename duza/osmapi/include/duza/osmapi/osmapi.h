// The client through which the virtual-services layer of a vSwitch talks to
// the subscriber manager of that vSwitch, which carries its configuration to
// the forwarding processes (osm_signals.h gives the signals).
//
// The layer publishes "corral.<vSwitch>"; the manager, which subscribes to
// it, presents itself with OA_PRST. The client takes a presence only from
// the process that holds the manager's name "OSM.<vSwitch>" in the name
// service (a presence that comes before the name service told who holds
// it waits for that), watches the manager with OA_ATCH, and then sends it
// one request per function below, none of which waits but the purge. The
// manager acknowledges each with a signal of its own, which reaches the
// layer's main loop.
//
// Every request function returns 1 when it sent the request and 0 when it
// sent nothing (no manager, or no buffer): the caller then completes the
// step at once. Records are copied as the caller gives them (byte images,
// big-endian).
#pragma once

#include <cstddef>
#include <cstdint>

#include "ose/ose.h"

namespace utils {
class Dispatcher;
class EZNS;
}  // namespace utils

namespace duza {

// The enumerations of the requests, 32-bit words: the admin state (the
// layer sends 1), the application service type, the protocol, the load
// balancing of a group (0 round robin, 2 weighted random, 3 weighted hash,
// 4 least connections), a request policy's action (0 forward, 1 sorry), a
// response policy's (0 return, 1 sorry, 2 retry), the sorry action (0 close,
// 1 redirect, 2 page, 3 reset), the persistence (0 none, 1 fieldHash, 2
// fieldMatchName, 3 srcAddress, 4 switchCookie), the certificate check (0
// CA, 1 literal).
using osmAdminState_t = uint32_t;
using osmAppSvcType_t = uint32_t;
using osmProtocol_t = uint32_t;
using osmFulcrumType_t = uint32_t;
using osmReqPolicyAction_t = uint32_t;
using osmPpAction_t = uint32_t;
using osmSorryActionType_t = uint32_t;
using osmStickyType_t = uint32_t;
using osmCertVerType_t = uint32_t;

// The SSL services (2, 4, 6, 10, 4097): they carry protocols, suites, a key
// and a certificate.
inline bool osm_isSslAppSvcType(osmAppSvcType_t type) {
  return type == 2 || type == 4 || type == 6 || type == 10 || type == 4097;
}

// The FTP services (9, 10, 4096, 4097): control and data services in pairs,
// the data service's index 512 above the control's.
inline bool osm_isFtpAppSvcType(osmAppSvcType_t type) {
  return type == 9 || type == 10 || type == 4096 || type == 4097;
}

// Where the policy compiler put a service's or a group's programs (nine
// words, the compiler's).
struct babelPolicyAddrSpace_t {
  static constexpr size_t kSize = 36;
  uint8_t bytes[kSize] = {};
};
// The TCP template of a virtual or real service (40 bytes).
struct osmTcbTemplateParams_t {
  static constexpr size_t kSize = 40;
  uint8_t bytes[kSize] = {};
};
// A termination engine: slot and engine index.
struct osmTte_t {
  static constexpr size_t kSize = 4;
  uint16_t slot = 0, engine = 0;
};
// The data side of an FTP service: the data virtual service, the active data
// port, the passive port range and the number of passive port pairs.
struct osmFtpSvc_t {
  static constexpr size_t kSize = 16;
  uint32_t dataVsIndex = 0;
  uint16_t activePort = 0, passiveStart = 0, passiveEnd = 0;
  uint32_t passivePairs = 0;
};
// Where the forwarding slices take a virtual service's connections: its
// virtual address and port and the realm (vRouter) of its connections.
struct osmVsListenPlace_t {
  uint32_t address = 0;
  uint16_t port = 0;
  uint8_t realm = 0;
};
// The real services of a group.
struct osmRsList_t {
  uint32_t count = 0;
  const uint16_t* indexes = nullptr;
};
struct osmProxyIpPoolRange_t {
  uint32_t lower = 0, upper = 0;
};

// A range list as the subscriber manager sends it (TLVs 57 and 58), read
// into host order: `count` of at most 128 ranges used.
struct osmProxyIpPoolRanges_t {
  static constexpr uint32_t kMaxRanges = 128;
  static constexpr uint32_t kBytes = 4 + 8 * kMaxRanges;
  uint32_t count = 0;
  osmProxyIpPoolRange_t ranges[kMaxRanges] = {};
};

// A pool's statistics, the words in the report's order.
struct osmPippStats_t {
  uint32_t poolId;
  uint32_t addrsInPool;
  uint32_t portsInPool;
  uint32_t portsAllocated;
  uint32_t portsReleased;
  uint32_t portsInUse;
  uint32_t portsAvailable;
  uint32_t portAllocFailures;
};

// The statistics records a slice polls from its tables, reports and the
// subscriber manager adds up: 32-bit words in the report's order.
//
// A virtual service: its current client sessions (a level), then six counts
// since the previous report.
struct scpiVsBasicStats_t {
  uint32_t words[7];
};
// The SSL part of a virtual or real service: current and peak connections
// (levels), then successful and failed handshakes (counts).
struct scpiVsSslStats_t {
  uint32_t words[4];
};
using scpiRsSslStats_t = scpiVsSslStats_t;
struct scpiQpBasicStats_t {
  uint32_t qpID;
  uint32_t policyHits, sorryServiceHits, cookieForwards, pooled;
};
struct scpiPpBasicStats_t {
  uint32_t ppID;
  uint32_t policyHits, sorryServiceHits, cookieInserts;
};
// A group and the times its selection table was found empty.
struct scpiSgBasicStats_t {
  uint32_t sgID;
  uint32_t count;
};
// A real service: word 0 its current sessions (a level), words 1 to 6 and 8
// counts since the previous report, word 7 the pooled value of the last
// interval.
struct scpiRsBasicStats_t {
  uint32_t words[9];
};

// Both sides copy these records word for word into and out of a report.
static_assert(sizeof(scpiVsBasicStats_t) == 28 && sizeof(scpiVsSslStats_t) == 16);
static_assert(sizeof(scpiQpBasicStats_t) == 20 && offsetof(scpiQpBasicStats_t, pooled) == 16);
static_assert(sizeof(scpiPpBasicStats_t) == 16 && offsetof(scpiPpBasicStats_t, cookieInserts) == 12);
static_assert(sizeof(scpiSgBasicStats_t) == 8 && offsetof(scpiSgBasicStats_t, count) == 4);
static_assert(sizeof(scpiRsBasicStats_t) == 36);
static_assert(sizeof(osmPippStats_t) == 32);

// The SSL choices of a service: two protocols and nine cipher suites.
inline constexpr size_t kOsmSslProtocols = 2, kOsmSslCiphers = 9;

// Called each time the manager presents itself.
using osmapi_PresentFunc = void (*)(void* arg);

// The client's state, owned by the layer (in the module's arena: the
// dispatcher and the name service hand it to the client's handlers).
struct osmapi_GlobalData {
  ose::PROCESS osmPid = 0;  // the manager; 0 while unknown or gone
  osmapi_PresentFunc present = nullptr;
  void* arg = nullptr;
  uint8_t vSwitch = 0;
  ose::PROCESS holder = 0;     // the holder of "OSM.<vSwitch>", 0 while none is known
  ose::PROCESS presented = 0;  // a presence the name service has not confirmed yet
  ose::OSATTREF attach = 0;
  // The buffer of the attach on the manager, which the kernel returns as it
  // was given: the only attach signal taken (none while nothing is watched).
  ose::SIGNAL* attachSig = nullptr;
};

// Allocates the client's state into *out (the manager unknown), registers
// its handlers of OA_ATCH and OA_PRST with `dispatcher`, publishes
// "corral.<vSwitch>" and follows "OSM.<vSwitch>" through `ezns`. 0, or 1
// when the state cannot be had or a registration fails (*out then null).
uint32_t osmapi_Initialize(utils::Dispatcher* dispatcher, utils::EZNS* ezns, uint8_t vSwitch, osmapi_GlobalData** out,
                           osmapi_PresentFunc present, void* arg);

// Whether the manager is present.
bool osmapi_IsOsmPresent(const osmapi_GlobalData* g);

// OA_VSAD: a virtual service. The request policies and service groups are
// clipped to 128, the termination engines to 10. A service of an SSL type
// (2, 4, 6, 10, 4097) carries its SSL fields and its private key and
// certificate after the record; any other carries none of them. Null
// records and arrays are sent as zeros; so is a null listen place.
uint32_t osmapi_AddVS(osmapi_GlobalData* g, uint32_t vsIndex, osmAdminState_t adminState, osmAppSvcType_t serviceType,
                      osmProtocol_t protocol, const uint32_t* policies, uint32_t policyCount, const uint32_t* groups,
                      uint32_t groupCount, const babelPolicyAddrSpace_t* policyAddr, const osmTcbTemplateParams_t* tcb,
                      uint32_t vsIndexAgain, uint32_t engineCount, const osmTte_t* engines,
                      osmAdminState_t adminStateAgain, const osmFtpSvc_t* ftp, uint32_t handle, uint8_t noSynCookies,
                      uint8_t clientFirst, uint8_t sourcePersist, uint32_t sourceMask, const uint16_t* sslProtocols,
                      const uint16_t* sslCiphers, uint8_t reneg, uint8_t sgc, uint8_t resume, uint32_t statsGroup,
                      uint16_t keyBits, uint32_t keyLength, const uint8_t* key, uint32_t certLength,
                      const uint8_t* cert, const osmVsListenPlace_t* place = nullptr);
uint32_t osmapi_DeleteVS(osmapi_GlobalData* g, uint32_t vsIndex);
uint32_t osmapi_DeactivateVS(osmapi_GlobalData* g, uint32_t vsIndex);

// OA_QPAD: a request policy; the sorry text (none: zeros) is cut to 512
// characters.
uint32_t osmapi_AddQP(osmapi_GlobalData* g, uint32_t qpIndex, osmReqPolicyAction_t action, uint32_t sgIndex,
                      osmSorryActionType_t sorryType, const char* sorryText, uint8_t pooled, osmStickyType_t sticky,
                      uint32_t sourceMask);
uint32_t osmapi_DeleteQP(osmapi_GlobalData* g, uint32_t qpIndex);
uint32_t osmapi_DeactivateQP(osmapi_GlobalData* g, uint32_t qpIndex);

// OA_SGAD: a service group with its response policies (clipped to 128) and
// its real services.
uint32_t osmapi_AddSG(osmapi_GlobalData* g, uint32_t sgIndex, osmFulcrumType_t lbType, const uint32_t* policies,
                      uint32_t policyCount, const babelPolicyAddrSpace_t* policyAddr, const osmRsList_t* realServices,
                      uint8_t inlineCheck, uint8_t retries);
uint32_t osmapi_DeleteSG(osmapi_GlobalData* g, uint32_t sgIndex);
uint32_t osmapi_DeactivateSG(osmapi_GlobalData* g, uint32_t sgIndex);

// OA_RSAD: a real service; with `ssl` its SSL fields and its certificate
// and public key after the record.
uint32_t osmapi_AddRS(osmapi_GlobalData* g, uint16_t rsIndex, osmAdminState_t adminState, uint32_t hostAddress,
                      uint16_t port, uint32_t hostRealm, osmProtocol_t protocol, osmAppSvcType_t serviceType,
                      uint32_t handle, uint32_t nameKey, uint32_t persistKey, uint32_t translationMask,
                      uint32_t poolIndex, uint32_t inlineThreshold, uint8_t quiescing,
                      const osmTcbTemplateParams_t* tcb, uint8_t ssl, const uint16_t* sslProtocols,
                      const uint16_t* sslCiphers, uint8_t reneg, uint8_t resume, uint32_t statsGroup,
                      uint32_t certLength, const uint8_t* cert, osmCertVerType_t verification, uint32_t publicKeyLength,
                      const uint8_t* publicKey);
uint32_t osmapi_DeleteRS(osmapi_GlobalData* g, uint16_t rsIndex);
uint32_t osmapi_DeactivateRS(osmapi_GlobalData* g, uint16_t rsIndex);

// OA_VRAD, OA_VRDL: a proxy-IP pool's ranges, at most 128 (the rest is not
// sent).
uint32_t osmapi_AddPIPP(osmapi_GlobalData* g, uint32_t poolIndex, uint32_t count, const osmProxyIpPoolRange_t* ranges);
uint32_t osmapi_DeletePIPP(osmapi_GlobalData* g, uint32_t poolIndex, uint32_t count,
                           const osmProxyIpPoolRange_t* ranges);

// OA_PPAD: a response policy.
uint32_t osmapi_AddPP(osmapi_GlobalData* g, uint32_t ppIndex, osmPpAction_t action, osmSorryActionType_t sorryType,
                      const char* sorryText, uint8_t cookieInsert, uint8_t inlineFailure);
uint32_t osmapi_DeletePP(osmapi_GlobalData* g, uint32_t ppIndex);
uint32_t osmapi_DeactivatePP(osmapi_GlobalData* g, uint32_t ppIndex);

// The pool's statistics (answered under the same number).
uint32_t osmapi_QueryPIPP(osmapi_GlobalData* g, uint32_t poolIndex);

// How long the purge waits for its answer, in milliseconds.
inline constexpr ose::OSTIME OSMAPI_PURGE_TMO = 2000;

// OA_PURG, waited for: 0 the manager answered; 1 no buffer; 2 no manager; 3
// no answer within OSMAPI_PURGE_TMO. Only the manager's answer is taken
// meanwhile; every other signal stays queued.
uint32_t osmapi_Purge(osmapi_GlobalData* g);

}  // namespace duza
