// The real-service entry: its fields, its configure item, its key and
// certificate record, corral's requests for it (OA_RSAD, OA_RSDL, OA_RSDE,
// OO_RSCL), its statistics and its printout.
#include "duza/mgmt/osmcairntable_rs.h"

#include <string.h>

#include <cstring>

#include "duza/mgmt/osm_enum_texts.h"
#include "duza/mgmt/osm_output.h"
#include "duza/mgmt/osm_printout.h"
#include "duza/mgmt/osm_signals.h"
#include "duza/osmapi/osm_signals.h"
#include "loadmod/heap/heap.h"

namespace duza {

// reserved, public key length, verification type, certificate length, then
// the certificate, the public key and a reserved word.
struct osmSslKeyAndCert_t {
  // Only the fixed 16 bytes are declared. The certificate and key lie behind them in the same heap
  // block, so sizeof this struct is not the size of a record; recordBytes gives that.
  uint8_t header[16];
};

namespace {

using namespace osmcairntable_common;
using T = OsmRsAdd;

constexpr osmcairntable_ChildKind kRsKind = {
    {"RS",
     "rsId=",
     22,
     {OI_RSCF, 8024, 8000},
     {OI_RSSS, 88, 64},
     {OI_RSDC, 88, 64},
     {OI_RSCL, 88, 64},
     OA_RSAD,
     OA_RSDL,
     OA_RSDE},
    true,
};

// Each tag serves twice: addConfigureFields writes the field under it, and the take methods mark
// it in changedFields. A new field needs the same tag in both places, or its change is announced
// under the wrong one.
enum : uint16_t {
  kTagAddress = 23,
  kTagAppType = 36,
  kTagNpHandle = 44,
  kTagCookieKey = 48,
  kTagPersistKey = 63,
  kTagTranslation = 60,
  kTagPool = 56,
  kTagThreshold = 55,
  kTagQuiesce = 77,
  kTagTcb = 25,
  kTagProtos = 31,
  kTagCiphers = 33,
  kTagSslFlags = 34,
  kTagKeyAndCert = 35,
};

// The record's header and trailer around the certificate and key.
constexpr uint32_t kRecordOverhead = 20;

// The offsets 4, 8 and 12 are the ones takeKeyAndCert fills with put32, so reader and writer must
// change together.
uint32_t keyLengthOf(const osmSslKeyAndCert_t* r) { return ose::get32(r, 4); }
uint32_t verificationOf(const osmSslKeyAndCert_t* r) { return ose::get32(r, 8); }
uint32_t certLengthOf(const osmSslKeyAndCert_t* r) { return ose::get32(r, 12); }
// The 20 bytes are the 16 of the header and 4 of the trailer: a 900-byte certificate with a
// 140-byte key makes 1060. The sum cannot wrap, because takeKeyAndCert stores no record whose
// total exceeds 32 bits.
uint32_t recordBytes(const osmSslKeyAndCert_t* r) { return kRecordOverhead + keyLengthOf(r) + certLengthOf(r); }
uint8_t* materialOf(osmSslKeyAndCert_t* r) { return r->header + sizeof r->header; }

// The pointer is writable because takeKeyAndCert wipes the material inside the request once it has
// been used.
uint8_t* at(ose::SIGNAL* request, size_t offset) { return reinterpret_cast<uint8_t*>(request) + offset; }

// The type is stored just as the request gave it, so values other than 0 and 1 need a text as
// well.
const char* certVerTypeText(uint32_t type) {
  switch (type) {
    case 0: return "CVT_CA";
    case 1: return "CVT_LITERAL";
    default: return "CVT_UNKNOWN";
  }
}

}  // namespace

osmcairntable_RealServiceEntry::osmcairntable_RealServiceEntry() : osmcairntable_ChildEntry(kRsKind) {}

// Goes through dropKeyAndCert so that the material is wiped before its memory returns to the heap.
osmcairntable_RealServiceEntry::~osmcairntable_RealServiceEntry() { dropKeyAndCert(); }

// Takes the id from the request as 16 bits and stores it in three places that have to agree: rsId,
// rsIdAgain and namedIndex.index.
void osmcairntable_RealServiceEntry::initTableEntryData(ose::SIGNAL** request, osmscpisl* registry,
                                                        osmcairntable_t* entityTables, uint8_t /*subscriber*/,
                                                        uint16_t epoch) {
  rsId = rsIdAgain = ose::get16(*request, T::kIndex);
  namedIndex.index = rsId;
  initCommon(registry, entityTables, epoch);
}

// Uses find, so asking about an unknown slice does not create a record for it. The pointer leads
// to the flag inside the record, which lets the caller change it in place.
uint8_t* osmcairntable_RealServiceEntry::existingSliceRecord(osm_sliceId slice) {
  const auto record = sliceData.find(slice);
  return record == sliceData.end() ? nullptr : &record->second.configured;
}

// The wipe must come before the free, and it reads both lengths from the header of the record.
// explicit_bzero is used because a plain memset just before a free may be optimized away.
// Resetting the pointer makes a second call, such as the destructor's, do nothing.
void osmcairntable_RealServiceEntry::dropKeyAndCert() {
  if (keyAndCert == nullptr) return;
  explicit_bzero(materialOf(keyAndCert), uint64_t(keyLengthOf(keyAndCert)) + certLengthOf(keyAndCert));
  loadmod::free(keyAndCert);
  keyAndCert = nullptr;
}

// Writes the whole configuration whether or not a field changed; which fields did change is kept
// apart in changedFields. Values of several bytes go through the put functions, which fixes their
// place in the item independently of how the members are laid out.
void osmcairntable_RealServiceEntry::addConfigureFields(osmcairntable_WorkItem& item) const {
  uint8_t address[12];
  ose::put32(address, 0, ipAddress);
  ose::put16(address, 4, port);
  ose::put16(address, 6, addressReserved);
  ose::put32(address, 8, realm);
  item.add(kTagAddress, sizeof address, address);
  item.add32(kTagAppType, vsAppServiceType);
  item.add32(kTagNpHandle, npHandle);
  item.add32(kTagCookieKey, cookieKey);
  item.add32(kTagPersistKey, persistNameKey);
  item.add32(kTagTranslation, clientAddressTranslationMask);
  item.add32(kTagPool, proxyIpPoolId);
  item.add32(kTagThreshold, ilSHCFailureRateThreshold);
  item.add8(kTagQuiesce, quiesceInProgress);
  item.add(kTagTcb, sizeof tcbParams, tcbParams);
  uint8_t protos[4], ciphers[18];
  for (size_t i = 0; i < 2; ++i) ose::put16(protos, 2 * i, sslProtos[i]);
  for (size_t i = 0; i < 9; ++i) ose::put16(ciphers, 2 * i, sslCiphers[i]);
  item.add(kTagProtos, sizeof protos, protos);
  item.add(kTagCiphers, sizeof ciphers, ciphers);
  // Byte 0 is renegotiation, byte 2 resumption and bytes 4 to 7 the statistics group. Byte 1 stays
  // 0 here; the virtual service's options carry sgcSupport in that place.
  uint8_t flags[8] = {renegotiation, 0, resumption, 0};
  ose::put32(flags, 4, statisticsGroup);
  item.add(kTagSslFlags, sizeof flags, flags);
  if (keyAndCert != nullptr) {
    item.add(kTagKeyAndCert, recordBytes(keyAndCert), keyAndCert);
  } else {
    // Without a record the tag is still sent, as 20 zero bytes. They read as a header whose two
    // lengths are 0, followed by the trailer.
    const uint8_t none[kRecordOverhead] = {};
    item.add(kTagKeyAndCert, sizeof none, none);
  }
}

// Stores what differs from the entry and marks its tag. When was is false the comparisons made
// here are skipped, so a first add marks a field even if the request happens to carry the value
// the entry started with.
void osmcairntable_RealServiceEntry::takeFields(ose::SIGNAL* request, bool was) {
  // The port and the reserved half share one word of the request, so they are joined the same way
  // for the comparison: port 443 is 0x01BB, and with a reserved half of 0 the word is 0x01BB0000.
  const uint32_t oldAddress[3] = {ipAddress, uint32_t(port) << 16 | addressReserved, realm};
  const uint32_t newAddress[3] = {ose::get32(request, T::kHostAddress), ose::get32(request, T::kPort),
                                  ose::get32(request, T::kHostRealm)};
  if (!was || std::memcmp(oldAddress, newAddress, sizeof oldAddress) != 0) {
    ipAddress = newAddress[0];
    // Takes the word apart again: 0x01BB0000 shifted right by 16 gives 443, and the cast on the
    // next line keeps the low 16 bits.
    port = uint16_t(newAddress[1] >> 16);
    addressReserved = uint16_t(newAddress[1]);
    realm = newAddress[2];
    changedFields.mark(kTagAddress);
  }
  takeField(vsAppServiceType, ose::get32(request, T::kServiceType), kTagAppType, was);
  takeField(npHandle, ose::get32(request, T::kHandle), kTagNpHandle, was);
  takeField(cookieKey, ose::get32(request, T::kNameKey), kTagCookieKey, was);
  takeField(persistNameKey, ose::get32(request, T::kPersistKey), kTagPersistKey, was);
  takeField(clientAddressTranslationMask, ose::get32(request, T::kTranslationMask), kTagTranslation, was);
  takeField(proxyIpPoolId, ose::get32(request, T::kPool), kTagPool, was);
  takeField(ilSHCFailureRateThreshold, ose::get32(request, T::kInlineThreshold), kTagThreshold, was);
  takeField(quiesceInProgress, ose::get8(request, T::kQuiescing), kTagQuiesce, was);
  if (!was || std::memcmp(tcbParams, at(request, T::kTcb), sizeof tcbParams) != 0) {
    std::memcpy(tcbParams, at(request, T::kTcb), sizeof tcbParams);
    changedFields.mark(kTagTcb);
  }
  // The codes are read into local arrays first, so that they are compared in the same form as the
  // stored ones and not as raw request bytes.
  uint16_t protos[2], ciphers[9];
  for (size_t i = 0; i < 2; ++i) protos[i] = ose::get16(request, T::kSslProtocols + 2 * i);
  for (size_t i = 0; i < 9; ++i) ciphers[i] = ose::get16(request, T::kSslCiphers + 2 * i);
  if (!was || std::memcmp(protos, sslProtos, sizeof protos) != 0) {
    std::memcpy(sslProtos, protos, sizeof protos);
    changedFields.mark(kTagProtos);
  }
  if (!was || std::memcmp(ciphers, sslCiphers, sizeof ciphers) != 0) {
    std::memcpy(sslCiphers, ciphers, sizeof ciphers);
    changedFields.mark(kTagCiphers);
  }
  const uint8_t reneg = ose::get8(request, T::kReneg), resume = ose::get8(request, T::kResume);
  const uint32_t group = ose::get32(request, T::kStatsGroup);
  // The three values travel under one tag, so a change in one stores all of them and marks them
  // together.
  if (!was || reneg != renegotiation || resume != resumption || group != statisticsGroup) {
    renegotiation = reneg;
    resumption = resume;
    statisticsGroup = group;
    changedFields.mark(kTagSslFlags);
  }
}

// Ends in one of three ways: the record is dropped, kept because nothing differs, or replaced by a
// fresh copy. The entry owns its copy and keeps no pointer into the request.
void osmcairntable_RealServiceEntry::takeKeyAndCert(ose::SIGNAL* request, bool was) {
  const uint32_t k = ose::get32(request, T::kPublicKeyLength), c = ose::get32(request, T::kCertLength);
  const uint32_t verification = ose::get32(request, T::kVerification);
  // The sum is made in 64 bits. In 32 bits the lengths 0xFFFFFFFF and 1 would add up to 0 and pass
  // for a request without key and certificate.
  const uint64_t n = uint64_t(k) + c;
  if (n == 0) {
    // Changed when a record goes, or on the first add; a server that never
    // had one is not configured again for it.
    if (!was || keyAndCert != nullptr) changedFields.mark(kTagKeyAndCert);
    // Has to follow the test above, which needs to see whether there still was a record.
    dropKeyAndCert();
    return;
  }
  // The lengths are corral's: only what lies within the request is read.
  if (T::kCertMaterial + n > ose::sigsize(&request)) {
    // No change is marked on this path, and realSvcAdd still goes on to finishAdd with the other
    // fields of the request.
    plainLine() << "RS rsId=" << rsId << " key and certificate beyond the request, kept as they were";
    postLine();
    return;
  }
  uint8_t* material = at(request, T::kCertMaterial);
  // The lengths are compared before the bytes, so memcmp runs only when the stored record holds
  // exactly n bytes of material.
  const bool same = was && keyAndCert != nullptr && keyLengthOf(keyAndCert) == k &&
                    verificationOf(keyAndCert) == verification && certLengthOf(keyAndCert) == c &&
                    std::memcmp(materialOf(keyAndCert), material, n) == 0;
  if (!same) {
    dropKeyAndCert();
    // The heap is asked with a 32-bit size. A total that does not fit, such as n = 0xFFFFFFF0 plus
    // 20, is treated like a failed allocation instead of being cut to a small block.
    void* record = n + kRecordOverhead > 0xFFFFFFFFu ? nullptr : loadmod::malloc(uint32_t(n + kRecordOverhead));
    if (record == nullptr) {
      // This path returns before the wipe at the end of the method, so it needs its own.
      explicit_bzero(material, n);
      OSM_RAISE(duza_osm_failed_internal_allocate, "osmSslKeyAndCert_t RS config");
      osmErrHandler::errOsmFatal();
      return;
    }
    keyAndCert = static_cast<osmSslKeyAndCert_t*>(record);
    // Clears header, material and trailer alike, so the reserved words go out as 0 and not as old
    // heap contents.
    std::memset(keyAndCert, 0, n + kRecordOverhead);
    ose::put32(keyAndCert, 4, k);
    ose::put32(keyAndCert, 8, verification);
    ose::put32(keyAndCert, 12, c);
    std::memcpy(materialOf(keyAndCert), material, n);
    changedFields.mark(kTagKeyAndCert);
  }
  // Reached both when the record was kept and when it was replaced. It must stay behind the
  // comparison and the copy, since both read the material from the request.
  explicit_bzero(material, n);
}

// The configured state is read once, before anything is taken, and steers both take methods.
// finishAdd comes last because fields and change marks have to be complete by then.
void osmcairntable_RealServiceEntry::realSvcAdd(ose::SIGNAL** request) {
  beginHandler(" CORRAL add");
  const bool was = realSvcConfigured != 0;
  takeFields(*request, was);
  takeKeyAndCert(*request, was);
  finishAdd(request);
}

bool osmcairntable_RealServiceEntry::realSvcDelete(ose::SIGNAL** request) {
  beginHandler(" CORRAL delete");
  return deleteEntry(request);
}

void osmcairntable_RealServiceEntry::realSvcDeactivate(ose::SIGNAL** request) {
  beginHandler(" CORRAL deactivate");
  deactivateEntry(request);
}

bool osmcairntable_RealServiceEntry::realSvcClosure(ose::SIGNAL** closure) { return closureEntry(closure); }

// The stored counters have a peak at index 1 that the report lacks, so report words 1 to 6 land at
// 2 to 7, word 7 at 8 and word 8 at 9. Words 0 and 7 are levels that replace the old value; the
// others are increments that are added.
void osmcairntable_RealServiceEntry::updateBasicStats(const scpiRsBasicStats_t* stats, uint32_t slot,
                                                      uint32_t engineIndex) {
  const uint32_t* w = stats->words;
  const auto record = sliceData.find(osm_sliceId{slot, engineIndex});
  if (record != sliceData.end()) {
    uint32_t* s = record->second.basic;
    s[0] = w[0];
    if (w[0] > s[1]) s[1] = w[0];
    for (size_t i = 1; i <= 6; ++i) s[i + 1] += w[i];
    s[8] = w[7];
    s[9] += w[8];
  }
  // The increments count for the entry even when the slice has no record, while the levels below
  // come from the slice records alone.
  for (size_t i = 1; i <= 6; ++i) basicStats[i + 1] += w[i];
  basicStats[9] += w[8];
  // Levels cannot be added up over time, so they are summed afresh over the slices. With slices at
  // 5 and 7 the entry shows 12; when the first then reports 3, it shows 10 and the peak stays 12.
  uint32_t current = 0, pooledTotal = 0;
  for (const auto& [slice, data] : sliceData) {
    current += data.basic[0];
    pooledTotal += data.basic[8];
  }
  basicStats[0] = current;
  basicStats[8] = pooledTotal;
  if (current > basicStats[1]) basicStats[1] = current;
}

// The report goes into the entry's totals even if the slice has no record, so the totals can be
// larger than the sum over the slices.
void osmcairntable_RealServiceEntry::updateSSLStats(const scpiRsSslStats_t* stats, uint32_t slot,
                                                    uint32_t engineIndex) {
  const auto record = sliceData.find(osm_sliceId{slot, engineIndex});
  if (record != sliceData.end()) addSslRecord(record->second.ssl, *stats);
  addSslRecord(sslStats, *stats);
}

void osmcairntable_RealServiceEntry::printTcb(int (*printer)(const char*, ...)) const {
  osm_printTcbHead(printer, tcbParams);
  osm_printTcbTos(printer, tcbParams);
}

// Returns after "absent", because the lines that follow read the header of the record.
void osmcairntable_RealServiceEntry::printSsl(int (*printer)(const char*, ...)) const {
  printer("         SSL Parameters:\n");
  osm_printSslCodes(printer, sslProtos, sslCiphers);
  printer("           Renegotiation support: %s\n", osm_yesNo(renegotiation));
  printer("           Resumption support   : %s\n", osm_yesNo(resumption));
  printer("           Statistics Group     : %u\n", statisticsGroup);
  printer("           Certificate  : %s\n", keyAndCert != nullptr ? "present" : "absent");
  if (keyAndCert == nullptr) return;
  printer("           Certificate Type     : %s\n", certVerTypeText(verificationOf(keyAndCert)));
  printer("           Certificate Length   : %u\n", certLengthOf(keyAndCert));
  printer("           Public Key Length   : %u\n", keyLengthOf(keyAndCert));
  printer("           Certificate          :\n");
  // The certificate only: the key follows it and is never printed.
  osm_printCertificate(printer, materialOf(keyAndCert), certLengthOf(keyAndCert));
}

// Walks the parents with the member loopIterator, not a local one, so it must not be called from
// inside another walk that uses it on the same entry.
void osmcairntable_RealServiceEntry::printInfo(int (*printer)(const char*, ...)) {
  printer("   -= Real Service (%d) =-\n", rsId);
  printer("      realSvcConfigured: %d\n", realSvcConfigured);
  printer("      Admin State: %s\n", osm_adminStateToString(adminState));
  printer("      Bound to Service Groups:\n");
  for (loopIterator = parents.begin(); loopIterator != parents.end(); ++loopIterator)
    printer("         SG:%03d\n", loopIterator->first);
  printer("      IP Address:x%08lx:%04d realm:%d\n", static_cast<unsigned long>(ipAddress), port, realm);
  printer("      vsAppServiceType: %d\n", vsAppServiceType);
  printer("      npHandle: 0x%08x\n", npHandle);
  printer("      cookieKey: 0x%08x\n", cookieKey);
  printer("      persistNameKey: 0x%08x\n", persistNameKey);
  printer("      clientAddressTranslationMask: %d\n", clientAddressTranslationMask);
  printer("      Proxy IP Pool ID: %d\n", proxyIpPoolId);
  printer("      ilSHCFailureRateThreshold: %d\n", ilSHCFailureRateThreshold);
  printer("      quiesceInProgress: %d\n", quiesceInProgress);
  printTcb(printer);
  printSsl(printer);
  printer("   -= End Real Service (%d) =-\n", rsId);
}

}  // namespace duza
