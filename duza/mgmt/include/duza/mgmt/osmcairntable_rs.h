// The entry of one real service: a server of the service groups that list
// it, as corral configured it, and its statistics merged over the slices.
// Its parents are service groups; it lives on exactly their slices and has
// no children.
#pragma once

#include <cstdint>
#include <map>

#include "duza/mgmt/osmcairntable_child.h"
#include "duza/osmapi/osmapi.h"

namespace duza {

struct osmSslKeyAndCert_t;

// What the entry keeps of one slice it was ever configured on.
struct osmRsData_t {
  uint8_t configured = 0;
  // current, peak, counters 1 to 6, last pooled, counter 8
  uint32_t basic[10] = {};
  uint32_t ssl[4] = {};
};

class osmcairntable_RealServiceEntry : public osmcairntable_ChildEntry {
 public:
  osmcairntable_RealServiceEntry();
  ~osmcairntable_RealServiceEntry() override;

  void printInfo(int (*printer)(const char*, ...)) override;

  // The id is the 16-bit rsId at byte 8 of the request.
  void initTableEntryData(ose::SIGNAL** request, osmscpisl* registry, osmcairntable_t* entityTables, uint8_t subscriber,
                          uint16_t epoch);

  void realSvcAdd(ose::SIGNAL** request);
  bool realSvcDelete(ose::SIGNAL** request);
  void realSvcDeactivate(ose::SIGNAL** request);
  bool realSvcClosure(ose::SIGNAL** closure);

  void updateBasicStats(const scpiRsBasicStats_t* stats, uint32_t slot, uint32_t engineIndex);
  void updateSSLStats(const scpiRsSslStats_t* stats, uint32_t slot, uint32_t engineIndex);

  uint32_t rsId = 0;
  uint32_t rsIdAgain = 0;
  cairn_NamedIndex_t namedIndex;
  uint8_t realSvcConfigured = 0;
  uint32_t ipAddress = 0;
  uint16_t port = 0, addressReserved = 0;
  uint32_t realm = 0;
  uint32_t vsAppServiceType = 0, npHandle = 0;
  uint8_t tcbParams[40] = {};
  uint32_t cookieKey = 0, persistNameKey = 0, clientAddressTranslationMask = 0, proxyIpPoolId = 0;
  uint32_t ilSHCFailureRateThreshold = 0;
  uint8_t quiesceInProgress = 0;
  uint16_t sslProtos[2] = {};
  uint16_t sslCiphers[9] = {};
  uint8_t renegotiation = 0, resumption = 0;
  uint32_t statisticsGroup = 0;
  osmSslKeyAndCert_t* keyAndCert = nullptr;
  // current total, peak total, counters 1 to 6, pooled total, counter 8
  uint32_t basicStats[10] = {};
  uint32_t sslStats[4] = {};
  std::map<osm_sliceId, osmRsData_t> sliceData;

 protected:
  uint32_t& entityId() override { return rsId; }
  uint8_t& configuredFlag() override { return realSvcConfigured; }
  uint8_t& sliceRecord(osm_sliceId slice) override { return sliceData[slice].configured; }
  cairn_NamedIndex_t& named() override { return namedIndex; }
  uint8_t* existingSliceRecord(osm_sliceId slice) override;
  void addConfigureFields(osmcairntable_WorkItem& item) const override;

 private:
  void takeFields(ose::SIGNAL* request, bool wasConfigured);
  void takeKeyAndCert(ose::SIGNAL* request, bool wasConfigured);
  void dropKeyAndCert();
  void printTcb(int (*printer)(const char*, ...)) const;
  void printSsl(int (*printer)(const char*, ...)) const;
};

}  // namespace duza
