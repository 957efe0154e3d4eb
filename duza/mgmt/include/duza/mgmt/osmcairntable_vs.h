// The entry of one virtual service of the subscriber: what the forwarding
// slices need to run it (its application type, request policies and
// service groups, TCP template, the address space of its compiled policy
// programs, FTP, SSL and persistence settings, its private key and
// certificate, where the slices listen for it), per slice whether it is configured there, and the handlers
// of corral's requests for it (OA_VSAD, OA_VSDL, OA_VSDE) and of its
// closures (OO_VSCL).
//
// Its parents are the slices of its TTE list that the registry knows; its
// children are the request policies and service groups of its lists, found
// by id in the entity tables at the moment of use (an id without an entry is
// skipped). A configure puts the children's items before the service's, a
// deconfigure or deactivate after them.
#pragma once

#include <cstdint>
#include <map>

#include "duza/mgmt/osmcairntable_entry.h"
#include "duza/osmapi/osmapi.h"

namespace duza {

inline constexpr uint32_t kOsmVsMaxIds = 128;
inline constexpr uint32_t kOsmVsNoId = 0xFFFFFFFF;

// The tags of the virtual service's items (a field's changed-field id is
// its tag).
enum : uint16_t {
  kVsTlvId = 2,
  kVsTlvTcb = 25,
  kVsTlvTteGroup = 28,
  kVsTlvSslProtos = 31,
  kVsTlvSslCiphers = 33,
  kVsTlvSslOptions = 34,
  kVsTlvKeyAndCert = 35,
  kVsTlvAppServiceType = 36,
  kVsTlvAddrSpace = 38,
  kVsTlvRequestPolicies = 43,
  kVsTlvPassThrough = 44,
  kVsTlvServiceGroups = 59,
  kVsTlvFtp = 65,
  kVsTlvSrcAddrPersist = 66,
  kVsTlvSrcAddrMask = 67,
  kVsTlvDisableSynCookies = 69,
  kVsTlvClientFirst = 70,
  // Where the slices listen for the service: virtual address (32), port
  // (16), realm (8), a byte 0.
  kVsTlvListenPlace = 80,
};

// The private key and certificate of an SSL service, a record of the module
// heap as it travels in TLV 35 and as the slice's messages read it: a
// 16-byte header (16-bit key bits and a pad, the key length k, a reserved
// word, the certificate length c; big-endian), the key at 16, the
// certificate, then a reserved word: 20 + k + c bytes. Wiped before it is
// freed.
inline constexpr uint32_t kOsmKeyAndCertHeader = 16;
inline constexpr uint32_t kOsmKeyAndCertOverhead = kOsmKeyAndCertHeader + 4;
struct osmSslKeyAndCert_t;

// What the service holds per slice.
struct osmVsData_t {
  uint8_t configured = 0;
  uint32_t basic[8] = {};
  uint32_t ssl[4] = {};
};

class osmcairntable_VirtualServiceEntry : public osmcairntable_BaseTableEntry<osm_sliceId> {
 public:
  osmcairntable_VirtualServiceEntry();
  ~osmcairntable_VirtualServiceEntry() override;

  void registerParentEntity(osm_sliceId parent) override;
  void deregisterParentEntity(osm_sliceId parent) override;
  void pushDownSliceCfg(osm_sliceId slice) override;
  void pushDownSliceDecfg(osm_sliceId slice, bool parentInactive) override;
  void pushDownSliceDeactivate(osm_sliceId slice, bool parentInactive) override;
  void getSliceList(osmcairntable_SliceList* list) override;
  void printInfo(int (*printer)(const char*, ...)) override;
  void configureSelfToSlice(osm_sliceId slice) override;
  void deconfigureSelfToSlice(osm_sliceId slice, bool parentInactive) override;
  void deactivateSelfToSlice(osm_sliceId slice, bool parentInactive) override;
  void closureSelfToSlice(osm_sliceId slice) override;
  void pushSliceCfgToChildren(osm_sliceId slice) override;
  void pushSliceDecfgToChildren(osm_sliceId slice, bool parentInactive) override;
  void pushSliceDeactivateToChildren(osm_sliceId slice, bool parentInactive) override;

