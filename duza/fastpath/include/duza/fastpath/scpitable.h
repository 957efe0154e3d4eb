// The slice's copy of the virtual-service configuration: one slot per
// virtual service, request policy, response policy, service group and real
// service, indexed by the subscriber manager's entity numbers; the slice's
// TCB templates in a 256-bucket hash; and the statistics counters the
// engines count into and the report polls.
//
// Only the fast-path process touches the tables, so nothing here locks.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "duza/fastpath/ftp_port_mgr.h"
#include "duza/fastpath/tls_base.h"
#include "duza/fastpath/xtte_engines.h"
#include "duza/osmapi/osmapi.h"
#include "duza/system/c14vi.h"
#include "duza/system/dbl_ll.h"

namespace duza {

struct fp_GlobalData;
struct scpiframe_TcbWriteInfo;
struct scpiframe_PeBlockWriteInfo;

inline constexpr uint32_t kScpiMaxVsId = 1024;
inline constexpr uint32_t kScpiMaxRsId = 1024;
inline constexpr uint32_t kScpiMaxQpId = 1000;
inline constexpr uint32_t kScpiMaxPpId = 1000;
inline constexpr uint32_t kScpiMaxSgId = 512;
inline constexpr uint32_t kScpiTcbHashBuckets = 256;
inline constexpr uint32_t kScpiCiphers = 9;
inline constexpr uint32_t kScpiCipherEnd = 101;  // ends a stored cipher list
inline constexpr uint32_t kScpiPrivateKeyBytes = 648;
inline constexpr uint32_t kScpiSorryDataBytes = 516;
inline constexpr uint32_t kScpiPublicKeyBytes = 513;
// What a real service's certificate-verification cache holds at most.
inline constexpr uint32_t kScpiCertVerifyCertBytes = 3072;
inline constexpr uint32_t kScpiCertVerifyKeyBytes = 512;

// The entry of `id` or null: empty or beyond the table. Inline: the
// connection path looks entries up at every selection.
template <typename Entry, size_t N>
Entry* scpitable_slot(Entry* const (&slots)[N], uint32_t id) {
  return id < N ? slots[id] : nullptr;
}

enum scpitable_EntryState : uint32_t { INACTIVE = 0, ACTIVE = 1, DEACTIVATING = 2 };
const char* getEntryState(uint32_t state);

// The counters of each kind, by the report's positions.
struct VSStats {
  enum index : uint32_t {
    clientSessions,  // a level
    clientObjectsSent,
    clientObjectsReceived,
    clientWriteFailures,
    clientReadFailures,
    tunnelingDecisions,
    noPredicateMatch,
    count,
  };
};
struct QPStats {
  enum index : uint32_t { policyHits, sorryServiceHits, cookieForwards, pooled, count };
};
struct PPStats {
  enum index : uint32_t { policyHits, sorryServiceHits, cookieInserts, count };
};
struct SGStats {
  enum index : uint32_t { emptySelectionTable, count };
};
struct RSStats {
  enum index : uint32_t {
    serverSessions,  // a level
    currentPooled,
    numPooled,
    serverObjectsSent,
    serverObjectsReceived,
    serverConnectFailures,
    serverWriteFailures,
    serverReadFailures,
    serverInvalidHTTPResponses,
    count,
  };
};
// The SSL counters of a virtual or real service: two event counts, then
// two levels.
struct SslStats {
  enum index : uint32_t { handshakesSuccess, handshakesFailure, currentConnections, peakConnections, count };
};

// The poll records (`scpiVsBasicStats_t` ...) are the subscriber manager's
// too, in duza/osmapi/osmapi.h.
static_assert(sizeof(scpiVsBasicStats_t) == 4 * VSStats::count && sizeof(scpiRsBasicStats_t) == 4 * RSStats::count);
static_assert(sizeof(scpiVsSslStats_t) == 4 * SslStats::count);

// The SSL versions (two codes: 0x0300 SSLv3, 0x0301 TLSv1, others ignored)
// and ciphers (nine codes) a request carries.
struct osmSslProtos_t {
  uint16_t versions[2];
};
struct osmSslCiphers_t {
  uint16_t suites[kScpiCiphers];
};

// One chunk (at most 512 bytes) of a policy-memory space still to be
// fetched and written.
struct scpitable_spaceChunkWriteDescriptor {
  bool operator==(const scpitable_spaceChunkWriteDescriptor&) const = default;
  uint32_t spaceHandle;
  uint32_t offset;
  uint32_t length;
  uint32_t address;
};

// The comparable form of a template's parameters.
struct scpitable_TcbConfigurableParameters {
  bool operator==(const scpitable_TcbConfigurableParameters&) const = default;

