// The virtual-services layer's client of the subscriber manager.

#include "duza/osmapi/osmapi.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <new>

#include "duza/osmapi/osm_signals.h"
#include "loadmod/heap/heap.h"
#include "ose/arena.h"
#include "ose/bytes.h"
#include "utils/dbg.h"
#include "utils/dispatch.h"
#include "utils/ezns.h"
#include "utils/kalloc.h"

namespace duza {
namespace {

// Keeps track of one peer process, the manager of a virtual switch, and turns calls into signals
// sent to it. osmapi_Initialize ties two signal handlers and two name callbacks to one
// osmapi_GlobalData, whose `holder`, `presented`, `osmPid` and attach fields they move as the
// manager gains its name, announces itself and ends. The request functions go through request(),
// which refuses while `osmPid` is zero, fill the zeroed buffer and pass it to send(). They return
// 1 for sent and 0 for not sent, without waiting; osmapi_Purge blocks for its answer and, like
// osmapi_Initialize, returns 0 for success.
osmapi_GlobalData* globals(uint32_t user) { return ose::fromWord32<osmapi_GlobalData>(user); }

uint8_t* bytes(ose::SIGNAL* sig) { return reinterpret_cast<uint8_t*>(sig); }

// "<base>.<vSwitch>".
void form_name(char (&out)[16], const char* base, uint8_t vSwitch) {
  // snprintf cuts a longer name to 15 characters and still terminates it. For vSwitch 3 the
  // manager's name comes out as "OSM.3".
  std::snprintf(out, sizeof out, kOsmNameFormat, base, int(vSwitch));
}

// The manager `from` is present: watched, and the layer told.
void present(osmapi_GlobalData* g, ose::PROCESS from) {
  g->osmPid = from;
  // The manager may present itself again while it is already watched, so the earlier attach is
  // withdrawn first; otherwise each repeat would leave one more attach outstanding.
  if (g->attach) ose::detach(&g->attach);
  // Null until a new buffer exists: if kalloc fails below, no arriving OA_ATCH can match the
  // address of the old one.
  g->attachSig = nullptr;
  if (ose::SIGNAL* watch = utils::kalloc(kOaAttachSize, OA_ATCH)) {
    ose::put32(watch, OsmHeader::kWord, OsmHeader::kWordValue);
    // The address is noted before attach() takes the buffer over through `&watch`.
    // osmapi_OSMAttach later compares it with the signal that arrives.
    g->attachSig = watch;
    g->attach = ose::attach(&watch, from);
  }
  // Last, so that a callback which sends requests at once finds `osmPid` set. It runs for a
  // repeated presence too, and may be null.
  if (g->present) g->present(g->arg);
}

// OA_PRST: taken from the holder of the manager's name; from any other
// process it waits until the name service names that process its holder.
int osmapi_OSMPresent(ose::SIGNAL* sig, uint32_t user) {
  osmapi_GlobalData* g = globals(user);
  // Read before free_buf, because the sender belongs to the signal buffer.
  const ose::PROCESS from = ose::sender(&sig);
  ose::free_buf(&sig);
  // `holder` is 0 while nobody is known to hold the name, so the test on `from` keeps a zero
  // sender from matching it.
  if (from && from == g->holder) {
    g->presented = 0;
    present(g, from);
  } else {
    // One slot only: a later presence from another process replaces the one that was waiting.
    // osm_name_added looks here once the name has a holder.
    g->presented = from;
    utils::dbgprintf("osmapi: OA_PRST from 0x%x, which does not hold %s.%d: not taken\n", from, kOsmName,
                     int(g->vSwitch));
  }
  return 1;
}

// OA_ATCH: the manager ended. Any other signal of the number (another
// process's, or one sent in the manager's name) changes nothing.
int osmapi_OSMAttach(ose::SIGNAL* sig, uint32_t user) {
  osmapi_GlobalData* g = globals(user);
  const ose::PROCESS from = ose::sender(&sig);
  // All three must hold. A stranger's signal fails on the sender; one sent in the manager's name
  // has the right sender but lies at another address than `attachSig`. The comparison comes before
  // free_buf, while the pointer is still valid.
  const bool watched = g->osmPid && from == g->osmPid && sig == g->attachSig;
  ose::free_buf(&sig);
  if (!watched) {
    utils::dbgprintf("osmapi: OA_ATCH from 0x%x, which no attach of the client gave: freed\n", from);
    return 1;
  }
  // From here request() refuses until the next presence is taken. `holder` stays as it is, since
  // it follows the name service and not the attach.
  g->osmPid = 0;
  // The attach is used up once its signal has come, so present() must find nothing to detach next
  // time.
  g->attach = 0;
  g->attachSig = nullptr;
  return 1;
}

// Just these two numbers are handled here. The manager's completions have no entry, so they are
// left to the layer's main loop.
const utils::dispatch_map_s osmapi_defaultDispatch[] = {
    {OA_ATCH, osmapi_OSMAttach},
    {OA_PRST, osmapi_OSMPresent},
};

// The holder of "OSM.<vSwitch>" appeared: a presence it sent before is
// taken now.
void osm_name_added(const char*, const char* path, uint32_t user) {
  osmapi_GlobalData* g = globals(user);
  ose::PROCESS holder = 0;
  // No hunt signal is given, so the hunt reports only whether the process exists now and leaves
  // nothing pending. When it finds none, `holder` and `presented` keep their values.
  if (!ose::hunt(path, 0, &holder, nullptr)) return;
  g->holder = holder;
  // Handles the order in which OA_PRST arrived ahead of the name: osmapi_OSMPresent parked the
  // sender, and here it proves to be the holder. Clearing the slot keeps a later announcement of
  // the name from taking the same presence twice.
  if (g->presented == holder) {
    g->presented = 0;
    present(g, holder);
  }
}

// Losing the name does not end the manager's use: `osmPid` stays until the attach signal arrives.
// A new presence, though, has to wait in `presented` until the name has a holder again.
void osm_name_removed(const char*, const char*, uint32_t user) { globals(user)->holder = 0; }

// A request of `size` bytes to the manager, zeroed, its word 1 set; null when
// there is no manager, no buffer, or the caller's pool has none that large.
ose::SIGNAL* request(osmapi_GlobalData* g, ose::SIGSELECT number, uint64_t size) {
  // `size` is 64 bits wide so that sums of caller lengths reach this check unwrapped: 0xFFFFFFFF +
  // 2 stays 0x100000001 and does not turn into 1. The narrowing to OSBUFSIZE below relies on the
  // check.
  if (!g || !g->osmPid || !utils::kalloc_fits(size)) return nullptr;
  ose::SIGNAL* sig = utils::bkalloc(ose::OSBUFSIZE(size), number);
  if (sig) ose::put32(sig, OsmHeader::kWord, OsmHeader::kWordValue);
  return sig;
}

// The kernel takes the buffer, so the caller must not touch its own copy of the pointer
// afterwards. The 1 means handed over; whether the manager carried the request out is told by its
// completion signal.
uint32_t send(osmapi_GlobalData* g, ose::SIGNAL* sig) {
  ose::send(&sig, g->osmPid);
  return 1;
}

// A delete or deactivation: the index at +8, 32 or 16 bits.
uint32_t index_request(osmapi_GlobalData* g, ose::SIGSELECT number, uint32_t index, bool wide = true) {
  ose::SIGNAL* sig = request(g, number, kOaIndexSize);
  if (!sig) return 0;
  if (wide) {
    ose::put32(sig, kOaIndex, index);
  } else {
    // Fills the first two bytes at the offset and leaves the next two zero. Index 0x1234 therefore
    // reads as 0x12340000 when taken as a big-endian word, so the width must match what the
    // manager expects for that number.
    ose::put16(sig, kOaIndex, uint16_t(index));
  }
  return send(g, sig);
}

// Copies a record's bytes, none for a null record.
template <class Record>
void put_record(ose::SIGNAL* sig, size_t at, const Record* record) {
  // Skipping a null record leaves zeros in its place, because request() hands out a zeroed buffer.
  if (record) std::memcpy(bytes(sig) + at, record->bytes, Record::kSize);
}

// Up to `max` of `count` words at `at`; returns how many.
uint32_t put_words(ose::SIGNAL* sig, size_t at, const uint32_t* words, uint32_t count, uint32_t max) {
  // Callers write the returned number into the count field, so that field matches the words really
  // copied. A null list counts as 0 whatever `count` says.
  const uint32_t n = words ? std::min(count, max) : 0;
  for (uint32_t i = 0; i < n; ++i) ose::put32(sig, at + 4 * size_t(i), words[i]);
  return n;
}

// No clipping here: the caller must have sized the signal for `count` values, and a non-null array
// must hold that many. A null array leaves zeros.
void put_halfwords(ose::SIGNAL* sig, size_t at, const uint16_t* values, size_t count) {
  for (size_t i = 0; values && i < count; ++i) ose::put16(sig, at + 2 * i, values[i]);
}

// With null data the bytes stay zero, while the caller still sends the length and the space for
// it.
void put_bytes(ose::SIGNAL* sig, size_t at, const uint8_t* data, uint32_t length) {
  if (data && length) std::memcpy(bytes(sig) + at, data, length);
}

// A sorry text: at most 512 characters and a terminator.
void put_sorry(ose::SIGNAL* sig, size_t at, const char* text) {
  // strncpy writes no terminator when the text fills the limit. The last byte is left alone and is
  // still zero from request(), which ends the string.
  if (text) std::strncpy(reinterpret_cast<char*>(bytes(sig) + at), text, kOaSorryBytes - 1);
}

uint32_t pool_ranges(osmapi_GlobalData* g, ose::SIGSELECT number, uint32_t poolIndex, uint32_t count,
                     const osmProxyIpPoolRange_t* ranges) {
  using T = OsmPoolRanges;
  // Adding and deleting share this layout, and its size is fixed: one range takes as large a
  // signal as the full table.
  ose::SIGNAL* sig = request(g, number, T::kSize);
  if (!sig) return 0;
  // Ranges beyond kMaxRanges are dropped without a sign to the caller; the count field tells the
  // manager how many were sent.
  const uint32_t n = ranges ? std::min(count, T::kMaxRanges) : 0;
  ose::put32(sig, T::kPool, poolIndex);
  ose::put32(sig, T::kCount, n);
  for (uint32_t i = 0; i < n; ++i) {
    // Each range is a pair of words, 8 bytes apart. With the table at 16, range 1 has its lower
    // address at 24 and its upper at 28.
    ose::put32(sig, T::kRanges + 8 * size_t(i), ranges[i].lower);
    ose::put32(sig, T::kRanges + 8 * size_t(i) + 4, ranges[i].upper);
  }
  return send(g, sig);
}

}  // namespace

uint32_t osmapi_Initialize(utils::Dispatcher* dispatcher, utils::EZNS* ezns, uint8_t vSwitch, osmapi_GlobalData** out,
                           osmapi_PresentFunc present, void* arg) {
  if (!out) return 1;
  *out = nullptr;
  void* memory = loadmod::malloc(sizeof(osmapi_GlobalData));
  if (!memory) return 1;
  // Constructed in memory from loadmod's heap, so it has to be destroyed by an explicit destructor
  // call and loadmod::free, not by delete.
  auto* g = new (memory) osmapi_GlobalData;
  g->present = present;
  g->arg = arg;
  g->vSwitch = vSwitch;
  // The dispatcher and the name service carry a single 32-bit word to the callbacks, which
  // globals() turns back into the pointer. The object must therefore stay at this address while
  // they are registered.
  const uint32_t user = ose::toWord32(g);
  uint32_t registration = 0;
  char own[16], manager[16];
  form_name(own, kOsmClientName, vSwitch);
  form_name(manager, kOsmName, vSwitch);
  // Evaluated left to right, stopping at the first failure. The client's own name is registered
  // last, when the presence handler and the watch on the manager's name are already in place.
  if (utils::dispatch_Register(dispatcher, osmapi_defaultDispatch, std::size(osmapi_defaultDispatch), &registration,
                               user) != utils::DISPATCH_DONE ||
      utils::ezns_SubscribeName(ezns, manager, osm_name_added, osm_name_removed, user) != utils::EZNS_DONE ||
      utils::ezns_RegisterName(ezns, own) != utils::EZNS_DONE) {
    if (registration) utils::dispatch_Deregister(dispatcher, registration);
    g->~osmapi_GlobalData();
    loadmod::free(memory);
    return 1;
  }
  *out = g;
  return 0;
}

// Tells what the dispatched signals have shown so far: a manager that has ended still counts as
// present until its OA_ATCH is dispatched.
bool osmapi_IsOsmPresent(const osmapi_GlobalData* g) { return g && g->osmPid != 0; }

// ---------------------------------------------------------------------------
// Virtual services

uint32_t osmapi_AddVS(osmapi_GlobalData* g, uint32_t vsIndex, osmAdminState_t adminState, osmAppSvcType_t serviceType,
                      osmProtocol_t protocol, const uint32_t* policies, uint32_t policyCount, const uint32_t* groups,
                      uint32_t groupCount, const babelPolicyAddrSpace_t* policyAddr, const osmTcbTemplateParams_t* tcb,
                      uint32_t vsIndexAgain, uint32_t engineCount, const osmTte_t* engines,
                      osmAdminState_t adminStateAgain, const osmFtpSvc_t* ftp, uint32_t handle, uint8_t noSynCookies,
                      uint8_t clientFirst, uint8_t sourcePersist, uint32_t sourceMask, const uint16_t* sslProtocols,
                      const uint16_t* sslCiphers, uint8_t reneg, uint8_t sgc, uint8_t resume, uint32_t statsGroup,
                      uint16_t keyBits, uint32_t keyLength, const uint8_t* key, uint32_t certLength,
                      const uint8_t* cert, const osmVsListenPlace_t* place) {
  using T = OsmVsAdd;
  // One flag decides both the buffer's size and whether the key and certificate are written below;
  // if the two disagreed, the copies would run past the end.
  const bool ssl = osm_isSslAppSvcType(serviceType);
  // For a 600-byte key and a 900-byte certificate the size is 1268 + 600 + 900 = 2768. The cast
  // makes the sum 64-bit before request() checks it.
  ose::SIGNAL* sig = request(g, OA_VSAD, T::kSize + (ssl ? uint64_t(keyLength) + certLength : 0));
  if (!sig) return 0;
  ose::put32(sig, T::kIndex, vsIndex);
  ose::put32(sig, T::kAdminState, adminState);
  ose::put32(sig, T::kServiceType, serviceType);
  ose::put32(sig, T::kProtocol, protocol);
  // Clipped to the first kMaxPolicies: of 200 policies 128 are copied, and 128 is the count sent.
  ose::put32(sig, T::kPolicyCount, put_words(sig, T::kPolicies, policies, policyCount, T::kMaxPolicies));
  ose::put32(sig, T::kGroupCount, put_words(sig, T::kGroups, groups, groupCount, T::kMaxGroups));
  ose::put32(sig, T::kIndexAgain, vsIndexAgain);
  const uint32_t tteCount = engines ? std::min(engineCount, T::kMaxEngines) : 0;
  ose::put32(sig, T::kEngineCount, tteCount);
  for (uint32_t i = 0; i < tteCount; ++i) {
    ose::put16(sig, T::kEngines + osmTte_t::kSize * size_t(i), engines[i].slot);
    ose::put16(sig, T::kEngines + osmTte_t::kSize * size_t(i) + 2, engines[i].engine);
  }
  put_record(sig, T::kPolicyAddr, policyAddr);
  put_record(sig, T::kTcb, tcb);
  ose::put32(sig, T::kAdminStateAgain, adminStateAgain);
  ose::put8(sig, T::kSourcePersist, sourcePersist);
  ose::put32(sig, T::kSourceMask, sourceMask);
  if (ftp) {
    // Offsets within the FTP block: a word at 0, halfwords at 4, 6 and 8, then a word at 12. The
    // halfword at 10 is skipped and stays zero.
    ose::put32(sig, T::kFtp, ftp->dataVsIndex);
    ose::put16(sig, T::kFtp + 4, ftp->activePort);
    ose::put16(sig, T::kFtp + 6, ftp->passiveStart);
    ose::put16(sig, T::kFtp + 8, ftp->passiveEnd);
    ose::put32(sig, T::kFtp + 12, ftp->passivePairs);
  }
  ose::put32(sig, T::kHandle, handle);
  ose::put8(sig, T::kNoSynCookies, noSynCookies);
  ose::put8(sig, T::kClientFirst, clientFirst);
  if (place) {
    ose::put32(sig, T::kListenAddress, place->address);
    ose::put16(sig, T::kListenPort, place->port);
    ose::put8(sig, T::kListenRealm, place->realm);
  }
  // For other service types the SSL arguments are ignored, even when given, and their fields go
  // out as zeros.
  if (ssl) {
    put_halfwords(sig, T::kSslProtocols, sslProtocols, kOsmSslProtocols);
    put_halfwords(sig, T::kSslCiphers, sslCiphers, kOsmSslCiphers);
    ose::put8(sig, T::kReneg, reneg);
    ose::put8(sig, T::kSgc, sgc);
    ose::put8(sig, T::kResume, resume);
    ose::put32(sig, T::kStatsGroup, statsGroup);
    ose::put16(sig, T::kKeyBits, keyBits);
    ose::put32(sig, T::kKeyLength, keyLength);
    ose::put32(sig, T::kCertLength, certLength);
    put_bytes(sig, T::kKeyMaterial, key, keyLength);
    // The certificate follows the key directly, so its place depends on the key length: with the
    // key at 1264 and 600 bytes long, it starts at 1864.
    put_bytes(sig, T::kKeyMaterial + keyLength, cert, certLength);
  }
  return send(g, sig);
}

// Delete and deactivate send the same layout and differ only in the signal number.
uint32_t osmapi_DeleteVS(osmapi_GlobalData* g, uint32_t vsIndex) { return index_request(g, OA_VSDL, vsIndex); }
uint32_t osmapi_DeactivateVS(osmapi_GlobalData* g, uint32_t vsIndex) { return index_request(g, OA_VSDE, vsIndex); }

// ---------------------------------------------------------------------------
// Request policies and service groups

uint32_t osmapi_AddQP(osmapi_GlobalData* g, uint32_t qpIndex, osmReqPolicyAction_t action, uint32_t sgIndex,
                      osmSorryActionType_t sorryType, const char* sorryText, uint8_t pooled, osmStickyType_t sticky,
                      uint32_t sourceMask) {
  using T = OsmQpAdd;
  ose::SIGNAL* sig = request(g, OA_QPAD, T::kSize);
  if (!sig) return 0;
  ose::put32(sig, T::kIndex, qpIndex);
  ose::put32(sig, T::kAction, action);
  ose::put32(sig, T::kGroup, sgIndex);
  ose::put32(sig, T::kSorryType, sorryType);
  // The text area has a fixed size, so the signal is equally long with or without a text.
  put_sorry(sig, T::kSorryText, sorryText);
  ose::put8(sig, T::kPooled, pooled);
  ose::put32(sig, T::kSticky, sticky);
  ose::put32(sig, T::kSourceMask, sourceMask);
  return send(g, sig);
}

uint32_t osmapi_DeleteQP(osmapi_GlobalData* g, uint32_t qpIndex) { return index_request(g, OA_QPDL, qpIndex); }
uint32_t osmapi_DeactivateQP(osmapi_GlobalData* g, uint32_t qpIndex) { return index_request(g, OA_QPDE, qpIndex); }

uint32_t osmapi_AddSG(osmapi_GlobalData* g, uint32_t sgIndex, osmFulcrumType_t lbType, const uint32_t* policies,
                      uint32_t policyCount, const babelPolicyAddrSpace_t* policyAddr, const osmRsList_t* realServices,
                      uint8_t inlineCheck, uint8_t retries) {
  using T = OsmSgAdd;
  // A missing list or index array makes the count 0. Unlike the policies, the real services are
  // not clipped: the signal grows with `n`.
  const uint32_t n = realServices && realServices->indexes ? realServices->count : 0;
  ose::SIGNAL* sig = request(g, OA_SGAD, T::size(n));
  if (!sig) return 0;
  ose::put32(sig, T::kIndex, sgIndex);
  ose::put32(sig, T::kLbType, lbType);
  ose::put32(sig, T::kPolicyCount, put_words(sig, T::kPolicies, policies, policyCount, T::kMaxPolicies));
  put_record(sig, T::kPolicyAddr, policyAddr);
  ose::put8(sig, T::kInline, inlineCheck);
  ose::put8(sig, T::kRetry, retries);
  ose::put32(sig, T::kRsCount, n);
  // The test on `n` also keeps a null `realServices` from being dereferenced.
  put_halfwords(sig, T::kRealServices, n ? realServices->indexes : nullptr, n);
  return send(g, sig);
}

uint32_t osmapi_DeleteSG(osmapi_GlobalData* g, uint32_t sgIndex) { return index_request(g, OA_SGDL, sgIndex); }
uint32_t osmapi_DeactivateSG(osmapi_GlobalData* g, uint32_t sgIndex) { return index_request(g, OA_SGDE, sgIndex); }

// ---------------------------------------------------------------------------
// Real services

uint32_t osmapi_AddRS(osmapi_GlobalData* g, uint16_t rsIndex, osmAdminState_t adminState, uint32_t hostAddress,
                      uint16_t port, uint32_t hostRealm, osmProtocol_t protocol, osmAppSvcType_t serviceType,
                      uint32_t handle, uint32_t nameKey, uint32_t persistKey, uint32_t translationMask,
                      uint32_t poolIndex, uint32_t inlineThreshold, uint8_t quiescing,
                      const osmTcbTemplateParams_t* tcb, uint8_t ssl, const uint16_t* sslProtocols,
                      const uint16_t* sslCiphers, uint8_t reneg, uint8_t resume, uint32_t statsGroup,
                      uint32_t certLength, const uint8_t* cert, osmCertVerType_t verification, uint32_t publicKeyLength,
                      const uint8_t* publicKey) {
  using T = OsmRsAdd;
  // Here the caller's `ssl` flag decides, not the service type. A 100-byte certificate and a
  // 50-byte public key add 150 bytes to the 156 of a plain service.
  ose::SIGNAL* sig = request(g, OA_RSAD, T::kSize + (ssl ? uint64_t(certLength) + publicKeyLength : 0));
  if (!sig) return 0;
  ose::put16(sig, T::kIndex, rsIndex);
  ose::put32(sig, T::kAdminState, adminState);
  ose::put32(sig, T::kHostAddress, hostAddress);
  ose::put16(sig, T::kPort, port);
  ose::put32(sig, T::kHostRealm, hostRealm);
  ose::put32(sig, T::kProtocol, protocol);
  ose::put32(sig, T::kServiceType, serviceType);
  ose::put32(sig, T::kHandle, handle);
  ose::put32(sig, T::kNameKey, nameKey);
  ose::put32(sig, T::kPersistKey, persistKey);
  ose::put32(sig, T::kTranslationMask, translationMask);
  ose::put32(sig, T::kPool, poolIndex);
  ose::put32(sig, T::kInlineThreshold, inlineThreshold);
  ose::put8(sig, T::kQuiescing, quiescing);
  put_record(sig, T::kTcb, tcb);
  if (ssl) {
    put_halfwords(sig, T::kSslProtocols, sslProtocols, kOsmSslProtocols);
    put_halfwords(sig, T::kSslCiphers, sslCiphers, kOsmSslCiphers);
    ose::put8(sig, T::kReneg, reneg);
    ose::put8(sig, T::kResume, resume);
    ose::put32(sig, T::kStatsGroup, statsGroup);
    ose::put32(sig, T::kPublicKeyLength, publicKeyLength);
    ose::put32(sig, T::kVerification, verification);
    ose::put32(sig, T::kCertLength, certLength);
    put_bytes(sig, T::kCertMaterial, cert, certLength);
    // The public key starts where the certificate ends: with the certificate at 152 and 100 bytes
    // long, that is 252.
    put_bytes(sig, T::kCertMaterial + certLength, publicKey, publicKeyLength);
  }
  return send(g, sig);
}

// Real-service indexes are 16 bits wide, hence the narrow form, which matches the halfword that
// osmapi_AddRS writes.
uint32_t osmapi_DeleteRS(osmapi_GlobalData* g, uint16_t rsIndex) { return index_request(g, OA_RSDL, rsIndex, false); }
uint32_t osmapi_DeactivateRS(osmapi_GlobalData* g, uint16_t rsIndex) {
  return index_request(g, OA_RSDE, rsIndex, false);
}

// ---------------------------------------------------------------------------
// Proxy-IP pools and response policies

uint32_t osmapi_AddPIPP(osmapi_GlobalData* g, uint32_t poolIndex, uint32_t count, const osmProxyIpPoolRange_t* ranges) {
  return pool_ranges(g, OA_VRAD, poolIndex, count, ranges);
}

// Takes the ranges as well as the pool, since the signal names what is to go range by range and
// not just by pool index.
uint32_t osmapi_DeletePIPP(osmapi_GlobalData* g, uint32_t poolIndex, uint32_t count,
                           const osmProxyIpPoolRange_t* ranges) {
  return pool_ranges(g, OA_VRDL, poolIndex, count, ranges);
}

uint32_t osmapi_AddPP(osmapi_GlobalData* g, uint32_t ppIndex, osmPpAction_t action, osmSorryActionType_t sorryType,
                      const char* sorryText, uint8_t cookieInsert, uint8_t inlineFailure) {
  using T = OsmPpAdd;
  ose::SIGNAL* sig = request(g, OA_PPAD, T::kSize);
  if (!sig) return 0;
  ose::put32(sig, T::kIndex, ppIndex);
  ose::put32(sig, T::kAction, action);
  ose::put32(sig, T::kSorryType, sorryType);
  put_sorry(sig, T::kSorryText, sorryText);
  ose::put8(sig, T::kCookie, cookieInsert);
  ose::put8(sig, T::kInline, inlineFailure);
  return send(g, sig);
}

uint32_t osmapi_DeletePP(osmapi_GlobalData* g, uint32_t ppIndex) { return index_request(g, OA_PPDL, ppIndex); }
uint32_t osmapi_DeactivatePP(osmapi_GlobalData* g, uint32_t ppIndex) { return index_request(g, OA_PPDE, ppIndex); }

uint32_t osmapi_QueryPIPP(osmapi_GlobalData* g, uint32_t poolIndex) {
  // Has the index at the same offset as a delete, but a size of its own, so index_request does not
  // serve. The result tells that the query was sent, not what the counters are.
  ose::SIGNAL* sig = request(g, OA_PIPQ, kOaPoolQuerySize);
  if (!sig) return 0;
  ose::put32(sig, kOaIndex, poolIndex);
  return send(g, sig);
}

// ---------------------------------------------------------------------------
// Purge

uint32_t osmapi_Purge(osmapi_GlobalData* g) {
  // Asked first so that a null from request() can only mean that no buffer was to be had. Results:
  // 0 answered, 1 no buffer, 2 no manager, 3 no answer in time.
  if (!osmapi_IsOsmPresent(g)) return 2;
  ose::SIGNAL* sig = request(g, OA_PURG, kOaPurgeSize);
  if (!sig) return 1;
  const ose::PROCESS manager = g->osmPid;
  send(g, sig);
  // A selection list begins with the count of the numbers that follow it.
  const ose::SIGSELECT answer[] = {1, OA_PURG_DONE};
  // Blocks the calling process without dispatching: other signals stay queued. If the manager ends
  // meanwhile, its OA_ATCH is among them, so the wait runs its full time and `osmPid` is cleared
  // only later.
  ose::SIGNAL* done = ose::receive_from(OSMAPI_PURGE_TMO, answer, manager);
  if (!done) return 3;
  ose::free_buf(&done);
  return 0;
}

}  // namespace duza