  // The service id from word 2 of the creating request, the registry, the
  // tables and the closure epoch; the subscriber is not kept.
  void initTableEntryData(ose::SIGNAL** request, osmscpisl* registry, osmcairntable_t* entityTables, uint8_t subscriber,
                          uint16_t epoch);
  void markSliceNotConfigured(osm_sliceId slice);
  // A slice's report: counts add up, values replace the slice's (in the
  // record of any slice the service was ever configured on, whatever its
  // state now; a slice without one changes only the totals' counts); the
  // totals' sessions are the sum over the slice records, their peak the
  // highest such sum.
  void updateBasicStats(const scpiVsBasicStats_t* stats, uint32_t slot, uint32_t engineIndex);
  void updateSSLStats(const scpiVsSslStats_t* stats, uint32_t slot, uint32_t engineIndex);

  void virtSvcAdd(ose::SIGNAL** request);
  bool virtSvcDelete(ose::SIGNAL** request);
  void virtSvcDeactivate(ose::SIGNAL** request);
  bool virtSvcClosure(ose::SIGNAL** closure);

  uint32_t vsId = 0;
  struct {
    uint32_t index = 0xFFFFFFFF;
    const char* name = nullptr;
  } namedIndex;
  uint8_t virtSvcConfigured = 0;
  uint32_t tteGroupId = 0;
  uint32_t appServiceType = 0;
  uint32_t numRequestPolicies = 0;
  uint32_t requestPolicies[kOsmVsMaxIds];
  uint32_t numServiceGroups = 0;
  uint32_t serviceGroups[kOsmVsMaxIds];
  uint8_t tcbTemplateParams[40] = {};
  uint8_t addressSpaceParameters[36] = {};
  uint8_t ftpParams[16] = {};
  uint32_t passThroughValue = 0;
  uint8_t disableSynCookies = 0;
  uint8_t clientFirstProtocol = 0;
  uint8_t srcAddrPersist = 0;
  uint32_t srcAddrMask = 0;
  uint16_t sslProtos[2] = {};
  uint16_t sslCiphers[9] = {};
  uint8_t reneg = 0, sgcSupport = 0, resume = 0;
  uint32_t statisticsGroup = 0;
  osmSslKeyAndCert_t* keyAndCert = nullptr;
  uint8_t listenPlace[8] = {};  // as TLV 80 carries it
  // current sessions, peak, the six counts
  uint32_t basicStats[8] = {};
  // current and peak SSL connections, successful and failed handshakes
  uint32_t sslStats[4] = {};
  std::map<osm_sliceId, osmVsData_t> sliceData;

  // The module heap's release of key records, replaceable in tests so that
  // they can see the record wiped when it goes.
  static void (*releaseKeyAndCert)(void* record);

 private:
  // Pieces of the printout.
  void printTcb(int (*printer)(const char*, ...)) const;
  void printFtp(int (*printer)(const char*, ...)) const;
  void printSsl(int (*printer)(const char*, ...)) const;
  void queueSetState(osmscpisl_SliceInfo& slice, uint32_t action, bool parentInactive, const char* allocText);
  void addConfigureEntries(class osmcairntable_WorkItem& item) const;
  void dropKeyAndCert();
  // Steps of the add handler.
  void takeIdLists(ose::SIGNAL* request, std::vector<uint32_t>& removedPolicies, std::vector<uint32_t>& removedGroups,
                   bool wasConfigured);
  void takeFields(ose::SIGNAL* request, bool wasConfigured);
  void takeKeyAndCert(ose::SIGNAL* request, bool wasConfigured);
  void takeParentSlices(ose::SIGNAL* request);
};

}  // namespace duza