  uint32_t tcbTemplateKey;
  uint8_t flgDisableNagle;
  uint8_t rxTimerShort;
  uint8_t rxTimerLong;
  uint8_t xmtRetryLimit;
  uint8_t estRetryLimit;
  uint32_t rcvWnd;
  uint32_t ipTos;
  uint32_t xmtRTT;
  uint8_t log2Multiply;
  uint8_t estShortTimeout;
  uint8_t rcvWndDisabled;
  uint32_t rcvMss;
  uint32_t xmtMss;
  uint8_t enableHttpMode;
  uint8_t initParseWithData;
  uint8_t httpGetPiggyBack;
  uint8_t rxUseLongTime;
};

struct scpitable_TcbTemplateEntry {
  dbl_ll_link link;
  uint32_t templateId;
  uint32_t sessionId;  // the TTE session holding it; low 20 bits in commands
  uint32_t inUseCount;
  uint8_t vsTemplate;  // one virtual service's own: never shared
  scpitable_TcbConfigurableParameters params;
};

// The chunk of the shared stream memory holding a certificate message.
struct scpitable_StreamChunk {
  uint32_t ssn = 0;
  uint32_t nsn = 0;
};

// Where the TCP engine takes a service's connections: its virtual address
// and port (host order; an FTP data service's passive ports from `port` to
// `lastPort`), with the realm and policy offset its sessions get, the idle
// time of its template (0: none) and the type whose framing they get.
struct scpitable_ListenPlace {
  uint32_t address = 0;
  uint16_t port = 0;
  uint16_t lastPort = 0;
  uint32_t appSvcType = 0;
  uint8_t realm = 0;
  uint32_t policyOffset = 0;
  uint32_t idleMs = 0;
  uint32_t srpPeHandle = 0;  // an SSL service's: its connections' records go to its TLS server
  uint8_t statGroup = 0;     // the TTE statistics group its connections count in
  bool operator==(const scpitable_ListenPlace&) const = default;
};

struct scpitable_VirtualServiceEntry {
  uint32_t state;
  scpitable_TcbTemplateEntry* tcbTemplate;
  uint32_t dlePeHandle;
  uint32_t srpPeHandle;
  uint8_t tcbStatOffset;
  uint8_t configured;
  uint32_t basicStats[VSStats::count];
  uint32_t appSvcType;
  uint32_t firstSgId;
  uint32_t policyOffset;
  uint8_t l4SrcPersist;
  uint32_t l4SrcMask;
  scpitable_StreamChunk certStream;
  scpitable_StreamChunk certStreamInWriting;
  uint8_t certStreamValid;
  uint32_t sslStats[SslStats::count];
  uint16_t keyBitLength;
  uint8_t* certShd;  // both in the module heap
  uint16_t certShdLength;
  uint8_t* privateKey;  // kScpiPrivateKeyBytes when present
  uint16_t privateKeyLength;
  uint8_t renegSupported;
  uint8_t sgcSupported;
  uint8_t resumeSupported;
  uint32_t sslStatsGroup;
  uint8_t sslv3Supported;
  uint8_t tlsv1Supported;
  uint32_t ciphers[kScpiCiphers];
  uint32_t ftpDataVsId;
  uint16_t activeDataPort;
  uint16_t pasvStartPort;
  uint16_t pasvEndPort;
  uint32_t maxDataConnections;
  FtpPortMgr portMgr;
  uint32_t npHandle;
  uint8_t disableSynCookies;
  uint8_t clientFirstProtocol;
  std::vector<scpitable_spaceChunkWriteDescriptor> writeList;
  // The place the configure named (port 0: none), and the one the TCP
  // engine's listen entry holds for the service (valid with `listening`).
  scpitable_ListenPlace listenAsked;
  scpitable_ListenPlace listenHeld;
  uint8_t listening;
};

// The service's key (its 648 bytes overwritten with zeros first) and
// certificate message given back to the module heap they come from; both
// lengths become 0.
void scpitable_releaseKeyAndCertificate(scpitable_VirtualServiceEntry& vs);

struct scpitable_RequestPolicyEntry {
  uint32_t state;
  uint8_t configured;
  uint32_t basicStats[QPStats::count];
  uint32_t sgId;
  uint8_t usePooledConnections;
  uint32_t persistType;
  uint32_t srcAddrMask;
  uint32_t sorryActionType;
  char sorryActionData[kScpiSorryDataBytes];
  scpitable_StreamChunk sorryStream;
  scpitable_StreamChunk sorryStreamInWriting;
  uint8_t sorryStreamValid;
  uint32_t reqPolicyAction;
  uint32_t configEpoch;
};

struct scpitable_ResponsePolicyEntry {
  uint32_t state;
  uint8_t configured;
  uint32_t basicStats[PPStats::count];
  uint32_t configEpoch;
  uint32_t ppAction;
  uint32_t sorryActionType;
  char sorryActionData[kScpiSorryDataBytes];
  scpitable_StreamChunk sorryStream;
  scpitable_StreamChunk sorryStreamInWriting;
  uint8_t sorryStreamValid;
  uint8_t insertCookie;
  uint8_t inlineHcFailure;
};

struct scpitable_ServiceGroupEntry {
  uint32_t state;
  uint8_t configured;
  uint32_t basicStats[SGStats::count];
  uint32_t fulcrumType;
  uint8_t inlineHealthCheck;
  uint32_t retryCount;
  uint32_t policyOffset;
  std::vector<scpitable_spaceChunkWriteDescriptor> writeList;
};

struct scpitable_RsSslBlock {
  uint8_t* certChain;
  uint16_t certChainLength;
  uint8_t certType;  // 0 "CA", otherwise "Literal"
  uint8_t publicKey[kScpiPublicKeyBytes];
  uint16_t publicKeyLength;
  uint8_t renegSupported;
  uint8_t resumeSupported;
  uint32_t sslStatsGroup;
  uint8_t sslv3Supported;
  uint8_t tlsv1Supported;
  uint32_t ciphers[kScpiCiphers];
  uint8_t cachedSessionValid;  // whether cachedSession may be resumed
  tlsResumeInfo_t cachedSession;
  // The verifier's cache of the last certificate the service presented:
  // kCertVerify..., the whole body of its Certificate message, the verdict
  // (with the server's key when accepted, the alert when refused), and the
  // one client context waiting for the verifier's answer.
  uint32_t certVerifyState;
  uint8_t certVerifyCert[kScpiCertVerifyCertBytes];
  uint32_t certVerifyCertLength;
  uint8_t certVerifyAccepted;
  uint8_t certVerifyKey[kScpiCertVerifyKeyBytes];
  uint32_t certVerifyKeyLength;
  uint32_t certVerifyAlert;
  xtteContext* certVerifyWaiter;
};

// The states of a real service's certificate-verification cache.
inline constexpr uint32_t kCertVerifyEmpty = 0;
inline constexpr uint32_t kCertVerifyOutstanding = 1;  // a request to "cv" awaits its answer
inline constexpr uint32_t kCertVerifyVerdict = 2;

struct scpitable_RealServiceEntry {
  // Side by side: every selection reads both of the server it chose.
  uint32_t state;
  uint8_t quiescing;
  scpitable_TcbTemplateEntry* tcbTemplate;
  uint32_t dlePeHandle;
  uint32_t srpPeHandle;
  uint32_t npHandle;
  uint8_t tcbStatOffset;
  uint8_t configured;
  uint32_t basicStats[RSStats::count];
  uint32_t ipAddress;
  uint16_t port;
  uint32_t realm;
  uint32_t smcKey;
  uint32_t persistNameKey;
  uint32_t catMask;
  uint32_t proxyIpPool;
  uint32_t ilShcFailureRateThreshold;
  uint32_t sslStats[SslStats::count];
  uint32_t certGeneration;
  scpitable_RsSslBlock* sslBlock;
};

// printf-like.
using scpitable_PrintFn = int (*)(const char* format, ...);

// The PE-block parameters of a request (44 bytes, big-endian).
struct scpiPeBlockParams_t {
  static constexpr uint32_t kSize = 44;
  uint8_t bytes[kSize];
};

class scpitable_Tables {
 public:
  scpitable_Tables();
  ~scpitable_Tables();
  scpitable_Tables(const scpitable_Tables&) = delete;
  scpitable_Tables& operator=(const scpitable_Tables&) = delete;

