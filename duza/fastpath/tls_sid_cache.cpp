/*
 * Keeps resumable TLS sessions in a direct-mapped table: the number written into a session id also
 * picks its slot, so a lookup needs no search. A new id is issued first, then the filled-in
 * session is stored under it, and later lookups must match the whole id. Until init succeeds,
 * stores are dropped and lookups miss. A separate check decides whether a session's cipher still
 * suits both service and client.
 */
#include "duza/fastpath/tls_sid_cache.h"

#include <cstring>
#include <new>

#include "duza/fastpath/scpitable.h"

namespace duza {

namespace {

// A slot's or a context's copy of a session gone: nothing of its secret
// stays in memory.
void wipe(tlsResumeInfo_t& info) {
  explicit_bzero(&info, sizeof info);
  info = tlsResumeInfo_t{};
}

bool sameId(const tlsResumeInfo_t& a, const tlsResumeInfo_t& b) {
  return a.sessIdLength == b.sessIdLength && std::memcmp(a.sessId, b.sessId, a.sessIdLength) == 0;
}

}  // namespace

TlssSidCache::~TlssSidCache() { freeTable(); }

void TlssSidCache::freeTable() {
  if (entries_ == nullptr) return;
  explicit_bzero(entries_, sizeof *entries_ * count_);
  delete[] entries_;
  entries_ = nullptr;
  count_ = 0;
}

// The old table goes first, so a failed init leaves an empty cache. nextId_ is kept, so numbering
// continues.
bool TlssSidCache::init(uint32_t count) {
  freeTable();
  if (count == 0) return false;
  entries_ = new (std::nothrow) tlsResumeInfo_t[count];
  if (entries_ == nullptr) return false;
  count_ = count;
  return true;
}

void TlssSidCache::getNewSid(tlsResumeInfo_t& info) {
  std::memset(info.sessId, 0, sizeof info.sessId);
  // Big-endian: nextId_ 258 ends in bytes 1, 2 at indexes 6 and 7; slotOf reads it back the same
  // way.
  for (int i = 0; i < 8; ++i) info.sessId[i] = uint8_t(nextId_ >> (56 - 8 * i));
  info.sessIdLength = kSidLength;
  info.valid = true;
  ++nextId_;
}

tlsResumeInfo_t* TlssSidCache::slotOf(const tlsResumeInfo_t& info) const {
  if (count_ == 0 || info.sessIdLength != kSidLength) return nullptr;
  uint64_t number = 0;
  for (int i = 0; i < 8; ++i) number = number << 8 | info.sessId[i];
  // With 4 slots, numbers 258 and 262 both land in slot 2, hence the sameId checks in callers.
  return &entries_[number % count_];
}

void TlssSidCache::create(const tlsResumeInfo_t& info) {
  // Overwrites whatever session held the slot.
  if (tlsResumeInfo_t* slot = slotOf(info)) *slot = info;
}

bool TlssSidCache::get(tlsResumeInfo_t& info) const {
  const tlsResumeInfo_t* slot = slotOf(info);
  if (slot == nullptr || !slot->valid || !sameId(*slot, info)) return false;
  info = *slot;
  return true;
}

void TlssSidCache::invalidate(tlsResumeInfo_t& info) {
  tlsResumeInfo_t* slot = slotOf(info);
  // A newer session that has taken over the slot survives.
  if (slot != nullptr && slot->valid && sameId(*slot, info)) wipe(*slot);
  explicit_bzero(info.encMs, sizeof info.encMs);
  info.valid = false;
}

void TlssSidCache::clear() {
  for (uint32_t i = 0; i < count_; ++i) wipe(entries_[i]);
}

void TlssSidCache::dump(fp_PrintFn print) const {
  print("TlssSidCache: %lu entries, nextId %llu\n", static_cast<unsigned long>(count_),
        static_cast<unsigned long long>(nextId_));
  for (uint32_t i = 0; i < count_; ++i) {
    if (!entries_[i].valid) continue;
    print(" slot %lu:\n", static_cast<unsigned long>(i));
    dumpTlsResumeInfo(entries_[i], print);
  }
}

bool tlss_cachedSessionAgreed(const scpitable_VirtualServiceEntry& vs, const TlsClientHello& hello, uint32_t cipher) {
  bool listed = false;
  for (uint32_t i = 0; i < kScpiCiphers && vs.ciphers[i] != TLS_CIPHERS_UNKNOWN; ++i) listed |= vs.ciphers[i] == cipher;
  if (!listed) return false;
  bool offered = false;
  // Only the low 16 bits of cipher are compared, so 0x03000005 matches an offered 0x0005.
  for (uint16_t i = 0; i < hello.cipherCount; ++i) offered |= hello.getCipher(i) == (cipher & 0xFFFF);
  if (!offered) return false;
  // A v2-format hello has no compression list, so it counts as offering null.
  bool nullCompression = hello.v2Format;
  for (uint8_t i = 0; i < hello.compressionCount; ++i) nullCompression |= hello.getCompression(i) == 0;
  return nullCompression;
}

}  // namespace duza
