// The TLS server's session-id cache: the sessions a client may resume by
// the id the server gave it. Ids are handed out in sequence (a 64-bit
// number, big-endian, then eight zero bytes) and each has one slot, its
// number modulo the table's size: a newer session replaces the one that
// held its slot, and a lookup answers only for the same sixteen bytes.
//
// The table holds master secrets: every slot is wiped when it is cleared,
// replaced or freed, and the dump never prints one.
#pragma once

#include <cstdint>

#include "duza/fastpath/fp_print.h"
#include "duza/fastpath/tls_base.h"
#include "duza/fastpath/tls_record.h"

namespace duza {

struct scpitable_VirtualServiceEntry;

class TlssSidCache {
 public:
  static constexpr uint8_t kSidLength = 16;

  TlssSidCache() = default;
  TlssSidCache(const TlssSidCache&) = delete;
  TlssSidCache& operator=(const TlssSidCache&) = delete;
  ~TlssSidCache();

  // A table of `count` slots, all empty, in place of any earlier one;
  // false when it cannot be allocated (or `count` is 0), the cache then
  // holding nothing.
  bool init(uint32_t count);
  // The next id into `info`, which becomes valid.
  void getNewSid(tlsResumeInfo_t& info);
  // `info` into its id's slot, replacing what was there; an id the cache
  // did not give (another length) is not stored.
  void create(const tlsResumeInfo_t& info);
  // On a hit (same id in a valid slot) the slot into `info`: true.
  bool get(tlsResumeInfo_t& info) const;
  // `info` invalid, and its slot cleared when it holds the same id.
  void invalidate(tlsResumeInfo_t& info);
  // Every slot emptied: no session of before is resumed.
  void clear();

  uint32_t count() const { return count_; }
  // The size, the next id, then each valid slot by number (its cipher and
  // id; the master secret shows as "(scrubbed)").
  void dump(fp_PrintFn print) const;

 private:
  tlsResumeInfo_t* slotOf(const tlsResumeInfo_t& info) const;
  void freeTable();

  tlsResumeInfo_t* entries_ = nullptr;
  uint32_t count_ = 0;
  uint64_t nextId_ = 1;
};

// Whether a cached session still fits the service and the client: its
// cipher still in the service's list (before the end value, within the
// list's nine words), offered by the client, and the client offering null
// compression. A session that does not fit is not resumed.
bool tlss_cachedSessionAgreed(const scpitable_VirtualServiceEntry& vs, const TlsClientHello& hello, uint32_t cipher);

}  // namespace duza