  // Null for an empty slot or an id beyond the table.
  scpitable_VirtualServiceEntry* getVS(uint32_t vsID) const { return scpitable_slot(virtualService_p, vsID); }
  scpitable_RequestPolicyEntry* getQP(uint32_t qpID) const { return scpitable_slot(requestPolicy_p, qpID); }
  scpitable_ResponsePolicyEntry* getPP(uint32_t ppID) const { return scpitable_slot(responsePolicy_p, ppID); }
  scpitable_ServiceGroupEntry* getSG(uint32_t sgID) const { return scpitable_slot(serviceGroup_p, sgID); }
  scpitable_RealServiceEntry* getRS(uint32_t rsID) const { return scpitable_slot(realService_p, rsID); }

  // Creates the slot's entry when empty, then resets it (INACTIVE,
  // configured); false when memory is exhausted. The id must be in range.
  bool allocateVSEntry(uint32_t vsID);
  bool allocateQPEntry(uint32_t qpID);
  bool allocatePPEntry(uint32_t ppID);
  bool allocateSGEntry(uint32_t sgID);
  bool allocateRSEntry(uint32_t rsID);

  // Releases the entry and what hangs from it; an empty slot stays alone.
  // A virtual service's key is overwritten with zeros before it is freed.
  void deallocateVSEntry(uint32_t vsID);
  void deallocateQPEntry(uint32_t qpID);
  void deallocatePPEntry(uint32_t ppID);
  void deallocateSGEntry(uint32_t sgID);
  void deallocateRSEntry(uint32_t rsID);

