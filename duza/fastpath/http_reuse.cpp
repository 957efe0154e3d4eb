// The HTTP engine's idle server sessions (HISM) and pooled server
// connections (PCM).
#include "duza/fastpath/http_reuse.h"

#include <new>

#include "duza/fastpath/fp_global_data.h"
#include "duza/fastpath/fp_output.h"
#include "duza/fastpath/xtte_faults.h"
#include "duza/system/util/util_line.h"
#include "utils/platinfo.h"

namespace duza {
namespace {

constexpr uint32_t kRsCurrentConnections = 0;
constexpr uint32_t kRsCurrentPooledConnections = 1;

// An idle or pooled session closed: aborted and released, its received
// data discarded.
uint32_t idle_close_flags(const _httpSession* session) {
  return http_closeFlags(session, false) | SESC_DISCARD_RX_DATA;
}

// A missing table entry counts as inactive, so callers can pass a lookup's result directly.
bool is_active(const auto* entry) { return entry != nullptr && entry->state == ACTIVE; }

// Links `session` in ahead of `head`, which it becomes.
void push_front(_httpSession*& head, _httpSession* session) {
  // Both links are overwritten, so the session must not be on another list at this point. HISM and
  // PCM share this one link, which means a session can be on only one of their lists at a time.
  HttpSessLink& link = http_link(session);
  link.prev = nullptr;
  link.next = head;
  if (head != nullptr) http_link(head).prev = session;
  head = session;
}

}  // namespace

// ---------------------------------------------------------------------------
// HISM

void HISM::init(fp_GlobalData* gd) {
  // The list is emptied without touching any session on it, so this belongs before the first
  // addIdleSession.
  gd_ = gd;
  head_ = nullptr;
}

void HISM::addIdleSession(_httpSession* session) { push_front(head_, session); }

// Harmless for a session that is not linked: with no predecessor and not at the head, it is left
// alone. http_closeActiveSession relies on this and calls it whether or not the session is idle.
void HISM::remIdleSession(_httpSession* session) {
  HttpSessLink& link = http_link(session);
  if (link.prev != nullptr) {
    http_link(link.prev).next = link.next;
  } else if (head_ == session) {
    head_ = link.next;
  } else {
    return;  // not on the list
  }
  if (link.next != nullptr) http_link(link.next).prev = link.prev;
  // With cleared links, a second removal of the same session ends at the early return above.
  link = HttpSessLink{};
}

bool HISM::isIdle(const _httpSession* session) const {
  for (_httpSession* s = head_; s != nullptr; s = http_link(s).next)
    if (s == session) return true;
  return false;
}

// The caller has already unlinked the session. Its context survives: only the server side goes,
// and `active` is cleared so that the context keeps no pointer to the freed session. freeSession
// comes after every step that still reads the session.
void HISM::closeSession(_httpSession* session, xtteContext* ctx) {
  auto* http = static_cast<_httpContext*>(ctx);
  scpirs_decStat(http->rsId, kRsCurrentConnections, gd_);
  http_givePortBack(gd_, session);
  http_sendSessionCmd(gd_, session, idle_close_flags(session));
  session->flags &= ~HTTP_SESS_OPEN;
  gd_->contextRegistry.deregisterContext(&session->registration);
  gd_->httpSessions.freeSession(session);
  http->active = nullptr;
}

template <typename Match>
void HISM::disableWhere(Match match) {
  _httpSession* session = head_;
  while (session != nullptr) {
    // Read before the close, because remIdleSession clears the link and closeSession frees the
    // session.
    _httpSession* next = http_link(session).next;
    // An idle session is still registered to its context, and that context supplies the service
    // ids to match.
    auto* ctx = static_cast<_httpContext*>(session->registration.ctx);
    if (match(ctx)) {
      remIdleSession(session);
      closeSession(session, ctx);
    }
    session = next;
  }
}

void HISM::disableSG(uint32_t sgId) {
  disableWhere([sgId](const _httpContext* ctx) { return ctx->sgId == sgId; });
}

void HISM::disableRS(uint32_t rsId) {
  disableWhere([rsId](const _httpContext* ctx) { return ctx->rsId == rsId; });
}

// ---------------------------------------------------------------------------
// PCM

PCM::PCM() : buckets_(new _hashNode*[kBuckets]()) {}

PCM::~PCM() {
  for (uint32_t b = 0; b < kBuckets; ++b) {
    while (_hashNode* node = buckets_[b]) {
      buckets_[b] = node->next;
      delete node;
    }
  }
  delete[] buckets_;
}

void PCM::initialize(fp_GlobalData* gd) {
  // Must precede setTimer, which takes the tick rate from gd_.
  gd_ = gd;
  setTimer(kDefaultIdleMs);
}

// Example: 1000 ms at 33 ticks per microsecond gives 33,000,000 ticks. Without gd_ the limit is 0,
// so every age counts as stale: getSession hands out nothing and maintenance closes whatever is
// pooled.
void PCM::setTimer(uint32_t idleMs) {
  // In 64 bits: milliseconds x 1000 x ticks per microsecond leaves 32 bits
  // above 130 s at 33 ticks per microsecond.
  idleLimit_ = uint64_t(idleMs) * 1000 * (gd_ != nullptr ? gd_->ticksPerUsec : 0);
}

// All three ids are compared because different triples can share a bucket: disableVS, for one,
// selects buckets by the low four bits of vsId, so services 1 and 17 meet there.
PCM::_hashNode* PCM::findNode(uint32_t vsId, uint32_t sgId, uint32_t rsId) const {
  for (_hashNode* node = buckets_[bucketOf(vsId, sgId, rsId)]; node != nullptr; node = node->next)
    if (node->vsId == vsId && node->sgId == sgId && node->rsId == rsId) return node;
  return nullptr;
}

// Null when the node limit is reached or memory runs out; giveSession then closes the session
// instead of pooling it. There is no check for duplicates, so findNode must have failed for the
// same ids first.
PCM::_hashNode* PCM::insertNode(uint32_t vsId, uint32_t sgId, uint32_t rsId) {
  if (nodes_ >= nodeLimit) return nullptr;
  auto* node = new (std::nothrow) _hashNode();
  if (node == nullptr) return nullptr;
  node->vsId = vsId;
  node->sgId = sgId;
  node->rsId = rsId;
  _hashNode*& head = buckets_[bucketOf(vsId, sgId, rsId)];
  node->next = head;
  head = node;
  ++nodes_;
  return node;
}

// The caller has already taken the node out of its chain and its session list is empty.
void PCM::freeNode(_hashNode* node) {
  delete node;
  --nodes_;
}

// Hands out the most recently pooled session, which then belongs to the caller. The server's
// counters are not changed here.
_httpSession* PCM::getSession(uint32_t vsId, uint32_t sgId, uint32_t rsId) {
  _hashNode* node = findNode(vsId, sgId, rsId);
  if (node == nullptr || node->head == nullptr) return nullptr;
  const uint64_t now = utils::gettbr();
  _httpSession* session = node->head;
  // The newest is stale: so are all others; maintenance closes them.
  if (now - session->pooledAt >= idleLimit_) return nullptr;
  node->head = http_link(session).next;
  if (node->head != nullptr) {
    http_link(node->head).prev = nullptr;
  } else {
    node->tail = nullptr;
    // The node stays for the next giveSession; from now on maintenance measures its own idle time.
    node->idleSince = now;
  }
  http_link(session) = HttpSessLink{};
  return session;
}

// Takes over the session on every path: it is either pooled or closed, so the caller must not use
// it afterwards. No counter is raised here, yet closeSession lowers both, so the session must
// already be counted as current and as pooled.
void PCM::giveSession(uint32_t vsId, uint32_t sgId, uint32_t rsId, _httpSession* session) {
  const scpitable_Tables& tables = gd_->tables;
  if (!is_active(tables.getVS(vsId)) || !is_active(tables.getSG(sgId)) || !is_active(tables.getRS(rsId))) {
    closeSession(session, rsId);
    return;
  }
  _hashNode* node = findNode(vsId, sgId, rsId);
  if (node == nullptr) node = insertNode(vsId, sgId, rsId);
  if (node == nullptr) {
    FP_WARN(oOut << "PCM: Unable to insert node for vsId=" << fp::fp_hex(vsId).c_str() << ",sgId="
                 << fp::fp_hex(sgId).c_str() << ",rsId=" << fp::fp_hex(rsId).c_str() << ", closing session");
    closeSession(session, rsId);
    return;
  }
  // A fresh stamp together with insertion at the front keeps each list ordered from newest to
  // oldest. getSession judges the whole list by its head, and maintenance stops at the first young
  // tail; both depend on this order.
  session->pooledAt = utils::gettbr();
  push_front(node->head, session);
  if (node->tail == nullptr) node->tail = session;
}

// Needs the session already unlinked, or never linked. The server's id comes as an argument, since
// no context is consulted for a pooled session.
void PCM::closeSession(_httpSession* session, uint32_t rsId) {
  http_givePortBack(gd_, session);
  scpirs_decStat(rsId, kRsCurrentConnections, gd_);
  scpirs_decStat(rsId, kRsCurrentPooledConnections, gd_);
  http_sendSessionCmd(gd_, session, idle_close_flags(session));
  session->flags &= ~HTTP_SESS_OPEN;
  gd_->httpSessions.freeSession(session);
}

// Closes every session but keeps the node in its chain, so disableWhere can go on walking;
// maintenance frees the node once it has stayed empty for the idle limit.
void PCM::cleanNode(_hashNode* node) {
  _httpSession* session = node->head;
  node->head = node->tail = nullptr;
  while (session != nullptr) {
    _httpSession* next = http_link(session).next;
    // `next` is saved above because the link is cleared here and the session is freed by the
    // close.
    http_link(session) = HttpSessLink{};
    closeSession(session, node->rsId);
    session = next;
  }
  node->idleSince = utils::gettbr();
}

template <typename Match>
void PCM::disableWhere(uint32_t bucket, Match match) {
  for (_hashNode* node = buckets_[bucket]; node != nullptr; node = node->next)
    if (match(node)) cleanNode(node);
}

void PCM::disableVS(uint32_t vsId) {
  // Example: vsId 0x23 gives base 0x3000, so buckets 0x3000 to 0x3FFF are walked. The match on the
  // full id spares service 0x13, which shares them.
  const uint32_t base = (vsId & 0xF) << 12;
  for (uint32_t low = 0; low < 4096; ++low)
    disableWhere(base | low, [vsId](const _hashNode* n) { return n->vsId == vsId; });
}

// The bucket depends on the other two ids as well, so all 16 x 64 = 1024 combinations of their low
// bits are visited. This loop, like the one in disableRS, must be changed together with bucketOf.
void PCM::disableSG(uint32_t sgId) {
  for (uint32_t vs = 0; vs < 16; ++vs)
    for (uint32_t rs = 0; rs < 64; ++rs)
      disableWhere(bucketOf(vs, sgId, rs), [sgId](const _hashNode* n) { return n->sgId == sgId; });
}

void PCM::disableRS(uint32_t rsId) {
  for (uint32_t vs = 0; vs < 16; ++vs)
    for (uint32_t sg = 0; sg < 64; ++sg)
      disableWhere(bucketOf(vs, sg, rsId), [rsId](const _hashNode* n) { return n->rsId == rsId; });
}

void PCM::maintenance() {
  const uint64_t now = utils::gettbr();
  for (uint32_t b = 0; b < kBuckets; ++b) {
    // `at` points to the link that leads to the node, so unlinking works the same for the first
    // node and for later ones.
    _hashNode** at = &buckets_[b];
    while (_hashNode* node = *at) {
      if (node->head == nullptr) {
        if (now - node->idleSince >= idleLimit_) {
          *at = node->next;
          freeNode(node);
          // `*at` already holds the following node; advancing as well would skip it.
          continue;
        }
      } else {
        // Works from the oldest end and stops at the first session still within the limit.
        while (node->tail != nullptr && now - node->tail->pooledAt >= idleLimit_) {
          _httpSession* stale = node->tail;
          node->tail = http_link(stale).prev;
          if (node->tail != nullptr) {
            http_link(node->tail).next = nullptr;
          } else {
            node->head = nullptr;
            // A node emptied in this pass is not freed in it: its own idle time starts now.
            node->idleSince = now;
          }
          http_link(stale) = HttpSessLink{};
          closeSession(stale, node->rsId);
        }
      }
      at = &node->next;
    }
  }
}

}  // namespace duza
