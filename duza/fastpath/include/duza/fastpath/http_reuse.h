// The server connections the HTTP engine keeps beyond one request.
//
// `HISM`: without pooling, a keep-alive client's server session stays
// attached to its context and waits on this list for the client's next
// request; the list lets a service group or real service taken out of
// service close them.
//
// `PCM`: with pooling, server sessions are shared by every client of a
// virtual service. After each response a session goes into a table keyed
// by (virtual service, service group, real service), newest first; a later
// request to the same server takes the newest one younger than the idle
// limit, and the periodic maintenance closes the older ones and frees the
// keys left empty that long. A pooled session is open, has its local
// address from a proxy-IP pool, belongs to no context and is not
// registered.
#pragma once

#include <cstdint>

#include "duza/fastpath/http_context.h"

namespace duza {

struct fp_GlobalData;

class HISM {
 public:
  // The engine's response area, registered with the VI at start-up.
  static constexpr uint32_t kRespAreaBytes = 512;

  void init(fp_GlobalData* gd);
  void addIdleSession(_httpSession* session);
  void remIdleSession(_httpSession* session);
  // Whether `session` is on the list.
  bool isIdle(const _httpSession* session) const;
  // Closes every listed session whose owning context has the service group
  // (or real service).
  void disableSG(uint32_t sgId);
  void disableRS(uint32_t rsId);
  // Closes one idle session of `ctx` (its active session): aborted and
  // released, its proxy port given back, the pool has it again.
  void closeSession(_httpSession* session, xtteContext* ctx);

  uint8_t respArea[kRespAreaBytes] = {};

 private:
  template <typename Match>
  void disableWhere(Match match);

  fp_GlobalData* gd_ = nullptr;
  _httpSession* head_ = nullptr;
};

class PCM {
 public:
  static constexpr uint32_t kBuckets = 65536;
  static constexpr uint32_t kDefaultIdleMs = 2000;

  struct _hashNode {
    _hashNode* next = nullptr;
    uint32_t vsId = 0;
    uint32_t sgId = 0;
    uint32_t rsId = 0;
    _httpSession* head = nullptr;  // newest
    _httpSession* tail = nullptr;  // oldest
    uint64_t idleSince = 0;        // when the list last became empty
  };

  PCM();
  ~PCM();
  PCM(const PCM&) = delete;
  PCM& operator=(const PCM&) = delete;

  // Binds the fast path; the idle limit becomes the default.
  void initialize(fp_GlobalData* gd);
  // Pooled sessions idle for `idleMs` milliseconds are closed.
  void setTimer(uint32_t idleMs);
  uint64_t idleLimit() const { return idleLimit_; }
  // The newest pooled session of the key, taken out; none when there is
  // none or it has been idle for the limit already (maintenance closes it).
  _httpSession* getSession(uint32_t vsId, uint32_t sgId, uint32_t rsId);
  // Pools `session` under the key, or closes it when the virtual service,
  // group or server is not ACTIVE or no key node can be had.
  void giveSession(uint32_t vsId, uint32_t sgId, uint32_t rsId, _httpSession* session);
  // Closes every pooled session of the virtual service, group or server.
  void disableVS(uint32_t vsId);
  void disableSG(uint32_t sgId);
  void disableRS(uint32_t rsId);
  // Once per periodic tick: closes the sessions idle for the limit and
  // frees the nodes empty for it.
  void maintenance();

  // The bucket of a key: the low 4 bits of the virtual service, 6 of the
  // group, 6 of the server.
  static uint32_t bucketOf(uint32_t vsId, uint32_t sgId, uint32_t rsId) {
    return (vsId & 0xF) << 12 | (sgId & 0x3F) << 6 | (rsId & 0x3F);
  }
  _hashNode* findNode(uint32_t vsId, uint32_t sgId, uint32_t rsId) const;
  // A new empty node at the head of its bucket; null when none can be had.
  _hashNode* insertNode(uint32_t vsId, uint32_t sgId, uint32_t rsId);
  // Closes every session of the node; the node stays for maintenance.
  void cleanNode(_hashNode* node);
  // Closes a pooled session of `rsId`.
  void closeSession(_httpSession* session, uint32_t rsId);
  // The nodes of a bucket, for inspection.
  const _hashNode* bucket(uint32_t index) const { return buckets_[index]; }

  // How many nodes may exist at once (a test lowers it to see a refusal).
  uint32_t nodeLimit = 1u << 20;
  uint32_t nodeCount() const { return nodes_; }

 private:
  template <typename Match>
  void disableWhere(uint32_t bucket, Match match);
  void freeNode(_hashNode* node);

  _hashNode** buckets_;
  fp_GlobalData* gd_ = nullptr;
  uint64_t idleLimit_ = 0;
  uint32_t nodes_ = 0;
};

}  // namespace duza