  // Bits 12..23 of the DLE PE handle become the low 12 of the policy offset.
  void updateVSPolicyOffset(uint32_t vsID);
  // The entry (for a real service its SSL block) must exist.
  void modifyVsSslProto(uint32_t vsID, const osmSslProtos_t& protos);
  void modifyVsSslCiphers(uint32_t vsID, const osmSslCiphers_t& ciphers);
  void modifyRsSslProto(uint32_t rsID, const osmSslProtos_t& protos);
  void modifyRsSslCiphers(uint32_t rsID, const osmSslCiphers_t& ciphers);
  // Every real service's certificate-verification cache that awaits an
  // answer of "cv" goes back to empty: the verifier that was asked is gone,
  // so the answer never comes, and the next connection asks again.
  void forgetOutstandingCertVerifies();

  // Copy the counters and clear the event counts; an empty slot is
  // subscriber-fatal.
  void pollVSBasicStats(uint32_t vsID, scpiVsBasicStats_t* stats);
  void pollVSSSLStats(uint32_t vsID, scpiVsSslStats_t* stats);
  void pollQPBasicStats(uint32_t qpID, scpiQpBasicStats_t* stats);
  void pollPPBasicStats(uint32_t ppID, scpiPpBasicStats_t* stats);
  void pollSGBasicStats(uint32_t sgID, scpiSgBasicStats_t* stats);
  void pollRSBasicStats(uint32_t rsID, scpiRsBasicStats_t* stats);
  void pollRSSSLStats(uint32_t rsID, scpiRsSslStats_t* stats);

  // The debug shell's dumps; an empty slot is subscriber-fatal.
  void dumpVSEntry(uint32_t vsID, scpitable_PrintFn print, bool withHash);
  void dumpRSEntry(uint32_t rsID, scpitable_PrintFn print, bool withHash);
  void dumpQPEntry(uint32_t qpID, scpitable_PrintFn print);
  void dumpPPEntry(uint32_t ppID, scpitable_PrintFn print);
  void dumpSGEntry(uint32_t sgID, scpitable_PrintFn print);
  void dumpTCBHashTable(scpitable_PrintFn print);

  // The TCB templates (scpitable_tcb.cpp).
  // A template of a real service with the same parameters, or null.
  scpitable_TcbTemplateEntry* tcbConfigMatchExistingTemplate(const osmTcbTemplateParams_t& params) const;
  // The new template, at the tail of its bucket with in-use count 1; null
  // when memory is exhausted.
  scpitable_TcbTemplateEntry* allocateTcbTemplateEntry(uint32_t templateId, uint32_t sessionId, bool vsTemplate,
                                                       const osmTcbTemplateParams_t& params);
  void modifyExistingTcbTemplateEntry(scpitable_TcbTemplateEntry* entry, const osmTcbTemplateParams_t& params);
  void deallocateTcbTemplateEntry(scpitable_TcbTemplateEntry* entry);
  static void getTcbConfigParams(const osmTcbTemplateParams_t& in, scpitable_TcbConfigurableParameters& out);
  static uint32_t getTCBTemplateHash(const scpitable_TcbConfigurableParameters& params);
  // Milliseconds a pooled server connection may stay idle, from the
  // shortest long retransmission time of the real services' templates.
  uint32_t calculatePCMIdleTimer() const;
  // The idle milliseconds of a template's `rxTimerLong` (the 4 bits the TCB
  // holds) m: (2^(m - 4) - 1) x 1000; 0 (no idle time) for m of 4 or less.
  static uint32_t idleTimeOf(uint8_t rxTimerLong);

