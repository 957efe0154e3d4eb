// The slice's configuration tables: the entries, their SSL settings,
// statistics and dumps.
#include "duza/fastpath/scpitable.h"

#include <cstring>
#include <new>
#include <utility>

#include "duza/fastpath/fp_global_data.h"
#include "duza/fastpath/fp_output.h"
#include "duza/mgmt/osm_enum_texts.h"
#include "loadmod/heap/heap.h"

namespace duza {
namespace {

// SSL and TLS version numbers in their wire form, the major number in the high byte and the minor
// in the low one; TLS 1.0 counts as 3.1 there, hence 0x0301. setProtos compares whole 16-bit
// values with these two.
constexpr uint16_t kSslv3 = 0x0300;
constexpr uint16_t kTlsv1 = 0x0301;
// The cipher suite codes that setCiphers lets through, for virtual and real services alike. Their
// order plays no part, since acceptedCipher tests membership alone; the order of a stored list
// comes from the configuration.
constexpr uint32_t kAcceptedCiphers[] = {3, 4, 5, 8, 9, 10, 47, 98, 100};

// Creates the slot's entry when empty, then puts it back to `fresh`.
template <typename Entry, size_t N>
bool allocate(Entry* (&slots)[N], uint32_t id, Entry fresh) {
  // An occupied slot keeps its object and has the contents overwritten in place, so pointers to
  // the entry itself stay valid over a reset. The id indexes the array directly and has to be
  // below N.
  if (slots[id] == nullptr) {
    slots[id] = new (std::nothrow) Entry{};
    // The nothrow form turns exhausted memory into a null pointer, so the slot stays empty and the
    // caller gets false instead of an exception.
    if (slots[id] == nullptr) return false;
  }
  *slots[id] = std::move(fresh);
  // These two come after the overwrite, which would otherwise replace them with the values in
  // `fresh`. countUp and countDown test configured and not state, so counting works from here on
  // although the entry is still INACTIVE.
  slots[id]->state = INACTIVE;
  slots[id]->configured = 1;
  return true;
}

// The entry polled or dumped; an empty slot means the tables disagree with
// the subscriber manager, which the process does not survive.
template <typename Entry, size_t N>
Entry* required(Entry* const (&slots)[N], uint32_t id, const char* fatalText) {
  // The callers test the result for null as well, so they touch neither the entry nor the caller's
  // record if fp_errorLine returns.
  Entry* entry = scpitable_slot(slots, id);
  if (entry == nullptr) fp::fp_errorLine("scpitable", __LINE__, fatalText);
  return entry;
}

// One helper serves the five kinds of entry, as they all have configured and basicStats. Unlike in
// required(), a missing entry is no error here: the event is dropped. The index must lie within
// the basicStats of that kind.
template <typename Entry>
void countUp(Entry* entry, uint32_t index) {
  if (entry != nullptr && entry->configured != 0) ++entry->basicStats[index];
}
// The count stops at zero. The polls clear most counters, so a decrement can arrive when the
// matching increment has already been reported and wiped; it then changes nothing.
template <typename Entry>
void countDown(Entry* entry, uint32_t index) {
  if (entry != nullptr && entry->configured != 0 && entry->basicStats[index] > 0) --entry->basicStats[index];
}

// Both flags are cleared first, so the list replaces the earlier setting instead of adding to it.
// Other versions are ignored and duplicates change nothing: a list of 0x0301 and 0x0302 gives
// sslv3 0 and tlsv1 1, and a list with neither known version turns both off.
void setProtos(const osmSslProtos_t& protos, uint8_t& sslv3, uint8_t& tlsv1) {
  sslv3 = 0;
  tlsv1 = 0;
  for (uint16_t version : protos.versions) {
    if (version == kSslv3) sslv3 = 1;
    if (version == kTlsv1) tlsv1 = 1;
  }
}

bool acceptedCipher(uint32_t suite) {
  for (uint32_t accepted : kAcceptedCiphers)
    if (suite == accepted) return true;
  return false;
}

// The longest prefix of accepted codes, then the end marks.
void setCiphers(const osmSslCiphers_t& in, uint32_t (&stored)[kScpiCiphers]) {
  // The end marks go in before the copy, so a list shorter than the previous one leaves no old
  // codes behind it.
  for (uint32_t& cipher : stored) cipher = kScpiCipherEnd;
  // A refused code ends the loop, it is not skipped: suites 4, 5, 6, 10 are stored as 4, 5 and end
  // marks, and 10 is dropped although it is an accepted code. The bound is tested before the suite
  // is read. A list that fills the array has no end mark after it.
  for (uint32_t i = 0; i < kScpiCiphers && acceptedCipher(in.suites[i]); ++i) stored[i] = in.suites[i];
}

// The SSL poll record: the two levels first, then the two event counts,
// which the poll clears.
void pollSsl(uint32_t (&counters)[SslStats::count], scpiVsSslStats_t* stats) {
  stats->words[0] = counters[SslStats::currentConnections];
  stats->words[1] = counters[SslStats::peakConnections];
  stats->words[2] = counters[SslStats::handshakesSuccess];
  stats->words[3] = counters[SslStats::handshakesFailure];
  // Clearing follows the copy, so a record holds the handshakes since the previous poll. The two
  // connection levels are left alone, because clearing them would lose the connections that are
  // still open.
  counters[SslStats::handshakesSuccess] = 0;
  counters[SslStats::handshakesFailure] = 0;
}

const char* yesNo(uint8_t flag, const char* yes, const char* no) { return flag != 0 ? yes : no; }

// These types get an SSL section in the dump. They are the same five that nnPeOf sends to the SRP
// when a template is written, so the two lists have to change together. Types 10 and 4097 are in
// ftpAppType too.
bool sslAppType(uint32_t type) { return type == 2 || type == 4 || type == 6 || type == 10 || type == 4097; }
bool ftpAppType(uint32_t type) { return type == 9 || type == 10 || type == 4096 || type == 4097; }

// The loop ends at the first end mark or at the end of the array, since a full list carries no
// mark. The format has to take an unsigned index and then a string; the two callers differ in the
// indentation they pass.
void dumpCiphers(const uint32_t (&ciphers)[kScpiCiphers], const char* format, scpitable_PrintFn print) {
  for (uint32_t i = 0; i < kScpiCiphers && ciphers[i] != kScpiCipherEnd; ++i)
    print(format, i, tls_suiteToString(ciphers[i]));
}

}  // namespace

// A value outside the three known states still gives a printable string, so a dump can pass the
// result to %s without a test.
const char* getEntryState(uint32_t state) {
  switch (state) {
    case INACTIVE: return "INACTIVE";
    case ACTIVE: return "ACTIVE";
    case DEACTIVATING: return "DEACTIVATING";
    default: return "UNKNOWN";
  }
}

// The buckets need their list heads set up before a template is filed, searched for or dumped, as
// the list calls work on these heads.
scpitable_Tables::scpitable_Tables() {
  for (dbl_ll_list& bucket : tcbHash_) dbl_ll_InitList(&bucket);
}

// The highest ids are valid slots themselves, hence the <= in the loops. Virtual and real service
// entries point at templates but do not free them; the hash owns the templates, so its buckets are
// emptied separately at the end.
scpitable_Tables::~scpitable_Tables() {
  for (uint32_t id = 0; id <= kScpiMaxVsId; ++id) deallocateVSEntry(id);
  for (uint32_t id = 0; id <= kScpiMaxQpId; ++id) deallocateQPEntry(id);
  for (uint32_t id = 0; id <= kScpiMaxPpId; ++id) deallocatePPEntry(id);
  for (uint32_t id = 0; id <= kScpiMaxSgId; ++id) deallocateSGEntry(id);
  for (uint32_t id = 0; id <= kScpiMaxRsId; ++id) deallocateRSEntry(id);
  for (dbl_ll_list& bucket : tcbHash_) {
    // The first link is fetched anew on each pass, because the call below unlinks and deletes the
    // entry; stepping on from a deleted one would read freed memory. The loop ends because each
    // call shortens the list by one.
    while (auto* entry = static_cast<scpitable_TcbTemplateEntry*>(dbl_ll_GetFirstLink(&bucket))) {
      deallocateTcbTemplateEntry(entry);
    }
  }
}

bool scpitable_Tables::allocateVSEntry(uint32_t vsID) {
  scpitable_VirtualServiceEntry fresh{};
  // The list is filled with end marks so that a service without configured ciphers reads as having
  // none, which is where dumpCiphers stops.
  for (uint32_t& cipher : fresh.ciphers) cipher = kScpiCipherEnd;
  return allocate(virtualService_p, vsID, std::move(fresh));
}
// The empty braces become a value-initialised entry whose type is deduced from the slot array
// alone. The counters are replaced along with the rest, so allocating an id a second time restarts
// its statistics.
bool scpitable_Tables::allocateQPEntry(uint32_t qpID) { return allocate(requestPolicy_p, qpID, {}); }
bool scpitable_Tables::allocatePPEntry(uint32_t ppID) { return allocate(responsePolicy_p, ppID, {}); }
bool scpitable_Tables::allocateSGEntry(uint32_t sgID) {
  scpitable_ServiceGroupEntry fresh{};
  // A group has a retry count of 1 until its configuration sets another; its remaining fields
  // start from their defaults.
  fresh.retryCount = 1;
  return allocate(serviceGroup_p, sgID, std::move(fresh));
}
bool scpitable_Tables::allocateRSEntry(uint32_t rsID) { return allocate(realService_p, rsID, {}); }

// Frees what the entry owns but leaves the entry itself in use, with null pointers and zero
// lengths, so that nothing later reads or frees the old buffers. keyBitLength is not reset;
// dumpVsSsl prints it just while a key is loaded.
void scpitable_releaseKeyAndCertificate(scpitable_VirtualServiceEntry& vs) {
  if (vs.privateKey != nullptr) {
    // The key must not outlive the service in freed memory.
    volatile uint8_t* key = vs.privateKey;
    // The writes go through a volatile pointer, so the compiler cannot drop them as stores to
    // memory that is about to be freed. The loop covers the full buffer and not merely
    // privateKeyLength bytes, so the buffer has to be kScpiPrivateKeyBytes long.
    for (uint32_t i = 0; i < kScpiPrivateKeyBytes; ++i) key[i] = 0;
    // Key and certificate go back to the loadmod heap, so they have to be allocated from it;
    // mixing them with new and delete would corrupt the heap.
    loadmod::free(vs.privateKey);
  }
  loadmod::free(vs.certShd);
  vs.privateKey = nullptr;
  vs.privateKeyLength = 0;
  vs.certShd = nullptr;
  vs.certShdLength = 0;
}

// An empty slot is no error, since the destructor walks through all ids. The key and certificate
// go first, because deleting the entry would lose the pointers to them. The TCB template stays in
// the hash and its use count is not touched here.
void scpitable_Tables::deallocateVSEntry(uint32_t vsID) {
  scpitable_VirtualServiceEntry* vs = virtualService_p[vsID];
  if (vs == nullptr) return;
  scpitable_releaseKeyAndCertificate(*vs);
  delete vs;
  virtualService_p[vsID] = nullptr;
}

// Deleting a null pointer does nothing, so an empty slot needs no test here or in the two methods
// below. Setting the slot to null makes later lookups see the id as gone and a repeated call
// harmless.
void scpitable_Tables::deallocateQPEntry(uint32_t qpID) {
  delete requestPolicy_p[qpID];
  requestPolicy_p[qpID] = nullptr;
}

void scpitable_Tables::deallocatePPEntry(uint32_t ppID) {
  delete responsePolicy_p[ppID];
  responsePolicy_p[ppID] = nullptr;
}

void scpitable_Tables::deallocateSGEntry(uint32_t sgID) {
  delete serviceGroup_p[sgID];
  serviceGroup_p[sgID] = nullptr;
}

// The entry owns its SSL block and the block owns the certificate chain, so they are freed from
// the inside out. The chain is released with the array form of delete and must therefore come from
// the array form of new. The template remains in the hash.
void scpitable_Tables::deallocateRSEntry(uint32_t rsID) {
  scpitable_RealServiceEntry* rs = realService_p[rsID];
  if (rs == nullptr) return;
  if (rs->sslBlock != nullptr) {
    delete[] rs->sslBlock->certChain;
    delete rs->sslBlock;
  }
  delete rs;
  realService_p[rsID] = nullptr;
}

// Just the outstanding state goes back to empty, so the result of a finished verification is kept.
// Empty slots and real services without an SSL block are passed over.
void scpitable_Tables::forgetOutstandingCertVerifies() {
  for (scpitable_RealServiceEntry* rs : realService_p)
    if (rs != nullptr && rs->sslBlock != nullptr && rs->sslBlock->certVerifyState == kCertVerifyOutstanding)
      rs->sslBlock->certVerifyState = kCertVerifyEmpty;
}

// Places the low 12 bits of policyOffset in bits 23..12 of the handle and keeps the other bits.
// With handle 0x12345678 and offset 0x1ABC, the offset is cut to 0xABC and the result is
// 0x12ABC678. The slot must be filled. A template already written to the TTE keeps the handle it
// was written with.
void scpitable_Tables::updateVSPolicyOffset(uint32_t vsID) {
  scpitable_VirtualServiceEntry* vs = virtualService_p[vsID];
  vs->dlePeHandle = (vs->dlePeHandle & ~0x00FFF000u) | (vs->policyOffset & 0xFFF) << 12;
}

// The virtual service must have been allocated before this or modifyVsSslCiphers is called. Both
// replace the stored setting as a whole.
void scpitable_Tables::modifyVsSslProto(uint32_t vsID, const osmSslProtos_t& protos) {
  scpitable_VirtualServiceEntry* vs = virtualService_p[vsID];
  setProtos(protos, vs->sslv3Supported, vs->tlsv1Supported);
}

void scpitable_Tables::modifyVsSslCiphers(uint32_t vsID, const osmSslCiphers_t& ciphers) {
  setCiphers(ciphers, virtualService_p[vsID]->ciphers);
}

// The SSL settings of a real service live in a separate block, so both the entry and its sslBlock
// must exist before this or modifyRsSslCiphers is called.
void scpitable_Tables::modifyRsSslProto(uint32_t rsID, const osmSslProtos_t& protos) {
  scpitable_RsSslBlock* ssl = realService_p[rsID]->sslBlock;
  setProtos(protos, ssl->sslv3Supported, ssl->tlsv1Supported);
}

void scpitable_Tables::modifyRsSslCiphers(uint32_t rsID, const osmSslCiphers_t& ciphers) {
  setCiphers(ciphers, realService_p[rsID]->sslBlock->ciphers);
}

void scpitable_Tables::pollVSBasicStats(uint32_t vsID, scpiVsBasicStats_t* stats) {
  scpitable_VirtualServiceEntry* vs = required(virtualService_p, vsID, "virtualService_p[vsID] == NULL");
  if (vs == nullptr) return;
  for (uint32_t i = 0; i < VSStats::count; ++i) {
    stats->words[i] = vs->basicStats[i];
    // clientSessions is a level that scpivs_decStat can lower later, so it survives the poll. The
    // other counters restart at zero and report what happened since the previous poll.
    if (i != VSStats::clientSessions) vs->basicStats[i] = 0;
  }
}

void scpitable_Tables::pollVSSSLStats(uint32_t vsID, scpiVsSslStats_t* stats) {
  scpitable_VirtualServiceEntry* vs = required(virtualService_p, vsID, "virtualService_p[vsID] == NULL");
  if (vs != nullptr) pollSsl(vs->sslStats, stats);
}

void scpitable_Tables::pollQPBasicStats(uint32_t qpID, scpiQpBasicStats_t* stats) {
  scpitable_RequestPolicyEntry* qp = required(requestPolicy_p, qpID, "requestPolicy_p[qpID] == NULL");
  if (qp == nullptr) return;
  stats->qpID = qpID;
  // The exchange reads a counter and clears it in one expression, so a field cannot be reported
  // without being reset. This record carries the policy's id, whereas the virtual and real service
  // polls fill in counters alone.
  stats->policyHits = std::exchange(qp->basicStats[QPStats::policyHits], 0);
  stats->sorryServiceHits = std::exchange(qp->basicStats[QPStats::sorryServiceHits], 0);
  stats->cookieForwards = std::exchange(qp->basicStats[QPStats::cookieForwards], 0);
  stats->pooled = std::exchange(qp->basicStats[QPStats::pooled], 0);
}

void scpitable_Tables::pollPPBasicStats(uint32_t ppID, scpiPpBasicStats_t* stats) {
  scpitable_ResponsePolicyEntry* pp = required(responsePolicy_p, ppID, "responsePolicy_p[ppID] == NULL");
  if (pp == nullptr) return;
  stats->ppID = ppID;
  stats->policyHits = std::exchange(pp->basicStats[PPStats::policyHits], 0);
  stats->sorryServiceHits = std::exchange(pp->basicStats[PPStats::sorryServiceHits], 0);
  stats->cookieInserts = std::exchange(pp->basicStats[PPStats::cookieInserts], 0);
}

void scpitable_Tables::pollSGBasicStats(uint32_t sgID, scpiSgBasicStats_t* stats) {
  scpitable_ServiceGroupEntry* sg = required(serviceGroup_p, sgID, "serviceGroup_p[sgID] == NULL");
  if (sg == nullptr) return;
  stats->sgID = sgID;
  stats->count = std::exchange(sg->basicStats[SGStats::emptySelectionTable], 0);
}

void scpitable_Tables::pollRSBasicStats(uint32_t rsID, scpiRsBasicStats_t* stats) {
  scpitable_RealServiceEntry* rs = required(realService_p, rsID, "realService_p[rsID] == NULL");
  if (rs == nullptr) return;
  // The record's word order differs from the counter order: word i is taken from counter
  // kOrder[i], so word 1 holds counter 3 and word 7 holds counter 1. The indices 0 to 8 each
  // appear once, so no counter is lost or sent twice.
  static constexpr uint32_t kOrder[RSStats::count] = {0, 3, 4, 5, 6, 7, 8, 1, 2};
  for (uint32_t i = 0; i < RSStats::count; ++i) stats->words[i] = rs->basicStats[kOrder[i]];
  // Clearing waits for the whole copy, since it runs in counter order: done in the loop above, it
  // would wipe counter 1 at i = 1, before word 7 had read it. serverSessions is a level and is
  // kept.
  for (uint32_t i = 0; i < RSStats::count; ++i) {
    if (i != RSStats::serverSessions) rs->basicStats[i] = 0;
  }
}

void scpitable_Tables::pollRSSSLStats(uint32_t rsID, scpiRsSslStats_t* stats) {
  scpitable_RealServiceEntry* rs = required(realService_p, rsID, "realService_p[rsID] == NULL");
  if (rs != nullptr) pollSsl(rs->sslStats, stats);
}

void scpitable_printBin(const uint8_t* data, uint32_t count, scpitable_PrintFn print) {
  print("           ");
  for (uint32_t i = 0; i < count; ++i) {
    // The break comes before a byte that starts a new row, not after a full row, so 16 bytes make
    // one row without an empty one below. 20 bytes print as rows of 16 and 4; a count of 0 prints
    // the indent and a newline.
    if (i != 0 && i % 16 == 0) print("\n           ");
    print("%02x ", data[i]);
  }
  print("\n");
}

// With withHash the dump ends with the whole template hash, not merely the template of this
// service. The entry is read and printed without changing its counters, unlike in the polls.
void scpitable_Tables::dumpVSEntry(uint32_t vsID, scpitable_PrintFn print, bool withHash) {
  const scpitable_VirtualServiceEntry* vs = required(virtualService_p, vsID, "virtualService_p[vsID] == NULL");
  if (vs == nullptr) return;
  print("--== Virtual Service Table Entry (%04d) ==--\n", vsID);
  print("State: %s\n", getEntryState(vs->state));
  print("First Service Group ID: %03d\n", vs->firstSgId);
  print("L4 Src Address Persist: %s\n", yesNo(vs->l4SrcPersist, "ENABLED", "DISABLED"));
  print("L4 Src Address Mask: %d\n", vs->l4SrcMask);
  print("Policy Offset: %d\n", vs->policyOffset);
  print("DLE PeHandle: 0x%08x\n", vs->dlePeHandle);
  print("SRP PeHandle: 0x%08x\n", vs->srpPeHandle);
  print("TCB Stats offset: %d\n", vs->tcbStatOffset);
  print("TCB Template Info:\n");
  if (vs->tcbTemplate != nullptr) {
    dumpTemplate(vs->tcbTemplate, print);
  } else {
    print("   No Template\n");
  }
  // The two tests are independent: types 10 and 4097 print both sections, the SSL one first, while
  // type 9 prints the FTP section alone.
  if (sslAppType(vs->appSvcType)) dumpVsSsl(*vs, print);
  if (ftpAppType(vs->appSvcType)) dumpVsFtp(*vs, print);
  print("NP Handle: 0x%08x\n", vs->npHandle);
  print("Disable SYN Cookies: %d\n", vs->disableSynCookies);
  print("Client First Protocol: %d\n", vs->clientFirstProtocol);
  dumpVsListen(*vs, print);
  print("--== End of Virtual Service Table Entry ==--\n");
  if (withHash) dumpTCBHashTable(print);
}

// Where the TCP engine takes the service's connections on this slice, as
// its listen entry holds it: the operator's check that the place reached it.
void scpitable_Tables::dumpVsListen(const scpitable_VirtualServiceEntry& vs, scpitable_PrintFn print) {
  // listenHeld is meaningful just while listening is set, so an address left there from before is
  // not shown.
  if (vs.listening == 0) {
    print("Listen Entry: none\n");
    return;
  }
  const scpitable_ListenPlace& at = vs.listenHeld;
  // The address is a number with its first octet in the top byte. The shifts bind tighter than the
  // masks, so each octet is moved down first and then cut to 8 bits. The casts give %u the
  // argument type it takes.
  print("Listen Entry: %u.%u.%u.%u:%u realm:%u\n", unsigned(at.address >> 24), unsigned(at.address >> 16 & 0xFF),
        unsigned(at.address >> 8 & 0xFF), unsigned(at.address & 0xFF), unsigned(at.port), unsigned(at.realm));
}

// The key itself is never printed: a dump reaches consoles and logs.
void scpitable_Tables::dumpVsSsl(const scpitable_VirtualServiceEntry& vs, scpitable_PrintFn print) const {
  print("      SSL Data:\n");
  print("         SPP Cert Stream: %s\n", yesNo(vs.certStreamValid, "valid", "invalid"));
  if (vs.certStreamValid != 0) {
    print("         SPP Cert Stream SSN: %08x\n", vs.certStream.ssn);
    print("         SPP Cert Stream NSN: %08x\n", vs.certStream.nsn);
  }
  // The length is printed without a key too, when it is 0 after a release; the lines that follow
  // depend on the key being present.
  print("         Key Length  : %u\n", vs.privateKeyLength);
  if (vs.privateKey != nullptr) {
    print("         Key Bit len : %u\n", vs.keyBitLength);
    print("         Private Key : (scrubbed)\n");
  }
  // Both the pointer and the length are tested, so a buffer without contents is reported as length
  // 0 and not as an empty hex block.
  if (vs.certShd != nullptr && vs.certShdLength != 0) {
    print("         CertShd Length : %u\n", vs.certShdLength);
    print("         CertShd:\n");
    scpitable_printBin(vs.certShd, vs.certShdLength, print);
  } else {
    print("         CertShd Length : 0\n");
  }
  print("         Reneg supp   : %s\n", yesNo(vs.renegSupported, "yes", "no"));
  print("         SGC support  : %s\n", yesNo(vs.sgcSupported, "yes", "no"));
  print("         Resume supp  : %s\n", yesNo(vs.resumeSupported, "yes", "no"));
  print("         Stats Group  : %u\n", vs.sslStatsGroup);
  print("         SSLv3 supp   : %s\n", yesNo(vs.sslv3Supported, "yes", "no"));
  print("         TLSv1 supp   : %s\n", yesNo(vs.tlsv1Supported, "yes", "no"));
  print("         Ciphers      :\n");
  dumpCiphers(vs.ciphers, "         Ciphers[%02u]  : %s\n", print);
  print("       END SSL Data:\n");
}

void scpitable_Tables::dumpVsFtp(const scpitable_VirtualServiceEntry& vs, scpitable_PrintFn print) const {
  // dumpVSEntry comes here for types 9, 10, 4096 and 4097, so whatever is not control is a data
  // service. The port manager's state is printed for the data services alone.
  const bool control = vs.appSvcType == 9 || vs.appSvcType == 10;
  print("      FTP %s:\n", control ? "Ctl" : "Data");
  print("        dataVsId          : %d\n", vs.ftpDataVsId);
  print("        activeDataPort    : %d\n", vs.activeDataPort);
  print("        pasvStartPort     : %d\n", vs.pasvStartPort);
  print("        pasvEndPort       : %d\n", vs.pasvEndPort);
  print("        maxDataConnections: %d\n", vs.maxDataConnections);
  if (!control) {
    print("        Ftp Port Manager start:\n");
    vs.portMgr.dump(print, "          ");
    print("        Ftp Port Manager end:\n");
  }
}

void scpitable_Tables::dumpRSEntry(uint32_t rsID, scpitable_PrintFn print, bool withHash) {
  const scpitable_RealServiceEntry* rs = required(realService_p, rsID, "realService_p[rsID] == NULL");
  if (rs == nullptr) return;
  print("--== Real Service Table Entry (%04d) ==--\n", rsID);
  print("State: %s\n", getEntryState(rs->state));
  print("IP Address:x%08lx:%04d realm:%d\n", static_cast<unsigned long>(rs->ipAddress), rs->port, rs->realm);
  print("Client Address Translation Mask: 0x%08X\n", rs->catMask);
  print("Proxy IP Pool ID: %d\n", rs->proxyIpPool);
  print("DLE PeHandle: 0x%08x\n", rs->dlePeHandle);
  print("SRP PeHandle: 0x%08x\n", rs->srpPeHandle);
  print("TCB Stats offset: %d\n", rs->tcbStatOffset);
  print("NP Handle: 0x%08x\n", rs->npHandle);
  print("Switch Managed Cookie Key: 0x%08X\n", rs->smcKey);
  print("Persist Name Key: 0x%08X\n", rs->persistNameKey);
  print("ilSHC Failure Rate Threshold: %d\n", rs->ilShcFailureRateThreshold);
  print("Quiescing: %d\n", rs->quiescing);
  // A missing template is left out silently here, where the virtual service dump prints "No
  // Template". The SSL section depends on the block being present and not on a service type.
  if (rs->tcbTemplate != nullptr) dumpTemplate(rs->tcbTemplate, print);
  if (rs->sslBlock != nullptr) dumpRsSsl(*rs->sslBlock, print);
  print("--== End of Real Service Table Entry ==--\n");
  if (withHash) dumpTCBHashTable(print);
}

void scpitable_Tables::dumpRsSsl(const scpitable_RsSslBlock& ssl, scpitable_PrintFn print) const {
  print("SSL Data:\n");
  if (ssl.certChain != nullptr && ssl.certChainLength != 0) {
    print("   Cert Length : %u\n", ssl.certChainLength);
    print("   Cert Chain  :\n");
    scpitable_printBin(ssl.certChain, ssl.certChainLength, print);
  } else {
    print("   Cert Length : 0\n");
  }
  // Type 0 is printed as CA and any other value as Literal, so an unexpected value cannot be told
  // from a literal one in the dump.
  print("   Cert Type : %s\n", ssl.certType == 0 ? "CA" : "Literal");
  print("   Public Key Length : %u\n", ssl.publicKeyLength);
  if (ssl.publicKeyLength != 0) {
    print("   Public Key        :\n");
    scpitable_printBin(ssl.publicKey, ssl.publicKeyLength, print);
  }
  print("   Reneg supp   : %s\n", yesNo(ssl.renegSupported, "yes", "no"));
  print("   Resume supp  : %s\n", yesNo(ssl.resumeSupported, "yes", "no"));
  print("   Stats Group  : %u\n", ssl.sslStatsGroup);
  print("   SSLv3 supp   : %s\n", yesNo(ssl.sslv3Supported, "yes", "no"));
  print("   TLSv1 supp   : %s\n", yesNo(ssl.tlsv1Supported, "yes", "no"));
  print("   Ciphers      :\n");
  dumpCiphers(ssl.ciphers, "   Ciphers[%02u]  : %s\n", print);
  print("END SSL Data:\n");
}

void scpitable_Tables::dumpQPEntry(uint32_t qpID, scpitable_PrintFn print) {
  const scpitable_RequestPolicyEntry* qp = required(requestPolicy_p, qpID, "requestPolicy_p[qpID] == NULL");
  if (qp == nullptr) return;
  print("--== Request Policy Table Entry (%04d) ==--\n", qpID);
  print("State: %s\n", getEntryState(qp->state));
  print("Service Group ID: %d\n", qp->sgId);
  print("UsePooledConnections: %s\n", yesNo(qp->usePooledConnections, "true", "false"));
  print("PersistType: %s\n", osm_stickyTypeToString(qp->persistType));
  print("Src Address Mask: x%08lx \n", static_cast<unsigned long>(qp->srcAddrMask));
  print("Sorry Action Type: %s\n", osm_sorryActionTypeToString(qp->sorryActionType));
  // The precision limits the output to the size of the field, so text that fills it without a
  // terminating zero is not read beyond its end. The cast is needed because the * precision takes
  // an int. dumpPPEntry does the same.
  print("Sorry Action Data:\n%.*s\n", int(kScpiSorryDataBytes), qp->sorryActionData);
  print("Sorry Service Stream Chunk SSN: %u\n", qp->sorryStream.ssn);
  print("Sorry Service Stream Chunk NSN: %u\n", qp->sorryStream.nsn);
  print("Sorry Service Stream Chunk Valid: %s\n", yesNo(qp->sorryStreamValid, "true", "false"));
  print("Request Policy Action Type: %s\n", osm_reqPolicyActionToString(qp->reqPolicyAction));
  print("Config Epoch: %u\n", qp->configEpoch);
  print("--== End of Request Policy Table Entry ==--\n");
}

void scpitable_Tables::dumpPPEntry(uint32_t ppID, scpitable_PrintFn print) {
  const scpitable_ResponsePolicyEntry* pp = required(responsePolicy_p, ppID, "responsePolicy_p[ppID] == NULL");
  if (pp == nullptr) return;
  print("--== Response Policy Table Entry (%04d) ==--\n", ppID);
  print("State: %s\n", getEntryState(pp->state));
  print("Response Policy Action Type: %s\n", osm_ppActionToString(pp->ppAction));
  print("Sorry Action Type: %s\n", osm_sorryActionTypeToString(pp->sorryActionType));
  print("Sorry Action Data:\n%.*s\n", int(kScpiSorryDataBytes), pp->sorryActionData);
  print("Sorry Service Stream Chunk SSN: %u\n", pp->sorryStream.ssn);
  print("Sorry Service Stream Chunk NSN: %u\n", pp->sorryStream.nsn);
  print("Sorry Service Stream Chunk Valid: %s\n", yesNo(pp->sorryStreamValid, "true", "false"));
  print("InsertCookie: %s\n", yesNo(pp->insertCookie, "true", "false"));
  print("InlineHealthCheckFailure: %s\n", yesNo(pp->inlineHcFailure, "true", "false"));
  print("Config Epoch: %u\n", pp->configEpoch);
  print("--== End of Response Policy Table Entry ==--\n");
}

void scpitable_Tables::dumpSGEntry(uint32_t sgID, scpitable_PrintFn print) {
  const scpitable_ServiceGroupEntry* sg = required(serviceGroup_p, sgID, "serviceGroup_p[sgID] == NULL");
  if (sg == nullptr) return;
  print("--== Service Group Table Entry (%04d) ==--\n", sgID);
  print("State: %s\n", getEntryState(sg->state));
  print("\n");
  print("FULCRUM Type: %s\n", osm_fulcrumTypeToString(sg->fulcrumType));
  print("Inline Health Check: %s\n", yesNo(sg->inlineHealthCheck, "true", "false"));
  print("Retry Count: %d\n", sg->retryCount);
  print("Policy Offset: %d\n", sg->policyOffset);
  print("--== End of Service Group Table Entry ==--\n");
}

// These functions find the entry through the slice's global data and leave the null and configured
// tests to countUp and countDown. The index comes from the statistics of the same kind of entry,
// here VSStats.
void scpivs_incStat(uint32_t vsID, uint32_t index, fp_GlobalData* gd) { countUp(gd->tables.getVS(vsID), index); }
void scpivs_decStat(uint32_t vsID, uint32_t index, fp_GlobalData* gd) { countDown(gd->tables.getVS(vsID), index); }
void scpiqp_incStat(uint32_t qpID, uint32_t index, fp_GlobalData* gd) { countUp(gd->tables.getQP(qpID), index); }
void scpiqp_decStat(uint32_t qpID, uint32_t index, fp_GlobalData* gd) { countDown(gd->tables.getQP(qpID), index); }
void scpipp_incStat(uint32_t ppID, uint32_t index, fp_GlobalData* gd) { countUp(gd->tables.getPP(ppID), index); }
void scpipp_decStat(uint32_t ppID, uint32_t index, fp_GlobalData* gd) { countDown(gd->tables.getPP(ppID), index); }
void scpisg_incStat(uint32_t sgID, uint32_t index, fp_GlobalData* gd) { countUp(gd->tables.getSG(sgID), index); }
void scpisg_decStat(uint32_t sgID, uint32_t index, fp_GlobalData* gd) { countDown(gd->tables.getSG(sgID), index); }
void scpirs_incStat(uint32_t rsID, uint32_t index, fp_GlobalData* gd) { countUp(gd->tables.getRS(rsID), index); }
void scpirs_decStat(uint32_t rsID, uint32_t index, fp_GlobalData* gd) { countDown(gd->tables.getRS(rsID), index); }

}  // namespace duza