  // Writes the template into the TTE one word pair per call: true when it
  // is written whole; false when a command went out and the caller calls
  // again from `callback`. `info` starts at write state 1, index 0.
  bool writeTcbTemplate(scpitable_TcbTemplateEntry* entry, const osmTcbTemplateParams_t& params, uint32_t appSvcType,
                        uint32_t dlePeHandle, uint32_t srpPeHandle, uint32_t sessKey, scpiframe_TcbWriteInfo& info,
                        C14RespCallback callback, C14Vi* vi, void* user = nullptr);
  // Switches the template's TqSubscrValid; the VI's send result.
  int setStateTcbTemplate(scpitable_TcbTemplateEntry* entry, bool valid, C14RespCallback callback, C14Vi* vi,
                          void* user = nullptr);
  // Writes the 32-byte PE block into the policy-memory image and, by
  // WriteMem, into the DLE; the VI's send result.
  int writePeBlock(const scpiPeBlockParams_t& params, bool invalidate, scpiframe_PeBlockWriteInfo& info,
                   C14RespCallback callback, fp_GlobalData* gd, void* user = nullptr);

 private:
  void dumpTemplate(const scpitable_TcbTemplateEntry* entry, scpitable_PrintFn print) const;
  void dumpVsSsl(const scpitable_VirtualServiceEntry& vs, scpitable_PrintFn print) const;
  void dumpVsFtp(const scpitable_VirtualServiceEntry& vs, scpitable_PrintFn print) const;
  static void dumpVsListen(const scpitable_VirtualServiceEntry& vs, scpitable_PrintFn print);
  void dumpRsSsl(const scpitable_RsSslBlock& ssl, scpitable_PrintFn print) const;

  dbl_ll_list tcbHash_[kScpiTcbHashBuckets];
  scpitable_VirtualServiceEntry* virtualService_p[kScpiMaxVsId + 1] = {};
  scpitable_RequestPolicyEntry* requestPolicy_p[kScpiMaxQpId + 1] = {};
  scpitable_ResponsePolicyEntry* responsePolicy_p[kScpiMaxPpId + 1] = {};
  scpitable_ServiceGroupEntry* serviceGroup_p[kScpiMaxSgId + 1] = {};
  scpitable_RealServiceEntry* realService_p[kScpiMaxRsId + 1] = {};
};

void scpitable_printBin(const uint8_t* data, uint32_t count, scpitable_PrintFn print);

// The statistics counters: count into a configured entry; a decrement
// stops at 0.
void scpivs_incStat(uint32_t vsID, uint32_t index, fp_GlobalData* gd);
void scpivs_decStat(uint32_t vsID, uint32_t index, fp_GlobalData* gd);
void scpiqp_incStat(uint32_t qpID, uint32_t index, fp_GlobalData* gd);
void scpiqp_decStat(uint32_t qpID, uint32_t index, fp_GlobalData* gd);
void scpipp_incStat(uint32_t ppID, uint32_t index, fp_GlobalData* gd);
void scpipp_decStat(uint32_t ppID, uint32_t index, fp_GlobalData* gd);
void scpisg_incStat(uint32_t sgID, uint32_t index, fp_GlobalData* gd);
void scpisg_decStat(uint32_t sgID, uint32_t index, fp_GlobalData* gd);
void scpirs_incStat(uint32_t rsID, uint32_t index, fp_GlobalData* gd);
void scpirs_decStat(uint32_t rsID, uint32_t index, fp_GlobalData* gd);

// The smallest k with 2^k >= n, raised to 8 when between 1 and 7.
uint32_t log2Range(uint32_t n);
// The bytes summed as unsigned values; 0 for a count below 1.
uint32_t memsum(const uint8_t* bytes, int32_t count);
const char* scpi_ipTosToString(uint32_t tos);

}  // namespace duza
